// The address scan against the libmodbus TCP slave with a set of answering units (the rest
// silent): which list an answer lands in, how often each address is asked, what OK adds to the
// device tree, and a scan stopped or closed with a request in flight.
#include "luarunner/ScriptRecords.h"
#include "PortLock.h"
#include "PanelLines.h"
#include "ScriptTimeLimit.h"
#include "ModbusPeer.h"

#include "Tracedaq.h"

#include "ClsValueList.h"
#include "LinkData.h"
#include "HostTree.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"
#include "runtime/FormPropCopy.h"
#include "runtime/FormUnitScan.h"

#include "ProgramFolder.h"
#include "TraceViewer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QComboBox>
#include <QProgressBar>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace tcptest;
using namespace mbdev;

namespace {

enum { MASTER_PROTOCOL = 5, MASTER_TIMEOUT = 6, PORT_PORT = 7 };

class TTree : public IHostTree {
public:
    TTree() = default;
    virtual ~TTree() = default;
    void RepaintAll() override {}
    void RepaintNode(intptr_t) override {}
    TLinkData* NodeLink(intptr_t node) const override
    {
        auto it = Links.find(node);
        return it == Links.end() ? nullptr : it->second;
    }
    intptr_t AddChildNode(intptr_t parent, TLinkData* link) override
    {
        if (!Links.count(parent)) {
            delete link;
            return 0;
        }
        const intptr_t key = NextKey++;
        Owned.emplace_back(link);
        Links[key] = link;
        Parents[key] = parent;
        return key;
    }
    void Expand(intptr_t node) override { Expanded.push_back(node); }
    void ClearSelection() override {}
    void Select(intptr_t) override {}
    intptr_t SelectedNode() const override { return 0; }
    void SelectionChanged(intptr_t) override {}

    std::map<intptr_t, TLinkData*> Links;
    std::map<intptr_t, intptr_t> Parents;
    std::vector<std::unique_ptr<TLinkData>> Owned;
    std::vector<intptr_t> Expanded;
    intptr_t NextKey = 500;
};

// Identification registers 10..15: hardware, software, then the text two characters a register.
std::string IdParam(const std::string& pattern)
{
    return "<Param><P><PropType>2</PropType><Name>id</Name><ParamType>8</ParamType><Address>12</Address><R>3</R>"
           "<W>0</W><Size>4</Size><ValueAct>1</ValueAct><Default>" + pattern + "</Default></P>"
           "<P><PropType>2</PropType><Name>pv</Name><ParamType>4</ParamType><Address>1</Address><R>3</R><W>2</W>"
           "<Size>1</Size></P></Param><IOList><I>1</I></IOList>";
}

std::string Description(int hw, int sw, bool adapt, const std::string& model, const std::string& pattern = "MTR")
{
    return "<Params HWVer=\"" + std::to_string(hw) + "\" SWVer=\"" + std::to_string(sw) +
           "\"><Device><ProductName>Meter</ProductName><MaxAddress>10</MaxAddress><ModelList Adapt=\"" +
           (adapt ? "1" : "0") + "\"><M>" + model + "</M></ModelList></Device>" + IdParam(pattern) + "</Params>";
}

void Shot(QWidget* w, const char* name)
{
    const QString folder = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(folder);
    w->grab().save(folder + "/" + name + ".png");
}

class ScanPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        portLib = std::make_unique<Library>("Vqxtcpip.so");
        masterLib = std::make_unique<Library>("Vqxmodbusmaster.so");
        ASSERT_TRUE(portLib->module && masterLib->module);
        port = portLib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
        master = masterLib->create(qApp, port, tntDeviceTree, false, nullptr);
        ASSERT_TRUE(port && master);
        port->SetAddChildPinz(master);
        master->PropList->Items[MASTER_PROTOCOL]->ItemIndex = 2;  // ModBus TCP
        MasterTimeout(kAnswerMs);
        port->PropList->Items[PORT_PORT]->SetValue(std::to_string(slave.Port()));
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
    }
    // The master's reply wait. An answering peer is never timed out, however loaded the machine;
    // a case that asks silent addresses sets kSilentMs, which each silent request costs.
    static constexpr int kAnswerMs = 10000;
    static constexpr int kSilentMs = 1000;
    void MasterTimeout(int ms)
    {
        master->PropList->Items[MASTER_TIMEOUT]->SetValue(std::to_string(ms));
        master->PropertyChange(master->PropList->Items[MASTER_TIMEOUT], MASTER_TIMEOUT, pctEdit, nullptr);
    }
    void TearDown() override
    {
        proc.reset();
        if (master)
            masterLib->destroy(master);
        if (port)
            portLib->destroy(port);
    }
    std::unique_ptr<TDeviceXML> Entry(const std::string& versions)
    {
        const std::string path = dir.path().toStdString() + "/d.dev";
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Version>" + versions + "</Version></Dev>";
        auto e = std::make_unique<TDeviceXML>();
        if (!e->Load(path))
            return nullptr;
        return e;
    }
    // What unit answers at registers 10..15.
    void Identify(int unit, int hw, int sw, const std::string& text)
    {
        ASSERT_EQ(slave.Command("set h 10 " + std::to_string(hw) + " " + std::to_string(unit)), "ok");
        ASSERT_EQ(slave.Command("set h 11 " + std::to_string(sw) + " " + std::to_string(unit)), "ok");
        for (int r = 0; r < 4; ++r) {
            const size_t at = static_cast<size_t>(r) * 2;
            const int hi = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
            const int lo = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : 0;
            ASSERT_EQ(slave.Command("set h " + std::to_string(12 + r) + " " + std::to_string(hi * 256 + lo) + " " +
                                    std::to_string(unit)),
                      "ok");
        }
    }
    int Frames(int unit) { return std::atoi(slave.Command("frames " + std::to_string(unit)).substr(7).c_str()); }
    bool PortFree() { return vqxtest::PortLockFreeSoon(port, 60000); }
    static void Range(TfrmUnitScan& w, int start, int end, int retries)
    {
        w.cbxStart->setEditText(QString::number(start));
        w.cbxEnd->setEditText(QString::number(end));
        w.cbxReTryNum->setCurrentIndex(retries);
    }
    static void StartScan(TfrmUnitScan& w)
    {
        w.btnScanStart->setChecked(true);
        w.btnScanStartClick();
    }
    static bool ScanEnds(TfrmUnitScan& w, int ms = 60000)
    {
        return WaitUntil([&] { return !w.btnScanStart->isChecked() && w.btnScanStart->isEnabled(); }, ms);
    }

    SlaveProcess slave{QStringList{"listen"}};
    std::unique_ptr<Library> portLib, masterLib;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
};

