// The entry object under a fixture master: the code-54 commands as the host sends them.
#include "MbDeviceTestSupport.h"

#include "ClsValueList.h"
#include "CommTestSupport.h"
#include "LinkData.h"
#include "TraceReader.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "runtime/ClsInterface.h"
#include "runtime/FormPropCopy.h"
#include "runtime/FormUnitScan.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPointer>

using namespace mbdev;
using mbtest::Params;

namespace mbdev {
extern const TPinzLibraryInfo kLibrary;
}

namespace {

const std::string kMeter = Params("<Device><ProductName>Meter</ProductName><ModelList><M>A</M><M>B</M></ModelList>"
                                  "<Mask><E Type=\"1\"/></Mask></Device><Param>"
                                  "<C><PropType>0</PropType><Name>c</Name></C>"
                                  "<P><PropType>2</PropType><Name>pv</Name><ParamType>4</ParamType><R>3</R></P>"
                                  "</Param>");

// A description of a row group "c", the rows given, a parameter "pv" and a last row group "end",
// which is left out of a unit's rows.
std::string GroupedMeter(const std::string& rows = {})
{
    return Params("<Param><C><PropType>0</PropType><Name>c</Name></C>" + rows +
                  "<P><PropType>2</PropType><Name>pv</Name><ParamType>4</ParamType><R>3</R></P>"
                  "<E><PropType>0</PropType><Name>end</Name></E></Param>");
}

// A device plug-in instance below a fake Modbus master, as the host makes it.
struct TRig {
    TPinzVqx* Master = commtest::CreateFake(PT_MODBUS_MASTER);
    TPinzVqx* Device = PinzCreate(mbdev::kLibrary, nullptr, Master, tntDeviceTree, false, nullptr);
    ClsInterface* Entry = Device ? static_cast<ClsInterface*>(Device->Entry()) : nullptr;
    std::vector<std::unique_ptr<TDeviceXMLData>> Records;
    std::vector<std::unique_ptr<TLinkData>> Links;

    ~TRig()
    {
        delete Device;
        delete Master;
    }
    TDeviceXMLData* Record(const std::string& path)
    {
        Records.push_back(std::make_unique<TDeviceXMLData>());
        Records.back()->Path = path;
        Records.back()->ProductName = "Meter";
        return Records.back().get();
    }
    TPinDevice Send(int cmd, intptr_t arg1 = 0, intptr_t arg2 = 0, const std::string& text = {}, void* data = nullptr)
    {
        return SendPinDevice(Device, cmd, arg1, arg2, text, data);
    }
    int AddDevice(intptr_t node, const std::string& path)
    {
        return Send(PD_ADD_DEVICE, node, reinterpret_cast<intptr_t>(Record(path))).Result;
    }
    int AddUnit(intptr_t node, const std::string& path, const std::string& address)
    {
        Links.push_back(std::make_unique<TLinkData>());
        return Send(PD_ADD_UNIT, node, reinterpret_cast<intptr_t>(Record(path)), address, Links.back().get()).Result;
    }
    // A device of the description at node 100 with unit "7" on the node given; null when refused.
    TDeviceUnit* AddUnitOfOwnDevice(const std::string& path, intptr_t unitNode)
    {
        if (AddDevice(100, path) != PD_RESULT_DONE || AddUnit(100, path, "7") != PD_RESULT_DONE)
            return nullptr;
        TDeviceUnit* unit = Entry->Devices[0]->Units[0];
        unit->Node = unitNode;
        return unit;
    }
};

}  // namespace

