#include "ConfigSyncCoordinator.h"

#include "AppLogger.h"
#include "AppSettings.h"
#include "BackendClient.h"
#include "KnowledgeBaseStore.h"
#include "PromptSettingsStore.h"
#include "SessionCoordinator.h"
#include "SyncMergeBase.h"
#include "SyncWording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <utility>

// Waits until no other pull or push runs. A waiter is resumed from the event loop by releaseTurn(), which
// hands the turn over without freeing it in between.
class ConfigSyncCoordinator::TurnAwaiter {
public:
    explicit TurnAwaiter(ConfigSyncCoordinator& owner) : m_owner(&owner) {}
    TurnAwaiter(TurnAwaiter&& other) noexcept
        : m_owner(other.m_owner), m_handle(std::exchange(other.m_handle, nullptr)) {}
    TurnAwaiter& operator=(TurnAwaiter&&) = delete;
    ~TurnAwaiter() {
        // The waiting coroutine was destroyed before its turn came: take it out of the line.
        if (m_handle && m_owner) {
            auto& waiters = m_owner->m_waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), m_handle), waiters.end());
        }
    }

    bool await_ready() {
        if (m_owner->m_busy) {
            return false;
        }
        m_owner->m_busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        m_owner->m_waiters.push_back(handle);
    }
    void await_resume() { m_handle = nullptr; }

private:
    QPointer<ConfigSyncCoordinator> m_owner;
    std::coroutine_handle<> m_handle;
};

// Holds the turn for the scope of one pull or push.
class ConfigSyncCoordinator::Turn {
public:
    explicit Turn(ConfigSyncCoordinator& owner) : m_owner(&owner) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (m_owner) {
            m_owner->releaseTurn();
        }
    }

private:
    QPointer<ConfigSyncCoordinator> m_owner;
};

// Counts one pull from the moment it is asked for until it ends, however it ends.
class ConfigSyncCoordinator::PullUnderway {
public:
    explicit PullUnderway(ConfigSyncCoordinator& owner) : m_owner(&owner) { ++owner.m_pullsUnderway; }
    PullUnderway(const PullUnderway&) = delete;
    PullUnderway& operator=(const PullUnderway&) = delete;
    ~PullUnderway() {
        if (m_owner) {
            --m_owner->m_pullsUnderway;
        }
    }

private:
    QPointer<ConfigSyncCoordinator> m_owner;
};

ConfigSyncCoordinator::ConfigSyncCoordinator(BackendClient& backendClient, AppSettings& appSettings,
                                             SessionCoordinator& sessionCoordinator,
                                             PromptSettingsStore& promptSettingsStore,
                                             KnowledgeBaseStore& knowledgeBaseStore, Scheduler& scheduler,
                                             const QString& dataFolder, QObject* parent)
    : QObject(parent), m_backendClient(backendClient), m_appSettings(appSettings),
      m_sessionCoordinator(sessionCoordinator), m_promptSettingsStore(promptSettingsStore),
      m_knowledgeBaseStore(knowledgeBaseStore), m_scheduler(scheduler),
      m_notices([this](const QString& key) { return fingerprint(key); }, dataFolder),
      m_pendingEdits(dataFolder), m_agreedConfigs(dataFolder) {
    m_pendingEdits.rebase(localState());
    // Direct: whether a pull is under way is read at the moment the answer arrives, so the answers of the
    // retried pull itself never ask for another one.
    connect(&m_backendClient, &BackendClient::requestSucceeded, this,
            &ConfigSyncCoordinator::backendRequestSucceeded);
    connect(&m_sessionCoordinator, &SessionCoordinator::signedOut, this, &ConfigSyncCoordinator::signedOut);
}

std::optional<QString> ConfigSyncCoordinator::currentAccount() const {
    return m_accountSource ? m_accountSource() : std::nullopt;
}

void ConfigSyncCoordinator::recordEdits() {
    if (usableToken()) {
        // Edits another account left pending never become this one's (they stay out of its cloud); this
        // account's own edits made before its first merge are recorded as its own.
        dropEditsOfAnotherAccount();
        m_pendingEdits.observe(localState(), currentAccount());
    } else {
        m_pendingEdits.rebase(localState());
    }
}

