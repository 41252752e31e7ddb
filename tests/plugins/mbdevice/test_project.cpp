// The device plug-in's element in the project: devices, units and their DAQ-list points
// written and read back, and what a load makes of missing, odd or repeated items.
#include "MbDeviceTestSupport.h"

#include "CommTestSupport.h"
#include "ProgramFolder.h"
#include "HostTree.h"
#include "LinkData.h"
#include "PanelLines.h"
#include "Tracedaq.h"
#include "runtime/ClsInterface.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <unistd.h>

using namespace mbdev;
using mbtest::Params;

namespace mbdev {
extern const TPinzLibraryInfo kLibrary;
}

namespace {

std::string Reg(const std::string& name, int address, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>4</ParamType><Address>" +
           std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size>" + extra + "</P>";
}

// A program folder whose "Device" folder holds meter.dev (three IO points, frame time 40, the
// add-unit dialog offering addresses 1 to 247).
struct TProgram {
    QTemporaryDir Dir;
    TProgram()
    {
        const std::string root = Dir.path().toStdString() + "/";
        std::filesystem::create_directories(root + "Device");
        std::ofstream(root + "Device/meter.dev")
            << Params("<Device><ProductName>Meter</ProductName><FrameInterval>40</FrameInterval><MaxAddress>247</MaxAddress>"
                      "</Device><Param>" +
                      Reg("a", 1, "<Unit>bar</Unit>") + Reg("b", 2) + Reg("c", 3) +
                      "</Param><IOList><I>0</I><I>1</I><I>2</I></IOList>");
        vqx::SetProgramFolder(root);
    }
    ~TProgram() { vqx::SetProgramFolder({}); }
};

struct TRig {
    TPinzVqx* Master = commtest::CreateFake(PT_MODBUS_MASTER);
    TPinzVqx* Device = PinzCreate(mbdev::kLibrary, nullptr, Master, tntDeviceTree, false, nullptr);
    ClsInterface* Entry = Device ? static_cast<ClsInterface*>(Device->Entry()) : nullptr;
    ~TRig()
    {
        delete Device;
        delete Master;
    }
    void Read(const std::string& xml)
    {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        Entry->ReadConfig(doc.document_element(), prtDeviceTree);
    }
    std::string Write()
    {
        pugi::xml_document doc;
        TXmlNode n = doc.append_child("Property");
        Entry->WriteConfig(n);
        std::ostringstream out;
        n.print(out, "", pugi::format_raw);
        return out.str();
    }
    TDeviceUnit* Unit(int d, int u) { return Entry->Devices[d]->Units[u]; }
};

class Project : public ::testing::Test {
protected:
    void SetUp() override { mbtest::EnsureApp(); }
    TProgram Program;
    TRig Rig;
};

TEST_F(Project, RoundTrip)
{
    const std::string saved =
        "<Property><Device File=\"meter.dev\">"
        "<Unit Address=\"3\" Model=\"-1\" SWVer=\"7\" HWVer=\"2\" ModelName=\"M1\" Interval=\"500\" UnitName=\"boiler\" "
        "FrameInterval=\"25\">"
        "<IO Source=\"2\"><TagName>T3</TagName><Unit>kPa</Unit><Description>outlet</Description>"
        "<DecimalPoint>2</DecimalPoint></IO></Unit>"
        "<Unit Address=\"4\" Model=\"-1\" SWVer=\"-1\" HWVer=\"-1\" ModelName=\"\" Interval=\"1000\" UnitName=\"\" "
        "FrameInterval=\"40\"/></Device></Property>";
    Rig.Read(saved);
    ASSERT_EQ(Rig.Entry->Devices.Count, 1);
    ASSERT_EQ(Rig.Entry->Devices[0]->Units.Count, 2);
    TDeviceUnit* u = Rig.Unit(0, 0);
    EXPECT_EQ(u->UnitAddress, 3);
    EXPECT_EQ(u->SwVersion, 7);
    EXPECT_EQ(u->HwVersion, 2);
    EXPECT_EQ(u->ModelName, "M1");
    EXPECT_EQ(u->RepeatInterval, 500);
    EXPECT_EQ(u->UnitName, "boiler");
    EXPECT_EQ(u->FrameTime, 25);
    EXPECT_EQ(u->CommProc, Rig.Entry->CommProc);
    EXPECT_EQ(u->IOList[2].InDaqList, 1);
    EXPECT_EQ(u->IOList[2].TagName, "T3");
    EXPECT_EQ(u->IOList[2].Decimals, 2);
    EXPECT_EQ(Rig.Write(), saved);
}

TEST_F(Project, LoadTable)
{
    struct TCase {
        const char* Name;
        std::string Units;  // inside <Device File="meter.dev">
        std::function<void(TRig&)> Check;
    };
    const std::vector<TCase> cases = {
        {"model index comes back -1 with the saved name", "<Unit Address=\"1\" Model=\"3\" ModelName=\"ZX\"/>",
         [](TRig& r) {
             EXPECT_EQ(r.Unit(0, 0)->ModelIndex, -1);
             EXPECT_EQ(r.Unit(0, 0)->ModelName, "ZX");
         }},
        {"defaults", "<Unit Address=\"1\"/>",
         [](TRig& r) {
             TDeviceUnit* u = r.Unit(0, 0);
             EXPECT_EQ(u->SwVersion, -1);
             EXPECT_EQ(u->HwVersion, -1);
             EXPECT_EQ(u->RepeatInterval, 1000);
             EXPECT_EQ(u->FrameTime, 40) << "the description's frame time";
             EXPECT_EQ(u->UnitName, "");
         }},
        {"frame interval -1 keeps the default, 0 sets 0",
         "<Unit Address=\"1\" FrameInterval=\"-1\"/><Unit Address=\"2\" FrameInterval=\"0\"/>",
         [](TRig& r) {
             EXPECT_EQ(r.Unit(0, 0)->FrameTime, 40);
             EXPECT_EQ(r.Unit(0, 1)->FrameTime, 0);
         }},
        {"texts that are no numbers", "<Unit Address=\"x\"/><Unit Address=\"5\" SWVer=\"v2\" HWVer=\"\" Interval=\"fast\" "
                                      "FrameInterval=\"1e3\"><IO Source=\"one\"/><IO Source=\"1\"><DecimalPoint>two"
                                      "</DecimalPoint></IO></Unit>",
         [](TRig& r) {
             ASSERT_EQ(r.Entry->Devices[0]->Units.Count, 1) << "a unit without a usable address is skipped";
             TDeviceUnit* u = r.Unit(0, 0);
             EXPECT_EQ(u->UnitAddress, 5);
             EXPECT_EQ(u->SwVersion, -1);
             EXPECT_EQ(u->RepeatInterval, 1000);
             EXPECT_EQ(u->FrameTime, 40);
             EXPECT_EQ(u->IOList[0].InDaqList, 0);
             EXPECT_EQ(u->IOList[1].InDaqList, 1);
             EXPECT_EQ(u->IOList[1].Decimals, 0) << "the description's decimals stay";
         }},
        {"empty unit text keeps the description's, empty description replaces",
         "<Unit Address=\"1\"><IO Source=\"0\"><TagName>t</TagName><Unit></Unit><Description></Description>"
         "<DecimalPoint>1</DecimalPoint></IO></Unit>",
         [](TRig& r) {
             const TIOList& io = r.Unit(0, 0)->IOList[0];
             EXPECT_EQ(io.UnitText, "bar");
             EXPECT_EQ(io.Description, "");
             EXPECT_EQ(io.Decimals, 1);
         }},
        {"the later of two selections wins; a source outside the list is ignored",
         "<Unit Address=\"1\"><IO Source=\"1\"><TagName>first</TagName></IO><IO Source=\"1\"><TagName>second</TagName>"
         "</IO><IO Source=\"3\"><TagName>none</TagName></IO></Unit>",
         [](TRig& r) {
             EXPECT_EQ(r.Unit(0, 0)->IOList[1].TagName, "second");
             EXPECT_EQ(r.Unit(0, 0)->IOList.Count, 3);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig.Read("<Property><Device File=\"meter.dev\">" + c.Units + "</Device></Property>");
        ASSERT_EQ(Rig.Entry->Devices.Count, 1);
        c.Check(Rig);
    }
}

// A hand-edited project that lists one unit address twice on the line, within a device and
// across two, gets each address once, the first unit with it; the panel names every repeat and
// the rest of the project is read.
TEST_F(Project, AUnitAddressListedTwiceIsReadOnce)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    Rig.Read("<Property><Device File=\"meter.dev\">"
             "<Unit Address=\"3\" UnitName=\"first\"/><Unit Address=\"4\"/><Unit Address=\"3\" UnitName=\"again\"/>"
             "</Device><Device File=\"meter.dev\"><Unit Address=\"4\"/><Unit Address=\"8\"/></Device></Property>");
    ASSERT_EQ(Rig.Entry->Devices.Count, 2);
    std::vector<std::vector<int>> read;
    for (int d = 0; d < 2; ++d) {
        read.emplace_back();
        for (TDeviceUnit* u : Rig.Entry->Devices[d]->Units)
            read.back().push_back(u->UnitAddress);
    }
    EXPECT_EQ(read, (std::vector<std::vector<int>>{{3, 4}, {8}}));
    EXPECT_EQ(Rig.Unit(0, 0)->UnitName, "first");
    EXPECT_EQ(panel.Lines,
              (std::vector<std::string>{"4||Unit address 3 refused (Meter): a unit of Meter on this line holds it|",
                                        "4||Unit address 4 refused (Meter): a unit of Meter on this line holds it|"}));
}

namespace {

// A host tree that keeps the nodes a scan adds.
class TScanTree : public mbtest::THostTreeStub {
public:
    intptr_t AddChildNode(intptr_t, TLinkData* link) override
    {
        Links.emplace_back(link);
        return 500 + static_cast<intptr_t>(Links.size());
    }
    std::vector<std::unique_ptr<TLinkData>> Links;
};

}  // namespace

// Two devices under one master share its line: an address a unit of one holds is refused to the
// other on every road (add, change, scan, project file) with one panel line naming the device
// that holds it, while a free address is taken on each.
TEST_F(Project, AnAddressIsHeldByOneUnitOnTheLine)
{
    const std::string root = vqx::ProgramFolder();
    std::ofstream(root + "Device/gauge.dev")
        << Params("<Device><ProductName>Gauge</ProductName><MaxAddress>247</MaxAddress></Device><Param>" + Reg("a", 1) +
                  "</Param><IOList><I>0</I></IOList>");
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    TScanTree tree;
    SendPinDevice(Rig.Device, PD_GET_STATE, 0, 0, {}, static_cast<IHostTree*>(&tree));
    TDeviceXMLData meter, gauge;
    meter.Path = root + "Device/meter.dev";
    meter.ProductName = "Meter";
    gauge.Path = root + "Device/gauge.dev";
    gauge.ProductName = "Gauge";
    ASSERT_EQ(SendPinDevice(Rig.Device, PD_ADD_DEVICE, 100, reinterpret_cast<intptr_t>(&meter)).Result, PD_RESULT_DONE);
    ASSERT_EQ(SendPinDevice(Rig.Device, PD_ADD_DEVICE, 200, reinterpret_cast<intptr_t>(&gauge)).Result, PD_RESULT_DONE);
    std::vector<std::unique_ptr<TLinkData>> links;
    auto add = [&](intptr_t node, TDeviceXMLData& d, const char* address) {
        links.push_back(std::make_unique<TLinkData>());
        return SendPinDevice(Rig.Device, PD_ADD_UNIT, node, reinterpret_cast<intptr_t>(&d), address, links.back().get())
                   .Result == PD_RESULT_DONE;
    };
    auto change = [&](intptr_t node, const char* address) {
        return SendPinDevice(Rig.Device, PD_CHANGE_UNIT, node, 0, address).Result == PD_RESULT_DONE;
    };
    auto scan = [&](int device, int address) {
        TLinkDataModel row;
        row.UnitAddress = address;
        row.HwVersion = row.SwVersion = -1;
        return Rig.Entry->AddScannedUnits(Rig.Entry->Devices[device], {row}) == 1;
    };
    auto addresses = [&] {
        std::vector<std::vector<int>> out;
        for (TMbDevice* d : Rig.Entry->Devices) {
            out.emplace_back();
            for (TDeviceUnit* u : d->Units)
                out.back().push_back(u->UnitAddress);
        }
        return out;
    };
    ASSERT_TRUE(add(11, meter, "1"));
    ASSERT_TRUE(add(21, gauge, "2"));
    const std::string heldByMeter = "4||Unit address 1 refused (Gauge): a unit of Meter on this line holds it|";
    const std::string heldByGauge = "4||Unit address 2 refused (Meter): a unit of Gauge on this line holds it|";
    const struct {
        const char* Road;
        std::function<bool()> Held;  // the road with the address the other device holds
        std::string Line;
        std::function<bool()> Free;  // the same road with a free address
        std::vector<std::vector<int>> After;
    } cases[] = {
        {"add", [&] { return add(22, gauge, "1"); }, heldByMeter, [&] { return add(23, gauge, "3"); }, {{1}, {2, 3}}},
        {"add to the other", [&] { return add(12, meter, "2"); }, heldByGauge, [&] { return add(13, meter, "4"); },
         {{1, 4}, {2, 3}}},
        {"change", [&] { return change(23, "1"); }, heldByMeter, [&] { return change(23, "5"); }, {{1, 4}, {2, 5}}},
        {"change the other", [&] { return change(13, "2"); }, heldByGauge, [&] { return change(13, "6"); },
         {{1, 6}, {2, 5}}},
        {"scan", [&] { return scan(1, 1); }, heldByMeter, [&] { return scan(1, 7); }, {{1, 6}, {2, 5, 7}}},
        {"scan of the other", [&] { return scan(0, 2); }, heldByGauge, [&] { return scan(0, 8); },
         {{1, 6, 8}, {2, 5, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Road);
        const auto before = addresses();
        panel.Lines.clear();
        EXPECT_FALSE(c.Held());
        EXPECT_EQ(panel.Lines, std::vector<std::string>{c.Line});
        EXPECT_EQ(addresses(), before) << "nothing changed";
        EXPECT_TRUE(c.Free());
        EXPECT_EQ(addresses(), c.After);
    }

    // A project file that lists Meter's address under Gauge too: Gauge's unit is not read, and told.
    panel.Lines.clear();
    Rig.Read("<Property><Device File=\"meter.dev\"><Unit Address=\"1\"/></Device>"
             "<Device File=\"gauge.dev\"><Unit Address=\"1\"/><Unit Address=\"2\"/></Device></Property>");
    EXPECT_EQ(addresses(), (std::vector<std::vector<int>>{{1}, {2}}));
    EXPECT_EQ(panel.Lines, std::vector<std::string>{heldByMeter});
}

// A damaged project: every unit address the frames cannot carry as its own one byte is refused
// (0 is the broadcast every instrument takes, 256 would go out as 0, 257 as 1, -1 as 255), an
// address above the description's is kept; each is told in the panel and the rest is read.
TEST_F(Project, DamagedUnitSettingsAreToldAndNeverReachAnotherInstrument)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    struct TCase {
        std::string Unit;                 // the "Unit" element
        std::vector<int> Units;           // the addresses made
        std::vector<std::string> Panel;   // the panel's lines
        int Interval = 1000, Frame = 40;  // of the unit made
    };
    const TCase cases[] = {
        {"<Unit Address=\"0\"/>", {}, {"4||Unit address 0 refused (Meter): addresses are 1 to 255|"}},
        {"<Unit Address=\"1\"/>", {1}, {}},
        {"<Unit Address=\"247\"/>", {247}, {}},
        {"<Unit Address=\"248\"/>", {248}, {"3||Unit address 248 kept (Meter): above the description's MaxAddress 247|"}},
        {"<Unit Address=\"255\"/>", {255}, {"3||Unit address 255 kept (Meter): above the description's MaxAddress 247|"}},
        {"<Unit Address=\"256\"/>", {}, {"4||Unit address 256 refused (Meter): addresses are 1 to 255|"}},
        {"<Unit Address=\"257\"/>", {}, {"4||Unit address 257 refused (Meter): addresses are 1 to 255|"}},
        {"<Unit Address=\"-1\"/>", {}, {"4||Unit address -1 refused (Meter): addresses are 1 to 255|"}},
        {"<Unit Address=\"99999999999\"/>", {}, {"4||Unit address 99999999999 refused (Meter): addresses are 1 to 255|"}},
        {"<Unit Address=\"abc\"/>", {}, {"4||Unit address \"abc\" refused (Meter): not a whole number|"}},
        {"<Unit Address=\"\"/>", {}, {"4||Unit address \"\" refused (Meter): not a whole number|"}},
        {"<Unit/>", {}, {"4||Unit address \"\" refused (Meter): not a whole number|"}},
        {"<Unit Address=\"0x10\"/>", {}, {"4||Unit address \"0x10\" refused (Meter): not a whole number|"}},
        {"<Unit Address=\"2,5\"/>", {}, {"4||Unit address \"2,5\" refused (Meter): not a whole number|"}},
        {"<Unit Address=\" 3\"/>", {3}, {}},
        {"<Unit Address=\"3 \"/>", {3}, {}},
        {"<Unit Address=\"+3\"/>", {3}, {}},
        {"<Unit Address=\"3\" Interval=\"99999999999\"/>",
         {3},
         {"3||Interval \"99999999999\" refused (Meter, unit 3): 1000 used; Interval takes 0 to 2147483647|"}},
        {"<Unit Address=\"3\" Interval=\"-5\"/>",
         {3},
         {"3||Interval \"-5\" refused (Meter, unit 3): 1000 used; Interval takes 0 to 2147483647|"}},
        {"<Unit Address=\"3\" Interval=\"abc\"/>",
         {3},
         {"3||Interval \"abc\" refused (Meter, unit 3): 1000 used; Interval takes 0 to 2147483647|"}},
        {"<Unit Address=\"3\" Interval=\" 250 \" FrameInterval=\"0\"/>", {3}, {}, 250, 0},
        {"<Unit Address=\"3\" FrameInterval=\"x\"/>",
         {3},
         {"3||FrameInterval \"x\" refused (Meter, unit 3): the description's frame time used|"}},
        {"<Unit Address=\"3\" FrameInterval=\"99999999999\"/>",
         {3},
         {"3||FrameInterval \"99999999999\" refused (Meter, unit 3): the description's frame time used|"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Unit);
        panel.Lines.clear();
        Rig.Read("<Property><Device File=\"meter.dev\">" + c.Unit + "<Unit Address=\"9\"/></Device></Property>");
        ASSERT_EQ(Rig.Entry->Devices.Count, 1);
        std::vector<int> made;
        for (TDeviceUnit* u : Rig.Entry->Devices[0]->Units)
            made.push_back(u->UnitAddress);
        std::vector<int> expected = c.Units;
        expected.push_back(9);  // the rest of the project is read
        EXPECT_EQ(made, expected);
        EXPECT_EQ(panel.Lines, c.Panel);
        if (!c.Units.empty()) {
            EXPECT_EQ(Rig.Unit(0, 0)->RepeatInterval, c.Interval);
            EXPECT_EQ(Rig.Unit(0, 0)->FrameTime, c.Frame);
        }
    }

    // Descriptions that cannot be had are told; the units below them go with them.
    panel.Lines.clear();
    Rig.Read("<Property><Device File=\"gone.dev\"><Unit Address=\"1\"/></Device>"
             "<Device File=\"../x.dev\"><Unit Address=\"2\"/></Device></Property>");
    EXPECT_EQ(Rig.Entry->Devices.Count, 0);
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{
                               "4||Device description not loaded: " + Program.Dir.path().toStdString() +
                                   "/Device/gone.dev: no such file|",
                               "4||Device description not loaded: \"../x.dev\": not a file of the device folder|"}));

    // Before the host gives its panel the messages wait for it.
    TRig fresh;
    fresh.Read("<Property><Device File=\"meter.dev\"><Unit Address=\"256\"/><Unit Address=\"4\"/></Device></Property>");
    panel.Lines.clear();
    SendPinDevice(fresh.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"4||Unit address 256 refused (Meter): addresses are 1 to 255|"}));
    ASSERT_EQ(fresh.Entry->Devices.Count, 1);
    EXPECT_EQ(fresh.Entry->Devices[0]->Units.Count, 1);
}

