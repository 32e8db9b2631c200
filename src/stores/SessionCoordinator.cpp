#include "SessionCoordinator.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "Clock.h"
#include "Scheduler.h"
#include "SecureStore.h"

#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives linkage.
namespace session_coordinator_detail {
// A coroutine suspended until one of several things wakes it (the first one does).
struct Wake {
    bool woken = false;
    std::coroutine_handle<> waiter;
    void resume() {
        if (woken) {
            return;
        }
        woken = true;
        if (const std::coroutine_handle<> resumed = std::exchange(waiter, {})) {
            resumed.resume();
        }
    }
};
struct WakeAwaiter {
    std::shared_ptr<Wake> wake;
    bool await_ready() const noexcept { return wake->woken; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wake->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace session_coordinator_detail
using namespace session_coordinator_detail;

namespace {
const QString kClientPlatform = QStringLiteral("linux");
const QString kSignedInSentence = QStringLiteral("Signed in and backend session active.");
const QString kActiveSentence = QStringLiteral("Backend session active.");
// What the user can do when no keyring service runs (short: the account card shows a few lines).
const QString kGetAKeyring = QStringLiteral("Install GNOME Keyring or KWallet");

// The backend refused the token itself (not a failure on its side or on the way there).
bool isSessionRefusal(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendClientError& e) {
        return e.kind() == BackendClientError::Kind::HttpError &&
               (e.statusCode() == 401 || e.statusCode() == 403);
    } catch (...) {
        return false;
    }
}

bool sameProfile(const std::optional<UserProfileDTO>& a, const std::optional<UserProfileDTO>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->email == b->email && a->name == b->name && a->picture == b->picture);
}

} // namespace

SessionCoordinator::SessionCoordinator(BackendClient& backendClient, SecureStore& secureStore,
                                       QObject* parent)
    : QObject(parent), m_backendClient(backendClient), m_secureStore(secureStore) {}

QString SessionCoordinator::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const BackendTransportError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString SessionCoordinator::keyringReason(const SecretBackend::Status& status) {
    switch (status.cause) {
    case SecretBackend::Cause::Locked:
        return QStringLiteral("your keyring is locked");
    case SecretBackend::Cause::NoAnswer:
        return QStringLiteral("your keyring did not answer");
    case SecretBackend::Cause::NoService:
        return QStringLiteral("no keyring service is running");
    case SecretBackend::Cause::None:
    case SecretBackend::Cause::Other:
        break;
    }
    return QStringLiteral("your keyring refused it");
}

QString SessionCoordinator::noKeyringNotice() {
    return QStringLiteral("No keyring service is running, so a sign-in lasts only until Quillvane quits. ") +
           kGetAKeyring + QStringLiteral(" to stay signed in.");
}

QCoro::Task<> SessionCoordinator::bootstrapFromSecureStore() {
    const quint64 savedTokenChanges = m_savedTokenChanges;
    QPointer<SessionCoordinator> self(this);
    setSavedTokenState(SavedTokenState::Reading);
    const SecureStore::ReadOutcome outcome = co_await m_secureStore.readSavedToken();
    if (!self) {
        co_return;
    }
    if (savedTokenChanges != m_savedTokenChanges) {
        // The keyring answered late (an unlock prompt, a slow service) and a sign-in, an answer or a
        // sign-out has replaced or removed the saved token meanwhile: what was read is older than that.
        AppLogger::info(QStringLiteral("Ignored saved session token: the session changed while it loaded"));
        setSavedTokenState(SavedTokenState::Read);
        co_return;
    }
    noteKeyringStatus(outcome.status);
    m_unreadableCause = outcome.status.cause;
    if (outcome.status.cause == SecretBackend::Cause::NoService) {
        // Nothing to unlock and nothing to wait for: a sign-in works, but only for this run.
        setSavedTokenState(SavedTokenState::Unreadable);
        setKeyringNotice(noKeyringNotice());
        setStatusText(QStringLiteral("No keyring service is running: a sign-in cannot be saved."));
        co_return;
    }
    if (!outcome.status.ok()) {
        // Not "signed out": the token may well be there. The user learns why no session is shown.
        setSavedTokenState(SavedTokenState::Unreadable);
        const bool noAnswer = outcome.status.cause == SecretBackend::Cause::NoAnswer;
        setKeyringNotice(
            QStringLiteral("Quillvane cannot read your saved sign-in because ") +
            keyringReason(outcome.status) +
            (noAnswer ? QStringLiteral(". It is asked again at your next dictation; or sign in again.")
                      : QStringLiteral(". Unlock it and restart Quillvane, or sign in again.")));
        setStatusText(QStringLiteral("The saved session could not be read from the keyring."));
        co_return;
    }
    const std::optional<QString>& token = outcome.token;
    // An empty token is no session: it would only be sent to the backend to be rejected.
    if (!token || token->isEmpty()) {
        setSavedTokenState(SavedTokenState::Read);
        AppLogger::info(QStringLiteral("No saved backend session token found"));
        setStatusText(QStringLiteral("No saved backend session."));
        co_return;
    }
    AppLogger::info(QStringLiteral("Loaded session token from secure store"));
    // The session first: whoever waits for the read's end finds it there.
    setActiveSessionToken(token);
    setSavedTokenState(SavedTokenState::Read);
    co_await refreshSession(false);
}

QCoro::Task<> SessionCoordinator::awaitSavedSession(std::chrono::milliseconds limit) {
    if (!savedSessionMayCome()) {
        co_return;
    }
    if (m_savedTokenState == SavedTokenState::Unreadable) {
        AppLogger::info(QStringLiteral("Reading the saved session again: the keyring did not answer before"));
        QCoro::Task<> read = bootstrapFromSecureStore();
        Q_UNUSED(read); // runs on by itself
    }
    if (m_activeSessionToken || m_savedTokenState != SavedTokenState::Reading) {
        co_return;
    }
    // Resumed once, by whichever comes first: the keyring's answer or the limit.
    const auto wake = std::make_shared<Wake>();
    QPointer<SessionCoordinator> self(this);
    const std::pair<QMetaObject::Connection, QMetaObject::Connection> watches = wakeOnKeyringAnswer(wake);
    TimerHandle timer = Scheduler::current().singleShot(limit, [wake] { wake->resume(); });
    // A named awaiter: GCC 12 destroys a braced temporary in a co_await twice.
    WakeAwaiter answered{wake};
    co_await answered;
    timer.cancel();
    if (self) {
        disconnect(watches.first);
        disconnect(watches.second);
    }
}

std::pair<QMetaObject::Connection, QMetaObject::Connection>
SessionCoordinator::wakeOnKeyringAnswer(std::shared_ptr<Wake> wake) {
    const auto check = [this, wake] {
        if (m_activeSessionToken || m_savedTokenState != SavedTokenState::Reading) {
            wake->resume();
        }
    };
    return {connect(this, &SessionCoordinator::savedTokenStateChanged, this, check),
            connect(this, &SessionCoordinator::activeSessionTokenChanged, this, check)};
}

QCoro::Task<> SessionCoordinator::refreshSession(bool forceRefresh) {
    if (!m_activeSessionToken) {
        setStatusText(QStringLiteral("No session token is available yet."));
        co_return;
    }
    if (m_signingOut) {
        // The user asked to end this session: refreshing it could only bring it back.
        AppLogger::info(QStringLiteral("Session refresh skipped: a sign-out is waiting for the keyring"));
        co_return;
    }
    SessionRequest request;
    request.session_token = m_activeSessionToken;
    request.client_platform = kClientPlatform;
    request.force_refresh = forceRefresh;

    const quint64 generation = m_generation;
    QPointer<SessionCoordinator> self(this);
    std::optional<SessionResponseDTO> answer;
    QString failure;
    bool refused = false;
    try {
        answer = co_await m_backendClient.establishSession(std::move(request));
    } catch (...) {
        failure = describe(std::current_exception());
        refused = isSessionRefusal(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (isStale(generation)) {
        logDiscarded(QStringLiteral("refresh"), failure);
        co_return;
    }
    if (!answer) {
        const QString sentence = QStringLiteral("Session refresh failed: ") + failure;
        AppLogger::error(sentence);
        if (refused) {
            // The saved token will never work again: keeping it would show a session that does not exist.
            invalidateSessionDueToAuthenticationFailure(sentence);
        } else {
            setStatusText(sentence);
        }
        co_return;
    }
    adopt(*answer, QStringLiteral("Session refresh succeeded"), kActiveSentence);
}

QCoro::Task<bool> SessionCoordinator::establishSession(QString provider, QString providerLabel,
                                                       QString idToken, std::optional<QString> email,
                                                       std::optional<QString> name,
                                                       std::optional<QString> picture) {
    SessionRequest request;
    request.id_token = std::move(idToken);
    request.auth_provider = provider;
    request.client_platform = kClientPlatform;
    request.profile = UserProfileDTO{std::move(email), std::move(name), std::move(picture)};
    request.force_refresh = false;

    const quint64 generation = m_generation;
    QPointer<SessionCoordinator> self(this);
    std::optional<SessionResponseDTO> answer;
    QString failure;
    try {
        answer = co_await m_backendClient.establishSession(std::move(request));
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    if (isStale(generation)) {
        logDiscarded(provider, failure);
        co_return false;
    }
    if (!answer) {
        AppLogger::error(providerLabel + QStringLiteral("-backed session establish failed: ") + failure);
        setStatusText(providerLabel + QStringLiteral(" sign-in succeeded, but backend session failed: ") +
                      failure);
        co_return false;
    }
    adopt(*answer, providerLabel + QStringLiteral("-backed session established"), kSignedInSentence);
    co_return true;
}

void SessionCoordinator::applySessionSnapshot(const SessionResponseDTO& snapshot,
                                              std::optional<quint64> requestGeneration) {
    if ((requestGeneration && *requestGeneration != m_generation) || m_signingOut) {
        logDiscarded(QStringLiteral("snapshot"), {});
        return;
    }
    adopt(snapshot, QStringLiteral("Applied session snapshot"), kActiveSentence);
}

void SessionCoordinator::adopt(const SessionResponseDTO& answer, const QString& logLead,
                               const QString& successSentence) {
    if (answer.session_token && !answer.session_token->isEmpty()) {
        // The saved token first: its write is queued before anything can end the session, so a later
        // sign-out's delete always runs after it. Writing the token saved already asks the keyring nothing.
        saveToken(*answer.session_token);
        setActiveSessionToken(answer.session_token);
        setSavedTokenState(SavedTokenState::Read);
    } else if (answer.session_token) {
        AppLogger::info(QStringLiteral("Ignored empty session token in session answer"));
    }
    setTotalWords(answer.total_words);
    setTotalMinutes(answer.total_minutes);
    setProfile(answer.profile);
    m_lastRefreshAt = Clock::current().now();
    AppLogger::info(logLead + QStringLiteral(" words=") + QString::number(answer.total_words));
    setStatusText(successSentence);
}

void SessionCoordinator::invalidateSessionDueToAuthenticationFailure(const QString& message) {
    forgetSession();
    AppLogger::error(QStringLiteral("Backend session invalidated after authentication failure: ") + message);
    setStatusText(message);
    emit sessionRejected();
}

void SessionCoordinator::saveToken(const QString& token) {
    ++m_savedTokenChanges;
    QPointer<SessionCoordinator> self(this);
    const quint64 generation = m_generation;
    m_secureStore.writeSessionToken(token, [self, generation](const SecretBackend::Status& status) {
        if (!self) {
            return;
        }
        self->noteKeyringStatus(status);
        if (generation != self->m_generation) {
            return; // the session this write saved has ended since: what it means for it is moot
        }
        if (status.ok()) {
            self->setKeyringNotice(QString());
            return;
        }
        // The session works now but is gone after a restart: the user should know before quitting.
        QString notice;
        switch (status.cause) {
        case SecretBackend::Cause::NoService:
            notice = QStringLiteral("This sign-in will not be remembered: no keyring service is running. ") +
                     kGetAKeyring + QStringLiteral(", then sign in again.");
            break;
        case SecretBackend::Cause::NoAnswer:
            notice =
                QStringLiteral("This sign-in will not be remembered: Quillvane could not save it because ") +
                keyringReason(status) +
                QStringLiteral(
                    ". Sign in again once your keyring answers to stay signed in after a restart.");
            break;
        default:
            notice =
                QStringLiteral("This sign-in will not be remembered: Quillvane could not save it because ") +
                keyringReason(status) +
                QStringLiteral(". Unlock your keyring and sign in again to stay signed in after a restart.");
            break;
        }
        self->setKeyringNotice(notice);
    });
}

void SessionCoordinator::clearSavedSession() {
    if (m_signingOut) {
        return; // the removal asked for is still with the keyring
    }
    ++m_generation; // answers to requests sent before the sign-out are stale from now on
    ++m_savedTokenChanges;
    setSigningOut(true);
    QPointer<SessionCoordinator> self(this);
    m_secureStore.deleteSessionToken([self](const SecretBackend::Status& status) {
        if (self) {
            self->signOutRemoved(status);
        }
    });
}

void SessionCoordinator::signOutRemoved(const SecretBackend::Status& status) {
    noteKeyringStatus(status);
    if (!status.ok()) {
        finishSignOut(status);
        return;
    }
    QCoro::Task<> check = checkSignedOutKeyring();
    Q_UNUSED(check); // runs on by itself
}

// The keyring is read once more, after everything asked of it before the removal: the sign-out ends only
// on a keyring that holds no token. One found there all the same is removed again.
QCoro::Task<> SessionCoordinator::checkSignedOutKeyring() {
    QPointer<SessionCoordinator> self(this);
    const SecureStore::ReadOutcome outcome = co_await m_secureStore.readSavedToken();
    if (!self) {
        co_return;
    }
    if (outcome.token) {
        AppLogger::error(QStringLiteral("Sign-out found a session token in the keyring again; removing it"));
        m_secureStore.deleteSessionToken([self](const SecretBackend::Status& status) {
            if (self) {
                self->noteKeyringStatus(status);
                self->finishSignOut(status);
            }
        });
        co_return;
    }
    // A read that failed (locked again, no answer) leaves the removal's own check: it found none.
    finishSignOut(SecretBackend::Status::success());
}

void SessionCoordinator::finishSignOut(const SecretBackend::Status& status) {
    setSigningOut(false);
    if (status.cause == SecretBackend::Cause::NoService) {
        // No keyring runs, so no later start can read a sign-in from it: the user is signed out.
        AppLogger::info(QStringLiteral("Sign-out with no keyring service running: nothing to remove"));
    } else if (!status.ok()) {
        const bool noAnswer = status.cause == SecretBackend::Cause::NoAnswer;
        const QString notice =
            QStringLiteral("You are still signed in: Quillvane could not remove your sign-in because ") +
            keyringReason(status) +
            (noAnswer
                 ? QStringLiteral(", so it may still be saved in the keyring. Sign out again once the "
                                  "keyring answers.")
                 : QStringLiteral(", so it is still saved in the keyring. Unlock it and sign out again."));
        AppLogger::error(
            QStringLiteral("Sign-out kept the session: the saved token is still in the keyring"));
        setKeyringNotice(notice);
        setStatusText(notice);
        return;
    }
    ++m_generation; // whatever was sent while the keyring removed the token is stale too
    forgetSessionState();
    AppLogger::info(QStringLiteral("Saved session token cleared"));
    setStatusText(QStringLiteral("Saved session cleared."));
    emit signedOut();
}

void SessionCoordinator::forgetSession() {
    ++m_generation; // answers to requests sent before this point are stale from now on
    ++m_savedTokenChanges;
    QPointer<SessionCoordinator> self(this);
    m_secureStore.deleteSessionToken([self](const SecretBackend::Status& status) {
        if (self) {
            self->noteKeyringStatus(status);
        }
    });
    forgetSessionState();
}

void SessionCoordinator::forgetSessionState() {
    // What the keyring meant for the session that ended goes with it; that no keyring runs still holds.
    setKeyringNotice(m_noKeyringService ? noKeyringNotice() : QString());
    setSavedTokenState(SavedTokenState::Read);
    setActiveSessionToken(std::nullopt);
    setTotalWords(0);
    setTotalMinutes(0.0);
    setProfile(std::nullopt);
    m_lastRefreshAt.reset();
}

void SessionCoordinator::logDiscarded(const QString& source, const QString& failure) const {
    QString line =
        QStringLiteral("Discarded session answer from before sign-out or invalidation source=") + source;
    if (!failure.isEmpty()) {
        line += QStringLiteral(" error=") + failure;
    }
    AppLogger::info(line);
}

void SessionCoordinator::noteKeyringStatus(const SecretBackend::Status& status) {
    if (status.ok()) {
        m_noKeyringService = false;
    } else if (status.cause == SecretBackend::Cause::NoService) {
        m_noKeyringService = true;
    }
}

bool SessionCoordinator::isStale(quint64 requestGeneration) const {
    return requestGeneration != m_generation || m_signingOut;
}

bool SessionCoordinator::shouldRefreshOnForeground(double maxAgeSeconds) const {
    if (!m_activeSessionToken || m_signingOut) {
        return false;
    }
    if (!m_lastRefreshAt) {
        return true;
    }
    const double age = static_cast<double>(m_lastRefreshAt->msecsTo(Clock::current().now())) / 1000.0;
    return age >= 0.0 && age >= maxAgeSeconds;
}

void SessionCoordinator::setSavedTokenState(SavedTokenState state) {
    if (m_savedTokenState != state) {
        m_savedTokenState = state;
        emit savedTokenStateChanged();
    }
}

void SessionCoordinator::setKeyringNotice(const QString& notice) {
    if (m_keyringNotice != notice) {
        m_keyringNotice = notice;
        emit keyringNoticeChanged();
    }
}

void SessionCoordinator::setSigningOut(bool value) {
    if (m_signingOut != value) {
        m_signingOut = value;
        emit signingOutChanged();
    }
}

void SessionCoordinator::setStatusText(const QString& value) {
    if (m_statusText != value) {
        m_statusText = value;
        emit statusTextChanged();
    }
}

void SessionCoordinator::setTotalWords(qint64 value) {
    if (m_totalWords != value) {
        m_totalWords = value;
        emit totalWordsChanged();
    }
}

void SessionCoordinator::setTotalMinutes(double value) {
    if (m_totalMinutes != value) {
        m_totalMinutes = value;
        emit totalMinutesChanged();
    }
}

void SessionCoordinator::setActiveSessionToken(const std::optional<QString>& value) {
    if (m_activeSessionToken != value) {
        m_activeSessionToken = value;
        emit activeSessionTokenChanged();
    }
}

void SessionCoordinator::setProfile(const std::optional<UserProfileDTO>& value) {
    if (!sameProfile(m_profile, value)) {
        m_profile = value;
        emit profileChanged();
    }
}
