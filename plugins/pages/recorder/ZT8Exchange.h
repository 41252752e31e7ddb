#pragma once
// The first family's download exchanges: raw frames to the port below the Modbus master and
// byte-counting reply machines. Replies arrive on the port's receive thread and are handled on
// the main thread; every wait for a reply is bounded by the master's time-out.
#include "ZT8Protocol.h"

#include "PinzVqx.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>

namespace recorder {

class TZT8Exchange : public QObject {
    Q_OBJECT
public:
    enum TKind { exNone, exInit, exLogo, exBoot, exGlyph };

    // port: the parent of the Modbus master; replyTimeoutMs: the longest wait for one reply.
    TZT8Exchange(TPinzVqx* port, uint8_t address, int replyTimeoutMs, QObject* parent = nullptr);
    ~TZT8Exchange() override;

    // Unlock, then the init-mode frame for the area (0 logo, 1 unit glyphs, 2 boot image).
    void StartInit(uint16_t accessCode, uint8_t area);
    // Unlock, then the buffer in 256-byte blocks, each after the previous block's acknowledge.
    void StartLogo(uint16_t accessCode, TBytes buffer);
    void StartBoot(uint16_t accessCode, TBytes buffer);
    // The glyph frame alone (no unlock).
    void StartGlyph(int slot, TBytes glyph, const std::string& unitCode);
    TKind Running() const { return m_kind; }
    int BlockNo() const { return m_blockNo; }

    // The three reception closures, one registered at a time; they run on the port's thread.
    void OnRs232Rx(void* sender, int channel, int length, const void* data);
    void OnRs232Rx2(void* sender, int channel, int length, const void* data);
    void OnRs232Rx3(void* sender, int channel, int length, const void* data);

signals:
    void Progress(int position, int maximum);
    // ok false: message tells why (no reply); the exchange is over either way.
    void Finished(int kind, bool ok, const QString& message);

private:
    enum THandler { hNone, hUnlock, hInitReply, hAck };
    void RemoveHandlers();
    void Register(THandler handler);
    void Send(const TBytes& frame, const char* text);
    void Received(int handler, const QByteArray& bytes);
    void Post(int handler, int length, const void* data);
    void Unlocked();
    void NextBlock();
    void Finish(bool ok, const QString& message);
    void TimedOut();

    TPinzVqx* m_port;
    uint8_t m_address;
    TKind m_kind = exNone;
    THandler m_active = hNone;
    uint16_t m_accessCode = 0;
    uint8_t m_area = 0;
    uint8_t m_ackCode = 0;
    int m_blockNo = 0;
    int m_blocks = 0;
    TBytes m_buffer;
    TUnlockMachine m_unlock;
    TAckMachine m_ack;
    QTimer m_blockTimer;
    QTimer m_replyTimer;
};

}  // namespace recorder
