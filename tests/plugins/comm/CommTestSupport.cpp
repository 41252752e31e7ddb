/*
 * Gives tests helper processes driven line by line over pipes, a linked pair of pseudo-terminals,
 * a fake plug-in that notes its calls, and catchers for trace lines and modal dialogs. A serial
 * peer test stacks the first two: socat joins the terminals, the slave program runs on end A, and
 * end B is published under a made-up device directory. Waits have time limits, and destructors end
 * the processes and remove the temporary directory.
 */
#include "CommTestSupport.h"

#include "TraceViewer.h"
#include "Tracedaq.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace commtest {

// ---------------------------------------------------------------- child process

TChild::~TChild() { Stop(); }

bool TChild::Start(const std::vector<std::string>& argv)
{
    // `in` feeds the child's standard input and `out` brings its output back. Close-on-exec keeps
    // the child from holding the write end of its own input, which would hide the end of input
    // when Stop closes m_in.
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The child goes with the test, even when the test dies without cleaning up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; one that died between fork
        // and prctl shows up here as a changed parent id.
        if (getppid() != parent)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        execv(args[0], args.data());
        // Reached only when execv fails. Start has still returned true by then, so the caller
        // notices through ReadLine, which comes back empty at end of stream.
        _exit(127);
    }
    // With the parent's copies of the child's ends closed, a read on m_out reports end of stream
    // once the child is gone.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    return m_pid > 0;
}

void TChild::WriteLine(const std::string& line)
{
    const std::string s = line + "\n";
    if (m_in >= 0)
        (void)!write(m_in, s.data(), s.size());
}

