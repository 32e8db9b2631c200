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
// Each agreed state carries the cloud's revision (CloudHistory; empty when the cloud named none). After a
// push, the state the push was merged with is kept as well (the base): when another computer's push
// overwrote this one's, the cloud's history still holds the base, and the next merge compares with that.
//
// Kept in "config-sync-agreed.json" beside the stores' files, the base in "config-sync-base.json", both
// readable by their owner only. When the first cannot be read, the base stands in for it (an older state
// of the same cloud); recordLost() says when neither could. An account is named by the sync
// coordinator's account key (empty: unknown). Main thread only.
class AgreedConfigs {
public:
    static constexpr const char* kFileName = "config-sync-agreed.json";
    static constexpr const char* kBaseFileName = "config-sync-base.json";
    static constexpr int kPushedKept = 1000;

    struct State {
        ConfigMerge::Config config;
        QString revision; // the cloud's, empty when it named none
        QString lineage;  // the cloud history's numbering of it (CloudHistory), empty when it had none
        qint64 sequence = 0;
    };

    explicit AgreedConfigs(const QString& folder = {});

    // The account whose cloud the local data last agreed with.
    const std::optional<QString>& lastAccount() const { return m_lastAccount; }
    // The agreed configuration of `account`, when it is the last one.
    std::optional<ConfigMerge::Config> agreed(const QString& account) const;
    // The same with the cloud's revision, and the state the last push was merged with (when the last sync
    // of `account` pushed).
    std::optional<State> agreedState(const QString& account) const;
    std::optional<State> base(const QString& account) const;
    // The revisions this computer pushed lately, newest first, with what each changed (keyed as
    // ConfigMerge::Decision::key) and this computer has not been told was overridden since. A later push
    // that changes an entry again takes it over: the pull before it heard of every choice the cloud
    // recorded against the earlier one.
    struct Pushed {
        QString revision;
        QSet<QString> changed;
        QString lineage;
        qint64 sequence = 0;
    };
    const QList<Pushed>& pushed() const { return m_pushed; }
    // This computer was told that its change of `key` in `revision` was overridden.
    void settlePushed(const QString& revision, const QString& key);
    // Whether the record of what was agreed could not be read at start (nor its base), until an agreement.
    bool recordLost() const { return m_lost; }
    // Whether the agreed state is the base standing in for a record that could not be read: entries that
    // came from the cloud after it may be missing from it. Until an agreement.
    bool baseStandsIn() const { return m_standIn; }
    // The entries deleted here under `account` while another account took over, by key.
    QSet<QString> keptDeletedSnippets(const QString& account) const;
    QSet<QString> keptDeletedTerms(const QString& account) const;

    // `account` and its cloud agree on `state` now; its kept deletions are settled. `pushedFrom`: this
    // computer pushed `state` after merging with that cloud state.
    void agree(const QString& account, const State& state, const std::optional<State>& pushedFrom = {});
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
    void saveBase();

    JsonFileStore m_file;
    JsonFileStore m_baseFile;
    std::optional<QString> m_lastAccount;
    std::optional<State> m_agreed; // of m_lastAccount
    std::optional<State> m_base;   // of m_lastAccount
    QList<Pushed> m_pushed;
    bool m_lost = false;
    bool m_standIn = false;
    QHash<QString, Kept> m_kept;
};
