#pragma once

#include "AgreedConfigs.h"
#include "ConfigMerge.h"
#include "JSONValue.h"
#include "PendingConfigEdits.h"
#include "SyncNotices.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What a merge compares this computer's state and the cloud's with, and the merge over it:
// - an empty cloud is not every entry deleted elsewhere: this computer's state fills it again;
// - the state agreed with the cloud (AgreedConfigs) while the cloud's history holds it (or named no
//   revision when it was agreed): a three-way merge over it;
// - when another computer's push overwrote this one's, the state this one's push was merged with (the
//   base), while the history holds that;
// - when the list of revisions holds neither, the agreed state: what the cloud lacks counts as deleted
//   there where the history names its deletion; where the history names every deletion since the agreed
//   state (it numbers it), the rest was not deleted there; otherwise (the cloud was emptied and filled
//   again, or a client that numbers no pushes wrote it) the rest is kept and named, as it may have been;
// - when the agreed state is the base standing in for a record that could not be read, an entry it lacks
//   that only this computer holds is read the same way: it may have come from the cloud since;
// - without an agreed state for the account (its first sync here, or another account synced here since),
//   the join of ConfigMerge::firstMerge, keeping the user's pending edits and the deletions kept for the
//   account; when the record of the last sync could not be read, each entry kept from this computer that
//   the cloud lacks is named (it may have been deleted on another computer).
namespace SyncMergeBase {

struct Merge {
    ConfigMerge::Result result;
    QList<SyncNotices::Notice> notices; // what the user should hear of the merge's choices
    QString mergedOver;          // the revision of the state both sides were compared with (empty: none held)
    qint64 mergedOverNumber = 0; // its number in the cloud history's lineage (0: unknown)
    QSet<QString> alsoDeleted;   // the cloud being empty: entries deleted here just before (Decision::key)
};

// `account`: the account signed in (its key); `local`: this computer's state; `remote` and `history`: the
// cloud's; `pending`: the user's edits not in the cloud yet; `defaults`: the settings' defaults. At the
// first sync of an account after another one's, hands that one's deletions over in `agreed`.
Merge merge(AgreedConfigs& agreed, const QString& account, const ConfigMerge::Config& local,
            const ConfigMerge::Config& remote, const std::optional<ConfigMerge::CloudHistory>& history,
            const PendingConfigEdits& pending, const JSONValue::Object& defaults);

} // namespace SyncMergeBase
