/*
 * Keeps the user's snippets and dictionary terms in two in-memory lists and saves both together
 * through a JsonFileStore, as one object with a "snippets" and a "dictionary" array. Local edits
 * go through create, update or delete, then sortAndAnnounce() (re-sort both lists, emit signals),
 * then persistAndNotify() (a synchronous save, a log line, and onChange unless
 * m_suppressChangeCallback is set). mergeRemote() only adds entries with new keys, while
 * applySynced() brings the lists to a given set; neither calls onChange. The constructor loads the
 * file once: an array element that fails to decode is left out, and the entries kept are saved
 * back at once.
 */
#include "KnowledgeBaseStore.h"

#include "AppLogger.h"
#include "JsonDecoding.h"
#include "TextUtilities.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Reorders `list` stably by the key of each entry; returns whether the order changed.
template <class T, class KeyOf> bool sortByKey(QList<T>& list, KeyOf keyOf) {
    // Each key is computed once and paired with the entry's current index, so the comparator never
    // recomputes a key and the indices can later show whether anything moved.
    QList<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        keyed.append({KnowledgeBaseStore::sortKey(keyOf(list.at(i))), i});
    }
    // The stable sort keeps entries with equal keys in their present order, so an already sorted
    // list gives back the identity order and no signal is emitted. Example: keys "b","a","b" at
    // 0,1,2 sort to ("a",1),("b",0),("b",2).
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return KnowledgeBaseStore::codePointLess(a.first, b.first);
    });
    bool moved = false;
    // The first position whose original index differs proves a move; in the example above that is
    // position 0, which holds index 1.
    for (qsizetype i = 0; i < keyed.size() && !moved; ++i) {
        moved = keyed.at(i).second != i;
    }
    if (!moved) {
        return false;
    }
    // Each original index appears exactly once in `keyed`, so every entry is moved into `sorted`
    // exactly once.
    QList<T> sorted;
    sorted.reserve(list.size());
    for (const auto& entry : keyed) {
        sorted.append(std::move(list[entry.second]));
    }
    list = std::move(sorted);
    return true;
}

// A title or term made only of whitespace counts as blank: such entries are skipped by
// mergeRemote() and left out of the exported DTOs.
bool isBlank(const QString& text) {
    return Text::trimmed(text).isEmpty();
}

// All three fields are read before the id text is parsed. Any throw here makes decodeEntries()
// leave just this element out.
KnowledgeSnippet decodeSnippet(const QJsonValue& value, const QString& path) {
    JsonReader reader(value, path);
    QString id;
    KnowledgeSnippet snippet;
    reader.required("id", id);
    reader.required("title", snippet.title);
    reader.required("value", snippet.value);
    snippet.id = JsonFileStore::parseId(id, JsonDecode::childPath(path, QStringLiteral("id")));
    return snippet;
}

DictionaryTerm decodeTerm(const QJsonValue& value, const QString& path) {
    JsonReader reader(value, path);
    QString id;
    DictionaryTerm term;
    reader.required("id", id);
    reader.required("term", term.term);
    reader.required("note", term.note);
    term.id = JsonFileStore::parseId(id, JsonDecode::childPath(path, QStringLiteral("id")));
    return term;
}

// A missing or null member throws outside decodeEntries()' per-element loop, so it fails the whole
// load and the file is set aside; only a bad element inside the array is left out on its own.
template <class T, class Decode>
QList<T> decodeMember(JsonFileStore& file, const QJsonObject& object, const QString& key, Decode decode) {
    const auto it = object.constFind(key);
    if (it == object.constEnd()) {
        throw DecodingError(DecodingError::Kind::KeyNotFound, key, QStringLiteral("No value for the key"));
    }
    if (it->isNull()) {
        throw DecodingError(DecodingError::Kind::ValueNotFound, key,
                            QStringLiteral("Expected a value but found null"));
    }
    return file.decodeEntries<T>(*it, key, decode);
}

} // namespace

