#pragma once

#include "APIModels.h"
#include "AgreedConfigs.h"
#include "ConfigMerge.h"
#include "PendingConfigEdits.h"
#include "Scheduler.h"
#include "SyncNotices.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

class AppSettings;
class BackendClient;
class KnowledgeBaseStore;
class PromptSettingsStore;
class SessionCoordinator;

// Keeps the settings, the prompt settings and the knowledge base in step with the user's cloud
// configuration, which several computers signed in to one account share. Every sync is a pull, a merge
// and (when the merge leaves the cloud behind) a push of the merged whole: after start-up and each
// sign-in, when the window is activated, at a modest interval (startPeriodicPulls()), and one second after
// the last local change.
//
// Rules that keep the user's data safe:
// - The merge is three-way (ConfigMerge::threeWay) over what this computer last agreed with the account's
//   cloud (AgreedConfigs): what changed on one side wins over the unchanged other side, an entry deleted
//   on one side goes on the other, an entry deleted on one side and edited on the other stays edited, and
//   where both changed the same entry or setting the version of the computer that syncs last is kept
//   (each keeps its own at its merge; the other takes it at its next pull). Both computers are told:
//   the one that merged by its own merge, the other by the record the push leaves in the cloud
//   (ConfigMerge::CloudHistory) for the revision it had pushed.
// - The merge compares with the agreed state only while the cloud's history holds it (SyncMergeBase).
//   When another computer's push overwrote this one's, it compares with the state this one's push was
//   merged with; when the list of revisions holds neither, what the cloud lacks counts as deleted there
//   where the history names the deletion, and what nothing can tell of is kept and named to both
//   computers (the cloud was emptied and filled again, say).
// - Without an agreed state for the account signed in (its first sync here, or another account synced
//   here since), the local entries and the cloud's are joined (ConfigMerge::firstMerge); local entries
//   and settings still as another account's cloud had them are that account's and stay out. Entries made
//   while nobody was signed in join whoever signs in next.
// - What the user changed while the backend could not be reached (PendingConfigEdits) survives a first
//   merge; the agreed state covers it otherwise. A deletion made under an account stays with that account
//   until it signs in again, even across a sign-out.
// - Pulls and pushes run one at a time, in the order they were asked for; a scheduled push that finds
//   another one already waiting its turn is folded into it (that one sends the state of its own moment).
// - An answer that arrives after its session ended (signed out, or another sign-in began) is dropped: it
//   is neither merged nor reported.
// - After a failed pull or push the sync is retried: when the application becomes active
//   (pullFromCloud(true) runs retryIfPending()), when any later backend request succeeds, and on a back-off
//   timer (doubling, at most kRetryDelayMax apart) for as long as the failure lasts and someone is signed in.
// - The backend's refusal of the session (401 or 403) at a pull or a push ends the session as a refused
//   refresh does.
//
// - A failed pull or push is also published as a failure (its status sentence and what the user can do
//   about it) that stays until a later push succeeds or the user signs out, so a page can show it while
//   the status moves on to "Syncing..." for a retry.
//
// Tokens are credentials: no log line of this class carries one. Main thread only; nothing throws.
class ConfigSyncCoordinator final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureChanged)

