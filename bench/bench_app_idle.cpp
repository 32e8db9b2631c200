// The quillvane program at rest, on the test session's services:
//   scripts/test-session build-<name>/bench/bench_app_idle
// - start → shortcuts registered and idle: from starting the process to its "Dictation coordinator started"
//   line (the shortcuts are grabbed then), with the window hidden (goal: under 300 ms);
// - resident memory once start-up has settled, window and tray hidden (goal: under 40 MiB), and its
//   anonymous part (the process's own heap and stacks, without the pages of the mapped libraries);
// - wake-ups per second while idle: context switches of all its threads over 10 s (goal: 0, no timer runs
//   while nothing happens);
// - the same after use: signed in against the stand-in backend (started here on 127.0.0.1, its session in
//   the keyring as an earlier sign-in leaves it, confirmed with the stand-in at start), three dictations of a
//   short flite clip into a window of another process (Right Ctrl held through XTest while the clip plays
//   into the virtual microphone), settled 10 s (goal: under 40 MiB, 0 wake-ups/s);
// - after five quick start/stop cycles of a recording, settled 10 s (goal: 0 wake-ups/s);
// - while recording, with the overlay and its level shown and a steady stream into the virtual
//   microphone (noise, a quiet room's hiss or silence, fed in long blocks or in blocks of 100 ms): CPU
//   time and wake-ups over 10 s, and the wake-ups of each kind of thread (goal: at most 0.5 % of a core
//   and 60 wake-ups/s), and beside it parecord recording the same stream in the same format (the floor
//   at the machine's load);
// - after a dictation: wake-ups from 5 s to 10 s after its text arrived (goal: 0 wake-ups/s).
// Each run uses its own temporary configuration, data and autostart folders.

#include "MicrophoneFeed.h"
#include "ProcessActivity.h"
#include "StandinBackend.h"
#include "XServerProcess.h"

#include "../tests/services/audio/AudioTestTools.h"
#include "../tests/services/insertion/InsertionTargetWindow.h"
#include "../tests/services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include <unistd.h>

// Xlib after Qt.
#include "../tests/services/hotkeys/XTestInjector.h"

namespace {

const char* kTargetSwitch = "--insertion-target";
const QString kTranscript = QStringLiteral("please send the report before noon");

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/quillvane"));
}

struct Running {
    QTemporaryDir dir;
    QProcess process;
    QByteArray output;

    // Starts the program hidden against `backendUrl`; returns the milliseconds until it said its shortcuts
    // are registered, or -1.
    double start(const QString& backendUrl = QStringLiteral("http://127.0.0.1:9")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QUILLVANE_BACKEND_URL"), backendUrl);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(programPath(), {QStringLiteral("--hidden")});
        while (timer.elapsed() < 20000) {
            process.waitForReadyRead(5);
            output += process.readAll();
            if (output.contains("Dictation coordinator started")) {
                return double(timer.nsecsElapsed()) / 1e6;
            }
            if (process.state() == QProcess::NotRunning) {
                break;
            }
        }
        return -1;
    }

    // Whether the log holds `line` after byte `from`, waiting up to `timeoutMs` (the event loop runs
    // meanwhile).
    bool waitForLog(const QByteArray& line, qsizetype from, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                output += process.readAll();
                return output.indexOf(line, from) >= 0;
            },
            timeoutMs);
    }
    qsizetype mark() {
        output += process.readAll();
        return output.size();
    }

    ~Running() {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Context switches of each thread of the process, by thread id.
QHash<QString, qint64> contextSwitches(qint64 pid) {
    QHash<QString, qint64> switches;
    const QHash<QString, bench::ThreadActivity> threads = bench::threadActivity(pid);
    for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
        switches[it.key()] = it.value().switches;
    }
    return switches;
}

// The switches between two samples; a thread that ended between them (an idle pool thread expiring) is left
// out, one that started counts from zero.
qint64 switchesBetween(const QHash<QString, qint64>& before, const QHash<QString, qint64>& after) {
    qint64 total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        total += it.value() - before.value(it.key(), 0);
    }
    return total;
}

// The machine's busy and total CPU time so far (all cores, in clock ticks), from /proc/stat.
std::pair<qint64, qint64> machineTicks() {
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {0, 0};
    }
    const QList<QByteArray> fields = file.readLine().simplified().split(' '); // "cpu user nice system idle…"
    qint64 total = 0;
    qint64 idle = 0;
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        total += fields[i].toLongLong();
        if (i == 4 || i == 5) { // idle, iowait
            idle += fields[i].toLongLong();
        }
    }
    return {total - idle, total};
}

