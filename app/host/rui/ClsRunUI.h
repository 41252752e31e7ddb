#pragma once
// The runtime-screen host: probes the screen libraries (".rpu") into a catalogue, creates screen
// instances (one library load each) with ids from 101 up, keeps the registered property pages
// that device plug-ins show as screens, and fans run, stop and tag-removed notices out to them.
#include "PinzLoader.h"
#include "PinzVqx.h"

#include <QImage>

#include <memory>
#include <vector>
#include <string>

class QWidget;
class TClsValueList;

namespace vqx::app {

// One catalogue entry.
struct TRunPluginUI {
    std::string FileName;
    std::string TypeName;
    std::string Version;
    std::string Description;
    int Type = 0;
    TPinzVqx* Instance = nullptr;  // the instance made last from this entry
    QImage Icon;                   // 32x32, white transparent
};

// One screen the host created; owns one load of its library.
struct TRunPinList {
    std::string FileName;
    TModuleHandle Module = nullptr;
    TPinzVqx* Instance = nullptr;
    TCreatePinzInstance CreateFn = nullptr;
    TDeletePinzInstance DeleteFn = nullptr;
};

class TRunUI {
public:
    using TRuiAdded = TClosure<void(TPinzVqx* instance, int registered)>;
    using TRename = TClosure<void(const std::string& name)>;
    using TNotify = TClosure<void(void* sender)>;

    // pluginFolder ends with "/"; empty: the program folder + "Plugin/". The catalogue is read
    // at once.
    explicit TRunUI(void* mainForm = nullptr, const std::string& pluginFolder = {});
    ~TRunUI();
    TRunUI(const TRunUI&) = delete;
    TRunUI& operator=(const TRunUI&) = delete;

    // Rebuilds the screen catalogue from the libraries of folder; those (object files) the loader
    // refused go into LoadFailures with why.
    void GetRunPluginUIList(const std::string& folder, const std::string& suffix = ".rpu");
    TPinzVqx* CreateRunPin(const std::string& fileName, int parentId, QWidget* hostControl, bool noForm,
                           TXmlNode settings, TTreeNodeType nodeType, int id);
    TPinzVqx* GetRunPinByID(int id) const;
    bool DeleteRunPin(TPinzVqx* instance) { return UnloadRunPin(instance); }
    bool UnloadRunPin(TPinzVqx* instance);
    void Clear() { ClearRunPinz(); }
    void ClearRunPinz();
    TRunPluginUI* GetPluginUIByType(int type);
    TPinzVqx* CreateRunPinByType(int type);
    // A new screen of that catalogue entry's library.
    TPinzVqx* CreateRunPinOfEntry(TRunPluginUI* entry);
    void CreateRunPinFromUI(TRunPluginUI* entry);

    void AddRegisterPin(TPinzVqx* instance);
    bool IsRegisterPin(TPinzVqx* instance) const;
    // Forgets a page that went away (its owner freed it).
    void RemoveRegisterPin(TPinzVqx* instance);
    TPinzVqx* GetRegisterPinByType(int type) const;
    void ResetRegisterPinz();

    // Starts or stops every screen's view.
    // Answers the screens that did not start; OnRunRefused tells each unless the caller tells
    // them itself (a screen may only wait for a device's read of all parameters to end).
    std::vector<TPinzVqx*> SetDAQRun(bool run, bool callerTells = false);
    // Starts one screen's view; false (OnRunRefused told) when it refused to start.
    bool RunView(TPinzVqx* screen);
    // A screen or page whose view refused to start: it shows nothing while the run goes on.
    TClosure<void(TPinzVqx* screen)> OnRunRefused;
    bool Running() const { return FRunning; }
    // Code 83 with the removed DAQ-list item to every screen, then to every registered page.
    void SetDelIOItem(void* item);
    void SetPropertyList(TClsValueList* grid, TPinzVqx* instance);
    // The screen shown in the grid goes away: the grid no longer reaches it.
    void ForgetSelected(TPinzVqx* instance);
    TPinzVqx* Selected() const { return FSelected; }
    // The grid goes away (the property panel is freed).
    void ForgetGrid()
    {
        FGrid = nullptr;
        FSelected = nullptr;
    }

    TPropChangeResult OnPropChangeResult(TPropValue* row, int index, TPropChangeType kind, void* data);
    TPropChangeResult OnValueListChange(TPropValue* row, int index, TPropChangeType kind, void* data);

    std::string PluginFolder;
    void* MainForm = nullptr;
    TTList<TRunPluginUI> Catalogue;
    std::vector<TPinzLoadFailure> LoadFailures;
    TTList<TRunPinList*> RunList;
    TTList<TPinzVqx*> Registered;
    TActiveEvent OnActive;
    TRename OnRename;
    TNotify OnModified;
    TRuiAdded OnRuiAdded;
    QWidget* HostControl = nullptr;
    int Counter = 0;

private:
    std::string FLoadFailure;  // why the last CreateRunPin found no library to load, or empty
    bool FRunning = false;
    TPinzVqx* FSelected = nullptr;
    TClsValueList* FGrid = nullptr;
};

}  // namespace vqx::app
