#pragma once
// The machine's serial ports and the watcher that notices ports arriving and leaving.
#include "Closure.h"

#include <QObject>

#include <string>
#include <vector>

class QSocketNotifier;

namespace rs232 {

using TStringList = std::vector<std::string>;

// What tells one adapter from another whatever port name it gets: its /dev/serial/by-id name
// and its USB vendor, product and serial number ("0403:6001:A12345") from sysfs. An adapter
// without a serial number (its ids alone, "0403:6001") shares both with every adapter of its
// kind, so its place on the bus completes it: the USB interface it hangs on ("1-1.2:1.0"). So
// does the place of adapters with a serial number while another present one reports the same.
// Any part may be unknown (empty): a built-in port has none.
struct TPortIdentity {
    std::string ById;
    std::string Usb;
    std::string Place;
    bool Known() const { return !ById.empty() || !Usb.empty() || !Place.empty(); }
    // False only when a part both know differs: an identity not yet seen matches any adapter.
    bool SameAdapter(const TPortIdentity& o) const
    {
        if (!ById.empty() && !o.ById.empty() && ById != o.ById)
            return false;
        if (!Place.empty() && !o.Place.empty() && Place != o.Place)
            return false;
        return Usb.empty() || o.Usb.empty() || Usb == o.Usb;
    }
    // SameAdapter, and at least one part both know: o may be the adapter this identity names.
    bool Matches(const TPortIdentity& o) const
    {
        const bool shared = (!ById.empty() && !o.ById.empty()) || (!Usb.empty() && !o.Usb.empty()) ||
                            (!Place.empty() && !o.Place.empty());
        return shared && SameAdapter(o);
    }
    // Takes the parts other knows and this one does not.
    void Learn(const TPortIdentity& o)
    {
        if (ById.empty())
            ById = o.ById;
        if (Usb.empty())
            Usb = o.Usb;
        if (Place.empty())
            Place = o.Place;
    }
    // "by-id:<name>", "usb:<ids>", "place:<interface>", joined by blanks, or empty; Parse reads it back.
    std::string Text() const;
    static TPortIdentity Parse(const std::string& text);
};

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
    // The identity of the adapter behind each listed port, as the last ListPorts found it.
    std::vector<std::pair<std::string, TPortIdentity>> Identities;
    TPortIdentity IdentityOf(const std::string& port) const;
    // Every port with its adapter's identity now, read afresh; List and Identities stay as they are.
    std::vector<std::pair<std::string, TPortIdentity>> ProbeIdentities() const;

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
