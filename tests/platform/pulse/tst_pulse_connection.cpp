// The long-lived PulseAudio connection on a sound server of the test's own: the default source and the
// source list follow changes made on the server, a server that stops answering holds up neither the main
// thread nor, beyond the timeout, a request, and a server that is killed and started again is found again.
// A capture on the connection hands its samples over a fragment at a time; one given up before the server
// answered leaves no stream behind. Players muted for a dictation get their sound back across a restart.
// Every client here (pactl, pacat, the connection) reaches that server through PULSE_SERVER.

#include "AudioCaptureService.h"
#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "DesktopStateGuard.h"
#include "MediaControlService.h"
#include "PulseAudioInputSystem.h"
#include "PulseConnection.h"
#include "PulseOutputMuteControl.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace audiotest;
using namespace std::chrono_literals;

namespace {

// A PulseAudio daemon with a "speakers" null sink (the default sink) and a "mic_a" null source (the
// default source), listening on a socket in a folder of its own.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QString& folder) : m_folder(folder) {}
    ~PrivateSoundServer() { kill(); }

    QString address() const { return QStringLiteral("unix:") + m_folder + QStringLiteral("/native"); }

    // `modules`: more lines of the server's start script.
    bool start(const QString& modules = {}) {
        QFile script(m_folder + QStringLiteral("/server.pa"));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        script.write(
            QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1 "
                           "srbchannel=no\n"
                           "load-module module-null-sink sink_name=speakers\n"
                           "load-module module-null-source source_name=mic_a\n"
                           "set-default-sink speakers\n"
                           "set-default-source mic_a\n")
                .arg(m_folder)
                .toUtf8() +
            modules.toUtf8());
        script.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder);
        // Off the session bus: the session's own server holds the daemon's bus name there.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A session of its own: a signal to this test's process group (which it shares with every test that
        // ctest runs beside it, and with their helpers: a SIGCONT to pid 0) would otherwise reach it, and
        // wake it from a stop that a case counts on.
        // It goes with this test, however the test ends.
        m_process.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                         QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--high-priority=no"), QStringLiteral("--realtime=no"),
                         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error")});
        if (!m_process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            if (pactl({QStringLiteral("info")}).ok)
                return true;
            QThread::msleep(25);
        }
        return false;
    }

    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        thaw();
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Ends it the way a restart of the service does (SIGTERM: it saves what it keeps).
    void terminate() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    // Stops the server (SIGSTOP) and waits until it has stopped; false when it is not running.
    bool freeze() {
        const pid_t server = pid();
        return server > 0 && ::kill(server, SIGSTOP) == 0 &&
               QTest::qWaitFor([this] { return stopped(); }, 10000);
    }
    // Lets a stopped server go on. Never a signal to pid 0 (the whole process group) for a server that is
    // gone.
    void thaw() {
        if (const pid_t server = pid(); server > 0)
            ::kill(server, SIGCONT);
    }
    // Whether the server is stopped now (its state in /proc).
    bool stopped() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (pid() <= 0 || !stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype name = line.lastIndexOf(')'); // the state follows the command's name
        return name > 0 && line.size() > name + 2 && line.at(name + 2) == 'T';
    }
    pid_t pid() const { return m_process.state() == QProcess::NotRunning ? 0 : pid_t(m_process.processId()); }

private:
    QString m_folder;
    QProcess m_process;
};

QStringList ids(const QList<AudioInputSystem::Input>& inputs) {
    QStringList result;
    for (const AudioInputSystem::Input& input : inputs)
        result << input.id;
    return result;
}

QString loadNullSource(const QString& name) {
    const CommandResult loaded = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                        QStringLiteral("source_name=") + name});
    return loaded.ok ? loaded.output : QString();
}

// The module that keeps each application's volume and mute for its next stream (PulseAudio's default;
// WirePlumber does the same for PipeWire).
const QString kStreamRestore = QStringLiteral("load-module module-stream-restore\n");

