/*
 * Composes the entries of a display format into one text line and turns that line into display
 * codes. GetQPXText walks the entries in order, takes each text from a tag reader, tag data, user
 * text or the clock, and places it in a character buffer. An isolated dot occupies a character
 * there but no display position, so a running dotCount shifts later entries and tells
 * EncodeDisplay how many extra characters to read. GetUnitCells picks the cells that EncodeDisplay
 * can work with. Composition and cell selection hold the format's lock; EncodeDisplay takes none.
 */
#include "QPXText.h"

#include "IONodeData.h"
#include "IOList.h"
#include "NumberText.h"
#include "Tracedaq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qpx {

namespace {

const char* const kTraceFile = "QPXText";

struct TTimeFormat {
    const char* Sample;
    int Width;
};
// The index is the format number in the switch of GetTimeText, so rows and cases must keep the
// same order. Width allows for zero padding: format 0 prints "01-03-14", 8 positions, where the
// sample has 7 characters.
const TTimeFormat kTimeFormatTable[kTimeFormats] = {
    {"01-3-14", 8},          {"01-3-14 13:30", 14},    {"01-3-14 1:30 PM", 17}, {"01-3-14 1:30:55 PM", 20},
    {"2001-3-14 1:30:55 PM", 24}, {"2001-3-14", 10}, {"2001/3/14", 10},    {"3/14", 5},
    {"3/14/01", 8},          {"01/3/14", 8},           {"13:30", 5},            {"13:30:55", 8},
    {"1:30 PM", 8},          {"1:30:55 PM", 11},
};

bool IsIsolatedDot(const std::string& t, size_t i)
{
    if (t[i] != '.')
        return false;
    if (i > 0 && t[i - 1] == '.')
        return false;
    if (i + 1 < t.size() && t[i + 1] == '.')
        return false;
    return true;
}

// Walks the text while no more than width positions were counted; answers the free slots.
int CountText(const std::string& t, int width, int& dotCount)
{
    int c = 0;
    // Running on while c equals width picks up a dot right after the last fitting character:
    // "12.5." at width 3 adds two dots and leaves no free slot.
    for (size_t i = 0; i < t.size() && c <= width; ++i) {
        if (IsIsolatedDot(t, i))
            ++dotCount;
        else
            ++c;
    }
    return width > c ? width - c : 0;
}

void Put(std::string& buffer, int pos, char c)
{
    if (pos >= 0 && pos < static_cast<int>(buffer.size()))
        buffer[static_cast<size_t>(pos)] = c;
}

// Text longer than width loses its end; shorter text is padded with blanks, which overwrite old
// characters.
void SetTextLeft(std::string& buffer, const std::string& t, int base, int width)
{
    for (int i = 0; i < width; ++i)
        Put(buffer, base + i, i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)] : ' ');
}

// Fills slots from the right, writing a dot together with the character before it so that the pair
// uses one slot. "12.5" with width 5, freeSlots 2 and last 5 puts '5' at 5, '.' at 4, '2' at 3,
// '1' at 2 and blanks at 1 and 0. Text that is too long loses its start.
void SetTextRight(std::string& buffer, const std::string& t, int last, int width, int freeSlots)
{
    const int len = static_cast<int>(t.size());
    int k = 0;
    int s = 0;
    for (int slot = width - 1; slot >= 0; --slot) {
        if (slot < freeSlots) {
            Put(buffer, last - s, ' ');
        } else {
            const int index = len - k;  // 1-based
            if (index >= 1 && index <= len) {
                const char c = t[static_cast<size_t>(index - 1)];
                Put(buffer, last - s, c);
                if (IsIsolatedDot(t, static_cast<size_t>(index - 1))) {
                    ++k;
                    ++s;
                    const int before = len - k;
                    if (before >= 1 && before <= len)
                        Put(buffer, last - s, t[static_cast<size_t>(before - 1)]);
                }
            }
        }
        ++k;
        ++s;
    }
}

