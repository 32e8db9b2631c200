/*
 * Runs sign-in attempts one at a time. start() cancels any running attempt, gives the new one an
 * id and a cancel token, and launches run(). run() awaits the provider's flow, exchanges the
 * identity for a backend session, and reports each outcome to AuthStore. After each await, run()
 * checks that the object still exists and that its attempt is still the newest, so a superseded
 * attempt changes nothing when it resumes. m_sessionExchangeAttempt lets start() discard the
 * session answer of an attempt it supersedes.
 */
#include "SignInAttempts.h"

#include "AppLogger.h"
#include "AuthStore.h"
#include "ConfigSyncCoordinator.h"
#include "SessionCoordinator.h"

#include <QPointer>
#include <functional>

SignInAttempts::SignInAttempts(SignInProviders providers, AuthStore& authStore,
                               SessionCoordinator& sessionCoordinator,
                               ConfigSyncCoordinator& configSyncCoordinator, QObject* parent)
    : QObject(parent), m_providers(std::move(providers)), m_authStore(authStore),
      m_sessionCoordinator(sessionCoordinator), m_configSyncCoordinator(configSyncCoordinator) {
    // The callback may outlive this object; QPointer turns a late call into nothing.
    QPointer<SignInAttempts> self(this);
    m_providers.setPageOpened([self](SignInProviderId provider) {
        if (self) {
            self->pageOpened(provider);
        }
    });
}

void SignInAttempts::pageOpened(SignInProviderId provider) {
    // The page is up: from now on the attempt waits for the user, in the browser.
    if (hasActiveAttempt() && m_activeProvider == provider && m_authStore.isAuthenticating()) {
        m_authStore.showWaitingForBrowser(SignInProviders::row(provider).label);
    }
}

SignInAttempts::~SignInAttempts() {
    cancel();
}

void SignInAttempts::cancel() {
    if (m_activeCancel) {
        m_activeCancel->cancel();
    }
}

void SignInAttempts::start(SignInProviderId provider) {
    const QString& label = SignInProviders::row(provider).label;
    if (m_authStore.isAuthenticating()) {
        AppLogger::info(QStringLiteral("Restarting ") + label +
                        QStringLiteral(" sign-in after cancelling previous auth attempt"));
        // Cancelled before the new id is set: when the old run resumes, m_activeAttemptID already
        // names the new attempt, so its handlers leave AuthStore alone.
        cancel();
        if (m_sessionExchangeAttempt && m_sessionExchangeAttempt == m_activeAttemptID) {
            // The superseded attempt's session answer must not replace the newer attempt's session.
            m_sessionCoordinator.discardPendingAnswers();
        }
        const std::optional<QString>& previous = m_authStore.activeProviderLabel();
        m_authStore.fail((previous && !previous->isEmpty() ? *previous : QStringLiteral("Previous")) +
                         QStringLiteral(" sign-in cancelled. Starting ") + label +
                         QStringLiteral(" sign-in..."));
    }
    const QUuid attempt = QUuid::createUuid();
    m_activeAttemptID = attempt;
    m_activeProvider = provider;
    m_authStore.beginAuth(label);
    AppLogger::info(label + QStringLiteral(" sign-in requested"));

    SignInCancelToken cancel;
    // Kept so cancel() and hasActiveAttempt() reach the running attempt; the copy passed to run()
    // shares its state.
    m_activeCancel = cancel;
    QCoro::Task<> task = run(attempt, provider, cancel);
    Q_UNUSED(task); // runs on by itself
}

QCoro::Task<> SignInAttempts::run(QUuid attempt, SignInProviderId provider, SignInCancelToken cancel) {
    const SignInProviders::Row& row = SignInProviders::row(provider);
    QPointer<SignInAttempts> self(this);
    const std::function<void()> finish = [&] { // not a lambda's own type: it lives in a coroutine frame
        // Only the current attempt clears the token, so a superseded one cannot clear the newer
        // attempt's.
        if (self && isCurrent(attempt)) {
            m_activeCancel.reset();
        }
    };

    std::optional<SignInIdentity> identity;
    try {
        identity = co_await m_providers.flow(provider).signIn(cancel);
    } catch (const SignInCancelled&) {
        if (self && isCurrent(attempt)) {
            AppLogger::info(row.label + QStringLiteral(" sign-in cancelled"));
            m_authStore.fail(row.label + QStringLiteral(" sign-in cancelled. Try again."));
        }
    } catch (...) {
        if (self && isCurrent(attempt)) {
            // Some provider errors already begin with these words; the user reads them once.
            const QString prefix = row.label + QStringLiteral(" sign-in failed: ");
            const QString description = SessionCoordinator::describe(std::current_exception());
            // With label L, a description that already begins with "L sign-in failed: " is shown
            // unchanged; any other description gets that prefix.
            const QString message = description.startsWith(prefix) ? description : prefix + description;
            AppLogger::error(message);
            m_authStore.fail(message);
        }
    }
    // No identity means the flow threw and AuthStore was already told, or was left alone if the
    // attempt was superseded.
    if (!identity || !self || !isCurrent(attempt) || cancel.isCancelled()) {
        finish();
        co_return;
    }

    // Marks the exchange as this attempt's, so a start() during it can discard the answer.
    m_sessionExchangeAttempt = attempt;
    const bool established = co_await m_sessionCoordinator.establishSession(
        row.key, row.label, identity->idToken, identity->email, identity->name, identity->picture);
    // The object was destroyed during the exchange, so none of its members may be touched.
    if (!self) {
        co_return;
    }
    // Cleared only while it is still this attempt's, since a newer attempt may have set it
    // meanwhile.
    if (m_sessionExchangeAttempt == attempt) {
        m_sessionExchangeAttempt.reset();
    }
    if (!isCurrent(attempt) || cancel.isCancelled()) {
        co_return;
    }
    if (established) {
        m_authStore.completeAuth(row.key, identity->email, identity->name);
        // finish() runs after the pull, so hasActiveAttempt() stays true until the cloud
        // configuration is merged.
        co_await m_configSyncCoordinator.pullAndMerge();
    } else {
        m_authStore.fail(m_sessionCoordinator.statusText());
    }
    finish();
}
