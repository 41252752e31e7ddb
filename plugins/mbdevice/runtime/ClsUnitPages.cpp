// A unit's pages: property pages kept by the page manager, one command page open at a time.
#include "ClsCommBase.h"
#include "model/ClsDeviceBase.h"
#include "ClsDeviceUnit.h"
#include "ClsDeviceXML.h"
#include "ClsPropUIManage.h"
#include "ClsWriteProp.h"
#include "DynLib.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <strings.h>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceUnit";

// Where the project's property pages live, below the program folder.
constexpr const char* kPropFolder = "Plugin/Prop/";

// A project names its page by file name only: anything else could load a library from anywhere.
bool BarePageName(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':')
            return false;
    return true;
}

}  // namespace

// A description's page row names its page below the program folder ("Plugin\\Prop\\<file>", the
// folder in any letter case); the page is loaded only from the page folder, by its bare name.
void TDeviceUnit::LoadRowPage(int formMode, const std::string& executePath)
{
    std::string rest = executePath;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const std::string folder = kPropFolder;
    std::string refused;
    if (rest.size() > folder.size() && strncasecmp(rest.c_str(), folder.c_str(), folder.size()) == 0)
        refused = vqx::PluginFileRefusal(vqx::ProgramFolder() + folder, rest.substr(folder.size()), nullptr);
    else
        refused = "not a file of the page folder " + folder;
    if (refused.empty()) {
        LoadPage(formMode, vqx::ProgramFolder() + folder + rest.substr(folder.size()));
        return;
    }
    const std::string file = DeviceBase && DeviceBase->DevInfo ? DeviceBase->DevInfo->FilePath : std::string();
    const std::string text = file + " : page \"" + executePath + "\" refused, " + refused;
    TRACE_PLACE("TDeviceUnit::LoadRowPage", kTraceFile);
    TraceMessage(2, "%s", text.c_str());
    if (Trace)
        Trace->Send(4, "", text.c_str());
}

void TDeviceUnit::LoadPage(int formMode, const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    TPinzVqx* instance = DeviceEntry ? DeviceEntry->Instance : nullptr;
    void* hostControl = instance ? instance->Info.HostControl : nullptr;
    if (formMode == 1 || formMode == 2) {
        const TIOWriteEvent write = TIOWriteEvent::Of<&TDeviceUnit::OnWriteIOValue>(this);
        const TPortLockEvent lock = CommProc ? TPortLockEvent::Of<&TMbmCommProc::LockPort>(CommProc) : TPortLockEvent{};
        const TPortUnlockEvent unlock =
            CommProc ? TPortUnlockEvent::Of<&TMbmCommProc::UnlockPort>(CommProc) : TPortUnlockEvent{};
        if (WriteProp)
            WriteProp->UnitFailCount = static_cast<int*>(UnitPluginState);
        if (DeviceEntry && DeviceEntry->OnDeviceNotify)
            PageManager->OnOwnerNotify = DeviceEntry->OnDeviceNotify;
        if (DeviceEntry)
            PageManager->IOTree = DeviceEntry->IOTree;
        const TMasterTimeoutQuery timeout =
            CommProc ? TMasterTimeoutQuery::Of<&TMbmCommProc::MasterTimeout>(CommProc) : TMasterTimeoutQuery{};
        PageManager->LoadPage(path, &UnitAddress, hostControl, CommProc ? CommProc->GetRetrySetting() : "", write,
                              unlock, lock, timeout, &FrameTime);
        return;
    }
    if (formMode != 0 && formMode != 3)
        return;
    if (FCommand.Page) {
        // The open one keeps the unit's closures and the busy state: a second would share them.
        TRACE_PLACE("TDeviceUnit::LoadPage", kTraceFile);
        TraceMessage(2, "command page refused, one is open : %s", path.c_str());
        return;
    }
    void* module = PINZ_LoadDll(path.c_str());
    if (!module)
        return;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* master = CommProc ? CommProc->Master : nullptr;
    TPinzVqx* page = PinzCreateFunc(QCoreApplication::instance(), master, tntStandAlone, false,
                                    static_cast<TWinControl*>(hostControl));
    if (!page) {
        FreeDllHandle(&module);
        return;
    }
    FCommand.Page = page;
    FCommand.Module = module;
    FCommand.Destroy = destroy;
    FCommand.Ending = false;
    ++FCommand.Serial;
    if (OnRunDone)
        OnRunDone(1);
    const TIOWriteEvent write = TIOWriteEvent::Of<&TDeviceUnit::OnWriteIOValue>(this);
    const TPageReadRequest read = TPageReadRequest::Of<&TWriteProp::SetReadRequest>(WriteProp.get());
    const TPageClosedEvent closed = TPageClosedEvent::Of<&TDeviceUnit::OnPageClosed>(this);
    TPageUnitInfo info;
    info.SlaveAddress = UnitAddress;
    info.FrameTime = &FrameTime;
    info.ParamReading = &ReadingAll;
    info.ReadAllState = &ReadAllState;
    if (DeviceEntry)
        info.Language = DeviceEntry->Language;
    info.Param = TPageParamQuery::Of<&TPropUIManage::PageParam>(PageManager.get());
    info.FindPage = TPageFind::Of<&TPropUIManage::FindPagePath>(PageManager.get());
    info.AdoptPage = TPageAdopt::Of<&TPropUIManage::AdoptPage>(PageManager.get());
    SendPinDevice(page, PD_SET_UNIT, 0, 0, {}, this);
    SendPinDevice(page, PD_SET_UNIT_INFO, 0, 0, {}, &info);
    SendPinDevice(page, PD_SET_WRITE_REQUEST, 0, 0, {}, const_cast<TIOWriteEvent*>(&write));
    SendPinDevice(page, PD_SET_READ_REQUEST, 0, 0, {}, const_cast<TPageReadRequest*>(&read));
    SendPinDevice(page, PD_SET_STATE_PTR, 0, 0, {}, &ConnectState);
    SendPinDevice(page, PD_SET_STATE_PTR2, 0, 0, {}, &Running);
    SendPinDevice(page, PD_SET_CLOSE_EVENT, 0, 0, {}, const_cast<TPageClosedEvent*>(&closed));
    TRACE_PLACE("TDeviceUnit::LoadPage", kTraceFile);
    TraceMessage(0, "command page : %s", path.c_str());
    // The page shows its window and returns; its close closure ends the run. A page that opened
    // nothing would never call it.
    if (!page->Connect(nullptr))
        EndCommandPageLater();
}

