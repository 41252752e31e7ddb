// Parameter masks and the user group of a unit against the libmodbus TCP slave: what the window
// reads between the access writes, what lands in the slave's registers, failed reads and writes,
// and the ".msk" and ".pau" files.
#include "ModbusPeer.h"

#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsWriteProp.h"
#include "runtime/FormUnitParamValue.h"
#include "runtime/FormUserGroup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>

using namespace tcptest;
using namespace mbdev;

namespace {

// Positions in a plugin's PropList: the first two are used on the master, the last on the port.
enum { MASTER_PROTOCOL = 5, MASTER_TIMEOUT = 6, PORT_PORT = 7 };

// Mask words at registers 300 and 301 (access at 200), a user table of 10 registers at 400.
std::string Description(int maskAddr = 300, int userAddr = 400, const std::string& access = "MbAddr=\"200\" Password=\"1234\" AccessEnd=\"99\"",
                        int secondAddr = -1)
{
    // A negative secondAddr puts the second mask word right after the first, so the defaults give
    // 300 and 301, one block. Passing an address of its own pulls the words apart or turns them
    // round.
    if (secondAddr < 0)
        secondAddr = maskAddr + 1;
    std::string mask = "<Mask " + access + ">";
    // Type 0 is a title: it gets neither Addr nor Bit, so the last two arguments are ignored for
    // it. DevName is the first four characters of the name.
    auto m = [&](int type, const std::string& name, int addr, int bit) {
        mask += "<M Type=\"" + std::to_string(type) + "\"><FullName>" + name + "</FullName><DevName>" + name.substr(0, 4) +
                "</DevName>" + (type ? "<Addr>" + std::to_string(addr) + "</Addr><Bit>" + std::to_string(bit) + "</Bit>" : "") +
                "</M>";
    };
    // The order of these calls fixes the indexes the tests use: 0 Group A, 1 alpha, 2 beta, 3
    // gamma, 4 Group B, 5 delta, 6 eps. Adding an entry in between shifts every MaskEntry index
    // and the hidden[] tables.
    m(0, "Group A", 0, 0);
    m(1, "alpha", maskAddr, 0);
    m(1, "beta", maskAddr, 1);
    m(1, "gamma", maskAddr, 2);
    m(0, "Group B", 0, 0);
    m(1, "delta", secondAddr, 0);
    m(1, "eps", secondAddr, 3);
    mask += "</Mask>";
    std::string user = "<UserGroup start_addr=\"" + std::to_string(userAddr) + "\" num=\"10\">";
    auto u = [&](int type, const std::string& name, int value) {
        user += "<G><Type>" + std::to_string(type) + "</Type><FullName>" + name + "</FullName><DevName>" + name.substr(0, 4) +
                "</DevName><Value>" + std::to_string(value) + "</Value></G>";
    };
    // Indexes in the user list: 0 is the title Basic, 1 to 5 are p1 to p5 with codes 101 to 105, 6
    // is the title More and 7 is q1 with code 201.
    u(0, "Basic", 0);
    for (int i = 1; i <= 5; ++i)
        u(1, "p" + std::to_string(i), 100 + i);
    u(0, "More", 0);
    u(1, "q1", 201);
    user += "</UserGroup>";
    return "<Device><Vendor>Acme</Vendor><ProductName>GM-1</ProductName>" + mask + user + "</Device>"
           "<Param><P><PropType>2</PropType><Name>a</Name><ParamType>4</ParamType><Address>0</Address><R>3</R><W>2</W>"
           "<Size>1</Size></P></Param>";
}

// Each test gets its own fixture object and with it its own slave process, so register contents
// and the record of writes don't carry over between tests. They do carry over between the cases of
// a loop inside one test.
class UserSetPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    // The port comes first because the master is created with it as parent. Protocol, timeout and
    // port number are all set before Connect. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        portLib = std::make_unique<Library>("Vqxtcpip.so");
        masterLib = std::make_unique<Library>("Vqxmodbusmaster.so");
        ASSERT_TRUE(portLib->module && masterLib->module);
        port = portLib->create(qApp, nullptr, tntDeviceTree, false, nullptr);
        master = masterLib->create(qApp, port, tntDeviceTree, false, nullptr);
        ASSERT_TRUE(port && master);
        port->SetAddChildPinz(master);
        master->PropList->Items[MASTER_PROTOCOL]->ItemIndex = 2;
        master->PropList->Items[MASTER_TIMEOUT]->SetValue("2000");  // an answering slave is never timed out
        master->PropertyChange(master->PropList->Items[MASTER_TIMEOUT], MASTER_TIMEOUT, pctEdit, nullptr);
        port->PropList->Items[PORT_PORT]->SetValue(std::to_string(slave.Port()));
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
    }
    // Takes things down from user to used: the unit holds plain pointers to the entry and to proc,
    // proc was given the master, and the master was created on the port. The null checks cover a
    // SetUp that stopped early. Each plugin object goes back to the library that created it.
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        proc.reset();
        if (master)
            masterLib->destroy(master);
        if (port)
            portLib->destroy(port);
    }
    // Writes the description to a file, loads it and builds the unit on it. The stream is a
    // temporary, so the file is complete and closed before entry->Load reads it. A test that calls
    // this again must drop the old unit first, since replacing entry frees what that unit points
    // to.
    void Load(const std::string& params)
    {
        const std::string path = dir.path().toStdString() + "/d.dev";
        std::ofstream(path) << "<?xml version=\"1.0\"?><Dev><Params>" + params + "</Params></Dev>";
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(path));
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string("GM-1A"), 2, 11);
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
    }
    // Entry and Unit are set before the list is handed over, because that call starts the opening
    // read, which is still running when the form is returned. The form keeps plain pointers to
    // both, so it has to go before them.
    std::unique_ptr<TfrmUserGroup> Open(bool masks)
    {
        auto form = std::make_unique<TfrmUserGroup>();
        form->Entry = entry.get();
        form->Unit = unit.get();
        if (masks)
            form->SetMasks(&unit->DeviceBase->Masks);
        else
            form->SetUserGroups(&unit->DeviceBase->UserGroups);
        return form;
    }
    // Reads and writes finish later than the call that starts them; wait here before looking at
    // the slave or the flags.
    bool Idle(TfrmUserGroup& f) { return WaitUntil([&] { return !f.Conversing(); }, 60000); }
    // Answers the writes since the last time it was asked, as function code, register and values:
    // 6 writes a single register, 16 a block. Asking empties the record.
    std::string Writes() { return slave.Command("writes"); }
    TMBParaMaskList& MaskEntry(int i) { return unit->DeviceBase->Masks.Items[i]; }

    SlaveProcess slave{QStringList{"listen"}};
    std::unique_ptr<Library> portLib, masterLib;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
};

