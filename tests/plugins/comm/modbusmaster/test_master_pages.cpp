// The Modbus master's communication test and check-sum pages: what they compute from the typed
// fields, and a test run through a real master and TCP/IP port against the libmodbus slave.
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/FormInfo.h"
#include "modbusmaster/FormTestPages.h"
#include "modbusmaster/Library.h"
#include "ModbusPeer.h"
#include "WorkerThread.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using namespace tcptest;

// Checks the parser behind the typed hexadecimal fields, then that each function offered in the
// list has a field layout. In the third row 123 is 0x123, of which the low byte 0x23 is kept.
TEST(MasterTestPages, HexInputsAndFunctionLayout)
{
    struct HexCase {
        const char* text;
        std::vector<uint8_t> bytes;
    } hex[] = {
        {"01 00 01 0A AB CD EF", {0x01, 0x00, 0x01, 0x0A, 0xAB, 0xCD, 0xEF}},
        {"  ff   1  ", {0xFF, 0x01}},
        {"123 zz 7", {0x23, 0x00, 0x07}},  // low 8 bits; a token that is no number gives 0
        {"", {}},
    };
    for (const auto& c : hex)
        EXPECT_EQ(mbm::ParseHexBytes(c.text), c.bytes) << c.text;
    // A token too long for a number gives 0 like any other non-number.
    EXPECT_EQ(mbm::ParseHexBytes(std::string(3000, '1') + " 2"), (std::vector<uint8_t>{0x00, 0x02}));
    std::string many;
    for (int i = 0; i < 1500; ++i)
        many += "01 ";
    // The 1500 tokens are more than the buffer takes; the result stops at kHexBufferSize bytes
    // instead of growing with the text.
    EXPECT_EQ(mbm::ParseHexBytes(many).size(), static_cast<size_t>(mbm::kHexBufferSize));
    // The second argument is the fallback for text that is no number: "10" reads as 16, "x" gives
    // the 1 passed in.
    EXPECT_EQ(mbm::HexToInt("10", 1), 16);
    EXPECT_EQ(mbm::HexToInt("x", 1), 1);

    for (const char* entry : mbm::kTestFunctions) {
        const int fn = mbm::FunctionOfEntry(entry);
        ASSERT_NE(mbm::FunctionLayout(fn), nullptr) << entry;
    }
    EXPECT_EQ(mbm::FunctionLayout(7), nullptr);
    EXPECT_FALSE(mbm::FunctionLayout(5)->Quantity);
    EXPECT_TRUE(mbm::FunctionLayout(16)->ByteCount);
}

