// The time tool: its modes, the stopwatch text, the host's run and log calls, closing and the
// window made anew by a later Connect.
#include "ClsInterface.h"
#include "FormTime.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace timetool {
extern const TPinzLibraryInfo kLibrary;
}

using namespace timetool;

namespace {

QDateTime g_now;
QDateTime FakeNow() { return g_now; }

void Shot(QWidget* w, const char* name)
{
    const QString dir = QString(VQX_BIN_DIR) + "/../tests/screenshots";
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

struct THost {
    int Calls = 0;
    bool Last = false;
    void OnClose(bool closed)
    {
        ++Calls;
        Last = closed;
    }
};

class TimeTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0));
        Pinz = PinzCreate<TPinzVqx>(timetool::kLibrary, qApp, nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(Pinz, nullptr);
        ASSERT_TRUE(Pinz->Connect(nullptr));
        Window()->Now = &FakeNow;
    }
    void TearDown() override
    {
        Pinz->Disconnect();
        delete Pinz;
    }
    static TfrmTime* Window() { return ClsInterface::Window(); }
    std::string Led() const { return Window()->ledTime->Text(); }

    TPinzVqx* Pinz = nullptr;
};

}  // namespace

TEST_F(TimeTool, Identity)
{
    EXPECT_EQ(Pinz->Info.Type, 1024);
    EXPECT_STREQ(Pinz->Info.Name, "Time Util");
    EXPECT_STREQ(Pinz->GetName(), "Time Tool");
    EXPECT_EQ(Pinz->GetMaxChild(Pinz), 1);
    TPinDevice caption = SendPinDevice(Pinz, PD_GET_CAPTION, 0, 0, {}, this);
    EXPECT_EQ(caption.Data, nullptr);
}

TEST_F(TimeTool, ElapsedTextDropsWholeDays)
{
    EXPECT_EQ(TfrmTime::FormatElapsed((25 * 60 + 3) * 60000LL), "01:03:00:000");
    EXPECT_EQ(TfrmTime::FormatElapsed(3723004), "01:02:03:004");
    EXPECT_EQ(TfrmTime::FormatElapsed(0), "00:00:00:000");
    EXPECT_EQ(TfrmTime::FormatClock(QDateTime(QDate(2011, 3, 16), QTime(7, 8, 9))), "2011.03.16 07:08:09");
}

TEST_F(TimeTool, StopwatchFollowsItsOwnSourceOnly)
{
    EXPECT_EQ(Led(), "00:00:00:000");
    EXPECT_EQ(Window()->width(), 470);
    // Mode 1 follows logging: a DAQ start does nothing.
    Window()->ModeMenu->actions()[1]->trigger();
    EXPECT_EQ(Window()->Mode, 1);
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    EXPECT_FALSE(Window()->Timer1->isActive());
    TLogSaveParam log;
    log.Command = 1;
    SendPinDevice(Pinz, PD_LOG, 0, 0, {}, &log);
    EXPECT_TRUE(Window()->Timer1->isActive());
    g_now = g_now.addSecs((25 * 60 + 3) * 60);
    Window()->Timer1Timer();
    EXPECT_EQ(Led().substr(0, 6), "01:03:");
    log.Command = 0;
    SendPinDevice(Pinz, PD_LOG, 0, 0, {}, &log);
    EXPECT_FALSE(Window()->Timer1->isActive());
    EXPECT_EQ(Led().substr(0, 6), "01:03:");  // a stopped stopwatch keeps its text

    // Mode 0 follows the acquisition.
    Window()->ModeMenu->actions()[0]->trigger();
    EXPECT_EQ(Led(), "00:00:00:000");
    ASSERT_TRUE(Pinz->DAQRun(TDaqRunType(1)));
    EXPECT_TRUE(Window()->Timer1->isActive());
    Pinz->DAQStop(TDaqRunType(1));
    EXPECT_FALSE(Window()->Timer1->isActive());

    // Mode 2: the operator's button.
    Window()->ModeMenu->actions()[2]->trigger();
    EXPECT_EQ(Window()->width(), 520);
    Window()->show();
    EXPECT_TRUE(Window()->Panel1->isVisible());
    Window()->btnStart->click();
    EXPECT_EQ(Window()->btnStart->text(), "Stop");
    EXPECT_TRUE(Window()->Timer1->isActive());
    Window()->btnStart->click();
    EXPECT_EQ(Window()->btnStart->text(), "Start");
    EXPECT_FALSE(Window()->Timer1->isActive());
    Shot(Window(), "timetool_user");

    // Mode 3: the clock, at once; back to mode 0 resets the text.
    Window()->ModeMenu->actions()[3]->trigger();
    EXPECT_EQ(Led(), TfrmTime::FormatClock(g_now));
    EXPECT_EQ(Window()->Timer1->interval(), 500);
    EXPECT_EQ(Window()->width(), 700);
    Shot(Window(), "timetool_clock");
    Window()->ModeMenu->actions()[0]->trigger();
    EXPECT_EQ(Led(), "00:00:00:000");
    EXPECT_FALSE(Window()->Timer1->isActive());
}

