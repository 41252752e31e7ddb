// Description files: parameters by kind, selector scopes, the StartAddress shift, IOList, the
// four groups, the template and display rows, and the loads that fail; the unit's values and
// IO items built from them.
#include "BscDevice.h"
#include "BscTestSupport.h"
#include "BscUnit.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace bscdev;

namespace {

std::string Cat(const std::string& name) { return "<P><PropType>0</PropType><Name>" + name + "</Name></P>"; }

std::string Selector(const std::string& name, const std::string& values)
{
    return "<P><PropType>1</PropType><Name>" + name + "</Name><ParamType>0</ParamType><List>" + values +
           "</List><Default>0</Default></P>";
}

std::string Item(const std::string& name, const std::string& data) { return "<I><Name>" + name + "</Name><Data>" + data + "</Data></I>"; }

std::string Number(const std::string& name, const std::string& cmd, const std::string& extra = "<Read>1</Read>")
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>3</ParamType><SigType>0</SigType><CMD>" + cmd +
           "</CMD>" + extra + "</P>";
}

std::string IO(const std::vector<int>& idx)
{
    std::string s;
    for (int i : idx)
        s += "<IO>" + std::to_string(i) + "</IO>";
    return s;
}

// Parameters: 0 cat A, 1 selector CH (CH1, CH2), 2 selector ZN (Z1), 3 PV (IO), 4 SV, 5 cat B,
// 6 AL (IO), 7 list MODE, 8 command.
std::string Family()
{
    return Cat("A") + Selector("CH", Item("CH1", "1") + Item("CH2", "2")) + Selector("ZN", Item("Z1", "5")) +
           Number("PV", "X1", "<Read>1</Read><Min>-100</Min><Max>abc</Max><Unit>degC</Unit><Data></Data><Default>12.5</Default>") +
           Number("SV", "S1", "<Read>1</Read><Write>1</Write><Data>40</Data>") + Cat("B") +
           Number("AL", "A1", "<Read>1</Read><Bank>2</Bank>") +
           "<P><PropType>2</PropType><Name>MODE</Name><ParamType>0</ParamType><Write>1</Write><Read>1</Read><CMD>M1</CMD>"
           "<List>" + Item("off", "0") + Item("on", "7") + "</List><Data>x</Data><Default>1</Default></P>"
           "<P><PropType>3</PropType><Name>Run</Name><ExecutePath>run.exe</ExecutePath><Description>start</Description></P>";
}