// A music player that plays on when the sound server restarts: it makes its stream again (a pacat in a
// loop, which gives the loop's pid as its process, as a player's one process would), after `pause`.
class ReconnectingPlayer {
public:
    ReconnectingPlayer(const QString& name, double pause) {
        m_process.start(QStringLiteral("bash"),
                        {QStringLiteral("-c"),
                         QStringLiteral("while :; do pacat --playback -d speakers --client-name=%1 "
                                        "--property=application.process.id=$$ --format=s16le --rate=44100 "
                                        "--channels=1 /dev/zero 2>/dev/null; sleep %2; done")
                             .arg(name)
                             .arg(std::max(pause, 0.1))});
    }
    ~ReconnectingPlayer() {
        // Its pacat ends with the server's connection. (A loop that is not running has the pid 0: the
        // signal would reach this test's whole process group.)
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }

    // Whether the server has its stream muted; none while it has none.
    std::optional<bool> muted() const {
        const std::optional<QJsonObject> stream = sinkInputOf(m_process.processId());
        return stream ? std::optional(stream->value(QStringLiteral("mute")).toBool()) : std::nullopt;
    }

private:
    QProcess m_process;
};

// The recording streams the server has (`pactl list source-outputs`), by their names.
QStringList recordStreamsOnServer() {
    const CommandResult listed = pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                                        QStringLiteral("source-outputs")});
    QStringList names;
    for (const QJsonValue& value : QJsonDocument::fromJson(listed.output.toUtf8()).array())
        names << value.toObject()
                     .value(QStringLiteral("properties"))
                     .toObject()
                     .value(QStringLiteral("media.name"))
                     .toString();
    return names;
}

} // namespace