TEST_F(UserSetPeer, MasksAreReadBetweenTheAccessWritesAndWrittenBack)
{
    Load(Description());
    ASSERT_EQ(slave.Command("set h 300 5"), "ok");
    ASSERT_EQ(slave.Command("set h 301 8"), "ok");
    auto form = Open(true);
    ASSERT_TRUE(Idle(*form));
    EXPECT_EQ(Writes(), "writes 6:200=1234;6:200=99;") << "password first, end value last";
    // Word 5: bits 0 and 2 hidden; word 8: bit 3.
    const int hidden[] = {0, 1, 0, 1, 0, 0, 1};
    // Hide is the page's flag and UnitHide the unit's; after a successful read they agree. The
    // titles at 0 and 4 stay visible here, each group having a visible parameter.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(MaskEntry(i).Hide, hidden[i]) << i;
        EXPECT_EQ(MaskEntry(i).UnitHide, hidden[i]) << i;
    }
    EXPECT_EQ(form->Step, TfrmUserGroup::stClose);
    form->resize(760, 400);
    form->show();
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);

    // Show alpha, hide beta: the word becomes 6.
    form->Model.ClickMask(2, 0);
    // Rows count from the title at 0, and the first parameter is at row 2, so row 3 is beta.
    // Starting from 5, showing alpha clears bit 0 (4) and hiding beta sets bit 1 (6).
    form->Model.ClickMask(3, 0);
    EXPECT_EQ(form->Model.MaskWords[0].Value, 6);
    EXPECT_TRUE(form->grab().save(shots + "/mbdevice_mask_page.png"));
    form->WriteMasks();
    ASSERT_TRUE(Idle(*form));
    EXPECT_EQ(Writes(), "writes 6:200=1234;16:300=6,8;6:200=99;");
    EXPECT_EQ(slave.Command("get h 300"), "value 6");
    EXPECT_EQ(MaskEntry(1).UnitHide, 0);
    EXPECT_EQ(MaskEntry(2).UnitHide, 1);
}

