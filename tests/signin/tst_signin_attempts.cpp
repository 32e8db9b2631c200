// Sign-in attempts over the real stores and session, against the in-process stand-in backend, with
// providers whose browser flows the test answers: each provider's row from start to the recorded identity,
// one attempt at a time (a newer one supersedes the waiting one, whatever the older one hears later),
// provider errors shown once, and cancellation.
#include "../stores/session/FakeSecretBackend.h"
#include "AppSettings.h"
#include "AppleOAuthService.h"
#include "AuthStore.h"
#include "BackendClient.h"
#include "ConfigSyncCoordinator.h"
#include "FakeSignInProvider.h"
#include "KnowledgeBaseStore.h"
#include "ManualScheduler.h"
#include "PromptSettingsStore.h"
#include "RuntimeLogCapture.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "SignInAttempts.h"
#include "StandinBackend.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Registers SignInProviderId with Qt's meta-type system so the data-driven tests can carry it in
// QTest::addColumn columns and read it back with QFETCH.
Q_DECLARE_METATYPE(SignInProviderId)

namespace {

// Turns a test-held PendingValue into the QCoro task a sign-in flow must return. The task finishes
// with whatever identity the test resolves, or rethrows the exception the test fails it with,
// because that exception comes out of the co_await.
QCoro::Task<SignInIdentity> answerOf(PendingValue<SignInIdentity> pending) {
    co_return co_await pending;
}

// The stores and coordinators an attempt reports to, on the files of one folder, talking to one stand-in.
struct AttemptsRig {
    // Members are built in declaration order, not in the order of this initializer list. That is
    // what lets session use client and secureStore, and sync use the stores, scheduler and session
    // declared above it. The default opener does nothing, so rigs whose flows are all replaced
    // never open a page.
    AttemptsRig(
        const QString& baseUrl, const QString& folder, const SignInProviderReplacements& flows,
        UrlOpener openUrl = [](const QUrl&) {})
        : defaults(QDir(folder).filePath(QStringLiteral("settings.json"))), appSettings(defaults),
          promptSettings(defaults), knowledgeBase(folder), client(QUrl(baseUrl)),
          secrets(std::make_shared<FakeSecretBackend>()), secureStore(secrets), session(client, secureStore),
          auth(defaults), scheduler(clock),
          sync(client, appSettings, session, promptSettings, knowledgeBase, scheduler, folder),
          attempts(std::make_unique<SignInAttempts>(
              SignInProviders(SignInProviderContext{client, &network, std::move(openUrl)}, flows), auth,
              session, sync)) {}

    // One settings file in the test folder, read and written by appSettings, promptSettings and
    // auth alike.
    UserDefaults defaults;
    AppSettings appSettings;
    PromptSettingsStore promptSettings;
    KnowledgeBaseStore knowledgeBase;
    BackendClient client;
    QNetworkAccessManager network;
    // Held by shared pointer so the tests can read secrets->items directly and check which session
    // token was saved.
    std::shared_ptr<FakeSecretBackend> secrets;
    SecureStore secureStore;
    SessionCoordinator session;
    AuthStore auth;
    ManualClock clock;
    // Runs on the manual clock above rather than on its own timers; sync is the one member given
    // it.
    ManualScheduler scheduler;
    ConfigSyncCoordinator sync;
    // Declared last, so it is destroyed first, before the auth, session and sync objects it
    // reports to. Held by pointer so a test can destroy it alone while those stay alive.
    std::unique_ptr<SignInAttempts> attempts;
};

} // namespace

