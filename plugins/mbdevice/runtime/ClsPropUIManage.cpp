#include "ClsPropUIManage.h"

#include "PinzLoader.h"
#include "Tracedaq.h"

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsPropUIManage";

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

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
                             TIOWriteEvent write, TPortUnlockEvent unlock, TPortLockEvent lock)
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
    ui->Tag->OwnerList = userData;
    ui->Tag->OnClose = TCloseEvent::Of<&TPropUIManage::OnPageCloseRequest>(this);
    Pages.Add(ui);

    const std::string retry = retryText ? retryText : "";
    const intptr_t retryArg = reinterpret_cast<intptr_t>(retry.c_str());
    SendPinDevice(page, PD_SET_IO_TREE, 0, 0, {}, IOTree);
    SendPinDevice(page, PD_SET_OWNER, 0, 0, {}, ui->Tag.get());
    SendPinDevice(page, PD_SET_WRITE_EVENT, retryArg, 0, {}, &write);
    SendPinDevice(page, PD_SET_LOCK_EVENT, retryArg, 0, {}, &lock);
    SendPinDevice(page, PD_SET_UNLOCK_EVENT, retryArg, 0, {}, &unlock);
    SendPinDevice(page, PD_SET_OWNER_EVENT, 0, 0, {}, &OnCheckResult);
    if (OnOwnerNotify)
        OnOwnerNotify(page);
    page->Info.HostControl = nullptr;
    if (page->Parent)
        page->Parent->SetAddChildPinz(page);
    if (Connected) {
        page->Connect(nullptr);
        if (Running)
            page->DAQRun(static_cast<TDaqRunType>(page->Info.Group == pgGraphScreen ? 1 : 0));
    }
    return true;
}

TPropPluginUI* TPropUIManage::FindPage(const std::string& fileName) const
{
    for (TPropPluginUI* p : Pages)
        if (p->FileName == fileName)
            return p;
    return nullptr;
}

void TPropUIManage::Connect()
{
    Connected = 1;
    for (int i = 0; i < Pages.Count; ++i)
        Pages.Items[i]->Instance->Connect(nullptr);
}

void TPropUIManage::Disconnect()
{
    Connected = 0;
    for (int i = 0; i < Pages.Count; ++i)
        Pages.Items[i]->Instance->Disconnect();
}

void TPropUIManage::DAQRun(TDaqRunType kind)
{
    Running = 1;
    for (int i = 0; i < Pages.Count; ++i)
        Pages.Items[i]->Instance->DAQRun(kind);
}

void TPropUIManage::DAQStop(TDaqRunType kind)
{
    Running = 0;
    for (int i = 0; i < Pages.Count; ++i)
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
        TXmlNode e = unitElement.append_child("RUI");
        e.append_attribute("File") = p->FileName.c_str();
        p->Instance->WriteConfig(e);
    }
}

void TPropUIManage::Unload(TPropPluginUI* page)
{
    page->DeleteFn(page->Instance);
    FreeDllHandle(&page->Module);
    delete page;
}

void TPropUIManage::ClearPages()
{
    CloseTimer->stop();
    PendingClose = nullptr;
    for (int i = Pages.Count - 1; i >= 0; --i)
        Pages.Items[i]->Instance->SetActive({});
    for (int i = Pages.Count - 1; i >= 0; --i) {
        TPropPluginUI* p = Pages.Items[i];
        Pages.Delete(i);
        Unload(p);
    }
    Pages.Clear();
}

void TPropUIManage::OnPageCloseRequest(void* page, int)
{
    PendingClose = static_cast<TPinzVqx*>(page);
    CloseTimer->start();
}

void TPropUIManage::OnCloseTimer()
{
    CloseTimer->stop();
    TPinzVqx* page = PendingClose;
    PendingClose = nullptr;
    if (!page)
        return;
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
        return;
    }
}

}  // namespace mbdev
