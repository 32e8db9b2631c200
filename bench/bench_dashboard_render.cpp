// The dashboard's painting:
// - offscreen (the default), so the numbers measure our layout and painting, not an X server: from the
//   window being built and shown to its first paint with 100 history entries (goal: under 150 ms), and from
//   a new history entry to the repainted window (goal: under 16 ms);
// - with --on-screen, on the X server of $DISPLAY (xcb), the window at 1920 x 1080 with 100 history
//   entries: a page switch, a new history entry and a full repaint, each until the X server has the new
//   pixels (goal: the page switch and the new entry within 16 ms). Besides the wall time, the process's
//   CPU time (all its threads) and the X server's per step; the X server is found through its lock file.
//   Whether the window's pixels reach the server through shared memory (MIT-SHM) follows the
//   environment as Qt reads it (QT_XCB_NO_MITSHM set: not). For example:
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_dashboard_render --on-screen
//     QT_XCB_NO_MITSHM=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_dashboard_render
//     --on-screen

#include "DashboardRig.h"
#include "XServerProcess.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

// Xlib after Qt.
#include <X11/Xlib.h>

namespace {
void fill(DashboardRig& rig, int count) {
    for (int i = 0; i < count; ++i) {
        rig.history.addEntry(
            QStringLiteral("Entry %1: let's move the design review to Thursday at 3 pm and invite "
                           "the whole platform team.")
                .arg(i),
            QStringLiteral("Tidewell"), QStringLiteral("Kate (CODE) - notes.txt"), 3.5);
    }
}

// Paints the whole window once into an image, as the first expose would.
void paintOnce(QWidget& view, QImage& target) {
    target.fill(Qt::transparent);
    view.render(&target);
}

// The window shown with 100 entries and painted once.
DashboardView& shownWithHistory(DashboardRig& rig, QImage& target) {
    fill(rig, 100);
    DashboardView& view = rig.makeView({1100, 760});
    view.show();
    QApplication::processEvents();
    paintOnce(view, target);
    return view;
}

void BM_ShownToFirstPaint100Entries(benchmark::State& state) {
    DashboardRig rig;
    fill(rig, 100);
    QImage target(1100, 760, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        DashboardView view(rig.services);
        view.resize(1100, 760);
        view.show();
        QApplication::processEvents();
        paintOnce(view, target);
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShownToFirstPaint100Entries)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_NewEntryToRepaint(benchmark::State& state) {
    DashboardRig rig;
    QImage target(1100, 760, QImage::Format_ARGB32_Premultiplied);
    DashboardView& view = shownWithHistory(rig, target);
    for (auto _ : state) {
        rig.history.addEntry(QStringLiteral("A new transcript arrives."), QStringLiteral("AI Mode"),
                             QStringLiteral("Mail"), 1.0);
        QApplication::processEvents();
        paintOnce(view, target);
    }
}
BENCHMARK(BM_NewEntryToRepaint)->Unit(benchmark::kMillisecond)->Iterations(50);

// For comparison: the same repaint with nothing changed.
void BM_RepaintUnchanged(benchmark::State& state) {
    DashboardRig rig;
    QImage target(1100, 760, QImage::Format_ARGB32_Premultiplied);
    DashboardView& view = shownWithHistory(rig, target);
    for (auto _ : state) {
        paintOnce(view, target);
    }
}
BENCHMARK(BM_RepaintUnchanged)->Unit(benchmark::kMillisecond)->Iterations(50);

// ---- On screen

const QSize kScreenWindow{1920, 1080};

// User + system time of this process (all its threads), in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User + system time of another process so far, in seconds (clock-tick resolution).
double otherCpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 13
               ? 0
               : double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : 0.0;
}

// Runs what is due (layout, painting, the flush to the X server), then one round trip: once the server
// answers, it has taken every request before, the window's new pixels among them.
void untilOnScreen() {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int round = 0; round < 20 && dispatcher->processEvents(QEventLoop::AllEvents); ++round) {
    }
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        XSync(x11->display(), False);
    }
}