class TestPulseConnection : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<PrivateSoundServer> m_server;

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        m_server = std::make_unique<PrivateSoundServer>(m_folder.path());
        qputenv("PULSE_SERVER", m_server->address().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toUtf8()); // the muted-streams record
        QVERIFY(m_server->start());
    }

    void cleanupTestCase() { m_server.reset(); }

    // The server is out of reach of a signal to this test's process group, which ctest shares among the
    // tests it runs side by side: another one's SIGCONT to its group would end the stops the cases below
    // count on.
    void theServerIsOutsideTheTestsProcessGroup() {
        QVERIFY(m_server->pid() > 0);
        QVERIFY(::getpgid(m_server->pid()) != ::getpgrp());
    }

    // Sources coming and going and the default source switched with pactl are seen without asking the
    // server; the monitors of outputs are not inputs.
    void followsTheServersSourcesAndDefault() {
        PulseAudioInputSystem inputs(std::make_shared<PulseConnection>());
        QCOMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_a")));
        QCOMPARE(ids(inputs.inputs()), QStringList{QStringLiteral("mic_a")});
        QVERIFY(inputs.deviceExists(QStringLiteral("speakers")));

        const QString module = loadNullSource(QStringLiteral("mic_b"));
        QVERIFY(!module.isEmpty());
        QTRY_COMPARE(ids(inputs.inputs()), (QStringList{QStringLiteral("mic_a"), QStringLiteral("mic_b")}));
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic_b")}).ok);
        QTRY_COMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_b")));

        // Ours is seen at once, and by the server.
        QCOMPARE(inputs.setDefaultInput(QStringLiteral("mic_a")), 0);
        QCOMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_a")));
        QCOMPARE(pactl({QStringLiteral("get-default-source")}).output, QStringLiteral("mic_a"));

        QVERIFY(pactl({QStringLiteral("unload-module"), module}).ok);
        QTRY_COMPARE(ids(inputs.inputs()), QStringList{QStringLiteral("mic_a")});
        QVERIFY(!inputs.deviceExists(QStringLiteral("mic_b")));
        QCOMPARE(inputs.setDefaultInput(QStringLiteral("mic_b")), AudioInputSystem::noSuchInput);
    }

    // While the server is frozen, a mute request waits on the media worker; the main thread goes on
    // ticking and reading the default source, and the request completes once the server answers again.
    void aFrozenServerDoesNotHoldUpTheMainThread() {
        OtherAppStream music(QStringLiteral("Music"));
        QVERIFY(music.start());
        const std::shared_ptr<PulseConnection> pulse = PulseConnection::shared();
        PulseAudioInputSystem inputs(pulse);
        QCOMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_a")));
        DesktopStateGuard guard;
        MediaControlService media(
            [pulse]() -> std::unique_ptr<OutputMuteControl> {
                return std::make_unique<PulseOutputMuteControl>(pulse); // the same connection
            },
            guard);
        media.flush();

        auto thaw = qScopeGuard([this] { m_server->thaw(); });
        QVERIFY(m_server->freeze());
        int ticks = 0;
        int answered = 0;
        QTimer timer;
        timer.setInterval(10ms);
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            if (inputs.defaultInputId() == std::optional<QString>(QStringLiteral("mic_a")))
                ++answered;
        });
        timer.start();
        media.muteIfNeeded();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 2000);
        timer.stop();
        QCOMPARE(answered, ticks);

        thaw.dismiss();
        m_server->thaw();
        media.flush();
        QCOMPARE(music.muted(), std::optional<bool>(true));
        media.restoreMuteStateIfNeeded();
        media.flush();
        QCOMPARE(music.muted(), std::optional<bool>(false));
    }

    // A server that takes the connection and never answers: a recording start says so after a short wait
    // on the Scheduler, while the main thread goes on (the connection's own timeout is an hour here, so any
    // wait for it would hold the test up until ctest gives up).
    void aServerThatSaysNothingFailsARecordingStartWithoutBlocking() {
        QLocalServer silent;
        QVERIFY(silent.listen(m_folder.filePath(QStringLiteral("silent"))));
        const auto pulse = std::make_shared<PulseConnection>(("unix:" + silent.fullServerName()).toUtf8(),
                                                             std::chrono::hours(1));
        AudioCaptureService recorder(std::make_shared<PulseAudioInputSystem>(pulse));
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10ms);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        QVERIFY(!pulse->isReadyNow());
        try {
            runTask(recorder.startRecording());
            QFAIL("the start succeeded without a sound server");
        } catch (const AudioCaptureError& error) {
            QCOMPARE(error.message(), AudioCaptureError::audioServerUnavailable().message());
        }
        QVERIFY(ticks > 0);
        QVERIFY(!recorder.isRecording());
        // Still waiting for the server's first answer: the case where a reader would have waited.
        QCOMPARE(pulse->connectionErrorText(), QStringLiteral("The sound server did not answer in time"));
    }

    // A request to a frozen server gives up after the timeout; the connection serves again once the
    // server answers.
    void aRequestGivesUpAfterTheTimeout() {
        PulseConnection pulse(QByteArray(), 300ms);
        QVERIFY(pulse.isConnected());
        auto thaw = qScopeGuard([this] { m_server->thaw(); });
        QVERIFY(m_server->freeze());
        QString error;
        QVERIFY(!pulse.sinkInputs(&error));
        QCOMPARE(error, QStringLiteral("The sound server did not answer in time"));
        thaw.dismiss();
        m_server->thaw();
        QVERIFY(pulse.sinkInputs(&error));
        QCOMPARE(pulse.setDefaultSource(QStringLiteral("mic_a"), &error), 0);
    }

    // A source that produces its samples in pieces shorter than a fragment (the speakers' monitor passes on
    // the pieces of what plays): the capture hands them over in batches of about a fragment, each one
    // wake-up of the receiving thread, or, while the level moves (here: any change counts), of about the
    // moving hold after the first. When the server goes away the capture says it ended.
    void aCaptureHandsOverFragmentsAndSaysWhenTheServerEnded_data() {
        QTest::addColumn<int>("movingHoldMs");
        QTest::newRow("a fragment at a time") << 0;
        QTest::newRow("moving level, two at a time") << 200;
    }

    void aCaptureHandsOverFragmentsAndSaysWhenTheServerEnded() {
        QFETCH(int, movingHoldMs);
        OtherAppStream feed(QStringLiteral("Feed"));
        QVERIFY(feed.start(QStringLiteral("speakers"), QStringLiteral("/dev/urandom")));
        PulseAudioInputSystem inputs(std::make_shared<PulseConnection>());
        QVERIFY(inputs.defaultInputId()); // connected: a capture is asked for only then
        constexpr int kRate = 16000;
        constexpr qsizetype kFragmentBytes = kRate * 2 / 10; // 100 ms of 16-bit mono
        QList<qsizetype> batches;
        QList<AudioCapture::Ending> endings;
        bool started = false;
        AudioCapture::Handlers handlers{[&](const QByteArray& samples) {
                                            QVERIFY(started); // told before the first samples
                                            batches << samples.size();
                                        },
                                        [&endings](const AudioCapture::Ending& ending) { endings << ending; },
                                        [&started] { started = true; }};
        handlers.movingHold = std::chrono::milliseconds(movingHoldMs);
        handlers.steadyWithinDb = 0.0;
        std::unique_ptr<AudioCapture> capture =
            inputs.openCapture(QStringLiteral("speakers.monitor"), kRate, 100ms, std::move(handlers));
        QVERIFY2(capture, qPrintable(inputs.lastErrorText()));
        QTRY_VERIFY_WITH_TIMEOUT(batches.size() >= 5, 10000);
        const QList<qsizetype> whileRunning = batches;
        const qsizetype fragmentsABatch = std::max(1, movingHoldMs / 100);
        for (qsizetype i = 0; i < whileRunning.size(); ++i) {
            const qsizetype fewest = kFragmentBytes * 9 / 10 * (i == 0 ? 1 : fragmentsABatch);
            QVERIFY2(whileRunning[i] >= fewest && whileRunning[i] % 2 == 0,
                     qPrintable(QString::number(whileRunning[i])));
        }
        QVERIFY(endings.isEmpty());

        m_server->kill();
        QTRY_COMPARE(endings.size(), 1);
        QCOMPARE(endings.first().cause, AudioCapture::Ending::Cause::ServerGone);
        QVERIFY(!endings.first().reason.isEmpty());
        capture.reset();
        QVERIFY(m_server->start());
    }

    // A capture of an input the server does not have ends before it starts, saying the input is gone.
    void aCaptureOfAMissingInputEnds() {
        PulseAudioInputSystem inputs(std::make_shared<PulseConnection>());
        QVERIFY(inputs.defaultInputId());
        std::optional<AudioCapture::Ending> ending;
        bool started = false;
        std::unique_ptr<AudioCapture> capture = inputs.openCapture(
            QStringLiteral("no_such_mic"), 16000, 100ms,
            {[](const QByteArray&) {}, [&ending](const AudioCapture::Ending& end) { ending = end; },
             [&started] { started = true; }});
        QVERIFY2(capture, qPrintable(inputs.lastErrorText())); // asked for without waiting
        QTRY_VERIFY(ending.has_value());
        QCOMPARE(ending->cause, AudioCapture::Ending::Cause::InputGone);
        QVERIFY(!started);
    }

    // The sound server faltering mid-recording: the microphone's module unloaded, the source suspended, the
    // server stopped (SIGSTOP) or killed. The recording waits for the input to come back; the stop, with
    // the input still away, hands over what was recorded until then and says why it was cut there. A
    // stopped server at the start fails the start after the recorder's own wait.
    // The connection's own timeout is an hour here, and the main thread ticks throughout: any call on it
    // that waited for the server would hold the test up until ctest gives up.
    void aFalteringServerCutsTheRecordingAndKeepsWhatWasRecorded_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("module unloaded") << "unload"
                                         << "The microphone was disconnected";
        QTest::newRow("source suspended") << "suspend"
                                          << "The microphone was suspended by the audio server";
        QTest::newRow("server stopped") << "stop"
                                        << "The sound server stopped sending sound";
        QTest::newRow("server killed") << "kill"
                                       << "The sound server stopped";
    }
    void aFalteringServerCutsTheRecordingAndKeepsWhatWasRecorded() {
        QFETCH(QString, fault);
        QFETCH(QString, sentence);
        const auto pulse = std::make_shared<PulseConnection>(QByteArray(), std::chrono::hours(1));
        QVERIFY(pulse->isConnected());
        RuntimeLogCapture log;
        AudioCaptureService recorder(std::make_shared<PulseAudioInputSystem>(pulse));
        QSignalSpy interrupted(&recorder, &AudioCaptureService::recordingInterrupted);
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10ms);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        auto restore = qScopeGuard([&] {
            m_server->thaw();
            if (fault == QLatin1String("kill") || fault == QLatin1String("unload")) {
                m_server->kill();
                QVERIFY(m_server->start());
            }
            pactl({QStringLiteral("suspend-source"), QStringLiteral("mic_a"), QStringLiteral("0")});
        });

        runTask(recorder.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.framesWritten() >= 8000, 10000);
        if (fault == QLatin1String("unload")) {
            const CommandResult modules =
                pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
            QString index;
            for (const QString& line : modules.output.split(QLatin1Char('\n')))
                if (line.contains(QStringLiteral("source_name=mic_a")))
                    index = line.section(QLatin1Char('\t'), 0, 0);
            QVERIFY(pactl({QStringLiteral("unload-module"), index}).ok);
        } else if (fault == QLatin1String("suspend")) {
            QVERIFY(
                pactl({QStringLiteral("suspend-source"), QStringLiteral("mic_a"), QStringLiteral("1")}).ok);
        } else if (fault == QLatin1String("stop")) {
            QVERIFY(m_server->freeze());
        } else {
            m_server->kill();
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.entriesStartingWith(QStringLiteral("ERROR Audio input stopped: ")).isEmpty(), 10000);
        const int ticksAtBreak = ticks;
        QVERIFY(recorder.isRecording());                          // until the stop
        const RecordedAudio recording = recorder.stopRecording(); // with the server still away
        QVERIFY(recording.interruption);
        QVERIFY2(recording.interruption->startsWith(sentence + QStringLiteral("; the recording was cut at ")),
                 qPrintable(*recording.interruption));
        QVERIFY(!recording.gaps);
        QCOMPARE(interrupted.count(), 0); // a break of the input is waited out, not told
        const std::optional<Wav> wav = readWav(recording.url.toLocalFile());
        QVERIFY(wav);
        QCOMPARE(qint64(wav->dataSize), wav->fileSize - 44); // the header tells the length kept
        QVERIFY(qint64(wav->samples.size()) >= 8000);
        QCOMPARE(recording.duration, double(wav->samples.size()) / 16000.0);
        QFile::remove(recording.url.toLocalFile());
        QTRY_VERIFY(ticks > ticksAtBreak + 5);

        if (fault == QLatin1String("stop")) {
            // A start while the server is still stopped gives up after its own wait; the ticks go on.
            const int ticksBefore = ticks;
            try {
                runTask(recorder.startRecording());
                QFAIL(m_server->stopped() ? "a recording started on a stopped server"
                                          : "the server was woken by someone else during its stop");
            } catch (const AudioCaptureError& error) {
                QCOMPARE(error.message(), AudioCaptureError::audioServerNotResponding().message());
            }
            QVERIFY(ticks > ticksBefore + 50);
            QVERIFY(!recorder.isRecording());
        }
    }

    // Recording starts given up while the server is stopped (SIGSTOP) leave nothing on the server once it
    // answers again: no recording stream, however long the stop lasted (past the client library's own
    // wait for the server's answer to the setting up of a stream, too). The connection serves on.
    void aStartGivenUpOnAStoppedServerLeavesNoStream_data() {
        QTest::addColumn<int>("stopSeconds");
        QTest::newRow("brief stop") << 0;
        QTest::newRow("stop past the library's wait") << 32;
    }
    void aStartGivenUpOnAStoppedServerLeavesNoStream() {
        QFETCH(int, stopSeconds);
        const auto pulse = std::make_shared<PulseConnection>(QByteArray(), std::chrono::hours(1));
        QVERIFY(pulse->isConnected());
        AudioCaptureService recorder(std::make_shared<PulseAudioInputSystem>(pulse));
        QCOMPARE(recordStreamsOnServer(), QStringList());

        auto thaw = qScopeGuard([this] { m_server->thaw(); });
        QVERIFY(m_server->freeze());
        for (int start = 0; start < 2; ++start) {
            try {
                runTask(recorder.startRecording());
                QFAIL(m_server->stopped() ? "a recording started on a stopped server"
                                          : "the server was woken by someone else during its stop");
            } catch (const AudioCaptureError& error) {
                QCOMPARE(error.message(), AudioCaptureError::audioServerNotResponding().message());
            }
        }
        QTest::qWait(stopSeconds * 1000);
        thaw.dismiss();
        m_server->thaw();

        // Requests on the connection are answered in order: once two more have been, the server has set up
        // what was asked for during the stop and has been told to end it again (or the connection was made
        // anew, which ends it too).
        QString error;
        QTRY_VERIFY_WITH_TIMEOUT(pulse->sinkInputs(&error), 10000);
        QVERIFY2(pulse->sinkInputs(&error), qPrintable(error));
        QTest::qWait(200);
        QCOMPARE(recordStreamsOnServer(), QStringList());

        // And the next start records.
        runTask(recorder.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.framesWritten() >= 1600, 10000);
        QCOMPARE(recordStreamsOnServer(), QStringList{QStringLiteral("Quillvane recording")});
        QFile::remove(recorder.stopRecording().url.toLocalFile());
        QTRY_COMPARE(recordStreamsOnServer(), QStringList());
    }

    // The sound server restarted while the other applications are muted for a dictation: a player that
    // plays on makes its stream again, and the server, which saves each application's mute for its next
    // stream, keeps none of ours for it. The player has its sound after the dictation: whether the restore
    // comes after the restart, while the server is away, or before the player has come back.
    void aRestartOfTheServerLeavesNoPlayerMuted_data() {
        QTest::addColumn<bool>("restoreWhileAway");
        QTest::addColumn<double>("playerPause");
        QTest::newRow("restore after the restart") << false << 0.1;
        QTest::newRow("restore while the server is away") << true << 0.1;
        QTest::newRow("player back after the restore") << false << 3.0;
    }
    void aRestartOfTheServerLeavesNoPlayerMuted() {
        QFETCH(bool, restoreWhileAway);
        QFETCH(double, playerPause);
        m_server->kill();
        // What the module keeps starts empty: each case on its own.
        const QDir kept(m_folder.filePath(QStringLiteral(".config/pulse")));
        for (const QString& name : kept.entryList({QStringLiteral("*stream-volumes*")}, QDir::Files))
            QVERIFY(QFile::remove(kept.filePath(name)));
        QVERIFY(m_server->start(kStreamRestore));
        auto plainServer = qScopeGuard([this] {
            m_server->kill();
            QVERIFY(m_server->start());
        });
        // Another stream first, so that the player's is not the first the server numbers: after the restart
        // it is, and the index it had names no stream, or another one.
        OtherAppStream earlier(QStringLiteral("Earlier"));
        QVERIFY(earlier.start());
        ReconnectingPlayer music(QStringLiteral("Music"), playerPause);
        QTRY_COMPARE_WITH_TIMEOUT(music.muted(), std::optional<bool>(false), 10000);
        const std::shared_ptr<PulseConnection> pulse = std::make_shared<PulseConnection>();
        DesktopStateGuard guard;
        MediaControlService media(
            [pulse]() -> std::unique_ptr<OutputMuteControl> {
                return std::make_unique<PulseOutputMuteControl>(pulse);
            },
            guard);
        media.muteIfNeeded();
        media.flush();
        QCOMPARE(music.muted(), std::optional<bool>(true));
        earlier.stop();

        m_server->terminate();
        if (restoreWhileAway) {
            media.restoreMuteStateIfNeeded();
            media.flush();
        }
        QVERIFY(m_server->start(kStreamRestore));
        if (!restoreWhileAway) {
            if (playerPause < 1) {
                // The server kept no mute of ours for the player's new stream.
                QTRY_VERIFY_WITH_TIMEOUT(music.muted().has_value(), 10000);
                QCOMPARE(music.muted(), std::optional<bool>(false));
            } else {
                QCOMPARE(music.muted(), std::nullopt);
            }
            media.restoreMuteStateIfNeeded();
            media.flush();
        }
        QTRY_COMPARE_WITH_TIMEOUT(music.muted(), std::optional<bool>(false), 15000);
    }

    // The server killed and started again: while it is away the connection says so, and then it is
    // connected and subscribed again.
    void survivesARestartOfTheServer() {
        const std::shared_ptr<PulseConnection> pulse = std::make_shared<PulseConnection>();
        PulseAudioInputSystem inputs(pulse);
        QCOMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_a")));

        m_server->kill();
        QTRY_VERIFY(!pulse->isConnected());
        QVERIFY(!inputs.defaultInputId());
        QVERIFY2(inputs.lastErrorText().contains(QStringLiteral("sound server")),
                 qPrintable(inputs.lastErrorText()));
        QVERIFY(inputs.inputs().isEmpty());

        QVERIFY(m_server->start());
        QTRY_COMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_a")));
        const QString module = loadNullSource(QStringLiteral("mic_c"));
        QVERIFY(!module.isEmpty());
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic_c")}).ok);
        QTRY_COMPARE(inputs.defaultInputId(), std::optional<QString>(QStringLiteral("mic_c")));
        pactl({QStringLiteral("unload-module"), module});
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestPulseConnection, QCoreApplication)
#include "tst_pulse_connection.moc"