// The fields stand in the order slave, address, quantity, byte count, write data. Address and data
// are hexadecimal, the others decimal: address 10 becomes 00 10, quantity 10 becomes 00 0A. The
// frame ends with the check sum, low byte first, and its text keeps a blank after the last byte.
TEST(MasterTestPages, PreviewFramesAndCheckSums)
{
    struct Case {
        const char* name;
        int function;
        mbm::TTestFields fields;
        // In the last row the byte count field says 1 but the frame carries 02, because function
        // 16 counts the write data itself.
        const char* frame;  // null: the preview stays as it was
    } cases[] = {
        {"read holding registers", 3, {"1", "0", "1", "1", ""}, "01 03 00 00 00 01 84 0A "},
        {"the address is hexadecimal", 3, {"1", "10", "1", "1", ""}, "01 03 00 10 00 01 85 CF "},
        {"a slave or address that is no number makes no frame", 1, {"x", "zz", "8", "1", ""}, nullptr},
        {"write single coil", 5, {"1", "4", "1", "1", "FF 00"}, "01 05 00 04 FF 00 CD FB "},
        {"write single coil without data", 5, {"1", "4", "1", "1", "FF"}, nullptr},
        {"write multiple coils", 15, {"1", "0", "10", "2", "FF 03"}, "01 0F 00 00 00 0A 02 FF 03 E4 C9 "},
        {"write multiple coils, too few data bytes", 15, {"1", "0", "10", "2", "FF"}, nullptr},
        {"write multiple registers counts the data", 16, {"1", "0", "1", "1", "00 2A"}, "01 10 00 00 00 01 02 00 2A 27 8F "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = mbm::BuildPreview(c.function, c.fields);
        if (!c.frame) {
            EXPECT_FALSE(frame.has_value());
            continue;
        }
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(mbm::HexBytesText(*frame), c.frame);
    }
    // With no bytes the sum is the start value of the register, FF FF.
    EXPECT_EQ(mbm::CrcText(""), "FF FF");
    // The six bytes are the first preview above without its check sum, so both ways of computing
    // it must agree on 84 0A.
    EXPECT_EQ(mbm::CrcText("01 03 00 00 00 01"), "84 0A");
    EXPECT_EQ(mbm::CrcText("31 32 33 34 35 36 37 38 39"), "37 4B");  // the CRC-16/MODBUS check value

    // Slave 17 is decimal and address 1F hexadecimal, 31. The quantity of 0 is no obstacle, since
    // a single write does not use that field.
    const std::optional<mbm::TTestRequest> r = mbm::BuildTestRequest(6, {"17", "1F", "0", "1", "12 34"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Slave, 17);
    EXPECT_EQ(r->Address, 0x1F);
    EXPECT_EQ(r->Reserved, 2);
    EXPECT_EQ(r->Data, (std::vector<uint8_t>{0x12, 0x34}));
}

// Every field that does not fit its place in the frame is refused with the field, the text and
// what fits, and makes no request; slave 0 only typed as "0", for a write, named a broadcast.
// Check sums worked out with an outside CRC-16/MODBUS computation.
TEST(MasterTestPages, FieldsThatDoNotFitTheFrameAreRefused)
{
    // The tail shared by the slave refusals; the text as typed is put before it, so the user sees
    // what was refused.
    const std::string slaveRange = " is outside 1 ~ 255 (0 typed alone: broadcast)";
    // One byte more than the 246 a request carries, which is 123 registers of two bytes.
    std::string bytes247;
    for (int i = 0; i < 247; ++i)
        bytes247 += "00 ";
    const struct {
        const char* name;
        int function;
        mbm::TTestFields fields;
        // For a refused request this is the refusal itself, for a broadcast the frame with a note
        // after it. A preview line therefore does not mean that a request exists; the sent column
        // tells that.
        std::string line;  // what the preview shows
        bool sent;
    } cases[] = {
        {"slave 256", 6, {"256", "1F", "1", "1", "12 34"}, "Slave ID \"256\"" + slaveRange, false},
        {"slave 257", 6, {"257", "1F", "1", "1", "12 34"}, "Slave ID \"257\"" + slaveRange, false},
        {"slave -1", 6, {"-1", "1F", "1", "1", "12 34"}, "Slave ID \"-1\"" + slaveRange, false},
        {"slave abc", 6, {"abc", "1F", "1", "1", "12 34"}, "Slave ID \"abc\"" + slaveRange, false},
        {"slave empty", 6, {"", "1F", "1", "1", "12 34"}, "Slave ID \"\"" + slaveRange, false},
        {"slave 00 is not a deliberate 0", 6, {"00", "1F", "1", "1", "12 34"}, "Slave ID \"00\"" + slaveRange, false},
        {"slave 0 typed: a broadcast write", 6, {"0", "1F", "1", "1", "12 34"},
         "00 06 00 1F 12 34 B4 AA (broadcast: every instrument on the line obeys, none answers)", true},
        {"no broadcast read", 3, {"0", "0", "1", "1", ""},
         "Slave ID 0 is a broadcast, which no instrument answers: a read needs one slave", false},
        {"blanks around the slave, the most registers", 3, {" 17", "0", "125", "1", ""}, "11 03 00 00 00 7D 87 7B ", true},
        {"one register more than a read carries", 3, {"1", "0", "126", "1", ""},
         "Quantity \"126\" is outside 1 ~ 125 (function 3)", false},
        {"quantity beyond a word", 3, {"1", "0", "70000", "1", ""}, "Quantity \"70000\" is outside 1 ~ 125 (function 3)", false},
        {"quantity 0", 1, {"1", "0", "0", "1", ""}, "Quantity \"0\" is outside 1 ~ 2000 (function 1)", false},
        {"one coil more than a write carries", 15, {"1", "0", "1969", "2", "FF 03"},
         "Quantity \"1969\" is outside 1 ~ 1968 (function 15)", false},
        {"broadcast coils", 15, {"0", "0", "10", "2", "FF 03"},
         "00 0F 00 00 00 0A 02 FF 03 E9 59 (broadcast: every instrument on the line obeys, none answers)", true},
        {"a data byte of three digits", 16, {"1", "0", "1", "1", "1FF"}, "Write data \"1FF\" is not a byte (00 ~ FF)", false},
        {"a data byte that is no number", 6, {"1", "0", "1", "1", "zz 00"}, "Write data \"zz\" is not a byte (00 ~ FF)", false},
        {"a data byte with a sign", 16, {"1", "0", "1", "1", "-1 00"}, "Write data \"-1\" is not a byte (00 ~ FF)", false},
        {"one hexadecimal digit is a byte", 16, {"1", "0", "1", "1", "FF 1"}, "01 10 00 00 00 01 02 FF 01 26 60 ", true},
        {"more data than a request carries", 16, {"1", "0", "1", "1", bytes247}, "Write data holds 247 bytes, a request carries at most 246", false},
        {"address beyond four digits", 3, {"1", "10000", "1", "1", ""}, "Address \"10000\" is outside 0 ~ FFFF (hexadecimal)", false},
        {"address with a prefix", 3, {"1", "0x10", "1", "1", ""}, "Address \"0x10\" is outside 0 ~ FFFF (hexadecimal)", false},
        {"a byte count beyond a byte", 15, {"1", "0", "10", "256", "FF 03"}, "Byte count \"256\" is outside 0 ~ 255", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> line = mbm::PreviewLine(c.function, c.fields);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
        // The request and the refusal text must agree: a request is made exactly when the refusal
        // is empty. If the two drifted apart, the page could send what it had just reported as
        // wrong, or refuse without a reason.
        EXPECT_EQ(mbm::BuildTestRequest(c.function, c.fields).has_value(), c.sent);
        EXPECT_EQ(mbm::TestFieldsRefusal(c.function, c.fields).empty(), c.sent);
    }
}

// Every field is read by the one reader its check uses: a sign or blanks around a decimal number
// read alike in the check, the request and the preview; a hexadecimal field takes no sign. Check
// sums worked out with an outside CRC-16/MODBUS computation.
TEST(MasterTestPages, EachFieldIsReadAlikeByTheCheckTheRequestAndThePreview)
{
    const struct {
        const char* name;
        int function;
        mbm::TTestFields fields;
        const char* preview;
        // The numbers the request must hold, besides the text of the preview. The single write
        // leaves quantity and byte count empty and is still accepted, with a quantity of 0.
        int slave, quantity;
    } cases[] = {
        {"slave +5", 3, {"+5", "0", "2", "1", ""}, "05 03 00 00 00 02 C5 8F ", 5, 2},
        {"slave with a blank before", 3, {" 5", "0", "2", "1", ""}, "05 03 00 00 00 02 C5 8F ", 5, 2},
        {"slave with a blank after", 3, {"5 ", "0", "2", "1", ""}, "05 03 00 00 00 02 C5 8F ", 5, 2},
        {"quantity +2", 3, {"5", "0", "+2", "1", ""}, "05 03 00 00 00 02 C5 8F ", 5, 2},
        {"quantity with blanks", 3, {"5", " 0 ", " 2 ", "1", ""}, "05 03 00 00 00 02 C5 8F ", 5, 2},
        {"coils +10, byte count +2", 15, {"+5", "0", "+10", "+2", "FF 03"}, "05 0F 00 00 00 0A 02 FF 03 D6 09 ", 5, 10},
        {"byte count with blanks", 15, {"5", "0", "10", " 2 ", "FF 03"}, "05 0F 00 00 00 0A 02 FF 03 D6 09 ", 5, 10},
        {"single write", 6, {" +5 ", "1F", "", "", "12 34"}, "05 06 00 1F 12 34 B4 FF ", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same fields pass through the check, the preview and the request. A sign or blank
        // accepted by one and read differently by another would send a frame other than the one
        // shown.
        EXPECT_EQ(mbm::TestFieldsRefusal(c.function, c.fields), "");
        EXPECT_EQ(mbm::PreviewLine(c.function, c.fields), std::optional<std::string>(c.preview));
        const std::optional<mbm::TTestRequest> r = mbm::BuildTestRequest(c.function, c.fields);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->Slave, c.slave);
        EXPECT_EQ(r->Quantity, c.quantity);
    }
    // Fields the master would not frame are refused here, told in the preview.
    const struct {
        const char* name;
        int function;
        mbm::TTestFields fields;
        // Sizes follow from the quantity: 2 registers take 2 x 2 = 4 bytes, and 10 coils take 2
        // because eight fit in the first byte and two are left over. A single write takes exactly
        // 2.
        const char* line;
    } refused[] = {
        {"address with a sign", 3, {"5", "+1", "2", "1", ""}, "Address \"+1\" is outside 0 ~ FFFF (hexadecimal)"},
        {"registers without their data", 16, {"5", "0", "2", "4", "00 01"}, "Write data holds 2 bytes, 2 registers take 4"},
        {"coils without their data", 15, {"5", "0", "10", "2", "FF"}, "Write data holds 1 bytes, 10 coils take 2"},
        {"a byte count the coils do not take", 15, {"5", "0", "10", "3", "FF 03 00"},
         "Byte count \"3\" is not the 2 bytes 10 coils take"},
        {"one value without its data", 5, {"5", "4", "1", "1", "FF"}, "Write data holds 1 bytes, function 5 takes 2"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The preview shows the refusal although BuildPreview has no frame; the line comes from
        // the check and not from a frame.
        EXPECT_EQ(mbm::PreviewLine(c.function, c.fields), std::optional<std::string>(c.line));
        EXPECT_FALSE(mbm::BuildTestRequest(c.function, c.fields).has_value());
        EXPECT_FALSE(mbm::BuildPreview(c.function, c.fields).has_value());
    }
}

namespace {

// Drives the real page over a real master and the TCP/IP port library. Cases pick a function, type
// into the widgets and press the button as a user would, then read the result line, the log and
// the port's state.
class MasterPage : public ::testing::Test {
protected:
    // Widgets need a QApplication, and SetUp passes qApp as owner, so it must exist before the
    // first case.
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        portLib = std::make_unique<Library>("Vqxtcpip.so");
        ASSERT_TRUE(portLib->module);
        // The port comes from a loaded library and must go back through the same library's
        // destroy. The master is linked into the test and is deleted directly.
        port = portLib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, qApp, port, tntDeviceTree, false, nullptr);
        ASSERT_TRUE(port && master);
        master->PropList->Items[5]->ItemIndex = 2;  // ModBus TCP
        // The rows' highest waits: an answering slave, a listening peer, are never timed out on a
        // loaded machine. Cases that time out set their own.
        master->PropList->Items[6]->SetValue("10000");
        port->PropList->Items[8]->SetValue("10000");
        // The page is created without a parent widget, so the unique_ptr is its sole owner.
        page.reset(static_cast<mbm::TfrmInfo*>(master->Entry()->CreateInfoPage(nullptr)));
        page->show();
        // Tab 1 is the communication test and tab 2 the check-sum page.
        page->findChild<QTabBar*>("TabSet1")->setCurrentIndex(1);
    }
    // Goes from user to used: the page works through the master, and the master through the port.
    // portLib must still be there for the last step, as it holds the destroy function.
    void TearDown() override
    {
        page.reset();
        delete master;
        portLib->destroy(port);
    }

    template <class T>
    T* Child(const char* name)
    {
        // Widgets are found by object name and type at run time, so renaming one in the page
        // compiles but fails here with the name looked for.
        T* w = page->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Finds the row by the function number in its text, so the order of the list does not matter.
    // A number not in the list leaves the selection as it was.
    void Choose(int function)
    {
        auto* list = Child<QListWidget>("lbxLib");
        for (int i = 0; i < list->count(); ++i)
            if (mbm::FunctionOfEntry(list->item(i)->text().toStdString()) == function)
                list->setCurrentRow(i);
    }
    // setText raises textChanged but not textEdited. The page has to react to the former for the
    // preview to follow these calls.
    void Type(const char* name, const char* text) { Child<QLineEdit>(name)->setText(text); }
    QString Result() { return Child<QLabel>("pnlResult")->text(); }
    // The port answers with a pointer to its state: 0 is disconnected, 1 connected and 2 still
    // connecting.
    int PortState() { return *static_cast<int*>(SendPinDevice(port, PD_GET_STATE).Data); }
    void RunTest()
    {
        // The click only starts the test; the answer comes later through the event loop, which
        // WaitUntil keeps turning. Its result is dropped, so a test that hangs shows in the checks
        // that follow.
        Child<QPushButton>("btnTest")->click();
        WaitUntil([&] { return !page->Testing(); });
    }
    // Pictures are for people to look at: a failed save is ignored and does not fail the case.
    void Screenshot(const char* file)
    {
        QDir().mkpath(QString(VQX_BIN_DIR) + "/../tests/screens");
        page->grab().save(QString(VQX_BIN_DIR) + "/../tests/screens/" + file);
    }

    std::unique_ptr<Library> portLib;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<mbm::TfrmInfo> page;
};

}  // namespace

// Walks one page through three functions without resetting it, so each step starts from the fields
// the one before left. The slave stays at its initial 1 throughout.
TEST_F(MasterPage, FieldsFollowTheChosenFunctionAndThePreviewFollowsTheFields)
{
    Choose(3);
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), "01 03 00 00 00 01 84 0A ");
    EXPECT_EQ(Child<QPushButton>("pnlFuncName")->text(), "  03 READ HOLDING REGISTERS");
    EXPECT_EQ(Child<QLabel>("lb2")->text(), " No. of Registers(Dec)");
    // Edit1 holds the write data, which a read does not have.
    EXPECT_FALSE(Child<QLineEdit>("Edit1")->isEnabled());
    Type("edtAddress", "10");
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), "01 03 00 10 00 01 85 CF ");

    Choose(5);
    EXPECT_EQ(Child<QLabel>("lb1")->text(), " Output Address(Hex)");
    EXPECT_FALSE(Child<QLineEdit>("edtQuantity")->isEnabled());
    EXPECT_EQ(Child<QLineEdit>("edtQuantity")->palette().color(QPalette::Base), QColor(128, 128, 128));
    // The read left the write data empty. One value takes two bytes, so choosing function 5 fills
    // in two zeros.
    EXPECT_EQ(Child<QLineEdit>("Edit1")->text(), "00 00 ") << "empty write data is filled for one value";
    Type("edtAddress", "4");
    Type("Edit1", "FF 00");
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), "01 05 00 04 FF 00 CD FB ");

    Choose(15);
    // Edit2 is the byte count. Setting it to 3 replaces the FF 00 typed before with three zero
    // bytes.
    Type("Edit2", "3");
    EXPECT_EQ(Child<QLineEdit>("Edit1")->text(), "00 00 00 ") << "the byte count sizes the write data";
    // Text that is no number falls back to a count of 1 and is rewritten in the field itself.
    Type("Edit2", "x");
    EXPECT_EQ(Child<QLineEdit>("Edit2")->text(), "1");

    // The check-sum page.
    page->findChild<QTabBar*>("TabSet1")->setCurrentIndex(2);
    // Pressed with no data typed, so it shows the register's start value; the press below, with
    // blanks around the bytes, gives the sum of the six bytes alone.
    Child<QPushButton>("SpeedButton1")->click();
    EXPECT_EQ(Child<QLineEdit>("edtCalCSResult")->text(), "FF FF");
    Type("edtCSData", "  01 03 00 00 00 01 ");
    Child<QPushButton>("SpeedButton1")->click();
    EXPECT_EQ(Child<QLineEdit>("edtCalCSResult")->text(), "84 0A");
}

