// Exceptions that escape a timer, a command or a slot end at the application's event dispatch:
// the operator gets a message panel line each time and the message box once per text, and the
// program goes on.
#include "Application.h"

#include <QAction>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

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
