#pragma once
// The plug-in object that every plug-in library exports, its entry-object base and the two
// factories. The virtual operations keep their slot order and the fields their order: the host
// and other libraries call and read them in place.
#include "CriticalSection.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

class QWidget;
class QImage;
class QCoreApplication;
class TfrmInfo;
class TPinzVqx;
class IHostTree;

using TApplication = QCoreApplication;
using TWinControl = QWidget;
using TBitmap = QImage;
using TXmlNode = pugi::xml_node;

// Identity block; GetPinInfo answers its address.
struct TPinzInfo {
    int Type = 0;
    int Reserved = 0;
    char Name[128] = {};
    char Version[32] = {};
    char Description[256] = {};
    char TypeName[256] = {};
    char Date[32] = {};
    int Group = 0;
    TWinControl* HostControl = nullptr;
    TfrmInfo* InformForm = nullptr;  // NoInformForm while not created
    TApplication* SavedApplication = nullptr;
    int DynamicID = 0;
    intptr_t Private = 0;
    int NodeClass = 0;
};

// Info.InformForm of an instance whose information form does not exist.
inline TfrmInfo* const NoInformForm = reinterpret_cast<TfrmInfo*>(intptr_t(-1));

// A list of read-event closures that ports and the master call from their own threads while
// children add and remove themselves from others: every operation takes the list's lock, and a
// removal waits for a call in progress, so a closure is never called after its removal returned.
// Hence a closure must never wait for a thread that may be removing it (the main thread above
// all: no TWorkerThread::Synchronize inside a closure, post instead); that thread would wait for
// the lock and the closure for that thread. Debug builds catch such a Synchronize.
class TReadEventList {
public:
    // Appends unless the same function and object is present; true when added.
    bool Add(const DoNotifyUpdate& ev);
    // Removes the first equal entry; true when one was removed.
    bool Remove(const DoNotifyUpdate& ev);
    void Clear();
    int Count() const;
    bool Contains(const DoNotifyUpdate& ev) const;
    // True when ev is the one closure of the list.
    bool IsOnly(const DoNotifyUpdate& ev) const;
    // Calls every closure in order. A closure may add or remove closures of the list meanwhile.
    void Call(void* sender, int channel, int length, const void* data);

private:
    mutable std::recursive_mutex m_lock;
    TTList<DoNotifyUpdate> m_list;
};

// Rows 0 to 4 that every plug-in shows first; a plug-in's own rows start at ROW_FIRST_OWN.
enum TPinzRow : int {
    ROW_GENERAL = 0,  // category "General"
    ROW_NAME = 1,     // the name the operator gives the instance
    ROW_ABOUT = 2,    // button that shows the information form
    ROW_ID = 3,       // the dynamic id, read-only
    ROW_CONFIG = 4,   // category "Config"
    ROW_FIRST_OWN = 5,
};

// Common sub-commands of code 54 an entry object answers through ClsInterfaceBase::SendParam.
enum TPinzCommon : unsigned {
    pcPropertyGrid = 1u << 0,  // PD_SET_PROPERTY_GRID: HostGrid
    pcLanguage = 1u << 1,      // PD_SET_LANGUAGE, PD_CHANGE_LANGUAGE: Texts, then OnLanguage
    pcCaption = 1u << 2,       // PD_GET_CAPTION: Caption := NodeCaption()
    pcState = 1u << 3,         // PD_GET_STATE: HostTree, State
    pcTimeCounter = 1u << 4,   // PD_GET_TIME_COUNTER: TimeCounter()
};

// How one row is kept in the instance's project element.
enum TSettingKind : int {
    skSelection,  // the row's selection as decimal; a stored text outside the entries reads as Default
    skValue,      // the row's Value; reading also clears the selection
    skCustom,     // the plug-in's WriteSetting / ReadSetting
};

struct TPinzSetting {
    const char* Element;
    int Row;
    TSettingKind Kind;
    int Default = 0;            // skSelection: taken for a text that is no entry
    bool KeepWhenMissing = false;  // a missing element leaves the row as it is (rows added later)
};

class TTimeCounter;

