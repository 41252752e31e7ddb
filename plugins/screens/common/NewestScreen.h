#pragma once
// What the screens that show each row's newest record (the bar graph, the colour map and the
// gauge) hold alike: the run and its rows, the tag list under the chart, the tool buttons above
// it and the menus both share.
#include "IOList.h"
#include "NewestRun.h"
#include "ScreenWindow.h"
#include "TagList.h"
#include "TTList.h"
#include "UnitWatch.h"

#include <QKeyEvent>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class IDAQTree;
class QAction;
class QLineEdit;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace screens {

template <typename TRow>
class TNewestScreen : public TScreenWindow {
public:
    using TScreenWindow::TScreenWindow;

    void SetIOTree(IDAQTree* tree) { IOTree = tree; }
    int RowCount() const { return int(Rows.size()); }
    TRow* Row(int i) const { return i >= 0 && i < RowCount() ? Rows[size_t(i)] : nullptr; }

    std::atomic<bool> Running{false};
    vqx::TReadMapFile* Reader = nullptr;
    std::atomic<int> UpdateInterval{1000};
    TTList<std::string> LangTexts;
    IDAQTree* IOTree = nullptr;
    int FormTag = 0;
    std::vector<TRow*> Rows;  // in list order

    QToolButton* btnSaveImage = nullptr;
    QToolButton* btnSetCfg = nullptr;
    QToolButton* btnShowList = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* pnlList = nullptr;
    QTreeWidget* vst = nullptr;
    QLineEdit* Edit1 = nullptr;  // takes the keyboard focus after a click on the chart, out of sight
    QMenu* ListMenu = nullptr;
    QMenu* PopupMenu3 = nullptr;
    QAction *miSaveRun = nullptr, *miBitmap1 = nullptr, *miMetaFile1 = nullptr;
    QTimer* TimerAlarm = nullptr;
    int RefreshCount = 0;  // chart repaints done, for tests

    void RepaintList()
    {
        for (TRow* r : Rows)
            UpdateRowItem(r);
    }
    // Forgets the extremes seen of every row.
    void N3Click()
    {
        ResetExtremes(Rows, [this](TRow* r) { UpdateRowItem(r); });
    }
    // The text the row's tag gives value, empty when it names none.
    std::string GetListText(const TRow* row, int value) const
    {
        const TIOList* io = row ? row->IO() : nullptr;
        for (const TIOListItem& it : ListItemsOf(io))
            if (it.Value == value)
                return it.Text;
        return {};
    }
    bool RowChecked(const TRow* row) const { return row && row->Node && row->Node->checkState(0) == Qt::Checked; }
    // Sets the row's check box without it counting as the operator's click.
    void SetRowChecked(TRow* row, bool checked)
    {
        if (!row || !row->Node)
            return;
        const bool was = FSettingChecks;
        FSettingChecks = true;
        row->Node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        FSettingChecks = was;
    }
    // Moves a row of the list; the item moved keeps its check box without a click.
    void MoveRow(int from, int to)
    {
        const bool was = FSettingChecks;
        FSettingChecks = true;
        const bool moved = MoveListRow(Rows, vst, from, to);
        FSettingChecks = was;
        if (moved)
            RepaintList();
    }

protected:
    // The list item's texts and colours from the row.
    virtual void UpdateRowItem(TRow* row) = 0;

    // Lays out the tool strip, the chart (made of type TChart into chart) and the tag list.
    template <typename TChart>
    void BuildLayout(const TStripLayout& layout, const char* chartName, TChart*& chart)
    {
        BuildStripLayout(
            layout, chartName,
            [&chart](QSplitter* splitter) {
                chart = new TChart(splitter);
                return chart;
            },
            {btnSaveImage, btnSetCfg, btnShowList, Splitter1, pnlList, vst, Edit1});
    }

