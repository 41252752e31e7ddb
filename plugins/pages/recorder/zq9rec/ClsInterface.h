#pragma once
// Second-family log-file page: what the Modbus device hands over, and the modal window.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"

namespace zq9rec {

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();

    void* DeviceUnit = nullptr;
    TIOWriteEvent WriteRequest;
    TPageReadRequest ReadRequest;
    const int* StatePtr = nullptr;
    const uint8_t* RunFlagPtr = nullptr;
    TPageClosedEvent CloseEvent;  // kept, not used: the unit frees the page after Connect
    TXmlNode Language;            // of sub-commands 15 and 16, kept, not used
    TXmlNode UnitLanguage;        // the unit's language node, where the window's section lives

    bool Connect(void* arg) override;
    void Disconnect() override {}
    void OnPinDevice(TPinDevice* d) override;
};

}  // namespace zq9rec
