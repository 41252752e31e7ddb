// Composition of the display line and its encoding into the display unit's character codes.
#include "QPXText.h"

#include "IONodeData.h"
#include "IOList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace qpx;

namespace {

// Readers that hand out prepared records once.
class TFakeReader : public ITagReader {
public:
    // Records wait here per reader number, oldest first. Looking up a number nobody pushed to
    // creates an empty queue, so a test may compose without pushing anything.
    std::map<int, std::vector<TDAQData>> Pending;
    // Returns how many records were waiting but hands over just the newest. With none waiting it
    // returns 0 and leaves last untouched, which is how a second Encode without a Push meets "no
    // new record".
    int NewRecords(int reader, TDAQData& last) override
    {
        auto& v = Pending[reader];
        const int n = static_cast<int>(v.size());
        if (n > 0)
            last = v.back();
        // Clearing comes after the copy into last, because back() refers into this vector.
        v.clear();
        return n;
    }
    // Decimals is fixed at 1. The test that sets IO.Decimals to 2 still expects " 2.68", so the
    // printed places follow the tag and not the record.
    void Push(int reader, double value, uint8_t valid = 1)
    {
        TDAQData d;
        d.Value = value;
        d.Decimals = 1;
        d.Valid = valid;
        Pending[reader].push_back(d);
    }
};

// Link points to Node and Node to IO, all inside the same object, so a TLine must stay where it
// was built. Owned keeps the entries alive while Format.Entries holds plain pointers to them.
struct TLine {
    TQPXFormat Format;
    std::vector<std::unique_ptr<TLinkUser>> Owned;
    TIOList IO;
    TIONodeData Node;
    TLinkIOData2 Link{nullptr};
    TFakeReader Reader;

    TLine()
    {
        IO.TagName = "T1";
        IO.Decimals = 1;
        Node.NodeKind = TIONodeData::IO;
        Node.IOPoint = &IO;
        Link.Node = &Node;
    }
    // The returned pointer stays good after further Add calls: growing Owned moves the
    // unique_ptrs, not the entries they own.
    TLinkUser* Add(int type, int offset, int width, int align, const std::string& text = {})
    {
        Owned.push_back(std::make_unique<TLinkUser>());
        TLinkUser* e = Owned.back().get();
        e->Type = type;
        e->Offset = offset;
        e->Width = width;
        e->Align = align;
        e->UserText = text;
        // The comparison leans on the order of the entry types: those up to etIOTagName get the
        // tag link, later ones such as etUser get null.
        e->Link = type <= etIOTagName ? &Link : nullptr;
        Format.Entries.push_back(e);
        return e;
    }
    // Composes and encodes; answers the bytes sent.
    std::vector<uint8_t> Encode(std::string* composed = nullptr)
    {
        // The buffer starts blank on each call, so a value that reappears without a new record was
        // remembered elsewhere, not left over here.
        std::string text(kBufferSize, ' ');
        uint8_t bytes[kBufferSize];
        // 0x3F is the code of a space, so a position the encoder leaves alone compares as blank.
        std::memset(bytes, 0x3F, sizeof bytes);
        int dots = 0;
        const std::string line = GetQPXText(Format, &Reader, text, dots);
        if (composed)
            *composed = line.substr(0, 12);
        TSegCell cells[kPositions];
        // Fetched anew on each call, since a test may change ShowMode, PageIndex or a unit code
        // between two calls.
        GetUnitCells(Format, cells);
        const int n = EncodeDisplay(Format.Digit, text, dots, cells, Format.Shapes, bytes);
        return {bytes, bytes + n};
    }
};

using Bytes = std::vector<uint8_t>;

}  // namespace

// Bytes go out in pairs: 5 digits give 6 bytes, 7 give 8, and 2 stay 2.
TEST(QPXEncode, OddDigitCountSendsOneByteMore)
{
    TLine l;
    l.Format.Digit = 5;
    EXPECT_EQ(l.Encode(), (Bytes{0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}));
    l.Format.Digit = 2;
    EXPECT_EQ(l.Encode().size(), 2u);
    l.Format.Digit = 7;
    EXPECT_EQ(l.Encode().size(), 8u);
}

