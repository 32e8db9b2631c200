// The backend address on the real program stays the user's: Reset Settings, done while the environment
// names an address, stores none, so that the next start without the variable uses the built-in service;
// and an address the settings keep is forgotten from Home. Judged by settings.json and by what Home says
// on the next start.
//
// On the services of scripts/test-session. The addresses answer nothing (not needed here).

#include "AtSpiClient.h"
#include "ProgramLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "ClickByName.h" // Xlib last

namespace {

const QString kApplication = QStringLiteral("quillvane");
const QString kEnvironmentAddress = QStringLiteral("http://127.0.0.1:9");
const QString kStoredAddress = QStringLiteral("http://127.0.0.1:7");
const QString kStoredKey = QStringLiteral("quillvane.backend_url");
const QString kResetButton = QStringLiteral("Reset Settings Reset to Defaults"); // its row's title follows

QJsonObject settingsIn(const QString& file) {
    QFile settings(file);
    return settings.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(settings.readAll()).object()
                                              : QJsonObject();
}

} // namespace

class TestBackendAddressEndToEnd : public QObject {
    Q_OBJECT

    AtSpiClient m_accessibility;
    XTestInjector m_pointer;
    QTemporaryDir m_root;

    QString settingsFile() const { return m_root.filePath("config/quillvane/settings.json"); }

    // The program on this display with its files under the test's folder; `address` in
    // QUILLVANE_BACKEND_URL, or no backend variable at all when it is empty.
    void start(QProcess& app, const QString& address) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QUILLVANE_BACKEND_URL", "QUILLVANE_BACKEND_LOCAL_URL",
                                 "QUILLVANE_BACKEND_REMOTE_URL", "QUILLVANE_APP_ENV"}) {
            environment.remove(name);
        }
        if (!address.isEmpty()) {
            environment.insert("QUILLVANE_BACKEND_URL", address);
        }
        environment.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_root.filePath("data"));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setWorkingDirectory(m_root.path());
        app.start(BUILD_DIR "/bin/quillvane", {});
    }

    static bool quit(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (app.waitForFinished(30000)) {
            return true;
        }
        app.kill();
        app.waitForFinished(5000);
        return false;
    }

    QStringList shownNames() {
        const auto app = m_accessibility.application(kApplication);
        return app ? m_accessibility.showingNames(*app) : QStringList();
    }
    // Home's line about the backend in use, once the window shows Home; empty when it has none.
    QString backendLine() {
        QString line;
        QTest::qWaitFor(
            [&] {
                const QStringList names = shownNames();
                for (const QString& name : names) {
                    if (name.startsWith(QStringLiteral("Using the backend at"))) {
                        line = name;
                    }
                }
                return names.contains(QStringLiteral("0 WPM")); // Home is built and shown
            },
            30000);
        return line;
    }

    bool click(const QString& role, const QString& name) {
        return ClickByName::clickObject(m_accessibility, m_pointer, kApplication, role, name);
    }

    // Scrolls the page under the pointer down until the push button `name` lies within the window.
    bool scrollIntoView(const QString& name) {
        return QTest::qWaitFor(
            [&] {
                const auto app = m_accessibility.application(kApplication);
                const auto frame =
                    app ? m_accessibility.findShowing(*app, "frame", "Quillvane") : std::nullopt;
                const QRect window =
                    frame ? m_accessibility.screenExtents(*frame).value_or(QRect()) : QRect();
                const QRect button = ClickByName::buttonOnScreen(m_accessibility, kApplication, name);
                if (!window.isEmpty() && !button.isEmpty() && window.contains(button)) {
                    return true;
                }
                if (!window.isEmpty()) {
                    m_pointer.moveTo(window.center().x(), window.center().y());
                    for (int i = 0; i < 5; ++i) {
                        m_pointer.button(5, true);
                        m_pointer.button(5, false);
                    }
                }
                return false;
            },
            20000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "no X display: run under scripts/test-session");
        QVERIFY(m_root.isValid());
        QVERIFY(m_pointer.isOpen());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
    }

    // Reset Settings while QUILLVANE_BACKEND_URL names an address: none is stored, and the next start
    // without the variable is on the built-in service (Home has no backend line).
    void resetStoresNoAddressFromTheEnvironment() {
        QProcess app;
        start(app, kEnvironmentAddress);
        QVERIFY(app.waitForStarted());
        ProgramLog log(app);
        QVERIFY2(backendLine().contains(kEnvironmentAddress), qPrintable(shownNames().join(" | ")));
        QVERIFY2(click("page tab", "Settings"), log.tail().constData());
        QVERIFY2(scrollIntoView(kResetButton), qPrintable(shownNames().join(" | ")));
        QVERIFY2(click(ClickByName::kPushButton, kResetButton), log.tail().constData());
        QVERIFY2(click(ClickByName::kPushButton, "Reset"), log.tail().constData());
        // The reset has written the defaults (the shortcut among them).
        QTRY_VERIFY_WITH_TIMEOUT(settingsIn(settingsFile()).contains("quillvane.hotkey"), 10000);
        QVERIFY(quit(app));
        QVERIFY2(!settingsIn(settingsFile()).contains(kStoredKey),
                 QJsonDocument(settingsIn(settingsFile())).toJson().constData());

        start(app, {});
        QVERIFY(app.waitForStarted());
        QCOMPARE(backendLine(), QString());
        QVERIFY(quit(app));
    }

    // An address the settings keep is named on Home with "Forget this address", which removes it: the next
    // start is on the built-in service.
    void aStoredAddressIsForgottenFromHome() {
        QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).absolutePath()));
        QFile settings(settingsFile());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(QJsonObject{{kStoredKey, kStoredAddress}}).toJson());
        settings.close();

        QProcess app;
        start(app, {});
        QVERIFY(app.waitForStarted());
        ProgramLog log(app);
        QCOMPARE(backendLine(),
                 QStringLiteral("Using the backend at %1 (set by the settings)").arg(kStoredAddress));
        QVERIFY2(click(ClickByName::kPushButton, "Forget this address"), log.tail().constData());
        QTRY_VERIFY_WITH_TIMEOUT(!settingsIn(settingsFile()).contains(kStoredKey), 10000);
        QVERIFY(quit(app));

        start(app, {});
        QVERIFY(app.waitForStarted());
        QCOMPARE(backendLine(), QString());
        QVERIFY(quit(app));
    }
};

QTEST_GUILESS_MAIN(TestBackendAddressEndToEnd)
#include "tst_backend_address_e2e.moc"
