// The application as a screen reader hears it, read on the accessibility bus: the container over the
// stand-in backend, its window, and a client of the bus in a thread of its own that answers everything
// that shows, as Orca does.

#include "../stores/session/FakeSecretBackend.h"
#include "AppSettings.h"
#include "AtSpiReaderLog.h"
#include "ConfigSyncCoordinator.h"
#include "ContainerFakes.h"
#include "DashboardWindow.h"
#include "DependencyContainer.h"
#include "PermissionsCoordinator.h"
#include "RunTask.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "StandinBackend.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestAppReaderHears : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    QThread m_thread;
    AtSpiReaderLog* m_reader = nullptr;

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xcb)");
        m_backend.start();
        qputenv("QUILLVANE_BACKEND_URL", QByteArray::fromStdString(m_backend.baseUrl()));
        QString error;
        m_reader = startReader(m_thread, &error);
        QVERIFY2(m_reader, qPrintable(error));
    }
    void cleanupTestCase() {
        m_thread.quit();
        m_thread.wait();
    }

    // A setting changed while the backend cannot take it: the save fails, and its timed retry fails the
    // same way. The reader hears it once, named for what was not saved.
    void aFailedSettingsSyncIsSaidOnceForWhatFailed() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        auto secrets = std::make_shared<FakeSecretBackend>();
        secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            QByteArray::fromStdString(m_backend.openSession());
        DependencyContainer container(fakeDesktop(secrets), containerPlatform(defaults, dir.path()));
        runTask(container.sessionCoordinator().bootstrapFromSecureStore());
        ConfigSyncCoordinator& sync = container.configSyncCoordinator();
        DashboardWindow window(container);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(500);

        m_backend.setMissing("/api/user/config", 404);
        const qsizetype from = m_reader->count();
        container.appSettings().setToggleHotkeyMode(!container.appSettings().toggleHotkeyMode());
        QTRY_VERIFY_WITH_TIMEOUT(sync.statusText().startsWith(ConfigSyncCoordinator::kSaveFailedPrefix),
                                 15000);
        // The timed retry, a pull this time.
        QTRY_VERIFY_WITH_TIMEOUT(sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix),
                                 20000);
        QTest::qWait(1000); // the reader answers what showed last

        QStringList said;
        for (const AtSpiReaderLog::Heard& heard : m_reader->heard().mid(from)) {
            if (heard.kind == AtSpiReaderLog::Heard::Shown && heard.role == QLatin1String("notification") &&
                heard.name.contains(QLatin1String("failed")))
                said << heard.name;
        }
        QCOMPARE(said,
                 QStringList{QStringLiteral("Settings sync failed: the server refused it (error 404).")});
        m_backend.setMissing("/api/user/config", 0);
    }

    // The permissions sheet: each permission is heard with its state as the sheet opens. (Orca reads the
    // sheet's texts of several words then and passes over a one-word badge such as "Ready".)
    void permissionsSheetSaysEachState() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        DependencyContainer container(fakeDesktop(std::make_shared<FakeSecretBackend>()),
                                      containerPlatform(defaults, dir.path()));
        DashboardWindow window(container);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const qsizetype from = m_reader->count();
        container.permissionsCoordinator().refresh();
        container.permissionsCoordinator().setShowOnboarding(true);
        QStringList heard;
        const auto heardBoth = [&] {
            heard.clear();
            for (const AtSpiReaderLog::Heard& h : m_reader->heard().mid(from)) {
                if (h.kind == AtSpiReaderLog::Heard::Shown && h.role == QLatin1String("label") &&
                    h.name.split(QLatin1Char(' ')).size() >= 3)
                    heard << h.name;
            }
            return heard.filter(QStringLiteral("Microphone: ")).size() == 1 &&
                   heard.filter(QStringLiteral("Accessibility: ")).size() == 1;
        };
        // The reader answers every object the window showed before it: on a busy machine that takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(heardBoth(), 90000);
        QVERIFY2(heard.filter(QStringLiteral("Microphone: Ready.")).size() == 1,
                 qPrintable(heard.join(QLatin1Char('\n'))));
        container.permissionsCoordinator().setShowOnboarding(false);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    TestAppReaderHears test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_reader_hears.moc"
