#pragma once
// The machine's serial ports and the watcher that notices ports arriving and leaving.
#include "Closure.h"

#include <QObject>

#include <string>
#include <vector>

class QSocketNotifier;

namespace rs232 {

using TStringList = std::vector<std::string>;

// Lists serial ports from /sys/class/tty (ports backed by hardware only) and /dev/serial/by-id.
// An entry is the port name, "=", the device name.
class TFindCOM {
public:
    explicit TFindCOM(std::string devRoot = "/dev", std::string sysRoot = "/sys");
    ~TFindCOM();

    void SetRoots(std::string devRoot, std::string sysRoot);
    // The port list (also kept in List); entries "port=device" with withDevice, else port names.
    const TStringList* ListPorts(bool withDevice, bool onlyOpenable);
    // Whether the port can be opened for reading now, exclusively.
    static bool CanOpen(const std::string& port);

    TStringList List;

private:
    std::string m_dev;
    std::string m_sys;
};

// The number of a port entry: the digits that end its port name (-1 without any).
long PortNumber(const std::string& entry);
// The port name of an entry: the text before its first "=". Inline: plug-ins that show a
// port's name call it without linking the serial plug-in.
inline std::string PortNameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }
// Sorts entries by port number; equal numbers by name, so the order is stable.
void SortPorts(TStringList& list);

// Raises OnDeviceArrived and OnDeviceRemovedCompleted on the main thread when a serial device
// node appears in or leaves the watched folders.
class TWzDeviceChanged : public QObject {
public:
    using TDeviceEvent = TClosure<void(void* sender, const std::string& deviceId)>;

    // Class index 4 watches serial ports; the others are kept for their numbers only.
    TWzDeviceChanged(QObject* owner, int classIndex, std::vector<std::string> folders = {"/dev", "/dev/serial/by-id"});
    ~TWzDeviceChanged() override;

    TDeviceEvent OnDeviceArrived;
    TDeviceEvent OnDeviceRemovedCompleted;
    int ClassIndex;

private:
    void Handle();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<std::pair<int, std::string>> m_watches;
};

}  // namespace rs232
