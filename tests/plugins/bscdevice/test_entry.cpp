// The BSC entry object without an instrument: the host's commands, the unit menu masks, the
// parameter rows and their edits, and the project element.
#include "BscTestSupport.h"
#include "BscUnit.h"
#include "ClsInterface.h"
#include "ClsValueList.h"
#include "DeviceXMLData.h"
#include "PanelLines.h"
#include "Tracedaq.h"
#include "WaitFor.h"

#include <QBuffer>
#include <QMenu>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bscdev {
extern const TPinzLibraryInfo kLibrary;
}

using namespace bscdev;

namespace {

std::string Param(const std::string& name, const std::string& cmd, const std::string& extra = {})
{
    return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>3</ParamType><Read>1</Read><Write>1</Write>"
           "<CMD>" + cmd + "</CMD>" + extra + "</P>";
}

// Two IO parameters first, then two parameters of the unit only.
std::string TestDescription(int frameInterval = 450)
{
    return bsctest::Description(Param("PV", "X1") + Param("OUT", "Y1", "<Unit>V</Unit>") +
                                    Param("SV", "S1", "<Min>0</Min><Max>500</Max><Unit>C</Unit>") +
                                    "<P><PropType>2</PropType><Name>MODE</Name><ParamType>0</ParamType><Read>1</Read>"
                                    "<Write>1</Write><CMD>M1</CMD><List><I0><Name>A</Name><Data>3</Data></I0>"
                                    "<I1><Name>B</Name><Data>5</Data></I1></List></P>",
                                "<IO>0</IO><IO>1</IO>", 0, frameInterval);
}

TPinDevice Send(TPinzVqx* p, int cmd, intptr_t arg1 = 0, intptr_t arg2 = 0, const std::string& text = {},
                void* data = nullptr)
{
    TPinDevice d(cmd, arg1, arg2, text, 0, data);
    TPinzSendParam param;
    param.Code = SP_PIN_DEVICE;
    param.Data = &d;
    p->SendParam(&param);
    return d;
}

using TPanel = vqxtest::TPanelLines;

// One plug-in instance with devices of the test description, driven as the host drives it.
class BscEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.Path().substr(0, dir.Path().rfind('/') + 1);
        std::filesystem::create_directories(folder + "Device");
        std::ofstream(folder + "Device/test.dev") << TestDescription();
        setenv("VQX_PROGRAM_FOLDER", folder.c_str(), 1);
        description.Path = folder + "Device/test.dev";
        description.ProductName = "BSC-T";
        bsc = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(bsc, nullptr);
        entry = static_cast<ClsInterface*>(bsc->Entry());
        Send(bsc, PD_SET_PROPERTY_GRID, reinterpret_cast<intptr_t>(&grid));
    }
    void TearDown() override
    {
        delete bsc;
        vqxtest::RunPosted();
        unsetenv("VQX_PROGRAM_FOLDER");
    }
    // A device node and its units, as the host adds them.
    intptr_t AddDevice()
    {
        const intptr_t node = nextNode++;
        links.push_back(std::make_unique<TLinkData>());
        tree.Put(node, links.back().get());
        EXPECT_EQ(Send(bsc, PD_ADD_DEVICE, node, reinterpret_cast<intptr_t>(&description)).Result, PD_RESULT_DONE);
        Send(bsc, PD_GET_STATE, node, 0, {}, static_cast<IHostTree*>(&tree));
        return node;
    }
    TBSCUnit* AddUnit(const std::string& address, intptr_t* nodeOut = nullptr)
    {
        const intptr_t node = nextNode++;
        links.push_back(std::make_unique<TLinkData>());
        TLinkData* link = links.back().get();
        link->Text = address;
        tree.Put(node, link);
        const TPinDevice d = Send(bsc, PD_ADD_UNIT, node, reinterpret_cast<intptr_t>(&description), address, link);
        if (d.Result != PD_RESULT_DONE)
            return nullptr;
        Send(bsc, PD_GET_STATE, node, 0, {}, static_cast<IHostTree*>(&tree));
        if (nodeOut)
            *nodeOut = node;
        return entry->FindUnit(node);
    }

    // An address typed into the add or change dialog, and what became of it.
    struct TTypedAddress {
        const char* Text;
        int Address;          // taken, or -1 for refused
        const char* Message;  // the panel's line for a refusal
    };
    // Adds a device and a unit at start, then types each case into the add dialog and into the
    // change dialog of that unit (changed back to start after each).
    void ExpectTypedAddresses(const std::string& start, int startAddress, const std::vector<TTypedAddress>& cases)
    {
        TPanel panel;
        Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        AddDevice();
        intptr_t node = 0;
        TBSCUnit* u = AddUnit(start, &node);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->Address, startAddress);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("\"") + c.Text + "\"");
            panel.Lines.clear();
            intptr_t addedNode = 0;
            TBSCUnit* added = AddUnit(c.Text, &addedNode);
            EXPECT_EQ(added ? added->Address : -1, c.Address);
            // The added unit goes again: its address is free for the change below.
            if (added)
                Send(bsc, PD_DELETE, addedNode);
            ASSERT_EQ(entry->FindUnit(addedNode), nullptr);
            EXPECT_EQ(Send(bsc, PD_CHANGE_UNIT, node, 0, c.Text).Result,
                      c.Address >= 0 ? PD_RESULT_DONE : PD_RESULT_FAILED);
            EXPECT_EQ(u->Address, c.Address >= 0 ? c.Address : startAddress);
            EXPECT_EQ(Send(bsc, PD_CHANGE_UNIT, node, 0, start).Result, PD_RESULT_DONE);
            if (c.Message)
                EXPECT_EQ(panel.Lines, (std::vector<std::string>{c.Message, c.Message}));
            else
                EXPECT_TRUE(panel.Lines.empty());
        }
    }

    bsctest::TTempFile dir{"", "unused"};
    std::string folder;
    TDeviceXMLData description;
    TPinzVqx* bsc = nullptr;
    ClsInterface* entry = nullptr;
    TClsValueList grid;
    bsctest::TFakeTree tree;
    std::vector<std::unique_ptr<TLinkData>> links;
    intptr_t nextNode = 1;
};

