// Package files against real fixture plug-ins.
#include "AppTestSupport.h"
#include "ClsXprMgr.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vqx::app;

namespace {

// The plug-in answers by setting Data in the request. Data starts as null, so a plug-in that
// leaves it alone yields an empty log instead of a string built from a null pointer. The returned
// string is a copy and stays valid when later calls extend the log.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, 1, nullptr};
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

// Each oddity here has its check below. The comment between Port and Device must not count as a
// child: Port is 0 and Device is 1, the id expected for it. The comment in Layout must not become
// a dock either. Gone names a library that is not there, and View lists three items where File
// lists five.
const char* const kPackage = R"(<Package>
  <Load>
    <Port><FILE>FixturePort.dll</FILE><DID>3</DID><Param _0="7" _2="9"/></Port>
    <!-- the device hangs below the port -->
    <Device><FILE>.\FixtureDevice.dll</FILE><PID>3</PID><Param _0="x"/></Device>
    <Gone><FILE>Missing.dll</FILE></Gone>
  </Load>
  <SetUI Caption="Plant Monitor" MySystemNodeHideSelection="1">
    <Layout><!-- docks --><Tree Mode="1" Pos="2" Height="30">Tree</Tree><List Mode="x" Pos="0" Height="5">List</List></Layout>
    <Toolbar><t>1</t><t>0</t><t>1</t></Toolbar>
    <Menu>
      <File show="1"><i>1</i><i>0</i><i>1</i><i>1</i><i>1</i></File>
      <View show="0"><i>1</i><i>1</i><i>0</i></View>
    </Menu>
    <LOGO>TE9HTw==</LOGO>
    <Version><Ver>2.1</Ver><Buildby>2026.12.12</Buildby></Version>
    <Extention><Project Description="Plant project" Ext="plp" Filter="Plant(*.plp)|*.plp"/></Extention>
  </SetUI>
</Package>)";

class XprTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files end in .so while the package asks for .dll, so loading also depends on the
        // extension being translated. FileName in the list keeps .dll.
        folder.AddFixture("FixturePort.so");
        folder.AddFixture("FixtureDevice.so");
    }
    apptest::TProgramFolder folder;
    // Built from folder and used by xpr through a pointer, so the order folder, mgr, xpr matters
    // for construction and, reversed, for destruction.
    TPinzMgr mgr{folder.Path() + "Plugin/"};
    TXprMgr xpr{&mgr};
    TTList<TPinzLoadFiles> list;
};

}  // namespace

TEST_F(XprTest, CreatesThePluginsByTheirIdsAndReadsTheSettings)
{
    folder.Write("plant.xpr", kPackage);
    // Relative to the program folder, and absolute.
    for (const std::string& path : {std::string("plant.xpr"), folder.Path() + "plant.xpr"}) {
        SCOPED_TRACE(path);
        // The second round uses the same manager and list. Without emptying both, instances of the
        // first round could answer the lookups by id.
        mgr.ClearPinzDll();
        list.Clear();
        ASSERT_TRUE(xpr.Load(path, &list)) << xpr.LastError;
        EXPECT_TRUE(xpr.Loaded);
        // Three entries, two loaded: the missing library is left out and Load still succeeds.
        ASSERT_EQ(list.Count, 2);
        TPinzVqx* port = mgr.GetPinzByID(3);
        TPinzVqx* device = mgr.GetPinzByID(1);  // no DID: its position among the children of "Load"
        ASSERT_TRUE(port && device);
        // The device's PID 3 is matched against the port's DID 3.
        EXPECT_EQ(device->Parent, port);
        EXPECT_EQ(list.Items[0].Instance, port);
        // The backslash of the package comes back as a slash.
        EXPECT_EQ(list.Items[1].FileName, "./FixtureDevice.dll");
        // "_0" and "_2" without "_1": only the first code; a code that is not a number is 0.
        EXPECT_EQ(CallLog(port).find("Code9"), std::string::npos);
        EXPECT_NE(CallLog(port).find("Code7"), std::string::npos);
        EXPECT_NE(CallLog(device).find("Code0"), std::string::npos);
    }
    // Checked after both rounds, so the counts 2, 3 and 2 below also show that a second Load
    // replaces the settings instead of appending to them.
    EXPECT_EQ(xpr.Caption, "Plant Monitor");
    EXPECT_TRUE(xpr.HideSelection);
    ASSERT_EQ(xpr.Layouts.Count, 2);
    EXPECT_EQ(xpr.Layouts.Items[0].Name, "Tree");
    EXPECT_EQ(xpr.Layouts.Items[0].Height, 30);
    // Mode is "x" in the package, and text that is not a number reads as 0.
    EXPECT_EQ(xpr.Layouts.Items[1].Mode, 0);
    ASSERT_EQ(xpr.ToolbarItems.Count, 3);
    EXPECT_FALSE(xpr.ToolbarItems.Items[1]);
    ASSERT_EQ(xpr.Menus.Count, 2);
    EXPECT_TRUE(xpr.Menus.Items[0].Show);
    EXPECT_TRUE(xpr.Menus.Items[0].Items[4]);
    EXPECT_FALSE(xpr.Menus.Items[1].Show);
    EXPECT_TRUE(xpr.Menus.Items[1].Items[1]);
    // View gives only 1, 1, 0, so indexes 3 and 4 have no element and must read as false.
    EXPECT_FALSE(xpr.Menus.Items[1].Items[3]);
    EXPECT_FALSE(xpr.Menus.Items[1].Items[4]);
    EXPECT_EQ(xpr.Logo, QByteArray("LOGO"));
    EXPECT_EQ(xpr.VersionText, "Version 2.1");
    EXPECT_EQ(xpr.BuildText, "Build by 2026.12.12");
    EXPECT_EQ(xpr.ProjectExt, "plp");
    EXPECT_EQ(xpr.ProjectFilter, "Plant(*.plp)|*.plp");

    // A bad logo leaves the logo as it was.
    xpr.LoadLogo("!!!");
    EXPECT_EQ(xpr.Logo, QByteArray("LOGO"));

    // Project events reach every instance.
    TPinzVqx* port = mgr.GetPinzByID(3);
    xpr.OpenProject("/p/a.plp");
    xpr.SaveProject("");
    EXPECT_EQ(xpr.ProjectPath, "/p/a.plp");
    xpr.SetDAQLog(true);
    xpr.CloseProject();
    EXPECT_EQ(xpr.ProjectPath, "");
    const std::string log = CallLog(port);
    // Cuts off what was logged while loading, then compares the whole tail, so an extra or
    // reordered command fails too. If Cmd30 is absent, substr throws and the test fails there.
    EXPECT_EQ(log.substr(log.find("Cmd30")), "Cmd30,Cmd30,Cmd31,Cmd38");
}

