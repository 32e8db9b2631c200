// The dashboard's long lists: 10,000 dictionary terms or snippets, the page shown and scrolled from its top
// to its end a viewport at a time, then left for Home. Measured from outside the widgets: the process's
// resident memory as /proc/self/status gives it (VmRSS), and the time of each frame of the scroll (the
// scroll bar moved, the layout run, the window painted). Counters:
//   rss_scrolled_MiB  resident memory at the end of the scroll, above the same window with empty lists
//                     (goal: under 25 MiB);
//   rss_left_MiB      the same once the page was left for Home (goal: what the page took is given back:
//                     near the store's own share of the above);
//   rss_store_MiB     what the 10,000 entries take in the store alone, before the page was shown;
//   frame_max_ms, frame_mean_ms   the slowest and the mean frame of the scroll (goal: within 16 ms).
// Offscreen by default (the painting, not an X server, is measured); a time of its own for each list.
//   build/bench/bench_long_lists

#include "DashboardRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

namespace {

constexpr int kEntries = 10000;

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

void fill(DashboardRig& rig, AppSection section) {
    if (section == AppSection::Dictionary) {
        QList<DictionaryEntryDTO> terms;
        for (int i = 0; i < kEntries; ++i) {
            DictionaryEntryDTO term;
            term.term = QStringLiteral("Term %1 of the long list").arg(i, 5, 10, QLatin1Char('0'));
            if (i % 2)
                term.note = QStringLiteral("A note on how term %1 is said and spelled").arg(i);
            terms << term;
        }
        rig.knowledgeBase.applySynced({}, terms);
    } else {
        QList<SnippetDTO> snippets;
        for (int i = 0; i < kEntries; ++i) {
            SnippetDTO snippet;
            snippet.title = QStringLiteral("snippet %1").arg(i, 5, 10, QLatin1Char('0'));
            snippet.value = QStringLiteral("The expansion of snippet %1, a line or two of text.").arg(i);
            snippets << snippet;
        }
        rig.knowledgeBase.applySynced(snippets, {});
    }
}

void BM_ScrollLongList(benchmark::State& state, AppSection section) {
    for (auto _ : state) {
        DashboardRig rig;
        DashboardView& view = rig.makeView({1100, 760});
        view.show();
        view.state().setSelectedSection(section);
        settle();
        view.state().setSelectedSection(AppSection::Home);
        settle();
        const double empty = residentMiB();
        fill(rig, section);
        settle();
        const double store = residentMiB();

        view.state().setSelectedSection(section);
        settle();
        QScrollArea* area = nullptr;
        for (QWidget* up = view.currentPage(); up && !area; up = up->parentWidget())
            area = qobject_cast<QScrollArea*>(up);
        if (!area) {
            state.SkipWithError("the page has no scrolling area");
            return;
        }
        QScrollBar* bar = area->verticalScrollBar();
        QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
        double longest = 0;
        double total = 0;
        int frames = 0;
        QElapsedTimer timer;
        for (int value = 0; value <= bar->maximum(); value += area->viewport()->height()) {
            timer.start();
            bar->setValue(value);
            QApplication::processEvents();
            view.render(&frame);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            longest = std::max(longest, ms);
            total += ms;
            ++frames;
        }
        const double scrolled = residentMiB();
        view.state().setSelectedSection(AppSection::Home);
        settle();
        const double left = residentMiB();

        state.counters["rss_store_MiB"] = store - empty;
        state.counters["rss_scrolled_MiB"] = scrolled - empty;
        state.counters["rss_left_MiB"] = left - empty;
        state.counters["frame_max_ms"] = longest;
        state.counters["frame_mean_ms"] = frames ? total / frames : 0;
        state.counters["frames"] = frames;
    }
}
BENCHMARK_CAPTURE(BM_ScrollLongList, dictionary, AppSection::Dictionary)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ScrollLongList, snippets, AppSection::Snippets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
