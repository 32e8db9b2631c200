// The cue sounds are heard: each cue, played on the session's PulseAudio server, reaches the monitor of
// the default sink ("speakers"), recorded with parec, above silence and at the cue's own pitch; the start
// cue is heard even though the other applications are muted right after it, as a dictation starts; a cue
// is heard to its end; once the cues have sounded no playback stream of this process is left on the
// server. The cues come back when the server is killed and started again, and a server that has stopped
// answering holds up nothing.

#include "AudioTestMain.h"
#include "ManualScheduler.h"
#include "MediaControlService.h"
#include "SoundFeedbackService.h"
#include "TestDesktop.h"
#include "WavWriter.h"

#include "../audio/AudioTestTools.h"

#include <QApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "Scheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr int kRate = 44100;
constexpr double kHeard = 0.02;  // peak, of full scale, that is not silence
constexpr double kQuiet = 0.002; // peak of a silent stretch

// Records the speakers' monitor (Qt lists no monitor sources) as 44.1 kHz mono 16-bit samples.
class SpeakerMonitor {
public:
    // (Re)starts the recorder, appending to what it has: after a restart of the server the old one has ended.
    bool start() {
        if (m_parec.state() != QProcess::NotRunning) {
            m_parec.kill();
            m_parec.waitForFinished();
        }
        m_parec.disconnect();
        m_parec.start("parec", {"-d", "speakers.monitor", "--raw", "--format=s16le", "--rate=44100",
                                "--channels=1", "--latency-msec=20"});
        if (!m_parec.waitForStarted())
            return false;
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, [this] { read(); });
        return true;
    }

    ~SpeakerMonitor() {
        m_parec.kill();
        m_parec.waitForFinished();
    }

    bool running() const { return m_parec.state() == QProcess::Running; }
    QByteArray errors() { return m_parec.readAllStandardError(); }
    std::size_t size() const { return m_samples.size(); }

    double peak(std::size_t from, std::size_t to) const {
        double result = 0;
        for (std::size_t i = from; i < std::min(to, m_samples.size()); ++i)
            result = std::max(result, std::abs(m_samples[i]) / 32768.0);
        return result;
    }

    // The first sample from `from` on above `level`.
    std::optional<std::size_t> onset(std::size_t from, double level) const {
        for (std::size_t i = from; i < m_samples.size(); ++i)
            if (std::abs(m_samples[i]) / 32768.0 > level)
                return i;
        return std::nullopt;
    }

    // Pitch from rising zero crossings over `count` samples.
    double frequency(std::size_t from, std::size_t count) const {
        std::optional<std::size_t> first;
        std::size_t last = 0, crossings = 0;
        for (std::size_t i = from + 1; i < std::min(from + count, m_samples.size()); ++i) {
            if (m_samples[i - 1] < 0 && m_samples[i] >= 0) {
                if (!first)
                    first = i;
                else
                    ++crossings;
                last = i;
            }
        }
        return crossings ? double(crossings) * kRate / double(last - *first) : 0.0;
    }

    // RMS of [from, to), of full scale.
    double rms(std::size_t from, std::size_t to) const {
        to = std::min(to, m_samples.size());
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(m_samples[i]) * m_samples[i];
        return to > from ? std::sqrt(sum / double(to - from)) / 32768.0 : 0.0;
    }

    // The amplitude (of full scale) of the tone at `frequency` in [from, from + count): a Hann-windowed
    // Goertzel filter, deaf to tones a few hundred hertz away.
    double toneLevel(std::size_t from, std::size_t count, double frequency) const {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
        double previous = 0, beforePrevious = 0, windowSum = 0;
        for (std::size_t i = 0; i < count && from + i < m_samples.size(); ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count - 1));
            windowSum += w;
            const double value = w * m_samples[from + i] / 32768.0 + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = value;
        }
        const double power =
            previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
        return windowSum > 0 ? 2 * std::sqrt(std::max(power, 0.0)) / windowSum : 0.0;
    }

