// Scrolling a long list on a real X server: 10,000 snippets, dictionary terms or notes, the window shown
// on the X server of $DISPLAY, the pointer over the list and 40 wheel steps sent as a user's would come
// (XTest, from a connection of its own). Each step is timed from the moment its input leaves for the X
// server until the X server's last damage event for the window (the DAMAGE extension, read by a thread
// of its own on a third connection, so that the time a damage event arrives is not the time the event
// loop got round to it): everything Qt does for the step (the wheel event, the scroll, the layout, the
// paint, the image sent to the X server) and the X server's drawing of it. A step is over once nothing
// was damaged for a while (quietMs) after its first damage. Counters:
//   frame_median_ms, frame_max_ms   the median step and the slowest (goal: none over 16 ms);
//   over_16ms                       how many of the 40 steps took longer than 16 ms;
//   moved                           how many steps moved the list (40 unless it met its end).
// Snippets and the dictionary scroll down from their top; notes scroll up from their end.
//   scripts/test-session build/bench/bench_scroll_frames

#include "BenchSmoke.h"
#include "DashboardRig.h"
#include "LongLists.h"

#include <QApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>

// Xlib after Qt.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

namespace {

using Clock = std::chrono::steady_clock;

int entries() {
    return benchSmokeRun() ? 300 : 10000;
}
int steps() {
    return benchSmokeRun() ? 3 : 40;
}
// How long without damage ends a step, and how long a step may take at most.
constexpr int quietMs = 80;
constexpr int stepLimitMs = 3000;

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Runs the event loop for `ms` milliseconds, sleeping while nothing happens.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The damage events of one window, as the X server sends them: the time the last arrived and how many.
class DamageWatch {
public:
    explicit DamageWatch(unsigned long window) {
        m_display = XOpenDisplay(nullptr);
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_eventBase, &error))
            return;
        m_damage = XDamageCreate(m_display, window, XDamageReportRawRectangles);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
    }
    ~DamageWatch() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display) {
            if (m_damage)
                XDamageDestroy(m_display, m_damage);
            XCloseDisplay(m_display);
        }
    }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    bool watching() const { return m_thread.joinable(); }
    qint64 count() const { return m_count; }
    qint64 lastNs() const { return m_lastNs; }

private:
    void run() {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        while (!m_stop) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_eventBase + XDamageNotify) {
                    m_lastNs = nowNs();
                    ++m_count;
                }
            }
            poll(&fd, 1, 20);
        }
    }

    Display* m_display = nullptr;
    int m_eventBase = 0;
    Damage m_damage = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_count{0};
    std::atomic<qint64> m_lastNs{0};
};

// Runs the event loop until the window was damaged after `sinceCount` damage events and then left alone
// for quietMs, or stepLimitMs after `sinceNs`; whether it was damaged.
bool untilQuiet(const DamageWatch& damage, qint64 sinceCount, qint64 sinceNs) {
    const qint64 limit = sinceNs + qint64(stepLimitMs) * 1000000;
    while (nowNs() < limit &&
           (damage.count() == sinceCount || nowNs() - damage.lastNs() < qint64(quietMs) * 1000000))
        spin(2);
    return damage.count() != sinceCount;
}

void BM_WheelFrames(benchmark::State& state, AppSection section) {
    for (auto _ : state) {
        DashboardRig rig;
        DashboardView& view = rig.makeView({1100, 760});
        fillLongList(rig, section, entries(), [] { spin(1); });
        view.show();
        view.state().setSelectedSection(section);
        if (!QTest::qWaitForWindowExposed(&view)) {
            state.SkipWithError("the window was never shown");
            return;
        }
        QScrollArea* area = longListScrollArea(view.currentPage());
        if (!area) {
            state.SkipWithError("the page has no scrolling area");
            return;
        }
        QScrollBar* bar = area->verticalScrollBar();
        const bool down = section != AppSection::Notes;
        bar->setValue(down ? 0 : bar->maximum());

        Display* input = XOpenDisplay(nullptr);
        DamageWatch damage(view.winId());
        if (!input || !damage.watching()) {
            state.SkipWithError("no X server with the XTest and DAMAGE extensions");
            if (input)
                XCloseDisplay(input);
            return;
        }
        const QPoint over = area->viewport()->mapToGlobal(area->viewport()->rect().center());
        XTestFakeMotionEvent(input, -1, over.x(), over.y(), CurrentTime);
        XFlush(input);
        // The window shown, the pointer's hover painted: the first step starts on a still window.
        untilQuiet(damage, 0, nowNs());

        QList<double> frames;
        int moved = 0;
        for (int step = 0; step < steps(); ++step) {
            const int before = bar->value();
            const qint64 seenBefore = damage.count();
            const qint64 sent = nowNs();
            const unsigned int button = down ? 5 : 4;
            XTestFakeButtonEvent(input, button, True, CurrentTime);
            XTestFakeButtonEvent(input, button, False, CurrentTime);
            XFlush(input);
            if (!untilQuiet(damage, seenBefore, sent)) {
                state.SkipWithError("a wheel step damaged nothing");
                XCloseDisplay(input);
                return;
            }
            frames << double(damage.lastNs() - sent) / 1e6;
            if (bar->value() != before)
                ++moved;
        }
        XCloseDisplay(input);

        std::sort(frames.begin(), frames.end());
        state.counters["frame_median_ms"] = frames.at(frames.size() / 2);
        state.counters["frame_max_ms"] = frames.last();
        state.counters["over_16ms"] =
            double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; }));
        state.counters["moved"] = moved;
    }
}
BENCHMARK_CAPTURE(BM_WheelFrames, snippets, AppSection::Snippets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_WheelFrames, dictionary, AppSection::Dictionary)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_WheelFrames, notes, AppSection::Notes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(
            stderr,
            "bench_scroll_frames needs an X server: scripts/test-session build/bench/bench_scroll_frames\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("TZ", "UTC");
    XInitThreads();
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    QApplication app(argc, argv);
    // A blinking caret (the note editor's) would damage the window between the steps.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