TEST_F(Project, DevicesThatCannotBeLoaded)
{
    std::ofstream(Program.Dir.path().toStdString() + "/Device/empty.dev") << "<Dev><Version/></Dev>";
    Rig.Read("<Property><Device File=\"missing.dev\"><Unit Address=\"1\"/></Device>"
             "<Device File=\"empty.dev\"><Unit Address=\"9\"/></Device>"
             "<Device File=\"../Device/meter.dev\"><Unit Address=\"2\"/></Device>"
             "<Other File=\"meter.dev\"><Unit Address=\"3\"/></Other></Property>");
    // Only the element that is not named "Device" names a file that can be read (and a file
    // without descriptions makes no device).
    ASSERT_EQ(Rig.Entry->Devices.Count, 1);
    EXPECT_EQ(Rig.Unit(0, 0)->UnitAddress, 3);
    // Points outside the DAQ list are not written.
    EXPECT_EQ(Rig.Write().find("<IO"), std::string::npos);
    // A second load replaces everything.
    Rig.Read("<Property/>");
    EXPECT_EQ(Rig.Entry->Devices.Count, 0);
}

}  // namespace

// A description file far past the bound a description may have (50 MB, sparse) is refused by its
// size before any of it is read, in a project's load and in an add alike, the file named on the
// panel; the project's other devices load.
TEST_F(Project, AHugeDescriptionIsRefusedByItsSize)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    const std::string huge = Program.Dir.path().toStdString() + "/Device/huge.dev";
    std::ofstream(huge) << Params("<Device><ProductName>Huge</ProductName></Device>");
    ASSERT_EQ(truncate(huge.c_str(), 50 << 20), 0);
    Rig.Read("<Property><Device File=\"huge.dev\"><Unit Address=\"1\"/></Device>"
             "<Device File=\"meter.dev\"><Unit Address=\"2\"/></Device></Property>");
    ASSERT_EQ(Rig.Entry->Devices.Count, 1);
    EXPECT_EQ(Rig.Unit(0, 0)->UnitAddress, 2);
    // 50 x 1048576 bytes against 16 x 1048576.
    const std::string why = "the description file is 52428800 bytes, more than the 16777216 a description may have";
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + huge + " : " + why + "|",
                                                     "4||Device description not loaded: " + huge + ": " + why + "|"}));
    panel.Lines.clear();
    TDeviceXMLData catalogue;
    catalogue.Path = huge;
    EXPECT_FALSE(Rig.Entry->SetAddDevice(500, &catalogue));
    EXPECT_EQ(Rig.Entry->Devices.Count, 1);
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + huge + " : " + why + "|"}));
}

