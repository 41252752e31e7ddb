/*
 * Creates plug-in instances from library files and keeps one entry for each in Instances, which
 * the lookups, broadcasts and teardown walk. CreatePinz loads the library, enters it in the list
 * and links the new instance to a parent found by id, so parents have to be created first. Entries
 * can hold a null Instance, which the walks must skip. When instances are freed, each leaves its
 * parent's Children first, then is deleted, and only then gives up its library. Connect and run
 * requests go to the DAQ pins alone.
 */
#include "ClsPinzMgr.h"

#include "ClsXprMgr.h"

#include "DynLib.h"
#include "Formmsg.h"
#include "PortOpen.h"
#include "ProgramFolder.h"
#include "RunKinds.h"
#include "Tracedaq.h"

#include <QApplication>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace vqx::app {

namespace {
const char* const kTraceFile = "ClsPinzMgr";
}

const char* TPinzMgr::LibrarySuffix()
{
    return ".so";
}

TPinzMgr::TPinzMgr(const std::string& pluginFolder)
    : PluginFolder(pluginFolder.empty() ? ProgramFolder() + "Plugin/" : pluginFolder)
{
}

TPinzMgr::~TPinzMgr()
{
    ClearPinzDll();
}

// Without a handler the text needs a widget application; under a plain core application, or none,
// nothing is shown.
void TPinzMgr::ReportLoadError(const std::string& fileName)
{
    const std::string text = "Can't load dll : " + fileName;
    if (OnLoadError) {
        OnLoadError(text);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        OpenMsgNotify(text, "OK");
    }
}

// Each library is really loaded and asked for its type and name through a short-lived instance
// without a form, then freed again, so the catalogue entries carry no instance.
void TPinzMgr::GetDevPinzList(TTList<TPinzLoadFiles>* list, std::vector<TPinzLoadFailure>* failures)
{
    list->Clear();
    if (failures)
        failures->clear();
    std::vector<std::string> names;
    std::error_code ec;
    const std::string suffix = LibrarySuffix();
    // With the error code passed in, a folder that cannot be opened gives an empty catalogue
    // rather than an exception.
    for (const auto& e : std::filesystem::directory_iterator(PluginFolder, ec)) {
        const std::string name = e.path().filename().string();
        // The name must be longer than the suffix: "a.so" passes with 4 characters against 3,
        // while a file called just ".so" does not.
        if (e.is_regular_file(ec) && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    // Directory order is arbitrary on Linux; a sorted scan gives the same catalogue every start.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        try {
            TRACE_PLACE("TPinzMgr::GetDevPinzList", kTraceFile);
            TraceMessage(0, "Load DevPin : %s", name.c_str());
            TPinzVqx* p = CreatePinz(name, -1, nullptr, true, TXmlNode(), tntStandAlone, list->Count);
            if (p) {
                TPinzLoadFiles entry;
                entry.Type = p->Info.Type;
                entry.FileName = name;
                entry.Name = p->Info.Name;
                entry.NodeType = tntDeviceTree;
                list->Add(entry);
                DeletePinz(p);
            } else if (failures && !FLoadFailure.empty() && IsObjectFile(PluginFolder + name)) {
                failures->push_back({name, FLoadFailure});
            }
        } catch (...) {
            // Caught for each file, so one library that throws does not end the scan of the rest.
            ReportLoadError(name);
        }
    }
}

