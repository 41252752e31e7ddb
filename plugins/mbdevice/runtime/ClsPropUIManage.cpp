#include "ClsPropUIManage.h"

#include "ClsDeviceUnit.h"
#include "DynLib.h"
#include "PinzLoader.h"
#include "RunKinds.h"
#include "Tracedaq.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsPropUIManage";

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

int TPropPluginUI::Write(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType,
                         int address)
{
    // Held across the unit's write: once the writes are closed, none of the page's is on its way.
    // Recursive: a result handed on the spot may start the page's next write.
    std::lock_guard<std::recursive_mutex> l(FWriteLock);
    if (FWritesClosed)
        return 0;
    if (done && std::find(FDones.begin(), FDones.end(), done) == FDones.end())
        FDones.push_back(done);
    return UnitWrite(point, slave, done, data, length, objType, address);
}

std::vector<TIOWriteDone> TPropPluginUI::CloseWrites()
{
    std::lock_guard<std::recursive_mutex> l(FWriteLock);
    FWritesClosed = true;
    return std::move(FDones);
}

TPropUIManage::TPropUIManage(TDeviceUnit* owner) : Owner(owner) { InitTimer(); }

TPropUIManage::~TPropUIManage()
{
    ClearPages();
    delete CloseTimer;
}

void TPropUIManage::InitTimer()
{
    CloseTimer = new QTimer;
    CloseTimer->setSingleShot(true);
    CloseTimer->setInterval(100);
    QObject::connect(CloseTimer, &QTimer::timeout, [this] { OnCloseTimer(); });
}

bool TPropUIManage::LoadPage(const std::string& path, void* userData, void* hostControl, const char* retryText,
                             TIOWriteEvent write, TPortUnlockEvent unlock, TPortLockEvent lock,
                             TMasterTimeoutQuery masterTimeout, const int* frameTime)
{
    const std::string name = FileNameOf(path);
    if (FindPage(name))
        return false;
    void* module = PINZ_LoadDll(path.c_str());
    if (!module)
        return false;
    const TCreatePinzInstance create = PinzCreateFunc;
    const TDeletePinzInstance destroy = PinzDeleteFunc;
    TPinzVqx* page = create(QCoreApplication::instance(), nullptr, tntStandAlone, false,
                            static_cast<TWinControl*>(hostControl));
    if (!page) {
        TRACE_PLACE("TPropUIManage::LoadPage", kTraceFile);
        TraceMessage(2, "page without instance : %s", path.c_str());
        FreeDllHandle(&module);
        return false;
    }
    auto* ui = new TPropPluginUI;
    ui->FileName = name;
    ui->Module = module;
    ui->Instance = page;
    ui->CreateFn = create;
    ui->DeleteFn = destroy;
    ui->Tag = std::make_unique<TTagedRUIPin>();
    ui->Tag->Pinz = page;
    ui->Tag->Module = module;
    ui->Tag->DeleteFunc = destroy;
    ui->Tag->Path = path;
    ui->Tag->Index = PageCounter++;
    ui->Tag->OwnerList = userData;
    ui->Tag->OnClose = TCloseEvent::Of<&TPropUIManage::OnPageCloseRequest>(this);
    ui->UnitWrite = write;
    Pages.Add(ui);
    TIOWriteEvent pageWrite = write ? TIOWriteEvent::Of<&TPropPluginUI::Write>(ui) : TIOWriteEvent{};

    const std::string retry = retryText ? retryText : "";
    const intptr_t retryArg = reinterpret_cast<intptr_t>(retry.c_str());
    SendPinDevice(page, PD_SET_IO_TREE, 0, 0, {}, IOTree);
    SendPinDevice(page, PD_SET_OWNER, 0, 0, {}, ui->Tag.get());
    SendPinDevice(page, PD_SET_WRITE_EVENT, retryArg, masterTimeout ? reinterpret_cast<intptr_t>(&masterTimeout) : 0,
                  {}, &pageWrite);
    SendPinDevice(page, PD_SET_LOCK_EVENT, retryArg, 0, {}, &lock);
    SendPinDevice(page, PD_SET_UNLOCK_EVENT, retryArg, 0, {}, &unlock);
    SendPinDevice(page, PD_SET_OWNER_EVENT, 0, 0, {}, &OnCheckResult);
    TPageUnitInfo info;
    info.FrameTime = frameTime;
    SendPinDevice(page, PD_SET_UNIT_INFO, 0, 0, {}, &info);
    if (OnOwnerNotify)
        OnOwnerNotify(page);
    page->Info.HostControl = nullptr;
    if (page->Parent)
        page->Parent->SetAddChildPinz(page);
    if (Connected) {
        page->Connect(nullptr);
        const TDaqRunType kind = page->Info.Group == pgGraphScreen ? drtView : drtAcquire;
        if (Running && !page->DAQRun(kind)) {
            if (TakesRunKind(page, kind))
                TellRefused(page);
            else if (kind != drtView)
                // A page that runs only in the view phase would otherwise sit idle until the next run.
                RunPage(page, drtView);
        }
    }
    return true;
}