public:
    static constexpr std::chrono::milliseconds kPushDebounce{1000};
    // Timed retries after a failed sync: the first this long after the failure, each later one twice as
    // long after the one before, at most kRetryDelayMax.
    static constexpr std::chrono::milliseconds kRetryDelayFirst{5000};
    static constexpr std::chrono::milliseconds kRetryDelayMax{120000};
    // How often a running computer looks for the other computers' changes, and how long an activation of
    // the window waits before it pulls again.
    static constexpr std::chrono::milliseconds kPeriodicPullInterval{180000};
    static constexpr std::chrono::milliseconds kActivationPullPause{15000};

    static inline const QString kIdleText = QStringLiteral("Knowledge Base sync idle.");
    static inline const QString kNeedsSessionText =
        QStringLiteral("Knowledge Base sync requires an active session.");
    static inline const QString kSyncingText = QStringLiteral("Syncing Knowledge Base...");
    static inline const QString kUpdatedText = QStringLiteral("Knowledge Base updated from cloud sync.");
    static inline const QString kCompleteText = QStringLiteral("Knowledge Base sync complete.");
    static inline const QString kUploadedText = QStringLiteral("Configuration synced to cloud.");
    static inline const QString kSavedText = QStringLiteral("Knowledge Base saved to cloud.");
    static inline const QString kSyncFailedPrefix = QStringLiteral("Knowledge Base sync failed: ");
    static inline const QString kSaveFailedPrefix = QStringLiteral("Knowledge Base save failed: ");
    // An edit while nobody is signed in: nothing is sent, nothing failed.
    static inline const QString kSyncsAfterSignInText =
        QStringLiteral("Saved on this computer. It syncs to the cloud after you sign in.");

    // Keeps references to every collaborator; all must outlive the coordinator. Reads the pending edits an
    // earlier run left in `dataFolder` (empty: the app's data folder).
    ConfigSyncCoordinator(BackendClient& backendClient, AppSettings& appSettings,
                          SessionCoordinator& sessionCoordinator, PromptSettingsStore& promptSettingsStore,
                          KnowledgeBaseStore& knowledgeBaseStore, Scheduler& scheduler = Scheduler::current(),
                          const QString& dataFolder = {}, QObject* parent = nullptr);
    ~ConfigSyncCoordinator() override;

    const QString& statusText() const { return m_statusText; }
    // Puts the status back to kIdleText and forgets a failure (signing out does this; the next sync
    // writes its own texts).
    void showIdle();

    // What the last failed pull or push left unsynced and why ("Settings sync failed: ...", see
    // unsyncedName); empty when none failed since the last successful push.
    const QString& failureText() const { return m_failureText; }
    // What syncs decided where this computer and another both changed something ("Changed on this
    // computer and on another: ...; this computer's version was kept."); empty when there is nothing to
    // say. Each part stays until the user dismisses the note or changes that entry or setting again (a
    // later decision on the same entry replaces it), across restarts and sign-outs (SyncNotices); where
    // this computer's version was not kept, the note gives its text.
    const QString& mergeNote() const { return m_notices.text(); }
    void dismissMergeNote();
    // What the user can do about that failure (one of SyncWording's advice texts); empty without a failure.
    const QString& failureAdvice() const { return m_failureAdvice; }
    // Whether trying again now can help: false when it failed for want of a session.
    bool failureRetryable() const { return m_failureRetryable; }
    // Names the account that is signed in (absent when unknown); pending edits of another account are
    // dropped before a pull merges. Without a source every pull counts as the same account.
    void setAccountSource(std::function<std::optional<QString>()> source) {
        m_accountSource = std::move(source);
    }
    // Pulls and merges now, when someone is signed in and no pull is under way (the user's "Try Again").
    void retryNow();

    // Pulls the cloud configuration, merges it into the stores and pushes the merged state back when the
    // cloud does not hold it already.
    QCoro::Task<> pullAndMerge();
    // Pulls now when someone is signed in and no pull is under way (a failed sync waiting for its retry
    // runs instead); `activation` (the window was activated) asks at most once per kActivationPullPause.
    void pullFromCloud(bool activation);
    // Pulls every `interval` from now on (pullFromCloud(false)).
    void startPeriodicPulls(std::chrono::milliseconds interval = kPeriodicPullInterval);
    // What a change the user made belongs to; a failed sync names what of it is not in the cloud yet.
    enum Part : unsigned { Settings = 1U, KnowledgeBase = 2U };
    // Records what the user changed (in `parts`) and pushes the local configuration one second after the
    // last call (a newer call restarts the wait). The stores' change callbacks call it.
    void schedulePush(unsigned parts = 0);
    // What a failure of the sync names as not synced: "Settings", "Knowledge Base", both, or "Cloud"
    // when no change of the user's waits (a pull alone failed).
    QString unsyncedName() const;
    // Pulls and merges now when a failed pull or push waits for its retry and no pull is under way;
    // otherwise does nothing. Called when the application becomes active.
    void retryIfPending();
    // Whether a pull or push failed and no pull has succeeded since.
    bool retryPending() const { return m_retryPending; }
    const PendingConfigEdits& pendingEdits() const { return m_pendingEdits; }

    // The configuration a push sends now: the settings of both stores (the prompt settings win on a shared
    // key), the snippets and the dictionary.
    CloudConfigDTO localConfig() const;
    // One settings map of the application settings and the prompt settings; the prompt settings' value
    // wins where both have a key.
    static JSONValue::Object mergedSettings(const JSONValue::Object& appSettings,
                                            const JSONValue::Object& promptSettings);

