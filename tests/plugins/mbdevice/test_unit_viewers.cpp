// A command page's view of its unit (address, flags, language node, parameters, loaded pages)
// and the viewers a command page loads and hands to the unit: numbered and kept with the
// unit's pages, never driven by connect or run nor written to the project, released on a
// timer after their close and freed with the unit, with or without the command page still open.
#include "MbDeviceTestSupport.h"

#include "DynLib.h"
#include "ProgramFolder.h"
#include "WaitFor.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsPropUIManage.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace mbdev;

namespace {

enum : int { RP_ASK_CLOSE = 5 };

class UnitViewers : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::EnsureApp();
        std::filesystem::create_directories(program.Folder + "Plugin/Prop");
        std::filesystem::create_directories(program.Folder + "Device");
        for (const char* f : {"FixtureCommandPage.pop", "FixtureViewer.pop", "FixturePage.pop"})
            std::filesystem::copy_file(std::string(VQX_BIN_DIR) + "/fixtures/" + f, program.Folder + "Plugin/Prop/" + f);
        std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/GenericMeter.dev",
                                   program.Folder + "Device/GenericMeter.dev");
        vqx::SetProgramFolder(program.Folder);
        pageLog.Path = program.Folder + "pages.log";
        viewer = program.Folder + "Plugin/Prop/FixtureViewer.pop";
        setenv("FIXTURE_PAGE_LOG", pageLog.Path.c_str(), 1);
        setenv("FIXTURE_VIEWER_PATH", viewer.c_str(), 1);
        entry = mbtest::LoadEntry(program.Folder + "Device/GenericMeter.dev");
        ASSERT_TRUE(entry);
        language.load_string("<DevicePin><_8><t0>Scan</t0></_8><ZT8UserImage><t0>Logo!</t0></ZT8UserImage></DevicePin>");
        entry->Language = language.child("DevicePin");
        unit = std::make_unique<TDeviceUnit>(entry.get(), 7, -1, std::string(), -1, -1);
    }
    void TearDown() override
    {
        unit.reset();
        entry.reset();
        unsetenv("FIXTURE_PAGE_LOG");
        unsetenv("FIXTURE_VIEWER_PATH");
        vqx::SetProgramFolder({});
    }
    std::string Log() { return pageLog.Fresh(); }
    std::string Page(const char* name) { return program.Folder + "Plugin/Prop/" + name; }
    void Ask(TPinzVqx* page, int code)
    {
        TPinzReadParam p;
        p.Code = code;
        page->ReadParam(&p);
    }
    // Opens the command page, which adopts its viewer; answers the viewer's entry.
    TPropPluginUI* OpenViewer()
    {
        unit->LoadPage(0, Page("FixtureCommandPage.pop"));
        for (TPropPluginUI* p : unit->PageManager->Pages)
            if (p->Viewer)
                return p;
        return nullptr;
    }
    // Closes the open command page as its window would, and waits until the unit has ended it.
    bool CloseCommandPage()
    {
        if (!unit->CommandPage())
            return false;
        Ask(unit->CommandPage(), RP_ASK_CLOSE);
        return vqxtest::WaitFor([&] { return !unit->CommandPage(); }, 60000);
    }

    mbtest::TDevFolder program;
    mbtest::TPageLog pageLog;
    std::string viewer;
    pugi::xml_document language;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
};

TEST_F(UnitViewers, ACommandPageGetsItsUnitsRecordRightAfterTheUnit)
{
    unit->ReadingAll = true;
    unit->ReadAllState = 1;
    ASSERT_GT(unit->Values.Count, 0);
    // The group's first parameter ("Input type", 40001 in the file) has been read; the second
    // ("Alarm 1 set point"; "Set point" between them is an IO point) has not.
    const TParamProp& group = unit->DeviceBase->ParamProps[pgNotIO];
    ASSERT_GE(group.Rows.Count, 2);
    TParamValue* first = unit->Values.Items[group.Rows.Items[0].GroupIndex];
    first->ReadState = 1;
    first->Value = 42;
    unit->Values.Items[group.Rows.Items[1].GroupIndex]->ReadState = 2;

    unit->LoadPage(3, Page("FixtureCommandPage.pop"));
    const std::string log = Log();
    EXPECT_NE(log.find("FixtureCommandPage:Cmd10,FixtureCommandPage:Cmd60,FixtureCommandPage:Info address=7 "
                       "reading=1 readall=1 language=Logo! param0=3/40000/1/42 param1=3/40002/1/- param99999=none,"
                       "FixtureCommandPage:Cmd40"),
              std::string::npos)
        << log;
}

