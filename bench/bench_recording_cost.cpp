// What a recording costs beside the sound server's own recorder: our recorder (AudioCaptureService on the
// long-lived connection, in a process of its own started from this program, its level and elapsed time
// followed the way the overlay follows them) and `parecord` record the same virtual microphone side by
// side, in the same format (16 kHz mono, 16-bit, 100 ms fragments, a WAV file each), for 60 s (2 s in the
// short run). Needs the test session's sound server:
//   scripts/test-session build-<name>/bench/bench_recording_cost
// Per row: CPU time of each process over the same span (from /proc/<pid>/task/*/schedstat, in
// nanoseconds: clock ticks are too coarse for a process this quiet), our recorder's split by thread (its
// main thread, the connection's thread), the wake-ups per second of each (context switches of all
// threads), the ratio of our CPU time to parecord's (goal: at most 1.2) and the seconds of sound each
// wrote over the span (the same, or the two did not record the same thing).
// The virtual microphone is fed loud noise by pacat (argument 0: steady, or 1: with a level that moves, as
// speech's does, which the overlay's bars follow every 0.2 s), in pacat's default long blocks or in small
// ones (argument 1: the feed's latency in ms), which the null sink's monitor passes on as they come: each
// block reaches both recorders as a message of its own.

#include "AudioCaptureService.h"
#include "BenchSmoke.h"
#include "MicrophoneFeed.h"
#include "ProcessActivity.h"
#include "RunTask.h"
#include "TestDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

const char* kRecorderSwitch = "--recorder";

// The recorder's process: records the default input until a line arrives on its standard input, then
// stops and prints the recording's frames. Says "recording" once the recording runs.
int runRecorder(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
    // The level followed as the overlay follows it: a queued call per change.
    QObject follower;
    float level = AudioCaptureService::kSilenceDb;
    QObject::connect(
        &service, &AudioCaptureService::averagePowerChanged, &follower,
        [&level](float power) { level = power; }, Qt::QueuedConnection);
    try {
        runTask(service.startRecording());
    } catch (const AudioCaptureError& error) {
        std::fprintf(stderr, "the recording did not start: %s\n", qPrintable(error.message()));
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        input.setEnabled(false);
        const RecordedAudio recording = service.stopRecording();
        std::printf("frames %lld\n", qRound64(recording.duration * AudioCaptureService::kSampleRate));
        std::fflush(stdout);
        QFile::remove(recording.url.toLocalFile());
        application.quit();
    });
    return application.exec();
}

struct Usage {
    qint64 cpuNs = 0;
    qint64 switches = 0;
};

// CPU time and context switches of each thread of the process so far, by thread name ("main": the
// process's first thread), the threads of one name together.
QHash<QString, Usage> usageByThread(qint64 pid) {
    QHash<QString, Usage> usage;
    const QHash<QString, bench::ThreadActivity> threads = bench::threadActivity(pid);
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        Usage& entry = usage[it.key() == QString::number(pid) ? QStringLiteral("main") : it.value().name];
        entry.cpuNs += it.value().cpuNs;
        entry.switches += it.value().switches;
    }
    return usage;
}

Usage total(const QHash<QString, Usage>& threads) {
    Usage sum;
    for (const Usage& usage : threads) {
        sum.cpuNs += usage.cpuNs;
        sum.switches += usage.switches;
    }
    return sum;
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).size();
}

// Feeds the virtual microphone loud noise: steady (kind 0) or with a level that moves as speech's does (1:
// swelling and fading three times a second), at the feed's latency (ms; 0: pacat's default, long blocks).
bool feedMicrophone(bench::MicrophoneFeed& feed, qint64 kind, qint64 latencyMs) {
    if (kind == 1) {
        return feed.playNoise({QStringLiteral("vol"), QStringLiteral("0.3"), QStringLiteral("tremolo"),
                               QStringLiteral("3"), QStringLiteral("90")},
                              latencyMs);
    }
    return feed.playFile(QStringLiteral("/dev/urandom"), latencyMs);
}

