// Signing out and keyrings the user cannot see into, on the real program:
// - the keyring is locked when the user signs out; its own unlock prompt (the desktop's prompter, answered
//   by typing the password) is answered while a session refresh the program started on activation is
//   still waiting for the backend, and the program is brought to the front while the prompt is up. The
//   window, the keyring (secret-tool) and a restart must all say signed out.
// - no keyring service at all (a session bus where nothing provides the Secret Service and nothing can be
//   started for it): the card says so and how to get one, a sign-in works for the run, and a dictation
//   reaches the user's window.
// The stand-in backend runs in this process, so that the test can hold its answers back.

#include "AccessibilityBusForwarder.h"
#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "BareSessionBus.h"
#include "KeyringControl.h"
#include "ProgramChecks.h"
#include "SpeakIntoRecording.h"
#include "StandinBackend.h"

#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"
#include "ClickByName.h"

using namespace std::chrono_literals;

namespace {

const QString kAppleButton = QStringLiteral("Sign in with Apple");
const QString kSignOut = QStringLiteral("Sign Out");
const QString kNotSignedIn = QStringLiteral("Not signed in");
const QString kSentence = QStringLiteral("we need more time to finish the project");
const std::string kSessionPath = "/api/session";
// How long the stand-in holds each session answer back while the sign-out runs.
constexpr std::chrono::milliseconds kRefreshDelay = 12s;

int savedTokens() {
    return KeyringControl::itemCount(kTokenAttributes);
}

QString storedSessionToken() {
    return audiotest::run("secret-tool", QStringList{"lookup"} + kTokenAttributes, 10000).output;
}

// The first visible window whose name matches `pattern` (xdotool's regular expression); empty if none.
QString visibleWindow(const QString& pattern) {
    return firstLine(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern});
}

