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

// What one merge decided.
struct Result {
    Config merged;
    // Entries and settings changed on both sides since the agreed state, in words for the user ("the note
    // of Gadzook"), with the side that was kept.
    QStringList keptHere;   // both changed: this computer's version was kept
    QStringList keptEdited; // deleted on one side and edited on the other: the edited entry was kept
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
// - deleted on one side and edited on the other: the edited entry stays (named in keptEdited).
// A setting the cloud does not hold keeps the local value.
Result threeWay(const Config& agreed, const Config& local, const Config& remote);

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

QString key(const QString& text);

} // namespace ConfigMerge