void ConfigSyncCoordinator::dropEditsOfAnotherAccount() {
    if (m_pendingEdits.isEmpty() || m_pendingEdits.owner() == currentAccount()) {
        return;
    }
    AppLogger::info(QStringLiteral("Dropped pending configuration edits made under another account"));
    m_pendingEdits.clear();
}

void ConfigSyncCoordinator::signedOut() {
    m_scheduledPush.cancel();
    stopRetrying();
    if (!m_pendingEdits.isEmpty()) {
        AppLogger::info(QStringLiteral("Dropped pending configuration edits at sign-out"));
    }
    m_pendingEdits.clear();
    m_pendingEdits.rebase(localState());
    showIdle();
}

bool ConfigSyncCoordinator::endRefusedSession(std::exception_ptr error) {
    // Without a token nothing was sent (the "No session token" failure is this class's own).
    if (!usableToken()) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const BackendClientError& e) {
        if (e.kind() != BackendClientError::Kind::HttpError ||
            (e.statusCode() != 401 && e.statusCode() != 403)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    stopRetrying();
    m_sessionCoordinator.invalidateSessionDueToAuthenticationFailure(
        QStringLiteral("Knowledge Base sync: the backend refused the session."));
    showIdle(); // what to do now is the sign-in buttons' notice, not a sync failure
    return true;
}

ConfigSyncCoordinator::~ConfigSyncCoordinator() {
    m_scheduledPush.cancel();
    m_retryTimer.cancel();
    m_periodicPull.cancel();
    m_activationPause.cancel();
}

void ConfigSyncCoordinator::startPeriodicPulls(std::chrono::milliseconds interval) {
    m_periodicPull.cancel();
    QPointer<ConfigSyncCoordinator> self(this);
    m_periodicPull = m_scheduler.repeating(interval, [self] {
        if (self) {
            self->pullFromCloud(false);
        }
    });
}

void ConfigSyncCoordinator::pullFromCloud(bool activation) {
    if (activation) {
        // A window that gains and loses focus in quick turns asks once (a failed sync waiting for its
        // retry still goes).
        if (m_activationPause.isActive() && !m_retryPending) {
            return;
        }
        m_activationPause = m_scheduler.singleShot(kActivationPullPause, [] {});
    }
    if (m_retryPending) {
        retryIfPending();
        return;
    }
    if (!usableToken() || m_pullsUnderway > 0) {
        return;
    }
    QCoro::Task<> task = pullAndMerge();
    Q_UNUSED(task); // runs on by itself
}

ConfigSyncCoordinator::TurnAwaiter ConfigSyncCoordinator::nextTurn() {
    return TurnAwaiter(*this);
}

void ConfigSyncCoordinator::releaseTurn() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // The turn passes straight to the next waiter; it resumes on the next turn of the event loop, outside
    // the finishing coroutine.
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

PendingConfigEdits::State ConfigSyncCoordinator::localState() const {
    PendingConfigEdits::State state;
    state.settings =
        mergedSettings(m_appSettings.cloudSettingsPayload(), m_promptSettingsStore.cloudSettingsPayload());
    for (const KnowledgeSnippet& snippet : m_knowledgeBaseStore.snippets()) {
        state.snippets.append({snippet.id, snippet.title});
    }
    for (const DictionaryTerm& term : m_knowledgeBaseStore.dictionaryTerms()) {
        state.dictionary.append({term.id, term.term});
    }
    return state;
}

std::optional<QString> ConfigSyncCoordinator::usableToken() const {
    const std::optional<QString>& token = m_sessionCoordinator.activeSessionToken();
    if (!token || token->isEmpty()) {
        return std::nullopt;
    }
    return token;
}

JSONValue::Object ConfigSyncCoordinator::mergedSettings(const JSONValue::Object& appSettings,
                                                        const JSONValue::Object& promptSettings) {
    JSONValue::Object settings = appSettings;
    for (const auto& [key, value] : promptSettings) {
        settings[key] = value;
    }
    return settings;
}

CloudConfigDTO ConfigSyncCoordinator::localConfig() const {
    CloudConfigDTO config;
    config.settings =
        mergedSettings(m_appSettings.cloudSettingsPayload(), m_promptSettingsStore.cloudSettingsPayload());
    config.snippets = m_knowledgeBaseStore.snippetDTOs();
    config.dictionary = m_knowledgeBaseStore.dictionaryDTOs();
    return config;
}

QCoro::Task<> ConfigSyncCoordinator::pullAndMerge() {
    PullUnderway underway(*this);
    QPointer<ConfigSyncCoordinator> self(this);
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    Turn turn(*this);
    co_await pullAndMergeInTurn(kSyncFailedPrefix, kCompleteText);
}

QCoro::Task<> ConfigSyncCoordinator::pullAndMergeInTurn(QString failurePrefix, QString unchangedStatus) {
    const std::optional<QString> token = usableToken();
    if (!token) {
        setStatusText(kNeedsSessionText);
        co_return;
    }
    setStatusText(kSyncingText);
    AppLogger::info(QStringLiteral("Knowledge base sync pull requested"));
    // The notices of the account signed in, those of an earlier run included.
    if (m_notices.setAccount(currentAccount().value_or(QString()))) {
        emit mergeNoteChanged();
    }

    const quint64 generation = m_sessionCoordinator.sessionGeneration();
    QPointer<ConfigSyncCoordinator> self(this);
    try {
        const ConfigResponseDTO response = co_await m_backendClient.getUserConfig(token, std::nullopt);
        if (!self) {
            co_return;
        }
        if (!sameSession(generation)) {
            // The user signed out (or another session began) while the answer was on its way: it belongs
            // to a session that is over.
            AppLogger::info(QStringLiteral("Knowledge base sync pull answered after its session ended; "
                                           "not merged"));
            co_return;
        }
        dropEditsOfAnotherAccount();
        ConfigMerge::Config remote{response.config.settings.value_or(JSONValue::Object{}),
                                   response.config.snippets.value_or(QList<SnippetDTO>{}),
                                   response.config.dictionary.value_or(QList<DictionaryEntryDTO>{})};
        const std::optional<ConfigMerge::CloudHistory> history =
            ConfigMerge::CloudHistory::take(remote.settings);
        const bool remoteEmpty =
            remote.settings.empty() && remote.snippets.isEmpty() && remote.dictionary.isEmpty();

        QList<SyncNotices::Notice> notices = overriddenHere(history);
        // A change the stores made without telling (no change callback set) is still the user's.
        recordEdits();
        const SyncMergeBase::Merge merge =
            SyncMergeBase::merge(m_agreedConfigs, currentAccount().value_or(QString()), localMergeConfig(),
                                 remote, history, m_pendingEdits, defaultSettings());
        notices += merge.notices;
        const ConfigMerge::Result& result = merge.result;
        const bool changed = applyMerged(result.merged);
        addNotices(notices);

        QString status = remoteEmpty ? (unchangedStatus == kCompleteText ? kUploadedText : unchangedStatus)
                                     : (changed ? kUpdatedText : unchangedStatus);
        if (!notices.isEmpty()) {
            status += QLatin1Char(' ') + SyncWording::noticeText(notices);
        }
        const ConfigMerge::Config now = localMergeConfig();
        // A merge that chose between the two sides pushes even when the cloud holds its result already (an
        // edit kept over a deletion here): the push's record tells the other computer.
        if (remoteEmpty || !ConfigMerge::sameConfig(now, remote) || !result.decisions.isEmpty()) {
            PushBasis basis{
                remote,           history, result.decisions, merge.mergedOver, merge.mergedOverNumber,
                merge.alsoDeleted};
            co_await pushLocalConfig(status, std::move(basis));
        } else {
            // The cloud holds exactly this already: nothing to send.
            recordEdits();
            m_pendingEdits.settle(m_pendingEdits.ticket());
            m_agreedConfigs.agree(currentAccount().value_or(QString()), stateOf(now, history));
            m_unsyncedParts = 0;
            setStatusText(status);
            setFailure({}, {});
        }
        if (self) {
            stopRetrying();
            AppLogger::info(QStringLiteral("Knowledge base sync pull done"));
        }
    } catch (...) {
        if (self) {
            if (!sameSession(generation)) {
                co_return; // whatever failed, it was for a session that is over
            }
            reportFailure(std::current_exception(), QStringLiteral("Knowledge base sync pull failed: "),
                          failurePrefix);
            if (!endRefusedSession(std::current_exception())) {
                syncFailed();
            }
        }
    }
}

AgreedConfigs::State ConfigSyncCoordinator::stateOf(const ConfigMerge::Config& config,
                                                    const std::optional<ConfigMerge::CloudHistory>& history) {
    if (!history) {
        return AgreedConfigs::State{config, {}, {}, 0};
    }
    return AgreedConfigs::State{config, history->revision, history->lineage, history->sequence};
}

bool ConfigSyncCoordinator::sameSession(quint64 generation) const {
    return usableToken() && m_sessionCoordinator.sessionGeneration() == generation;
}

ConfigMerge::Config ConfigSyncCoordinator::localMergeConfig() const {
    const CloudConfigDTO config = localConfig();
    return ConfigMerge::Config{config.settings.value_or(JSONValue::Object{}),
                               config.snippets.value_or(QList<SnippetDTO>{}),
                               config.dictionary.value_or(QList<DictionaryEntryDTO>{})};
}

JSONValue::Object ConfigSyncCoordinator::defaultSettings() {
    return mergedSettings(AppSettings::defaultCloudSettingsPayload(),
                          PromptSettingsStore::cloudPayloadOf(PromptSettings{}));
}

QList<SyncNotices::Notice>
ConfigSyncCoordinator::overriddenHere(const std::optional<ConfigMerge::CloudHistory>& history) {
    using Notice = SyncNotices::Notice;
    QList<Notice> notices;
    if (!history) {
        return notices;
    }
    for (const ConfigMerge::CloudHistory::Overridden& record : history->overridden) {
        // Told when one of the pushes the merge had not seen is this computer's and changed that entry:
        // by its number when both have one (however many pushes came between), else by the list.
        const QList<AgreedConfigs::Pushed> pushed = m_agreedConfigs.pushed();
        const auto mine = std::find_if(pushed.begin(), pushed.end(), [&](const AgreedConfigs::Pushed& push) {
            const bool unseen = record.revisions.contains(push.revision) ||
                                (record.upTo > 0 && push.sequence > 0 && push.lineage == history->lineage &&
                                 push.sequence > record.after && push.sequence <= record.upTo);
            return unseen && push.changed.contains(record.decision.key);
        });
        if (mine == pushed.end()) {
            continue;
        }
        m_agreedConfigs.settlePushed(mine->revision, record.decision.key);
        using Kind = ConfigMerge::Decision::Kind;
        const bool lost = record.decision.kind == Kind::BothChanged;
        // This computer's version, not yet replaced by the merge that follows: kept in the notice.
        notices << Notice{lost                                              ? Notice::Kind::KeptThere
                          : record.decision.kind == Kind::MaybeDeletedThere ? Notice::Kind::KeptOverDeletion
                                                                            : Notice::Kind::KeptEdited,
                          record.decision.key,
                          record.decision.label,
                          {},
                          lost ? ConfigMerge::entryText(localMergeConfig(), record.decision.key) : QString()};
    }
    if (!notices.isEmpty()) {
        AppLogger::info(
            QStringLiteral("Knowledge base sync: another computer kept its version over this one's "
                           "entries=%1")
                .arg(notices.size()));
    }
    return notices;
}

bool ConfigSyncCoordinator::applyMerged(const ConfigMerge::Config& merged) {
    // All three always run: each store takes its own part. Their change callbacks are not the user's.
    m_applyingRemote = true;
    const bool settingsChanged = m_appSettings.applyRemoteSettings(merged.settings);
    const bool promptChanged = m_promptSettingsStore.applyRemoteSettings(merged.settings);
    const bool knowledgeChanged = m_knowledgeBaseStore.applySynced(merged.snippets, merged.dictionary);
    m_applyingRemote = false;
    m_pendingEdits.rebase(localState());
    return settingsChanged || promptChanged || knowledgeChanged;
}

QString ConfigSyncCoordinator::fingerprint(const QString& key) const {
    const ConfigMerge::Config local = localMergeConfig();
    const QString name = key.section(QLatin1Char(':'), 1);
    if (key.startsWith(QStringLiteral("setting:"))) {
        const auto it = local.settings.find(name);
        return it == local.settings.end()
                   ? QString()
                   : QString::fromUtf8(
                         QJsonDocument(QJsonArray{it->second.toJson()}).toJson(QJsonDocument::Compact));
    }
    if (key.startsWith(QStringLiteral("snippet:"))) {
        for (const SnippetDTO& snippet : local.snippets) {
            if (ConfigMerge::key(snippet.title) == name) {
                return snippet.title + QLatin1Char('\n') + snippet.value;
            }
        }
    } else {
        for (const DictionaryEntryDTO& term : local.dictionary) {
            if (ConfigMerge::key(term.term) == name) {
                return term.term + QLatin1Char('\n') + term.note.value_or(QString());
            }
        }
    }
    return {};
}

void ConfigSyncCoordinator::addNotices(const QList<SyncNotices::Notice>& notices) {
    if (notices.isEmpty()) {
        return;
    }
    AppLogger::info(QStringLiteral("Knowledge base sync resolved conflicts entries=%1").arg(notices.size()));
    if (m_notices.add(notices)) {
        emit mergeNoteChanged();
    }
}

void ConfigSyncCoordinator::settleChangedNotices() {
    if (m_notices.settleChanged()) {
        emit mergeNoteChanged();
    }
}

void ConfigSyncCoordinator::dismissMergeNote() {
    if (m_notices.dismiss()) {
        emit mergeNoteChanged();
    }
}

QCoro::Task<ConfigResponseDTO> ConfigSyncCoordinator::pushLocalConfig(QString status, PushBasis basis) {
    const std::optional<QString> token = usableToken();
    if (!token) {
        setStatusText(kNeedsSessionText);
        throw BackendClientError::httpError(401, QStringLiteral("No session token"));
    }
    recordEdits();
    const PendingConfigEdits::Ticket carried = m_pendingEdits.ticket();
    const unsigned partsCarried = m_unsyncedParts;
    const quint64 generation = m_sessionCoordinator.sessionGeneration();
    const QString account = currentAccount().value_or(QString());
    ConfigEnvelopeDTO envelope;
    envelope.session_token = token;
    envelope.config = localConfig();
    const ConfigMerge::Config sent{envelope.config.settings.value_or(JSONValue::Object{}),
                                   envelope.config.snippets.value_or(QList<SnippetDTO>{}),
                                   envelope.config.dictionary.value_or(QList<DictionaryEntryDTO>{})};
    const ConfigMerge::CloudHistory history = ConfigMerge::CloudHistory::next(
        basis.history,
        {basis.decided, basis.mergedOver, basis.mergedOverNumber, basis.pulled, sent, basis.alsoDeleted});
    JSONValue::Object settings = sent.settings;
    history.putInto(settings);
    envelope.config.settings = settings;
    AppLogger::info(QStringLiteral("Knowledge base sync push snippets=") +
                    QString::number(m_knowledgeBaseStore.snippets().size()) + QStringLiteral(" dictionary=") +
                    QString::number(m_knowledgeBaseStore.dictionaryTerms().size()));

    QPointer<ConfigSyncCoordinator> self(this);
    ConfigResponseDTO response = co_await m_backendClient.updateUserConfig(std::move(envelope));
    if (self && sameSession(generation)) {
        // The cloud holds these changes now.
        m_pendingEdits.settle(carried);
        m_agreedConfigs.agree(account, stateOf(sent, history), stateOf(basis.pulled, basis.history));
        m_unsyncedParts &= ~partsCarried;
        setStatusText(status);
        setFailure({}, {});
    }
    co_return response;
}

QString ConfigSyncCoordinator::unsyncedName() const {
    switch (m_unsyncedParts) {
    case Settings:
        return QStringLiteral("Settings");
    case KnowledgeBase:
        return QStringLiteral("Knowledge Base");
    case Settings | KnowledgeBase:
        return QStringLiteral("Settings and Knowledge Base");
    default:
        return QStringLiteral("Cloud");
    }
}

void ConfigSyncCoordinator::schedulePush(unsigned parts) {
    if (m_applyingRemote) {
        return; // the merge's own push follows it
    }
    if (usableToken()) {
        m_unsyncedParts |= parts;
    }
    recordEdits();
    settleChangedNotices();
    m_scheduledPush.cancel();
    if (!usableToken()) {
        // Nothing to send it to: the next sign-in's pull merges the local state.
        setStatusText(kSyncsAfterSignInText);
        return;
    }
    QPointer<ConfigSyncCoordinator> self(this);
    m_scheduledPush = m_scheduler.singleShot(kPushDebounce, [self] {
        if (!self) {
            return;
        }
        QCoro::Task<> task = self->runScheduledPush();
        Q_UNUSED(task); // runs on by itself
    });
}

QCoro::Task<> ConfigSyncCoordinator::runScheduledPush() {
    if (m_pushWaiting) {
        co_return; // the push already waiting sends the state of its own moment, this change included
    }
    m_pushWaiting = true;
    QPointer<ConfigSyncCoordinator> self(this);
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    m_pushWaiting = false;
    Turn turn(*this);

    // Every push merges the cloud's state first: another computer may have changed it since.
    PullUnderway underway(*this);
    co_await pullAndMergeInTurn(kSaveFailedPrefix, kSavedText);
}

void ConfigSyncCoordinator::retryIfPending() {
    if (!m_retryPending || m_pullsUnderway > 0) {
        return;
    }
    if (!usableToken()) {
        stopRetrying(); // signed out: the next sign-in pulls anyway
        return;
    }
    AppLogger::info(QStringLiteral("Knowledge base sync retrying after a failure"));
    QCoro::Task<> task = pullAndMerge();
    Q_UNUSED(task); // runs on by itself
}

void ConfigSyncCoordinator::backendRequestSucceeded() {
    // Only after a failure: a successful answer while nothing failed (one that rotates the session token,
    // say) asks for nothing.
    if (!m_retryPending || m_pullsUnderway > 0) {
        return;
    }
    // The retry starts after the answer has reached its own caller.
    QMetaObject::invokeMethod(this, &ConfigSyncCoordinator::retryIfPending, Qt::QueuedConnection);
}

void ConfigSyncCoordinator::syncFailed() {
    if (!usableToken()) {
        return; // nothing to retry until someone signs in, and signing in pulls
    }
    m_retryPending = true;
    ++m_failuresInARow;
    m_retryTimer.cancel();
    std::chrono::milliseconds delay = kRetryDelayFirst;
    for (int i = 1; i < m_failuresInARow && delay < kRetryDelayMax; ++i) {
        delay *= 2;
    }
    delay = std::min(delay, kRetryDelayMax);
    QPointer<ConfigSyncCoordinator> self(this);
    m_retryTimer = m_scheduler.singleShot(delay, [self] {
        if (self) {
            self->retryIfPending();
        }
    });
}

void ConfigSyncCoordinator::stopRetrying() {
    m_retryPending = false;
    m_failuresInARow = 0;
    m_retryTimer.cancel();
}

void ConfigSyncCoordinator::reportFailure(std::exception_ptr error, const QString& logPrefix,
                                          const QString& statusPrefix) {
    AppLogger::error(logPrefix + SessionCoordinator::describe(error));
    const QString description = SyncWording::describeForUser(error);
    setStatusText(statusPrefix + description);
    // The failure says what is not in the cloud, whether a save or a later retry or pull failed: the same
    // cause reads the same, and is said to a screen reader once.
    setFailure(unsyncedName() + QStringLiteral(" sync failed: ") + description,
               SyncWording::adviceFor(error));
}

void ConfigSyncCoordinator::retryNow() {
    if (m_pullsUnderway > 0 || !usableToken()) {
        return;
    }
    AppLogger::info(QStringLiteral("Knowledge base sync retrying at the user's request"));
    QCoro::Task<> task = pullAndMerge();
    Q_UNUSED(task); // runs on by itself
}

void ConfigSyncCoordinator::showIdle() {
    m_unsyncedParts = 0;
    setStatusText(kIdleText);
    setFailure({}, {});
    // The account's notices stay for its next sign-in.
    if (m_notices.setAccount(std::nullopt)) {
        emit mergeNoteChanged();
    }
}

void ConfigSyncCoordinator::setFailure(const QString& text, const QString& advice) {
    const bool retryable = !text.isEmpty() && advice != SyncWording::kSignInAdvice;
    if (m_failureText == text && m_failureAdvice == advice && m_failureRetryable == retryable) {
        return;
    }
    m_failureText = text;
    m_failureAdvice = advice;
    m_failureRetryable = retryable;
    emit failureChanged();
}

void ConfigSyncCoordinator::setStatusText(const QString& text) {
    if (m_statusText != text) {
        m_statusText = text;
        emit statusTextChanged();
    }
}
