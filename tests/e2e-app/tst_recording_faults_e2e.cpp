// The sound server faltering while the user dictates, on the real program (scripts/run, on the test
// session's X server and sound server): the microphone's module unloaded and loaded again, the microphone
// suspended, the server stopped with SIGSTOP, the server restarted (ended and started again). The user has
// spoken a sentence and still holds Right Ctrl when the fault comes: the recording goes on once the
// microphone is back, both sentences arrive in the user's window, and Home says where the gap was and how
// long. A press while the server is stopped fails without holding anything up. Throughout, the program
// answers the accessibility bus: nothing on its main thread waits for the sound server (a wait would last
// the server's 3 s timeout; the answers are logged).

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "RunScript.h"
#include "SpeakIntoRecording.h"
#include "WaitWhileRunning.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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

// The session's sound server's clients or recording streams (`pactl list clients|source-outputs`), as
// JSON objects.
QJsonArray pulseList(const QString& what) {
    const audiotest::CommandResult listed =
        audiotest::pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), what});
    return QJsonDocument::fromJson(listed.output.toUtf8()).array();
}

QString pulseProperty(const QJsonValue& entry, const QString& name) {
    return entry.toObject().value(QStringLiteral("properties")).toObject().value(name).toString();
}

// How often the process `pid` woke up (context switches of all its threads) over `ms`, per second.
double wakeUpsPerSecond(qint64 pid, int ms) {
    const auto count = [pid] {
        qint64 total = 0;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(task) + QStringLiteral("/status"));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.contains("ctxt_switches:"))
                    total += line.split(':').last().trimmed().toLongLong();
        }
        return total;
    };
    const qint64 before = count();
    QTest::qWait(ms);
    return double(count() - before) * 1000.0 / ms;
}

} // namespace

class TestRecordingFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_run;
    QString m_log;
    XTestInjector m_keys;
    AtSpiClient m_accessibility;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};
    QString m_speech;
    QString m_secondSpeech;
    bool m_signedIn = false;

    // The line beside Retry on Home ("" when it shows none), as the accessibility bus gives it.
    QString homeLine() {
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app) {
            return {};
        }
        for (const auto& [name, object] : m_accessibility.showingOfRole(*app, QStringLiteral("status bar"))) {
            if (!name.isEmpty()) {
                return name;
            }
        }
        return {};
    }

    bool logHas(const QString& text, qsizetype from = 0) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.indexOf(text, from) >= 0;
    }
    QByteArray logSince(qsizetype from) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.mid(from).toLocal8Bit();
    }
    qsizetype logMark() {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.size();
    }

    QProcess m_restartedServer; // the session's sound server once this test has restarted it

    // Ends the session's sound server and starts it again as it was started (arguments, environment),
    // as a package upgrade or `pulseaudio -k` does.
    bool restartSoundServer(qint64 pid) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) {
            return false;
        }
        QStringList arguments = QString::fromLocal8Bit(cmdline.readAll()).split(QChar(0), Qt::SkipEmptyParts);
        QProcessEnvironment environment;
        for (const QString& entry :
             QString::fromLocal8Bit(environ.readAll()).split(QChar(0), Qt::SkipEmptyParts)) {
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        if (arguments.isEmpty() || ::kill(pid_t(pid), SIGTERM) != 0) {
            return false;
        }
        if (!QTest::qWaitFor([pid] { return !alive(pid); }, 10000)) {
            return false;
        }
        const QString program = arguments.takeFirst();
        m_restartedServer.setProcessEnvironment(environment);
        m_restartedServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_restartedServer.start(program, arguments);
        return m_restartedServer.waitForStarted(10000) &&
               QTest::qWaitFor([] { return audiotest::pactl({QStringLiteral("info")}).ok; }, 20000);
    }

    // How long the program takes to answer one question on the accessibility bus (its name), in ms; -1
    // when it does not answer.
    qint64 answerTime() {
        QElapsedTimer timer;
        timer.start();
        const std::optional<AtSpiClient::Object> app =
            m_accessibility.application(QStringLiteral("quillvane"));
        if (!app || m_accessibility.name(*app).isNull()) {
            return -1;
        }
        return timer.elapsed();
    }

    // Waits for `done` while asking the program on the accessibility bus all along; the longest answer.
    qint64 longestAnswerUntil(const std::function<bool()>& done, int timeoutMs) {
        qint64 longest = 0;
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            const qint64 answer = answerTime();
            if (answer < 0) {
                return -1;
            }
            longest = std::max(longest, answer);
            QTest::qWait(50);
        }
        return longest;
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY2(audiotest::soundServerPid() > 0, "the session's sound server was not found");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        m_speech = m_dir.filePath("speech.wav");
        QVERIFY2(audiotest::makeSpeech(kSentence, m_dir.filePath("speech-raw.wav"), m_dir.filePath("s1.wav"),
                                       &error) &&
                     speaking::padWithSilence(m_dir.filePath("s1.wav"), m_speech, &error),
                 qPrintable(error));
        m_secondSpeech = m_dir.filePath("speech-2.wav");
        QVERIFY2(audiotest::makeSpeech(kSecondSentence, m_dir.filePath("speech-2-raw.wav"),
                                       m_dir.filePath("s2.wav"), &error) &&
                     speaking::padWithSilence(m_dir.filePath("s2.wav"), m_secondSpeech, &error),
                 qPrintable(error));

        startRunScript(m_run, m_dir, freePort());
        QVERIFY(m_run.waitForStarted());
        QVERIFY2(waitWhileRunning(
                     m_run, [&] { return logHas("Dictation coordinator started"); }, 60000),
                 qPrintable(m_log.right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(m_accessibility.application(QStringLiteral("quillvane")).has_value(),
                                  "quillvane is not on the accessibility bus", 20000);
        QVERIFY(ClickByName::click(m_accessibility, m_keys, QStringLiteral("quillvane"),
                                   QStringLiteral("Sign in with Apple")));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("Apple-backed session established"), 30000);
        QVERIFY(m_target.start({QStringLiteral("--title"), QStringLiteral("Project notes")}));
        m_signedIn = true;
    }

    // The break comes while the key is still held, after the first sentence: the microphone's module
    // unloaded and loaded again 0.3 s later (as a card changing its profile does), the microphone
    // suspended, the server stopped (SIGSTOP), each until the program has noticed, or the server restarted.
    // The recording goes on once the microphone is back: the second sentence, spoken then, arrives after
    // the first in the user's window, and Home's line says that the recording has a gap, and how long.
    void aBreakMidRecordingIsBridged_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause"); // in Home's line
        QTest::newRow("module unloaded and loaded again") << "unload"
                                                          << "microphone was disconnected";
        QTest::newRow("source suspended") << "suspend"
                                          << "suspended";
        QTest::newRow("server stopped") << "stop"
                                        << "stopped sending sound";
        QTest::newRow("server restarted") << "restart"
                                          << "stopped";
    }
    void aBreakMidRecordingIsBridged() {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        QVERIFY2(m_signedIn, "needs the sign-in");
        QVERIFY(m_target.setText(QString()) == "done");
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const qsizetype from = logMark();

        m_keys.press(XK_Control_R);
        auto release = qScopeGuard([this] { m_keys.release(XK_Control_R); });
        QTRY_VERIFY2_WITH_TIMEOUT(logHas(QStringLiteral("Dictation recording active"), from) &&
                                      logHas(QStringLiteral("Audio recording started -> "), from),
                                  logSince(from).constData(), 10000);
        const QString recording = speaking::recordingPath(QString::fromUtf8(logSince(0)));
        QString error;
        QVERIFY2(speaking::speakInto(recording, m_speech, &error), qPrintable(error));

        // The break, while the key is still held.
        const qint64 server = audiotest::soundServerPid();
        QVERIFY(server > 0); // a signal to pid 0 would reach every test that ctest runs beside this one
        QString module;
        QStringList moduleArguments;
        const auto loadModule = [&] {
            if (!module.isEmpty()) {
                audiotest::pactl(QStringList{QStringLiteral("load-module"), module} + moduleArguments);
                audiotest::pactl({QStringLiteral("set-default-source"), QStringLiteral("virtualmic")});
                module.clear();
            }
        };
        auto undo = qScopeGuard([&] {
            ::kill(pid_t(server), SIGCONT);
            loadModule();
            audiotest::pactl(
                {QStringLiteral("suspend-source"), QStringLiteral("virtualmic"), QStringLiteral("0")});
        });
        const auto noticed = [&] { return logHas(QStringLiteral("Audio input stopped: "), from); };
        qint64 longest = 0;
        if (fault == QLatin1String("unload")) {
            const audiotest::CommandResult modules = audiotest::pactl(
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
            for (const QString& line : modules.output.split(QLatin1Char('\n'))) {
                const QStringList fields = line.split(QLatin1Char('\t'));
                if (fields.size() >= 3 && fields.at(2).contains(QStringLiteral("source_name=virtualmic"))) {
                    QVERIFY(audiotest::pactl({QStringLiteral("unload-module"), fields.at(0)}).ok);
                    module = fields.at(1);
                    moduleArguments = fields.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                }
            }
            QVERIFY(!module.isEmpty());
            QTest::qWait(300); // the microphone's time away
            loadModule();
        } else if (fault == QLatin1String("suspend")) {
            QVERIFY(audiotest::pactl(
                        {QStringLiteral("suspend-source"), QStringLiteral("virtualmic"), QStringLiteral("1")})
                        .ok);
            longest = longestAnswerUntil(noticed, 20000);
            QVERIFY(audiotest::pactl(
                        {QStringLiteral("suspend-source"), QStringLiteral("virtualmic"), QStringLiteral("0")})
                        .ok);
        } else if (fault == QLatin1String("stop")) {
            QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
            longest = longestAnswerUntil(noticed, 20000);
            QVERIFY(::kill(pid_t(server), SIGCONT) == 0);
        } else {
            QVERIFY(restartSoundServer(server));
        }
        QVERIFY2(noticed(), logSince(from).constData());

        // The recording goes on from the microphone that came back, into the same file; the second
        // sentence is spoken into it (and spoken all the same when the program does not say it is back:
        // the user's window then shows what became of it).
        const qint64 longestAfter = longestAnswerUntil(
            [&] { return logHas(QStringLiteral("Audio input back from virtualmic"), from); }, 20000);
        if (logHas(QStringLiteral("Audio input back from virtualmic"), from)) {
            QVERIFY2(speaking::speakInto(recording, m_secondSpeech, &error), qPrintable(error));
        } else {
            qWarning("the program did not say that the microphone is back: %s", logSince(from).constData());
            QVERIFY(audiotest::run(QStringLiteral("paplay"),
                                   {QStringLiteral("-d"), qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK"),
                                    m_secondSpeech})
                        .ok);
        }
        release.dismiss();
        m_keys.release(XK_Control_R);
        qInfo("longest answer on the accessibility bus: %lld ms while the microphone was away, %lld ms "
              "until it was back",
              longest, longestAfter);
        QVERIFY2(longest >= 0 && longestAfter >= 0, "the program stopped answering on the accessibility bus");
        // Not a speed goal: a call that waited for the sound server would take its 3 s timeout.
        QVERIFY2(longest < 2000 && longestAfter < 2000, "the program waited for the sound server");

        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(from).constData(), 30000);
        qInfo("the user's window: \"%s\"", qPrintable(m_target.text()));
        QCOMPARE(words(m_target.text()), words(kSentence) + words(kSecondSentence));

        // Home's line names the gap: how long, where, and why.
        QString homeLine;
        QTRY_VERIFY2_WITH_TIMEOUT(!(homeLine = this->homeLine()).isEmpty(), logSince(from).constData(),
                                  10000);
        qInfo("Home: %s", qPrintable(homeLine));
        const QRegularExpressionMatch gap =
            QRegularExpression(QStringLiteral("^The recording has a gap of ([0-9.]+) s at ([0-9]+) s: .*") +
                               QRegularExpression::escape(cause))
                .match(homeLine);
        QVERIFY2(gap.hasMatch(), qPrintable(homeLine));
        QVERIFY2(gap.captured(1).toDouble() > 0 && gap.captured(2).toInt() >= 2, qPrintable(homeLine));
        for (const QString& line : QString::fromUtf8(logSince(from)).split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("Audio input stopped")) ||
                line.contains(QStringLiteral("Audio input back")) ||
                line.contains(QStringLiteral("Audio recording stopped")) ||
                line.contains(QStringLiteral("Transcript paste succeeded"))) {
                qInfo("%s", qPrintable(line.left(300)));
            }
        }
    }

    // The sound server stopped (SIGSTOP) before the press: the program answers all along, the release is
    // not held up by the start, and the user is told that the audio server, not the microphone, failed.
    void aPressWhileTheServerIsStoppedDoesNotHoldUpTheProgram() {
        QVERIFY2(m_signedIn, "needs the sign-in");
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const qint64 server = audiotest::soundServerPid();
        QVERIFY(server > 0);
        QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
        auto undo = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
        const qsizetype from = logMark();
        m_keys.press(XK_Control_R);
        const qint64 held = longestAnswerUntil([] { return false; }, 1500);
        m_keys.release(XK_Control_R);
        const qint64 released = longestAnswerUntil(
            [&] { return logHas(QStringLiteral("Dictation start failed: "), from); }, 10000);
        qInfo("longest answer on the accessibility bus: %lld ms while held, %lld ms after the release", held,
              released);
        // (After a restart of the server the program may still be connecting: then the server "cannot be
        // reached" rather than "had not started the recording".)
        QVERIFY2(logHas(QStringLiteral("Dictation start failed: The sound server "), from),
                 logSince(from).constData());
        QVERIFY2(!logHas(QStringLiteral("microphone is no longer available"), from),
                 logSince(from).constData());
        QVERIFY2(held >= 0 && released >= 0, "the program stopped answering on the accessibility bus");
        QVERIFY2(held < 2000 && released < 2000, "the program waited for the sound server");
        for (const QString& line : QString::fromUtf8(logSince(from)).split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("Audio start given up")) ||
                line.contains(QStringLiteral("Dictation start failed")) ||
                line.contains(QStringLiteral("Listening from the key-down failed"))) {
                qInfo("%s", qPrintable(line.left(300)));
            }
        }

        // Once the server answers again, nothing of the start given up is left on it: no recording stream of
        // the program's (the server has caught up with what was asked of it during the stop well within a
        // second).
        undo.dismiss();
        ::kill(pid_t(server), SIGCONT);
        QTest::qWait(2000);
        QStringList streams;
        for (const QJsonValue& output : pulseList(QStringLiteral("source-outputs")))
            if (pulseProperty(output, QStringLiteral("application.name")) == QLatin1String("Quillvane"))
                streams << pulseProperty(output, QStringLiteral("media.name"));
        qint64 program = 0;
        for (const QJsonValue& client : pulseList(QStringLiteral("clients")))
            if (pulseProperty(client, QStringLiteral("application.name")) == QLatin1String("Quillvane"))
                program = pulseProperty(client, QStringLiteral("application.process.id")).toLongLong();
        qInfo("recording streams on the server once it answers again: [%s]; the idle program wakes %.1f "
              "times a second",
              qPrintable(streams.join(QStringLiteral(", "))),
              program > 0 ? wakeUpsPerSecond(program, 10000) : -1.0);
        QCOMPARE(streams, QStringList());

        // And the next dictation works.
        QVERIFY(m_target.setText(QString()) == "done");
        const qsizetype next = logMark();
        m_keys.press(XK_Control_R);
        auto release = qScopeGuard([this] { m_keys.release(XK_Control_R); });
        QTRY_VERIFY2_WITH_TIMEOUT(logHas(QStringLiteral("Dictation recording active"), next),
                                  logSince(next).constData(), 10000);
        QString error;
        QVERIFY2(
            speaking::speakInto(speaking::recordingPath(QString::fromUtf8(logSince(0))), m_speech, &error),
            qPrintable(error));
        release.dismiss();
        m_keys.release(XK_Control_R);
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(next).constData(), 30000);
        QCOMPARE(words(m_target.text()), words(kSentence));
    }

    void cleanupTestCase() {
        m_target.stop();
        if (m_run.state() != QProcess::NotRunning) {
            m_run.terminate();
            m_run.waitForFinished(15000);
        }
        if (m_restartedServer.state() != QProcess::NotRunning) {
            m_restartedServer.terminate();
            m_restartedServer.waitForFinished(15000);
        }
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestRecordingFaults, QApplication)
#include "tst_recording_faults_e2e.moc"