TEST_F(BscEntry, DevicesAndUnitsAsTheHostAddsThem)
{
    const intptr_t dev = AddDevice();
    ASSERT_EQ(entry->Devices.Count, 1);

    // A description that does not load adds nothing.
    TDeviceXMLData missing;
    missing.Path = folder + "Device/none.dev";
    EXPECT_EQ(Send(bsc, PD_ADD_DEVICE, 77, reinterpret_cast<intptr_t>(&missing)).Result, PD_RESULT_FAILED);
    EXPECT_EQ(entry->Devices.Count, 1);

    intptr_t node = 0;
    TLinkData* link = nullptr;
    TBSCUnit* u = AddUnit("3", &node);
    ASSERT_NE(u, nullptr);
    link = tree.NodeLink(node);
    EXPECT_EQ(u->Address, 3);
    EXPECT_EQ(u->IOItems.Count, 2);
    EXPECT_EQ(link->State, reinterpret_cast<int*>(&u->ConnectState));
    EXPECT_EQ(link->Caption, &u->ModelName);
    EXPECT_EQ(link->Progress, &u->ReadProgress);
    EXPECT_EQ(link->PopupMenu, entry->UnitMenu);
    {
        links.push_back(std::make_unique<TLinkData>());
        const TPinDevice d =
            Send(bsc, PD_ADD_UNIT, 500, reinterpret_cast<intptr_t>(&description), "4", links.back().get());
        EXPECT_EQ(d.Result, PD_RESULT_DONE);
        EXPECT_EQ(d.Data, &entry->FindUnit(500)->IOItems);
    }
    // Not a number, or no device of that description: nothing added.
    EXPECT_EQ(AddUnit("3x"), nullptr);
    EXPECT_EQ(AddUnit(""), nullptr);
    TDeviceXMLData other;
    other.Path = folder + "Device/other.dev";
    EXPECT_EQ(Send(bsc, PD_ADD_UNIT, 600, reinterpret_cast<intptr_t>(&other), "5", nullptr).Result, PD_RESULT_FAILED);
    EXPECT_EQ(entry->Devices.Items[0]->Units.Count, 2);

    // The node that belongs to nobody shows the protocol's rows.
    const TPinDevice none = Send(bsc, PD_SELECT, 999);
    EXPECT_EQ(none.Result, PD_RESULT_DONE);
    EXPECT_EQ(none.Data, nullptr);
    std::vector<std::string> names;
    for (TPropValue* r : *bsc->PropList)
        names.push_back(r->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"General", "Name", "About", "Config", "Timeout", "Retry"}));

    // A unit answers Data 1 and shows its rows; busy answers 3 and still selects.
    TPinDevice sel = Send(bsc, PD_SELECT, node);
    EXPECT_EQ(sel.Data, reinterpret_cast<void*>(intptr_t(1)));
    EXPECT_EQ(sel.Result, PD_RESULT_DONE);
    ASSERT_GT(bsc->PropList->Count, GROW_ADDRESS);
    EXPECT_STREQ(bsc->PropList->Items[GROW_ADDRESS]->Value, "3");
    EXPECT_STREQ(bsc->PropList->Items[GROW_DEVICE_NAME]->Value, "BSC-T");
    entry->Busy = true;
    sel = Send(bsc, PD_SELECT, 500);
    EXPECT_EQ(sel.Result, PD_RESULT_BUSY);
    EXPECT_EQ(entry->SelectedUnit, entry->FindUnit(500));
    entry->Busy = false;

    // The device node shows the host's rows of its description.
    sel = Send(bsc, PD_SELECT, dev);
    EXPECT_EQ(sel.Data, nullptr);
    EXPECT_EQ(bsc->PropList->Count, description.PropList.Count);

    // A view run is not this plug-in's.
    EXPECT_FALSE(bsc->DAQRun(drtView));
}

TEST_F(BscEntry, LogRequestReachesEveryUnitOfEveryDevice)
{
    AddDevice();
    AddUnit("1");
    AddUnit("2");
    AddDevice();  // the same description twice: units go to the first device
    ASSERT_EQ(entry->Devices.Count, 2);
    entry->Devices.Items[1]->Units.Add(new TBSCUnit(9, entry->Devices.Items[1]->Device, -1));
    TLogSaveParam log;
    log.Command = 1;
    Send(bsc, PD_LOG, 12345, 0, {}, &log);
    int logging = 0;
    for (TBscDevices* d : entry->Devices)
        for (TBSCUnit* u : d->Units)
            logging += u->Logging ? 1 : 0;
    EXPECT_EQ(logging, 3);
    EXPECT_EQ(entry->Devices.Items[0]->Units.Count, 2);
}

// A data file that takes nothing: every write comes up short, as on a full disk.
class TRefusingSink final : public IDataFileSink {
public:
    bool Append(const void*, int64_t) override { return false; }
};

