// Exceptions that escape a timer, a command or a slot end at the application's event dispatch:
// the operator gets a message panel line each time and the message box once per text, and the
// program goes on.
#include "AddressRoom.h"
#include "Application.h"
#include "MemoryRoom.h"
#include "WaitFor.h"

#include <QAction>
#include <QLinearGradient>
#include <QPainter>
#include <QThreadPool>
#include <QWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Qt's widget library is built without exception cleanups: the guard that QAction::activate
// holds is not released when an exception passes it. That is Qt's, not ours.
struct TQtLeaksAllowed {
    explicit TQtLeaksAllowed(bool on) : On(on)
    {
#if defined(__SANITIZE_ADDRESS__)
        if (On)
            __lsan_disable();
#endif
    }
    ~TQtLeaksAllowed()
    {
#if defined(__SANITIZE_ADDRESS__)
        if (On)
            __lsan_enable();
#endif
    }
    bool On;
};

}  // namespace

using vqx::app::TVqxApplication;

TEST(Application, ExceptionsEscapingTimersCommandsAndSlotsAreShownAndTheProgramGoesOn)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    TVqxApplication app(argc, argv);
    QStringList lines, boxes;
    app.OnStatus = [&](const QString& t) { lines << t; };
    app.ShowBox = [&](const QString& t) { boxes << t; };

    QAction command;
    QObject::connect(&command, &QAction::triggered, [] { throw std::runtime_error("command failed"); });
    QObject sender;
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString line;
        bool throughWidgets = false;
    } cases[] = {
        {"timer", [] { QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); }); },
         "Exception : timer failed"},
        {"same timer again", [] { QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); }); },
         "Exception : timer failed"},
        {"command", [&] { QMetaObject::invokeMethod(&command, "trigger", Qt::QueuedConnection); },
         "Exception : command failed", true},
        {"slot, not a std::exception", [&] { QMetaObject::invokeMethod(&sender, [] { throw 42; }, Qt::QueuedConnection); },
         "Exception : "},
    };
    int caught = app.CaughtCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        {
            TQtLeaksAllowed allowed(c.throughWidgets);
            c.raise();
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();  // the box is shown after the failed dispatch unwound
        EXPECT_EQ(app.CaughtCount(), ++caught);
        EXPECT_EQ(lines, QStringList{c.line});
    }
    EXPECT_EQ(boxes, (QStringList{"Exception : timer failed", "Exception : command failed", "Exception : "}))
        << "one box per text, not one per repeat";

    // Still dispatching.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

// A window of many large fills: the raster engine splits each over the global pool's threads and
// waits for them.
class TFillWindow : public QWidget {
public:
    int Painted = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(20, 40, 200, 180));
        g.setColorAt(1, QColor(220, 120, 10, 160));
        for (int i = 0; i < 4; ++i)
            p.fillRect(rect().adjusted(i, i, -i, -i), g);
        ++Painted;
    }
};

// Under an address-space limit that leaves room for one pool thread, a machine's worth of pool
// threads cannot start: the window's paints must still end, not wait for a thread that never runs.
TEST(Application, PaintsEndUnderAnAddressSpaceLimit)
{
    VQX_EXPECT_CASE_PASSES("Application.DISABLED_PaintsEndUnderAnAddressSpaceLimitInAFreshProcess", {}, 120);
}

TEST(Application, DISABLED_PaintsEndUnderAnAddressSpaceLimitInAFreshProcess)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    TVqxApplication app(argc, argv);
    // As on a machine of many cores.
    QThreadPool::globalInstance()->setMaxThreadCount(16);
    TFillWindow w;
    w.resize(1600, 1200);
    // Room for the reserve and one thread's stack, not for the threads the pool may start.
    vqxtest::TAddressGrowthLimit limit(vqx::kMemoryReserve + (8LL << 20));
    ASSERT_TRUE(limit.Set);
    // The pool is fitted at most every 100 ms: the fits after that meet the limit set now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    w.show();
    for (int i = 0; i < 10; ++i) {
        w.update();
        QCoreApplication::processEvents();
    }
    EXPECT_GE(w.Painted, 1);
}

namespace {

// An application of its own that catches the end signals, with the wake-ups it was given in order.
struct TSignalCatchingApp {
    int Argc = 1;
    char Arg0[5] = "test";
    char* Argv[2] = {Arg0, nullptr};
    TVqxApplication App{Argc, Argv};
    bool Caught = App.CatchEndSignals();
    std::vector<int> Woken;
    TSignalCatchingApp()
    {
        QObject::connect(&App, &TVqxApplication::EndRequested, &App, [this](int s) { Woken.push_back(s); });
    }
};

}  // namespace

