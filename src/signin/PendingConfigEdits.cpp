/*
 * Tracks which synced settings the user edited and which snippets and dictionary terms they
 * deleted, and keeps that record in a JSON file. It finds these by comparing each observed State
 * with the last one. observe() and recordDeletions() stamp every change with a fresh mark from a
 * counter that only grows. ticket() copies those marks, and settle() drops a change only while its
 * mark is still the one the ticket carried, so an edit made during a push survives that push.
 * load() and save() convert between the in-memory hashes and StoredEdits; marks are not written,
 * so load() hands out new ones in file order.
 */
#include "PendingConfigEdits.h"

#include "AppLogger.h"
#include "ConfigMerge.h"
#include "JsonDecoding.h"
#include "KnowledgeBaseStore.h"
#include "TextUtilities.h"

#include <algorithm>

namespace {

// The file's records. Marks are not stored: they only order the changes of one run.
struct StoredTombstone {
    QString id;
    QString text;

    template <class IO> void serialize(IO& io) {
        io.required("id", id);
        io.required("text", text);
    }
};

// The settings list holds only the edited keys; their values stay in the stores.
struct StoredEdits {
    std::optional<QString> account;
    QList<QString> settings;
    QList<StoredTombstone> snippets;
    QList<StoredTombstone> dictionary;

    template <class IO> void serialize(IO& io) {
        io.optional("account", account);
        io.required("settings", settings);
        io.required("snippets", snippets);
        io.required("dictionary", dictionary);
    }
};

// Every lookup and tombstone goes through this key, so entries whose texts give the same key count
// as one entry here.
QString mergeKey(const QString& text) {
    return KnowledgeBaseStore::sortKey(text);
}

} // namespace

PendingConfigEdits::PendingConfigEdits(const QString& folder)
    : m_file(QLatin1String(kFileName), QStringLiteral("pending configuration edits"), folder) {
    m_file.restrictToOwner();
    load();
}

// m_seen starts empty, so an observe() before any rebase() records every key of the first state as
// edited and no deletion at all.
void PendingConfigEdits::rebase(State now) {
    m_seen = std::move(now);
}

void PendingConfigEdits::observe(State now, const std::optional<QString>& account) {
    // Taken before recording, so only an observe() that starts a new batch of edits sets the
    // owner; later edits keep the first owner.
    const bool wasEmpty = isEmpty();
    bool changed = false;
    // The union of both maps' keys, so an added key and a removed key both count as changed: only
    // a key present on both sides with equal values counts as the same.
    QSet<QString> keys;
    for (const auto& [key, value] : m_seen.settings) {
        keys.insert(key);
    }
    for (const auto& [key, value] : now.settings) {
        keys.insert(key);
    }
    for (const QString& key : std::as_const(keys)) {
        const auto before = m_seen.settings.find(key);
        const auto after = now.settings.find(key);
        const bool same = before != m_seen.settings.end() && after != now.settings.end() &&
                          ConfigMerge::sameValue(before->second, after->second);
        if (!same) {
            // A fresh mark replaces any earlier one, so a ticket taken before this change no
            // longer matches and settle() keeps the key.
            m_settings.insert(key, ++m_lastMark);
            changed = true;
        }
    }
    // Bitwise-or rather than ||, so the dictionary is still compared when the snippets already
    // changed.
    changed |= recordDeletions(m_seen.snippets, now.snippets, m_snippets);
    changed |= recordDeletions(m_seen.dictionary, now.dictionary, m_dictionary);
    m_seen = std::move(now);
    if (changed && wasEmpty) {
        m_owner = account;
    }
    if (changed) {
        // Written only when something changed, so an observe() that finds nothing leaves the file
        // alone.
        save();
    }
}

void PendingConfigEdits::clear() {
    // Nothing is pending and no owner is set, so the file is not rewritten.
    if (isEmpty() && !m_owner) {
        return;
    }
    m_settings.clear();
    m_snippets.clear();
    m_dictionary.clear();
    m_owner.reset();
    save();
}

bool PendingConfigEdits::recordDeletions(const Entries& before, const Entries& after,
                                         QHash<QString, Tombstone>& tombstones) {
    // keyOf maps each current id to its current key; present collects the non-empty keys still in
    // use.
    QHash<QUuid, QString> keyOf;
    QSet<QString> present;
    for (const auto& [id, text] : after) {
        const QString key = mergeKey(text);
        keyOf.insert(id, key);
        // An entry with an empty key never gets or lifts a tombstone.
        if (!key.isEmpty()) {
            present.insert(key);
        }
    }
    bool changed = false;
    // For example, before [(A, "Foo")] and after [(A, "Bar")]: Foo's key is not present and A's
    // key is now Bar's, so Foo's key gets a tombstone. If another entry B still had a text with
    // Foo's key, nothing would be recorded.
    for (const auto& [id, text] : before) {
        const QString key = mergeKey(text);
        // Gone, or renamed: the old key is no longer the user's, unless another entry still has it.
        if (key.isEmpty() || present.contains(key) || keyOf.value(id, QString()) == key) {
            continue;
        }
        // insert replaces an older tombstone for the same key with the newest id, text and mark.
        tombstones.insert(key, Tombstone{id, text, ++m_lastMark});
        changed = true;
    }
    // Runs over every present key, so a tombstone loaded from the file is also lifted once an
    // entry with that key exists.
    for (const QString& key : std::as_const(present)) {
        changed |= tombstones.remove(key) > 0; // made again: the user has it once more
    }
    return changed;
}