// init gives each test function a fresh folder, a reset backend and a new rig whose sign-in flows
// wait on answers the test settles by hand.
class TestSignInAttempts : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    // Recreated in every init, so each test's settings and knowledge-base files start empty.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AttemptsRig> m_rig;
    // One answer per provider, settled by the test; the flows ignore cancellation unless told otherwise
    // (a browser that came back just as the attempt was called off).
    std::map<SignInProviderId, PendingValue<SignInIdentity>> m_answers;
    // When true, each fake flow is wrapped in awaitUnlessCancelled, so cancelling the attempt ends
    // the flow at once instead of waiting for the test's answer.
    bool m_flowsEndOnCancel = false;
    // Providers whose flow was entered, in call order. A test can see how many flows ran and which
    // ones.
    QList<SignInProviderId> m_flowsCalled;
    // The cancel token handed to each flow, in call order. first() belongs to the first attempt
    // started in the test.
    QList<SignInCancelToken> m_flowTokens;
    // Every statusText seen through statusTextChanged, in emission order. It records the
    // intermediate texts that a later statusText() call would no longer show.
    QStringList m_authStatuses;

    SignInAttempts& attempts() { return *m_rig->attempts; }
    AuthStore& auth() { return m_rig->auth; }

    // Replaces every provider listed in SignInProviders::table() with a fake. Each fake records
    // that it ran and its token, then returns the answer stored under its own id. The lambda
    // copies id per row, so each fake reads its own entry in m_answers.
    void build() {
        SignInProviderReplacements flows;
        for (const SignInProviders::Row& row : SignInProviders::table()) {
            const SignInProviderId id = row.id;
            flows[id] = std::make_shared<FakeSignInProvider>([this, id](SignInCancelToken cancel) {
                m_flowsCalled << id;
                m_flowTokens << cancel;
                // m_answers[id] creates the entry if the test has not touched it yet. The test
                // later settles that same entry to finish the flow.
                return m_flowsEndOnCancel ? awaitUnlessCancelled(answerOf(m_answers[id]), cancel)
                                          : answerOf(m_answers[id]);
            });
        }
        // The rig must exist before the connect below, because auth() dereferences m_rig.
        m_rig =
            std::make_unique<AttemptsRig>(QString::fromStdString(m_backend.baseUrl()), m_dir->path(), flows);
        // The connection uses this as context and dies with each rig's AuthStore when the next
        // init replaces the rig, so statuses are never recorded twice.
        connect(&auth(), &AuthStore::statusTextChanged, this,
                [this] { m_authStatuses << auth().statusText(); });
    }

