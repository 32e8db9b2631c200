// The composition root built with fakes for the desktop and the in-process stand-in backend: the wiring of
// the settings callbacks, the start-up bootstrap (once), the foreground refresh's 45 s rule on a manual
// clock, and sign-in through a provider flow the test answers.
#include "../signin/FakeSignInProvider.h"
#include "../stores/session/FakeSecretBackend.h"
#include "AppSettings.h"
#include "AuthStore.h"
#include "BackendClient.h"
#include "ConfigSyncCoordinator.h"
#include "ContainerFakes.h"
#include "DependencyContainer.h"
#include "DictationCoordinator.h"
#include "GlobalHotkeyService.h"
#include "KnowledgeBaseStore.h"
#include "ManualScheduler.h"
#include "PromptSettingsStore.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "SignInAttempts.h"
#include "StandinBackend.h"
#include "StorageNotices.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Tests the dependency container, built per test from fake desktop services and a platform table
// over an in-process HTTP backend, a temporary data folder and a manual clock. initTestCase starts
// the backend once, points the backend URL variable at it and installs the manual clock as the
// process clock. init gives each test a fresh folder, settings file, secret store, scheduler and
// counters, then build() wires callbacks that record permission reads, monitor lifetimes and
// launch-at-login refreshes before the container takes ownership of both service bundles. Tests
// then drive settings, bootstrap and activation, and check the results through backend request
// counts, those counters and the container's stores.
QList<HotkeyIntent> intentsOf(const QList<HotkeyBinding>& hotkeys) {
    QList<HotkeyIntent> intents;
    for (const HotkeyBinding& binding : hotkeys) {
        intents << binding.intent;
    }
    return intents;
}

} // namespace

// Fixture state lives in members so the callbacks captured by build() can read and count it, and
// init() resets all of it before each test builds a new container.
class TestDependencyContainer : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    // The backend's own URL, kept so a test can switch the setting away and then back to a
    // reachable address.
    QString m_base;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    // Shared with the fake desktop, so a test can seed a token before bootstrap or check that a
    // sign-out emptied the store.
    std::shared_ptr<FakeSecretBackend> m_secrets;
    // Installed as the process clock in initTestCase, so the session's 45 s rule is measured only
    // by m_clock.advance calls.
    ManualClock m_clock;
    // Built over the same manual clock, so scheduled work such as the cloud push runs only when a
    // test calls advance on it.
    std::unique_ptr<ManualScheduler> m_scheduler;

    PermissionsCoordinator::PermissionState m_microphone = PermissionsCoordinator::PermissionState::Granted;
    bool m_accessibility = true;
    int m_permissionReads = 0;
    // Created counts every monitor the container has started, and alive drops by one when a
    // monitor is destroyed. Together they show whether a mode change replaced, removed or kept the
    // monitor.
    int m_monitorsCreated = 0;
    int m_monitorsAlive = 0;
    int m_launchAtLoginRefreshes = 0;
    // Set through drivenButtons once the container starts a raw-input monitor, and empty before
    // that. A test calls it with a button number and a pressed flag to act as a mouse event.
    std::function<void(int, bool)> m_buttonCallback;

    // The answer the fake provider returns for each attempt. It stays pending until the test
    // resolves it, so a sign-in can be watched while still in progress.
    PendingValue<SignInIdentity> m_google;
    std::unique_ptr<DependencyContainer> m_container;

    // Dereferences without a check, so it is valid only between build() and the next reset of
    // m_container.
    DependencyContainer& container() { return *m_container; }

    // The permission lambdas read the members on every call, not at build time. A test can
    // therefore change m_microphone or m_accessibility after build() and before bootstrap and have
    // the change seen.
    void build() {
        ContainerPlatform platform = containerPlatform(
            *m_defaults, m_dir->path(),
            [this] {
                ++m_permissionReads;
                return m_microphone;
            },
            [this] { return m_accessibility; });
        platform.scheduler = m_scheduler.get();
        platform.refreshLaunchAtLogin = [this] { ++m_launchAtLoginRefreshes; };
        platform.signInProviders[SignInProviderId::Google] =
            std::make_shared<FakeSignInProvider>([this](SignInCancelToken) { return answerOf(m_google); });
        // Each monitor is counted when created, and its destroyed signal lowers the live count.
        // The connection uses this as context, so it is dropped if the fixture goes first.
        PlatformServices desktop =
            fakeDesktop(m_secrets, drivenButtons(m_buttonCallback, [this](RawInputMonitor& monitor) {
                            ++m_monitorsCreated;
                            ++m_monitorsAlive;
                            connect(&monitor, &QObject::destroyed, this, [this] { --m_monitorsAlive; });
                        }));
        // Both bundles are moved in. The container is built last so that every callback above is
        // already set when the container first calls one.
        m_container = std::make_unique<DependencyContainer>(std::move(desktop), std::move(platform));
    }

    // Writes the token under the default service and session account, where the container's secure
    // store looks. It must run before bootstrap, which reads it.
    void storeToken(const QString& token) {
        m_secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            token.toUtf8();
    }