bool PendingConfigEdits::isEmpty() const {
    // The owner does not count here; clear() checks it separately.
    return m_settings.isEmpty() && m_snippets.isEmpty() && m_dictionary.isEmpty();
}

QSet<QString> PendingConfigEdits::editedSettings() const {
    QSet<QString> keys;
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

bool PendingConfigEdits::isDeletedSnippet(const QString& title) const {
    return m_snippets.contains(mergeKey(title));
}

bool PendingConfigEdits::isDeletedTerm(const QString& term) const {
    return m_dictionary.contains(mergeKey(term));
}

QSet<QString> PendingConfigEdits::deletedSnippetKeys() const {
    QSet<QString> keys;
    for (auto it = m_snippets.cbegin(); it != m_snippets.cend(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

QSet<QString> PendingConfigEdits::deletedTermKeys() const {
    QSet<QString> keys;
    for (auto it = m_dictionary.cbegin(); it != m_dictionary.cend(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

// Only marks are copied, so settle() compares marks and nothing else.
PendingConfigEdits::Ticket PendingConfigEdits::ticket() const {
    Ticket ticket;
    ticket.settings = m_settings;
    for (auto it = m_snippets.cbegin(); it != m_snippets.cend(); ++it) {
        ticket.snippets.insert(it.key(), it->mark);
    }
    for (auto it = m_dictionary.cbegin(); it != m_dictionary.cend(); ++it) {
        ticket.dictionary.insert(it.key(), it->mark);
    }
    return ticket;
}

void PendingConfigEdits::settle(const Ticket& ticket) {
    bool changed = false;
    for (auto it = ticket.settings.cbegin(); it != ticket.settings.cend(); ++it) {
        // value() gives 0 for a missing key, and marks start at 1 (++m_lastMark from 0), so a key
        // already settled or cleared never matches.
        if (m_settings.value(it.key()) == it.value()) {
            changed |= m_settings.remove(it.key()) > 0;
        }
    }
    const auto settleTombstones = [&](const QHash<QString, quint64>& carried,
                                      QHash<QString, Tombstone>& tombstones) {
        for (auto it = carried.cbegin(); it != carried.cend(); ++it) {
            const auto found = tombstones.constFind(it.key());
            // A tombstone that was lifted and made again, or replaced, carries a newer mark and is
            // kept.
            if (found != tombstones.cend() && found->mark == it.value()) {
                tombstones.erase(found);
                changed = true;
            }
        }
    };
    settleTombstones(ticket.snippets, m_snippets);
    settleTombstones(ticket.dictionary, m_dictionary);
    if (changed) {
        save();
    }
}

void PendingConfigEdits::load() {
    m_file.load([this](const QJsonValue& json) {
        // Read into locals; the members are replaced only after both tombstone lists have been
        // read.
        const StoredEdits stored = JsonDecode::decode(json, QString(), JsonDecode::Tag<StoredEdits>{});
        QHash<QString, quint64> settings;
        QHash<QString, Tombstone> snippets;
        QHash<QString, Tombstone> dictionary;
        for (const QString& key : stored.settings) {
            // Marks continue from m_lastMark, so in a newly built object they start at 1, in the
            // file's order.
            settings.insert(key, ++m_lastMark);
        }
        const auto read = [this](const QList<StoredTombstone>& from, QHash<QString, Tombstone>& into,
                                 const QString& path) {
            for (qsizetype i = 0; i < from.size(); ++i) {
                // The path names the record's place in the file for parseId.
                const QUuid id = JsonFileStore::parseId(
                    from.at(i).id,
                    JsonDecode::childPath(JsonDecode::indexPath(path, i), QStringLiteral("id")));
                const QString key = mergeKey(from.at(i).text);
                // A text with an empty key is skipped, as recordDeletions never creates such a
                // tombstone.
                if (!key.isEmpty()) {
                    into.insert(key, Tombstone{id, from.at(i).text, ++m_lastMark});
                }
            }
        };
        read(stored.snippets, snippets, QStringLiteral("snippets"));
        read(stored.dictionary, dictionary, QStringLiteral("dictionary"));
        m_settings = std::move(settings);
        m_snippets = std::move(snippets);
        m_dictionary = std::move(dictionary);
        m_owner = stored.account;
        AppLogger::info(
            QStringLiteral("Loaded pending configuration edits settings=%1 snippets=%2 dictionary=%3")
                .arg(m_settings.size())
                .arg(m_snippets.size())
                .arg(m_dictionary.size()));
    });
}

void PendingConfigEdits::save() {
    m_file.save([this] {
        StoredEdits stored;
        stored.account = m_owner;
        QStringList keys = m_settings.keys();
        keys.sort(); // a stable file for the same content
        stored.settings = keys;
        const auto write = [](const QHash<QString, Tombstone>& tombstones) {
            QList<StoredTombstone> list;
            for (const Tombstone& tombstone : tombstones) {
                list.append({Text::uuidText(tombstone.id), tombstone.text});
            }
            // Sorted by text for the same reason as the settings keys, since a QHash's iteration
            // order can differ between runs.
            std::sort(list.begin(), list.end(),
                      [](const StoredTombstone& a, const StoredTombstone& b) { return a.text < b.text; });
            return list;
        };
        stored.snippets = write(m_snippets);
        stored.dictionary = write(m_dictionary);
        return JsonEncode::encode(stored);
    });
}