// Base of each library's entry object (ClsInterface): the working side of a plug-in instance.
// TPinzVqx forwards its operations here. Defaults answer "nothing done".
//
// A plug-in writes only what is its own: InitInformForm calls BuildHeaderRows and appends its
// rows with AddOwnRow; OwnPropertyChange handles its rows ("About" is answered here);
// CommonCommands names the common sub-commands it answers, with NodeCaption, TimeCounter and
// OnLanguage behind them; Settings lists its rows in the project element; read events it
// registers on other instances go through AddReadEventOn. Plugin.cpp holds the identity, the
// icon and PINZ_PLUGIN_FACTORIES; vqx_add_plugin builds the module and its core library.
class ClsInterfaceBase {
public:
    ClsInterfaceBase();
    virtual ~ClsInterfaceBase();
    ClsInterfaceBase(const ClsInterfaceBase&) = delete;
    ClsInterfaceBase& operator=(const ClsInterfaceBase&) = delete;

    // The rows shown by the host's property panel; PropList of the instance points here. The
    // rows are freed with the entry object while OwnsRows is true.
    TPropList Rows;
    bool OwnsRows = true;
    TPinzVqx* Owner = nullptr;
    TPropChangeEvent OnPropChange;
    TActiveEvent OnActive;
    TReadEventList ReadEvents;

    virtual bool Connect(void* arg);
    virtual void Disconnect();
    // Answers the common sub-commands named in CommonCommands, then hands code 54 to OnPinDevice
    // and every other code to OnSendParam.
    virtual void SendParam(const TPinzSendParam* param);
    virtual void ReadParam(TPinzReadParam* param);
    virtual int SendData(const void* data, int length);
    virtual int ReadData(void* buffer, int length);
    virtual void SetAddReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual void SetDelReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual bool DAQRun(TDaqRunType kind);
    virtual void DAQStop(TDaqRunType kind);
    virtual void SetCopyPinz(TPinzVqx* other);
    // Reads the rows of Settings(); an element without child elements gets the present rows
    // written instead (unless EmptyElementWritesDefaults is false).
    virtual void ReadConfig(TXmlNode node, TPinReadType kind);
    // Replaces the element's children by one element per entry of Settings(), in table order.
    virtual void WriteConfig(TXmlNode node);
    // "About" answers pcrShowInform; every other row goes to OwnPropertyChange.
    virtual TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);

    // Hooks of the plug-in object.
    virtual void SetDynamicID();  // row 3 shows the id
    virtual void InitInformForm();
    virtual void SetParent(TPinzVqx* parent);

    // The library's own content for the information form's "Information" page; null: the
    // form's plain page.
    virtual QWidget* CreateInfoPage(QWidget* parent);
    // The page of CreateInfoPage brings its own tabs and "About..." page: the form shows it alone.
    virtual bool InfoPageHasTabs() const { return false; }
    // Heading of the "Information" page above the library's content; empty: none.
    virtual std::string InfoHeading() const { return "  Hardware Information"; }
    // The information form's caption.
    virtual std::string InfoCaption() const;
    // Texts of the form's own tabs and "About..." page (none: the designed texts).
    struct TInformTexts {
        std::string Caption;
        std::string Tabs[2];         // "Information", "About..."
        std::string AboutLabels[4];  // "Plugin Type : ", "Date : ", "Version : ", "Description :"
        std::string AboutEdits[5];   // header, type, date, version, description
    };
    virtual void InformTexts(TInformTexts& texts) const;

    // The host's device tree (handed over with PD_GET_STATE), repainted when a state changes.
    IHostTree* HostTree = nullptr;
    // Repaints the host's device tree; from a worker thread the repaint is posted.
    void RepaintTree();
    // Tells the host through OnPropChange that the rows changed.
    void NotifyRowsChanged(TPropValue* row, int index);

    // Frees every row (when owned) and empties the list.
    void ClearRows();
    // Row i of Rows, or null.
    TPropValue* Row(int index) const;
    // Appends a new row and answers it.
    TPropValue* AddRow(int kind, int category, std::string_view name, std::string_view value = {});
    // Rows 0 to 4: "General", "Name" (value name), "About", "ID", "Config".
    void BuildHeaderRows(std::string_view name);
    // Appends an enabled row with its entries and selection.
    TPropValue* AddOwnRow(int kind, std::string_view name, std::string_view value, const TStrings& items = {},
                          int selection = -1);

    // ---- common sub-commands
    unsigned CommonCommands = 0;  // TPinzCommon bits
    TWinControl* HostGrid = nullptr;
    int State = 0;  // connection state handed out with PD_GET_STATE
    std::string Caption;  // the node's text handed out with PD_GET_CAPTION
    virtual std::string NodeCaption() { return Caption; }
    virtual TTimeCounter* TimeCounter() { return nullptr; }
    virtual void OnPinDevice(TPinDevice* d);
    virtual void OnSendParam(const TPinzSendParam* param);
    // True when SendParam answered the sub-command as one named in CommonCommands.
    bool CommonAnswered(int cmd) const;

    // ---- language section "_<type id>"
    TXmlNode LanguageNode;
    TTList<std::string> Texts;
    // The number of texts the library uses; a shorter section is traced and keeps the rest.
    virtual int LanguageTextCount() const { return 0; }
    // Reads the section into Texts and calls OnLanguage.
    void LoadLanguage();
    virtual void OnLanguage();
    // Text k of the section, or fallback when the section is short.
    std::string Text(int k, const char* fallback) const;
    // Captions of rows first..last from texts firstText on, where present.
    void ApplyRowCaptions(int first, int last, int firstText);
    // Entries of a row from texts firstText on, where present.
    void ApplyRowEntries(int row, int firstText, int count, int firstEntry = 0);

    // ---- settings
    virtual std::vector<TPinzSetting> Settings() const { return {}; }
    virtual std::string WriteSetting(const TPinzSetting& s) const;
    virtual void ReadSetting(const TPinzSetting& s, TXmlNode element);
    bool EmptyElementWritesDefaults = true;

    // ---- read events this entry object registered on other instances
    // Registers ev on target and keeps the registration; the destructor removes what is left.
    // Safe from worker threads; a target freed meanwhile is not called again.
    void AddReadEventOn(TPinzVqx* target, DoNotifyUpdate ev);
    void DelReadEventOn(TPinzVqx* target, DoNotifyUpdate ev);
    // Lives as long as this entry object: registrants check it before they unregister.
    std::weak_ptr<void> LifeToken() const { return m_life; }