// CPU time (user + system) of the process so far, in seconds.
double cpuSeconds(qint64 pid) {
    return double(bench::statTicks(QStringLiteral("/proc/%1/stat").arg(pid))) / double(sysconf(_SC_CLK_TCK));
}

// CPU share and wake-ups of the process over `seconds`, in total and by thread name ("w_<name>": the
// threads of one name together; a pool's threads share theirs; "p_<name>": of those, the preempted ones;
// "c_<name>": their CPU share in percent of a core); "voluntary_per_s": the wake-ups less the preemptions,
// which are what a quiet machine would show. Beside them, the X server's CPU share (what our windows'
// pixels cost it) and what else ran meanwhile: the machine's one-minute load average at the end and the
// CPU the other processes took ("others_cores": in cores, the X and sound servers among them), since the
// figures of a process that shares its cores are only comparable at a similar load.
void measureActivity(benchmark::State& state, qint64 pid, int seconds, const std::string& prefix) {
    const qint64 xServer = bench::xServerPid();
    const QHash<QString, bench::ThreadActivity> before = bench::threadActivity(pid);
    const double cpuBefore = cpuSeconds(pid);
    const double xServerBefore = xServer > 0 ? cpuSeconds(xServer) : 0.0;
    const auto [machineBusyBefore, machineTotalBefore] = machineTicks();
    QThread::sleep(seconds);
    const QHash<QString, bench::ThreadActivity> after = bench::threadActivity(pid);
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const double xServerCpu = xServer > 0 ? cpuSeconds(xServer) - xServerBefore : 0.0;
    const auto [machineBusyAfter, machineTotalAfter] = machineTicks();
    qint64 total = 0;
    qint64 preempted = 0;
    std::map<std::string, qint64> byName;
    std::map<std::string, qint64> ticksByName;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 switches = it.value().switches - before.value(it.key()).switches;
        total += switches;
        byName["w_" + it.value().name.toStdString()] += switches;
        byName["p_" + it.value().name.toStdString()] +=
            it.value().preempted - before.value(it.key()).preempted;
        preempted += it.value().preempted - before.value(it.key()).preempted;
        ticksByName["c_" + it.value().name.toStdString()] += it.value().ticks - before.value(it.key()).ticks;
    }
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    state.counters[prefix + "wakeups_per_s"] = double(total) / seconds;
    state.counters[prefix + "voluntary_per_s"] = double(total - preempted) / seconds;
    state.counters[prefix + "cpu_pct"] = cpu / seconds * 100.0;
    if (xServer > 0) {
        state.counters[prefix + "xserver_cpu_pct"] = xServerCpu / seconds * 100.0;
    }
    for (const auto& [name, switches] : byName) {
        if (switches > 0) {
            state.counters[prefix + name] = double(switches) / seconds;
        }
    }
    for (const auto& [name, ticks] : ticksByName) {
        if (ticks > 0) {
            state.counters[prefix + name] = double(ticks) * tick / seconds * 100.0;
        }
    }
    // The machine's cores are counted in clock ticks of all of them together.
    const double wall =
        double(machineTotalAfter - machineTotalBefore) / double(sysconf(_SC_NPROCESSORS_ONLN));
    if (wall > 0) {
        state.counters[prefix + "others_cores"] =
            (double(machineBusyAfter - machineBusyBefore) - cpu / tick) / wall;
    }
    state.counters[prefix + "load1"] = bench::loadAverage();
}

// Settles `settleSeconds`, then counts wake-ups over 10 s and reads the resident memory.
void measureIdle(benchmark::State& state, Running& app, int settleSeconds) {
    QTest::qWait(settleSeconds * 1000);
    const qint64 pid = app.process.processId();
    const QHash<QString, qint64> before = contextSwitches(pid);
    QThread::sleep(10);
    const QHash<QString, qint64> after = contextSwitches(pid);
    const QString status = QStringLiteral("/proc/%1/status").arg(pid);
    state.counters["rss_MiB"] = double(bench::statusField(status, "VmRSS")) / 1024.0;
    // Of which the process's own memory (heap, stacks); the rest is pages of the mapped libraries.
    state.counters["anon_MiB"] = double(bench::statusField(status, "RssAnon")) / 1024.0;
    state.counters["wakeups_per_s"] = double(switchesBetween(before, after)) / 10.0;
    state.counters["threads"] = double(bench::statusField(status, "Threads"));
}

