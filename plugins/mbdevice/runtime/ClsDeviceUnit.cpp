#include "ClsDeviceUnit.h"

#include "ClsDeviceXML.h"

namespace mbdev {

TDeviceUnit::TDeviceUnit(TDeviceXML* entry, int address, int modelIndex, const std::string& modelName, int hwVer,
                         int swVer)
    : DeviceEntry(entry), DeviceBase(entry ? entry->FirstBase() : nullptr), UnitAddress(address),
      ModelIndex(modelIndex), ModelName(modelName), HWVer(hwVer), SWVer(swVer)
{
}

TDeviceUnit::~TDeviceUnit() = default;

void TDeviceUnit::SetUnitAddress(int address) { UnitAddress = address; }
void TDeviceUnit::UpdateMenuState(bool) {}
void TDeviceUnit::SetConnect(bool) {}
void TDeviceUnit::SetDAQRun(bool run, TDaqRunType) { Running = run; }
void TDeviceUnit::SendLogParam(TLogSaveParam*) {}
void TDeviceUnit::SetDevicePropData() {}
void TDeviceUnit::SetGridEnterEvent() {}
void TDeviceUnit::SetActionsPropAll(int) {}

TPropChangeResult TDeviceUnit::OnPropertyChange(TPropValue*, int, TPropChangeType, void*) { return pcrOk; }

}  // namespace mbdev
