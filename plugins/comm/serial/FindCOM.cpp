/*
 * Scans two directory trees for serial ports, the by-id links and the sysfs tty class, and merges
 * them on the resolved node path, so a port found on both roads becomes one entry. Each scan
 * clears and refills List and Identities together; IdentityOf answers from the last scan, while
 * ProbeIdentities scans with a temporary object and leaves both alone. Sorting is a separate step
 * for the caller. The watcher works on its own: it turns folder changes into arrival and removal
 * calls and never touches the lists.
 */
#include "FindCOM.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace rs232 {

namespace {

// Gives an empty string when the file is missing or unreadable, so callers treat an absent
// attribute like an empty one.
std::string ReadLine(const fs::path& p)
{
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// Names of device nodes that are serial lines.
bool IsSerialNodeName(const std::string& name)
{
    return name.rfind("tty", 0) == 0 && name.size() > 3;
}

// Vendor, product and serial number of the USB device above a tty's device folder, or empty,
// and the interface folder the tty hangs on (its place). The place is part of the identity of a
// device without a serial number; with one, only while another present adapter reports the same.
struct TUsbFound {
    std::string Ids;
    std::string Place;
    bool Serial = false;
};
// Climbs from the resolved device folder to the first folder that holds idVendor. From
// ".../1-1.2/1-1.2:1.0/ttyUSB0" it stops at "1-1.2", and the child it came from, "1-1.2:1.0",
// becomes the place. A port with no USB device above it gets an empty result.
TUsbFound UsbAbove(const fs::path& deviceLink, const fs::path& sysRoot)
{
    std::error_code ec;
    fs::path dir = fs::canonical(deviceLink, ec);
    if (ec)
        return {};
    const fs::path root = fs::canonical(sysRoot, ec);
    fs::path below;
    // The depth limit and the two root tests end the climb for built-in ports; if sysRoot cannot
    // be resolved, root is empty and the file system root still stops it.
    for (int depth = 0; depth < 12 && !dir.empty() && dir != root && dir != dir.root_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            TUsbFound found;
            found.Ids = ReadLine(dir / "idVendor") + ":" + ReadLine(dir / "idProduct");
            found.Serial = fs::exists(dir / "serial", ec) && !ReadLine(dir / "serial").empty();
            if (found.Serial)
                found.Ids += ":" + ReadLine(dir / "serial");
            found.Place = (below.empty() ? dir : below).filename().string();
            return found;
        }
        below = dir;
        dir = dir.parent_path();
    }
    return {};
}

}  // namespace

std::string TPortIdentity::Text() const
{
    std::string t;
    if (!ById.empty())
        t = "by-id:" + ById;
    if (!Usb.empty())
        t += (t.empty() ? "" : " ") + std::string("usb:") + Usb;
    if (!Place.empty())
        t += (t.empty() ? "" : " ") + std::string("place:") + Place;
    return t;
}

TPortIdentity TPortIdentity::Parse(const std::string& text)
{
    TPortIdentity id;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(from, end - from);
        if (part.rfind("by-id:", 0) == 0)
            id.ById = part.substr(6);
        else if (part.rfind("usb:", 0) == 0)
            id.Usb = part.substr(4);
        else if (part.rfind("place:", 0) == 0)
            id.Place = part.substr(6);
        from = end + 1;
    }
    return id;
}

// Also finds ports that onlyOpenable left out of List, since Identities is filled before that
// filter. An unlisted port gives an empty identity, which SameAdapter accepts for any adapter.
TPortIdentity TFindCOM::IdentityOf(const std::string& port) const
{
    for (const auto& [p, id] : Identities)
        if (p == port)
            return id;
    return {};
}

std::vector<std::pair<std::string, TPortIdentity>> TFindCOM::ProbeIdentities() const
{
    TFindCOM fresh(m_dev, m_sys);
    // Without the openable test the probe opens no port and takes no lock, so it cannot disturb a
    // line in use.
    fresh.ListPorts(false, false);
    return fresh.Identities;
}

TFindCOM::TFindCOM(std::string devRoot, std::string sysRoot) : m_dev(std::move(devRoot)), m_sys(std::move(sysRoot)) {}

TFindCOM::~TFindCOM() { List.clear(); }

void TFindCOM::SetRoots(std::string devRoot, std::string sysRoot)
{
    m_dev = std::move(devRoot);
    m_sys = std::move(sysRoot);
}