// SIGTERM, SIGHUP and SIGINT, from the main thread or another one, end nothing by themselves:
// each wakes the main thread once, where EndRequested names it; one that comes again while the
// program closes is one more wake-up. Once the application goes, the system's handling is back.
TEST(Application, EndSignalsWakeTheMainThreadOnceEachAndEndNothingByThemselves)
{
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    {
        TSignalCatchingApp catching;
        ASSERT_TRUE(catching.Caught);
        std::vector<int>& woken = catching.Woken;
        struct Case {
            int Signal;
            const char* Reason;
            bool FromWorker;
        };
        const Case cases[] = {{SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", true}, {SIGINT, "SIGINT", false},
                              {SIGTERM, "SIGTERM", true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Reason);
            woken.clear();
            if (c.FromWorker)
                std::thread([&] { kill(getpid(), c.Signal); }).join();
            else
                raise(c.Signal);
            ASSERT_TRUE(vqxtest::WaitFor([&] { return !woken.empty(); }, 60000));
            vqxtest::RunPosted();
            EXPECT_EQ(woken, std::vector<int>{c.Signal});
            EXPECT_EQ(TVqxApplication::EndReason(c.Signal), c.Reason);
        }
        // Two before the main thread looks: two wake-ups, in order.
        woken.clear();
        raise(SIGTERM);
        raise(SIGHUP);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return woken.size() == 2; }, 60000));
        EXPECT_EQ(woken, (std::vector<int>{SIGTERM, SIGHUP}));
        EXPECT_EQ(TVqxApplication::EndReason(0), "the desktop session ends");
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A program started with SIGHUP or SIGINT ignored (nohup, a script's "&") keeps them ignored: they
// wake nothing and end nothing. SIGTERM ends it even when it was started ignored too (a wrapper's
// trap '' TERM): the desktop's and the service manager's end is never lost. Once the application
// goes, each is as it was at the start.
TEST(Application, EndSignalsStartedIgnoredStayIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction hupBefore {}, intBefore {}, termBefore {};
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &hupBefore), 0);
    ASSERT_EQ(sigaction(SIGINT, &ignore, &intBefore), 0);
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &termBefore), 0);
    {
        TSignalCatchingApp catching;
        ASSERT_TRUE(catching.Caught);
        std::vector<int>& woken = catching.Woken;
        // The pipe keeps the order: a caught SIGHUP or SIGINT would come before the SIGTERM.
        raise(SIGHUP);
        raise(SIGINT);
        raise(SIGTERM);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return !woken.empty(); }, 60000));
        vqxtest::RunPosted();
        EXPECT_EQ(woken, std::vector<int>{SIGTERM});
    }
    for (const int s : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(s, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << strsignal(s);
    }
    sigaction(SIGHUP, &hupBefore, nullptr);
    sigaction(SIGINT, &intBefore, nullptr);
    sigaction(SIGTERM, &termBefore, nullptr);
}

// Qt's X11 platform says "The X11 connection broke" just before it ends the program at once: on
// that word, on the main thread, the application's display-loss hook runs, once; other words, and
// that word from another thread, run nothing. The word still reaches the handler before.
TEST(Application, TheX11PlatformsWordOfABrokenConnectionRunsTheDisplayLossHookOnce)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    static QStringList passedOn;
    passedOn.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { passedOn << text; });
    {
        TVqxApplication app(argc, argv);
        int lost = 0;
        app.OnDisplayLost = [&lost] { ++lost; };
        app.CatchDisplayLoss();
        qWarning("QXcbConnection: XCB error: 3 (BadWindow)");
        qDebug("The X11 connection broke (error 1). Did the X11 server die?");
        std::thread([] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }).join();
        EXPECT_EQ(lost, 0);
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        EXPECT_EQ(lost, 1);
        qWarning("The X11 connection broke: I/O error (code 1)");
        EXPECT_EQ(lost, 1) << "once";
        EXPECT_EQ(passedOn.filter("The X11 connection broke").size(), 4);
        EXPECT_EQ(passedOn.filter("QXcbConnection").size(), 1);
    }
    // The application's end puts the handler before back.
    passedOn.clear();
    qWarning("after");
    EXPECT_EQ(passedOn, QStringList{"after"});
    qInstallMessageHandler(before);
}
