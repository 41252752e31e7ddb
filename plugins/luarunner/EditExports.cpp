// The editor library's three exports: the editor opens on the caller's (main) thread and returns.
#include "FormLuaEdit.h"
#include "ScriptRecords.h"

#include <QPointer>

#include <string>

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
    // A regular file of a script's size only, read without blocking on the main thread.
    std::string text, why;
    if (!path || !luarun::ReadScriptFile(path, text, why))
        return;
    Run(QString::fromStdString(text), QString::fromUtf8(path));
}

extern "C" __attribute__((visibility("default"))) void DeleteLuaSynEdit() { delete g_editor.data(); }
