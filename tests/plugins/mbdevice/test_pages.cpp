// A unit's pages: what a property page and a command page receive and in which order, pages that
// load late, close themselves or report from their own thread, a command page open between the
// busy state and its close, and the "RUI" elements of a project (round trip, the later of two
// elements, names that are refused).
#include "MbDeviceTestSupport.h"

#include "DynLib.h"
#include "ProgramFolder.h"
#include "TraceReader.h"
#include "Tracedaq.h"
#include "WaitFor.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsInterface.h"
#include "runtime/ClsPropUIManage.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace mbdev;

namespace {

// Codes that Ask passes to a fixture page through ReadParam. The pages are separately loaded
// libraries, so these numbers are an agreement with them and cannot be changed on this side alone.
enum : int { RP_ASK_CLOSE = 5, RP_CHECK_FROM_THREAD = 8 };

// Gives each test its own program folder with copies of both fixture pages and one device
// description, and a unit built directly on that description without a ClsInterface. What the
// pages are told is read back through Log(); the unit's busy reports collect in runs.
class UnitPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // copy_file does not create parent folders, so both must exist first.
        std::filesystem::create_directories(program.Folder + "Plugin/Prop");
        std::filesystem::create_directories(program.Folder + "Device");
        for (const char* f : {"FixturePage.pop", "FixturePageB.pop"})
            std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/fixtures/" + f, program.Folder + "Plugin/Prop/" + f);
        std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/GenericMeter.dev",
                                   program.Folder + "Device/GenericMeter.dev");
        vqx::SetProgramFolder(program.Folder);
        pageLog.Path = program.Folder + "pages.log";
        // The page libraries run in this process and see its environment, so the log path has to
        // be set before the first page is loaded.
        setenv("FIXTURE_PAGE_LOG", pageLog.Path.c_str(), 1);
        entry = mbtest::LoadEntry(program.Folder + "Device/GenericMeter.dev");
        // A fatal failure in SetUp skips the test body but still runs TearDown, which copes with a
        // unit that was never built.
        ASSERT_TRUE(entry);
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string(), -1, -1);
        // Appends "1," when the unit becomes busy and "0," when that ends, so "1,0," is one
        // complete run and "1," a run still open.
        unit->OnRunDone = TClosure<void(int)>([](void* self, int v) {
            static_cast<std::string*>(self)->append(std::to_string(v) + ",");
        }, &runs);
    }
    void TearDown() override
    {
        // The unit goes before the entry it was built from by raw pointer. It also has to go
        // before the members are destroyed: runs is declared last and so would die first, while a
        // unit deleted with an open command page still reports into it.
        unit.reset();
        entry.reset();
        unsetenv("FIXTURE_PAGE_LOG");
        vqx::SetProgramFolder({});
    }
    // The events since the last call, as "Name:event" joined by ",".
    std::string Log() { return pageLog.Fresh(); }
    std::string Page(const char* name) { return program.Folder + "Plugin/Prop/" + name; }
    // Reaches property pages only, by load order and without a range check. A command page is not
    // in this list; CommandPage() returns it.
    TPinzVqx* Instance(int i) { return unit->PageManager->Pages.Items[i]->Instance; }
    // Calls the page directly on the test's thread. The data is a plain number carried in the
    // pointer field, not an address, and the parameter block lives only as long as the call.
    void Ask(TPinzVqx* page, int code, intptr_t data = 0)
    {
        TPinzReadParam p;
        p.Code = code;
        p.Data = reinterpret_cast<void*>(data);
        page->ReadParam(&p);
    }

    mbtest::TDevFolder program;
    mbtest::TPageLog pageLog;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
    std::string runs;
};

