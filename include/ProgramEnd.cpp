/*
 * Keeps functions to be called at the program's end as child objects of the application object,
 * each calling its function from its destructor. Deleting a hook is thus the single way its
 * function runs, whether through EndLibraryThreads or the application's destruction, and it cannot
 * run twice.
 */
#include "ProgramEnd.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QVariant>

#include <cstdint>

namespace vqx {

namespace {

const char* const kHookName = "vqxProgramEnd";
const char* const kEndProperty = "vqxEnd";

// Calls its end when deleted: by EndLibraryThreads, or with the application object.
class TEndHook : public QObject {
public:
    TEndHook(void (*end)(), QObject* app) : QObject(app), FEnd(end)
    {
        setObjectName(kHookName);
        // The address is kept as a property so that AtProgramEnd can spot a repeat through plain
        // QObject calls, without casting to TEndHook.
        setProperty(kEndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(end)));
    }
    ~TEndHook() override
    {
        if (FEnd)
            FEnd();
    }

private:
    void (*FEnd)();
};

QList<QObject*> Hooks(QCoreApplication* app)
{
    return app->findChildren<QObject*>(kHookName, Qt::FindDirectChildrenOnly);
}

}  // namespace

void AtProgramEnd(void (*end)())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !end)
        return;
    const quintptr key = reinterpret_cast<quintptr>(end);
    for (QObject* hook : Hooks(app))
        if (hook->property(kEndProperty).value<quintptr>() == key)
            return;
    new TEndHook(end, app);
}

void EndLibraryThreads()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Deleting a hook removes it from the application's children, so the loop walks this separate
    // list, backwards from the newest.
    const QList<QObject*> hooks = Hooks(app);
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        delete *it;
}

}  // namespace vqx