// A typed range is read as every typed number is (no number: the start or end 1); one the
// frames cannot carry as one byte starts no scan, sends nothing (never to the broadcast 0) and
// says which addresses may be asked.
TEST_F(ScanPeer, ARangeTheFramesCannotCarryStartsNoScan)
{
    auto entry = Entry(Description(0, 0, false, "MTR-100"));
    ASSERT_TRUE(entry);
    TfrmUnitScan w;
    w.SetCommProc(proc.get());
    w.SetDevice(entry.get());
    w.show();
    const struct {
        const char *Start, *End;
        bool Scans;
    } cases[] = {
        {"0", "3", false},   {"1", "256", false}, {"-1", "3", false}, {"257", "257", false},
        {" 2", "3 ", true},  {"abc", "2", true},  {"2,5", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Start) + " to " + c.End);
        const int before = std::atoi(slave.Command("frames").substr(7).c_str());
        w.cbxStart->setEditText(c.Start);
        w.cbxEnd->setEditText(c.End);
        w.cbxReTryNum->setCurrentIndex(0);
        StartScan(w);
        if (c.Scans) {
            ASSERT_TRUE(ScanEnds(w));
            EXPECT_GT(std::atoi(slave.Command("frames").substr(7).c_str()), before);
        } else {
            EXPECT_FALSE(w.btnScanStart->isChecked());
            EXPECT_TRUE(w.cbxStart->isEnabled());
            EXPECT_TRUE(w.lbRetryStatus->isVisible());
            EXPECT_EQ(w.lbRetryStatus->text(), " Address range: 1 ~ 255");
            EXPECT_EQ(std::atoi(slave.Command("frames").substr(7).c_str()), before);
        }
    }
    EXPECT_EQ(Frames(0), 0) << "a frame to the broadcast address";
}

TEST_F(ScanPeer, ARangeSortsTheAnswersAndAsksEachSilentAddressOncePerTry)
{
    auto entry = Entry(Description(0, 0, false, "MTR-100"));
    ASSERT_TRUE(entry);
    MasterTimeout(kSilentMs);
    ASSERT_EQ(slave.Command("answer 3 5"), "ok");
    Identify(3, 1, 7, "mtr-100");
    Identify(5, 1, 2, "MTR-999");
    TfrmUnitScan w;
    w.SetCommProc(proc.get());
    w.SetDevice(entry.get());
    w.show();
    Range(w, 1, 10, 1);
    StartScan(w);
    EXPECT_FALSE(w.btnOk->isEnabled()) << "OK waits for the scan to end";
    ASSERT_TRUE(ScanEnds(w));
    ASSERT_EQ(w.Recognised().size(), 1u);
    EXPECT_EQ(w.Recognised()[0].UnitAddress, 3);
    EXPECT_EQ(w.Recognised()[0].HwVersion, 1);
    EXPECT_EQ(w.Recognised()[0].SwVersion, 7);
    EXPECT_EQ(w.Recognised()[0].ModelText, "MTR-100") << "the text is upper-cased";
    ASSERT_EQ(w.Others().size(), 1u);
    EXPECT_EQ(w.Others()[0].UnitAddress, 5) << "the pattern fits, no model name does";
    EXPECT_EQ(w.lbScanedUnit->text(), " 1");
    EXPECT_EQ(w.lbScanedUnit2->text(), " 1");
    EXPECT_TRUE(w.btnOk->isEnabled());
    for (int unit : {1, 2, 4, 6, 7, 8, 9, 10})
        EXPECT_EQ(Frames(unit), 2) << "unit " << unit << ": one try and one retry";
    EXPECT_EQ(Frames(3), 1);
    EXPECT_EQ(Frames(5), 1);
    EXPECT_EQ(Frames(11), 0) << "the scan ends at the range's end";
    EXPECT_EQ(entry->FirstBase()->ScanStart, 1);
    EXPECT_EQ(entry->FirstBase()->ScanEnd, 10);
    EXPECT_EQ(entry->FirstBase()->ScanRetry, 1) << "the edits are kept in the first description";
    EXPECT_TRUE(PortFree());
    Shot(&w, "mbdevice_unit_scan");
}