TEST_F(UnitViewers, AnAdoptedViewerIsKeptNumberedButNeitherDrivenNorWritten)
{
    unit->LoadPage(2, Page("FixturePage.pop"));  // a property page first: number 0
    Log();
    TPropPluginUI* v = OpenViewer();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Tag->Index, 1);
    EXPECT_EQ(v->Tag->Path, viewer);
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 1);
    ASSERT_TRUE(CloseCommandPage());
    const std::string opened = Log();
    EXPECT_NE(opened.find("FixtureViewer:Create,FixtureViewer:Cmd13,FixtureViewer:Cmd27,FixtureCommandPage:Adopted1,"
                          "FixtureCommandPage:Closed1,FixtureCommandPage:Delete"),
              std::string::npos)
        << opened;
    EXPECT_EQ(vqx::OpenLibraryHandles(Page("FixtureCommandPage.pop")), 0);
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 1) << "the viewer outlives the page that loaded it";

    // The page finds the viewer it left and does not load a second one.
    unit->LoadPage(0, Page("FixtureCommandPage.pop"));
    EXPECT_NE(Log().find("FixtureCommandPage:Found"), std::string::npos);
    EXPECT_EQ(unit->PageManager->Pages.Count, 2);
    ASSERT_TRUE(CloseCommandPage());

    unit->PageManager->Connect();
    unit->PageManager->DAQRun(drtAcquire);
    unit->PageManager->DAQStop(drtAcquire);
    unit->PageManager->Disconnect();
    const std::string driven = Log();
    EXPECT_EQ(driven.find("FixtureViewer"), std::string::npos) << driven;

    pugi::xml_document doc;
    unit->WritePageConfig(doc.append_child("Unit"));
    int rui = 0;
    for (pugi::xml_node e : doc.child("Unit").children("RUI")) {
        EXPECT_STREQ(e.attribute("File").value(), "FixturePage.pop");
        ++rui;
    }
    EXPECT_EQ(rui, 1);
    EXPECT_EQ(Log().find("FixtureViewer"), std::string::npos);

    // Freed with the unit.
    unit.reset();
    EXPECT_NE(Log().find("FixtureViewer:Delete"), std::string::npos);
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 0);
}

TEST_F(UnitViewers, AClosedViewerIsReleasedByTheTimerNotInsideItsClose)
{
    TPropPluginUI* v = OpenViewer();
    ASSERT_TRUE(v);
    ASSERT_TRUE(CloseCommandPage());
    Log();
    Ask(v->Instance, RP_ASK_CLOSE);
    EXPECT_EQ(unit->PageManager->Pages.Count, 1) << "still there when its close returns";
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 1);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->PageManager->Pages.Count == 0; }, 60000));
    EXPECT_EQ(Log(), "FixtureViewer:Delete");
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 0);
    // The page loads a new one next time.
    EXPECT_TRUE(OpenViewer());
}

// The viewer's close names its record, not the command page: the page stays open.
TEST_F(UnitViewers, AViewerClosedWhileItsCommandPageIsOpenLeavesThePageOpen)
{
    TPropPluginUI* v = OpenViewer();
    ASSERT_TRUE(v);
    TPinzVqx* page = unit->CommandPage();
    ASSERT_TRUE(page);
    Log();
    Ask(v->Instance, RP_ASK_CLOSE);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->PageManager->Pages.Count == 0; }, 60000));
    EXPECT_EQ(Log(), "FixtureViewer:Delete");
    EXPECT_EQ(unit->CommandPage(), page);
    ASSERT_TRUE(CloseCommandPage());
    EXPECT_EQ(Log(), "FixtureCommandPage:Closed1,FixtureCommandPage:Delete");
}

// Deleted while its command page is open, the unit frees the page, its library and the viewer.
TEST_F(UnitViewers, AUnitDeletedWithItsCommandPageOpenFreesThePageAndTheViewer)
{
    ASSERT_TRUE(OpenViewer());
    ASSERT_TRUE(unit->CommandPage());
    Log();
    unit.reset();
    const std::string log = Log();
    EXPECT_NE(log.find("FixtureCommandPage:Delete"), std::string::npos) << log;
    EXPECT_NE(log.find("FixtureViewer:Delete"), std::string::npos) << log;
    EXPECT_EQ(vqx::OpenLibraryHandles(Page("FixtureCommandPage.pop")), 0);
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 0);
    vqxtest::RunPosted();
}

TEST_F(UnitViewers, AViewerAndAPageClosedInOneTickBothGo)
{
    unit->LoadPage(2, Page("FixturePage.pop"));
    TPropPluginUI* v = OpenViewer();
    ASSERT_TRUE(v);
    ASSERT_TRUE(CloseCommandPage());
    TPinzVqx* page = unit->PageManager->Pages.Items[0]->Instance;
    Log();
    Ask(v->Instance, RP_ASK_CLOSE);
    Ask(page, RP_ASK_CLOSE);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit->PageManager->Pages.Count == 0; }, 60000));
    const std::string log = Log();
    EXPECT_NE(log.find("FixtureViewer:Delete"), std::string::npos) << log;
    EXPECT_NE(log.find("FixturePage:Delete"), std::string::npos) << log;
    EXPECT_EQ(vqx::OpenLibraryHandles(viewer), 0);
}

}  // namespace