TEST_F(UnitPages, APropertyPageGetsItsCommandsOnceAndFollowsTheUnit)
{
    unit->LoadPage(2, Page("FixturePage.pop"));
    ASSERT_EQ(unit->PageManager->Pages.Count, 1);
    // Compared as a whole, so a missing, repeated or reordered command fails as well. No Connect
    // is expected here because the page manager is not connected yet.
    EXPECT_EQ(Log(), "FixturePage:Create,FixturePage:Cmd17,FixturePage:Cmd13,FixturePage:Cmd32,FixturePage:Cmd33,"
                     "FixturePage:Cmd34,FixturePage:Cmd39,FixturePage:Cmd60");
    // The bare name without its folder, which is also what the File attribute of a project's RUI
    // element holds.
    EXPECT_EQ(unit->PageManager->Pages.Items[0]->FileName, "FixturePage.pop");
    // The same file again, by either form mode of a property page: nothing more.
    unit->LoadPage(1, Page("FixturePage.pop"));
    unit->LoadPage(2, Page("FixturePage.pop"));
    EXPECT_EQ(unit->PageManager->Pages.Count, 1);
    EXPECT_EQ(Log(), "");
    // A missing file and an unknown form mode load nothing.
    unit->LoadPage(2, Page("None.pop"));
    // This file does exist, so only the form mode can be the reason that nothing loads. Modes 1
    // and 2 open property pages, 0 and 3 command pages.
    unit->LoadPage(7, Page("FixturePageB.pop"));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(runs, "") << "a property page does not make the instance busy";

    unit->PageManager->Connect();
    unit->PageManager->DAQRun(drtAcquire);
    unit->PageManager->DAQStop(drtAcquire);
    unit->PageManager->Disconnect();
    EXPECT_EQ(Log(), "FixturePage:Connect,FixturePage:DAQRun0,FixturePage:DAQStop0,FixturePage:Disconnect");
    // Deleted here so that the Delete event can be checked; the reset in TearDown then finds an
    // empty pointer and does nothing.
    unit.reset();
    EXPECT_EQ(Log(), "FixturePage:Delete");
}

TEST_F(UnitPages, APageLoadedLateCatchesUpWithTheRunKindOfItsGroup)
{
    // Connected and started with no page loaded: the manager has to remember both states and
    // repeat them to pages that come later.
    unit->PageManager->Connect();
    unit->PageManager->DAQRun(drtAcquire);
    unit->LoadPage(2, Page("FixturePage.pop"));
    unit->LoadPage(2, Page("FixturePageB.pop"));
    const std::string log = Log();
    // Cmd60 is the last of the load commands, so matching from there proves that the page is set
    // up completely before it hears of the connection and the run. This page is told run kind 1
    // and the next one 0, although both join the same drtAcquire run.
    EXPECT_NE(log.find("FixturePage:Cmd60,FixturePage:Connect,FixturePage:DAQRun1"), std::string::npos) << log;
    EXPECT_NE(log.find("FixturePageB:Cmd60,FixturePageB:Connect,FixturePageB:DAQRun0"), std::string::npos) << log;
    // Connected but not running: connected only.
    unit->PageManager->ClearPages();
    // The list was just emptied, so this stop reaches no page and changes only what the manager
    // remembers. The connection still stands, which is why the next page gets Connect but no
    // DAQRun.
    unit->PageManager->DAQStop(drtAcquire);
    Log();
    unit->LoadPage(2, Page("FixturePageB.pop"));
    const std::string again = Log();
    EXPECT_NE(again.find("FixturePageB:Cmd60,FixturePageB:Connect"), std::string::npos) << again;
    EXPECT_EQ(again.find("DAQRun"), std::string::npos) << again;
}

TEST_F(UnitPages, APageThatAsksToCloseIsDeletedAndNoLongerWritten)
{
    unit->LoadPage(2, Page("FixturePage.pop"));
    unit->LoadPage(2, Page("FixturePageB.pop"));
    Log();
    // The request is made from inside the page's own ReadParam. Deleting the page there would
    // return into an object that no longer exists, so the count must still be 2 right after the
    // call.
    Ask(Instance(0), RP_ASK_CLOSE);
    EXPECT_EQ(unit->PageManager->Pages.Count, 2) << "closed by the timer, not inside the page's call";
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->PageManager->Pages.Count == 1; }, 60000));
    EXPECT_EQ(Log(), "FixturePage:Delete");
    pugi::xml_document doc;
    // Writes one RUI element for each page still in the list; the closed page must leave none
    // behind in the project.
    unit->WritePageConfig(doc.append_child("Unit"));
    const pugi::xml_node only = doc.child("Unit").child("RUI");
    EXPECT_STREQ(only.attribute("File").value(), "FixturePageB.pop");
    EXPECT_FALSE(only.next_sibling("RUI"));
    EXPECT_EQ(Log(), "FixturePageB:Write");
    // It follows the unit no more.
    unit->PageManager->Connect();
    EXPECT_EQ(Log(), "FixturePageB:Connect");
}

