// The BSC plug-in instance under the real serial port plug-in, against our instrument simulator:
// connect and run, parameter reads and writes, a device-wide read with a run waiting for it, and
// the unit scan.
#include "BscTestSupport.h"
#include "BscUnit.h"
#include "ClsInterface.h"
#include "ClsReadMapFile.h"
#include "ClsValueList.h"
#include "CommTestSupport.h"
#include "DeviceXMLData.h"
#include "FormUnitScan.h"
#include "PanelLines.h"
#include "WaitFor.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstring>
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

// Two IO parameters (the first follows a selector of two channels), then two of the unit only.
std::string TestDescription(int mode)
{
    return bsctest::Description(
        "<P><PropType>1</PropType><Name>CH</Name><ParamType>0</ParamType><List><I0><Name>C1</Name><Data>1</Data>"
        "</I0><I1><Name>C2</Name><Data>2</Data></I1></List></P>" +
            Param("PV", "X1") + "<P><PropType>0</PropType><Name>Setup</Name></P>" + Param("OUT", "Y1") +
            Param("SV", "S1") +
            "<P><PropType>2</PropType><Name>MODE</Name><ParamType>0</ParamType><Read>1</Read><Write>1</Write>"
            "<CMD>M1</CMD><List><I0><Name>A</Name><Data>3</Data></I0><I1><Name>B</Name><Data>5</Data></I1></List></P>"
            "<P><PropType>0</PropType><Name>Commands</Name></P>",
        "<IO>1</IO><IO>3</IO>", mode, 0);
}

using commtest::Words;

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

struct TEvents {
    int DeviceEvents = 0;
    std::vector<void*> IOLists;
    void Device(int) { ++DeviceEvents; }
    void IO(TLinkData*, int, void* list) { IOLists.push_back(list); }
};

// How long a case with a silent instrument waits for each reply.
constexpr int kSilenceMs = 400;

class BscEntrySim : public ::testing::Test {
protected:
    void Start(const char* mode, const char* addresses, const std::string& text = {})
    {
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(sim.Start({VQX_BSC_SIM, pair.A(), mode, addresses}));
        ASSERT_EQ(sim.ReadLine(60000), "ready");
        const std::string dev = pair.Dir() + "/dev";
        std::filesystem::create_directories(dev + "/serial/by-id");
        std::filesystem::create_symlink(pair.B(), dev + "/serial/by-id/usb-Test_Adapter-if00-port0");
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        serial->PortFinder->SetRoots(dev, dev + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        ASSERT_EQ(port->PropList->Items[rs232::ROW_PORT]->ItemCount(), 1);
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;

        file = std::make_unique<bsctest::TTempFile>(
            text.empty() ? TestDescription(std::strcmp(mode, "bcc") == 0 ? 1 : 0) : text);
        description.Path = file->Path();
        description.ProductName = "BSC-T";
        bsc = PinzCreate<TPinzVqx>(kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        ASSERT_NE(bsc, nullptr);
        port->SetAddChildPinz(bsc);
        entry = static_cast<ClsInterface*>(bsc->Entry());
        entry->Protocol->Timeout = replyMs;
        Send(bsc, PD_SET_PROPERTY_GRID, reinterpret_cast<intptr_t>(&grid));
        TDeviceEvent dev_ = TDeviceEvent::Of<&TEvents::Device>(&events);
        Send(bsc, PD_SET_DEVICE_EVENT, 0, 0, {}, &dev_);
        TUnitIOListEvent io = TUnitIOListEvent::Of<&TEvents::IO>(&events);
        Send(bsc, PD_SET_IO_EVENT, 0, 0, {}, &io);
        deviceNode = nextNode++;
        links.push_back(std::make_unique<TLinkData>());
        tree.Put(deviceNode, links.back().get());
        ASSERT_EQ(Send(bsc, PD_ADD_DEVICE, deviceNode, reinterpret_cast<intptr_t>(&description)).Result,
                  PD_RESULT_DONE);
        Send(bsc, PD_GET_STATE, deviceNode, 0, {}, static_cast<IHostTree*>(&tree));
    }
    void TearDown() override
    {
        if (bsc) {
            bsc->DAQStop(drtAcquire);
            bsc->Disconnect();
            port->SetDelChildPinz(bsc);
            delete bsc;
        }
        delete port;
        vqxtest::RunPosted();
    }
    TBSCUnit* AddUnit(int address)
    {
        const intptr_t node = nextNode++;
        links.push_back(std::make_unique<TLinkData>());
        TLinkData* link = links.back().get();
        link->Text = std::to_string(address);
        tree.Put(node, link);
        const TPinDevice d = Send(bsc, PD_ADD_UNIT, node, reinterpret_cast<intptr_t>(&description), link->Text, link);
        EXPECT_EQ(d.Result, PD_RESULT_DONE);
        Send(bsc, PD_GET_STATE, node, 0, {}, static_cast<IHostTree*>(&tree));
        TBSCUnit* u = entry->FindUnit(node);
        u->RepeatInterval = 20;
        return u;
    }
    int Requests()
    {
        const std::vector<std::string> w = Words(sim.Command("requests"));
        return w.empty() ? -1 : std::stoi(w[0]);
    }
    // Bytes the instrument received so far, after the line has been quiet a while.
    long LineBytes()
    {
        vqxtest::WaitFor([] { return false; }, 300);
        const std::vector<std::string> w = Words(sim.Command("bytes"));
        return w.empty() ? -1 : std::stol(w[0]);
    }
    // Units 1 and 2; unit 1 acquires while its row is edited and stops before its next item:
    // the edit is left as the device's pending write. Unit 2 stays out of that run.
    void EditWhileAcquiringThenStop(TBSCUnit*& a, TBSCUnit*& b)
    {
        Start("crc", "1,2");
        ASSERT_EQ(sim.Command("set 1 S1 15 1"), "ok");
        a = AddUnit(1);
        b = AddUnit(2);
        a->IOItems.Items[2].InDaqList = 1;
        a->IOItems.Items[2].TagName = "OUT1";
        ASSERT_TRUE(bsc->Connect(nullptr));
        ASSERT_TRUE(ReadAll(a));
        a->RepeatInterval = 60000;  // the run waits here between its items
        ASSERT_TRUE(bsc->DAQRun(drtAcquire));
        EXPECT_EQ(b->RunState, TBSCUnit::rsStopped);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !Words(sim.Command("history 1 Y1")).empty(); }, 60000));
        TPropValue* row = Row(a, "SV");
        row->SetValue("4.2");
        ASSERT_EQ(bsc->PropertyChange(row, a->Device->DisplayRows.IndexOf(row), pctEdit, nullptr), pcrOk);
        EXPECT_TRUE(grid.GetLock());
        bsc->DAQStop(drtAcquire);
        // The give-back reaches the main thread as a posted call, which a busy machine delays.
        EXPECT_TRUE(vqxtest::WaitFor([&] { return !grid.GetLock(); }, 60000)) << "the row is given back at the stop";
        EXPECT_STREQ(row->Value, "1.5") << "and shows the value read";
        bsc->Disconnect();
    }
    // Reads all parameters of the unit through its menu command; true when it ended.
    bool ReadAll(TBSCUnit* u, int ms = 60000)
    {
        Send(bsc, PD_SELECT, u->Node);
        entry->OnUnitMenuClick(3);
        EXPECT_TRUE(entry->Busy);
        return vqxtest::WaitFor([&] { return !entry->Busy; }, ms);
    }
    TPropValue* Row(TBSCUnit* u, const char* name)
    {
        for (TParamValues* g : u->ParamGroups)
            if (g->Param->Name == name)
                return g->Row < u->Device->DisplayRows.Count ? u->Device->DisplayRows.Items[g->Row] : nullptr;
        return nullptr;
    }
    TParamValues* Group(TBSCUnit* u, const char* name)
    {
        for (TParamValues* g : u->ParamGroups)
            if (g->Param->Name == name)
                return g;
        return nullptr;
    }
    // Edits a row as the grid does and waits for the write to end.
    TPropChangeResult Edit(TBSCUnit* u, TPropValue* row, TPropChangeType kind = pctEdit)
    {
        const int index = u->Device->DisplayRows.IndexOf(row);
        const TPropChangeResult r = bsc->PropertyChange(row, index, kind, nullptr);
        if (r == pcrOk) {
            EXPECT_TRUE(vqxtest::WaitFor([&] { return !grid.GetLock(); }, 60000));
        }
        return r;
    }

    commtest::TPtyPair pair;
    commtest::TChild sim;
    TPinzVqx* port = nullptr;
    TPinzVqx* bsc = nullptr;
    ClsInterface* entry = nullptr;
    std::unique_ptr<bsctest::TTempFile> file;
    TDeviceXMLData description;
    TClsValueList grid;
    bsctest::TFakeTree tree;
    std::vector<std::unique_ptr<TLinkData>> links;
    TEvents events;
    intptr_t deviceNode = 0;
    intptr_t nextNode = 1;
    // The reply wait Start sets: room for a loaded machine, so that an answering instrument is
    // never timed out. Cases with a silent instrument set kSilenceMs.
    int replyMs = 30000;
};

