#pragma once
// Entry object of the serial port: its rows and settings, the line, the port list and the
// watcher, and the hand-out of received bytes to the registered read events. A Modbus master
// above it may read its replies on its own thread through the port's link.
#include "Clstimecheck.h"
#include "FindCOM.h"
#include "PinzVqx.h"
#include "PortLink.h"
#include "SerialLine.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rs232 {

// The port's own rows, after the header rows 0 to 4.
enum : int {
    ROW_PORT_DETECT = ROW_FIRST_OWN,
    ROW_PORT = 6,
    ROW_BAUD = 7,
    ROW_PARITY = 8,
    ROW_STOPBITS = 9,
    ROW_BYTESIZE = 10,
    ROW_HW = 11,
    ROW_SW = 12,
    ROW_DTR = 13,
    ROW_RTS = 14,
    ROW_COUNT = 15,
};

// Kinds of OnWMChange.
enum : int { DC_ARRIVED = 0, DC_REMOVED = 1, DC_RESCAN = 2 };

// Texts of the language section this library needs (0 to 45).
constexpr int kLanguageTexts = 46;

class ClsInterface : public ClsInterfaceBase, public TPortLink {
public:
    ClsInterface();
    ~ClsInterface() override;

    bool Connect(void* arg) override;
    void Disconnect() override;
    void ReadParam(TPinzReadParam* param) override;
    int SendData(const void* data, int length) override;
    int ReadData(void* buffer, int length) override;
    void SetCopyPinz(TPinzVqx* other) override;
    void ReadConfig(TXmlNode node, TPinReadType kind) override;
    void WriteConfig(TXmlNode node) override;
    void InitInformForm() override;
    QWidget* CreateInfoPage(QWidget* parent) override;
    std::string InfoHeading() const override { return {}; }  // the page has its own headings
    void InformTexts(TInformTexts& texts) const override;
    void OnPinDevice(TPinDevice* d) override;

    // TPortLink, for the Modbus master above the port: the line that is open at the call.
    bool LinkUp() override;
    void SetLostEvent(TPortLink::TLostEvent ev, bool add) override;
    bool Claim(bool on) override;
    int Pump(int timeoutMs) override;

    std::string NodeCaption() override { return SelectedPortName(); }
    TTimeCounter* TimeCounter() override { return &TrafficCounter; }
    int LanguageTextCount() const override { return kLanguageTexts; }
    void OnLanguage() override;
    std::vector<TPinzSetting> Settings() const override;
    std::string WriteSetting(const TPinzSetting& s) const override;
    void ReadSetting(const TPinzSetting& s, TXmlNode element) override;

    // Port arrival (0), removal (1) or a rescan asked from the rows (2).
    void OnWMChange(int kind);
    // Stops and disconnects every plug-in below the children of node, depth first.
    void SetDisconnectAllChild(TPinzVqx* node);
    // Clears list and fills it with the sorted port list.
    void FillPortList(TStringList& list);

    // The line; replaced only on the main thread. Workers that send take their own reference, so
    // a line is never freed under a writer.
    std::shared_ptr<TSerialLine> Port;
    std::unique_ptr<TFindCOM> PortFinder;
    int RecordSize = 11;
    bool ConfigEnabled = false;
    TWzDeviceChanged* Watcher = nullptr;
    TTimeCounter TrafficCounter;
    TWzTrace** StatusSender = nullptr;  // the host's status-message sender, when it gave one
    // The project's port while it is absent (no row 6 selection); empty otherwise.
    std::string MissingPort;
    // The adapter chosen for the port, as far as it is known (from the project, or seen in this
    // run); a port that comes back is the chosen one only when its adapter matches.
    TPortIdentity ChosenAdapter;
    // The adapter found under MissingPort's name that is not the chosen one (empty when none).
    TPortIdentity OtherAdapter;

protected:
    TPropChangeResult OwnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data) override;

private:
    void OnRxBuf(const unsigned char* data, int n);
    void OnDeviceArrived(void* sender, const std::string& id);
    void OnDeviceRemoved(void* sender, const std::string& id);
    void SetConfigEnabled(bool enabled);
    void SetSettingsReadOnly(bool readOnly);
    bool OpenFailed(const std::string& port, const std::string& reason);
    std::string SelectedPortName() const;
    // Position of the row 6 entry whose port name is name, -1 when none.
    int EntryOfPort(const std::string& name) const;
    // Whether the adapter now under the port name is the chosen one; learns what it can of the
    // chosen adapter when it is. A port of another adapter is noted in OtherAdapter and told.
    bool IsChosenAdapter(const std::string& port);
    // The present port other than port (with its identity) that the chosen identity fits as well:
    // the two cannot be told apart. Empty when there is none.
    std::pair<std::string, TPortIdentity> TwinOf(const std::string& port,
                                                 const std::vector<std::pair<std::string, TPortIdentity>>& present) const;
    std::string TwinReason(const std::string& port, const TPortIdentity& at,
                           const std::pair<std::string, TPortIdentity>& twin) const;
    // The refusal Connect gives while MissingPort is set.
    std::string MissingReason() const;

    // Swaps the line under the lock and closes the one taken out (waiting for a write in progress).
    void SetPort(std::shared_ptr<TSerialLine> line);
    std::shared_ptr<TSerialLine> Line() const;

    QObject* m_watchOwner = nullptr;
    mutable std::mutex m_portLock;
    std::mutex m_lostLock;  // held while the lost events are called, so a removal waits for them
    std::vector<TPortLink::TLostEvent> m_lostEvents;
};

}  // namespace rs232