// The new text of an IO Source entry; false when nothing is placed this cycle.
bool SourceText(TLinkUser& e, int readerIndex, ITagReader* reader, std::string& text)
{
    TDAQData last;
    // Without a new record the last composed text is placed again, so the value stays on the line
    // between samples.
    if (!reader || reader->NewRecords(readerIndex, last) <= 0) {
        text = e.CurrentText;
        return true;
    }
    // An invalid record places nothing; the buffer positions and CurrentText keep what they had.
    if (last.Valid == 0)
        return false;
    const TIOList* io = e.Link ? e.Link->IO() : nullptr;
    if (!io)
        return false;
    char recordText[11] = {};
    std::memcpy(recordText, last.Text, sizeof last.Text);
    TRACE_PLACE("GetQPXText", kTraceFile);
    TraceMessage(0, "QPX Data : %f, %d, %s", last.Value, last.Decimals, recordText);
    // List tags are looked up by the whole part of the value: 2.9 finds the item with value 2.
    const bool hasList = !ListItemsOf(io).empty();
    switch (io->SignalKind) {
    case 0:
    case 1:
        if (hasList)
            text = GetListText(io, static_cast<int>(std::trunc(last.Value)));
        else if (last.Decimals == -1 || last.Decimals == -2)
            text = recordText;
        else if (io->VarType == 12)
            text.clear();
        else
            text = NumberText(last.Value, std::clamp(io->Decimals, 0, 10));
        break;
    case 2:
    case 3:
        if (!hasList)
            return false;
        text = GetListText(io, static_cast<int>(std::trunc(last.Value)));
        break;
    default: return false;
    }
    TraceMessage(0, "QPX Data : %s", text.c_str());
    // An empty text is stored too, for example when no list item matches; the caller then places
    // nothing until a later record gives a text.
    e.CurrentText = text;
    return true;
}

}  // namespace

TLinkIOData2::TLinkIOData2(TIONodeData* node) : Node(node)
{
    // StateCopy is a snapshot taken here; it is 0 when there is no node, IO point or EnableState.
    if (TIOList* io = IO())
        StateCopy = io->EnableState ? *io->EnableState : 0;
}

TIOList* TLinkIOData2::IO() const { return Node ? Node->IOPoint : nullptr; }

TLinkUser::TLinkUser()
{
    // -1 replaces the cell's default code 0; EncodeDisplay would send its low byte, 0xFF, at a
    // lamp position.
    for (TSegCell& c : UnitCells)
        c.UnitCode = -1;
}

const char* TimeSample(int format)
{
    return format >= 0 && format < kTimeFormats ? kTimeFormatTable[format].Sample : "";
}

int TimeWidth(int format) { return format >= 0 && format < kTimeFormats ? kTimeFormatTable[format].Width : 0; }

