// The session bus going away while the user dictates, on the real program: it runs on a bus of the test's
// own (a dbus-daemon with gnome-keyring holding the saved session), which the test ends while Right Ctrl
// is held and the sentence has been spoken. The program stays until the dictation is over and then quits
// by itself, saying why: its words reach the user's window, or, with the backend away, its recording waits
// in the Retry folder and the program keeps running for it, and the logout's SIGTERM that follows leaves
// it there for the next start. The program runs against the stand-in backend
// on the X and sound servers of scripts/test-session.

#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "ProgramLog.h"
#include "SpeakIntoRecording.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kToken = QStringLiteral("session-bus-test-token");

} // namespace

class TestSessionBusEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_standin;
    quint16 m_port = 0;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_busAddress;
    QProcess m_app;
    ProgramLog m_log{m_app};
    QString m_clip;
    XTestInjector m_keys;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};

    // The program's lines about its recording and its end, in the test's output.
    void showLines() {
        for (const QString& line :
             m_log.linesWith({"Quitting", "session bus", "Audio recording", "retryable", "paste succeeded"}))
            qInfo("%s", qPrintable(line.left(200)));
    }

    bool startStandin() {
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(QStringLiteral(STANDIN_PATH), {"--host", "127.0.0.1", "--port",
                                                       QString::number(m_port), "--session-token", kToken});
        if (!m_standin.waitForStarted()) {
            return false;
        }
        QByteArray output;
        return QTest::qWaitFor([&] { return (output += m_standin.readAll()).contains("listening"); }, 15000);
    }

    // A session bus of its own with a keyring on it that holds the session the stand-in knows.
    bool startBus(const QString& folder) {
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted() || !QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 10000)) {
            qWarning("dbus-daemon gave no address");
            return false;
        }
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        environment.insert("XDG_DATA_HOME", folder + "/keyrings");
        // Its control socket too: the one of an earlier case's daemon, ended with its bus, is in the way.
        QDir().mkpath(folder + "/runtime");
        QFile::setPermissions(folder + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
        m_keyring.setProcessEnvironment(environment);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {"--foreground", "--unlock", "--components=secrets"});
        if (!m_keyring.waitForStarted()) {
            qWarning("gnome-keyring-daemon did not start");
            return false;
        }
        m_keyring.write("quillvane-test");
        m_keyring.closeWriteChannel();
        return QTest::qWaitFor(
            [&] {
                QProcess store;
                store.setProcessEnvironment(environment);
                store.start("secret-tool", QStringList{"store", "--label=Quillvane session", "xdg:schema",
                                                       "app.quillvane.desktop.Secret"} +
                                               kTokenAttributes);
                store.waitForStarted();
                store.write(kToken.toUtf8());
                store.closeWriteChannel();
                if (!store.waitForFinished(5000)) {
                    store.kill(); // the keyring is not on the bus yet
                    store.waitForFinished();
                    return false;
                }
                return store.exitCode() == 0;
            },
            15000);
    }

    void stopBus() {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    // The program on that bus, until its start-up has settled with the saved session.
    bool startApp(const QString& folder) {
        m_log.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        environment.insert("XDG_CONFIG_HOME", folder + "/config");
        environment.insert("XDG_DATA_HOME", folder + "/data");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(QUILLVANE_PATH), {});
        return m_app.waitForStarted() &&
               waitWhileRunning(
                   m_app, [&] { return m_log.has("Loaded session token from secure store"); }, 60000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        m_clip = speaking::makeSpokenClip(kSentence, m_dir.path(), &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
        m_port = freePort();
        QVERIFY(startStandin());
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Bus notes")}));
    }

    // Idle, with nothing kept for Retry: the program quits at once, saying why.
    void theBusGoneWhileIdleEndsTheProgram() {
        const QString folder = m_dir.filePath(QStringLiteral("idle"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(startBus(folder));
        auto cleanup = qScopeGuard([this] { stopBus(); });
        QVERIFY2(startApp(folder), m_log.tail().constData());
        m_bus.kill();
        QVERIFY(m_bus.waitForFinished(10000));
        // It may have ended already, while the test looked at something else.
        QTRY_VERIFY2_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, m_log.tail().constData(), 20000);
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QVERIFY2(m_log.has("Quitting: the session bus went away"), m_log.tail().constData());
        QVERIFY2(!m_log.has("SIGTERM"), m_log.tail().constData());
    }

    void theBusGoneMidDictationLosesNothing_data() {
        QTest::addColumn<bool>("backendAway");
        QTest::newRow("words delivered, then quits") << false;
        QTest::newRow("backend away: kept for Retry") << true;
    }
    void theBusGoneMidDictationLosesNothing() {
        QFETCH(bool, backendAway);
        const QString folder = m_dir.filePath(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(startBus(folder));
        auto cleanup = qScopeGuard([this] {
            stopBus();
            if (m_app.state() != QProcess::NotRunning) {
                m_app.kill();
                m_app.waitForFinished(10000);
            }
            if (m_standin.state() == QProcess::NotRunning) {
                startStandin();
            }
        });
        QVERIFY2(startApp(folder), m_log.tail().constData());
        QVERIFY(m_target.setText(QString()) == "done");
        QVERIFY(
            audiotest::run("xdotool", {"search", "--name", "^Bus notes$", "windowactivate", "--sync"}).ok);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);

        m_keys.press(XK_Control_R);
        auto release = qScopeGuard([this] { m_keys.release(XK_Control_R); });
        QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Audio recording started"), m_log.tail().constData(), 15000);
        QString error;
        QVERIFY2(speaking::speakInto(speaking::recordingPath(m_log.text()), m_clip, &error),
                 qPrintable(error));

        // The bus goes while the key is held.
        m_bus.kill();
        QVERIFY(m_bus.waitForFinished(10000));
        QTest::qWait(1000);
        if (m_app.state() != QProcess::Running)
            showLines();
        QVERIFY2(m_app.state() == QProcess::Running, m_log.tail().constData());
        if (backendAway) {
            m_standin.kill();
            m_standin.waitForFinished(10000);
        }
        release.dismiss();
        m_keys.release(XK_Control_R);

        const QString retryFolder = folder + "/data/quillvane/Retry";
        if (backendAway) {
            QTRY_VERIFY2_WITH_TIMEOUT(m_log.has("Saved retryable recording"), m_log.tail().constData(),
                                      60000);
            const QStringList kept = QDir(retryFolder).entryList(QDir::Files);
            qInfo("Retry folder: %s", qPrintable(kept.join(QStringLiteral(", "))));
            QCOMPARE(kept, (QStringList{QStringLiteral("last-recording.json"),
                                        QStringLiteral("last-recording.wav")}));
            const std::optional<audiotest::Wav> wav = audiotest::readWav(retryFolder + "/last-recording.wav");
            QVERIFY(wav && wav->samples.size() > 16000);
            // It stays for the recording.
            QTest::qWait(2000);
            QVERIFY2(m_app.state() == QProcess::Running, m_log.tail().constData());
            QVERIFY2(!m_log.has("Quitting"), m_log.tail().constData());
            showLines();
            // The logout's SIGTERM ends it; the recording stays for the next start.
            QFile copy(retryFolder + "/last-recording.wav");
            QVERIFY(copy.open(QIODevice::ReadOnly));
            const QByteArray before = copy.readAll();
            copy.close();
            QCOMPARE(::kill(pid_t(m_app.processId()), SIGTERM), 0);
            QTRY_VERIFY2_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, m_log.tail().constData(), 20000);
            QVERIFY2(m_log.has("Quitting on SIGTERM"), m_log.tail().constData());
            QCOMPARE(QDir(retryFolder).entryList(QDir::Files), kept);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), before);
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), m_log.tail().constData(), 60000);
        QCOMPARE(words(m_target.text()), words(kSentence));
        // It may have ended already, while the test looked at something else.
        QTRY_VERIFY2_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, m_log.tail().constData(), 20000);
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QVERIFY2(m_log.has("Quitting: the session bus went away"), m_log.tail().constData());
        QVERIFY2(!m_log.has("SIGTERM"), m_log.tail().constData());
        QVERIFY(QDir(retryFolder).entryList(QDir::Files).isEmpty());
        showLines();
    }

    void cleanupTestCase() {
        m_target.stop();
        stopBus();
        for (QProcess* process : {&m_app, &m_standin}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestSessionBusEndToEnd, QApplication)
#include "tst_session_bus_e2e.moc"
