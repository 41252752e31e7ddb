// Where windows open beside the main window's own: the time tool and the two record viewers on
// the screen, a page opened from its row in the workspace; on a screen of 1600 x 1000 with window
// frames, as the operator's desktop has them.
#include "MainWindowTestSupport.h"
#include "PinzLoader.h"

#include <QScreen>
#include <QScrollBar>

using namespace shelltest;

// The offscreen platform's screen for this program (GuiTestMain reads it).
const char* VqxTestScreenConfig() { return VQX_SOURCE_DIR "/tests/app/shell/screen_1600x1000.json"; }

namespace {

// A record viewer library loaded and connected as the record-memory backup page does.
struct TViewer {
    TModuleHandle Module = nullptr;
    TDeletePinzInstance Destroy = nullptr;
    TPinzVqx* Instance = nullptr;

    explicit TViewer(const char* file)
    {
        Module = PINZ_LoadDll((QStringLiteral(VQX_PLUGIN_DIR "/Prop/") + file).toStdString().c_str());
        if (!Module)
            return;
        Destroy = PinzDeleteFunc;
        Instance = PinzCreateFunc(QCoreApplication::instance(), nullptr, tntStandAlone, false, nullptr);
        if (!Instance)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w))
                SendPinzCode(Instance, SP_MAIN_FORM, w);
        Instance->Connect(nullptr);
    }
    ~TViewer()
    {
        if (Instance) {
            Instance->Disconnect();
            Destroy(Instance);
        }
        FreeDllHandle(&Module);
    }
};

QWidget* ShownWindow(const char* name)
{
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == name && t->isVisible())
            return t;
    return nullptr;
}

QRect GlobalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

}  // namespace

// The time tool and both record viewers open on the screen, clear of each other and of the main
// window's caption, menu and tool bars; where the screen has room beside the main window, clear
// of the main window too. A main window over the whole screen leaves them its bars.
TEST_F(MainWindowTest, TheTimeToolAndTheRecordViewersOpenOnTheScreenClearOfTheCommandsAndEachOther)
{
    QDir(folder.QPath()).mkpath("Tools");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VQX_BIN_DIR "/Tools/Vqx_TimeTool.so"), folder.QPath() + "Tools/Vqx_TimeTool.so"));
    for (const bool wholeScreen : {false, true}) {
        SCOPED_TRACE(wholeScreen ? "a main window over the whole screen" : "a main window of 900 x 560 at the corner");
        auto w = Start();
        QScreen* screen = w->screen();
        ASSERT_NE(screen, nullptr);
        const QRect available = screen->availableGeometry();
        ASSERT_GE(available.width(), 1600) << "the program's screen configuration was not read";
        if (wholeScreen) {
            w->showMaximized();
        } else {
            w->move(available.topLeft());
            w->resize(900, 560);
        }
        ASSERT_TRUE(apptest::WaitFor([&] {
            QCoreApplication::processEvents();
            return wholeScreen ? w->frameGeometry().width() >= available.width() - 10 : w->width() == 900;
        }));
        w->findChild<QAction*>("actTimeUtil")->trigger();
        TViewer grid("Vqxzt8RecData.pop");
        TViewer graph("Vqxzt8RecGraph.pop");
        QCoreApplication::processEvents();
        const std::vector<std::pair<const char*, QWidget*>> windows{
            {"time tool", ShownWindow("frmTime")}, {"grid viewer", ShownWindow("frmSpreadView")},
            {"graph viewer", ShownWindow("frmGraph")}};
        std::vector<std::pair<const char*, QRect>> bars;
        bars.emplace_back("menu bar", GlobalRect(w->menuBar()));
        for (QToolBar* bar : w->findChildren<QToolBar*>())
            if (bar->isVisible())
                bars.emplace_back("tool bar", GlobalRect(bar));
        bars.emplace_back("caption", QRect(w->frameGeometry().topLeft(), QPoint(w->frameGeometry().right(), w->y() - 1)));
        // The time tool belongs to the main window: a click there never hides it behind.
        QWidget* tool = ShownWindow("frmTime");
        ASSERT_TRUE(tool && tool->windowHandle());
        EXPECT_EQ(tool->windowHandle()->transientParent(), w->windowHandle());
        for (size_t i = 0; i < windows.size(); ++i) {
            SCOPED_TRACE(windows[i].first);
            ASSERT_NE(windows[i].second, nullptr);
            const QRect frame = windows[i].second->frameGeometry();
            EXPECT_TRUE(available.contains(frame)) << Text(frame);
            for (const auto& [name, bar] : bars)
                EXPECT_FALSE(frame.intersects(bar)) << Text(frame) << " over the " << name << " " << Text(bar);
            if (!wholeScreen) {
                EXPECT_FALSE(frame.intersects(w->frameGeometry())) << Text(frame) << " over the main window";
            }
            for (size_t j = i + 1; j < windows.size(); ++j) {
                if (windows[j].second) {
                    EXPECT_FALSE(frame.intersects(windows[j].second->frameGeometry()))
                        << Text(frame) << " over the " << windows[j].first << " "
                        << Text(windows[j].second->frameGeometry());
                }
            }
        }
        w->findChild<QAction*>("actTimeUtil")->trigger();
        Close(*w);
    }
}