// Asked again when the window manager has not made it active within 10 s (a prompt that was just answered
// may still hold the keyboard while it goes).
bool activate(const QString& window) {
    for (int attempt = 0; attempt < 3 && !window.isEmpty(); ++attempt) {
        if (audiotest::run("xdotool", {"windowactivate", "--sync", window}, 10000).ok) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestKeyringSignOutEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    standin::StandinBackend m_standin;
    QProcess m_app;
    QProcess m_bareBus;
    QProcess m_otherWindow;
    QString m_log;
    XTestInjector m_input;
    AtSpiClient m_accessibility;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};

    // The program as a user starts it, with the sign-in pages followed by curl (no browser here).
    // `sessionBus`: the session bus it runs on, when not the test session's.
    bool startApp(const QString& sessionBus = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", QString::fromStdString(m_standin.baseUrl()));
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("PATH", m_dir.filePath("bin") + ":" + environment.value("PATH"));
        environment.insert("BROWSER", m_dir.filePath("bin/xdg-open"));
        environment.remove("QT_QPA_PLATFORM");
        if (!sessionBus.isEmpty()) {
            environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        }
        m_log.clear();
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.setWorkingDirectory(m_dir.path());
        m_app.start(QStringLiteral(BUILD_DIR "/bin/quillvane"), {});
        if (!m_app.waitForStarted()) {
            return false;
        }
        if (QTest::qWaitFor([this] { return application().has_value() && !showingNames().isEmpty(); },
                            30000)) {
            return true;
        }
        qWarning("quillvane is not on the accessibility bus: %s", logSince(0).constData());
        return false;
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

    qsizetype logMark() {
        m_log += QString::fromUtf8(m_app.readAll());
        return m_log.size();
    }
    bool logHas(const QString& text, qsizetype from = 0) {
        m_log += QString::fromUtf8(m_app.readAll());
        return m_log.indexOf(text, from) >= 0;
    }
    QByteArray logSince(qsizetype from) {
        m_log += QString::fromUtf8(m_app.readAll());
        return m_log.mid(from).toLocal8Bit();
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
    QString seen() { return showingNames().join(QStringLiteral(" | ")); }
    bool button(const QString& name) {
        return !ClickByName::buttonOnScreen(m_accessibility, QStringLiteral("quillvane"), name).isEmpty();
    }
    bool click(const QString& name) {
        return ClickByName::click(m_accessibility, m_input, QStringLiteral("quillvane"), name);
    }
    bool signInWithApple() {
        return click(kAppleButton) && QTest::qWaitFor([this] { return button(kSignOut); }, 30000);
    }
    bool activateDashboard() { return activate(visibleWindow(QStringLiteral("^Quillvane$"))); }
    // The account card of a program that has read the keyring, or learnt that it cannot, and is signed out.
    bool showsSignedOut() {
        return button(kAppleButton) && !button(kSignOut) && showingNames().contains(kNotSignedIn);
    }

    // Holds Right Ctrl while the clip plays into the virtual microphone.
    bool dictate(const QString& speech, qsizetype from) {
        return speaking::dictateHeld(
            m_input, XK_Control_R, [&] { return QString::fromUtf8(logSince(from)); }, speech);
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_input.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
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
        m_standin.start();
    }

    // The keyring is locked; the user signs out and its unlock prompt comes up. Meanwhile the program was
    // brought to the front once before the sign-out (its session refresh still waits for the backend) and
    // once while the prompt is up. The user types the keyring's password into the prompt. Nothing of that
    // may bring the session back: the window says signed out, the keyring holds no token, and so does a
    // restart.
    void signOutStaysWhenTheUnlockIsAnsweredDuringARefresh() {
        QVERIFY(startApp());
        QVERIFY(signInWithApple());
        QTRY_COMPARE_WITH_TIMEOUT(savedTokens(), 1, 10000);
        QVERIFY(quitApp());
        // The refresh at the next start fails: the saved session stays and was never refreshed in that
        // run, so every time the program comes to the front it refreshes the session.
        m_standin.scriptNext(kSessionPath, {503, "unavailable"});
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Session refresh failed"), m_log.toLocal8Bit(), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(button(kSignOut), qPrintable(seen()), 10000);
        m_standin.setDelay(kSessionPath, kRefreshDelay);
        QVERIFY(KeyringControl::lock());
        // The desktop's unlock prompt (started on the session bus) shows on this display.
        QVERIFY(audiotest::run("dbus-update-activation-environment",
                               {"DISPLAY=" + qEnvironmentVariable("DISPLAY")}, 10000)
                    .ok);

        // The user looks at another window and comes back: a refresh is sent.
        const qsizetype before = logMark();
        m_otherWindow.start(QStringLiteral("xmessage"), {"-geometry", "+600+600", "another program"});
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(QStringLiteral("^xmessage$")).isEmpty(), 10000);
        QVERIFY(activate(visibleWindow(QStringLiteral("^xmessage$"))));
        QVERIFY(activateDashboard());
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("App became active. Refreshing session snapshot.", before),
                                  logSince(before).constData(), 10000);
        QElapsedTimer refreshSent;
        refreshSent.start();

        QVERIFY(click(kSignOut));
        QString prompt;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !(prompt = visibleWindow(QStringLiteral("^Unlock Login Keyring$"))).isEmpty(),
            logSince(before).constData(), 20000);
        QVERIFY(button(QStringLiteral("Waiting for your keyring…")));
        // Back to the program while the prompt waits, then to the prompt to type the password.
        QVERIFY(activateDashboard());
        QElapsedTimer backInFront;
        backInFront.start();
        QTest::qWait(500);
        QVERIFY(activate(prompt));
        QVERIFY(audiotest::run("xdotool", {"type", "--delay", "20",
                                           QString::fromLatin1(KeyringControl::kTestSessionPassword)})
                    .ok);
        QVERIFY(audiotest::run("xdotool", {"key", "Return"}).ok);
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Saved session token cleared", before), logSince(before).constData(),
                                  20000);
        const qsizetype cleared = m_log.indexOf("Saved session token cleared", before);
        qInfo("the unlock was answered %lld ms after the refresh was sent", refreshSent.elapsed());
        QVERIFY2(refreshSent.elapsed() < kRefreshDelay.count(),
                 "the refresh was answered before the unlock: the test shows nothing");
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow(QStringLiteral("^Unlock Login Keyring$")).isEmpty(), 10000);
        QVERIFY(activateDashboard());
        // Every session request sent so far has had its answer by now.
        QTest::qWait(int(kRefreshDelay.count() - backInFront.elapsed()) + 2000);
        m_standin.setDelay(kSessionPath, 0ms);

        QTRY_VERIFY2_WITH_TIMEOUT(showsSignedOut(), qPrintable(seen()), 10000);
        qInfo("the window after the sign-out: %s", qPrintable(seen()));
        QCOMPARE(savedTokens(), 0);
        QCOMPARE(storedSessionToken(), QString());
        QVERIFY2(!logHas("Stored session token in the Secret Service", cleared),
                 logSince(before).constData());
        QVERIFY2(logHas("Discarded session answer", cleared), logSince(before).constData());

        QVERIFY(quitApp());
        QVERIFY(startApp());
        QTRY_VERIFY2_WITH_TIMEOUT(showsSignedOut(), qPrintable(seen()), 20000);
        qInfo("the window after a restart: %s", qPrintable(seen()));
        QCOMPARE(savedTokens(), 0);
        QVERIFY(quitApp());
        m_otherWindow.kill();
        m_otherWindow.waitForFinished(5000);
    }

    // Nothing provides the Secret Service: the card says that no keyring service runs and how to get one
    // (nothing about unlocking), a sign-in works and says it will not be remembered, a dictation reaches
    // the user's window, and after a restart nobody is signed in, as the card said.
    void noKeyringServiceAtAll() {
        const QString busFolder = m_dir.filePath("bare-bus");
        QVERIFY(QDir().mkpath(busFolder));
        const QString bus = startBareSessionBus(m_bareBus, busFolder, m_dir.filePath("bare-bus.conf"));
        QVERIFY(!bus.isEmpty());
        const QString accessibility = AtSpiClient::busAddress();
        QVERIFY(!accessibility.isEmpty());
        QDBusConnection bare = QDBusConnection::connectToBus(bus, QStringLiteral("bare"));
        QVERIFY2(bare.isConnected(), qPrintable(bus));
        AccessibilityBusForwarder forwarder(accessibility);
        QVERIFY(bare.registerObject(QStringLiteral("/org/a11y/bus"), &forwarder,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(bare.registerService(QStringLiteral("org.a11y.Bus")));

        m_standin.reset();
        m_standin.setTranscript(kSentence.toStdString());
        QString error;
        const QString speech = m_dir.filePath("speech.wav");
        QVERIFY2(audiotest::makeSpeech(kSentence, m_dir.filePath("speech-raw.wav"), m_dir.filePath("s1.wav"),
                                       &error) &&
                     speaking::padWithSilence(m_dir.filePath("s1.wav"), speech, &error),
                 qPrintable(error));

        QVERIFY(startApp(bus));
        const QString noKeyring = QStringLiteral("No keyring service is running, so a sign-in lasts only");
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(noKeyring), qPrintable(seen()), 20000);
        QVERIFY(showsSignedOut());
        QVERIFY2(!showsTextContaining(QStringLiteral("nlock")), qPrintable(seen()));
        QVERIFY(showsTextContaining(QStringLiteral("Install GNOME Keyring or KWallet")));
        qInfo("the window at start: %s", qPrintable(seen()));

        QVERIFY(signInWithApple());
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(QStringLiteral(
                                      "This sign-in will not be remembered: no keyring service is running")),
                                  qPrintable(seen()), 20000);
        QVERIFY2(!showsTextContaining(QStringLiteral("nlock")), qPrintable(seen()));
        qInfo("the window after signing in: %s", qPrintable(seen()));

        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Project notes")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const qsizetype from = logMark();
        QVERIFY(dictate(speech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(from).constData(), 30000);
        QCOMPARE(words(m_target.text()), words(kSentence));

        QVERIFY(activateDashboard());
        QVERIFY(click(kSignOut));
        QTRY_VERIFY2_WITH_TIMEOUT(showsSignedOut(), qPrintable(seen()), 10000);
        QVERIFY(showsTextContaining(noKeyring));
        QVERIFY(!showsTextContaining(QStringLiteral("will not be remembered")));

        QVERIFY(quitApp());
        QVERIFY(startApp(bus));
        QTRY_VERIFY2_WITH_TIMEOUT(showsTextContaining(noKeyring), qPrintable(seen()), 20000);
        QVERIFY(showsSignedOut());
        QVERIFY(quitApp());
    }

    // After a test that failed half-way, the next one starts from a desktop without its program and windows.
    void cleanup() {
        quitApp();
        m_target.stop();
        if (m_otherWindow.state() != QProcess::NotRunning) {
            m_otherWindow.kill();
            m_otherWindow.waitForFinished(5000);
        }
    }

    void cleanupTestCase() {
        quitApp();
        if (m_bareBus.state() != QProcess::NotRunning) {
            m_bareBus.terminate();
            m_bareBus.waitForFinished(5000);
        }
        if (m_otherWindow.state() != QProcess::NotRunning) {
            m_otherWindow.kill();
            m_otherWindow.waitForFinished(5000);
        }
        m_standin.stop();
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestKeyringSignOutEndToEnd, QApplication)
#include "tst_keyring_signout_e2e.moc"
