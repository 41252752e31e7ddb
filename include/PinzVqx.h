#pragma once
// The plug-in object that every plug-in library exports, its entry-object base and the two
// factories. The virtual operations keep their slot order and the fields their order: the host
// and other libraries call and read them in place.
#include "CriticalSection.h"
#include "_HPinDevice.h"

#include <pugixml.hpp>

#include <mutex>
#include <new>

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
    // Calls every closure in order. A closure may add or remove closures of the list meanwhile.
    void Call(void* sender, int channel, int length, const void* data);

private:
    mutable std::recursive_mutex m_lock;
    TTList<DoNotifyUpdate> m_list;
};

// Base of each library's entry object (ClsInterface): the working side of a plug-in instance.
// TPinzVqx forwards its operations here. Defaults answer "nothing done".
class ClsInterfaceBase {
public:
    ClsInterfaceBase() = default;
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
    virtual void SendParam(const TPinzSendParam* param);
    virtual void ReadParam(TPinzReadParam* param);
    virtual int SendData(const void* data, int length);
    virtual int ReadData(void* buffer, int length);
    virtual void SetAddReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual void SetDelReadEvent(TPinzVqx* sender, DoNotifyUpdate ev);
    virtual bool DAQRun(TDaqRunType kind);
    virtual void DAQStop(TDaqRunType kind);
    virtual void SetCopyPinz(TPinzVqx* other);
    virtual void ReadConfig(TXmlNode node, TPinReadType kind);
    virtual void WriteConfig(TXmlNode node);
    virtual TPropChangeResult PropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);

    // Hooks of the plug-in object.
    virtual void SetDynamicID();
    virtual void InitInformForm();
    virtual void SetParent(TPinzVqx* parent);

    // The library's own content for the information form's "Information" page; null: the
    // form's plain page.
    virtual QWidget* CreateInfoPage(QWidget* parent);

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
    bool Connected = false;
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
    if (p && !noForm)
        p->InitInformForm(nullptr);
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
