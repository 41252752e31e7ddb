// 32 tags at 100 samples per second each, written into their sample maps by a writer thread,
// drawn by one line graph that reads every 500 ms (a map passes at most 66 records between two
// reads). Counts the records drawn against those written and times the main thread's work per
// refresh (the pass applied to rows and series, the chart repainted, the list repainted).
//   linegraph [--seconds=N] [--tags=N]
#include "FormViewer.h"
#include "PinzRxData.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"

#include <QApplication>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    int seconds = 10, tags = 32;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atoi(argv[i] + 10);
        else if (std::strncmp(argv[i], "--tags=", 7) == 0)
            tags = std::atoi(argv[i] + 7);
    }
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
    view.UpdateInterval = 500;
    view.Min = 1;
    view.setGeometry(0, 0, 1200, 760);
    canvas.show();
    view.show();
    vqxtest::WaitFor([] { return false; }, 200);
    if (!view.DAQRun()) {
        std::fprintf(stderr, "no map opened\n");
        return 1;
    }
    std::atomic<long long> written{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds(seconds);
        long long n = 0;
        while (next < end) {
            const double t = PinzNowAsDateTime();
            for (int i = 0; i < tags; ++i)
                writers[size_t(i)]->Write(t, std::sin(double(n) / 50.0 + i) * 100.0, 2);
            written += tags;
            ++n;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        done = true;
    });
    vqxtest::WaitFor([&] { return done.load(); }, (seconds + 5) * 1000);
    writer.join();
    vqxtest::WaitFor([&] { return view.RecordsDrawn >= written.load(); }, 3000);
    view.DAQStop();
    long long inSeries = 0;
    for (int i = 0; i < view.RowCount(); ++i)
        inSeries += view.Row(i)->Series->dataCount();
    std::printf("tags %d, %d s at 100/s each, update interval 500 ms\n", tags, seconds);
    std::printf("records written %lld, drawn %lld, in the series %lld\n", written.load(), view.RecordsDrawn, inSeries);
    std::printf("refreshes %d, main-thread time per refresh: mean %.2f ms, max %.2f ms\n", view.Applies,
                view.Applies ? view.TotalApplyMs / view.Applies : 0.0, view.MaxApplyMs);
    return view.RecordsDrawn == written.load() ? 0 : 2;
}