// Mask words that do not lie in one block from the first one on (apart, or listed backwards) are
// read and written one register each: the slave's other registers keep what they hold.
TEST_F(UserSetPeer, MaskWordsApartOrOutOfOrderGoOneRegisterEach)
{
    // In the second case the registers adjoin but are listed backwards. The words keep the order
    // of the list, so 301 is written before 300. The second word goes out as 8 although no click
    // touched it.
    const struct {
        int First, Second;
        const char* Writes;  // the read's access pair, then the write after showing alpha and hiding beta
    } cases[] = {
        {300, 310, "writes 6:200=1234;6:200=99;6:200=1234;6:300=6;6:310=8;6:200=99;"},
        {301, 300, "writes 6:200=1234;6:200=99;6:200=1234;6:301=6;6:300=8;6:200=99;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + ", " + std::to_string(c.Second));
        Load(Description(c.First, 400, "MbAddr=\"200\" Password=\"1234\" AccessEnd=\"99\"", c.Second));
        // The filler value surrounds both words on either side, so a block write across the gap or
        // past an end would show up as a changed 77.
        for (int r = 299; r <= 311; ++r)
            ASSERT_EQ(slave.Command("set h " + std::to_string(r) + " 77"), "ok");
        ASSERT_EQ(slave.Command("set h " + std::to_string(c.First) + " 5"), "ok");
        ASSERT_EQ(slave.Command("set h " + std::to_string(c.Second) + " 8"), "ok");
        Writes();
        // The answer starts with a seven-character word and blank, which substr skips to reach the
        // number. Only the difference counts, as earlier cases have added frames of their own.
        const int frames = std::atoi(slave.Command("frames").substr(7).c_str());
        auto form = Open(true);
        ASSERT_TRUE(Idle(*form));
        EXPECT_EQ(std::atoi(slave.Command("frames").substr(7).c_str()) - frames, 4) << "access, one read a word, access";
        // First word 5: alpha and gamma hidden; second word 8: eps hidden.
        const int hidden[] = {0, 1, 0, 1, 0, 0, 1};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(MaskEntry(i).Hide, hidden[i]) << i;
        form->Model.ClickMask(2, 0);
        form->Model.ClickMask(3, 0);
        form->WriteMasks();
        ASSERT_TRUE(Idle(*form));
        EXPECT_EQ(Writes(), c.Writes);
        for (int r = 299; r <= 311; ++r) {
            const int want = r == c.First ? 6 : r == c.Second ? 8 : 77;
            EXPECT_EQ(slave.Command("get h " + std::to_string(r)), "value " + std::to_string(want)) << r;
        }
        EXPECT_EQ(MaskEntry(2).UnitHide, 1);
        // The form goes first, then the unit, then the entry, since each points to the later ones
        // and the next Load replaces them.
        form.reset();
        unit.reset();
        entry.reset();
    }
}

TEST_F(UserSetPeer, AWritePressedDuringTheOpeningReadWaitsForIt)
{
    Load(Description());
    ASSERT_EQ(slave.Command("set h 300 1"), "ok");
    ASSERT_EQ(slave.Command("delay 50"), "ok");
    auto form = Open(true);
    form->WriteMasks();  // at once: the read has not come back yet
    ASSERT_TRUE(Idle(*form));
    // Both conversations appear whole and in order: the read's access pair, then the write's. The
    // 904 is what register 301 held without the test setting it. Its bits 7, 8 and 9 belong to no
    // parameter, yet they are sent back unchanged.
    EXPECT_EQ(Writes(), "writes 6:200=1234;6:200=99;6:200=1234;16:300=1,904;6:200=99;")
        << "the write sends what was read, never the all-hidden start words";
}

TEST_F(UserSetPeer, AFailedReadStillClosesAccessAndAFailedWriteStops)
{
    Load(Description(2500, 2600));  // beyond the slave's map: refused
    auto form = Open(true);
    ASSERT_TRUE(Idle(*form));
    EXPECT_EQ(Writes(), "writes 6:200=1234;6:200=99;");
    for (const TMBParaMaskList& m : unit->DeviceBase->Masks)
        EXPECT_EQ(m.Hide, 0) << "the page keeps what it had";

    form->Model.ClickMask(2, 0);
    // With every flag at 0 after the refused read, the click hides alpha, so the first word is bit
    // 0 alone, 1, and the second is 0.
    form->WriteMasks();
    ASSERT_TRUE(Idle(*form));
    EXPECT_EQ(Writes(), "writes 6:200=1234;16:2500=1,0;")
        << "the words follow the page after the failed read; no close follows the refused write";
    EXPECT_NE(MaskEntry(1).Hide, MaskEntry(1).UnitHide) << "the change stays pending";
    EXPECT_EQ(form->Step, TfrmUserGroup::stClose) << "its circle shows";
}

// Access is opened and closed as a pair: any of the three attributes missing sends neither write,
// on reading and on writing the masks.
TEST_F(UserSetPeer, MissingAccessAttributesSendNoAccessWrite)
{
    const struct {
        const char* Name;
        const char* Access;
    } cases[] = {
        {"only the password", "Password=\"1234\""},
        {"without the password", "MbAddr=\"200\" AccessEnd=\"99\""},
        {"without the end value", "MbAddr=\"200\" Password=\"1234\""},
        {"without the register", "Password=\"1234\" AccessEnd=\"99\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Load(Description(300, 400, c.Access));
        // Set anew for each case, because the previous case's write left 3 there. Value 2 is bit
        // 1, beta hidden; hiding alpha adds bit 0 and gives the 3 expected below.
        ASSERT_EQ(slave.Command("set h 300 2"), "ok");
        auto form = Open(true);
        ASSERT_TRUE(Idle(*form));
        EXPECT_EQ(Writes(), "writes ");
        EXPECT_EQ(MaskEntry(2).Hide, 1) << "the words are still read";
        form->Model.ClickMask(2, 0);
        form->WriteMasks();
        ASSERT_TRUE(Idle(*form));
        EXPECT_EQ(Writes(), "writes 16:300=3,904;") << "only the mask words";
        form.reset();
        unit.reset();
    }
}

TEST_F(UserSetPeer, TheUserGroupIsWrittenAsCodesAndZerosAndReadBackInOrder)
{
    Load(Description());
    ASSERT_EQ(slave.Command("set h 400 999"), "ok");  // a code of no entry
    auto form = Open(false);
    ASSERT_TRUE(Idle(*form));
    EXPECT_EQ(Writes(), "writes 6:200=1234;6:200=99;");
    EXPECT_TRUE(form->Model.Group.empty());
    TTList<TMBUserGroupList>& list = unit->DeviceBase->UserGroups;
    TUserSetModel& m = form->Model;
    EXPECT_TRUE(m.AddToGroup(&list.Items[3]));
    EXPECT_TRUE(m.AddToGroup(&list.Items[7]));
    EXPECT_TRUE(m.AddToGroup(&list.Items[1]));
    EXPECT_FALSE(m.AddToGroup(&list.Items[1])) << "twice has no effect";
    EXPECT_FALSE(m.AddToGroup(&list.Items[0])) << "a title is no parameter";
    form->WriteUserGroup();
    ASSERT_TRUE(Idle(*form));
    // The codes go out in the order they were added, not in list order, and zeros fill the table
    // to its 10 registers, which also overwrites the 999.
    EXPECT_EQ(Writes(), "writes 6:200=1234;16:400=103,201,101,0,0,0,0,0,0,0;6:200=99;");

    auto again = Open(false);
    ASSERT_TRUE(Idle(*again));
    ASSERT_EQ(again->Model.Group.size(), 3u);
    EXPECT_EQ(again->Model.Group[0]->Value, 103);
    EXPECT_EQ(again->Model.Group[1]->Value, 201);
    EXPECT_EQ(again->Model.Group[2]->Value, 101);
    // The argument is a position in the group, not in the list: position 1 is q1, list entry 7.
    EXPECT_TRUE(again->Model.RemoveFromGroup(1));
    EXPECT_EQ(list.Items[7].InGroup, 0);
    EXPECT_EQ(list.Items[7].UnitInGroup, 1) << "its pending-change circle";
    // The model was changed directly and not through the form, so the form is refreshed before it
    // is pictured.
    again->Refresh();
    again->resize(760, 400);
    again->show();
    const QString shots = QString(VQX_BIN_DIR) + "/../screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(again->grab().save(shots + "/mbdevice_user_group_page.png"));
}

// ---------------------------------------------------------------- without a unit

TEST(UserSetModel, GroupsShapeClicksLimitsAndFiles)
{
    TTList<TMBParaMaskList> masks;
    auto add = [&](int type, int addr, int bit) {
        TMBParaMaskList m;
        m.Type = type;
        m.Addr = addr;
        m.Bit = bit;
        masks.Add(m);
    };
    // Three groups with 2, 3 and 5 parameters.
    const int sizes[] = {2, 3, 5};
    // Titles land at indexes 0, 3 and 7, and parameters at 1 to 2, 4 to 6 and 8 to 12. Each group
    // has a word of its own, with bits counted from 0.
    for (int g = 0; g < 3; ++g) {
        add(0, 0, 0);
        for (int k = 0; k < sizes[g]; ++k)
            add(1, 10 + g, k);
    }
    int groups = 0, rows = 0;
    TUserSetModel::Shape(masks, groups, rows);
    EXPECT_EQ(groups, 3);
    // The longest group has 5 parameters, and two more rows stand above them, the title's among
    // them.
    EXPECT_EQ(rows, 7);
    TUserSetModel m;
    m.SetMasks(&masks);
    ASSERT_EQ(m.MaskWords.size(), 3u);
    EXPECT_EQ(m.FindMaskEntry(4, 2), &masks.Items[2 + 1 + 3 + 1 + 1 + 4]) << "the fifth of the last group";
    // FindMaskEntry counts from the first parameter, so the title is at row -2; ClickMask counts
    // from the title, two higher for the same entry.
    EXPECT_EQ(m.FindMaskEntry(-2, 1), &masks.Items[3]);
    // The first group has only two parameters: a row past its end gives null, not an entry of the
    // next group.
    EXPECT_EQ(m.FindMaskEntry(3, 0), nullptr);

    // A hidden group: clicking one of its parameters shows the title and that parameter.
    m.ClickMask(0, 1);
    // A click on the title hides all of its group. UnitHide stays 0, as nothing has been written
    // to a unit.
    EXPECT_EQ(masks.Items[3].Hide, 1);
    EXPECT_EQ(masks.Items[5].Hide, 1);
    EXPECT_EQ(masks.Items[5].UnitHide, 0);
    m.ClickMask(3, 1);
    EXPECT_EQ(masks.Items[3].Hide, 0);
    EXPECT_EQ(masks.Items[5].Hide, 0);
    EXPECT_EQ(m.MaskWords[1].Value, 0xFFFF & ~(1 << 1)) << "bit 1 of the second word shown";

    // ".msk": a round trip, a short file, no XML.
    const std::string text = m.MaskXml("M", 2, 11);
    EXPECT_NE(text.find("<Mask xmlns=\"http://www.w3.org/2001/XMLSchema-instance\">"), std::string::npos);
    EXPECT_NE(text.find("<MaskItem ModelName=\"M\" HWVer=\"2\" SWVer=\"11\">"), std::string::npos);
    // Cleared so that a hidden flag found after loading can only come from the text. Loading sets
    // UnitHide along with Hide, unlike a click.
    for (TMBParaMaskList& e : masks)
        e.Hide = 0;
    ASSERT_TRUE(m.LoadMaskXml(text));
    EXPECT_EQ(masks.Items[4].Hide, 1);
    EXPECT_EQ(masks.Items[5].Hide, 0);
    EXPECT_EQ(masks.Items[4].UnitHide, 1);
    for (TMBParaMaskList& e : masks)
        e.Hide = 1;
    // Items are matched by position, titles included, so these three are the first title and its
    // two parameters. FALSE and 0 mean shown, while 7 counts as hidden.
    ASSERT_TRUE(m.LoadMaskXml("<Mask><MaskItem><Item Hide=\"FALSE\"/><Item Hide=\"0\"/><Item Hide=\"7\"/></MaskItem></Mask>"));
    EXPECT_EQ(masks.Items[0].Hide, 0);
    EXPECT_EQ(masks.Items[1].Hide, 0);
    EXPECT_EQ(masks.Items[2].Hide, 1);
    EXPECT_EQ(masks.Items[9].Hide, 1) << "entries beyond the file keep their flags";
    EXPECT_EQ(m.MaskWords[0].Value & 3, 2) << "the words follow the loaded flags";
    EXPECT_FALSE(m.LoadMaskXml("not xml"));

    // User group: at most the table's registers; ".pau" round trip; codes matching nothing.
    TTList<TMBUserGroupList> list;
    auto user = [&](int type, int value) {
        TMBUserGroupList e;
        e.Type = type;
        e.Value = value;
        list.Add(e);
    };
    user(0, 0);
    for (int i = 1; i <= 4; ++i)
        user(1, i * 10);
    m.SetUserGroups(&list, 3);
    EXPECT_TRUE(m.AddToGroup(&list.Items[4]));
    EXPECT_TRUE(m.AddToGroup(&list.Items[1]));
    EXPECT_TRUE(m.AddToGroup(&list.Items[2]));
    EXPECT_FALSE(m.AddToGroup(&list.Items[3])) << "the table holds 3";
    // Takes a row and a direction, 1 for down and 0 for up, and returns the row the entry ends up
    // on. The group 40, 10, 20 becomes 10, 40, 20, and the move back up restores it.
    EXPECT_EQ(m.MoveInGroup(0, 1), 1);
    EXPECT_EQ(m.Group[0]->Value, 10);
    EXPECT_EQ(m.MoveInGroup(1, 0), 0);
    EXPECT_EQ(m.MoveInGroup(2, 1), 2) << "nothing below the last";
    EXPECT_EQ(m.MoveInGroup(-1, 1), 0) << "no selection: the first row";
    // Two bytes a register, high byte first. The three codes fill the table, so no zero registers
    // follow.
    EXPECT_EQ(m.UserData(), (std::vector<uint8_t>{0, 40, 0, 10, 0, 20}));
    const std::string pau = m.UserXml("M", 1, 2);
    m.ResetAll();
    EXPECT_TRUE(m.Group.empty());
    ASSERT_TRUE(m.LoadUserXml(pau));
    ASSERT_EQ(m.Group.size(), 3u);
    EXPECT_EQ(m.Group[0]->Value, 40);
    // One code matches no entry and the other is no number. Both are dropped and the load still
    // succeeds, but it replaces the group, so the former members lose InGroup.
    ASSERT_TRUE(m.LoadUserXml("<UserGroup><UserGroup><Item User=\"77\"/><Item User=\"x\"/></UserGroup></UserGroup>"));
    EXPECT_TRUE(m.Group.empty());
    for (const TMBUserGroupList& e : list)
        EXPECT_EQ(e.InGroup, 0);
    ASSERT_TRUE(m.LoadUserXml("<UserGroup/>"));
    EXPECT_TRUE(m.Group.empty());

    // Factory default: nothing in the group, each former member marked as changed.
    m.AddToGroup(&list.Items[2]);
    m.UserFactoryDefault();
    EXPECT_TRUE(m.Group.empty());
    EXPECT_EQ(list.Items[2].UnitInGroup, 1);
    // Entry 1 was in the group earlier, but a load had already removed it; only those in the group
    // at the moment of the reset are marked.
    EXPECT_EQ(list.Items[1].UnitInGroup, 0);
}

}  // namespace

// The mask file's save and open windows answer later: what is saved comes back through the open
// window after the masks were reset, and a window that goes first takes its file window along.
TEST_F(UserSetPeer, MaskFilesGoThroughWindowsThatAnswerLater)
{
    Load(Description());
    ASSERT_EQ(slave.Command("set h 300 5"), "ok");
    ASSERT_EQ(slave.Command("set h 301 8"), "ok");
    auto form = Open(true);
    ASSERT_TRUE(Idle(*form));
    const QString saved = dir.filePath("a.msk"), again = dir.filePath("b.msk");
    QString answer = saved;
    // Stands in for the save window and answers at once. It captures answer by reference, so
    // assigning to answer chooses the file for the next save.
    SaveDialogHook = [&](QWidget*, const QString& filter, const QString& ext, TFileChosen done) {
        EXPECT_EQ(ext, ".msk");
        done(answer, filter);
    };
    auto press = [&](TfrmUserGroup& f, const char* name) {
        auto* b = f.findChild<QPushButton*>(name);
        ASSERT_TRUE(b);
        b->click();
    };
    press(*form, "LMDButton4");
    ASSERT_TRUE(QFile::exists(saved));
    press(*form, "LMDButton5");  // factory masks
    // A save of the reset masks proves that the reset changed something. Otherwise the comparison
    // at the end would also hold if opening the file did nothing.
    const QString reset = dir.filePath("c.msk");
    answer = reset;
    press(*form, "LMDButton4");
    answer = saved;
    QFile r(reset), s0(saved);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly) && s0.open(QIODevice::ReadOnly));
    ASSERT_NE(r.readAll(), s0.readAll()) << "the reset changed the masks";
    press(*form, "LMDButton3");
    QPointer<QFileDialog> open = form->findChild<QFileDialog*>();
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isVisible()) << "the open window returns at once";
    open->selectFile(saved);
    // QFileDialog::accept is protected, so the call goes through QDialog, where it is public;
    // being virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(open.data())->accept();
    ASSERT_TRUE(vqxtest::WaitFor([&] { return open.isNull(); })) << "the answer runs, then the window goes";
    answer = again;
    press(*form, "LMDButton4");
    // The hook refers to locals of this test, so it is cleared once the last save is done.
    SaveDialogHook = nullptr;
    QFile a(saved), b(again);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll()) << "the opened file gave the masks back";

    press(*form, "LMDButton3");
    open = form->findChild<QFileDialog*>();
    ASSERT_TRUE(open);
    // The open window is still unanswered here. It is a child of the form, so it's deleted with
    // it, and the QPointer turns null.
    form.reset();
    EXPECT_TRUE(open.isNull());
}
