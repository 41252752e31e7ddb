// 32 tags at 100 samples per second each, written into their sample maps by a writer thread,
// drawn by one line graph that reads every 500 ms (a map passes at most 66 records between two
// reads). Counts the records drawn against those written, times the main thread's work per
// applied pass (rows, series and list) and per chart repaint, and how long after the writer's
// end the last record was drawn (the lag). Targets: every record drawn, a repaint under 16 ms,
// the lag under 1 s and not growing with the run's length.
//   linegraph [--seconds=N] [--tags=N] [--interval=MS]
#include "FormViewer.h"
#include "PinzRxData.h"
#include "BenchArgs.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    const screenbench::TArgs args = screenbench::ReadArgs(argc, argv, {10, 32, 500});
    const int seconds = args.Seconds, tags = args.Tags, interval = args.Interval;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget canvas;
    canvas.resize(1280, 800);
    screentest::TFakeUnit unit("Acme", "PM100", "1");
    screentest::TFakeDAQTree tree;
    std::vector<TIONodeData*> records;
    std::vector<std::unique_ptr<screentest::TMapWriter>> writers;
    for (int i = 0; i < tags; ++i) {
        TIONodeData* rec = unit.AddTag("T" + std::to_string(i), i, 0, 2);
        records.push_back(rec);
        writers.push_back(std::make_unique<screentest::TMapWriter>(*rec->IOPoint));
    }
    tree.StandardTags = records;
    rgraph::TfrmViewer view(&canvas);
    view.SetIOTree(&tree);
    view.AddTagRecords(records, &tree);
    view.UpdateInterval = interval;
    view.Min = 1;
    view.setGeometry(0, 0, 1200, 760);
    canvas.show();
    view.show();
    vqxtest::WaitFor([] { return false; }, 200);
    if (!view.DAQRun()) {
        std::fprintf(stderr, "no map opened\n");
        return 1;
    }
    screentest::TPacedWriter writer(writers, seconds);
    vqxtest::WaitFor([&] { return writer.Done.load(); }, (seconds + 5) * 1000);
    writer.Join();
    const long long drawnAtEnd = view.RecordsDrawn;
    QElapsedTimer lag;
    lag.start();
    vqxtest::WaitFor([&] { return view.RecordsDrawn >= writer.Written.load(); }, 30000);
    const double lagMs = view.RecordsDrawn >= writer.Written.load() ? double(lag.elapsed()) : -1.0;
    view.DAQStop();
    long long inSeries = 0;
    for (int i = 0; i < view.RowCount(); ++i)
        inSeries += view.Row(i)->Series->dataCount();
    std::printf("tags %d, %d s at 100/s each, update interval %d ms\n", tags, seconds, interval);
    std::printf("records written %lld, drawn at the writer's end %lld, drawn %lld, in the series %lld\n",
                writer.Written.load(), drawnAtEnd, view.RecordsDrawn, inSeries);
    std::printf("applied passes %d, main-thread time per pass: mean %.2f ms, max %.2f ms\n", view.Applies,
                view.Applies ? view.TotalApplyMs / view.Applies : 0.0, view.MaxApplyMs);
    std::printf("chart repaints %d (%.1f/s), longest %.2f ms; target 16 ms, ratio %.2f\n", view.Repaints(),
                view.Repaints() / double(seconds), view.MaxRefreshMs, view.MaxRefreshMs / 16.0);
    if (lagMs >= 0)
        std::printf("lag after the writer's end %.0f ms; target 1000 ms, ratio %.2f\n", lagMs, lagMs / 1000.0);
    else
        std::printf("lag after the writer's end: not caught up within 30 s\n");
    return view.RecordsDrawn == writer.Written.load() ? 0 : 2;
}
