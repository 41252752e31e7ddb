#pragma once
// A unit's property pages: page libraries that live in the host's window, follow the unit's
// connect, run and stop, and keep their settings in the project as "RUI" elements.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"
#include "_HPinDevice.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace mbdev {

class TDeviceUnit;

struct TPropPluginUI {
    std::string FileName;  // without folder
    void* Module = nullptr;
    TPinzVqx* Instance = nullptr;
    TCreatePinzInstance CreateFn = nullptr;
    TDeletePinzInstance DeleteFn = nullptr;
    std::unique_ptr<TTagedRUIPin> Tag;  // the page keeps its address
    // A viewer a command page loaded and handed over: freed with the unit or after its close,
    // but no part of the project and not driven by the unit's connect and run.
    bool Viewer = false;

    // The page's writes pass here on their way to the unit's write closure, so the result
    // closures the page handed are known when it goes.
    TIOWriteEvent UnitWrite;
    int Write(TIOList* point, int slave, TIOWriteDone done, const uint8_t* data, int length, int objType,
              int address);
    // Refuses the page's further writes and gives the result closures it handed so far.
    std::vector<TIOWriteDone> CloseWrites();

private:
    std::recursive_mutex FWriteLock;  // the page's loop writes from a thread of its own
    bool FWritesClosed = false;
    std::vector<TIOWriteDone> FDones;
};

class TPropUIManage {
public:
    explicit TPropUIManage(TDeviceUnit* owner);
    ~TPropUIManage();
    TPropUIManage(const TPropUIManage&) = delete;
    TPropUIManage& operator=(const TPropUIManage&) = delete;

    TDeviceUnit* Owner = nullptr;
    uint8_t Connected = 0;
    uint8_t Running = 0;
    TRuiAddedEvent OnOwnerNotify;
    TCheckResultEvent OnCheckResult;
    TTList<TPropPluginUI*> Pages;  // owned, in load order
    int PageCounter = 0;           // the number the next page gets
    std::vector<TPinzVqx*> PendingClose;
    QTimer* CloseTimer = nullptr;
    void* IOTree = nullptr;

    void InitTimer();
    // False when nothing was added (loaded already, no library, no instance).
    bool LoadPage(const std::string& path, void* userData, void* hostControl, const char* retryText,
                  TIOWriteEvent write, TPortUnlockEvent unlock, TPortLockEvent lock,
                  TMasterTimeoutQuery masterTimeout = {}, const int* frameTime = nullptr);
    // A property page by file name (viewers are not among them).
    TPropPluginUI* FindPage(const std::string& fileName) const;
    // Any loaded page of exactly that path, viewers included.
    TPinzVqx* FindPagePath(const std::string& path);
    // Takes a viewer a command page loaded (instance, module, DeleteFunc and Path filled); the
    // record is ours from here on.
    void AdoptPage(TTagedRUIPin* record);
    // A page's close closure: the sender is a page instance or a viewer's record.
    void OnPageClosed(void* page);
    // Parameter index of the group the unit reads, with its value once read.
    bool PageParam(int index, TPageParam& out);
    void Connect();
    void Disconnect();
    void DAQRun(TDaqRunType kind);
    void DAQStop(TDaqRunType kind);
    // Starts one page's run; a page that refuses a kind it takes part in is named in the
    // messages panel. False then.
    bool RunPage(TPinzVqx* page, TDaqRunType kind);
    // Names in the messages panel a page that refused a run it takes part in.
    void TellRefused(TPinzVqx* page);
    void ReadConfig(TXmlNode element, TPinReadType kind);
    void WriteConfig(TXmlNode unitElement);
    void ClearPages();
    void OnPageCloseRequest(void* page, int reason);
    void OnCloseTimer();

private:
    void Unload(TPropPluginUI* page);
    TPropPluginUI* Resolve(void* page) const;
};

}  // namespace mbdev