TEST_F(UnitPages, ACheckResultFromThePagesThreadReachesTheUnitOnTheMainThread)
{
    unit->LoadPage(2, Page("FixturePage.pop"));
    // Set to a value other than the reported 0, so that the change can be seen. If the state were
    // 0 already, the wait below would pass without any report arriving.
    unit->ConnectState = 2;
    Ask(Instance(0), RP_CHECK_FROM_THREAD, 0);
    EXPECT_EQ(unit->ConnectState, 2) << "not taken on the page's thread";
    // The result is taken while this thread waits and handles its events, not at the moment the
    // page's thread reports it.
    EXPECT_TRUE(vqxtest::WaitFor([&] { return unit->ConnectState == 0; }, 60000));
}

// LoadPage returns with the command page open; its close ends it on a later pass.
TEST_F(UnitPages, ACommandPageStaysOpenBetweenBusyAndItsClose)
{
    // Both command page modes must behave alike. The second turn also shows that a unit can open a
    // command page again after the first has closed.
    for (const int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        runs.clear();
        unit->LoadPage(mode, Page("FixturePageB.pop"));
        // The load commands differ from those of a property page, and Connect comes last even
        // though the unit is not connected: for a command page it is the step that opens it.
        EXPECT_EQ(Log(), "FixturePageB:Create,FixturePageB:Cmd10,FixturePageB:Cmd60,FixturePageB:Cmd40,FixturePageB:Cmd41,"
                         "FixturePageB:Cmd42,FixturePageB:Cmd43,FixturePageB:Cmd27,FixturePageB:Connect");
        EXPECT_EQ(runs, "1,");
        // Kept to prove by identity that the refused loads below do not replace the open page. It
        // is valid only until the close is carried out.
        TPinzVqx* open = unit->CommandPage();
        ASSERT_TRUE(open);
        EXPECT_EQ(unit->PageManager->Pages.Count, 0) << "no property page";

        // One at a time: a second command page is refused, the busy state is not taken twice.
        unit->LoadPage(mode, Page("FixturePage.pop"));
        // A different file and the same file are both refused, before any page is created, as the
        // empty log shows.
        unit->LoadPage(mode, Page("FixturePageB.pop"));
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(runs, "1,");
        EXPECT_EQ(unit->CommandPage(), open);

        // Only notes the close. The page is deleted and the run ended on a later pass of the event
        // loop, so log and runs stay unchanged right after the call.
        Ask(open, RP_ASK_CLOSE);
        EXPECT_EQ(Log(), "") << "not deleted inside its own close";
        EXPECT_EQ(runs, "1,");
        ASSERT_TRUE(vqxtest::WaitFor([&] { return runs == "1,0,"; }, 60000));
        EXPECT_EQ(Log(), "FixturePageB:Delete");
        EXPECT_EQ(unit->CommandPage(), nullptr);
    }
}

// A command page that cannot open would never report a close: it ends on the next pass.
TEST_F(UnitPages, ACommandPageThatFailsToOpenEndsTheRun)
{
    // LoadPage calls the page's Connect before it returns, so the variable needs to be set only
    // around that one call and cannot affect other tests.
    setenv("FIXTURE_CONNECT_FAILS", "1", 1);
    unit->LoadPage(0, Page("FixturePageB.pop"));
    unsetenv("FIXTURE_CONNECT_FAILS");
    // Busy is reported before the page tries to open, so a failed opening has to be followed by
    // its own "0," or the instance would stay busy.
    EXPECT_EQ(runs, "1,");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return runs == "1,0,"; }, 60000));
    EXPECT_EQ(unit->CommandPage(), nullptr);
    EXPECT_NE(Log().find("FixturePageB:Connect,FixturePageB:Delete"), std::string::npos);
}