TEST_F(XprTest, UnreadableOrIncompletePackagesFail)
{
    folder.Write("broken.xpr", "<Package><Load>");
    EXPECT_FALSE(xpr.Load("broken.xpr", &list));
    EXPECT_NE(xpr.LastError.find("broken.xpr"), std::string::npos);
    EXPECT_FALSE(xpr.Load(folder.Path() + "none.xpr", &list));
    EXPECT_FALSE(xpr.Loaded);

    std::string noCaption = kPackage;
    // Renames only the attribute of SetUI, the first match in the text, so the package stays well
    // formed and lacks nothing but its caption.
    noCaption.replace(noCaption.find("Caption="), 8, "Title=");
    folder.Write("nocaption.xpr", QByteArray::fromStdString(noCaption));
    folder.Write("plant.xpr", kPackage);
    // A good load comes first so that Loaded is true, and the failure after it has to reset it.
    ASSERT_TRUE(xpr.Load("plant.xpr", &list));
    EXPECT_FALSE(xpr.Load("nocaption.xpr", &list));
    EXPECT_FALSE(xpr.Loaded);
    EXPECT_NE(xpr.LastError.find("Caption"), std::string::npos);
}

// Entries naming a library outside the plug-in folder are refused, each with a line naming the
// package and the entry; the package's other entries load.
TEST_F(XprTest, EntriesOutsideThePluginFolderAreRefusedAndTheRestLoads)
{
    // Real libraries there: a refused entry is not refused for want of a file.
    QDir().mkpath(folder.QPath() + "evil");
    QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureDevice.so"), folder.QPath() + "evil/fake.so");
    // Lies in the program folder itself, one level above Plugin/, so a search that fell back to
    // the program folder would find it.
    QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureDevice.so"), folder.QPath() + "Outside.so");
    const std::string absolute = folder.Path() + "evil/fake.so";
    std::string package = kPackage;
    package.replace(package.find("<Gone>"), 0,
                    "<A><FILE>../evil/fake.so</FILE></A><B><FILE>..\\..\\evil\\fake.dll</FILE></B>"
                    "<C><FILE>" + absolute + "</FILE></C><D><FILE>Outside.so</FILE></D>");
    folder.Write("mixed.xpr", QByteArray::fromStdString(package));
    ASSERT_TRUE(xpr.Load("mixed.xpr", &list)) << xpr.LastError;
    // Seven entries, of which only Port and Device load.
    ASSERT_EQ(list.Count, 2);
    EXPECT_EQ(list.Items[0].FileName, "FixturePort.dll");
    EXPECT_EQ(list.Items[1].FileName, "./FixtureDevice.dll");
    EXPECT_EQ(mgr.Instances.Count, 2);
    const std::string file = folder.Path() + "mixed.xpr";
    const std::string plugins = folder.Path() + "Plugin/";
    // Compares number, order and wording at once. The four entries were inserted before Gone, so
    // Missing.dll comes last. The second one was written with backslashes and is reported with
    // slashes.
    EXPECT_EQ(xpr.Refused,
              (std::vector<std::string>{
                  file + " : entry \"../evil/fake.so\" refused, a path that leaves the plug-in folder",
                  file + " : entry \"../../evil/fake.dll\" refused, a path that leaves the plug-in folder",
                  file + " : entry \"" + absolute + "\" refused, an absolute path",
                  file + " : entry \"Outside.so\" refused, no such file in the plug-in folder " + plugins,
                  file + " : entry \"Missing.dll\" refused, no such file in the plug-in folder " + plugins,
              }));
    EXPECT_EQ(xpr.Caption, "Plant Monitor") << "the settings after the entries are read";
}
