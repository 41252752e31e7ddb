// The contract every library of the plug-in folder keeps, run over whatever the folder holds, so a
// new plug-in is covered the day it is built: exports, the probe, the header rows, "About", the
// dynamic id, settings round trip, short language sections, the language files, and deletion
// while connected and running.
#include "CommTestSupport.h"
#include "Forminfo.h"
#include "PinzLoader.h"
#include "PinzVqx.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// This binary's traces go to a socket of its own that nobody reads, so that they never crowd
// out the trace catchers of the tests that run beside it.
const bool kOwnTraceSocket = [] {
    const std::string name = "vqx-quiet-traces." + std::to_string(getpid());
    return setenv("VQX_TRACE_SOCKET", name.c_str(), 1) == 0;
}();

// Libraries of the plug-in folder that are not plug-ins, with the exports each must have.
const std::map<std::string, std::set<std::string>> kNotPlugins = {
    {"Vqx_LuaRunner.so", {"CreateLuaRunner", "DeleteLuaRunner"}},
    {"VqxLuaEdit.so", {"EditLuaScriptText", "EditLuaScriptFile", "DeleteLuaSynEdit"}},
};

const std::set<std::string> kFactories = {"CreatePinzInstance", "DeletePinzInstance"};

// Every ".so", ".rpu" and ".pop" under the plug-in folder, as paths relative to it.
std::vector<std::string> PluginFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(VQX_PLUGIN_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".so" || ext == ".rpu" || ext == ".pop"))
            files.push_back(fs::relative(it->path(), VQX_PLUGIN_DIR).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string PathOf(const std::string& file) { return std::string(VQX_PLUGIN_DIR) + "/" + file; }

// The defined global symbols of the library's dynamic symbol table.
std::set<std::string> DynamicExports(const std::string& path, bool* ok)
{
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only --format=posix '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    *ok = p != nullptr;
    if (!p)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        char name[2048], type = 0;
        if (std::sscanf(line, "%2047s %c", name, &type) == 2 && type >= 'A' && type <= 'Z' && type != 'U')
            names.insert(name);
    }
    *ok = pclose(p) == 0;
    return names;
}

std::string RowText(const TPropValue* r)
{
    return r->ItemIndex >= 0 && r->ItemIndex < r->ItemCount() ? r->SelectedItem() : std::string(r->Value);
}

std::string XmlText(pugi::xml_node node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// The host hands device plug-ins a pointer to the section's node, and screens, pages and tools
// (registered with the runtime-screen host like the add-ons) the node's own record.
void SendLanguage(TPinzVqx* p, pugi::xml_node language)
{
    const int t = p->Info.Type;
    const bool screen = t >= PT_LINE_GRAPH || (t >= PT_RECORDER_ZT8 && t <= PT_RECORDER_ZQ9);
    TPinDevice d(PD_SET_LANGUAGE, 0, 0, "", 0,
                 screen ? static_cast<void*>(language.internal_object()) : static_cast<void*>(&language));
    TPinzSendParam param;
    param.Code = SP_PIN_DEVICE;
    param.Data = &d;
    p->SendParam(&param);
}

class PluginConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (kNotPlugins.count(GetParam()))
            GTEST_SKIP() << "not a plug-in";
        lib = PINZ_LoadDll(PathOf(GetParam()).c_str());
        ASSERT_NE(lib, nullptr) << "no plug-in factories";
        create = PinzCreateFunc;
        destroy = PinzDeleteFunc;
    }
    void TearDown() override
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            destroy(*it);
        made.clear();
        if (lib)
            FreeDllHandle(&lib);
    }
    TPinzVqx* Make(TPinzVqx* parent = nullptr)
    {
        TPinzVqx* p = create(qApp, parent, tntStandAlone, false, nullptr);
        if (p)
            made.push_back(p);
        return p;
    }
    void Destroy(TPinzVqx* p)
    {
        made.erase(std::remove(made.begin(), made.end(), p), made.end());
        destroy(p);
    }

    TModuleHandle lib = nullptr;
    TCreatePinzInstance create = nullptr;
    TDeletePinzInstance destroy = nullptr;
    std::vector<TPinzVqx*> made;
};

// ---------------------------------------------------------------- exports

class LibraryExports : public ::testing::TestWithParam<std::string> {};

TEST_P(LibraryExports, OnlyTheTwoFactoriesOrWhatTheTableNames)
{
    bool ok = false;
    const std::set<std::string> exports = DynamicExports(PathOf(GetParam()), &ok);
    ASSERT_TRUE(ok) << "nm could not read " << GetParam();
    if (auto it = kNotPlugins.find(GetParam()); it != kNotPlugins.end()) {
        for (const std::string& name : it->second)
            EXPECT_TRUE(exports.count(name)) << name;
        return;
    }
    EXPECT_EQ(exports, kFactories);
}

