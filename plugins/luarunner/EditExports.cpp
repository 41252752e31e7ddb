// The editor library's three exports: the editor opens on the caller's (main) thread and returns.
#include "FormLuaEdit.h"

#include <QFile>
#include <QPointer>

namespace {

QPointer<luarun::TfrmLuaEdit> g_editor;

void Run(const QString& text, const QString& path)
{
    if (g_editor)  // one editor at a time
        return;
    // Opened without waiting; the editor goes when closed.
    g_editor = new luarun::TfrmLuaEdit(text, path);
    g_editor->setAttribute(Qt::WA_DeleteOnClose);
    g_editor->open();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void EditLuaScriptText(const char* text)
{
    Run(QString::fromUtf8(text ? text : ""), QString());
}

extern "C" __attribute__((visibility("default"))) void EditLuaScriptFile(const char* path)
{
    QFile f(QString::fromUtf8(path ? path : ""));
    if (!path || !f.open(QIODevice::ReadOnly))
        return;
    Run(QString::fromUtf8(f.readAll()), f.fileName());
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaSynEdit() { delete g_editor.data(); }