TEST_F(BscEntrySim, ConnectRunStopAndDisconnectMoveSamplesIntoMaps)
{
    Start("crc", "1");
    TBSCUnit* u = AddUnit(1);
    ASSERT_EQ(u->IOItems.Count, 3);  // PV per channel, then OUT
    u->IOItems.Items[0].InDaqList = 1;
    u->IOItems.Items[0].TagName = "1_PV";
    ASSERT_EQ(sim.Command("set 1 X1 215 1"), "ok");
    ASSERT_TRUE(bsc->Connect(nullptr));
    EXPECT_EQ(u->ConnectState, TBSCUnit::csConnected);
    ASSERT_TRUE(bsc->DAQRun(drtAcquire));
    EXPECT_EQ(u->RunState, TBSCUnit::rsRunning);
    vqx::TReadMapFile reader;
    reader.Add(&u->IOItems.Items[0]);
    ASSERT_EQ(reader.Open(), 1);
    std::vector<TDAQData> samples;
    ASSERT_TRUE(vqxtest::WaitFor([&] {
        int length = 0;
        const uint8_t* bytes = reader.GetData(0, length);
        for (int k = DaqBatchSkip(length); k + int(sizeof(TDAQData)) <= length; k += sizeof(TDAQData)) {
            TDAQData d;
            std::memcpy(&d, bytes + k, sizeof d);
            samples.push_back(d);
        }
        return samples.size() >= 2;
    }, 60000));
    EXPECT_DOUBLE_EQ(samples[0].Value, 21.5);
    reader.Close();
    bsc->DAQStop(drtAcquire);
    EXPECT_EQ(u->RunState, TBSCUnit::rsStopped);
    EXPECT_EQ(u->Maps.Count, 0);
    bsc->Disconnect();
    EXPECT_EQ(u->ConnectState, TBSCUnit::csOffline);
    EXPECT_FALSE(entry->IsConnected);
}