// A file of more descriptions than a device file may have (1000) is refused by their count before
// any is built, in a project's load and in an add alike, the file named on the panel; one of
// 1000 loads.
TEST_F(Project, ADescriptionFileOfTooManyElementsIsRefusedByTheirCount)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    const auto file = [&](const std::string& name, int elements) {
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Version>";
        for (int i = 0; i < elements; ++i)
            body += "<E" + std::to_string(i) + " SWVer=\"" + std::to_string(i) + "\"/>";
        const std::string path = Program.Dir.path().toStdString() + "/Device/" + name;
        std::ofstream(path) << body << "</Version></Dev>";
        return path;
    };
    const std::string many = file("many.dev", 1001);
    file("most.dev", 1000);
    Rig.Read("<Property><Device File=\"many.dev\"><Unit Address=\"2\"/></Device>"
             "<Device File=\"most.dev\"><Unit Address=\"1\"/></Device></Property>");
    ASSERT_EQ(Rig.Entry->Devices.Count, 1);
    EXPECT_EQ(Rig.Entry->Devices[0]->Entry->Bases.Count, 1000);
    EXPECT_EQ(Rig.Unit(0, 0)->UnitAddress, 1);
    const std::string why = "the file holds 1001 descriptions, more than the 1000 a device file may have";
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + many + " : " + why + "|",
                                                     "4||Device description not loaded: " + many + ": " + why + "|"}));
    panel.Lines.clear();
    TDeviceXMLData catalogue;
    catalogue.Path = many;
    EXPECT_FALSE(Rig.Entry->SetAddDevice(500, &catalogue));
    EXPECT_EQ(Rig.Entry->Devices.Count, 1);
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"2||" + many + " : " + why + "|"}));
}

