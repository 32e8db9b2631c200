#pragma once

#include "AgreedConfigs.h"
#include "ConfigMerge.h"
#include "JSONValue.h"
#include "PendingConfigEdits.h"
#include "SyncNotices.h"

#include <QList>
#include <QString>

#include <optional>

// What a merge compares this computer's state and the cloud's with, and the merge over it:
// - an empty cloud is not every entry deleted elsewhere: this computer's state fills it again;
// - the state agreed with the cloud (AgreedConfigs) while the cloud's history holds it (or named no
//   revision when it was agreed): a three-way merge over it;
// - when another computer's push overwrote this one's, the state this one's push was merged with (the
//   base), while the history holds that;
// - when the history holds neither (the cloud was emptied and filled again, or a client that keeps no
//   history wrote it), the agreed state, but nothing this computer holds counts as deleted there;
// - without an agreed state for the account (its first sync here, or another account synced here since),
//   the join of ConfigMerge::firstMerge, keeping the user's pending edits and the deletions kept for the
//   account; when the record of the last sync could not be read, each entry kept from this computer that
//   the cloud lacks is named (it may have been deleted on another computer).
namespace SyncMergeBase {

struct Merge {
    ConfigMerge::Result result;
    QList<SyncNotices::Notice> notices; // what the user should hear of the merge's choices
    QString mergedOver; // the revision of the state both sides were compared with (empty: none held)
};

// `account`: the account signed in (its key); `local`: this computer's state; `remote` and `history`: the
// cloud's; `pending`: the user's edits not in the cloud yet; `defaults`: the settings' defaults. At the
// first sync of an account after another one's, hands that one's deletions over in `agreed`.
Merge merge(AgreedConfigs& agreed, const QString& account, const ConfigMerge::Config& local,
            const ConfigMerge::Config& remote, const std::optional<ConfigMerge::CloudHistory>& history,
            const PendingConfigEdits& pending, const JSONValue::Object& defaults);

} // namespace SyncMergeBase