TEST_F(BscEntrySim, ReadAllThenWriteScaledValuesAndListData)
{
    Start("crc", "1");
    TBSCUnit* u = AddUnit(1);
    ASSERT_EQ(sim.Command("set 1 S1 15 1"), "ok");
    ASSERT_EQ(sim.Command("set 1 M1 3 0"), "ok");
    ASSERT_EQ(sim.Command("set 1 Y1 77 0"), "ok");
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    EXPECT_EQ(u->ReadAllState, 1);
    EXPECT_FALSE(u->ReadingAll);
    EXPECT_DOUBLE_EQ(u->ReadProgress, 100.0);
    // Each result belongs to the parameter asked, whatever comes before it in the rows.
    TParamValues* sv = Group(u, "SV");
    TParamValues* mode = Group(u, "MODE");
    TParamValues* pv = Group(u, "PV");
    EXPECT_EQ(sv->Own.State, 1);
    EXPECT_EQ(sv->Own.Value, 15);
    EXPECT_EQ(sv->Own.Decimals, 1);
    EXPECT_EQ(mode->Own.Value, 3);
    for (TParamValue* m : pv->Members)
        EXPECT_EQ(m->State, 0);
    EXPECT_EQ(Group(u, "OUT")->Own.State, 0);
    EXPECT_STREQ(Row(u, "SV")->Value, "1.5");
    EXPECT_EQ(Row(u, "MODE")->ItemIndex, 0);
    EXPECT_TRUE(Row(u, "SV")->Enabled);

    TPropValue* row = Row(u, "SV");
    row->SetValue("2.3");
    EXPECT_EQ(Edit(u, row), pcrOk);
    row->SetValue("0.7");
    EXPECT_EQ(Edit(u, row), pcrOk);
    EXPECT_EQ(Words(sim.Command("writes 1 S1")), (std::vector<std::string>{"23/1", "7/1"}));
    EXPECT_EQ(sv->Own.Value, 7);
    EXPECT_STREQ(Row(u, "SV")->Value, "0.7");

    TPropValue* list = Row(u, "MODE");
    list->ItemIndex = 1;
    EXPECT_EQ(Edit(u, list, pctSelect), pcrOk);
    // Sent at the decimals it was read with, not those of the row written before it.
    EXPECT_EQ(Words(sim.Command("writes 1 M1")), (std::vector<std::string>{"5/0"}));
    EXPECT_EQ(mode->Own.Value, 5);

    // A text that is no number sends nothing.
    const int before = Requests();
    row->SetValue("2,x");
    EXPECT_EQ(bsc->PropertyChange(row, u->Device->DisplayRows.IndexOf(row), pctEdit, nullptr), pcrReject);
    EXPECT_FALSE(grid.GetLock());
    vqxtest::WaitFor([] { return false; }, 300);
    EXPECT_EQ(Requests(), before);
}

// A typed value is read whole: written as typed at the parameter's decimals, or refused with a
// panel line naming the unit, the row and the text, nothing sent and the row as it was. Typed
// into the grid as the operator does; the instrument keeps one decimal ("set 1 S1 15 1").
class BscTypedWrites : public BscEntrySim {
protected:
    struct TCase {
        const char* Text;
        const char* Sent;   // what the instrument received ("value/decimals" in CRC-8 frames), or null
        const char* Panel;  // the panel's line for a refusal
    };
    void TypeAll(const char* mode, const std::vector<TCase>& cases)
    {
        Start(mode, "1");
        vqxtest::TPanelLines panel;
        Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
        TBSCUnit* u = AddUnit(1);
        ASSERT_EQ(sim.Command("set 1 S1 15 1"), "ok");
        ASSERT_TRUE(bsc->Connect(nullptr));
        ASSERT_TRUE(ReadAll(u));
        TPropValue* row = Row(u, "SV");
        ASSERT_STREQ(row->Value, "1.5");
        const int index = u->Device->DisplayRows.IndexOf(row);
        ASSERT_EQ(grid.GetItem(index), row);
        auto* editor = grid.findChild<QLineEdit*>("Edit");
        ASSERT_NE(editor, nullptr);
        // The host hands the grid's edits to the plug-in instance.
        grid.OnChangeProp = TPropChangeEvent(
            [](void* o, TPropValue* r, int i, TPropChangeType k, void* d) {
                return static_cast<TPinzVqx*>(o)->PropertyChange(r, i, k, d);
            },
            bsc);
        std::vector<std::string> sent;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string("\"") + c.Text + "\"");
            panel.Lines.clear();
            const std::string shown = row->Value;
            ASSERT_NE(shown, c.Text) << "the grid sends nothing for an unchanged text";
            const int before = Requests();
            grid.SetItemIndex(index);
            editor->setText(c.Text);
            ASSERT_TRUE(grid.bDataChange());
            if (c.Sent) {
                sent.push_back(c.Sent);
                ASSERT_TRUE(vqxtest::WaitFor([&] { return !grid.GetLock(); }, 60000));
                EXPECT_EQ(Words(sim.Command("writes 1 S1")), sent);
                EXPECT_EQ(panel.Lines, std::vector<std::string>{});
            } else {
                EXPECT_FALSE(grid.GetLock());
                EXPECT_EQ(Requests(), before) << "nothing was sent";
                EXPECT_EQ(row->Value, shown) << "the row shows the value in use";
                EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||" + std::string(c.Panel) + "|"});
            }
        }
        // Nothing refused reached the instrument later either.
        vqxtest::WaitFor([] { return false; }, 300);
        EXPECT_EQ(Words(sim.Command("writes 1 S1")), sent);
    }
};

TEST_F(BscTypedWrites, CrcFrames)
{
    TypeAll("crc", {
                       {"1.2", "12/1", nullptr},
                       {"1.25", nullptr, "Unit 1, SV: \"1.25\" has more than 1 decimals: nothing written"},
                       {"0.05", nullptr, "Unit 1, SV: \"0.05\" has more than 1 decimals: nothing written"},
                       {"abc", nullptr, "Unit 1, SV: \"abc\" is not a number: nothing written"},
                       {"", nullptr, "Unit 1, SV: \"\" is not a number: nothing written"},
                       {" ", nullptr, "Unit 1, SV: \" \" is not a number: nothing written"},
                       {"1.2.3", nullptr, "Unit 1, SV: \"1.2.3\" is not a number: nothing written"},
                       {"12a", nullptr, "Unit 1, SV: \"12a\" is not a number: nothing written"},
                       {"99999.9", "999999/1", nullptr},
                       {"100000", nullptr, "Unit 1, SV: \"100000\" is outside -99999.9 ~ 99999.9: nothing written"},
                       {"-100000.0", nullptr,
                        "Unit 1, SV: \"-100000.0\" is outside -99999.9 ~ 99999.9: nothing written"},
                       {"1e9", nullptr, "Unit 1, SV: \"1e9\" is outside -99999.9 ~ 99999.9: nothing written"},
                       {"-99999.9", "-999999/1", nullptr},
                       {"-0.5", "-5/1", nullptr},
                       {"2,5", "25/1", nullptr},
                       {" 3.40 ", "34/1", nullptr},
                       {"1e1", "100/1", nullptr},
                       {"7", "70/1", nullptr},
                       // A mark before three digits may group thousands: never sent as 10.0.
                       {"10.000", nullptr,
                        "Unit 1, SV: \"10.000\" may hold a thousands separator: type the number without one: "
                        "nothing written"},
                       {"1,000", nullptr,
                        "Unit 1, SV: \"1,000\" may hold a thousands separator: type the number without one: "
                        "nothing written"},
                       {"10.00", "100/1", nullptr},
                   });
}

