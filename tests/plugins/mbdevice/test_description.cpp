// Description files read into the model: one table of fixtures, each checked where it matters.
#include "MbDeviceTestSupport.h"

#include "DeviceXMLData.h"
#include "PanelLines.h"
#include "ProgramFolder.h"
#include "TraceReader.h"
#include "WaitFor.h"
#include "model/ClsDeviceBase.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <vector>

using namespace mbdev;
using mbtest::Params;

namespace {

// Builds one register parameter with read function 3, write function 2 and a size of one register.
// The text in extra lands after the fixed fields and is how a case adds a default, limits, a list
// or a check mark.
std::string Reg(const std::string& name, int address, const std::string& extra = {}, int paramType = 4)
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(paramType) +
           "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra +
           "</P>";
}

// A category entry: it takes up a row and a place in the parameter list but names no register, so
// it counts in the indexes used below without adding an address.
std::string Category(const std::string& name) { return "<C><PropType>0</PropType><Name>" + name + "</Name></C>"; }

// Builds a parameter of type 10 that always describes eight bits, of which the loader should keep
// those listed in used. Bit 5 is left without a name and bit 3 defaults to on, so the fallback
// name and the default can be checked through any field that uses these bits.
std::string BitField(const std::string& name, int address, std::initializer_list<int> used, const std::string& extra = {})
{
    std::string bits;
    for (int n = 0; n < 8; ++n) {
        const bool use = std::find(used.begin(), used.end(), n) != used.end();
        bits += "<B><Name>" + (n == 5 ? std::string() : "b" + std::to_string(n)) + "</Name><Use>" + (use ? "1" : "0") +
                "</Use><Off>off</Off><On>on</On><Default>" + (n == 3 ? "1" : "0") + "</Default></B>";
    }
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>10</ParamType><Address>" +
           std::to_string(address) + "</Address><R>4</R><Size>1</Size>" + extra + "<Bits>" + bits + "</Bits></P>";
}

// One fixture: the name shown on failure, the complete text of the description file, and the
// checks to run on the single device description it yields.
struct TCase {
    const char* Name;
    std::string Text;
    std::function<void(TDeviceBase& d)> Check;
};

TDeviceBase& Only(TDeviceXML& e)
{
    EXPECT_EQ(e.Bases.Count, 1);
    return *e.Bases.Items[0];
}

// Takes the addresses in row order, so a comparison checks the order in which a selector's items
// repeat the parameters as well as the numbers themselves.
std::vector<int> Addresses(const TParamProp& g)
{
    std::vector<int> out;
    for (const TParamUI& r : g.Rows)
        out.push_back(r.Address);
    return out;
}

std::vector<std::string> Names(const TTList<TMBParamList*>& list)
{
    std::vector<std::string> out;
    for (TMBParamList* p : list)
        out.push_back(p->Name);
    return out;
}

}  // namespace

