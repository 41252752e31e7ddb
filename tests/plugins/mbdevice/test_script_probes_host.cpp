// A description's script probe over the real plug-ins, loaded as the program loads them (the host's
// plug-in manager, RTLD_LOCAL, the version map): the device plug-in and the unit plug-in it loads
// share the one description model, so an answer one of them takes is taken for both.
#include "ClsPinzMgr.h"
#include "FormMySystem.h"
#include "LinkData.h"
#include "ProgramFolder.h"
#include "ScriptTimeLimit.h"
#include "Tracedaq.h"
#include "WaitFor.h"

#include <pugixml.hpp>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

using namespace vqx::app;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A script worker that is a child of this process and more than its exit status; -1 when none is.
pid_t FindWorker()
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
        if (!f)
            continue;
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* close = std::strrchr(buf, ')');
        int ppid = 0;
        if (n > 0 && close && std::strstr(buf, "(VqxLuaWorker)") && std::sscanf(close + 2, "%*c %d", &ppid) == 1 &&
            ppid == getpid() && close[2] != 'Z')
            found = static_cast<pid_t>(std::atoi(e->d_name));
    }
    closedir(proc);
    return found;
}

// A script worker, a child of this process, is running (or held stopped).
bool WorkerRuns() { return FindWorker() > 0; }

