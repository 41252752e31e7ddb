// The program folder as one whole: what its programs and libraries link lies in it and is found
// relative to each file, so that a copied or moved folder works without the build tree; and a
// plug-in library that the loader refuses is named with the loader's reason.
#include "ChildProcess.h"
#include "ClsDeviceEditor.h"
#include "ClsDeviceTree.h"
#include "ClsPinzMgr.h"
#include "ClsRunUI.h"
#include "DynLib.h"
#include "ScopedEnv.h"
#include "Tracedaq.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace vqx::app;
namespace fs = std::filesystem;

namespace {

// The libraries beside the programs that plug-ins, screens and pages link.
const char* const kProgramLibraries[] = {"libVqxmbModel.so", "libVqxreadMap.so"};

std::string BuildDir() { return fs::path(VQX_BIN_DIR).parent_path().string(); }

bool IsElf(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Every ELF file under root (programs, libraries, plug-ins), relative to root, sorted.
std::vector<std::string> ElfFiles(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && IsElf(it->path()))
            out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// What a command writes to its standard output (and error), whole.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "(not run)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The bracketed values of readelf's dynamic-section lines of one tag ("NEEDED", "RUNPATH").
std::vector<std::string> DynamicValues(const std::string& readelf, const std::string& tag)
{
    std::vector<std::string> out;
    size_t at = 0;
    const std::string key = "(" + tag + ")";
    while ((at = readelf.find(key, at)) != std::string::npos) {
        const size_t open = readelf.find('[', at), close = readelf.find(']', open);
        if (open == std::string::npos || close == std::string::npos)
            break;
        out.push_back(readelf.substr(open + 1, close - open - 1));
        at = close;
    }
    return out;
}

bool Write(const int fd, const std::string& text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Makes this process's view of the mounts its own and lays an empty file system over folder,
// so that nothing under it can be reached. As root, or else as the root of a user namespace
// of its own where the kernel allows one.
bool HideFolder(const std::string& folder)
{
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const int s = open("/proc/self/setgroups", O_WRONLY);
        if (s >= 0) {
            Write(s, "deny");
            close(s);
        }
        const int u = open("/proc/self/uid_map", O_WRONLY);
        const int g = open("/proc/self/gid_map", O_WRONLY);
        const bool mapped = u >= 0 && g >= 0 && Write(u, "0 " + std::to_string(uid) + " 1") &&
                            Write(g, "0 " + std::to_string(gid) + " 1");
        if (u >= 0)
            close(u);
        if (g >= 0)
            close(g);
        if (!mapped)
            return false;
    }
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// True when a child can hide a folder of its own (a scratch one here).
bool CanHideFolders()
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return false;
    const std::string folder = scratch.path().toStdString();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(HideFolder(folder) ? 0 : 1);
    const int status = vqxtest::WaitForChild(child, 120);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The path each object loaded in this process was mapped from.
std::vector<std::string> LoadedObjects()
{
    std::vector<std::string> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &out);
    return out;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Each file of the output folder finds the program folder's libraries from its own place: bin/
// itself, one folder up from Plugin/ and Tools/, two from Plugin/Prop/; no run path names a
// folder of the build tree.
TEST(ProgramFolder, EveryRunPathLeadsFromTheFileToTheProgramFolder)
{
    const std::map<std::string, std::string> expected = {
        {"", "$ORIGIN"},
        {"Plugin", "$ORIGIN/.."},
        {"Plugin/Prop", "$ORIGIN/../.."},
        {"Tools", "$ORIGIN/.."},
        {"fixtures", "$ORIGIN/.."},
    };
    const std::vector<std::string> files = ElfFiles(VQX_BIN_DIR);
    std::set<std::string> linking;  // the files that link a library of the program folder
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string readelf = Output("readelf -d '" + std::string(VQX_BIN_DIR "/") + file + "'");
        ASSERT_NE(readelf.find("Dynamic section"), std::string::npos) << readelf;
        EXPECT_EQ(DynamicValues(readelf, "RPATH"), std::vector<std::string>{});
        const std::vector<std::string> runPaths = DynamicValues(readelf, "RUNPATH");
        bool links = false;
        for (const std::string& needed : DynamicValues(readelf, "NEEDED"))
            for (const char* lib : kProgramLibraries)
                links = links || needed == lib;
        const auto folder = expected.find(fs::path(file).parent_path().string());
        if (links) {
            linking.insert(file);
            ASSERT_NE(folder, expected.end()) << "a library of the program folder linked from an unknown folder";
            EXPECT_EQ(runPaths, std::vector<std::string>{folder->second});
        } else if (!runPaths.empty()) {
            EXPECT_TRUE(folder != expected.end() && runPaths == std::vector<std::string>{folder->second})
                << runPaths.front();
        }
    }
    // The files whose copies needed the build tree before: the Modbus device and unit plug-ins,
    // the screens and the display unit's page.
    for (const char* file : {"Plugin/VqxmbDevice.so", "Plugin/VqxmbUnit.so", "Plugin/VqxRgraph.rpu", "Plugin/Vqxgrid.rpu",
                             "Plugin/Prop/VqxQPXsetProp.pop"})
        EXPECT_EQ(linking.count(file), 1u) << file;
}

// A copy of the program folder, with the build tree out of reach: every program's and library's
// links resolve inside the copy, and every plug-in, screen, page and tool library loads from it
// through the program's loader.
TEST(ProgramFolder, ACopyWorksWithTheBuildTreeOutOfReach)
{
    if (!CanHideFolders())
        GTEST_SKIP() << "no private mount namespace here (needs root or user namespaces)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string copy = dir.path().toStdString() + "/Veltrisan/";
    ASSERT_NE(copy.rfind(BuildDir() + "/", 0), 0u) << "the temporary folder lies in the build tree";
    // The whole folder but the logs written into it.
    std::error_code ec;
    fs::create_directories(copy, ec);
    ASSERT_FALSE(ec) << ec.message();
    for (const fs::directory_entry& e : fs::directory_iterator(VQX_BIN_DIR)) {
        if (e.path().filename() == "Data")
            continue;
        fs::copy(e.path(), copy + e.path().filename().string(), fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << e.path() << ": " << ec.message();
    }
    const vqxtest::TScopedEnv copied("VQX_COPIED_PROGRAM", QByteArray::fromStdString(copy));
    const int status = vqxtest::RunCaseInChild(
        "ProgramFolder.DISABLED_ACopyWorksWithTheBuildTreeOutOfReachInAFreshProcess", nullptr, nullptr, 600);
    ASSERT_NE(status, -1) << "the child did not end within 600 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(ProgramFolder, DISABLED_ACopyWorksWithTheBuildTreeOutOfReachInAFreshProcess)
{
    const char* env = std::getenv("VQX_COPIED_PROGRAM");
    ASSERT_NE(env, nullptr);
    const std::string copy = env;
    ASSERT_TRUE(HideFolder(BuildDir()));
    ASSERT_FALSE(fs::exists(VQX_BIN_DIR)) << "the build tree is still in reach";

    const std::vector<std::string> files = ElfFiles(copy);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string ldd = Output("ldd '" + copy + file + "'");
        EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;
        for (const char* lib : kProgramLibraries) {
            const std::string arrow = std::string(lib) + " => ";
            const size_t at = ldd.find(arrow);
            if (at == std::string::npos)
                continue;
            const size_t from = at + arrow.size();
            const std::string found = ldd.substr(from, ldd.find(" (", from) - from);
            EXPECT_EQ(fs::path(found).lexically_normal().string(), copy + lib) << ldd;
        }
    }

    int loaded = 0;
    for (const std::string& file : files) {
        const std::string folder = fs::path(file).parent_path().string();
        if (folder != "Plugin" && folder != "Plugin/Prop" && folder != "Tools")
            continue;
        SCOPED_TRACE(file);
        TModuleHandle h = vqx::LoadLibraryFile(copy + file);
        EXPECT_NE(h, nullptr) << vqx::LastLibraryError();
        loaded += h != nullptr;
    }
    EXPECT_GE(loaded, 20);
    // The one model and the one map reader of the process are the copy's.
    for (const char* lib : kProgramLibraries) {
        SCOPED_TRACE(lib);
        int found = 0;
        for (const std::string& object : LoadedObjects())
            if (EndsWith(object, std::string("/") + lib)) {
                ++found;
                EXPECT_EQ(fs::path(object).lexically_normal().string(), copy + lib);
            }
        EXPECT_EQ(found, 1);
    }
}

// A plug-in library whose own link is missing (the Modbus device plug-in without the model library
// beside the programs) is installed but cannot be loaded: the scan keeps it with the loader's
// reason, and a project node that no loaded plug-in reads names it with that reason. A node of a
// type that no library of a whole folder reads says so, as before, also beside a file of the
// folder that is no library.
TEST(ProgramFolder, APlugInLibraryThatCannotBeLoadedIsNamedWithTheLoadersReason)
{
    ASSERT_EQ(dlopen("libVqxmbModel.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "the model is loaded already";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string program = dir.path().toStdString() + "/";
    fs::create_directories(program + "Plugin");
    for (const char* lib : {"Vqxtcpip.so", "VqxmbDevice.so", "VqxRgraph.rpu"})
        fs::copy_file(std::string(VQX_PLUGIN_DIR "/") + lib, program + "Plugin/" + lib);
    // Files that are no libraries at all hold no plug-in: never named as one.
    for (const char* junk : {"Plugin/Notes.so", "Plugin/Notes.rpu"})
        std::ofstream(program + junk) << "not a library";

    struct Case {
        const char* Name;
        bool LibrariesBeside;  // the program folder's own libraries are there
        const char* System;
        std::vector<std::string> Catalogue;
        std::string Line;  // "" : the refused node's line holds the loader's reason, below
    };
    const Case cases[] = {
        {"the model library missing", false,
         "<System><Node ID=\"8\" PID=\"-1\" DID=\"2\"><Property File=\"DemoMeter.dev\"/></Node></System>",
         {"Vqxtcpip.so"}, ""},
        {"a type no library reads", true,
         "<System><Node ID=\"9917\" PID=\"-1\" DID=\"4\"><Property File=\"meter.xml\"/></Node></System>",
         {"VqxmbDevice.so", "Vqxtcpip.so"},
         "Device tree node 4 (type 9917, meter.xml) could not be opened: no installed plug-in reads it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.LibrariesBeside)
            for (const char* lib : kProgramLibraries)
                fs::copy_file(std::string(VQX_BIN_DIR "/") + lib, program + lib);

        TPinzMgr mgr(program + "Plugin/");
        TTList<TPinzLoadFiles> catalogue;
        std::vector<TPinzLoadFailure> failures;
        mgr.GetDevPinzList(&catalogue, &failures);
        std::vector<std::string> names;
        for (const TPinzLoadFiles& f : catalogue)
            names.push_back(f.FileName);
        EXPECT_EQ(names, c.Catalogue);

        std::string line = c.Line;
        if (line.empty()) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].FileName, "VqxmbDevice.so");
            // The system loader names the library it did not find first; the rest is its own text,
            // in the desktop's language.
            EXPECT_EQ(failures[0].Why.rfind("libVqxmbModel.so: ", 0), 0u) << failures[0].Why;
            line = "Device tree node 2 (type 8, DemoMeter.dev) could not be opened: the plug-in library "
                   "VqxmbDevice.so could not be loaded: " + failures[0].Why;
        } else {
            EXPECT_TRUE(failures.empty());
        }

        TDeviceTree tree{&mgr};
        TDeviceEditor editor{tree};
        // What the message panel gets: "level|source|text|".
        std::vector<std::string> messages;
        TWzTrace panel(TWzTrace::Receiver(
            [](void* o, const char* text) { static_cast<std::vector<std::string>*>(o)->push_back(text); }, &messages));
        editor.TraceRecord.Trace = &panel;
        editor.PluginList = &catalogue;
        editor.PluginFailures = &failures;
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.System));
        const vqx::host::TLoadShortfall refused = editor.ReadXML(doc.child("System"));
        EXPECT_EQ(messages, std::vector<std::string>{"4||" + line + "|"});
        // What the project's opened-in-part line says of it: the library that did not load, and why.
        EXPECT_EQ(refused.NotInstalled, 1);
        EXPECT_EQ(refused.NotLoaded, c.Line.empty() ? "the plug-in library VqxmbDevice.so could not be loaded: " +
                                                          failures[0].Why
                                                    : std::string());
        tree.Clear(false);

        // The screens' scan keeps the screen library it could not load in the same way.
        TRunUI screens(nullptr, program + "Plugin/");
        if (c.LibrariesBeside) {
            EXPECT_TRUE(screens.LoadFailures.empty());
            EXPECT_EQ(screens.Catalogue.Count, 1);
        } else {
            ASSERT_EQ(screens.LoadFailures.size(), 1u);
            EXPECT_EQ(screens.LoadFailures[0].FileName, "VqxRgraph.rpu");
            EXPECT_EQ(screens.LoadFailures[0].Why.rfind("libVqxreadMap.so: ", 0), 0u) << screens.LoadFailures[0].Why;
            EXPECT_EQ(screens.Catalogue.Count, 0);
        }
    }
}
