#pragma once
// Walks the log-file registers of a second-family recorder: the folder levels, a folder's files,
// one file's information and one file's bytes. One request at a time through the unit's write
// and read requests; the next leaves 5 ms after the previous one was answered. A refused, failed
// or unanswered request ends the sequence with a message.
#include "IOList.h"
#include "MasterTimeout.h"
#include "UnitPages.h"
#include "ZQ9LogProtocol.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

namespace recorder {

enum class TZQ9LogSequence { None, ListRoot, ListFolder1, ListFolder2, ListFiles, GetFileInfo, GetLogFile };

// What the recorder's selection registers get before a command.
struct TZQ9LogTarget {
    int Folder0 = 0;
    int Folder1 = 0;
    int Folder2 = 0;
    std::string NameBytes;  // the file name as the recorder reported it
};

class TZQ9LogSession : public QObject {
    Q_OBJECT
public:
    // replyTimeoutMs: the wait for one request until a master is set.
    explicit TZQ9LogSession(QObject* parent = nullptr, int replyTimeoutMs = 10000);
    ~TZQ9LogSession() override;

    void SetWriteRequest(const TIOWriteEvent& write) { m_write = write; }
    void SetReadRequest(const TPageReadRequest& read) { m_read = read; }
    // The master of the unit: each request then waits as long as the unit may take for it.
    void SetMaster(const TPinzVqx* master) { m_master = master; }
    // The unit's "Frame Time", which it waits out before it sends each request.
    void SetFrameTime(const int* frameTimeMs) { m_frameTime = frameTimeMs; }
    int ReplyTimeoutMs() const;
    // Ends a running sequence without a word; outcomes still on their way are dropped.
    void Stop();

    bool Running() const { return m_sequence != TZQ9LogSequence::None; }
    TZQ9LogSequence Sequence() const { return m_sequence; }
    // The sequence that ended last (valid in and after Ended).
    TZQ9LogSequence LastSequence() const { return m_last; }
    int Step() const { return m_step; }
    int Total() const { return m_total; }
    // The blocks of the last download as read, 64 bytes each.
    const std::vector<uint8_t>& FileData() const { return m_data; }

    // False when a sequence runs already.
    bool Start(TZQ9LogSequence sequence, const TZQ9LogTarget& target);

signals:
    void Progress(int step, int maximum);
    // The folder numbers of one list reply, of level 0, 1 or 2.
    void FoldersListed(int level, const std::vector<int>& numbers);
    void FileListed(const std::string& nameBytes);
    void FileInfoRead(const recorder::TZQ9FileInfo& info);
    // The sequence's end step: ok, or not with a sentence for the operator.
    void Ended(bool ok, const QString& message);

private:
    struct TRequest {
        bool Read = false;
        int Register = 0;
        int Count = 0;  // registers of a read
        std::vector<uint8_t> Data;
        int Mode = 0;   // what the reply carries
    };
    enum : int { ModeCount, ModeFolders, ModeFileName, ModeFileInfo, ModeFileData };

    void Tick();
    std::vector<TRequest> Prefix() const;
    bool NextRequest(TRequest& out);
    void Send(const TRequest& r);
    void Finish(bool ok, const QString& message);
    void Failed(const QString& message);

    // Outcomes of the request with this ticket, on the main thread.
    void WriteDone(uint64_t ticket, int result);
    void ReadDone(uint64_t ticket, const std::vector<uint8_t>& bytes);
    void ReadFailed(uint64_t ticket);
    uint64_t NewTicket();
    void DropTicket();

    static void OnWriteDone(void* ticket, int result);
    static void OnReadNext(void* ticket, int value);
    static void OnReadResult(void* ticket, int length, const uint8_t* bytes);
    static void OnReadFail(void* ticket, int reason, const uint8_t* code);

    TIOWriteEvent m_write;
    TPageReadRequest m_read;
    TZQ9LogSequence m_sequence = TZQ9LogSequence::None;
    TZQ9LogSequence m_last = TZQ9LogSequence::None;
    TZQ9LogTarget m_target;
    int m_step = 0;
    int m_total = 0;
    int m_maximum = 0;
    TRequest m_current;
    uint64_t m_ticket = 0;
    std::vector<uint8_t> m_data;
    QTimer m_next;
    QTimer m_timeout;
    const TPinzVqx* m_master = nullptr;
    const int* m_frameTime = nullptr;
};

}  // namespace recorder