private slots:
    // Runs once for the whole run. The URL variable is set before any container exists, so every
    // container built later starts against this backend.
    void initTestCase() {
        m_backend.start();
        m_base = QString::fromStdString(m_backend.baseUrl());
        qputenv("QUILLVANE_BACKEND_URL", m_base.toUtf8());
        Clock::setCurrent(&m_clock);
    }

    // Clears the process clock before m_clock, a member, is destroyed with the fixture.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }

    // A new temporary directory each time keeps settings and data folders from leaking between
    // tests. The backend reset clears recorded requests, so later counts start at zero.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("settings.json")));
        m_secrets = std::make_shared<FakeSecretBackend>();
        m_scheduler = std::make_unique<ManualScheduler>(m_clock);
        m_microphone = PermissionsCoordinator::PermissionState::Granted;
        m_accessibility = true;
        m_permissionReads = m_monitorsCreated = m_monitorsAlive = m_launchAtLoginRefreshes = 0;
        m_buttonCallback = nullptr;
        m_google = {};
        m_backend.reset();
        build();
    }

    // The container is destroyed before the backend is reset, so none of its objects outlive the
    // test that made them.
    void cleanup() {
        m_container.reset();
        m_backend.reset();
    }

    // ---- Wiring --------------------------------------------------------------------------------------

    void shortcutListFollowsTheSettings_data() {
        QTest::addColumn<bool>("smartEdit");
        QTest::addColumn<bool>("vdi");
        QTest::addColumn<QList<HotkeyIntent>>("expected");
        QTest::newRow("both extras off") << false << false << QList<HotkeyIntent>{HotkeyIntent::Dictation};
        QTest::newRow("both on") << true << true
                                 << QList<HotkeyIntent>{HotkeyIntent::Dictation, HotkeyIntent::SmartEdit,
                                                        HotkeyIntent::Vdi};
        QTest::newRow("typing only") << false << true
                                     << QList<HotkeyIntent>{HotkeyIntent::Dictation, HotkeyIntent::Vdi};
    }

    // smartEdit is first set to its opposite so the final call is a real change whatever the
    // stored default. Example for "typing only": smartEdit goes true then false and vdi becomes
    // true, so the list is Dictation, Vdi.
    void shortcutListFollowsTheSettings() {
        QFETCH(bool, smartEdit);
        QFETCH(bool, vdi);
        QFETCH(QList<HotkeyIntent>, expected);
        RuntimeLogCapture log;
        container().appSettings().setSmartEditHotkeyEnabled(!smartEdit);
        container().appSettings().setSmartEditHotkeyEnabled(smartEdit);
        container().appSettings().setVdiHotkeyEnabled(vdi);

        const QList<HotkeyBinding> hotkeys = container().globalHotkeyService().hotkeys();
        QCOMPARE(intentsOf(hotkeys), expected);
        // The dictation binding comes first and, when enabled, the VDI binding comes last, each
        // carrying the definition held in the settings.
        QCOMPARE(hotkeys.first().definition, container().appSettings().hotkey());
        if (vdi) {
            QCOMPARE(hotkeys.last().definition, container().appSettings().vdiHotkey());
        }
        // This test has no X display: the registration fails, is logged, and the list stays assigned.
        QVERIFY(!log.entriesStartingWith(QStringLiteral("ERROR Failed to re-register global hotkeys: "))
                     .isEmpty());
    }

    // Nothing listens on port 1 of the loopback address, so the first call fails in transport. A
    // count of one after switching back shows the URL is read per request and only the second call
    // arrived.
    void backendURLChangeReachesTheNextRequest() {
        container().appSettings().setBackendBaseURL(QUrl(QStringLiteral("http://127.0.0.1:1")));
        QVERIFY_THROWS_EXCEPTION(BackendTransportError, runTask(container().backendClient().getTutorials()));
        container().appSettings().setBackendBaseURL(QUrl(m_base));
        runTask(container().backendClient().getTutorials());
        QCOMPARE(m_backend.receivedCount("GET", "/api/tutorials"), 1);
    }

    void mouseModeSettingRestartsTheTrigger_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<MouseTriggerMode>("mode");
        QTest::newRow("empty") << QString() << MouseTriggerMode::Off;
        QTest::newRow("unknown") << "middle" << MouseTriggerMode::Off;
        QTest::newRow("ai_refinement") << "ai_refinement" << MouseTriggerMode::AiRefinement;
        QTest::newRow("unchanged dictation") << "dictation" << MouseTriggerMode::Dictation;
    }

    // Starts from dictation so exactly one monitor is alive. Example: raw "middle" maps to Off, so
    // alive drops to 0 and created is unchanged. Raw "dictation" keeps the mode, yet created still
    // rises by one because the trigger restarts.
    void mouseModeSettingRestartsTheTrigger() {
        QFETCH(QString, raw);
        QFETCH(MouseTriggerMode, mode);
        // The trigger deletes a replaced monitor on the next turn of the event loop.
        const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
        container().appSettings().setMouseShortcutMode(QStringLiteral("dictation"));
        settle();
        QCOMPARE(m_monitorsAlive, 1);
        const int created = m_monitorsCreated;

        container().appSettings().setMouseShortcutMode(raw);
        settle();
        QCOMPARE(container().mouseTriggerService().mode(), mode);
        // Restarted either way: the old monitor is gone, a new one exists unless the trigger is off.
        QCOMPARE(m_monitorsAlive, mode == MouseTriggerMode::Off ? 0 : 1);
        QCOMPARE(m_monitorsCreated, created + (mode == MouseTriggerMode::Off ? 0 : 1));
    }

    // A stored session plus bootstrap gives the container a session, and the backend reset
    // discards the bootstrap's requests. Three edits in three different stores within one
    // scheduler tick must produce a single POST once the scheduler moves 1 s.
    void everyEditSchedulesOneCloudPush() {
        const QString token = QString::fromStdString(m_backend.openSession());
        storeToken(token);
        runTask(container().bootstrap());
        m_backend.reset();

        container().appSettings().setAutoSpaceEnabled(!container().appSettings().autoSpaceEnabled());
        PromptSettings prompt = container().promptSettingsStore().settings();
        prompt.customPrompt = QStringLiteral("Keep my words.");
        container().promptSettingsStore().setSettings(prompt);
        container().knowledgeBaseStore().createDictionaryTerm(QStringLiteral("Quillvane"), QString());
        m_scheduler->advance(1s);
        QTRY_COMPARE(container().configSyncCoordinator().statusText(), ConfigSyncCoordinator::kSavedText);
        QCOMPARE(m_backend.receivedCount("POST", "/api/user/config"), 1);
    }

    void microsoftSignInNeedsAClientID_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("available");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("blank") << QByteArray(" \t\n") << false;
        QTest::newRow("set") << QByteArray(" 1234-abcd ") << true;
    }

    // A whitespace-only value counts as unset, while " 1234-abcd " counts as set despite its
    // padding. The variable is removed afterwards so later tests start without it.
    void microsoftSignInNeedsAClientID() {
        QFETCH(QByteArray, value);
        QFETCH(bool, available);
        if (value.isNull()) {
            qunsetenv("MICROSOFT_CLIENT_ID");
        } else {
            qputenv("MICROSOFT_CLIENT_ID", value);
        }
        QCOMPARE(DependencyContainer::microsoftSignInAvailable(), available);
        qunsetenv("MICROSOFT_CLIENT_ID");
    }

    // ---- Bootstrap and foreground --------------------------------------------------------------------

    void bootstrapRaisesOnboardingForAMissingPermission_data() {
        QTest::addColumn<PermissionsCoordinator::PermissionState>("microphone");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("onboarding");
        using S = PermissionsCoordinator::PermissionState;
        QTest::newRow("both granted") << S::Granted << true << false;
        QTest::newRow("no microphone") << S::ReviewInSettings << true << true;
        QTest::newRow("no X display") << S::Granted << false << true;
    }

    // Either missing permission raises the onboarding sheet, and bootstrap refreshes
    // launch-at-login exactly once. An activation re-reads both permissions and hides the sheet
    // when both are granted.
    void bootstrapRaisesOnboardingForAMissingPermission() {
        QFETCH(PermissionsCoordinator::PermissionState, microphone);
        QFETCH(bool, accessibility);
        QFETCH(bool, onboarding);
        m_microphone = microphone;
        m_accessibility = accessibility;
        runTask(container().bootstrap());
        QCOMPARE(container().permissionsCoordinator().showOnboarding(), onboarding);
        QCOMPARE(m_launchAtLoginRefreshes, 1);

        // Granting what was missing and coming back to the app hides the sheet again.
        m_microphone = PermissionsCoordinator::PermissionState::Granted;
        m_accessibility = true;
        runTask(container().handleAppDidBecomeActive());
        QVERIFY(!container().permissionsCoordinator().showOnboarding());
    }

    void bootstrapPullsOnlyWithAStoredToken_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("no stored token") << false;
        QTest::newRow("stored token") << true;
    }

    // Seeds mouse mode "vdi" into the settings file and rebuilds, so the new container reads it at
    // construction. The microphone is denied after build but before bootstrap, which reads it
    // through the lambda.
    void bootstrapPullsOnlyWithAStoredToken() {
        QFETCH(bool, stored);
        const QString token = QString::fromStdString(m_backend.openSession());
        if (stored) {
            storeToken(token);
        }
        m_defaults->setString(QStringLiteral("quillvane.mouse_shortcut_mode"), QStringLiteral("vdi"));
        m_container.reset();
        build();
        m_microphone = PermissionsCoordinator::PermissionState::NotGranted;
        RuntimeLogCapture log;

        runTask(container().bootstrap());
        QCOMPARE(m_backend.receivedCount("GET", "/api/user/config"), stored ? 1 : 0);
        QCOMPARE(container().sessionCoordinator().activeSessionToken().has_value(), stored);
        QCOMPARE(container().mouseTriggerService().mode(), MouseTriggerMode::Vdi);
        QCOMPARE(container().globalHotkeyService().hotkeys(), container().configuredHotkeys());
        QVERIFY(container().permissionsCoordinator().showOnboarding());
        // No log line may contain the session token.
        for (const QString& line : log.entries()) {
            QVERIFY2(!line.contains(token), qPrintable(line));
        }

        // The second call changes nothing: no pull, no session request, no onboarding raised again.
        container().permissionsCoordinator().setShowOnboarding(false);
        // Counting every request before and after a second bootstrap shows it sent nothing. The
        // launch-at-login count and the bootstrap log line each stay at one.
        const std::size_t before = m_backend.received().size();
        runTask(container().bootstrap());
        QCOMPARE(m_backend.received().size(), before);
        QVERIFY(!container().permissionsCoordinator().showOnboarding());
        QCOMPARE(m_launchAtLoginRefreshes, 1);
        QCOMPARE(log.entriesStartingWith(QStringLiteral("INFO Bootstrapping app container")).size(), 1);
    }

    // What an earlier version, another program or a slip left in the data folder: the folders are made
    // the user's only, and a plain file where Retry belongs is set aside (same bytes) with a line on Home,
    // so that a failed recording can be kept there.
    void startMakesTheDataFoldersTheUsersOnly_data() {
        QTest::addColumn<QString>("retry"); // what is at <data>/Retry: "file", "folder" or "" (nothing)
        QTest::newRow("data folder at 0755") << "";
        QTest::newRow("Retry folder at 0755") << "folder";
        QTest::newRow("a plain file where Retry belongs") << "file";
    }
    // The container is destroyed first because the folder work runs when it is built, so the
    // folder is prepared and then build() is called. StorageNotices is a singleton whose texts
    // outlive a container, so it is cleared here.
    void startMakesTheDataFoldersTheUsersOnly() {
        QFETCH(QString, retry);
        m_container.reset();
        StorageNotices::instance().clear();
        const QString data = m_dir->path(), retryPath = m_dir->filePath("Retry");
        const auto modeOf = [](const QString& path) {
            struct stat info {};
            // lstat does not follow a symlink, masking with 07777 keeps only the permission bits,
            // and -1 marks a path that is missing.
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
        if (retry == "folder") {
            QVERIFY(QDir().mkdir(retryPath));
            QVERIFY(::chmod(QFile::encodeName(retryPath).constData(), 0755) == 0);
        } else if (retry == "file") {
            QFile file(retryPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        build();

        QCOMPARE(modeOf(data), 0700);
        if (retry == "folder") {
            QCOMPARE(modeOf(retryPath), 0700);
        }
        // Hidden entries are included so a set-aside name with any prefix is still found.
        const QStringList aside = QDir(data).entryList({"Retry.corrupt-*"}, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(aside.size(), retry == "file" ? 1 : 0);
        if (retry == "file") {
            QVERIFY(!QFileInfo::exists(retryPath));
            QFile kept(QDir(data).filePath(aside.first()));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("not a folder"));
            QCOMPARE(StorageNotices::instance().texts(),
                     QStringList{retryPath +
                                 " was not a folder, so no recording could be kept for Retry. What "
                                 "was there is kept at " +
                                 QDir(data).filePath(aside.first())});
        } else {
            QCOMPARE(StorageNotices::instance().texts(), QStringList{});
        }
    }

    // Quit while the keyring still holds the start-up read (locked, prompting for its password): the
    // container goes, the read ends with it, and the start-up touches nothing of what went.
    void quitWhileTheKeyringIsStillReadEndsTheStartUp() {
        // holdAnswers keeps the keyring read pending, so the start-up task is still unfinished
        // when the container is destroyed. The task must then be finished without having requested
        // the configuration.
        storeToken(QString::fromStdString(m_backend.openSession()));
        m_secrets->holdAnswers = true;
        m_container.reset();
        build();
        QCoro::Task<> startUp = container().bootstrap();
        QVERIFY(!startUp.isReady());
        m_container.reset();
        QVERIFY(startUp.isReady());
        QCOMPARE(m_backend.receivedCount("GET", "/api/user/config"), 0);
    }

    // Example: bootstrap refreshes at t=0. Activation at 44.999 s sends nothing, and at 45 s it
    // refreshes (count 1). At 46 s only 1 s has passed since that refresh, so nothing is sent. At
    // 90 s it is 45 s again, giving count 2.
    void activationRefreshesAtMostOncePer45Seconds() {
        storeToken(QString::fromStdString(m_backend.openSession()));
        runTask(container().bootstrap()); // refreshes the session now
        m_backend.reset();

        const auto activateAfter = [this](std::chrono::milliseconds wait) {
            m_clock.advance(wait);
            runTask(container().handleAppDidBecomeActive());
            return m_backend.receivedCount("POST", "/api/session");
        };
        QCOMPARE(activateAfter(44999ms), 0);
        QCOMPARE(activateAfter(1ms), 1); // exactly 45 s after the refresh
        QCOMPARE(activateAfter(1s), 1);  // the refresh just happened
        QCOMPARE(activateAfter(44s), 2);
    }

    // Button 2 is pressed while signed out, so the coordinator offers the upgrade prompt. The
    // release is sent afterwards so the press and release stay paired.
    void middleButtonReachesTheCoordinator() {
        container().appSettings().setMouseShortcutMode(QStringLiteral("dictation"));
        runTask(container().bootstrap());
        QVERIFY(m_buttonCallback);
        // Signed out: the press reaches the coordinator, which asks the user to sign in.
        m_buttonCallback(2, true);
        QTRY_VERIFY(container().dictationCoordinator().upgradePrompt().has_value());
        m_buttonCallback(2, false);
    }

    // The backend refuses the saved session, at start-up or on a later refresh: it ends as a sign-out
    // does (saved token, identity, sync status) and the identity store says why.
    void refusedSessionEndsLikeASignOut_data() {
        QTest::addColumn<bool>("atStartUp");
        QTest::addColumn<bool>("atConfig");
        QTest::newRow("start-up refresh") << true << false;
        QTest::newRow("foreground refresh") << false << false;
        QTest::newRow("start-up configuration pull") << false << true;
    }
    // The seeded provider and display name show that the refusal clears them. Expected config
    // GETs: an unknown token is refused before any pull (0), a scripted 401 on the pull gives 1,
    // and a foreground refusal follows the bootstrap pull plus the activation's own pull (2).
    void refusedSessionEndsLikeASignOut() {
        QFETCH(bool, atStartUp);
        QFETCH(bool, atConfig);
        storeToken(atStartUp ? QStringLiteral("unknown-token")
                             : QString::fromStdString(m_backend.openSession()));
        m_defaults->setString(AuthStore::kProviderKey, QStringLiteral("apple"));
        m_defaults->setString(AuthStore::kDisplayNameKey, QStringLiteral("Ada"));
        m_container.reset();
        build();
        RuntimeLogCapture log;
        if (atConfig) {
            m_backend.scriptNext("/api/user/config", {401, R"({"error":"invalid session"})"});
        }
        runTask(container().bootstrap());
        if (!atStartUp && !atConfig) {
            QVERIFY(container().sessionCoordinator().activeSessionToken());
            m_backend.scriptNext("/api/session", {401, R"({"error":"invalid session"})"});
            m_clock.advance(45s);
            runTask(container().handleAppDidBecomeActive());
        }
        QVERIFY(!container().sessionCoordinator().activeSessionToken());
        QVERIFY(m_secrets->items.empty());
        QVERIFY(!container().authStore().provider() && !container().authStore().displayName());
        QVERIFY(!m_defaults->contains(AuthStore::kProviderKey));
        QCOMPARE(container().authStore().signInNotice(), AuthStore::kSessionEndedNotice);
        QCOMPARE(container().configSyncCoordinator().statusText(), ConfigSyncCoordinator::kIdleText);
        // (The activation pulls the configuration too; its answer, after the refusal, is dropped.)
        QCOMPARE(m_backend.receivedCount("GET", "/api/user/config"), atStartUp ? 0 : atConfig ? 1 : 2);
        QCOMPARE(log.entriesStartingWith(QStringLiteral("INFO Signed out after the backend refused")).size(),
                 1);

        // A failure that is not a refusal keeps the session.
        storeToken(QString::fromStdString(m_backend.openSession()));
        runTask(container().sessionCoordinator().bootstrapFromSecureStore());
        m_backend.scriptNext("/api/session", {503, R"({"error":"down"})"});
        runTask(container().sessionCoordinator().refreshSession(true));
        QVERIFY(container().sessionCoordinator().activeSessionToken());
        QVERIFY(!m_secrets->items.empty());
    }

    // With no session, an activation adds one permission read and sends no session request.
    void activationWithoutSessionOnlyRereadsPermissions() {
        runTask(container().bootstrap());
        const int reads = m_permissionReads;
        runTask(container().handleAppDidBecomeActive());
        QCOMPARE(m_permissionReads, reads + 1);
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
    }

    // The 404 makes the start-up pull fail while the session stays. After the backend reset the
    // route answers again, so the next activation repeats the pull even though a session refresh
    // is not yet due.
    void activationRetriesAFailedStartUpPull() {
        storeToken(QString::fromStdString(m_backend.openSession()));
        m_backend.setMissing("/api/user/config", 404); // started at login before the network was up
        runTask(container().bootstrap());
        ConfigSyncCoordinator& sync = container().configSyncCoordinator();
        QVERIFY2(sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix),
                 qPrintable(sync.statusText()));
        m_backend.reset();

        runTask(container().handleAppDidBecomeActive()); // within 45 s: no session refresh
        QTRY_COMPARE(sync.statusText(), ConfigSyncCoordinator::kUploadedText);
        QCOMPARE(m_backend.receivedCount("GET", "/api/user/config"), 1);
        QCOMPARE(m_backend.receivedCount("POST", "/api/session"), 0);
        // Activated again at once: it pulled moments ago, so it does not ask again.
        runTask(container().handleAppDidBecomeActive());
        // Waits 50 ms so a second pull, had one been started, would have arrived before the count
        // is checked.
        QTest::qWait(50);
        QCOMPARE(m_backend.receivedCount("GET", "/api/user/config"), 1);
    }

    // ---- Sign-in ----------------------------------------------------------------------------------------

    // The attempts run the flows the platform put in the provider table, and a success pulls the cloud
    // configuration.
    void signInRunsTheProviderFlowOfThePlatform() {
        // The attempt shows its opening status while the fake provider's answer is pending.
        // Resolving the identity lets the attempt finish, set the provider, pull the configuration
        // once and clear the active attempt.
        container().signInAttempts().start(SignInProviderId::Google);
        QCOMPARE(container().authStore().statusText(), QStringLiteral("Opening Google sign-in..."));
        m_google.resolve(SignInIdentity{QStringLiteral("google-id-token"), QStringLiteral("g@example.com"),
                                        std::nullopt, std::nullopt});
        QTRY_COMPARE(container().authStore().provider(), std::optional<QString>(QStringLiteral("google")));
        QTRY_COMPARE(m_backend.receivedCount("GET", "/api/user/config"), 1);
        QTRY_VERIFY(!container().signInAttempts().hasActiveAttempt());
    }
};

// The desktop is all fakes, so the session's display, sound server and keyring are never touched.
QTEST_MAIN(TestDependencyContainer)

#include "tst_dependency_container.moc"
