// Property grid with 500 rows: one full paint, a scroll step with its paint, and moving the
// selection down the list, as the operator does with the wheel and the arrow keys.
#include "ClsValueList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <vector>

namespace {

// The list is given raw pointers while owned keeps the rows alive, so a Rows must outlive the grid
// showing it. Growth of the vector moves the unique_ptrs, not the rows, and the pointers stay
// good.
struct Rows {
    TPropList list;
    std::vector<std::unique_ptr<TPropValue>> owned;
    Rows()
    {
        for (int i = 0; i < 500; ++i) {
            // The category test wins over the list test: row 75 divides by 3 as well but becomes a
            // category. That gives 20 categories, 160 lists and 320 edits.
            const bool category = i % 25 == 0;
            auto r = std::make_unique<TPropValue>(category ? pkCategory : (i % 3 == 0 ? pkList : pkEdit), 0,
                                                  "Parameter " + std::to_string(i), std::to_string(i * 7));
            if (r->Kind == pkList) {
                r->SetItems({"Off", "On", "Auto"});
                r->ItemIndex = i % 3;
            }
            r->Enabled = true;
            // The pointer has to be taken before the move below, which leaves r null.
            list.Add(r.get());
            owned.push_back(std::move(r));
        }
    }
};

void BM_PaintWholeGrid(benchmark::State& state)
{
    Rows rows;
    TClsValueList grid;
    grid.resize(400, 600);
    grid.SetItem(&rows.list, true);
    QImage target(400, 600, QImage::Format_RGB32);
    for (auto _ : state)
        grid.render(&target);
    grid.SetItem(nullptr, false);
}
BENCHMARK(BM_PaintWholeGrid);

void BM_ScrollOneRowAndPaint(benchmark::State& state)
{
    Rows rows;
    TClsValueList grid;
    grid.resize(400, 600);
    grid.SetItem(&rows.list, true);
    auto* bar = grid.findChild<QScrollBar*>("ScrollBar");
    QImage target(400, 600, QImage::Format_RGB32);
    int pos = 0;
    for (auto _ : state) {
        // Starts again at the top when another step would pass the end: with rows of 30 and a
        // maximum of 100 the positions run 30, 60, 90, 0.
        pos = pos + grid.RowHeight() > bar->maximum() ? 0 : pos + grid.RowHeight();
        bar->setValue(pos);
        grid.render(&target);
    }
    grid.SetItem(nullptr, false);
}
BENCHMARK(BM_ScrollOneRowAndPaint);

void BM_SelectNextRow(benchmark::State& state)
{
    Rows rows;
    TClsValueList grid;
    grid.resize(400, 600);
    grid.SetItem(&rows.list, true);
    int i = 0;
    for (auto _ : state) {
        i = grid.GetShowNextItemIndex(i);
        // Reaching the last row goes back to row 0 instead of selecting it, so the walk can go on
        // for as many iterations as the benchmark asks.
        if (i >= grid.GetCount() - 1)
            i = 0;
        grid.SetItemIndex(i);
    }
    grid.SetItem(nullptr, false);
}
BENCHMARK(BM_SelectNextRow);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