TEST(Entry, DevicesAndUnitsByCommand)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("Meter.dev", kMeter);
    TRig rig;
    ASSERT_TRUE(rig.Entry);
    EXPECT_EQ(rig.Entry->CommProc->Master, rig.Master) << "the master is bound with the information form";

    ASSERT_EQ(rig.AddDevice(100, path), PD_RESULT_DONE);
    EXPECT_EQ(rig.Entry->CurrentDevice, rig.Entry->Devices[0]);
    // Command 2 finds the device whatever the case of the catalogue's path.
    std::string upper = path;
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rig.AddUnit(11, upper, "7"), PD_RESULT_DONE);
    EXPECT_EQ(rig.AddUnit(12, path, "3"), PD_RESULT_DONE);
    EXPECT_EQ(rig.AddUnit(13, folder.Path("Other.dev"), "4"), PD_RESULT_FAILED);
    TLinkData& link = *rig.Links[0];
    mbdev::TDeviceUnit* u7 = rig.Entry->FindUnit(11);
    ASSERT_TRUE(u7);
    EXPECT_EQ(link.State, &u7->ConnectState);
    EXPECT_EQ(link.Caption, &u7->ModelName);
    EXPECT_EQ(link.Progress, &u7->Progress);
    EXPECT_EQ(u7->UnitAddress, 7);

    // Command 9: the units of the device in unit order.
    TTList<TPinUnitInfo> units;
    units.Add({});
    rig.Send(PD_GET_UNIT_INFO, 999, 0, {}, &units);
    EXPECT_EQ(units.Count, 1) << "an unknown device leaves the list as it was";
    rig.Send(PD_GET_UNIT_INFO, 100, 0, {}, &units);
    ASSERT_EQ(units.Count, 2);
    EXPECT_EQ(units[0].Address, "7");
    EXPECT_EQ(units[1].Address, "3");
    *units[1].NodeRef = 42;
    EXPECT_EQ(rig.Entry->FindUnit(42)->UnitAddress, 3) << "the host writes the node key through the record";

    // Command 7 and 24.
    TTList<std::string> names;
    rig.Send(PD_GET_DEVICE_NAMES, 0, 0, {}, &names);
    ASSERT_EQ(names.Count, 1);
    EXPECT_EQ(names[0], path);
    auto* models = static_cast<TTList<std::string>*>(rig.Send(PD_GET_MODEL_NAMES, 100).Data);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->Count, 2);

    // Command 5: a unit answers Data 1, a device leaves Data; Busy answers Result 3.
    EXPECT_EQ(rig.Send(PD_SELECT, 11).Data, reinterpret_cast<void*>(intptr_t(1)));
    EXPECT_EQ(rig.Entry->SelectedUnit, u7);
    EXPECT_EQ(rig.Entry->PropList.Count, 8) << "the working rows less the last category and its rows";
    void* const sent = &names;
    EXPECT_EQ(rig.Send(PD_SELECT, 100, 0, {}, sent).Data, sent);
    EXPECT_EQ(rig.Entry->PropList.Count, 0) << "the catalogue record holds no rows here";
    rig.Entry->Busy = 1;
    const TPinDevice busy = rig.Send(PD_SELECT, 42);
    EXPECT_EQ(busy.Result, PD_RESULT_BUSY);
    EXPECT_EQ(busy.Data, reinterpret_cast<void*>(intptr_t(1)));
    rig.Entry->Busy = 0;

    // Command 46: the mask block of the unit's description.
    auto* block = static_cast<TUnitMaskBlock*>(rig.Send(PD_GET_UNIT_MASK, 11).Data);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->ShowFlag, 1);

    // Command 25 renumbers; command 6 deletes a unit, then the device.
    rig.Send(PD_CHANGE_UNIT, 11, 0, "9");
    EXPECT_EQ(u7->UnitAddress, 9);
    rig.Send(PD_DELETE, 42);
    ASSERT_EQ(rig.Entry->Devices[0]->Units.Count, 1);
    rig.Send(PD_DELETE, 100);
    EXPECT_EQ(rig.Entry->Devices.Count, 0);
    EXPECT_EQ(rig.Entry->CurrentDevice, nullptr);
    EXPECT_EQ(rig.Entry->SelectedUnit, nullptr);
}

// The panel release after the selected unit was deleted reads nothing of it (ASan).
TEST(Entry, DeletedUnitsAndDevicesLeaveNoPointerBehind)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("m.dev", kMeter);
    for (int road = 0; road < 3; ++road) {
        SCOPED_TRACE(road);
        TRig rig;
        ASSERT_EQ(rig.AddDevice(100, path), PD_RESULT_DONE);
        ASSERT_EQ(rig.AddUnit(11, path, "1"), PD_RESULT_DONE);
        rig.Send(PD_SELECT, 11);
        rig.Entry->RunningUnit = rig.Entry->SelectedUnit;
        rig.Entry->ReadAllDevice = rig.Entry->CurrentDevice;
        if (road == 0)
            rig.Send(PD_DELETE, 11);
        else if (road == 1)
            rig.Send(PD_DELETE, 100);
        else
            rig.Send(PD_INIT);
        EXPECT_EQ(rig.Entry->SelectedUnit, nullptr);
        EXPECT_EQ(rig.Entry->RunningUnit, nullptr);
        EXPECT_EQ(rig.Entry->PropList.Count, 0);
        EXPECT_FALSE(rig.Entry->OnSelectChange);
        if (road > 0) {
            EXPECT_EQ(rig.Entry->CurrentDevice, nullptr);
            EXPECT_EQ(rig.Entry->ReadAllDevice, nullptr);
        }
        rig.Send(PD_RELEASE_PANEL);
        EXPECT_EQ(rig.Device->PropertyChange(nullptr, 9, pctEdit, nullptr), pcrOk);
    }
}