// restrictToOwner() comes before load() so that a file found readable by others is made owner-only
// while it is read. retryFailedSaves() captures `this`, which is safe because m_file is a member
// and dies with the store.
KnowledgeBaseStore::KnowledgeBaseStore(const QString& folder, QObject* parent)
    : QObject(parent), m_file(QLatin1String(kFileName), QStringLiteral("knowledge base store"), folder) {
    m_file.restrictToOwner(); // the user's own words
    m_file.setNoticeName(QStringLiteral("knowledge base"));
    m_file.retryFailedSaves([this] { save(); });
    load();
}

// If the last save failed, one more attempt is made before the lists are lost.
KnowledgeBaseStore::~KnowledgeBaseStore() {
    flush();
}

void KnowledgeBaseStore::flush() {
    m_file.saveNowIfUnsaved();
}

// Example: " Café " with a decomposed é and "café" with a composed é both give the key "café", so
// they count as the same entry. An all-whitespace text gives an empty key.
QString KnowledgeBaseStore::sortKey(const QString& text) {
    return Text::trimmed(text).toLower().normalized(QString::NormalizationForm_C);
}

bool KnowledgeBaseStore::codePointLess(const QString& a, const QString& b) {
    // UTF-16 order differs from code-point order only where a surrogate meets a unit of U+E000..U+FFFF:
    // move the surrogates above that range and compare the units.
    const auto rank = [](char16_t unit) -> char16_t {
        // U+E000..U+FFFF drop by 0x800 into 0xD800..0xF7FF, and surrogates rise by 0x2000 into
        // 0xF800..0xFFFF, above every BMP unit. Example: U+FF5E (0xFF5E, rank 0xF75E) against
        // U+1F600 (high surrogate 0xD83D, rank 0xF83D) puts the emoji after, as code-point order
        // does.
        if (unit >= 0xE000) {
            return static_cast<char16_t>(unit - 0x800);
        }
        if (unit >= 0xD800) {
            return static_cast<char16_t>(unit + 0x2000);
        }
        return unit;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y) {
            return rank(x) < rank(y);
        }
    }
    // When one string is a prefix of the other, the shorter one sorts first.
    return a.size() < b.size();
}

// The duplicate check compares normalized keys, so "Email " matches a held "email". A blank title
// has an empty key and always creates a new entry. A matching entry keeps its own title and takes
// the new value only when that value is non-empty and differs.
QUuid KnowledgeBaseStore::createSnippet(const QString& title, const QString& value) {
    const QString key = sortKey(title);
    for (const KnowledgeSnippet& held : std::as_const(m_snippets)) {
        if (!key.isEmpty() && sortKey(held.title) == key) {
            if (!value.isEmpty() && held.value != value) {
                updateSnippet(held.id, held.title, value);
            }
            return held.id;
        }
    }
    // The new entry is appended and then sorted into its key's place.
    const QUuid id = QUuid::createUuid();
    m_snippets.append({id, title, value});
    sortAndAnnounce(List::Snippets);
    persistAndNotify(QStringLiteral("snippet_add"));
    return id;
}

// An unknown id is ignored with no save. No key check is made here, so an update can give two
// entries the same key.
void KnowledgeBaseStore::updateSnippet(const QUuid& id, const QString& title, const QString& value) {
    const auto it = std::find_if(m_snippets.begin(), m_snippets.end(),
                                 [&](const KnowledgeSnippet& snippet) { return snippet.id == id; });
    if (it == m_snippets.end()) {
        return;
    }
    it->title = title;
    it->value = value;
    sortAndAnnounce(List::Snippets);
    persistAndNotify(QStringLiteral("snippet_update"));
}

// Removing an entry keeps the others sorted, so no re-sort is needed. The save and onChange still
// run when no entry had the id.
void KnowledgeBaseStore::deleteSnippet(const QUuid& id) {
    if (m_snippets.removeIf([&](const KnowledgeSnippet& snippet) { return snippet.id == id; }) > 0) {
        emit snippetsChanged();
    }
    persistAndNotify(QStringLiteral("snippet_delete"));
}

// Follows the same rules as createSnippet(): keyed by the term, with the note as the text that may
// be replaced.
QUuid KnowledgeBaseStore::createDictionaryTerm(const QString& term, const QString& note) {
    const QString key = sortKey(term);
    for (const DictionaryTerm& held : std::as_const(m_dictionaryTerms)) {
        if (!key.isEmpty() && sortKey(held.term) == key) {
            if (!note.isEmpty() && held.note != note) {
                updateDictionaryTerm(held.id, held.term, note);
            }
            return held.id;
        }
    }
    const QUuid id = QUuid::createUuid();
    m_dictionaryTerms.append({id, term, note});
    sortAndAnnounce(List::DictionaryTerms);
    persistAndNotify(QStringLiteral("dictionary_add"));
    return id;
}