TEST_F(ScanPeer, OkAddsTheTickedNewUnitsThroughTheHostTree)
{
    ClsInterface iface;
    iface.CommProc->SetMaster(master);
    ASSERT_TRUE(iface.CommProc->Connect());
    iface.Connected = 1;
    TTree tree;
    iface.HostTree = &tree;
    TLinkData deviceLink;
    tree.Links[100] = &deviceLink;
    std::vector<std::pair<TLinkData*, int>> reported;
    struct TIO {
        std::vector<std::pair<TLinkData*, int>>* Out;
        void On(TLinkData* l, int remove, void* list)
        {
            Out->push_back({l, remove ? -1 : static_cast<TTList<TIOList>*>(list)->Count});
        }
    } io{&reported};
    iface.OnIOEvent = TUnitIOListEvent::Of<&TIO::On>(&io);
    std::vector<int> changes;
    struct TChange {
        std::vector<int>* Out;
        TPropChangeResult On(TPropValue*, int index, TPropChangeType kind, void*)
        {
            Out->push_back(index * 10 + static_cast<int>(kind));
            return pcrOk;
        }
    } ch{&changes};
    iface.OnPropChange = TPropChangeEvent::Of<&TChange::On>(&ch);
    std::vector<std::string> messages;
    struct TMessages {
        std::vector<std::string>* Out;
        void On(const char* m) { Out->push_back(m); }
    } ms{&messages};
    TWzTrace trace(TWzTrace::Receiver::Of<&TMessages::On>(&ms));
    iface.Trace = &trace;

    auto* device = new TMbDevice;
    device->Entry = Entry(Description(0, 0, false, "MTR-100")).release();
    ASSERT_TRUE(device->Entry);
    device->Entry->Node = 100;
    iface.Devices.Add(device);
    iface.CurrentDevice = device;
    // Unit 4 is there already: its row is skipped.
    auto* known = new TDeviceUnit(device->Entry, 4, -1, std::string(), -1, -1);
    known->Node = 101;
    device->Units.Add(known);

    ASSERT_EQ(slave.Command("answer 2 3 4"), "ok");
    for (int u : {2, 3, 4})
        Identify(u, 1, 5, "MTR-100");
    TfrmUnitScan* shown = nullptr;
    const TScanDialogRunner keep = ScanDialogRunner();
    ScanDialogRunner() = [&](QDialog& d) { shown = dynamic_cast<TfrmUnitScan*>(&d); };
    iface.OnDeviceMenuClick(2);
    ScanDialogRunner() = keep;
    ASSERT_TRUE(shown);
    const QPointer<TfrmUnitScan> guard(shown);
    shown->show();
    Range(*shown, 2, 4, 0);
    StartScan(*shown);
    ASSERT_TRUE(ScanEnds(*shown));
    ASSERT_EQ(shown->vst->topLevelItemCount(), 3);
    shown->vst->topLevelItem(1)->setCheckState(0, Qt::Unchecked);  // address 3 left out
    shown->btnOk->click();
    ASSERT_TRUE(WaitUntil([&] { return guard.isNull(); }, 60000)) << "the window frees itself";

    ASSERT_EQ(device->Units.Count, 2);
    TDeviceUnit* u = device->Units.Items[1];
    EXPECT_EQ(u->UnitAddress, 2);
    EXPECT_EQ(u->HwVersion, 1);
    EXPECT_EQ(u->SwVersion, 5);
    EXPECT_EQ(u->VersionText, "HW : 1, SW : 5");
    EXPECT_EQ(u->ModelName, "MTR-100");
    EXPECT_EQ(u->ConnectState, 1);
    ASSERT_EQ(tree.Owned.size(), 1u);
    TLinkData* link = tree.Owned[0].get();
    EXPECT_EQ(tree.Parents[u->Node], 100);
    EXPECT_EQ(link->Text, "2");
    EXPECT_EQ(link->Caption, &u->ModelName);
    EXPECT_EQ(link->State, &u->ConnectState);
    EXPECT_EQ(link->PopupMenu, iface.UnitMenu);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, link);
    EXPECT_EQ(reported[0].second, u->IOList.Count);
    EXPECT_GT(u->IOList.Count, 0) << "the unit's IO points go to the host";
    EXPECT_EQ(tree.Expanded, std::vector<intptr_t>{100});
    EXPECT_EQ(changes, std::vector<int>{-20 + 4}) << "the host hears of the change (kind 4)";
    // Messages of the worker's results arrive queued; the waits above turned the event loop.
    const std::vector<std::string> want = {
        "2||Meter, ModBus Device Unit Scan Start!|",   "2||2, ModBus Device Unit Scaned : MTR-100|",
        "2||3, ModBus Device Unit Scaned : MTR-100|",  "2||4, ModBus Device Unit Scaned : MTR-100|",
        "2||2, ModBus Device Unit Connected : MTR-100, , HW : 1, SW : 5|",
    };
    EXPECT_EQ(messages, want);
    iface.HostTree = nullptr;
    iface.Trace = nullptr;
}

