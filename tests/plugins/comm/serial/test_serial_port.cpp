// The serial port plug-in: rows and settings, the port list and watcher, and a real line over a
// pseudo-terminal pair.
#include "ChildProcess.h"
#include "CommTestSupport.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QPixmap>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using commtest::CreateFake;
using commtest::FakeOf;
using commtest::TPtyPair;

namespace {

// A folder with a fake /dev and /sys for the port finder.
struct TFakeMachine {
    std::string Root;
    TFakeMachine()
    {
        char tmpl[] = "/tmp/vqx-sys-XXXXXX";
        Root = mkdtemp(tmpl);
        fs::create_directories(Dev() + "/serial/by-id");
        fs::create_directories(Sys() + "/class/tty");
        fs::create_directories(Sys() + "/drivers");
    }
    ~TFakeMachine() { fs::remove_all(Root); }
    std::string Dev() const { return Root + "/dev"; }
    std::string Sys() const { return Root + "/sys"; }
    // A tty class entry; type "" leaves the attribute out, device false makes a virtual one.
    void Tty(const std::string& name, const std::string& driver, const std::string& type = "", bool device = true)
    {
        const fs::path d = fs::path(Sys()) / "class" / "tty" / name;
        fs::create_directories(d);
        if (device) {
            fs::create_directories(d / "device");
            fs::create_directories(fs::path(Sys()) / "drivers" / driver);
            fs::create_directory_symlink(fs::path(Sys()) / "drivers" / driver, d / "device" / "driver");
        }
        if (!type.empty())
            std::ofstream(d / "type") << type << "\n";
    }
};

void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TBatches {
    std::mutex Lock;
    std::vector<std::vector<TPinzRxData>> Calls;
    static void OnRead(void* o, void*, int, int length, const void* data)
    {
        auto* b = static_cast<TBatches*>(o);
        const auto* r = static_cast<const TPinzRxData*>(data);
        std::lock_guard<std::mutex> g(b->Lock);
        b->Calls.emplace_back(r, r + length / static_cast<int>(sizeof(TPinzRxData)));
    }
    DoNotifyUpdate Closure() { return DoNotifyUpdate(&OnRead, this); }
    std::string Bytes()
    {
        std::lock_guard<std::mutex> g(Lock);
        std::string s;
        for (const auto& c : Calls)
            for (const auto& r : c)
                s += static_cast<char>(r.Value);
        return s;
    }
};

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        ASSERT_NE(port, nullptr);
        entry = static_cast<rs232::ClsInterface*>(port->Entry());
        entry->PortFinder->SetRoots(machine.Dev(), machine.Sys());
        entry->OnWMChange(rs232::DC_RESCAN);
    }
    void TearDown() override { delete port; }
    TPropValue* Row(int i) { return port->PropList->Items[i]; }
    // Lists end B of the pair as a USB adapter and selects it.
    void UsePair(const TPtyPair& pair)
    {
        fs::create_symlink(pair.B(), machine.Dev() + "/serial/by-id/usb-Test_Adapter-if00-port0");
        entry->OnWMChange(rs232::DC_ARRIVED);
        ASSERT_EQ(Row(rs232::ROW_PORT)->ItemCount(), 1);
        ASSERT_EQ(Row(rs232::ROW_PORT)->ItemIndex, 0);
    }

    // The line the port has open is the pair's: a byte sent arrives at its other end.
    void ExpectTheLineOf(const TPtyPair& pair)
    {
        const int a = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(a, 0);
        EXPECT_EQ(port->SendData("x", 1), 1);
        char echo = 0;
        EXPECT_TRUE(vqxtest::WaitFor([&] { return ::read(a, &echo, 1) == 1; }, 60000));
        EXPECT_EQ(echo, 'x');
        ::close(a);
    }

    // Connect refuses without opening a line and tells the operator once: that message.
    std::string RefusedConnectMessage()
    {
        commtest::TModalCloser boxes;
        EXPECT_FALSE(port->Connect(nullptr));
        EXPECT_EQ(entry->State, -1);
        EXPECT_FALSE(entry->Port) << "no line was opened";
        EXPECT_TRUE(vqxtest::WaitFor([&] { return !boxes.Texts.empty(); }));
        vqxtest::RunPosted();
        EXPECT_EQ(boxes.Texts.size(), 1u);
        return boxes.Texts.empty() ? std::string() : boxes.Texts[0];
    }
    // The port a save stores.
    std::string SavedPort()
    {
        pugi::xml_document saved;
        TXmlNode out = saved.append_child("P");
        port->WriteConfig(out);
        return out.child("Port").text().get();
    }

    TFakeMachine machine;
    TPinzVqx* port = nullptr;
    rs232::ClsInterface* entry = nullptr;
};

}  // namespace

TEST(SerialPortList, RealPortsOnlySortedByNumber)
{
    TFakeMachine m;
    m.Tty("ttyUSB10", "ftdi_sio");
    m.Tty("ttyS1", "serial8250", "0");  // a UART slot without a chip
    m.Tty("ttyS0", "serial8250", "4");
    m.Tty("tty0", "", "", false);       // a virtual console
    m.Tty("ttyUSB1", "ftdi_sio");
    m.Tty("ttyACM2", "cdc_acm");
    rs232::TFindCOM finder(m.Dev(), m.Sys());
    rs232::TStringList list = *finder.ListPorts(true, false);
    rs232::SortPorts(list);
    const rs232::TStringList expected = {m.Dev() + "/ttyS0=serial8250", m.Dev() + "/ttyUSB1=ftdi_sio",
                                         m.Dev() + "/ttyACM2=cdc_acm", m.Dev() + "/ttyUSB10=ftdi_sio"};
    EXPECT_EQ(list, expected);
    rs232::TStringList names = *finder.ListPorts(false, false);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (rs232::TStringList{m.Dev() + "/ttyACM2", m.Dev() + "/ttyS0", m.Dev() + "/ttyUSB1",
                                         m.Dev() + "/ttyUSB10"}));
}

TEST(SerialPortList, OnlyOpenableLeavesOutAPortInUse)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    TFakeMachine m;
    fs::create_symlink(pair.A(), m.Dev() + "/serial/by-id/usb-A");
    fs::create_symlink(pair.B(), m.Dev() + "/serial/by-id/usb-B");
    const int held = ::open(pair.B().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    rs232::TFindCOM finder(m.Dev(), m.Sys());
    EXPECT_EQ(*finder.ListPorts(false, true), rs232::TStringList{TPtyPair::Resolve(pair.A())});
    ::close(held);
    EXPECT_EQ(finder.ListPorts(false, true)->size(), 2u);
}

TEST(SerialWatcher, RaisesArrivalAndRemovalOfSerialNodesOnly)
{
    TFakeMachine m;
    rs232::TWzDeviceChanged watcher(nullptr, 4, {m.Dev()});
    std::vector<std::string> events;
    watcher.OnDeviceArrived = rs232::TWzDeviceChanged::TDeviceEvent(
        [](void* o, void*, const std::string& id) { static_cast<std::vector<std::string>*>(o)->push_back("+" + id); }, &events);
    watcher.OnDeviceRemovedCompleted = rs232::TWzDeviceChanged::TDeviceEvent(
        [](void* o, void*, const std::string& id) { static_cast<std::vector<std::string>*>(o)->push_back("-" + id); }, &events);
    std::ofstream(m.Dev() + "/ttyUSB7").put('x');
    std::ofstream(m.Dev() + "/sda1").put('x');
    vqxtest::WaitFor([&] { return !events.empty(); }, 60000);
    fs::remove(m.Dev() + "/ttyUSB7");
    vqxtest::WaitFor([&] { return events.size() >= 2; }, 60000);
    EXPECT_EQ(events, (std::vector<std::string>{"+" + m.Dev() + "/ttyUSB7", "-" + m.Dev() + "/ttyUSB7"}));
}

