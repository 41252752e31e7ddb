/*
 * Reads one device's description file with pugixml and builds a TDeviceBase for each description
 * in it. Load fills Bases, and the setters below it walk that list, so a setting reaches only the
 * descriptions that exist when it is made. ClsInterface therefore loads an entry first and hands
 * it texts and info rows afterwards, but sets Trace before the load so that failures reach the
 * message panel.
 */
#include "ClsDeviceXML.h"

#include "ClsValueList.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "model/LuaRunner.h"

#include <filesystem>
#include <vector>

namespace mbdev {

namespace {
const char* const kTraceFile = "ClsDeviceXML";
}

TDeviceXML::TDeviceXML() : LuaEditPath(vqx::ProgramFolder() + "Plugin/"), Document(new pugi::xml_document)
{
    LuaEditModule = LoadLuaEditDll((LuaEditPath + "VqxLuaEdit.so").c_str());
}

TDeviceXML::~TDeviceXML()
{
    // The editor is deleted while its library is still open, then the library is released.
    if (LuaEditModule) {
        if (DeleteLuaSynEdit)
            DeleteLuaSynEdit();
        FreeLuaDll(&LuaEditModule);  // opened through the model's loader
    }
    // The descriptions go before Document, the tree they were loaded from.
    for (int i = Bases.Count - 1; i >= 0; --i)
        delete Bases.Items[i];
    Bases.Clear();
    delete Document;
}

void TDeviceXML::Report(const std::string& text)
{
    TRACE_PLACE("TDeviceXML::Load", kTraceFile);
    // Passed as an argument to "%s", so a percent sign in a path is not taken as a format.
    TraceMessage(2, "%s", text.c_str());
    if (Trace)
        Trace->Send(2, "", text.c_str());
}

void TDeviceXML::Warn(const std::string& text)
{
    TRACE_PLACE("TDeviceXML::Load", kTraceFile);
    TraceMessage(3, "%s", text.c_str());
    if (Trace)
        Trace->Send(3, "", text.c_str());
}

bool TDeviceXML::Load(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    FilePath = path;
    LoadError.clear();
    std::string why;
    const pugi::xml_parse_result res = LoadDescriptionDocument(path, *Document, &why);
    if (!res) {
        TRACE_PLACE("TDeviceXML::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 1");
        LoadError = why;
        Report(path + " : " + (why.empty() ? std::string(res.description()) : why));
        return false;
    }
    const pugi::xml_node root = Document->document_element();
    std::vector<pugi::xml_node> elements;
    if (const pugi::xml_node version = root.child("Version")) {
        size_t n = 0;
        // Comments and text between the elements do not count: two elements and a comment give 2.
        for (pugi::xml_node c : version.children())
            if (c.type() == pugi::node_element)
                ++n;
        // 1000 descriptions pass, 1001 are refused.
        if (n > static_cast<size_t>(kMaxDescriptions)) {
            TRACE_PLACE("TDeviceXML::Load", kTraceFile);
            TraceMessage(2, "XML Load Error 2");
            LoadError = "the file holds " + std::to_string(n) + " descriptions, more than the " +
                        std::to_string(kMaxDescriptions) + " a device file may have";
            Report(path + " : " + LoadError);
            Document->reset();
            return false;
        }
        elements.reserve(n);
        for (pugi::xml_node c : version.children())
            if (c.type() == pugi::node_element)
                elements.push_back(c);
    } else {
        // With neither element present this adds a null node, and the description's own Load
        // decides on it.
        elements.push_back(root.child("Params"));
    }
    // The elements' script probes share one time (the project's open's, when it is open).
    const TScriptProbeWindow probes;
    for (pugi::xml_node e : elements) {
        auto* base = new TDeviceBase(this);
        // Listed before it is loaded, so the destructor frees it even when its Load fails. The
        // closure below copies path because it may run after this method has returned.
        Bases.Add(base);
        // At load, or later when the load put its probe off.
        base->OnScriptRefused = [this, path](const std::string& line) { Warn(path + " : " + line); };
        // A description that could not be read whole is not used: a unit would work on half of it.
        if (!base->Load(path, e)) {
            // The position counts from 0: a failure in the third description is reported as 2.
            Report(path + " : description " + std::to_string(Bases.Count - 1) + " cannot be read");
            return false;
        }
        // These refusals are reported, but the load still succeeds.
        for (const std::string& refused : base->LoadRefusals)
            Report(path + " : " + refused);
    }
    return true;
}

void TDeviceXML::SetRunning(bool running)
{
    Running = running ? 1 : 0;
    for (TDeviceBase* b : Bases)
        b->SetLuaEnable(running);
}

void TDeviceXML::SetTexts(TTList<std::string>* texts)
{
    TextList = texts;
    Texts = texts;
    for (TDeviceBase* b : Bases)
        b->SetGeneralTexts(texts);
    if (PropertyGrid)
        PropertyGrid->update();
}

void TDeviceXML::SetInfoRows(TPropList* rows)
{
    for (TDeviceBase* b : Bases)
        b->DeviceRows = rows;
}

TPropList* TDeviceXML::GetInfoRows() const
{
    // The first description can answer for all, since SetInfoRows gives each the same pointer.
    return Bases.Count ? Bases.Items[0]->DeviceRows : nullptr;
}

}  // namespace mbdev