TEST_F(ScanPeer, StoppingOrClosingWithARequestInFlightReachesNoWindow)
{
    auto entry = Entry(Description(0, 0, true, "X"));
    ASSERT_TRUE(entry);
    // Each reply a second late; the stop and the close below come once the scan's worker has traced
    // the request it is about to send (its port held), so they meet a request in flight.
    constexpr int kLateMs = 1000;
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    const auto requestInFlight = [&] { return vqxtest::ReceiveTraceLine(fd, "connect check thread 2") != "<nothing>"; };
    ASSERT_EQ(slave.Command("delay " + std::to_string(kLateMs)), "ok");
    Identify(1, 0, 0, "MTR");
    {
        TfrmUnitScan w;
        w.SetCommProc(proc.get());
        w.SetDevice(entry.get());
        Range(w, 1, 10, 0);
        vqxtest::TraceLinesArrived(fd);
        StartScan(w);
        ASSERT_TRUE(requestInFlight());
        w.btnScanStart->setChecked(false);
        w.btnScanStartClick();
        ASSERT_TRUE(ScanEnds(w));
        // The late reply finds a stopped scan.
        WaitUntil([] { return false; }, kLateMs + 500);
        EXPECT_TRUE(w.Recognised().empty());
        EXPECT_TRUE(PortFree());
    }
    {
        auto w = std::make_unique<TfrmUnitScan>();
        w->SetCommProc(proc.get());
        w->SetDevice(entry.get());
        Range(*w, 1, 10, 0);
        vqxtest::TraceLinesArrived(fd);
        StartScan(*w);
        ASSERT_TRUE(requestInFlight());
        w.reset();  // closed while the worker waits for the reply
        WaitUntil([] { return false; }, kLateMs + 500);
        EXPECT_TRUE(PortFree());
    }
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A stop right after the start, before the scan's worker has taken it, ends that scan: the start
// button comes back and the next scan runs (a withdrawn start left the button off for good).
TEST_F(ScanPeer, AStopRightAfterTheStartLetsTheNextScanRun)
{
    auto entry = Entry(Description(0, 0, true, "X"));
    ASSERT_TRUE(entry);
    Identify(1, 0, 0, "MTR");
    TfrmUnitScan w;
    w.SetCommProc(proc.get());
    w.SetDevice(entry.get());
    Range(w, 1, 1, 0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        StartScan(w);
        w.btnScanStart->setChecked(false);
        w.btnScanStartClick();
        ASSERT_TRUE(ScanEnds(w));
    }
    const int before = Frames(1);
    StartScan(w);
    EXPECT_TRUE(w.btnScanStart->isChecked()) << "the start was taken";
    ASSERT_TRUE(ScanEnds(w));
    EXPECT_GT(Frames(1), before);
    EXPECT_TRUE(PortFree());
}

TEST_F(ScanPeer, WithThePeerGoneTheScanCountsFailuresAndFreesThePort)
{
    auto entry = Entry(Description(0, 0, true, "X"));
    ASSERT_TRUE(entry);
    proc->Disconnect();  // the master refuses every request now
    TfrmUnitScan w;
    w.SetCommProc(proc.get());
    w.SetDevice(entry.get());
    Range(w, 1, 3, 2);
    StartScan(w);
    ASSERT_TRUE(ScanEnds(w)) << "a refused request counts as a failed one";
    EXPECT_TRUE(w.Recognised().empty());
    EXPECT_TRUE(PortFree());
}

TEST_F(ScanPeer, TheAutomaticScanRecognisesByTheFirstDescriptionAndAddsNothing)
{
    ClsInterface iface;
    iface.CommProc->SetMaster(master);
    ASSERT_TRUE(iface.CommProc->Connect());
    iface.Connected = 1;
    TTree tree;
    iface.HostTree = &tree;
    TLinkData deviceLink;
    tree.Links[100] = &deviceLink;
    for (int i = 0; i < 45; ++i)
        iface.Texts.Add("text " + std::to_string(i));
    auto* device = new TMbDevice;
    device->Entry = Entry(Description(0, 0, false, "MTR-100") + Description(2, 0, true, "X")).release();
    ASSERT_TRUE(device->Entry);
    device->Entry->Node = 100;
    iface.Devices.Add(device);
    iface.CurrentDevice = device;
    ASSERT_EQ(slave.Command("answer 3 4"), "ok");
    Identify(3, 3, 0, "MTR-200");  // the second description would adapt to it
    Identify(4, 3, 0, "MTR-100");

    TfrmUnitScan* shown = nullptr;
    const TScanDialogRunner keep = ScanDialogRunner();
    ScanDialogRunner() = [&](QDialog& d) { shown = dynamic_cast<TfrmAutoScan*>(&d); };
    iface.OnDeviceMenuClick(3);
    ScanDialogRunner() = keep;
    ASSERT_TRUE(shown);
    const QPointer<TfrmUnitScan> guard(shown);
    EXPECT_TRUE(shown->lbRetryStatus->isVisibleTo(shown));
    EXPECT_EQ(shown->lbRetryStatus->text(), "0");
    EXPECT_EQ(shown->lbPort->text(), "COM22") << "a TCP/IP port lists no serial port";
    EXPECT_EQ(shown->vst->columnCount(), 5);
    shown->show();
    EXPECT_EQ(shown->windowTitle(), "text 44 - Meter");
    Range(*shown, 3, 4, 0);
    StartScan(*shown);
    ASSERT_TRUE(ScanEnds(*shown));
    ASSERT_EQ(shown->Recognised().size(), 1u);
    EXPECT_EQ(shown->Recognised()[0].UnitAddress, 4);
    ASSERT_EQ(shown->Others().size(), 1u);
    EXPECT_EQ(shown->Others()[0].UnitAddress, 3);
    EXPECT_EQ(device->Entry->FirstBase()->ScanStart, 3) << "the range is the one the unit scan shows";
    Shot(shown, "mbdevice_auto_scan");
    shown->btnOk->click();
    ASSERT_TRUE(WaitUntil([&] { return guard.isNull(); }, 60000));
    EXPECT_EQ(device->Units.Count, 0);
    EXPECT_TRUE(tree.Owned.empty());
    iface.HostTree = nullptr;
}

// The copy into the first unit through the real script runner and the unit's write worker.
class CopyPeer : public ScanPeer {
protected:
    void SetUp() override
    {
        ScanPeer::SetUp();
        std::filesystem::create_directories(program.path().toStdString() + "/Plugin");
        std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/Plugin/Vqx_LuaRunner.so",
                                   program.path().toStdString() + "/Plugin/Vqx_LuaRunner.so");
        // The runner calls its scripts through the worker beside the program.
        std::filesystem::create_symlink(std::string(VQX_BIN_DIR) + "/VqxLuaWorker",
                                        program.path().toStdString() + "/VqxLuaWorker");
        vqx::SetProgramFolder(program.path().toStdString() + "/");
    }
    void TearDown() override
    {
        dialog.reset();
        units.Clear();
        unit.reset();
        entry.reset();
        vqx::SetProgramFolder({});
        ScanPeer::TearDown();
    }
    static std::string Reg(const std::string& name, int address)
    {
        return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>4</ParamType><Address>" +
               std::to_string(address) + "</Address><R>3</R><W>2</W><Size>1</Size></P>";
    }
    static std::string ThreeRegisters() { return Reg("a", 1) + Reg("b", 2) + Reg("c", 3); }
    // A description of three registers (or of the given parameters) whose script writes in the
    // given steps; the first three values are 111, 222 and 333.
    void Load(const std::string& steps, const std::string& params = ThreeRegisters(), int count = 3)
    {
        Describe("function write_steps(v) " + steps + " end", params);
        ASSERT_TRUE(entry->FirstBase()->LuaWriteItems);
        Open(count);
        ASSERT_TRUE(dialog->btnCopy->isEnabled());
    }
    // The description with the given script, loaded anew.
    // Unless told not to, it waits (bounded) for the script's probe to answer.
    void Describe(const std::string& script, const std::string& params = ThreeRegisters(), bool answered = true)
    {
        dialog.reset();
        units.Clear();
        unit.reset();
        const std::string path = program.path().toStdString() + "/copy.dev";
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params><Device><ProductName>Meter</ProductName>"
                               "<FrameInterval>5</FrameInterval></Device><Param>" +
                                   params + "</Param><LUA>" +
                                   QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA></Params></Dev>";
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(path));
        if (answered) {
            ASSERT_TRUE(WaitUntil([&] { return entry->FirstBase()->EnsureScriptProbed(); }, 600000));
        }
    }
    // The copy window of a connected unit of the description, at rest.
    void Open(int count = 3)
    {
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string(), -1, -1);
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
        units.Add(unit.get());
        dialog = std::make_unique<TfrmPropCopy>();
        dialog->Init(entry.get(), &units, true, false);
        ASSERT_EQ(dialog->Values.Count, count);
        ended = -1;
        const int64_t set[] = {111, 222, 333};
        for (int i = 0; i < 3 && i < count; ++i)
            dialog->Values.Items[i]->Value = set[i];
        dialog->OnCopyEnded = [this](bool done) { ended = done ? 1 : 0; };
    }
    int Reg(int address) { return std::atoi(slave.Command("get h " + std::to_string(address)).substr(6).c_str()); }
    bool Ends() { return WaitUntil([&] { return ended != -1; }, 60000); }

    QTemporaryDir program;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    TTList<TDeviceUnit*> units;
    std::unique_ptr<TfrmPropCopy> dialog;
    int ended = -1;
};