struct Stopped {
    QProcess* process;
    ~Stopped() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

void BM_RecordingBesideParecord(benchmark::State& state) {
    const int seconds = benchSmokeRun() ? 2 : 60;
    for (auto _ : state) {
        if (qEnvironmentVariableIsEmpty("QUILLVANE_TEST_MIC_SINK")) {
            state.SkipWithError("run under scripts/test-session");
            return;
        }
        QTemporaryDir dir;
        bench::MicrophoneFeed feed;
        if (!feedMicrophone(feed, state.range(0), state.range(1))) {
            state.SkipWithError("the virtual microphone could not be fed");
            return;
        }
        QProcess ours;
        QProcess reference;
        const Stopped stopOurs{&ours};
        const Stopped stopReference{&reference};
        const QString referenceFile = dir.filePath(QStringLiteral("reference.wav"));
        ours.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ours.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kRecorderSwitch)});
        reference.start(QStringLiteral("parecord"),
                        {QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--latency-msec=100"),
                         QStringLiteral("--file-format=wav"), referenceFile});
        QByteArray said;
        const bool running = QTest::qWaitFor(
            [&] {
                said += ours.readAllStandardOutput();
                return said.contains("recording") && fileSize(referenceFile) > 44;
            },
            20000);
        if (!running) {
            state.SkipWithError("the two recorders did not both start");
            return;
        }
        QTest::qWait(1000); // both past their start
        const QHash<QString, Usage> oursBefore = usageByThread(ours.processId());
        const Usage referenceBefore = total(usageByThread(reference.processId()));
        const qint64 referenceBytesBefore = fileSize(referenceFile);
        QTest::qWait(seconds * 1000);
        const QHash<QString, Usage> oursAfter = usageByThread(ours.processId());
        const Usage referenceAfter = total(usageByThread(reference.processId()));
        const qint64 referenceBytes = fileSize(referenceFile) - referenceBytesBefore;

        const Usage oursTotalBefore = total(oursBefore);
        const Usage oursTotal = total(oursAfter);
        const double oursMs = double(oursTotal.cpuNs - oursTotalBefore.cpuNs) / 1e6;
        const double referenceMs = double(referenceAfter.cpuNs - referenceBefore.cpuNs) / 1e6;
        state.counters["ours_cpu_ms"] = oursMs;
        state.counters["parecord_cpu_ms"] = referenceMs;
        state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0.0;
        state.counters["ours_wakeups_per_s"] =
            double(oursTotal.switches - oursTotalBefore.switches) / seconds;
        state.counters["parecord_wakeups_per_s"] =
            double(referenceAfter.switches - referenceBefore.switches) / seconds;
        for (auto it = oursAfter.cbegin(); it != oursAfter.cend(); ++it) {
            const Usage before = oursBefore.value(it.key());
            const std::string name = it.key().toStdString();
            if (it.value().cpuNs > before.cpuNs) {
                state.counters["ours_cpu_ms_" + name] = double(it.value().cpuNs - before.cpuNs) / 1e6;
            }
            if (it.value().switches > before.switches) {
                state.counters["ours_wakeups_per_s_" + name] =
                    double(it.value().switches - before.switches) / seconds;
            }
        }
        state.counters["parecord_sound_s"] = double(referenceBytes) / 2.0 / 16000.0;
        state.counters["load1"] = bench::loadAverage();

        // Our recording's length against parecord's, both from their starts (which lie close together).
        ours.write("stop\n");
        const bool stopped = QTest::qWaitFor(
            [&] {
                said += ours.readAllStandardOutput();
                return said.contains("frames ") && said.endsWith('\n');
            },
            10000);
        reference.terminate();
        reference.waitForFinished(5000);
        if (!stopped) {
            state.SkipWithError("our recorder did not stop");
            return;
        }
        const qint64 frames = said.mid(said.indexOf("frames ") + 7).trimmed().toLongLong();
        state.counters["ours_total_s"] = double(frames) / 16000.0;
        state.counters["parecord_total_s"] = double(fileSize(referenceFile) - 44) / 2.0 / 16000.0;
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kRecorderSwitch) == 0) {
            return runRecorder(argc, argv);
        }
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_RecordingBesideParecord", BM_RecordingBesideParecord)
        ->Args({0, 0})
        ->Args({0, 10})
        ->Args({1, 0})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