TEST_F(SerialTest, NewPortRowsAndDefaults)
{
    ASSERT_EQ(port->PropList->Count, rs232::ROW_COUNT);
    struct {
        int row;
        const char* name;
        intptr_t selection;
        const char* value;
    } rows[] = {{1, "Name", -1, "RS-232"},        {5, "Port List Detect", 0, ""}, {6, "Port", -1, ""},
                {7, "Baudrate", 3, "9600"},       {8, "Parity", 0, ""},          {9, "StopBits", 2, ""},
                {10, "ByteSize", 3, ""},          {11, "Hw", 0, ""},             {12, "Sw", 0, ""},
                {13, "DTR", 0, ""},               {14, "RTS", 0, ""}};
    for (const auto& r : rows) {
        EXPECT_STREQ(Row(r.row)->Name, r.name);
        EXPECT_EQ(Row(r.row)->ItemIndex, r.selection) << r.name;
        EXPECT_STREQ(Row(r.row)->Value, r.value) << r.name;
    }
    EXPECT_FALSE(Row(6)->Enabled) << "no ports: the settings rows are off";
    EXPECT_FALSE(entry->ConfigEnabled);
    EXPECT_STREQ(port->GetName(), "RS-232");
    EXPECT_NE(port->GetIcon(), nullptr);
    TPinDevice caption = SendPinDevice(port, PD_GET_CAPTION);
    ASSERT_NE(caption.Data, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(caption.Data), "");
    TPinDevice counter = SendPinDevice(port, PD_GET_TIME_COUNTER);
    EXPECT_EQ(counter.Data, &entry->TrafficCounter);
}

TEST_F(SerialTest, ReadConfigOfAnEmptyElementWritesTheDefaults)
{
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("Port");
    port->ReadConfig(node, prtDeviceTree);
    const std::pair<const char*, const char*> expected[] = {
        {"Port", ""}, {"Baudrate", "9600"}, {"PortList", "0"}, {"Parity", "0"}, {"StopBits", "2"},
        {"ByteSize", "3"}, {"Hw", "0"}, {"Sw", "0"}, {"DTR", "0"}, {"RTS", "0"}};
    TXmlNode child = node.first_child();
    for (const auto& [name, text] : expected) {
        ASSERT_TRUE(child) << name;
        EXPECT_STREQ(child.name(), name);
        EXPECT_STREQ(child.text().get(), text) << name;
        child = child.next_sibling();
    }
}

// The project's port or none: an absent port never gives way to another line.
TEST_F(SerialTest, StoredPortMatchesExactlyOrLeavesNoneSelected)
{
    machine.Tty("ttyS3", "serial8250", "4");
    machine.Tty("ttyUSB10", "ftdi_sio");
    machine.Tty("ttyUSB11", "ftdi_sio");
    entry->OnWMChange(rs232::DC_RESCAN);
    ASSERT_EQ(Row(6)->ItemCount(), 3);
    struct Case {
        std::string port;
        intptr_t selection;
        std::string missing;
    } cases[] = {
        {machine.Dev() + "/ttyUSB1", -1, machine.Dev() + "/ttyUSB1"},  // only longer names are present
        {machine.Dev() + "/ttyUSB10", 1, ""},
        {machine.Dev() + "/ttyUSB11=usb-Old_Name", 2, ""},  // a whole entry: its port name counts
        {machine.Dev() + "/ttyS3", 0, ""},
        {"ttyUSB10", -1, "ttyUSB10"},
        {"", 0, ""},  // no port stored: the first, as for a new port
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("P");
        node.append_child("Port").text().set(c.port.c_str());
        node.append_child("Parity").text().set("9");
        node.append_child("ByteSize").text().set("abc");
        node.append_child("RTS").text().set("3");
        node.append_child("PortList").text().set("7");
        port->ReadConfig(node, prtDeviceTree);
        EXPECT_EQ(Row(6)->ItemIndex, c.selection) << c.port;
        EXPECT_EQ(entry->MissingPort, c.missing) << c.port;
        EXPECT_EQ(Row(8)->ItemIndex, 0) << "parity 9 is no entry";
        EXPECT_EQ(Row(10)->ItemIndex, 3);
        EXPECT_EQ(Row(14)->ItemIndex, 3);
        EXPECT_EQ(Row(5)->ItemIndex, 0) << "anything but 1 is Auto Detect";
        EXPECT_EQ(Row(7)->ItemIndex, -1);
    }
}

// An absent project port: Connect tells the operator and opens nothing; saving keeps the port;
// another port's arrival selects nothing, the port's own arrival selects it.
TEST_F(SerialTest, AbsentProjectPortIsToldAtConnectAndTakenWhenItArrives)
{
    machine.Tty("ttyUSB10", "ftdi_sio");
    entry->OnWMChange(rs232::DC_RESCAN);
    const std::string wanted = machine.Dev() + "/ttyUSB1";
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("P");
    node.append_child("Port").text().set(wanted.c_str());
    commtest::TTraceCatcher traces;
    port->ReadConfig(node, prtDeviceTree);
    ASSERT_EQ(Row(6)->ItemIndex, -1);
    if (traces.Ok()) {
        EXPECT_TRUE(traces.Contains("the project's port " + wanted + " is not present, no port is selected"));
    }

    const std::string told = RefusedConnectMessage();
    EXPECT_NE(told.find(wanted), std::string::npos) << told;
    port->Disconnect();
    EXPECT_EQ(SavedPort(), wanted);

    machine.Tty("ttyUSB11", "ftdi_sio");
    entry->OnWMChange(rs232::DC_ARRIVED);
    EXPECT_EQ(Row(6)->ItemCount(), 2);
    EXPECT_EQ(Row(6)->ItemIndex, -1) << "another port is not the project's port";
    machine.Tty("ttyUSB1", "ftdi_sio");
    entry->OnWMChange(rs232::DC_ARRIVED);
    ASSERT_EQ(Row(6)->ItemCount(), 3);
    EXPECT_EQ(Row(6)->ItemIndex, 0);
    EXPECT_EQ(Row(6)->SelectedItem(), wanted + "=ftdi_sio");
    EXPECT_EQ(entry->MissingPort, "");
}

TEST_F(SerialTest, TypedValuesAreChecked)
{
    struct Case {
        int row;
        const char* value;
        TPropChangeResult result;
    } cases[] = {{7, "abc", pcrReject}, {7, "300000", pcrOutOfRange}, {7, "9600", pcrOk}, {7, "49", pcrOutOfRange},
                 {9, "3", pcrOutOfRange}, {9, "1.5", pcrOk}, {10, "9", pcrOutOfRange}, {10, "7", pcrOk}};
    for (const Case& c : cases) {
        Row(c.row)->ItemIndex = -1;
        Row(c.row)->SetValue(c.value);
        EXPECT_EQ(port->PropertyChange(Row(c.row), c.row, pctEdit, nullptr), c.result) << c.row << " " << c.value;
    }
}

// A refused typed value goes back to what it was; the trace says why.
TEST_F(SerialTest, RefusedTypedValueIsExplained)
{
    commtest::TTraceCatcher traces;
    ASSERT_TRUE(traces.Ok());
    Row(7)->ItemIndex = -1;
    Row(7)->SetValue("300000");
    EXPECT_EQ(port->PropertyChange(Row(7), 7, pctEdit, nullptr), pcrOutOfRange);
    EXPECT_TRUE(traces.Contains("Baudrate \"300000\" refused, it must lie within 50 to 256000"));
    Row(7)->SetValue("96o0");
    EXPECT_EQ(port->PropertyChange(Row(7), 7, pctEdit, nullptr), pcrReject);
    EXPECT_TRUE(traces.Contains("Baudrate \"96o0\" refused, it is not a number"));
}

TEST_F(SerialTest, ConnectWithoutPortsFailsQuietly)
{
    commtest::TModalCloser boxes;
    EXPECT_FALSE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, 0);
    Spin(50);
    EXPECT_TRUE(boxes.Texts.empty());
}

