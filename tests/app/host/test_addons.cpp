// The add-on wrappers with and without their libraries; a fixture plug-in stands in for each add-on.
#include "AppTestSupport.h"
#include "ClsAddons.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>

using namespace vqx::app;

namespace {

// Parameter ids sent through ReadParam. They have to agree with what the fixture library answers
// to; id 5 makes it act as if the operator had closed its window.
enum : int { RP_CALL_LOG = 1, RP_CLOSE_WINDOW = 5 };

// The fixture points Data at its log, the calls it received in order, separated by commas. Reading
// does not clear the log, so later expectations repeat the earlier entries. Null Data gives an
// empty string.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp{0, 0, RP_CALL_LOG, nullptr};
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

class AddonTest : public ::testing::Test {
protected:
    // The path is appended to QPath() without a separator. QFile::copy does not overwrite, so
    // installing the same name twice in one test fails; the ASSERT then leaves this helper but not
    // the calling test.
    void Install(const QString& relative) const
    {
        QDir(folder.QPath()).mkpath(QFileInfo(relative).path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/FixtureAddon.so"), folder.QPath() + relative));
    }
    void InstallAll() const
    {
        Install("VqxtcpServer.so");
        Install("Tools/Vqx_TimeTool.so");
        Install("VqxprjWizard.so");
        Install("VqxprjConf.so");
    }

    apptest::TProgramFolder folder;
    QAction action{"time"};
    pugi::xml_document lang;
};

}  // namespace

TEST_F(AddonTest, WithoutTheLibrariesNothingLoadsAndNothingIsShown)
{
    action.setCheckable(true);
    TDAQtcpServer server(folder.Path());
    EXPECT_FALSE(server.Lib.Exists);
    EXPECT_FALSE(server.Start());
    EXPECT_FALSE(server.Running());
    server.Stop();
    EXPECT_FALSE(server.Running());

    TVqxTimeTool tool(folder.Path(), &action);
    EXPECT_FALSE(tool.Show());
    EXPECT_FALSE(action.isChecked());
    EXPECT_EQ(tool.Lib.Instance, nullptr);

    TPrjWizardAddon wizard(folder.Path());
    int asked = 0;
    // The comma operator counts the question, then answers 1. A missing wizard and choice 0 both
    // give result 0, so the count is what shows that nobody was asked.
    wizard.AskTemplate = [&] { return ++asked, 1; };
    TPrjWizard block;
    EXPECT_EQ(wizard.RunPrjWizard(&block), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(RunPrjConfig(folder.Path()));
}

TEST_F(AddonTest, ServerGetsTheHostBlockAndConnectsThenStops)
{
    InstallAll();
    TDAQtcpServer server(folder.Path());
    EXPECT_TRUE(server.Lib.Exists);
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.Running());
    // The log has to be read before Stop(), which drops both the instance and the module.
    EXPECT_EQ(CallLog(server.Lib.Instance), "SetParent,Cmd0,Block,Connect");
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Lib.Instance, nullptr);
    EXPECT_EQ(server.Lib.Module, nullptr);
    EXPECT_TRUE(RunPrjConfig(folder.Path()));
}

TEST_F(AddonTest, TimeToolCheckFollowsItsWindow)
{
    InstallAll();
    action.setCheckable(true);
    TVqxTimeTool tool(folder.Path(), &action);
    // Before the first showing only the language node is kept.
    lang.append_child("RUI");
    tool.SetLanguage(lang.first_child());
    // The log after Show() holds no DAQRun1 or Log1: these two states are not replayed when the
    // tool is first shown.
    tool.SetDAQRun(true);
    tool.SetDAQLog(true);
    ASSERT_TRUE(tool.Show());
    EXPECT_TRUE(action.isChecked());
    TPinzVqx* inst = tool.Lib.Instance;
    EXPECT_EQ(CallLog(inst), "SetParent,Connect,Cmd15,Cmd36");

    tool.SetDAQRun(true);
    tool.SetDAQRun(false);
    tool.SetDAQLog(true);
    tool.SetDAQLog(false);
    tool.SetLanguage(lang.first_child());
    // A run change adds one entry (DAQRun1, DAQStop1), a log change adds two (Cmd18 and then Log1
    // or Log0), and the language adds Cmd16.
    EXPECT_EQ(CallLog(inst), "SetParent,Connect,Cmd15,Cmd36,DAQRun1,DAQStop1,Cmd18,Log1,Cmd18,Log0,Cmd16");

    // The operator closes the window: the check goes; showing again connects the same instance.
    TPinzReadParam close{0, 0, RP_CLOSE_WINDOW, nullptr};
    inst->ReadParam(&close);
    EXPECT_FALSE(action.isChecked());
    ASSERT_TRUE(tool.Show());
    EXPECT_TRUE(action.isChecked());
    EXPECT_EQ(tool.Lib.Instance, inst);
    tool.Hide();
    const std::string log = CallLog(inst);
    // Cutting at the last Cmd16 leaves what came after the language change: the second Show()
    // added just Connect, with no new SetParent, and Hide() added Disconnect.
    EXPECT_EQ(log.substr(log.rfind("Cmd16")), "Cmd16,Connect,Disconnect");
    tool.Unload();
    EXPECT_FALSE(action.isChecked());
    EXPECT_EQ(tool.Lib.Instance, nullptr);
}

TEST_F(AddonTest, WizardAnswersByTheChoiceAndRunsOnlyWhenChosen)
{
    InstallAll();
    TPrjWizardAddon wizard(folder.Path());
    TPrjWizard block;
    struct Case {
        int Choice;
        int Result;
    };
    // Choices -1 and 0 come back unchanged, while choice 1 gives 2, so the result is not simply
    // the choice passed through.
    for (const Case c : {Case{-1, -1}, Case{0, 0}, Case{1, 2}}) {
        SCOPED_TRACE(c.Choice);
        int asked = 0;
        wizard.AskTemplate = [&] { return ++asked, c.Choice; };
        EXPECT_EQ(wizard.RunPrjWizard(&block), c.Result);
        EXPECT_EQ(asked, 1);

        // The same choice made later, after the call returned.
        std::function<void(int)> choose;
        // Keeping the callback instead of calling it splits asking from answering: results stays
        // empty until choose() runs, then holds exactly one value, also for -1 and 0.
        wizard.OpenTemplate = [&](auto done) { choose = done; };
        std::vector<int> results;
        wizard.RunPrjWizardLater(block, [&](int r) { results.push_back(r); });
        EXPECT_TRUE(results.empty());
        ASSERT_TRUE(choose);
        choose(c.Choice);
        EXPECT_EQ(results, std::vector<int>{c.Result});
    }
    // A choice made after the add-on went answers nobody.
    std::function<void(int)> late;
    // The counter and the callback live outside the inner scope, so both are still valid when
    // late(1) runs after the add-on is destroyed.
    int answers = 0;
    {
        TPrjWizardAddon gone(folder.Path());
        gone.OpenTemplate = [&](auto done) { late = done; };
        gone.RunPrjWizardLater(block, [&](int) { ++answers; });
    }
    ASSERT_TRUE(late);
    late(1);
    EXPECT_EQ(answers, 0);
}