TPropPluginUI* TPropUIManage::FindPage(const std::string& fileName) const
{
    for (TPropPluginUI* p : Pages)
        if (!p->Viewer && p->FileName == fileName)
            return p;
    return nullptr;
}

TPinzVqx* TPropUIManage::FindPagePath(const std::string& path)
{
    for (TPropPluginUI* p : Pages)
        if (p->Tag->Path == path)
            return p->Instance;
    return nullptr;
}

void TPropUIManage::AdoptPage(TTagedRUIPin* record)
{
    if (!record)
        return;
    if (!record->Pinz || !record->DeleteFunc) {
        // Nothing we could free it with: the record alone is ours.
        delete record;
        return;
    }
    auto* ui = new TPropPluginUI;
    ui->FileName = FileNameOf(record->Path);
    ui->Instance = record->Pinz;
    ui->DeleteFn = record->DeleteFunc;
    ui->Viewer = true;
    // Our own counted handle beside the page's: the library's handle count lives in each
    // library, and ours is the one that says whether the viewer is gone.
    ui->Module = record->Path.empty() ? nullptr : vqx::LoadLibraryFile(record->Path);
    ui->Tag.reset(record);
    record->Index = PageCounter++;
    record->OnClose = TCloseEvent::Of<&TPropUIManage::OnPageCloseRequest>(this);
    Pages.Add(ui);
    TRACE_PLACE("TPropUIManage::AdoptPage", kTraceFile);
    TraceMessage(0, "viewer %d : %s", record->Index, record->Path.c_str());
}

void TPropUIManage::OnPageClosed(void* page) { OnPageCloseRequest(page, 0); }

bool TPropUIManage::PageParam(int index, TPageParam& out)
{
    out = {};
    const TDeviceBase* base = Owner ? Owner->DeviceBase : nullptr;
    if (!base)
        return false;
    const TParamProp& group = base->ParamProps[pgNotIO];
    if (index < 0 || index >= group.Params.Count || index >= group.Rows.Count)
        return false;
    const TMBParamList* p = group.Params.Items[index];
    const TParamUI& row = group.Rows.Items[index];
    out.ObjType = p->R;
    out.Address = row.Address;
    out.Count = p->Size > 0 ? p->Size : 1;
    const int entry = row.GroupIndex;
    if (entry >= 0 && entry < Owner->Values.Count) {
        const TParamValue* v = Owner->Values.Items[entry];
        out.HasValue = v && v->ReadState == 1;
        out.Value = out.HasValue ? static_cast<int>(v->Value) : 0;
    }
    return true;
}

void TPropUIManage::Connect()
{
    Connected = 1;
    for (int i = 0; i < Pages.Count; ++i)
        if (!Pages.Items[i]->Viewer)
            Pages.Items[i]->Instance->Connect(nullptr);
}

void TPropUIManage::Disconnect()
{
    Connected = 0;
    for (int i = 0; i < Pages.Count; ++i)
        if (!Pages.Items[i]->Viewer)
            Pages.Items[i]->Instance->Disconnect();
}

void TPropUIManage::DAQRun(TDaqRunType kind)
{
    Running = 1;
    for (int i = 0; i < Pages.Count; ++i)
        if (!Pages.Items[i]->Viewer)
            RunPage(Pages.Items[i]->Instance, kind);
}

