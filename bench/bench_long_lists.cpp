// The dashboard's long lists: 10,000 dictionary terms, snippets, notes or transcripts, the page shown and
// scrolled from its top to its end a viewport at a time, then left (for Home; Home itself, with the
// transcripts, for Notes). Measured from outside the widgets: the process's
// resident memory as /proc/self/status gives it (VmRSS), and the time of each frame of the scroll (the
// scroll bar moved, the layout run, the window painted). Counters:
//   rss_scrolled_MiB  resident memory at the end of the scroll, above the same window with empty lists
//                     (goal: under 25 MiB);
//   rss_left_MiB      the same once the page was left for Home (goal: what the page took is given back:
//                     near the store's own share of the above);
//   rss_store_MiB     what the 10,000 entries take in the store alone, before the page was shown;
//   rss_shown_MiB     the same with the page shown at its top;
//   frame_max_ms, frame_p99_ms, frame_median_ms   the slowest frame of the scroll, the 99th percentile and
//                     the median (goal: within 16 ms).
// Offscreen by default (the painting, not an X server, is measured); a time of its own for each list.
//   build/bench/bench_long_lists

#include "BenchSmoke.h"
#include "DashboardRig.h"
#include "LongLists.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

namespace {

// Ten thousand entries; a few hundred in the short run of the tests, which only sees that the case runs.
int entries() {
    return benchSmokeRun() ? 300 : 10000;
}

// Resident memory of this process, in MiB, as the kernel counts it.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Runs the event loop until nothing is left to do (layouts, deferred deletions).
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    malloc_trim(0);
}

void BM_ScrollLongList(benchmark::State& state, AppSection section) {
    for (auto _ : state) {
        DashboardRig rig;
        DashboardView& view = rig.makeView({1100, 760});
        view.show();
        view.state().setSelectedSection(section);
        settle();
        // The page the list's page is left for.
        const AppSection away = section == AppSection::Home ? AppSection::Notes : AppSection::Home;
        view.state().setSelectedSection(away);
        // Where each frame is painted: made before the first figure, so that none of them counts it.
        QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        settle();
        const double empty = residentMiB();
        fillLongList(rig, section, entries(), settle);
        settle();
        const double store = residentMiB();

        view.state().setSelectedSection(section);
        settle();
        const double shown = residentMiB();
        QScrollArea* area = longListScrollArea(view.currentPage());
        if (!area) {
            state.SkipWithError("the page has no scrolling area");
            return;
        }
        QScrollBar* bar = area->verticalScrollBar();
        QList<double> frames;
        QElapsedTimer timer;
        for (int value = 0; value <= bar->maximum(); value += area->viewport()->height()) {
            timer.start();
            bar->setValue(value);
            QApplication::processEvents();
            view.render(&frame);
            frames << double(timer.nsecsElapsed()) / 1e6;
        }
        const double scrolled = residentMiB();
        view.state().setSelectedSection(away);
        settle();
        const double left = residentMiB();

        std::sort(frames.begin(), frames.end());
        const auto share = [&](double part) {
            return frames.at(qsizetype(part * double(frames.size() - 1)));
        };
        state.counters["rss_store_MiB"] = store - empty;
        state.counters["rss_shown_MiB"] = shown - empty;
        state.counters["rss_scrolled_MiB"] = scrolled - empty;
        state.counters["rss_left_MiB"] = left - empty;
        state.counters["frame_max_ms"] = frames.isEmpty() ? 0 : frames.last();
        state.counters["frame_p99_ms"] = frames.isEmpty() ? 0 : share(0.99);
        state.counters["frame_median_ms"] = frames.isEmpty() ? 0 : share(0.5);
        state.counters["frames"] = double(frames.size());
    }
}
BENCHMARK_CAPTURE(BM_ScrollLongList, dictionary, AppSection::Dictionary)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ScrollLongList, snippets, AppSection::Snippets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ScrollLongList, notes, AppSection::Notes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ScrollLongList, history, AppSection::Home)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
