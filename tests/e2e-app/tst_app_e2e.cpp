// The whole product as a person runs it: scripts/run starts the stand-in backend and the quillvane program
// on the test session's X server and sound server. The test finds the dashboard's buttons by their
// accessible names on the accessibility bus and clicks them with the real pointer; it signs in with
// "Sign in with Apple" (the stand-in's page is followed by run's browser stand-in), holds Right Ctrl
// through XTest while flite's sentence plays into the virtual microphone, and reads the recognised
// sentence from a window of another process. Then the backend goes away during a second dictation, comes
// back, and "Retry Last Submission" on the dashboard delivers the second sentence into the window it was
// spoken for. With the backend down again the user closes the window dictated into and retries: Home's
// line beside the button (a status line on the bus) says the words are on the clipboard, and they are. A
// failed dictation followed by one without words leaves Retry beside the failed one's line, and Retry
// sends that one. Last the program is asked to quit: it exits 0 and run leaves no process behind.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "RunScript.h"
#include "SpeakIntoRecording.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"
#include "ClickByName.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kSecondSentence = QStringLiteral("the meeting starts at nine tomorrow morning");
const QString kUserClipboard = QStringLiteral("what the user copied before");

} // namespace

class TestAppEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_run;
    QProcess m_standin; // the stand-in this test starts again after taking run's away
    QString m_log;
    quint16 m_port = 0;
    XTestInjector m_keys;
    AtSpiClient m_accessibility;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};
    QString m_speech, m_secondSpeech;
    bool m_signedIn = false;
    bool m_dictated = false;
    bool m_retried = false;
    QString m_token; // the session the app holds, for the stand-in started again

    bool logHas(const QString& text, qsizetype from = 0) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.indexOf(text, from) >= 0;
    }
    // The log since `from`, for failure messages.
    QByteArray logSince(qsizetype from) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.mid(from).toLocal8Bit();
    }
    qsizetype logMark() {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.size();
    }

    // The quillvane application on the accessibility bus, once it has registered there.
    std::optional<AtSpiClient::Object> application() {
        return m_accessibility.application(QStringLiteral("quillvane"));
    }

    QRect buttonOnScreen(const QString& name) {
        return ClickByName::buttonOnScreen(m_accessibility, QStringLiteral("quillvane"), name);
    }

    bool clickButton(const QString& name) {
        return ClickByName::click(m_accessibility, m_keys, QStringLiteral("quillvane"), name);
    }

    // Holds Right Ctrl while the clip plays into the virtual microphone. The user speaks once the
    // recording is under way, when the app has dealt with the other applications' playback.
    bool dictate(const QString& speech, qsizetype from) {
        return speaking::dictateHeld(
            m_keys, XK_Control_R, [&] { return QString::fromUtf8(logSince(from)); }, speech);
    }

    // The status line beside "Retry Last Submission" on Home, as a screen reader finds it (empty: none
    // showing). On Home with the user signed in it is the only one showing (the sign-in notice is empty).
    QString retryLine() {
        const std::optional<AtSpiClient::Object> app = application();
        const std::optional<AtSpiClient::Object> dashboard =
            app ? m_accessibility.findShowing(*app, QStringLiteral("frame"), QStringLiteral("Quillvane"))
                : std::nullopt;
        if (!dashboard) {
            return {};
        }
        const auto notices = m_accessibility.showingOfRole(*dashboard, QStringLiteral("status bar"));
        return notices.isEmpty() ? QString() : notices.first().first;
    }

    // Takes the stand-in this test runs away, and starts it again on the same port knowing the app's
    // session (`transcript`: what every transcription answers; none: the speech is recognised).
    void stopStandin() {
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.terminate();
            QVERIFY(m_standin.waitForFinished(15000));
        }
        QVERIFY2(!listening(m_port), "something still listens on the stand-in's port");
    }
    void startStandin(const std::optional<QString>& transcript = std::nullopt) {
        QStringList arguments{"--host",          "127.0.0.1", "--port", QString::number(m_port),
                              "--session-token", m_token};
        if (transcript) {
            arguments << "--transcript" << *transcript;
        }
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(QStringLiteral(BUILD_DIR "/standin-backend/quillvane-standin-backend"), arguments);
        QVERIFY(m_standin.waitForStarted());
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_standin.readAll()).contains("Stand-in backend listening"),
                                  output.constData(), 15000);
    }
    void bringUpTheDashboard() {
        const QString dashboard = firstLine("xdotool", {"search", "--onlyvisible", "--name", "^Quillvane$"});
        QVERIFY(!dashboard.isEmpty());
        QVERIFY(audiotest::run("xdotool", {"windowactivate", "--sync", dashboard}).ok);
    }

    QString standinPid() {
        return firstLine("pgrep", {"-P", QString::number(m_run.processId()), "-x", "quillvane-stand"});
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        m_speech = m_dir.filePath("speech.wav");
        m_secondSpeech = m_dir.filePath("speech-2.wav");
        QVERIFY2(audiotest::makeSpeech(kSentence, m_dir.filePath("speech-raw.wav"), m_dir.filePath("s1.wav"),
                                       &error) &&
                     speaking::padWithSilence(m_dir.filePath("s1.wav"), m_speech, &error),
                 qPrintable(error));
        QVERIFY2(audiotest::makeSpeech(kSecondSentence, m_dir.filePath("speech-2-raw.wav"),
                                       m_dir.filePath("s2.wav"), &error) &&
                     speaking::padWithSilence(m_dir.filePath("s2.wav"), m_secondSpeech, &error),
                 qPrintable(error));
    }

    void signInThroughTheDashboard() {
        m_port = freePort();
        startRunScript(m_run, m_dir, m_port);
        QVERIFY(m_run.waitForStarted());
        QVERIFY2(waitWhileRunning(
                     m_run, [&] { return logHas("Dictation coordinator started"); }, 60000),
                 qPrintable(m_log.right(3000)));
        QVERIFY2(logHas("sign-in pages are followed with curl"), qPrintable(m_log));

        QTRY_VERIFY2_WITH_TIMEOUT(application().has_value(), "quillvane is not on the accessibility bus",
                                  20000);
        QVERIFY(clickButton(QStringLiteral("Sign in with Apple")));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("Apple-backed session established"), 30000);
        m_signedIn = true;
    }

    // Right Ctrl alone dictates: the sentence arrives in the user's window, through the paste path.
    void dictationArrivesInTheUsersWindow() {
        QVERIFY2(m_signedIn, "needs the sign-in above");
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Project notes")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);

        const qsizetype from = logMark();
        QVERIFY(dictate(m_speech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(from).constData(), 30000);
        QCOMPARE(words(m_target.text()), words(kSentence));
        QVERIFY2(logHas("Recording start requested mode=transcription output=paste", from),
                 logSince(from).constData());
        QVERIFY2(!logHas("mode=smart_edit", from), logSince(from).constData());
        m_dictated = true;
    }

    // The backend is unreachable while the second sentence is dictated: nothing arrives, the recording is
    // kept. The backend comes back (the user's session with it), the user brings up the dashboard and
    // clicks "Retry Last Submission": the sentence arrives in the window it was spoken for, not in
    // Quillvane, and the user's clipboard is as it was.
    void retryDeliversIntoTheWindowItWasSpokenFor() {
        QVERIFY2(m_dictated, "needs the dictation above");
        const QString standin = standinPid();
        QVERIFY2(!standin.isEmpty(), "the stand-in backend is not a child of scripts/run");
        const audiotest::CommandResult token =
            audiotest::run("secret-tool", {"lookup", "service", "app.quillvane.desktop", "account",
                                           "backend-session-token"});
        QVERIFY2(token.ok && !token.output.isEmpty(),
                 qPrintable("no session token in the keyring: " + token.errors));
        m_token = token.output;

        QVERIFY(::kill(pid_t(standin.toLongLong()), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(standin.toLongLong()), 10000);
        QVERIFY2(!listening(m_port), "something still listens on the stand-in's port");

        QVERIFY(m_target.setText(QString()) == "done");
        QVERIFY(m_target.setClipboard(kUserClipboard, false) == "done");
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        m_target.clearKeys();
        qsizetype from = logMark();
        QVERIFY(dictate(m_secondSpeech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("request failed", from), logSince(from).constData(), 30000);
        QVERIFY2(logHas("Recording start requested mode=transcription output=paste", from),
                 logSince(from).constData());
        QTest::qWait(1000);
        QCOMPARE(m_target.text(), QString());
        QVERIFY(m_target.keys().isEmpty());

        // The backend is back on the same port and knows the session the app holds.
        startStandin();

        // The user brings the dashboard to the front and clicks the retry button.
        const QString dashboard = firstLine("xdotool", {"search", "--onlyvisible", "--name", "^Quillvane$"});
        QVERIFY(!dashboard.isEmpty());
        QVERIFY(audiotest::run("xdotool", {"windowactivate", "--sync", dashboard}).ok);
        QTRY_VERIFY_WITH_TIMEOUT(!m_target.isActive(), 10000);
        from = logMark();
        QVERIFY(clickButton(QStringLiteral("Retry Last Submission")));

        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(from).constData(), 30000);
        QCOMPARE(words(m_target.text()), words(kSecondSentence));
        QVERIFY(m_target.isActive()); // brought back to the front for the paste
        QVERIFY2(!logHas("request failed", from), logSince(from).constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_target.clipboard().text.value_or(QString()), kUserClipboard, 10000);

        // Nothing went into Quillvane: whatever has the focus there does not hold the sentence.
        const std::optional<AtSpiClient::Object> app = application();
        QVERIFY(app);
        if (const std::optional<AtSpiClient::Object> focused = m_accessibility.focused(*app)) {
            const QString text = m_accessibility.text(*focused).value_or(QString());
            QVERIFY2(!words(text).join(' ').contains(words(kSecondSentence).join(' ')), qPrintable(text));
        }
        m_retried = true;
    }

    // The backend is down while the user dictates; they close the window they dictated into, the backend
    // comes back and they click Retry on Home: the words wait on the clipboard, and Home says so beside
    // the button (read here as a screen reader reads it).
    void retryIntoAClosedWindowSaysOnHomeWhereTheWordsWent() {
        QVERIFY2(m_retried, "needs the retry above");
        stopStandin();
        QVERIFY(m_target.setText(QString()) == "done");
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const QString before = retryLine(); // where the last retry's words went
        qsizetype from = logMark();
        QVERIFY(dictate(m_secondSpeech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("request failed", from), logSince(from).constData(), 30000);
        // Why Retry is offered now: this recording's failure.
        QTRY_VERIFY_WITH_TIMEOUT(!retryLine().isEmpty() && retryLine() != before, 10000);

        m_target.stop(); // the window dictated into is closed
        startStandin();
        bringUpTheDashboard();
        from = logMark();
        QVERIFY(clickButton(QStringLiteral("Retry Last Submission")));
        QTRY_COMPARE_WITH_TIMEOUT(retryLine(),
                                  QStringLiteral("The window you dictated into is closed; the text is on the "
                                                 "clipboard. Paste it where you want it."),
                                  30000);
        QVERIFY2(!logHas("request failed", from), logSince(from).constData());

        // Another window reads the clipboard: the words are there.
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Somewhere else")}));
        QTRY_COMPARE_WITH_TIMEOUT(words(m_target.clipboard().text.value_or(QString())),
                                  words(kSecondSentence), 10000);
    }

    // A dictation fails, the next one comes back without words: Home tells the failed one beside Retry
    // (as the earlier dictation), and Retry sends the failed one's recording.
    void emptyDictationAfterAFailureLeavesRetryWithTheFailedOne() {
        QVERIFY2(m_retried, "needs the retry above");
        stopStandin();
        QVERIFY(m_target.setText(QString()) == "done");
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const QString before = retryLine();
        qsizetype from = logMark();
        QVERIFY(dictate(m_speech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("request failed", from), logSince(from).constData(), 30000);
        QString failed;
        QTRY_VERIFY_WITH_TIMEOUT(!(failed = retryLine()).isEmpty() && failed != before, 10000);

        startStandin(QStringLiteral(" ")); // every answer without words
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        from = logMark();
        QVERIFY(dictate(m_secondSpeech, from));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("Transcription returned no text", from), logSince(from).constData(),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(retryLine().startsWith(QStringLiteral("An earlier dictation (")), 10000);
        QVERIFY2(retryLine().endsWith(QStringLiteral(" failed: ") + failed), qPrintable(retryLine()));
        QCOMPARE(m_target.text(), QString());

        stopStandin();
        startStandin();
        bringUpTheDashboard();
        QVERIFY(clickButton(QStringLiteral("Retry Last Submission")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_target.text().isEmpty(), 30000);
        QCOMPARE(words(m_target.text()), words(kSentence)); // the failed one's words, not the empty one's
    }

    // Quit: the program ends 0, run stops what it started and ends with the program's status.
    void quitEndsEverything() {
        QVERIFY2(m_run.state() != QProcess::NotRunning, "needs the program started above");
        m_target.stop();
        const QString app = firstLine("pgrep", {"-P", QString::number(m_run.processId()), "-x", "quillvane"});
        const QString standin = standinPid();
        QVERIFY2(!app.isEmpty(), "the program is not a child of scripts/run");
        QVERIFY(::kill(pid_t(app.toLongLong()), SIGTERM) == 0);
        QVERIFY(m_run.waitForFinished(30000));
        m_log += QString::fromUtf8(m_run.readAll());
        QCOMPARE(m_run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_run.exitCode() == 0, qPrintable(m_log.right(2000)));
        QVERIFY(!alive(app.toLongLong()));
        QVERIFY(standin.isEmpty() || !alive(standin.toLongLong()));
    }

    void cleanupTestCase() {
        m_target.stop();
        if (m_run.state() != QProcess::NotRunning) {
            m_run.terminate();
            m_run.waitForFinished(15000);
        }
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.terminate();
            m_standin.waitForFinished(15000);
        }
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestAppEndToEnd, QApplication)
#include "tst_app_e2e.moc"