TEST_F(SerialTest, BytesBothWaysOverAPseudoTerminal)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    Row(11)->ItemIndex = 1;  // RTS/CTS
    Row(12)->ItemIndex = 1;  // XON/XOFF
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, 1);
    EXPECT_TRUE(Row(7)->ReadOnly);
    EXPECT_TRUE(port->Connect(nullptr)) << "a second connect answers at once";
    termios t{};
    ASSERT_EQ(tcgetattr(entry->Port->Handle(), &t), 0);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_cflag & CSTOPB) << "two stop bits by default";
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    TBatches got;
    port->SetAddReadEvent(nullptr, got.Closure());
    port->SetAddReadEvent(nullptr, got.Closure());
    EXPECT_EQ(entry->ReadEvents.Count(), 1);
    port->SetDelReadEvent(nullptr, DoNotifyUpdate(&TBatches::OnRead, &pair));
    EXPECT_EQ(entry->ReadEvents.Count(), 1);

    const int a = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(a, 0);
    ASSERT_EQ(::write(a, "abc", 3), 3);
    vqxtest::WaitFor([&] { return got.Bytes().size() >= 3; }, 60000);
    EXPECT_EQ(got.Bytes(), "abc");
    {
        std::lock_guard<std::mutex> g(got.Lock);
        ASSERT_FALSE(got.Calls.empty());
        const auto& first = got.Calls.front();
        const double stamp = first.front().Time;
        for (const auto& r : first) {
            const double recordTime = r.Time;
            EXPECT_EQ(recordTime, stamp) << "one time stamp per batch";
            EXPECT_EQ(r.Reserved1, 0);
            EXPECT_EQ(r.Reserved2, 0);
        }
        EXPECT_GT(stamp, 40000.0);  // a date after 2009
    }

    EXPECT_EQ(port->SendData("\x01\x02\x03\x04", 4), 4);
    char buf[8] = {};
    int n = 0;
    vqxtest::WaitFor([&] {
        const int r = static_cast<int>(::read(a, buf + n, sizeof buf - static_cast<size_t>(n)));
        if (r > 0)
            n += r;
        return n >= 4;
    });
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("\x01\x02\x03\x04"));
    ::close(a);

    commtest::TTraceCatcher traces;
    port->Disconnect();
    EXPECT_EQ(entry->State, 0);
    EXPECT_EQ(entry->ReadEvents.Count(), 0) << "disconnect drops every registration";
    EXPECT_FALSE(Row(7)->ReadOnly);
    EXPECT_EQ(port->SendData("x", 1), -1);
    if (traces.Ok()) {
        EXPECT_TRUE(traces.Contains("RS-232 : Disconnect"));
    }
}

TEST_F(SerialTest, PortHeldByAnotherProgramFailsThenOpensWhenFree)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    const int held = ::open(pair.B().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    commtest::TTraceCatcher traces;
    commtest::TModalCloser boxes;
    EXPECT_FALSE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, -1);
    EXPECT_EQ(port->SendData("x", 1), -1);
    // The box opens without waiting: Connect has returned before anyone answers it.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !boxes.Texts.empty(); }));
    vqxtest::RunPosted();
    ASSERT_EQ(boxes.Texts.size(), 1u) << "one message box";
    EXPECT_NE(boxes.Texts[0].find(TPtyPair::Resolve(pair.B())), std::string::npos) << boxes.Texts[0];
    if (traces.Ok()) {
        EXPECT_TRUE(traces.Contains("RS-232 connect fail"));
    }
    ::close(held);
    EXPECT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, 1);
    port->Disconnect();
}

// Another program opening our line without taking the lock is refused while we hold it.
TEST_F(SerialTest, OpenLineRefusesASecondOpenerThatTakesNoLock)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    const std::string line = TPtyPair::Resolve(pair.B());
    // The kernel lets an administrator past an exclusive line: try as an ordinary user.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(line.c_str(), 0666), 0);
    }
    auto otherOpen = [&]() -> int {
        if (geteuid() != 0) {
            const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const int err = fd < 0 ? errno : 0;
            if (fd >= 0)
                ::close(fd);
            return err;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(255);
            const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd < 0 ? errno : 0);
        }
        const int status = vqxtest::WaitForChild(pid, 60);
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(otherOpen(), 0) << "a free line opens";
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(otherOpen(), EBUSY);
    port->Disconnect();
    EXPECT_EQ(otherOpen(), 0) << "a closed line is free again";
}

TEST_F(SerialTest, OneAndAHalfStopBitsFailTheOpenWithAReason)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    Row(9)->ItemIndex = 1;
    commtest::TTraceCatcher traces;
    commtest::TModalCloser boxes;
    EXPECT_FALSE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, -1);
    if (traces.Ok()) {
        EXPECT_TRUE(traces.Contains("1.5 stop bits have no form"));
    }
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !boxes.Texts.empty(); }));
    vqxtest::RunPosted();
    EXPECT_EQ(boxes.Texts.size(), 1u);
    Row(9)->ItemIndex = 0;
    EXPECT_TRUE(port->Connect(nullptr));
    port->Disconnect();
}

// The chosen port's adapter is pulled, with the line open or only chosen: what is below the port's
// children stops (when it ran), the port stays the chosen one (the list shows the ports that
// remain), Connect opens no other line and tells the operator, a save keeps the port, and the
// adapter's return makes it the selection again.
TEST_F(SerialTest, LosingTheChosenPortKeepsItChosenOpenOrNot)
{
    struct Case {
        const char* Name;
        int Detect;          // row 5: 0 Auto Detect, 1 Fix Init List
        bool Open;           // connected when the adapter is pulled
        int EntriesAfterLoss;
        bool EntryStays;     // the fixed list keeps the lost port's entry selected
        const char* BelowLog;  // what the device and the pin below the master were told
    } cases[] = {
        {"auto detect, open", 0, true, 1, false, "DAQStop0,Disconnect"},
        {"fixed list, open", 1, true, 2, true, "DAQStop0,Disconnect"},
        {"auto detect, chosen not connected", 0, false, 1, false, ""},
        {"fixed list, chosen not connected", 1, false, 2, true, ""},
    };
    TPinzVqx* master = CreateFake(PT_MODBUS_MASTER, port);
    TPinzVqx* device = CreateFake(PT_MODBUS_DEVICE, master);
    TPinzVqx* pin = CreateFake(PT_DAQ_PIN, device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPtyPair pair;
        ASSERT_TRUE(pair.Ok());
        UsePair(pair);
        const std::string ours = TPtyPair::Resolve(pair.B());
        machine.Tty("ttyS0", "serial8250", "4");
        entry->OnWMChange(rs232::DC_ARRIVED);
        ASSERT_EQ(Row(6)->ItemCount(), 2);
        ASSERT_EQ(Row(6)->SelectedItem(), ours + "=usb-Test_Adapter-if00-port0") << "an arrival keeps the selection";
        Row(5)->ItemIndex = c.Detect;
        for (TPinzVqx* p : {master, device, pin})
            FakeOf(p)->Log.clear();
        TBatches got;
        if (c.Open) {
            ASSERT_TRUE(port->Connect(nullptr));
            port->SetAddReadEvent(nullptr, got.Closure());
        }

        const std::string link = machine.Dev() + "/serial/by-id/usb-Test_Adapter-if00-port0";
        fs::remove(link);
        entry->OnWMChange(rs232::DC_REMOVED);
        EXPECT_EQ(entry->State, 0);
        EXPECT_EQ(FakeOf(master)->Log, "") << "the port's own children are not called";
        EXPECT_EQ(FakeOf(device)->Log, c.BelowLog);
        EXPECT_EQ(FakeOf(pin)->Log, c.BelowLog);
        EXPECT_EQ(Row(6)->ItemCount(), c.EntriesAfterLoss);
        if (c.EntryStays)
            EXPECT_EQ(Row(6)->SelectedItem(), ours + "=usb-Test_Adapter-if00-port0");
        else
            EXPECT_EQ(Row(6)->ItemIndex, -1) << "no other port is chosen in its place";
        EXPECT_EQ(entry->MissingPort, ours);
        EXPECT_EQ(entry->NodeCaption(), ours) << "the node names the missing port";
        EXPECT_EQ(port->SendData("x", 1), -1);
        port->Disconnect();
        if (c.Open) {
            EXPECT_EQ(entry->ReadEvents.Count(), 1) << "after a loss, disconnect keeps the registrations";
        }

        const std::string told = RefusedConnectMessage();
        EXPECT_NE(told.find(ours), std::string::npos) << told;
        EXPECT_EQ(told.find("ttyS0"), std::string::npos) << told;
        port->Disconnect();
        EXPECT_EQ(SavedPort(), ours) << "a save keeps the lost port";

        fs::create_symlink(pair.B(), link);
        entry->OnWMChange(rs232::DC_ARRIVED);
        ASSERT_EQ(Row(6)->ItemCount(), 2);
        EXPECT_EQ(Row(6)->SelectedItem(), ours + "=usb-Test_Adapter-if00-port0") << "the port is taken again";
        EXPECT_EQ(entry->MissingPort, "");
        ASSERT_TRUE(port->Connect(nullptr));
        ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(pair)) << "the line Connect opened";
        port->Disconnect();
        entry->ReadEvents.Clear();
        Row(5)->ItemIndex = 0;
        fs::remove(link);
        fs::remove_all(fs::path(machine.Sys()) / "class" / "tty" / "ttyS0");
        entry->OnWMChange(rs232::DC_RESCAN);
    }
    delete pin;
    delete device;
    delete master;
}

