#pragma once
// First-family image page: what the Modbus device hands over, and the modal window.
#include "PinzVqx.h"

namespace zt8page {

class ClsInterface : public ClsInterfaceBase {
public:
    ClsInterface();

    void* DeviceUnit = nullptr;
    const uint8_t* RunFlagPtr = nullptr;
    // The unit's slave address; -1 while no record of the unit tells it.
    int UnitAddress = -1;
    const bool* ParamReading = nullptr;
    TXmlNode UnitLanguage;

    bool Connect(void* arg) override;
    void Disconnect() override {}
    void OnPinDevice(TPinDevice* d) override;
};

}  // namespace zt8page