protected:
    // The rows other than "About"; pcrOk by default.
    virtual TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    // Library name for traces of the skeleton.
    const char* TraceName() const;

private:
    struct TRegistration {
        TPinzVqx* Target;
        DoNotifyUpdate Event;
        std::weak_ptr<void> TargetLife;
    };
    std::mutex m_registrationLock;  // workers register on their port while the main thread frees
    std::vector<TRegistration> m_registrations;
    std::shared_ptr<void> m_life;
};

// Constants of one plug-in library.
struct TPinzLibraryInfo {
    int Type = 0;
    const char* Name = "";
    const char* Version = "";
    const char* Description = "";
    const char* TypeName = "";
    const char* Date = "";
    ClsInterfaceBase* (*CreateEntry)() = nullptr;
    // GetName answers the value of row 1 (the instance's own name) instead of Name.
    bool NameFromRow1 = false;
    // Fallback of GetName while there is no row 1 (NameFromRow1 only); null: Name.
    const char* NameWithoutRows = nullptr;
    // Icon made on first GetIcon and cached in Icon; null: the information form's icon.
    TBitmap* (*MakeIcon)() = nullptr;
    bool NoIcon = false;  // GetIcon answers null
    int MaxChild = -1;
};

// Group and node class of a type id, from the table of placements (-1 for an unknown type).
int PinzGroupOf(int type);
int PinzNodeClassOf(int type);
// The placement test of every library: may an instance of this type live under parent with
// this node type? Every type accepts tntStandAlone; a rule that names a parent refuses null.
bool CheckSupportPinzType(int type, TPinzVqx* parent, TTreeNodeType nodeType);

class TPinzVqx {
public:
    TPinzVqx(const TPinzLibraryInfo& library, TApplication* application, TPinzVqx* parent, void* hostControl);

