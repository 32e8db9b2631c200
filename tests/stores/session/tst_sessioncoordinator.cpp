// The session coordinator against the stand-in backend, with an in-memory secret backend and a manual
// clock: bootstrap, refresh (a refused token ends the session), the three sign-in exchanges, snapshots,
// sign-out and invalidation, the foreground age rule, and the two guards (late answers after a sign-out,
// empty tokens).
#include "BackendClient.h"
#include "Clock.h"
#include "FakeSecretBackend.h"
#include "ManualScheduler.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "StandinBackend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using OptionalText = std::optional<QString>;

namespace {
// The item key the fake secret backend is seeded and read under. The store in init is built from
// the fake alone, so the savedToken assertions only hold if that store writes under this same
// pair.
const QString kService = QStringLiteral("app.quillvane.desktop");
const QString kAccount = QStringLiteral("backend-session-token");
const QString kSessionPath = QStringLiteral("/api/session");

std::string answerJson(qint64 words, double minutes, const std::optional<std::string>& token,
                       bool withProfile) {
    QJsonObject o{{"total_words", words},
                  {"total_minutes", minutes},
                  {"lifetime_words", words * 10},
                  {"lifetime_minutes", minutes * 10}};
    if (token) {
        o.insert("session_token", QString::fromStdString(*token));
    }
    if (withProfile) {
        o.insert("profile", QJsonObject{{"email", "ada@example.com"}, {"name", "Ada L"}});
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// The DTO a transcription answer would hand to applySessionSnapshot. Minutes are words divided by
// four: snapshot(6, ...) gives 1.5, as snapshotsAreAdopted checks. The profile, when asked for,
// has no picture.
SessionResponseDTO snapshot(qint64 words, OptionalText token, bool withProfile) {
    SessionResponseDTO s;
    s.total_words = words;
    s.total_minutes = static_cast<double>(words) / 4.0;
    s.session_token = std::move(token);
    if (withProfile) {
        s.profile = UserProfileDTO{QStringLiteral("ada@example.com"), QStringLiteral("Ada L"), std::nullopt};
    }
    return s;
}

// Sorting the keys lets a body's key set be compared with a literal, alphabetically ordered list
// whatever order keys() returns.
QStringList sortedKeys(const QJsonObject& o) {
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}
} // namespace

class TestSessionCoordinator : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    std::optional<RuntimeLogCapture> m_log; // installed once QTest has its own handler
    // Started once in initTestCase and reset in init; it records every request it receives, which
    // sessionRequests and lastSessionBody read back.
    standin::StandinBackend m_backend;
    // Installed as the current clock, so every time the coordinator records comes from here. It
    // moves only through advance and setNow, which lets lastRefreshAt be compared exactly with
    // m_clock.now().
    ManualClock m_clock;
    // Recreated in init because refreshFailureKeepsTheSession points it at a closed port with
    // updateBaseURL, and that must not carry over.
    std::unique_ptr<BackendClient> m_client;
    // Shared with m_store. Tests seed its items directly and script readFailure, replaceFailure,
    // removeFailure and holdAnswers on it; releaseOne then delivers held answers one at a time.
    std::shared_ptr<FakeSecretBackend> m_secrets;
    std::unique_ptr<SecureStore> m_store;
    // Declared after the client and the store it takes by reference. Members are destroyed in
    // reverse order, so the coordinator goes first and never outlives them.
    std::unique_ptr<SessionCoordinator> m_session;

    // Reads the fake's item directly, past the store and coordinator, so it shows what a restart
    // would find. It gives nullopt when there is no item.
    OptionalText savedToken() const {
        const auto item = m_secrets->item(kService, kAccount);
        return item ? OptionalText(QString::fromUtf8(*item)) : std::nullopt;
    }
    // Writes straight into the fake's map, not through a call. This stands for a token left by an
    // earlier run or another program, and keychainWrites does not count it.
    void saveToken(const QString& token) { m_secrets->items[{kService, kAccount}] = token.toUtf8(); }
    // Counts the "replace" calls in the fake's call log; tests take a count before an action and
    // compare it after.
    int keychainWrites() const { return int(m_secrets->calls.count(QStringLiteral("replace"))); }

    int sessionRequests() const {
        int n = 0;
        for (const auto& r : m_backend.received())
            n += r.path == kSessionPath.toStdString() ? 1 : 0;
        return n;
    }
    // Gives an empty object when no session request was sent, so the key checks fail with a
    // comparison instead of dereferencing nothing.
    QJsonObject lastSessionBody() const {
        const auto request = m_backend.lastRequest(kSessionPath.toStdString());
        return request ? QJsonDocument::fromJson(QByteArray::fromStdString(request->body)).object()
                       : QJsonObject();
    }

    // A session the stand-in knows, adopted as if a transcription answer had carried it.
    QString startSession(qint64 words = 7) {
        const QString token = QString::fromStdString(m_backend.openSession());
        m_session->applySessionSnapshot(snapshot(words, token, true));
        return token;
    }

    // The display name passed on is the capitalized provider. That is the form the "…-backed
    // session established" and "…-backed session establish failed" log lines are checked against.
    QCoro::Task<bool> exchange(const QString& provider, const QString& idToken, OptionalText email,
                               OptionalText name, OptionalText picture) {
        // Only Google's sign-in brings a picture.
        return m_session->establishSession(provider, capitalizedProvider(provider), idToken, email, name,
                                           provider == "google" ? picture : std::nullopt);
    }

    // Upper-cases only the first character: "google" becomes "Google", "microsoft" becomes
    // "Microsoft".
    static QString capitalizedProvider(const QString& provider) {
        return provider.left(1).toUpper() + provider.mid(1);
    }

private slots:
    void initTestCase() {
        m_log.emplace();
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        m_backend.start();
        Clock::setCurrent(&m_clock);
    }

    void cleanupTestCase() {
        // The global clock is cleared before m_clock is destroyed with the test object, so no
        // pointer to it is left behind.
        Clock::setCurrent(nullptr);
        m_log.reset();
    }

    void init() {
        m_backend.reset();
        m_client = std::make_unique<BackendClient>(QUrl(QString::fromStdString(m_backend.baseUrl())));
        m_secrets = std::make_shared<FakeSecretBackend>();
        m_store = std::make_unique<SecureStore>(m_secrets);
        m_session = std::make_unique<SessionCoordinator>(*m_client, *m_store);
        RuntimeLogCapture::clear();
    }

    // A fresh coordinator has no session, no figures and no profile, and it has not touched the
    // keyring: reading waits for bootstrapFromSecureStore.
    void startsWithoutSession() {
        QCOMPARE(m_session->statusText(), QStringLiteral("No active backend session."));
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QCOMPARE(m_session->totalWords(), qint64(0));
        QCOMPARE(m_session->totalMinutes(), 0.0);
        QVERIFY(!m_session->profile());
        QVERIFY(!m_session->lastRefreshAt());
        QVERIFY(m_secrets->calls.isEmpty()); // no I/O at construction
    }

    // ---- Bootstrap ----

    void bootstrapWithoutUsableSavedToken_data() {
        // An empty saved token must be treated exactly like no saved token.
        QTest::addColumn<OptionalText>("saved");
        QTest::newRow("nothing saved") << OptionalText();
        QTest::newRow("empty token saved") << OptionalText("");
    }
    // With nothing usable saved, the keyring still answered, so the state is Read with no notice.
    // No request is sent to the backend.
    void bootstrapWithoutUsableSavedToken() {
        QFETCH(OptionalText, saved);
        if (saved)
            saveToken(*saved);

        runTask(m_session->bootstrapFromSecureStore());
        QCOMPARE(m_session->savedTokenState(), SessionCoordinator::SavedTokenState::Read);
        QCOMPARE(m_session->keyringNotice(), QString());
        QCOMPARE(m_session->statusText(), QStringLiteral("No saved backend session."));
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QCOMPARE(sessionRequests(), 0);
        QVERIFY(RuntimeLogCapture::entries().contains("INFO No saved backend session token found"));
        // Without a token there is nothing for a foreground refresh to send.
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false);
    }

