#include "Application.h"

#include "Formmsg.h"
#include "MemoryRoom.h"
#include "Tracedaq.h"

#include <QMetaObject>

#include <exception>

namespace vqx::app {

TVqxApplication::TVqxApplication(int& argc, char** argv) : QApplication(argc, argv) { FitPool(); }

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