// "12.5" has four characters but needs three bytes: the dot adds 0x40 to the 2 before it, giving
// 0x42. In a width of 4 that leaves one blank byte, and the alignment decides its side.
TEST(QPXEncode, DecimalPointFoldsIntoTheByteBefore)
{
    struct Case {
        const char* name;
        int type;
        int align;
        Bytes expected;
    } cases[] = {
        {"IO Source right", etIOSource, 1, {0x3F, 0x01, 0x42, 0x05}},
        {"User right", etUser, 1, {0x3F, 0x01, 0x42, 0x05}},
        // A user text counts its dot before it is placed; a live value places first.
        {"User left", etUser, 0, {0x3F, 0x01, 0x42, 0x05}},
        {"IO Source left", etIOSource, 0, {0x01, 0x42, 0x05, 0x3F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLine l;
        l.Format.Digit = 4;
        // The same "12.5" is supplied as user text and as a record, so one loop body serves both
        // entry types.
        l.Add(c.type, 0, 4, c.align, "12.5");
        l.Reader.Push(0, 12.5);
        EXPECT_EQ(l.Encode(), c.expected);
    }
}

// The value fills bytes 0 to 2 and its dot takes none. Byte 3 must still go out blank, or the 7 at
// offset 4 would slide one position left.
TEST(QPXEncode, EntryAfterALeftAlignedValueStartsAtItsOwnByte)
{
    TLine l;
    l.Format.Digit = 6;
    l.Add(etIOSource, 0, 4, 0);
    l.Add(etUser, 4, 1, 0, "7");
    l.Reader.Push(0, 12.5);
    EXPECT_EQ(l.Encode(), (Bytes{0x01, 0x42, 0x05, 0x3F, 0x07, 0x3F}));
}

// Lamp positions use up the characters beneath them: of "ABCD", A and B are sent while C and D
// give way to codes 2 and 5.
TEST(QPXEncode, UnitLampsTakeTheirPositions)
{
    TLine l;
    l.Format.Digit = 4;
    l.Format.Cells[2] = {skUnit, 2};
    l.Format.Cells[3] = {skUnit, 5};
    l.Add(etUser, 0, 4, 0, "ABCD");
    EXPECT_EQ(l.Encode(), (Bytes{0x0A, 0x0B, 0x02, 0x05}));
    // A dot right after a unit lamp marks the lamp's byte.
    TLine d;
    // The lamp code 3 with the dot's 0x40 gives 0x43.
    d.Format.Digit = 2;
    d.Format.Cells[0] = {skUnit, 3};
    d.Add(etUser, 0, 1, 0, ".");
    EXPECT_EQ(d.Encode(), (Bytes{0x43, 0x3F}));
    // A dot at the first text position changes no byte.
    std::string text(kBufferSize, ' ');
    text[0] = '.';
    text[1] = '5';
    uint8_t bytes[kBufferSize];
    std::memset(bytes, 0x3F, sizeof bytes);
    TSegCell cells[kPositions];
    ASSERT_EQ(EncodeDisplay(2, text, 1, cells, nullptr, bytes), 2);
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x05, 0x3F}));
}

// Without a shape, letters run on from A = 0x0A, so H is 0x0A + 7 = 0x11 in either case. Shape 1
// turns H into 0x36 on seven segments, while a sixteen-segment cell keeps 0x11.
TEST(QPXEncode, LetterShapesOnlyOnSevenSegments)
{
    int shapes[kShapeLetters] = {};
    shapes[slH] = 1;
    EXPECT_EQ(CharCode('H', skSeven, shapes), 0x36);
    EXPECT_EQ(CharCode('H', skSixteen, shapes), 0x11);
    EXPECT_EQ(CharCode('h', skSixteen, shapes), 0x11);
    shapes[slK] = 2;
    EXPECT_EQ(CharCode('K', skSeven, shapes), 0x3A);
    shapes[slO] = 2;  // not in the table: nothing written
    EXPECT_EQ(CharCode('O', skSeven, shapes), -1);
    shapes[slX] = 1;
    EXPECT_EQ(CharCode('X', skSeven, shapes), 0x21);
    const std::pair<char, int> table[] = {{'0', 0}, {'9', 9}, {'A', 0x0A}, {'Z', 0x23}, {'(', 0x25}, {'-', 0x2D},
                                          {'*', 0x3E}, {' ', 0x3F}, {',', 0x3F}, {'~', 0x3F}, {'\x85', 0x3F}};
    for (auto [c, code] : table)
        EXPECT_EQ(CharCode(c, skSeven, nullptr), code) << c;

    TLine l;
    l.Format.Digit = 2;
    l.Format.Cells[1].Kind = skSixteen;
    l.Format.Shapes[slH] = 1;
    l.Add(etUser, 0, 2, 0, "HH");
    EXPECT_EQ(l.Encode(), (Bytes{0x36, 0x11}));
}

// With ShowMode 1 the entry at PageIndex is shown alone and from the first position: "34" has
// offset 2 yet lands in bytes 0 and 1. The lamp kind is set on Format.Cells, its code on the
// entry's UnitCells.
TEST(QPXEncode, SwitchingModeUsesThePageEntryAndItsUnitCodes)
{
    TLine l;
    l.Format.Digit = 4;
    l.Format.ShowMode = 1;
    l.Format.Cells[3].Kind = skUnit;
    l.Add(etUser, 0, 2, 0, "12");
    TLinkUser* second = l.Add(etUser, 2, 2, 0, "34");
    // A lamp whose code was never chosen sends 0xFF.
    EXPECT_EQ(l.Encode(), (Bytes{0x01, 0x02, 0x3F, 0xFF}));
    l.Format.PageIndex = 1;
    second->UnitCells[3].UnitCode = 6;
    EXPECT_EQ(l.Encode(), (Bytes{0x03, 0x04, 0x3F, 0x06}));
    l.Format.PageIndex = 2;  // past the list: nothing composed, the global cells
    EXPECT_EQ(l.Encode(), (Bytes{0x3F, 0x3F, 0x3F, 0x00}));
}