TEST_F(TimeTool, CloseHidesAndANewWindowStillTellsTheHost)
{
    THost host;
    TCloseNotify notify = TCloseNotify::Of<&THost::OnClose>(&host);
    pugi::xml_document doc;
    pugi::xml_node rui = doc.append_child("RUI");
    rui.append_child("_1024").append_child("t0").text().set("Stoppuhr");
    SendPinDevice(Pinz, PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    SendPinDevice(Pinz, PD_SET_CLOSE_NOTIFY, 0, 0, {}, &notify);
    // A section with only the caption keeps the menu's own captions.
    EXPECT_EQ(Window()->windowTitle(), "Stoppuhr");
    EXPECT_EQ(Window()->ModeMenu->actions()[3]->text(), "Current Time");
    TfrmTime* first = Window();
    first->show();
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(host.Calls, 1);
    EXPECT_TRUE(host.Last);
    ASSERT_TRUE(Pinz->Connect(nullptr));
    EXPECT_EQ(Window(), first);
    EXPECT_TRUE(first->isVisible());
    // Turned off and on again: a new window that still has the texts and the closure.
    Pinz->Disconnect();
    EXPECT_EQ(Window(), nullptr);
    ASSERT_TRUE(Pinz->Connect(nullptr));
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->windowTitle(), "Stoppuhr");
    Window()->close();
    EXPECT_EQ(host.Calls, 2);
}

TEST_F(TimeTool, LanguageFilesNameTheModes)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/Korean.lang").c_str()));
    pugi::xml_node rui = doc.document_element().child("RUI");
    SendPinDevice(Pinz, PD_SET_LANGUAGE, 0, 0, {}, rui.internal_object());
    EXPECT_EQ(Window()->windowTitle(), QString::fromUtf8("시간정보"));
    EXPECT_EQ(Window()->ModeMenu->actions()[3]->text(), QString::fromUtf8("현재 시간"));
}

// Opened from the main window, the tool is an owned tool window of it: transient for the main
// window, so that the window manager keeps it above the main window when that is clicked.
TEST_F(TimeTool, TheWindowIsAnOwnedToolWindowOfTheMainWindow)
{
    QWidget main;
    main.resize(600, 400);
    main.show();
    Pinz->Disconnect();
    TPinzSendParam form;
    form.Code = SP_MAIN_FORM;
    form.Data = &main;
    Pinz->SendParam(&form);
    ASSERT_TRUE(Pinz->Connect(nullptr));
    TfrmTime* w = Window();
    ASSERT_NE(w, nullptr);
    w->Now = &FakeNow;
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_EQ(w->parentWidget(), &main);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), main.windowHandle());
    EXPECT_TRUE(w->isVisible());
    // The window goes before its owner does.
    Pinz->Disconnect();
    EXPECT_EQ(Window(), nullptr);
    ASSERT_TRUE(Pinz->Connect(nullptr));
    Window()->Now = &FakeNow;
}
