#include "ScreenSettings.h"

#include "DAQTagLookup.h"
#include "DeviceXMLData.h"
#include "IOList.h"
#include "LinkData.h"
#include "Tracedaq.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace screens {

int IntOr(TXmlNode node, const char* name, int def)
{
    const char* t = node.child(name).text().get();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t, &end, 10);
    if (end == t || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<int>(v);
}

bool ParseReal(const std::string& text, double& value)
{
    QString s = QString::fromStdString(text).trimmed();
    s.replace(',', '.');
    if (s.isEmpty())
        return false;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ReadReal(TXmlNode node, const char* name, double& value, const char* place, const char* file)
{
    const char* text = node.child(name).text().get();
    if (ParseReal(text, value))
        return true;
    TraceSetPlace(__LINE__, place, file);
    TraceMessage(2, "%s \"%s\" is no number, %.2f kept", name, text, value);
    return false;
}

std::string FixedText(double v, int digits)
{
    digits = std::clamp(digits, 0, 15);
    if (!std::isfinite(v))
        return QString::number(v, 'f', digits).toStdString();
    // The value to ten significant digits first, then the decimal digits rounded half up.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9e", std::fabs(v));
    std::string mant;
    for (const char* p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            mant += *p;
    const int exp = std::atoi(std::strchr(buf, 'e') + 1);
    // mant holds d0.d1d2... x 10^exp; keep exp + 1 + digits of them.
    const int keep = exp + 1 + digits;
    std::string kept;
    if (keep > 0) {
        kept = mant.substr(0, std::min<size_t>(size_t(keep), mant.size()));
        while (int(kept.size()) < keep)
            kept += '0';
        if (size_t(keep) < mant.size() && mant[size_t(keep)] >= '5') {
            int i = int(kept.size()) - 1;
            for (; i >= 0 && kept[size_t(i)] == '9'; --i)
                kept[size_t(i)] = '0';
            if (i >= 0)
                ++kept[size_t(i)];
            else
                kept.insert(kept.begin(), '1');
        }
    } else if (keep == 0 && mant[0] >= '5') {
        kept = "1";
    }
    // kept is the value times 10^digits as a whole number.
    while (int(kept.size()) < digits + 1)
        kept.insert(kept.begin(), '0');
    std::string out = kept.substr(0, kept.size() - size_t(digits));
    if (digits > 0)
        out += "." + kept.substr(kept.size() - size_t(digits));
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    return v < 0 && !zero ? "-" + out : out;
}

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
