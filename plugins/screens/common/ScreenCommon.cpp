/*
 * Turns raw samples, tags and settings into the numbers and texts that the screens show. Bytes
 * from a sample map pass through a carry buffer that yields the newest complete record or bare
 * double and keeps an unfinished tail for the next pass. The other functions keep no state and
 * answer missing input with a default or an empty text.
 */
#include "ScreenCommon.h"

#include "ClsDaqMM.h"
#include "DeviceXMLData.h"
#include "IONodeData.h"
#include "IOList.h"
#include "LinkData.h"
#include "NumberText.h"
#include "MakeDateTime.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gridpanel {

std::vector<std::string> SectionTexts(TXmlNode languageNode, const char* section)
{
    std::vector<std::string> out;
    for (TXmlNode t : languageNode.child(section).children())
        if (t.type() == pugi::node_element)
            out.push_back(t.text().get());
    return out;
}

int StateOf(const TIOList* io)
{
    return io ? TagStateOf(io) : 0;
}

bool HasListTable(const TIOList* io) { return io && io->ListItems; }

// The fraction is cut, not rounded, so 2.9 finds the entry with value 2. The first match wins when
// entries share a value.
std::string ListText(const TIOList* io, double value)
{
    if (!std::isfinite(value))
        return {};
    const double t = std::trunc(value);
    for (const TIOListItem& it : ListItemsOf(io))
        if (double(it.Value) == t)
            return it.Text;
    return {};
}

std::string FixedText(double v, int decimals) { return NumberText(v, decimals); }

std::string DateTimeText(TDateTime t)
{
    const TDateTimeParts p = DecodeDateTime(t);
    char buf[48];
    // Milliseconds take part in the test but are not printed: half a second past midnight still
    // gives "00:00:00".
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                      p.Second);
    return buf;
}

// A text that fills the whole field has no zero byte, so the length is bounded by the field size.
std::string RecordText(const TDAQData& d) { return std::string(d.Text, strnlen(d.Text, sizeof d.Text)); }

// A null pointer must be caught here, because a string_view may not be built from one.
int IntOr(const char* t, int def) { return t ? ::IntOr(std::string_view(t), def) : def; }

int ChildIntOr(TXmlNode node, const char* name, int def) { return IntOr(node.child(name).text().get(), def); }

bool TRecordCarry::Take(const uint8_t* bytes, int length, int size, uint8_t* out)
{
    if (!bytes || length <= 0)
        return false;
    if (length >= kDaqMapRingSize - 1) {
        // The reader fell a lap behind: what it kept is stale and the batch starts inside a record.
        m_bytes.clear();
        // Dropping the remainder at the front leaves a whole number of records ending at the
        // batch's last byte.
        const int skip = length % size;
        bytes += skip;
        length -= skip;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    // With 8-byte values, 5 carried bytes and 12 new ones make 17: two are whole, bytes 8 to 15
    // are copied out and one byte stays.
    const size_t whole = m_bytes.size() / size_t(size);
    if (whole == 0)
        return false;
    std::memcpy(out, m_bytes.data() + (whole - 1) * size_t(size), size_t(size));
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(whole * size_t(size)));
    return true;
}

bool TRecordCarry::Newest(const uint8_t* bytes, int length, TDAQData& out)
{
    return Take(bytes, length, int(sizeof(TDAQData)), reinterpret_cast<uint8_t*>(&out));
}

bool TRecordCarry::NewestDouble(const uint8_t* bytes, int length, double& out)
{
    return Take(bytes, length, int(sizeof(double)), reinterpret_cast<uint8_t*>(&out));
}

}  // namespace gridpanel