// An empty result means timeout, end of stream or an empty line. Bytes past the newline wait in
// m_buffer: after "a\nb" arrives, "a" is returned and "b" begins the next line.
std::string TChild::ReadLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        // The time left is worked out anew on each pass, so output trickling in without a newline
        // can't stretch the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || m_out < 0)
            return {};
        pollfd p = {m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return {};
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

// Escalates: input closed first, SIGTERM after 20 sleeps of 20 ms (about 400 ms), SIGKILL after
// 100 (about 2 s). Handles are reset to -1, so a second call, such as the destructor's, does
// nothing.
void TChild::Stop()
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    if (m_pid > 0) {
        // Closing its input ends a peer; socat needs a signal.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            if (i == 20)
                kill(m_pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

// ---------------------------------------------------------------- pty pair

TPtyPair::TPtyPair()
{
    char tmpl[] = "/tmp/vqx-pty-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    m_dir = tmpl;
    // socat makes each link before it sets its line raw; a port opened in between would have its
    // settings overwritten. Its notice of the transfer loop, in a log file (a pipe nobody reads
    // could fill and stall it), comes after both lines are set.
    const std::string log = m_dir + "/socat.log";
    if (!m_socat.Start({"/usr/bin/socat", "-d", "-d", "-lf", log, "pty,raw,echo=0,link=" + A(),
                        "pty,raw,echo=0,link=" + B()}))
        return;
    m_ok = vqxtest::WaitFor(
        [&] {
            // The log is reopened on each poll; until socat creates it, the text is empty and the
            // wait goes on.
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("starting data transfer loop") != std::string::npos;
        },
        60000);
}

TPtyPair::~TPtyPair()
{
    // Signalling first spares the 400 ms that Stop would otherwise wait before its own SIGTERM.
    if (m_socat.Pid() > 0)
        kill(m_socat.Pid(), SIGTERM);
    m_socat.Stop();
    std::error_code ec;
    if (!m_dir.empty())
        fs::remove_all(m_dir, ec);
}

std::string TPtyPair::Resolve(const std::string& link)
{
    std::error_code ec;
    return fs::canonical(link, ec).string();
}

bool TRtuPeer::Start(int slaveId, bool ascii)
{
    if (!Pair.Ok())
        return false;
    const std::string dir = VQX_PEER_DIR;
    const bool started = ascii ? Slave.Start({"/usr/bin/python3", dir + "/mb_ascii_slave.py", Pair.A(), std::to_string(slaveId)})
                               : Slave.Start({dir + "/mb_rtu_slave", Pair.A(), std::to_string(slaveId)});
    // The slave must report "ready" before the test sends anything, or a first request could go
    // unanswered.
    if (!started || Slave.ReadLine(60000) != "ready")
        return false;
    DevRoot = Pair.Dir() + "/dev";
    fs::create_directories(DevRoot + "/serial/by-id");
    fs::create_symlink(Pair.B(), DevRoot + "/serial/by-id/usb-Test_Adapter-if00-port0");
    return true;
}

// ---------------------------------------------------------------- fake plug-in

bool TFakeEntry::Connect(void*)
{
    Note("Connect");
    return ConnectResult;
}

// Listeners are dropped here, so a later Deliver reaches nobody until they register again.
void TFakeEntry::Disconnect()
{
    Note("Disconnect");
    ReadEvents.Clear();
}

bool TFakeEntry::DAQRun(TDaqRunType kind)
{
    Note("DAQRun" + std::to_string(kind));
    return RunResult;
}

void TFakeEntry::DAQStop(TDaqRunType kind) { Note("DAQStop" + std::to_string(kind)); }

int TFakeEntry::SendData(const void* data, int length)
{
    Note("SendData");
    return OnSend ? OnSend(data, length) : length;
}

void TFakeEntry::SendParam(const TPinzSendParam* p) { Note("Code" + std::to_string(p ? p->Code : -1)); }

// Each byte becomes a record of its own, and the length passed is in bytes, not records: 3 bytes
// give 3 * sizeof(TPinzRxData). The records live only until the call returns.
void TFakeEntry::Deliver(const std::vector<unsigned char>& bytes)
{
    std::vector<TPinzRxData> records;
    for (unsigned char b : bytes)
        records.push_back(TPinzRxData{0, 0.0, 0, b});
    ReadEvents.Call(Owner, 0, static_cast<int>(records.size() * sizeof(TPinzRxData)), records.data());
}

namespace {
ClsInterfaceBase* CreateFakeEntry() { return new TFakeEntry; }
}  // namespace

TPinzVqx* CreateFake(int type, TPinzVqx* parent)
{
    // Static, so the library entries outlive the call; map nodes don't move, so an entry's address
    // holds while other types are added.
    static std::map<int, TPinzLibraryInfo> libraries;
    TPinzLibraryInfo& lib = libraries[type];
    lib.Type = type;
    lib.Name = "Fake";
    lib.Version = "1";
    lib.Description = "Fake plug-in";
    lib.TypeName = "Fake";
    lib.Date = "2026.12.12";
    lib.CreateEntry = &CreateFakeEntry;
    TPinzVqx* p = PinzCreate<TPinzVqx>(lib, nullptr, parent, tntStandAlone, false, nullptr);
    if (p && parent)
        parent->SetAddChildPinz(p);
    return p;
}

// The cast is unchecked: p must come from CreateFake.
TFakeEntry* FakeOf(TPinzVqx* p) { return p ? static_cast<TFakeEntry*>(p->Entry()) : nullptr; }

// ---------------------------------------------------------------- traces

// A viewer socket of this test process's own: test processes running side by side each see
// their own lines only. Every catcher binds the same name, and the trace sender gathers lines for
// a moment: lines of an earlier catcher's test may still be on their way. They go out in order
// through this process's one sender, so a mark traced now comes after all of them.
TTraceCatcher::TTraceCatcher() : m_fd(vqxtest::BindOwnTraceSocket(5))
{
    if (m_fd < 0)
        return;
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    static int marks = 0;
    // The closing bracket keeps mark 1 from matching inside mark 10.
    const std::string mark = "<comm test trace mark " + std::to_string(++marks) + ">";
    TraceMessage(0, "%s", mark.c_str());
    const auto marked = [&] {
        Drain();
        for (const std::string& l : m_lines)
            if (l.find(mark) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(vqxtest::WaitFor(marked)) << "the trace mark did not come";
    m_lines.clear();
}

TTraceCatcher::~TTraceCatcher() { vqxtest::UnbindOwnTraceSocket(m_fd); }

void TTraceCatcher::Drain()
{
    // One byte more than recv may fill, leaving room for the terminator after a line of full
    // length.
    char buf[kTraceBufferSize + 1];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? recv(m_fd, buf, kTraceBufferSize, 0) : -1;
        if (n <= 0)
            return;
        buf[n] = 0;
        m_lines.emplace_back(buf);
    }
}

std::vector<std::string> TTraceCatcher::Lines(int waitMs)
{
    // Lines traced on this thread are queued already; others' get the time given.
    vqxtest::WaitFor([this] { return Drain(), false; }, waitMs);
    Drain();
    return m_lines;
}

// Returns at the first match, unlike Lines, which uses up its whole wait. Lines already gathered
// count too, and a match isn't removed.
bool TTraceCatcher::Contains(const std::string& part, int waitMs)
{
    const auto has = [&] {
        Drain();
        for (const std::string& l : m_lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    };
    return vqxtest::WaitFor(has, waitMs);
}

TModalCloser::TModalCloser() : m_timer(new QTimer)
{
    // A modal dialog's exec runs its own event loop, where this timer still fires and can close
    // the dialog that blocks the test. Each tick handles one widget; stacked dialogs go on later
    // ticks.
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        std::string text;
        for (QLabel* l : w->findChildren<QLabel*>())
            text += l->text().toStdString();
        Texts.push_back(text);
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    });
    m_timer->start(10);
}

TModalCloser::~TModalCloser() { delete m_timer; }

// Takes two characters at a time and skips spaces between pairs: "01 0A" gives 1 and 10. Text that
// isn't hex makes stoi throw.
std::vector<unsigned char> Hex(const std::string& text)
{
    std::vector<unsigned char> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string HexOf(const std::vector<unsigned char>& bytes)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ' ';
        // High half first: 0xAF gives index 10, 'A', then 15, 'F'.
        s += d[bytes[i] >> 4];
        s += d[bytes[i] & 15];
    }
    return s;
}

}  // namespace commtest
