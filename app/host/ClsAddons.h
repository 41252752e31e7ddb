#pragma once
// Wrappers of the optional add-on libraries: each loads its library when the file is there,
// makes one stand-alone instance, hands it what it needs, connects it and undoes this again.
#include "PinzLoader.h"
#include "ShellAddons.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>

class QWidget;

class QAction;

namespace vqx::app {

// Load, create and unload, shared by every wrapper.
class TAddonLib {
public:
    explicit TAddonLib(std::string path);
    ~TAddonLib();
    TAddonLib(const TAddonLib&) = delete;
    TAddonLib& operator=(const TAddonLib&) = delete;

    // Loads the library and makes the instance; false without file, factories or instance.
    bool LoadAndCreate();
    // Disconnects and deletes the instance, then unloads the library.
    void Unload();

    std::string Path;
    bool Exists = false;
    bool Loaded = false;
    TModuleHandle Module = nullptr;
    TPinzVqx* Instance = nullptr;
    TDeletePinzInstance DeleteFn = nullptr;
};

// The TCP/IP data server add-on ("VqxtcpServer.dll").
class TDAQtcpServer {
public:
    explicit TDAQtcpServer(const std::string& programFolder);
    ~TDAQtcpServer() { Stop(); }
    bool Start();
    void Stop();
    bool Running() const { return Lib.Loaded; }

    TPrjWizard Block;  // filled by the main window before each start
    TAddonLib Lib;
};

// A helper add-on with no more than load and unload (the DAQ list's advanced tags).
class TPinUtil {
public:
    explicit TPinUtil(const std::string& path) : Lib(path) {}
    ~TPinUtil() { Unload(); }
    bool Load();
    void Unload() { Lib.Unload(); }

    TAddonLib Lib;
};

// The time tool ("tools\Vqx_TimeTool.dll"): its window's state is the menu check.
class TVqxTimeTool {
public:
    TVqxTimeTool(const std::string& programFolder, QAction* action);
    ~TVqxTimeTool() { Unload(); }
    bool Show();
    void Hide();
    void Unload();
    void SetDAQRun(bool run);
    void SetDAQLog(bool logging);
    void SetLanguage(pugi::xml_node node);
    void OnClose(bool closed);

    TAddonLib Lib;
    QAction* Action = nullptr;
    pugi::xml_node Language;
    // The main window, which owns the tool's window (handed over with SP_MAIN_FORM).
    QWidget* Owner = nullptr;

private:
    TAddonCloseNotify FNotify;
};

// The project wizard ("VqxprjWizard.dll"), reached through the new-project choice.
class TPrjWizardAddon : public IProjectWizard {
public:
    explicit TPrjWizardAddon(const std::string& programFolder);
    virtual ~TPrjWizardAddon() = default;
    int RunPrjWizard(TPrjWizard* block) override;

    // The same without waiting for the choice: done gets what RunPrjWizard would answer.
    void RunPrjWizardLater(const TPrjWizard& block, std::function<void(int)> done);

    std::string Path;
    // Shows the new-project choice; answers -1 when cancelled, else the choice.
    std::function<int()> AskTemplate;
    // Opens the new-project choice and returns; done gets -1 when cancelled, else the choice.
    std::function<void(std::function<void(int)> done)> OpenTemplate;

private:
    int RunChosen(int choice, TPrjWizard* block);
    // A choice made after the add-on went does nothing.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

// The project configuration add-on ("VqxprjConf.dll"): connected once, then unloaded.
// False when the library is missing or refused.
bool RunPrjConfig(const std::string& programFolder);

}  // namespace vqx::app
