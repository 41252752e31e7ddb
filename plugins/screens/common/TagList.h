#pragma once
// Row operations every screen's tag list shares; TRow is the screen's own row record.
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace screens {

// The extremes a row starts from: any sample is above the one and below the other.
inline constexpr double kNoMax = -999999999.0;
inline constexpr double kNoMin = 999999999.0;

// Moves row from to to, in the rows and in the list, and makes it the list's current row.
// Returns its item; nullptr when an index is out of range or both are the same.
template <typename TRow>
QTreeWidgetItem* MoveListRow(std::vector<TRow*>& rows, QTreeWidget* list, int from, int to)
{
    const int count = int(rows.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return nullptr;
    TRow* row = rows[size_t(from)];
    rows.erase(rows.begin() + from);
    rows.insert(rows.begin() + to, row);
    QTreeWidgetItem* item = list->takeTopLevelItem(from);
    list->insertTopLevelItem(to, item);
    // Selected whatever keys are held: with Ctrl down a plain setCurrentItem toggles it off, and
    // the next Ctrl+Up would find nothing to move.
    list->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return item;
}

// The index of the first selected row in list order (not the order the rows were selected in);
// -1 when none is selected. The focused row alone does not count.
inline int FirstSelectedRow(const QTreeWidget* list)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

// Moves the first selected row one place up or down through move(from, to), which ignores a
// place outside the list. False when no row is selected: nothing moves then.
template <typename TMove>
bool MoveFirstSelected(const QTreeWidget* list, bool up, TMove move)
{
    const int i = FirstSelectedRow(list);
    if (i < 0)
        return false;
    move(i, up ? i - 1 : i + 1);
    return true;
}

// Takes each row of doomed out of rows and frees it with its list item; forget runs first with
// what goes with the row elsewhere (its reader entry, its series).
template <typename TRow, typename TForget>
void FreeRows(std::vector<TRow*>& rows, const std::vector<TRow*>& doomed, TForget forget)
{
    for (TRow* row : doomed) {
        auto it = std::find(rows.begin(), rows.end(), row);
        if (it == rows.end())
            continue;
        rows.erase(it);
        forget(row);
        delete row->Node;
        delete row;
    }
}

// Each row's reader entry is its place in the list.
template <typename TRow>
void NumberRows(const std::vector<TRow*>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->ReaderIndex = int(i);
}

// "Reset Max/Min": every row starts its extremes again; shown calls the screen's row update.
template <typename TRow, typename TShown>
void ResetExtremes(const std::vector<TRow*>& rows, TShown shown)
{
    for (TRow* r : rows) {
        r->MaxValue = kNoMax;
        r->MinValue = kNoMin;
        shown(r);
    }
}

// One tick of the alarm blink. Stopped: the timer stops and the blink goes off. Running: the
// blink flips while any row alarms and goes off when none does. True when the list must be
// repainted.
template <typename TRow, typename TAlarms>
bool AlarmTick(bool running, const std::vector<TRow*>& rows, TAlarms alarms, bool& blink, QTimer* timer)
{
    if (!running) {
        timer->stop();
        blink = false;
        return true;
    }
    if (std::any_of(rows.begin(), rows.end(), alarms)) {
        blink = !blink;
        return true;
    }
    const bool was = blink;
    blink = false;
    return was;
}

}  // namespace screens
