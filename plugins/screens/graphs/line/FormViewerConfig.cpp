// The line graph's settings: its dialog and its element in the project.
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
#include "ScreenWindow.h"
#include "Tracedaq.h"
#include "WorkerThread.h"
#include "OpenForAnswer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDrag>
#include <QFontMetrics>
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

using screens::IntOr;
using screens::ParseReal;

namespace {

// Moves the line graph's settings between three places: the viewer's members, the settings dialog
// and the screen's element in the project. The members are the hub, as FillCfgDialog copies them
// into the dialog, ApplyCfgDialog takes them back, and WriteConfig and ReadConfig carry them to
// and from the project together with the rows. Both ways in end in the same helpers for the value
// range, the time format, the look of the series and the digital axes, so a setting has to be
// stored before the helper that uses it runs. The time format also decides how many time labels
// fit on the axis, which is worked out here too.
const char* const kTraceFile = "FormViewer";

}  // namespace

void TfrmViewer::FillCfgDialog(graphcfg::TfrmGraphCfg& dlg)
{
    // A section too short for the dialog leaves every caption built in, not a mix of two files.
    const bool own = LangTexts.Count >= kBuiltinTextCount;
    // Captions are picked by fixed position, the highest being 57, so the built-in table has to
    // reach at least that index. A language section with even one text fewer than the table is
    // passed over as a whole.
    auto q = [this, own](int k) {
        return QString::fromStdString(own ? LangTexts.Items[k] : std::string(kBuiltinTexts[k]));
    };
    graphcfg::TGraphCfgCaptions c;
    c.Form = q(14);
    c.Group = q(15);
    c.TimeAxis = q(16);
    c.Hour = q(17);
    c.Minute = q(18);
    c.Second = q(19);
    c.ValueAxis = q(20);
    c.YMin = q(21);
    c.YMax = q(22);
    c.TimeFormat = q(23);
    c.PointShow = q(24);
    c.LineWidth = q(25);
    c.Point = q(26);
    c.Ok = q(27);
    c.Cancel = q(28);
    c.ShowData = q(35);
    c.DigitalShare = q(57);
    // Five texts for the five time types, in the order of Format_Idx: text 29 belongs to index 0
    // and text 33 to index 4, the same 0 to 4 that ReadConfig accepts.
    for (int k = 29; k <= 33; ++k)
        c.TimeTypes << q(k);
    dlg.SetCaptions(c);

    graphcfg::TGraphCfgFields f;
    // The limits are handed over as text with two decimals, and ApplyCfgDialog reads them back
    // from the dialog, so finer digits of a limit don't survive an OK.
    f.YMax = QString::fromStdString(NumberText(LeftMax, 2));
    f.YMin = QString::fromStdString(NumberText(LeftMin, 2));
    f.Hours = QString::number(Hour);
    f.Minutes = QString::number(Min);
    f.Seconds = QString::number(Sec);
    f.PointShow = ShowPoint;
    f.PointStyle = PointStyle;
    f.LineWidth = LineThick;
    f.PointSize = PointSize;
    f.TimeType = Format_Idx;
    f.TimeFormat = QString::fromStdString(TimeFormat);
    f.ShowData = ShowData;
    f.DigitalShare = QString::number(DIAxis);
    dlg.SetFields(f);
}

void TfrmViewer::ApplyCfgDialog(const graphcfg::TfrmGraphCfg& dlg)
{
    const graphcfg::TGraphCfgFields f = dlg.Fields();
    // The dialog accepted both limits as numbers.
    LeftMax = dlg.YMax();
    LeftMin = dlg.YMin();
    SetLeftRange(LeftMin, LeftMax);
    // The point and line settings are all stored before the loop over the rows, because
    // ApplySeriesLook takes no settings as arguments and works from the members.
    ShowPoint = f.PointShow;
    PointStyle = f.PointStyle;
    ShowPoint1->setChecked(ShowPoint);
    PointSize = f.PointSize;
    LineThick = f.LineWidth;
    for (TLinkIOData2* r : Rows)
        ApplySeriesLook(r);
    const graphcfg::TSpanParts span = graphcfg::NormaliseSpan(f.Hours, f.Minutes, f.Seconds);
    Hour = span.Hour;
    Min = span.Min;
    Sec = span.Sec;
    // The window starts anew at the present moment and ends one span later. With 0 h 1 min 30 s
    // applied at 10:00:00, the axis runs from 10:00:00 to 10:01:30.
    StartTime = PinzNowAsDateTime();
    ShowData = f.ShowData;
    ShowData1->setChecked(ShowData);
    // 30 is the fallback for the typed text, and the result is capped at 100, so a typed 150
    // becomes 100. It is set before ArrangeDigitalAxes lays the bands out below.
    DIAxis = std::min(graphcfg::TypedIntOr(f.DigitalShare, 30), 100);
    EndTime = AddTime(Hour, Min, Sec, StartTime);
    SetTimeRange(ToKey(StartTime), ToKey(EndTime));
    ApplyTimeFormat(f.TimeFormat.toStdString());
    Format_Idx = f.TimeType;
    ArrangeDigitalAxes();
    // The option has to be tested here, since PlaceFlowLabels doesn't look at it and would make
    // labels visible that the operator has switched off.
    if (ShowFlowTagName)
        PlaceFlowLabels();
    RefreshChart();
    NotifyChanged();
}