TEST_F(CopyPeer, SingleAndBlockWritesLeaveTheDialogsSetInTheRegisters)
{
    Load("return { {fc = 6, addr = 30, params = {0}}, {fc = 16, addr = 40, params = {1, 2}}, {16, 50, {0, 1}, {7}} }");
    dialog->show();
    dialog->btnCopyClick();
    EXPECT_TRUE(dialog->LMDProgressFill1->isVisible());
    Shot(dialog.get(), "mbdevice_prop_copy");
    ASSERT_TRUE(Ends());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Reg(30), 111);
    EXPECT_EQ(Reg(40), 222);
    EXPECT_EQ(Reg(41), 333);
    EXPECT_EQ(Reg(50), 7) << "the script's own word";
    EXPECT_EQ(Reg(51), 0) << "a word the script left out is sent as zero";
    EXPECT_FALSE(dialog->LMDProgressFill1->isVisible());
}

// A description loaded on a connected line, and the copy window opened before any turn of the
// event loop, while the script's probe may still run beside the window: Copy is offered only
// once the probe's answer has come, when the script has write steps, and only then; the copy
// writes them.
TEST_F(CopyPeer, TheWindowOpenedBeforeTheProbesAnswerOffersCopyByTheScript)
{
    const struct {
        const char* Script;
        bool Copy;
    } cases[] = {
        {"function write_steps(v) return { {fc = 6, addr = 30, params = {0}} } end", true},
        {"function read_items() return {} end", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        {
            TScriptProbeWindow open;
            Describe(c.Script, ThreeRegisters(), false);
        }
        const bool pending = entry->FirstBase()->ScriptProbePutOff();
        Open();
        if (pending && entry->FirstBase()->ScriptProbePutOff()) {
            EXPECT_FALSE(dialog->btnCopy->isEnabled()) << "offered before the script's answer came";
        }
        ASSERT_TRUE(WaitUntil([&] { return !entry->FirstBase()->ScriptProbePutOff(); }, 600000));
        vqxtest::RunPosted();
        EXPECT_EQ(dialog->btnCopy->isEnabled(), c.Copy);
        if (!c.Copy)
            continue;
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(Reg(30), 111);
    }
}

TEST_F(CopyPeer, AStepThatFailsTwiceAndThenSucceedsGoesOn)
{
    Load("return { {fc = 6, addr = 30, params = {0}}, {fc = 6, addr = 31, params = {1}} }");
    MasterTimeout(kSilentMs);
    ASSERT_EQ(slave.Command("silent 2"), "ok");
    dialog->btnCopyClick();
    ASSERT_TRUE(Ends());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(dialog->RetryCount, 0);
    EXPECT_EQ(Reg(30), 111);
    EXPECT_EQ(Reg(31), 222) << "the next step follows";
    EXPECT_EQ(Frames(1), 4);
}

TEST_F(CopyPeer, AStepThatFailsThreeTimesEndsTheCopy)
{
    Load("return { {fc = 6, addr = 30, params = {0}}, {fc = 6, addr = 31, params = {1}} }");
    MasterTimeout(kSilentMs);
    ASSERT_EQ(slave.Command("silent 3"), "ok");
    dialog->btnCopyClick();
    ASSERT_TRUE(Ends());
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Frames(1), 3) << "the copy ends at the failing step";
    EXPECT_EQ(Reg(31), 3 * 31 + 1);
}