signals:
    void statusTextChanged();
    void failureChanged();
    void mergeNoteChanged();

private:
    class TurnAwaiter;
    class Turn;
    class PullUnderway;

    TurnAwaiter nextTurn();
    void releaseTurn();
    std::optional<QString> usableToken() const;
    PendingConfigEdits::State localState() const;
    std::optional<QString> currentAccount() const;
    // Records the user's edits while someone is signed in; otherwise takes the state as it is.
    void recordEdits();
    // Drops pending edits made under another account than the one signed in.
    void dropEditsOfAnotherAccount();
    // The user signed out: the pending edits, the scheduled push and the retries go.
    void signedOut();
    // Ends the session when `error` is the backend's refusal of the session the request carried.
    bool endRefusedSession(std::exception_ptr error);
    QCoro::Task<> runScheduledPush();
    // The pull and merge, with its status texts (a failure shown with `failurePrefix`, a sync that
    // brought nothing new with `unchangedStatus`); the caller holds the turn.
    QCoro::Task<> pullAndMergeInTurn(QString failurePrefix, QString unchangedStatus);
    // Whether the session of `generation` is still the one signed in.
    bool sameSession(quint64 generation) const;
    ConfigMerge::Config localMergeConfig() const;
    static JSONValue::Object defaultSettings();
    // What the push after a merge builds on: the cloud state pulled, its history and the merge's choices.
    struct PushBasis {
        ConfigMerge::Config pulled;
        std::optional<ConfigMerge::CloudHistory> history;
        QList<ConfigMerge::Decision> decided;
        QString mergedOver; // the revision of the state the merge compared both sides with
        qint64 mergedOverNumber = 0;
        QSet<QString> alsoDeleted;
    };
    // `config` as the cloud state of `history` (its revision and number).
    static AgreedConfigs::State stateOf(const ConfigMerge::Config& config,
                                        const std::optional<ConfigMerge::CloudHistory>& history);
    // The choices other computers made against the versions this one pushed.
    QList<SyncNotices::Notice> overriddenHere(const std::optional<ConfigMerge::CloudHistory>& history);
    // The entry or setting of `key` as it stands here now (SyncNotices::Fingerprint).
    QString fingerprint(const QString& key) const;
    void addNotices(const QList<SyncNotices::Notice>& notices);
    // The user changed something: notices about entries they changed since are settled.
    void settleChangedNotices();
    // Writes `merged` into the stores (not as the user's edits); true when anything changed.
    bool applyMerged(const ConfigMerge::Config& merged);
    void backendRequestSucceeded();
    void syncFailed();
    void stopRetrying();
    // Throws the 401 "No session token" error without a usable token, else the backend's error.
    QCoro::Task<ConfigResponseDTO> pushLocalConfig(QString status, PushBasis basis);
    void reportFailure(std::exception_ptr error, const QString& logPrefix, const QString& statusPrefix);
    void setStatusText(const QString& text);
    void setFailure(const QString& text, const QString& advice);

    BackendClient& m_backendClient;
    AppSettings& m_appSettings;
    SessionCoordinator& m_sessionCoordinator;
    PromptSettingsStore& m_promptSettingsStore;
    KnowledgeBaseStore& m_knowledgeBaseStore;
    Scheduler& m_scheduler;

    QString m_statusText = kIdleText;
    QString m_failureText;
    SyncNotices m_notices;
    QString m_failureAdvice;
    bool m_failureRetryable = false;
    // The Parts changed by the user and not yet in the cloud (the failure's name; a retry of the same
    // failure reads the same and is not announced again).
    unsigned m_unsyncedParts = 0;
    TimerHandle m_scheduledPush;
    PendingConfigEdits m_pendingEdits;
    AgreedConfigs m_agreedConfigs;
    TimerHandle m_periodicPull;
    TimerHandle m_activationPause;
    // True while a merge writes the cloud's values into the stores: their change callbacks are not edits.
    bool m_applyingRemote = false;
    // Pulls asked for (waiting for their turn or running) and not finished.
    int m_pullsUnderway = 0;
    bool m_retryPending = false;
    int m_failuresInARow = 0;
    TimerHandle m_retryTimer;
    bool m_busy = false;
    std::function<std::optional<QString>()> m_accountSource;
    bool m_pushWaiting = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
