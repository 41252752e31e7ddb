/*
 * Reads and writes the settings that graph screens have in common. Numbers come from XML or from
 * edit fields through shared readers, with a default or the old value standing in for bad input.
 * Tags are stored as entries of vendor, name, address and IO index, which AppendTagEntry writes
 * and FindTagOfEntry uses to look the tag up in the tree.
 */
#include "ScreenSettings.h"

#include "DAQTagLookup.h"
#include "DeviceXMLData.h"
#include "IOList.h"
#include "LinkData.h"
#include "NumberText.h"
#include "Tracedaq.h"

#include <QLineEdit>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace screens {

// pugixml gives an empty string for a missing element, so missing and empty are treated alike
// here.
int IntOr(TXmlNode node, const char* name, int def) { return ::IntOr(node.child(name).text().get(), def); }

bool ParseReal(const std::string& text, double& value) { return ReadRealText(text, value); }

QLineEdit* FirstNonNumber(std::initializer_list<QLineEdit*> fields)
{
    double v = 0;
    for (QLineEdit* e : fields)
        if (!ParseReal(e->text().toStdString(), v))
            return e;
    return nullptr;
}

// True means a bad field was found and now has the focus, so the caller should stop; false means
// all fields are numbers.
bool FocusFirstNonNumber(std::initializer_list<QLineEdit*> fields)
{
    QLineEdit* e = FirstNonNumber(fields);
    if (!e)
        return false;
    e->setFocus();
    e->selectAll();
    return true;
}

// Out-of-range numbers are not clamped: with 1 to 10 allowed and a default of 2, "12" gives 2 and
// not 10. Text that is no whole number is handled the same way.
int IntInRange(TXmlNode node, const char* name, int lo, int hi, int def, const char* place, const char* file)
{
    const char* text = node.child(name).text().get();
    int v = def;
    if (StrictInt(text, v) && v >= lo && v <= hi)
        return v;
    // A missing or empty element takes the default without a trace, as there is no bad value to
    // report.
    if (*text) {
        TRACE_PLACE(place, file);
        TraceMessage(2, "%s \"%s\" is outside %d..%d, %d taken", name, text, lo, hi, def);
    }
    return def;
}

// The caller puts the default into value beforehand. The trace prints value after the failed read,
// so it relies on ParseReal leaving it unchanged when it refuses a text.
bool ReadReal(TXmlNode node, const char* name, double& value, const char* place, const char* file)
{
    const char* text = node.child(name).text().get();
    if (ParseReal(text, value))
        return true;
    TRACE_PLACE(place, file);
    TraceMessage(2, "%s \"%s\" is no number, %.2f kept", name, text, value);
    return false;
}

std::string FixedText(double v, int digits) { return NumberText(v, digits); }

// Appends without looking for existing keys, so the node must not hold them yet; a second call
// would double them.
void WriteWindowKeys(TXmlNode node, const std::string& caption, int align, const QRect& rect, int tag, int listHeight,
                     bool listShown)
{
    node.append_child("Caption").text().set(caption.c_str());
    const std::pair<const char*, int> numbers[] = {{"Align", align},        {"Height", rect.height()},
                                                   {"Width", rect.width()}, {"Left", rect.x()},
                                                   {"Top", rect.y()},       {"Tag", tag},
                                                   {"ListHeight", listHeight}, {"ListView", listShown ? 1 : 0}};
    for (const auto& [name, value] : numbers)
        node.append_child(name).text().set(std::to_string(value).c_str());
}

// A null record still gets an entry, with empty texts and IO -1, so the list keeps its length and
// order. The entry is returned so the caller can add more to it.
TXmlNode AppendTagEntry(TXmlNode list, const TIONodeData* rec)
{
    TXmlNode daq = list.append_child("DAQ");
    const TDeviceXMLData* d = DescriptionOf(rec);
    const TLinkData* link = rec ? rec->LinkData : nullptr;
    daq.append_child("Vendor").text().set(d ? d->Vendor.c_str() : "");
    daq.append_child("Name").text().set(d ? d->ProductName.c_str() : "");
    daq.append_child("Address").text().set(link ? link->Text.c_str() : "");
    daq.append_child("IO").text().set(rec && rec->IOPoint ? rec->IOPoint->ParamIndex : -1);
    return daq;
}

// An absent IO falls back to -1, the same number AppendTagEntry writes for a tag without an IO
// point. Without a tree the result is null.
TIONodeData* FindTagOfEntry(const IDAQTree* tree, TXmlNode daq)
{
    if (!tree)
        return nullptr;
    const std::string vendor = daq.child("Vendor").text().get();
    const std::string name = daq.child("Name").text().get();
    const std::string address = daq.child("Address").text().get();
    const int io = IntOr(daq, "IO", -1);
    return FindIOItem(tree, vendor, name, io, address);
}

}  // namespace screens