// Looks, on a thread of its own, for the probe's worker from before the load that starts it, and
// holds it stopped as soon as it shows: the probe is then under way for as long as the case needs,
// whatever the machine's speed. Lets it go on when told, and at its end.
class TWorkerHold {
public:
    TWorkerHold()
        : m_look([this] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              while (!m_quit && std::chrono::steady_clock::now() < end) {
                  const pid_t w = FindWorker();
                  if (w > 0 && kill(w, SIGSTOP) == 0) {
                      m_held = w;
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~TWorkerHold()
    {
        m_quit = true;
        Release();
    }
    TWorkerHold(const TWorkerHold&) = delete;
    TWorkerHold& operator=(const TWorkerHold&) = delete;
    // The worker held stopped, once the look has ended; -1 when none showed within its bound.
    pid_t Held()
    {
        if (m_look.joinable())
            m_look.join();
        return m_held;
    }
    void Release()
    {
        if (Held() > 0 && !m_released)
            kill(m_held, SIGCONT);
        m_released = true;
    }

private:
    std::atomic<bool> m_quit{false};
    std::atomic<pid_t> m_held{-1};
    bool m_released = false;
    std::thread m_look;
};

// Waits (bounded) for cond without running the event loop: what is posted to the main thread stays
// posted.
bool HoldFor(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The match's steps grow with the square of the length: 3000 is about a fifth of a second of
// processor time with AddressSanitizer, far more than the look that finds the probe's worker and
// holds it stopped (within a few ms of its start); the probe's worker runs at the lowest priority,
// so a busy machine gives it little of a core, and what it needs must stay small.
constexpr int kSlowMatchLength = 3000;

// A program folder of the real plug-ins this build made, with two descriptions of the sample meter:
// one carrying a script whose load takes seconds (the connect comes while it runs), one without.
struct TProgram {
    QTemporaryDir Dir;
    std::string Folder;
    TProgram()
    {
        Folder = Dir.path().toStdString() + "/";
        namespace fs = std::filesystem;
        fs::create_directories(Folder + "Plugin");
        fs::create_directories(Folder + "Device");
        for (const char* lib : {"Vqxtcpip.so", "Vqxmodbusmaster.so", "VqxmbDevice.so", "VqxmbUnit.so", "Vqxdaqpin.so",
                                "Vqx_LuaRunner.so"})
            fs::create_symlink(std::string(VQX_PLUGIN_DIR) + "/" + lib, Folder + "Plugin/" + lib);
        fs::create_symlink(std::string(VQX_BIN_DIR) + "/VqxLuaWorker", Folder + "VqxLuaWorker");
        // The plug-ins find the model library beside the program folder they are loaded from.
        fs::create_symlink(std::string(VQX_BIN_DIR) + "/libVqxmbModel.so", Folder + "libVqxmbModel.so");
        const std::string meter = ReadAll(std::string(VQX_BIN_DIR) + "/Device/GenericMeter.dev");
        // One long call into the library's matcher: seconds of processor time within the call's limit
        // (the case's), and no instruction of the script's own counted meanwhile.
        const std::string script = "local s = string.rep('a', " + std::to_string(kSlowMatchLength) +
                                   ")\nlocal hit = s:find('^.-.-b')\n"
                                   "function io_data(reply, model) return {{true, 7}} end\n";
        std::string scripted = meter;
        const size_t end = scripted.rfind("</Params>");
        scripted.insert(end, "<LUA>" + QByteArray::fromStdString(script).toBase64().toStdString() + "</LUA>");
        std::ofstream(Folder + "Device/scripted.dev", std::ios::binary) << scripted;
        std::ofstream(Folder + "Device/plain.dev", std::ios::binary) << meter;
        vqx::SetProgramFolder(Folder);
    }
    ~TProgram() { vqx::SetProgramFolder({}); }
};

std::string Project(quint16 port)
{
    const auto device = [](int did, const char* file, int address) {
        return "<Node ID=\"8\" PID=\"1\" DID=\"" + std::to_string(did) + "\"><Property><Device File=\"" + file +
               "\"><Unit Address=\"" + std::to_string(address) + "\"/></Device></Property></Node>";
    };
    return "<System><Node ID=\"1\" PID=\"-1\" DID=\"0\"><Property><SocketType>1</SocketType>"
           "<Address>127.0.0.1</Address><Port>" +
           std::to_string(port) + "</Port><TimeOut>2000</TimeOut></Property><Node ID=\"2\" PID=\"0\" DID=\"1\"><Property/>" +
           device(2, "scripted.dev", 1) + device(4, "plain.dev", 2) + "</Node></Node></System>";
}

}  // namespace

// A probe that has ended with its answer not yet taken (its event still posted), Run: the unit
// plug-in takes the answer at its start. Then the description goes (its device deleted, or the
// project opened again) and the line connects again: the connect's look at the answers still due
// (the device plug-in's) finds nothing of the freed description. Under AddressSanitizer a freed
// description reached is a report and the end of the program.
TEST(ScriptProbesHost, AnAnswerTheUnitPluginTookIsTakenForTheDevicePluginToo)
{
    const TProgram program;
    const vqxtest::TScriptTimeLimit timeLimit(60000);
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    // Connections are taken and never answered: every unit's check stays under way.
    std::vector<QTcpSocket*> accepted;
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = peer.nextPendingConnection())
            accepted.push_back(s);
    });
    TTList<TPinzLoadFiles> plugins;
    for (auto [type, name] : std::initializer_list<std::pair<int, const char*>>{
             {1, "Vqxtcpip"}, {2, "Vqxmodbusmaster"}, {8, "VqxmbDevice"}, {200, "Vqxdaqpin"}})
        plugins.Add({type, std::string(name) + ".so", name, tntDeviceTree, nullptr});
    std::vector<std::string> panel;
    TWzTrace trace{TWzTrace::Receiver(
        [](void* lines, const char* line) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
        &panel)};
    const std::string xml = Project(peer.serverPort());
    for (const char* freed : {"a delete of its device", "the project opened again"}) {
        SCOPED_TRACE(freed);
        panel.clear();
        TfrmMySystem form(nullptr, program.Folder + "Plugin/");
        form.Editor->PluginList = &plugins;
        form.Editor->DeviceFolder = program.Folder + "Device/";
        form.Editor->TraceRecord.Trace = &trace;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        TWorkerHold hold;
        form.ReadXML(doc.child("System"));
        ASSERT_EQ(form.Tree.Roots().size(), 1u);
        ASSERT_EQ(form.Tree.Roots()[0]->Children.size(), 1u);
        TDevNode* master = form.Tree.Roots()[0]->Children[0].get();
        ASSERT_EQ(master->Children.size(), 2u);
        TDevNode* scripted = master->Children[0].get();
        ASSERT_EQ(scripted->Children.size(), 1u);
        ASSERT_GT(form.Tree.HostIOList.Count, 0);
        // Every point in the DAQ list: the units' runs poll them.
        for (TIOList* io : form.Tree.HostIOList)
            io->InDaqList = 1;

        // The probe runs beside the main thread; the line connects meanwhile. Its worker is held
        // stopped till the connect has returned, so that the connect comes while the probe is under
        // way whatever the machine's speed (a runner gives a stopped worker up only after the
        // call's share of time, minutes here).
        ASSERT_GT(hold.Held(), 0) << "the scripted description's probe started its worker";
        const bool connected = form.SetConnect(true);
        const bool underWay = WorkerRuns();
        hold.Release();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(underWay) << "the probe is still under way at the connect";
        // The probe ends (its worker with its runner); its answer's event stays posted: no event
        // loop runs till the run. The answer is set as the runner goes. A worker at the lowest
        // priority on a busy machine gets little of a core: the bound only stops a hang.
        ASSERT_TRUE(HoldFor([] { return !WorkerRuns(); }, 600000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(form.SetDAQRun(true, drtAcquire));
        // Both units' plug-ins ran: each point got its sample map.
        for (const TIOList* io : form.Tree.HostIOList)
            EXPECT_NE(io->MapWriter, nullptr) << io->SourceName;
        for (const std::string& line : panel)
            EXPECT_EQ(line.find("the run waits"), std::string::npos)
                << "the unit plug-in's run took the ended probe's answer: " << line;
        vqxtest::RunPosted();

        form.SetDAQRun(false, drtAcquire);
        form.SetConnect(false);
        vqxtest::RunPosted();
        if (std::strcmp(freed, "a delete of its device") == 0) {
            form.DeleteNodes({scripted});
            ASSERT_EQ(master->Children.size(), 1u);
        } else {
            form.Clear();
            pugi::xml_document again;
            ASSERT_TRUE(again.load_string(xml.c_str()));
            form.ReadXML(again.child("System"));
            ASSERT_EQ(form.Tree.Roots().size(), 1u);
        }
        vqxtest::RunPosted();
        // The connect takes the answers still due: none of them is the freed description's.
        EXPECT_TRUE(form.SetConnect(true));
        vqxtest::RunPosted();
        form.SetConnect(false);
        form.Clear();
        vqxtest::RunPosted();
    }
}
