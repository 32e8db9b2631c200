/*
 * Stores the per-account agreement record and its base as JSON in two owner-only file stores,
 * converting between the in-memory State, Pushed and Kept types and the Stored* records. The
 * constructor loads both files. agree and handOver change memory and then rewrite the files, while
 * settlePushed rewrites only the main file. load chooses the fallback: a readable main file drops
 * a base that names another account; an unreadable file that exists lets a base naming an account
 * stand in; otherwise the record is marked lost. Lineage and sequence are written only when
 * sequence is positive.
 */
#include "AgreedConfigs.h"

#include "AppLogger.h"
#include "JsonDecoding.h"

#include <QFile>

#include <algorithm>

namespace {

// One account's kept deletions, stored as sorted lists so the file's order stays stable.
struct StoredDeletions {
    QString account;
    QList<QString> snippets;
    QList<QString> dictionary;

    template <class IO> void serialize(IO& io) {
        io.required("account", account);
        io.required("snippets", snippets);
        io.required("dictionary", dictionary);
    }
};

struct StoredPushed {
    QString revision;
    QList<QString> changed;
    std::optional<QString> lineage;
    std::optional<qint64> sequence;

    template <class IO> void serialize(IO& io) {
        io.required("revision", revision);
        io.required("changed", changed);
        io.optional("lineage", lineage);
        io.optional("sequence", sequence);
    }
};

// Both files use this shape. kept_deletions is required, so saveBase writes it as an empty list.
struct StoredAgreement {
    std::optional<QString> account;
    std::optional<CloudConfigDTO> config;
    std::optional<QString> revision;
    std::optional<QString> lineage;
    std::optional<qint64> sequence;
    QList<StoredDeletions> kept_deletions;
    std::optional<QList<StoredPushed>> pushed;