bool TPropUIManage::RunPage(TPinzVqx* page, TDaqRunType kind)
{
    // A page asked for a kind it takes no part in answers false without refusing.
    if (!page || page->DAQRun(kind) || !TakesRunKind(page, kind))
        return true;
    TellRefused(page);
    return false;
}

void TPropUIManage::TellRefused(TPinzVqx* page)
{
    // The page's unit gets nothing while the run goes on: the operator is told which page.
    const char* name = page->GetName();
    const std::string text = (Owner ? std::to_string(Owner->UnitAddress) + ", " + Owner->ModelName : std::string()) +
                             " : page " + (name ? name : "") + " did not start its run";
    TRACE_PLACE("TPropUIManage::DAQRun", kTraceFile);
    TraceMessage(4, "%s", text.c_str());
    if (Owner && Owner->Trace)
        Owner->Trace->Send(4, "", text.c_str());
}

void TPropUIManage::DAQStop(TDaqRunType kind)
{
    Running = 0;
    for (int i = 0; i < Pages.Count; ++i)
        if (!Pages.Items[i]->Viewer)
            Pages.Items[i]->Instance->DAQStop(kind);
}

void TPropUIManage::ReadConfig(TXmlNode element, TPinReadType kind)
{
    if (TPropPluginUI* p = FindPage(FileNameOf(element.attribute("File").value())))
        p->Instance->ReadConfig(element, kind);
}

void TPropUIManage::WriteConfig(TXmlNode unitElement)
{
    for (TPropPluginUI* p : Pages) {
        if (p->Viewer)
            continue;
        TXmlNode e = unitElement.append_child("RUI");
        e.append_attribute("File") = p->FileName.c_str();
        p->Instance->WriteConfig(e);
    }
}

void TPropUIManage::Unload(TPropPluginUI* page)
{
    // A reply or time-out still to come must find nothing of the page at the unit: its loop
    // writes no more from here, and what it is waiting for is dropped.
    for (const TIOWriteDone& done : page->CloseWrites())
        if (Owner)
            Owner->ForgetWriteResult(done);
    page->DeleteFn(page->Instance);
    FreeDllHandle(&page->Module);
    // A viewer's own handle, opened by the page that loaded it.
    if (page->Viewer)
        FreeDllHandle(&page->Tag->Module);
    delete page;
}

void TPropUIManage::ClearPages()
{
    CloseTimer->stop();
    PendingClose.clear();
    for (int i = Pages.Count - 1; i >= 0; --i)
        Pages.Items[i]->Instance->SetActive({});
    for (int i = Pages.Count - 1; i >= 0; --i) {
        TPropPluginUI* p = Pages.Items[i];
        Pages.Delete(i);
        Unload(p);
    }
    Pages.Clear();
}

TPropPluginUI* TPropUIManage::Resolve(void* page) const
{
    for (TPropPluginUI* p : Pages)
        if (p->Instance == page || p->Tag.get() == page)
            return p;
    return nullptr;
}

// Never freed inside the page's own close: the timer does it on a later pass.
void TPropUIManage::OnPageCloseRequest(void* page, int)
{
    TPropPluginUI* p = Resolve(page);
    if (!p)
        return;
    for (TPinzVqx* pending : PendingClose)
        if (pending == p->Instance)
            return;
    // Two windows closed within one tick both go.
    PendingClose.push_back(p->Instance);
    CloseTimer->start();
}

void TPropUIManage::OnCloseTimer()
{
    CloseTimer->stop();
    const std::vector<TPinzVqx*> closing = std::move(PendingClose);
    PendingClose.clear();
    for (TPinzVqx* page : closing)
        for (int i = Pages.Count - 1; i >= 0; --i) {
            TPropPluginUI* p = Pages.Items[i];
            if (p->Instance != page)
                continue;
            // Out of the list it would keep the unit's closures with nothing to stop it: it goes.
            Pages.Delete(i);
            p->Instance->SetActive({});
            TRACE_PLACE("TPropUIManage::OnCloseTimer", kTraceFile);
            TraceMessage(0, "page closed : %s", p->FileName.c_str());
            Unload(p);
            break;
        }
}

}  // namespace mbdev