// A description that cannot be used: command 1 answers 1 and nothing of the device remains;
// with a trace set the reason reaches the message panel.
// A device selected, another added after it (now the current one), then the first deleted; then
// the node keys of commands 8 and 10, given in device and unit order.
TEST(Entry, DeletingAnEarlierDeviceAndBindingKeys)
{
    const mbtest::TDevFolder folder;
    TRig rig;
    ASSERT_EQ(rig.AddDevice(100, folder.Write("a.dev", kMeter)), PD_RESULT_DONE);
    ASSERT_EQ(rig.AddUnit(11, folder.Path("a.dev"), "1"), PD_RESULT_DONE);
    rig.Send(PD_SELECT, 11);
    ASSERT_EQ(rig.AddDevice(200, folder.Write("b.dev", kMeter)), PD_RESULT_DONE);
    rig.Send(PD_SELECT, 100);
    ASSERT_TRUE(rig.Entry->OnSelectChange);
    ASSERT_EQ(rig.AddDevice(300, folder.Write("c.dev", kMeter)), PD_RESULT_DONE);
    EXPECT_EQ(rig.Entry->CurrentDevice, rig.Entry->Devices[2]);
    rig.Send(PD_DELETE, 100);
    EXPECT_FALSE(rig.Entry->OnSelectChange);
    EXPECT_EQ(rig.Entry->CurrentDevice, rig.Entry->Devices[1]) << "another device stays current";

    // Command 8 with fewer pairs than devices binds the first ones; command 10 renames units.
    TTList<TPinDevInfo> pairs;
    pairs.Add({nullptr, 777});
    rig.Send(PD_SET_DEVICE_LINKS, 0, 0, {}, &pairs);
    EXPECT_EQ(rig.Entry->Devices[0]->Entry->Node, 777);
    EXPECT_EQ(rig.Entry->Devices[1]->Entry->Node, 300);
    ASSERT_EQ(rig.AddUnit(21, folder.Path("b.dev"), "1"), PD_RESULT_DONE);
    ASSERT_EQ(rig.AddUnit(22, folder.Path("b.dev"), "2"), PD_RESULT_DONE);
    TTList<intptr_t> keys;
    keys.Add(31);
    rig.Send(PD_SET_UNIT, 777, 0, {}, &keys);
    EXPECT_EQ(rig.Entry->Devices[0]->Units[0]->Node, 31);
    EXPECT_EQ(rig.Entry->Devices[0]->Units[1]->Node, 22);
}