void TDeviceUnit::EndCommandPageLater()
{
    if (!FCommand.Page || FCommand.Ending)
        return;
    FCommand.Ending = true;
    vqx::PostToMainThread([this, life = std::weak_ptr<int>(FLife), serial = FCommand.Serial] {
        if (!life.expired() && FCommand.Page && FCommand.Serial == serial)
            EndCommandPage();
    });
}

void TDeviceUnit::EndCommandPage()
{
    if (!FCommand.Page)
        return;
    const TCommandRun run = FCommand;
    // Cleared first: a close the page reports while it is deleted finds nothing to end.
    FCommand.Page = nullptr;
    FCommand.Module = nullptr;
    FCommand.Ending = false;
    if (WriteProp) {
        WriteProp->OnFail = {};
        WriteProp->OnResult = {};
    }
    run.Destroy(run.Page);
    void* module = run.Module;
    FreeDllHandle(&module);
    TRACE_PLACE("TDeviceUnit::EndCommandPage", kTraceFile);
    TraceMessage(0, "command page closed");
    if (OnRunDone)
        OnRunDone(0);
}

void TDeviceUnit::ReadPageConfig(TXmlNode node, TPinReadType kind)
{
    const char* file = node.attribute("File").value();
    if (!BarePageName(file)) {
        TRACE_PLACE("TDeviceUnit::ReadPageConfig", kTraceFile);
        TraceMessage(2, "page file refused : %s", file);
        return;
    }
    LoadPage(2, vqx::ProgramFolder() + kPropFolder + file);
    PageManager->ReadConfig(node, kind);
}

void TDeviceUnit::WritePageConfig(TXmlNode node) { PageManager->WriteConfig(node); }

// The command page (by its instance) ends on a later pass, never inside its own window's
// signal; a property page (by its instance) or a viewer a command page handed over (by its
// record) goes 100 ms later.
void TDeviceUnit::OnPageClosed(void* page)
{
    if (page && page == FCommand.Page) {
        EndCommandPageLater();
        return;
    }
    PageManager->OnPageClosed(page);
}

}  // namespace mbdev