const TStringList* TFindCOM::ListPorts(bool withDevice, bool onlyOpenable)
{
    List.clear();
    Identities.clear();
    // Finds or creates the port's entry. The reference points into the vector and holds only until
    // another entry is added, so use it at once.
    auto identity = [this](const std::string& port) -> TPortIdentity& {
        for (auto& [p, id] : Identities)
            if (p == port)
                return id;
        return Identities.emplace_back(port, TPortIdentity{}).second;
    };
    std::vector<std::pair<std::string, std::string>> found;  // port, device name
    // The first device name given for a port wins, which is why the order of the two scans
    // matters.
    auto add = [&](const std::string& port, const std::string& device) {
        for (const auto& f : found)
            if (f.first == port)
                return;
        found.emplace_back(port, device);
    };
    std::error_code ec;
    // Named adapters first: their by-id name is the better device name.
    const fs::path byId = fs::path(m_dev) / "serial" / "by-id";
    // With an error code a missing folder gives an empty loop instead of an exception; by-id may
    // well be absent when no named adapter is plugged in.
    for (const auto& e : fs::directory_iterator(byId, ec)) {
        std::error_code ec2;
        const fs::path target = fs::canonical(e.path(), ec2);
        if (!ec2) {
            add(target.string(), e.path().filename().string());
            identity(target.string()).ById = e.path().filename().string();
        }
    }
    std::vector<std::string> withSerial;
    const fs::path classTty = fs::path(m_sys) / "class" / "tty";
    for (const auto& e : fs::directory_iterator(classTty, ec)) {
        const std::string name = e.path().filename().string();
        std::error_code ec2;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(e.path() / "device", ec2))
            continue;
        // A legacy UART slot without a chip reports type 0.
        if (fs::exists(e.path() / "type", ec2) && ReadLine(e.path() / "type") == "0")
            continue;
        std::string device = name;
        const fs::path driver = fs::read_symlink(e.path() / "device" / "driver", ec2);
        if (!ec2)
            device = driver.filename().string();
        // Named as the by-id links name it, so one port is one name on both roads.
        const fs::path node = fs::path(m_dev) / name;
        const fs::path real = fs::canonical(node, ec2);
        // A node that cannot be resolved keeps its plain path, so the port is still listed.
        const std::string port = ec2 ? node.string() : real.string();
        add(port, device);
        const TUsbFound usb = UsbAbove(e.path() / "device", m_sys);
        identity(port).Usb = usb.Ids;
        identity(port).Place = usb.Place;
        if (usb.Serial)
            withSerial.push_back(port);
    }
    // A serial number tells an adapter apart unless another present one reports the same: then
    // its place does too. A lone adapter keeps an identity that follows it to another socket.
    for (const std::string& port : withSerial) {
        // Two adapters that both report "0403:6001:A1" keep their places, and so do two ports of
        // one adapter, which share its number. Only Usb is compared, so clearing one Place cannot
        // change the result for a later port. All entries exist by now, so the reference stays
        // valid.
        TPortIdentity& id = identity(port);
        const bool shared = std::any_of(Identities.begin(), Identities.end(), [&](const auto& other) {
            return other.first != port && !other.second.Usb.empty() && other.second.Usb == id.Usb;
        });
        if (!shared)
            id.Place.clear();
    }
    for (const auto& [port, device] : found) {
        if (onlyOpenable && !CanOpen(port))
            continue;
        List.push_back(withDevice ? port + "=" + device : port);
    }
    return &List;
}

bool TFindCOM::CanOpen(const std::string& port)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // TSerialLine holds the same lock while it is open, so a port in use by it counts as not free.
    // Closing the descriptor gives the trial lock back.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

long PortNumber(const std::string& entry)
{
    const std::string port = PortNameOf(entry);
    size_t i = port.size();
    while (i > 0 && port[i - 1] >= '0' && port[i - 1] <= '9')
        --i;
    // More than nine digits count as no number, which keeps stol within a 32-bit long.
    // "/dev/ttyUSB12=x" gives 12; digits in the device name play no part.
    if (i == port.size() || port.size() - i > 9)
        return -1;
    return std::stol(port.substr(i));
}

// Ports without a number (-1) come first. Numbers go before names: ttyS1, ttyUSB2, ttyS10; with
// equal numbers, ttyACM0 stands before ttyUSB0.
void SortPorts(TStringList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        const long na = PortNumber(a);
        const long nb = PortNumber(b);
        if (na != nb)
            return na < nb;
        return PortNameOf(a) < PortNameOf(b);
    });
}

// ---------------------------------------------------------------- watcher

TWzDeviceChanged::TWzDeviceChanged(QObject* owner, int classIndex, std::vector<std::string> folders)
    : QObject(owner), ClassIndex(classIndex)
{
    if (classIndex != 4)
        return;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;  // no events, as a failed registration
    for (const std::string& f : folders) {
        // The move events matter as much as the others: a link renamed into place raises
        // IN_MOVED_TO, not IN_CREATE. A folder that cannot be watched is passed over and the rest
        // still work.
        const int wd = inotify_add_watch(m_fd, f.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
        if (wd >= 0)
            m_watches.emplace_back(wd, f);
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { Handle(); });
}

TWzDeviceChanged::~TWzDeviceChanged()
{
    // Deleted by hand so that Qt stops watching the descriptor before it is closed; as a mere
    // child it would outlive the close.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

// Reads until the non-blocking descriptor is empty. The closures run inside this loop, which goes
// on using the members afterwards, so a handler must not delete the watcher.
void TWzDeviceChanged::Handle()
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Events vary in length with their name. The offset moves on before any skip below, or
            // a skipped event would be read again forever.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Events without a name concern the watched folder itself or a queue overflow, and
            // subfolders are no ports.
            if (ev->len == 0 || (ev->mask & IN_ISDIR))
                continue;
            const std::string name = ev->name;
            std::string folder;
            for (const auto& w : m_watches)
                if (w.first == ev->wd)
                    folder = w.second;
            // By-id links name adapters; in /dev only tty nodes are serial lines.
            const bool byId = folder.size() >= 6 && folder.compare(folder.size() - 6, 6, "/by-id") == 0;
            if (!byId && !IsSerialNodeName(name))
                continue;
            // An adapter with a by-id link can raise two arrivals, one for the tty node and one
            // for the link, so handlers must cope with both.
            const std::string id = folder + "/" + name;
            if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                OnDeviceArrived(this, id);
            else
                OnDeviceRemovedCompleted(this, id);
        }
    }
}

}  // namespace rs232