// Mirrors updateSnippet(): an unknown id is ignored, and no key check is made.
void KnowledgeBaseStore::updateDictionaryTerm(const QUuid& id, const QString& term, const QString& note) {
    const auto it = std::find_if(m_dictionaryTerms.begin(), m_dictionaryTerms.end(),
                                 [&](const DictionaryTerm& entry) { return entry.id == id; });
    if (it == m_dictionaryTerms.end()) {
        return;
    }
    it->term = term;
    it->note = note;
    sortAndAnnounce(List::DictionaryTerms);
    persistAndNotify(QStringLiteral("dictionary_update"));
}

// Mirrors deleteSnippet(): the save and onChange run even when nothing was removed.
void KnowledgeBaseStore::deleteDictionaryTerm(const QUuid& id) {
    if (m_dictionaryTerms.removeIf([&](const DictionaryTerm& entry) { return entry.id == id; }) > 0) {
        emit dictionaryTermsChanged();
    }
    persistAndNotify(QStringLiteral("dictionary_delete"));
}

// The flag stays set through the persistAndNotify() call below, so a merge never reaches onChange.
bool KnowledgeBaseStore::mergeRemote(const QList<SnippetDTO>& snippets,
                                     const QList<DictionaryEntryDTO>& dictionary) {
    m_suppressChangeCallback = true;
    bool addedSnippets = false;
    bool addedTerms = false;

    // The key sets hold the local entries as they stand before the merge: two remote entries with the
    // same new key are both added.
    QSet<QString> snippetKeys;
    for (const KnowledgeSnippet& snippet : std::as_const(m_snippets)) {
        snippetKeys.insert(sortKey(snippet.title));
    }
    for (const SnippetDTO& remote : snippets) {
        // Blank remote titles are skipped. Remote entries carry no id, so every entry added gets a
        // fresh one.
        if (isBlank(remote.title) || snippetKeys.contains(sortKey(remote.title))) {
            continue;
        }
        m_snippets.append({QUuid::createUuid(), remote.title, remote.value});
        addedSnippets = true;
    }

    QSet<QString> termKeys;
    for (const DictionaryTerm& term : std::as_const(m_dictionaryTerms)) {
        termKeys.insert(sortKey(term.term));
    }
    for (const DictionaryEntryDTO& remote : dictionary) {
        if (isBlank(remote.term) || termKeys.contains(sortKey(remote.term))) {
            continue;
        }
        // A remote term without a note is stored with an empty note, which dictionaryDTOs() turns
        // back into no note.
        m_dictionaryTerms.append({QUuid::createUuid(), remote.term, remote.note.value_or(QString())});
        addedTerms = true;
    }

    // Both lists are sorted even when nothing was added, so an out-of-order file is also reordered
    // and announced here.
    const bool snippetsMoved = sortByKey(m_snippets, [](const KnowledgeSnippet& s) { return s.title; });
    const bool termsMoved = sortByKey(m_dictionaryTerms, [](const DictionaryTerm& t) { return t.term; });
    if (addedSnippets || snippetsMoved) {
        emit snippetsChanged();
    }
    if (addedTerms || termsMoved) {
        emit dictionaryTermsChanged();
    }

    const bool added = addedSnippets || addedTerms;
    // A reorder alone emits signals but is not saved; a save happens only when something was
    // added.
    if (added) {
        persistAndNotify(QStringLiteral("remote_merge"));
    }
    m_suppressChangeCallback = false;
    return added;
}