// Deleted, disconnected or stopped with its command page open, the unit ends it and the run.
TEST_F(UnitPages, ACommandPageEndsWithItsUnitsDeleteDisconnectOrStop)
{
    unit->LoadPage(0, Page("FixturePageB.pop"));
    ASSERT_TRUE(unit->CommandPage());
    Log();
    // A disconnect ends the page before it returns: Delete and "0," are checked without waiting.
    // The stop further down leaves both to a later pass.
    unit->SetConnect(false);
    EXPECT_EQ(Log(), "FixturePageB:Delete") << "at once";
    EXPECT_EQ(runs, "1,0,");
    EXPECT_EQ(unit->CommandPage(), nullptr);

    runs.clear();
    unit->LoadPage(0, Page("FixturePageB.pop"));
    Log();
    unit->SetDAQRun(false, drtAcquire);
    EXPECT_EQ(runs, "1,") << "on a later pass";
    ASSERT_TRUE(vqxtest::WaitFor([&] { return runs == "1,0,"; }, 60000));
    EXPECT_EQ(Log(), "FixturePageB:Delete");

    // Its close reported, then the unit deleted before that pass: the page goes with the unit once.
    runs.clear();
    unit->LoadPage(0, Page("FixturePageB.pop"));
    Log();
    // Leaves a close pending, so that deleting the unit meets a page which is already due to be
    // deleted.
    Ask(unit->CommandPage(), RP_ASK_CLOSE);
    unit.reset();
    EXPECT_EQ(Log(), "FixturePageB:Delete");
    EXPECT_EQ(runs, "1,0,");
    // Gives the pending close its chance to run after the unit is gone. If it still acted, a
    // second "0," would appear in runs.
    vqxtest::RunPosted();
    EXPECT_EQ(runs, "1,0,");
}

