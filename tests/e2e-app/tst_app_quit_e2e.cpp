// A termination signal ends the real program whatever was used before, as a logout sends it: ten fresh
// starts with a tray host beside them (the dashboard then hides on close rather than closing), and one
// after a dictation by the middle mouse button without a tray. Each ends with status 0, having said why.
// The program runs against the stand-in backend with a session it knows (saved in the keyring), on the
// services of scripts/test-session.

#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "SpeakIntoRecording.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kToken = QStringLiteral("quit-test-session-token");

} // namespace

class TestAppQuitEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_standin;
    QProcess m_app;
    QProcess m_tray;
    QString m_log;
    QString m_clip;
    XTestInjector m_input;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};

    bool logHas(const QString& text) {
        m_log += QString::fromUtf8(m_app.readAll());
        return m_log.contains(text);
    }

    // Starts the program and waits until its start-up has settled.
    bool startApp() {
        m_log.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL",
                           QStringLiteral("http://127.0.0.1:%1").arg(m_standin.property("port").toInt()));
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(QUILLVANE_PATH), {});
        if (!m_app.waitForStarted()) {
            return false;
        }
        return waitWhileRunning(
            m_app, [&] { return logHas("Dictation coordinator started"); }, 60000);
    }

    // SIGTERM: the program says so, puts the desktop back and ends with status 0.
    void terminateAndExpectAnEnd() {
        QVERIFY(::kill(pid_t(m_app.processId()), SIGTERM) == 0);
        if (!m_app.waitForFinished(20000)) {
            m_app.kill();
            m_app.waitForFinished();
            QFAIL(qPrintable("still running after SIGTERM:\n" + m_log.right(2000)));
        }
        logHas(QString());
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_app.exitCode() == 0, qPrintable(m_log.right(2000)));
        QVERIFY2(m_log.contains("Quitting on SIGTERM"), qPrintable(m_log.right(2000)));
        QVERIFY2(!m_log.contains("outside the orderly exit path"), qPrintable(m_log.right(2000)));
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_input.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        m_clip = m_dir.filePath("clip.wav");
        QVERIFY2(audiotest::makeSpeech(kSentence, m_dir.filePath("raw.wav"), m_dir.filePath("speech.wav"),
                                       &error) &&
                     speaking::padWithSilence(m_dir.filePath("speech.wav"), m_clip, &error),
                 qPrintable(error));

        // A session the stand-in knows, saved where the program looks for it.
        QProcess store;
        store.start("secret-tool", QStringList{"store", "--label=Quillvane session", "xdg:schema",
                                               "app.quillvane.desktop.Secret"} +
                                       kTokenAttributes);
        QVERIFY(store.waitForStarted());
        store.write(kToken.toUtf8());
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(15000));
        QVERIFY2(store.exitCode() == 0, store.readAllStandardError().constData());

        const quint16 port = freePort();
        m_standin.setProperty("port", port);
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(QStringLiteral(STANDIN_PATH),
                        {"--host", "127.0.0.1", "--port", QString::number(port), "--session-token", kToken});
        QVERIFY(m_standin.waitForStarted());
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_standin.readAll()).contains("Stand-in backend listening"),
                                  output.constData(), 15000);
    }

    void sigtermEndsItWithATray() {
        m_tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request"});
        QVERIFY(m_tray.waitForStarted());
        const Atom selection = XInternAtom(m_input.display(), "_NET_SYSTEM_TRAY_S0", False);
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(m_input.display(), selection) != None, 15000);

        for (int start = 1; start <= 10; ++start) {
            QVERIFY(startApp());
            QVERIFY2(!logHas("No system tray"), qPrintable(m_log));
            terminateAndExpectAnEnd();
            if (QTest::currentTestFailed()) {
                qWarning("start %d of 10", start);
                return;
            }
        }
        m_tray.terminate();
        QVERIFY(m_tray.waitForFinished(10000));
    }

    // Without a tray: the middle button held over the desktop dictates into the user's window; a SIGTERM
    // afterwards ends the program as at any other time.
    void sigtermEndsItAfterAMiddleButtonDictation() {
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            m_tray.waitForFinished(10000);
        }
        const Atom selection = XInternAtom(m_input.display(), "_NET_SYSTEM_TRAY_S0", False);
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(m_input.display(), selection) == None, 15000);
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Meeting notes")}));
        QVERIFY(startApp());
        QVERIFY2(logHas("No system tray"), qPrintable(m_log));
        // The saved session comes from the keyring after the start; a press before that is refused (and
        // said so), which is not what this test is about.
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Loaded session token from secure store"), qPrintable(m_log), 30000);
        QVERIFY(audiotest::run("xdotool", {"search", "--name", "^Meeting notes$", "windowactivate", "--sync"})
                    .ok);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);

        m_input.moveTo(2, 2); // over the desktop, not over a window that would paste the selection
        m_input.button(2, true);
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Audio recording started"), qPrintable(m_log), 15000);
        QString error;
        const bool spoken = speaking::speakInto(speaking::recordingPath(m_log), m_clip, &error);
        m_input.button(2, false);
        QVERIFY2(spoken, qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), qPrintable(m_log.right(3000)), 30000);
        QCOMPARE(words(m_target.text()), words(kSentence));
        QVERIFY2(logHas("Middle mouse pressed"), qPrintable(m_log));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("Transcript paste succeeded"), 15000);

        terminateAndExpectAnEnd();
    }

    void cleanupTestCase() {
        m_target.stop();
        for (QProcess* process : {&m_app, &m_tray, &m_standin}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(15000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
        audiotest::run("secret-tool", QStringList{"clear"} + kTokenAttributes, 10000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestAppQuitEndToEnd, QApplication)
#include "tst_app_quit_e2e.moc"