TEST_F(BscTypedWrites, BccFrames)
{
    TypeAll("bcc", {
                       {"1.2", "12", nullptr},
                       {"1.25", nullptr, "Unit 1, SV: \"1.25\" has more than 1 decimals: nothing written"},
                       {"abc", nullptr, "Unit 1, SV: \"abc\" is not a number: nothing written"},
                       {"", nullptr, "Unit 1, SV: \"\" is not a number: nothing written"},
                       {"999.9", "9999", nullptr},
                       {"1000", nullptr, "Unit 1, SV: \"1000\" is outside -999.9 ~ 999.9: nothing written"},
                       {"-1000.0", nullptr, "Unit 1, SV: \"-1000.0\" is outside -999.9 ~ 999.9: nothing written"},
                       {"-999.9", "-9999", nullptr},
                       {"-0.5", "-5", nullptr},
                   });
}

// A pick whose value a BCC frame cannot carry (four digits and a sign) is refused and told, and
// so is a pick that is no item of the list; the picks that fit go as the description gives them.
TEST_F(BscTypedWrites, APickThatTheFrameCannotCarryIsRefusedAndTold)
{
    Start("bcc", "1");
    vqxtest::TPanelLines panel;
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    TBSCUnit* u = AddUnit(1);
    ASSERT_EQ(sim.Command("set 1 M1 3 0"), "ok");
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    TParamValues* mode = Group(u, "MODE");
    mode->Param->ListValues.Items[1].Data = 10000;
    TPropValue* list = Row(u, "MODE");
    const struct {
        intptr_t Pick;
        const char* Panel;  // null: written
    } cases[] = {
        {1, "Unit 1, MODE: \"B\" has the value 10000, outside -9999 ~ 9999: nothing written"},
        {2, "Unit 1, MODE: \"2\" is not an item of the list: nothing written"},
        {0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pick);
        panel.Lines.clear();
        const int before = Requests();
        list->ItemIndex = c.Pick;
        if (c.Panel) {
            EXPECT_EQ(Edit(u, list, pctSelect), pcrReject);
            EXPECT_FALSE(grid.GetLock());
            EXPECT_EQ(Requests(), before);
            EXPECT_EQ(panel.Lines, std::vector<std::string>{"4||" + std::string(c.Panel) + "|"});
        } else {
            EXPECT_EQ(Edit(u, list, pctSelect), pcrOk);
            EXPECT_EQ(panel.Lines, std::vector<std::string>{});
        }
    }
    vqxtest::WaitFor([] { return false; }, 300);
    EXPECT_EQ(Words(sim.Command("writes 1 M1")), (std::vector<std::string>{"3"}));
}

TEST_F(BscEntrySim, BccWriteReplyWithoutPointKeepsTheDecimals)
{
    Start("bcc", "1");
    TBSCUnit* u = AddUnit(1);
    ASSERT_EQ(sim.Command("set 1 S1 15 1"), "ok");
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    TParamValues* sv = Group(u, "SV");
    ASSERT_EQ(sv->Own.Decimals, 1);
    ASSERT_EQ(sim.Command("set 1 S1 15 -1"), "ok");  // replies without decimal point from now on
    TPropValue* row = Row(u, "SV");
    row->SetValue("2.3");
    EXPECT_EQ(Edit(u, row), pcrOk);
    EXPECT_EQ(Words(sim.Command("writes 1 S1")), (std::vector<std::string>{"23"}));
    EXPECT_EQ(sv->Own.Value, 23);
    EXPECT_EQ(sv->Own.Decimals, 1);
    EXPECT_STREQ(row->Value, "2.3");
}

// The read ends with one warning line in the message panel naming the unit and the cause; a read
// the instrument answers whole adds none.
TEST_F(BscEntrySim, ReadAllFromASilentInstrumentMarksEachFailedAndCompletes)
{
    Start("crc", "1");
    TBSCUnit* u = AddUnit(1);
    vqxtest::TPanelLines panel;
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    for (const std::string& line : panel.Lines)
        EXPECT_EQ(line.find("Read All failed"), std::string::npos) << "a whole read told as failed: " << line;
    panel.Lines.clear();
    ASSERT_EQ(sim.Command("silent 1000"), "ok");
    entry->Protocol->Timeout = kSilenceMs;
    const int before = Requests();
    ASSERT_TRUE(ReadAll(u));
    EXPECT_EQ(Requests() - before, 6);  // two parameters, three attempts each
    EXPECT_EQ(Group(u, "SV")->Own.State, 2);
    EXPECT_EQ(Group(u, "MODE")->Own.State, 2);
    EXPECT_EQ(u->ReadAllState, 1);
    EXPECT_EQ(u->ConnectState, TBSCUnit::csConnected);
    EXPECT_FALSE(Row(u, "SV")->Enabled);
    EXPECT_TRUE(Row(u, "SV")->Marked);
    std::vector<std::string> failed;
    for (const std::string& line : panel.Lines)
        if (line.find("Read All failed") != std::string::npos)
            failed.push_back(line);
    EXPECT_EQ(failed, std::vector<std::string>{"3||Unit 1 (BSC-T), Read All failed: 2 of 2 parameters could not be "
                                               "read: no answer within the time-out (400 ms, 3 tries)|"});
}