namespace {

// An address typed into the add or change dialog, and what became of it.
struct TTypedAddress {
    const char* Text;
    int Address;  // taken, or 0 for refused
    const char* Message;  // the panel's line for a refusal
};

// Adds a unit of the description at start, then types each case into the add dialog and into
// the change dialog of that unit (changed back to start after each).
void ExpectTypedAddresses(const std::string& description, const char* start, int startAddress,
                          const std::vector<TTypedAddress>& cases)
{
    const mbtest::TDevFolder folder;
    std::vector<std::string> panel;
    TWzTrace trace(TWzTrace::Receiver(
        [](void* o, const char* m) { static_cast<std::vector<std::string>*>(o)->push_back(m); }, &panel));
    TRig rig;
    TPinTraceRecord record;
    record.Trace = &trace;
    rig.Send(PD_SET_TRACE, 0, 0, {}, &record);
    const std::string path = folder.Write("m.dev", description);
    ASSERT_EQ(rig.AddDevice(100, path), PD_RESULT_DONE);
    ASSERT_EQ(rig.AddUnit(10, path, start), PD_RESULT_DONE);
    TDeviceUnit* u = rig.Entry->Devices[0]->Units[0];
    EXPECT_EQ(u->UnitAddress, startAddress);
    intptr_t node = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        panel.clear();
        const int units = rig.Entry->Devices[0]->Units.Count;
        EXPECT_EQ(rig.AddUnit(++node, path, c.Text), c.Address ? PD_RESULT_DONE : PD_RESULT_FAILED);
        EXPECT_EQ(rig.Entry->Devices[0]->Units.Count, units + (c.Address ? 1 : 0));
        if (c.Address) {
            EXPECT_EQ(rig.Entry->Devices[0]->Units[units]->UnitAddress, c.Address);
        }
        // The added unit goes again: its address is free for the change below.
        if (c.Address) {
            rig.Send(PD_DELETE, node);
        }
        ASSERT_EQ(rig.Entry->Devices[0]->Units.Count, units);
        rig.Send(PD_CHANGE_UNIT, 10, 0, c.Text);
        EXPECT_EQ(u->UnitAddress, c.Address ? c.Address : startAddress);
        rig.Send(PD_CHANGE_UNIT, 10, 0, start);
        EXPECT_EQ(u->UnitAddress, startAddress);
        if (c.Message)
            EXPECT_EQ(panel, (std::vector<std::string>{c.Message, c.Message}));
        else
            EXPECT_TRUE(panel.empty());
    }
}

}  // namespace

// A description whose units are named with a "PreDef" prefix: the dialogs offer "CH1" and on,
// and the number after the prefix is the unit's address.
TEST(Entry, AddAndChangeTakeTheNumberAfterTheDescriptionsPrefix)
{
    std::string described = kMeter;
    const std::string name = "<ProductName>Meter</ProductName>";
    described.replace(described.find(name), name.size(), name + "<PreDef>CH</PreDef>");
    ExpectTypedAddresses(described, "CH5", 5,
                         {
                             {"CH3", 3, nullptr},
                             {"CH255", 255, nullptr},
                             {"7", 7, nullptr},  // a plain number, as a project written by hand may give
                             {"CH256", 0, "4||Unit address 256 refused (Meter): addresses are 1 to 255|"},
                             {"CH", 0, "4||Unit address \"CH\" refused (Meter): not a whole number|"},
                             {"ch3", 0, "4||Unit address \"ch3\" refused (Meter): not a whole number|"},
                             {"CHx", 0, "4||Unit address \"x\" refused (Meter): not a whole number|"},
                         });
}

// An address typed into the add or change dialog goes out as one byte: what does not fit 1 to
// 255 is refused with a message, never cut to another unit's (256 to 0, the broadcast).
TEST(Entry, AddAndChangeRefuseAnAddressTheFramesCannotCarry)
{
    ExpectTypedAddresses(kMeter, "5", 5,
                         {
                             {"1", 1, nullptr},
                             {"255", 255, nullptr},
                             {" 7", 7, nullptr},
                             {"0", 0, "4||Unit address 0 refused (Meter): addresses are 1 to 255|"},
                             {"256", 0, "4||Unit address 256 refused (Meter): addresses are 1 to 255|"},
                             {"257", 0, "4||Unit address 257 refused (Meter): addresses are 1 to 255|"},
                             {"-1", 0, "4||Unit address -1 refused (Meter): addresses are 1 to 255|"},
                             {"abc", 0, "4||Unit address \"abc\" refused (Meter): not a whole number|"},
                             {"0x10", 0, "4||Unit address \"0x10\" refused (Meter): not a whole number|"},
                         });
}

