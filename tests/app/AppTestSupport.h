#pragma once
// A throw-away program folder laid out like an installed copy, for tests of the main program.
#include "ProgramFolder.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <string>

namespace apptest {

class TProgramFolder {
public:
    TProgramFolder()
    {
        QDir(m_dir.path()).mkpath("Plugin");
        QDir(m_dir.path()).mkpath("lang");
        vqx::SetProgramFolder(Path());
    }
    ~TProgramFolder() { vqx::SetProgramFolder(""); }

    std::string Path() const { return m_dir.path().toStdString() + "/"; }
    QString QPath() const { return m_dir.path() + "/"; }

    // Copies a fixture library of the build into Plugin/.
    void AddFixture(const QString& file) const
    {
        QFile::copy(QStringLiteral(VQX_FIXTURE_DIR "/") + file, QPath() + "Plugin/" + file);
    }
    // Copies a built library of the program folder (a path under bin/, "Plugin/VqxRgraph.rpu") to
    // the same place here, with the program folder's shared libraries beside it, which it finds
    // relative to itself as in any copy of the program folder.
    bool AddProgramLibrary(const QString& relative) const
    {
        for (const char* lib : {"libVqxreadMap.so", "libVqxmbModel.so"}) {
            const QString to = QPath() + lib;
            if (!QFileInfo::exists(to) && !QFile::copy(QStringLiteral(VQX_BIN_DIR "/") + lib, to))
                return false;
        }
        return QFile::copy(QStringLiteral(VQX_BIN_DIR "/") + relative, QPath() + relative);
    }
    void AddLanguages() const
    {
        for (const char* f : {"English.lang", "Korean.lang"})
            QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/lang/") + f, QPath() + "lang/" + f);
    }
    void Write(const QString& relative, const QByteArray& bytes) const
    {
        QFile f(QPath() + relative);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QByteArray Read(const QString& relative) const
    {
        QFile f(QPath() + relative);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

using vqxtest::WaitFor;

// Closes a main window as the operator does, answering "Don't Save" to an unsaved project.
template <class TMainWindow>
void CloseWithoutSaving(TMainWindow& w)
{
    w.AskChoice = [](const QString&, const QString&, const QString&, const QString&, auto done) { done(5); };
    bool can = false;
    w.FormCloseQuery(can);
}

}  // namespace apptest