// An instrument that answers NAK three times fails the unit and ends its read early: one warning
// line names the unit and the cause.
TEST_F(BscEntrySim, ReadAllEndedByNaksSaysWhyInOneLine)
{
    Start("crc", "1");
    TBSCUnit* u = AddUnit(1);
    vqxtest::TPanelLines panel;
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_EQ(sim.Command("nak 3"), "ok");
    ASSERT_TRUE(ReadAll(u));
    EXPECT_EQ(u->ConnectState, TBSCUnit::csFailed);
    std::vector<std::string> failed;
    for (const std::string& line : panel.Lines)
        if (line.find("Read All failed") != std::string::npos)
            failed.push_back(line);
    EXPECT_EQ(failed, std::vector<std::string>{"3||Unit 1 (BSC-T), Read All failed: the read stopped before its end: "
                                               "a NAK or a wrong check byte 3 times: the unit is marked failed|"});
}

// A run asked for while the units of a device are read starts once the last one is done; a unit
// that went offline during its read still hands over to the next.
TEST_F(BscEntrySim, DeviceWideReadDefersTheRunAndGoesOnAfterAnEarlyEnd)
{
    Start("crc", "1,2");
    TBSCUnit* a = AddUnit(1);
    TBSCUnit* b = AddUnit(2);
    for (TBSCUnit* u : {a, b}) {
        u->IOItems.Items[2].InDaqList = 1;
        u->IOItems.Items[2].TagName = "OUT" + std::to_string(u->Address);
    }
    ASSERT_TRUE(bsc->Connect(nullptr));
    // Unit 1's first request stays unanswered, and its wait (the long reply time) lasts until the
    // unit goes offline: however slow the machine, that comes while the request waits.
    ASSERT_EQ(sim.Command("silent 1 1"), "ok");
    entry->CurrentDevice = entry->Devices.Items[0];
    entry->OnDeviceMenuClick(3);
    ASSERT_TRUE(entry->DeviceReadAll);
    EXPECT_EQ(entry->CommandUnit, a);
    EXPECT_EQ(tree.Selected, a->Node);
    ASSERT_TRUE(bsc->DAQRun(drtAcquire));
    EXPECT_EQ(a->RunState, TBSCUnit::rsStopped);
    EXPECT_EQ(b->RunState, TBSCUnit::rsStopped);
    // The first unit goes offline while its first request waits.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Requests() >= 1; }, 60000));
    a->SetConnect(false);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return entry->CommandUnit == b; }, 60000));
    EXPECT_EQ(tree.Selected, b->Node);
    EXPECT_EQ(b->RunState, TBSCUnit::rsStopped);
    EXPECT_EQ(events.DeviceEvents, 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !entry->Busy; }, 60000));
    EXPECT_FALSE(entry->DeviceReadAll);
    EXPECT_EQ(b->ReadAllState, 1);
    EXPECT_FALSE(a->ReadingAll);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return b->RunState == TBSCUnit::rsRunning; }, 60000));
    EXPECT_EQ(events.DeviceEvents, 1);
    EXPECT_EQ(a->RunState, TBSCUnit::rsStopped);  // offline: not started
}

// ---------------------------------------------------------------- scan

// A scan waits the fixture's reply bound (room for a loaded machine) at every address, so that an
// answering address is never taken for a silent one; each silent address costs that bound once
// per try, so the ranges hold few of them.
class BscScanSim : public BscEntrySim {
protected:
    // A scan's silent addresses wait the whole reply time, so it is shorter here; still far more
    // than an answering address needs on a loaded machine.
    BscScanSim() { replyMs = 5000; }
    // How long a scan of the given tries may take: every address silent, every try waited out.
    int ScanBoundMs(int addresses, int tries) const { return addresses * tries * replyMs + 60000; }
    // Scans 2 to 5 with the retry count; answers the rows found.
    std::vector<std::pair<TLinkDataModel, bool>> Scan(TfrmUnitScan& dlg, int retry)
    {
        dlg.cbxStart->setEditText("2");
        dlg.cbxEnd->setEditText("5");
        dlg.cbxReTryNum->setCurrentIndex(retry);
        dlg.btnScanStart->setChecked(true);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return !dlg.btnScanStart->isChecked() && dlg.CycleFinished(); },
                                     ScanBoundMs(4, retry + 1)));
        return dlg.Result();
    }
};

TEST_F(BscScanSim, FindsTheAnsweringAddressesWithTheChosenRetries)
{
    Start("crc", "2,5");
    ASSERT_TRUE(bsc->Connect(nullptr));
    TBSCDevice* dev = entry->Devices.Items[0]->Device;
    for (int retry : {0, 2}) {
        SCOPED_TRACE(retry);
        TfrmUnitScan dlg;
        dlg.SetDevice(dev);
        dlg.Protocol = entry->Protocol;
        const int before = Requests();
        const auto rows = Scan(dlg, retry);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].first.Address, 2);
        EXPECT_EQ(rows[1].first.Address, 5);
        EXPECT_TRUE(rows[0].second && rows[1].second);
        EXPECT_EQ(Requests() - before, 2 + 2 * (retry + 1));  // 3 and 4 silent
        EXPECT_TRUE(dlg.btnOk->isEnabled());
        EXPECT_EQ(dlg.vst->topLevelItem(1)->text(0), "2");
        if (retry == 2)
            dlg.grab().save(QString(VQX_SCREENSHOT_DIR) + "/bsc_unit_scan.png");
    }
    // The range and retry chosen are offered again.
    TfrmUnitScan again;
    again.SetDevice(dev);
    EXPECT_EQ(again.cbxEnd->currentText(), "5");
    EXPECT_EQ(again.cbxReTryNum->currentIndex(), 2);
}