private:
    void read() {
        m_pending += m_parec.readAllStandardOutput();
        const qsizetype whole = m_pending.size() / 2;
        const std::size_t at = m_samples.size();
        m_samples.resize(at + std::size_t(whole));
        std::memcpy(m_samples.data() + at, m_pending.constData(), std::size_t(whole) * 2);
        m_pending.remove(0, whole * 2);
    }

    QProcess m_parec;
    QByteArray m_pending;
    std::vector<qint16> m_samples;
};

enum class Cue { Start, Completion };

// The playback streams of this process on the server.
int ourStreams() {
    int count = 0;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    for (const QJsonValue stream : audiotest::sinkInputs())
        if (stream[QLatin1String("properties")][QLatin1String("application.process.id")].toString() == pid)
            ++count;
    return count;
}

// The desktop's sound output, as the application has it.
std::shared_ptr<SoundOutput> output() {
    return testDesktop(PlatformServices::PulseAudio).soundOutput;
}

// The session's sound server (scripts/test-session's), stopped and started again as that script starts it,
// from the configuration it left in XDG_RUNTIME_DIR. The server started here is this program's child and
// ends with it.
class SessionSoundServer {
public:
    SessionSoundServer() : m_script(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse.pa")) {}
    ~SessionSoundServer() {
        thaw();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The server's process: a pulseaudio started with the session's configuration.
    std::optional<pid_t> find() const {
        if (m_process.state() == QProcess::Running)
            return pid_t(m_process.processId());
        for (const QFileInfo& entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = pid_t(entry.fileName().toInt(&numeric));
            if (!numeric)
                continue;
            QFile cmdline(entry.filePath() + QStringLiteral("/cmdline"));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (!arguments.isEmpty() && arguments.first().endsWith("pulseaudio") &&
                arguments.contains(m_script.toLocal8Bit()))
                return pid;
        }
        return std::nullopt;
    }

    // Kills the server (as a crash would) and waits until it is gone.
    bool kill() {
        const std::optional<pid_t> pid = find();
        if (!pid)
            return false;
        ::kill(*pid, SIGCONT);
        ::kill(*pid, SIGKILL);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(10000);
            return true;
        }
        for (int i = 0; i < 400 && QFile::exists(QStringLiteral("/proc/%1").arg(*pid)); ++i)
            QThread::msleep(25);
        return !QFile::exists(QStringLiteral("/proc/%1").arg(*pid));
    }

    // Starts it again and waits until it answers.
    bool start() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                         QStringLiteral("-n"), QStringLiteral("-F"), m_script,
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--high-priority=no"), QStringLiteral("--realtime=no"),
                         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error")});
        if (!m_process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 400 && m_process.state() == QProcess::Running; ++i) {
            if (audiotest::pactl({QStringLiteral("info")}).ok)
                return true;
            QThread::msleep(25);
        }
        return false;
    }

    // A server that has stopped answering (SIGSTOP), and the same server going on.
    bool freeze() {
        const std::optional<pid_t> pid = find();
        m_frozen = pid ? *pid : 0;
        return pid && ::kill(*pid, SIGSTOP) == 0;
    }
    void thaw() {
        if (m_frozen)
            ::kill(std::exchange(m_frozen, 0), SIGCONT);
    }

private:
    QString m_script;
    QProcess m_process;
    pid_t m_frozen = 0;
};
} // namespace

