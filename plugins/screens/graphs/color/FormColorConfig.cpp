// The colour-map screen's settings in its project element.
#include "FormColorViewer.h"

#include "DeviceXMLData.h"
#include "IOList.h"
#include "LinkData.h"
#include "ProjectTree.h"
#include "ScreenSettings.h"
#include "ScreenWindow.h"
#include "Tracedaq.h"

#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>

namespace rgraphcolor {

using screens::FixedText;
using screens::IntOr;
using screens::ReadReal;

namespace {

const char* const kTraceFile = "FormColorViewer";

}  // namespace

// Makes ViewType and the four range limits take effect. One of the two series is active at a time:
// type 1 picks Series1, any other value Series2. It sets ranges only and draws nothing, so a
// caller has to refresh the chart afterwards.
void TfrmColorViewer::ApplyView()
{
    Series1.Active = ViewType == 1;
    Series2.Active = ViewType != 1;
    Chart1->yAxis->setRange(YMin, YMax);
    Chart1->xAxis->setRange(XMin, XMax);
    if (ViewType == 1) {
        Chart1->xAxis2->setRange(XMin, XMax);
        Chart1->yAxis2->setRange(XMin, XMax);
    }
}

// The keys must match the ones ReadConfig looks up. Nothing is written for an empty node. Numbers
// with a fraction go out with two decimals, so a limit or position comes back from the project at
// that precision.
void TfrmColorViewer::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    auto add = [&node](const char* name, const std::string& value) { node.append_child(name).text().set(value.c_str()); };
    auto num = [&add](const char* name, long long v) { add(name, std::to_string(v)); };
    screens::WriteWindowKeys(node, GetCaption(), AlignValue(), NormalBounds(), FormTag, screens::ListHeightOf(*pnlList),
                             btnShowList->isChecked());
    add("XMin", FixedText(XMin, 2));
    add("XMax", FixedText(XMax, 2));
    add("YMin", FixedText(YMin, 2));
    add("YMax", FixedText(YMax, 2));
    num("Size", MarkerSize);
    num("Type", ViewType);
    num("ShowData", ShowData ? 1 : 0);
    num("ShowTagName", ShowTagName ? 1 : 0);
    num("Interval", UpdateInterval);
    num("MapType", MapType);
    screens::WriteColumnWidths(node, *vst, kColumnCount);
    TXmlNode list = node.append_child("DAQList");
    // The entries follow the order of Rows, which is how the list order survives a reload.
    // Unchecked rows are written too, with Visible 0.
    for (TLinkIOData2* r : Rows) {
        TXmlNode daq = screens::AppendTagEntry(list, r->Source);
        daq.append_child("Visible").text().set(r->Shown ? 1 : 0);
        daq.append_child("OffsetX").text().set(FixedText(r->PosX, 2).c_str());
        daq.append_child("OffsetY").text().set(FixedText(r->PosY, 2).c_str());
    }
}

// Settings are read before tags, because ApplyView needs the view type and ranges, and the rows
// are appended after that. An empty node leaves the screen as it is.
void TfrmColorViewer::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    const char* place = "TfrmColorViewer::ReadConfig";
    ReadWindowHead(node);
    FormTag = IntOr(node, "Tag", 0);
    screens::ReadListPlace(node, *btnShowList, *Splitter1, *pnlList);
    // Any non-zero number becomes 1, so the rest of the class can test for exactly 1.
    ViewType = IntOr(node, "Type", 0) != 0 ? 1 : 0;
    // A missing or bad range keeps its value; the rest is still read, tags included.
    ReadReal(node, "XMin", XMin, place, kTraceFile);
    ReadReal(node, "XMax", XMax, place, kTraceFile);
    ReadReal(node, "YMin", YMin, place, kTraceFile);
    ReadReal(node, "YMax", YMax, place, kTraceFile);
    MapType = screens::IntInRange(node, "MapType", cmHSV, cmGray, cmHOT, place, kTraceFile);
    MarkerSize = screens::IntInRange(node, "Size", kMarkerSizeMin, kMarkerSizeMax, kMarkerSizeDefault, place, kTraceFile);
    ShowData = IntOr(node, "ShowData", 1) != 0;
    ShowTagName = IntOr(node, "ShowTagName", 1) != 0;
    ShowData1->setChecked(ShowData);
    miShowTagName->setChecked(ShowTagName);
    // Tag names are part of the value labels, so the entry can be used only while those are shown.
    miShowTagName->setEnabled(ShowData);
    UpdateInterval = screens::IntervalOf(node.child("Interval").text().get());
    screens::ReadColumnWidths(node, *vst, kDefaultColumnWidths, kColumnCount);
    ApplyView();

    // Painting of the list is held back while rows are added one by one.
    vst->setUpdatesEnabled(false);
    for (TXmlNode daq : node.child("DAQList").children()) {
        // An XML child can also be a comment or plain text; only elements describe a tag.
        if (daq.type() != pugi::node_element)
            continue;
        (void)IntOr(daq, "FlowLeft", 40);
        const bool visible = IntOr(daq, "Visible", 1) != 0;
        TIONodeData* rec = screens::FindTagOfEntry(IOTree, daq);
        // Digital and video tags are not restored.
        if (!rec || !rec->IOPoint || rec->IOPoint->SignalKind == 2 || rec->IOPoint->SignalKind == 3 ||
            rec->IOPoint->SignalKind == 5)
            continue;
        // SetUpRow leaves the row at position 0, 0 and checked. A missing or bad offset therefore
        // stays 0, and the stored check state has to be applied afterwards.
        TLinkIOData2* row = SetUpRow(rec);
        ReadReal(daq, "OffsetX", row->PosX, place, kTraceFile);
        ReadReal(daq, "OffsetY", row->PosY, place, kTraceFile);
        SetRowChecked(row, visible);
    }
    // The series copy positions and check states from the rows, so they are built once all rows
    // have theirs.
    RebuildSeries();
    vst->setUpdatesEnabled(true);
    RefreshChart();
    RepaintList();
}

}  // namespace rgraphcolor