// MaxAddress 0 adds units one at a time (address = position + 1) and -1 lists them plainly:
// neither offers a highest address, so no unit of theirs is warned about; a positive MaxAddress
// still warns about a unit above it.
TEST_F(Project, AMaxAddressOfZeroOrLessWarnsAboutNothing)
{
    vqxtest::TPanelLines panel;
    SendPinDevice(Rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    const struct {
        const char* Max;
        std::vector<std::string> Panel;
    } cases[] = {
        {"0", {}},
        {"-1", {}},
        {"2", {"3||Unit address 3 kept (Counted): above the description's MaxAddress 2|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Max);
        std::ofstream(Program.Dir.path().toStdString() + "/Device/counted.dev")
            << Params(std::string("<Device><ProductName>Counted</ProductName><MaxAddress>") + c.Max +
                      "</MaxAddress></Device><Param>" + Reg("a", 1) + "</Param><IOList><I>0</I></IOList>");
        TRig rig;
        SendPinDevice(rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        panel.Lines.clear();
        rig.Read("<Property><Device File=\"counted.dev\"><Unit Address=\"1\"/><Unit Address=\"2\"/>"
                 "<Unit Address=\"3\"/></Device></Property>");
        ASSERT_EQ(rig.Entry->Devices.Count, 1);
        EXPECT_EQ(rig.Entry->Devices[0]->Units.Count, 3);
        EXPECT_EQ(panel.Lines, c.Panel);
    }
}

// A unit's "IO" element that names no point of the unit leaves its tag out of the DAQ list, and
// a decimal point that is no number leaves the point's own: each is told in the panel, naming the
// unit, the field and the text. The meter has the points 0 to 2; its registers have no decimals.
TEST_F(Project, AnIOElementNotTakenAsWrittenIsTold)
{
    vqxtest::TPanelLines panel;
    const struct {
        std::string IO;
        int InList;  // the point in the DAQ list, -1 none
        std::vector<std::string> Panel;
    } cases[] = {
        {"<IO Source=\"2\"><TagName>T3</TagName></IO>", 2, {}},
        {"<IO Source=\" 1\"><TagName>T8</TagName></IO>", 1, {}},
        {"<IO Source=\"3\"><TagName>T4</TagName></IO>", -1,
         {"3||IO Source \"3\" refused (Meter, unit 1): points are 0 to 2; tag \"T4\" is not in the DAQ list|"}},
        {"<IO Source=\"-1\"><TagName>T5</TagName></IO>", -1,
         {"3||IO Source \"-1\" refused (Meter, unit 1): points are 0 to 2; tag \"T5\" is not in the DAQ list|"}},
        {"<IO Source=\"one\"><TagName>T6</TagName></IO>", -1,
         {"3||IO Source \"one\" refused (Meter, unit 1): points are 0 to 2; tag \"T6\" is not in the DAQ list|"}},
        {"<IO><TagName>T7</TagName></IO>", -1,
         {"3||IO Source \"\" refused (Meter, unit 1): points are 0 to 2; tag \"T7\" is not in the DAQ list|"}},
        {"<IO Source=\"0\"><TagName>T9</TagName><DecimalPoint>two</DecimalPoint></IO>", 0,
         {"3||IO DecimalPoint \"two\" refused (Meter, unit 1, tag \"T9\"): 0 used|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.IO);
        TRig rig;
        SendPinDevice(rig.Device, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        panel.Lines.clear();
        rig.Read("<Property><Device File=\"meter.dev\"><Unit Address=\"1\">" + c.IO + "</Unit></Device></Property>");
        ASSERT_EQ(rig.Entry->Devices.Count, 1);
        ASSERT_EQ(rig.Entry->Devices[0]->Units.Count, 1);
        const TDeviceUnit* u = rig.Unit(0, 0);
        for (int i = 0; i < u->IOList.Count; ++i)
            EXPECT_EQ(u->IOList[i].InDaqList == 1, i == c.InList) << i;
        EXPECT_EQ(panel.Lines, c.Panel);
    }
}
