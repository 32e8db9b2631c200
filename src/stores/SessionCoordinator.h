#pragma once

#include "APIModels.h"
#include "SecretBackend.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class BackendClient;
class SecureStore;
namespace session_coordinator_detail {
struct Wake;
}

// Owns the application's backend session: the session token every backend request carries, the usage
// figures and profile the backend reports with it, and one status sentence. Loads the saved token at
// launch and refreshes it, exchanges identity tokens for a session, adopts the session snapshots other
// answers carry, and forgets the session on sign-out or when the backend rejects it. The only writer of
// the saved token. Main thread only; no operation throws.
//
// The saved token lives in the desktop's keyring, which may be locked, slow or empty. What the window may
// claim follows what was read: no session until the token is read; while the read (or a sign-out's
// removal) waits for the keyring, savedTokenState() and signingOut() say so; a read, a save or a removal
// that failed leaves a keyring notice saying what it means and what the user can do. A sign-out ends the
// session only once the keyring no longer holds the token.
//
// Every sign-out or invalidation starts a new session generation. An answer to a request sent in an
// earlier generation is discarded (and logged), so a late answer can never bring back a session the user
// or the backend just ended. While a sign-out waits for the keyring (an unlock prompt may be up) no
// refresh is sent and no answer is adopted, and the sign-out starts another generation once the token is
// removed, so nothing sent meanwhile counts either; it ends once a last read finds the keyring empty.
//
// Without any keyring service (nothing provides the Secret Service), a sign-in works for the run and the
// keyring notice says that it cannot be remembered and how to get a keyring; a sign-out then needs no
// removal.
class SessionCoordinator final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(qint64 totalWords READ totalWords NOTIFY totalWordsChanged)
    Q_PROPERTY(double totalMinutes READ totalMinutes NOTIFY totalMinutesChanged)
    Q_PROPERTY(
        std::optional<QString> activeSessionToken READ activeSessionToken NOTIFY activeSessionTokenChanged)
    Q_PROPERTY(std::optional<UserProfileDTO> profile READ profile NOTIFY profileChanged)
    Q_PROPERTY(QString keyringNotice READ keyringNotice NOTIFY keyringNoticeChanged)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)

public:
    // Where the saved token stands in this run.
    enum class SavedTokenState {
        NotRead,    // not asked for yet
        Reading,    // the keyring has not answered yet (an unlock prompt may be up)
        Read,       // read: the token, or none saved; or the session was set by a sign-in meanwhile
        Unreadable, // the keyring could not be read (locked, no answer): keyringNotice() says why
    };

    // Keeps references to both collaborators, which must outlive the coordinator. No I/O.
    SessionCoordinator(BackendClient& backendClient, SecureStore& secureStore, QObject* parent = nullptr);

    const QString& statusText() const { return m_statusText; }
    qint64 totalWords() const { return m_totalWords; }
    double totalMinutes() const { return m_totalMinutes; }
    const std::optional<QString>& activeSessionToken() const { return m_activeSessionToken; }
    const std::optional<UserProfileDTO>& profile() const { return m_profile; }
    SavedTokenState savedTokenState() const { return m_savedTokenState; }
    // True while no session is known and the keyring may still hold one (not read yet, or reading) that
    // an earlier run saved: the window and the shortcut then say that they wait for the keyring.
    bool waitingForKeyring() const {
        return !m_activeSessionToken &&
               (m_savedTokenState == SavedTokenState::NotRead ||
                m_savedTokenState == SavedTokenState::Reading) &&
               (!m_signInSaved || m_signInSaved());
    }
    // True while no session is known and one may still come from the keyring: it is being read, or the
    // last read found a keyring that did not answer (it may answer later). A dictation is recorded
    // meanwhile and waits for it (awaitSavedSession).
    bool savedSessionMayCome() const {
        return waitingForKeyring() ||
               (!m_activeSessionToken && m_savedTokenState == SavedTokenState::Unreadable &&
                m_unreadableCause == SecretBackend::Cause::NoAnswer && (!m_signInSaved || m_signInSaved()));
    }
    // Completes once a session is known, once the keyring has answered the read under way, or after
    // `limit`, whichever comes first. After a read the keyring did not answer, reads it again.
    QCoro::Task<> awaitSavedSession(std::chrono::milliseconds limit);
    // Whether an earlier run left a sign-in to read (the stored identity); unset: it may have.
    void setSignInSavedHint(std::function<bool()> hint) { m_signInSaved = std::move(hint); }
    // What a failed keyring read, save or removal means for the user, and what they can do; empty when
    // nothing failed (or a later save or sign-out succeeded).
    const QString& keyringNotice() const { return m_keyringNotice; }
    // A sign-out waits for the keyring to remove the saved token.
    bool signingOut() const { return m_signingOut; }
    // The user-facing reason for a keyring failure: "your keyring is locked", …
    static QString keyringReason(const SecretBackend::Status& status);
    // The keyring notice while no keyring service runs and nobody is signed in.
    static QString noKeyringNotice();
    // When the last session answer was adopted (wall time of Clock::current()).
    const std::optional<QDateTime>& lastRefreshAt() const { return m_lastRefreshAt; }

    // The current session generation; it changes on every sign-out and invalidation. A caller whose own
    // request carries the session (a transcription) takes it before sending and hands it back with the
    // answer's snapshot.
    quint64 sessionGeneration() const { return m_generation; }
    // Starts a new generation without ending the session: answers to requests sent so far are discarded
    // (a newer sign-in attempt supersedes an older one whose exchange is still in flight).
    void discardPendingAnswers() { ++m_generation; }

    // Loads the saved token; with one, publishes it and refreshes the session (awaited). A token that
    // loads only after the session was adopted or ended meanwhile is ignored.
    QCoro::Task<> bootstrapFromSecureStore();
    // Posts the current token to the backend and adopts the answer. A failure keeps the session, except
    // the backend's refusal of the token (401 or 403), which ends it as an authentication failure does.
    QCoro::Task<> refreshSession(bool forceRefresh);
    // Exchanges an identity token that `provider` vouches for ("google", sent as "auth_provider"; its
    // name in the texts is `providerLabel`, "Google") for a session: true when the backend answered (and
    // the answer was adopted).
    QCoro::Task<bool> establishSession(QString provider, QString providerLabel, QString idToken,
                                       std::optional<QString> email, std::optional<QString> name,
                                       std::optional<QString> picture);
    // Adopts the snapshot another backend answer carried. With `requestGeneration` (the generation taken
    // when that request was sent), a snapshot from before a sign-out or invalidation is discarded.
    void applySessionSnapshot(const SessionResponseDTO& snapshot,
                              std::optional<quint64> requestGeneration = std::nullopt);
    // Forgets the session after the backend rejected the token, as a sign-out does (token, figures and
    // profile); shows `message` and announces sessionRejected().
    void invalidateSessionDueToAuthenticationFailure(const QString& message);
    // The user's sign-out: removes the saved token from the keyring, checks that the keyring holds none,
    // then forgets the session and the profile and announces signedOut(). When the keyring cannot remove
    // it (locked, no answer), the session stays, as it would come back at the next start, and
    // keyringNotice() says so. Answers to requests sent before or during the sign-out are discarded
    // either way.
    void clearSavedSession();
    // Whether a foreground refresh is due: a token exists, no sign-out is waiting for the keyring, and it
    // was never refreshed in this run or its last refresh is at least `maxAgeSeconds` old. No side effects.
    bool shouldRefreshOnForeground(double maxAgeSeconds) const;

    // The text of a failure the backend client threw, as shown to the user.
    static QString describe(std::exception_ptr error);