namespace {

// Brings `list` to `wanted` by key; `apply` writes a wanted entry's text into a local one and answers
// whether that changed it, `make` builds a new local entry.
template <class T, class W, class KeyOfLocal, class KeyOfWanted, class Apply, class Make>
bool applyByKey(QList<T>& list, const QList<W>& wanted, KeyOfLocal localKey, KeyOfWanted wantedKey,
                Apply apply, Make make) {
    // Only the first wanted entry for a key is used, and blank keys are ignored. The pointers
    // point into `wanted`, which outlives this call.
    QHash<QString, const W*> byKey;
    for (const W& entry : wanted) {
        const QString key = KnowledgeBaseStore::sortKey(wantedKey(entry));
        if (!key.isEmpty() && !byKey.contains(key)) {
            byKey.insert(key, &entry);
        }
    }
    bool changed = false;
    QSet<QString> present;
    QList<T> kept;
    kept.reserve(list.size());
    // A local entry with a blank key is outside the synced set and is kept as it is.
    for (T& entry : list) {
        const QString key = KnowledgeBaseStore::sortKey(localKey(entry));
        if (key.isEmpty()) {
            kept.append(std::move(entry));
            continue;
        }
        const auto found = byKey.constFind(key);
        if (found == byKey.cend()) {
            changed = true; // deleted elsewhere
            continue;
        }
        // When several local entries share a key, only the first takes the wanted text; the others
        // stay unchanged. Example: local a, b and wanted B', c gives b with B''s text, then c; a
        // is dropped.
        if (!present.contains(key)) {
            changed |= apply(entry, **found);
            present.insert(key);
        }
        kept.append(std::move(entry));
    }
    // Wanted keys with no local entry are appended in wanted order and get new ids; the caller
    // sorts them afterwards.
    for (const W& entry : wanted) {
        const QString key = KnowledgeBaseStore::sortKey(wantedKey(entry));
        if (!key.isEmpty() && !present.contains(key)) {
            kept.append(make(entry));
            present.insert(key);
            changed = true;
        }
    }
    list = std::move(kept);
    return changed;
}

} // namespace

// Unlike mergeRemote(), this can rewrite and remove local entries, because the lists are made to
// match the synced set.
bool KnowledgeBaseStore::applySynced(const QList<SnippetDTO>& snippets,
                                     const QList<DictionaryEntryDTO>& dictionary) {
    const bool snippetsChangedHere = applyByKey(
        m_snippets, snippets, [](const KnowledgeSnippet& s) { return s.title; },
        [](const SnippetDTO& s) { return s.title; },
        [](KnowledgeSnippet& local, const SnippetDTO& synced) {
            if (local.title == synced.title && local.value == synced.value) {
                return false;
            }
            local.title = synced.title;
            local.value = synced.value;
            return true;
        },
        [](const SnippetDTO& s) {
            return KnowledgeSnippet{QUuid::createUuid(), s.title, s.value};
        });
    const bool termsChangedHere = applyByKey(
        m_dictionaryTerms, dictionary, [](const DictionaryTerm& t) { return t.term; },
        [](const DictionaryEntryDTO& t) { return t.term; },
        [](DictionaryTerm& local, const DictionaryEntryDTO& synced) {
            const QString note = synced.note.value_or(QString());
            if (local.term == synced.term && local.note == note) {
                return false;
            }
            local.term = synced.term;
            local.note = note;
            return true;
        },
        [](const DictionaryEntryDTO& t) {
            return DictionaryTerm{QUuid::createUuid(), t.term, t.note.value_or(QString())};
        });

    const bool snippetsMoved = sortByKey(m_snippets, [](const KnowledgeSnippet& s) { return s.title; });
    const bool termsMoved = sortByKey(m_dictionaryTerms, [](const DictionaryTerm& t) { return t.term; });
    if (snippetsChangedHere || snippetsMoved) {
        emit snippetsChanged();
    }
    if (termsChangedHere || termsMoved) {
        emit dictionaryTermsChanged();
    }
    const bool changed = snippetsChangedHere || termsChangedHere;
    // A change in order alone is saved here but is not counted in the return value. The flag keeps
    // onChange from running.
    if (changed || snippetsMoved || termsMoved) {
        m_suppressChangeCallback = true;
        persistAndNotify(QStringLiteral("cloud_sync"));
        m_suppressChangeCallback = false;
    }
    return changed;
}

// Blank-titled entries stay in the local list but are not exported, matching applySynced() leaving
// them alone.
QList<SnippetDTO> KnowledgeBaseStore::snippetDTOs() const {
    QList<SnippetDTO> result;
    for (const KnowledgeSnippet& snippet : m_snippets) {
        if (!isBlank(snippet.title)) {
            result.append({snippet.title, snippet.value});
        }
    }
    return result;
}