// Returns null for a refused name, a library that does not load or a factory that makes nothing.
// In the last case the entry stays in Instances, with its library, until ClearPinzDll. Exceptions
// are passed on after the cleanup.
TPinzVqx* TPinzMgr::CreatePinz(const std::string& fileName, int parentId, QWidget* hostControl, bool noForm,
                               TXmlNode settings, TTreeNodeType nodeType, int id)
{
    // Only a bare file name inside the plug-in folder: a name read from a file (a package, a
    // project) must not load a library from anywhere else.
    FLoadFailure.clear();
    std::string path;
    const std::string refused = vqx::PluginFileRefusal(PluginFolder, fileName, &path);
    if (!refused.empty()) {
        TRACE_PLACE("TPinzMgr::CreatePinz", kTraceFile);
        TraceMessage(2, "plug-in file refused : %s, %s", fileName.c_str(), refused.c_str());
        return nullptr;
    }
    TModuleHandle module = PINZ_LoadDll(path.c_str(), &FLoadFailure);
    if (!module)
        return nullptr;  // the loader has traced why
    TPinList* entry = nullptr;
    TPinzVqx* p = nullptr;
    try {
        entry = new TPinList;
        entry->FileName = std::filesystem::path(fileName).filename().string();
        entry->Module = module;
        entry->CreateFn = PinzCreateFunc;
        entry->DeleteFn = PinzDeleteFunc;
        Instances.Add(entry);

        // An unknown id, such as -1 when no instance has it, gives a null parent.
        TPinzVqx* parent = GetPinzByID(parentId);
        p = entry->CreateFn(QCoreApplication::instance(), parent, nodeType, noForm, hostControl);
        entry->Instance = p;
        if (p) {
            p->Info.DynamicID = id;
            if (!noForm)
                p->SetPropChangeResult(TPropChangeEvent::Of<&TPinzMgr::OnPropChangeResult>(this));
            // Settings are read before the parent hears of the child, so the parent is handed an
            // instance that is already configured.
            if (settings)
                p->ReadConfig(settings, prtDeviceTree);
            if (p->Parent)
                p->Parent->SetAddChildPinz(p);
            NextID = id;
        }
    } catch (...) {
        // An instance that could not be made whole (out of memory) leaves nothing behind: no
        // list entry, no instance, no library.
        DropEntry(entry, p, module);
        throw;
    }
    return p;
}

// Copes with every stage CreatePinz can fail in: entry is null if its allocation failed, and
// instance is null if the factory threw. The module is freed in each case, last, since DeleteFn is
// code inside it.
void TPinzMgr::DropEntry(TPinList* entry, TPinzVqx* instance, TModuleHandle module) noexcept
{
    if (instance) {
        DetachFromParent(instance);
        if (entry && entry->DeleteFn)
            entry->DeleteFn(instance);
    }
    for (int i = 0; entry && i < Instances.Count; ++i)
        if (Instances.Items[i] == entry) {
            Instances.Delete(i);
            break;
        }
    delete entry;
    FreeDllHandle(&module);
}

// The first catalogue entry of the type wins, and its NodeType decides the placement.
TPinzVqx* TPinzMgr::CreatePinzByType(const TTList<TPinzLoadFiles>* list, int type, QWidget* hostControl,
                                     TXmlNode settings, int id, int parentId)
{
    for (const TPinzLoadFiles& f : *list)
        if (f.Type == type)
            return CreatePinz(f.FileName, parentId, hostControl, false, settings, TTreeNodeType(f.NodeType), id);
    return nullptr;
}

TPinzVqx* TPinzMgr::GetPinzByID(int id) const
{
    for (TPinList* e : Instances)
        if (e->Instance && e->Instance->Info.DynamicID == id)
            return e->Instance;
    return nullptr;
}

TPinzVqx* TPinzMgr::GetChildDAQPin(TPinzVqx* instance)
{
    if (!instance)
        return nullptr;
    for (TPinzVqx* c : instance->Children)
        if (c && c->Info.Type == PT_DAQ_PIN)
            return c;
    return nullptr;
}

bool TPinzMgr::IsLive(TPinzVqx* instance) const
{
    if (!instance)
        return false;
    // Compares addresses only and reads nothing through the pointer, so it can be asked about an
    // instance that may be gone.
    for (TPinList* e : Instances)
        if (e->Instance == instance)
            return true;
    return false;
}

// A freed instance must not stay in its parent's Children, which later walks would follow.
void TPinzMgr::DetachFromParent(TPinzVqx* instance)
{
    TPinzVqx* parent = instance->Parent;
    // The parent may have been freed earlier, so it is followed only while an entry still holds
    // it.
    if (parent && IsLive(parent))
        parent->RemoveChild(instance);
}

// Also deletes the instance's first DAQ pin child; its other children are left in place. False
// means that no entry holds the instance.
bool TPinzMgr::DeletePinz(TPinzVqx* instance)
{
    int index = -1;
    for (int i = 0; i < Instances.Count; ++i)
        if (Instances.Items[i]->Instance == instance && instance) {
            index = i;
            break;
        }
    if (index < 0)
        return false;
    TPinList* entry = Instances.Items[index];
    TPinzVqx* pin = GetChildDAQPin(instance);
    DetachFromParent(instance);
    // Taken out before the parent is deleted, because the pin has its own entry and library and is
    // freed through them by the call below.
    if (pin)
        instance->RemoveChild(pin);
    entry->DeleteFn(instance);
    FreeDllHandle(&entry->Module);
    Instances.Delete(index);
    delete entry;
    if (pin)
        DeletePinz(pin);
    return true;
}

