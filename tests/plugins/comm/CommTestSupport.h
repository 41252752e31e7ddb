#pragma once
// What the communication tests share: a pseudo-terminal pair made by socat, outside peer
// processes driven over pipes, a plug-in made of a scriptable entry object, and a trace catcher.
#include "PinzVqx.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

class QTimer;

namespace commtest {

// The words of a simulator's answer after its first, which repeats the command.
inline std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string x;
    in >> x;
    while (in >> x)
        w.push_back(x);
    return w;
}

// A child process with its standard input and output on pipes.
class TChild {
public:
    TChild() = default;
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Start(const std::vector<std::string>& argv);
    void WriteLine(const std::string& line);
    // One line of output without its end, or "" after timeoutMs.
    std::string ReadLine(int timeoutMs = 5000);
    // A command answered with one line. A peer answers at once; the bound only keeps one that
    // died from holding the case, far above what a loaded machine makes of an answer.
    std::string Command(const std::string& line) { WriteLine(line); return ReadLine(60000); }
    void Stop();
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Two linked pseudo-terminals: bytes written to one come out of the other.
class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    bool Ok() const { return m_ok; }
    std::string A() const { return m_dir + "/ttyA"; }
    std::string B() const { return m_dir + "/ttyB"; }
    // The real device path of a link (the port name the finder reports).
    static std::string Resolve(const std::string& link);
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    TChild m_socat;
    bool m_ok = false;
};

// The libmodbus RTU slave on end A of a pair, and a fake /dev for the serial finder that lists end B.
struct TRtuPeer {
    TPtyPair Pair;
    TChild Slave;
    std::string DevRoot;  // holds serial/by-id/<name> -> end B
    bool Start(int slaveId = 1, bool ascii = false);
};

// A plug-in entry object whose behaviour a test scripts and whose calls it records.
class TFakeEntry : public ClsInterfaceBase {
public:
    std::string Log;
    bool ConnectResult = true;
    bool RunResult = true;
    // Called for every SendData; answers the byte count (default: all).
    std::function<int(const void* data, int length)> OnSend;

    void Note(const std::string& s) { Log += (Log.empty() ? "" : ",") + s; }
    bool Connect(void*) override;
    void Disconnect() override;
    bool DAQRun(TDaqRunType kind) override;
    void DAQStop(TDaqRunType kind) override;
    int SendData(const void* data, int length) override;
    void SendParam(const TPinzSendParam* p) override;
    // Hands bytes to the registered read events as a port would.
    void Deliver(const std::vector<unsigned char>& bytes);
};

// Creates an instance of a fake library with the given type id (its entry is a TFakeEntry).
TPinzVqx* CreateFake(int type, TPinzVqx* parent = nullptr);
TFakeEntry* FakeOf(TPinzVqx* p);

// Receives trace lines while it lives (the trace socket has one reader machine-wide).
class TTraceCatcher {
public:
    TTraceCatcher();
    ~TTraceCatcher();
    bool Ok() const { return m_fd >= 0; }
    // Every line received so far.
    std::vector<std::string> Lines(int waitMs = 100);
    // Waits up to waitMs for the line: trace lines leave through a sender thread of their own.
    bool Contains(const std::string& part, int waitMs = 60000);

private:
    void Drain();
    int m_fd = -1;
    std::vector<std::string> m_lines;
};

// Closes every modal box that opens while it lives, keeping the text of each.
class TModalCloser {
public:
    TModalCloser();
    ~TModalCloser();
    std::vector<std::string> Texts;

private:
    QTimer* m_timer;
};

// Bytes from "01 03 0A" text.
std::vector<unsigned char> Hex(const std::string& text);
std::string HexOf(const std::vector<unsigned char>& bytes);

}  // namespace commtest