// A reply that comes after the probe gave up on it is dropped: the address advances once, by the
// failure, and the next address is probed.
TEST_F(BscScanSim, ALateReplyDoesNotAdvanceTheAddressTwice)
{
    // Address 3's own reply comes right behind 2's held one, in 3's wait: a window a loaded
    // machine cannot outlast (1 and 2 each cost it in full).
    replyMs = 10000;
    Start("crc", "2,3");
    ASSERT_TRUE(bsc->Connect(nullptr));
    // The instrument keeps address 2's reply back until address 3 is asked: it then comes first,
    // in 3's wait, right ahead of 3's own reply, however slow the machine.
    ASSERT_EQ(sim.Command("late 1"), "ok");
    TfrmUnitScan dlg;
    dlg.SetDevice(entry->Devices.Items[0]->Device);
    dlg.Protocol = entry->Protocol;
    const int before = Requests();
    dlg.cbxStart->setEditText("1");
    dlg.cbxEnd->setEditText("3");
    dlg.cbxReTryNum->setCurrentIndex(0);
    dlg.btnScanStart->setChecked(true);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !dlg.btnScanStart->isChecked() && dlg.CycleFinished(); },
                                 ScanBoundMs(3, 1)));
    EXPECT_EQ(sim.Command("lates"), "lates 1") << "2's reply went out late, in 3's wait";
    const auto rows = dlg.Result();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first.Address, 3);
    EXPECT_EQ(Requests() - before, 3) << "1, 2 and 3 asked once each";
    EXPECT_EQ(dlg.RetryCounter(), 0);
}

TEST_F(BscScanSim, OkAddsOnlyNewAddresses)
{
    Start("crc", "2,5");
    TBSCUnit* existing = AddUnit(2);
    ASSERT_TRUE(bsc->Connect(nullptr));
    entry->CurrentDevice = entry->Devices.Items[0];
    entry->RunScanDialog = [this](TfrmUnitScan& dlg, auto done) {
        dlg.cbxStart->setEditText("2");
        dlg.cbxEnd->setEditText("5");
        dlg.cbxReTryNum->setCurrentIndex(0);
        dlg.btnScanStart->setChecked(true);
        EXPECT_TRUE(vqxtest::WaitFor([&] { return !dlg.btnScanStart->isChecked() && dlg.CycleFinished(); },
                                     ScanBoundMs(4, 1)));
        done(dlg.btnOk->isEnabled());
    };
    entry->OnDeviceMenuClick(2);
    TTList<TBSCUnit*>& units = entry->Devices.Items[0]->Units;
    ASSERT_EQ(units.Count, 2);
    EXPECT_EQ(units.Items[0], existing);
    TBSCUnit* added = units.Items[1];
    EXPECT_EQ(added->Address, 5);
    EXPECT_EQ(added->ConnectState, TBSCUnit::csConnected);
    ASSERT_EQ(tree.Added.size(), 1u);
    EXPECT_EQ(added->Node, tree.Added[0]);
    TLinkData* link = tree.NodeLink(added->Node);
    EXPECT_EQ(link->Text, "5");
    EXPECT_EQ(link->PopupMenu, entry->UnitMenu);
    EXPECT_EQ(link->State, reinterpret_cast<int*>(&added->ConnectState));
    EXPECT_EQ(events.IOLists, (std::vector<void*>{&added->IOItems}));
    EXPECT_EQ(tree.Expanded, (std::vector<intptr_t>{deviceNode}));
    // The display rows were built once: only the last category is left out, the rows of the
    // category before it are there.
    EXPECT_EQ(added->Device->DisplayRows.Count, added->Device->TemplateRows.Count - 1);
    EXPECT_NE(Row(added, "MODE"), nullptr);

    // A second scan finds nothing new: no node, no expansion.
    entry->OnDeviceMenuClick(2);
    EXPECT_EQ(units.Count, 2);
    EXPECT_EQ(tree.Added.size(), 1u);
    EXPECT_EQ(tree.Expanded.size(), 1u);
}

// A parameter expanded per selector value: its row shows what its members were read as, and
// their failure mark.
TEST_F(BscEntrySim, ARowExpandedPerSelectorValueShowsItsReadAndItsMark)
{
    Start("crc", "1",
          bsctest::Description("<P><PropType>1</PropType><Name>CH</Name><ParamType>0</ParamType><List><I0><Name>C1"
                               "</Name><Data>1</Data></I0><I1><Name>C2</Name><Data>2</Data></I1></List></P>" +
                                   Param("GAIN", "G1") + "<P><PropType>0</PropType><Name>Setup</Name></P>" +
                                   Param("SV", "S1") + "<P><PropType>0</PropType><Name>Commands</Name></P>",
                               "", 0, 0));
    TBSCUnit* u = AddUnit(1);
    ASSERT_TRUE(Group(u, "GAIN")->Grouped);
    ASSERT_EQ(sim.Command("set 1 G1 42 1"), "ok");
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    TPropValue* row = Row(u, "GAIN");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->Value, "4.2");
    EXPECT_TRUE(row->Enabled);
    EXPECT_FALSE(row->Marked);

    ASSERT_EQ(sim.Command("silent 1000"), "ok");
    entry->Protocol->Timeout = kSilenceMs;
    ASSERT_TRUE(ReadAll(u));
    row = Row(u, "GAIN");
    EXPECT_TRUE(row->Marked);
    EXPECT_FALSE(row->Enabled);
}

// ---------------------------------------------------------------- what reaches the line

