#pragma once
// Second-family image page: what the Modbus device hands over, and the modal window.
#include "IOList.h"
#include "PinzVqx.h"

namespace zq9page {

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();

    void* DeviceUnit = nullptr;
    TIOWriteEvent WriteRequest;
    const int* StatePtr = nullptr;
    const uint8_t* RunFlagPtr = nullptr;
    int UnitAddress = -1;
    TXmlNode UnitLanguage;

    bool Connect(void* arg) override;
    void Disconnect() override {}
    void OnPinDevice(TPinDevice* d) override;
};

}  // namespace zq9page