// The whole way of a good test: the page connects master and port, sends one request, shows the
// answer and disconnects both. The same page then runs a write and a failing read, so each run
// must leave it fit for the next.
TEST_F(MasterPage, TestSendsThroughTheMasterAndDisconnectsAfterwards)
{
    SlaveProcess slave({"listen"});
    // The slave chooses its own port number, which goes into the port's row 7 before the test
    // dials.
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    Choose(3);
    Type("edtAddress", "2");
    Type("edtQuantity", "2");
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    const QString log = Child<QPlainTextEdit>("Memo1")->toPlainText();
    // Over TCP the frame has a header in place of the check sum: transaction 00 00, protocol 00
    // 00, length 00 06, then unit 01, function 03, address 00 02 and quantity 00 02. The length
    // counts the six bytes after it.
    EXPECT_TRUE(log.contains("Tx : 00 00 00 00 00 06 01 03 00 02 00 02")) << log.toStdString();
    EXPECT_TRUE(log.contains("Rx : ")) << log.toStdString();
    // The two registers read hold 7 and 10.
    EXPECT_TRUE(log.contains("00 07 00 0A")) << log.toStdString();
    EXPECT_EQ(PortState(), 0) << "the test leaves master and port disconnected";
    EXPECT_TRUE(Child<QPushButton>("btnTest")->isEnabled());
    EXPECT_TRUE(Child<QListWidget>("lbxLib")->isEnabled());
    Screenshot("master_test_page.png");

    // A write that sets a coil, then an address the slave does not have.
    Choose(5);
    Type("edtAddress", "4");
    Type("Edit1", "FF 00");
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    Choose(3);
    Type("edtAddress", "1388");  // 5000
    RunTest();
    // An exception answer is still an answer: the page names the code, and the line is closed as
    // after a success.
    EXPECT_EQ(Result(), "mb error : exception code 2 (Illegal Data Address)");
    // The log starts with this run's request, so nothing of earlier runs stands before it.
    EXPECT_TRUE(Child<QPlainTextEdit>("Memo1")->toPlainText().startsWith("Tx : "));
    EXPECT_EQ(PortState(), 0);
    Screenshot("master_test_page_failed.png");
}

