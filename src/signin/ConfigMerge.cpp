/*
 * Merges a configuration of settings, snippets and dictionary terms between this computer and the
 * cloud. threeWay compares both sides with the last agreed state. firstMerge joins two sides that
 * share no agreed state. Choices that threeWay makes are recorded as Decisions, keyed with a
 * "setting:", "snippet:" or "term:" prefix. Snippets and terms are matched by a key derived from
 * their title or term, and only the first entry of each key counts. CloudHistory travels inside
 * the settings object as one reserved setting: take pulls it out, putInto writes it back, and next
 * builds the history a push stores, with revision ids, a numbered lineage, recent deletions and
 * records of overridden choices.
 */
#include "ConfigMerge.h"

#include "KnowledgeBaseStore.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace ConfigMerge {

namespace {

// Compares the exact title and value, not the key, so two entries sharing a key can still differ.
bool sameEntry(const SnippetDTO& a, const SnippetDTO& b) {
    return a.title == b.title && a.value == b.value;
}

// A missing note counts as equal to an empty one.
bool sameEntry(const DictionaryEntryDTO& a, const DictionaryEntryDTO& b) {
    return a.term == b.term && a.note.value_or(QString()) == b.note.value_or(QString());
}

QString keyOf(const SnippetDTO& entry) {
    return key(entry.title);
}

QString keyOf(const DictionaryEntryDTO& entry) {
    return key(entry.term);
}

QString label(const SnippetDTO& entry) {
    return QStringLiteral("the snippet \u201c%1\u201d").arg(entry.title);
}

QString label(const DictionaryEntryDTO& entry) {
    return QStringLiteral("\u201c%1\u201d").arg(entry.term);
}

// Two nulls are the same (absent on both sides); a null against an entry never is.
template <class T> bool same(const T* a, const T* b) {
    if (!a || !b) {
        return !a && !b;
    }
    return sameEntry(*a, *b);
}

// The entries by key (the first of each key), and the keys in list order.
template <class T> struct Keyed {
    QHash<QString, T> byKey;
    QStringList order;

    // Entries with an empty key are skipped, and a later entry whose key is already held is
    // ignored, so only the first of each key takes part in any comparison or merge.
    explicit Keyed(const QList<T>& list) {
        for (const T& entry : list) {
            const QString k = keyOf(entry);
            if (!k.isEmpty() && !byKey.contains(k)) {
                byKey.insert(k, entry);
                order << k;
            }
        }
    }
    const T* find(const QString& k) const {
        const auto it = byKey.constFind(k);
        return it == byKey.cend() ? nullptr : &*it;
    }
};

QString keyPrefix(const SnippetDTO&) {
    return QStringLiteral("snippet:");
}

QString keyPrefix(const DictionaryEntryDTO&) {
    return QStringLiteral("term:");
}

// The text an entry stands for, apart from its key: what a rename keeps.
QString text(const SnippetDTO& entry) {
    return entry.value;
}

QString text(const DictionaryEntryDTO& entry) {
    return entry.note.value_or(QString());
}

// Copies only the text and keeps the target's own title or term, which is what carrying an edit
// onto a renamed entry needs.
void setText(SnippetDTO& entry, const SnippetDTO& from) {
    entry.value = from.value;
}

void setText(DictionaryEntryDTO& entry, const DictionaryEntryDTO& from) {
    entry.note = from.note;
}

// The key of the entry that `renamer` added in place of `before` (gone there): one the agreed state and
// the other side lack, with the same non-empty text. Empty when there is none.
template <class T>
QString renamedTo(const T& before, const Keyed<T>& agreed, const Keyed<T>& renamer, const Keyed<T>& other,
                  const QSet<QString>& taken) {
    // Empty text would match any unrelated empty entry, so no rename is inferred from it.
    if (text(before).isEmpty()) {
        return {};
    }
    // The first match in the renamer's own order wins. Keys in `taken` are skipped, so each new
    // key is claimed by only one old key.
    for (const QString& k : renamer.order) {
        if (!taken.contains(k) && !agreed.byKey.contains(k) && !other.byKey.contains(k) &&
            text(*renamer.find(k)) == text(before)) {
            return k;
        }
    }
    return {};
}

template <class T>
QList<T> threeWayEntries(const QList<T>& agreedList, const QList<T>& localList, const QList<T>& remoteList,
                         const Absence& absence, Result& result) {
    const Keyed<T> agreed(agreedList);
    const Keyed<T> local(localList);
    const Keyed<T> remote(remoteList);
    // Local's order first, then the remote keys local lacks; the merged list follows this order.
    QStringList keys = local.order;
    for (const QString& k : remote.order) {
        if (!local.byKey.contains(k)) {
            keys << k;
        }
    }
    // Renamed on one side and edited on the other: the new key takes the edited text, the old one goes.
    QHash<QString, T> renamed; // by the new key
    QSet<QString> renameTargets;
    for (const QString& k : agreed.order) {
        const T* b = agreed.find(k);
        const T* l = local.find(k);
        const T* r = remote.find(k);
        // goneThere: this computer edited the entry away from agreed, and the cloud no longer has
        // its key; goneHere is the mirror case. A side that is missing an unchanged entry is an
        // ordinary deletion, handled in the loop below.
        const bool goneThere = l && !r && !same(b, l);
        const bool goneHere = r && !l && !same(b, r);
        if (!goneThere && !goneHere) {
            continue;
        }
        const Keyed<T>& renamer = goneThere ? remote : local;
        const Keyed<T>& editor = goneThere ? local : remote;
        // Example: agreed "Hi"→"hello"; remote renamed it to "Greeting"→"hello"; local edited it
        // to "Hi"→"hello there". The key of "Hi" is goneThere, so remote is the renamer.
        // "Greeting" exists only in remote and keeps the old text, so the merge holds
        // "Greeting"→"hello there" and drops "Hi".
        const QString to = renamedTo(*b, agreed, renamer, editor, renameTargets);
        if (!to.isEmpty()) {
            T entry = *renamer.find(to);
            setText(entry, *editor.find(k));
            renamed.insert(to, entry);
            // The new key is added so no other old entry can claim it, and the old key so the loop
            // below leaves it out.
            renameTargets << to << k;
        }
    }
    QList<T> merged;
    for (const QString& k : std::as_const(keys)) {
        // Checked before renameTargets, because that set holds the new keys as well as the old
        // ones.
        if (renamed.contains(k)) {
            merged << renamed.value(k);
            continue;
        }
        if (renameTargets.contains(k)) {
            continue; // the old key of a renamed entry
        }
        const T* b = agreed.find(k);
        const T* l = local.find(k);
        const T* r = remote.find(k);
        // The cloud lacks what this computer holds as agreed (or, the agreed state being older than the
        // last agreement, holds at all), and the state compared with cannot say it was deleted there.
        if (l && !r && (b ? same(b, l) && !absence.baseInCloud : absence.baseOlder)) {
            const QString decisionKey = keyPrefix(*l) + k;
            if (!absence.deleted.contains(decisionKey)) {
                merged << *l;
                if (!absence.complete) {
                    result.decisions << Decision{Decision::Kind::MaybeDeletedThere, decisionKey, label(*l)};
                }
            }
            continue;
        }
        // Unchanged here: take the cloud's entry, which drops it when the cloud deleted it.
        // Unchanged there, or changed the same way on both sides: take local's. Since
        // same(nullptr, nullptr) holds, an entry found only in the cloud is taken from remote by
        // the first branch.
        const T* taken = nullptr;
        if (same(b, l)) {
            taken = r;
        } else if (same(b, r) || same(l, r)) {
            taken = l;
        } else if (!l) {
            taken = r; // deleted here, edited there
            result.decisions << Decision{Decision::Kind::DeletedHere, keyPrefix(*r) + k, label(*r)};
        } else if (!r) {
            taken = l; // edited here, deleted there
            result.decisions << Decision{Decision::Kind::DeletedThere, keyPrefix(*l) + k, label(*l)};
        } else {
            taken = l; // both changed: this computer's, as it syncs after the other one
            result.decisions << Decision{Decision::Kind::BothChanged, keyPrefix(*l) + k, label(*l)};
        }
        // taken is null when the chosen side has deleted the entry, so it is left out.
        if (taken) {
            merged << *taken;
        }
    }
    return merged;
}

template <class T>
QList<T> joinEntries(const QList<T>& localList, const QList<T>& remoteList, const QList<T>* foreignList,
                     const QSet<QString>& deleted) {
    // Without a foreign list the Keyed is empty and filters nothing.
    const Keyed<T> foreign(foreignList ? *foreignList : QList<T>{});
    QList<T> merged;
    QSet<QString> taken;
    // Local entries go in first, so they win any key collision with remote.
    for (const T& entry : localList) {
        const QString k = keyOf(entry);
        if (k.isEmpty() || taken.contains(k) || foreign.byKey.contains(k)) {
            continue; // came from the other account's cloud (edited here or not): not this account's
        }
        taken.insert(k);
        merged << entry;
    }
    for (const T& entry : remoteList) {
        const QString k = keyOf(entry);
        // `deleted` holds bare keys without a prefix, as deletedSnippetKeys and deletedTermKeys
        // return them.
        if (k.isEmpty() || taken.contains(k) || deleted.contains(k)) {
            continue;
        }
        taken.insert(k);
        merged << entry;
    }
    return merged;
}

// Keys in the agreed list that this computer no longer holds, that is, entries deleted here since
// the last agreement.
template <class T> QSet<QString> deletedKeys(const QList<T>& agreed, const QList<T>& local) {
    QSet<QString> present;
    for (const T& entry : local) {
        present.insert(keyOf(entry));
    }
    QSet<QString> gone;
    for (const T& entry : agreed) {
        const QString k = keyOf(entry);
        if (!k.isEmpty() && !present.contains(k)) {
            gone.insert(k);
        }
    }
    return gone;
}

// Compares by key, so order and repeats of a key do not matter: [A, B] and [B, A] count as the
// same.
template <class T> bool sameEntries(const QList<T>& a, const QList<T>& b) {
    const Keyed<T> x(a);
    const Keyed<T> y(b);
    if (x.order.size() != y.order.size()) {
        return false;
    }
    return std::all_of(x.order.begin(), x.order.end(),
                       [&](const QString& k) { return same(x.find(k), y.find(k)); });
}

QString settingLabel(const QString& name) {
    return QStringLiteral("the setting \u201c%1\u201d")
        .arg(QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

const JSONValue* findSetting(const JSONValue::Object& settings, const QString& name) {
    const auto it = settings.find(name);
    return it == settings.end() ? nullptr : &it->second;
}

bool sameSetting(const JSONValue* a, const JSONValue* b) {
    if (!a || !b) {
        return !a && !b;
    }
    return sameValue(*a, *b);
}

} // namespace

QString key(const QString& text) {
    return KnowledgeBaseStore::sortKey(text);
}

// A deep comparison: values of different kinds never match, so the number 1 and the string "1"
// differ. Arrays are compared element by element in order; objects pair up their members in
// iteration order and compare both names and values.
bool sameValue(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case JSONValue::Kind::String:
        return a.stringValue() == b.stringValue();
    case JSONValue::Kind::Number:
        return a.numberValue() == b.numberValue();
    case JSONValue::Kind::Bool:
        return a.boolValue() == b.boolValue();
    case JSONValue::Kind::Null:
        return true;
    case JSONValue::Kind::Object:
        return std::equal(
            a.objectValue().begin(), a.objectValue().end(), b.objectValue().begin(), b.objectValue().end(),
            [](const auto& x, const auto& y) { return x.first == y.first && sameValue(x.second, y.second); });
    case JSONValue::Kind::Array:
        return std::equal(a.arrayValue().begin(), a.arrayValue().end(), b.arrayValue().begin(),
                          b.arrayValue().end(), sameValue);
    }
    return false;
}

// Equal size plus every name of `a` present and equal in `b` proves the two maps hold the same
// names.
bool sameConfig(const Config& a, const Config& b) {
    if (a.settings.size() != b.settings.size()) {
        return false;
    }
    for (const auto& [name, value] : a.settings) {
        if (!sameSetting(&value, findSetting(b.settings, name))) {
            return false;
        }
    }
    return sameEntries(a.snippets, b.snippets) && sameEntries(a.dictionary, b.dictionary);
}

Result threeWay(const Config& agreed, const Config& local, const Config& remote, const Absence& absence) {
    Result result;
    // The merged settings carry exactly local's names; a setting that only the remote holds is not
    // added.
    for (const auto& [name, mine] : local.settings) {
        const JSONValue* b = findSetting(agreed.settings, name);
        const JSONValue* r = findSetting(remote.settings, name);
        const JSONValue* taken = &mine;
        // Unchanged here and present there: take the cloud's value. When the remote lacks the
        // setting, local's value stays.
        if (r && sameSetting(b, &mine)) {
            taken = r;
        } else if (r && !sameSetting(b, r) && !sameValue(mine, *r)) {
            // both changed: this computer's
            result.decisions << Decision{Decision::Kind::BothChanged, QStringLiteral("setting:") + name,
                                         settingLabel(name)};
        }
        result.merged.settings[name] = *taken;
    }
    result.merged.snippets =
        threeWayEntries(agreed.snippets, local.snippets, remote.snippets, absence, result);
    result.merged.dictionary =
        threeWayEntries(agreed.dictionary, local.dictionary, remote.dictionary, absence, result);
    return result;
}

Result firstMerge(const Config& local, const Config& remote, const std::optional<Config>& foreign,
                  const JSONValue::Object& defaults, const QSet<QString>& editedSettings,
                  const QSet<QString>& deletedSnippets, const QSet<QString>& deletedTerms) {
    Result result;
    // Records no Decision, so result.decisions stays empty. A setting not in editedSettings takes
    // the remote value when there is one. Failing that, if local's value equals the foreign
    // config's, it falls back to `defaults` when defaults name it. Edited settings keep local's
    // value.
    for (const auto& [name, mine] : local.settings) {
        const JSONValue* taken = &mine;
        if (!editedSettings.contains(name)) {
            const JSONValue* theirs = foreign ? findSetting(foreign->settings, name) : nullptr;
            if (const JSONValue* r = findSetting(remote.settings, name)) {
                taken = r;
            } else if (theirs && sameValue(*theirs, mine)) {
                if (const JSONValue* fallback = findSetting(defaults, name)) {
                    taken = fallback;
                }
            }
        }
        result.merged.settings[name] = *taken;
    }
    result.merged.snippets =
        joinEntries(local.snippets, remote.snippets, foreign ? &foreign->snippets : nullptr, deletedSnippets);
    result.merged.dictionary = joinEntries(local.dictionary, remote.dictionary,
                                           foreign ? &foreign->dictionary : nullptr, deletedTerms);
    return result;
}

QSet<QString> deletedSnippetKeys(const Config& agreed, const Config& local) {
    return deletedKeys(agreed.snippets, local.snippets);
}

QSet<QString> deletedTermKeys(const Config& agreed, const Config& local) {
    return deletedKeys(agreed.dictionary, local.dictionary);
}

namespace {

// Walking both sides catches keys present on one side only as well as changed ones; the prefix
// comes from whichever side holds the entry.
template <class T>
void addChangedKeys(const QList<T>& fromList, const QList<T>& toList, QSet<QString>& keys) {
    const Keyed<T> from(fromList);
    const Keyed<T> to(toList);
    for (const Keyed<T>* side : {&from, &to}) {
        for (const QString& k : side->order) {
            if (!same(from.find(k), to.find(k))) {
                keys.insert(keyPrefix(*side->find(k)) + k);
            }
        }
    }
}

} // namespace

// Yields "setting:" plus the name for each setting added, removed or changed, together with the
// prefixed keys of changed snippets and terms.
QSet<QString> changedKeys(const Config& from, const Config& to) {
    QSet<QString> keys;
    for (const auto* side : {&from.settings, &to.settings}) {
        for (const auto& [name, value] : *side) {
            if (!sameSetting(findSetting(from.settings, name), findSetting(to.settings, name))) {
                keys.insert(QStringLiteral("setting:") + name);
            }
        }
    }
    addChangedKeys(from.snippets, to.snippets, keys);
    addChangedKeys(from.dictionary, to.dictionary, keys);
    return keys;
}

QStringList Result::labels(Decision::Kind kind) const {
    QStringList list;
    for (const Decision& decision : decisions) {
        if (decision.kind == kind) {
            list << decision.label;
        }
    }
    return list;
}

namespace {

// putInto writes these names and take reads them back through kindFromName, so changing one makes
// records already stored under it unreadable.
QString kindName(Decision::Kind kind) {
    switch (kind) {
    case Decision::Kind::BothChanged:
        return QStringLiteral("both_changed");
    case Decision::Kind::DeletedThere:
        return QStringLiteral("deleted_there");
    case Decision::Kind::DeletedHere:
        return QStringLiteral("deleted_here");
    case Decision::Kind::MaybeDeletedThere:
        return QStringLiteral("maybe_deleted_there");
    }
    return {};
}

// An unknown name gives nullopt, and take then drops the record.
std::optional<Decision::Kind> kindFromName(const QString& name) {
    for (const Decision::Kind kind : {Decision::Kind::BothChanged, Decision::Kind::DeletedThere,
                                      Decision::Kind::DeletedHere, Decision::Kind::MaybeDeletedThere}) {
        if (kindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// A missing or non-string member gives an empty string, which callers treat as absent.
QString stringMember(const JSONValue::Object& object, const char* name) {
    const auto it = object.find(QLatin1String(name));
    return it != object.end() && it->second.kind() == JSONValue::Kind::String ? it->second.stringValue()
                                                                              : QString();
}

const JSONValue::Array* arrayMember(const JSONValue::Object& object, const char* name) {
    const auto it = object.find(QLatin1String(name));
    return it != object.end() && it->second.kind() == JSONValue::Kind::Array ? &it->second.arrayValue()
                                                                             : nullptr;
}

// Returns 0 for anything unusable: a missing or non-number member, a value below 1 (zero,
// negatives) or one from 9e15 up. Other values are truncated, so 7.9 gives 7. Staying below 9e15
// keeps every integer exact in a double.
qint64 numberMember(const JSONValue::Object& object, const char* name) {
    const auto it = object.find(QLatin1String(name));
    if (it == object.end() || it->second.kind() != JSONValue::Kind::Number) {
        return 0;
    }
    const double value = it->second.numberValue();
    return value >= 1 && value < 9e15 ? static_cast<qint64>(value) : 0;
}

// The entries of `config`, keyed as Decision::key.
QSet<QString> entryKeys(const Config& config) {
    QSet<QString> keys;
    for (const SnippetDTO& snippet : config.snippets) {
        keys.insert(keyPrefix(snippet) + keyOf(snippet));
    }
    for (const DictionaryEntryDTO& term : config.dictionary) {
        keys.insert(keyPrefix(term) + keyOf(term));
    }
    return keys;
}

} // namespace

// The current revision has number `sequence`, and earlier[i] has sequence - 1 - i: with sequence
// 10 and earlier [a, b, c], a is 9 and c is 7. Returns 0 when the answer is unknown: an unnumbered
// history, an empty id, an id no longer kept, or a number that would fall below 1.
qint64 CloudHistory::sequenceOf(const QString& revisionId) const {
    if (sequence <= 0 || revisionId.isEmpty()) {
        return 0;
    }
    if (revisionId == revision) {
        return sequence;
    }
    const qsizetype index = earlier.indexOf(revisionId);
    return index < 0 || sequence - 1 - index < 1 ? 0 : sequence - 1 - index;
}

// True only when the deletion list still covers every deletion after `after`. Trimmed deletions
// all carry numbers no greater than deletedAfter, so `after` must be at least deletedAfter and
// within this lineage. For example, with deletedAfter 5, after 5 qualifies and after 4 does not,
// because a deletion numbered 5 may have been dropped.
bool CloudHistory::knowsDeletionsAfter(const QString& lineageId, qint64 after) const {
    return sequence > 0 && !lineage.isEmpty() && lineage == lineageId && after > 0 && after >= deletedAfter &&
           after <= sequence;
}

QSet<QString> CloudHistory::deletedSince(qint64 after) const {
    QSet<QString> keys;
    for (const Deletion& deletion : deleted) {
        if (deletion.sequence > after) {
            keys.insert(deletion.key);
        }
    }
    return keys;
}

CloudHistory CloudHistory::next(const std::optional<CloudHistory>& pulled, const Push& push) {
    CloudHistory history;
    history.revision = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool numbered = pulled && pulled->sequence > 0 && !pulled->lineage.isEmpty();
    if (numbered) {
        history.lineage = pulled->lineage;
        history.sequence = pulled->sequence + 1;
        // Deletions carry over only within a lineage; a new lineage starts with an empty deletion
        // list.
        history.deleted = pulled->deleted;
        history.deletedAfter = pulled->deletedAfter;
    } else {
        // A new lineage: the cloud was empty, or a client that numbers no pushes wrote it last.
        history.lineage = QUuid::createUuid().toString(QUuid::WithoutBraces);
        history.sequence = 1;
    }
    if (pulled) {
        history.earlier << pulled->revision << pulled->earlier;
        QStringList unseen;
        for (const QString& revision : std::as_const(history.earlier)) {
            // unseen collects the revisions pushed after push.mergedOver, newest first. It stops
            // at that revision or at kUnseenKept, and only the cap ends it when mergedOver is not
            // in the chain.
            if (revision == push.mergedOver || unseen.size() == kUnseenKept) {
                break;
            }
            unseen << revision;
        }
        history.earlier = history.earlier.mid(0, kRevisionsKept);
        history.overridden = pulled->overridden;
        if (!numbered) {
            for (Overridden& record : history.overridden) {
                record.after = record.upTo = 0; // numbers of another lineage
            }
        }
        // Every choice between the two sides: the other computer is told at its next pull, of its version
        // that lost, and of its edit kept over a deletion here as well (the deletion was its concern too).
        const bool ranged =
            numbered && push.mergedOverNumber > 0 && push.mergedOverNumber <= pulled->sequence;
        for (const Decision& decision : push.decided) {
            history.overridden.append(Overridden{unseen, decision, ranged ? push.mergedOverNumber : 0,
                                                 ranged ? pulled->sequence : 0});
        }
        // Keeps only the newest kOverriddenKept records, dropping from the front.
        history.overridden =
            history.overridden.mid(std::max<qsizetype>(0, history.overridden.size() - kOverriddenKept));
    }
    // The entries this push deletes from the cloud; one that is back is deleted no more.
    const QSet<QString> sent = entryKeys(push.sent);
    // Example: push.pulled holds snippet:a and snippet:b, and push.sent holds snippet:a, so gone
    // is {snippet:b}. Every older record of a key in sent or gone is removed, and snippet:b is
    // appended with this push's sequence.
    QSet<QString> gone = (entryKeys(push.pulled) | push.alsoDeleted) - sent;
    history.deleted.removeIf(
        [&](const Deletion& deletion) { return sent.contains(deletion.key) || gone.contains(deletion.key); });
    QStringList goneList(gone.begin(), gone.end());
    // Sorted so the same set is always stored in the same order, since QSet's iteration order is
    // unspecified.
    goneList.sort();
    for (const QString& key : std::as_const(goneList)) {
        history.deleted.append(Deletion{key, history.sequence});
    }
    // The list runs in ascending sequence, so takeFirst drops the oldest. deletedAfter rises to
    // that number, so knowsDeletionsAfter stops vouching for ranges that reach back past it.
    while (history.deleted.size() > kDeletedKept) {
        history.deletedAfter = std::max(history.deletedAfter, history.deleted.takeFirst().sequence);
    }
    return history;
}

// The history setting is erased from `settings` whenever it is present, even when it is malformed
// and nullopt is returned, so it never reaches a merge as an ordinary setting.
std::optional<CloudHistory> CloudHistory::take(JSONValue::Object& settings) {
    const auto it = settings.find(QLatin1String(kHistorySetting));
    if (it == settings.end()) {
        return std::nullopt;
    }
    const JSONValue value = it->second;
    settings.erase(it);
    if (value.kind() != JSONValue::Kind::Object) {
        return std::nullopt;
    }
    const JSONValue::Object& object = value.objectValue();
    CloudHistory history;
    history.revision = stringMember(object, "revision");
    // A history without a revision id is discarded whole.
    if (history.revision.isEmpty()) {
        return std::nullopt;
    }
    if (const JSONValue::Array* earlier = arrayMember(object, "earlier")) {
        for (const JSONValue& item : *earlier) {
            if (item.kind() == JSONValue::Kind::String && history.earlier.size() < kRevisionsKept) {
                history.earlier << item.stringValue();
            }
        }
    }
    if (const JSONValue::Array* overridden = arrayMember(object, "overridden")) {
        for (const JSONValue& item : *overridden) {
            if (item.kind() != JSONValue::Kind::Object) {
                continue;
            }
            const JSONValue::Object& record = item.objectValue();
            const std::optional<Decision::Kind> kind = kindFromName(stringMember(record, "kind"));
            QStringList revisions;
            if (const JSONValue::Array* list = arrayMember(record, "revisions")) {
                for (const JSONValue& revision : *list) {
                    if (revision.kind() == JSONValue::Kind::String && revisions.size() < kUnseenKept) {
                        revisions << revision.stringValue();
                    }
                }
            }
            const QString label = stringMember(record, "label");
            const qint64 after = numberMember(record, "after");
            const qint64 upTo = numberMember(record, "up_to");
            const bool ranged = after > 0 && upTo > after;
            // A record is kept only with a known kind, a non-empty label, and either revision ids
            // or a range where after > 0 and up_to > after.
            if (kind && (!revisions.isEmpty() || ranged) && !label.isEmpty()) {
                history.overridden.append(Overridden{revisions,
                                                     Decision{*kind, stringMember(record, "key"), label},
                                                     ranged ? after : 0, ranged ? upTo : 0});
            }
        }
        history.overridden =
            history.overridden.mid(std::max<qsizetype>(0, history.overridden.size() - kOverriddenKept));
    }
    history.lineage = stringMember(object, "lineage");
    // A sequence counts only together with a lineage; without one it is 0 and the history is
    // treated as unnumbered.
    history.sequence = history.lineage.isEmpty() ? 0 : numberMember(object, "sequence");
    if (history.sequence > 0) {
        // A missing deleted_after reads as 0, and any value is clamped to the sequence.
        history.deletedAfter = std::min(numberMember(object, "deleted_after"), history.sequence);
        if (const JSONValue::Array* deleted = arrayMember(object, "deleted")) {
            for (const JSONValue& item : *deleted) {
                if (item.kind() != JSONValue::Kind::Object) {
                    continue;
                }
                const Deletion deletion{stringMember(item.objectValue(), "key"),
                                        numberMember(item.objectValue(), "sequence")};
                // A deletion must carry a key and a number from 1 to this history's sequence.
                if (!deletion.key.isEmpty() && deletion.sequence > 0 &&
                    deletion.sequence <= history.sequence) {
                    history.deleted.append(deletion);
                }
            }
        }
        // Sorting puts the oldest deletions first, as the trim below and next's trim expect; being
        // stable, it keeps stored order among equal numbers.
        std::stable_sort(history.deleted.begin(), history.deleted.end(),
                         [](const Deletion& a, const Deletion& b) { return a.sequence < b.sequence; });
        while (history.deleted.size() > kDeletedKept) {
            history.deletedAfter = std::max(history.deletedAfter, history.deleted.takeFirst().sequence);
        }
    } else {
        // An unnumbered history keeps no lineage and no ranges, so next starts a new lineage from
        // it.
        history.lineage.clear();
        for (Overridden& record : history.overridden) {
            record.after = record.upTo = 0;
        }
    }
    return history;
}

// Writes the shape that take reads: the range only when upTo > 0, and the lineage fields only when
// sequence > 0. Any history setting already present is replaced.
void CloudHistory::putInto(JSONValue::Object& settings) const {
    JSONValue::Array earlierList;
    for (const QString& id : earlier) {
        earlierList.push_back(JSONValue::string(id));
    }
    JSONValue::Array overriddenList;
    for (const Overridden& record : overridden) {
        JSONValue::Array revisions;
        for (const QString& id : record.revisions) {
            revisions.push_back(JSONValue::string(id));
        }
        JSONValue::Object item{
            {QStringLiteral("revisions"), JSONValue::array(std::move(revisions))},
            {QStringLiteral("kind"), JSONValue::string(kindName(record.decision.kind))},
            {QStringLiteral("key"), JSONValue::string(record.decision.key)},
            {QStringLiteral("label"), JSONValue::string(record.decision.label)},
        };
        if (record.upTo > 0) {
            item[QStringLiteral("after")] = JSONValue::number(static_cast<double>(record.after));
            item[QStringLiteral("up_to")] = JSONValue::number(static_cast<double>(record.upTo));
        }
        overriddenList.push_back(JSONValue::object(std::move(item)));
    }
    JSONValue::Object object{
        {QStringLiteral("revision"), JSONValue::string(revision)},
        {QStringLiteral("earlier"), JSONValue::array(std::move(earlierList))},
        {QStringLiteral("overridden"), JSONValue::array(std::move(overriddenList))},
    };
    if (sequence > 0) {
        JSONValue::Array deletedList;
        for (const Deletion& deletion : deleted) {
            deletedList.push_back(JSONValue::object({
                {QStringLiteral("key"), JSONValue::string(deletion.key)},
                {QStringLiteral("sequence"), JSONValue::number(static_cast<double>(deletion.sequence))},
            }));
        }
        object[QStringLiteral("lineage")] = JSONValue::string(lineage);
        object[QStringLiteral("sequence")] = JSONValue::number(static_cast<double>(sequence));
        object[QStringLiteral("deleted")] = JSONValue::array(std::move(deletedList));
        object[QStringLiteral("deleted_after")] = JSONValue::number(static_cast<double>(deletedAfter));
    }
    settings[QLatin1String(kHistorySetting)] = JSONValue::object(std::move(object));
}

} // namespace ConfigMerge

// `key` is a Decision-style key, and `name` is everything after its first colon. A setting comes
// back as compact JSON: wrapping it in an array lets QJsonDocument serialize a scalar, and
// mid(1)/chopped(1) strip the brackets, so the string hi returns "hi" with its quotes. A prefix
// other than "setting:" or "snippet:" searches the dictionary. A key that is not found gives an
// empty string.
QString ConfigMerge::entryText(const Config& config, const QString& key) {
    const QString name = key.section(QLatin1Char(':'), 1);
    if (key.startsWith(QStringLiteral("setting:"))) {
        const auto it = config.settings.find(name);
        return it == config.settings.end()
                   ? QString()
                   : QString::fromUtf8(
                         QJsonDocument(QJsonArray{it->second.toJson()}).toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1);
    }
    if (key.startsWith(QStringLiteral("snippet:"))) {
        for (const SnippetDTO& snippet : config.snippets) {
            // The first snippet whose key matches wins, as it does in Keyed.
            if (ConfigMerge::key(snippet.title) == name) {
                return snippet.value;
            }
        }
    } else {
        for (const DictionaryEntryDTO& term : config.dictionary) {
            if (ConfigMerge::key(term.term) == name) {
                return term.note.value_or(QString());
            }
        }
    }
    return {};
}