void BM_StartToShortcutsRegistered(benchmark::State& state) {
    for (auto _ : state) {
        Running app;
        const double ms = app.start();
        if (ms < 0) {
            state.SkipWithError("the program did not register its shortcuts");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_IdleFootprint(benchmark::State& state) {
    for (auto _ : state) {
        Running app;
        if (app.start() < 0) {
            state.SkipWithError("the program did not register its shortcuts");
            return;
        }
        // Start-up settles (the session check against the closed port, the keyring).
        measureIdle(state, app, 3);
    }
}

// The stand-in, a signed-in program, a target window of another process and the speech clip: what the
// rows after use share.
struct UsedApp {
    standin::StandinBackend standin;
    Running app;
    XTestInjector keys;
    std::unique_ptr<TargetProcess> target;
    QString clip;
    QString error;

    bool setUp() {
        if (!keys.isOpen() || qEnvironmentVariableIsEmpty("QUILLVANE_TEST_MIC_SINK")) {
            error = QStringLiteral("run under scripts/test-session");
            return false;
        }
        clip = app.dir.filePath(QStringLiteral("clip.wav"));
        if (!audiotest::makeSpeech(kTranscript, app.dir.filePath(QStringLiteral("clip-raw.wav")), clip,
                                   &error)) {
            return false;
        }
        standin.start();
        standin.setTranscript(kTranscript.toStdString());
        // The session an earlier sign-in left in the keyring; the program confirms it with the stand-in.
        const QByteArray token = QByteArray::fromStdString(standin.openSession());
        QProcess store;
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=Quillvane"),
                     QStringLiteral("xdg:schema"), QStringLiteral("app.quillvane.desktop.Secret"),
                     QStringLiteral("service"), QStringLiteral("app.quillvane.desktop"),
                     QStringLiteral("account"), QStringLiteral("backend-session-token")});
        store.write(token);
        store.closeWriteChannel();
        if (!store.waitForFinished(10000) || store.exitCode() != 0) {
            error = QStringLiteral("secret-tool could not store the session token");
            return false;
        }
        if (app.start(QString::fromStdString(standin.baseUrl())) < 0 ||
            !app.waitForLog("Session refresh succeeded", 0, 20000)) {
            error = QStringLiteral("the program did not start signed in: ") + QString::fromUtf8(app.output);
            return false;
        }
        target = std::make_unique<TargetProcess>(QCoreApplication::applicationFilePath(),
                                                 QStringList{QString::fromLatin1(kTargetSwitch)});
        if (!target->start({QStringLiteral("--title"), QStringLiteral("Notes")}) ||
            !QTest::qWaitFor([this] { return target->isActive(); }, 10000)) {
            error = QStringLiteral("the target window did not come up");
            return false;
        }
        return true;
    }

    // Right Ctrl held while the clip plays into the virtual microphone; true once the text arrived.
    bool dictate() {
        const qsizetype from = app.mark();
        target->setText(QString());
        keys.press(XK_Control_R);
        if (!app.waitForLog("Dictation recording active", from, 10000)) {
            keys.release(XK_Control_R);
            error = QStringLiteral("the recording did not start");
            return false;
        }
        const audiotest::CommandResult played =
            audiotest::run(QStringLiteral("paplay"),
                           {QStringLiteral("-d"), qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK"), clip});
        QTest::qWait(500);
        keys.release(XK_Control_R);
        if (!played.ok || !app.waitForLog("Transcript paste succeeded", from, 30000)) {
            error =
                QStringLiteral("the dictation did not arrive: ") + QString::fromUtf8(app.output.mid(from));
            return false;
        }
        return true;
    }

    // Right Ctrl pressed and let go at once after the recording started: nothing is sent.
    bool quickCycle() {
        const qsizetype from = app.mark();
        keys.press(XK_Control_R);
        const bool started = app.waitForLog("Dictation recording active", from, 10000);
        QTest::qWait(150);
        keys.release(XK_Control_R);
        if (!started || !app.waitForLog("Audio recording stopped", from, 10000)) {
            error = QStringLiteral("the recording did not start and stop: ") +
                    QString::fromUtf8(app.output.mid(from));
            return false;
        }
        QTest::qWait(300);
        return true;
    }
};

void BM_IdleAfterUse(benchmark::State& state) {
    for (auto _ : state) {
        UsedApp used;
        if (!used.setUp()) {
            state.SkipWithError(qPrintable(used.error));
            return;
        }
        for (int i = 0; i < 3; ++i) {
            if (!used.dictate()) {
                state.SkipWithError(qPrintable(used.error));
                return;
            }
        }
        measureIdle(state, used.app, 10);
    }
}

void BM_IdleAfterQuickCycles(benchmark::State& state) {
    for (auto _ : state) {
        UsedApp used;
        if (!used.setUp()) {
            state.SkipWithError(qPrintable(used.error));
            return;
        }
        for (int i = 0; i < 5; ++i) {
            if (!used.quickCycle()) {
                state.SkipWithError(qPrintable(used.error));
                return;
            }
        }
        measureIdle(state, used.app, 10);
    }
}

// Feeds the virtual microphone a steady stream: silence (kind 0), loud noise (1) or a quiet room's hiss (2:
// white noise at about -45 dBFS), at the feed's latency (ms; 0: pacat's default, long blocks).
bool feedMicrophone(bench::MicrophoneFeed& feed, qint64 kind, qint64 latencyMs) {
    if (kind == 2) {
        return feed.playNoise({QStringLiteral("vol"), QStringLiteral("0.01")}, latencyMs);
    }
    return feed.playFile(kind == 1 ? QStringLiteral("/dev/urandom") : QStringLiteral("/dev/zero"), latencyMs);
}

// Right Ctrl held past the minimum hold, measured over 10 s, then let go. The virtual microphone hears a
// steady stream (argument 0: the feed's kind; with noise or hiss the overlay's bars move with its level) at
// the feed's latency (argument 1).
void BM_WhileRecording(benchmark::State& state) {
    for (auto _ : state) {
        UsedApp used;
        if (!used.setUp()) {
            state.SkipWithError(qPrintable(used.error));
            return;
        }
        bench::MicrophoneFeed feed;
        if (!feedMicrophone(feed, state.range(0), state.range(1))) {
            state.SkipWithError("the virtual microphone could not be fed");
            return;
        }
        const qsizetype from = used.app.mark();
        used.keys.press(XK_Control_R);
        if (!used.app.waitForLog("Recording overlay shown", from, 10000)) {
            used.keys.release(XK_Control_R);
            state.SkipWithError("the recording did not show its overlay");
            return;
        }
        QTest::qWait(1000);
        measureActivity(state, used.app.process.processId(), 10, "");
        used.keys.release(XK_Control_R);
        used.app.waitForLog("Audio recording stopped", from, 10000);
    }
}

// For comparison, at the same load: PulseAudio's own recorder on the same source, in the recording's format
// (16 kHz mono, 16-bit) and fragment (100 ms), writing a WAV file, fed as BM_WhileRecording's rows are.
// What a recording costs without our program: the floor under its figures.
void BM_ReferenceRecorder(benchmark::State& state) {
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
        QProcess recorder;
        recorder.start(QStringLiteral("parecord"),
                       {QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                        QStringLiteral("--format=s16le"), QStringLiteral("--latency-msec=100"),
                        QStringLiteral("--file-format=wav"), dir.filePath(QStringLiteral("reference.wav"))});
        if (!recorder.waitForStarted(10000)) {
            state.SkipWithError("parecord did not start");
            return;
        }
        QTest::qWait(1000);
        measureActivity(state, recorder.processId(), 10, "");
        recorder.terminate();
        recorder.waitForFinished(5000);
    }
}

// A dictation whose text arrived; after 5 s the program is still (measured over the next 5 s).
void BM_AfterDictation(benchmark::State& state) {
    for (auto _ : state) {
        UsedApp used;
        if (!used.setUp() || !used.dictate()) {
            state.SkipWithError(qPrintable(used.error));
            return;
        }
        measureActivity(state, used.app.process.processId(), 5, "first5s_");
        measureActivity(state, used.app.process.processId(), 5, "");
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kTargetSwitch) == 0) {
            return insertion_target::run(argc, argv);
        }
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_StartToShortcutsRegistered", BM_StartToShortcutsRegistered)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("BM_IdleFootprint", BM_IdleFootprint)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_IdleAfterUse", BM_IdleAfterUse)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_IdleAfterQuickCycles", BM_IdleAfterQuickCycles)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_WhileRecording", BM_WhileRecording)
        ->Args({1, 0})
        ->Args({0, 0})
        ->Args({1, 100})
        ->Args({2, 0})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_ReferenceRecorder", BM_ReferenceRecorder)
        ->Args({1, 0})
        ->Args({1, 100})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_AfterDictation", BM_AfterDictation)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