// ---------------------------------------------------------------- plug-in object

TEST_P(PluginConformance, ProbeMakesNoEntryObject)
{
    TPinzVqx* probe = create(qApp, nullptr, tntStandAlone, true, nullptr);
    ASSERT_NE(probe, nullptr) << "every library accepts a stand-alone instance";
    EXPECT_EQ(probe->Info.InformForm, NoInformForm);
    EXPECT_EQ(probe->Entry(), nullptr);
    EXPECT_EQ(probe->PropList, nullptr);
    EXPECT_GT(std::string(probe->Info.Name).size(), 0u);
    destroy(probe);
}

TEST_P(PluginConformance, HeaderRowsAboutAndDynamicId)
{
    TPinzVqx* p = Make();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->PropList, nullptr);
    ASSERT_GE(p->PropList->Count, ROW_FIRST_OWN);
    const struct {
        int kind;
        const char* name;
    } header[] = {
        {pkCategory, "General"}, {pkEdit, "Name"}, {pkButton, "About"}, {pkStatic, "ID"}, {pkCategory, "Config"},
    };
    for (int i = 0; i < ROW_FIRST_OWN; ++i) {
        const TPropValue* r = p->PropList->Items[i];
        EXPECT_EQ(r->Kind, header[i].kind) << "row " << i;
        EXPECT_STREQ(r->Name, header[i].name) << "row " << i;
    }
    EXPECT_FALSE(p->PropList->Items[ROW_ID]->Enabled);

    TPropValue* about = p->PropList->Items[ROW_ABOUT];
    EXPECT_EQ(p->Entry()->PropertyChange(about, ROW_ABOUT, pctButton, nullptr), pcrShowInform);
    EXPECT_EQ(p->Entry()->PropertyChange(about, ROW_ABOUT, pctDblClick, nullptr), pcrShowInform);
    // Through the shell the answer opens the form and counts as accepted.
    EXPECT_EQ(p->PropertyChange(about, ROW_ABOUT, pctButton, nullptr), pcrOk);
    EXPECT_TRUE(p->Info.InformForm->isVisible());
    EXPECT_NE(p->Info.InformForm->windowTitle(), "Information") << "the form carries the plug-in's caption";
    p->ShowInformForm(false);

    p->SetDynamicID(4711);
    // The graph screens show their type id there instead, whatever the dynamic id.
    const std::set<int> graphScreens = {1002, 1017, 1018, 1029};
    const std::string shown = graphScreens.count(p->Info.Type) ? std::to_string(p->Info.Type) : "4711";
    EXPECT_STREQ(p->PropList->Items[ROW_ID]->Value, shown.c_str());
}

// Changes every own row as the property grid would, writes the settings, reads them into a fresh
// instance and compares the rows.
TEST_P(PluginConformance, WriteConfigThenReadConfigGivesTheSameRows)
{
    TPinzVqx* p = Make();
    ASSERT_NE(p, nullptr);
    for (int i = ROW_FIRST_OWN; i < p->PropList->Count; ++i) {
        TPropValue* r = p->PropList->Items[i];
        if (!r->Enabled || r->ReadOnly)
            continue;
        if ((r->Kind == pkList || r->Kind == pkCombo) && r->ItemCount() > 1) {
            r->ItemIndex = r->ItemCount() - 1;
            p->PropertyChange(r, i, pctSelect, nullptr);
        } else if (r->Kind == pkEdit && r->Min[0] && r->Max[0]) {
            const std::string before = r->Value;
            r->SetValue(r->Min);
            if (p->PropertyChange(r, i, pctEdit, nullptr) != pcrOk)
                r->SetValue(before);  // the grid puts a refused value back
        }
    }
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Property");
    p->WriteConfig(node);
    const std::string written = XmlText(node);
    p->WriteConfig(node);
    EXPECT_EQ(XmlText(node), written) << "writing twice must not add elements";

    TPinzVqx* fresh = Make();
    ASSERT_NE(fresh, nullptr);
    fresh->ReadConfig(node, prtDeviceTree);
    ASSERT_EQ(fresh->PropList->Count, p->PropList->Count);
    for (int i = ROW_FIRST_OWN; i < p->PropList->Count; ++i)
        EXPECT_EQ(RowText(fresh->PropList->Items[i]), RowText(p->PropList->Items[i]))
            << "row " << i << " " << p->PropList->Items[i]->Name;
    pugi::xml_document again;
    pugi::xml_node node2 = again.append_child("Property");
    fresh->WriteConfig(node2);
    EXPECT_EQ(XmlText(node2), written);
}