void TfrmViewer::btnSetCfgClick() { screens::OpenSettings<graphcfg::TfrmGraphCfg>(this, &TfrmViewer::FillCfgDialog, &TfrmViewer::ApplyCfgDialog); }

void TfrmViewer::ApplyTimeFormat(const std::string& format)
{
    // Stored first, because TimeLabelRoom measures the labels with this member when FitTimeTicks
    // runs below. The cast on the next line is unchecked, so the x axis must keep a date-time
    // ticker.
    TimeFormat = format;
    auto* ticker = static_cast<QCPAxisTickerDateTime*>(Chart1->xAxis->ticker().data());
    ticker->setDateTimeFormat(ChartTimeFormat(format));
    // The axis is named as the list's time column is, in the language shown.
    QString title = QString::fromStdString(Text(4) + " (" + format + ")");
    // The settings write minutes as "nn", while the title shows them as "mm": "hh:nn:ss" is
    // displayed as "hh:mm:ss". TimeFormat itself keeps the "nn" form, which is what WriteConfig
    // saves.
    title.replace("nn", "mm");
    Chart1->xAxis->setLabel(title);
    FitTimeTicks();
    // A longer label needs a wider plot at the least.
    KeepPlotsReadable();
    // A new title or format shows at once, not at the next sample's replot.
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

int TfrmViewer::TimeLabelRoom() const { return graphcfg::TimeLabelRoom(*Chart1->xAxis, ChartTimeFormat(TimeFormat)); }

void TfrmViewer::FitTimeTicks()
{
    // The plot's own width once laid out; before that the chart's less the least margins.
    const int plot = MainRect()->width() > 0 ? MainRect()->width() : Chart1->width() - 50;
    // False ends the method with the tick vectors left as they are; otherwise they are computed
    // again for each axis rect, so that the pass under way draws the new ticks.
    if (!graphcfg::FitTimeTicks(*Chart1->xAxis, plot, TimeLabelRoom()))
        return;
    // The tick vectors of the pass now drawing, of the main plot and of every band sharing it.
    for (int i = 0; i < Chart1->axisRectCount(); ++i)
        Chart1->axisRect(i)->update(QCPLayoutElement::upPreparation);
}

void TfrmViewer::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    // Each call appends a new child and never replaces one of the same name. The node should
    // therefore come without these keys, as a lookup by name finds the first match and would
    // return the older value.
    auto add = [&node](const char* name, const std::string& value) {
        node.append_child(name).text().set(value.c_str());
    };
    auto num = [&add](const char* name, long long v) { add(name, std::to_string(v)); };
    screens::WriteWindowKeys(node, GetCaption(), AlignValue(), NormalBounds(), FormTag,
                             screens::ListHeightOf(*pnlList), btnShowList->isChecked());
    num("Hour", Hour);
    num("Min", Min);
    num("Sec", Sec);
    num("Format_Idx", Format_Idx);
    add("Format", TimeFormat);
    add("LeftMin", NumberText(LeftMin, 2));
    add("LeftMax", NumberText(LeftMax, 2));
    num("LineThick", LineThick);
    num("ShowPoint", ShowPoint ? 1 : 0);
    num("PointStyle", PointStyle);
    num("PointSize", PointSize);
    num("ShowData", ShowData ? 1 : 0);
    num("DIAxis", DIAxis);
    num("Interval", UpdateInterval);
    // The two legend options are saved from their menu items, which ReadConfig sets first and then
    // copies into the members.
    num("ShowTagName", ShowTagName1->isChecked() ? 1 : 0);
    num("ShowTagCheck", ShowTagVisible1->isChecked() ? 1 : 0);
    num("ShowFlowTagName", ShowFlowTagName ? 1 : 0);
    num("ShowFlowTagValue", ShowFlowTagValue ? 1 : 0);
    screens::WriteColumnWidths(node, *vst, kColumnCount);
    TXmlNode list = node.append_child("DAQList");
    // Rows is in list order and ReadConfig sets up its rows in element order, so the order of the
    // tags is kept across a save and a load.
    for (TLinkIOData2* r : Rows) {
        TXmlNode daq = screens::AppendTagEntry(list, r->Link);
        daq.append_child("Color").text().set(ColorToString(r->Color).c_str());
        daq.append_child("FlowLeft").text().set(r->FlowLabel.Left);
        // A row without a series is saved as not visible.
        daq.append_child("Visible").text().set(r->Series && r->Series->visible() ? 1 : 0);
    }
}

