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
        // the cloud lacks an entry this computer holds, and what the merge compared with cannot tell
        // whether another computer deleted it: it was kept
        MaybeDeletedThere,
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

// How a merge reads an entry the cloud lacks and this computer holds.
struct Absence {
    // The state compared with is one the cloud held and built on: what it held and the cloud lacks was
    // deleted there. Otherwise (a cloud emptied and filled again, or a state the cloud's history no longer
    // lists), only what `deleted` names was.
    bool baseInCloud = true;
    // The state compared with is older than this computer's last agreement with the cloud (whose record
    // was lost): an entry it lacks may have come from the cloud since, and was deleted there when `deleted`
    // names it.
    bool baseOlder = false;
    QSet<QString> deleted; // entries deleted in the cloud since the state compared with (Decision::key)
    bool complete = false; // `deleted` names every one: what it does not name was not deleted there
};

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
// `absence` says which entries the cloud lacks were deleted there; one it cannot tell of is kept, and named
// in a MaybeDeletedThere decision.
Result threeWay(const Config& agreed, const Config& local, const Config& remote, const Absence& absence = {});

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
//
// Pushes are numbered as well, one up from the state they were merged with, within a lineage (the pushes
// since the cloud was last filled from empty, or written by a client that numbers none): a computer knows
// the number of the states it agreed with, however many pushes the list of revisions has outrun since.
// A choice carries the numbers of the pushes its merge had not seen, and the history names the entries
// deleted in the cloud with the number of the push that deleted them (those since `deletedAfter` all), so
// that a computer away for any number of pushes takes the deletions made meanwhile. Every field but
// `revision` is optional in the stored form, and a client ignores those it does not know.
struct CloudHistory {
    static constexpr int kRevisionsKept = 64;
    static constexpr int kOverriddenKept = 32;
    static constexpr int kDeletedKept = 1000;

    static constexpr int kUnseenKept = 16;

    struct Overridden {
        QStringList revisions; // the pushes the merge had not seen, newest first: one made the other version
        Decision decision;     // as the merge that decided saw it
        // The same by number (0: unknown): the merge had seen the pushes up to `after`, and not those after
        // it up to `upTo`.
        qint64 after = 0;
        qint64 upTo = 0;
    };
    struct Deletion {
        QString key;         // as Decision::key
        qint64 sequence = 0; // of the push that deleted it
    };

    QString revision;
    QStringList earlier;          // newest first
    QList<Overridden> overridden; // oldest first
    QString lineage;              // empty: a history written by a client that numbers no pushes
    qint64 sequence = 0;          // this push's number in the lineage (0: none)
    QList<Deletion> deleted;      // oldest first
    qint64 deletedAfter = 0;      // `deleted` names every deletion by a push numbered above this

    bool holds(const QString& revisionId) const {
        return !revisionId.isEmpty() && (revision == revisionId || earlier.contains(revisionId));
    }
    // The number of the pushed state `revisionId` in this lineage, when the list of revisions holds it (0:
    // unknown).
    qint64 sequenceOf(const QString& revisionId) const;
    // Whether `deleted` names every deletion since the state numbered `after` of `lineageId`.
    bool knowsDeletionsAfter(const QString& lineageId, qint64 after) const;
    // The entries deleted by the pushes numbered above `after`.
    QSet<QString> deletedSince(qint64 after) const;

    // What a push adds to the history it was merged with.
    struct Push {
        QList<Decision> decided;     // the merge's choices against the pulled version
        QString mergedOver;          // the revision of the state the merge compared with (empty: none held)
        qint64 mergedOverNumber = 0; // its number in the pulled lineage (0: unknown)
        Config pulled;               // the cloud state merged with
        Config sent;                 // the state pushed
        QSet<QString> alsoDeleted;   // entries deleted here just before the cloud was found empty
    };
    // The history of `push` merged with `pulled` (absent: a cloud without one): a fresh revision numbered
    // one up, the pulled ones before it, the pulled choices with the push's, and the entries deleted.
    static CloudHistory next(const std::optional<CloudHistory>& pulled, const Push& push);

    // Takes the history out of a settings map (absent when it holds none or one that cannot be read).
    static std::optional<CloudHistory> take(JSONValue::Object& settings);
    void putInto(JSONValue::Object& settings) const;
};

} // namespace ConfigMerge
