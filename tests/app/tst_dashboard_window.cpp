// The dashboard window on the offscreen platform, built on a container with fakes for the desktop and the
// in-process stand-in backend: it shows the dashboard, the settings request (Ctrl+, or the app-wide signal)
// selects the settings section, the sidebar's sign-in buttons start the container's attempts and say how
// they went, a saved session the backend refuses leaves the sign-in buttons offered again, a recording
// refused for want of a session brings the hidden dashboard up with the sign-in prompt, signing out puts
// the sync status back to idle, and closing without a tray quits.
#include "../signin/FakeBrowser.h"
#include "../signin/FakeSignInProvider.h"
#include "../stores/session/FakeSecretBackend.h"
#include "AccountRules.h"
#include "AppNavigation.h"
#include "AppSettings.h"
#include "AppShell.h"
#include "AppUpdater.h"
#include "AppleSignInButton.h"
#include "AuthStore.h"
#include "BackendClient.h"
#include "ConfigSyncCoordinator.h"
#include "ContainerFakes.h"
#include "DashboardSidebar.h"
#include "DashboardView.h"
#include "DashboardWindow.h"
#include "DependencyContainer.h"
#include "DictationCoordinator.h"
#include "ElidedLabel.h"
#include "GeometryCheck.h"
#include "KnowledgeBaseStore.h"
#include "LaunchAtLoginManager.h"
#include "PermissionsOnboardingDialog.h"
#include "RunTask.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "SignInAttempts.h"
#include "StandinBackend.h"
#include "SyncWording.h"
#include "TrayPanel.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// Where the pictures of the sidebar go: QUILLVANE_GALLERY_DIR when set, else beside the test.
QString pictureFolder() {
    const QString folder = qEnvironmentVariableIsSet("QUILLVANE_GALLERY_DIR")
                               ? qEnvironmentVariable("QUILLVANE_GALLERY_DIR")
                               : QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    QDir().mkpath(folder);
    return folder;
}

bool shownIn(QWidget* root, const QString& name) {
    QWidget* widget = root->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(root);
}

QString noticeOf(QWidget* root) {
    auto* notice = root->findChild<ElidedLabel*>(QStringLiteral("signInNotice"));
    return notice && notice->isVisibleTo(root) ? notice->text() : QString();
}

// The dashboard windows that exist, shown or not.
qsizetype dashboards() {
    qsizetype count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += qobject_cast<DashboardWindow*>(widget) ? 1 : 0;
    }
    return count;
}

} // namespace