class TestSoundFeedbackAudio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "PULSE_SERVER is not set: run under scripts/test-session");
        QVERIFY2(m_monitor.start(), "parec did not start");
        // The monitor streams from the start (silence while nothing plays).
        QTRY_VERIFY2_WITH_TIMEOUT(m_monitor.size() >= kRate / 5 || !m_monitor.running(),
                                  "no data from speakers.monitor", 15000);
        QVERIFY2(m_monitor.running(), m_monitor.errors().constData());
    }

    void cueIsHeard_data() {
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<int>("cue");
        QTest::addColumn<double>("pitch"); // of the first note
        // The shipped files: the start cue opens on D5, the completion cue on A5.
        QTest::newRow("start cue file") << true << int(Cue::Start) << 587.33;
        QTest::newRow("completion cue file") << true << int(Cue::Completion) << 880.0;
        // Without files: the start cue is the named sound "Tink", the completion cue the rendered tone.
        QTest::newRow("start cue without its file") << false << int(Cue::Start) << 2093.0;
        QTest::newRow("completion cue without its file") << false << int(Cue::Completion) << 880.0;
    }

    void cueIsHeard() {
        QFETCH(bool, withFiles);
        QFETCH(int, cue);
        QFETCH(double, pitch);

        SoundFeedbackService::Configuration configuration;
        if (!withFiles) {
            configuration.startCandidates = {"sounds/no-such-start.wav"};
            configuration.completionCandidates = {"sounds/no-such-stop.wav"};
        }
        SoundFeedbackService sounds(output(), Scheduler::current(), configuration);
        if (withFiles) {
            QTRY_VERIFY_WITH_TIMEOUT(sounds.hasStartFile() && sounds.hasCompletionFile(), 10000);
        } else {
            QVERIFY(!sounds.hasStartFile() && !sounds.hasCompletionFile());
        }

        // Start from a stretch of silence, so what follows is this cue.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor.size() > kRate / 5 &&
                                     m_monitor.peak(m_monitor.size() - kRate / 5, m_monitor.size()) < kQuiet,
                                 15000);
        const std::size_t mark = m_monitor.size();
        if (Cue(cue) == Cue::Start)
            sounds.playStartSound();
        else
            sounds.playCompletionSound();

        QTRY_VERIFY2_WITH_TIMEOUT(m_monitor.onset(mark, kHeard), "the cue was not heard on the speakers",
                                  15000);
        const std::size_t onset = *m_monitor.onset(mark, kHeard);
        // 5 ms into the sound, 20 ms of it: within the first note of every cue.
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor.size() > onset + kRate / 10, 10000);
        const double measured = m_monitor.frequency(onset + kRate / 200, kRate / 50);
        qInfo("peak %.3f, first note %.1f Hz", m_monitor.peak(mark, m_monitor.size()), measured);
        QVERIFY2(std::abs(measured - pitch) < 0.05 * pitch, qPrintable(QString::number(measured)));
        QVERIFY(m_monitor.peak(mark, m_monitor.size()) < 0.5); // soft
    }

    // As a dictation starts: the start cue, then at once the mute of the other applications. Another
    // application's tone (150 Hz) falls silent on the speakers and stays so; the cue, of this process, is
    // heard after that point.
    void theStartCueIsHeardOverTheMute() {
        constexpr double kBystanderPitch = 150.0;
        constexpr std::size_t kWindow = kRate / 50; // 20 ms
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tone = dir.filePath(QStringLiteral("bystander.raw"));
        {
            const std::vector<std::int16_t> samples = testwav::sineTone(kBystanderPitch, 20.0, kRate, 0.3);
            QFile file(tone);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2));
        }
        SoundFeedbackService sounds(output());
        QTRY_VERIFY_WITH_TIMEOUT(sounds.hasStartFile(), 10000);
        MediaControlService media(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                  *testDesktop(PlatformServices::PulseAudio).stateGuard);
        audiotest::OtherAppStream bystander;
        QVERIFY(bystander.start(QStringLiteral("speakers"), tone));
        const auto bystanderHeard = [this](std::size_t from) {
            return m_monitor.toneLevel(from, kWindow, kBystanderPitch) > 0.05;
        };
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor.size() > kWindow && bystanderHeard(m_monitor.size() - kWindow),
                                 15000);

        // On a loaded machine the mute may land only once the whole cue (under 0.2 s) has played, and then
        // nothing of it is left to hear after that point: such a try says nothing and is made again.
        double loudest = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                media.restoreMuteStateIfNeeded();
                media.flush();
                QTRY_VERIFY_WITH_TIMEOUT(bystanderHeard(m_monitor.size() - kWindow), 15000);
            }
            const std::size_t mark = m_monitor.size();
            sounds.playStartSound();
            media.muteIfNeeded();
            media.flush();
            QCOMPARE(bystander.muted(), std::optional<bool>(true));
            const std::size_t flushed = m_monitor.size();
            QTRY_VERIFY_WITH_TIMEOUT(m_monitor.size() > flushed + kRate * 3 / 2, 15000);

            // The last stretch where the bystander is heard; silent from its end to the end of the capture
            // (at least a second).
            std::size_t silentFrom = mark;
            for (std::size_t at = mark; at + kWindow <= m_monitor.size(); at += kWindow / 2)
                if (bystanderHeard(at))
                    silentFrom = at + kWindow;
            QVERIFY2(silentFrom + kRate < m_monitor.size(), "the other application was not silenced");
            loudest = 0;
            for (std::size_t at = silentFrom; at + kWindow <= m_monitor.size(); at += kWindow / 2)
                loudest = std::max(loudest, m_monitor.rms(at, at + kWindow));
            qInfo("bystander silent %.0f ms after the mark; the cue's loudest 20 ms after that: RMS %.3f",
                  double(silentFrom - mark) * 1000 / kRate, loudest);
            if (loudest > 0.02 || silentFrom - mark < kRate / 8) {
                break;
            }
        }
        QVERIFY2(loudest > 0.02, "the start cue was not heard after the mute");

        media.restoreMuteStateIfNeeded();
        media.flush();
        QCOMPARE(bystander.muted(), std::optional<bool>(false));
    }

    // Cues cut off by the next one (quick dictations) and cues played out: shortly after the last one, no
    // stream of ours is left on the server (an open one keeps the idle process waking up).
    void noStreamIsLeftOpenAfterTheCues() {
        SoundFeedbackService sounds(output());
        QVERIFY(sounds.hasStartFile() && sounds.hasCompletionFile());
        for (int i = 0; i < 5; ++i) {
            sounds.playStartSound();
            QTest::qWait(60);
            sounds.playCompletionSound();
            QTest::qWait(60);
        }
        sounds.playNamedSound(QStringLiteral("Pop"), 0.2, 0.2);
        QTRY_VERIFY(sounds.isPlaying());
        QTRY_VERIFY(ourStreams() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 5000);

        // A cue after that opens a stream again and is heard.
        const std::size_t mark = m_monitor.size();
        sounds.playCompletionSound();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor.onset(mark, kHeard), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);
    }

    // Closing a stream takes back what the server has not played yet: a cue's stream is closed only once the
    // server has played it out, so the cue is heard to its end (the completion cue: from its first audible
    // sample to its last, as long as in its file).
    void aCueIsHeardToItsEnd() {
        const std::optional<audiotest::Wav> file =
            audiotest::readWav(QStringLiteral(":/sounds/dictation-stop.wav"));
        QVERIFY(file && file->sampleRate == kRate && file->channels == 1);
        constexpr double kAudible = 0.01; // of full scale, on the speakers
        const double inFile = kAudible / SoundFeedbackService::kCompletionVolume * 32768;
        const auto first = std::find_if(file->samples.begin(), file->samples.end(),
                                        [inFile](std::int16_t sample) { return std::abs(sample) > inFile; });
        const auto last = std::find_if(file->samples.rbegin(), file->samples.rend(),
                                       [inFile](std::int16_t sample) { return std::abs(sample) > inFile; });
        QVERIFY(first != file->samples.end());
        const std::size_t fileSpan = std::size_t(last.base() - first);

        SoundFeedbackService sounds(output());
        QVERIFY(sounds.hasCompletionFile());
        QVERIFY(heard([&sounds] { sounds.playCompletionSound(); }));
        const std::size_t onset = *m_monitor.onset(m_lastMark, kAudible);
        QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor.size() > onset + fileSpan + kRate / 2, 5000);
        std::size_t end = onset;
        for (std::size_t i = onset; i < m_monitor.size(); ++i)
            if (m_monitor.peak(i, i + 1) > kAudible)
                end = i + 1;
        qInfo("audible for %.1f ms (the file: %.1f ms)", double(end - onset) * 1000 / kRate,
              double(fileSpan) * 1000 / kRate);
        QVERIFY2(end - onset + kRate / 40 >= fileSpan, "the cue's end was cut off");
    }

    // The server killed and started again (as scripts/test-session starts it) between two dictations: the
    // next cues are heard. A cue asked for while the server is away is not, and holds nothing open.
    void cuesComeBackAfterTheServerRestarts_data() {
        QTest::addColumn<bool>("cueWhileAway");
        QTest::newRow("restart between two cues") << false;
        QTest::newRow("a cue while the server is away") << true;
    }

    void cuesComeBackAfterTheServerRestarts() {
        QFETCH(bool, cueWhileAway);
        SoundFeedbackService sounds(output());
        QVERIFY(sounds.hasStartFile() && sounds.hasCompletionFile());
        QVERIFY(heard([&sounds] { sounds.playStartSound(); }));
        QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);

        QVERIFY(m_server.kill());
        if (cueWhileAway) {
            sounds.playStartSound();
            sounds.playCompletionSound();
            QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);
        }
        QVERIFY(m_server.start());
        QVERIFY(m_monitor.start());
        QVERIFY2(heard([&sounds] { sounds.playStartSound(); }),
                 "the start cue was not heard after the restart");
        QVERIFY2(heard([&sounds] { sounds.playCompletionSound(); }),
                 "the completion cue was not heard after the restart");
        QTRY_VERIFY_WITH_TIMEOUT(!sounds.isPlaying(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 5000);
    }

    // A server that has stopped answering (SIGSTOP) holds up no cue: the play returns while the server is
    // still stopped, the stream is given up after a while, and once the server goes on no stream of ours is
    // left there and the next cue is heard.
    void aStoppedServerHoldsNothingUp() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        SoundFeedbackService sounds(output(), scheduler, SoundFeedbackService::Configuration{});
        QVERIFY(sounds.hasCompletionFile());
        QVERIFY(m_server.freeze());
        // Should the play wait for the server, this lets the server go on (and the test fail) rather than
        // hang.
        std::atomic<bool> thawed = false;
        std::thread watchdog([this, &thawed] {
            QThread::sleep(3);
            if (!thawed.exchange(true))
                m_server.thaw();
        });
        sounds.playCompletionSound();
        const bool returnedWhileStopped = !thawed.exchange(true);
        watchdog.join();
        QVERIFY2(returnedWhileStopped, "the cue waited for the stopped server");
        QVERIFY(sounds.isPlaying());
        scheduler.advance(std::chrono::seconds(6));
        QVERIFY(!sounds.isPlaying());

        m_server.thaw();
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 10000);
        QVERIFY(heard([&sounds] { sounds.playCompletionSound(); }));
    }

private:
    // Whether what `play` starts is heard on the speakers, after a stretch of silence.
    bool heard(const std::function<void()>& play) {
        QElapsedTimer waited;
        waited.start();
        while (!(m_monitor.size() > kRate / 5 &&
                 m_monitor.peak(m_monitor.size() - kRate / 5, m_monitor.size()) < kQuiet)) {
            if (waited.elapsed() > 15000)
                return false;
            QTest::qWait(20);
        }
        const std::size_t mark = m_lastMark = m_monitor.size();
        play();
        while (!m_monitor.onset(mark, kHeard)) {
            if (waited.elapsed() > 20000) {
                qWarning("not heard: peak %.3f", m_monitor.peak(mark, m_monitor.size()));
                return false;
            }
            QTest::qWait(20);
        }
        qInfo("heard: peak %.3f", m_monitor.peak(mark, m_monitor.size()));
        return true;
    }

    SessionSoundServer m_server;
    SpeakerMonitor m_monitor;
    std::size_t m_lastMark = 0; // where the last heard() started listening
};

QUILLVANE_AUDIO_TEST_MAIN(TestSoundFeedbackAudio, QApplication)
#include "tst_sound_feedback_audio.moc"
