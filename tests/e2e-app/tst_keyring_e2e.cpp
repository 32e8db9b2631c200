// The keyring as a user meets it, on the real program and the real Secret Service of the test session:
// locked at sign-in, locked at sign-out, locked at start, and a keyring daemon that stops answering. Each
// time the window (read on the accessibility bus) and the keyring (secret-tool) must agree, also after a
// restart of the program. The stand-in backend runs for the whole test, so a saved session stays valid
// across the program's restarts.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "KeyringControl.h"

#include "../services/audio/AudioTestTools.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"
#include "ClickByName.h"

namespace {

const QString kAppleButton = QStringLiteral("Sign in with Apple");
const QString kSignOut = QStringLiteral("Sign Out");
const QString kWaiting = QStringLiteral("Waiting for your keyring…");
const QStringList kTokenAttributes{"service", "app.quillvane.desktop", "account", "backend-session-token"};

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int savedTokens() {
    return KeyringControl::itemCount(kTokenAttributes);
}

} // namespace

class TestKeyringEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_standin;
    QProcess m_app;
    quint16 m_port = 0;
    XTestInjector m_pointer;
    AtSpiClient m_accessibility;
    pid_t m_stoppedDaemon = 0;

    // The program as scripts/run starts it, with the sign-in pages followed by curl (no browser here).
    bool startApp() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("PATH", m_dir.filePath("bin") + ":" + environment.value("PATH"));
        environment.insert("BROWSER", m_dir.filePath("bin/xdg-open"));
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.setWorkingDirectory(m_dir.path());
        m_app.start(QStringLiteral(BUILD_DIR "/bin/quillvane"), {});
        if (!m_app.waitForStarted()) {
            return false;
        }
        return QTest::qWaitFor([this] { return application().has_value() && !showingNames().isEmpty(); },
                               30000);
    }

    bool quitApp() {
        if (m_app.state() == QProcess::NotRunning) {
            return true;
        }
        ::kill(pid_t(m_app.processId()), SIGTERM);
        const bool ended = m_app.waitForFinished(30000);
        if (!ended) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        return QTest::qWaitFor([this] { return !application().has_value(); }, 10000) && ended;
    }

    std::optional<AtSpiClient::Object> application() {
        return m_accessibility.application(QStringLiteral("quillvane"));
    }

    QStringList showingNames() {
        const std::optional<AtSpiClient::Object> app = application();
        return app ? m_accessibility.showingNames(*app) : QStringList();
    }

    bool showsTextContaining(const QString& text) {
        for (const QString& name : showingNames()) {
            if (name.contains(text)) {
                return true;
            }
        }
        return false;
    }

    bool button(const QString& name) {
        return !ClickByName::buttonOnScreen(m_accessibility, QStringLiteral("quillvane"), name).isEmpty();
    }

    bool click(const QString& name) {
        return ClickByName::click(m_accessibility, m_pointer, QStringLiteral("quillvane"), name);
    }

    QString seen() { return showingNames().join(QStringLiteral(" | ")); }

    bool signInWithApple() {
        return click(kAppleButton) && QTest::qWaitFor([this] { return button(kSignOut); }, 30000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_pointer.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        QVERIFY(QDir(m_dir.path()).mkpath("bin"));
        QFile opener(m_dir.filePath("bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nexec '" FOLLOW_SIGNIN_PAGE "' \"$@\"\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);

        m_port = freePort();
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(QStringLiteral(BUILD_DIR "/standin-backend/quillvane-standin-backend"),
                        {"--host", "127.0.0.1", "--port", QString::number(m_port)});
        QVERIFY(m_standin.waitForStarted());
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_standin.readAll()).contains("Stand-in backend listening"),
                                  output.constData(), 15000);
    }

    // Signed in while the keyring is locked: signed in now, told it will not be remembered; after a
    // restart (keyring unlocked) nobody is signed in, and the card says why.
    void lockedAtSignIn() {
        QVERIFY(KeyringControl::lock());
        QVERIFY(startApp());
        QVERIFY(signInWithApple());
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(QStringLiteral("This sign-in will not be remembered")),
                                  qPrintable(seen()), 20000);
        QCOMPARE(savedTokens(), 0);

        QVERIFY(quitApp());
        QVERIFY(KeyringControl::unlockByRestart());
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(button(kAppleButton), qPrintable(seen()), 20000);
        QVERIFY(!button(kSignOut));
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(QStringLiteral("no longer saved in your keyring")),
                                  qPrintable(seen()), 20000);
        QCOMPARE(savedTokens(), 0);
    }

    // Signing out while the keyring is locked keeps the session and says so; after a restart the
    // program is still signed in, as the window said.
    void lockedAtSignOut() {
        QVERIFY(signInWithApple());
        QTRY_COMPARE_WITH_TIMEOUT(savedTokens(), 1, 10000);
        QVERIFY(KeyringControl::lock());
        QVERIFY(click(kSignOut));
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(QStringLiteral("still saved in the keyring")),
                                  qPrintable(seen()), 20000);
        QVERIFY(button(kSignOut));
        QVERIFY(!button(kAppleButton));
        QCOMPARE(savedTokens(), 1);

        QVERIFY(quitApp());
        QVERIFY(KeyringControl::unlockByRestart());
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(button(kSignOut), qPrintable(seen()), 20000);
        QCOMPARE(savedTokens(), 1);
    }

    // Locked at start: the sign-in buttons with the reason, and the saved sign-in left where it is.
    void lockedAtStart() {
        QVERIFY(quitApp());
        QVERIFY(KeyringControl::lock());
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(QStringLiteral(
                                      "cannot read your saved sign-in because your keyring is locked")),
                                  qPrintable(seen()), 20000);
        QVERIFY(button(kAppleButton));
        QVERIFY(!button(kSignOut));
        QVERIFY(!showsTextContaining(QStringLiteral("Welcome back")));
        QCOMPARE(savedTokens(), 1);
        QVERIFY(quitApp());
        QVERIFY(KeyringControl::unlockByRestart());
    }

    // A keyring daemon that stops answering: the card waits and says so; once it answers, signed in.
    void slowAtStart() {
        m_stoppedDaemon = KeyringControl::daemonPid();
        QVERIFY(KeyringControl::pause(m_stoppedDaemon));
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(showingNames().contains(kWaiting), qPrintable(seen()), 20000);
        QVERIFY(!button(kSignOut));
        QVERIFY(!button(kAppleButton));
        QVERIFY(!showsTextContaining(QStringLiteral("Welcome back")));
        QVERIFY(KeyringControl::resume(std::exchange(m_stoppedDaemon, 0)));
        QTRY_VERIFY2_WITH_TIMEOUT(button(kSignOut), qPrintable(seen()), 30000);
        QVERIFY(!showingNames().contains(kWaiting));
        QCOMPARE(savedTokens(), 1);
    }

    void cleanupTestCase() {
        KeyringControl::resume(m_stoppedDaemon);
        quitApp();
        if (KeyringControl::loginLocked() == true) {
            KeyringControl::unlockByRestart();
        }
        m_standin.terminate();
        m_standin.waitForFinished(15000);
        // The next program started under this keyring starts signed out.
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestKeyringEndToEnd, QApplication)
#include "tst_keyring_e2e.moc"