TEST_P(PluginConformance, ShortLanguageSectionKeepsTheOtherTexts)
{
    TPinzVqx* p = Make();
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names, entries;
    for (int i = 0; i < p->PropList->Count; ++i) {
        const TPropValue* r = p->PropList->Items[i];
        names.push_back(r->Name);
        std::string all;
        for (int k = 0; k < r->ItemCount(); ++k)
            all += (*r->Items)[static_cast<size_t>(k)] + "|";
        entries.push_back(all);
    }
    pugi::xml_document doc;
    pugi::xml_node language = doc.append_child("DevicePin");
    const std::string section = "_" + std::to_string(p->Info.Type);
    language.append_child(section.c_str()).append_child("t0").text().set("Short");
    SendLanguage(p, language);
    const std::string first = p->PropList->Items[0]->Name;
    EXPECT_TRUE(first == "Short" || first == names[0]);
    for (int i = 1; i < p->PropList->Count; ++i) {
        const TPropValue* r = p->PropList->Items[i];
        EXPECT_EQ(std::string(r->Name), names[static_cast<size_t>(i)]) << "row " << i;
        std::string all;
        for (int k = 0; k < r->ItemCount(); ++k)
            all += (*r->Items)[static_cast<size_t>(k)] + "|";
        EXPECT_EQ(all, entries[static_cast<size_t>(i)]) << "entries of row " << i;
    }
    // An empty node and a node without the section change nothing either.
    SendLanguage(p, pugi::xml_node());
    for (int i = 1; i < p->PropList->Count; ++i)
        EXPECT_EQ(std::string(p->PropList->Items[i]->Name), names[static_cast<size_t>(i)]) << "row " << i;
}

// The English file gives each row its built-in caption and entries; the Korean file gives every
// row a caption of its own, no two alike. A text at the wrong place shows as another row's caption.
TEST_P(PluginConformance, LanguageFilesFollowTheRows)
{
    TPinzVqx* builtIn = Make();
    ASSERT_NE(builtIn, nullptr);
    for (const char* file : {"English.lang", "Korean.lang"}) {
        SCOPED_TRACE(file);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + file).c_str()));
        const pugi::xml_node language = doc.document_element().child("DevicePin");
        ASSERT_TRUE(language);
        const std::string section = "_" + std::to_string(builtIn->Info.Type);
        const pugi::xml_node texts = language.child(section.c_str());
        if (!texts)
            continue;  // the plug-in is not translated
        TPinzVqx* p = Make();
        SendLanguage(p, language);
        ClsInterfaceBase* entry = p->Entry();
        EXPECT_GE(entry->Texts.Count, entry->LanguageTextCount()) << "the section holds every text";
        std::set<std::string> seen;
        for (int i = 0; i < p->PropList->Count; ++i) {
            const TPropValue* r = p->PropList->Items[i];
            const TPropValue* b = builtIn->PropList->Items[i];
            EXPECT_TRUE(seen.insert(r->Name).second) << "row " << i << " repeats the caption " << r->Name;
            if (std::string(file) == "English.lang") {
                EXPECT_STREQ(r->Name, b->Name) << "row " << i;
                for (int k = 0; k < r->ItemCount() && k < b->ItemCount(); ++k)
                    EXPECT_EQ((*r->Items)[static_cast<size_t>(k)], (*b->Items)[static_cast<size_t>(k)])
                        << "row " << i << " entry " << k;
            }
        }
    }
}

// ---------------------------------------------------------------- information form