QList<DictionaryEntryDTO> KnowledgeBaseStore::dictionaryDTOs() const {
    QList<DictionaryEntryDTO> result;
    for (const DictionaryTerm& term : m_dictionaryTerms) {
        if (!isBlank(term.term)) {
            // An empty note goes out as no note, the inverse of value_or() when remote entries are
            // read in.
            result.append(
                {term.term, term.note.isEmpty() ? std::nullopt : std::optional<QString>(term.note)});
        }
    }
    return result;
}

void KnowledgeBaseStore::sortAndAnnounce(List edited) {
    // Both lists are sorted on every edit; the other list moves too when it was out of order (a file
    // written by hand or by an older client), and its watchers must hear of that as well.
    const bool snippetsMoved =
        sortByKey(m_snippets, [](const KnowledgeSnippet& snippet) { return snippet.title; });
    const bool termsMoved =
        sortByKey(m_dictionaryTerms, [](const DictionaryTerm& term) { return term.term; });
    if (edited == List::Snippets || snippetsMoved) {
        emit snippetsChanged();
    }
    if (edited == List::DictionaryTerms || termsMoved) {
        emit dictionaryTermsChanged();
    }
}

// The save is synchronous. A failed save is logged and reported by JsonFileStore and does not stop
// the log line or onChange. Only the counts are logged, never the text.
void KnowledgeBaseStore::persistAndNotify(const QString& reason) {
    save();
    AppLogger::info(QStringLiteral("Knowledge base updated reason=%1 snippets=%2 dictionary=%3")
                        .arg(reason)
                        .arg(m_snippets.size())
                        .arg(m_dictionaryTerms.size()));
    if (!m_suppressChangeCallback && onChange) {
        onChange();
    }
}

void KnowledgeBaseStore::save() {
    // `encode` runs inside this save() call, so capturing `this` is fine here. The field names
    // match what decodeSnippet() and decodeTerm() require.
    m_file.save([this] {
        QJsonArray snippets;
        for (const KnowledgeSnippet& snippet : std::as_const(m_snippets)) {
            snippets.append(QJsonObject{{QStringLiteral("id"), Text::uuidText(snippet.id)},
                                        {QStringLiteral("title"), snippet.title},
                                        {QStringLiteral("value"), snippet.value}});
        }
        QJsonArray dictionary;
        for (const DictionaryTerm& term : std::as_const(m_dictionaryTerms)) {
            dictionary.append(QJsonObject{{QStringLiteral("id"), Text::uuidText(term.id)},
                                          {QStringLiteral("term"), term.term},
                                          {QStringLiteral("note"), term.note}});
        }
        return QJsonValue(
            QJsonObject{{QStringLiteral("snippets"), snippets}, {QStringLiteral("dictionary"), dictionary}});
    });
}

// A top-level value that is not an object fails the whole load: the file is set aside and both
// lists stay empty.
void KnowledgeBaseStore::load() {
    const bool loaded = m_file.load([this](const QJsonValue& json) {
        if (!json.isObject()) {
            throw DecodingError(DecodingError::Kind::TypeMismatch, QString(),
                                QStringLiteral("Expected an object"));
        }
        const QJsonObject object = json.toObject();
        // Both members are decoded into locals first, so a throw while decoding "dictionary"
        // leaves m_snippets unassigned.
        auto snippets =
            decodeMember<KnowledgeSnippet>(m_file, object, QStringLiteral("snippets"), decodeSnippet);
        auto terms = decodeMember<DictionaryTerm>(m_file, object, QStringLiteral("dictionary"), decodeTerm);
        m_snippets = std::move(snippets);
        m_dictionaryTerms = std::move(terms);
        AppLogger::info(QStringLiteral("Loaded knowledge base snippets=%1 dictionary=%2")
                            .arg(m_snippets.size())
                            .arg(m_dictionaryTerms.size()));
    });
    // Saving here replaces the file with the entries that were kept.
    if (loaded && m_file.entriesLeftOut() > 0) {
        save(); // the entries kept, without the ones left out
    }
}
