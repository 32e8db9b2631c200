// A ten-minute dictation (16 kHz mono WAV of flite speech, 19 MB) on its way to the stand-in, which runs
// as its own process (scripts/run starts it so), so that this process's memory is the app's alone.
//
// BM_LongUploadPeakMemory: how far the client's peak resident memory rises above its idle level while it
// uploads the recording: sent from the file as the dictation pipelines send it (from_file:1), or read
// whole into memory first and sent from those bytes (from_file:0, what the pipelines did before). The
// stand-in answers a scripted transcript at once. The peak is reset (/proc/self/clear_refs) just before.
//
// BM_LongDictationThroughStandin: the time of the whole request with the stand-in recognising the speech
// (and the stand-in's CPU time for it), under the client's shipped transfer time-out: the backend works on
// the recording for longer than that once the body is in. The deadline is lengthened so that a loaded
// machine still gives a figure; within_deadline says whether the shipped one was met.

#include "BackendClient.h"
#include "RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kSeconds = 600;

const QString kParagraph = QStringLiteral(
    "Please send the quarterly report to the finance team before noon on Friday. The numbers for the "
    "northern region look better than last year, but the shipping costs went up again in the autumn. "
    "We should talk about the budget for the new warehouse and the hiring plan for the support desk. "
    "Remind me to call the supplier about the delayed order and to book the meeting room for Tuesday.");

// The ten-minute clip, made once per run; empty when flite or sox fail.
QString longClip() {
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty()) {
        return path;
    }
    const QString raw = dir.filePath(QStringLiteral("once.raw.wav"));
    const QString once = dir.filePath(QStringLiteral("once.wav"));
    const QString whole = dir.filePath(QStringLiteral("ten-minutes.wav"));
    if (QProcess::execute(QStringLiteral("flite"), {"-voice", "slt", "-t", kParagraph, "-o", raw}) != 0 ||
        QProcess::execute(QStringLiteral("sox"),
                          {raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", once}) != 0 ||
        QProcess::execute(QStringLiteral("sox"),
                          {once, whole, "repeat", "60", "trim", "0", QString::number(kSeconds)}) != 0) {
        return {};
    }
    path = whole;
    return path;
}

// The stand-in executable on a free port; its base URL once it listens.
struct StandinProcess {
    QProcess process;
    QUrl base;

    bool start(const QStringList& extra) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(STANDIN_BACKEND_EXECUTABLE),
                      QStringList{"--port", "0", "--session-token", "standin-bench-token"} + extra);
        if (!process.waitForStarted(10000)) {
            return false;
        }
        while (process.waitForReadyRead(10000)) {
            const QByteArray line = process.readLine().trimmed();
            const qsizetype at = line.indexOf("http://");
            if (at >= 0) {
                base = QUrl(QString::fromLatin1(line.mid(at)));
                return true;
            }
        }
        return false;
    }
    ~StandinProcess() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// User and system time of a process, in seconds.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the name: state is field 3, utime 14 and stime 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

const QMap<QString, QString> kFields{{QStringLiteral("session_token"), QStringLiteral("standin-bench-token")},
                                     {QStringLiteral("model"), QStringLiteral("nova-3")}};

void BM_LongUploadPeakMemory(benchmark::State& state) {
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    const bool fromFile = state.range(0) != 0;
    const QString clip = longClip();
    StandinProcess standin;
    if (clip.isEmpty() || !standin.start({"--transcript", "the long one"})) {
        state.SkipWithError("no clip or no stand-in");
        return;
    }
    BackendClient client(standin.base);
    // Warm up the network layer with a short upload.
    runTask(client.transcribeAudio(QByteArray(64000, '\0'), QStringLiteral("warm.wav"),
                                   QStringLiteral("audio/wav"), kFields));
    double idle = 0, peak = 0, seconds = 0;
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (clear_refs)");
            return;
        }
        idle = statusMiB("VmRSS:");
        const SteadyClock::time_point start = SteadyClock::now();
        if (fromFile) {
            runTask(client.transcribeAudioFile(clip, QStringLiteral("clip.wav"), QStringLiteral("audio/wav"),
                                               kFields));
        } else {
            QFile file(clip);
            file.open(QIODevice::ReadOnly);
            runTask(client.transcribeAudio(file.readAll(), QStringLiteral("clip.wav"),
                                           QStringLiteral("audio/wav"), kFields));
        }
        seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        peak = statusMiB("VmHWM:");
        state.SetIterationTime(seconds);
    }
    state.counters["clip_mib"] = double(QFileInfo(clip).size()) / (1024.0 * 1024.0);
    state.counters["idle_rss_mib"] = idle;
    state.counters["peak_rss_mib"] = peak;
    state.counters["peak_over_idle_mib"] = peak - idle;
}
BENCHMARK(BM_LongUploadPeakMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ArgName("from_file")
    ->Arg(1)
    ->Arg(0);

void BM_LongDictationThroughStandin(benchmark::State& state) {
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    const QString clip = longClip();
    StandinProcess standin;
    if (clip.isEmpty() || !standin.start({})) {
        state.SkipWithError("no clip or no stand-in");
        return;
    }
    // The shipped time-outs, except a deadline long enough to measure a loaded machine too; whether the
    // shipped deadline would have been met is a counter.
    const BackendClient::Timeouts shipped;
    BackendClient::Timeouts timeouts;
    timeouts.uploadDeadline = std::chrono::minutes(30);
    BackendClient client(standin.base, timeouts);
    qint64 words = 0;
    double seconds = 0;
    const double cpuBefore = processCpuSeconds(standin.process.processId());
    for (auto _ : state) {
        const SteadyClock::time_point start = SteadyClock::now();
        try {
            words = runTask(client.transcribeAudioFile(clip, QStringLiteral("clip.wav"),
                                                       QStringLiteral("audio/wav"), kFields))
                        .words;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const double deadline = double(shipped.uploadDeadlineFor(QFileInfo(clip).size()).count()) / 1000.0;
    state.counters["audio_s"] = kSeconds;
    state.counters["words"] = double(words);
    state.counters["standin_cpu_s"] = processCpuSeconds(standin.process.processId()) - cpuBefore;
    state.counters["upload_transfer_timeout_s"] = double(shipped.upload.count()) / 1000.0;
    state.counters["upload_deadline_s"] = deadline;
    state.counters["within_deadline"] = seconds <= deadline ? 1 : 0;
}
BENCHMARK(BM_LongDictationThroughStandin)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
