#pragma once

#include "APIModels.h"
#include "JSONValue.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The merge of the cloud configuration with this computer's, by the rules that let several computers
// share one account without losing anyone's edits. Pure functions over wire records; entries are matched
// by their key (the title or term, trimmed, lower-cased, NFC), settings by name.
namespace ConfigMerge {

// One whole configuration: the settings map and the entries with a non-blank key.
struct Config {
    JSONValue::Object settings;
    QList<SnippetDTO> snippets;
    QList<DictionaryEntryDTO> dictionary;
};

// Where a merge had to choose between this computer's change and another computer's.
struct Decision {
    enum class Kind {
        BothChanged,  // changed on both sides: this computer's version was kept, the other's dropped
        DeletedThere, // deleted there, edited here: this computer's edited entry was kept
        DeletedHere,  // deleted here, edited there: the other computer's edited entry was kept
    };
    Kind kind;
    QString key; // what it concerns: "snippet:" or "term:" and the entry's key, or "setting:" and its name
    QString label; // in words for the user: the snippet “Sig”, “Gadzook”, the setting “custom prompt”
};

// What one merge decided.
struct Result {
    Config merged;
    QList<Decision> decisions;

    QStringList labels(Decision::Kind kind) const;
};

bool sameValue(const JSONValue& a, const JSONValue& b);
// Whether both hold the same settings (by value) and the same entries (by key and content, any order).
bool sameConfig(const Config& a, const Config& b);

// Three-way merge of `local` and `remote` over `agreed`, the cloud state this computer last agreed with:
// - a setting or entry changed on one side only takes that side's value; an entry added on one side is
//   added, one deleted on one side (and unchanged on the other) is deleted;
// - changed on both sides to the same value: that value;
// - changed on both sides differently: this computer's version wins, the same rule on every computer (so
//   the computer that syncs last wins, and the other one takes that at its next pull, its own side being
//   unchanged since), and the entry is named in keptHere;
// - deleted on one side and edited on the other: the edited entry stays (a DeletedThere or DeletedHere
//   decision); an entry renamed on one side (gone, and one with a new key and the same text added) and
//   edited on the other becomes the renamed entry with the edited text.
// Every choice between the two sides is a decision of the result. A setting the cloud does not hold keeps
// the local value.
// With `remoteDeletes` false (a cloud that may have been emptied and filled again since `agreed`), an
// entry the cloud lacks and this computer holds unchanged is kept: nothing counts as deleted there.
Result threeWay(const Config& agreed, const Config& local, const Config& remote, bool remoteDeletes = true);

// The merge without an agreed state for this account (its first sync on this computer, or the first after
// another account synced here). `foreign`, when present, is the state agreed with the other account whose
// cloud the local data came from: local entries with a key from there (edited here or not) are not this
// account's and go; a local setting still at that account's value takes the cloud's value, or `defaults` when
// the cloud has none. What remains is joined with the cloud's entries (a key on both sides keeps the local
// entry). The user's pending edits of this account (`editedSettings`, `deletedSnippets`, `deletedTerms`,
// by key) are kept: an edited setting keeps its local value, a deleted entry is not brought back.
Result firstMerge(const Config& local, const Config& remote, const std::optional<Config>& foreign,
                  const JSONValue::Object& defaults, const QSet<QString>& editedSettings,
                  const QSet<QString>& deletedSnippets, const QSet<QString>& deletedTerms);

// The keys of the entries in `agreed` that `local` no longer has (deleted here).
QSet<QString> deletedSnippetKeys(const Config& agreed, const Config& local);
QSet<QString> deletedTermKeys(const Config& agreed, const Config& local);
// The entries and settings (keyed as Decision::key) that differ between `from` and `to`.
QSet<QString> changedKeys(const Config& from, const Config& to);

QString key(const QString& text);

// The text the user gave the entry or setting of `key` (keyed as Decision::key) in `config`: a snippet's
// text, a term's note, a setting's value as JSON; empty when `config` has none.
QString entryText(const Config& config, const QString& key);

// The settings name under which the cloud keeps its own history (CloudHistory); it belongs to no store.
inline constexpr char kHistorySetting[] = "config_sync_history";

// Which states the cloud held, as the computers that wrote it tell: each push names itself with a fresh
// revision and carries the revisions of the states it was merged with before it, newest first. A
// computer whose agreed state is among them may take every difference as a change made since; one whose
// state is not (the cloud was emptied and filled again, or another push overwrote its own) may not. The
// choices merges made against another computer's version travel with it, with the revisions the merging
// computer had not seen (one of them made the version that lost), so the computer that pushed it, and
// changed that entry in it, hears of them.
struct CloudHistory {
    static constexpr int kRevisionsKept = 64;
    static constexpr int kOverriddenKept = 32;

    static constexpr int kUnseenKept = 16;

    struct Overridden {
        QStringList revisions; // the pushes the merge had not seen, newest first: one made the other version
        Decision decision;     // as the merge that decided saw it
    };

    QString revision;
    QStringList earlier;          // newest first
    QList<Overridden> overridden; // oldest first

    bool holds(const QString& revisionId) const {
        return !revisionId.isEmpty() && (revision == revisionId || earlier.contains(revisionId));
    }
    // The history of a push merged with `pulled` (absent: a cloud without one) over the state of
    // `mergedOver` (empty: none the history holds): a fresh revision, the pulled ones before it, and the
    // pulled choices with `decided` (those made against `pulled`'s version).
    static CloudHistory next(const std::optional<CloudHistory>& pulled, const QList<Decision>& decided,
                             const QString& mergedOver = {});

    // Takes the history out of a settings map (absent when it holds none or one that cannot be read).
    static std::optional<CloudHistory> take(JSONValue::Object& settings);
    void putInto(JSONValue::Object& settings) const;
};

} // namespace ConfigMerge
