// Desktop services that stop answering, on the real program: the accessibility bus's daemon and the keyring's
// daemon of scripts/test-session are stopped (SIGSTOP) while the program needs them. The program's window
// must keep answering the window manager's ping (asked from here, over X, while the daemon is still
// stopped), and a dictation spoken meanwhile must arrive in the user's window. The program runs against the
// stand-in backend with a session it knows, saved in the session's keyring.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "KeyringControl.h"
#include "ProgramChecks.h"
#include "ProgramLog.h"
#include "SpeakIntoRecording.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kToken = QStringLiteral("desktop-hangs-session-token");

// A process stopped for the length of a scope (SIGSTOP, then SIGCONT however the scope ends).
class Stopped {
public:
    explicit Stopped(pid_t pid) : m_pid(pid > 0 && ::kill(pid, SIGSTOP) == 0 ? pid : 0) {}
    ~Stopped() { resume(); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    bool stopped() const { return m_pid > 0; }
    void resume() {
        if (m_pid > 0) {
            ::kill(std::exchange(m_pid, 0), SIGCONT);
        }
    }

private:
    pid_t m_pid;
};

// The dbus-daemon of the accessibility bus (it says its own process for its own name).
pid_t accessibilityBusDaemon() {
    const QString address =
        audiotest::run(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.a11y.Bus",
                                                     "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
            .output.section(QLatin1Char('"'), 1, 1);
    if (address.isEmpty()) {
        return 0;
    }
    const QString reply =
        audiotest::run(QStringLiteral("dbus-send"),
                       {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        "string:org.freedesktop.DBus"})
            .output;
    return pid_t(reply.trimmed().section(QLatin1Char(' '), -1).toLongLong());
}

} // namespace

class TestDesktopHangsEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_standin;
    quint16 m_port = 0;
    QProcess m_app;
    ProgramLog m_log{m_app};
    QString m_clip;
    XTestInjector m_input;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};
    AtSpiClient m_accessibility;

    // The program with the middle button set to AI Mode, until its window is up; with `sessionLoaded`,
    // until the saved session is read too.
    bool startApp(bool sessionLoaded) {
        m_log.clear();
        const QString config = m_dir.filePath(QStringLiteral("config/quillvane"));
        QDir().mkpath(config);
        QFile settings(config + QStringLiteral("/settings.json"));
        if (!settings.open(QIODevice::WriteOnly)) {
            return false;
        }
        // An earlier run's sign-in: its identity, and its session in the keyring.
        settings.write(
            R"({"quillvane.mouse_shortcut_mode":"ai_refinement","quillvane.auth.provider":"google",)"
            R"("quillvane.auth.email":"ada@example.com"})");
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(QUILLVANE_PATH), {});
        return m_app.waitForStarted() &&
               waitWhileRunning(
                   m_app,
                   [&] {
                       return m_log.has("Dictation coordinator started") &&
                              (!sessionLoaded || m_log.has("Loaded session token from secure store"));
                   },
                   60000);
    }

    void quitApp() {
        if (m_app.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_app.processId()), SIGTERM);
            if (!m_app.waitForFinished(30000)) {
                m_app.kill();
                m_app.waitForFinished(10000);
            }
        }
    }

    // The program's windows (by _NET_WM_PID).
    QList<Window> appWindows() {
        const audiotest::CommandResult found =
            audiotest::run(QStringLiteral("xdotool"),
                           {"search", "--onlyvisible", "--pid", QString::number(m_app.processId())});
        QList<Window> windows;
        for (const QString& line : found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            windows << Window(line.trimmed().toULong());
        }
        return windows;
    }

    // Whether the program's window answers a _NET_WM_PING within `timeoutMs`, as a window manager asks
    // it: its main thread answers, or nothing does. Its time to answer goes to the test's output.
    bool windowAnswers(int timeoutMs) {
        const QList<Window> windows = appWindows();
        if (windows.isEmpty()) {
            qWarning("the program shows no window");
            return false;
        }
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            return false;
        }
        const Window root = DefaultRootWindow(display);
        XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        static long serial = 1000;
        const long stamp = ++serial;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = windows.first();
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = long(windows.first());
        XSendEvent(display, windows.first(), False, NoEventMask, &event);
        XFlush(display);
        QElapsedTimer stopwatch;
        stopwatch.start();
        bool answered = false;
        while (!answered && stopwatch.elapsed() < timeoutMs) {
            while (XPending(display) > 0) {
                XEvent reply;
                XNextEvent(display, &reply);
                answered =
                    answered || (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                                 reply.xclient.data.l[0] == long(ping) && reply.xclient.data.l[1] == stamp);
            }
            if (!answered) {
                QTest::qWait(20);
            }
        }
        qInfo("the window's answer to a ping: %s after %lld ms", answered ? "came" : "none",
              stopwatch.elapsed());
        XCloseDisplay(display);
        return answered;
    }

    bool activateTarget() {
        return m_target.setText(QString()) == "done" &&
               audiotest::run("xdotool", {"search", "--name", "^Hang notes$", "windowactivate", "--sync"})
                   .ok &&
               QTest::qWaitFor([this] { return m_target.isActive(); }, 10000);
    }

    // A Right Ctrl dictation of the clip; true once its words are the target's text.
    bool dictationArrives() {
        const qsizetype from = m_log.text().size();
        if (!speaking::dictateHeld(
                m_input, XK_Control_R, [&] { return m_log.text().mid(from); }, m_clip)) {
            return false;
        }
        return QTest::qWaitFor([this] { return words(m_target.text()) == words(kSentence); }, 60000);
    }

    // Whether the program's window shows a text holding `text` (read on the accessibility bus).
    bool showsText(const QString& text) {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app) {
            return false;
        }
        for (const QString& name : m_accessibility.showingNames(*app)) {
            if (name.contains(text)) {
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_input.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        m_clip = speaking::makeSpokenClip(kSentence, m_dir.path(), &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
        QVERIFY2(storeSessionToken(kToken, &error), qPrintable(error));
        m_port = freePort();
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(QStringLiteral(STANDIN_PATH), {"--host", "127.0.0.1", "--port",
                                                       QString::number(m_port), "--session-token", kToken});
        QVERIFY(m_standin.waitForStarted());
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_standin.readAll()).contains("Stand-in backend listening"),
                                  output.constData(), 15000);
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Hang notes")}));
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
    }

    // The accessibility bus stops before AI Mode's first look for the selected text: the look finds nothing
    // there and goes on, the window keeps answering, AI Mode's text and a dictation arrive, all while the
    // bus is still stopped.
    void accessibilityBusStopped() {
        QVERIFY2(startApp(true), m_log.tail().constData());
        auto quit = qScopeGuard([this] { quitApp(); });
        const pid_t daemon = accessibilityBusDaemon();
        QVERIFY2(daemon > 0, "no accessibility bus daemon found");
        QVERIFY(activateTarget());
        // On the accessibility bus, as for a screen reader, before the bus stops: its window read there.
        // The program answers only once it has dealt with what the bus brought before (Qt's own
        // accessibility support answers some of that with calls it waits for).
        QTRY_VERIFY_WITH_TIMEOUT(showsText(QStringLiteral("Quillvane")), 30000);

        // AI Mode by the middle button, held over the desktop; the bus stops while the words are spoken,
        // before AI Mode looks for the selected text at the release.
        m_input.moveTo(2, 2);
        m_input.button(2, true);
        auto release = qScopeGuard([this] { m_input.button(2, false); });
        QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Audio recording started"), m_log.tail().constData(), 15000);
        Stopped bus(daemon);
        QVERIFY(bus.stopped());
        QString error;
        const bool spoken = speaking::speakInto(speaking::recordingPath(m_log.text()), m_clip, &error);
        release.dismiss();
        m_input.button(2, false);
        QVERIFY2(spoken, qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Selected text capture requested"), m_log.tail().constData(),
                                  30000);
        QVERIFY2(windowAnswers(15000), m_log.tail().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), m_log.tail().constData(), 60000);

        QVERIFY(activateTarget());
        QVERIFY2(dictationArrives(), qPrintable(m_target.text() + "\n" + m_log.tail()));
        QVERIFY2(windowAnswers(15000), m_log.tail().constData());
    }

    // The keyring's daemon stops before the program reads the saved session: the window answers, and a
    // dictation is recorded all the same. Once the keyring answers, the words arrive; when it answers only
    // after the recording's wait, the recording is kept for Retry with a line saying why, and the next
    // dictation goes through.
    void keyringStopped_data() {
        QTest::addColumn<bool>("answersInTime");
        QTest::newRow("answers while the recording waits") << true;
        QTest::newRow("answers after the recording's wait") << false;
    }
    void keyringStopped() {
        QFETCH(bool, answersInTime);
        QDir(m_dir.filePath("data/quillvane/Retry")).removeRecursively();
        // The program starts while the keyring's daemon is stopped; a start whose read of the keyring got
        // through all the same (seen once in a full run on a busy machine) is made again.
        std::optional<Stopped> keyring;
        auto quit = qScopeGuard([this] { quitApp(); });
        for (int attempt = 1;; ++attempt) {
            keyring.reset();
            keyring.emplace(KeyringControl::daemonPid());
            QVERIFY2(keyring->stopped(), "no keyring daemon found");
            QVERIFY2(startApp(false), m_log.tail().constData());
            QVERIFY2(windowAnswers(15000), m_log.tail().constData());
            if (!m_log.has("Loaded session token from secure store")) {
                break;
            }
            QVERIFY2(attempt < 3, "the keyring answered the program's read each time, though stopped");
            quitApp();
        }
        QVERIFY(activateTarget());

        const qsizetype from = m_log.text().size();
        QVERIFY2(speaking::dictateHeld(
                     m_input, XK_Control_R, [&] { return m_log.text().mid(from); }, m_clip),
                 m_log.tail().constData());
        // The speech check comes first, which takes its time on a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Recording waits for the keyring"),
                                  m_log.text().right(900).toLocal8Bit().constData(), 120000);
        if (answersInTime) {
            keyring->resume();
            QTRY_VERIFY2_WITH_TIMEOUT(words(m_target.text()) == words(kSentence),
                                      qPrintable(m_target.text() + "\n" + m_log.tail()), 60000);
            return;
        }
        QVERIFY2(windowAnswers(15000), m_log.tail().constData());
        const QString retry = m_dir.filePath("data/quillvane/Retry/last-recording.wav");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(retry), m_log.tail().constData(), 60000);
        QVERIFY(m_target.text().isEmpty());
        // Home says why, beside Retry.
        QTRY_VERIFY2_WITH_TIMEOUT(showsText(QStringLiteral("has not given Quillvane your sign-in yet")),
                                  m_log.tail().constData(), 20000);
        keyring->resume();
        QVERIFY(activateTarget());
        QVERIFY2(dictationArrives(), qPrintable(m_target.text() + "\n" + m_log.tail()));
    }

    void cleanupTestCase() {
        quitApp();
        m_target.stop();
        m_standin.terminate();
        m_standin.waitForFinished(15000);
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestDesktopHangsEndToEnd, QApplication)
#include "tst_desktop_hangs_e2e.moc"