// Refused fields reach neither the port nor the slave: the result line names the refusal, the log
// stays empty and the slave counts no frame; a field mended afterwards is sent as typed.
TEST_F(MasterPage, RefusedFieldsPutNothingOnTheLine)
{
    SlaveProcess slave({"listen"});
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    // The slave answers "frames" and a count; the 7 characters skipped are that word and its
    // blank. Comparing counts shows what really reached the slave, whatever the page says.
    const auto frames = [&] { return std::atoi(slave.Command("frames").substr(7).c_str()); };
    const struct {
        int function;
        const char* field;
        const char* text;
        const char* result;
    } cases[] = {
        {3, "edtSlaveId", "256", " Slave ID \"256\" is outside 1 ~ 255 (0 typed alone: broadcast)"},
        {3, "edtSlaveId", "abc", " Slave ID \"abc\" is outside 1 ~ 255 (0 typed alone: broadcast)"},
        {3, "edtQuantity", "70000", " Quantity \"70000\" is outside 1 ~ 125 (function 3)"},
        {6, "Edit1", "1FF", " Write data \"1FF\" is not a byte (00 ~ FF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Choose(c.function);
        // Every turn starts from valid fields, so the single one changed below is the reason for
        // the refusal.
        Type("edtSlaveId", "1");
        Type("edtQuantity", "1");
        Type("Edit1", "00 07");
        Type(c.field, c.text);
        const int before = frames();
        // Clicked directly and not through RunTest: a refusal is decided inside the click, so
        // Testing() must be false at once, without a turn of the event loop.
        Child<QPushButton>("btnTest")->click();
        EXPECT_FALSE(page->Testing());
        EXPECT_EQ(Result(), c.result);
        // The result line puts a blank before the refusal and the preview does not, hence mid(1).
        EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), QString(c.result).mid(1)) << "the preview says it too";
        EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), "");
        EXPECT_EQ(PortState(), 0);
        EXPECT_EQ(frames(), before);
    }
    Choose(3);
    // The leading blank is accepted and the frame carries slave 01. The same page recovers from
    // the refusals without being reopened.
    Type("edtSlaveId", " 1");
    Type("edtAddress", "2");
    Type("edtQuantity", "2");
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    EXPECT_TRUE(Child<QPlainTextEdit>("Memo1")->toPlainText().contains("Tx : 00 00 00 00 00 06 01 03 00 02 00 02"));
}