// The window on screen at 1920 x 1080 with 100 history entries, its first paint done; the figures of each
// row as per-step means in milliseconds: wall time (the row's time), our CPU time, the X server's.
struct OnScreen {
    DashboardRig rig;
    DashboardView* view = nullptr;
    qint64 server = bench::xServerPid();
    QElapsedTimer wall;
    double cpuStart = 0;
    double serverStart = 0;
    double longest = 0;
    int steps = 0;

    OnScreen() {
        fill(rig, 100);
        view = &rig.makeView(kScreenWindow);
        view->move(0, 0);
        view->show();
        for (int i = 0; i < 50 && !view->windowHandle()->isExposed(); ++i) {
            untilOnScreen();
            QThread::msleep(10);
        }
        untilOnScreen();
    }
    void begin() {
        cpuStart = processCpuSeconds();
        serverStart = otherCpuSeconds(server);
        wall.start();
    }
    // One step: `change`, then until its pixels are on screen.
    template <typename Change> void step(benchmark::State& state, Change change) {
        QElapsedTimer one;
        one.start();
        change();
        untilOnScreen();
        const double seconds = double(one.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds);
        ++steps;
    }
    void end(benchmark::State& state) {
        state.counters["cpu_ms"] = (processCpuSeconds() - cpuStart) * 1000.0 / steps;
        state.counters["xserver_cpu_ms"] = (otherCpuSeconds(server) - serverStart) * 1000.0 / steps;
        state.counters["max_ms"] = longest * 1000.0;
        state.counters["load1"] = loadAverage();
        const QSize screen = view->screen()->geometry().size();
        state.SetLabel(QStringLiteral("%1x%2 window on a %3x%4 screen, MIT-SHM %5")
                           .arg(view->width())
                           .arg(view->height())
                           .arg(screen.width())
                           .arg(screen.height())
                           .arg(qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") ? "off" : "on")
                           .toStdString());
    }
};

// From home to another page and back, round the sections (each page was opened once before).
void BM_OnScreenPageSwitch(benchmark::State& state) {
    OnScreen screen;
    const QList<AppSection>& sections = AppSections::all();
    for (AppSection section : sections) {
        screen.view->state().setSelectedSection(section);
        untilOnScreen();
    }
    screen.view->state().setSelectedSection(AppSection::Home);
    untilOnScreen();
    qsizetype next = 0;
    screen.begin();
    for (auto _ : state) {
        const bool home = screen.view->state().selectedSection() == AppSection::Home;
        const AppSection section = home ? sections.at(1 + next++ % (sections.size() - 1)) : AppSection::Home;
        screen.step(state, [&] { screen.view->state().setSelectedSection(section); });
    }
    screen.end(state);
}

// A new history entry on the home page.
void BM_OnScreenNewEntry(benchmark::State& state) {
    OnScreen screen;
    screen.begin();
    for (auto _ : state) {
        screen.step(state, [&] {
            screen.rig.history.addEntry(QStringLiteral("A new transcript arrives."),
                                        QStringLiteral("AI Mode"), QStringLiteral("Mail"), 1.0);
        });
    }
    screen.end(state);
}

// The whole window painted again with nothing changed (as after an expose).
void BM_OnScreenFullRepaint(benchmark::State& state) {
    OnScreen screen;
    screen.begin();
    for (auto _ : state) {
        screen.step(state, [&] { screen.view->update(); });
    }
    screen.end(state);
}
} // namespace

int main(int argc, char** argv) {
    bool onScreen = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--on-screen") == 0) {
            onScreen = true;
            std::copy(argv + i + 1, argv + argc + 1, argv + i); // benchmark's own options stay
            --argc;
            break;
        }
    }
    qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (onScreen) {
        benchmark::ClearRegisteredBenchmarks();
        for (const auto& [name, run] : {std::pair{"BM_OnScreenPageSwitch", &BM_OnScreenPageSwitch},
                                        std::pair{"BM_OnScreenNewEntry", &BM_OnScreenNewEntry},
                                        std::pair{"BM_OnScreenFullRepaint", &BM_OnScreenFullRepaint}}) {
            benchmark::RegisterBenchmark(name, run)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(60);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