// A page opened from its row (the display-unit page, as its device unit hands it to the host)
// while the screens take every place the workspace shows: it opens in view, on the screen, over
// no screen; the workspace scrolls to it. With room in view it opens there without a scroll.
TEST_F(MainWindowTest, APageOpenedFromItsRowOpensInViewOverNoScreen)
{
    ASSERT_TRUE(folder.AddProgramLibrary("Plugin/VqxRgraph.rpu"));
    for (const bool viewFull : {true, false}) {
        SCOPED_TRACE(viewFull ? "a screen fills the view" : "room in view");
        auto w = Start();
        w->move(0, 0);
        w->resize(1200, 800);
        QCoreApplication::processEvents();
        TScrollBox* box = w->WorkSpaces->GetBox(0);
        const QSize seen = box->viewport()->size();
        const QSize screenSize = viewFull ? seen : QSize(300, 200);
        folder.Write("full.dqp", QByteArray::fromStdString(
                                     "<Veltrisan><Project><General/><System/><WorkSpace WorkSpaceNum=\"1\"><WorkSpace>Main"
                                     "</WorkSpace></WorkSpace><UIList><UI TabIndex=\"0\"><ID>1002</ID><Caption>Trend"
                                     "</Caption><Height>" + std::to_string(screenSize.height()) + "</Height><Width>" +
                                     std::to_string(screenSize.width()) +
                                     "</Width><Left>0</Left><Top>0</Top><LeftMin>0.00</LeftMin><LeftMax>10.00</LeftMax>"
                                     "</UI></UIList><Layout/></Project></Veltrisan>"));
        w->OpenProjectFile(folder.QPath() + "full.dqp");
        QCoreApplication::processEvents();
        ASSERT_EQ(w->Project->Screens().size(), 1u);
        QWidget* screenWindow = nullptr;
        for (QWidget* s : box->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (s->inherits("TFormRUI"))
                screenWindow = s;
        ASSERT_NE(screenWindow, nullptr);

        TModuleHandle module = PINZ_LoadDll(VQX_PLUGIN_DIR "/Prop/VqxQPXsetProp.pop");
        ASSERT_NE(module, nullptr);
        const TDeletePinzInstance destroy = PinzDeleteFunc;
        TPinzVqx* page = PinzCreateFunc(QCoreApplication::instance(), nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(page, nullptr);
        w->Project->OnRuiAdded(page, 1);
        QCoreApplication::processEvents();
        QWidget* pageWindow = nullptr;
        for (QWidget* s : box->Canvas()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (s->inherits("TFormRUI") && s != screenWindow)
                pageWindow = s;
        ASSERT_NE(pageWindow, nullptr);
        const auto inViewport = [&] { return QRect(pageWindow->mapTo(box->viewport(), QPoint(0, 0)), pageWindow->size()); };
        // The workspace scrolls once its scroll bars have taken their room.
        EXPECT_TRUE(apptest::WaitFor(
            [&] { return QRect(QPoint(0, 0), box->viewport()->size()).contains(inViewport()); }, 60000))
            << inViewport().x() << "," << inViewport().y()
            << " in a view of " << box->viewport()->width() << "x" << box->viewport()->height() << ", page at "
            << pageWindow->x() << "," << pageWindow->y() << ", screen " << screenWindow->width() << "x"
            << screenWindow->height() << ", canvas " << box->Canvas()->width() << "x" << box->Canvas()->height();
        EXPECT_TRUE(w->screen()->availableGeometry().contains(QRect(pageWindow->mapToGlobal(QPoint(0, 0)), pageWindow->size())));
        EXPECT_FALSE(pageWindow->geometry().intersects(screenWindow->geometry()));
        if (!viewFull) {
            EXPECT_EQ(box->horizontalScrollBar()->value(), 0);
            EXPECT_EQ(box->verticalScrollBar()->value(), 0);
        }

        // The page's window closes: the host lets it go, and its owner (here the test) frees it.
        w->Project->OnRuiClose(page, 1);
        ASSERT_TRUE(apptest::WaitFor([&] { return !w->Project->IsScreenInTree(page); }));
        destroy(page);
        FreeDllHandle(&module);
        w->Projects->Modified = false;
        Close(*w);
    }
}