// The operator's road: acquiring, edit, Stop, Disconnect, Delete unit, Connect and Run another
// unit. The write of the deleted unit is never sent (nor run through its freed object).
TEST_F(BscEntrySim, AWriteEditedWhileAcquiringDiesWithItsUnit)
{
    TBSCUnit *a = nullptr, *b = nullptr;
    EditWhileAcquiringThenStop(a, b);
    ASSERT_FALSE(HasFatalFailure());
    Send(bsc, PD_DELETE, a->Node);
    ASSERT_EQ(entry->Devices.Items[0]->Units.Count, 1);
    b->IOItems.Items[2].InDaqList = 1;
    b->IOItems.Items[2].TagName = "OUT2";
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(bsc->DAQRun(drtAcquire));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Words(sim.Command("history 2 Y1")).size() >= 3; }, 60000));
    bsc->DAQStop(drtAcquire);
    EXPECT_TRUE(Words(sim.Command("writes 1 S1")).empty());
    EXPECT_TRUE(Words(sim.Command("writes 2 S1")).empty());
}

// Unit 2 acquires; unit 1's edited row is written by its own thread, which takes the port
// between unit 2's reads, and the instrument leaves that write unanswered. Deleting unit 1
// meanwhile gives the write up at once instead of waiting out its reply time on the main thread,
// and unit 2 goes on. Only unit 1 is silent: the silence is set before the edit, so that the
// write cannot be answered first however the machine orders the two, and unit 2's reads are
// never timed out.
TEST_F(BscEntrySim, DeletingAUnitGivesItsWriteUpInsteadOfWaitingItOut)
{
    Start("crc", "1,2");
    TBSCUnit* a = AddUnit(1);
    TBSCUnit* b = AddUnit(2);
    b->IOItems.Items[2].InDaqList = 1;
    b->IOItems.Items[2].TagName = "OUT2";
    // Between b's reads the port is free long enough for the write's thread to take it, however
    // late a loaded machine wakes it.
    b->RepeatInterval = 500;
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(a));
    // Far beyond what a loaded machine takes to delete a unit: a delete that waited the reply
    // out is told from one that gave it up.
    constexpr int kReplyMs = 120000;
    entry->Protocol->Timeout = kReplyMs;
    ASSERT_TRUE(bsc->DAQRun(drtAcquire));
    ASSERT_EQ(a->RunState, TBSCUnit::rsStopped) << "unit 1's write goes out on its own thread";
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !Words(sim.Command("history 2 Y1")).empty(); }, 60000));
    ASSERT_EQ(sim.Command("silent 1 1"), "ok");
    TPropValue* row = Row(a, "SV");
    row->SetValue("4.2");
    ASSERT_EQ(bsc->PropertyChange(row, a->Device->DisplayRows.IndexOf(row), pctEdit, nullptr), pcrOk);
    // Sent, and waiting for its reply until the reply time ends.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return entry->Protocol->WriteSent.load(); }, kReplyMs / 2));

    QElapsedTimer deleting;
    deleting.start();
    Send(bsc, PD_DELETE, a->Node);
    EXPECT_LT(deleting.elapsed(), kReplyMs / 2) << "the delete waited for the write's reply";
    ASSERT_EQ(entry->Devices.Items[0]->Units.Count, 1);
    EXPECT_FALSE(entry->Protocol->WritePending);
    EXPECT_TRUE(Words(sim.Command("writes 1 S1")).empty()) << "the write was answered: no silence was tested";
    const size_t before = Words(sim.Command("history 2 Y1")).size();
    EXPECT_TRUE(vqxtest::WaitFor([&] { return Words(sim.Command("history 2 Y1")).size() >= before + 2; }, 60000))
        << "the other unit has the port again";
}

// Without the delete: the next run after a reconnect does not send the stale write either.
TEST_F(BscEntrySim, AWriteEditedWhileAcquiringIsNotSentByTheNextRun)
{
    TBSCUnit *a = nullptr, *b = nullptr;
    EditWhileAcquiringThenStop(a, b);
    ASSERT_FALSE(HasFatalFailure());
    a->RepeatInterval = 20;
    const size_t before = Words(sim.Command("history 1 Y1")).size();
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(bsc->DAQRun(drtAcquire));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return Words(sim.Command("history 1 Y1")).size() >= before + 3; }, 60000));
    bsc->DAQStop(drtAcquire);
    EXPECT_TRUE(Words(sim.Command("writes 1 S1")).empty());
}

// A write whose frame cannot be built (the parameter's bank was set past 15 after loading),
// right after the replies of a read-all: nothing goes out and its row is marked failed.
TEST_F(BscEntrySim, AWriteThatCannotBeFramedMarksItsRowFailed)
{
    Start("crc", "1");
    ASSERT_EQ(sim.Command("set 1 S1 15 1"), "ok");
    TBSCUnit* u = AddUnit(1);
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_TRUE(ReadAll(u));
    ASSERT_EQ(Group(u, "SV")->Own.State, 1);
    for (TBscParamList* p : entry->Devices.Items[0]->Device->Params)
        if (p->Name == "SV")
            p->Bank = 16;
    TPropValue* row = Row(u, "SV");
    row->SetValue("4.2");
    EXPECT_EQ(Edit(u, row), pcrOk);
    EXPECT_EQ(Group(u, "SV")->Own.State, 2);
    EXPECT_FALSE(entry->Protocol->WritePending);
    EXPECT_TRUE(Words(sim.Command("writes 1 S1")).empty());
}

// Every value typed is sent exactly, with the parameter's decimals applied, or refused with
// nothing on the line: BCC frames carry four digits, CRC-8 frames six.
class BscWriteSim : public BscEntrySim {
protected:
    struct TCase {
        int Decimals;      // of the parameter, as the instrument reports them
        const char* Typed;
        const char* Sent;  // as the instrument took it; null: refused
    };
    void Check(const char* mode, const std::vector<TCase>& cases)
    {
        Start(mode, "1");
        TBSCUnit* u = AddUnit(1);
        ASSERT_TRUE(bsc->Connect(nullptr));
        int decimals = -2;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.Decimals) + " " + c.Typed);
            if (c.Decimals != decimals) {
                ASSERT_EQ(sim.Command("set 1 S1 5 " + std::to_string(c.Decimals)), "ok");
                ASSERT_TRUE(ReadAll(u));
                ASSERT_EQ(Group(u, "SV")->Own.Decimals, c.Decimals);
                decimals = c.Decimals;
            }
            std::vector<std::string> expected = Words(sim.Command("writes 1 S1"));
            const long bytes = LineBytes();
            TPropValue* row = Row(u, "SV");
            row->SetValue(c.Typed);
            const TPropChangeResult r = Edit(u, row);
            if (c.Sent) {
                EXPECT_EQ(r, pcrOk);
                expected.push_back(c.Sent);
            } else {
                EXPECT_EQ(r, pcrReject);
                EXPECT_FALSE(grid.GetLock());
                EXPECT_EQ(LineBytes(), bytes);
            }
            EXPECT_EQ(Words(sim.Command("writes 1 S1")), expected);
        }
    }
};

