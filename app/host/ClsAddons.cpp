/*
 * Loads optional add-on libraries and drives the one instance made from each. The wrappers share
 * one path: LoadAndCreate makes library and instance, the wrapper sends its commands and connects,
 * and Unload takes it all down. A failed LoadAndCreate can leave a library loaded, so callers
 * follow it with Unload. The server, helper and time tool keep their library between calls; the
 * wizard and configuration calls load theirs for one run.
 */
#include "ClsAddons.h"

#include "DynLib.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>

namespace vqx::app {

namespace {

bool FileExists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(vqx::NativeLibraryName(path)));
}

}  // namespace

// Exists is a snapshot from construction; LoadAndCreate looks for the file again, so a library
// added later can still load.
TAddonLib::TAddonLib(std::string path) : Path(std::move(path)), Exists(FileExists(Path)) {}

TAddonLib::~TAddonLib()
{
    Unload();
}

// Leaves Loaded untouched: the wrappers that keep their library set it themselves after success.
bool TAddonLib::LoadAndCreate()
{
    if (!FileExists(Path))
        return false;
    Module = PINZ_LoadDll(Path.c_str());
    if (!Module)
        return false;
    TCreatePinzInstance create = PinzCreateFunc;
    DeleteFn = PinzDeleteFunc;
    Instance = create(QCoreApplication::instance(), nullptr, tntStandAlone, false, nullptr);
    return Instance != nullptr;
}

// The instance must go before the library, because its code and DeleteFn live there. A second call
// finds no instance and skips that part, which the destructors rely on.
void TAddonLib::Unload()
{
    if (Instance) {
        Instance->Disconnect();
        if (DeleteFn)
            DeleteFn(Instance);
        Instance = nullptr;
    }
    FreeDllHandle(&Module);
    Loaded = false;
}

// ---------------------------------------------------------------- TCP/IP server

TDAQtcpServer::TDAQtcpServer(const std::string& programFolder) : Lib(programFolder + "VqxtcpServer.dll") {}

bool TDAQtcpServer::Start()
{
    if (Lib.Loaded)
        return true;
    if (!Lib.LoadAndCreate()) {
        Lib.Unload();
        return false;
    }
    // The server gets the address of Block before it connects; a Start while Loaded returns early
    // and does not send it again.
    SendPinDevice(Lib.Instance, PD_INIT, 0, 0, {}, &Block);
    Lib.Loaded = true;
    return Lib.Instance->Connect(nullptr);
}

void TDAQtcpServer::Stop()
{
    Lib.Unload();
}

// ---------------------------------------------------------------- helper add-on

bool TPinUtil::Load()
{
    if (Lib.Loaded)
        return true;
    if (!Lib.LoadAndCreate()) {
        Lib.Unload();
        return false;
    }
    Lib.Loaded = true;
    return Lib.Instance->Connect(nullptr);
}

// ---------------------------------------------------------------- time tool

TVqxTimeTool::TVqxTimeTool(const std::string& programFolder, QAction* action)
    : Lib(programFolder + "Tools/Vqx_TimeTool.dll")
    , Action(action)
    , FNotify(TAddonCloseNotify::Of<&TVqxTimeTool::OnClose>(this))
{
}

bool TVqxTimeTool::Show()
{
    // Hide only disconnects, so a later Show reconnects the kept instance without repeating the
    // setup below.
    if (Lib.Instance) {
        const bool shown = Lib.Instance->Connect(nullptr);
        if (Action)
            Action->setChecked(shown);
        return shown;
    }
    if (!Lib.LoadAndCreate()) {
        Lib.Unload();
        return false;
    }
    Lib.Loaded = true;
    if (Owner)
        SendPinzCode(Lib.Instance, SP_MAIN_FORM, Owner);
    const bool shown = Lib.Instance->Connect(nullptr);
    SendPinDevice(Lib.Instance, PD_SET_LANGUAGE, 0, 0, {}, Language ? Language.internal_object() : nullptr);
    // The tool receives the address of a member, so this wrapper must stay in place until Unload
    // has deleted the instance.
    SendPinDevice(Lib.Instance, PD_SET_CLOSE_NOTIFY, 0, 0, {}, &FNotify);
    if (Action)
        Action->setChecked(shown);
    return shown;
}

void TVqxTimeTool::Hide()
{
    if (Lib.Instance)
        Lib.Instance->Disconnect();
}

void TVqxTimeTool::Unload()
{
    Lib.Unload();
    if (Action)
        Action->setChecked(false);
}

void TVqxTimeTool::OnClose(bool closed)
{
    if (Action)
        Action->setChecked(!closed);
}

void TVqxTimeTool::SetDAQRun(bool run)
{
    if (!Lib.Instance)
        return;
    if (run)
        Lib.Instance->DAQRun(TDaqRunType(1));
    else
        Lib.Instance->DAQStop(TDaqRunType(1));
}

void TVqxTimeTool::SetDAQLog(bool logging)
{
    if (!Lib.Instance)
        return;
    TLogSaveParam request;
    request.Command = logging ? 1 : 0;
    SendPinDevice(Lib.Instance, PD_LOG, 0, 0, {}, &request);
}

void TVqxTimeTool::SetLanguage(pugi::xml_node node)
{
    // Kept even without an instance, so that Show can pass it on after loading. The node is only a
    // handle: its document must outlive it.
    Language = node;
    if (Lib.Instance)
        SendPinDevice(Lib.Instance, PD_CHANGE_LANGUAGE, 0, 0, {}, node ? node.internal_object() : nullptr);
}

// ---------------------------------------------------------------- project wizard and configuration

TPrjWizardAddon::TPrjWizardAddon(const std::string& programFolder) : Path(programFolder + "VqxprjWizard.dll") {}

int TPrjWizardAddon::RunPrjWizard(TPrjWizard* block)
{
    if (!FileExists(Path))
        return 0;
    return RunChosen(AskTemplate ? AskTemplate() : -1, block);
}

void TPrjWizardAddon::RunPrjWizardLater(const TPrjWizard& block, std::function<void(int)> done)
{
    if (!FileExists(Path)) {
        done(0);
        return;
    }
    if (!OpenTemplate) {
        done(RunChosen(-1, nullptr));
        return;
    }
    // Expires with the wrapper; a choice made after that returns without calling done.
    std::weak_ptr<int> alive = FAlive;
    OpenTemplate([this, alive, block, done](int choice) {
        if (alive.expired())
            return;
        TPrjWizard copy = block;
        done(RunChosen(choice, &copy));
    });
}

// Only choice 1 starts the wizard; others, such as -1 for cancelled, come back unchanged. Choice 1
// yields 2 when the wizard's Connect succeeds, and stays 1 when it fails or the library does not
// load.
int TPrjWizardAddon::RunChosen(int choice, TPrjWizard* block)
{
    if (choice != 1)
        return choice;
    int result = 1;
    TAddonLib lib(Path);
    if (lib.LoadAndCreate()) {
        SendPinDevice(lib.Instance, PD_INIT, 0, 0, {}, block);
        if (lib.Instance->Connect(nullptr))
            result = 2;
    }
    lib.Unload();
    return result;
}

bool RunPrjConfig(const std::string& programFolder)
{
    TAddonLib lib(programFolder + "VqxprjConf.dll");
    const bool ok = lib.LoadAndCreate() && lib.Instance->Connect(nullptr);
    lib.Unload();
    return ok;
}

}  // namespace vqx::app
