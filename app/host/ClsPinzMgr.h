#pragma once
// Owner of the plug-in instances of the device tree and of a package: probes the plug-in folder
// into a catalogue, loads a library and creates an instance in one step, finds instances by id,
// relays connect and run to the DAQ pins and frees instances with their libraries.
#include "PinzLoader.h"
#include "PinzVqx.h"

#include <string>
#include <vector>

class QWidget;

struct TPortOpen;

namespace vqx::app {

// One created instance; each entry owns one load of its library.
struct TPinList {
    std::string FileName;  // without folder
    TModuleHandle Module = nullptr;
    TPinzVqx* Instance = nullptr;  // null when the library refused the placement
    TCreatePinzInstance CreateFn = nullptr;
    TDeletePinzInstance DeleteFn = nullptr;
};

// One entry of the plug-in catalogue.
struct TPinzLoadFiles {
    int Type = 0;
    std::string FileName;
    std::string Name;
    int NodeType = tntDeviceTree;
    TPinzVqx* Instance = nullptr;  // package plug-ins only
};

class TXprMgr;

using TNotifyEvent = TClosure<void(void* sender)>;
using TLoadErrorEvent = TClosure<void(const std::string& text)>;

class TPinzMgr {
public:
    // pluginFolder ends with "/"; empty: the program folder + "Plugin/".
    explicit TPinzMgr(const std::string& pluginFolder = {});
    ~TPinzMgr();
    TPinzMgr(const TPinzMgr&) = delete;
    TPinzMgr& operator=(const TPinzMgr&) = delete;

    // Rebuilds the catalogue of device-tree plug-ins from every library of the plug-in folder;
    // the libraries (object files) that could not be loaded go into failures when it is given.
    void GetDevPinzList(TTList<TPinzLoadFiles>* list, std::vector<TPinzLoadFailure>* failures = nullptr);

    TPinzVqx* CreatePinz(const std::string& fileName, int parentId, QWidget* hostControl, bool noForm,
                         TXmlNode settings, TTreeNodeType nodeType, int id);
    TPinzVqx* CreatePinzByType(const TTList<TPinzLoadFiles>* list, int type, QWidget* hostControl,
                               TXmlNode settings, int id, int parentId);
    TPinzVqx* GetPinzByID(int id) const;
    static TPinzVqx* GetChildDAQPin(TPinzVqx* instance);
    bool DeletePinz(TPinzVqx* instance);
    void ClearPinzDll();
    void Clear();
    bool SetConnect(bool connect);
    // Asks every port above a DAQ pin to open ahead of the connect pass (PD_OPEN_PORT); the
    // number of ports that will call done, each once on the main thread. Null ends the pass.
    int OpenPorts(const TPortOpen* request);
    // Runs or stops every DAQ pin; with run, true when one runs. The pins that refused to run go
    // into refused when it is given; a pin whose device takes no part in the kind refuses nothing.
    bool SetDAQRun(bool run, TDaqRunType kind, std::vector<TPinzVqx*>* refused = nullptr);
    // True when an instance's acquisition waits for a read or write of all its parameters: it
    // starts when that ends, and the screens with it.
    bool RunHeld() const;
    int GetNextID() const;
    TPropChangeResult OnPropChangeResult(TPropValue* row, int index, TPropChangeType kind, void* data);

    // Extension of a probed library: ".so" on this platform.
    static const char* LibrarySuffix();

    std::string PluginFolder;
    int NextID = 0;
    TNotifyEvent OnModified;
    // Shows "Can't load dll : " + file name; unset: a message box with one "OK" button.
    TLoadErrorEvent OnLoadError;
    TTList<TPinList*> Instances;
    // The package whose plug-ins this manager holds; none outside package mode.
    TXprMgr* XprMgr = nullptr;

private:
    bool IsLive(TPinzVqx* instance) const;
    void DetachFromParent(TPinzVqx* instance);
    // Takes an entry that CreatePinz began out of the list, with its instance and library.
    void DropEntry(TPinList* entry, TPinzVqx* instance, TModuleHandle module) noexcept;
    void ReportLoadError(const std::string& fileName);

    std::string FLoadFailure;  // why the last CreatePinz found no library to load, or empty
};

}  // namespace vqx::app
