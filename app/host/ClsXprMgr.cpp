/*
 * Reads a package description from XML, creates the plug-ins it lists through FManager and takes
 * over its interface settings. Load handles the plug-ins first and the SetUI part second; a
 * missing required attribute throws and ends the load with LastError set. Afterwards the project
 * and log calls are broadcast to the manager's instances through SendAll.
 */
#include "ClsXprMgr.h"
#include "NumberText.h"

#include "Clsbase64.h"
#include "DynLib.h"
#include "ProgramFolder.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqx::app {

namespace {

// A whole number, or def when the text is not one.
int Number(const char* text, int def)
{
    return text ? TypedIntOr(text, def) : def;
}

// Only a missing attribute throws; an empty value passes. Load catches the exception and turns it
// into LastError.
const char* Required(pugi::xml_node n, const char* attribute)
{
    const pugi::xml_attribute a = n.attribute(attribute);
    if (!a)
        throw std::runtime_error(std::string("attribute \"") + attribute + "\" missing in \"" + n.name() + "\"");
    return a.value();
}

std::string Slashes(std::string s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

}  // namespace

// Refused or failed plug-ins are skipped and do not make the load fail. After an error in SetUI,
// the plug-ins already created remain in the manager; since Loaded is then false, TPinzMgr::Clear
// frees them instead of just announcing a closed project.
bool TXprMgr::Load(const std::string& path, TTList<TPinzLoadFiles>* list, void* mainForm)
{
    LastError.clear();
    Refused.clear();
    // A relative path is taken from the program folder, not from the working directory.
    const std::string full = std::filesystem::path(path).is_absolute() ? path : vqx::ProgramFolder() + path;
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_file(full.c_str());
    if (!r) {
        LastError = full + " : " + r.description();
        return false;
    }
    try {
        const pugi::xml_node root = doc.document_element();
        const pugi::xml_node load = root.child("Load");
        int i = 0;
        for (pugi::xml_node c = load.first_child(); c; c = c.next_sibling(), ++i) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string file = Slashes(c.child("FILE").text().get());
            // Without a DID the id is the entry's position, counted from 0, so the third entry
            // gets 2. Skipped entries still use up their position.
            const int did = Number(c.child("DID").text().get(), i);
            // The parent is looked up while the child is being created, so its entry must come
            // earlier in the file.
            const int pid = Number(c.child("PID").text().get(), -1);
            if (FManager) {
                // CreatePinz would refuse the name too, but returns only null; asking here gives
                // the reason for Refused.
                const std::string why = vqx::PluginFileRefusal(FManager->PluginFolder, file, nullptr);
                if (!why.empty()) {
                    Refused.push_back(full + " : entry \"" + file + "\" refused, " + why);
                    continue;
                }
            }
            TPinzVqx* p = FManager ? FManager->CreatePinz(file, pid, nullptr, false, TXmlNode(), tntStandAlone, did)
                                   : nullptr;
            if (!p)
                continue;
            if (list) {
                TPinzLoadFiles entry;
                entry.Type = p->GetPinInfo()->Type;
                entry.FileName = file;
                entry.NodeType = tntDeviceTree;
                entry.Name = p->GetName();
                entry.Instance = p;
                list->Add(entry);
            }
            const pugi::xml_node param = c.child("Param");
            // Parameters are sent in the order "_0", "_1" and so on until one is missing: with
            // "_0", "_1" and "_3" only two are sent.
            for (int k = 0;; ++k) {
                const pugi::xml_attribute a = param.attribute(("_" + std::to_string(k)).c_str());
                if (!a)
                    break;
                TPinzSendParam sp{0, 0, Number(a.value(), 0), mainForm};
                p->SendParam(&sp);
            }
        }

        const pugi::xml_node ui = root.child("SetUI");
        Caption = Required(ui, "Caption");
        HideSelection = Number(Required(ui, "MySystemNodeHideSelection"), 0) != 0;
        // Each list is emptied before it is filled, so a further Load replaces the entries instead
        // of appending to them.
        Layouts.Clear();
        for (pugi::xml_node n = ui.child("Layout").first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_comment)
                continue;
            TXprLayout l;
            l.Name = n.text().get();
            l.Mode = Number(Required(n, "Mode"), 0);
            l.Pos = Number(Required(n, "Pos"), 0);
            l.Height = Number(Required(n, "Height"), 0);
            Layouts.Add(l);
        }
        ToolbarItems.Clear();
        for (pugi::xml_node n = ui.child("Toolbar").first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element)
                ToolbarItems.Add(Number(n.text().get(), 0) != 0);
        Menus.Clear();
        for (pugi::xml_node n = ui.child("Menu").first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            TXprMenu m;
            m.Show = Number(Required(n, "show"), 0) != 0;
            int k = 0;
            // Reads at most 30 positions; further items of a menu are ignored.
            for (pugi::xml_node e = n.first_child(); e && k < 30; e = e.next_sibling(), ++k)
                if (e.type() == pugi::node_element)
                    m.Items[k] = Number(e.text().get(), 0) != 0;
            Menus.Add(m);
        }
        LoadLogo(ui.child("LOGO").text().get());
        VersionText = std::string("Version ") + ui.child("Version").child("Ver").text().get();
        BuildText = std::string("Build by ") + ui.child("Version").child("Buildby").text().get();
        // The spelling is the element name looked up in the file. The element is optional, but
        // once present it needs all three attributes.
        const pugi::xml_node project = ui.child("Extention").child("Project");
        if (project) {
            ProjectDescription = Required(project, "Description");
            ProjectExt = Required(project, "Ext");
            ProjectFilter = Required(project, "Filter");
        }
    } catch (const std::exception& e) {
        LastError = full + " : " + e.what();
        Loaded = false;
        return false;
    }
    Loaded = true;
    return true;
}

