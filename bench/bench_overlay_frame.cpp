// The recording pill's level frame on the X server of $DISPLAY (xcb): a new level from the recorder, as
// about ten a second arrive while the user speaks, until the X server has the new bars (one round trip
// after the frame, which the figures include). Per frame: the wall time, this process's CPU time (all its
// threads) and the X server's, and the context switches of this process (its wake-ups, the round trip's
// one among them). The bars go straight into the window as the program puts them (argument 1: 0), or
// through a repaint by Qt (1), whose shared memory (MIT-SHM) follows the environment as Qt reads it
// (QT_XCB_NO_MITSHM set: none):
//   scripts/test-session build/bench/bench_overlay_frame
//   QT_XCB_NO_MITSHM=1 scripts/test-session build/bench/bench_overlay_frame

#include "PlatformServices.h"
#include "RecordingOverlayController.h"
#include "RecordingOverlayView.h"
#include "XServerProcess.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

// Xlib after Qt.
#include <X11/Xlib.h>

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 processSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

double otherCpuSeconds(qint64 pid) {
    const QByteArray utime = bench::statField(pid, 14);
    const QByteArray stime = bench::statField(pid, 15);
    return double(utime.toLongLong() + stime.toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void settle() {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int round = 0; round < 20 && dispatcher->processEvents(QEventLoop::AllEvents); ++round) {
    }
}

// Levels as a voice gives them (argument 0: between -40 and -10 dBFS, never the same twice in a row), or
// as a quiet room's hiss does (argument 1: about -45 dBFS, a tenth of a decibel either way).
float levelAt(int frame, bool hiss) {
    static constexpr float kVoice[] = {-22.0f, -18.5f, -31.0f, -12.0f, -26.5f, -15.0f, -38.0f, -20.0f};
    static constexpr float kHiss[] = {-45.0f, -44.9f, -45.1f, -45.05f, -44.95f, -45.12f, -44.92f, -45.02f};
    return (hiss ? kHiss : kVoice)[frame % 8] + 0.0001f * float(frame % 97);
}

void BM_OverlayLevelFrame(benchmark::State& state) {
    const bool throughQt = state.range(1) == 1;
    static const PlatformServices desktop = PlatformServices::forThisDesktop(PlatformServices::X11);
    RecordingOverlayController overlay(Scheduler::current(), nullptr,
                                       throughQt ? nullptr : desktop.windowPixels);
    overlay.prepare();
    overlay.show(RecordingOverlayController::OverlayState::Recording);
    // The fade in ends first.
    for (int i = 0; i < 40; ++i) {
        settle();
        QThread::msleep(10);
    }
    Display* display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    XSync(display, False);
    const qint64 server = bench::xServerPid();
    double cpu = 0;
    double serverCpu = 0;
    qint64 switches = 0;
    int frame = 0;
    for (auto _ : state) {
        // Frames apart, as the recorder's are: the X server catches up meanwhile.
        QThread::msleep(20);
        const double serverBefore = otherCpuSeconds(server);
        const double cpuBefore = processCpuSeconds();
        const qint64 switchesBefore = processSwitches();
        QElapsedTimer wall;
        wall.start();
        overlay.recorderAveragePowerChanged(levelAt(frame++, state.range(0) == 1));
        settle();
        XSync(display, False);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        cpu += processCpuSeconds() - cpuBefore;
        switches += processSwitches() - switchesBefore;
        serverCpu += otherCpuSeconds(server) - serverBefore;
    }
    state.counters["cpu_us"] = cpu * 1e6 / frame;
    // Clock-tick resolution: a mean over many frames.
    state.counters["xserver_cpu_us"] = serverCpu * 1e6 / frame;
    state.counters["switches"] = double(switches) / frame;
    state.SetLabel(std::string(state.range(0) == 1 ? "hiss, " : "voice, ") +
                   (!throughQt                                      ? "put into the window"
                    : qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") ? "Qt, MIT-SHM off"
                                                                    : "Qt, MIT-SHM on"));
}
BENCHMARK(BM_OverlayLevelFrame)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
