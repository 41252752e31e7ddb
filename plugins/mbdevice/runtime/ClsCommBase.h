#pragma once
// The request procedure of one plug-in instance: the Modbus master above the instance, shared
// by every unit. Here it connects and disconnects the master; requests come with the units.
class TPinzVqx;

namespace mbdev {

class TMbmCommProc {
public:
    TMbmCommProc() = default;
    virtual ~TMbmCommProc() = default;
    TMbmCommProc(const TMbmCommProc&) = delete;
    TMbmCommProc& operator=(const TMbmCommProc&) = delete;

    void SetMaster(TPinzVqx* master) { Master = master; }
    // Connects the master; false without one or when it does not connect.
    bool Connect();
    void Disconnect();
    void Stop() {}

    TPinzVqx* Master = nullptr;
};

}  // namespace mbdev
