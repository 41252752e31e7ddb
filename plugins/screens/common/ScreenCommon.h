#pragma once
// Helpers the grid and the panel share: sample decoding, texts of values and times, settings
// numbers and the host-side lookups of a dropped tag.
#include "ClsValueList.h"
#include "DAQData.h"
#include "DAQTagLookup.h"
#include "MakeDateTime.h"
#include "PinzVqx.h"
#include "UnitWatch.h"

#include <cstdint>
#include <string>
#include <vector>

struct TIONodeData;
struct TIOList;
class IDAQTree;
class TDeviceXMLData;

namespace gridpanel {

// Section texts of a language node's child; only element children count.
std::vector<std::string> SectionTexts(TXmlNode languageNode, const char* section);

// The run-state word of a tag (non-zero while acquired); a tag without one counts as acquired.
int StateOf(const TIOList* io);
using screens::UnitStateOf;
bool HasListTable(const TIOList* io);
// Name of the list entry whose value is the truncated value; "" when none.
std::string ListText(const TIOList* io, double value);
// Fixed-point text with the given digits (negative: none).
std::string FixedText(double v, int decimals);
// The date and time of a sample as text; the time is left out at midnight sharp.
std::string DateTimeText(TDateTime t);
// A record's 10-character text up to its first zero byte.
std::string RecordText(const TDAQData& d);
// A decimal number; def when the text is none (empty, not a number, out of range).
int IntOr(const char* text, int def);
int ChildIntOr(TXmlNode node, const char* name, int def);

// Carries the bytes of a sample map between passes so that only whole records are decoded: a
// partial record waits for its rest; a batch that lapped the ring starts at its first whole record.
class TRecordCarry {
public:
    // Adds a batch; true and the newest whole record when the batch completed at least one.
    bool Newest(const uint8_t* bytes, int length, TDAQData& out);
    // The same for bare 8-byte values.
    bool NewestDouble(const uint8_t* bytes, int length, double& out);
    void Clear() { m_bytes.clear(); }

private:
    bool Take(const uint8_t* bytes, int length, int size, uint8_t* out);
    std::vector<uint8_t> m_bytes;
};

}  // namespace gridpanel
