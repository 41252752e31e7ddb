// The display-unit page as the Modbus device's page loader loads and drives it.
#include "ClsPropUIManage.h"
#include "IOList.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

struct TWrites {
    std::mutex Lock;
    std::vector<int> Lengths;
    int Checks = 0;
    int Write(TIOList*, int, TIOWriteDone done, const uint8_t*, int length, int, int)
    {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Lengths.push_back(length);
        }
        std::thread([done] { done(0); }).join();
        return 1;
    }
    void Check(int state, const std::string&, int, int) { Checks += state == -1 ? 1 : 0; }
    int Count()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return static_cast<int>(Lengths.size());
    }
};

}  // namespace

// The retry text the loader hands over lives only during the load: the page keeps its own copy.
TEST(QPXLoader, LoadedPageWritesAndGivesUpAfterTheRetrySetting)
{
    mbdev::TPropUIManage pages(nullptr);
    TWrites unit;
    pages.OnCheckResult = TCheckResultEvent::Of<&TWrites::Check>(&unit);
    int address = 4;
    const std::string path = std::string(VQX_PLUGIN_DIR) + "/Prop/VqxQPXsetProp.pop";
    {
        std::string retry = "2";
        ASSERT_TRUE(pages.LoadPage(path, &address, nullptr, retry.c_str(), TIOWriteEvent::Of<&TWrites::Write>(&unit),
                                   {}, {}));
        retry = "xx";
    }
    ASSERT_EQ(pages.Pages.Count, 1);
    TPinzVqx* page = pages.Pages.Items[0]->Instance;
    EXPECT_EQ(page->Info.Type, 1022);
    pages.Connect();
    pages.DAQRun(TDaqRunType(0));  // the device's own run kind starts nothing
    vqxtest::RunPosted();
    EXPECT_EQ(unit.Count(), 0);
    page->DAQRun(TDaqRunType(1));
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit.Checks == 1; }));
    EXPECT_EQ(unit.Count(), 2);
    EXPECT_EQ(unit.Lengths[0], 10);
    pugi::xml_document doc;
    pugi::xml_node u = doc.append_child("Unit");
    pages.WriteConfig(u);
    EXPECT_STREQ(u.child("RUI").attribute("File").value(), "VqxQPXsetProp.pop");
    EXPECT_STREQ(u.child("RUI").child("Digit").text().get(), "10");
    pages.DAQStop(TDaqRunType(1));
    pages.Disconnect();
}

// A page opened while its unit already runs takes part in that run: it writes in the view phase,
// so it starts writing at once instead of waiting for the next run.
TEST(QPXLoader, APageLoadedWhileItsUnitRunsStartsWriting)
{
    mbdev::TPropUIManage pages(nullptr);
    TWrites unit;
    pages.OnCheckResult = TCheckResultEvent::Of<&TWrites::Check>(&unit);
    pages.Connect();
    pages.DAQRun(drtAcquire);
    pages.DAQRun(drtView);
    int address = 4;
    const std::string path = std::string(VQX_PLUGIN_DIR) + "/Prop/VqxQPXsetProp.pop";
    ASSERT_TRUE(pages.LoadPage(path, &address, nullptr, "2", TIOWriteEvent::Of<&TWrites::Write>(&unit), {}, {}));
    ASSERT_EQ(pages.Pages.Count, 1);
    // Every write fails: the page gives up after the retry setting's two writes.
    ASSERT_TRUE(vqxtest::WaitFor([&] { return unit.Checks == 1; }));
    EXPECT_EQ(unit.Count(), 2);
    pages.DAQStop(drtView);
    pages.DAQStop(drtAcquire);
    pages.Disconnect();
}
