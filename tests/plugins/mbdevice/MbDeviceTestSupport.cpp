/*
 * Gives a test its own folder of description files and loads them as entries whose script probes
 * have answered. A test creates the application first, since the wait runs the event loop, then
 * writes a file and loads its path.
 */
#include "MbDeviceTestSupport.h"

#include "WaitFor.h"

#include <QApplication>

#include <fstream>

namespace mbtest {

TDevFolder::TDevFolder() : m_dir(std::make_unique<QTemporaryDir>())
{
    Folder = m_dir->path().toStdString() + "/";
}

std::string TDevFolder::Write(const std::string& name, const std::string& text) const
{
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // its path is handed out.
    std::ofstream(Folder + name, std::ios::binary) << text;
    return Folder + name;
}

std::string Params(const std::string& inner, const std::string& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Params " + attributes + ">" + inner + "</Params></Dev>";
}

bool ProbesAnswered(const mbdev::TDeviceXML& entry, int ms)
{
    return vqxtest::WaitFor(
        [&entry] {
            for (mbdev::TDeviceBase* b : entry.Bases)
                if (!b->EnsureScriptProbed())
                    return false;
            return true;
        },
        ms);
}

std::unique_ptr<mbdev::TDeviceXML> LoadEntry(const std::string& path)
{
    auto e = std::make_unique<mbdev::TDeviceXML>();
    if (!e->Load(path))
        return nullptr;
    // The scripts' probes answer beside the main thread: the loaded entry is used with them.
    if (!ProbesAnswered(*e))
        return nullptr;
    return e;
}

void EnsureApp()
{
    // QApplication keeps references to argc and argv, so they must be static.
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

}  // namespace mbtest