// The expected text is five characters for a width of 4, because the dot takes no display
// position.
TEST(QPXCompose, LiveValueKeepsItsTextUntilANewRecord)
{
    TLine l;
    l.Format.Digit = 4;
    l.Add(etIOSource, 0, 4, 1);
    l.Reader.Push(0, 3.0);
    std::string line;
    l.Encode(&line);
    EXPECT_EQ(line.substr(0, 5), "  3.0");
    l.Encode(&line);  // no new record: the previous text
    EXPECT_EQ(line.substr(0, 5), "  3.0");
    l.Reader.Push(0, 9.0, 0);  // an invalid last record leaves the positions blank
    EXPECT_EQ(l.Encode(), (Bytes{0x3F, 0x3F, 0x3F, 0x3F}));
    // A list tag shows its item's text.
    TTList<TIOListItem> items;
    items.Add(TIOListItem{"ON", 1});
    l.IO.ListItems = &items;
    l.IO.ReadListItem = &ReadTTListItem<TIOListItem>;
    // 1.7 finds the item built with 1, so the fraction is cut; rounding would look for 2.
    l.Reader.Push(0, 1.7);
    l.Encode(&line);
    EXPECT_EQ(line.substr(0, 4), "  ON");
    EXPECT_EQ(GetListText(&l.IO, 5), "");
}

// A live value goes to the display rounded half away from zero, as the screens show it; a text
// the operator typed goes as typed.
TEST(QPXCompose, ValuesAtHalvesRoundAwayFromZeroAndTypedTextStaysAsTyped)
{
    // 2.675 and 1.005 are stored slightly below the written value and 0.125 is an exact tie, so
    // plain printf rounding would give 2.67, 1.00 and 0.12. These cases fail if the composer falls
    // back to it.
    const struct {
        double Value;
        const char* Text;
        Bytes Sent;
    } cases[] = {
        {2.675, " 2.68", {0x3F, 0x42, 0x06, 0x08}},
        {1.005, " 1.01", {0x3F, 0x41, 0x00, 0x01}},
        {0.125, " 0.13", {0x3F, 0x40, 0x01, 0x03}},
        {-2.675, "-2.68", {0x2D, 0x42, 0x06, 0x08}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        TLine l;
        l.IO.Decimals = 2;
        l.Format.Digit = 4;
        l.Add(etIOSource, 0, 4, 1);
        l.Reader.Push(0, c.Value);
        std::string line;
        EXPECT_EQ(l.Encode(&line), c.Sent);
        EXPECT_EQ(line.substr(0, 5), c.Text);
    }
    TLine typed;
    typed.Format.Digit = 4;
    // Five characters fit a width of 4 since the dot folds into the 2, so nothing is rounded or
    // cut.
    typed.Add(etUser, 0, 4, 1, "2.675");
    EXPECT_EQ(typed.Encode(), (Bytes{0x42, 0x06, 0x07, 0x05}));
}

TEST(QPXCompose, DisplayWidthLeavesOutIsolatedDots)
{
    EXPECT_EQ(DisplayWidth("12.5"), 3);
    // Two dots side by side each count, so the width stays at 4.
    EXPECT_EQ(DisplayWidth("1..2"), 4);
    EXPECT_EQ(DisplayWidth(""), 0);
}

TEST(QPXTime, TwelveHourFormatsAndWidths)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so month 2 prints as 03.
    t.tm_year = 2001 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 55;
    EXPECT_EQ(GetTimeText(12, t), "01:05 PM");
    EXPECT_EQ(GetTimeText(13, t), "01:05:55 PM");
    EXPECT_EQ(GetTimeText(4, t), "2001-03-14 01:05:55 PM");
    EXPECT_EQ(GetTimeText(0, t), "01-03-14");
    EXPECT_EQ(GetTimeText(8, t), "03/14/01");
    t.tm_hour = 12;
    EXPECT_EQ(GetTimeText(12, t), "12:05 AM");  // noon prints as 12 AM
    t.tm_hour = 0;
    EXPECT_EQ(GetTimeText(12, t), "00:05 AM");
    EXPECT_EQ(TimeWidth(13), 11);
    // A width is an upper bound, not the exact length: format 4 printed 22 characters above and
    // reserves 24. Hence the loop below checks with "at most".
    EXPECT_EQ(TimeWidth(4), 24);
    for (int f = 0; f < kTimeFormats; ++f)
        EXPECT_LE(static_cast<int>(GetTimeText(f, t).size()), TimeWidth(f)) << f;
}