TEST_F(BscEntry, AUnitThatCannotWriteItsSamplesIsNamedInTheLogAnswer)
{
    AddDevice();
    TBSCUnit* idle = AddUnit("1");
    TBSCUnit* logging = AddUnit("2");
    ASSERT_TRUE(idle && logging);
    ASSERT_GT(logging->IOItems.Count, 0);
    // Only unit 2 has a point in the DAQ list, so only it has samples to write.
    logging->IOItems.Items[0].InDaqList = 1;
    logging->UnitName = "Boiler";
    logging->ModelName = "T-100";
    idle->ModelName = "T-200";
    TLogSaveParam start;
    start.Command = LOG_START;
    EXPECT_EQ(Send(bsc, PD_LOG, 0, 0, {}, &start).Result, PD_RESULT_DONE);
    ASSERT_NE(logging->FindLogChannel(0), nullptr);
    logging->FindLogChannel(0)->Samples.Add(TDAQData(46000.0));

    TRefusingSink full;
    TLogSaveParam write;
    write.Command = LOG_WRITE_STOP;
    write.Kind = LOG_KIND_DATAFILE;
    write.Stream = &full;
    const TPinDevice answer = Send(bsc, PD_LOG, 0, 0, {}, &write);
    EXPECT_EQ(answer.Result, PD_RESULT_FAILED);
    EXPECT_EQ(answer.Text, "2 - Boiler (T-100)");

    // The samples stay with the unit: a write into a file that takes them answers done.
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    TDataFileDevice sink(&file);
    write.Stream = &sink;
    const TPinDevice again = Send(bsc, PD_LOG, 0, 0, {}, &write);
    EXPECT_EQ(again.Result, PD_RESULT_DONE);
    EXPECT_EQ(again.Text, "");
    EXPECT_EQ(file.size(), 2605 + 31);
}

// ---------------------------------------------------------------- menus

TEST(BscUnitMenu, MasksFollowConnectionRunAndReadState)
{
    struct Case {
        int Connect, Run, ReadAll;
        bool DisableAll;
        const char* Enabled;  // entries 0 to 10
    };
    const Case cases[] = {
        {1, 1, 1, true, "00000000000"},   // A
        {1, 1, 1, false, "00001101000"},  // B, stopped: read offered
        {1, 0, 1, false, "00001001000"},  // B, acquiring
        {1, 1, 0, false, "00001101000"},  // C
        {1, 0, 2, false, "00001001000"},  // C, acquiring
        {-1, 2, 1, false, "00000000011"}, // D: "Save Parameter Value" has no command
        {-1, 2, 0, false, "00000000011"}, // E
        {0, 0, 1, false, "00001000000"},  // F
        {0, 0, 0, false, "00000000000"},  // G
        {0, 1, 2, false, "11000000000"},  // H
        {0, 1, 0, false, "11000000000"},  // I
        {2, 1, 1, false, "11000000000"},  // connecting counts as offline
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Connect) + "/" + std::to_string(c.Run) + "/" + std::to_string(c.ReadAll));
        const uint8_t* m = TBSCUnit::MenuMask(c.Connect, c.Run, c.ReadAll, c.DisableAll);
        std::string got;
        for (int k = 0; k < 11; ++k)
            got += m[k] ? '1' : '0';
        EXPECT_EQ(got, c.Enabled);
        for (int k = 11; k < 20; ++k)
            EXPECT_EQ(m[k], 0);
    }
}

TEST_F(BscEntry, UnitMenuItemsFollowTheUnitState)
{
    AddDevice();
    intptr_t node = 0;
    TBSCUnit* u = AddUnit("1", &node);
    ASSERT_NE(u, nullptr);
    QMenu* menu = entry->UnitMenu;
    auto enabled = [&] {
        std::string s;
        for (QAction* a : menu->actions())
            s += a->isEnabled() ? '1' : '0';
        return s;
    };
    EXPECT_EQ(enabled(), "1100000000");  // offline, stopped: "Delete" and "Change"
    u->ConnectState = TBSCUnit::csFailed;
    u->SetMenuState(false);
    EXPECT_EQ(enabled(), "0000000001");  // failed: "Connect" ("Save Parameter Value" has no command)
    EXPECT_EQ(menu->actions()[9]->text(), "Connect");
}

TEST_F(BscEntry, DeviceMenuByState)
{
    AddDevice();
    auto mask = [&] {
        std::string s;
        for (bool b : entry->DeviceMenuMask())
            s += b ? '1' : '0';
        return s;
    };
    EXPECT_EQ(mask(), "110000");  // not connected: "Delete" and "Add Unit"
    entry->IsConnected = true;
    EXPECT_EQ(mask(), "000100");  // no units: scan only
    TBSCUnit* a = AddUnit("1");
    TBSCUnit* b = AddUnit("2");
    a->ConnectState = b->ConnectState = TBSCUnit::csFailed;
    EXPECT_EQ(mask(), "000101");
    b->ConnectState = TBSCUnit::csConnected;
    EXPECT_EQ(mask(), "000111");
    b->ReadingAll = true;
    EXPECT_EQ(mask(), "000000");
    b->ReadingAll = false;
    entry->Running = true;
    EXPECT_EQ(mask(), "000000");
}

// ---------------------------------------------------------------- rows and edits

