// All six screens open at once, each with 32 tags (the panel shows one), the tags written at
// 100 samples per second into their sample maps by a writer thread. Reports the main thread's
// CPU time over the run as a share of one CPU, and the line graph's records drawn against those
// written. The target: the main thread keeps well under one CPU (ratio against 1.0 printed).
//   six_screens [--seconds=N] [--tags=N] [--interval=MS]
#include "FormPanelView.h"
#include "FormViewer.h"
#include "BenchArgs.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"
#include "bar/FormBarViewer.h"
#include "color/FormColorViewer.h"
#include "gauge/FormViewer.h"
#include "FormGridView.h"

#include <QApplication>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Counts only the calling thread's CPU time, so when main calls it the writer thread's work stays
// out of the figure. Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns
// give 2500.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const screenbench::TArgs args = screenbench::ReadArgs(argc, argv, {10, 32, 100});
    const int seconds = args.Seconds, tags = args.Tags, interval = args.Interval;
    // Must come before QApplication is constructed, since Qt picks its platform plug-in there. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget canvas;
    canvas.resize(1800, 1000);
    screentest::TFakeUnit unit("Acme", "PM100", "1");
    screentest::TFakeDAQTree tree;
    std::vector<TIONodeData*> records;
    std::vector<std::unique_ptr<screentest::TMapWriter>> writers;
    for (int i = 0; i < tags; ++i) {
        TIONodeData* rec = unit.AddTag("T" + std::to_string(i), i, 0, 2);
        rec->IOPoint->MinValue = -100;
        rec->IOPoint->MaxValue = 100;
        records.push_back(rec);
        writers.push_back(std::make_unique<screentest::TMapWriter>(*rec->IOPoint));
    }
    tree.StandardTags = records;

    // The screens are stack objects with canvas as their parent. Declared after it, they are
    // destroyed first and detach themselves; the other way round, canvas would delete them as its
    // children.
    rgraph::TfrmViewer line(&canvas);
    rgraphbar::TfrmBarViewer bar(&canvas);
    rgraphcolor::TfrmColorViewer colour(&canvas);
    rgraphgauge::TfrmViewer gauge(&canvas);
    grid::TfrmGridView table(&canvas);
    panel::TfrmPanelView single(&canvas, nullptr);
    line.SetIOTree(&tree);
    bar.SetIOTree(&tree);
    colour.SetIOTree(&tree);
    gauge.SetIOTree(&tree);
    table.SetIOTree(&tree);
    single.SetIOTree(&tree);
    line.AddTagRecords(records, &tree);
    bar.AddTagRecords(records, &tree);
    colour.AddTagRecords(records, &tree);
    gauge.AddTagRecords(records, &tree);
    table.ConnectStep();
    table.AddTagRecords(records, &tree);
    single.SetTag(records.front());
    line.UpdateInterval = interval;
    bar.UpdateInterval = interval;
    colour.UpdateInterval = interval;
    gauge.UpdateInterval = interval;
    table.Interval = interval;
    single.SetInterval(interval);
    line.Min = 1;
    const QWidget* screens[] = {&line, &bar, &colour, &gauge, &table, &single};
    int place = 0;
    for (const QWidget* s : screens) {
        // Three columns by two rows of 600 x 500 fill the 1800 x 1000 canvas: the fifth screen,
        // place 4, lands at (600, 500).
        const_cast<QWidget*>(s)->setGeometry((place % 3) * 600, (place / 3) * 500, 600, 500);
        const_cast<QWidget*>(s)->show();
        ++place;
    }
    canvas.show();
    // The condition never holds, so this is a plain 200 ms wait, kept ahead of the measured
    // stretch.
    vqxtest::WaitFor([] { return false; }, 200);
    if (!line.DAQRun() || !bar.DAQRun() || !colour.DAQRun() || !gauge.DAQRun() || !table.DAQRun() ||
        !single.Connect()) {
        std::fprintf(stderr, "a screen did not start\n");
        return 1;
    }
    // Both clocks are read before the writer exists, so the whole writing time falls inside the
    // measurement.
    const double cpuStart = ThreadCpuMs();
    const auto wallStart = std::chrono::steady_clock::now();
    screentest::TPacedWriter writer(writers, seconds);
    vqxtest::WaitFor([&] { return writer.Done.load(); }, (seconds + 5) * 1000);
    writer.Join();
    // Written is compared after Join. The graph gets up to 5 s to catch up, and that time counts
    // in both the CPU and the wall figure.
    vqxtest::WaitFor([&] { return line.RecordsDrawn >= writer.Written.load(); }, 5000);
    // Read before the screens are stopped, so the cost of stopping them is left out.
    const double cpuMs = ThreadCpuMs() - cpuStart;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    line.DAQStop();
    bar.DAQStop();
    colour.DAQStop();
    gauge.DAQStop();
    table.DAQStop();
    single.Stop();
    std::printf("six screens, %d tags each (the panel one), %d s at 100/s each, update interval %d ms\n", tags,
                seconds, interval);
    // 2500 ms of CPU over 10000 ms of wall time prints as 25.0% and ratio 0.25.
    std::printf("main thread CPU %.0f ms over %.0f ms: %.1f%% of one CPU; target under 100%%, ratio %.2f\n", cpuMs,
                wallMs, 100.0 * cpuMs / wallMs, cpuMs / wallMs);
    std::printf("line graph: records written %lld, drawn %lld\n", writer.Written.load(), line.RecordsDrawn);
    // The exit code tells only whether the line graph drew as many records as were written;
    // missing the CPU target does not change it. Code 1 is kept for a screen that did not start.
    return line.RecordsDrawn == writer.Written.load() ? 0 : 2;
}