// Text that is empty or does not decode leaves Logo as it was and does not fail the load.
void TXprMgr::LoadLogo(const std::string& text)
{
    if (text.empty())
        return;
    const int pad = Base64PadCount(text.c_str());
    if (pad < 0)
        return;
    // Has one byte to spare beyond the decoded data. Eight characters with one pad stand for 5
    // bytes, so 6 are reserved and 5 are copied into Logo.
    std::vector<unsigned char> buffer(Base64DecodedSize(text.size(), pad) + 1);
    if (!Base64Decode(text.c_str(), buffer.data(), buffer.size()))
        return;
    Logo = QByteArray(reinterpret_cast<const char*>(buffer.data()), int(Base64DecodedSize(text.size(), pad)));
}

// Does nothing without a manager, and passes over entries whose library made no instance.
void TXprMgr::SendAll(int cmd, intptr_t arg1, const std::string& text)
{
    if (!FManager)
        return;
    for (int i = 0; i < FManager->Instances.Count; ++i)
        if (TPinzVqx* p = FManager->Instances.Items[i]->Instance)
            SendPinDevice(p, cmd, arg1, 0, text, nullptr);
}

void TXprMgr::OpenProject(const std::string& path)
{
    ProjectPath = path;
    SendAll(PD_PROJECT_FILE, 0, path);
}

// The argument 1 marks a save, where OpenProject sends 0. An empty path keeps the remembered
// ProjectPath, yet the plug-ins receive the empty text as given.
void TXprMgr::SaveProject(const std::string& path)
{
    if (!path.empty())
        ProjectPath = path;
    SendAll(PD_PROJECT_FILE, 1, path);
}

void TXprMgr::CloseProject()
{
    // The path is already cleared when the plug-ins hear of the closing.
    ProjectPath.clear();
    SendAll(PD_PROJECT_CLOSE, 1, {});
}

void TXprMgr::SetDAQLog(bool on)
{
    SendAll(PD_LOG_STATE, on ? 1 : 0, {});
}

}  // namespace vqx::app