// A request typed "+5" goes to unit 5; fields that make no request afterwards show their refusal
// in the preview and the result, and nothing of the request before stays in the log.
TEST_F(MasterPage, TheRequestSentIsTheOneCheckedAndARefusalLeavesNoEarlierFrame)
{
    SlaveProcess slave({"listen"});
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    Choose(3);
    Type("edtSlaveId", "+5");
    Type("edtAddress", "2");
    Type("edtQuantity", " +2");
    // The preview has the serial form with its check sum even though this master sends over TCP;
    // the frame in the log below has the header instead.
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), "05 03 00 02 00 02 64 4F ");
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    EXPECT_TRUE(Child<QPlainTextEdit>("Memo1")->toPlainText().contains("Tx : 00 00 00 00 00 06 05 03 00 02 00 02"))
        << Child<QPlainTextEdit>("Memo1")->toPlainText().toStdString();
    // Changes to a write after a good run, so the log still holds the Tx line of the read when the
    // refusal comes. Two registers need four bytes and only two are typed.
    Choose(16);
    Type("edtQuantity", "2");
    Type("Edit1", "00 01");
    const QString line = "Write data holds 2 bytes, 2 registers take 4";
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), line);
    // Taken after the good run, so its frame is already counted and any difference would come from
    // the refused click.
    const int before = std::atoi(slave.Command("frames").substr(7).c_str());
    Child<QPushButton>("btnTest")->click();
    EXPECT_FALSE(page->Testing());
    EXPECT_EQ(Result(), " " + line);
    EXPECT_EQ(Child<QLineEdit>("Memo2")->text(), line);
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), "") << "no Tx line of the request before";
    EXPECT_EQ(std::atoi(slave.Command("frames").substr(7).c_str()), before);
    Screenshot("master_test_page_refused.png");
}

