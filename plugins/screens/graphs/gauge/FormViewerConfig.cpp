// The gauge screen's settings in its project element.
#include "FormViewer.h"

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

namespace rgraphgauge {

using screens::FixedText;
using screens::IntOr;
using screens::ReadReal;

namespace {

const char* const kTraceFile = "FormViewer";
const char* const kPlace = "TfrmViewer::ReadConfig";

}  // namespace

// Stores the screen's settings under the keys that ReadConfig looks up, so a key renamed here has
// to be renamed there too; the spelling LABELVISBLE is part of the stored form. Flags go out as 0
// or 1. A null node leaves the project untouched.
void TfrmViewer::WriteConfig(TXmlNode node)
{
    if (!node)
        return;
    auto add = [&node](const char* name, const std::string& value) { node.append_child(name).text().set(value.c_str()); };
    auto num = [&add](const char* name, long long v) { add(name, std::to_string(v)); };
    screens::WriteWindowKeys(node, GetCaption(), AlignValue(), NormalBounds(), FormTag, screens::ListHeightOf(*pnlList),
                             btnShowList->isChecked());
    num("ShowData", Setting.ShowData ? 1 : 0);
    num("Interval", UpdateInterval);
    num("GAUGETYPE", GaugeType);
    add("MINV", FixedText(Setting.ScaleMin, 2));
    add("MAXV", FixedText(Setting.ScaleMax, 2));
    add("LABELV", FixedText(Setting.LabelStep, 2));
    num("LABELVISBLE", Setting.LabelVisible ? 1 : 0);
    add("LABELCOLOR", ColorToString(Setting.LabelColor));
    add("GSTART", FixedText(Setting.GreenStart, 2));
    add("GEND", FixedText(Setting.GreenEnd, 2));
    add("RSTART", FixedText(Setting.RedStart, 2));
    add("REND", FixedText(Setting.RedEnd, 2));
    num("GREENVISIBLE", Setting.GreenVisible ? 1 : 0);
    num("REDVISIBLE", Setting.RedVisible ? 1 : 0);
    screens::WriteColumnWidths(node, *vst, kColumnCount);
    TXmlNode list = node.append_child("DAQList");
    // Entries follow the order of Rows, and ReadConfig builds its rows in the order it finds them,
    // so the first row stays first after a reload. A row without a series is stored with Visible
    // 0.
    for (TLinkIOData2* r : Rows) {
        TXmlNode daq = screens::AppendTagEntry(list, r->Link);
        daq.append_child("Color").text().set(ColorToString(kLabelYellow).c_str());
        daq.append_child("Visible").text().set(r->Series && r->Series->Active ? 1 : 0);
    }
}

// Takes the settings first and the tags last, because BuildGauge runs once for each accepted entry
// and needs the scale, zones and colours in place by then. A null node changes nothing.
void TfrmViewer::ReadConfig(TXmlNode node)
{
    if (!node)
        return;
    ReadWindowHead(node);
    FormTag = IntOr(node, "Tag", 0);
    screens::ReadListPlace(node, *btnShowList, *Splitter1, *pnlList);
    UpdateInterval = screens::IntervalOf(node.child("Interval").text().get());
    int kind = IntOr(node, "GAUGETYPE", 0);
    if (kind < gkCircle || kind > gkLED) {
        TRACE_PLACE(kPlace, kTraceFile);
        TraceMessage(2, "GAUGETYPE %d is no gauge kind, 0 taken", kind);
        kind = gkCircle;
    }
    // A missing, empty or bad number takes the value the dialog gives an empty edit, traced; the
    // rest is still read, the tag included.
    const std::pair<const char*, double TGaugeSetting::*> reals[] = {
        {"MINV", &TGaugeSetting::ScaleMin},     {"MAXV", &TGaugeSetting::ScaleMax},
        {"LABELV", &TGaugeSetting::LabelStep},  {"GSTART", &TGaugeSetting::GreenStart},
        {"GEND", &TGaugeSetting::GreenEnd},     {"RSTART", &TGaugeSetting::RedStart},
        {"REND", &TGaugeSetting::RedEnd}};
    const TGaugeSetting defaults;
    // Resetting the field before ReadReal keeps a value from an earlier load from surviving a key
    // that can't be read.
    for (const auto& [key, field] : reals) {
        Setting.*field = defaults.*field;
        ReadReal(node, key, Setting.*field, kPlace, kTraceFile);
    }
    // A project without this key counts as 1, so the labels show; a stored number other than 0
    // also counts as on. The two zone flags below work alike.
    Setting.LabelVisible = IntOr(node, "LABELVISBLE", 1) != 0;
    const std::string color = node.child("LABELCOLOR").text().get();
    Setting.LabelColor = kLabelGray;
    // An empty text takes gray silently. StringToColor is handed the setting itself, so gray is
    // set again after a failure in case it was partly written.
    if (!color.empty() && !StringToColor(color, Setting.LabelColor)) {
        Setting.LabelColor = kLabelGray;
        TRACE_PLACE(kPlace, kTraceFile);
        TraceMessage(2, "LABELCOLOR \"%s\" names no colour, gray taken", color.c_str());
    }
    Setting.GreenVisible = IntOr(node, "GREENVISIBLE", 1) != 0;
    Setting.RedVisible = IntOr(node, "REDVISIBLE", 1) != 0;
    screens::ReadColumnWidths(node, *vst, kDefaultColumnWidths, kColumnCount);

    // Every entry found comes back as a row, in the element's order; the gauge shows the first.
    for (TXmlNode daq : node.child("DAQList").children()) {
        // pugixml also returns comments and plain text as children, and those hold no tag.
        if (daq.type() != pugi::node_element)
            continue;
        TIONodeData* rec = screens::FindTagOfEntry(IOTree, daq);
        // An entry whose tag is no longer in the tree, has no IOPoint or has SignalKind 5 gets no
        // row and no trace; the entries after it are still read.
        if (!rec || !rec->IOPoint || rec->IOPoint->SignalKind == 5)
            continue;
        SetUpRow(rec);
        BuildGauge(kind);
    }
    RepaintList();
}

}  // namespace rgraphgauge