// The button of a page row opens the page the description names, by its form mode.
TEST_F(UnitPages, ThePageRowsButtonOpensItsPage)
{
    // One path is written with backslashes and one with slashes, and both must lead to the page
    // folder. Setup has form mode 0, a command page; View has form mode 1, a property page.
    const std::string dev = program.Write(
        "Device/Paged.dev",
        mbtest::Params("<Param><C><PropType>0</PropType><Name>Pages</Name></C>"
                       "<P><PropType>3</PropType><Name>Setup</Name><ExecutePath>Plugin\\Prop\\FixturePageB.pop</ExecutePath>"
                       "<FormMode>0</FormMode></P>"
                       "<P><PropType>3</PropType><Name>View</Name><ExecutePath>Plugin/Prop/FixturePage.pop</ExecutePath>"
                       "<FormMode>1</FormMode></P></Param>"));
    auto paged = mbtest::LoadEntry(dev);
    ASSERT_TRUE(paged);
    // Declared after paged and therefore destroyed before it, as the unit uses the entry through a
    // raw pointer.
    TDeviceUnit u(paged.get(), 1, -1, std::string(), -1, -1);
    ASSERT_TRUE(u.DeviceBase);
    ASSERT_TRUE(u.DeviceBase->ResetPropValues());
    const TPropList& rows = *u.DeviceBase->GetPropValues();
    // The rows are looked up by name instead of by an assumed position. A row that is not found
    // stays at -1 and is stopped by the asserts before it is used as an index.
    int setup = -1, view = -1;
    for (int i = 0; i < rows.Count; ++i) {
        if (std::string(rows.Items[i]->Name) == "Setup")
            setup = i;
        if (std::string(rows.Items[i]->Name) == "View")
            view = i;
    }
    ASSERT_GE(setup, 0);
    ASSERT_GE(view, 0);
    ASSERT_EQ(rows.Items[setup]->Kind, pkEditButton);
    Log();
    // An edit of the row is accepted with pcrOk as well, so the result alone does not show whether
    // a page opened; the log does.
    EXPECT_EQ(u.OnPropertyChange(rows.Items[setup], setup, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(Log(), "") << "only the button opens it";
    EXPECT_EQ(u.OnPropertyChange(rows.Items[setup], setup, pctButton, nullptr), pcrOk);
    EXPECT_NE(Log().find("FixturePageB:Connect"), std::string::npos);
    EXPECT_TRUE(u.CommandPage()) << "a command page, open";
    // The command page from Setup is still open here. It blocks only a second command page, not a
    // property page.
    EXPECT_EQ(u.OnPropertyChange(rows.Items[view], view, pctButton, nullptr), pcrOk);
    ASSERT_EQ(u.PageManager->Pages.Count, 1);
    EXPECT_EQ(u.PageManager->Pages.Items[0]->FileName, "FixturePage.pop");
}

// A page row loads its page only from the page folder, by a bare file name: a path that leaves
// it, an absolute path or a name outside it is refused, told with the description and the row's
// text, and the unit runs on; the folder's name may come in any letter case.
TEST_F(UnitPages, APageRowNamingALibraryOutsideThePageFolderIsRefusedAndTold)
{
    std::filesystem::create_directories(program.Folder + "evil");
    // Real page libraries placed outside the page folder, so that loading one of them by mistake
    // would succeed and show up in the log and the handle counts.
    std::filesystem::copy_file(Page("FixturePage.pop"), program.Folder + "evil/fake.so");
    std::filesystem::copy_file(Page("FixturePage.pop"), program.Folder + "FixturePage.pop");
    const std::string absolute = program.Folder + "evil/fake.so";
    // Path goes into ExecutePath as it stands, and Refusal is the end of the expected trace line.
    // The row that opens has to stay last: every row has form mode 0, so its command page remains
    // open and a further one would be refused for that reason.
    const struct {
        const char* Name;
        std::string Path;
        std::string Refusal;  // empty: the page opens
    } rows[] = {
        {"Up", "../evil/fake.so", "not a file of the page folder Plugin/Prop/"},
        {"UpFromPages", "Plugin\\Prop\\..\\..\\evil\\fake.so", "a path that leaves the plug-in folder"},
        {"Absolute", absolute, "not a file of the page folder Plugin/Prop/"},
        {"Beside", "FixturePage.pop", "not a file of the page folder Plugin/Prop/"},
        {"Deeper", "Plugin/Prop/sub/FixturePage.pop", "a path, not a bare file name"},
        {"Missing", "Plugin/Prop/Missing.pop",
         "no such file in the plug-in folder " + program.Folder + "Plugin/Prop/"},
        {"AnyCase", "plugin\\prop\\FixturePageB.pop", ""},
    };
    std::string params = "<Param><C><PropType>0</PropType><Name>Pages</Name></C>";
    for (const auto& r : rows)
        params += std::string("<P><PropType>3</PropType><Name>") + r.Name + "</Name><ExecutePath>" + r.Path +
                  "</ExecutePath><FormMode>0</FormMode></P>";
    const std::string dev = program.Write("Device/Evil.dev", mbtest::Params(params + "</Param>"));
    auto paged = mbtest::LoadEntry(dev);
    ASSERT_TRUE(paged);
    TDeviceUnit u(paged.get(), 1, -1, std::string(), -1, -1);
    std::vector<std::string> lines;
    // Collects each trace line in lines, so a refusal can be compared word for word.
    TWzTrace panel(TWzTrace::Receiver(
        [](void* out, const char* line) { static_cast<std::vector<std::string>*>(out)->push_back(line); }, &lines));
    u.Trace = &panel;
    ASSERT_TRUE(u.DeviceBase);
    ASSERT_TRUE(u.DeviceBase->ResetPropValues());
    const TPropList& props = *u.DeviceBase->GetPropValues();
    Log();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        int row = -1;
        for (int i = 0; i < props.Count; ++i)
            if (std::string(props.Items[i]->Name) == r.Name)
                row = i;
        ASSERT_GE(row, 0);
        // Emptied for each row, so the comparison below also proves that a refusal is told exactly
        // once.
        lines.clear();
        // The result is pcrOk for refused rows too: the refusal is told through the trace, not
        // through the return value.
        EXPECT_EQ(u.OnPropertyChange(props.Items[row], row, pctButton, nullptr), pcrOk);
        if (r.Refusal.empty()) {
            EXPECT_TRUE(lines.empty());
            EXPECT_NE(Log().find("FixturePageB:Connect"), std::string::npos);
        } else {
            // The path appears as the description writes it, backslashes included. For the row
            // Beside the line reads: 4||, the description's path, then : page "FixturePage.pop"
            // refused, not a file of the page folder Plugin/Prop/ and a closing bar.
            EXPECT_EQ(lines, (std::vector<std::string>{"4||" + dev + " : page \"" + r.Path + "\" refused, " +
                                                       r.Refusal + "|"}));
            EXPECT_EQ(Log(), "") << "no library was loaded";
            EXPECT_FALSE(u.CommandPage());
        }
    }
    // The page log shows only pages that were created. The handle count also rules out a library
    // that was opened without creating a page.
    EXPECT_EQ(vqx::OpenLibraryHandles(absolute), 0);
    EXPECT_EQ(vqx::OpenLibraryHandles(program.Folder + "FixturePage.pop"), 0);
}

// The instance's project element: devices, units and their pages.
class PageProject : public UnitPages {
protected:
    // Reads the given units under one device into a fresh ClsInterface, writes that out again and
    // returns the first unit element as text. The optional log is taken between the two steps, so
    // it holds the events of reading but not those of writing or deleting.
    std::string RoundTrip(const std::string& units, std::string* log = nullptr)
    {
        pugi::xml_document in;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns a string.
        EXPECT_TRUE(in.load_string(("<Dev><Device File=\"GenericMeter.dev\">" + units + "</Device></Dev>").c_str()));
        ClsInterface iface;
        iface.ReadConfig(in.first_child(), static_cast<TPinReadType>(0));
        if (log)
            *log = Log();
        pugi::xml_document out;
        iface.WriteConfig(out.append_child("Dev"));
        std::ostringstream s;
        // Steps down from Dev to Device to Unit. Raw format adds no indents or line breaks, so the
        // tests can compare the text directly.
        out.first_child().first_child().first_child().print(s, "", pugi::format_raw);
        return s.str();
    }
};

TEST_F(PageProject, APageRoundTripsAndTheLaterOfTwoElementsWins)
{
    const std::string unitEl = RoundTrip("<Unit Address=\"1\"><RUI File=\"FixturePage.pop\"><Fixture Setting=\"7\"/></RUI></Unit>");
    EXPECT_NE(unitEl.find("<RUI File=\"FixturePage.pop\"><Fixture Setting=\"7\"/></RUI>"), std::string::npos) << unitEl;
    // Read again, it is written the same.
    EXPECT_EQ(RoundTrip(unitEl), unitEl);

    // Drops what the round trips above left in the log, including the deletion of their pages.
    Log();
    std::string log;
    const std::string twice = RoundTrip("<Unit Address=\"1\"><RUI File=\"FixturePage.pop\"><Fixture Setting=\"4\"/></RUI>"
                                        "<RUI File=\"FixturePage.pop\"><Fixture Setting=\"9\"/></RUI></Unit>", &log);
    // The first and last position are equal when the event occurs once, but also when it is
    // absent; the Read events checked next rule that out.
    EXPECT_EQ(log.find("FixturePage:Create"), log.rfind("FixturePage:Create")) << "loaded once: " << log;
    // Both elements are read into the one page in project order, 4 and then 9, so the later
    // setting is the one written back.
    EXPECT_NE(log.find("FixturePage:Read4,FixturePage:Read9"), std::string::npos) << log;
    EXPECT_NE(twice.find("<RUI File=\"FixturePage.pop\"><Fixture Setting=\"9\"/></RUI>"), std::string::npos) << twice;
    EXPECT_EQ(twice.find("<RUI"), twice.rfind("<RUI")) << "one element: " << twice;
}

// A command page holds the instance busy while its window is open; acquisition restarts after it
// only when it was running, and never after a stop or a disconnect.
TEST_F(PageProject, ACommandPageHoldsTheBusyStateWhileOpen)
{
    pugi::xml_document in;
    ASSERT_TRUE(in.load_string("<Dev><Device File=\"GenericMeter.dev\"><Unit Address=\"1\"/></Device></Dev>"));
    ClsInterface iface;
    iface.ReadConfig(in.first_child(), static_cast<TPinReadType>(0));
    ASSERT_EQ(iface.Devices.Count, 1);
    TDeviceUnit* u = iface.Devices.Items[0]->Units.Items[0];
    // The three ways to end the page. The page is looked up at the time of the call, since each
    // case opens a new one.
    const auto close = [&] { Ask(u->CommandPage(), RP_ASK_CLOSE); };
    const auto stop = [&] { iface.DAQStop(drtAcquire); };
    const auto disconnect = [&] { iface.Disconnect(); };
    // daq is whether acquisition runs when the page opens, and restarts whether the restart timer
    // must be active after the page has ended. Only an ordinary close during acquisition restarts
    // it.
    const struct {
        const char* name;
        bool daq;
        std::function<void()> end;
        bool restarts;
    } cases[] = {{"closed, idle", false, close, false},
                 {"closed, acquiring", true, close, true},
                 {"stopped", true, stop, false},
                 {"disconnected", true, disconnect, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly, without starting a real acquisition, and again for each case so that no
        // case depends on what the one before left.
        iface.DaqRunning = c.daq;
        u->LoadPage(3, Page("FixturePageB.pop"));
        ASSERT_TRUE(u->CommandPage());
        EXPECT_EQ(iface.Busy, 1);
        // Open across passes of the event loop.
        vqxtest::RunPosted();
        EXPECT_EQ(iface.Busy, 1);
        // A restart while the page is still open would begin acquisition in the middle of its
        // work, so the timer may start only once the page has ended.
        EXPECT_FALSE(iface.RestartTimer->isActive());
        c.end();
        // Waiting suits every case: if the page has already gone, the condition is true from the
        // start.
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !u->CommandPage(); }, 60000));
        EXPECT_NE(Log().find("FixturePageB:Delete"), std::string::npos);
        EXPECT_EQ(iface.Busy, 0);
        EXPECT_EQ(iface.RestartTimer->isActive(), c.restarts);
        // Stopped so that a due restart cannot fire during the next case or make its check of the
        // timer pass wrongly.
        iface.RestartTimer->stop();
    }
}