private slots:
    // The backend runs for the whole test case. Each test only resets its recorded requests,
    // scripted answers and delays.
    void initTestCase() { m_backend.start(); }

    // m_dir is created and the per-test records are cleared before build(), because build() reads
    // m_dir->path() and the new flows append to those lists.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_answers.clear();
        m_flowsEndOnCancel = false;
        m_flowsCalled.clear();
        m_flowTokens.clear();
        m_authStatuses.clear();
        m_backend.reset();
        build();
    }

    // The rig goes first, so any attempt still running is torn down while the backend it talks to
    // is still up.
    void cleanup() {
        m_rig.reset();
        m_backend.reset();
    }

    // Each provider's row: its flow runs, its name is in the texts, its key goes to the backend and is
    // stored with the identity, and the cloud configuration is pulled.
    void eachProviderSignsInWithItsOwnFlow_data() {
        // provider is the id passed to start(). key is the name sent as auth_provider and stored
        // by auth. label is the name shown in the status texts.
        QTest::addColumn<SignInProviderId>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("apple") << SignInProviderId::Apple << "apple"
                               << "Apple";
        QTest::newRow("google") << SignInProviderId::Google << "google"
                                << "Google";
        QTest::newRow("microsoft") << SignInProviderId::Microsoft << "microsoft"
                                   << "Microsoft";
    }
    void eachProviderSignsInWithItsOwnFlow() {
        QFETCH(SignInProviderId, provider);
        QFETCH(QString, key);
        QFETCH(QString, label);
        // The flow is entered and the "Opening" status is set before start() returns, which is why
        // these checks need no QTRY.
        attempts().start(provider);
        QCOMPARE(m_flowsCalled, QList<SignInProviderId>{provider});
        QCOMPARE(auth().statusText(), "Opening " + label + " sign-in...");
        QVERIFY(attempts().hasActiveAttempt());

        // No picture is given, so the identity carries only token, email and name.
        m_answers[provider].resolve(SignInIdentity{key + "-id-token", QStringLiteral("ada@example.test"),
                                                   QStringLiteral("Ada"), std::nullopt});
        // QTRY, because the session exchange and the configuration pull go over HTTP and finish
        // later in the event loop.
        QTRY_COMPARE(auth().provider(), std::optional<QString>(key));
        QCOMPARE(auth().email(), std::optional<QString>(QStringLiteral("ada@example.test")));
        QCOMPARE(auth().displayName(), std::optional<QString>(QStringLiteral("Ada")));
        QTRY_COMPARE(m_backend.receivedCount("GET", "/api/user/config"), 1);
        QTRY_VERIFY(!attempts().hasActiveAttempt());
        const auto session = m_backend.lastRequest("/api/session");
        QVERIFY(session);
        // Parses the session request as the backend recorded it. Both the provider key and the
        // flow's token must be in its JSON body.
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(session->body)).object();
        QCOMPARE(body.value("auth_provider").toString(), key);
        QCOMPARE(body.value("id_token").toString(), key + "-id-token");
    }

    // The providers' own flows: "Opening …" until the page is in the browser, then the status says that
    // the browser waits for the user, for as long as it does.
    void statusSaysTheBrowserWaitsOnceThePageIsOpen_data() {
        QTest::addColumn<SignInProviderId>("provider");
        QTest::addColumn<QString>("label");
        QTest::newRow("apple") << SignInProviderId::Apple << "Apple";
        QTest::newRow("google") << SignInProviderId::Google << "Google";
        QTest::newRow("microsoft") << SignInProviderId::Microsoft << "Microsoft";
    }
    void statusSaysTheBrowserWaitsOnceThePageIsOpen() {
        QFETCH(SignInProviderId, provider);
        QFETCH(QString, label);
        // The real Google and Microsoft flows need a client secret file and a client id before
        // they can build an authorization URL. Apple gets its URL from the backend.
        QFile secret(m_dir->filePath("google_client_secret.json"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(R"({"installed":{"client_id":"desktop.apps","client_secret":"secret"}})");
        secret.close();
        qputenv("GOOGLE_CLIENT_SECRETS_FILE", secret.fileName().toUtf8());
        qputenv("MICROSOFT_CLIENT_ID", "ms-client");
        // The page is never loaded: the browser stays with the user, who does not finish.
        QStringList statusWhenOpened;
        // The old rig is dropped first. The new one has no replaced flows, so the real providers
        // run, and its opener records the status at the moment each page is handed to the browser.
        m_rig.reset();
        m_rig = std::make_unique<AttemptsRig>(QString::fromStdString(m_backend.baseUrl()), m_dir->path(),
                                              SignInProviderReplacements{},
                                              [&](const QUrl&) { statusWhenOpened << auth().statusText(); });

        attempts().start(provider);
        const QString waiting = "Your browser is waiting for you to sign in with " + label + "...";
        QTRY_COMPARE(auth().statusText(), waiting);
        // The opener ran exactly once, while the status still said "Opening".
        QCOMPARE(statusWhenOpened, QStringList{"Opening " + label + " sign-in..."});
        QCOMPARE(auth().signInNotice(), waiting);
        QVERIFY(auth().isAuthenticating());

        // Cancelling ends the wait; the status then names the provider and invites a retry.
        attempts().cancel();
        QTRY_COMPARE(auth().statusText(), label + " sign-in cancelled. Try again.");
        // Removes the variables again, because this file's init does not reset the environment for
        // later tests.
        qunsetenv("GOOGLE_CLIENT_SECRETS_FILE");
        qunsetenv("MICROSOFT_CLIENT_ID");
    }

    void newAttemptSupersedesTheWaitingOne() {
        // Captures runtime log lines for the test's duration, so the check below can prove that
        // Apple's late failure was never logged as an error.
        RuntimeLogCapture log;
        attempts().start(SignInProviderId::Apple);
        QCOMPARE(auth().statusText(), QStringLiteral("Opening Apple sign-in..."));
        // Remembered so the check below can show that the second start() made a new attempt rather
        // than reusing Apple's.
        const std::optional<QUuid> appleAttempt = attempts().activeAttemptID();

        attempts().start(SignInProviderId::Google);
        // mid(1) skips "Opening Apple sign-in...". Starting Google while Apple waits first reports
        // Apple as cancelled and then opens Google's page.
        QCOMPARE(m_authStatuses.mid(1),
                 (QStringList{QStringLiteral("Apple sign-in cancelled. Starting Google sign-in..."),
                              QStringLiteral("Opening Google sign-in...")}));
        QVERIFY(attempts().activeAttemptID() != appleAttempt);
        // Apple's flow, entered first, holds the first token. Superseding it cancels that token.
        QVERIFY(m_flowTokens.first().isCancelled());

        // Apple's flow fails later: nobody is told.
        m_answers[SignInProviderId::Apple].fail(
            std::make_exception_ptr(AppleOAuthError::callbackFailed(QStringLiteral("late"))));
        // Gives the event loop time to deliver Apple's failure. The status must still be Google's.
        QTest::qWait(50);
        QCOMPARE(auth().statusText(), QStringLiteral("Opening Google sign-in..."));
        QVERIFY(log.entriesStartingWith(QStringLiteral("ERROR Apple sign-in failed")).isEmpty());

        // Google's result completes the sign-in and pulls the cloud configuration.
        m_answers[SignInProviderId::Google].resolve(
            SignInIdentity{QStringLiteral("google-id-token"), QStringLiteral("g@example.com"),
                           QStringLiteral("Gee"), QStringLiteral("https://example.com/g.png")});
        QTRY_COMPARE(auth().provider(), std::optional<QString>(QStringLiteral("google")));
        QCOMPARE(auth().email(), std::optional<QString>(QStringLiteral("g@example.com")));
        QVERIFY(!auth().isAuthenticating());
        QTRY_COMPARE(m_backend.receivedCount("GET", "/api/user/config"), 1);
        QTRY_VERIFY(!attempts().hasActiveAttempt());
        const auto session = m_backend.lastRequest("/api/session");
        // The picture URL reaches the session request. A plain substring search on the raw body is
        // enough here.
        QVERIFY(session && session->body.find("https://example.com/g.png") != std::string::npos);

        // A new attempt after the finished one cancels nothing.
        m_authStatuses.clear();
        attempts().start(SignInProviderId::Microsoft);
        // Only one status is emitted: with no attempt running, nothing is reported as cancelled.
        QCOMPARE(m_authStatuses, QStringList{QStringLiteral("Opening Microsoft sign-in...")});
    }

    void attemptWithoutProviderLabelIsCalledPrevious() {
        // Begins authentication on the store directly, with an empty provider label and without an
        // attempt. The next start() then has no name for what it cancels.
        auth().beginAuth(QString());
        attempts().start(SignInProviderId::Microsoft);
        QVERIFY(m_authStatuses.contains(
            QStringLiteral("Previous sign-in cancelled. Starting Microsoft sign-in...")));
    }

    void providerErrorsOfTheCurrentAttemptAreShown_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        QTest::newRow("cancelled") << "cancelled"
                                   << "Apple sign-in cancelled. Try again.";
        // Maps the error from AppleOAuthError::authCancelled() to the timeout sentence, whatever
        // that method's name says.
        QTest::newRow("failed")
            << "timed out"
            << "Apple sign-in failed: It took too long to hear back from the browser. Try again.";
        // The provider's own sentence already starts with the prefix: it is not said twice.
        QTest::newRow("refused by the user") << "denied"
                                             << "Apple sign-in failed: The user cancelled the sign-in.";
    }

    void providerErrorsOfTheCurrentAttemptAreShown() {
        QFETCH(QString, error);
        QFETCH(QString, status);
        attempts().start(SignInProviderId::Apple);
        // Selects the exception by row: SignInCancelled, authCancelled(), or callbackFailed
        // carrying a text that already has the prefix.
        m_answers[SignInProviderId::Apple].fail(
            error == "cancelled"   ? std::make_exception_ptr(SignInCancelled())
            : error == "timed out" ? std::make_exception_ptr(AppleOAuthError::authCancelled())
                                   : std::make_exception_ptr(AppleOAuthError::callbackFailed(QStringLiteral(
                                         "Apple sign-in failed: The user cancelled the sign-in."))));
        QTRY_COMPARE(auth().statusText(), status);
        QVERIFY(!auth().isAuthenticating());
        QVERIFY(!attempts().hasActiveAttempt());
        // A failed flow never reaches the session exchange.
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
    }

    void supersededProviderSuccessMakesNoSessionCall() {
        attempts().start(SignInProviderId::Apple);
        attempts().start(SignInProviderId::Google);
        // Apple's flow succeeds only after Google has superseded it. The wait below gives that
        // result time to be ignored.
        m_answers[SignInProviderId::Apple].resolve(SignInIdentity{
            QStringLiteral("apple-id-token"), QStringLiteral("a@example.com"), std::nullopt, std::nullopt});
        QTest::qWait(100);
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
        // No session token exists, so nothing from the superseded Apple result was stored.
        QVERIFY(!m_rig->session.activeSessionToken());
        QCOMPARE(auth().statusText(), QStringLiteral("Opening Google sign-in..."));
    }

    void newestAttemptWinsWhenAnOlderSessionAnswerArrivesLate() {
        RuntimeLogCapture log;
        // Apple's exchange is slow; it is still in flight when the user starts Google.
        m_backend.setDelay("/api/session", 700ms);
        attempts().start(SignInProviderId::Apple);
        m_answers[SignInProviderId::Apple].resolve(SignInIdentity{
            QStringLiteral("apple-id-token"), QStringLiteral("a@example.com"), std::nullopt, std::nullopt});
        // The delay is lifted only after Apple's request has reached the backend. Google's
        // exchange then answers at once, ahead of Apple's.
        QTRY_COMPARE(m_backend.receivedCount("POST", "/api/session"), 1);
        m_backend.setDelay("/api/session", 0ms);

        attempts().start(SignInProviderId::Google);
        m_answers[SignInProviderId::Google].resolve(SignInIdentity{
            QStringLiteral("google-id-token"), QStringLiteral("g@example.com"), std::nullopt, std::nullopt});
        QTRY_COMPARE(auth().provider(), std::optional<QString>(QStringLiteral("google")));
        // Apple's answer comes after Google's and is dropped: the stored session, the session's profile and
        // the shown identity all belong to Google.
        QTRY_VERIFY(!log.entriesStartingWith(QStringLiteral("INFO Discarded session answer")).isEmpty());
        // Gives any work after the discard time to run before the stored state is read.
        QTest::qWait(50);
        const std::optional<QString> token = m_rig->session.activeSessionToken();
        QVERIFY(token);
        QCOMPARE(m_rig->session.profile()->email, std::optional<QString>(QStringLiteral("g@example.com")));
        QCOMPARE(auth().email(), std::optional<QString>(QStringLiteral("g@example.com")));
        // Reads the secret store behind SecureStore. The saved token must equal the active one, so
        // Apple's late answer never overwrote it.
        const QByteArray saved = m_rig->secrets->items[std::make_pair(
            SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount)];
        QCOMPARE(saved, token->toUtf8());
    }

    // Cancelling ends the attempt as cancelled when its flow stops at once; a result that still arrives
    // (the browser came back just then) signs nobody in.
    void cancelledAttemptIgnoresALateResult_data() {
        QTest::addColumn<bool>("flowEndsOnCancel");
        QTest::newRow("flow ends at once") << true;
        QTest::newRow("flow finishes anyway") << false;
    }
    void cancelledAttemptIgnoresALateResult() {
        QFETCH(bool, flowEndsOnCancel);
        // Set before start(), because the flow chooses its wrapping when it is entered.
        m_flowsEndOnCancel = flowEndsOnCancel;
        attempts().start(SignInProviderId::Google);
        attempts().cancel();
        QVERIFY(m_flowTokens.first().isCancelled());
        // Only a flow that ends on cancel gives the attempt a cancelled ending at once. Otherwise
        // the attempt stays until its flow returns.
        if (flowEndsOnCancel) {
            QTRY_COMPARE(auth().statusText(), QStringLiteral("Google sign-in cancelled. Try again."));
            QVERIFY(!auth().isAuthenticating());
            QVERIFY(!attempts().hasActiveAttempt());
        }

        // The identity arrives after cancellation. In both rows it must cause no session request
        // and no signed-in provider.
        m_answers[SignInProviderId::Google].resolve(SignInIdentity{
            QStringLiteral("google-id-token"), QStringLiteral("g@example.com"), std::nullopt, std::nullopt});
        QTRY_VERIFY(!attempts().hasActiveAttempt());
        QTest::qWait(50);
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
        QVERIFY(!auth().provider());
        QVERIFY(!m_rig->session.activeSessionToken());
    }

    // An attempt still waiting when the app goes is called off, and what its flow hears later touches
    // nothing that is gone.
    void destroyingCancelsTheRunningAttempt() {
        attempts().start(SignInProviderId::Microsoft);
        // Destroys only the attempts object. Its flow's token must be cancelled by the time the
        // reset returns.
        m_rig->attempts.reset();
        QVERIFY(m_flowTokens.first().isCancelled());
        // Settles the destroyed attempt's flow. The wait lets that result run, and it must neither
        // call the backend nor write a status.
        m_answers[SignInProviderId::Microsoft].resolve(
            SignInIdentity{QStringLiteral("microsoft-id-token"), std::nullopt, std::nullopt, std::nullopt});
        QTest::qWait(50);
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
        // The status is left as the destroyed attempt last set it; destruction writes no cancelled
        // text.
        QCOMPARE(auth().statusText(), QStringLiteral("Opening Microsoft sign-in..."));
    }
};

// Runs with a QCoreApplication, which is enough for the event loop driven by QTRY and qWait.
QTEST_GUILESS_MAIN(TestSignInAttempts)

#include "tst_signin_attempts.moc"
