#pragma once

#include "ConfigMerge.h"
#include "JsonFileStore.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// What this computer last agreed with the cloud, per account: the configuration it last pushed to (or
// found equal in) that account's cloud, and which account that was. The next merge for the same account
// compares both sides with it (ConfigMerge::threeWay). When another account syncs here, the last one's
// agreed configuration goes, and the entries deleted here since are kept for it until it signs in again.
//
// Kept in "config-sync-agreed.json" beside the stores' files, readable by its owner only. An account is
// named by the sync coordinator's account key (empty: unknown). Main thread only.
class AgreedConfigs {
public:
    static constexpr const char* kFileName = "config-sync-agreed.json";

    explicit AgreedConfigs(const QString& folder = {});

    // The account whose cloud the local data last agreed with.
    const std::optional<QString>& lastAccount() const { return m_lastAccount; }
    // The agreed configuration of `account`, when it is the last one.
    std::optional<ConfigMerge::Config> agreed(const QString& account) const;
    // The entries deleted here under `account` while another account took over, by key.
    QSet<QString> keptDeletedSnippets(const QString& account) const;
    QSet<QString> keptDeletedTerms(const QString& account) const;

    // `account` and its cloud agree on `config` now; its kept deletions are settled.
    void agree(const QString& account, const ConfigMerge::Config& config);
    // Another account takes over: the last account's agreed configuration goes, the deletions it had
    // here stay with it.
    void handOver(const QSet<QString>& deletedSnippets, const QSet<QString>& deletedTerms);

    QString filePath() const { return m_file.filePath(); }

private:
    struct Kept {
        QSet<QString> snippets;
        QSet<QString> dictionary;
    };
    void load();
    void save();

    JsonFileStore m_file;
    std::optional<QString> m_lastAccount;
    std::optional<ConfigMerge::Config> m_agreed; // of m_lastAccount
    QHash<QString, Kept> m_kept;
};