// The open port's entry changes its device name when udev adds the by-id link; another adapter
// leaving at that moment must not count as the loss of ours.
TEST_F(SerialTest, OpenPortStaysOpenWhenItsEntryGainsItsByIdName)
{
    for (const bool arrivalFirst : {true, false}) {
        SCOPED_TRACE(arrivalFirst ? "link reported first" : "link and removal in one event");
        TPtyPair pair;
        ASSERT_TRUE(pair.Ok());
        const fs::path node = fs::path(machine.Dev()) / "ttyUSB0";
        fs::remove(node);
        fs::create_symlink(pair.B(), node);
        machine.Tty("ttyUSB0", "ftdi_sio");
        machine.Tty("ttyUSB1", "ftdi_sio");
        entry->OnWMChange(rs232::DC_RESCAN);
        ASSERT_EQ(Row(6)->ItemCount(), 2);
        const std::string ours = TPtyPair::Resolve(pair.B());
        const TStrings& entries = *Row(6)->Items;
        const auto at = std::find(entries.begin(), entries.end(), ours + "=ftdi_sio");
        ASSERT_NE(at, entries.end()) << "the node is listed under the name its by-id link will give";
        Row(6)->ItemIndex = at - entries.begin();
        TPinzVqx* master = CreateFake(PT_MODBUS_MASTER, port);
        TPinzVqx* device = CreateFake(PT_MODBUS_DEVICE, master);
        ASSERT_TRUE(port->Connect(nullptr));

        const fs::path link = fs::path(machine.Dev()) / "serial" / "by-id" / "usb-Test_Adapter-if00-port0";
        fs::create_symlink("../../ttyUSB0", link);
        if (arrivalFirst)
            entry->OnWMChange(rs232::DC_ARRIVED);
        fs::remove_all(fs::path(machine.Sys()) / "class" / "tty" / "ttyUSB1");
        entry->OnWMChange(rs232::DC_REMOVED);

        EXPECT_EQ(entry->State, 1) << "our port is still there";
        EXPECT_EQ(FakeOf(device)->Log, "");
        ASSERT_EQ(Row(6)->ItemCount(), 1);
        EXPECT_EQ(Row(6)->SelectedItem(), ours + "=usb-Test_Adapter-if00-port0");
        EXPECT_EQ(port->SendData("x", 1), 1);
        port->Disconnect();
        delete device;
        delete master;
        fs::remove(link);
        fs::remove_all(fs::path(machine.Sys()) / "class" / "tty" / "ttyUSB0");
    }
}

// Two adapters swapped: adapter B comes back under the port name adapter A had. The port stays
// missing (Connect refuses and says another adapter holds the name) until A itself is back, in
// the automatic and the fixed list alike, whether the swap came as two device events or one.
TEST_F(SerialTest, TwoAdaptersSwappedUnderOneNameAreNotTakenForTheChosenOne)
{
    const std::string idA = "usb-Vendor_A_SN1-if00-port0", idB = "usb-Vendor_B_SN2-if00-port0";
    const std::string linkA = machine.Dev() + "/serial/by-id/" + idA, linkB = machine.Dev() + "/serial/by-id/" + idB;
    const struct {
        const char* Name;
        int Detect;        // row 5: 0 Auto Detect, 1 Fix Init List
        bool OneEvent;     // the swap seen as one arrival, no removal
        int IndexWhileB;   // row 6's selection while B holds the name
    } cases[] = {
        {"automatic list", 0, false, -1},
        {"fixed list", 1, false, 0},
        {"automatic list, one event", 0, true, -1},
        {"fixed list, one event", 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPtyPair pair;
        ASSERT_TRUE(pair.Ok());
        const std::string ours = TPtyPair::Resolve(pair.B());
        fs::create_symlink(pair.B(), linkA);
        entry->OnWMChange(rs232::DC_ARRIVED);
        ASSERT_EQ(Row(6)->ItemCount(), 1);
        port->PropertyChange(Row(6), 6, pctSelect, nullptr);  // the operator chooses A
        Row(5)->ItemIndex = c.Detect;
        ASSERT_TRUE(port->Connect(nullptr));

        fs::remove(linkA);
        if (!c.OneEvent)
            entry->OnWMChange(rs232::DC_REMOVED);
        fs::create_symlink(pair.B(), linkB);
        entry->OnWMChange(rs232::DC_ARRIVED);
        EXPECT_EQ(entry->State, 0);
        EXPECT_EQ(entry->MissingPort, ours);
        EXPECT_EQ(Row(6)->ItemIndex, c.IndexWhileB);
        if (c.Detect == 1) {
            EXPECT_EQ(Row(6)->SelectedItem(), ours + "=" + idA) << "the fixed list keeps A's entry, missing";
        }
        EXPECT_EQ(entry->NodeCaption(), ours);
        const std::string told = RefusedConnectMessage();
        EXPECT_NE(told.find("another adapter (by-id:" + idB + ") holds " + ours + "; the chosen adapter (by-id:" + idA +
                            ") is not present"),
                  std::string::npos)
            << told;
        port->Disconnect();
        EXPECT_EQ(SavedPort(), ours);
        {
            pugi::xml_document saved;
            TXmlNode out = saved.append_child("P");
            port->WriteConfig(out);
            EXPECT_STREQ(out.child("PortId").text().get(), ("by-id:" + idA).c_str());
        }

        // A back under its name: taken again, and Connect opens its line.
        fs::remove(linkB);
        entry->OnWMChange(rs232::DC_REMOVED);
        fs::create_symlink(pair.B(), linkA);
        entry->OnWMChange(rs232::DC_ARRIVED);
        EXPECT_EQ(entry->MissingPort, "");
        ASSERT_EQ(Row(6)->ItemIndex, 0);
        EXPECT_EQ(Row(6)->SelectedItem(), ours + "=" + idA);
        ASSERT_TRUE(port->Connect(nullptr));
        ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(pair)) << "the line Connect opened";
        port->Disconnect();
        Row(5)->ItemIndex = 0;
        fs::remove(linkA);
        entry->OnWMChange(rs232::DC_RESCAN);
    }
}