void TPinzMgr::ClearPinzDll()
{
    // Runs backwards so that children, created after their parents, go first, and so that deleting
    // an entry does not shift those still to come.
    for (int i = Instances.Count - 1; i >= 0; --i) {
        TPinList* entry = Instances.Items[i];
        if (entry->Instance) {
            TRACE_PLACE("TPinzMgr::ClearPinzDll", kTraceFile);
            TraceMessage(0, "clear %d/%d, %d ", i, Instances.Count, entry->Instance->Info.Type);
            DetachFromParent(entry->Instance);
            entry->DeleteFn(entry->Instance);
            entry->Instance = nullptr;
        }
        FreeDllHandle(&entry->Module);
        Instances.Delete(i);
        delete entry;
    }
    Instances.Clear();
    NextID = 0;
}

void TPinzMgr::Clear()
{
    // A package's plug-ins live for the whole run: they only hear that the project closed.
    if (XprMgr && XprMgr->Loaded) {
        XprMgr->CloseProject();
        return;
    }
    ClearPinzDll();
}

bool TPinzMgr::SetConnect(bool connect)
{
    bool any = false;
    for (int i = 0; i < Instances.Count; ++i) {
        TPinzVqx* p = Instances.Items[i]->Instance;
        if (!p || p->Info.Type != PT_DAQ_PIN)
            continue;
        // Connect stands left of the "||", so every pin is connected even after one has succeeded.
        // The answer is true when at least one did; disconnecting answers true regardless.
        if (connect)
            any = p->Connect(nullptr) || any;
        else
            p->Disconnect();
    }
    return connect ? any : true;
}

int TPinzMgr::OpenPorts(const TPortOpen* request)
{
    // Each instance once, however many pins lie below it; only ports answer.
    std::vector<TPinzVqx*> above;
    for (int i = 0; i < Instances.Count; ++i) {
        TPinzVqx* p = Instances.Items[i]->Instance;
        if (!p || p->Info.Type != PT_DAQ_PIN)
            continue;
        // Collects the whole chain above each pin. Two pins below one port add that port once, so
        // it is asked once and counts at most once.
        for (TPinzVqx* a = p->Parent; a; a = a->Parent)
            if (std::find(above.begin(), above.end(), a) == above.end())
                above.push_back(a);
    }
    int waiting = 0;
    // A null request is sent to the same instances, but the answer is then 0 whatever they return.
    for (TPinzVqx* a : above)
        waiting += SendPinDevice(a, PD_OPEN_PORT, 0, 0, {}, const_cast<TPortOpen*>(request)).Result == 1 ? 1 : 0;
    return request ? waiting : 0;
}

bool TPinzMgr::SetDAQRun(bool run, TDaqRunType kind, std::vector<TPinzVqx*>* refused)
{
    bool any = false;
    for (int i = 0; i < Instances.Count; ++i) {
        TPinzVqx* p = Instances.Items[i]->Instance;
        if (!p || p->Info.Type != PT_DAQ_PIN)
            continue;
        if (run) {
            const bool runs = p->DAQRun(kind);
            any = runs || any;
            // A device asked for a kind it takes no part in answers false without refusing.
            if (!runs && refused && TakesRunKind(p, kind))
                refused->push_back(p);
        } else {
            p->DAQStop(kind);
        }
    }
    return run ? any : true;
}

// Asks every instance, not just the DAQ pins, and stops at the first busy one.
bool TPinzMgr::RunHeld() const
{
    for (int i = 0; i < Instances.Count; ++i)
        if (TPinzVqx* p = Instances.Items[i]->Instance;
            p && SendPinDevice(p, PD_GET_RUN_HELD).Result == PD_RESULT_BUSY)
            return true;
    return false;
}

// One above the highest id in use: ids 0, 3 and 7 give 8, and gaps are not refilled. Without
// instances the answer is -1. The found flag lets the first id count even when it is negative.
int TPinzMgr::GetNextID() const
{
    bool found = false;
    int maxId = 0;
    for (TPinList* e : Instances) {
        if (!e->Instance)
            continue;
        if (!found || e->Instance->Info.DynamicID > maxId)
            maxId = e->Instance->Info.DynamicID;
        found = true;
    }
    return found ? maxId + 1 : -1;
}

// Ignores what was changed: each call reports the project as modified and accepts the change.
TPropChangeResult TPinzMgr::OnPropChangeResult(TPropValue*, int, TPropChangeType, void*)
{
    if (OnModified)
        OnModified(this);
    return pcrOk;
}

}  // namespace vqx::app
