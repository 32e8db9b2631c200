// A recording kept for Retry outlives the real program, whichever way it goes: Ctrl+Q (the warning it gives
// answered "Quit"), SIGTERM as a logout sends it, SIGKILL, and its X server killed under it. The backend is
// away while the user dictates, so the recording waits in the Retry folder; the program goes; the file is
// still there, byte for byte. A recording still on its way when a SIGTERM comes (the backend holds its
// answer back) is kept there too. The program starts again with the backend back: Home offers the recording,
// saying what it was for, Retry sends it (the stand-in receives the very file) and the words reach the
// window they were spoken for; then the Retry folder is empty. The stand-in runs in this process, so that
// the test reads what it received; the program runs on the X, sound and session services of
// scripts/test-session, or, to have its X server killed, on an X server of the test's own.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "ProgramLog.h"
#include "SpeakIntoRecording.h"
#include "StandinBackend.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/PrivateXServer.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"
#include "ClickByName.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kTitle = QStringLiteral("Offline notes");
const QString kRetry = QStringLiteral("Retry Last Submission");

enum class Exit { CtrlQ, Terminated, Killed, XServerKilled, TerminatedWhileSending };

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Exit)

class TestRetrySurvivesEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    standin::StandinBackend m_standin;
    int m_port = 0;
    QProcess m_app;
    ProgramLog m_log{m_app};
    QString m_clip;
    XTestInjector m_input; // on the session's X server
    AtSpiClient m_accessibility;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};

    // The program with its files in `folder`, on `display`, until its start-up has settled with the saved
    // session.
    bool startApp(const QString& folder, const QByteArray& display) {
        m_log.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", QString::fromStdString(m_standin.baseUrl()));
        environment.insert("XDG_CONFIG_HOME", folder + "/config");
        environment.insert("XDG_DATA_HOME", folder + "/data");
        environment.insert("DISPLAY", QString::fromLocal8Bit(display));
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(BUILD_DIR "/bin/quillvane"), {});
        return m_app.waitForStarted() && waitWhileRunning(
                                             m_app,
                                             [&] {
                                                 return m_log.has("Loaded session token from secure store") &&
                                                        m_log.has("Dictation coordinator started");
                                             },
                                             60000);
    }

    void stopApp() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(10000);
        }
    }

    std::optional<AtSpiClient::Object> dashboard() {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        return app ? m_accessibility.findShowing(*app, QStringLiteral("frame"), QStringLiteral("Quillvane"))
                   : std::nullopt;
    }

    // The line beside Retry on Home, as a screen reader reads it (empty: none showing).
    QString retryLine() {
        const std::optional<AtSpiClient::Object> window = dashboard();
        if (!window) {
            return {};
        }
        const auto lines = m_accessibility.showingOfRole(*window, QStringLiteral("status bar"));
        return lines.isEmpty() ? QString() : lines.first().first;
    }

    // The audio of the uploads the stand-in received since its last reset.
    QList<QByteArray> uploads() {
        QList<QByteArray> audio;
        for (const standin::ReceivedRequest& request : m_standin.received()) {
            if (request.method == "POST" && request.path.rfind("/api/transcription", 0) == 0 &&
                request.file) {
                audio << QByteArray::fromStdString(request.file->content);
            }
        }
        return audio;
    }

    bool activate(const QByteArray& display, const QString& name) {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromLocal8Bit(display));
        xdotool.setProcessEnvironment(environment);
        xdotool.start("xdotool", {"search", "--onlyvisible", "--name", name, "windowactivate", "--sync"});
        return xdotool.waitForFinished(15000) && xdotool.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_input.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        m_clip = speaking::makeSpokenClip(kSentence, m_dir.path(), &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
        m_port = m_standin.start();
        // Every start finds the session a sign-in left in the keyring.
        QVERIFY2(storeSessionToken(QString::fromStdString(m_standin.openSession()), &error),
                 qPrintable(error));
        QVERIFY(m_target.start({QStringLiteral("--title"), kTitle}));
    }

    void keptRecordingSurvivesTheWayOut_data() {
        QTest::addColumn<Exit>("exit");
        QTest::newRow("Ctrl+Q, Quit") << Exit::CtrlQ;
        QTest::newRow("SIGTERM") << Exit::Terminated;
        QTest::newRow("SIGKILL") << Exit::Killed;
        QTest::newRow("X server killed") << Exit::XServerKilled;
        QTest::newRow("SIGTERM while the recording is being sent") << Exit::TerminatedWhileSending;
    }
    void keptRecordingSurvivesTheWayOut() {
        QFETCH(Exit, exit);
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).remove(' '));
        QVERIFY(QDir().mkpath(folder));
        const QString retryFolder = folder + "/data/quillvane/Retry";
        bool backendAway = false;
        auto cleanup = qScopeGuard([&] {
            stopApp();
            if (backendAway) {
                m_standin.start("127.0.0.1", m_port);
            }
        });

        // The program, on the session's X server or on one of the test's own to kill (its keys on a
        // connection that goes before the server does).
        std::unique_ptr<PrivateXServer> ownX;
        std::unique_ptr<XTestInjector> ownKeys;
        const QByteArray sessionDisplay = qgetenv("DISPLAY");
        QByteArray display = sessionDisplay;
        XTestInjector* keys = &m_input;
        if (exit == Exit::XServerKilled) {
            ownX = std::make_unique<PrivateXServer>();
            QString error;
            QVERIFY2(ownX->start(true, &error), qPrintable(error));
            display = ownX->displayName();
            ownKeys = std::make_unique<XTestInjector>(display.constData());
            QVERIFY(ownKeys->isOpen());
            keys = ownKeys.get();
        }
        QVERIFY2(startApp(folder, display), m_log.tail().constData());
        if (exit != Exit::XServerKilled) {
            QVERIFY(m_target.setText(QString()) == "done");
            QVERIFY(activate(display, QStringLiteral("^") + kTitle + QStringLiteral("$")));
            QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        }

        // Offline: the words wait for Retry. Or the backend holds its answer back: they are on their way.
        const bool sending = exit == Exit::TerminatedWhileSending;
        if (sending) {
            m_standin.reset();
            for (const char* path : {"/api/transcription", "/api/transcription/refine"}) {
                m_standin.setDelay(path, std::chrono::minutes(2));
            }
        } else {
            m_standin.stop();
            backendAway = true;
        }
        const qsizetype from = m_log.text().size();
        QVERIFY(speaking::dictateHeld(
            *keys, XK_Control_R, [&] { return m_log.text().mid(from); }, m_clip));
        const QString copy = retryFolder + "/last-recording.wav";
        QByteArray kept;
        if (sending) {
            QTRY_VERIFY2_WITH_TIMEOUT(uploads().size() == 1, m_log.tail().constData(), 60000);
            kept = uploads().constFirst(); // what the program is sending
            QVERIFY(!QFileInfo::exists(copy));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Saved retryable recording"), m_log.tail().constData(),
                                      60000);
            kept = contentOf(copy);
        }
        QVERIFY2(kept.size() > 16000 * 2, qPrintable(QString::number(kept.size())));

        // The way out.
        switch (exit) {
        case Exit::CtrlQ: {
            QVERIFY(activate(display, QStringLiteral("^Quillvane$")));
            m_input.press(XK_Control_L);
            m_input.tap(XK_q);
            m_input.release(XK_Control_L);
            // It says what becomes of the recording before it goes.
            QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Asking before quitting"), m_log.tail().constData(), 15000);
            QVERIFY(m_app.state() == QProcess::Running);
            QVERIFY(ClickByName::click(m_accessibility, m_input, QStringLiteral("quillvane"),
                                       QStringLiteral("Quit")));
            QVERIFY2(m_app.waitForFinished(30000) || m_app.state() == QProcess::NotRunning,
                     m_log.tail().constData());
            QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_app.exitCode(), 0);
            break;
        }
        case Exit::Terminated:
        case Exit::TerminatedWhileSending:
            QCOMPARE(::kill(pid_t(m_app.processId()), SIGTERM), 0);
            QVERIFY(m_app.waitForFinished(30000) || m_app.state() == QProcess::NotRunning);
            QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
            QVERIFY2(m_log.has("Quitting on SIGTERM"), m_log.tail().constData());
            break;
        case Exit::Killed:
            QCOMPARE(::kill(pid_t(m_app.processId()), SIGKILL), 0);
            QVERIFY(m_app.waitForFinished(30000) || m_app.state() == QProcess::NotRunning);
            break;
        case Exit::XServerKilled:
            ownKeys.reset();
            ownX->stop();
            QVERIFY(m_app.waitForFinished(30000) || m_app.state() == QProcess::NotRunning);
            break;
        }
        qInfo("after the exit: %s", qPrintable(QDir(retryFolder).entryList(QDir::Files).join(", ")));
        // Gone from the accessibility bus too, so that what is read below is the next start's.
        QVERIFY(QTest::qWaitFor([this] { return !m_accessibility.application(QStringLiteral("quillvane")); },
                                20000));
        QCOMPARE(contentOf(copy), kept);

        // Back, with the backend: Home offers it, Retry sends that very recording.
        if (!backendAway) {
            m_standin.stop(); // ends the answer it held back
        }
        m_standin.start("127.0.0.1", m_port);
        backendAway = false;
        m_standin.reset();
        QVERIFY2(startApp(folder, sessionDisplay), m_log.tail().constData());
        QVERIFY2(QTest::qWaitFor(
                     [this] {
                         return retryLine().contains(
                             QStringLiteral("was not delivered before Quillvane last stopped"));
                     },
                     30000),
                 qPrintable(QStringLiteral("Home: ") + retryLine()));
        qInfo("Home: %s", qPrintable(retryLine()));
        QVERIFY2(retryLine().startsWith(QStringLiteral("A dictation")), qPrintable(retryLine()));
        if (exit != Exit::XServerKilled) {
            QVERIFY2(retryLine().contains(kTitle), qPrintable(retryLine()));
            QVERIFY(m_target.setText(QString()) == "done");
        }
        QVERIFY(ClickByName::click(m_accessibility, m_input, QStringLiteral("quillvane"), kRetry));
        QTRY_VERIFY2_WITH_TIMEOUT(uploads().contains(kept), m_log.tail().constData(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(retryFolder).entryList(QDir::Files), QStringList(), 30000);
        if (exit != Exit::XServerKilled) {
            QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), m_log.tail().constData(), 30000);
            QCOMPARE(words(m_target.text()), words(kSentence));
        }
    }

    void cleanupTestCase() {
        m_target.stop();
        stopApp();
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestRetrySurvivesEndToEnd, QApplication)
#include "tst_retry_survives_e2e.moc"