TEST_F(BscEntry, RowsShowTheValuesAndEditsAreChecked)
{
    AddDevice();
    intptr_t node = 0;
    TBSCUnit* u = AddUnit("7", &node);
    ASSERT_NE(u, nullptr);
    u->SetConnect(true);
    Send(bsc, PD_SELECT, node);
    TPropList& rows = *bsc->PropList;
    TParamValues* sv = u->GroupOfRow(GROW_COUNT + 2);
    TParamValues* mode = u->GroupOfRow(GROW_COUNT + 3);
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(mode, nullptr);
    // Not read yet: parameter rows disabled.
    u->ShowUnitProperty();
    EXPECT_FALSE(rows.Items[sv->Row]->Enabled);

    u->ReadAllState = 1;
    sv->Own.State = 1;
    sv->Own.Value = 123;
    sv->Own.Decimals = 1;
    mode->Own.State = 1;
    mode->Own.Value = 5;
    u->ShowUnitProperty();
    EXPECT_TRUE(rows.Items[sv->Row]->Enabled);
    EXPECT_STREQ(rows.Items[sv->Row]->Value, "12.3");
    EXPECT_EQ(rows.Items[mode->Row]->ItemIndex, 1);
    sv->Own.State = 2;
    u->ShowUnitProperty();
    EXPECT_FALSE(rows.Items[sv->Row]->Enabled);
    EXPECT_TRUE(rows.Items[sv->Row]->Marked);
    sv->Own.State = 1;

    // A parameter row that is no number is refused: nothing locked, nothing queued.
    TPropValue* r = rows.Items[sv->Row];
    for (const char* text : {"abc", "", "1.2.3", "1.25"}) {
        SCOPED_TRACE(text);
        r->SetValue(text);
        EXPECT_EQ(bsc->PropertyChange(r, sv->Row, pctEdit, nullptr), pcrReject);
        EXPECT_FALSE(grid.GetLock());
        EXPECT_EQ(u->WriteGroup, nullptr);
    }

    // Repeat interval: leading digits, none gives 0, negative refused.
    TPropValue* repeat = rows.Items[GROW_REPEAT];
    const struct {
        const char* Text;
        TPropChangeResult Result;
        int Interval;
    } repeats[] = {{"250", pcrOk, 250}, {"40ms", pcrOk, 40}, {"abc", pcrOk, 0}, {"-5", pcrReject, 0}};
    for (const auto& c : repeats) {
        SCOPED_TRACE(c.Text);
        repeat->SetValue(c.Text);
        EXPECT_EQ(bsc->PropertyChange(repeat, GROW_REPEAT, pctEdit, nullptr), c.Result);
        EXPECT_EQ(u->RepeatInterval, c.Interval);
    }
    // Frame time inside its minimum and maximum only.
    TPropValue* frame = rows.Items[GROW_FRAME_TIME];
    frame->SetValue("300");
    EXPECT_EQ(bsc->PropertyChange(frame, GROW_FRAME_TIME, pctEdit, nullptr), pcrReject);
    frame->SetValue("800");
    EXPECT_EQ(bsc->PropertyChange(frame, GROW_FRAME_TIME, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(u->FrameTime, 800);
    TPropValue* name = rows.Items[GROW_UNIT_NAME];
    name->SetValue("Oven");
    EXPECT_EQ(bsc->PropertyChange(name, GROW_UNIT_NAME, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(u->UnitName, "Oven");
}

// Connecting, selecting and scanning rebuild the display rows: the list the grid shows is
// refilled, never left with the freed rows.
TEST_F(BscEntry, RebuiltRowsAreShownAgain)
{
    AddDevice();
    intptr_t node = 0;
    TBSCUnit* u = AddUnit("7", &node);
    Send(bsc, PD_SELECT, node);
    grid.SetItem(bsc->PropList, true);
    u->SetConnect(true);
    entry->RowsRebuilt(u->Device);
    const TPropList& shown = u->Device->DisplayRows;
    ASSERT_EQ(bsc->PropList->Count, shown.Count);
    for (int i = 0; i < shown.Count; ++i)
        EXPECT_EQ(bsc->PropList->Items[i], shown.Items[i]);
    ASSERT_EQ(grid.Count(), shown.Count);
    for (int i = 0; i < shown.Count; ++i)
        EXPECT_EQ(grid.GetItem(i), shown.Items[i]) << "row " << i;
}

// ---------------------------------------------------------------- project element

// Unit addresses take two digits in every frame: add, change and project load keep to 0..99
// and tell the operator when they refuse one.
TEST_F(BscEntry, UnitAddressesAreKeptToTwoDigits)
{
    TPanel panel;
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    AddDevice();
    struct TCase {
        const char* Text;
        bool Taken;
    };
    const TCase cases[] = {{"99", true}, {"0", true}, {"100", false}, {"-1", false}, {"1000", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        panel.Lines.clear();
        intptr_t added = 0;
        EXPECT_EQ(AddUnit(c.Text, &added) != nullptr, c.Taken);
        // Gone again: the change below may take its address.
        if (added)
            Send(bsc, PD_DELETE, added);
        if (c.Taken)
            EXPECT_TRUE(panel.Lines.empty());
        else
            EXPECT_EQ(panel.Lines, (std::vector<std::string>{std::string("4||Unit address ") + c.Text +
                                                              " refused (BSC-T): addresses are 0 to 99|"}));
    }
    intptr_t node = 0;
    TBSCUnit* u = AddUnit("5", &node);
    ASSERT_NE(u, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("change to ") + c.Text);
        Send(bsc, PD_CHANGE_UNIT, node, 0, c.Text);
        EXPECT_EQ(u->Address, c.Taken ? std::atoi(c.Text) : 5);
        Send(bsc, PD_CHANGE_UNIT, node, 0, "5");
    }

    // A project with such addresses loses those units; the rest is read. The instance has no
    // message panel yet: it is told once the host gives one.
    pugi::xml_document doc;
    pugi::xml_node pin = doc.append_child("Pin");
    pugi::xml_node dev = pin.append_child("Device");
    dev.append_attribute("File") = "test.dev";
    for (const TCase& c : cases)
        dev.append_child("Unit").append_attribute("Address") = c.Text;
    TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
    fresh->ReadConfig(pin, prtDeviceTree);
    auto* e = static_cast<ClsInterface*>(fresh->Entry());
    ASSERT_EQ(e->Devices.Count, 1);
    std::vector<int> read;
    for (TBSCUnit* x : e->Devices.Items[0]->Units)
        read.push_back(x->Address);
    EXPECT_EQ(read, (std::vector<int>{99, 0}));
    panel.Lines.clear();
    Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    // 99 is above the description's highest address (8): kept, and said.
    EXPECT_EQ(panel.Lines, (std::vector<std::string>{"3||Unit address 99 kept (BSC-T): above the description's MaxAddress 8|",
                                                      "4||Unit address 100 refused (BSC-T): addresses are 0 to 99|",
                                                      "4||Unit address -1 refused (BSC-T): addresses are 0 to 99|",
                                                      "4||Unit address 1000 refused (BSC-T): addresses are 0 to 99|"}));
    delete fresh;
}

// The add and change dialogs read a typed address as a project file's is read: text that is no
// whole number is refused and told like one the frames cannot carry, and the host hears whether
// the change was taken.
TEST_F(BscEntry, ATypedAddressThatIsNoNumberIsRefusedAndTold)
{
    ExpectTypedAddresses("5", 5,
                         {
                             {" 7", 7, nullptr},
                             {"8 ", 8, nullptr},
                             {"abc", -1, "4||Unit address \"abc\" refused (BSC-T): not a whole number|"},
                             {"", -1, "4||Unit address \"\" refused (BSC-T): not a whole number|"},
                             {"0x10", -1, "4||Unit address \"0x10\" refused (BSC-T): not a whole number|"},
                             {"2,5", -1, "4||Unit address \"2,5\" refused (BSC-T): not a whole number|"},
                             {"100", -1, "4||Unit address 100 refused (BSC-T): addresses are 0 to 99|"},
                         });
}

// A description whose units are named with a "PreDef" prefix: the dialogs offer "CH1" and on,
// and the number after the prefix is the unit's address.
TEST_F(BscEntry, AddAndChangeTakeTheNumberAfterTheDescriptionsPrefix)
{
    std::string described = TestDescription();
    const std::string name = "<ProductName>BSC-T</ProductName>";
    described.replace(described.find(name), name.size(), name + "<PreDef>CH</PreDef>");
    std::ofstream(description.Path) << described;
    ExpectTypedAddresses("CH5", 5,
                         {
                             {"CH0", 0, nullptr},
                             {"CH7", 7, nullptr},
                             {"8", 8, nullptr},  // a plain number, as a project written by hand may give
                             {"CH100", -1, "4||Unit address 100 refused (BSC-T): addresses are 0 to 99|"},
                             {"CH", -1, "4||Unit address \"CH\" refused (BSC-T): not a whole number|"},
                         });
}

// A damaged project: each unit address, interval and protocol setting that cannot be taken is
// told in the panel with what was made of it, and the rest of the project is read.
TEST_F(BscEntry, DamagedProjectSettingsAreTold)
{
    TPanel panel;
    struct TCase {
        std::string Unit;                // the "Unit" element
        std::vector<int> Units;          // the addresses made
        std::vector<std::string> Panel;  // the panel's lines
        int Interval = 1000, Frame = 450;  // the description's frame time
    };
    const TCase cases[] = {
        {"<Unit Address=\"0\"/>", {0}, {}},
        {"<Unit Address=\"1\"/>", {1}, {}},
        {"<Unit Address=\"8\"/>", {8}, {}},
        {"<Unit Address=\"9\"/>", {9}, {"3||Unit address 9 kept (BSC-T): above the description's MaxAddress 8|"}},
        {"<Unit Address=\"255\"/>", {}, {"4||Unit address 255 refused (BSC-T): addresses are 0 to 99|"}},
        {"<Unit Address=\"256\"/>", {}, {"4||Unit address 256 refused (BSC-T): addresses are 0 to 99|"}},
        {"<Unit Address=\"257\"/>", {}, {"4||Unit address 257 refused (BSC-T): addresses are 0 to 99|"}},
        {"<Unit Address=\"-1\"/>", {}, {"4||Unit address -1 refused (BSC-T): addresses are 0 to 99|"}},
        {"<Unit Address=\"abc\"/>", {}, {"4||Unit address \"abc\" refused (BSC-T): not a whole number|"}},
        {"<Unit Address=\"\"/>", {}, {"4||Unit address \"\" refused (BSC-T): not a whole number|"}},
        {"<Unit/>", {}, {"4||Unit address \"\" refused (BSC-T): not a whole number|"}},
        {"<Unit Address=\"0x10\"/>", {}, {"4||Unit address \"0x10\" refused (BSC-T): not a whole number|"}},
        {"<Unit Address=\" 3\"/>", {3}, {}},
        {"<Unit Address=\"3 \"/>", {3}, {}},
        {"<Unit Address=\"3\" Interval=\"99999999999\"/>",
         {3},
         {"3||Interval \"99999999999\" refused (BSC-T, unit 3): 1000 used; Interval takes 0 to 2147483647|"}},
        {"<Unit Address=\"3\" Interval=\"x\" FrameInterval=\"y\"/>",
         {3},
         {"3||Interval \"x\" refused (BSC-T, unit 3): 1000 used; Interval takes 0 to 2147483647|",
          "3||FrameInterval \"y\" refused (BSC-T, unit 3): the description's frame time used|"}},
        {"<Unit Address=\"3\" Interval=\"20\" FrameInterval=\"-1\"/>", {3}, {}, 20, 450},
        {"<Unit Address=\"3\" FrameInterval=\"600\"/>", {3}, {}, 1000, 600},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Unit);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(("<Pin><Device File=\"test.dev\">" + c.Unit +
                                     "<Unit Address=\"7\"/></Device></Pin>").c_str()));
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        panel.Lines.clear();
        fresh->ReadConfig(doc.document_element(), prtDeviceTree);
        auto* e = static_cast<ClsInterface*>(fresh->Entry());
        ASSERT_EQ(e->Devices.Count, 1);
        std::vector<int> made;
        for (TBSCUnit* u : e->Devices.Items[0]->Units)
            made.push_back(u->Address);
        std::vector<int> expected = c.Units;
        expected.push_back(7);
        EXPECT_EQ(made, expected);
        EXPECT_EQ(panel.Lines, c.Panel);
        if (!c.Units.empty()) {
            EXPECT_EQ(e->Devices.Items[0]->Units.Items[0]->RepeatInterval.load(), c.Interval);
            EXPECT_EQ(e->Devices.Items[0]->Units.Items[0]->FrameTime.load(), c.Frame);
        }
        delete fresh;
    }

    // The protocol's settings within its rows' limits; a missing description is told.
    const struct {
        std::string Bsc;
        int Timeout, Retry;
        std::vector<std::string> Panel;
    } protocol[] = {
        {"<BSC TimeOut=\"800\" Retry=\"-1\"/>", 800, -1, {}},
        {"<BSC TimeOut=\" 800\" Retry=\"5 \"/>", 800, 5, {}},
        {"<BSC/>", 1000, 3, {}},
        {"<BSC TimeOut=\"abc\" Retry=\"2\"/>", 1000, 2, {"3||TimeOut \"abc\" refused (BSC): 1000 used; TimeOut takes 0 to 1000|"}},
        {"<BSC TimeOut=\"99999999999\" Retry=\"101\"/>",
         1000,
         3,
         {"3||TimeOut \"99999999999\" refused (BSC): 1000 used; TimeOut takes 0 to 1000|",
          "3||Retry \"101\" refused (BSC): 3 used; Retry takes -1 to 100|"}},
        {"<BSC TimeOut=\"\" Retry=\"-2\"/>",
         1000,
         3,
         {"3||TimeOut \"\" refused (BSC): 1000 used; TimeOut takes 0 to 1000|",
          "3||Retry \"-2\" refused (BSC): 3 used; Retry takes -1 to 100|"}},
    };
    for (const auto& c : protocol) {
        SCOPED_TRACE(c.Bsc);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(("<Pin>" + c.Bsc + "<Device File=\"none.dev\"><Unit Address=\"1\"/></Device></Pin>").c_str()));
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        panel.Lines.clear();
        fresh->ReadConfig(doc.document_element(), prtDeviceTree);
        auto* e = static_cast<ClsInterface*>(fresh->Entry());
        EXPECT_EQ(e->Protocol->Timeout.load(), c.Timeout);
        EXPECT_EQ(e->Protocol->Retry.load(), c.Retry);
        std::vector<std::string> lines = c.Panel;
        lines.push_back("4||Device description not loaded: " + folder + "Device/none.dev: no such file|");
        EXPECT_EQ(panel.Lines, lines);
        EXPECT_EQ(e->Devices.Count, 0);
        delete fresh;
    }
}

// A parameter code that is not two characters would shift or cut every frame: the description
// is refused, and the message panel names the file and the reason, also when the panel comes
// after the failure.
TEST_F(BscEntry, ADescriptionWithAWrongCodeIsRefusedWithItsReason)
{
    TPanel panel;
    for (const char* code : {"X", "X12", ""}) {
        SCOPED_TRACE(code);
        const std::string path = folder + "Device/bad.dev";
        std::ofstream(path) << bsctest::Description(Param("PV", code), "<IO>0</IO>");
        TDeviceXMLData bad;
        bad.Path = path;
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        panel.Lines.clear();
        EXPECT_EQ(Send(fresh, PD_ADD_DEVICE, 9, reinterpret_cast<intptr_t>(&bad)).Result, PD_RESULT_FAILED);
        EXPECT_EQ(static_cast<ClsInterface*>(fresh->Entry())->Devices.Count, 0);
        EXPECT_TRUE(panel.Lines.empty());
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        EXPECT_EQ(panel.Lines, (std::vector<std::string>{"4||Device description not loaded: " + path +
                                                          ": parameter 0 \"PV\": CMD \"" + code +
                                                          "\" is not two printable characters|"}));
        delete fresh;
    }
    // A project naming such a description loses that device, and says why.
    {
        pugi::xml_document doc;
        pugi::xml_node pin = doc.append_child("Pin");
        pugi::xml_node dev = pin.append_child("Device");
        dev.append_attribute("File") = "bad.dev";
        dev.append_child("Unit").append_attribute("Address") = "1";
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        fresh->ReadConfig(pin, prtDeviceTree);
        EXPECT_EQ(static_cast<ClsInterface*>(fresh->Entry())->Devices.Count, 0);
        panel.Lines.clear();
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        EXPECT_EQ(panel.Lines, (std::vector<std::string>{"4||Device description not loaded: " + folder +
                                                          "Device/bad.dev: parameter 0 \"PV\": CMD \"\" is not "
                                                          "two printable characters|"}));
        delete fresh;
    }
    // With the panel known, the reason is told at once; a missing file too.
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    panel.Lines.clear();
    TDeviceXMLData missing;
    missing.Path = folder + "Device/none.dev";
    EXPECT_EQ(Send(bsc, PD_ADD_DEVICE, 9, reinterpret_cast<intptr_t>(&missing)).Result, PD_RESULT_FAILED);
    EXPECT_EQ(panel.Lines,
              (std::vector<std::string>{"4||Device description not loaded: " + missing.Path + ": no such file|"}));
}

// A hand-edited project that lists one unit address twice on the line, within a device and
// across two, gets each address once, the first unit with it; the panel names every repeat and
// the rest of the project is read.
TEST_F(BscEntry, AUnitAddressListedTwiceIsReadOnce)
{
    TPanel panel;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Pin><Device File=\"test.dev\">"
                                "<Unit Address=\"5\" UnitName=\"first\"/><Unit Address=\"6\"/>"
                                "<Unit Address=\"5\" UnitName=\"again\"/></Device>"
                                "<Device File=\"test.dev\"><Unit Address=\"6\"/><Unit Address=\"7\"/></Device></Pin>"));
    TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
    Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    fresh->ReadConfig(doc.document_element(), prtDeviceTree);
    auto* e = static_cast<ClsInterface*>(fresh->Entry());
    ASSERT_EQ(e->Devices.Count, 2);
    std::vector<std::vector<int>> read;
    for (TBscDevices* d : e->Devices) {
        read.emplace_back();
        for (TBSCUnit* u : d->Units)
            read.back().push_back(u->Address);
    }
    EXPECT_EQ(read, (std::vector<std::vector<int>>{{5, 6}, {7}}));
    EXPECT_EQ(e->Devices.Items[0]->Units.Items[0]->UnitName, "first");
    EXPECT_EQ(panel.Lines,
              (std::vector<std::string>{"4||Unit address 5 refused (BSC-T): a unit of BSC-T on this line holds it|",
                                        "4||Unit address 6 refused (BSC-T): a unit of BSC-T on this line holds it|"}));
    delete fresh;
}

