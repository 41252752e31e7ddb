#pragma once
// The entry object of a recorder command page: what the Modbus device unit hands over before it
// runs the page's modal window through Connect.
#include "IOList.h"
#include "PinzVqx.h"
#include "UnitPages.h"

namespace recorder {

class TCommandPage : public ClsInterfaceBase {
public:
    void* DeviceUnit = nullptr;      // the unit object itself: only passed back, never read
    TPageUnitInfo Unit;              // what the page may know of its unit
    TIOWriteEvent WriteRequest;      // register writes through the unit's write worker
    TPageReadRequest ReadRequest;    // register reads through the same worker
    const int* StatePtr = nullptr;   // the unit's connection state word
    const uint8_t* RunFlagPtr = nullptr;  // set while the unit acquires
    TPageClosedEvent OnClosePin;     // the unit's close closure

    void Disconnect() override {}
    void OnPinDevice(TPinDevice* d) override;

protected:
    // Drops what the unit handed over: it is valid only while the unit's call lasts.
    void ForgetUnit();
};

}  // namespace recorder