    void bootstrapPublishesThenRefreshesTheSavedToken() {
        const QString token = QString::fromStdString(m_backend.openSession());
        saveToken(token);
        // The spy is attached before bootstrap starts, so it counts only the publication of the
        // loaded token.
        QSignalSpy tokenChanged(m_session.get(), &SessionCoordinator::activeSessionTokenChanged);

        QCoro::Task<> bootstrap = m_session->bootstrapFromSecureStore();
        // Published before the refresh is answered, so a dictation can already use it.
        QCOMPARE(m_session->activeSessionToken(), OptionalText(token));
        // Exactly one change: the refresh's answer carries the same token and must not announce it
        // again.
        QCOMPARE(tokenChanged.count(), 1);
        runTask(std::move(bootstrap));

        const QJsonObject body = lastSessionBody();
        // The exact key set matters: a bootstrap refresh sends the token, the platform and
        // force_refresh, but no id_token or profile.
        QCOMPARE(sortedKeys(body), (QStringList{"client_platform", "force_refresh", "session_token"}));
        QCOMPARE(body["session_token"].toString(), token);
        QCOMPARE(body["client_platform"].toString(), QStringLiteral("linux"));
        // The default of true makes a missing force_refresh key fail the check instead of passing
        // as false.
        QCOMPARE(body["force_refresh"].toBool(true), false);

        QCOMPARE(m_session->statusText(), QStringLiteral("Backend session active."));
        // The clock has not moved since bootstrap, so the refresh time must equal the current
        // manual time exactly.
        QCOMPARE(m_session->lastRefreshAt(), std::optional<QDateTime>(m_clock.now()));
        QCOMPARE(savedToken(), OptionalText(token));
        QCOMPARE(keychainWrites(), 0); // the answer carried the token just read: nothing to write
        const QStringList lines = RuntimeLogCapture::entries();
        QVERIFY(lines.contains("INFO Loaded session token from secure store"));
        QVERIFY(lines.contains("INFO Session refresh succeeded words=0"));
        // Just refreshed: an age of zero is under the 45-second threshold.
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false);
    }

    void bootstrapWithRefusedTokenEndsTheSession() {
        saveToken("expired-token"); // the stand-in knows no such session: 401 "invalid session"
        QSignalSpy rejected(m_session.get(), &SessionCoordinator::sessionRejected);
        // A refused token is removed from the keyring and sessionRejected is emitted once. The
        // failure sentence becomes the status and is also logged verbatim.
        runTask(m_session->bootstrapFromSecureStore());

        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QCOMPARE(savedToken(), OptionalText());
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!m_session->lastRefreshAt());
        const QString status = m_session->statusText();
        QVERIFY2(status.startsWith("Session refresh failed: Backend error 401: "), qPrintable(status));
        QVERIFY2(status.contains("invalid session"), qPrintable(status));
        QVERIFY(RuntimeLogCapture::entries().contains("ERROR " + status));
        QVERIFY(RuntimeLogCapture::entries().contains(
            "ERROR Backend session invalidated after authentication failure: " + status));
        // The invalidation log line carries the same status sentence as its reason.
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false); // nothing left to refresh
    }

    // A keyring that answers late (an unlock prompt): a session adopted or ended before the saved token
    // loads is newer than that token, which must not come back.
    void savedTokenLoadingLateIsIgnored_data() {
        QTest::addColumn<bool>("signOut"); // false: an answer brings a session meanwhile
        QTest::newRow("session adopted meanwhile") << false;
        QTest::newRow("signed out meanwhile") << true;
    }
    // Held answers keep the saved-token read pending, so the sign-out or adoption below happens
    // between the read's request and its answer.
    void savedTokenLoadingLateIsIgnored() {
        QFETCH(bool, signOut);
        saveToken("saved-token");
        m_secrets->holdAnswers = true;
        QCoro::Task<> bootstrap = m_session->bootstrapFromSecureStore();
        // Not ready proves the bootstrap is still waiting on the held read.
        QVERIFY(!bootstrap.isReady());
        if (signOut)
            m_session->clearSavedSession();
        else
            m_session->applySessionSnapshot(snapshot(2, "fresh-token", true));
        // Releases every held answer in order: the read, then any write or removal the session
        // change queued.
        while (m_secrets->releaseOne()) {
        }
        runTask(std::move(bootstrap));

        // A sign-out leaves nothing, active or saved; an adoption leaves fresh-token in both
        // places.
        const OptionalText expected = signOut ? OptionalText() : OptionalText("fresh-token");
        QCOMPARE(m_session->activeSessionToken(), expected);
        QCOMPARE(savedToken(), expected);
        QCOMPARE(sessionRequests(), 0); // the old token was never sent
        QVERIFY(RuntimeLogCapture::entries().contains(
            "INFO Ignored saved session token: the session changed while it loaded"));
    }

    // ---- Refresh ----

    void refreshWithoutTokenSendsNothing() {
        // Even a forced refresh with no token sends no request and logs nothing; only the status
        // says why.
        runTask(m_session->refreshSession(true));
        QCOMPARE(m_session->statusText(), QStringLiteral("No session token is available yet."));
        QCOMPARE(sessionRequests(), 0);
        QCOMPARE(RuntimeLogCapture::entries(), QStringList());
    }

    // Rows for the answer's token: a new one replaces the session's token, and an absent or empty
    // one keeps the current token. The empty case is logged as ignored.
    void refreshAdoptsTheAnswer_data() {
        QTest::addColumn<std::optional<std::string>>("answerToken");
        QTest::addColumn<bool>("withProfile");
        QTest::addColumn<bool>("tokenReplaced");

        QTest::newRow("new token and profile") << std::optional<std::string>("rotated-token") << true << true;
        QTest::newRow("no token, no profile") << std::optional<std::string>() << false << false;
        QTest::newRow("empty token is no token") << std::optional<std::string>("") << true << false;
    }
    void refreshAdoptsTheAnswer() {
        QFETCH(std::optional<std::string>, answerToken);
        QFETCH(bool, withProfile);
        QFETCH(bool, tokenReplaced);

        // startSession already wrote once, so writesBefore includes that write.
        const QString token = startSession();
        const int writesBefore = keychainWrites();
        // Ten seconds pass, so a successful refresh must move lastRefreshAt to the new time, away
        // from the adoption time.
        m_clock.advance(10s);
        m_backend.scriptNext(kSessionPath.toStdString(),
                             {200, answerJson(12, 1.5, answerToken, withProfile)});
        runTask(m_session->refreshSession(true));

        // refreshSession(true) sends force_refresh true. The default of false makes a missing key
        // fail here.
        QCOMPARE(lastSessionBody()["force_refresh"].toBool(false), true);
        // With no usable token in the answer, the token from startSession must remain both active
        // and saved.
        const QString expectedToken = tokenReplaced ? QString::fromStdString(*answerToken) : token;
        QCOMPARE(m_session->activeSessionToken(), OptionalText(expectedToken));
        QCOMPARE(savedToken(), OptionalText(expectedToken));
        QCOMPARE(keychainWrites(), writesBefore + (tokenReplaced ? 1 : 0));
        QCOMPARE(m_session->totalWords(), qint64(12));
        QCOMPARE(m_session->totalMinutes(), 1.5);
        // The answer's figures, 12 words and 1.5 minutes, replace the snapshot's 7 words.
        QCOMPARE(m_session->profile().has_value(), withProfile); // an answer without a profile clears it
        QCOMPARE(m_session->lastRefreshAt(), std::optional<QDateTime>(m_clock.now()));
        QCOMPARE(m_session->statusText(), QStringLiteral("Backend session active."));
        QVERIFY(RuntimeLogCapture::entries().contains("INFO Session refresh succeeded words=12"));
        // The "Ignored empty session token" line appears only for the row whose answer carried an
        // empty string.
        QCOMPARE(RuntimeLogCapture::entries().contains("INFO Ignored empty session token in session answer"),
                 answerToken && answerToken->empty());
    }

    void refreshFailureKeepsTheSession_data() {
        QTest::addColumn<int>("status"); // 0: nothing listens on the port
        QTest::addColumn<std::string>("body");
        QTest::addColumn<QString>("description");

        // Each row's description is the exact text expected after "Session refresh failed: ".
        QTest::newRow("server error") << 500 << std::string("boom") << "Backend error 500: boom";
        // Only a refusal of the token ends the session; a bad request says nothing about it.
        QTest::newRow("bad request") << 400 << std::string("force_refresh must be a boolean")
                                     << "Backend error 400: force_refresh must be a boolean";
        // A 200 whose field has the wrong type, a string where words are expected, must fail
        // decoding rather than be adopted.
        QTest::newRow("undecodable") << 200 << std::string("{\"total_words\":\"many\"}")
                                     << "Failed to decode backend response.";
        // The error text for a refused connection comes from the network layer, so only its prefix
        // is checked.
        QTest::newRow("no connection") << 0 << std::string() << QString();
    }
    void refreshFailureKeepsTheSession() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(QString, description);

        // Seven words and a profile are adopted first, so a failed refresh can be seen to leave
        // them as they were.
        const QString token = startSession(7);
        const auto refreshedAt = m_session->lastRefreshAt();
        const int writes = keychainWrites();
        // Listening and then closing yields a local port that nothing listens on any more. The
        // client is pointed there for this row only, because init builds a new client.
        if (status == 0) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            m_client->updateBaseURL(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        } else {
            m_backend.scriptNext(kSessionPath.toStdString(), {status, body});
        }
        // Five seconds pass, so an unchanged lastRefreshAt shows that no success was recorded.
        m_clock.advance(5s);
        QSignalSpy rejected(m_session.get(), &SessionCoordinator::sessionRejected);
        runTask(m_session->refreshSession(false));
        QCOMPARE(rejected.count(), 0);

        const QString sentence = m_session->statusText();
        // "Session refresh failed: " is 24 characters long, so a size over 24 demands a non-empty
        // description after it.
        QVERIFY2(sentence.startsWith("Session refresh failed: ") && sentence.size() > 24,
                 qPrintable(sentence));
        if (!description.isEmpty())
            QCOMPARE(sentence, "Session refresh failed: " + description);
        QVERIFY(RuntimeLogCapture::entries().contains("ERROR " + sentence));
        // A failure that is not a refusal keeps the token, the saved item, the figures and the
        // profile, with no new keyring write.
        QCOMPARE(m_session->activeSessionToken(), OptionalText(token));
        QCOMPARE(savedToken(), OptionalText(token));
        QCOMPARE(keychainWrites(), writes);
        QCOMPARE(m_session->totalWords(), qint64(7));
        QVERIFY(m_session->profile());
        QCOMPARE(m_session->lastRefreshAt(), refreshedAt);
    }

    // ---- Sign-in exchanges ----

    void refreshRefusalEndsTheSession_data() {
        // Both 401 and 403 count as a refusal of the token.
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::newRow("401") << 401 << std::string(R"({"error":"invalid session"})");
        QTest::newRow("403") << 403 << std::string(R"({"error":"account disabled"})");
    }
    void refreshRefusalEndsTheSession() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        startSession(7);
        QSignalSpy rejected(m_session.get(), &SessionCoordinator::sessionRejected);
        m_backend.scriptNext(kSessionPath.toStdString(), {status, body});
        runTask(m_session->refreshSession(true));

        // Ended as a sign-out ends it: token, saved item, figures and profile.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        // Ending the session also removed the saved keyring item.
        QVERIFY(m_secrets->items.empty());
        QCOMPARE(m_session->totalWords(), qint64(0));
        QVERIFY(!m_session->profile());
        QVERIFY(!m_session->lastRefreshAt());
        QVERIFY2(m_session->statusText().startsWith(
                     QStringLiteral("Session refresh failed: Backend error %1").arg(status)),
                 qPrintable(m_session->statusText()));
    }

    void exchangeOpensASession_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<OptionalText>("email");
        QTest::addColumn<OptionalText>("name");
        QTest::addColumn<OptionalText>("picture");
        QTest::addColumn<QJsonObject>("sentProfile");

        // Rows for the sign-in exchange. The expected profile holds only the fields given. A
        // picture is sent only for Google, because exchange drops it for the other providers. With
        // nothing known, the profile is still sent, as an empty object.
        QTest::newRow("apple") << "apple" << OptionalText("ada@example.com") << OptionalText("Ada L")
                               << OptionalText("ignored.png")
                               << QJsonObject{{"email", "ada@example.com"}, {"name", "Ada L"}};
        QTest::newRow("apple, nothing known")
            << "apple" << OptionalText() << OptionalText() << OptionalText() << QJsonObject();
        QTest::newRow("google") << "google" << OptionalText("ada@example.com") << OptionalText()
                                << OptionalText("https://example.com/p.png")
                                << QJsonObject{{"email", "ada@example.com"},
                                               {"picture", "https://example.com/p.png"}};
        QTest::newRow("microsoft") << "microsoft" << OptionalText() << OptionalText("Ada L")
                                   << OptionalText("ignored.png") << QJsonObject{{"name", "Ada L"}};
    }
    void exchangeOpensASession() {
        QFETCH(QString, provider);
        QFETCH(OptionalText, email);
        QFETCH(OptionalText, name);
        QFETCH(OptionalText, picture);
        QFETCH(QJsonObject, sentProfile);

        const QString oldToken = startSession(); // an active session does not leak into the exchange
        QVERIFY(runTask(exchange(provider, "identity-" + provider, email, name, picture)));

        const QJsonObject body = lastSessionBody();
        // An exchange sends the id token, the provider and a profile, and never the active
        // session's token, even though one existed.
        QCOMPARE(sortedKeys(body),
                 (QStringList{"auth_provider", "client_platform", "force_refresh", "id_token", "profile"}));
        QCOMPARE(body["id_token"].toString(), "identity-" + provider);
        QCOMPARE(body["auth_provider"].toString(), provider);
        QCOMPARE(body["client_platform"].toString(), QStringLiteral("linux"));
        QCOMPARE(body["force_refresh"].toBool(true), false);
        QCOMPARE(body["profile"].toObject(), sentProfile);

        const OptionalText token = m_session->activeSessionToken();
        // The exchange's token must be new, not the one adopted before.
        QVERIFY(token && !token->isEmpty() && *token != oldToken);
        QCOMPARE(savedToken(), token);
        QCOMPARE(m_session->statusText(), QStringLiteral("Signed in and backend session active."));
        // No time passed, so the exchange records the current manual time as its refresh.
        QCOMPARE(m_session->lastRefreshAt(), std::optional<QDateTime>(m_clock.now()));
        QVERIFY(RuntimeLogCapture::entries().contains("INFO " + capitalizedProvider(provider) +
                                                      "-backed session established words=0"));
    }

    void exchangeFailureChangesNoSession_data() {
        QTest::addColumn<QString>("provider");
        QTest::newRow("apple") << "apple";
        QTest::newRow("google") << "google";
        QTest::newRow("microsoft") << "microsoft";
    }
    // A 502 on the exchange must change nothing: establishSession returns false and no token is
    // active or saved.
    void exchangeFailureChangesNoSession() {
        QFETCH(QString, provider);
        m_backend.scriptNext(kSessionPath.toStdString(), {502, "upstream down"});

        QVERIFY(!runTask(exchange(provider, "identity", std::nullopt, std::nullopt, std::nullopt)));
        const QString p = capitalizedProvider(provider);
        // The status names the provider and adds the backend's error text after the failure
        // sentence.
        QCOMPARE(m_session->statusText(),
                 p + " sign-in succeeded, but backend session failed: Backend error 502: upstream down");
        QVERIFY(RuntimeLogCapture::entries().contains(
            "ERROR " + p + "-backed session establish failed: Backend error 502: upstream down"));
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QVERIFY(!m_session->lastRefreshAt());
        QVERIFY(m_secrets->items.empty());
    }

    void exchangeAnsweredWithoutTokenStillSucceeds() {
        // A 200 answer without a token still counts as a successful sign-in. Its figures and
        // profile are adopted, but nothing is written to the keyring.
        m_backend.scriptNext(kSessionPath.toStdString(), {200, answerJson(3, 0.5, std::nullopt, true)});
        QVERIFY(runTask(m_session->establishSession("google", "Google", "identity", std::nullopt,
                                                    std::nullopt, std::nullopt)));
        QCOMPARE(m_session->activeSessionToken(), OptionalText()); // absent stays absent
        QCOMPARE(m_session->totalWords(), qint64(3));
        QVERIFY(m_session->profile());
        QVERIFY(m_session->lastRefreshAt());
        QCOMPARE(m_session->statusText(), QStringLiteral("Signed in and backend session active."));
        QCOMPARE(keychainWrites(), 0);
    }

    // ---- Snapshots ----

    void snapshotsAreAdopted() {
        // The same token in two snapshots is saved once, while each snapshot's figures are still
        // adopted.
        m_session->applySessionSnapshot(snapshot(3, "tok-a", true));
        m_session->applySessionSnapshot(snapshot(4, "tok-a", true));
        QCOMPARE(keychainWrites(), 1); // written once: the unchanged token is not written again
        QCOMPARE(m_session->activeSessionToken(), OptionalText("tok-a"));

        // A snapshot without a profile clears the profile shown.
        m_session->applySessionSnapshot(snapshot(5, std::nullopt, false));
        m_session->applySessionSnapshot(snapshot(6, "", false));
        QCOMPARE(keychainWrites(), 1); // no token, and an empty one, leave the item alone
        QCOMPARE(savedToken(), OptionalText("tok-a"));
        QCOMPARE(m_session->activeSessionToken(), OptionalText("tok-a"));
        QCOMPARE(m_session->totalWords(), qint64(6));
        // The last snapshot had 6 words, so 6 divided by 4 gives 1.5 minutes.
        QCOMPARE(m_session->totalMinutes(), 1.5);
        QVERIFY(!m_session->profile());
        QCOMPARE(m_session->statusText(), QStringLiteral("Backend session active."));
        // Every snapshot is logged with its word count, including those that did not change the
        // token.
        QCOMPARE(
            RuntimeLogCapture::entriesStartingWith("INFO Applied session snapshot words="),
            (QStringList{"INFO Applied session snapshot words=3", "INFO Applied session snapshot words=4",
                         "INFO Applied session snapshot words=5", "INFO Applied session snapshot words=6"}));
        // Adopting snapshots never sends a request to the backend.
        QCOMPARE(sessionRequests(), 0);
    }

    // ---- Ending a session ----

    void endingTheSession_data() {
        QTest::addColumn<bool>("signOut"); // false: invalidation after an authentication failure
        QTest::newRow("sign-out") << true;
        QTest::newRow("invalidation") << false;
    }
    // Sign-out and invalidation clear the same state. Only invalidation emits sessionRejected and
    // uses its message as the status. The fake answers at once here, so the removal is done when
    // the call returns.
    void endingTheSession() {
        QFETCH(bool, signOut);
        startSession(9);
        QSignalSpy tokenChanged(m_session.get(), &SessionCoordinator::activeSessionTokenChanged);
        QSignalSpy rejected(m_session.get(), &SessionCoordinator::sessionRejected);

        if (signOut)
            m_session->clearSavedSession();
        else
            m_session->invalidateSessionDueToAuthenticationFailure("Your session expired. Sign in again.");

        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        // The token changes once, from the session's token to none.
        QCOMPARE(tokenChanged.count(), 1);
        QVERIFY(m_secrets->items.empty());
        QCOMPARE(m_session->totalWords(), qint64(0));
        QCOMPARE(m_session->totalMinutes(), 0.0);
        QVERIFY(!m_session->lastRefreshAt());
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false);
        QVERIFY(!m_session->profile()); // nobody is shown as signed in any more
        QCOMPARE(rejected.count(), signOut ? 0 : 1);
        if (signOut) {
            QCOMPARE(m_session->statusText(), QStringLiteral("Saved session cleared."));
            QVERIFY(RuntimeLogCapture::entries().contains("INFO Saved session token cleared"));
        } else {
            QCOMPARE(m_session->statusText(), QStringLiteral("Your session expired. Sign in again."));
            QVERIFY(RuntimeLogCapture::entries().contains(
                "ERROR Backend session invalidated after authentication "
                "failure: Your session expired. Sign in again."));
        }
    }

    // ---- Foreground age rule ----

    void foregroundRefreshIsDueByAge_data() {
        // The threshold is 45 seconds and inclusive: 44 900 ms is not due, 45 000 ms is. A
        // negative age, from a clock set back, is never due.
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("due");
        QTest::newRow("just refreshed") << qint64(0) << false;
        QTest::newRow("44.9 s") << qint64(44900) << false;
        QTest::newRow("45 s") << qint64(45000) << true;
        QTest::newRow("an hour") << qint64(3600000) << true;
        QTest::newRow("clock went back") << qint64(-60000) << false;
    }
    void foregroundRefreshIsDueByAge() {
        QFETCH(qint64, ageMs);
        QFETCH(bool, due);
        // No token at the start, and still none after a snapshot without a token, so nothing is
        // due yet.
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false); // no token
        m_session->applySessionSnapshot(snapshot(1, std::nullopt, false));
        QCOMPARE(m_session->shouldRefreshOnForeground(45), false); // an answer, still no token

        // The session is adopted at the current manual time. Moving the clock by the row's age
        // sets how long ago the last refresh appears to be.
        startSession();
        const QDateTime adopted = m_clock.now();
        m_clock.setNow(adopted.addMSecs(ageMs));
        QCOMPARE(m_session->shouldRefreshOnForeground(45), due);
        // The clock is restored because it is shared with every later row and test.
        m_clock.setNow(adopted);
    }

    void loadedTokenIsDueUntilRefreshed() {
        saveToken("expired-token");
        m_backend.setMissing(kSessionPath.toStdString(), 404);
        runTask(m_session->bootstrapFromSecureStore());
        m_backend.setMissing(kSessionPath.toStdString(), 0);
        QCOMPARE(m_session->shouldRefreshOnForeground(45), true);
    }

    // ---- Late answers after the session ended ----

    void lateAnswersDoNotRestoreTheSession_data() {
        QTest::addColumn<QString>("operation"); // "refresh", "refresh-failing" or a provider
        QTest::addColumn<bool>("signOut");
        // Five operations, each ended either by sign-out or by invalidation: ten rows.
        for (const bool signOut : {true, false}) {
            const char* end = signOut ? "after sign-out" : "after invalidation";
            for (const char* op : {"refresh", "refresh-failing", "refresh-refused", "google", "apple"})
                QTest::addRow("%s %s", op, end) << QString::fromLatin1(op) << signOut;
        }
    }
    // Each row sends one request, ends the session while its answer is held back, then checks that
    // the late answer changes nothing.
    void lateAnswersDoNotRestoreTheSession() {
        QFETCH(QString, operation);
        QFETCH(bool, signOut);
        startSession();
        if (operation == "refresh-failing")
            m_backend.scriptNext(kSessionPath.toStdString(), {500, "boom"});
        if (operation == "refresh-refused") // a refusal of the ended session must not end a newer one
            m_backend.scriptNext(kSessionPath.toStdString(), {401, "invalid session"});
        QSignalSpy rejected(m_session.get(), &SessionCoordinator::sessionRejected);
        // Hold the answer back so that it surely lands after the session ended.
        m_backend.setDelay(kSessionPath.toStdString(), 100ms);

        const bool isRefresh = operation.startsWith("refresh");
        std::optional<QCoro::Task<>> refreshTask;
        std::optional<QCoro::Task<bool>> exchangeTask;
        if (isRefresh)
            refreshTask.emplace(m_session->refreshSession(true));
        else
            exchangeTask.emplace(exchange(operation, "identity", std::nullopt, std::nullopt, std::nullopt));
        // Ends the session before the delayed answer arrives.
        if (signOut)
            m_session->clearSavedSession();
        else
            m_session->invalidateSessionDueToAuthenticationFailure("Session expired.");
        // The status set by ending the session is recorded, so the late answer can be shown not to
        // overwrite it.
        const QString endedStatus = m_session->statusText();
        const int writes = keychainWrites();

        // The late exchange reports false because its answer is discarded, even when the backend
        // succeeded.
        if (refreshTask)
            runTask(std::move(*refreshTask));
        else
            QCOMPARE(runTask(std::move(*exchangeTask)), false);
        // The delay is removed so the follow-up exchange below is answered without waiting.
        m_backend.setDelay(kSessionPath.toStdString(), 0ms);

        QCOMPARE(sessionRequests(), 1); // the backend did answer
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QVERIFY(m_secrets->items.empty());
        QCOMPARE(keychainWrites(), writes);
        QCOMPARE(m_session->totalWords(), qint64(0));
        QVERIFY(!m_session->lastRefreshAt());
        QCOMPARE(m_session->statusText(), endedStatus);
        // Only the explicit invalidation counts; a late 401 must not reject again.
        QCOMPARE(rejected.count(), signOut ? 0 : 1); // only the explicit invalidation
        // Refreshes are logged with source=refresh, and exchanges with their provider name as the
        // source.
        const QString source = isRefresh ? QStringLiteral("refresh") : operation;
        const QStringList discarded = RuntimeLogCapture::entriesStartingWith(
            "INFO Discarded session answer from before sign-out or invalidation");
        // The late answer is discarded and logged exactly once.
        QCOMPARE(discarded.size(), 1);
        QVERIFY2(discarded[0].contains(" source=" + source), qPrintable(discarded[0]));

        // A request sent after the sign-out is answered and adopted as usual.
        QVERIFY(runTask(exchange("google", "identity-2", std::nullopt, std::nullopt, std::nullopt)));
        QVERIFY(m_session->activeSessionToken());
        QCOMPARE(savedToken(), m_session->activeSessionToken());
    }

    // ---- The keyring: waiting, unreadable, not saved, not removed ----

    // A keyring that cannot be read is no "signed out": the state says why nothing is known, and a keyring
    // that has not answered yet says it is being waited for.
    void unreadableKeyringIsToldNotTakenForSignedOut_data() {
        // The cause travels as an int through the data table and is turned back into
        // SecretBackend::Cause below. Each row's reason completes the notice sentence.
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("reason");
        QTest::newRow("locked")
            << int(SecretBackend::Cause::Locked)
            << "your keyring is locked. Unlock it and restart Quillvane, or sign in again.";
        QTest::newRow("no answer")
            << int(SecretBackend::Cause::NoAnswer)
            << "your keyring did not answer. It is asked again at your next dictation; or sign in again.";
    }
    // A token is saved but the read fails with the row's cause. Holding the answer lets the
    // Reading state be seen before the failure lands.
    void unreadableKeyringIsToldNotTakenForSignedOut() {
        QFETCH(int, cause);
        QFETCH(QString, reason);
        saveToken(QStringLiteral("saved-token"));
        m_secrets->readFailure =
            SecretBackend::Status::failure(2, QStringLiteral("fake"), SecretBackend::Cause(cause));
        m_secrets->holdAnswers = true;
        // Nothing has been read yet, so the coordinator already counts as waiting for the keyring.
        QVERIFY(m_session->waitingForKeyring()); // nothing read yet
        QCoro::Task<> bootstrap = m_session->bootstrapFromSecureStore();
        QCOMPARE(m_session->savedTokenState(), SessionCoordinator::SavedTokenState::Reading);
        QVERIFY(m_session->waitingForKeyring());
        // Releases the held read, which fails with the scripted cause.
        QVERIFY(m_secrets->releaseOne());
        runTask(std::move(bootstrap));

        // A failed read is Unreadable, not Read, so the coordinator does not take it for "signed
        // out" and sends no request.
        QCOMPARE(m_session->savedTokenState(), SessionCoordinator::SavedTokenState::Unreadable);
        QVERIFY(!m_session->waitingForKeyring());
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QCOMPARE(m_session->keyringNotice(),
                 QStringLiteral("Quillvane cannot read your saved sign-in because ") + reason);
        QCOMPARE(sessionRequests(), 0);
        QCOMPARE(savedToken(), OptionalText("saved-token")); // nothing was removed
    }

    // A dictation waits for the saved sign-in while the keyring is read: it gets the token once the
    // keyring answers, and no more than its limit when it does not. A keyring that did not answer is
    // asked again; a locked one is not (its read would only fail the same way).
    void dictationWaitsForTheKeyringWithinALimit() {
        // The scheduler is driven by the manual clock and made current, so awaitSavedSession's
        // limit passes only with scheduler.advance. The scope guard uninstalls it even when a
        // check returns early.
        ManualScheduler scheduler(m_clock);
        Scheduler::setCurrent(&scheduler);
        const auto restore = qScopeGuard([] { Scheduler::setCurrent(nullptr); });
        saveToken(QStringLiteral("saved-token"));
        m_secrets->readFailure =
            SecretBackend::Status::failure(2, QStringLiteral("fake"), SecretBackend::Cause::NoAnswer);
        m_secrets->holdAnswers = true;
        QCoro::Task<> bootstrap = m_session->bootstrapFromSecureStore();
        // The read is held, so a saved session may still come.
        QVERIFY(m_session->savedSessionMayCome());

        // The keyring holds its answer: the wait ends at its limit, still without a session.
        QCoro::Task<> first = m_session->awaitSavedSession(std::chrono::seconds(10));
        // 9.9 s is just under the 10 s limit; another 0.2 s passes it at 10.1 s, and the wait ends
        // without a session.
        scheduler.advance(std::chrono::milliseconds(9900));
        QVERIFY(!first.isReady());
        scheduler.advance(std::chrono::milliseconds(200));
        QVERIFY(first.isReady());
        // The read is still held after the wait gave up, so a session may still come.
        QVERIFY(m_session->savedSessionMayCome());

        // It does not answer at all: asked again at the next wait, which the answer ends at once.
        QVERIFY(m_secrets->releaseOne());
        runTask(std::move(bootstrap));
        // A read that did not answer is Unreadable, but a session may still come, since the
        // keyring is asked again.
        QCOMPARE(m_session->savedTokenState(), SessionCoordinator::SavedTokenState::Unreadable);
        QVERIFY(m_session->savedSessionMayCome());
        // Clearing the failure lets the next read succeed with the saved token.
        m_secrets->readFailure.reset();
        // The new wait starts a fresh read, which is held. Releasing it ends the wait at once,
        // well within the 10 s limit.
        QCoro::Task<> second = m_session->awaitSavedSession(std::chrono::seconds(10));
        QVERIFY(!second.isReady());
        QVERIFY(m_secrets->releaseOne());
        QVERIFY(second.isReady());
        QCOMPARE(m_session->activeSessionToken(), OptionalText("saved-token"));
        QVERIFY(!m_session->savedSessionMayCome());

        // A locked keyring is no reason to wait.
        m_session->invalidateSessionDueToAuthenticationFailure(QStringLiteral("gone"));
        // Delivers the invalidation's removal and any other held answer.
        while (m_secrets->releaseOne()) {
        }
        // The invalidation removed the item, so it is seeded again before the locked bootstrap.
        saveToken(QStringLiteral("saved-token"));
        m_secrets->readFailure =
            SecretBackend::Status::failure(2, QStringLiteral("fake"), SecretBackend::Cause::Locked);
        QCoro::Task<> locked = m_session->bootstrapFromSecureStore();
        QVERIFY(m_secrets->releaseOne());
        runTask(std::move(locked));
        // After a Locked failure no session is expected, so a dictation does not wait.
        QVERIFY(!m_session->savedSessionMayCome());
    }

    // A sign-in whose token the keyring refuses works now and says it will not be remembered; the next
    // save that works takes the notice away.
    void tokenThatCannotBeSavedIsTold() {
        // Saving the exchange's token fails as Locked, but the exchange still succeeds and the
        // session is active for this run.
        m_secrets->replaceFailure = SecretBackend::Status::failure(
            2, QStringLiteral("Cannot create an item in a locked collection"), SecretBackend::Cause::Locked);
        QVERIFY(runTask(
            exchange("google", "identity", QStringLiteral("ada@example.com"), std::nullopt, std::nullopt)));
        QVERIFY(m_session->activeSessionToken());
        QVERIFY(!savedToken());
        QCOMPARE(
            m_session->keyringNotice(),
            QStringLiteral("This sign-in will not be remembered: Quillvane could not save it because "
                           "your keyring is locked. Unlock your keyring and sign in again to stay signed "
                           "in after a restart."));

        m_secrets->replaceFailure.reset();
        const QString rotated = QString::fromStdString(m_backend.openSession());
        m_session->applySessionSnapshot(snapshot(3, rotated, true));
        QCOMPARE(savedToken(), OptionalText(rotated));
        QCOMPARE(m_session->keyringNotice(), QString());
    }

    // A sign-out ends the session only once the keyring has removed the token: while it waits it says
    // so, and a removal that fails keeps the session (it would come back at the next start) and says why.
    void signOutEndsTheSessionOnlyOnceTheTokenIsGone() {
        // startSession saved the token through the store, so the removal below has an item to act
        // on.
        const QString token = startSession();
        QCOMPARE(savedToken(), OptionalText(token));
        QSignalSpy signedOut(m_session.get(), &SessionCoordinator::signedOut);

        // The removal is scripted to fail as Locked and held, so the state during the sign-out can
        // be observed.
        m_secrets->removeFailure = SecretBackend::Status::failure(
            2, QStringLiteral("the keyring is locked and was not unlocked"), SecretBackend::Cause::Locked);
        m_secrets->holdAnswers = true;
        m_session->clearSavedSession();
        QVERIFY(m_session->signingOut());
        // While the removal is pending, the session and its token stay active.
        QCOMPARE(m_session->activeSessionToken(), OptionalText(token));
        // Releases the failed removal: the sign-out ends without signing out, and the token stays
        // active and saved.
        QVERIFY(m_secrets->releaseOne());
        QVERIFY(!m_session->signingOut());
        QCOMPARE(signedOut.count(), 0);
        QCOMPARE(m_session->activeSessionToken(), OptionalText(token));
        QCOMPARE(savedToken(), OptionalText(token));
        const QString notice =
            QStringLiteral("You are still signed in: Quillvane could not remove your sign-in because your "
                           "keyring is locked, "
                           "so it is still saved in the keyring. Unlock it and sign out again.");
        QCOMPARE(m_session->keyringNotice(), notice);
        QCOMPARE(m_session->statusText(), notice);
        // The "cleared" line is written only when a removal succeeds.
        QVERIFY(RuntimeLogCapture::entriesStartingWith("INFO Saved session token cleared").isEmpty());

        // Without failure or hold, the second sign-out completes before clearSavedSession returns,
        // and the notice is cleared.
        m_secrets->removeFailure.reset();
        m_secrets->holdAnswers = false;
        m_session->clearSavedSession();
        QCOMPARE(signedOut.count(), 1);
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QVERIFY(!savedToken());
        QCOMPARE(m_session->keyringNotice(), QString());
        QCOMPARE(m_session->statusText(), QStringLiteral("Saved session cleared."));
    }

    // While a sign-out waits for the keyring (its unlock prompt up), nothing may bring the session back:
    // a foreground refresh is not sent, and an answer that lands during the removal or after it (a
    // snapshot, a sign-in exchange sent meanwhile) is dropped. The keyring is read once more at the end.
    void nothingBringsTheSessionBackDuringASignOut_data() {
        // Three ways a session could come back, each answered either during the removal or after
        // it: six rows.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("answeredAfterRemoval");
        for (const char* operation : {"foreground refresh", "snapshot", "sign-in"}) {
            for (const bool after : {false, true})
                QTest::addRow("%s answered %s", operation, after ? "after the removal" : "during it")
                    << QString::fromLatin1(operation) << after;
        }
    }
    void nothingBringsTheSessionBackDuringASignOut() {
        QFETCH(QString, operation);
        QFETCH(bool, answeredAfterRemoval);
        // Sixty seconds pass, so a foreground refresh is due before the sign-out starts.
        startSession();
        m_clock.setNow(m_clock.now().addSecs(60));
        QVERIFY(m_session->shouldRefreshOnForeground(45));
        QSignalSpy signedOut(m_session.get(), &SessionCoordinator::signedOut);
        const int writes = keychainWrites();

        m_secrets->holdAnswers = true; // the keyring waits for the user to unlock it
        m_session->clearSavedSession();
        // The generation is read once the sign-out has begun; the snapshot below carries it and
        // must still be dropped.
        QVERIFY(m_session->signingOut());
        const quint64 generation = m_session->sessionGeneration();
        std::optional<QCoro::Task<>> refresh;
        std::optional<QCoro::Task<bool>> signIn;
        // Signing out must turn the due foreground refresh off.
        if (operation == "foreground refresh" && m_session->shouldRefreshOnForeground(45))
            QFAIL("a foreground refresh is due while the session is being signed out");
        if (operation == "foreground refresh") // asked for all the same
            refresh.emplace(m_session->refreshSession(true));
        else if (operation == "sign-in")
            signIn.emplace(exchange("google", "identity", std::nullopt, std::nullopt, std::nullopt));
        // Delivers the pending refresh or exchange, or applies the snapshot, either before or
        // after the held removal is released.
        const auto answer = [&] {
            if (refresh)
                runTask(std::move(*refresh));
            if (signIn)
                QCOMPARE(runTask(std::move(*signIn)), false);
            if (operation == "snapshot")
                m_session->applySessionSnapshot(snapshot(4, "late-token", true), generation);
        };
        if (!answeredAfterRemoval)
            answer();
        // The removal is the last keyring call so far, so nothing answered during the sign-out
        // wrote to the keyring before it.
        QCOMPARE(m_secrets->calls.mid(m_secrets->calls.size() - 1), QStringList{"remove"});
        while (m_secrets->releaseOne()) {
        } // the removal, then the read that finds the keyring empty
        // Once the removal and the final read have both been released, the sign-out has ended.
        QCOMPARE(signedOut.count(), 1);
        if (answeredAfterRemoval)
            answer();

        // Only the exchange reaches the backend; the refresh asked for during the sign-out is
        // never sent.
        QCOMPARE(sessionRequests(), operation == "sign-in" ? 1 : 0);
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QVERIFY(m_secrets->items.empty());
        QCOMPARE(keychainWrites(), writes);
        QVERIFY(!m_session->profile());
        QCOMPARE(m_session->statusText(), QStringLiteral("Saved session cleared."));
        // Over the whole sign-out the keyring saw exactly one removal followed by one read.
        QCOMPARE(m_secrets->calls.filter(QRegularExpression("remove|read")), (QStringList{"remove", "read"}));
    }

    // A token found in the keyring after the removal (whoever wrote it) is removed before the sign-out ends.
    void signOutEndsOnAnEmptyKeyring() {
        startSession();
        QSignalSpy signedOut(m_session.get(), &SessionCoordinator::signedOut);
        m_secrets->holdAnswers = true;
        m_session->clearSavedSession();
        QVERIFY(m_secrets->releaseOne()); // removed
        // A token appears after the removal, as if another writer had saved one.
        saveToken(QStringLiteral("written-again"));
        QVERIFY(m_secrets->releaseOne()); // the last read finds it
        // Finding a token on the final read keeps the sign-out going and queues another removal.
        QVERIFY(m_session->signingOut());
        QCOMPARE(signedOut.count(), 0);
        QVERIFY(m_secrets->releaseOne()); // removed again
        // Once the second removal has been delivered, nothing more is held and the sign-out ends.
        QVERIFY(!m_secrets->releaseOne());
        QCOMPARE(signedOut.count(), 1);
        QVERIFY(m_secrets->items.empty());
        QCOMPARE(RuntimeLogCapture::entriesStartingWith("ERROR Sign-out found"),
                 QStringList{"ERROR Sign-out found a session token in the keyring again; removing it"});
    }

    // "Will not be remembered" belongs to the session it was said of: it goes when that session ends,
    // also when the failed save is only heard of afterwards.
    void notRememberedNoticeEndsWithTheSession_data() {
        // Sign-out or invalidation, with the failed save heard before the end or only after it:
        // four rows.
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("saveHeardAfterTheEnd");
        for (const bool signOut : {true, false}) {
            for (const bool late : {false, true})
                QTest::addRow("%s, save failure heard %s", signOut ? "sign-out" : "invalidation",
                              late ? "after it" : "before it")
                    << signOut << late;
        }
    }
    void notRememberedNoticeEndsWithTheSession() {
        QFETCH(bool, signOut);
        QFETCH(bool, saveHeardAfterTheEnd);
        // Every save fails as Locked. When the answer is held, the failure is only delivered after
        // the session has ended.
        m_secrets->replaceFailure = SecretBackend::Status::failure(
            2, QStringLiteral("Cannot create an item in a locked collection"), SecretBackend::Cause::Locked);
        m_secrets->holdAnswers = saveHeardAfterTheEnd;
        startSession();
        if (!saveHeardAfterTheEnd)
            QVERIFY(m_session->keyringNotice().startsWith("This sign-in will not be remembered"));
        if (signOut)
            m_session->clearSavedSession();
        else
            m_session->invalidateSessionDueToAuthenticationFailure("Your session expired. Sign in again.");
        // Delivers every held answer, including a late failed save, which must not bring the
        // notice back.
        while (m_secrets->releaseOne()) {
        }
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QCOMPARE(m_session->keyringNotice(), QString());
    }

    // No keyring service at all: nothing to unlock and nothing to wait for. The card says so and how to
    // get one; a sign-in works for the run and says it will not be remembered; a sign-out needs no
    // removal and leaves the first notice.
    void noKeyringServiceIsToldAsSuch() {
        // One NoService failure for read, replace and remove alike, as when nothing owns the
        // Secret Service's name.
        const auto none = SecretBackend::Status::failure(
            2, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), SecretBackend::Cause::NoService);
        m_secrets->readFailure = none;
        m_secrets->replaceFailure = none;
        m_secrets->removeFailure = none;

        // The read fails at once with NoService: Unreadable, with a notice that says how to get a
        // keyring.
        runTask(m_session->bootstrapFromSecureStore());
        QCOMPARE(m_session->savedTokenState(), SessionCoordinator::SavedTokenState::Unreadable);
        QCOMPARE(
            m_session->keyringNotice(),
            QStringLiteral("No keyring service is running, so a sign-in lasts only until Quillvane quits. "
                           "Install GNOME Keyring or KWallet to stay signed in."));
        // Matches both "Unlock" and "unlock": nothing is locked, so the notice never asks for
        // unlocking.
        QVERIFY(!m_session->keyringNotice().contains("nlock"));

        // The exchange still succeeds; only saving the token fails.
        QVERIFY(runTask(exchange("google", "identity", std::nullopt, std::nullopt, std::nullopt)));
        QVERIFY(m_session->activeSessionToken());
        QCOMPARE(m_session->keyringNotice(),
                 QStringLiteral("This sign-in will not be remembered: no keyring service is running. Install "
                                "GNOME Keyring or KWallet, then sign in again."));

        QSignalSpy signedOut(m_session.get(), &SessionCoordinator::signedOut);
        // With no service there is nothing to remove, so the sign-out completes at once despite
        // the failing removal.
        m_session->clearSavedSession();
        QCOMPARE(signedOut.count(), 1);
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        // Ending the sign-in leaves the notice about the missing keyring service in place.
        QCOMPARE(m_session->keyringNotice(), SessionCoordinator::noKeyringNotice());
    }

    void answerAfterTheCoordinatorIsGoneIsIgnored() {
        startSession();
        // Sends a refresh, then destroys the coordinator before its answer is handled.
        QCoro::Task<> refresh = m_session->refreshSession(true);
        m_session.reset();
        runTask(std::move(refresh)); // must not touch the destroyed coordinator
        // The request was sent and answered even though no coordinator remained to take it.
        QCOMPARE(sessionRequests(), 1);
    }

    void snapshotFromBeforeSignOutIsDiscarded() {
        startSession();
        // The generation before the sign-out tags the snapshot as belonging to the ended session.
        const quint64 sentIn = m_session->sessionGeneration();
        m_session->clearSavedSession();
        m_session->applySessionSnapshot(snapshot(4, "late-token", true), sentIn);
        QCOMPARE(m_session->activeSessionToken(), OptionalText());
        QVERIFY(m_secrets->items.empty());
        QVERIFY(!m_session->profile());
        QCOMPARE(m_session->statusText(), QStringLiteral("Saved session cleared."));
        // The dropped snapshot is logged with source=snapshot.
        QCOMPARE(RuntimeLogCapture::entriesStartingWith("INFO Discarded session answer"),
                 QStringList{
                     "INFO Discarded session answer from before sign-out or invalidation source=snapshot"});

        // A snapshot tagged with the current generation is adopted as usual.
        m_session->applySessionSnapshot(snapshot(4, "fresh-token", true), m_session->sessionGeneration());
        QCOMPARE(m_session->activeSessionToken(), OptionalText("fresh-token"));
    }
};

QTEST_GUILESS_MAIN(TestSessionCoordinator)
#include "tst_sessioncoordinator.moc"