// told once it does, and only once.
TEST(Entry, AChangeOfAddressAnswersWhetherItWasTakenAndHeldRefusalsAreToldOnce)
{
    const mbtest::TDevFolder folder;
    std::vector<std::string> panel;
    TWzTrace trace(TWzTrace::Receiver(
        [](void* o, const char* m) { static_cast<std::vector<std::string>*>(o)->push_back(m); }, &panel));
    TRig rig;
    const std::string path = folder.Write("m.dev", kMeter);
    ASSERT_EQ(rig.AddDevice(100, path), PD_RESULT_DONE);
    EXPECT_EQ(rig.AddUnit(9, path, "300"), PD_RESULT_FAILED);
    ASSERT_EQ(rig.AddUnit(10, path, "5"), PD_RESULT_DONE);
    TDeviceUnit* u = rig.Entry->Devices[0]->Units[0];
    EXPECT_EQ(rig.Send(PD_CHANGE_UNIT, 10, 0, "abc").Result, PD_RESULT_FAILED);
    EXPECT_EQ(u->UnitAddress, 5);

    TPinTraceRecord record;
    record.Trace = &trace;
    rig.Send(PD_SET_TRACE, 0, 0, {}, &record);
    EXPECT_EQ(panel, (std::vector<std::string>{"4||Unit address 300 refused (Meter): addresses are 1 to 255|",
                                               "4||Unit address \"abc\" refused (Meter): not a whole number|"}));
    panel.clear();
    rig.Send(PD_SET_TRACE, 0, 0, {}, &record);
    EXPECT_TRUE(panel.empty()) << "held messages go out once";

    const struct {
        const char* Text;
        int Result;
        int Address;
        const char* Model;
        int ModelIndex;
    } cases[] = {
        {"256", PD_RESULT_FAILED, 5, "M-1", 2},
        {"", PD_RESULT_FAILED, 5, "M-1", 2},
        {"12", PD_RESULT_DONE, 12, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        u->SetUnitAddress(5);
        u->ModelName = "M-1";
        u->ModelIndex = 2;
        EXPECT_EQ(rig.Send(PD_CHANGE_UNIT, 10, 0, c.Text).Result, c.Result);
        EXPECT_EQ(u->UnitAddress, c.Address);
        EXPECT_EQ(u->ModelName, c.Model);
        EXPECT_EQ(u->ModelIndex, c.ModelIndex);
    }
}

TEST(Entry, DescriptionsThatFailLeaveNoDevice)
{
    const mbtest::TDevFolder folder;
    mbtest::TTraceReader viewer;
    ASSERT_TRUE(viewer.Bound());
    std::vector<std::string> panel;
    TWzTrace trace(TWzTrace::Receiver(
        [](void* o, const char* m) { static_cast<std::vector<std::string>*>(o)->push_back(m); }, &panel));
    const struct {
        const char* Name;
        std::string File;
        std::string Text;
        const char* Traced;
    } cases[] = {
        {"bad strict integer", "strict.dev",
         Params("<Param><S><PropType>1</PropType><List><I><Name>a</Name><Data>x1</Data></I></List></S></Param>"),
         "XML Load Error 1"},
        {"IOList past the end", "io.dev", Params("<Param><C/></Param><IOList><I>1</I></IOList>"), "XML Load Error 2"},
        {"broken XML", "broken.dev", "<Dev><Params></Dev>", "XML Load Error 1"},
        {"missing file", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = c.File.empty() ? folder.Path("none.dev") : folder.Write(c.File, c.Text);
        TRig rig;
        TPinTraceRecord record;
        record.Trace = &trace;
        rig.Send(PD_SET_TRACE, 0, 0, {}, &record);
        ASSERT_EQ(rig.AddDevice(100, folder.Write("good.dev", kMeter)), PD_RESULT_DONE);
        panel.clear();
        // A line of an earlier case is not taken for this one's.
        ASSERT_TRUE(viewer.Sync());
        EXPECT_EQ(rig.AddDevice(200, path), PD_RESULT_FAILED);
        ASSERT_EQ(rig.Entry->Devices.Count, 1) << "nothing of the failed device remains";
        EXPECT_EQ(rig.Entry->CurrentDevice, rig.Entry->Devices[0]);
        EXPECT_EQ(rig.AddUnit(21, path, "1"), PD_RESULT_FAILED);
        if (c.Traced) {
            EXPECT_NE(viewer.Next(c.Traced), "<nothing>");
            ASSERT_FALSE(panel.empty());
            EXPECT_NE(panel.back().find(path), std::string::npos) << panel.back();
        } else {
            EXPECT_TRUE(panel.empty()) << "a missing file is not reported";
        }
    }
}

TEST(Entry, ADeviceWithoutDescriptionsGetsNoUnit)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("v.dev", "<Dev><Version/></Dev>");
    TRig rig;
    EXPECT_EQ(rig.AddDevice(100, path), PD_RESULT_DONE);
    EXPECT_EQ(rig.AddUnit(11, path, "1"), PD_RESULT_FAILED);
    EXPECT_EQ(rig.Send(PD_GET_MODEL_NAMES, 100).Data, nullptr);
    rig.Send(PD_SELECT, 100);
    EXPECT_EQ(rig.Entry->PropList.Count, 0);
}

TEST(Entry, LanguageSectionOfThreeTexts)
{
    const mbtest::TDevFolder folder;
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    TRig rig;
    ASSERT_EQ(rig.AddDevice(100, folder.Write("m.dev", kMeter)), PD_RESULT_DONE);
    pugi::xml_document doc;
    doc.load_string("<DevicePin><_8><t0>Scan</t0><t1>Read</t1><t2>Copy</t2></_8></DevicePin>");
    TXmlNode section = doc.document_element();
    rig.Send(PD_SET_LANGUAGE, 0, 0, {}, &section);
    EXPECT_EQ(rig.Entry->Texts.Count, 3);
    EXPECT_EQ(rig.Entry->Text(2, "x"), "Copy");
    EXPECT_EQ(rig.Entry->Text(40, "Version"), "Version") << "beyond the section: the built-in text";
    TDeviceBase* base = rig.Entry->Devices[0]->Entry->FirstBase();
    EXPECT_STREQ(base->TemplateProps[7]->Name, "Version");
    EXPECT_EQ(base->LinkInfo, &rig.Entry->Texts);
    EXPECT_NE(trace.Next("holds 3 of 81 texts"), "<nothing>");

    // The sample language files carry the whole section.
    for (const char* file : {"English.lang", "Korean.lang"}) {
        pugi::xml_document lang;
        ASSERT_TRUE(lang.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + file).c_str())) << file;
        TXmlNode pins = lang.document_element().child("DevicePin");
        rig.Send(PD_CHANGE_LANGUAGE, 0, 0, {}, &pins);
        EXPECT_EQ(rig.Entry->Texts.Count, kLanguageTextCount) << file;
        EXPECT_STRNE(base->TemplateProps[2]->Name, "") << file;
        // The lines of a unit reading or writing all fit the panel at the dock's least width (170
        // pixels) beside the progress meter (40 pixels, a margin of 4, a gap of 12).
        const QFontMetrics metrics(QLabel().font());
        for (int k : {kTextReadingAll, kTextWritingAll})
            EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(rig.Entry->Text(k, ""))) + 12 + 44, 170)
                << file << " " << rig.Entry->Text(k, "");
    }
}