// The unit deleted with its page open: the page and its library go, and the busy state ends.
TEST_F(PageProject, DeletingTheUnitWithItsCommandPageOpenEndsTheBusyState)
{
    pugi::xml_document in;
    ASSERT_TRUE(in.load_string("<Dev><Device File=\"GenericMeter.dev\"><Unit Address=\"1\"/><Unit Address=\"2\"/>"
                               "</Device></Dev>"));
    ClsInterface iface;
    iface.ReadConfig(in.first_child(), static_cast<TPinReadType>(0));
    ASSERT_EQ(iface.Devices.Count, 1);
    ASSERT_EQ(iface.Devices.Items[0]->Units.Count, 2);
    TDeviceUnit* u = iface.Devices.Items[0]->Units.Items[1];
    // An arbitrary number by which SetDelete finds this unit; the other unit must survive.
    u->Node = 42;
    iface.DaqRunning = 1;
    u->LoadPage(0, Page("FixturePageB.pop"));
    ASSERT_EQ(iface.Busy, 1);
    Log();
    // Everything checked below holds as soon as this returns, with no pass of the event loop in
    // between.
    iface.SetDelete(42);
    EXPECT_EQ(iface.Devices.Items[0]->Units.Count, 1);
    EXPECT_EQ(Log(), "FixturePageB:Delete");
    // The library must be closed along with the page, not merely have its page deleted.
    EXPECT_EQ(vqx::OpenLibraryHandles(Page("FixturePageB.pop")), 0);
    EXPECT_EQ(iface.Busy, 0);
    // Unlike a stop or a disconnect, deleting the unit does not cancel the acquisition that was
    // running, so the restart is due.
    EXPECT_TRUE(iface.RestartTimer->isActive()) << "acquisition ran before the page";
    iface.RestartTimer->stop();
}