TEST_F(BscEntry, ProjectRoundTrip)
{
    AddDevice();
    TBSCUnit* a = AddUnit("3");
    TBSCUnit* b = AddUnit("12");
    a->RepeatInterval = 750;
    a->UnitName = "Oven left";
    a->FrameTime = 600;
    a->ModelIndex = 4;
    TIOList& io = a->IOItems.Items[1];
    io.InDaqList = 1;
    io.TagName = "Oven.OUT";
    io.UnitText = "%";
    io.Description = "heater output";
    io.Decimals = 2;
    b->IOItems.Items[0].Requested = 1;  // chosen by the second flag only: not kept
    entry->Protocol->SetTimeoutTime(700);
    entry->Protocol->SetRetryCount(5);

    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Pin");
    bsc->WriteConfig(node);
    std::ostringstream xml;
    node.print(xml, "", pugi::format_raw);
    EXPECT_EQ(xml.str(),
              "<Pin><BSC TimeOut=\"700\" Retry=\"5\"/><Device File=\"test.dev\">"
              "<Unit Address=\"3\" Model=\"4\" Interval=\"750\" UnitName=\"Oven left\" FrameInterval=\"600\">"
              "<IO Source=\"1\"><TagName>Oven.OUT</TagName><Unit>%</Unit><Description>heater output</Description>"
              "<DecimalPoint>2</DecimalPoint></IO></Unit>"
              "<Unit Address=\"12\" Model=\"-1\" Interval=\"1000\" UnitName=\"\" FrameInterval=\"450\"/>"
              "</Device></Pin>");

    // Into a fresh instance, with a unit whose frame interval reads as the description's.
    node.child("Device").last_child().attribute("FrameInterval") = -1;
    node.child("Device").first_child().attribute("Model") = 3;
    TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
    fresh->ReadConfig(node, prtDeviceTree);
    auto* e = static_cast<ClsInterface*>(fresh->Entry());
    ASSERT_EQ(e->Devices.Count, 1);
    ASSERT_EQ(e->Devices.Items[0]->Units.Count, 2);
    TBSCUnit* ra = e->Devices.Items[0]->Units.Items[0];
    TBSCUnit* rb = e->Devices.Items[0]->Units.Items[1];
    EXPECT_EQ(e->Protocol->Timeout, 700);
    EXPECT_EQ(e->Protocol->Retry, 5);
    EXPECT_EQ(ra->Address, 3);
    EXPECT_EQ(ra->RepeatInterval, 750);
    EXPECT_EQ(ra->UnitName, "Oven left");
    EXPECT_EQ(ra->FrameTime, 600);
    EXPECT_EQ(ra->ModelIndex, -1);
    EXPECT_EQ(rb->FrameTime, 450);
    EXPECT_EQ(ra->IOItems.Items[1].InDaqList, 1);
    EXPECT_EQ(ra->IOItems.Items[1].TagName, "Oven.OUT");
    EXPECT_EQ(ra->IOItems.Items[1].UnitText, "%");
    EXPECT_EQ(ra->IOItems.Items[1].Description, "heater output");
    EXPECT_EQ(ra->IOItems.Items[1].Decimals, 2);
    EXPECT_EQ(ra->IOItems.Items[0].InDaqList, 0);
    EXPECT_EQ(rb->IOItems.Items[0].InDaqList, 0);
    EXPECT_EQ(rb->IOItems.Items[0].Requested, 0);

    // An empty unit text keeps the item's own.
    node.child("Device").first_child().child("IO").child("Unit").text() = "";
    fresh->ReadConfig(node, prtDeviceTree);
    EXPECT_EQ(e->Devices.Items[0]->Units.Items[0]->IOItems.Items[1].UnitText, "V");
    delete fresh;
}