    virtual const char* GetName();
    virtual TBitmap* GetIcon();
    virtual void SetDynamicID(int id);
    virtual void SetParent(TPinzVqx* parent);
    virtual void InitInformForm(TWinControl* parent);
    virtual void ShowInformForm(bool show);
    virtual void SetPropChangeResult(TPropChangeEvent ev);
    virtual void SetActive(TActiveEvent ev);
    virtual int SetAddChildPinz(TPinzVqx* child);
    virtual bool SetDelChildPinz(TPinzVqx* child);
    virtual void SetCopyPinz(TPinzVqx* other);
    virtual void ReadConfig(TXmlNode node, TPinReadType kind);
    virtual void WriteConfig(TXmlNode node);
    virtual void LocalLanguage(TXmlNode node);
    virtual TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    virtual bool CheckSupportPinz(TPinzVqx* parent, TTreeNodeType nodeType);
    virtual int GetMaxChild(TPinzVqx* instance);
    virtual bool Connect(void* arg);
    virtual void Disconnect();
    virtual void SendParam(const TPinzSendParam* param);
    virtual void ReadParam(TPinzReadParam* param);
    virtual int SendData(const void* data, int length);
    virtual int ReadData(void* buffer, int length);
    virtual void SetAddReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual void SetDelReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual bool DAQRun(TDaqRunType kind);
    virtual void DAQStop(TDaqRunType kind);
    virtual ~TPinzVqx();

    void SetLock() { Lock.Enter(); }
    // Leaves the lock only when the calling thread holds it.
    void SetUnLock() { Lock.Leave(); }
    TPinzInfo* GetPinInfo() { return &Info; }

    bool HasInformForm() const { return Info.InformForm != NoInformForm && Info.InformForm != nullptr; }
    ClsInterfaceBase* Entry() const { return FEntry; }
    // Removes a child by identity (the host's delete path), unlike SetDelChildPinz.
    bool RemoveChild(TPinzVqx* child);

    TPinzInfo Info;
    // Set by the main thread's connect; read by the workers that send through this instance
    // (the connect of one device runs while another's workers send through the same master).
    std::atomic<bool> Connected{false};
    TPinzVqx* Parent = nullptr;
    TTList<TPinzVqx*> Children;
    TPropList* PropList = nullptr;
    TBitmap* Icon = nullptr;
    vqx::TCriticalSection Lock;

private:
    friend class TfrmInfo;
    void InformFormDestroyed();  // the form went away with its parent window

    const TPinzLibraryInfo* FLibrary;
    ClsInterfaceBase* FEntry = nullptr;
};

// Factory signatures, exported by every plug-in library under these plain names.
using TCreatePinzInstance = TPinzVqx* (*)(TApplication* application, TPinzVqx* parent, TTreeNodeType nodeType,
                                          bool noForm, void* hostControl);
using TDeletePinzInstance = void (*)(TPinzVqx* instance);

// Creates an instance of ShellT (TPinzVqx or a library's subclass) after the placement test.
template <class ShellT = TPinzVqx>
TPinzVqx* PinzCreate(const TPinzLibraryInfo& library, TApplication* application, TPinzVqx* parent,
                     TTreeNodeType nodeType, bool noForm, void* hostControl)
{
    if (!CheckSupportPinzType(library.Type, parent, nodeType))
        return nullptr;
    TPinzVqx* p = new (std::nothrow) ShellT(library, application, parent, hostControl);
    if (p && !noForm) {
        try {
            p->InitInformForm(nullptr);
        } catch (...) {
            delete p;  // a form that could not be made leaves no instance behind
            throw;
        }
    }
    return p;
}

#define PINZ_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the two factories of a library in one of its sources.
#define PINZ_DEFINE_FACTORIES(ShellT, libraryInfo)                                                      \
    PINZ_EXPORT TPinzVqx* CreatePinzInstance(TApplication* application, TPinzVqx* parent,             \
                                             TTreeNodeType nodeType, bool noForm, void* hostControl)  \
    {                                                                                                  \
        return PinzCreate<ShellT>(libraryInfo, application, parent, nodeType, noForm, hostControl);  \
    }                                                                                                  \
    PINZ_EXPORT void DeletePinzInstance(TPinzVqx* instance) { delete instance; }

// The factories in a library's Plugin.cpp, compiled into the module itself, which defines
// VQX_PLUGIN_ENTRY. A test that needs the library's identity compiles that file without it
// (vqx_plugin_identity), so the factories are never defined twice.
#ifdef VQX_PLUGIN_ENTRY
#define PINZ_PLUGIN_FACTORIES(ShellT, libraryInfo) PINZ_DEFINE_FACTORIES(ShellT, libraryInfo)
#else
#define PINZ_PLUGIN_FACTORIES(ShellT, libraryInfo)
#endif
