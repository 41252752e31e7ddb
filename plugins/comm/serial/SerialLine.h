#pragma once
// One serial line on POSIX termios with its own reader thread, which hands every batch of
// received bytes to the handler as soon as it arrives. A requester may claim the line and read
// a reply itself (Pump): the handler is then called on its thread, without a hand-off.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace rs232 {

// Selections as the rows hold them.
struct TLineSettings {
    std::string Port;
    int Baud = 9600;
    int Parity = 0;    // none, odd, even, mark, space
    int StopBits = 2;  // one, one and a half, two
    int DataBits = 3;  // 5, 6, 7, 8
    int Dtr = 0;       // disable, enable, handshake
    int Rts = 0;       // disable, enable, handshake, toggle
    bool HwFlow = false;  // RTS/CTS
    bool SwFlow = false;  // XON/XOFF
};

class TSerialLine {
public:
    using RxHandler = std::function<void(const unsigned char* data, int n)>;

    // writeTimeoutMs bounds one Write on a line that does not drain.
    explicit TSerialLine(RxHandler handler, int writeTimeoutMs = 3000);
    // Closes the line (ends a write in progress and waits for it and for the reader).
    ~TSerialLine();
    TSerialLine(const TSerialLine&) = delete;
    TSerialLine& operator=(const TSerialLine&) = delete;

    // Opens and configures the line exclusively; false with the reason in error.
    bool Open(const TLineSettings& settings, std::string* error);
    // The last Open failed because the reader thread could not start.
    bool NoThread() const { return m_noThread; }
    void Close();
    bool Connected() const;
    int Handle() const;

    // Blocking write of every byte (bounded in time, ended by Close); bytes written, -1 when
    // closed or failed.
    int Write(const void* data, int length);
    void SetWriteTimeout(int ms) { m_writeTimeoutMs = ms; }
    int WriteTimeout() const { return m_writeTimeoutMs; }
    // Reads what is waiting, at most length bytes, without blocking; -1 when closed or failed.
    int Read(void* buffer, int length);

    // While claimed the reader thread leaves received bytes to Pump. False when the line is closed.
    bool Claim(bool on);
    // Waits up to timeoutMs for bytes and hands them to the handler on the calling thread. Bytes
    // handed on, 0 after the time-out, -1 when the line is closed, closing or gone.
    int Pump(int timeoutMs);

    // Change one setting; applied at once when the line is open. False with the reason when
    // the line refused it.
    bool SetBaud(int baud, std::string* error = nullptr);
    bool SetParity(int parity, std::string* error = nullptr);
    bool SetStopBits(int stopBits, std::string* error = nullptr);
    bool SetDataBits(int dataBits, std::string* error = nullptr);
    bool SetDtr(int dtr, std::string* error = nullptr);
    bool SetRts(int rts, std::string* error = nullptr);
    const TLineSettings& Settings() const { return m_settings; }

    struct Shared;

private:
    bool Apply(std::string* error);

    TLineSettings m_settings;
    std::atomic<int> m_writeTimeoutMs;
    bool m_noThread = false;
    std::shared_ptr<Shared> m;
};

}  // namespace rs232
