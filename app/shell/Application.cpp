#include "Application.h"

#include "Formmsg.h"
#include "MemoryRoom.h"
#include "Tracedaq.h"

#include <QMetaObject>
#include <QSocketNotifier>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vqx::app {

namespace {
// The pipe's end the handler writes to; -1 while none.
volatile std::sig_atomic_t g_endSignalFd = -1;
constexpr int kEndSignals[3] = {SIGTERM, SIGHUP, SIGINT};

// Runs in the signal's context: a write(2) is all it does (async-signal-safe), errno kept.
extern "C" void OnEndSignal(int signal)
{
    const int saved = errno;
    const int fd = g_endSignalFd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe holds enough wake-ups already.
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

// The application whose OnDisplayLost hears of a broken X connection, and the handler before ours.
TVqxApplication* g_displayApp = nullptr;
std::thread::id g_mainThread;  // the thread that watches: the application's
QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_displayLost{false};

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    // Qt's words, from its event processing and from Xlib's error handler, just before exit(1).
    TVqxApplication* app = g_displayApp;
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) && app &&
        std::this_thread::get_id() == g_mainThread && !g_displayLost.exchange(true) && app->OnDisplayLost)
        app->OnDisplayLost();
}
}  // namespace

TVqxApplication::TVqxApplication(int& argc, char** argv) : QApplication(argc, argv) { FitPool(); }

TVqxApplication::~TVqxApplication()
{
    if (FDisplayWatched) {
        qInstallMessageHandler(g_previousHandler);
        g_displayApp = nullptr;
    }
    if (!FSignalsCaught)
        return;
    // Everything is written by now: the system's own handling comes back before the pipe goes.
    for (int i = 0; i < 3; ++i)
        sigaction(kEndSignals[i], &FOldActions[i], nullptr);
    g_endSignalFd = -1;
    delete FSignalNotifier;
    ::close(FSignalPipe[0]);
    ::close(FSignalPipe[1]);
}

bool TVqxApplication::CatchEndSignals()
{
    if (FSignalsCaught)
        return true;
    if (::pipe2(FSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    FSignalNotifier = new QSocketNotifier(FSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignalNotifier, &QSocketNotifier::activated, this, &TVqxApplication::ReadEndSignals);
    g_endSignalFd = FSignalPipe[1];
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts go on (a file write, a wait of a worker).
    action.sa_flags = SA_RESTART;
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        // A hang-up or a Ctrl+C the program was started with ignored (nohup, a script's "&")
        // stays ignored: whoever started it asked that those meant for the shell not end it.
        // SIGTERM is the desktop's and the service manager's end: it always ends the program.
        if (sigaction(kEndSignals[i], nullptr, &FOldActions[i]) != 0) {
            all = false;
            continue;
        }
        if (kEndSignals[i] != SIGTERM && FOldActions[i].sa_handler == SIG_IGN &&
            !(FOldActions[i].sa_flags & SA_SIGINFO))
            continue;
        all = sigaction(kEndSignals[i], &action, nullptr) == 0 && all;
    }
    FSignalsCaught = true;
#if QT_CONFIG(sessionmanager)
    // The session asks its programs to keep their data before it ends them.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit EndRequested(0); });
#endif
    return all;
}

void TVqxApplication::CatchDisplayLoss()
{
    if (FDisplayWatched)
        return;
    FDisplayWatched = true;
    g_displayApp = this;
    g_mainThread = std::this_thread::get_id();
    g_previousHandler = qInstallMessageHandler(OnQtMessage);
}

QString TVqxApplication::EndReason(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case 0: return "the desktop session ends";
    default: return "signal " + QString::number(signal);
    }
}

void TVqxApplication::ReadEndSignals()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(FSignalPipe[0], numbers, sizeof numbers);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit EndRequested(numbers[i]);
    }
}

void TVqxApplication::FitPool()
{
    // The raster engine's paints wait for the pool threads they start: under an address-space
    // limit the pool takes no more threads than still fit, so a paint never waits for one that
    // cannot start. Not more often than every 100 ms; without a limit this only reads the limit.
    const auto now = std::chrono::steady_clock::now();
    if (FPoolFitted.time_since_epoch().count() != 0 && now - FPoolFitted < std::chrono::milliseconds(100))
        return;
    FPoolFitted = now;
    vqx::FitPoolToAddressSpace();
}

QString TVqxApplication::ExceptionText(const QString& message) { return "Exception : " + message; }

bool TVqxApplication::notify(QObject* receiver, QEvent* event)
{
    // Every road to a paint: a window's update, its first show and a widget's own paint.
    const QEvent::Type type = event->type();
    if (type == QEvent::UpdateRequest || type == QEvent::Expose || type == QEvent::Paint)
        FitPool();
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(QString::fromUtf8(e.what()));
    } catch (...) {
        Report(QString());
    }
    return false;
}

void TVqxApplication::Report(const QString& message)
{
    ++FCaught;
    const QString text = ExceptionText(message);
    TRACE_PLACE("TVqxApplication::notify", "Application");
    TraceMessage(4, "%s", text.toUtf8().constData());
    if (OnStatus)
        OnStatus(text);
    if (FBoxShown.contains(text))
        return;
    FBoxShown.insert(text);
    // Shown once the dispatch that failed has unwound, not from inside it.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (ShowBox)
                ShowBox(text);
            else
                OpenMsgNotify(text.toStdString(), "OK", this);
        },
        Qt::QueuedConnection);
}

}  // namespace vqx::app