// A copy whose script's write steps never end inside one step of the VM: the copy's start returns
// at once (the script is asked on the unit's request worker), the copy ends failed within the
// call's bound, nothing is written, and the message panel shows the reason the runner traced.
TEST_F(CopyPeer, AHostileWriteStepsScriptHoldsNotTheMainThreadAndFailsWithItsReason)
{
    // The call's time limit T; the runner ends the call at 2 T + 1 s, plus 3 s for a worker's start.
    constexpr int kTimeMs = 2000;
    // On a loaded machine the processor time comes slowly: the wall clock's backstop bounds it,
    // moved on by the worker's waits for a processor. The wait below only stops a hang.
    constexpr int kWallBoundMs = 2 * luarun::kWallTimesLimit * kTimeMs + 1000 + 3000;
    constexpr int kEndBoundMs =
        kWallBoundMs + static_cast<int>(std::chrono::milliseconds(luarun::kMostProcessorWait).count()) + 60000;
    const vqxtest::TScriptTimeLimit timeLimit(kTimeMs);
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    TWzTrace& panel = panelCapture.Trace;
    // One insert resizes a table whose integer keys all fall in one hash chain: no hook runs.
    Load("local M = (1 << 19) - 1 local t = {} for i = 1, (1 << 18) + 1 do t[i * M] = true end "
         "return { {fc = 6, addr = 30, params = {0}} }");
    entry->Trace = &panel;
    const int framesBefore = Frames(1);
    dialog->btnCopyClick();
    // The call ends only at its bound (seconds of the worker's own time): a start that waited on
    // it would come back after the runner traced its end.
    for (const std::string& line : vqxtest::TraceLinesArrived(fd))
        EXPECT_EQ(line.find("script error in write_steps"), std::string::npos) << "the copy's start waited on the script";
    EXPECT_EQ(ended, -1) << "the copy is under way";
    ASSERT_TRUE(WaitUntil([&] { return ended != -1; }, kEndBoundMs));
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
    EXPECT_EQ(Reg(30), 3 * 30 + 1) << "the register keeps the slave's own value";
    const std::string traced = vqxtest::ReceiveTraceLine(fd, "script error in write_steps of inline script");
    EXPECT_NE(traced.find("time limit reached: the script's worker was ended after"), std::string::npos) << traced;
    ASSERT_EQ(panelLines.size(), 1u);
    EXPECT_EQ(panelLines[0].rfind("2||write steps failed : time limit reached: the script's worker was ended after ", 0), 0u)
        << panelLines[0];
    EXPECT_EQ(entry->FirstBase()->LuaHeld(), (std::pair<TLuaRunner*, int>{nullptr, 0})) << "the copy let go of the runner";
    entry->Trace = nullptr;
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A step of 123 words is one multiple write; one of 124 or 127 ends the copy in the copy window
// with one message naming the limit, untried again, and nothing reaches the master or the slave.
TEST_F(CopyPeer, AStepOfMoreWordsThanOneRequestCarriesIsRefusedOnceNamingTheLimit)
{
    struct Case {
        int Words;
        const char* Refusal;  // empty: written
    };
    const Case cases[] = {
        {123, ""},
        {124, "write step refused : function 16 writes at most 123 registers in one request, 124 asked"},
        {127, "write step refused : function 16 writes at most 123 registers in one request, 127 asked"},
    };
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    ASSERT_GE(fd, 0);
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    TWzTrace& panel = panelCapture.Trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Words);
        ended = -1;
        units.Clear();
        dialog.reset();
        panelLines.clear();
        Load("local p = {} for i = 1, " + std::to_string(c.Words) + " do p[i] = 0 end return { {16, 60, p} }");
        entry->Trace = &panel;
        const int framesBefore = Frames(1);
        TRACE_PLACE("CopyPeer", "test_scan_peers");
        TraceMessage(0, "copy case start %d", c.Words);
        vqxtest::ReceiveTraceLine(fd, "copy case start");
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        TraceMessage(0, "copy case end %d", c.Words);
        std::vector<std::string> refusals;
        for (const std::string& l : vqxtest::ReceiveTraceLinesBefore(fd, "copy case end"))
            if (l.find("refused") != std::string::npos)
                refusals.push_back(l);
        if (!*c.Refusal) {
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(panelLines.empty());
            EXPECT_EQ(Frames(1), framesBefore + 1) << "one request";
            EXPECT_EQ(Reg(60), 111);
            EXPECT_EQ(Reg(182), 111) << "the 123rd register";
            EXPECT_TRUE(refusals.empty());
            continue;
        }
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
        ASSERT_EQ(refusals.size(), 1u) << "one message, from the copy window, not tried again";
        EXPECT_NE(refusals[0].find(c.Refusal), std::string::npos) << refusals[0];
        // The operator's message panel has the same one line.
        ASSERT_TRUE(WaitUntil([&] { return !panelLines.empty(); }, 60000));
        EXPECT_EQ(panelLines, (std::vector<std::string>{std::string("2||") + c.Refusal + "|"}));
    }
    entry->Trace = nullptr;
    vqxtest::UnbindOwnTraceSocket(fd);
}

// A value of the set that one register cannot hold ends the copy at its step, named in the panel,
// before anything of that step is sent; it is never cut to 16 bits.
TEST_F(CopyPeer, AValueOneRegisterCannotHoldEndsTheCopyNamed)
{
    struct Case {
        std::string Steps;
        int64_t Value;        // of the set's first parameter
        const char* Refusal;  // empty: written
    };
    const Case cases[] = {
        {"return { {fc = 6, addr = 30, params = {0}} }", 65535, ""},
        {"return { {fc = 6, addr = 30, params = {0}} }", 70000,
         "write step refused : a 70000 does not fit a register (-32768 ~ 65535)"},
        {"return { {fc = 16, addr = 40, params = {1, 0}} }", -32769,
         "write step refused : a -32769 does not fit a register (-32768 ~ 65535)"},
        {"return { {16, 50, {1, 0}} }", 65536, "write step refused : a 65536 does not fit a register (-32768 ~ 65535)"},
    };
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    TWzTrace& panel = panelCapture.Trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Steps + " " + std::to_string(c.Value));
        ended = -1;
        units.Clear();
        dialog.reset();
        panelLines.clear();
        Load(c.Steps);
        entry->Trace = &panel;
        dialog->Values.Items[0]->Value = c.Value;
        for (const char* set : {"set h 30 7", "set h 40 7", "set h 41 7", "set h 50 7", "set h 51 7"})
            ASSERT_EQ(slave.Command(set), "ok");
        const int framesBefore = Frames(1);
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        if (!*c.Refusal) {
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(Reg(30), 65535);
            EXPECT_TRUE(panelLines.empty());
            continue;
        }
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
        for (int reg : {30, 40, 41, 50, 51})
            EXPECT_EQ(Reg(reg), 7) << reg;
        ASSERT_TRUE(WaitUntil([&] { return !panelLines.empty(); }, 60000));
        EXPECT_EQ(panelLines, (std::vector<std::string>{std::string("2||") + c.Refusal + "|"}));
    }
    entry->Trace = nullptr;
}