// A project keeps the chosen adapter beside the port name; one without it (an older project)
// still compares the adapter seen under the name in this run; nothing swapped opens as before.
TEST_F(SerialTest, AProjectsAdapterIsComparedWhenItsPortIsOpened)
{
    const std::string idA = "usb-Vendor_A_SN1-if00-port0", idB = "usb-Vendor_B_SN2-if00-port0";
    const std::string linkA = machine.Dev() + "/serial/by-id/" + idA, linkB = machine.Dev() + "/serial/by-id/" + idB;
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    const std::string ours = TPtyPair::Resolve(pair.B());
    const struct {
        const char* Name;
        const char* PortId;   // nullptr: no element (an older project)
        std::string Present;  // the by-id link under the port name at load
        bool Opens;           // Connect opens the line
    } cases[] = {
        {"older project, A present", nullptr, linkA, true},
        {"A named, A present", "by-id:usb-Vendor_A_SN1-if00-port0", linkA, true},
        {"A named, B present", "by-id:usb-Vendor_A_SN1-if00-port0", linkB, false},
        {"an empty identity, B present", "", linkB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::create_symlink(pair.B(), c.Present);
        entry->OnWMChange(rs232::DC_RESCAN);
        // The element a save writes, with the port and its adapter as the case has them.
        pugi::xml_document doc;
        TXmlNode node = doc.append_child("P");
        port->WriteConfig(node);
        node.child("Port").text().set(ours.c_str());
        node.remove_child("PortId");
        if (c.PortId)
            node.append_child("PortId").text().set(c.PortId);
        port->ReadConfig(node, prtDeviceTree);
        if (c.Opens) {
            EXPECT_EQ(Row(6)->ItemIndex, 0);
            EXPECT_TRUE(port->Connect(nullptr));
            port->Disconnect();
        } else {
            EXPECT_EQ(Row(6)->ItemIndex, -1);
            EXPECT_EQ(entry->MissingPort, ours);
            const std::string told = RefusedConnectMessage();
            EXPECT_NE(told.find("another adapter (by-id:" + idB + ") holds " + ours), std::string::npos) << told;
            port->Disconnect();
        }
        // The older project learnt A in this run: B under the name afterwards is refused.
        if (!c.PortId) {
            fs::remove(linkA);
            entry->OnWMChange(rs232::DC_REMOVED);
            fs::create_symlink(pair.B(), linkB);
            entry->OnWMChange(rs232::DC_ARRIVED);
            EXPECT_EQ(entry->MissingPort, ours);
            EXPECT_EQ(Row(6)->ItemIndex, -1);
            fs::remove(linkB);
        } else {
            fs::remove(c.Present);
        }
        entry->OnWMChange(rs232::DC_RESCAN);
    }
}

// An adapter of vendor 0403, product 6001 without a serial number as sysfs shows it: tty below
// the interface "<usb>:1.0" of USB device usb; its /dev node a link to target.
void NoSerialAdapter(const TFakeMachine& m, const std::string& tty, const std::string& usb, const std::string& target,
                     const std::string& serial = {})
{
    const fs::path device = fs::path(m.Sys()) / "devices" / "usb1" / usb;
    const fs::path iface = device / (usb + ":1.0") / tty;
    fs::create_directories(iface);
    std::ofstream(device / "idVendor") << "0403\n";
    std::ofstream(device / "idProduct") << "6001\n";
    if (!serial.empty())
        std::ofstream(device / "serial") << serial << "\n";
    const fs::path cls = fs::path(m.Sys()) / "class" / "tty" / tty;
    fs::create_directories(cls);
    fs::create_directory_symlink(iface, cls / "device");
    const fs::path node = fs::path(m.Dev()) / tty;
    fs::remove(node);
    fs::create_symlink(target, node);
}
void PullAdapter(const TFakeMachine& m, const std::string& tty, const std::string& usb)
{
    fs::remove_all(fs::path(m.Sys()) / "class" / "tty" / tty);
    fs::remove_all(fs::path(m.Sys()) / "devices" / "usb1" / usb);
    fs::remove(fs::path(m.Dev()) / tty);
}

// Two identical adapters without a serial number (same vendor:product, one shared by-id name):
// their place on the bus tells them apart. The other one returning under the chosen one's port
// name and by-id name is not taken for it; with both present, the one the operator chose opens,
// and an identity that fits both (a project's, saved without the place) opens neither.
TEST_F(SerialTest, TwoIdenticalAdaptersWithoutASerialNumberAreToldApartByTheirPlace)
{
    const std::string byId = "usb-FTDI_FT232R_USB_UART-if00-port0";
    const std::string link = machine.Dev() + "/serial/by-id/" + byId;
    TPtyPair first, second;
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    const std::string ours = TPtyPair::Resolve(first.B()), theirs = TPtyPair::Resolve(second.B());
    const std::string idA = "by-id:" + byId + " usb:0403:6001 place:1-1:1.0";
    const std::string idB = "by-id:" + byId + " usb:0403:6001 place:1-2:1.0";
    auto select = [&](const std::string& name) {
        const TStrings& entries = *Row(6)->Items;
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return rs232::PortNameOf(e) == name; });
        ASSERT_NE(at, entries.end());
        Row(6)->ItemIndex = at - entries.begin();
        port->PropertyChange(Row(6), 6, pctSelect, nullptr);
    };

    {
        SCOPED_TRACE("the other one returns under the chosen one's names");
        NoSerialAdapter(machine, "ttyUSB0", "1-1", first.B());
        fs::create_symlink(first.B(), link);
        entry->OnWMChange(rs232::DC_ARRIVED);
        ASSERT_NO_FATAL_FAILURE(select(ours));
        EXPECT_EQ(entry->ChosenAdapter.Text(), idA);
        ASSERT_TRUE(port->Connect(nullptr));
        PullAdapter(machine, "ttyUSB0", "1-1");
        fs::remove(link);
        entry->OnWMChange(rs232::DC_REMOVED);
        NoSerialAdapter(machine, "ttyUSB0", "1-2", first.B());
        fs::create_symlink(first.B(), link);
        entry->OnWMChange(rs232::DC_ARRIVED);
        EXPECT_EQ(entry->MissingPort, ours);
        const std::string told = RefusedConnectMessage();
        EXPECT_NE(told.find("another adapter (" + idB + ") holds " + ours + "; the chosen adapter (" + idA +
                            ") is not present"),
                  std::string::npos)
            << told;
        port->Disconnect();
        // The chosen one back in its own place: taken, and its line opens.
        PullAdapter(machine, "ttyUSB0", "1-2");
        fs::remove(link);
        entry->OnWMChange(rs232::DC_REMOVED);
        NoSerialAdapter(machine, "ttyUSB0", "1-1", first.B());
        fs::create_symlink(first.B(), link);
        entry->OnWMChange(rs232::DC_ARRIVED);
        EXPECT_EQ(entry->MissingPort, "");
        ASSERT_TRUE(port->Connect(nullptr));
        ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(first));
        port->Disconnect();
    }

    // Both present: A (by-id link, place 1-1) and B (place 1-2) under their own port names.
    NoSerialAdapter(machine, "ttyUSB1", "1-2", second.B());
    entry->OnWMChange(rs232::DC_ARRIVED);
    ASSERT_EQ(Row(6)->ItemCount(), 2);
    const struct {
        const char* Name;
        const char* PortId;  // the project's identity of the chosen adapter; nullptr: the operator chooses
        bool Opens;
    } cases[] = {
        {"chosen by the operator", nullptr, true},
        {"a project's identity with the place", "by-id:usb-FTDI_FT232R_USB_UART-if00-port0 usb:0403:6001 place:1-1:1.0",
         true},
        {"a project's identity without the place", "by-id:usb-FTDI_FT232R_USB_UART-if00-port0 usb:0403:6001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.PortId) {
            pugi::xml_document doc;
            TXmlNode node = doc.append_child("P");
            port->WriteConfig(node);
            node.child("Port").text().set(ours.c_str());
            node.remove_child("PortId");
            node.append_child("PortId").text().set(c.PortId);
            port->ReadConfig(node, prtDeviceTree);
        } else {
            ASSERT_NO_FATAL_FAILURE(select(ours));
        }
        ASSERT_EQ(rs232::PortNameOf(Row(6)->SelectedItem()), ours);
        if (c.Opens) {
            ASSERT_TRUE(port->Connect(nullptr));
            ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(first));
        } else {
            const std::string told = RefusedConnectMessage();
            EXPECT_NE(told.find("two adapters fit the chosen one (by-id:" + byId + " usb:0403:6001): " + ours + " (" +
                                idA + ") and " + theirs + " (usb:0403:6001 place:1-2:1.0); choose the port again"),
                      std::string::npos)
                << told;
        }
        port->Disconnect();
    }
    // Chosen again by the operator, the adapter is known by its place and opens.
    ASSERT_NO_FATAL_FAILURE(select(ours));
    ASSERT_TRUE(port->Connect(nullptr));
    ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(first));
    port->Disconnect();
    fs::remove(link);
    PullAdapter(machine, "ttyUSB0", "1-1");
    PullAdapter(machine, "ttyUSB1", "1-2");
    entry->OnWMChange(rs232::DC_RESCAN);
}