TEST(Description, FixtureTable)
{
    const mbtest::TDevFolder folder;
    // Indexes such as 8 + 1 recur in these checks: a description starts with eight built-in
    // general rows, and the row of parameter i comes at 8 + i. Changing the number of built-in
    // rows moves all of those expectations.
    const std::vector<TCase> cases = {
        {"defaults", Params("", "HWVer=\"3\" Check=\"A\""),
         [](TDeviceBase& d) {
             EXPECT_EQ(d.HWVer, 3);
             EXPECT_EQ(d.SWVer, 0);
             EXPECT_EQ(d.Check, "A");
             EXPECT_EQ(d.DevInfo->MaxAddress, 1);
             EXPECT_EQ(d.DevInfo->FrameInterval, 30);
             EXPECT_EQ(d.DevInfo->StartAddress, 0);
             // Compare the next case: without a Mask element the address is 0, while a Mask that
             // lacks its address attribute gives -1.
             EXPECT_EQ(d.MaskAddr, 0) << "no Mask element";
             EXPECT_EQ(d.Params.Count, 0);
             ASSERT_EQ(d.TemplateProps.Count, 8);
             EXPECT_STREQ(d.TemplateProps[0]->Name, "General");
             EXPECT_EQ(d.TemplateProps[0]->Kind, pkCategory);
             EXPECT_STREQ(d.TemplateProps[5]->Name, "Frame Time");
             EXPECT_STREQ(d.TemplateProps[5]->Min, "4");
             EXPECT_STREQ(d.TemplateProps[5]->Max, "5000");
             EXPECT_STREQ(d.TemplateProps[4]->Value, "1000");
             EXPECT_EQ(d.GeneralRowCount, 8);
             for (const TParamProp& g : d.ParamProps)
                 EXPECT_EQ(g.Params.Count, 0);
             // The scan range ends at the highest address, which defaults to 1 here; the next case
             // sets it to 12 and expects a scan end of 12.
             EXPECT_EQ(d.ScanStart, 1);
             EXPECT_EQ(d.ScanEnd, 1);
         }},
        {"lists by position",
         Params("<Device><MaxAddress>12</MaxAddress><Supported><A>3;5;x</A><Z>0;;2</Z></Supported>"
                "<SyncProp><x>4</x><y>no</y></SyncProp><ActProp><q>7</q></ActProp>"
                "<ModelList Adapt=\"1\"><M>GM-1</M><Other>GM-2</Other></ModelList>"
                "<Mask Password=\"9\"><E Type=\"1\"><FullName>f</FullName><Addr>40</Addr><Bit>3</Bit></E>"
                "<E Type=\"0\"><Addr>41</Addr></E></Mask>"
                "<UserGroup start_addr=\"10\" num=\"4\"><U><Type>1</Type><Value>5</Value></U></UserGroup></Device>"
                "<Param><Anything>" + Category("c").substr(3, Category("c").size() - 7) + "</Anything>" +
                Reg("r", 1) + "</Param>"),
         [](TDeviceBase& d) {
             // Each child fills four places, whatever its tag is called. "3;5;x" gives 3, 5, -1
             // for the text that is no number and -1 for the missing fourth; "0;;2" gives 0, -1
             // for the empty part, 2 and -1. A real 0 thus stays distinct from an absent value.
             EXPECT_EQ(std::vector<int>(d.Supported.begin(), d.Supported.end()),
                       (std::vector<int>{3, 5, -1, -1, 0, -1, 2, -1}));
             EXPECT_EQ(std::vector<int>(d.SyncProp.begin(), d.SyncProp.end()), (std::vector<int>{4, -1}));
             EXPECT_EQ(d.ActProp.Count, 1);
             EXPECT_TRUE(d.Adapt);
             ASSERT_EQ(d.ModelNames.Count, 2);
             EXPECT_EQ(d.ModelNames[1], "GM-2");
             EXPECT_EQ(d.MaskAddr, -1) << "Mask without MbAddr";
             EXPECT_EQ(d.MaskPassword, 9);
             EXPECT_EQ(d.MaskAccessEnd, -1);
             ASSERT_EQ(d.Masks.Count, 2);
             // The first entry is of type 1 and keeps its register and bit. The second also
             // carries an address, 41, but its type is 0, so that address is dropped.
             EXPECT_EQ(d.Masks[0].Addr, 40);
             EXPECT_EQ(d.Masks[0].Bit, 3);
             EXPECT_EQ(d.Masks[1].Addr, 0) << "an entry of type 0 has no register";
             EXPECT_EQ(d.UserGroupAddr, 10);
             EXPECT_EQ(d.UserGroupNum, 4);
             ASSERT_EQ(d.UserGroups.Count, 1);
             EXPECT_EQ(d.UserGroups[0].Value, 5);
             // The category here has its own 3-character opening and 4-character closing tag cut
             // off and is wrapped in a tag called Anything, to show that an entry is recognised by
             // its PropType.
             EXPECT_EQ(Names(d.Params), (std::vector<std::string>{"c", "r"})) << "any tag name is an entry";
             EXPECT_EQ(d.ScanEnd, 12);
         }},
        {"StartAddress and selector replication",
         Params("<Device><StartAddress>1</StartAddress></Device><Param>" + Category("c1") +
                "<S><PropType>1</PropType><Name>Channel</Name><Default>1</Default><List>"
                "<I><Name>CH1</Name><Data>100</Data></I><I><Name>CH2</Name><Data>200</Data></I></List></S>" +
                Reg("a", 5) + Reg("b", 6) + Category("c2") + Reg("c", 10) + "</Param>"),
         [](TDeviceBase& d) {
             // The list holds c1, Channel, a, b, c2 and c, in this order; the indexes below refer
             // to these places.
             ASSERT_EQ(d.Params.Count, 6);
             TMBParamList* sel = d.Params[1];
             // The start address is taken off the selector's items, 100 - 1 = 99 and 200 - 1 =
             // 199. The parameters that follow the selector keep their own address as an offset,
             // so the start address is subtracted once and not twice.
             EXPECT_EQ(sel->Values[0].Value, 99);
             EXPECT_EQ(sel->Values[1].Value, 199);
             EXPECT_EQ(d.Params[2]->Address, 5) << "an offset from the selector item";
             EXPECT_TRUE(d.Params[2]->FollowsSelector);
             EXPECT_EQ(d.Params[2]->Selector, sel);
             EXPECT_EQ(d.Params[5]->Address, 9) << "less StartAddress after a category";
             EXPECT_FALSE(d.Params[5]->FollowsSelector);
             EXPECT_EQ(d.Params[5]->Selector, nullptr);
             // Each parameter under the selector gets one row per item: a gives 99 + 5 = 104 and
             // 199 + 5 = 204, b gives 105 and 205. The category c2 ends the selector's reach, so c
             // has the single row 10 - 1 = 9.
             EXPECT_EQ(Addresses(d.ParamProps[pgAll]), (std::vector<int>{104, 204, 105, 205, 9}));
             EXPECT_EQ(d.ParamProps[pgAll].Rows[1].ItemText, "CH2");
             EXPECT_EQ(d.TemplateProps.Count, 8 + 6);
             TPropValue* selRow = d.TemplateProps[8 + 1];
             EXPECT_EQ(selRow->Kind, pkList);
             EXPECT_TRUE(selRow->Bold);
             // The selector's default of 1 is a position counted from 0, so CH2 is the chosen
             // item.
             EXPECT_EQ(selRow->ItemIndex, 1);
             EXPECT_EQ(selRow->ItemCount(), 2);
             EXPECT_EQ(d.Params[5]->PropIndex, 8 + 5);
             // Parameter b owns rows 2 and 3 of the group, after the two rows of a, and the index
             // kept is that of the later one.
             EXPECT_EQ(d.Params[3]->GroupIndex, 3) << "the parameter's last row in group 0";
         }},
        {"strict Data and row values",
         Params("<Param>" +
                Reg("list", 1, "<Default>2</Default><List><I><Name>x</Name><Data>0</Data></I><I><Name>y</Name>"
                               "<Data>1</Data></I></List>", 0) +
                Reg("value", 2, "<Default>12.5</Default><Min></Min>", 3) +
                Reg("float", 3, "<Min></Min>", 7) +
                "<P><PropType>2</PropType><Name>ro</Name><ParamType>4</ParamType><R>4</R><W>0</W>"
                "<Address>10</Address></P>"
                "<P><PropType>2</PropType><Name>w</Name><ParamType>4</ParamType><R>0</R><W>1</W>"
                "<Address>10</Address><CheckRange>0</CheckRange></P></Param>"),
         [](TDeviceBase& d) {
             ASSERT_EQ(d.Params.Count, 5);
             EXPECT_EQ(d.TemplateProps[8]->ItemIndex, 2) << "empty Data: the default item";
             EXPECT_EQ(d.TemplateProps[9]->Kind, pkEdit);
             EXPECT_STREQ(d.TemplateProps[9]->Value, "12.5");
             // An empty minimum becomes "0" for type 3, while the float of type 7 in the next
             // check keeps it empty.
             EXPECT_EQ(d.Params[1]->MinValue.Text, "0");
             EXPECT_EQ(d.Params[2]->MinValue.Text, "") << "a float keeps an empty Min";
             // Row 11 is 8 + 3, the parameter whose write function is 0: what cannot be written is
             // shown as static text and not as an edit field.
             EXPECT_EQ(d.TemplateProps[11]->Kind, pkStatic);
             // The reference number depends on the function code as well as the address: register
             // 10 read with function 4 becomes 30010, while the parameter with no read function
             // and write function 1 stays at 10.
             EXPECT_EQ(d.Params[3]->MbRef, 30010 - 0);
             EXPECT_EQ(d.Params[4]->MbRef, 10);
             EXPECT_TRUE(d.Params[0]->CheckRange);
             EXPECT_FALSE(d.Params[4]->CheckRange);
         }},
        {"bit fields",
         Params("<Param>" + Reg("before", 1) + BitField("alarms", 2, {0, 3, 7}) + Reg("after", 3) +
                BitField("io bits", 4, {1, 5}) + BitField("unused", 5, {}) + "</Param>"
                "<IOList><I>0</I><I>3</I><I>2</I></IOList>"),
         [](TDeviceBase& d) {
             // Each bit field is replaced in place by its used bits, five entries becoming seven.
             // The field with no used bit disappears altogether, and the bit without a name is
             // called by its number.
             EXPECT_EQ(Names(d.Params),
                       (std::vector<std::string>{"before", "b0", "b3", "b7", "after", "b1", "Bit 5"}));
             // Entry 3 is b7, the last bit of the first field. BitCount is the number of used bits
             // in that field, 3, while BitIndex is the bit's place in the register, 7, and not its
             // rank among the used ones.
             EXPECT_EQ(d.Params[3]->BitCount, 3);
             EXPECT_EQ(d.Params[3]->BitIndex, 7);
             EXPECT_EQ(d.Params[3]->ParamType, dtOneBit);
             EXPECT_EQ(d.Params[4]->PropIndex, 8 + 4) << "later rows stay at GeneralRowCount + index";
             // The rows follow the expanded list: seven parameters after the eight general rows,
             // with no row left over for the bit fields themselves.
             EXPECT_EQ(d.TemplateProps.Count, 8 + 7);
             EXPECT_STREQ(d.TemplateProps[8 + 2]->Name, "b3");
             EXPECT_EQ(d.TemplateProps[8 + 2]->ItemIndex, 1) << "default on";
             EXPECT_FALSE(d.TemplateProps[8 + 2]->Enabled);
             EXPECT_EQ(d.TemplateProps[8 + 2]->Kind, pkList);
             EXPECT_EQ(d.TemplateProps[8 + 5]->Kind, pkListStatic) << "bits of an IO bit field are read-only";
             // The IO list's numbers 0, 3 and 2 count the entries as written in the file, before
             // the bit fields are expanded: before, the IO bit field and after. Its order is kept
             // too, so after comes last here.
             EXPECT_EQ(Names(d.IOParams), (std::vector<std::string>{"before", "b1", "Bit 5", "after"}))
                 << "the bits take the bit field's place among the IO points";
             // The group holds the same four points but in the order of the parameter list, where
             // after precedes the bits of the second field. Code that needs the file's own IO
             // order has to use IOParams.
             EXPECT_EQ(Names(d.ParamProps[pgIO].Params), (std::vector<std::string>{"before", "after", "b1", "Bit 5"}));
             EXPECT_EQ(d.ParamProps[pgNotIO].Params.Count, 3);
         }},
        {"IOList naming a bit field twice",
         Params("<Param>" + BitField("bits", 2, {0, 1}) + Reg("r", 3) + "</Param>"
                "<IOList><I>0</I><I>0</I><I>1</I><I>1</I><I>-4</I><I>x</I></IOList>"),
         [](TDeviceBase& d) {
             // Naming an entry again adds nothing: 0, 0, 1, 1 gives the two bits once and r once.
             // The negative number and the text are skipped without losing the valid ones.
             EXPECT_EQ(Names(d.IOParams), (std::vector<std::string>{"b0", "b1", "r"}));
             EXPECT_EQ(d.ParamProps[pgIO].Params.Count, 3);
         }},
        {"groups 1 to 4",
         Params("<ParamChk>" + Reg("model", 1, "<ParamType>8</ParamType>") +
                Reg("version", 7, "<ValueAct>2</ValueAct><Default>v1</Default>") + "</ParamChk><Param>" +
                Reg("id", 1, "<ValueAct>1</ValueAct>") + Reg("pv", 2) + Reg("sp", 3) + "</Param><IOList><I>1</I></IOList>"),
         [](TDeviceBase& d) {
             // Splits the ordinary parameters by the IO list, which names entry 1, pv. The two
             // children of the check section belong to neither group; they are held in ParamChk1
             // and ParamChk2.
             EXPECT_EQ(Names(d.ParamProps[pgNotIO].Params), (std::vector<std::string>{"id", "sp"}));
             EXPECT_EQ(Names(d.ParamProps[pgIO].Params), (std::vector<std::string>{"pv"}));
             // Parameter id is in this group because of its ValueAct of 1, and it stays in the
             // group of non-IO parameters as well; a parameter may belong to several groups.
             ASSERT_EQ(d.ParamProps[pgCheck].Params.Count, 1);
             EXPECT_EQ(d.ParamProps[pgCheck].Params[0]->Name, "id");
             EXPECT_EQ(d.ParamProps[pgCheck].Rows[0].GroupIndex, 0);
             ASSERT_EQ(d.ParamProps[pgAfterCheck].Params.Count, 1) << "the fallback row of the only candidate";
             // No ordinary parameter has a ValueAct of 2, so the group falls back on the second
             // check entry. The pointer is to the description's own member, not to an element of
             // the parameter list.
             EXPECT_EQ(d.ParamProps[pgAfterCheck].Params[0], &d.ParamChk2);
             const TParamUI& fb = d.ParamProps[pgAfterCheck].Rows[0];
             // The fallback has no place in the parameter list, so both indexes are -1 and must
             // not be used to look anything up. Its address 7 and its text "v1" come straight from
             // the check entry.
             EXPECT_EQ(fb.GroupIndex, -1);
             EXPECT_EQ(fb.ParamIndex, -1);
             EXPECT_EQ(fb.ItemIndex, 0);
             EXPECT_EQ(fb.Address, 7);
             EXPECT_EQ(fb.ValueText, "v1");
             EXPECT_EQ(d.ParamChk1.Name, "model");
         }},
        {"ParamChk with three children",
         Params("<ParamChk>" + Reg("a", 1) + Reg("b", 2, "<ValueAct>1</ValueAct>") + Reg("c", 3) + "</ParamChk>"),
         [](TDeviceBase& d) {
             // Two children fill the check slots in the case above; with three the second slot
             // stays empty. The ValueAct of 1 on the middle child does not make it a candidate,
             // since it is not among the ordinary parameters.
             EXPECT_EQ(d.ParamChk2.Name, "");
             EXPECT_EQ(d.ParamProps[pgCheck].Params.Count, 0);
         }},
        {"a bit field as check candidate",
         Params("<Param>" + BitField("status", 2, {0, 2}, "<ValueAct>1</ValueAct>") + "</Param>"
                "<IOList><I>0</I><I>0</I></IOList>"),
         [](TDeviceBase& d) {
             EXPECT_EQ(d.ParamProps[pgCheck].Params.Count, 0) << "the bit field is gone; its bits are no candidates";
             EXPECT_EQ(Names(d.IOParams), (std::vector<std::string>{"b0", "b2"}));
         }},
        {"the 40-item act limit",
         [] {
             // Forty-five entries are five more than an act keeps. The surplus is cut off without
             // failing the load, and index 39 is the last one to survive.
             std::string list1, list2;
             for (int i = 0; i < 45; ++i) {
                 list1 += "<V>" + std::to_string(i) + "</V>";
                 list2 += "<V><name>n" + std::to_string(i) + "</name><value>v" + std::to_string(i) + "</value></V>";
             }
             return Params("<Device><Model><M Name=\"AB\" Type=\"2\"><D Name=\"A1\" ActMode=\"1\" Mode=\"1\">"
                           "<A Index=\"3\" Mode=\"1\"><List>" + list1 + "</List></A>"
                           "<A Index=\"4\" Mode=\"2\"><List>" + list2 + "</List></A>"
                           "<A Index=\"5\" Mode=\"3\"><Decimal><mode>1</mode><decimal>2</decimal></Decimal></A>"
                           "</D><D Name=\"B\"/></M></Model></Device>");
         }(),
         [](TDeviceBase& d) {
             ASSERT_EQ(d.Models.Count, 1);
             EXPECT_EQ(d.Models[0].Type, 2);
             ASSERT_EQ(d.Models[0].Details->Count, 2);
             const TMBModelInfo::TDetail& det = (*d.Models[0].Details)[0];
             EXPECT_EQ(det.Mode, 1);
             ASSERT_EQ(det.Acts->Count, 3);
             EXPECT_EQ((*det.Acts)[0].Count, 40);
             EXPECT_EQ((*det.Acts)[0].Values[39], 39);
             EXPECT_EQ((*det.Acts)[1].Count, 40);
             // A mode 2 entry has a name and a value, n39 and v39 at this index; the text kept is
             // the value.
             EXPECT_EQ((*det.Acts)[1].Texts[39], "v39");
             // A mode 3 act has no list. Its mode and number of decimals sit in the first two
             // values, 1 and 2, while Count stays 0, so Count does not tell whether those two are
             // filled.
             EXPECT_EQ((*det.Acts)[2].Values[0], 1);
             EXPECT_EQ((*det.Acts)[2].Values[1], 2);
             EXPECT_EQ((*det.Acts)[2].Count, 0);
             EXPECT_EQ((*d.Models[0].Details)[1].Acts, nullptr) << "ActMode 0 has no acts";
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The entry owns the description handed to the check, so it is kept in a local for the
        // whole turn. The cases share one file name, each overwriting the file of the one before.
        auto entry = mbtest::LoadEntry(folder.Write("case.dev", c.Text));
        ASSERT_TRUE(entry);
        c.Check(Only(*entry));
    }
}

// A description's register addresses, less its start address, lie within 0 ~ 65535 with every
// register of the value, and a list item's value fits its one register (-32768 ~ 65535): what
// asks for more is refused at load, one panel line each naming the file, the parameter and what
// it asked for; the rest of the description loads. Nothing is cut into another register.
TEST(Description, RegistersOutsideTheAddressSpaceAndWideListValuesAreRefusedNamed)
{
    const mbtest::TDevFolder folder;
    // Puts the start address first and lets a case add further elements, such as a mask or a user
    // group, inside the same device element.
    const auto device = [](int start, const std::string& extra) {
        return "<Device><StartAddress>" + std::to_string(start) + "</StartAddress>" + extra + "</Device>";
    };
    // A parameter of type 0 whose two list items carry the values under test; the item names
    // differ so that the refusal line can be seen to name the right one.
    const auto list = [](int a, int b) {
        return "<P><PropType>2</PropType><Name>l</Name><ParamType>0</ParamType><Address>5</Address><R>3</R><W>2</W>"
               "<Size>1</Size><List><I><Name>a</Name><Data>" + std::to_string(a) + "</Data></I><I><Name>big</Name><Data>" +
               std::to_string(b) + "</Data></I></List></P>";
    };
    // Turns the one-register parameter into a two-register one by replacing the seven characters
    // of its size field, opening tag and digit, found by search.
    const auto wide = [](int address) {
        std::string r = Reg("r", address);
        return r.replace(r.find("<Size>1"), 7, "<Size>2");
    };
    // A selector with one item. A parameter placed after it has its address added to the item's,
    // which lets the sum leave the range although each part is within it.
    const auto selector = [](int item) {
        return "<S><PropType>1</PropType><Name>s</Name><ParamType>0</ParamType><List><I><Name>one</Name><Data>" +
               std::to_string(item) + "</Data></I></List></S>";
    };
    // The limits are tested from both sides and after the subtraction: with a start address of 1,
    // 65536 is register 65535 and loads, whereas 65537 would be 65536 and 0 would be -1. A
    // selector item of 65534 with offset 1 just fits; with 65535 the line names the parameter, not
    // the selector. A user group of 4 from 65535 less 1 would run to 65537 and is refused.
    const struct {
        int Start;
        std::string Params;
        int Address;          // of the last register row, when loaded
        const char* Refusal;  // empty: loaded
        // The empty default lets the cases that concern a parameter alone leave this field out.
        std::string Device = {};  // more of the Device element
    } cases[] = {
        {1, Reg("r", 65536), 65535, ""},
        {0, Reg("r", 65535), 65535, ""},
        {0, Reg("r", 0), 0, ""},
        {1, Reg("r", 1), 0, ""},
        {1, Reg("r", 65537), 0,
         "parameter \"r\" : register address 65537 (less the start address 1) is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, Reg("r", 65536), 0, "parameter \"r\" : register address 65536 is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, Reg("r", 70001), 0, "parameter \"r\" : register address 70001 is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, Reg("r", -1), 0, "parameter \"r\" : register address -1 is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {1, Reg("r", 0), 0, "parameter \"r\" : register address 0 (less the start address 1) is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {1, Reg("r", 400001), 0,
         "parameter \"r\" : register address 400001 (less the start address 1) is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, wide(65534), 65534, ""},
        {0, wide(65535), 0,
         "parameter \"r\" : register address 65535 with 2 registers is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, list(-32768, 65535), 5, ""},
        {0, list(0, 70000), 0,
         "parameter \"l\" : list item \"big\" has the value 70000, outside -32768 ~ 65535 of its register"
         ": it is never written"},
        {0, list(-32769, 1), 0,
         "parameter \"l\" : list item \"a\" has the value -32769, outside -32768 ~ 65535 of its register"
         ": it is never written"},
        {1, selector(70001) + Category("c") + Reg("r", 1), 0,
         "parameter \"s\" : register address 70001 (less the start address 1) is outside 0 ~ 65535"
         ": it is neither read nor written"},
        {0, selector(65534) + Reg("f", 1), 65535, ""},
        {0, selector(65535) + Reg("f", 1), 0, "parameter \"f\" : register address 65536 is outside 0 ~ 65535"
         ": it is neither read nor written"},
        // The mask's register, its entries' registers and its two access words.
        {1, Reg("r", 1), 0, "", "<Mask MbAddr=\"65536\" Password=\"65535\" AccessEnd=\"-32768\"/>"},
        {1, Reg("r", 1), 0, "the mask : register address 65537 (less the start address 1) is outside 0 ~ 65535"
         ": it is neither read nor written",
         "<Mask MbAddr=\"65537\"/>"},
        {1, Reg("r", 1), 0, "the mask : password 70000 is outside -32768 ~ 65535 of its register"
         ": the mask is neither opened nor closed",
         "<Mask MbAddr=\"10\" Password=\"70000\" AccessEnd=\"0\"/>"},
        {0, Reg("r", 1), 0, "the mask entry \"f\" : register address 70000 is outside 0 ~ 65535"
         ": it is neither read nor written",
         "<Mask><E Type=\"1\"><FullName>f</FullName><Addr>70000</Addr><Bit>3</Bit></E></Mask>"},
        {1, Reg("r", 1), 0,
         "the user group : register address 65535 (less the start address 1) with 4 registers is outside 0 ~ 65535"
         ": it is neither read nor written",
         "<UserGroup start_addr=\"65535\" num=\"4\"/>"},
        // Addresses and counts that are no number name no register.
        {0, Reg("r", 1), 0, "the mask : register address \"x1\" is not a number: it is neither read nor written",
         "<Mask MbAddr=\"x1\" Password=\"1\" AccessEnd=\"0\"/>"},
        {0, Reg("r", 1), 0,
         "the mask entry \"f\" : register address \"4e4\" is not a number: it is neither read nor written",
         "<Mask><E Type=\"1\"><FullName>f</FullName><Addr>4e4</Addr><Bit>3</Bit></E></Mask>"},
        {0, Reg("r", 1), 0, "the user group : register address \"abc\" is not a number: it is neither read nor written",
         "<UserGroup start_addr=\"abc\" num=\"4\"/>"},
        {0, Reg("r", 1), 0, "the user group : register count \"four\" is not a number: it is neither read nor written",
         "<UserGroup start_addr=\"10\" num=\"four\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Params);
        const std::string path =
            folder.Write("case.dev", Params(device(c.Start, c.Device) + "<Param>" + c.Params + "</Param>"));
        vqxtest::TPanelLines panel;
        TDeviceXML entry;
        // The panel is attached for the load alone and detached right after it, so the lines
        // compared below come from loading and from nothing done with the entry later.
        entry.Trace = &panel.Trace;
        const bool loaded = entry.Load(path);
        entry.Trace = nullptr;
        // The load has to succeed for the refused cases too: a bad register costs its own
        // parameter, mask or group and not the device.
        ASSERT_TRUE(loaded) << "the rest of the description is used";
        // Tests the first character: an empty refusal text means that the case must load without
        // any panel line.
        if (!*c.Refusal) {
            EXPECT_TRUE(panel.Lines.empty());
            const TParamProp& all = Only(entry).ParamProps[pgAll];
            ASSERT_GT(all.Rows.Count, 0);
            // Looks at the last row because some cases put a selector before the parameter; with
            // item 65534 and offset 1 that row is at 65535.
            EXPECT_EQ(all.Rows.Items[all.Rows.Count - 1].Address, c.Address);
            continue;
        }
        // Comparing the whole vector demands exactly one line, so a fault reported twice, or a
        // second complaint about the same parameter, fails as well.
        EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + path + " : " + c.Refusal + "|"}));
    }
}

// The registers a register parameter names, one reckoning for the load, the read and the write:
// Address is the first of Size registers, or under AddrUpDown 1 the last. An address or a count
// that is no number names no register (never register 0 in its place), and a Min..Max its register
// holds no value of is never written; each is refused at load with one panel line naming the file,
// the parameter and the text, and the rest of the description loads. Spans worked out by hand:
// a pair counted down from 1 is registers 0 and 1, from 65535 registers 65534 and 65535, from 0
// registers -1 and 0 (outside).
TEST(Description, RegisterAddressesCountsAndRangesAreReadOneWayOrRefusedNamed)
{
    const mbtest::TDevFolder folder;
    // Leaves out type, address and size on purpose, so that a case can give them wrongly or not at
    // all.
    const auto reg = [](const std::string& fields) {
        return "<P><PropType>2</PropType><Name>r</Name><R>3</R><W>2</W>" + fields + "</P>";
    };
    // A pair of registers whose address names the last one. The address is passed as text so that
    // the same helper could carry something that is no number.
    const auto down = [&](const std::string& address) {
        return reg("<ParamType>6</ParamType><Address>" + address + "</Address><Size>2</Size><AddrUpDown>1</AddrUpDown>");
    };
    // Takes the whole address element and not just its text, because one of the cases needs the
    // element to be missing.
    const auto u16 = [&](const std::string& address) {
        return reg("<ParamType>4</ParamType>" + address + "<Size>1</Size>");
    };
    // The size matters to the range check: for type 5 the range 40000 ~ 50000 is refused with one
    // register, which holds -32768 ~ 32767, and accepted with two.
    const auto ranged = [&](int type, const std::string& min, const std::string& max, int size = 1) {
        return reg("<ParamType>" + std::to_string(type) + "</ParamType><Address>5</Address><Size>" +
                   std::to_string(size) + "</Size><Min>" + min + "</Min><Max>" + max + "</Max>");
    };
    const char* const kNot = ": it is neither read nor written";
    // First is signed and 64 bits wide because a span that is refused is still reckoned out: the
    // pair counted down from 0 has First -1 and Count 2. For cases whose address or count is no
    // number, First and Count are fillers.
    const struct {
        std::string Param;
        int64_t First;  // of the span of its row, when it is held
        int Count;
        std::string Refusal;  // empty: loaded without a line
    } cases[] = {
        {down("1"), 0, 2, ""},
        {down("65535"), 65534, 2, ""},
        {down("0"), -1, 2, std::string("parameter \"r\" : register address 0 with 2 registers is outside 0 ~ 65535") + kNot},
        {u16("<Address>7</Address>"), 7, 1, ""},
        {u16("<Address> 7 </Address>"), 7, 1, ""},
        {u16("<Address>abc</Address>"), 0, 1, std::string("parameter \"r\" : register address \"abc\" is not a number") + kNot},
        {u16(""), 0, 1, std::string("parameter \"r\" : register address \"\" is not a number") + kNot},
        {u16("<Address>4e4</Address>"), 0, 1, std::string("parameter \"r\" : register address \"4e4\" is not a number") + kNot},
        {u16("<Address>99999999999</Address>"), 0, 1,
         std::string("parameter \"r\" : register address 99999999999 is outside 0 ~ 65535") + kNot},
        {reg("<ParamType>8</ParamType><Address>3</Address><Size>two</Size>"), 0, 1,
         std::string("parameter \"r\" : register count \"two\" is not a number") + kNot},
        // A register count left out is one register.
        {reg("<ParamType>4</ParamType><Address>3</Address>"), 3, 1, ""},
        {ranged(2, "0", "1000"), 5, 1, ""},
        {ranged(2, "300", "400"), 5, 1,
         "parameter \"r\" : its range 300 ~ 400 lies outside what its register holds, 0 ~ 255: it is never written"},
        {ranged(4, "-10", "-1"), 5, 1,
         "parameter \"r\" : its range -10 ~ -1 lies outside what its register holds, 0 ~ 65535: it is never written"},
        {ranged(3, "40000", "50000"), 5, 1,
         "parameter \"r\" : its range 40000 ~ 50000 lies outside what its register holds, -32768 ~ 32767: it is never "
         "written"},
        {ranged(5, "40000", "50000", 2), 5, 2, ""},
        // Limits are read as the unit reads them: "." the decimal point, blanks around allowed.
        {ranged(4, " 1 ", "20.5 "), 5, 1, ""},
        {ranged(4, "0,5", "20,9"), 5, 1,
         "parameter \"r\" : its Min \"0,5\" and Max \"20,9\" are not numbers: it is never written"},
        {ranged(3, "-5", "20,9"), 5, 1, "parameter \"r\" : its Max \"20,9\" is not a number: it is never written"},
        {ranged(5, "40000", "50000"), 5, 1,
         "parameter \"r\" : its range 40000 ~ 50000 lies outside what its register holds, -32768 ~ 32767: it is never "
         "written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Param);
        const std::string path = folder.Write("case.dev", Params("<Param>" + c.Param + "</Param>"));
        vqxtest::TPanelLines panel;
        TDeviceXML entry;
        entry.Trace = &panel.Trace;
        const bool loaded = entry.Load(path);
        entry.Trace = nullptr;
        ASSERT_TRUE(loaded) << "the rest of the description is used";
        if (c.Refusal.empty())
            EXPECT_TRUE(panel.Lines.empty());
        else
            EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + path + " : " + c.Refusal + "|"}));
        const TParamProp& all = Only(entry).ParamProps[pgAll];
        // A refused parameter keeps its row, so it remains visible in the model; whether it may be
        // read or written has to be asked of its span and not concluded from the row being there.
        ASSERT_EQ(all.Rows.Count, 1);
        // Asks for the span through the row's address, as the row's address already contains what
        // a selector or the start address did to the one in the file.
        const TRegisterSpan span = all.Params.Items[0]->Registers(all.Rows.Items[0].Address);
        // These refusals yield no meaningful span, so only Held is checked for them. The
        // eleven-digit address counts here too, although its text is a number, because it is far
        // beyond any register.
        const bool noNumber = c.Refusal.find("register address \"") != std::string::npos ||
                              c.Refusal.find("99999999999") != std::string::npos ||
                              c.Refusal.find("register count") != std::string::npos;
        // A range that its register cannot hold forbids writing but not reading, so such a
        // parameter still holds its registers. Held is false just for the refusals that say
        // neither read nor written.
        EXPECT_EQ(span.Held, c.Refusal.find("neither read") == std::string::npos);
        if (!noNumber) {
            EXPECT_EQ(span.First, c.First);
            EXPECT_EQ(span.Count, c.Count);
        }
    }
    // The mask's and the user group's registers that are no number: none, not register 0.
    auto entry = mbtest::LoadEntry(
        folder.Write("block.dev", Params("<Device><Mask MbAddr=\"x\" Password=\"1\" AccessEnd=\"0\"><E Type=\"1\">"
                                         "<FullName>f</FullName><Addr>abc</Addr></E></Mask>"
                                         "<UserGroup start_addr=\"\" num=\"4\"/></Device>")));
    ASSERT_TRUE(entry);
    const TDeviceBase& d = Only(*entry);
    // All three blocks give -1, for letters as well as for an empty text, so that no caller takes
    // them for register 0, which is a real address.
    EXPECT_EQ(d.MaskAddr, -1);
    ASSERT_EQ(d.Masks.Count, 1);
    EXPECT_EQ(d.Masks.Items[0].Addr, -1);
    EXPECT_EQ(d.UserGroupAddr, -1);
}