void TfrmViewer::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    ReadWindowHead(node);
    FormTag = IntOr(node, "Tag", 0);
    screens::ReadListPlace(node, *btnShowList, *Splitter1, *pnlList);
    Hour = IntOr(node, "Hour", 0);
    Min = IntOr(node, "Min", 0);
    Sec = IntOr(node, "Sec", 0);
    const char* place = "TfrmViewer::ReadConfig";
    Format_Idx = screens::IntInRange(node, "Format_Idx", 0, 4, 0, place, kTraceFile);
    ApplyTimeFormat(node.child("Format").text().get());
    // A bad limit keeps the view's value and the rest is still read, tags included.
    double v = 0;
    // Parsed into a local, so that a failed read can't disturb the limit. With LeftMin at -50, the
    // text "abc" leaves -50 in place and writes a trace message.
    if (ParseReal(node.child("LeftMin").text().get(), v)) {
        LeftMin = v;
    } else {
        TRACE_PLACE("TfrmViewer::ReadConfig", kTraceFile);
        TraceMessage(2, "line graph : LeftMin \"%s\" is no number, %.2f kept", node.child("LeftMin").text().get(),
                     LeftMin);
    }
    if (ParseReal(node.child("LeftMax").text().get(), v)) {
        LeftMax = v;
    } else {
        TRACE_PLACE("TfrmViewer::ReadConfig", kTraceFile);
        TraceMessage(2, "line graph : LeftMax \"%s\" is no number, %.2f kept", node.child("LeftMax").text().get(),
                     LeftMax);
    }
    SetLeftRange(LeftMin, LeftMax);
    DIAxis = screens::IntInRange(node, "DIAxis", 0, 100, 30, place, kTraceFile);
    LineThick = screens::IntInRange(node, "LineThick", 1, 5, 1, place, kTraceFile);
    ShowPoint = IntOr(node, "ShowPoint", 1) != 0;
    PointStyle = IntOr(node, "PointStyle", 0);
    PointSize = IntOr(node, "PointSize", 2);
    ShowData = IntOr(node, "ShowData", 0) != 0;
    // A missing size gives 2, but a stored 0 or a negative one is raised to 1.
    if (PointSize <= 0)
        PointSize = 1;
    ShowTagName1->setChecked(IntOr(node, "ShowTagName", 0) != 0);
    ShowTagVisible1->setChecked(IntOr(node, "ShowTagCheck", 1) != 0);
    ShowFlowTagName = IntOr(node, "ShowFlowTagName", 0) != 0;
    ShowFlowTagValue = IntOr(node, "ShowFlowTagValue", 1) != 0;
    ShowData1->setChecked(ShowData);
    ShowPoint1->setChecked(ShowPoint);
    ShowTagName = ShowTagName1->isChecked();
    ShowTagCheck = ShowTagVisible1->isChecked();
    Chart1->legend->setVisible(ShowTagName);
    ShowFlowTagName1->setChecked(ShowFlowTagName);
    // The items that refine an option can be used only while that option is on: the series toggle
    // needs the legend, and the flow value needs the flow name.
    ShowTagVisible1->setEnabled(ShowTagName);
    ShowFlowValue1->setEnabled(ShowFlowTagName);
    ShowFlowValue1->setChecked(ShowFlowTagValue);
    ShowFlowLabels(ShowFlowTagName);
    UpdateInterval = screens::IntervalOf(node.child("Interval").text().get());
    // The list stays unpainted while the rows are added. Nothing between here and the matching
    // call at the end may return early, or the list would stay frozen.
    vst->setUpdatesEnabled(false);
    screens::ReadColumnWidths(node, *vst, kDefaultColumnWidths, kColumnCount);
    for (TXmlNode daq : node.child("DAQList").children()) {
        // Comments and stray text in the list are children too, so anything but an element is
        // passed over.
        if (daq.type() != pugi::node_element)
            continue;
        const int flowLeft = IntOr(daq, "FlowLeft", 40);
        const bool visible = IntOr(daq, "Visible", 1) != 0;
        TIONodeData* rec = screens::FindTagOfEntry(IOTree, daq);
        // An entry whose tag isn't found in the DAQ tree gets no row. As WriteConfig goes by the
        // rows, such an entry is gone from the next save.
        if (!rec)
            continue;
        TLinkIOData2* row = SetUpRow(rec);
        row->Series->setVisible(visible);
        SetRowChecked(row, visible);
        // Starts from the colour SetUpRow left in the row, which stays in force when the stored
        // text can't be read as a colour.
        TColor c = row->Color;
        if (StringToColor(daq.child("Color").text().get(), c))
            row->Color = c;
        // 40 pixels is the same least distance that dragging keeps, so a stored 12 is read as 40.
        row->FlowLabel.Left = std::max(40, flowLeft);
        ApplySeriesLook(row);
        UpdateRowItem(row);
    }
    // Rows isn't emptied by this method, so this pass also reaches rows that were there before the
    // call.
    for (TLinkIOData2* r : Rows)
        ApplySeriesLook(r);
    ArrangeDigitalAxes();
    vst->setUpdatesEnabled(true);
}

}  // namespace rgraph