// Two adapters that report one serial number ("A1"): while both are present each is known by its
// place too, and the one chosen opens. Alone, an adapter with a serial number is known by it
// wherever it is plugged in; back under another port name it is named where it is now.
TEST_F(SerialTest, AdaptersSharingASerialNumberAreToldApartAndAMovedOneIsNamed)
{
    TPtyPair first, second;
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    const std::string ours = TPtyPair::Resolve(first.B()), theirs = TPtyPair::Resolve(second.B());
    auto select = [&](const std::string& name) {
        const TStrings& entries = *Row(6)->Items;
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return rs232::PortNameOf(e) == name; });
        ASSERT_NE(at, entries.end());
        Row(6)->ItemIndex = at - entries.begin();
        port->PropertyChange(Row(6), 6, pctSelect, nullptr);
    };
    NoSerialAdapter(machine, "ttyUSB0", "1-1", first.B(), "A1");
    NoSerialAdapter(machine, "ttyUSB1", "1-2", second.B(), "A1");
    entry->OnWMChange(rs232::DC_ARRIVED);
    ASSERT_EQ(Row(6)->ItemCount(), 2);
    EXPECT_EQ(entry->PortFinder->IdentityOf(ours).Text(), "usb:0403:6001:A1 place:1-1:1.0");
    EXPECT_EQ(entry->PortFinder->IdentityOf(theirs).Text(), "usb:0403:6001:A1 place:1-2:1.0");
    ASSERT_NO_FATAL_FAILURE(select(ours));
    ASSERT_TRUE(port->Connect(nullptr)) << "both present, the chosen one opens";
    ASSERT_NO_FATAL_FAILURE(ExpectTheLineOf(first));
    port->Disconnect();

    // Alone, the adapter is its serial number; chosen so, then pulled and back as another port.
    PullAdapter(machine, "ttyUSB1", "1-2");
    entry->OnWMChange(rs232::DC_REMOVED);
    EXPECT_EQ(entry->PortFinder->IdentityOf(ours).Text(), "usb:0403:6001:A1");
    ASSERT_NO_FATAL_FAILURE(select(ours));
    EXPECT_EQ(entry->ChosenAdapter.Text(), "usb:0403:6001:A1");
    PullAdapter(machine, "ttyUSB0", "1-1");
    entry->OnWMChange(rs232::DC_REMOVED);
    NoSerialAdapter(machine, "ttyUSB3", "1-3", second.B(), "A1");
    entry->OnWMChange(rs232::DC_ARRIVED);
    EXPECT_EQ(entry->MissingPort, ours);
    const std::string told = RefusedConnectMessage();
    EXPECT_NE(told.find("the chosen adapter (usb:0403:6001:A1) is now at " + theirs + ", not " + ours +
                        ": choose that port"),
              std::string::npos)
        << told;
    port->Disconnect();
    PullAdapter(machine, "ttyUSB3", "1-3");
    entry->OnWMChange(rs232::DC_RESCAN);
}

// The identity of a port without a by-id link comes from the USB device above it in sysfs.
TEST(SerialPortList, AdapterIdentityFromByIdNameAndSysfs)
{
    TFakeMachine machine;
    machine.Tty("ttyUSB0", "ftdi_sio");
    machine.Tty("ttyS0", "serial8250", "4");
    // ttyUSB0's device folder lies below a USB device with vendor, product and serial number.
    const fs::path usb = fs::path(machine.Sys()) / "devices" / "usb1" / "1-1";
    fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "idProduct") << "6001\n";
    std::ofstream(usb / "serial") << "A12345\n";
    const fs::path dev = fs::path(machine.Sys()) / "class" / "tty" / "ttyUSB0" / "device";
    fs::rename(dev / "driver", usb / "1-1:1.0" / "ttyUSB0" / "driver");
    fs::remove_all(dev);
    fs::create_directory_symlink(usb / "1-1:1.0" / "ttyUSB0", dev);
    rs232::TFindCOM finder(machine.Dev(), machine.Sys());
    ASSERT_NE(finder.ListPorts(true, false), nullptr);
    EXPECT_EQ(finder.IdentityOf(machine.Dev() + "/ttyUSB0").Text(), "usb:0403:6001:A12345");
    EXPECT_EQ(finder.IdentityOf(machine.Dev() + "/ttyS0").Text(), "");
    const rs232::TPortIdentity back = rs232::TPortIdentity::Parse("by-id:usb-X-if00 usb:0403:6001:A12345");
    EXPECT_EQ(back.ById, "usb-X-if00");
    EXPECT_EQ(back.Usb, "0403:6001:A12345");
    // Only a part both know can differ: a by-id name learnt later does not part the same adapter.
    EXPECT_TRUE(back.SameAdapter(rs232::TPortIdentity{"", "0403:6001:A12345", ""}));
    EXPECT_FALSE(back.SameAdapter(rs232::TPortIdentity{"", "0403:6001:B999", ""}));
    EXPECT_FALSE(back.SameAdapter(rs232::TPortIdentity{"usb-Y-if00", "", ""}));
    EXPECT_TRUE(back.SameAdapter(rs232::TPortIdentity{}));
}

TEST_F(SerialTest, FixedListDoesNotFollowArrivals)
{
    machine.Tty("ttyS0", "serial8250", "4");
    entry->OnWMChange(rs232::DC_RESCAN);
    Row(5)->ItemIndex = 1;
    machine.Tty("ttyUSB0", "ftdi_sio");
    entry->OnWMChange(rs232::DC_ARRIVED);
    EXPECT_EQ(Row(6)->ItemCount(), 1);
    Row(5)->ItemIndex = 0;
    port->PropertyChange(Row(5), 5, pctSelect, nullptr);
    EXPECT_EQ(Row(6)->ItemCount(), 2);
}

TEST_F(SerialTest, CopyTakesLineSettingsButNotThePort)
{
    machine.Tty("ttyS0", "serial8250", "4");
    machine.Tty("ttyS1", "serial8250", "4");
    entry->OnWMChange(rs232::DC_RESCAN);
    TPinzVqx* other = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
    static_cast<rs232::ClsInterface*>(other->Entry())->PortFinder->SetRoots(machine.Dev(), machine.Sys());
    static_cast<rs232::ClsInterface*>(other->Entry())->OnWMChange(rs232::DC_RESCAN);
    Row(6)->ItemIndex = 1;
    Row(7)->ItemIndex = -1;
    Row(7)->SetValue("31250");
    for (int i = 8; i <= 14; ++i)
        Row(i)->ItemIndex = 1;
    port->SetCopyPinz(other);
    TPropValue** theirs = other->PropList->Items;
    EXPECT_EQ(theirs[6]->ItemIndex, 0);
    EXPECT_STREQ(theirs[7]->Value, "31250");
    EXPECT_EQ(theirs[7]->ItemIndex, -1);
    for (int i = 8; i <= 14; ++i)
        EXPECT_EQ(theirs[i]->ItemIndex, 1) << i;
    delete other;
}