QStringList TabTexts(const QTabBar* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

// One window with one tab strip that ends with "About...", the plug-in's caption, the hardware
// heading at most once, Escape closes it; a screenshot of each, in English and in Korean.
TEST_P(PluginConformance, InformationFormIsOneWindowWithTheCaptionOfThePlugin)
{
    struct Expected {
        const char* Caption;
        QStringList Tabs;
    };
    const std::map<int, Expected> expected = {
        {PT_SERIAL, {"RS-232", {"Information", "About..."}}},
        {PT_TCPIP, {"TCP/IP", {"Information", "About..."}}},
        {PT_DAQ_PIN, {"DAQ Interface", {"Information", "About..."}}},
        {PT_MODBUS_MASTER, {"ModBus Master", {"Information", "Communication Test", "CRC Calculate", "About..."}}},
    };
    for (const char* lang : {"", "English.lang", "Korean.lang"}) {
        SCOPED_TRACE(*lang ? lang : "built-in texts");
        TPinzVqx* p = Make();
        ASSERT_NE(p, nullptr);
        pugi::xml_document doc;
        if (*lang) {
            ASSERT_TRUE(doc.load_file((std::string(VQX_SOURCE_DIR) + "/samples/lang/" + lang).c_str()));
            SendLanguage(p, doc.document_element().child("DevicePin"));
        }
        p->ShowInformForm(true);
        TfrmInfo* form = p->Info.InformForm;
        ASSERT_TRUE(form->isVisible());
        QApplication::processEvents();
        const QList<QTabBar*> tabs = form->findChildren<QTabBar*>();
        ASSERT_EQ(tabs.size(), 1) << "one tab strip";
        EXPECT_NE(form->windowTitle(), "Information");
        int headings = 0;
        for (const QLabel* l : form->findChildren<QLabel*>())
            headings += l->text().contains("Hardware Information") || l->text().contains("하드웨어 정보");
        EXPECT_LE(headings, 1);
        if (auto it = expected.find(p->Info.Type); it != expected.end() && !*lang) {
            EXPECT_EQ(form->windowTitle(), it->second.Caption);
            EXPECT_EQ(TabTexts(tabs.front()), it->second.Tabs);
        }
        if (!*lang || std::string(lang) == "English.lang") {
            EXPECT_EQ(TabTexts(tabs.front()).back(), "About...");
        }
        const QString name = QString::fromStdString(GetParam()).section('.', 0, 0).replace('/', '_');
        const QString suffix = *lang ? "_" + QString(lang).section('.', 0, 0) : QString();
        QDir().mkpath(VQX_SCREENSHOT_DIR);
        for (int t = 0; t < tabs.front()->count(); ++t) {
            tabs.front()->setCurrentIndex(t);
            QApplication::processEvents();
            EXPECT_TRUE(form->grab().save(QString(VQX_SCREENSHOT_DIR) + "/info_" + name + suffix +
                                          QString("_tab%1.png").arg(t)));
        }
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(form, &esc);
        EXPECT_FALSE(form->isVisible()) << "Escape closes the form shown as a window";
    }
}

// ---------------------------------------------------------------- deletion while in use

// Points ports at loopback and pty peers, so that connecting never reaches a real line or host.
class LoopbackPeers {
public:
    LoopbackPeers() { m_server.listen(QHostAddress::LocalHost, 0); }
    // False: the instance must not be connected here.
    bool Prepare(TPinzVqx* p)
    {
        TPropValue** rows = p->PropList->Items;
        switch (p->Info.Type) {
        case PT_SERIAL:
            if (!m_pty.Ok())
                return false;
            rows[6]->SetItems({commtest::TPtyPair::Resolve(m_pty.A()) + "=pty"});
            rows[6]->ItemIndex = 0;
            return true;
        case PT_TCPIP:
            rows[5]->ItemIndex = 1;  // client
            rows[6]->SetValue("127.0.0.1");
            rows[7]->SetValue(std::to_string(m_server.serverPort()));
            return m_server.isListening();
        default: return true;  // the others connect through their parent, a fixture
        }
    }

private:
    QTcpServer m_server;
    commtest::TPtyPair m_pty;
};

TEST_P(PluginConformance, DeletingWhileConnectedAndRunning)
{
    TModuleHandle fixture = PINZ_LoadDll((std::string(VQX_FIXTURE_DIR) + "/FixturePort.so").c_str());
    ASSERT_NE(fixture, nullptr);
    const TCreatePinzInstance createPort = PinzCreateFunc;
    const TDeletePinzInstance deletePort = PinzDeleteFunc;
    LoopbackPeers peers;
    commtest::TModalCloser boxes;  // a refused connect may tell the operator; nobody is there to answer
    // Twice: child deleted before its parent, then the parent before the child (as the host
    // frees a device before its DAQ pin).
    for (bool parentFirst : {false, true}) {
        SCOPED_TRACE(parentFirst ? "parent first" : "child first");
        TPinzVqx* parent = createPort(qApp, nullptr, tntStandAlone, false, nullptr);
        ASSERT_NE(parent, nullptr);
        TPinzVqx* p = create(qApp, parent, tntStandAlone, false, nullptr);
        ASSERT_NE(p, nullptr);
        parent->SetAddChildPinz(p);
        if (peers.Prepare(p)) {
            p->Connect(nullptr);
            p->DAQRun(drtAcquire);
            p->DAQRun(drtView);
            // Bytes from the parent reach whatever the child registered.
            const unsigned char probe[] = {1, 2, 3};
            parent->SendData(probe, sizeof probe);
            QApplication::processEvents();
        }
        if (parentFirst) {
            deletePort(parent);
            destroy(p);
        } else {
            destroy(p);
            EXPECT_EQ(parent->Entry()->ReadEvents.Count(), 0) << "the child left a read event on its parent";
            // A registration left on the parent would call into the freed child now.
            const unsigned char probe[] = {4, 5};
            parent->SendData(probe, sizeof probe);
            deletePort(parent);
        }
    }
    FreeDllHandle(&fixture);
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginConformance);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LibraryExports);
INSTANTIATE_TEST_SUITE_P(PluginFolder, LibraryExports, ::testing::ValuesIn(PluginFiles()), TestName);
INSTANTIATE_TEST_SUITE_P(PluginFolder, PluginConformance, ::testing::ValuesIn(PluginFiles()), TestName);
