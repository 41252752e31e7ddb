#pragma once
// A unit's property pages: page libraries that live in the host's window, follow the unit's
// connect, run and stop, and keep their settings in the project as "RUI" elements.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"
#include "_HPinDevice.h"

#include <memory>
#include <string>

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
    TPinzVqx* PendingClose = nullptr;
    QTimer* CloseTimer = nullptr;
    void* IOTree = nullptr;

    void InitTimer();
    // False when nothing was added (loaded already, no library, no instance).
    bool LoadPage(const std::string& path, void* userData, void* hostControl, const char* retryText,
                  TIOWriteEvent write, TPortUnlockEvent unlock, TPortLockEvent lock);
    TPropPluginUI* FindPage(const std::string& fileName) const;
    void Connect();
    void Disconnect();
    void DAQRun(TDaqRunType kind);
    void DAQStop(TDaqRunType kind);
    void ReadConfig(TXmlNode element, TPinReadType kind);
    void WriteConfig(TXmlNode unitElement);
    void ClearPages();
    void OnPageCloseRequest(void* page, int reason);
    void OnCloseTimer();

private:
    static void Unload(TPropPluginUI* page);
};

}  // namespace mbdev
