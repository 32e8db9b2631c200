#include "AgreedConfigs.h"

#include "AppLogger.h"
#include "JsonDecoding.h"

#include <algorithm>

namespace {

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

struct StoredAgreement {
    std::optional<QString> account;
    std::optional<CloudConfigDTO> config;
    QList<StoredDeletions> kept_deletions;

    template <class IO> void serialize(IO& io) {
        io.optional("account", account);
        io.optional("config", config);
        io.required("kept_deletions", kept_deletions);
    }
};

QList<QString> sortedList(const QSet<QString>& set) {
    QList<QString> list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

AgreedConfigs::AgreedConfigs(const QString& folder)
    : m_file(QLatin1String(kFileName), QStringLiteral("agreed cloud configuration"), folder) {
    m_file.restrictToOwner();
    load();
}

std::optional<ConfigMerge::Config> AgreedConfigs::agreed(const QString& account) const {
    if (m_lastAccount != account) {
        return std::nullopt;
    }
    return m_agreed;
}

QSet<QString> AgreedConfigs::keptDeletedSnippets(const QString& account) const {
    return m_kept.value(account).snippets;
}

QSet<QString> AgreedConfigs::keptDeletedTerms(const QString& account) const {
    return m_kept.value(account).dictionary;
}

void AgreedConfigs::agree(const QString& account, const ConfigMerge::Config& config) {
    m_lastAccount = account;
    m_agreed = config;
    m_kept.remove(account);
    save();
}

void AgreedConfigs::handOver(const QSet<QString>& deletedSnippets, const QSet<QString>& deletedTerms) {
    if (!m_lastAccount) {
        return;
    }
    if (!deletedSnippets.isEmpty() || !deletedTerms.isEmpty()) {
        m_kept.insert(*m_lastAccount, Kept{deletedSnippets, deletedTerms});
    }
    m_agreed.reset();
    m_lastAccount.reset();
    save();
}

void AgreedConfigs::load() {
    m_file.load([this](const QJsonValue& json) {
        const StoredAgreement stored =
            JsonDecode::decode(json, QString(), JsonDecode::Tag<StoredAgreement>{});
        m_lastAccount = stored.account;
        m_agreed.reset();
        if (stored.config) {
            m_agreed = ConfigMerge::Config{stored.config->settings.value_or(JSONValue::Object{}),
                                           stored.config->snippets.value_or(QList<SnippetDTO>{}),
                                           stored.config->dictionary.value_or(QList<DictionaryEntryDTO>{})};
        }
        m_kept.clear();
        for (const StoredDeletions& deletions : stored.kept_deletions) {
            m_kept.insert(deletions.account,
                          Kept{QSet<QString>(deletions.snippets.begin(), deletions.snippets.end()),
                               QSet<QString>(deletions.dictionary.begin(), deletions.dictionary.end())});
        }
    });
}

void AgreedConfigs::save() {
    m_file.save([this] {
        StoredAgreement stored;
        stored.account = m_lastAccount;
        if (m_agreed) {
            CloudConfigDTO config;
            config.settings = m_agreed->settings;
            config.snippets = m_agreed->snippets;
            config.dictionary = m_agreed->dictionary;
            stored.config = config;
        }
        QStringList accounts = m_kept.keys();
        accounts.sort();
        for (const QString& account : std::as_const(accounts)) {
            const Kept& kept = m_kept[account];
            stored.kept_deletions.append({account, sortedList(kept.snippets), sortedList(kept.dictionary)});
        }
        return JsonEncode::encode(stored);
    });
}