TEST(Entry, ConnectAndRunGoThroughTheMaster)
{
    const mbtest::TDevFolder folder;
    TRig rig;
    ASSERT_EQ(rig.AddDevice(100, folder.Write("m.dev", kMeter)), PD_RESULT_DONE);
    commtest::FakeOf(rig.Master)->ConnectResult = false;
    EXPECT_FALSE(rig.Device->Connect(nullptr));
    EXPECT_EQ(rig.Entry->Connected, 0);
    commtest::FakeOf(rig.Master)->ConnectResult = true;
    EXPECT_TRUE(rig.Device->Connect(nullptr));
    EXPECT_EQ(rig.Entry->Connected, 1);
    EXPECT_TRUE(rig.Device->DAQRun(drtAcquire));
    EXPECT_EQ(rig.Entry->DaqRunning, 1);
    EXPECT_EQ(rig.Entry->Devices[0]->Entry->Running, 1);
    rig.Device->DAQStop(drtAcquire);
    EXPECT_EQ(rig.Entry->DaqRunning, 0);
    rig.Device->Disconnect();
    EXPECT_EQ(rig.Entry->Connected, 0);
    EXPECT_NE(commtest::FakeOf(rig.Master)->Log.find("Disconnect"), std::string::npos) << commtest::FakeOf(rig.Master)->Log;
}

