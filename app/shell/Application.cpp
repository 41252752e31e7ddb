#include "Application.h"

#include "Formmsg.h"
#include "Tracedaq.h"

#include <QMetaObject>

#include <exception>

namespace vqx::app {

TVqxApplication::TVqxApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QString TVqxApplication::ExceptionText(const QString& message) { return "Exception : " + message; }

bool TVqxApplication::notify(QObject* receiver, QEvent* event)
{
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