// The project's connect holds the master and its port, and its units poll over them: the test,
// which disconnects both when it ends, is refused there and leaves the line as the project has
// it; once the project lets the line go, the test runs.
TEST_F(MasterPage, ATestOnALineTheProjectHoldsIsRefusedAndLeavesItConnected)
{
    SlaveProcess slave({"listen"});
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    const auto frames = [&] { return std::atoi(slave.Command("frames").substr(7).c_str()); };
    // Connects as the project does, from outside the page. The port opens in the background, so
    // the state is awaited before the test is tried.
    ASSERT_TRUE(master->Connect(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return PortState() == 1; })) << PortState();
    Choose(3);
    // Counted once the line is up, so that only the refused click could add a frame.
    const int before = frames();
    Child<QPushButton>("btnTest")->click();
    EXPECT_FALSE(page->Testing());
    EXPECT_EQ(Result(), " Connected: disconnect the project to test");
    EXPECT_EQ(Child<QPlainTextEdit>("Memo1")->toPlainText(), "");
    EXPECT_TRUE(Child<QPushButton>("btnTest")->isEnabled());
    // The flag and the port's state are checked separately: a page that tidied up after its
    // refusal could drop either one.
    EXPECT_TRUE(master->Connected);
    EXPECT_EQ(PortState(), 1) << "the project's line stays open";
    EXPECT_EQ(frames(), before);

    // Master and port are both released, each by its own call, before the page may connect them
    // for itself.
    master->Disconnect();
    port->Disconnect();
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    EXPECT_EQ(PortState(), 0);
}

