#pragma once
// First family: the record-memory backup window. Register exchanges go through the unit's
// request closures, one request at a time; the record memory is read with raw frames on the port
// below the Modbus master.
#include "ZT8RecMemProtocol.h"
#include "ZT8RecordList.h"

#include "IOList.h"
#include "UnitPages.h"

#include <QByteArray>
#include <QDialog>
#include <QTimer>

#include <array>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace recorder {

class TfrmZT8RecMem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZT8RecMem(QWidget* parent = nullptr);
    ~TfrmZT8RecMem() override;

    // The Modbus master; its parent, the serial port, carries the record frames. The master's
    // "Timeout" row bounds the wait for a record reply.
    void SetParentPinz(TPinzVqx* master);
    // The unit's write and read-request closures; their outcomes may arrive on any thread.
    void SetRequests(const TIOWriteEvent& write, const TPageReadRequest& read);
    void SetRunFlag(const uint8_t* running);
    // The unit's record: buttons, language texts, then the setting-lock mode.
    void SetZT8Unit(const TPageUnitInfo& unit);
    void UpdateButtons();
    void SetLanguage();
    void SetRangeControls(bool on);
    bool IsRangeValid() const;
    // Shows why the first range box that cannot be read is refused (hidden when all can); true when all can.
    bool ShowRangeRefusal();
    // The longest wait for a register request's outcome; past it the sequence ends as failed.
    // Without it (ms 0) the wait follows the master's time-out, read at each request.
    void SetRequestGuard(int ms) { m_fixedGuardMs = ms; }
    // The unit's "Frame Time", which it waits out before it sends each register request.
    void SetFrameTime(const int* frameTimeMs) { m_frameTime = frameTimeMs; }

    void btnMemInfoClick();
    void ComboBox1Change(const QString& text);
    void btnSetChangeClick();
    void btnDataGetClick();
    void btnCancelReadDataClick();

    TZT8RecList& RecList() { return m_recList; }
    int LockMode() const { return m_lockMode; }
    // Any register exchange or record read running.
    bool Busy() const;

    // The port's read-event closure (its receive thread).
    void OnRs232Rx(void* sender, int channel, int length, const void* records);

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum TRequest { rqNone, rqInfoWrite, rqInfoRead, rqRangeWrite, rqLock };
    enum TSetHandler { shLock, shRange };

    QString Text(int entry, const QString& design) const;
    bool Blocked() const;
    QComboBox* RangeBox(int i) const { return m_boxes[size_t(i)]; }
    void FormShow();

    // Register requests and their outcomes.
    void SendWrite(TRequest kind, int objType, int address, int value);
    void SendRead(TRequest kind, int objType, int address, int count);
    uintptr_t BeginRequest(TRequest kind);
    void RequestOutcome(uintptr_t serial, bool ok, const QByteArray& bytes);
    void RequestTimedOut();
    static void Deliver(uintptr_t serial, bool ok, const QByteArray& bytes);
    static void WriteDone(void* token, int result);
    static void ReadResult(void* token, int length, const uint8_t* data);
    static void ReadFail(void* token, int reason, const uint8_t* code);
    static void ReadNext(void* token, int value);

    void OnLockModeTimer();
    void OnCommRx2Result(const QByteArray& bytes);
    void OnCommRx2FailResult();
    void TimerGetInfoTimer();
    void OnCommTxResult(int length);
    void OnCommRxResult(const QByteArray& bytes);
    void OnCommTxFailResult();
    void TimerSetChangeTimer();
    void OnCommTxResult2(int length);

    void TimerGetDataTimer();
    void Received(const QByteArray& bytes);
    void CompletedRxAnalData(int total);
    void TimerTimeoutTimer();
    void ReplyTimedOut();
    void EndRead(bool completed);
    void SetProgress(int value);

    TPinzVqx* ParentPinz = nullptr;
    TPinzVqx* m_port = nullptr;
    TPageUnitInfo m_unit;
    const uint8_t* m_running = nullptr;
    TIOWriteEvent m_write;
    TPageReadRequest m_read;

    std::array<TZT8_RecInfo, kRecInfoRows> InfoList{};
    int InfoStep = 0;
    int SetStep = 0;
    TRecordReplyMachine m_reply;
    bool FirstBlock = false;
    TZT8RecList m_recList;
    bool CancelRead = false;
    std::array<int, 8> MemRange{};
    std::vector<std::string> LangTexts;
    int m_lockMode = 0;
    int TimeoutTicks = 0;
    TPageParam m_lockParam;
    bool m_reading = false;
    bool m_readEventAdded = false;

    TRequest m_request = rqNone;
    uintptr_t m_serial = 0;  // the request whose outcome is awaited; 0: none
    TSetHandler m_setHandler = shRange;

    QTimer TimerGetInfo;
    QTimer TimerGetData;
    QTimer TimerSetChange;
    QTimer TimerTimeout;
    QTimer m_requestGuard;
    int m_fixedGuardMs = 0;
    const int* m_frameTime = nullptr;
    QTimer m_replyTimer;

    QToolButton* btnMemInfo;
    QToolButton* btnDataGet;
    QLabel* lbMaxAddress;
    QGroupBox* grpMemInfo;
    QLabel* Label5;
    QLabel* Label7;
    QLineEdit* edtStartTime;
    QLineEdit* edtEndTime;
    QGroupBox* grpUpload;
    QLabel* Label2;
    QLabel* Label4;
    std::array<QComboBox*, 8> m_boxes{};
    std::array<QLabel*, 8> m_unitLabels{};  // Label8 to Label15
    QLabel* lbMsg;
    QLabel* lbRangeMsg;  // why a typed range cannot be sent
    QPushButton* btnSetChange;
    QLabel* Label6;
    QLabel* lbDataNum;
    QPushButton* btnCancelReadData;
    QProgressBar* prgData;
    QLabel* LMDSimpleLabel1;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

}  // namespace recorder