class TestDashboardWindow : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<FakeSecretBackend> m_secrets;
    std::unique_ptr<DependencyContainer> m_container;
    std::function<void(int, bool)> m_mouseButton;
    QStringList m_providersCalled;
    int m_launchAtLoginRefreshes = 0;
    PendingValue<SignInIdentity> m_apple;
    PendingValue<SignInIdentity> m_google;
    PendingValue<SignInIdentity> m_microsoft;

    DependencyContainer& container() { return *m_container; }

    std::optional<QByteArray> savedToken() const {
        return m_secrets->item(SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount);
    }

    // The window at its minimum and default sizes, as PNGs of the whole window and of the sidebar; the
    // sign-in notice must lie inside the sidebar, below the last sign-in button, at both.
    void writeSidebarPictures(DashboardWindow& window, const QString& name) {
        const QList<std::pair<QString, QSize>> sizes{
            {QStringLiteral("minimum"), window.minimumSizeHint()},
            {QStringLiteral("default"), DashboardWindow::kDefaultSize}};
        for (const auto& [label, size] : sizes) {
            window.resize(size);
            QApplication::processEvents();
            auto* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
            auto* notice = window.findChild<ElidedLabel*>(QStringLiteral("signInNotice"));
            auto* microsoft = window.findChild<QWidget*>(QStringLiteral("microsoftSignInButton"));
            // The layout settles over a few passes of the event loop (heights follow the new width).
            QTRY_VERIFY2_WITH_TIMEOUT(
                notice->height() >= notice->heightForWidth(notice->width()),
                qPrintable(QStringLiteral("%1: notice %2 high, needs %3, sidebar %4 high")
                               .arg(label)
                               .arg(notice->height())
                               .arg(notice->heightForWidth(notice->width()))
                               .arg(sidebar->height())),
                5000);
            const QString stem = QDir(pictureFolder()).filePath(name + QLatin1Char('-') + label);
            QVERIFY(window.grab().save(stem + QStringLiteral(".png")));
            QVERIFY(sidebar->grab().save(stem + QStringLiteral("-sidebar.png")));
            const QRect noticeArea(notice->mapTo(sidebar, QPoint(0, 0)), notice->size());
            const QRect microsoftArea(microsoft->mapTo(sidebar, QPoint(0, 0)), microsoft->size());
            QVERIFY2(sidebar->rect().contains(noticeArea),
                     qPrintable(label + QStringLiteral(": notice outside the sidebar")));
            QVERIFY2(noticeArea.top() >= microsoftArea.bottom(),
                     qPrintable(label + QStringLiteral(": notice over the buttons")));
            qInfo("wrote %s.png (window %dx%d)", qPrintable(stem), window.width(), window.height());
        }
        window.resize(DashboardWindow::kDefaultSize);
    }

    // The cloud of the account with that e-mail address, as the account's other computer reaches it.
    QString accountSession(const QString& email) {
        BackendClient otherComputer{QUrl(QString::fromStdString(m_backend.baseUrl()))};
        SessionRequest request;
        request.id_token = QStringLiteral("other-computer-") + email;
        request.auth_provider = QStringLiteral("google");
        request.client_platform = QStringLiteral("linux");
        request.profile = UserProfileDTO{email, std::nullopt, std::nullopt};
        return runTask(otherComputer.establishSession(request)).session_token.value_or(QString());
    }
    QStringList cloudTerms(const QString& email) {
        BackendClient otherComputer{QUrl(QString::fromStdString(m_backend.baseUrl()))};
        const ConfigResponseDTO answer =
            runTask(otherComputer.getUserConfig(accountSession(email), std::nullopt));
        QStringList terms;
        for (const DictionaryEntryDTO& entry :
             answer.config.dictionary.value_or(QList<DictionaryEntryDTO>{})) {
            terms << entry.term;
        }
        terms.sort();
        return terms;
    }
    void seedCloudTerms(const QString& email, const QStringList& terms) {
        BackendClient otherComputer{QUrl(QString::fromStdString(m_backend.baseUrl()))};
        ConfigEnvelopeDTO envelope;
        envelope.session_token = accountSession(email);
        QList<DictionaryEntryDTO> entries;
        for (const QString& term : terms) {
            DictionaryEntryDTO entry;
            entry.term = term;
            entries << entry;
        }
        envelope.config.dictionary = entries;
        runTask(otherComputer.updateUserConfig(envelope));
    }
    QStringList localTerms() {
        QStringList terms;
        for (const DictionaryTerm& term : container().knowledgeBaseStore().dictionaryTerms()) {
            terms << term.term;
        }
        terms.sort();
        return terms;
    }

    // The container over the fakes; with `browser`, Apple's sign-in is the real flow against the stand-in,
    // with that browser playing the user.
    void build(FakeBrowser* browser = nullptr) {
        m_container.reset();
        ContainerPlatform platform = containerPlatform(*m_defaults, m_dir->path());
        if (browser) {
            platform.urlOpener = browser->opener();
        }
        if (!browser) {
            platform.signInProviders[SignInProviderId::Apple] =
                std::make_shared<FakeSignInProvider>([this](SignInCancelToken) {
                    m_providersCalled << QStringLiteral("apple");
                    return answerOf(m_apple);
                });
        }
        platform.signInProviders[SignInProviderId::Google] =
            std::make_shared<FakeSignInProvider>([this](SignInCancelToken) {
                m_providersCalled << QStringLiteral("google");
                return answerOf(m_google);
            });
        platform.signInProviders[SignInProviderId::Microsoft] =
            std::make_shared<FakeSignInProvider>([this](SignInCancelToken) {
                m_providersCalled << QStringLiteral("microsoft");
                return answerOf(m_microsoft);
            });
        PlatformServices desktop = fakeDesktop(m_secrets, drivenButtons(m_mouseButton));
        m_container = std::make_unique<DependencyContainer>(std::move(desktop), std::move(platform));
    }