// A text parameter named at each of its registers in a step goes there as its own characters,
// two a register, high byte first ("AB" = 16706, "CD" = 17220, "EF" = 17734, "GH" = 18248), zeros
// after its end. Named at fewer registers than it takes, with no text held, or a floating-point
// parameter named at all: the copy ends at that step, named in the panel, and nothing of it is sent.
TEST_F(CopyPeer, ATextGoesAsItsOwnCharactersAndAFloatEndsTheCopyNamed)
{
    const std::string params =
        "<P><PropType>2</PropType><Name>tag</Name><ParamType>8</ParamType><Address>1</Address><R>3</R><W>2</W>"
        "<Size>4</Size></P>" +
        Reg("w", 5) +
        "<P><PropType>2</PropType><Name>gain</Name><ParamType>7</ParamType><Address>6</Address><R>3</R><W>2</W>"
        "<Size>2</Size></P>";
    struct Case {
        std::string Steps;
        const char* Text;  // held for the tag
        std::vector<int> Registers;  // 40 to 44 afterwards
        const char* Refusal;  // empty: written
    };
    const Case cases[] = {
        {"return { {16, 40, {0, 0, 0, 0, 1}} }", "ABCDEFGH", {16706, 17220, 17734, 18248, 222}, ""},
        {"return { {16, 40, {0, 0, 0, 0}} }", "AB", {16706, 0, 0, 0, 7}, ""},
        {"return { {16, 40, {0, 0}} }", "ABCDEFGH", {7, 7, 7, 7, 7},
         "write step refused : tag: \"ABCDEFGH\" takes 4 registers, the step names it at 2"},
        {"return { {6, 40, {0}} }", "AB", {7, 7, 7, 7, 7},
         "write step refused : tag: \"AB\" takes 4 registers, the step names it at 1"},
        {"return { {16, 40, {0, 0, 0, 0}} }", "", {7, 7, 7, 7, 7}, "write step refused : tag: \"\" has no text to write"},
        {"return { {16, 40, {1, 2, 2}} }", "AB", {7, 7, 7, 7, 7},
         "write step refused : gain cannot be written to a floating-point register"},
    };
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Steps + " \"" + c.Text + "\"");
        ended = -1;
        units.Clear();
        dialog.reset();
        panelLines.clear();
        Load(c.Steps, params);
        entry->Trace = &panelCapture.Trace;
        dialog->Values.Items[0]->Text = c.Text;
        for (int reg = 40; reg <= 44; ++reg)
            ASSERT_EQ(slave.Command("set h " + std::to_string(reg) + " 7"), "ok");
        const int framesBefore = Frames(1);
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        for (int reg = 40; reg <= 44; ++reg)
            EXPECT_EQ(Reg(reg), c.Registers[reg - 40]) << reg;
        if (!*c.Refusal) {
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(panelLines.empty());
            continue;
        }
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
        ASSERT_TRUE(WaitUntil([&] { return !panelLines.empty(); }, 60000));
        EXPECT_EQ(panelLines, (std::vector<std::string>{std::string("2||") + c.Refusal + "|"}));
    }
    entry->Trace = nullptr;
}

// A 32-bit value named at two registers in a row of a block step fills both in its word order:
// 70000 = 0x00011170 goes 0x0001 (1), 0x1170 (4464) with the high word first and 4464, 1 with the
// low word first; -2 = 0xFFFFFFFE goes 65535, 65534. Named at one register alone it goes into it
// whole or ends the copy, named, as any value one register cannot hold; so does a pair whose value
// its type cannot hold, and a value outside its description's Min..Max. Nothing of a refused step
// is sent.
TEST_F(CopyPeer, A32BitValueFillsBothItsRegistersInItsWordOrder)
{
    const auto wide = [](const std::string& name, int type, int address, int valueInv) {
        return "<P><PropType>2</PropType><Name>" + name + "</Name><ParamType>" + std::to_string(type) +
               "</ParamType><Address>" + std::to_string(address) + "</Address><R>3</R><W>2</W><Size>2</Size><ValueInv>" +
               std::to_string(valueInv) + "</ValueInv></P>";
    };
    // Positions: 0 high word first (u32), 1 low word first (u32), 2 high word first (s32), 3 a word,
    // 4 a word whose description allows 0..100 (it holds 150).
    const std::string params = wide("hi", 6, 1, 1) + wide("lo", 6, 3, 0) + wide("neg", 5, 5, 1) + Reg("w", 7) +
                               "<P><PropType>2</PropType><Name>r</Name><ParamType>4</ParamType><Address>8</Address>"
                               "<R>3</R><W>2</W><Size>1</Size><Min>0</Min><Max>100</Max></P>";
    struct Case {
        std::string Steps;
        int64_t High;  // the value at position 0
        std::vector<std::pair<int, int>> Registers;
        const char* Refusal;  // empty: written
    };
    const Case cases[] = {
        {"return { {16, 40, {0, 0, 1, 1, 2, 2, 3}} }", 70000,
         {{40, 1}, {41, 4464}, {42, 4464}, {43, 1}, {44, 65535}, {45, 65534}, {46, 5}}, ""},
        {"return { {16, 40, {3, 0, 0}} }", 4294967295LL, {{40, 5}, {41, 65535}, {42, 65535}}, ""},
        {"return { {16, 40, {0, 3}} }", 7, {{40, 7}, {41, 5}}, ""},
        {"return { {6, 40, {0}} }", 7, {{40, 7}}, ""},
        {"return { {16, 40, {0, 3}} }", 70000, {{40, 9}, {41, 9}},
         "write step refused : hi 70000 does not fit a register (-32768 ~ 65535)"},
        {"return { {6, 40, {0}} }", 70000, {{40, 9}}, "write step refused : hi 70000 does not fit a register (-32768 ~ 65535)"},
        {"return { {16, 40, {0, 0}} }", 4294967296LL, {{40, 9}, {41, 9}},
         "write step refused : hi: \"4294967296\" is outside 0 ~ 4294967295"},
        {"return { {16, 40, {3, 4}} }", 7, {{40, 9}, {41, 9}}, "write step refused : r: \"150\" is outside 0 ~ 100"},
    };
    vqxtest::TPanelLines panelCapture;
    std::vector<std::string>& panelLines = panelCapture.Lines;
    TWzTrace& panel = panelCapture.Trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Steps + " " + std::to_string(c.High));
        ended = -1;
        units.Clear();
        dialog.reset();
        panelLines.clear();
        Load(c.Steps, params, 5);
        entry->Trace = &panel;
        dialog->Values.Items[0]->Value = c.High;
        dialog->Values.Items[1]->Value = 70000;
        dialog->Values.Items[2]->Value = -2;
        dialog->Values.Items[3]->Value = 5;
        dialog->Values.Items[4]->Value = 150;
        for (int reg = 40; reg <= 46; ++reg)
            ASSERT_EQ(slave.Command("set h " + std::to_string(reg) + " 9"), "ok");
        const int framesBefore = Frames(1);
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        for (const auto& [reg, value] : c.Registers)
            EXPECT_EQ(Reg(reg), value) << reg;
        if (!*c.Refusal) {
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(Frames(1), framesBefore + 1) << "one request";
            EXPECT_TRUE(panelLines.empty());
            continue;
        }
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
        ASSERT_TRUE(WaitUntil([&] { return !panelLines.empty(); }, 60000));
        EXPECT_EQ(panelLines, (std::vector<std::string>{std::string("2||") + c.Refusal + "|"}));
    }
    entry->Trace = nullptr;
}