TEST_F(MasterPage, ConnectFailureLeavesTheControlsEnabled)
{
    const vqxtest::THeldPort refusing;
    port->PropList->Items[7]->SetValue(std::to_string(refusing.Port));
    // Shortens the dial from the fixture's 10 s to 100 ms, as this case is meant to run into the
    // time-out.
    port->PropList->Items[8]->SetValue("100");
    Choose(3);
    Child<QPushButton>("btnTest")->click();
    // Waits with a wide bound of its own, since a failing connect ends only when the port gives
    // up.
    ASSERT_TRUE(WaitUntil([&] { return !page->Testing(); }, 60000));
    EXPECT_EQ(Result(), " Connect Fail!");
    EXPECT_FALSE(page->Testing());
    EXPECT_TRUE(Child<QPushButton>("btnTest")->isEnabled());
    EXPECT_TRUE(Child<QListWidget>("lbxLib")->isEnabled());
}

TEST_F(MasterPage, TheWindowRepaintsWhileTheTestWaitsForASilentSlave)
{
    SlaveProcess slave({"listen"});
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    master->PropList->Items[6]->SetValue("10000");  // the row's highest: far past a repaint
    // From here the slave takes requests and counts them but answers none, so the master waits
    // until its own time-out.
    ASSERT_EQ(slave.Command("silent 1"), "ok");
    const std::string framesBefore = slave.Command("frames");
    Choose(3);
    // Counts the paint events reaching the label. Returning false passes every event on, so the
    // label still draws itself.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    auto* result = Child<QLabel>("pnlResult");
    result->installEventFilter(&counter);
    Child<QPushButton>("btnTest")->click();
    // The request goes out 200 ms after the click; from then on the master waits for 10 s.
    ASSERT_TRUE(WaitUntil([&] { return slave.Command("frames") != framesBefore; }, 60000)) << "the request went out";
    ASSERT_TRUE(page->Testing());
    // Taken after the request went out, so paints caused by the click itself do not count.
    const int before = counter.paints;
    // update() only queues a paint, which is delivered when the event loop turns. A wait that
    // blocked the main thread would hold it back until the test was over.
    result->update();
    EXPECT_TRUE(WaitUntil([&] { return counter.paints > before; }, 60000)) << "the window repaints during the wait";
    EXPECT_TRUE(page->Testing()) << "the repaint came before the time-out";
    Screenshot("master_test_page_waiting.png");
    ASSERT_TRUE(WaitUntil([&] { return !page->Testing(); }, 60000));
    // The slave's silence ends in the master's time-out, reported as error 7, and the line is
    // closed all the same.
    EXPECT_EQ(Result(), "mb error : 7, time out");
    EXPECT_EQ(PortState(), 0);
    result->removeEventFilter(&counter);
}