std::string GetTimeText(int format, const std::tm& t)
{
    // std::tm counts years from 1900 and months from 0: tm_year 101, tm_mon 2, tm_mday 14 at 13:30
    // give "01-03-14 01:30 PM" in format 2.
    const int y = t.tm_year + 1900;
    const int yy = y % 100;
    const int mo = t.tm_mon + 1;
    const int d = t.tm_mday;
    const int h = t.tm_hour;
    const int mi = t.tm_min;
    const int s = t.tm_sec;
    // Hours up to 12 stay as they are with AM (noon is 12 AM), later ones lose 12 with PM.
    const int h12 = h > 12 ? h - 12 : h;
    const char* ampm = h > 12 ? "PM" : "AM";
    // An unknown format leaves this buffer zeroed and so answers an empty text.
    char b[64] = {};
    switch (format) {
    case 0: std::snprintf(b, sizeof b, "%2.2d-%2.2d-%2.2d", yy, mo, d); break;
    case 1: std::snprintf(b, sizeof b, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d", yy, mo, d, h, mi); break;
    case 2: std::snprintf(b, sizeof b, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d %s", yy, mo, d, h12, mi, ampm); break;
    case 3: std::snprintf(b, sizeof b, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d %s", yy, mo, d, h12, mi, s, ampm); break;
    case 4: std::snprintf(b, sizeof b, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d %s", y, mo, d, h12, mi, s, ampm); break;
    case 5: std::snprintf(b, sizeof b, "%4.4d-%2.2d-%2.2d", y, mo, d); break;
    case 6: std::snprintf(b, sizeof b, "%4.4d/%2.2d/%2.2d", y, mo, d); break;
    case 7: std::snprintf(b, sizeof b, "%2.2d/%2.2d", mo, d); break;
    case 8: std::snprintf(b, sizeof b, "%2.2d/%2.2d/%2.2d", mo, d, yy); break;
    case 9: std::snprintf(b, sizeof b, "%2.2d/%2.2d/%2.2d", yy, mo, d); break;
    case 10: std::snprintf(b, sizeof b, "%2.2d:%2.2d", h, mi); break;
    case 11: std::snprintf(b, sizeof b, "%2.2d:%2.2d:%2.2d", h, mi, s); break;
    case 12: std::snprintf(b, sizeof b, "%2.2d:%2.2d %s", h12, mi, ampm); break;
    case 13: std::snprintf(b, sizeof b, "%2.2d:%2.2d:%2.2d %s", h12, mi, s, ampm); break;
    default: break;
    }
    return b;
}

std::string GetTimeText(int format)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return GetTimeText(format, t);
}

std::string GetListText(const TIOList* io, int value)
{
    // With duplicate values the first item wins.
    for (const TIOListItem& item : ListItemsOf(io))
        if (item.Value == value)
            return item.Text;
    return {};
}

int DisplayWidth(const std::string& text)
{
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!IsIsolatedDot(text, i))
            ++n;
    return n;
}

std::string GetQPXText(TQPXFormat& format, ITagReader* reader, std::string& text, int& dotCount)
{
    // Held for the whole walk, because Entries holds raw pointers to objects the editor may
    // change.
    std::lock_guard<std::recursive_mutex> hold(format.Lock);
    // Only missing characters are filled with blanks; a buffer already of full size keeps its
    // content. dotCount is likewise added to, not reset, so the caller sets its start value.
    if (text.size() < static_cast<size_t>(kBufferSize))
        text.resize(kBufferSize, ' ');
    const bool switching = format.ShowMode == 1;
    const int count = static_cast<int>(format.Entries.size());
    int sourceIndex = 0;
    for (int row = 0; row < count; ++row) {
        TLinkUser& e = *format.Entries[static_cast<size_t>(row)];
        // Readers are numbered by IO Source entries, not rows: in the order user text, source,
        // unit, source, the last row has reader 1. Counting comes before the switching test so
        // that skipped rows still count.
        const int readerIndex = sourceIndex;
        if (e.Type == etIOSource)
            ++sourceIndex;
        if (switching && row != format.PageIndex)
            continue;
        // Ends the walk, so later entries are left out too, even those with smaller offsets.
        // Offset 120 with width 8 and no dots reaches 128 and stops.
        if (!switching && dotCount + e.Offset + e.Width >= 128)
            break;
        std::string t;
        switch (e.Type) {
        case etIOSource:
            if (!SourceText(e, readerIndex, reader, t))
                continue;
            break;
        case etIOUnit: t = e.Link && e.Link->IO() ? e.Link->IO()->UnitText : ""; break;
        case etIOTagName: t = e.Link && e.Link->IO() ? e.Link->IO()->TagName : ""; break;
        case etUser: t = e.UserText; break;
        case etDateTime: t = GetTimeText(e.TimeFormat); break;
        default: break;
        }
        if (t.empty())
            continue;
        const int offset = switching ? 0 : e.Offset;
        const bool countFirst = e.Type != etIOSource || e.Align == 1;
        // The count comes first because the right edge moves by the entry's own dots: "12.5" at
        // offset 0 and width 5, with no earlier dots, ends at 0 + 1 + 5 - 1 = 5.
        if (e.Align == 1) {
            const int freeSlots = CountText(t, e.Width, dotCount);
            SetTextRight(text, t, offset + dotCount + e.Width - 1, e.Width, freeSlots);
        } else if (countFirst) {
            CountText(t, e.Width, dotCount);
            SetTextLeft(text, t, switching ? 0 : offset + dotCount, e.Width);
        } else {
            SetTextLeft(text, t, switching ? 0 : offset + dotCount, e.Width);
            CountText(t, e.Width, dotCount);
        }
    }
    return text;
}

int CharCode(char c, int segKind, const int* shapes)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return u - '0';
    int letter = -1;
    if (u >= 'A' && u <= 'Z')
        letter = u - 'A';
    else if (u >= 'a' && u <= 'z')
        letter = u - 'a';
    if (letter >= 0) {
        if (segKind == skSeven && shapes) {
            // Letters with shapes of their own on seven segments; -1: nothing for that selector.
            struct TShape {
                char L;
                int Letter;
                int Codes[3];
            };
            static const TShape kShapes[] = {
                {'H', slH, {0x11, 0x36, -1}}, {'I', slI, {0x12, 0x37, -1}}, {'J', slJ, {0x13, 0x38, -1}},
                {'K', slK, {0x14, 0x39, 0x3A}}, {'N', slN, {0x17, 0x3B, -1}}, {'O', slO, {0x18, 0x3C, -1}},
                {'T', slT, {0x1D, 0x3D, -1}},
            };
            for (const TShape& s : kShapes)
                if (s.L == 'A' + letter) {
                    // 'h' gives 0x11 with selector 0, the same as 0x0A + 7, and 0x36 with selector
                    // 1. After an answer of -1 EncodeDisplay leaves the byte as it was but still
                    // moves on.
                    const int sel = shapes[s.Letter];
                    return sel >= 0 && sel < 3 ? s.Codes[sel] : -1;
                }
        }
        return 0x0A + letter;
    }
    switch (u) {
    case '(': return 0x25;
    case ')': return 0x26;
    case '\'': return 0x27;
    case '"': return 0x28;
    case '^': return 0x29;
    case '/': return 0x2B;
    case '?': return 0x2C;
    case '-': return 0x2D;
    case '_': return 0x2E;
    case '=': return 0x2F;
    case ']': return 0x30;
    case '[': return 0x31;
    case '+': return 0x32;
    case ':': return 0x33;
    case ';': return 0x34;
    case '<': return 0x35;
    case '>': return 0x36;
    case '|': return 0x37;
    case '!': return 0x38;
    case '@': return 0x39;
    case '#': return 0x3A;
    case '$': return 0x3B;
    case '%': return 0x3C;
    case '&': return 0x3D;
    case '*': return 0x3E;
    default: return 0x3F;
    }
}

int EncodeDisplay(int digit, const std::string& text, int dotCount, const TSegCell* cells, const int* shapes,
                  uint8_t* bytes)
{
    if (digit < 1)
        digit = 1;
    if (digit > kPositions)
        digit = kPositions;
    // Rounds up to an even count: 7 gives 8, 24 stays 24.
    const int n = digit + digit % 2;
    int o = 0;
    // j walks characters and o bytes. On seven-segment cells, "12.5" followed by blanks, with
    // digit 4 and one dot, reads five characters and gives 0x01, 0x42, 0x05, 0x3F.
    for (int j = 0; j < n + dotCount && j < static_cast<int>(text.size()) && o < kBufferSize; ++j) {
        const int kind = o < kPositions ? cells[o].Kind : skSeven;
        // A lamp uses up the character at its place, whatever it is, and sends its own code
        // instead.
        if (kind == skUnit) {
            bytes[o] = static_cast<uint8_t>(cells[o].UnitCode & 0xFF);
            ++o;
        } else if (text[static_cast<size_t>(j)] == '.') {
            // CharCode answers at most 0x3F, so bit 0x40 is free to carry the dot. A dot before
            // the first byte has nothing to join and is dropped.
            if (o > 0)
                bytes[o - 1] |= 0x40;
        } else {
            const int code = CharCode(text[static_cast<size_t>(j)], kind, shapes);
            if (code >= 0)
                bytes[o] = static_cast<uint8_t>(code);
            ++o;
        }
    }
    return n;
}

void GetUnitCells(TQPXFormat& format, TSegCell* cells)
{
    std::lock_guard<std::recursive_mutex> hold(format.Lock);
    const int count = static_cast<int>(format.Entries.size());
    if (format.ShowMode != 1 || format.PageIndex < 0 || format.PageIndex >= count) {
        for (int i = 0; i < kPositions; ++i)
            cells[i] = format.Cells[i];
        return;
    }
    TLinkUser* e = format.Entries[static_cast<size_t>(format.PageIndex)];
    for (int i = 0; i < kPositions; ++i) {
        // This changes the entry itself, so the lock covers a write here and not just reads. The
        // entry's own unit codes stay.
        e->UnitCells[i].Kind = format.Cells[i].Kind;
        cells[i] = e->UnitCells[i];
    }
}

}  // namespace qpx