TEST_F(BscWriteSim, BccFramesTakeFourDigits)
{
    Check("bcc", {{3, "12.34", nullptr}, {3, "9.999", "9999"}, {3, "-9.999", "-9999"}, {3, "10", nullptr},
                  {3, "-10", nullptr}, {3, "0.001", "1"}, {0, "9999", "9999"}, {0, "10000", nullptr},
                  {0, "-10000", nullptr}});
}

TEST_F(BscWriteSim, CrcFramesTakeSixDigits)
{
    Check("crc", {{3, "999.999", "999999/3"}, {3, "1000", nullptr}, {3, "-999.999", "-999999/3"},
                  {3, "-1000", nullptr}, {3, "12.34", "12340/3"}, {0, "1234567", nullptr}, {0, "999999", "999999/0"},
                  {0, "-1000000", nullptr}});
}

// A typed value with more digits than the parameter's decimals is refused, never rounded; a value
// that fits goes exactly as typed, in "." or "," notation.
TEST_F(BscWriteSim, TypedDigitsPastTheDecimalsAreRefusedNotRounded)
{
    Check("crc", {{2, "2.675", nullptr}, {2, "1.005", nullptr}, {2, "0.125", nullptr}, {2, "-2.675", nullptr},
                  {2, "2.67", "267/2"}, {2, "2,68", "268/2"}, {2, " -0.004 ", nullptr}, {2, "-0.04", "-4/2"},
                  {0, "2.5", nullptr}, {0, "3", "3/0"}});
}

// A scan range past the two address digits is refused before anything is sent.
TEST_F(BscScanSim, ARangePastTheAddressDigitsIsRefused)
{
    Start("crc", "2");
    ASSERT_TRUE(bsc->Connect(nullptr));
    entry->Protocol->Timeout = kSilenceMs;  // no scanned address answers
    struct TCase {
        const char *Start, *End;
        int Requests;  // -1: refused
    };
    const TCase cases[] = {{"1", "100", -1}, {"-1", "3", -1}, {"98", "99", 2}, {"0", "0", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Start) + " ~ " + c.End);
        TfrmUnitScan dlg;
        dlg.SetDevice(entry->Devices.Items[0]->Device);
        dlg.Protocol = entry->Protocol;
        const long bytes = LineBytes();
        const int before = Requests();
        dlg.cbxStart->setEditText(c.Start);
        dlg.cbxEnd->setEditText(c.End);
        dlg.cbxReTryNum->setCurrentIndex(0);
        dlg.btnScanStart->setChecked(true);
        if (c.Requests >= 0) {
            ASSERT_TRUE(
                vqxtest::WaitFor([&] { return !dlg.btnScanStart->isChecked() && dlg.CycleFinished(); }, 60000));
            EXPECT_EQ(Requests() - before, c.Requests);
        } else {
            EXPECT_FALSE(dlg.btnScanStart->isChecked());
            EXPECT_TRUE(dlg.cbxEnd->isEnabled());
            EXPECT_TRUE(dlg.lbRetryStatus->isVisibleTo(&dlg));
            EXPECT_EQ(dlg.lbRetryStatus->text(), " Address range: 0 ~ 99");
            EXPECT_EQ(LineBytes(), bytes);
        }
    }
    // The addresses offered stop at 99 whatever the description's highest address.
    entry->Devices.Items[0]->Device->MaxAddress = 150;
    TfrmUnitScan dlg;
    dlg.SetDevice(entry->Devices.Items[0]->Device);
    dlg.show();
    EXPECT_EQ(dlg.cbxEnd->count(), 99);
    EXPECT_EQ(dlg.cbxEnd->itemText(98), "99");
}

}  // namespace

// The causes a read gives up with come from the plug-in's language section as the rest of its
// line does: in Korean, a silent instrument's line is Korean whole.
TEST_F(BscEntrySim, ReadAllFailureCausesAreInTheLanguageOfTheSection)
{
    Start("crc", "1");
    TBSCUnit* u = AddUnit(1);
    pugi::xml_document korean;
    ASSERT_TRUE(korean.load_file(VQX_SOURCE_DIR "/samples/lang/Korean.lang"));
    TXmlNode pins = korean.document_element().child("DevicePin");
    Send(bsc, PD_CHANGE_LANGUAGE, 0, 0, {}, &pins);
    ASSERT_EQ(entry->Texts.Count, kLanguageTextCount);
    vqxtest::TPanelLines panel;
    Send(bsc, PD_SET_TRACE, 0, 0, {}, &panel.Record);
    ASSERT_TRUE(bsc->Connect(nullptr));
    ASSERT_EQ(sim.Command("silent 1000"), "ok");
    entry->Protocol->Timeout = kSilenceMs;
    ASSERT_TRUE(ReadAll(u));
    std::vector<std::string> failed;
    for (const std::string& line : panel.Lines)
        if (line.find("전체 읽기 실패") != std::string::npos)
            failed.push_back(line);
    EXPECT_EQ(failed, std::vector<std::string>{"3||유닛 1 (BSC-T), 전체 읽기 실패: 파라미터 2개 중 2개를 읽지 못했습니다: "
                                               "시간 제한 안에 응답이 없습니다 (400 ms, 3회 시도)|"});
}