    // The run, the unit watch and the alarm timer of screen, whose rows name their unit's tag
    // through unitField.
    template <typename TScreen, typename TField>
    void MakeRun(TScreen* screen, const TNewestRunKind& kind, TField unitField)
    {
        FRun = std::make_unique<TRun>(
            this, Reader, Running, UpdateInterval, kind, [screen] { screen->RefreshChart(); },
            [screen](const TNewestBatch& b) { return screen->ApplyPull(b); },
            [screen] {
                if (screen->pnlList->isVisible())
                    screen->RepaintList();
            });
        FUnitWatch = WatchUnits(this, Rows, unitField, [screen] { screen->RepaintList(); });
        TimerAlarm = MakeTimer("TimerAlarm", 1000);
    }

    // Frees the rows and, once the worker has ended, the reader. Call after the run has stopped.
    void FreeRun()
    {
        DeleteAllRows();
        // A worker that would not end may still read the map: its buffers are left to it.
        if (FRun->Join())
            delete Reader;
        Reader = nullptr;
    }

    // The chart's and the list's part of screen's event filter: over the chart the wheel leaves
    // the list alone until the list is clicked; the list takes tag drops (drop adds them), its
    // keys and the copied rows' text. True when e is taken.
    template <typename TScreen, typename TDrop>
    bool FilterChartAndList(TScreen* screen, const QObject* chart, int columns, QObject* watched, QEvent* e,
                            TDrop drop)
    {
        if (watched == chart && (e->type() == QEvent::Enter || e->type() == QEvent::Leave)) {
            vst->setProperty("wheelFree", e->type() == QEvent::Leave);
        } else if (watched == vst->viewport()) {
            if (TakeListDrop(e, [screen](const QDropEvent* d) { return screen->vstDragOver(d); }, drop))
                return true;
            switch (e->type()) {
            case QEvent::MouseButtonPress:
                vst->setProperty("wheelFree", true);
                raise();
                SelectInHost();
                break;
            case QEvent::Wheel:
                if (!vst->property("wheelFree").toBool())
                    return true;
                break;
            default: break;
            }
        } else if (watched == vst && e->type() == QEvent::KeyPress) {
            const auto cell = [screen](const TRow* r, int c) { return screen->CellText(r, c); };
            return TakeListKey(static_cast<QKeyEvent*>(e), [screen] { screen->Delete1Click(); },
                               [this, columns, &cell] { return RowsText(Rows, columns, cell); });
        }
        return false;
    }

    void ReleaseWorker() override
    {
        if (FRun)
            FRun->Release();
    }

    void DeleteRows(const std::vector<TRow*>& rows)
    {
        FreeRows(Rows, rows, [this](const TRow* row) { FRun->Forget(row); });
    }
    void RenumberRows() { NumberRows(Rows); }
    // Deletes the rows the list shows selected; false (nothing done) while running.
    bool DeleteSelectedRows()
    {
        if (Running)
            return false;
        std::vector<TRow*> doomed;
        for (TRow* r : Rows)
            if (r->Node->isSelected())
                doomed.push_back(r);
        DeleteRows(doomed);
        RenumberRows();
        return true;
    }
    // Deletes the rows of one tag; while running their reader entries stay until the stop.
    template <typename TOfTag>
    void DeleteRowsOf(TOfTag ofTag)
    {
        std::vector<TRow*> doomed;
        for (TRow* r : Rows)
            if (ofTag(r))
                doomed.push_back(r);
        DeleteRows(doomed);
        if (!Running)
            RenumberRows();
    }
    // Deletes every row.
    void DeleteAllRows()
    {
        const std::vector<TRow*> all = Rows;
        DeleteRows(all);
    }

    using TRun = TNewestRun<TRow>;
    std::unique_ptr<TRun> FRun;  // the worker and reader entries of a run
    std::unique_ptr<TUnitWatch> FUnitWatch;  // greys a lost unit's rows while running
    bool FRefreshBusy = false;
    bool FSettingChecks = false;  // check boxes set by the screen, not clicked
};

}  // namespace screens