    template <class IO> void serialize(IO& io) {
        io.optional("account", account);
        io.optional("config", config);
        io.optional("revision", revision);
        io.optional("lineage", lineage);
        io.optional("sequence", sequence);
        io.required("kept_deletions", kept_deletions);
        io.optional("pushed", pushed);
    }
};

// The caller must have checked that stored.config is present. Lineage and sequence are kept only
// as a pair: a nonempty lineage with sequence 0, or an empty lineage with sequence 7, both yield
// an empty lineage and 0.
AgreedConfigs::State stateOf(const StoredAgreement& stored) {
    const CloudConfigDTO& config = *stored.config;
    const qint64 sequence = stored.sequence.value_or(0);
    const bool numbered = stored.lineage && !stored.lineage->isEmpty() && sequence > 0;
    return AgreedConfigs::State{ConfigMerge::Config{config.settings.value_or(JSONValue::Object{}),
                                                    config.snippets.value_or(QList<SnippetDTO>{}),
                                                    config.dictionary.value_or(QList<DictionaryEntryDTO>{})},
                                stored.revision.value_or(QString()), numbered ? *stored.lineage : QString(),
                                numbered ? sequence : 0};
}

// When sequence is 0, lineage and sequence stay unset, so stateOf reads them back as unnumbered.
void storeState(StoredAgreement& stored, const AgreedConfigs::State& state) {
    CloudConfigDTO dto;
    dto.settings = state.config.settings;
    dto.snippets = state.config.snippets;
    dto.dictionary = state.config.dictionary;
    stored.config = dto;
    stored.revision = state.revision;
    if (state.sequence > 0) {
        stored.lineage = state.lineage;
        stored.sequence = state.sequence;
    }
}

// Sorting gives the written list a fixed order, because QSet iteration order is unspecified.
QList<QString> sortedList(const QSet<QString>& set) {
    QList<QString> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

AgreedConfigs::AgreedConfigs(const QString& folder)
    : m_file(QLatin1String(kFileName), QStringLiteral("agreed cloud configuration"), folder),
      m_baseFile(QLatin1String(kBaseFileName), QStringLiteral("earlier agreed cloud configuration"), folder) {
    m_file.restrictToOwner();
    m_baseFile.restrictToOwner();
    load();
}

std::optional<ConfigMerge::Config> AgreedConfigs::agreed(const QString& account) const {
    // Any account other than the last one gets nothing, even one that agreed before a handover.
    if (m_lastAccount != account || !m_agreed) {
        return std::nullopt;
    }
    return m_agreed->config;
}

std::optional<AgreedConfigs::State> AgreedConfigs::agreedState(const QString& account) const {
    return m_lastAccount == account ? m_agreed : std::nullopt;
}

std::optional<AgreedConfigs::State> AgreedConfigs::base(const QString& account) const {
    return m_lastAccount == account ? m_base : std::nullopt;
}

// Only the first entry with this revision that still holds the key is changed. An entry left empty
// is dropped, and the file is saved only when something was removed.
void AgreedConfigs::settlePushed(const QString& revision, const QString& key) {
    for (qsizetype i = 0; i < m_pushed.size(); ++i) {
        if (m_pushed[i].revision == revision && m_pushed[i].changed.remove(key)) {
            if (m_pushed[i].changed.isEmpty()) {
                m_pushed.removeAt(i);
            }
            save();
            return;
        }
    }
}

QSet<QString> AgreedConfigs::keptDeletedSnippets(const QString& account) const {
    return m_kept.value(account).snippets;
}

QSet<QString> AgreedConfigs::keptDeletedTerms(const QString& account) const {
    return m_kept.value(account).dictionary;
}

void AgreedConfigs::agree(const QString& account, const State& state,
                          const std::optional<State>& pushedFrom) {
    // Pushed records belong to the last account, so a change of account discards them.
    if (m_lastAccount != account) {
        m_pushed.clear();
    }
    m_lastAccount = account;
    m_agreed = state;
    m_kept.remove(account);
    m_lost = false;
    m_standIn = false;
    if (pushedFrom) {
        const QSet<QString> changed = ConfigMerge::changedKeys(pushedFrom->config, state.config);
        // A newer push takes over keys from older ones. For example, earlier {a,b} and new {b,c}
        // leave earlier as {a}; the new entry goes first, and the list is cut to the kPushedKept
        // newest. Without a revision or a change, the list is left as it was, but the base is
        // still saved.
        if (!state.revision.isEmpty() && !changed.isEmpty()) {
            for (Pushed& earlier : m_pushed) {
                earlier.changed -= changed;
            }
            m_pushed.removeIf([](const Pushed& earlier) { return earlier.changed.isEmpty(); });
            m_pushed.prepend(Pushed{state.revision, changed, state.lineage, state.sequence});
            m_pushed = m_pushed.mid(0, kPushedKept);
        }
        m_base = pushedFrom;
        saveBase();
    }
    save();
}

void AgreedConfigs::handOver(const QSet<QString>& deletedSnippets, const QSet<QString>& deletedTerms) {
    // With no last account there is nothing to hand over, and no file is written.
    if (!m_lastAccount) {
        return;
    }
    // An account with no deletions made here gets no kept entry.
    if (!deletedSnippets.isEmpty() || !deletedTerms.isEmpty()) {
        m_kept.insert(*m_lastAccount, Kept{deletedSnippets, deletedTerms});
    }
    m_agreed.reset();
    m_base.reset();
    m_pushed.clear();
    m_lastAccount.reset();
    save();
    saveBase();
}

void AgreedConfigs::load() {
    // This is checked before loading, so a missing file is not treated as an unreadable one.
    const bool existed = QFile::exists(m_file.filePath());
    const bool loaded = m_file.load([this](const QJsonValue& json) {
        const StoredAgreement stored =
            JsonDecode::decode(json, QString(), JsonDecode::Tag<StoredAgreement>{});
        m_lastAccount = stored.account;
        m_agreed.reset();
        if (stored.config) {
            m_agreed = stateOf(stored);
        }
        m_pushed.clear();
        for (const StoredPushed& pushed : stored.pushed.value_or(QList<StoredPushed>{})) {
            const bool numbered = pushed.lineage && pushed.sequence.value_or(0) > 0;
            m_pushed.append(Pushed{pushed.revision,
                                   QSet<QString>(pushed.changed.begin(), pushed.changed.end()),
                                   numbered ? *pushed.lineage : QString(), numbered ? *pushed.sequence : 0});
        }
        m_kept.clear();
        for (const StoredDeletions& deletions : stored.kept_deletions) {
            m_kept.insert(deletions.account,
                          Kept{QSet<QString>(deletions.snippets.begin(), deletions.snippets.end()),
                               QSet<QString>(deletions.dictionary.begin(), deletions.dictionary.end())});
        }
    });
    // Stays empty when the base file is missing, unreadable or names no account.
    std::optional<QString> baseAccount;
    m_baseFile.load([&](const QJsonValue& json) {
        const StoredAgreement stored =
            JsonDecode::decode(json, QString(), JsonDecode::Tag<StoredAgreement>{});
        baseAccount = stored.account;
        if (stored.config) {
            m_base = stateOf(stored);
        }
    });
    if (loaded) {
        // A base of another account is discarded. Two absent accounts compare equal, so they keep
        // the base.
        if (baseAccount != m_lastAccount) {
            m_base.reset();
        }
    } else if (existed) {
        // The record of the last agreement is gone: the state before it is one the same cloud held too.
        if (m_base && baseAccount) {
            AppLogger::info(QStringLiteral("Agreed cloud configuration unreadable; using the earlier one"));
            m_lastAccount = baseAccount;
            m_agreed = m_base;
            m_standIn = true;
        } else {
            // The file existed but neither it nor a usable base could be read.
            m_lost = true;
        }
    }
}

void AgreedConfigs::save() {
    m_file.save([this] {
        StoredAgreement stored;
        // The account is written even without an agreed state; after handOver both are absent.
        stored.account = m_lastAccount;
        if (m_agreed) {
            storeState(stored, *m_agreed);
        }
        if (!m_pushed.isEmpty()) {
            QList<StoredPushed> pushed;
            for (const Pushed& push : std::as_const(m_pushed)) {
                StoredPushed item{push.revision, sortedList(push.changed), std::nullopt, std::nullopt};
                if (push.sequence > 0) {
                    item.lineage = push.lineage;
                    item.sequence = push.sequence;
                }
                pushed.append(item);
            }
            stored.pushed = pushed;
        }
        // Accounts are sorted so repeated saves of the same data write the same file.
        QStringList accounts = m_kept.keys();
        accounts.sort();
        for (const QString& account : std::as_const(accounts)) {
            const Kept& kept = m_kept[account];
            stored.kept_deletions.append({account, sortedList(kept.snippets), sortedList(kept.dictionary)});
        }
        return JsonEncode::encode(stored);
    });
}

void AgreedConfigs::saveBase() {
    m_baseFile.save([this] {
        StoredAgreement stored;
        if (m_base) {
            // The base file names the last account only when a base exists. After handOver it is
            // written with neither, so a later load pairs it with no account.
            stored.account = m_lastAccount;
            storeState(stored, *m_base);
        }
        return JsonEncode::encode(stored);
    });
}