TEST_F(SerialTest, LanguageTextsAndAShortSection)
{
    pugi::xml_document doc;
    doc.load_string("<DevicePin><_0><t>Allgemein</t><t>Name</t></_0></DevicePin>");
    TXmlNode node = doc.first_child();
    SendPinDevice(port, PD_SET_LANGUAGE, 0, 0, {}, &node);
    EXPECT_STREQ(Row(0)->Name, "Allgemein");
    EXPECT_STREQ(Row(7)->Name, "Baudrate");
    EXPECT_EQ((*Row(13)->Items)[0], "Disable");
    EXPECT_EQ(entry->Text(29, "fallback"), "fallback");
}

TEST_F(SerialTest, InformationPageShowsPortsAndPinout)
{
    machine.Tty("ttyS0", "serial8250", "4");
    machine.Tty("ttyUSB3", "ftdi_sio");
    QWidget* form = reinterpret_cast<QWidget*>(port->GetPinInfo()->InformForm);
    ASSERT_NE(form, nullptr);
    QWidget* page = form->findChild<QWidget*>("pgInfo");
    ASSERT_NE(page, nullptr) << "the form shows the port's own information page";
    form->show();
    vqxtest::WaitFor([&] {
        auto* shown = page->findChild<QLabel*>("pnlPortCount");
        return shown && shown->text() == "2";
    });
    auto* count = page->findChild<QLabel*>("pnlPortCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "2");
    for (int pin = 1; pin <= 9; ++pin)
        EXPECT_NE(page->findChild<QLabel*>(QString("lblPin%1").arg(pin)), nullptr);
    EXPECT_NE(page->findChild<QWidget*>("btnSearchPort"), nullptr);
    const QString file = QString(VQX_BIN_DIR) + "/../tests/serial_info_page.png";
    EXPECT_TRUE(form->grab().save(file));
    form->hide();
}

// Texts 30 to 43 of the section dress the information form: caption, page labels, tabs and the
// "About..." page.
TEST_F(SerialTest, InformationFormTakesItsTextsFromTheSection)
{
    pugi::xml_document doc;
    pugi::xml_node section = doc.append_child("DevicePin").append_child("_0");
    for (int k = 0; k < 46; ++k)
        section.append_child("t").text().set(("T" + std::to_string(k)).c_str());
    TXmlNode node = doc.first_child();
    SendPinDevice(port, PD_SET_LANGUAGE, 0, 0, {}, &node);
    QWidget* form = reinterpret_cast<QWidget*>(port->GetPinInfo()->InformForm);
    form->show();
    vqxtest::WaitFor([&] { return form->windowTitle() == "T30"; });
    EXPECT_EQ(form->windowTitle(), "T30");
    EXPECT_EQ(form->findChild<QLabel*>("lblInfoHeader")->text(), "T31");
    EXPECT_EQ(form->findChild<QLabel*>("lblHardwareHeader")->text(), "T33");
    auto* tabs = form->findChild<QTabBar*>("TabSet1");
    EXPECT_EQ(tabs->tabText(0), "T35");
    EXPECT_EQ(tabs->tabText(1), "T36");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->findChild<QLabel*>(QString("lbAbout%1").arg(i))->text(), QString("T%1").arg(37 + i));
    EXPECT_EQ(form->findChild<QLineEdit*>("edtInfo0")->text(), "T41");
    EXPECT_EQ(form->findChild<QLineEdit*>("edtInfo1")->text(), "T42");
    EXPECT_EQ(form->findChild<QLineEdit*>("edtInfo2")->text(), "2008.03.12") << "date and version stay";
    EXPECT_EQ(form->findChild<QLineEdit*>("edtInfo4")->text(), "T43");
    form->hide();
}

TEST_F(SerialTest, DisconnectWaitsForAWriteInProgress)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    ASSERT_TRUE(port->Connect(nullptr));
    // Nobody reads end A, so a large write blocks until its time runs out.
    std::atomic<bool> writing{false};
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        std::vector<char> big(1 << 20, 'x');
        writing = true;
        written = port->SendData(big.data(), static_cast<int>(big.size()));
        done = true;
    });
    while (!writing)
        std::this_thread::yield();
    // Bytes reaching end A show that the write is under way (a loaded machine may start it late);
    // a megabyte cannot pass while nobody reads, so it is still going when the line closes.
    const int watch = ::open(pair.A().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    int waiting = 0;
    vqxtest::WaitFor([&] {
        ::ioctl(watch, FIONREAD, &waiting);
        return waiting > 0;
    });
    EXPECT_GT(waiting, 0) << "the write never started";
    port->Disconnect();
    ::close(watch);
    // SendData has returned once Disconnect is back; the writer thread may still be a step behind.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return done.load(); }, 60000)) << "the line was closed under a writer";
    writer.join();
    EXPECT_GT(written.load(), 0);
    EXPECT_LT(written.load(), 1 << 20);
    EXPECT_EQ(port->SendData("x", 1), -1);
}