TEST(BscDescription, SelectorsExpandInOrderAndACategoryEndsTheirScope)
{
    bsctest::TTempFile file(bsctest::Description(Family(), IO({3, 6, 6, -1}) + "<IO>x</IO>"));
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(file.Path())) << dev.LoadError;
    EXPECT_EQ(dev.ProductName, "BSC-T");
    EXPECT_EQ(dev.MaxAddress, 8);
    ASSERT_EQ(dev.Params.Count, 9);

    // Selector data shifted by StartAddress (1); a list parameter's data is not.
    EXPECT_EQ(dev.Params.Items[1]->ListValues.Items[1].Data, 1);
    EXPECT_EQ(dev.Params.Items[2]->ListValues.Items[0].Data, 4);
    EXPECT_EQ(dev.Params.Items[7]->ListValues.Items[1].Data, 7);

    // Group 0: PV and SV once per collected value of both selectors, in order; then AL, MODE alone.
    const TParamProp& g0 = dev.Groups[0];
    ASSERT_EQ(g0.Rows.Count, 8);
    const char* names[] = {"CH1", "CH2", "Z1", "CH1", "CH2", "Z1", "", ""};
    const int params[] = {3, 3, 3, 4, 4, 4, 6, 7};
    const int sel[] = {0, 1, 2, 0, 1, 2, -1, -1};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g0.Rows.Items[i].SelectorName, names[i]);
        EXPECT_EQ(g0.Rows.Items[i].ParamIndex, params[i]);
        EXPECT_EQ(g0.Rows.Items[i].SelectorIndex, sel[i]);
        EXPECT_EQ(g0.Rows.Items[i].Group0Pos, i);
    }
    EXPECT_EQ(dev.Params.Items[3]->Selector, dev.Params.Items[2]);
    EXPECT_EQ(dev.Params.Items[6]->Selector, nullptr);
    EXPECT_EQ(dev.Params.Items[3]->GroupPos, 2);
    // IO parameters in IOList order, twice when named twice; groups 1 and 2 split group 0.
    ASSERT_EQ(dev.IOParams.Count, 3);
    EXPECT_EQ(dev.IOParams.Items[1], dev.Params.Items[6]);
    EXPECT_EQ(dev.Groups[2].Rows.Count, 4);
    EXPECT_EQ(dev.Groups[1].Rows.Count, 4);
    ASSERT_EQ(dev.Groups[3].Params.Count, 1);
    EXPECT_EQ(dev.Groups[3].Params.Items[0], dev.Params.Items[3]);
    EXPECT_EQ(dev.ScanSetting.End, 8);

    // Template rows: nine general rows, then one per parameter.
    ASSERT_EQ(dev.TemplateRows.Count, 9 + 9);
    const TPropValue* pv = dev.TemplateRows.Items[9 + 3];
    EXPECT_EQ(pv->Kind, pkStatic);
    EXPECT_EQ(std::string(pv->Value), "12.5");  // empty Data shows the default
    EXPECT_EQ(pv->Category, 1);
    EXPECT_EQ(dev.Params.Items[3]->Min.Text, "-100");
    EXPECT_EQ(dev.TemplateRows.Items[9 + 4]->Kind, pkEdit);
    EXPECT_EQ(dev.TemplateRows.Items[9 + 5]->Category, 2);
    const TPropValue* mode = dev.TemplateRows.Items[9 + 7];
    EXPECT_EQ(mode->Kind, pkList);
    EXPECT_EQ(mode->ItemIndex, 1);  // non-numeric Data selects the default
    EXPECT_EQ(mode->ItemCount(), 2);
    EXPECT_TRUE(dev.TemplateRows.Items[9 + 1]->Bold);
    EXPECT_EQ(dev.TemplateRows.Items[9 + 8]->Kind, pkEditButton);
    EXPECT_EQ(std::string(dev.TemplateRows.Items[9 + 8]->Value), "start");

    // Display rows leave the last category out.
    ASSERT_TRUE(dev.ResetPropValues());
    EXPECT_EQ(dev.DisplayRows.Count, 9 + 5);
    EXPECT_EQ(dev.DisplayRows.Items[8]->ItemIndex, 0);

    // The unit: one record per parameter (grouped ones with a member per selector value),
    // values in group-0 order, IO items from group 2 with their names and activity words.
    TBSCUnit unit(1, &dev, 0);
    EXPECT_EQ(unit.ParamGroups.Count, 4);
    EXPECT_EQ(unit.ParamGroups.Items[0]->Members.Count, 3);
    ASSERT_EQ(unit.ParamValues.Count, 8);
    EXPECT_EQ(unit.ParamValues.Items[1]->GroupSlot, 1);
    EXPECT_EQ(unit.ParamValues.Items[0]->Active, -1);
    EXPECT_TRUE(unit.ParamValues.Items[0]->RangeSet);
    EXPECT_EQ(unit.ParamValues.Items[0]->RangeMax, -9999);
    EXPECT_EQ(unit.ParamGroups.Items[0]->Row, 9 + 3);
    ASSERT_EQ(unit.IOItems.Count, 4);
    EXPECT_EQ(unit.IOItems.Items[0].SourceName, "CH1.PV");
    EXPECT_EQ(unit.IOItems.Items[2].SourceName, "Z1.PV");
    EXPECT_EQ(unit.IOItems.Items[3].SourceName, "AL");
    EXPECT_EQ(unit.IOItems.Items[3].ParamIndex, 3);
    EXPECT_EQ(unit.IOItems.Items[0].AccessMode, 2);
    EXPECT_EQ(unit.IOItems.Items[0].MapName, "-1");
    EXPECT_EQ(unit.IOItems.Items[0].EnableState, &unit.ParamValues.Items[0]->Active);
    EXPECT_EQ(unit.IOItems.Items[3].EnableState, &unit.ParamValues.Items[6]->Active);
}

TEST(BscDescription, ConnectingAUnitBuildsTheDisplayRowsOnce)
{
    // One parameter category: the display rows are the nine general rows, and they stay.
    bsctest::TTempFile file(bsctest::Description(Cat("A") + Number("PV", "X1"), IO({1})));
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(file.Path()));
    TBSCUnit unit(1, &dev, 0);
    unit.SetConnect(true);
    EXPECT_EQ(unit.ConnectState, 1);
    EXPECT_EQ(dev.DisplayRows.Count, 9);
    EXPECT_EQ(std::string(dev.DisplayRows.Items[0]->Name), "General");
}

TEST(BscDescription, WithoutAParameterCategoryTheGeneralRowsStay)
{
    bsctest::TTempFile file(bsctest::Description(Number("PV", "X1") + Number("SV", "S1"), IO({0})));
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(file.Path()));
    ASSERT_TRUE(dev.ResetPropValues());
    EXPECT_EQ(dev.DisplayRows.Count, 9 + 2);
    // DelLastPropGroup itself cuts down to the last category, whatever it is.
    dev.DelLastPropGroup();
    EXPECT_EQ(dev.DisplayRows.Count, 0);
}

