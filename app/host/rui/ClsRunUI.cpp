/*
 * Finds run-screen libraries in a folder, makes screens from them and keeps each instance together
 * with its library in RunList. The constructor's scan loads each library briefly to fill
 * Catalogue; a screen the operator asks for is later made from such an entry through
 * CreateRunPinOfEntry and CreateRunPin. UnloadRunPin and ClearRunPinz take the way back, deleting
 * an instance through its library's own function before freeing the library. FSelected and FGrid
 * tie one screen to the property grid, whose changes come in through OnValueListChange.
 */
#include "ClsRunUI.h"

#include "ClsValueList.h"
#include "DynLib.h"
#include "Formmsg.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

namespace vqx::app {

namespace {
const char* const kTraceFile = "ClsRunUI";
constexpr int kSingleType = PT_RESERVED_1020;  // at most one such screen runs at a time

// The scan unloads the instance that supplied the icon, so its pixels are drawn into an image of
// our own. A larger icon is cropped to its top left 32 by 32 pixels, not scaled; a missing one
// gives a white square.
QImage IconCopy(const QImage* icon)
{
    QImage out(32, 32, QImage::Format_ARGB32);
    out.fill(Qt::white);
    if (icon && !icon->isNull()) {
        QPainter p(&out);
        p.drawImage(QPoint(0, 0), *icon, QRect(0, 0, 32, 32));
    }
    return out;
}
}  // namespace

TRunUI::TRunUI(void* mainForm, const std::string& pluginFolder)
    : PluginFolder(pluginFolder.empty() ? ProgramFolder() + "Plugin/" : pluginFolder), MainForm(mainForm)
{
    GetRunPluginUIList(PluginFolder);
}

TRunUI::~TRunUI()
{
    ClearRunPinz();
}

void TRunUI::GetRunPluginUIList(const std::string& folder, const std::string& suffix)
{
    Catalogue.Clear();
    LoadFailures.clear();
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives no names and so an empty Catalogue,
    // instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // The name must be longer than the suffix: with ".so", "a.so" is taken and a file called
        // just ".so" is not.
        if (e.is_regular_file(ec) && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    // Directory order is arbitrary here; sorted, the same type always reloads from the same file.
    std::sort(names.begin(), names.end());
    // CreateRunPin builds its path from PluginFolder, so the scanned folder stands in for it
    // during the loop.
    const std::string saved = PluginFolder;
    PluginFolder = folder;
    for (const std::string& name : names) {
        try {
            TRACE_PLACE("TRunUI::GetRunPluginUIList", kTraceFile);
            TraceMessage(0, "Load RUIPin : %s", name.c_str());
            // A trial instance without a form or settings, unloaded again below. Its id follows
            // the entries found so far: 100 for the first, 101 once one is in Catalogue.
            TPinzVqx* p = CreateRunPin(name, -1, HostControl, true, TXmlNode(), tntRunScreen, Catalogue.Count + 100);
            if (p) {
                TRunPluginUI entry;
                entry.FileName = name;
                entry.TypeName = p->Info.TypeName;
                entry.Version = p->Info.Version;
                entry.Description = p->Info.Description;
                entry.Type = p->Info.Type;
                entry.Icon = IconCopy(p->GetIcon());
                Catalogue.Add(entry);
                UnloadRunPin(p);
            } else if (!FLoadFailure.empty() && IsObjectFile(folder + name)) {
                // CreateRunPin clears FLoadFailure at its start, so the text here comes from
                // loading this very file.
                LoadFailures.push_back({name, FLoadFailure});
            }
        } catch (...) {
            // A message window needs a QApplication; under a plain QCoreApplication, or none, the
            // scan goes on without showing one.
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                OpenMsgNotify("Can't load dll : " + name, "OK");
        }
    }
    PluginFolder = saved;
}

// Answers null when the file is missing, the library does not load or it makes no instance;
// running out of memory throws. Once an instance exists, each failure path deletes it before
// freeing the module, because its code and its delete function live in that library.
TPinzVqx* TRunUI::CreateRunPin(const std::string& fileName, int parentId, QWidget* hostControl, bool noForm,
                               TXmlNode settings, TTreeNodeType nodeType, int id)
{
    FLoadFailure.clear();
    // Folder and name are joined as they are, so PluginFolder must end with a separator.
    const std::string path = PluginFolder + fileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    TModuleHandle module = PINZ_LoadDll(path.c_str(), &FLoadFailure);
    if (!module)
        return nullptr;
    // Taken right after the load, so that the record keeps the pair belonging to this module
    // whatever is loaded later.
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance del = PinzDeleteFunc;
    TPinzVqx* parent = GetRunPinByID(parentId);
    TPinzVqx* p = nullptr;
    try {
        p = create ? create(QCoreApplication::instance(), parent, nodeType, noForm, hostControl) : nullptr;
    } catch (...) {
        // The library made nothing (out of memory): its handle goes as a refused one does.
        FreeDllHandle(&module);
        throw;
    }
    if (!p) {
        FreeDllHandle(&module);
        return nullptr;
    }
    TRunPinList* rec = nullptr;
    try {
        rec = new TRunPinList;
    } catch (...) {
        if (del)
            del(p);
        FreeDllHandle(&module);
        throw;
    }
    rec->FileName = std::filesystem::path(fileName).filename().string();
    rec->Module = module;
    rec->Instance = p;
    rec->CreateFn = create;
    rec->DeleteFn = del;
    // A negative answer means the list did not take the record, so everything made so far is
    // undone here and the failure is passed on as bad_alloc.
    if (RunList.Add(rec) < 0) {
        delete rec;
        if (del)
            del(p);
        FreeDllHandle(&module);
        throw std::bad_alloc();
    }
    // Set before the settings are read and the parent is told, so GetRunPinByID already finds the
    // screen by its id during both.
    p->Info.DynamicID = id;
    if (!noForm)
        p->SetPropChangeResult(TPropChangeEvent::Of<&TRunUI::OnPropChangeResult>(this));
    if (settings)
        p->ReadConfig(settings, prtRunScreen);
    if (p->Parent)
        p->Parent->SetAddChildPinz(p);
    return p;
}

TPinzVqx* TRunUI::GetRunPinByID(int id) const
{
    for (TRunPinList* r : RunList)
        if (r->Instance && r->Instance->Info.DynamicID == id)
            return r->Instance;
    return nullptr;
}

bool TRunUI::UnloadRunPin(TPinzVqx* instance)
{
    for (int i = 0; i < RunList.Count; ++i) {
        TRunPinList* r = RunList.Items[i];
        if (r->Instance != instance)
            continue;
        // Has to come before DeleteFn, since ForgetSelected still reads the instance's PropList to
        // see whether the grid shows it.
        ForgetSelected(instance);
        for (TRunPluginUI& e : Catalogue)
            if (e.Instance == instance)
                e.Instance = nullptr;
        if (r->DeleteFn)
            r->DeleteFn(instance);
        FreeDllHandle(&r->Module);
        RunList.Delete(i);
        delete r;
        return true;
    }
    return false;
}

void TRunUI::ClearRunPinz()
{
    // Every screen gets an empty active event before the first one is deleted, so no deletion can
    // call back through OnActive.
    for (int i = RunList.Count - 1; i >= 0; --i)
        if (RunList.Items[i]->Instance)
            RunList.Items[i]->Instance->SetActive(TActiveEvent());
    FSelected = nullptr;
    // Going backwards, Delete(i) does not move the entries still to be visited.
    for (int i = RunList.Count - 1; i >= 0; --i) {
        TRunPinList* r = RunList.Items[i];
        if (r->DeleteFn && r->Instance)
            r->DeleteFn(r->Instance);
        FreeDllHandle(&r->Module);
        RunList.Delete(i);
        delete r;
    }
    for (TRunPluginUI& e : Catalogue)
        e.Instance = nullptr;
    Registered.Clear();
}

TRunPluginUI* TRunUI::GetPluginUIByType(int type)
{
    for (TRunPluginUI& e : Catalogue)
        if (e.Type == type)
            return &e;
    return nullptr;
}

TPinzVqx* TRunUI::CreateRunPinByType(int type)
{
    return CreateRunPinOfEntry(GetPluginUIByType(type));
}

TPinzVqx* TRunUI::CreateRunPinOfEntry(TRunPluginUI* entry)
{
    if (!entry)
        return nullptr;
    // Counted before the attempt, so a failed one uses up its id as well: with Counter at 4 this
    // screen gets 105 and the next gets 106 either way.
    ++Counter;
    TPinzVqx* p = CreateRunPin(entry->FileName, -1, HostControl, false, TXmlNode(), tntRunScreen, Counter + 100);
    if (!p)
        return nullptr;
    // Remembers only the latest screen made from this entry; earlier ones stay in RunList.
    entry->Instance = p;
    SendPinzCode(p, SP_MAIN_FORM, MainForm);
    p->SetActive(OnActive);
    p->SetPropChangeResult(TPropChangeEvent::Of<&TRunUI::OnPropChangeResult>(this));
    return p;
}

void TRunUI::CreateRunPinFromUI(TRunPluginUI* entry)
{
    if (!entry)
        return;
    // Searches RunList by type instead of looking at entry->Instance, because a running screen of
    // this type may come from another library. A second one is refused without a message.
    if (entry->Type == kSingleType)
        for (TRunPinList* r : RunList)
            if (r->Instance && r->Instance->Info.Type == kSingleType)
                return;
    // The library the operator picked, even where another one has the same type id.
    TPinzVqx* p = CreateRunPinOfEntry(entry);
    if (p && OnRuiAdded)
        OnRuiAdded(p, 0);
}

void TRunUI::AddRegisterPin(TPinzVqx* instance)
{
    // An instance already registered is not added again.
    if (instance && !IsRegisterPin(instance))
        Registered.Add(instance);
}

bool TRunUI::IsRegisterPin(TPinzVqx* instance) const
{
    for (TPinzVqx* p : Registered)
        if (p == instance)
            return true;
    return false;
}

void TRunUI::RemoveRegisterPin(TPinzVqx* instance)
{
    // Runs backwards so that removing an entry does not make the loop skip the one after it.
    for (int i = Registered.Count - 1; i >= 0; --i)
        if (Registered.Items[i] == instance)
            Registered.Delete(i);
    ForgetSelected(instance);
}

TPinzVqx* TRunUI::GetRegisterPinByType(int type) const
{
    for (TPinzVqx* p : Registered)
        if (p->Info.Type == type)
            return p;
    return nullptr;
}

void TRunUI::ResetRegisterPinz()
{
    // Passes an empty node on purpose, whereas CreateRunPin leaves ReadConfig out when it has no
    // settings.
    for (TPinzVqx* p : Registered)
        p->ReadConfig(TXmlNode(), prtRunScreen);
}

// Starts or stops all screens and answers those that refused to start; one refusal does not keep
// the rest from starting. With callerTells, OnRunRefused is not raised and the caller reports from
// the answer. Stopping always answers an empty list.
std::vector<TPinzVqx*> TRunUI::SetDAQRun(bool run, bool callerTells)
{
    FRunning = run;
    std::vector<TPinzVqx*> refused;
    for (TRunPinList* r : RunList) {
        if (!r->Instance)
            continue;
        if (!run)
            r->Instance->DAQStop(drtView);
        else if (callerTells ? !r->Instance->DAQRun(drtView) : !RunView(r->Instance))
            refused.push_back(r->Instance);
    }
    return refused;
}

bool TRunUI::RunView(TPinzVqx* screen)
{
    if (!screen)
        return false;
    if (screen->DAQRun(drtView))
        return true;
    if (OnRunRefused)
        OnRunRefused(screen);
    return false;
}

void TRunUI::SetDelIOItem(void* item)
{
    for (TRunPinList* r : RunList)
        if (r->Instance)
            SendPinzCode(r->Instance, SP_IO_DELETED, item);
    for (TPinzVqx* p : Registered)
        SendPinzCode(p, SP_IO_DELETED, item);
}

void TRunUI::SetPropertyList(TClsValueList* grid, TPinzVqx* instance)
{
    if (!instance || !grid)
        return;
    FGrid = grid;
    grid->OnChangeProp = TPropChangeEvent::Of<&TRunUI::OnValueListChange>(this);
    // Set before SetItem, so a change the grid reports while taking over the rows already goes to
    // the new screen.
    FSelected = instance;
    grid->SetItem(instance->PropList, true);
}

// Does nothing unless this screen is the selected one. The grid is emptied only while it still
// shows this screen's list, so rows of another source stay.
void TRunUI::ForgetSelected(TPinzVqx* instance)
{
    if (!instance || FSelected != instance)
        return;
    FSelected = nullptr;
    // The grid shows rows of the screen that goes: it must not reach them any more.
    if (FGrid && FGrid->GetSourceList() == instance->PropList) {
        FGrid->OnChangeProp = TPropChangeEvent();
        FGrid->Clear();
    }
}

TPropChangeResult TRunUI::OnPropChangeResult(TPropValue*, int, TPropChangeType kind, void*)
{
    if (OnModified)
        OnModified(this);
    // Only repaints the rows the grid already has; SetItem is not called again.
    if (kind == pctListChanged && FGrid)
        FGrid->update();
    return pcrOk;
}

TPropChangeResult TRunUI::OnValueListChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    // Without a selected screen nobody can take the change, so it is answered as accepted and goes
    // no further.
    if (!FSelected)
        return pcrOk;
    const TPropChangeResult r = FSelected->PropertyChange(row, index, kind, nullptr);
    // Raised for index 1 only after the screen has handled the change, so OnRename gets the value
    // the row holds by then.
    if (index == 1 && OnRename && row)
        OnRename(row->Value);
    return r;
}

}  // namespace vqx::app