// A value the copy window's own grid refuses, typed into a row whose description allows 1 ~ 247,
// is told in the window and never enters the set: the row shows the value of the set again, and
// a copy writes that value. A value the row allows is taken and copied.
TEST_F(CopyPeer, AValueTheWindowRefusesIsToldThereAndNeverCopied)
{
    // The window leaves out the description's last group, as a unit's grid does: an empty one.
    const std::string params = "<C><PropType>0</PropType><Name>Set</Name></C>"
                               "<P><PropType>2</PropType><Name>station</Name><ParamType>4</ParamType><Address>1</Address>"
                               "<R>3</R><W>2</W><Size>1</Size><Min>1</Min><Max>247</Max></P>" +
                               Reg("b", 2) + Reg("c", 3) + "<C><PropType>0</PropType><Name>End</Name></C>";
    Load("return { {fc = 6, addr = 30, params = {0}} }", params);
    dialog->show();
    dialog->SetDevicePropData();
    const int index = dialog->Values.Items[0]->Param->PropIndex;
    ASSERT_LT(index, dialog->Rows.Count);
    TPropValue* row = dialog->Rows.Items[index];
    ASSERT_STREQ(row->Value, "111");
    auto* editor = dialog->Grid->findChild<QLineEdit*>("Edit");
    ASSERT_NE(editor, nullptr);
    const struct {
        const char* Text;
        const char* Told;  // empty: taken
        int64_t Value;     // of the set afterwards
    } cases[] = {
        {"300", "station: \"300\" is outside 1 ~ 247: not taken", 111},
        {"2,5", "station: \"2,5\" is not a whole number: not taken", 111},
        {"", "station: \"\" is not a number: not taken", 111},
        {"0", "station: \"0\" is outside 1 ~ 247: not taken", 111},
        {"247", "", 247},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        dialog->Grid->SetItemIndex(index);
        editor->setText(QString::fromUtf8(c.Text));
        ASSERT_TRUE(dialog->Grid->bDataChange());
        EXPECT_EQ(dialog->Values.Items[0]->Value, c.Value);
        EXPECT_EQ(std::string(row->Value), std::to_string(c.Value)) << "the row shows the value of the set";
        if (*c.Told) {
            EXPECT_EQ(dialog->LMDPanelFill2->text().toStdString(), c.Told);
        }
        if (std::string(c.Text) == "300")
            Shot(dialog.get(), "mbdevice_prop_copy_refused");
        if (c.Value != 111)
            continue;
        ended = -1;
        ASSERT_EQ(slave.Command("set h 30 7"), "ok");
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(Reg(30), 111) << "the value the window shows is the one written";
    }
    ended = -1;
    dialog->btnCopyClick();
    ASSERT_TRUE(Ends());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Reg(30), 247);
}

// A format value of the set (whole part in the high byte, tenths in the low byte; Min 0.0, Max
// 20.9) is checked by the format's rule in a copy step, as a typed one is: 12.5 = 12 x 256 + 5 =
// 3077 and 20.9 = 5129 are written; 21.9 = 5385 (whole part above 20) and 12.10 = 3082 (tenths
// above 9) end the copy named, nothing of the step sent.
TEST_F(CopyPeer, AFormatValueIsCopiedByTheFormatsRule)
{
    const std::string params = "<P><PropType>2</PropType><Name>limit</Name><ParamType>4</ParamType><Address>1</Address>"
                               "<R>3</R><W>2</W><Size>1</Size><Min>0.0</Min><Max>20.9</Max><ValueAct>7</ValueAct>"
                               "<Action><F Prop=\"0\" Format1=\".\" Format2=\"\"/></Action></P>" +
                               Reg("b", 2) + Reg("c", 3);
    const struct {
        int64_t Value;
        int Register;         // 30 afterwards
        const char* Refusal;  // empty: written
    } cases[] = {
        {3077, 3077, ""},
        {5129, 5129, ""},
        {0, 0, ""},
        {5385, 7, "write step refused : limit: \"21.9\" is outside 0.0 ~ 20.9"},
        {3082, 7, "write step refused : limit: \"12.10\" is outside 0.0 ~ 20.9"},
    };
    vqxtest::TPanelLines panelCapture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        ended = -1;
        units.Clear();
        dialog.reset();
        panelCapture.Lines.clear();
        Load("return { {fc = 6, addr = 30, params = {0}} }", params);
        entry->Trace = &panelCapture.Trace;
        dialog->Values.Items[0]->Value = c.Value;
        ASSERT_EQ(slave.Command("set h 30 7"), "ok");
        const int framesBefore = Frames(1);
        dialog->btnCopyClick();
        ASSERT_TRUE(Ends());
        EXPECT_EQ(Reg(30), c.Register);
        if (!*c.Refusal) {
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(panelCapture.Lines.empty());
            continue;
        }
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Frames(1), framesBefore) << "nothing is sent";
        ASSERT_TRUE(WaitUntil([&] { return !panelCapture.Lines.empty(); }, 60000));
        EXPECT_EQ(panelCapture.Lines, (std::vector<std::string>{std::string("2||") + c.Refusal + "|"}));
    }
    entry->Trace = nullptr;
}

TEST_F(CopyPeer, AStepLargerThanOneRequestFailsAndADisconnectStops)
{
    Load("local p = {} for i = 1, 200 do p[i] = 0 end return { {16, 60, p} }");
    dialog->btnCopyClick();
    ASSERT_TRUE(Ends());
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Frames(1), 0) << "nothing is sent for a step one request cannot carry";

    ended = -1;
    unit->ConnectState = 0;
    const int fd = vqxtest::BindOwnTraceSocket(60000);
    dialog->btnCopyClick();
    const bool ends = Ends();
    const std::string stop = vqxtest::ReceiveTraceLine(fd, "WriteItems Stop!");
    vqxtest::UnbindOwnTraceSocket(fd);
    ASSERT_TRUE(ends);
    EXPECT_NE(stop, "<nothing>") << "a disconnect stops the copy with its trace";
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Frames(1), 0);
    EXPECT_TRUE(dialog->LMDProgressFill1->isVisibleTo(dialog.get())) << "the progress stays as it was";
}

}  // namespace