// A unit's read all from its menu ends through its completion even when the unit is not
// connected; the instance is free again and the grid shows the rows the new selection built.
TEST(Entry, AReadAllFromTheUnitMenuEndsAndTheGridShowsTheNewRows)
{
    const mbtest::TDevFolder folder;
    const std::string path = folder.Write("Meter.dev", GroupedMeter());
    TRig rig;
    TDeviceUnit* unit = rig.AddUnitOfOwnDevice(path, 11);
    ASSERT_NE(unit, nullptr);
    TClsValueList grid;
    grid.resize(320, 400);
    rig.Send(PD_SET_PROPERTY_GRID, reinterpret_cast<intptr_t>(&grid));
    rig.Send(PD_SELECT, 11);
    grid.SetItem(rig.Device->PropList, true);
    ASSERT_EQ(grid.Count(), 10);

    ASSERT_TRUE(rig.Entry->UnitMenu);
    const QList<QAction*> items = rig.Entry->UnitMenu->actions();
    ASSERT_EQ(items.size(), 12);
    EXPECT_EQ(items[7]->text(), QStringLiteral("Read AllParameters"));
    EXPECT_FALSE(items[8]->isVisible()) << "write all is not offered";
    items[7]->trigger();
    EXPECT_FALSE(unit->ReadingAll);
    EXPECT_EQ(rig.Entry->Busy, 0);
    EXPECT_EQ(unit->ReadAllState, 0);
    // Painting touches every row the grid holds; they must be the rebuilt ones.
    const QImage shot = grid.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_EQ(grid.GetSourceList(), rig.Device->PropList);
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(shot.save(shots + "/mbdevice_unit_rows_after_read_all.png"));
}

namespace {

// A host tree with one selected node that shows it again as the host does: the plug-in builds the
// node's rows and the grid takes them.
class TReshowTree : public mbtest::THostTreeStub {
public:
    TReshowTree(TPinzVqx* device, TClsValueList& grid, intptr_t selected)
        : Device(device), Grid(grid), Selected(selected)
    {
    }
    intptr_t SelectedNode() const override { return Selected; }
    void SelectionChanged(intptr_t node) override
    {
        if (node != Selected)
            return;
        ++Shown;
        Grid.SetItem(nullptr, false);
        SendPinDevice(Device, PD_SELECT, node);
        Grid.SetItem(Device->PropList, true);
    }
    TPinzVqx* Device;
    TClsValueList& Grid;
    intptr_t Selected;
    int Shown = 0;
};

}  // namespace

// The copy window's rules work on the description's rows, which the grid shows for the selected
// unit: the channel picked in the window shows there beside the unit's values while it is open.
// Once it closes, the unit's own rows are back: the channel the unit showed before.
TEST(Entry, TheUnitOnShowHasItsOwnRowsBackWhenTheCopyWindowCloses)
{
    const mbtest::TDevFolder folder;
    const std::string path =
        folder.Write("Meter.dev", GroupedMeter("<S><PropType>1</PropType><Name>ch</Name><List><I><Name>A</Name>"
                                               "<Data>256</Data></I><I><Name>B</Name><Data>512</Data></I></List></S>"));
    TRig rig;
    TDeviceUnit* unit = rig.AddUnitOfOwnDevice(path, 11);
    ASSERT_NE(unit, nullptr);
    TClsValueList grid;
    TReshowTree tree(rig.Device, grid, 11);
    rig.Send(PD_GET_STATE, 0, 0, {}, static_cast<IHostTree*>(&tree));
    rig.Send(PD_SET_PROPERTY_GRID, reinterpret_cast<intptr_t>(&grid));
    tree.SelectionChanged(11);
    const int ch = unit->DeviceBase->GeneralRowCount + 1;
    ASSERT_LT(ch, grid.Count());
    ASSERT_EQ(std::string(grid.GetItem(ch)->Name), "ch");
    const intptr_t unitsChannel = grid.GetItem(ch)->ItemIndex;
    const intptr_t otherChannel = unitsChannel == 1 ? 0 : 1;

    QPointer<TfrmPropCopy> window;
    auto& runner = ScanDialogRunner();
    const TScanDialogRunner kept = runner;
    runner = [&window](QDialog& d) {
        window = dynamic_cast<TfrmPropCopy*>(&d);
        d.show();
    };
    rig.Entry->OpenPropCopy(rig.Entry->Devices[0]);
    runner = kept;
    ASSERT_TRUE(window);
    TPropValue* picked = window->Rows.Items[ch];
    picked->ItemIndex = otherChannel;
    window->OnPropertyChange(picked, ch, pctSelect, nullptr);
    ASSERT_EQ(grid.GetItem(ch)->ItemIndex, otherChannel) << "the window's pick does not reach the shared rows";

    const int shownBefore = tree.Shown;
    window->reject();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return !window && tree.Shown > shownBefore; }, 60000));
    ASSERT_EQ(grid.GetSourceList(), rig.Device->PropList);
    ASSERT_LT(ch, grid.Count());
    EXPECT_EQ(grid.GetItem(ch)->ItemIndex, unitsChannel) << "the unit shows the channel the window picked";
}