TEST(SerialLine, AWriteOnAFullLineEndsAtItsTimeOutOrWhenTheLineCloses)
{
    std::vector<char> big(1 << 20, 'x');
    // A write that gives up ends once its time-out has passed (a loaded machine only makes it
    // later); one ended by the close ends after the close began, far before its own time-out.
    constexpr int kGiveUpMs = 1000;
    constexpr int kNeverMs = 60000;
    constexpr int kBackstopMs = kNeverMs / 2;
    struct Case {
        const char* name;
        int writeTimeoutMs;
        bool closed;  // the line is closed while the write waits
        int minMs;
    } cases[] = {
        {"nobody reads: the write gives up after its time-out", kGiveUpMs, false, kGiveUpMs - 10},
        {"closing the line ends the write at once", kNeverMs, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pair of its own: no byte of the case before waits at end A.
        TPtyPair pair;
        ASSERT_TRUE(pair.Ok());
        rs232::TSerialLine line([](const unsigned char*, int) {}, c.writeTimeoutMs);
        rs232::TLineSettings s;
        s.Port = TPtyPair::Resolve(pair.B());
        s.StopBits = 0;
        std::string error;
        ASSERT_TRUE(line.Open(s, &error)) << error;
        std::atomic<bool> closing{false};
        std::thread closer;
        int watch = -1;
        if (c.closed) {
            // Bytes reaching end A show that the write is under way; only then is the line closed.
            watch = ::open(pair.A().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(watch, 0);
            closer = std::thread([&] {
                vqxtest::WaitFor(
                    [&] {
                        int waiting = 0;
                        ::ioctl(watch, FIONREAD, &waiting);
                        return waiting > 0;
                    },
                    20000);
                closing = true;
                line.Close();
            });
        }
        QElapsedTimer t;
        t.start();
        const int written = line.Write(big.data(), static_cast<int>(big.size()));
        const qint64 took = t.elapsed();
        const bool closedBefore = closing.load();
        if (closer.joinable())
            closer.join();
        if (watch >= 0)
            ::close(watch);
        EXPECT_GT(written, 0);
        EXPECT_LT(written, 1 << 20) << "a megabyte cannot pass while nobody reads";
        EXPECT_EQ(closedBefore, c.closed) << "what ended the write: the close, or its own time-out";
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, kBackstopMs);
    }
}

namespace {

// What a line handed to its handler, and on which threads.
struct TLineCalls {
    std::mutex Lock;
    std::string Bytes;
    std::vector<std::thread::id> Threads;
    void Take(const unsigned char* d, int n)
    {
        std::lock_guard<std::mutex> g(Lock);
        Bytes.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
        Threads.push_back(std::this_thread::get_id());
    }
    std::string Got()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Bytes;
    }
    // Whether every call from the first'th on came from thread t.
    bool AllFrom(size_t first, std::thread::id t)
    {
        std::lock_guard<std::mutex> g(Lock);
        return first < Threads.size() &&
               std::all_of(Threads.begin() + static_cast<long>(first), Threads.end(), [t](auto id) { return id == t; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Threads.size();
    }
};

// Pumps until want bytes were handed on in all, or a minute passed; false on a -1.
bool PumpUntil(rs232::TSerialLine& line, TLineCalls& calls, size_t want)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (calls.Got().size() < want && std::chrono::steady_clock::now() < end)
        if (line.Pump(100) < 0)
            return false;
    return calls.Got().size() >= want;
}

}  // namespace

TEST(SerialLine, AClaimedLineHandsItsBytesToPumpOnTheCallersThreadAndTheReaderTakesThemBackAfter)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    TLineCalls calls;
    rs232::TSerialLine line([&](const unsigned char* d, int n) { calls.Take(d, n); });
    rs232::TLineSettings s;
    s.Port = TPtyPair::Resolve(pair.B());
    s.StopBits = 0;
    std::string error;
    ASSERT_TRUE(line.Open(s, &error)) << error;
    const int a = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(a, 0);
    const std::thread::id me = std::this_thread::get_id();

    ASSERT_TRUE(line.Claim(true));
    ASSERT_EQ(::write(a, "abc", 3), 3);
    // Longer than the reader's look at a claim: it still leaves the bytes alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.Count(), 0u) << "the reader took bytes of a claimed line";
    ASSERT_TRUE(PumpUntil(line, calls, 3));
    EXPECT_EQ(calls.Got(), "abc");
    EXPECT_TRUE(calls.AllFrom(0, me)) << "a Pump hands bytes on on its caller's thread";
    EXPECT_EQ(line.Pump(30), 0) << "nothing waits: the time-out";

    ASSERT_TRUE(line.Claim(false));
    const size_t before = calls.Count();
    ASSERT_EQ(::write(a, "de", 2), 2);
    EXPECT_TRUE(vqxtest::WaitFor([&] { return calls.Got() == "abcde"; }, 60000)) << calls.Got();
    EXPECT_FALSE(calls.AllFrom(before, me)) << "the reader hands bytes on again";

    // Closing the line ends a Pump that waits, and a closed line is neither claimed nor pumped.
    ASSERT_TRUE(line.Claim(true));
    std::atomic<bool> pumping{false}, closing{false};
    std::thread closer([&] {
        vqxtest::WaitFor([&] { return pumping.load(); }, 60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // mostly inside the wait
        closing = true;
        line.Close();
    });
    QElapsedTimer t;
    t.start();
    pumping = true;
    EXPECT_EQ(line.Pump(60000), -1) << "the closed line's answer";
    EXPECT_TRUE(closing.load()) << "the Pump ended after the close began, not on its own";
    EXPECT_LT(t.elapsed(), 30000) << "long before the Pump's own time-out";
    closer.join();
    EXPECT_FALSE(line.Claim(true));
    EXPECT_EQ(line.Pump(0), -1);
    ::close(a);
}

TEST(SerialLine, AHandlerMayCloseTheLineFromAPump)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    std::unique_ptr<rs232::TSerialLine> line;
    std::atomic<int> seen{0};
    line = std::make_unique<rs232::TSerialLine>([&](const unsigned char*, int n) {
        seen += n;
        line->Close();
    });
    rs232::TLineSettings s;
    s.Port = TPtyPair::Resolve(pair.B());
    s.StopBits = 0;
    std::string error;
    ASSERT_TRUE(line->Open(s, &error)) << error;
    const int a = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(line->Claim(true));
    ASSERT_EQ(::write(a, "z", 1), 1);
    int got = 0;
    for (int i = 0; i < 600 && got == 0; ++i)
        got = line->Pump(100);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_FALSE(line->Connected());
    ::close(a);
}

TEST_F(SerialTest, PortOffersALinkThatFollowsTheOpenLine)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    auto* link = static_cast<TPortLink*>(SendPinDevice(port, PD_GET_PORT_LINK).Data);
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->LinkUp());
    EXPECT_FALSE(link->Claim(true)) << "no line yet";
    EXPECT_EQ(link->Pump(0), -1);
    ASSERT_TRUE(port->Connect(nullptr));
    EXPECT_TRUE(link->LinkUp());

    struct TLost {
        std::atomic<int> Calls{0};
        void On() { ++Calls; }
    } lost;
    const auto ev = TPortLink::TLostEvent::Of<&TLost::On>(&lost);
    link->SetLostEvent(ev, true);
    link->SetLostEvent(ev, true);

    TBatches got;
    port->SetAddReadEvent(nullptr, got.Closure());
    const int a = ::open(pair.A().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(link->Claim(true));
    ASSERT_EQ(::write(a, "\x01\x03", 2), 2);
    int n = 0;
    for (int i = 0; i < 600 && n < 2; ++i) {
        const int r = link->Pump(100);
        ASSERT_GE(r, 0);
        n += r;
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(got.Bytes(), std::string("\x01\x03", 2)) << "pumped bytes reach the read events as records";
    EXPECT_TRUE(link->Claim(false));
    ::close(a);

    port->Disconnect();
    EXPECT_FALSE(link->LinkUp());
    EXPECT_EQ(lost.Calls.load(), 1) << "added once, told once";
    link->SetLostEvent(ev, false);
    ASSERT_TRUE(port->Connect(nullptr));
    port->Disconnect();
    EXPECT_EQ(lost.Calls.load(), 1) << "a removed closure is not called";
}

// A port whose reader thread cannot start does not open and says why in the host's message
// panel, beside the box that says it could not be opened; the host itself only hears that the
// connect failed. Once there is room again it opens.
TEST_F(SerialTest, APortWhoseThreadCannotStartSaysSoInThePanel)
{
    VQX_EXPECT_THREAD_CASE_PASSES("SerialTest.DISABLED_APortWhoseThreadCannotStartSaysSoInAFreshProcess");
}

// Run by the case above: the open is tried while the address space may grow by 3 MB only, so the
// reader's 8 MB stack does not fit.
TEST_F(SerialTest, DISABLED_APortWhoseThreadCannotStartSaysSoInAFreshProcess)
{
    TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    UsePair(pair);
    std::vector<std::string> lines;
    struct TSink {
        std::vector<std::string>* Lines;
        void Receive(const char* line) { Lines->push_back(line); }
    } sink{&lines};
    TWzTrace trace(TWzTrace::Receiver::Of<&TSink::Receive>(&sink));
    TPinTraceRecord record;
    record.Trace = &trace;
    SendPinDevice(port, PD_SET_TRACE, 0, 0, {}, &record);
    commtest::TModalCloser boxes;
    {
        // One box shown first, while there is room for what the first box of a process loads.
        const int held = ::open(pair.B().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(port->Connect(nullptr));
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !boxes.Texts.empty(); }));
        ::close(held);
        boxes.Texts.clear();
    }
    {
        vqxtest::TAddressGrowthLimit tight(3LL << 20);
        ASSERT_TRUE(tight.Set);
        EXPECT_FALSE(port->Connect(nullptr));
    }
    EXPECT_EQ(entry->State, -1);
    EXPECT_EQ(lines, std::vector<std::string>{"4||RS-232 " + TPtyPair::Resolve(pair.B()) +
                                              " : not opened, its thread could not start (no thread left to the "
                                              "program)|"});
    ASSERT_TRUE(vqxtest::WaitFor([&] { return !boxes.Texts.empty(); }));
    lines.clear();
    EXPECT_TRUE(port->Connect(nullptr));
    EXPECT_EQ(entry->State, 1);
    EXPECT_EQ(lines, std::vector<std::string>{});
    port->Disconnect();
}