// The script of a description: a linked file, inline text, a missing link with inline text,
// and text that is not Base64. No runner library is present, so every flag stays 0.
TEST(Description, FourScriptSources)
{
    const mbtest::TDevFolder program;
    std::filesystem::create_directories(program.Folder + "Device/scripts");
    // The program folder is global to the process. Script links are looked up in the Device folder
    // below it, and it is set back at the end so that later tests do not find this one's files.
    vqx::SetProgramFolder(program.Folder);
    program.Write("Device/scripts/io.lua", "return 1");
    const std::string inline64 = "cmV0dXJuIDI=";  // "return 2"
    // Source is 1 for a linked file, 2 for inline text and 0 for no usable script. HasLink tells
    // whether the link is kept, which it is even when its file is missing, but not when the link
    // itself was refused.
    struct TScript {
        const char* Name;
        std::string Lua;
        int Source;
        std::string Script;
        bool HasLink;
    };
    // The linked case writes its path with a backslash, as files made on Windows do, and it must
    // still find the file created above. The two refused links point at that same existing file,
    // so it is the form of the link that rejects them and not a missing target.
    const TScript cases[] = {
        // The load leaves a linked file to the probe's runner: the text kept is the inline one.
        {"linked file", "<LUA FileLink=\"scripts\\io.lua\">" + inline64 + "</LUA>", 1, "return 2", true},
        {"inline text", "<LUA>" + inline64 + "</LUA>", 2, "return 2", false},
        {"missing file, inline text", "<LUA FileLink=\"none.lua\">" + inline64 + "</LUA>", 2, "return 2", true},
        {"not Base64", "<LUA>abc</LUA>", 0, "", false},
        {"a link leaving the folder", "<LUA FileLink=\"../Device/scripts/io.lua\"/>", 0, "", false},
        {"an absolute link", "<LUA FileLink=\"" + program.Folder + "Device/scripts/io.lua\"/>", 0, "", false},
    };
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    // Brings the reader up to date before the first load, so that lines left by earlier activity
    // are not counted against these cases.
    ASSERT_TRUE(trace.Sync());
    for (const TScript& c : cases) {
        SCOPED_TRACE(c.Name);
        auto entry = mbtest::LoadEntry(program.Write("s.dev", Params(c.Lua)));
        ASSERT_TRUE(entry);
        TDeviceBase& d = Only(*entry);
        // Source 0 alone does not mean a refused link, as the text that is not Base64 ends there
        // too; the link has to be present as well. That case must therefore produce no line about
        // a link.
        const bool refused = c.Source == 0 && c.Lua.find("FileLink") != std::string::npos;
        const std::vector<std::string> lines = trace.ModelLines();
        ASSERT_NE(lines.back(), "<nothing>");
        EXPECT_EQ(mbtest::Count(lines, "script link refused"), refused ? 1 : 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(d.LuaSource, c.Source);
        EXPECT_EQ(d.LuaScript, c.Script);
        // A script counts as present with either a link or decoded text. In the missing file case
        // both hold, and in the refused cases neither does.
        EXPECT_EQ(d.HasLuaScript(), c.HasLink || !c.Script.empty());
        EXPECT_EQ(d.LuaDll, nullptr) << "the runner is not kept after the load";
        EXPECT_FALSE(d.LuaReadItems || d.LuaWriteItems || d.LuaDAQRun || d.LuaIOGroup || d.LuaIOGroupResult);
    }
    vqx::SetProgramFolder({});
}

TEST(Description, LinksStayInsideTheirFolder)
{
    // Backslashes are treated as separators and turned into slashes. Two dots are refused as a
    // path part but allowed inside a file name, as in x..y.lua. Any climb is refused even if the
    // path would end up inside again, as sub\..\a.lua would, and so are rooted paths, drive
    // letters and an empty link.
    const struct {
        const char* Link;
        bool Ok;
        const char* Path;
    } cases[] = {
        {"a.lua", true, "/d/a.lua"},      {"sub\\a.lua", true, "/d/sub/a.lua"}, {"x..y.lua", true, "/d/x..y.lua"},
        {"../a.lua", false, ""},          {"sub/../../a.lua", false, ""},      {"sub\\..\\a.lua", false, ""},
        {"/etc/passwd", false, ""},       {"\\a.lua", false, ""},              {"C:\\a.lua", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(ResolveDeviceLink("/d/", c.Link, path), c.Ok) << c.Link;
        // The path is compared on success alone; after a refusal the test makes no promise about
        // what it holds.
        if (c.Ok) {
            EXPECT_EQ(path, c.Path);
        }
    }
}

TEST(Description, VersionsAndALegacyEncodedFileReadAlikeByCatalogueAndDevice)
{
    const mbtest::TDevFolder folder;
    // "온도계" in EUC-KR.
    const std::string korean = "\xBF\xC2\xB5\xB5\xB0\xE8";
    const std::string path = folder.Write(
        "legacy.dev", "<?xml version=\"1.0\" encoding=\"EUC-KR\"?><Dev><Version>"
                      "<A SWVer=\"1\"><Device><ProductName>" + korean + "</ProductName></Device></A>"
                      "<B SWVer=\"2\"><Device><ProductName>" + korean + "2</ProductName></Device></B>"
                      "<C SWVer=\"3\"/></Version></Dev>");
    auto entry = mbtest::LoadEntry(path);
    ASSERT_TRUE(entry);
    // Three children of the version element give three descriptions whatever their tags are
    // called, including the last one, which has no device element.
    ASSERT_EQ(entry->Bases.Count, 3);
    EXPECT_EQ(entry->Bases[1]->SWVer, 2);
    // The expected text is the same three syllables in UTF-8, three bytes each, so the name was
    // converted from the file's declared encoding and not copied byte by byte.
    EXPECT_EQ(entry->Bases[0]->DevInfo->ProductName, "\xEC\x98\xA8\xEB\x8F\x84\xEA\xB3\x84");
    // The catalogue reads the file through a class of its own. Its name must equal that of the
    // first description, or the same device would be listed under one name and opened under
    // another.
    TDeviceXMLData catalogue;
    ASSERT_TRUE(catalogue.Load(path));
    EXPECT_EQ(catalogue.ProductName, entry->Bases[0]->DevInfo->ProductName);

    // "Version" without children: an entry without descriptions.
    auto empty = mbtest::LoadEntry(folder.Write("empty.dev", "<Dev><Version/></Dev>"));
    // A file without versions loads successfully with zero descriptions, so callers have to look
    // at the count before taking the first one.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Bases.Count, 0);
}

TEST(Description, RowsOfAUnitAreRebuiltTrimmedAndRelabelled)
{
    const mbtest::TDevFolder folder;
    auto entry = mbtest::LoadEntry(folder.Write(
        "rows.dev", Params("<Param>" + Category("c1") + Reg("a", 1) + Category("c2") + Reg("b", 2) + Reg("c", 3) +
                           "</Param>")));
    ASSERT_TRUE(entry);
    TDeviceBase& d = Only(*entry);
    // Fills the working rows from the template rows. It is called before the checks below because
    // a new description has templates but no working rows yet.
    EXPECT_TRUE(d.ResetPropValues());
    ASSERT_EQ(d.PropValues.Count, d.TemplateProps.Count);
    // Index 9 is parameter a: eight general rows, then the category c1 at 8. The pointers differ,
    // so editing a working row leaves the template as it was.
    EXPECT_NE(d.PropValues[9], d.TemplateProps[9]) << "working rows are copies";
    EXPECT_STREQ(d.PropValues[9]->Name, "a");
    // Removes everything from the last category on: of the thirteen rows c2, b and c go, which
    // leaves the general rows, c1 and a.
    d.DelLastPropGroup();
    EXPECT_EQ(d.PropValues.Count, 8 + 2) << "the last category and its rows go";

    TTList<std::string> texts;
    // Three texts are too few to reach the captions, which start at position 33 of the list; the
    // first call must change nothing.
    for (int i = 0; i < 3; ++i)
        texts.Add("t" + std::to_string(i));
    d.SetGeneralTexts(&texts);
    EXPECT_STREQ(d.TemplateProps[1]->Name, "Device Name") << "a short section keeps the built-in captions";
    // Carries the list on to t40, 41 texts in all. The eight general rows take positions 33 to 40,
    // so this is the shortest list that covers the last of them.
    for (int i = 3; i < 41; ++i)
        texts.Add("t" + std::to_string(i));
    d.SetGeneralTexts(&texts);
    EXPECT_STREQ(d.TemplateProps[0]->Name, "t33");
    EXPECT_STREQ(d.TemplateProps[7]->Name, "t40");
    // The rows already copied are relabelled together with the templates, so a change of language
    // needs no new ResetPropValues.
    EXPECT_STREQ(d.PropValues[7]->Name, "t40");

    TDeviceBase none;
    EXPECT_FALSE(none.ResetPropValues()) << "both lists empty";
}

// With a runner present the load learns the script's flags and frees the runner again; read and
// write runs hold one runner from start to stop.
TEST(Description, ScriptRunnerIsHeldOnlyWhileNeeded)
{
    const mbtest::TDevFolder program;
    std::filesystem::create_directories(program.Folder + "Plugin");
    std::filesystem::create_directories(program.Folder + "Device");
    // Puts the fixture library where the program looks for its runner and under the name it
    // expects, so the code under test loads it by its normal route.
    std::filesystem::copy_file(std::string(VQX_FIXTURE_DIR) + "/FixtureLuaRunner.so",
                               program.Folder + "Plugin/Vqx_LuaRunner.so");
    // The test opens the same file for itself. The loader keeps one instance per library, so the
    // counter read through this handle is the one the program's runners change, and the library
    // stays loaded after the program has let go of it.
    void* mine = dlopen((program.Folder + "Plugin/Vqx_LuaRunner.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(mine) << dlerror();
    auto alive = reinterpret_cast<int (*)()>(dlsym(mine, "FixtureRunnersAlive"));
    ASSERT_TRUE(alive);
    vqx::SetProgramFolder(program.Folder);
    program.Write("Device/io.lua", "read group");

    {
        // "read daq" in Base64.
        auto entry = mbtest::LoadEntry(program.Write("s.dev", Params("<LUA>cmVhZCBkYXE=</LUA>")));
        ASSERT_TRUE(entry);
        TDeviceBase& d = Only(*entry);
        EXPECT_EQ(d.LuaSource, 2);
        // The fixture runner answers by the words in the script: "read daq" turns on reading and
        // the DAQ run and leaves writing off. The flags outlive the runner, which is already gone
        // at this point.
        EXPECT_TRUE(d.LuaReadItems);
        EXPECT_FALSE(d.LuaWriteItems);
        EXPECT_TRUE(d.LuaDAQRun);
        EXPECT_FALSE(d.LuaIOGroup) << "handed the text, not a file";
        EXPECT_EQ(d.LuaDll, nullptr);
        EXPECT_EQ(alive(), 0);

        // Starting a read run creates the runner and returns its answer, 7 with this fixture; a
        // write run returns 9. Stopping either gives 0, and the count of living runners has to go
        // back to 0 each time.
        EXPECT_EQ(d.SetLuaReadItems(true), 7);
        EXPECT_EQ(alive(), 1);
        EXPECT_EQ(d.SetLuaReadItems(false), 0);
        EXPECT_EQ(alive(), 0);
        EXPECT_EQ(d.SetLuaWriteItems(true), 9);
        EXPECT_EQ(d.SetLuaWriteItems(false), 0) << "stops through the read slot";
        EXPECT_EQ(alive(), 0);
        EXPECT_EQ(d.LuaDll, nullptr);
    }
    {
        auto entry = mbtest::LoadEntry(program.Write("f.dev", Params("<LUA FileLink=\"io.lua\"/>")));
        ASSERT_TRUE(entry);
        TDeviceBase& d = Only(*entry);
        EXPECT_EQ(d.LuaSource, 1);
        EXPECT_EQ(d.LuaScript, "") << "the file is read by the probe's runner, not by the load";
        EXPECT_TRUE(d.LuaIOGroup) << "handed the file";
        // Set against LuaIOGroup above, this shows which call was used: the runner was given the
        // path to open by itself.
        EXPECT_FALSE(d.LuaIOGroupResult) << "the runner got the path, not the text";
        // Started and deliberately never stopped, so that the end of this block destroys the
        // description while it still holds its runner.
        d.SetLuaReadItems(true);
        EXPECT_EQ(alive(), 1);
    }
    EXPECT_EQ(alive(), 0) << "destroying the description frees its runner";
    vqx::SetProgramFolder({});
    // The handle is closed last, after the final use of the function pointer taken from it.
    dlclose(mine);
}

// Scripts probed while another probe is under way have a short turn first, a quarter of the
// 300 ms bound: a sound one is answered while the probe ahead of it still holds its place, and one
// stopped at the short turn loads again with the whole bound, so the short turn changes no answer.
// A probe alone has its whole bound at once.
TEST(Description, ProbesBehindAnotherHaveAShortTurnAndThenTheWholeBound)
{
    // The bounds 75 and 300 expected below are derived from the default limit. With the variable
    // set they would be others, so the test stops here with a clear reason.
    ASSERT_EQ(std::getenv("VQX_SCRIPT_TIME_MS"), nullptr) << "the default limit of 300 ms";
    const mbtest::TDevFolder program;
    std::filesystem::create_directories(program.Folder + "Plugin");
    std::filesystem::copy_file(std::string(VQX_FIXTURE_DIR) + "/FixtureLuaRunner.so",
                               program.Folder + "Plugin/Vqx_LuaRunner.so");
    void* mine = dlopen((program.Folder + "Plugin/Vqx_LuaRunner.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(mine) << dlerror();
    // Lets go of scripts containing the word hold, which otherwise keep their probe running. The
    // test uses it to decide when the first probe may end.
    auto release = reinterpret_cast<void (*)()>(dlsym(mine, "FixtureReleaseHolds"));
    auto loadLog = reinterpret_cast<void (*)(char*, int)>(dlsym(mine, "FixtureLoadLog"));
    ASSERT_TRUE(release && loadLog);
    // Returns the fixture's list of loads, one "name@bound" entry ended by a blank for each time a
    // script was given to a runner.
    const auto logged = [&] {
        char text[4096];
        loadLog(text, sizeof text);
        return std::string(text);
    };
    vqx::SetProgramFolder(program.Folder);
    // Builds one file with a version per script, each with its own hardware number. The scripts
    // are given in plain words and encoded to Base64 here, so the cases stay readable.
    const auto write = [&](const std::string& name, const std::vector<const char*>& scripts) {
        std::string elements;
        for (size_t i = 0; i < scripts.size(); ++i) {
            const std::string v = "V" + std::to_string(i);
            elements += "<" + v + " HWVer=\"" + std::to_string(i) + "\" SWVer=\"0\"><LUA>" +
                        QByteArray(scripts[i]).toBase64().toStdString() + "</LUA></" + v + ">";
        }
        return program.Write(name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>" + elements +
                                       "</Version></Dev>");
    };
    {
        // The first probe holds its place until the end.
        TDeviceXML first;
        ASSERT_TRUE(first.Load(write("first.dev", {"read hold name:first"})));
        // The other scripts must be queued behind a probe that is really running, so the test
        // waits until its load is in the log before it goes on.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return logged().find("first@") != std::string::npos; }, 60000));
        // A quarter of 300 ms is 75 ms. The script needing 200 fails the short turn but fits the
        // whole bound, so it loads at the second attempt; those needing 100000 fit neither and are
        // refused after two turns; the sound one is done in its first turn and gets no second.
        const struct {
            const char* Script;
            bool Loads;
            const char* Turns;  // the loads' bounds, in their order
        } cases[] = {
            {"read needs:100000 name:hostile1", false, "hostile1@75 hostile1@300 "},
            {"read needs:100000 name:hostile2", false, "hostile2@75 hostile2@300 "},
            {"read needs:200 name:slow", true, "slow@75 slow@300 "},
            {"read name:sound", true, "sound@75 "},
        };
        std::vector<const char*> scripts;
        for (const auto& c : cases)
            scripts.push_back(c.Script);
        TDeviceXML behind;
        ASSERT_TRUE(behind.Load(write("behind.dev", scripts)));
        ASSERT_EQ(behind.Bases.Count, 4);
        // Waits for the last script in the file. It can be answered now only if the three slow
        // ones ahead of it were stopped at their short turn, since the first probe has not been
        // released.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return behind.Bases.Items[3]->EnsureScriptProbed(); }, 60000))
            << logged();
        EXPECT_FALSE(first.Bases.Items[0]->EnsureScriptProbed()) << "the first one still holds its place";
        // Must come after the check above, which relies on the first probe still being held. From
        // here on the remaining scripts can be brought to their final answers.
        release();
        ASSERT_TRUE(mbtest::ProbesAnswered(first, 60000));
        ASSERT_TRUE(mbtest::ProbesAnswered(behind, 60000)) << logged();
        // Taken once after both files are answered, so the turns of the scripts are all compared
        // against the same finished log.
        const std::string log = logged();
        // Gathers a script's entries in log order, each with its closing blank, so "slow@75
        // slow@300 " shows both the bounds and their sequence. The names have to stay distinct,
        // since the search is by plain text.
        const auto turnsOf = [&](const std::string& name) {
            std::string turns;
            for (size_t at = log.find(name + "@"); at != std::string::npos; at = log.find(name + "@", at + 1))
                turns += log.substr(at, log.find(' ', at) + 1 - at);
            return turns;
        };
        EXPECT_EQ(turnsOf("first"), "first@300 ") << "alone: its whole bound at once";
        EXPECT_TRUE(first.Bases.Items[0]->LuaReadItems);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(cases[i].Script);
            const TDeviceBase* d = behind.Bases.Items[i];
            // The script's name is whatever follows "name:", five characters, so it has to be the
            // last word of the script text.
            EXPECT_EQ(turnsOf(std::string(cases[i].Script).substr(std::string(cases[i].Script).find("name:") + 5)),
                      cases[i].Turns);
            // A script that was cut short and then succeeded must look like one that succeeded at
            // once, with its flag set and no refusal text. The two that ran out of time keep the
            // reason given at the whole bound.
            EXPECT_EQ(d->LuaReadItems, cases[i].Loads);
            if (cases[i].Loads)
                EXPECT_EQ(d->ScriptRefusal, "");
            else
                EXPECT_EQ(d->ScriptRefusal, "script:1: time limit reached");
        }
    }
    vqx::SetProgramFolder({});
    dlclose(mine);
}

// The panel's line for a description left without its script names a longer time as the remedy
// only where time stopped the script: a memory or instruction limit is not helped by it.
TEST(Description, TheRefusalLineNamesALongerTimeOnlyForATimeLimit)
{
    const char* const remedy = "; a script that needs more time than a call is given (300 ms of its own processor "
                               "time) runs when the program is started with a longer VQX_SCRIPT_TIME_MS (ms)";
    // Both wordings of a time limit are covered, the one with a script line in front and the one
    // where the worker was ended. The other three share the form of the first, so the choice has
    // to rest on the time limit's own words and not on the line number or on "limit reached".
    const struct {
        const char* Why;
        bool Remedy;
    } cases[] = {
        {"script:2: time limit reached", true},
        {"time limit reached: the script's worker was ended after 1600 ms", true},
        {"script:3: instruction limit reached", false},
        {"script:1: memory limit reached", false},
        {"script:2: finalizers are not allowed", false},
    };
    // The remedy text quotes the limit in force, 300 ms, so the comparison holds just while the
    // variable is not set.
    ASSERT_EQ(std::getenv("VQX_SCRIPT_TIME_MS"), nullptr) << "the default limit of 300 ms";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        const std::string base = std::string("loaded without its script: ") + c.Why +
                                 ". Its units read, write and run by the description alone; mend the script, then "
                                 "open the project again (or add the device again)";
        // The whole line is compared, so a remedy added to a memory or instruction limit fails the
        // test as surely as one missing from a time limit.
        EXPECT_EQ(ScriptRefusedLine(c.Why), c.Remedy ? base + remedy : base);
    }
}