private slots:
    void initTestCase() {
        m_backend.start();
        qputenv("QUILLVANE_BACKEND_URL", QByteArray::fromStdString(m_backend.baseUrl()));
    }

    void init() {
        m_backend.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("settings.json")));
        m_secrets = std::make_shared<FakeSecretBackend>();
        m_mouseButton = nullptr;
        m_providersCalled.clear();
        m_launchAtLoginRefreshes = 0;
        m_apple = {};
        m_google = {};
        m_microsoft = {};
        build();
    }

    void cleanup() {
        AppNavigation::instance().setDashboardProvider({});
        m_container.reset();
        qunsetenv("MICROSOFT_CLIENT_ID");
    }

    void showsTheDashboardInTheFrame() {
        DashboardWindow window(container(), [this] { ++m_launchAtLoginRefreshes; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Its default size, as far as the screen's free area (less the frame) allows.
        const QSize frame = window.frameGeometry().size() - window.size();
        QCOMPARE(window.size(),
                 DashboardWindow::kDefaultSize.boundedTo(window.screen()->availableSize() - frame));
        auto* scroller = window.findChild<QScrollArea*>(QStringLiteral("dashboardScroller"));
        QVERIFY(scroller && scroller->widget() == window.view());
        QCOMPARE(window.view()->size(), scroller->viewport()->size()); // it fills the window
        auto* sidebar = window.findChild<DashboardSidebar*>(QStringLiteral("sidebar"));
        QVERIFY(sidebar && sidebar->isVisible());
        QCOMPARE(window.selectedSection(), "home");
        // The launch-at-login state is read again on every show.
        QCOMPARE(m_launchAtLoginRefreshes, 1);
        window.hide();
        window.show();
        QCOMPARE(m_launchAtLoginRefreshes, 2);
        // One Apple button, the shared one, on the sidebar.
        const auto apples = window.findChildren<QPushButton*>(QStringLiteral("appleSignInButton"));
        QCOMPARE(apples.size(), 1);
        QVERIFY(qobject_cast<AppleSignInButton*>(apples.first()));
    }

    // The window keeps within its screen's free area, every page in it is whole (it scrolls where the
    // window is too small for it: down in the page and the sidebar, sideways in the window below the
    // dashboard's minimum width), and each sign-in button, as it takes the focus, is whole inside the
    // window. fitsEveryScreen runs this on screens of each size, scale and font.
    void fitsTheScreen() {
        DashboardWindow window(container());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QRect free = window.screen()->availableGeometry();
        const QString where = QStringLiteral("%1x%2 on %3x%4")
                                  .arg(window.frameGeometry().width())
                                  .arg(window.frameGeometry().height())
                                  .arg(free.width())
                                  .arg(free.height());
        QVERIFY2(free.contains(window.frameGeometry()), qPrintable(where));
        QVERIFY2(window.minimumSize().height() <= free.height() &&
                     window.minimumSize().width() <= free.width(),
                 qPrintable(where));
        DashboardView* view = window.view();
        auto* scroller = window.findChild<QScrollArea*>(QStringLiteral("dashboardScroller"));
        QVERIFY(scroller);
        // The dashboard is never squeezed below its minimum width: the window scrolls it sideways, and
        // only then, and never up and down.
        QVERIFY2(view->width() >= DashboardView::minimumSizeForText().width(), qPrintable(where));
        QCOMPARE(scroller->horizontalScrollBar()->maximum() > 0,
                 scroller->viewport()->width() < DashboardView::minimumSizeForText().width());
        QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
        const auto faults = [view] {
            geometry_check::GeometryCheck check{view, {}};
            check.walk(view);
            return check.faults;
        };
        for (const AppSection section : AppSections::all()) {
            window.selectSection(AppSections::toRaw(section));
            // The layouts settle over a few passes of the event loop (and the tutorials arrive).
            QStringList found;
            QTRY_VERIFY2_WITH_TIMEOUT((found = faults()).isEmpty(),
                                      qPrintable(AppSections::toRaw(section) + QStringLiteral(": ") +
                                                 found.join(QLatin1Char('\n'))),
                                      3000);
        }
        // The permissions sheet, the tallest presentation, over the page: whole, scrolling in its panel
        // where the window is short.
        container().permissionsCoordinator().setShowOnboarding(true);
        QTRY_VERIFY(window.findChild<PermissionsOnboardingDialog*>());
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT((found = faults()).isEmpty(),
                                  qPrintable(QStringLiteral("onboarding: ") + found.join(QLatin1Char('\n'))),
                                  3000);
        container().permissionsCoordinator().setShowOnboarding(false);
        window.selectSection(QStringLiteral("home"));
        auto* column = window.findChild<QScrollArea*>(QStringLiteral("sidebarColumn"));
        QVERIFY(column);
        for (const char* name : {"appleSignInButton", "googleSignInButton", "microsoftSignInButton"}) {
            auto* button = window.findChild<QWidget*>(QLatin1String(name));
            QVERIFY(button && button->isVisible());
            if (!button->isEnabled()) {
                // No stop for the focus (Microsoft sign-in not set up): the column scrolls down to it.
                column->ensureWidgetVisible(button, 0, 0);
            }
            button->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY2(button->visibleRegion().boundingRect() == button->rect(), name);
            const QRect shown(button->mapTo(scroller->viewport(), QPoint(0, 0)), button->size());
            if (!scroller->viewport()->rect().contains(shown)) {
                scroller->ensureWidgetVisible(button, 0, 0);
            }
            QVERIFY2(scroller->viewport()->rect().contains(
                         QRect(button->mapTo(scroller->viewport(), QPoint(0, 0)), button->size())),
                     name);
        }
    }

    // fitsTheScreen on each screen a user has: 1280 x 800 and 1920 x 1080 at 100, 125, 150 and 200 %, and
    // with a 14 pt desktop font. Each row is a program of its own, as the screen and its scale are the
    // program's.
    void fitsEveryScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("fontPoints");
        for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
            for (const char* scale : {"1", "1.25", "1.5", "2"}) {
                QTest::addRow("%dx%d at %s", screen.width(), screen.height(), scale)
                    << screen << QString::fromLatin1(scale) << 0;
            }
            QTest::addRow("%dx%d with a 14 pt font", screen.width(), screen.height())
                << screen << QStringLiteral("1") << 14;
        }
        QTest::addRow("1280x800 at 1.5 with a 14 pt font") << QSize(1280, 800) << QStringLiteral("1.5") << 14;
    }
    void fitsEveryScreen() {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(int, fontPoints);
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("screen.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(screen.width())
                .arg(screen.height())
                .toUtf8());
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + config.fileName());
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.insert(QStringLiteral("QUILLVANE_TEST_FONT_POINTS"), QString::number(fontPoints));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("fitsTheScreen")});
        QVERIFY(child.waitForFinished(240000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }

    void settingsRequestSelectsTheSettingsSection() {
        DashboardWindow window(container());
        AppNavigation::instance().setDashboardProvider([&]() -> QWidget* { return &window; });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(window.selectedSection(), "settings");

        window.selectSection(QStringLiteral("home"));
        QSignalSpy changed(&window, &DashboardWindow::selectedSectionChanged);
        emit AppNavigation::instance().settingsRequested();
        QCOMPARE(window.selectedSection(), "settings");
        QCOMPARE(changed.size(), 1);

        // From a hidden window (closed while the tray keeps the app): shown again on settings.
        window.selectSection(QStringLiteral("home"));
        window.close();
        QVERIFY(!window.isVisible());
        AppNavigation::showSettings();
        QVERIFY(window.isVisible());
        QCOMPARE(window.selectedSection(), "settings");
    }

    void signInButtonsStartTheContainersAttempt_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("provider");
        QTest::newRow("apple") << "appleSignInButton"
                               << "apple";
        QTest::newRow("google") << "googleSignInButton"
                                << "google";
        QTest::newRow("microsoft") << "microsoftSignInButton"
                                   << "microsoft";
    }

    void signInButtonsStartTheContainersAttempt() {
        QFETCH(QString, button);
        QFETCH(QString, provider);
        qputenv("MICROSOFT_CLIENT_ID", "client-id");
        DashboardWindow window(container());
        window.show();
        auto* target = window.findChild<QPushButton*>(button);
        QVERIFY(target && target->isVisible() && target->isEnabled());
        QVERIFY(!container().signInAttempts().hasActiveAttempt());

        QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(container().signInAttempts().hasActiveAttempt());
        QVERIFY(container().authStore().isAuthenticating());
        QTRY_COMPARE(m_providersCalled, QStringList{provider});
        // The shared Apple button follows the running attempt whichever provider started it.
        QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("appleSignInButton"))->text(),
                 AppleSignInButton::kRetryText);
    }

    void microsoftButtonFollowsItsConfiguration() {
        DashboardWindow window(container());
        window.show();
        auto* microsoft = window.findChild<QPushButton*>(QStringLiteral("microsoftSignInButton"));
        QVERIFY(microsoft);
        QVERIFY(!microsoft->isEnabled());
        QTest::mouseClick(microsoft, Qt::LeftButton);
        QVERIFY(!container().signInAttempts().hasActiveAttempt());
    }

    void signOutPutsTheSyncStatusBackToIdle() {
        ConfigSyncCoordinator& sync = container().configSyncCoordinator();
        runTask(sync.pullAndMerge()); // no session: says so
        QCOMPARE(sync.statusText(), ConfigSyncCoordinator::kNeedsSessionText);
        DashboardWindow window(container());
        window.view()->sidebar()->signOut();
        QCOMPARE(sync.statusText(), ConfigSyncCoordinator::kIdleText);
    }

    // A failed sync shows at the top of the dictionary, snippets and settings pages with what to do;
    // "Try Again" runs the sync, and its success takes the notice away.
    void failedSyncShowsOnThePagesUntilASyncSucceeds() {
        m_secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            QByteArray::fromStdString(m_backend.openSession());
        runTask(container().sessionCoordinator().bootstrapFromSecureStore());
        m_backend.scriptNext("/api/user/config", {503, R"({"detail":"maintenance"})"});
        ConfigSyncCoordinator& sync = container().configSyncCoordinator();
        runTask(sync.pullAndMerge());
        QVERIFY(sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix));

        DashboardWindow window(container());
        window.show();
        QList<QWidget*> notices;
        for (const QString section : {"dictionary", "snippets", "settings"}) {
            window.selectSection(section);
            QWidget* page = window.view()->currentPage();
            auto* notice = page->findChild<QWidget*>(QStringLiteral("syncFailureNotice"));
            QVERIFY2(notice && notice->isVisible(), qPrintable(section));
            QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("syncFailureText"))->text(),
                     sync.failureText());
            QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("syncFailureAdvice"))->text(),
                     SyncWording::kServiceAdvice);
            notices << notice;
        }
        auto* retry = notices.last()->findChild<QPushButton*>(QStringLiteral("syncRetryButton"));
        QVERIFY(retry && retry->isVisible());
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(sync.statusText(), ConfigSyncCoordinator::kUploadedText);
        for (QWidget* notice : notices) {
            QVERIFY(!notice->isVisibleTo(window.view()));
        }
    }

    // What a sync decided between this computer's change and another's shows on the dictionary page,
    // stays through the sync that bringing the window to the front starts, and goes at "Dismiss".
    void syncMergeNoteStaysUntilDismissed() {
        const QString token = QString::fromStdString(m_backend.openSession());
        m_secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            token.toUtf8();
        runTask(container().sessionCoordinator().bootstrapFromSecureStore());
        BackendClient otherComputer{QUrl(QString::fromStdString(m_backend.baseUrl()))};
        const auto cloudNote = [&](const QString& note) {
            ConfigEnvelopeDTO envelope;
            envelope.session_token = token;
            DictionaryEntryDTO entry;
            entry.term = QStringLiteral("Gadzook");
            entry.note = note;
            envelope.config.dictionary = QList<DictionaryEntryDTO>{entry};
            runTask(otherComputer.updateUserConfig(envelope));
        };
        cloudNote(QStringLiteral("old"));
        ConfigSyncCoordinator& sync = container().configSyncCoordinator();
        runTask(sync.pullAndMerge());
        KnowledgeBaseStore& store = container().knowledgeBaseStore();
        QCOMPARE(store.dictionaryTerms().size(), 1);
        store.updateDictionaryTerm(store.dictionaryTerms().first().id, QStringLiteral("Gadzook"),
                                   QStringLiteral("here"));
        cloudNote(QStringLiteral("there"));
        runTask(sync.pullAndMerge());
        const QString note =
            QStringLiteral("Changed on this computer and on another: \u201cGadzook\u201d; this "
                           "computer's version was kept.");
        QCOMPARE(sync.mergeNote(), note);

        DashboardWindow window(container());
        window.show();
        window.selectSection(QStringLiteral("dictionary"));
        QWidget* page = window.view()->currentPage();
        auto* notice = page->findChild<QWidget*>(QStringLiteral("syncFailureNotice"));
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("syncFailureText"))->text(), note);
        sync.pullFromCloud(true);
        QTRY_VERIFY(sync.statusText() != ConfigSyncCoordinator::kSyncingText);
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("syncFailureText"))->text(), note);
        auto* dismiss = notice->findChild<QPushButton*>(QStringLiteral("syncDismissButton"));
        QVERIFY(dismiss && dismiss->isVisible());
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(!notice->isVisibleTo(window.view()));
        QCOMPARE(sync.mergeNote(), QString());
    }

    // The settings page offers the launch-at-login switch and, for a build that checks for updates,
    // "Check for Updates…"; without them neither is there.
    void settingsOfferLaunchAtLoginAndUpdateChecks() {
        QTemporaryDir config;
        LaunchAtLoginManager launch(*m_defaults, config.path(), QStringLiteral("/bin/sh"),
                                    QStringLiteral("/bin/sh"));
        AppUpdater updater(AppUpdater::Configuration{QStringLiteral("http://127.0.0.1:9/appcast.xml"),
                                                     QStringLiteral("key"), 1});
        DashboardWindow window(container(), DashboardWindow::Hooks{{}, &launch, &updater});
        window.selectSection(QStringLiteral("settings"));
        window.show();
        auto* toggle = window.findChild<QCheckBox*>(QStringLiteral("launchAtLoginSwitch"));
        QVERIFY(toggle && toggle->isVisible() && !toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(launch.isEnabled());
        QVERIFY(toggle->isChecked());
        QVERIFY(QFile::exists(launch.entryPath()));
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton")));

        DashboardWindow plain(container());
        QVERIFY(!plain.findChild<QCheckBox*>(QStringLiteral("launchAtLoginSwitch")));
        QVERIFY(!plain.findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton")));
    }

    // ---- Sign-in state ----

    // A saved session the backend no longer knows: after the start-up refresh the card offers the sign-in
    // buttons again and says why, until the user signs in.
    void sessionRefusedAtStartUpOffersSignInAgain() {
        m_secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            "a-token-the-backend-never-issued";
        m_defaults->setString(AuthStore::kProviderKey, QStringLiteral("google"));
        m_defaults->setString(AuthStore::kEmailKey, QStringLiteral("ada@example.test"));
        build(); // the identity is read when the container is made
        DashboardWindow window(container());
        window.show();
        // Until the keyring has answered, the stored identity claims no session.
        QVERIFY(!shownIn(&window, QStringLiteral("signOutButton")));
        QVERIFY(!shownIn(&window, QStringLiteral("signInBlock")));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("accountLabel"))->text(),
                 AccountRules::kWaitingForKeyring);

        runTask(container().bootstrap());
        QVERIFY(m_backend.lastRequest("/api/session"));
        QVERIFY(!savedToken());
        QVERIFY(!container().sessionCoordinator().activeSessionToken());
        QVERIFY(!container().authStore().provider() && !m_defaults->contains(AuthStore::kProviderKey));
        QVERIFY(!shownIn(&window, QStringLiteral("signOutButton")));
        QVERIFY(shownIn(&window, QStringLiteral("signInBlock")));
        QVERIFY(shownIn(&window, QStringLiteral("googleSignInButton")));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("accountLabel"))->text(),
                 QStringLiteral("Not signed in"));
        QCOMPARE(noticeOf(&window), AuthStore::kSessionEndedNotice);
        QCOMPARE(container().configSyncCoordinator().statusText(), ConfigSyncCoordinator::kIdleText);
        writeSidebarPictures(window, QStringLiteral("sidebar-session-ended"));

        // Signing in again: the notice goes with the sign-in buttons.
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("googleSignInButton")),
                          Qt::LeftButton);
        QCOMPARE(noticeOf(&window), QStringLiteral("Opening Google sign-in..."));
        m_google.resolve(SignInIdentity{QStringLiteral("google-id-token"), QStringLiteral("ada@example.test"),
                                        QStringLiteral("Ada"), std::nullopt});
        QTRY_VERIFY(shownIn(&window, QStringLiteral("signOutButton")));
        QVERIFY(savedToken());
        QCOMPARE(container().authStore().signInNotice(), QString());
        QVERIFY(!shownIn(&window, QStringLiteral("signInBlock")));
    }

    // Two accounts on one computer: Ann deletes "Epsilon" while the backend cannot take it, signs out, and
    // Bob signs in. Bob's cloud keeps its own "Epsilon", and so does Ann's.
    void anotherAccountsSignInGetsNoneOfTheLastOnesEdits() {
        seedCloudTerms(QStringLiteral("ann@example.test"), {QStringLiteral("Epsilon")});
        seedCloudTerms(QStringLiteral("bob@example.test"),
                       {QStringLiteral("Epsilon"), QStringLiteral("Beta")});
        DashboardWindow window(container());
        window.show();
        runTask(container().bootstrap());
        ConfigSyncCoordinator& sync = container().configSyncCoordinator();

        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("googleSignInButton")),
                          Qt::LeftButton);
        m_google.resolve(SignInIdentity{QStringLiteral("ann-id"), QStringLiteral("ann@example.test"),
                                        QStringLiteral("Ann"), std::nullopt});
        QTRY_COMPARE(localTerms(), QStringList{QStringLiteral("Epsilon")});
        QTRY_COMPARE(sync.statusText(), ConfigSyncCoordinator::kUpdatedText);

        m_backend.setMissing("/api/user/config", 404);
        KnowledgeBaseStore& knowledge = container().knowledgeBaseStore();
        knowledge.deleteDictionaryTerm(knowledge.dictionaryTerms().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(sync.statusText().startsWith(ConfigSyncCoordinator::kSaveFailedPrefix),
                                 10000);
        QVERIFY(!sync.pendingEdits().isEmpty());

        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("signOutButton")), Qt::LeftButton);
        QTRY_VERIFY(shownIn(&window, QStringLiteral("signInBlock")));
        QVERIFY(sync.pendingEdits().isEmpty());
        m_backend.setMissing("/api/user/config", 0);

        m_google = {};
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("googleSignInButton")),
                          Qt::LeftButton);
        m_google.resolve(SignInIdentity{QStringLiteral("bob-id"), QStringLiteral("bob@example.test"),
                                        QStringLiteral("Bob"), std::nullopt});
        QTRY_COMPARE(sync.statusText(), ConfigSyncCoordinator::kUpdatedText);
        QCOMPARE(localTerms(), (QStringList{QStringLiteral("Beta"), QStringLiteral("Epsilon")}));
        QCOMPARE(cloudTerms(QStringLiteral("bob@example.test")),
                 (QStringList{QStringLiteral("Beta"), QStringLiteral("Epsilon")}));
        QCOMPARE(cloudTerms(QStringLiteral("ann@example.test")), QStringList{QStringLiteral("Epsilon")});
    }

    // A sign-in refused on the way: the reason stays under the buttons until the next attempt.
    void refusedSignInShowsItsReasonUnderTheButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("notice");
        // The stand-in's Apple page plays the user's refusal; the real flow runs against it.
        QTest::newRow("identity provider denies")
            << "appleSignInButton"
            << "Apple sign-in failed: Apple refused the sign-in: The user cancelled the sign-in.";
        // The provider signs the user in, the backend refuses the session exchange.
        QTest::newRow("backend refuses the exchange")
            << "googleSignInButton"
            << "Google sign-in succeeded, but backend session failed: Backend error 403: ";
    }
    void refusedSignInShowsItsReasonUnderTheButtons() {
        QFETCH(QString, button);
        QFETCH(QString, notice);
        FakeBrowser browser;
        browser.choices = {{QStringLiteral("standin_action"), QStringLiteral("deny")}};
        build(&browser);
        m_backend.scriptNext("/api/session", {403, R"({"error":"this account may not sign in here"})"});
        DashboardWindow window(container());
        window.show();
        QCOMPARE(noticeOf(&window), QString()); // nothing tried yet

        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        QVERIFY(noticeOf(&window).startsWith(QStringLiteral("Opening ")));
        if (button == QLatin1String("googleSignInButton")) {
            m_google.resolve(
                SignInIdentity{QStringLiteral("google-id-token"), std::nullopt, std::nullopt, std::nullopt});
        }
        QTRY_VERIFY2(noticeOf(&window).startsWith(notice), qPrintable(noticeOf(&window)));
        QVERIFY(!container().authStore().isAuthenticating());
        QVERIFY(shownIn(&window, QStringLiteral("signInBlock")));
        if (button == QLatin1String("appleSignInButton")) {
            writeSidebarPictures(window, QStringLiteral("sidebar-sign-in-refused"));
        }
    }

    // A press of the mouse trigger while nobody is signed in, with the dashboard closed to the tray: the
    // app brings the dashboard up with the sign-in prompt over it, each time.
    void pressWhileSignedOutBringsUpTheDashboardWithThePrompt() {
        container().appSettings().setMouseShortcutMode(QStringLiteral("dictation"));
        AppUpdater updater(AppUpdater::Configuration{});
        AppShell shell(container(), updater, {false, {}, {}});
        bool started = false;
        shell.start([&started] { started = true; });
        QTRY_VERIFY(started && m_mouseButton);
        // A hidden start builds no window (most of the program's memory); the prompt builds it.
        QCOMPARE(dashboards(), 0);

        for (int press = 0; press < 2; ++press) {
            m_mouseButton(2, true);
            QTRY_VERIFY(container().dictationCoordinator().upgradePrompt());
            m_mouseButton(2, false);
            QCOMPARE(dashboards(), 1);
            DashboardWindow* window = shell.dashboard();
            QVERIFY(window->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(window));
            auto* sheet = window->findChild<QWidget*>(QStringLiteral("signInPromptSheet"));
            QVERIFY(sheet && sheet->isVisible());
            QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("promptTitle"))->text(),
                     QStringLiteral("Sign in to use Quillvane"));
            // The buttons the prompt points to are there behind it.
            QVERIFY(shownIn(window, QStringLiteral("signInBlock")));

            QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("promptGotItButton")),
                              Qt::LeftButton);
            QVERIFY(!container().dictationCoordinator().upgradePrompt());
            window->hide(); // closed again; the next press brings it back
        }
    }

    // The permissions onboarding raised after a hidden start brings the window up with it.
    void onboardingAfterAHiddenStartBringsUpTheDashboard() {
        AppUpdater updater(AppUpdater::Configuration{});
        AppShell shell(container(), updater, {false, {}, {}});
        bool started = false;
        shell.start([&started] { started = true; });
        QTRY_VERIFY(started);
        container().permissionsCoordinator().setShowOnboarding(false);
        QCOMPARE(dashboards(), 0);

        container().permissionsCoordinator().setShowOnboarding(true);
        QCOMPARE(dashboards(), 1);
        DashboardWindow* window = shell.dashboard();
        QVERIFY(window->isVisible());
        QTRY_VERIFY(window->view()->findChild<PermissionsOnboardingDialog*>());
        container().permissionsCoordinator().setShowOnboarding(false);
    }

    // Without a tray closing quits; the first close says so and lets the user keep running, once.
    void closeWithoutTrayQuits() {
        int quits = 0;
        const auto closeNotice = [](DashboardWindow& window) {
            return window.findChild<QMessageBox*>(QStringLiteral("closeQuitsNotice"));
        };
        const auto button = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
            for (QAbstractButton* candidate : box->buttons()) {
                if (candidate->text() == text) {
                    return candidate;
                }
            }
            return nullptr;
        };
        {
            DashboardWindow window(container());
            window.setHideOnClose([] { return false; });
            window.setQuitAction([&] { ++quits; });
            window.show();
            QVERIFY(!window.close());
            QCOMPARE(quits, 0);
            QMessageBox* notice = closeNotice(window);
            QVERIFY(notice && notice->isVisible());
            QCOMPARE(notice->textFormat(), Qt::PlainText);
            QCOMPARE(m_defaults->boolValue(QString::fromLatin1(DashboardWindow::kCloseQuitsNoticeKey)), true);
            QAbstractButton* keep = button(notice, QStringLiteral("Keep Running"));
            QVERIFY(keep && button(notice, QStringLiteral("Quit Quillvane")));
            keep->click();
            QCOMPARE(quits, 0);
            QVERIFY(window.isVisible());
            // Told once: the next close quits without asking.
            QVERIFY(window.close());
            QCOMPARE(quits, 1);
            QTRY_VERIFY(!closeNotice(window));
        }
        // Answered with "Quit Quillvane" the first time, the notice quits too.
        m_defaults->remove(QString::fromLatin1(DashboardWindow::kCloseQuitsNoticeKey));
        DashboardWindow window(container());
        window.setHideOnClose([] { return false; });
        window.setQuitAction([&] { ++quits; });
        window.show();
        window.close();
        QMessageBox* notice = closeNotice(window);
        QVERIFY(notice);
        button(notice, QStringLiteral("Quit Quillvane"))->click();
        QCOMPARE(quits, 2);
    }
};

// Offscreen, and no X display for the container's own connection: the bootstrap's shortcut registration
// fails instead of grabbing keys on the session's desktop. Audio was used, so the program ends with _Exit
// (see AudioTestMain.h).
int main(int argc, char* argv[]) {
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    int status = 0;
    {
        QApplication app(argc, argv);
        // A desktop font of this size (as a platform theme sets it), for fitsEveryScreen's rows.
        if (const int points = qEnvironmentVariableIntValue("QUILLVANE_TEST_FONT_POINTS"); points > 0) {
            QFont font = QApplication::font();
            font.setPointSize(points);
            QApplication::setFont(font);
        }
        TestDashboardWindow test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

#include "tst_dashboard_window.moc"