signals:
    void statusTextChanged();
    void totalWordsChanged();
    void totalMinutesChanged();
    void activeSessionTokenChanged();
    void profileChanged();
    // The backend refused the session and it was forgotten (the saved token is gone): whoever shows the
    // signed-in identity forgets it too.
    void sessionRejected();
    // The user's sign-out removed the saved token and the session is forgotten.
    void signedOut();
    void savedTokenStateChanged();
    void keyringNoticeChanged();
    void signingOutChanged();

private:
    // Wakes `wake` once the read under way has ended or a session is known.
    std::pair<QMetaObject::Connection, QMetaObject::Connection>
    wakeOnKeyringAnswer(std::shared_ptr<session_coordinator_detail::Wake> wake);
    void adopt(const SessionResponseDTO& answer, const QString& logLead, const QString& successSentence);
    void forgetSession();
    void forgetSessionState();
    void signOutRemoved(const SecretBackend::Status& status);
    QCoro::Task<> checkSignedOutKeyring();
    void finishSignOut(const SecretBackend::Status& status);
    // Keeps track of whether a keyring service runs, from the outcome of any keyring call.
    void noteKeyringStatus(const SecretBackend::Status& status);
    // Whether an answer to a request sent in `requestGeneration` must be dropped.
    bool isStale(quint64 requestGeneration) const;
    void saveToken(const QString& token);
    void setSavedTokenState(SavedTokenState state);
    void setKeyringNotice(const QString& notice);
    void setSigningOut(bool value);
    void logDiscarded(const QString& source, const QString& failure) const;

    void setStatusText(const QString& value);
    void setTotalWords(qint64 value);
    void setTotalMinutes(double value);
    void setActiveSessionToken(const std::optional<QString>& value);
    void setProfile(const std::optional<UserProfileDTO>& value);

    BackendClient& m_backendClient;
    SecureStore& m_secureStore;
    QString m_statusText = QStringLiteral("No active backend session.");
    qint64 m_totalWords = 0;
    double m_totalMinutes = 0.0;
    std::optional<QString> m_activeSessionToken;
    std::optional<UserProfileDTO> m_profile;
    std::optional<QDateTime> m_lastRefreshAt;
    quint64 m_generation = 0;
    quint64 m_savedTokenChanges = 0; // writes and deletes of the saved token asked for so far
    SavedTokenState m_savedTokenState = SavedTokenState::NotRead;
    QString m_keyringNotice;
    bool m_signingOut = false;
    bool m_noKeyringService = false; // the last keyring call found no Secret Service on the bus
    SecretBackend::Cause m_unreadableCause = SecretBackend::Cause::None; // why the last read failed
    std::function<bool()> m_signInSaved;
};
