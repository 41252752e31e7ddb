// The line graph's flow labels: the tag names and values that ride on the lines' newest points.
#include "FormViewer.h"

#include "ClsReadMapFile.h"
#include "DeviceXMLData.h"
#include "ChartExport.h"
#include "ColorChoice.h"
#include "FormGraphCfg.h"
#include "Formmsg.h"
#include "IOList.h"
#include "LinkData.h"
#include "NumberText.h"
#include "PinzRxData.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "OpenForAnswer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRubberBand>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace rgraph {

// Keeps each tag's flow label at the height of its line's newest point, or at the height of value
// 1 for a digital tag with list texts, while the operator chooses only its distance from the left
// edge. PlaceFlowLabels does this for all rows and renews the texts; ShowFlowLabels switches the
// labels on or off and then relies on it. During a drag, OnFlowLabelDragging sets a flag on the
// row that makes PlaceFlowLabels leave a visible line's label alone, and OnFlowLabelDragged clears
// it and puts the label back on its line.
void TfrmViewer::PlaceFlowLabels()
{
    const QCPRange left = Chart1->yAxis->range();
    for (TLinkIOData2* r : Rows) {
        QCPItemText* L = r->FlowLabel.Item;
        if (!r->Series || !L)
            continue;
        const TIOList* io = r->IO();
        if (!r->Series->visible()) {
            L->setVisible(false);
            continue;
        }
        if (r->LabelDragging || !io)
            continue;
        const auto pts = r->Series->data();
        QString text;
        if (io->SignalKind == 0 || io->SignalKind == 1) {
            // An empty series gives NaN, which fails the finite test below and hides the label. A
            // newest value outside the value axis does the same: with a range of -50 to 200, a
            // value of 250 has no place on the plot.
            const double v = pts->isEmpty() ? qQNaN() : (pts->constEnd() - 1)->value;
            if (!std::isfinite(v) || v > left.upper || v < left.lower) {
                L->setVisible(false);
                continue;
            }
            L->setVisible(true);
            L->position->setCoords(r->FlowLabel.Left, ValuePixel(r, v));
            text = ShowFlowTagValue ? r->Series->name() + " : " + QString::fromStdString(NumberText(v, io->Decimals)) +
                                          " " + QString::fromStdString(io->UnitText)
                                    : r->Series->name();
        } else if (IsStairs(io) && HasListItems(io)) {
            L->setVisible(true);
            L->position->setCoords(r->FlowLabel.Left, ValuePixel(r, 1));
            const double v = pts->isEmpty() ? 0 : (pts->constEnd() - 1)->value;
            // The newest value is cut to a whole number and reduced to its remainder by 2 to pick
            // the list text, so 1.0 and 3.0 both ask for text 1. Without points, only the name is
            // shown.
            text = ShowFlowTagValue && !pts->isEmpty()
                       ? r->Series->name() + " : " +
                             QString::fromStdString(GetListText(r, int(static_cast<long long>(std::trunc(v)) % 2)))
                       : r->Series->name();
        } else {
            continue;
        }
        if (L->text() != text)
            L->setText(text);
    }
}

void TfrmViewer::ShowFlowLabels(bool show)
{
    for (TLinkIOData2* r : Rows) {
        if (!r->Series || !r->FlowLabel.Item)
            continue;
        // This first pass ignores the value range, so PlaceFlowLabels has to come after it to hide
        // the labels whose value lies off the axis.
        r->FlowLabel.Item->setVisible(r->Series->visible() && show);
    }
    if (show)
        PlaceFlowLabels();
    RefreshChart();
}

void TfrmViewer::OnFlowLabelDragging(TLinkIOData2* row)
{
    const int w = MainRect()->width();
    // The label's width in pixels, taken from its own edges, as it changes with the text.
    const int lw = int(row->FlowLabel.Item->right->pixelPosition().x() - row->FlowLabel.Item->left->pixelPosition().x());
    // The right edge is checked before the left one, so that the left limit wins on a narrow plot.
    // With a width of 600 and a label of 120, a Left of 550 becomes 480; with a width of 100 it
    // becomes -20 and then 40.
    if (row->FlowLabel.Left >= 40 && w < row->FlowLabel.Left + lw)
        row->FlowLabel.Left = w - lw;
    if (row->FlowLabel.Left < 40)
        row->FlowLabel.Left = 40;
    // Only x follows the drag; the height stays where the last placement put it.
    row->FlowLabel.Item->position->setCoords(row->FlowLabel.Left, row->FlowLabel.Item->position->coords().y());
    row->LabelDragging = true;
}

void TfrmViewer::OnFlowLabelDragged(TLinkIOData2* row)
{
    // From here on PlaceFlowLabels moves this label again. The rest places it at once by the same
    // rules, leaving its text to the next PlaceFlowLabels.
    row->LabelDragging = false;
    QCPItemText* L = row->FlowLabel.Item;
    const TIOList* io = row->IO();
    if (!row->Series->visible() || !io) {
        L->setVisible(false);
        return;
    }
    const auto pts = row->Series->data();
    if (io->SignalKind == 0 || io->SignalKind == 1) {
        const double v = pts->isEmpty() ? qQNaN() : (pts->constEnd() - 1)->value;
        const QCPRange left = Chart1->yAxis->range();
        if (!std::isfinite(v) || v > left.upper || v < left.lower) {
            L->setVisible(false);
            return;
        }
        L->setVisible(true);
        L->position->setCoords(row->FlowLabel.Left, ValuePixel(row, v));
    } else if (IsStairs(io) && HasListItems(io)) {
        L->setVisible(true);
        L->position->setCoords(row->FlowLabel.Left, ValuePixel(row, 1));
    }
}

}  // namespace rgraph