TEST_F(BscEntry, ProjectDeviceFileIsABareNameInTheDeviceFolder)
{
    std::filesystem::create_directories(folder + "Device/sub");
    std::ofstream(folder + "Device/sub/test.dev") << TestDescription();
    std::ofstream(folder + "outside.dev") << TestDescription();
    const struct {
        const char* File;
        int Devices;
    } cases[] = {{"test.dev", 1}, {"sub/test.dev", 0}, {"../outside.dev", 0}, {"/etc/passwd", 0},
                 {"sub\\test.dev", 0}, {"", 0}, {"..", 0}, {"gone.dev", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        pugi::xml_document doc;
        pugi::xml_node node = doc.append_child("Pin");
        node.append_child("Device").append_attribute("File") = c.File;
        node.child("Device").append_child("Unit").append_attribute("Address") = 1;
        bsc->ReadConfig(node, prtDeviceTree);
        EXPECT_EQ(entry->Devices.Count, c.Devices);
    }
}

}  // namespace

// MaxAddress 0 (units added one at a time) and -1 (a plain list) offer no highest address: no
// unit of theirs is warned about; a positive MaxAddress still warns about a unit above it.
TEST_F(BscEntry, AMaxAddressOfZeroOrLessWarnsAboutNothing)
{
    const struct {
        const char* Max;
        std::vector<std::string> Panel;
    } cases[] = {
        {"0", {}},
        {"-1", {}},
        {"2", {"3||Unit address 3 kept (BSC-T): above the description's MaxAddress 2|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Max);
        std::string described = TestDescription();
        const std::string max = "<MaxAddress>8</MaxAddress>";
        described.replace(described.find(max), max.size(), std::string("<MaxAddress>") + c.Max + "</MaxAddress>");
        std::ofstream(description.Path) << described;
        TPanel panel;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string("<Pin><Device File=\"test.dev\"><Unit Address=\"1\"/><Unit Address=\"2\"/>"
                                    "<Unit Address=\"3\"/></Device></Pin>"));
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        fresh->ReadConfig(doc.document_element(), prtDeviceTree);
        auto* e = static_cast<ClsInterface*>(fresh->Entry());
        EXPECT_EQ(e->Devices.Count, 1);
        if (e->Devices.Count == 1) {
            EXPECT_EQ(e->Devices.Items[0]->Units.Count, 3);
        }
        EXPECT_EQ(panel.Lines, c.Panel);
        delete fresh;
    }
}

// The protocol's Timeout and Retry read one way, typed into their rows and saved in a project
// alike: a whole number within the row's limits (blanks around it allowed). A text one refuses
// the other refuses; a refused file value leaves the default, a refused typed value the one in
// use, shown again in its row, and both are told.
TEST_F(BscEntry, ProtocolSettingsTypedAndSavedAreReadTheSameWay)
{
    const struct {
        int Row;
        const char* Text;
        int Taken;  // the value read; -99 refused
    } cases[] = {
        {PROW_TIMEOUT, "0", 0},       {PROW_TIMEOUT, "1000", 1000}, {PROW_TIMEOUT, " 800", 800},
        {PROW_TIMEOUT, "5000", -99},  {PROW_TIMEOUT, "1001", -99},  {PROW_TIMEOUT, "-5", -99},
        {PROW_TIMEOUT, "abc", -99},   {PROW_TIMEOUT, "2.5", -99},   {PROW_TIMEOUT, "1-5", -99},
        {PROW_TIMEOUT, "", -99},      {PROW_RETRY, "-1", -1},       {PROW_RETRY, "100", 100},
        {PROW_RETRY, "-50", -99},     {PROW_RETRY, "-2", -99},      {PROW_RETRY, "101", -99},
        {PROW_RETRY, "1000", -99},    {PROW_RETRY, "abc", -99},
    };
    for (const auto& c : cases) {
        const bool timeout = c.Row == PROW_TIMEOUT;
        const std::string text = c.Text;
        SCOPED_TRACE((timeout ? "Timeout " : "Retry ") + text);
        // Saved in a project.
        TPanel panel;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(("<Pin><BSC " + std::string(timeout ? "TimeOut" : "Retry") + "=\"" + text +
                                     "\"/></Pin>").c_str()));
        TPinzVqx* fresh = PinzCreate<TPinzVqx>(kLibrary, nullptr, nullptr, tntStandAlone, false, nullptr);
        Send(fresh, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        fresh->ReadConfig(doc.document_element(), prtDeviceTree);
        auto* e = static_cast<ClsInterface*>(fresh->Entry());
        const int fileValue = timeout ? e->Protocol->Timeout.load() : e->Protocol->Retry.load();
        if (c.Taken == -99) {
            EXPECT_EQ(fileValue, timeout ? 1000 : 3);
            EXPECT_EQ(panel.Lines, std::vector<std::string>{timeout ? "3||TimeOut \"" + text +
                                                                          "\" refused (BSC): 1000 used; TimeOut takes 0 to 1000|"
                                                                    : "3||Retry \"" + text +
                                                                          "\" refused (BSC): 3 used; Retry takes -1 to 100|"});
        } else {
            EXPECT_EQ(fileValue, c.Taken);
            EXPECT_EQ(panel.Lines, std::vector<std::string>{});
        }
        // Typed into the row, with 7 in use.
        panel.Lines.clear();
        timeout ? e->Protocol->SetTimeoutTime(7) : e->Protocol->SetRetryCount(7);
        TPropValue* row = e->Protocol->Rows.Items[c.Row];
        row->SetValue(text);
        e->Protocol->OnPropertyChange(row, c.Row, pctEdit, nullptr);
        const int typedValue = timeout ? e->Protocol->Timeout.load() : e->Protocol->Retry.load();
        if (c.Taken == -99) {
            EXPECT_EQ(typedValue, 7);
            EXPECT_STREQ(row->Value, "7");
            EXPECT_EQ(panel.Lines, std::vector<std::string>{timeout ? "3||Timeout \"" + text +
                                                                          "\" refused (BSC): 7 used; Timeout takes 0 to 1000|"
                                                                    : "3||Retry \"" + text +
                                                                          "\" refused (BSC): 7 used; Retry takes -1 to 100|"});
        } else {
            EXPECT_EQ(typedValue, c.Taken);
            EXPECT_STREQ(row->Value, std::to_string(c.Taken).c_str());
            EXPECT_EQ(panel.Lines, std::vector<std::string>{});
        }
        delete fresh;
    }
}

// ---------------------------------------------------------------- threads that cannot start

#include "ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A unit whose threads could not start with it (no address space left for their stacks) fails
// its connect and refuses its run, and says so in the messages panel; once there is room again,
// the connect starts them. Run in a fresh process: one that ran other cases keeps their ended
// threads' stacks for reuse.
TEST(BscUnitThreads, AUnitWhoseThreadsCannotStartFailsItsConnectAndRefusesItsRun)
{
    VQX_EXPECT_THREAD_CASE_PASSES("BscUnitThreads.DISABLED_AUnitWhoseThreadsCannotStartFailsItsConnectAndRefusesItsRunInAFreshProcess");
}

// Run by the case above: in a forked child whose address space may grow by 3 MB only, the
// threads' 8 MB stacks do not fit.
TEST(BscUnitThreads, DISABLED_AUnitWhoseThreadsCannotStartFailsItsConnectAndRefusesItsRunInAFreshProcess)
{
    const int status = vqxtest::RunWithSoftAddressGrowth(
        3LL << 20,
        [&](const rlimit& old) {
            int code = 0;
            {
                TPanel panel;
                TBSCUnit u(1, nullptr, -1);
                u.Trace = &panel.Trace;
                u.SetConnect(true);
                if (u.ConnectState != TBSCUnit::csFailed)
                    code = 2;
                else if (u.SetDAQRun(true))
                    code = 3;
                else if (panel.Lines.empty() || panel.Lines[0].find("could not start") == std::string::npos ||
                         panel.Lines[0].rfind("4|", 0) != 0)
                    code = 4;
                else if (setrlimit(RLIMIT_AS, &old) != 0)
                    code = 91;
                else {
                    u.SetConnect(true);
                    if (u.ConnectState != TBSCUnit::csConnected)
                        code = 5;
                    u.SetConnect(false);
                }
            }
            return code;
        },
        60);
    VQX_EXPECT_CHILD_PASSED(status);
}