TEST_F(MasterPage, ATestOnASilentPortLeavesTheMainThreadFreeThenFailsToConnect)
{
    const vqxtest::THeldPort refusing;  // nothing listens: dialled until the time-out
    port->PropList->Items[7]->SetValue(std::to_string(refusing.Port));
    // Long enough that even a loaded machine turns the main thread's timer many times meanwhile.
    port->PropList->Items[8]->SetValue("3000");
    Choose(3);
    int ticks = 0;
    QTimer ticker;
    // Ticks count only while the test is running, so timer events after its end cannot hide a
    // blocked wait.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += page->Testing() ? 1 : 0; });
    ticker.start(10);

    Child<QPushButton>("btnTest")->click();
    // All these checks run before the event loop turns again: the page must already be waiting,
    // with its controls locked and the result line emptied.
    ASSERT_TRUE(page->Testing()) << "the click returns while the port dials";
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(PortState(), 2) << "connecting";
    EXPECT_FALSE(Child<QPushButton>("btnTest")->isEnabled());
    EXPECT_FALSE(Child<QListWidget>("lbxLib")->isEnabled());
    Child<QPushButton>("btnTest")->click();  // a second click while waiting starts nothing
    std::vector<std::string> events;
    // Queued during the wait and run by the main thread's loop. If the wait held that thread, the
    // call would come after the end and record "posted late".
    vqx::PostToMainThread([&] { events.push_back(page->Testing() ? "posted while waiting" : "posted late"); });
    ASSERT_TRUE(WaitUntil([&] { return !page->Testing(); }, 60000));
    events.push_back(Result().toStdString());
    // The order matters as much as the texts: the posted call must come before the failure is
    // shown.
    EXPECT_EQ(events, (std::vector<std::string>{"posted while waiting", " Connect Fail!"}));
    // A 10 ms timer could fire some 300 times in 3 s; 5 is kept low for a loaded machine, yet a
    // blocked thread would not reach it.
    EXPECT_GE(ticks, 5) << "timers ran on the main thread during the wait";
    EXPECT_EQ(PortState(), 0);
    EXPECT_TRUE(Child<QPushButton>("btnTest")->isEnabled());
    EXPECT_TRUE(Child<QListWidget>("lbxLib")->isEnabled());

    // The port has forgotten that answer: the next test reaches a slave that listens now.
    SlaveProcess slave({"listen"});
    port->PropList->Items[7]->SetValue(std::to_string(slave.Port()));
    RunTest();
    EXPECT_EQ(Result(), " Result : Function Ok!");
    EXPECT_EQ(PortState(), 0);
}

TEST_F(MasterPage, ClosingThePageWhileThePortDialsGivesTheOpenUp)
{
    const vqxtest::THeldPort refusing;
    port->PropList->Items[7]->SetValue(std::to_string(refusing.Port));
    // Short enough that the time-out would fall inside the wait below if the dial were still
    // running.
    port->PropList->Items[8]->SetValue("300");
    Choose(3);
    Child<QPushButton>("btnTest")->click();
    ASSERT_TRUE(page->Testing());
    // Destroys the page in the middle of its test. Its destructor has to call the open off,
    // because the port lives on and would otherwise have an answer for an object that is gone.
    page.reset();
    EXPECT_EQ(PortState(), 0) << "no dial is left running for a closed page";
    // The condition is never true, so this simply turns the event loop for 600 ms, twice the
    // port's time-out of 300 ms, and gives a late answer the chance to arrive.
    WaitUntil([] { return false; }, 600);  // past the time-out: no answer reaches the closed page
    EXPECT_EQ(PortState(), 0);
}