TEST(BscDescription, FailedLoads)
{
    struct TCase {
        const char* Name;
        std::string Text;
    };
    const TCase cases[] = {
        {"selector data", bsctest::Description(Cat("A") + Selector("CH", Item("CH1", "one")), "")},
        {"list data", bsctest::Description("<P><PropType>2</PropType><Name>M</Name><ParamType>9</ParamType><List>" +
                                               Item("a", "") + "</List></P>", "")},
        {"io index", bsctest::Description(Number("PV", "X1"), IO({1}))},
        {"xml", "<DeviceDescription><Params><Param>"},
        {"bank 16", bsctest::Description(Number("PV", "X1", "<Bank>16</Bank>"), "")},
        {"bank -1", bsctest::Description(Number("PV", "X1", "<Bank>-1</Bank>"), "")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bsctest::TTempFile file(c.Text);
        TBSCDevice dev;
        EXPECT_FALSE(dev.Load(file.Path()));
        EXPECT_FALSE(dev.LoadError.empty());
    }
    // The reason names the parameter and its bank.
    bsctest::TTempFile bank(bsctest::Description(Number("PV", "X1", "<Bank>16</Bank>"), ""));
    TBSCDevice dev;
    EXPECT_FALSE(dev.Load(bank.Path()));
    EXPECT_EQ(dev.LoadError, "parameter 0 \"PV\": Bank 16 is outside 0 to 15");
    // BCC frames carry no bank: a BCC family's banks are not checked.
    bsctest::TTempFile bcc(bsctest::Description(Number("PV", "X1", "<Bank>16</Bank>"), "", 1));
    TBSCDevice bccDev;
    EXPECT_TRUE(bccDev.Load(bcc.Path())) << bccDev.LoadError;
    // The last bank a CRC-8 frame can carry loads.
    bsctest::TTempFile fifteen(bsctest::Description(Number("PV", "X1", "<Bank>15</Bank>"), ""));
    TBSCDevice fifteenDev;
    EXPECT_TRUE(fifteenDev.Load(fifteen.Path())) << fifteenDev.LoadError;
    TBSCDevice missing;
    EXPECT_FALSE(missing.Load("/nonexistent/x.dev"));
    // A file far past the bound a description may have (50 MB, sparse) is refused by its size,
    // unread: 50 x 1048576 bytes against 16 x 1048576.
    bsctest::TTempFile huge(bsctest::Description(Number("PV", "X1"), ""));
    ASSERT_EQ(truncate(huge.Path().c_str(), 50 << 20), 0);
    TBSCDevice hugeDev;
    EXPECT_FALSE(hugeDev.Load(huge.Path()));
    EXPECT_EQ(hugeDev.LoadError, "the description file is 52428800 bytes, more than the 16777216 a description may have");
}

TEST(BscDescription, DefaultsAndAnEmptyIOList)
{
    bsctest::TTempFile file("<D><Params><Device/><Param>" + Number("PV", "X1", "<Min></Min>") + "</Param></Params></D>");
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(file.Path()));
    EXPECT_EQ(dev.MaxAddress, 1);
    EXPECT_EQ(dev.FrameInterval, 500);
    EXPECT_EQ(dev.ProtocolMode, 0);
    EXPECT_EQ(dev.Params.Items[0]->Min.Text, "0");
    EXPECT_EQ(dev.Params.Items[0]->Max.Text, "0");
    EXPECT_EQ(dev.Groups[2].Rows.Count, 0);
    EXPECT_EQ(dev.Groups[3].Params.Count, 0);
    TBSCUnit unit(1, &dev, 3);
    EXPECT_EQ(unit.IOItems.Count, 0);
    EXPECT_EQ(unit.ModelIndex, -1);
    EXPECT_EQ(unit.FrameTime, 500);
}

TEST(BscDescription, TheSampleDescription)
{
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(VQX_SOURCE_DIR "/samples/Device/TX4Controller.dev")) << dev.LoadError;
    EXPECT_EQ(dev.ProductName, "TX-4 Temperature Controller");
    EXPECT_EQ(dev.ProtocolMode, 0);
    EXPECT_EQ(dev.Groups[0].Rows.Count, 3 * 4 + 2);
    EXPECT_EQ(dev.Groups[1].Rows.Count, 2);
    EXPECT_EQ(dev.Groups[2].Rows.Count, 3 * 4);
    ASSERT_TRUE(dev.ResetPropValues());
    // The general rows, then Loop, Channel, PV, SV, MV, Setup, Input type, Alarm delay, Commands and
    // Manual: the empty end group is the one left out.
    ASSERT_EQ(dev.DisplayRows.Count, 9 + 10);
    EXPECT_EQ(std::string(dev.DisplayRows.Items[17]->Name), "Commands");
    EXPECT_EQ(dev.DisplayRows.Items[17]->Kind, pkCategory);
    EXPECT_EQ(std::string(dev.DisplayRows.Items[18]->Name), "Manual");
    TBSCUnit unit(3, &dev, 0);
    ASSERT_EQ(unit.IOItems.Count, 12);
    EXPECT_EQ(unit.IOItems.Items[0].SourceName, "CH1.PV");
    EXPECT_EQ(unit.IOItems.Items[5].SourceName, "CH2.SV");
    EXPECT_EQ(unit.IOItems.Items[5].SignalKind, 1);
    EXPECT_EQ(unit.IOItems.Items[5].AccessMode, 3);
    EXPECT_EQ(unit.IOItems.Items[11].UnitText, "%");
}

}  // namespace
