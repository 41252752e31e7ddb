// The bar screen's settings in its project element.
#include "FormBarViewer.h"

#include "ClsValueList.h"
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

namespace rgraphbar {

using screens::FixedText;
using screens::IntOr;
using screens::ReadReal;

namespace {

const char* const kTraceFile = "FormBarViewer";

}  // namespace

// Each key is appended and none is replaced, so node should not hold these keys yet: with doubles,
// child() would find the older one on reading. A null node writes nothing.
void TfrmBarViewer::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    auto add = [&node](const char* name, const std::string& value) { node.append_child(name).text().set(value.c_str()); };
    auto num = [&add](const char* name, long long v) { add(name, std::to_string(v)); };
    screens::WriteWindowKeys(node, GetCaption(), AlignValue(), NormalBounds(), FormTag, screens::ListHeightOf(*pnlList),
                             btnShowList->isChecked());
    // Two decimals are kept, so a bound of 0.004 comes back as 0.
    add("XMin", FixedText(XMin, 2));
    add("XMax", FixedText(XMax, 2));
    add("YMin", FixedText(YMin, 2));
    add("YMax", FixedText(YMax, 2));
    num("View3D", View3D ? 1 : 0);
    num("BarStyle", BarStyle);
    num("ShowData", ShowData ? 1 : 0);
    num("ShowTagName", ShowTagName ? 1 : 0);
    num("Interval", UpdateInterval);
    screens::WriteColumnWidths(node, *vst, kColumnCount);
    TXmlNode list = node.append_child("DAQList");
    // The entries follow the order of Rows, and ReadConfig adds rows in the order of the entries,
    // so the list keeps its order.
    for (TLinkIOData2* r : Rows) {
        TXmlNode daq = screens::AppendTagEntry(list, r->Link);
        daq.append_child("Color").text().set(ColorToString(r->Color).c_str());
        daq.append_child("Visible").text().set(r->Shown ? 1 : 0);
    }
}

void TfrmBarViewer::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    const char* place = "TfrmBarViewer::ReadConfig";
    ReadWindowHead(node);
    FormTag = IntOr(node, "Tag", 0);
    screens::ReadListPlace(node, *btnShowList, *Splitter1, *pnlList);
    // Any integer but 0 counts as 1: a stored 5 reads as 1, and so does a missing key.
    BarStyle = IntOr(node, "BarStyle", 1) != 0 ? 1 : 0;
    // A missing or bad bound takes its creation value; the rest is still read, tags included.
    XMin = -0.5;
    XMax = 10.0;
    YMin = 0.0;
    YMax = 100.0;
    // ReadReal leaves its argument alone on a miss, so the four assignments above have to come
    // first.
    ReadReal(node, "XMin", XMin, place, kTraceFile);
    ReadReal(node, "XMax", XMax, place, kTraceFile);
    ReadReal(node, "YMin", YMin, place, kTraceFile);
    ReadReal(node, "YMax", YMax, place, kTraceFile);
    View3D = IntOr(node, "View3D", 1) != 0;
    miView3D->setChecked(View3D);
    ShowData = IntOr(node, "ShowData", 1) != 0;
    ShowData1->setChecked(ShowData);
    ShowTagName = IntOr(node, "ShowTagName", 1) != 0;
    miShowTagName->setChecked(ShowTagName);
    // Tag names appear only in the marks, so the choice is open only while marks are drawn.
    miShowTagName->setEnabled(ShowData);
    UpdateInterval = screens::IntervalOf(node.child("Interval").text().get());
    screens::ReadColumnWidths(node, *vst, kDefaultColumnWidths, kColumnCount);

    vst->setUpdatesEnabled(false);
    Series1.clear();
    int position = 0;
    for (TXmlNode daq : node.child("DAQList").children()) {
        if (daq.type() != pugi::node_element)
            continue;
        // The position counts every entry, also one whose tag is gone. If the second of three
        // entries is skipped, the third still falls back to kBarColors[2].
        const int saved = position++;
        const bool visible = IntOr(daq, "Visible", 1) != 0;
        TColor color = kBarColors[saved % 9];
        // The fallback is assigned again so that color is defined whatever a failed StringToColor
        // left in it.
        if (!StringToColor(daq.child("Color").text().get(), color))
            color = kBarColors[saved % 9];
        TIONodeData* rec = screens::FindTagOfEntry(IOTree, daq);
        if (!TakesTag(rec))
            continue;
        TLinkIOData2* row = SetUpRow(rec, color);
        SetRowChecked(row, visible);
    }
    // The loop only builds rows and sets their checks; the bars are derived from those checks
    // here, once for all rows.
    LayoutBars();
    vst->setUpdatesEnabled(true);
    RefreshChart();
}

}  // namespace rgraphbar