TEST_F(PageProject, APageFileOutsideThePageFolderIsRefused)
{
    mbtest::TTraceReader trace;
    ASSERT_TRUE(trace.Bound());
    // Working copies beside and below the page folder, so that these names are refused for where
    // they point and not because the file is absent.
    std::filesystem::copy_file(Page("FixturePage.pop"), program.Folder + "FixturePage.pop");
    std::filesystem::create_directories(program.Folder + "Plugin/Prop/sub");
    std::filesystem::copy_file(Page("FixturePage.pop"), program.Folder + "Plugin/Prop/sub/FixturePage.pop");
    // Covers a path upwards, an absolute path, a subfolder with either separator and names that
    // are no file at all.
    for (const std::string& name : {std::string("../../FixturePage.pop"), program.Folder + "FixturePage.pop",
                                    std::string("sub/FixturePage.pop"), std::string("sub\\FixturePage.pop"),
                                    std::string(".."), std::string("")}) {
        SCOPED_TRACE(name);
        std::string log;
        const std::string unitEl = RoundTrip("<Unit Address=\"1\"><RUI File=\"" + name + "\"/></Unit>", &log);
        EXPECT_EQ(log, "");
        // A refused page is not kept for writing either, so the element disappears from the
        // project when it is saved.
        EXPECT_EQ(unitEl.find("RUI"), std::string::npos) << unitEl;
        // The trace has to name the file just as the project gave it, so that a user can find the
        // element.
        EXPECT_NE(trace.Next("page file refused : " + name), "<nothing>");
    }
}

}  // namespace
