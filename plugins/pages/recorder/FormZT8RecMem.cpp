/*
 * Runs a dialog that asks a unit for the time range held in its record memory, can write a changed
 * range back, and then downloads the records block by block. Range and lock mode travel as
 * register requests: a single-shot timer sends one step, the outcome finds its window by serial
 * number, RequestOutcome picks the handler, and the handler starts the timer again if steps are
 * left. The download takes another path: raw frames go out on the master's port, and the received
 * bytes feed m_reply until nothing remains. Both paths share the buttons and range boxes, so the
 * three button handlers that start a job return while Busy() holds. The master, the request
 * functions and the run flag belong in place before SetZT8Unit, which evaluates Blocked() and may
 * start a request.
 */
#include "FormZT8RecMem.h"

#include "MasterTimeout.h"
#include "RecorderDialog.h"
#include "RecorderImage.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace recorder {

namespace {

const char* const kTraceFile = "FormRecMemBackup";
const char* const kCaption = "ZT8 Record Memory Backup";
// Both notes hold UTF-8 text, so they go through QString::fromUtf8 wherever they are shown. They
// stand in when the language node has no entry for them.
const char* const kLockNote = "Envirronment>>Setting Lock 모드에 따라 설정가능합니다.\n(R/W-Off)";
const char* const kOnlineNote = "연결상태에서만 실행 가능합니다.";

// Outcomes of register requests come from the unit's threads, possibly after their window is
// gone: they find their window here by the request's serial, under the lock that the window's
// destructor takes before it leaves.
std::mutex gWindowsLock;
std::set<TfrmZT8RecMem*> gWindows;
// Starts at 1 because serial 0 means that a window has no request open.
std::atomic<uintptr_t> gNextSerial{1};

// Unsigned value of all bytes, the first most significant.
int64_t BigEndianValue(const QByteArray& bytes)
{
    // The bytes 01 2C give 300, and an empty array gives 0. The cast to uint8_t keeps a char of
    // 0x80 or more from being sign-extended over the bytes already shifted in.
    int64_t v = 0;
    for (char c : bytes)
        v = (v << 8) | uint8_t(c);
    return v;
}

// Minutes are recognised by their last value, 59, and their list starts at 0. The box is editable,
// so its text can be a number outside the list, or no number at all; readers of the box must go
// through ReadRangeBox.
QComboBox* RangeCombo(int last, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    for (int i = last == 59 ? 0 : 1; i <= last; ++i)
        box->addItem(QString::number(i));
    box->setEditText("12");
    box->setEnabled(false);
    box->setFixedWidth(52);
    return box;
}

}  // namespace

TfrmZT8RecMem::TfrmZT8RecMem(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmZT8RecMem");
    setWindowTitle(kCaption);
    setStyleSheet("QDialog { background: white; }");
    setFixedSize(473, 368);
    InfoList = RecInfoRows();

    auto* topBar = new QFrame(this);
    topBar->setObjectName("pnlTop");
    topBar->setStyleSheet("QFrame#pnlTop { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a5a8c, "
                          "stop:1 #10284f); } QToolButton { color: yellow; border: none; padding: 4px; } "
                          "QToolButton:hover { color: red; } QToolButton:disabled { color: #8a8a6a; } "
                          "QLabel { color: white; }");
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(6, 2, 6, 2);
    btnMemInfo = new QToolButton(topBar);
    btnMemInfo->setObjectName("btnMemInfo");
    btnMemInfo->setText("Memory Information");
    btnMemInfo->setAutoRaise(true);
    btnDataGet = new QToolButton(topBar);
    btnDataGet->setObjectName("btnDataGet");
    btnDataGet->setText("Data UpLoad");
    btnDataGet->setAutoRaise(true);
    btnDataGet->setEnabled(false);
    lbMaxAddress = new QLabel(topBar);
    lbMaxAddress->setObjectName("lbMaxAddress");
    lbMaxAddress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(btnMemInfo);
    top->addWidget(btnDataGet);
    top->addStretch();
    top->addWidget(lbMaxAddress);

    grpMemInfo = new QGroupBox(" Memory Information ", this);
    auto* mi = new QGridLayout(grpMemInfo);
    Label5 = new QLabel("Start Time", grpMemInfo);
    Label7 = new QLabel("End Time", grpMemInfo);
    edtStartTime = new QLineEdit(grpMemInfo);
    edtStartTime->setObjectName("edtStartTime");
    edtStartTime->setReadOnly(true);
    edtEndTime = new QLineEdit(grpMemInfo);
    edtEndTime->setObjectName("edtEndTime");
    edtEndTime->setReadOnly(true);
    mi->addWidget(Label5, 0, 0);
    mi->addWidget(edtStartTime, 0, 1);
    mi->addWidget(Label7, 0, 2);
    mi->addWidget(edtEndTime, 0, 3);

    grpUpload = new QGroupBox(" UpLoad Data Size ", this);
    auto* up = new QGridLayout(grpUpload);
    up->setHorizontalSpacing(3);
    Label2 = new QLabel("Start Time", grpUpload);
    Label4 = new QLabel("End Time", grpUpload);
    up->addWidget(Label2, 0, 0);
    up->addWidget(Label4, 1, 0);
    const int lasts[4] = {12, 31, 23, 59};
    const char* units[4] = {"Mon", "Day", "Hour", "Min"};
    // Boxes 0 to 3 are month, day, hour and minute of the start, 4 to 7 those of the end, the same
    // order as in MemRange. For i = 6 the box is the end's hour: grid row 1, column 5, with its
    // unit label in column 6.
    for (int i = 0; i < 8; ++i) {
        m_boxes[size_t(i)] = RangeCombo(lasts[i % 4], grpUpload);
        m_boxes[size_t(i)]->setObjectName(QString("ComboBox%1").arg(i + 1));
        m_unitLabels[size_t(i)] = new QLabel(units[i % 4], grpUpload);
        m_unitLabels[size_t(i)]->setObjectName(QString("Label%1").arg(i + 8));
        up->addWidget(m_boxes[size_t(i)], i / 4, 1 + 2 * (i % 4));
        up->addWidget(m_unitLabels[size_t(i)], i / 4, 2 + 2 * (i % 4));
        // Connected only after RangeCombo has set its first text: ComboBox1Change uses
        // btnSetChange and lbRangeMsg, which are created further down. Nothing may change a box's
        // text before they exist.
        connect(m_boxes[size_t(i)], &QComboBox::currentTextChanged, this, &TfrmZT8RecMem::ComboBox1Change);
    }
    lbMsg = new QLabel(QString::fromUtf8(kLockNote), grpUpload);
    lbMsg->setObjectName("lbMsg");
    lbMsg->setStyleSheet("color: red;");
    lbMsg->hide();
    btnSetChange = new QPushButton("Change", grpUpload);
    btnSetChange->setObjectName("btnSetChange");
    btnSetChange->setEnabled(false);
    up->addWidget(lbMsg, 2, 0, 1, 7);
    lbRangeMsg = new QLabel(grpUpload);
    lbRangeMsg->setObjectName("lbRangeMsg");
    lbRangeMsg->setStyleSheet("color: red;");
    lbRangeMsg->hide();
    up->addWidget(lbRangeMsg, 3, 0, 1, 9);
    up->addWidget(btnSetChange, 2, 7, 1, 2);

    auto* status = new QHBoxLayout;
    Label6 = new QLabel("Data Upload StatusBar", this);
    Label6->setStyleSheet("color: grey;");
    lbDataNum = new QLabel(this);
    lbDataNum->setObjectName("lbDataNum");
    btnCancelReadData = new QPushButton("Cancel Read Data", this);
    btnCancelReadData->setObjectName("btnCancelReadData");
    btnCancelReadData->setEnabled(false);
    status->addWidget(Label6);
    status->addStretch();
    status->addWidget(lbDataNum);
    status->addWidget(btnCancelReadData);
    prgData = new QProgressBar(this);
    prgData->setObjectName("prgData");
    prgData->setRange(0, 100);
    prgData->setValue(0);

    const TOkCancelRow closing = OkCancelRow(this, QString::fromUtf8(kOnlineNote));
    LMDSimpleLabel1 = closing.Notice;
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(topBar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 4, 8, 0);
    body->addWidget(grpMemInfo);
    body->addWidget(grpUpload);
    body->addLayout(status);
    body->addWidget(prgData);
    body->addStretch();
    body->addLayout(closing.Row);
    layout->addLayout(body, 1);

    // Single-shot timers with 10 ms serve as the step from one request to the next, so each step
    // starts from the event loop and not from inside the previous outcome. The two guards among
    // them get their own intervals below.
    for (QTimer* t : {&TimerGetInfo, &TimerGetData, &TimerSetChange, &m_requestGuard, &m_replyTimer}) {
        t->setSingleShot(true);
        t->setInterval(10);
    }
    // The one repeating timer: TimerTimeoutTimer counts its ticks.
    TimerTimeout.setInterval(100);
    // A first value only; BeginRequest passes a fresh wait with every start, and SetParentPinz
    // replaces the interval of m_replyTimer.
    m_requestGuard.setInterval(vqx::PageRequestWait(nullptr));
    m_replyTimer.setInterval(1000);
    connect(&TimerGetInfo, &QTimer::timeout, this, &TfrmZT8RecMem::TimerGetInfoTimer);
    connect(&TimerGetData, &QTimer::timeout, this, &TfrmZT8RecMem::TimerGetDataTimer);
    connect(&TimerSetChange, &QTimer::timeout, this, [this] {
        // One timer serves two jobs, and m_setHandler is looked at when it fires. Whoever starts
        // TimerSetChange has to set m_setHandler first.
        if (m_setHandler == shLock)
            OnLockModeTimer();
        else
            TimerSetChangeTimer();
    });
    connect(&TimerTimeout, &QTimer::timeout, this, &TfrmZT8RecMem::TimerTimeoutTimer);
    connect(&m_requestGuard, &QTimer::timeout, this, &TfrmZT8RecMem::RequestTimedOut);
    connect(&m_replyTimer, &QTimer::timeout, this, &TfrmZT8RecMem::ReplyTimedOut);
    connect(btnMemInfo, &QToolButton::clicked, this, &TfrmZT8RecMem::btnMemInfoClick);
    connect(btnDataGet, &QToolButton::clicked, this, &TfrmZT8RecMem::btnDataGetClick);
    connect(btnSetChange, &QPushButton::clicked, this, &TfrmZT8RecMem::btnSetChangeClick);
    connect(btnCancelReadData, &QPushButton::clicked, this, &TfrmZT8RecMem::btnCancelReadDataClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    std::lock_guard<std::mutex> l(gWindowsLock);
    // Registered last, so that Deliver can only find a window whose construction is done.
    gWindows.insert(this);
}

TfrmZT8RecMem::~TfrmZT8RecMem()
{
    {
        // Deliver holds the same lock while it uses a window pointer, so a delivery in progress
        // finishes before the window leaves the set, and later ones no longer find it.
        std::lock_guard<std::mutex> l(gWindowsLock);
        gWindows.erase(this);
        m_serial = 0;
    }
    ClearRecordList(m_recList);
    // The removal waits for a call in progress; later bytes never reach this window.
    if (m_port && m_readEventAdded)
        m_port->SetDelReadEvent(nullptr, DoNotifyUpdate::Of<&TfrmZT8RecMem::OnRs232Rx>(this));
}

// Falls back to the built-in text when the entry is negative or beyond the loaded list, so a short
// language list still leaves every control labelled.
QString TfrmZT8RecMem::Text(int entry, const QString& design) const
{
    return entry >= 0 && size_t(entry) < LangTexts.size() ? QString::fromStdString(LangTexts[size_t(entry)]) : design;
}

// A null master leaves no port, and Blocked() then holds. The port should not change after the
// first record read: btnDataGetClick adds the read event to the current m_port once, and the
// destructor removes it from whatever m_port is then.
void TfrmZT8RecMem::SetParentPinz(TPinzVqx* master)
{
    ParentPinz = master;
    m_port = master ? master->Parent : nullptr;
    m_replyTimer.setInterval(vqx::MasterTimeout(master));
}

// Either function may be empty; SendWrite and SendRead then report a failed outcome.
void TfrmZT8RecMem::SetRequests(const TIOWriteEvent& write, const TPageReadRequest& read)
{
    m_write = write;
    m_read = read;
}

// Keeps the pointer, not the value, so that Blocked() sees later changes. The flag has to outlive
// the window's use of it.
void TfrmZT8RecMem::SetRunFlag(const uint8_t* running) { m_running = running; }

bool TfrmZT8RecMem::Blocked() const
{
    // A missing run flag or parameter-reading flag counts as not set, while a missing master or a
    // negative slave address blocks. The order matters: ParentPinz is tested before Connected is
    // read through it.
    return (m_running && *m_running) || !ParentPinz || !ParentPinz->Connected ||
           (m_unit.ParamReading && *m_unit.ParamReading) || m_unit.SlaveAddress < 0;
}

bool TfrmZT8RecMem::Busy() const
{
    // Between two steps no request is open and only the 10 ms timer is running, so the timers have
    // to be asked too. TimerGetData needs no test because m_reading covers the whole download.
    return m_request != rqNone || m_reading || TimerGetInfo.isActive() || TimerSetChange.isActive();
}

void TfrmZT8RecMem::SetZT8Unit(const TPageUnitInfo& unit)
{
    m_unit = unit;
    UpdateButtons();
    SetLanguage();
    TRACE_PLACE("TfrmZT8RecMem::SetZT8Unit", kTraceFile);
    // While the unit's parameters are still being read, the lock mode is left as it was and no
    // request is added to that traffic.
    if (m_unit.ParamReading && *m_unit.ParamReading)
        return;
    const bool known = m_unit.Param && m_unit.Param(kZT8LockParam, m_lockParam);
    // A value from a completed parameter read is used at once; otherwise the mode is unknown (-1)
    // and is fetched by a register read of its own.
    if (known && m_unit.ReadAllState && *m_unit.ReadAllState == 1 && m_lockParam.HasValue) {
        m_lockMode = m_lockParam.Value;
        TraceMessage(4, "Setting Lock Mode : %d", m_lockMode);
        return;
    }
    m_lockMode = -1;
    if (!known) {
        // A description without the parameter cannot tell whether the range may be written.
        TraceMessage(2, "Rx Comm Fail! Cannot get Setting Lock Mode Data");
        return;
    }
    TraceMessage(4, "Get Setting Lock Mode!");
    // OnLockModeTimer takes the address from m_lockParam, which the Param call above has filled.
    m_setHandler = shLock;
    TimerSetChange.start();
}

void TfrmZT8RecMem::UpdateButtons()
{
    if (Blocked()) {
        btnMemInfo->setEnabled(false);
        btnDataGet->setEnabled(false);
        btnOk->setEnabled(false);
        LMDSimpleLabel1->show();
        return;
    }
    LMDSimpleLabel1->hide();
    btnMemInfo->setEnabled(true);
    // OK stays off even when the unit is reachable; EndRead enables it once there are records to
    // hand over.
    btnOk->setEnabled(false);
}

void TfrmZT8RecMem::SetLanguage()
{
    LangTexts.clear();
    // Entries are found by position, so only elements count: an XML comment or white space between
    // them must not shift the numbering.
    for (TXmlNode n : m_unit.Language.child("ZT8RecMem").children())
        if (n.type() == pugi::node_element)
            LangTexts.emplace_back(n.text().get());
    // Without entries the texts already on the controls stay.
    if (LangTexts.empty())
        return;
    setWindowTitle(Text(0, kCaption));
    btnMemInfo->setText(Text(1, "Memory Information"));
    btnDataGet->setText(Text(2, "Data UpLoad"));
    grpMemInfo->setTitle(" " + Text(3, "Memory Information") + " ");
    Label5->setText(Text(4, "Start Time"));
    Label2->setText(Text(4, "Start Time"));
    Label7->setText(Text(5, "End Time"));
    Label4->setText(Text(5, "End Time"));
    grpUpload->setTitle(" " + Text(6, "UpLoad Data Size") + " ");
    const char* units[4] = {"Mon", "Day", "Hour", "Min"};
    // Both rows share entries 7 to 10: box 5, the end's day, takes entry 7 + 5 % 4 = 8.
    for (int i = 0; i < 8; ++i)
        m_unitLabels[size_t(i)]->setText(Text(7 + i % 4, units[i % 4]));
    btnSetChange->setText(Text(11, "Change"));
    Label6->setText(Text(12, "Data Upload StatusBar"));
    btnCancelReadData->setText(Text(13, "Cancel Read Data"));
    btnOk->setText(Text(14, "OK"));
    btnCancel->setText(Text(15, "Cancel"));
    LMDSimpleLabel1->setText(Text(16, QString::fromUtf8(kOnlineNote)));
    lbMsg->setText(Text(17, QString::fromUtf8(kLockNote)));
}

void TfrmZT8RecMem::SetRangeControls(bool on)
{
    // Only lock mode 0 opens the range; an unknown mode of -1 is treated like a locked one.
    const bool enable = on && m_lockMode == 0;
    // A range that holds no date (a memory never read, a day the calendar lacks) is not offered.
    btnSetChange->setEnabled(enable && IsRangeValid());
    for (QComboBox* box : m_boxes)
        box->setEnabled(enable);
    lbMsg->setVisible(m_lockMode != 0);
}

void TfrmZT8RecMem::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Runs on each show event. A lock mode still being fetched is -1 here, so the button stays off
// until OnCommRx2Result reports 0.
void TfrmZT8RecMem::FormShow()
{
    SetProgress(0);
    InfoList = RecInfoRows();
    if (m_lockMode == 0 && !Blocked()) {
        btnMemInfo->setEnabled(true);
    } else {
        btnMemInfo->setEnabled(false);
        lbMsg->show();
    }
}

// QProgressBar ignores a value outside its range and would keep the old one, so such a value is
// turned into the minimum.
void TfrmZT8RecMem::SetProgress(int value)
{
    prgData->setValue(value < prgData->minimum() || value > prgData->maximum() ? prgData->minimum() : value);
}

// ---------------------------------------------------------------- register requests

uintptr_t TfrmZT8RecMem::BeginRequest(TRequest kind)
{
    const uintptr_t serial = gNextSerial.fetch_add(1);
    {
        // Other threads compare m_serial in Deliver, hence the lock. The new serial also replaces
        // an older one, so a late outcome of an earlier request no longer matches.
        std::lock_guard<std::mutex> l(gWindowsLock);
        m_serial = serial;
    }
    m_request = kind;
    // Read here, on the main thread, at each request: the master's and the unit's rows may have
    // been edited.
    m_requestGuard.start(m_fixedGuardMs > 0 ? m_fixedGuardMs
                                            : vqx::PageRequestWait(ParentPinz, m_frameTime ? *m_frameTime : 0));
    return serial;
}

// Sends the low 16 bits of value, high byte first: 300 goes out as 01 2C.
void TfrmZT8RecMem::SendWrite(TRequest kind, int objType, int address, int value)
{
    const uintptr_t serial = BeginRequest(kind);
    const uint8_t word[2] = {uint8_t(uint16_t(value) >> 8), uint8_t(value & 0xFF)};
    // The token is the serial itself and not a pointer to the window, so a callback that comes
    // after the window has gone has nothing stale to follow.
    const TIOWriteDone done(&TfrmZT8RecMem::WriteDone, reinterpret_cast<void*>(serial));
    // A write that is missing or refused takes the same route as a failed one, so the sequence
    // ends in its fail handler without waiting for the guard timer.
    if (!m_write || !m_write(nullptr, -1, done, word, 2, objType, address))
        Deliver(serial, false, {});
}

void TfrmZT8RecMem::SendRead(TRequest kind, int objType, int address, int count)
{
    const uintptr_t serial = BeginRequest(kind);
    void* token = reinterpret_cast<void*>(serial);
    if (!m_read) {
        Deliver(serial, false, {});
        return;
    }
    m_read(objType, address, count, TPageReadNext(&TfrmZT8RecMem::ReadNext, token),
           TPageReadResult(&TfrmZT8RecMem::ReadResult, token), TPageReadFail(&TfrmZT8RecMem::ReadFail, token));
}

// Called from the unit's threads as well as from this window. A serial that matches no window is
// dropped without notice.
void TfrmZT8RecMem::Deliver(uintptr_t serial, bool ok, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> l(gWindowsLock);
    for (TfrmZT8RecMem* w : gWindows)
        if (w->m_serial == serial) {
            // Posted while the lock is held, so w cannot be destroyed in between. The serial
            // travels along because the request may be over by the time the call runs;
            // RequestOutcome checks it again.
            vqx::PostToMainThread(w, [w, serial, ok, bytes] { w->RequestOutcome(serial, ok, bytes); });
            return;
        }
}

void TfrmZT8RecMem::WriteDone(void* token, int result)
{
    // A write returns no data; the two bytes only give OnCommTxResult the length it traces. Any
    // result other than 1 is a failure.
    Deliver(reinterpret_cast<uintptr_t>(token), result == 1, QByteArray(2, 0));
}

void TfrmZT8RecMem::ReadResult(void* token, int length, const uint8_t* reply)
{
    // A missing or empty reply still counts as answered and is passed on as an empty array.
    Deliver(reinterpret_cast<uintptr_t>(token), true,
            reply && length > 0 ? QByteArray(reinterpret_cast<const char*>(reply), length) : QByteArray());
}

void TfrmZT8RecMem::ReadFail(void* token, int, const uint8_t*) { Deliver(reinterpret_cast<uintptr_t>(token), false, {}); }

void TfrmZT8RecMem::ReadNext(void*, int) {}

void TfrmZT8RecMem::RequestOutcome(uintptr_t serial, bool ok, const QByteArray& bytes)
{
    // Lets each request have one outcome: after a time-out the late answer carries a serial that
    // is no longer current.
    if (serial == 0 || serial != m_serial || m_request == rqNone)
        return;
    const TRequest kind = m_request;
    // Closed before the handler runs, so that Busy() and a following step see no open request.
    m_request = rqNone;
    {
        std::lock_guard<std::mutex> l(gWindowsLock);
        m_serial = 0;
    }
    m_requestGuard.stop();
    switch (kind) {
    case rqInfoWrite:
        ok ? OnCommTxResult(int(bytes.size())) : OnCommTxFailResult();
        break;
    case rqInfoRead:
        ok ? OnCommRxResult(bytes) : OnCommTxFailResult();
        break;
    case rqRangeWrite:
        // Failures while reading the memory information and while writing the range share one
        // handler; the lock read has its own, as it must not reset the range controls.
        ok ? OnCommTxResult2(int(bytes.size())) : OnCommTxFailResult();
        break;
    case rqLock:
        ok ? OnCommRx2Result(bytes) : OnCommRx2FailResult();
        break;
    case rqNone:
        break;
    }
}

void TfrmZT8RecMem::RequestTimedOut()
{
    TRACE_PLACE("TfrmZT8RecMem::RequestTimedOut", kTraceFile);
    TraceMessage(2, "register request without outcome after %d ms", m_requestGuard.interval());
    // Acts as a failed outcome of the open request, so time-out and refusal end the same way.
    RequestOutcome(m_serial, false, {});
}

// ---------------------------------------------------------------- setting-lock mode

void TfrmZT8RecMem::OnLockModeTimer()
{
    TimerSetChange.stop();
    // A description that gives no register count is read as one register.
    SendRead(rqLock, m_lockParam.ObjType, m_lockParam.Address, m_lockParam.Count > 0 ? m_lockParam.Count : 1);
}

void TfrmZT8RecMem::OnCommRx2Result(const QByteArray& bytes)
{
    // Mode 0 means that the range may be set; any other value keeps it shut.
    m_lockMode = int(BigEndianValue(bytes));
    TRACE_PLACE("TfrmZT8RecMem::OnCommRx2Result", kTraceFile);
    TraceMessage(0, "Comm Rx OK! : %d", m_lockMode);
    if (m_lockMode == 0) {
        btnMemInfo->setEnabled(!Blocked());
        lbMsg->hide();
    } else {
        btnMemInfo->setEnabled(false);
        lbMsg->show();
    }
}

void TfrmZT8RecMem::OnCommRx2FailResult()
{
    // -1 marks the mode as unknown, which the tests for 0 treat as locked.
    m_lockMode = -1;
    TRACE_PLACE("TfrmZT8RecMem::OnCommRx2FailResult", kTraceFile);
    TraceMessage(2, "Rx Comm Fail! Cannot get Setting Lock Mode Data");
    btnMemInfo->setEnabled(false);
}

// ---------------------------------------------------------------- memory information

void TfrmZT8RecMem::btnMemInfoClick()
{
    if (Busy())
        return;
    for (QWidget* w : std::initializer_list<QWidget*>{btnMemInfo, btnDataGet, btnSetChange, btnOk, btnCancel})
        w->setEnabled(false);
    InfoStep = 0;
    edtStartTime->clear();
    edtEndTime->clear();
    for (QComboBox* box : m_boxes) {
        // Signals are blocked so that emptying the boxes does not run ComboBox1Change and show a
        // refusal for each of them.
        const QSignalBlocker block(box);
        box->setEditText({});
        box->setEnabled(false);
    }
    prgData->setRange(0, 8);
    SetProgress(0);
    TimerGetInfo.start();
}

void TfrmZT8RecMem::TimerGetInfoTimer()
{
    TimerGetInfo.stop();
    const TZT8_RecInfo& row = InfoList[size_t(InfoStep)];
    // Step 0 is a write with the row's own value; the steps after it read one register each.
    if (InfoStep == 0)
        SendWrite(rqInfoWrite, row.WriteType, row.Address, row.Value);
    else
        SendRead(rqInfoRead, row.ReadType, row.Address, 1);
}

void TfrmZT8RecMem::OnCommTxResult(int length)
{
    TRACE_PLACE("TfrmZT8RecMem::OnCommTxResult", kTraceFile);
    TraceMessage(0, "Comm Tx OK! : %d", length);
    ++InfoStep;
    TimerGetInfo.start();
}

void TfrmZT8RecMem::OnCommRxResult(const QByteArray& bytes)
{
    TRACE_PLACE("TfrmZT8RecMem::OnCommRxResult", kTraceFile);
    TraceMessage(0, "Comm Rx OK! : %d, %d", int(bytes.size()), InfoStep);
    const TZT8_RecInfo& row = InfoList[size_t(InfoStep)];
    // Rows without a box have a negative Control, and their reply is only counted as progress.
    if (row.Control >= 0) {
        QComboBox* box = RangeBox(row.Control);
        const QSignalBlocker block(box);
        // The memory range is the recorder's numbers, not a reading of what the boxes show.
        MemRange[size_t(row.Control)] = BigEndianValue(bytes);
        box->setEditText(QString::number(MemRange[size_t(row.Control)]));
    }
    SetProgress(InfoStep);
    ++InfoStep;
    // Reading ends before the last row of InfoList; that row is used only by the range write,
    // which goes through all rows.
    if (InfoStep != kRecInfoRows - 1) {
        TimerGetInfo.start();
        return;
    }
    btnDataGet->setEnabled(true);
    char text[40];
    // The precision of 2 pads with zeros: 3, 7, 9, 5 becomes "03/07 09:05". The text is cut off if
    // it does not fit the buffer.
    std::snprintf(text, sizeof text, "%.02d/%.02d %.02d:%.02d", MemRange[0], MemRange[1], MemRange[2], MemRange[3]);
    edtStartTime->setText(text);
    std::snprintf(text, sizeof text, "%.02d/%.02d %.02d:%.02d", MemRange[4], MemRange[5], MemRange[6], MemRange[7]);
    edtEndTime->setText(text);
    btnMemInfo->setEnabled(true);
    SetProgress(0);
    btnOk->setEnabled(false);
    btnCancel->setEnabled(true);
    // Has to follow the filling of the boxes, because it judges their texts, and their signals
    // were blocked meanwhile.
    SetRangeControls(true);
}

// Ends a range read or range write at whatever step it reached. Data upload stays off, so a new
// pass of Memory Information is needed before records can be read.
void TfrmZT8RecMem::OnCommTxFailResult()
{
    TimerGetInfo.stop();
    TimerSetChange.stop();
    btnMemInfo->setEnabled(true);
    btnDataGet->setEnabled(false);
    btnOk->setEnabled(false);
    btnCancel->setEnabled(true);
    SetRangeControls(false);
    SetProgress(0);
    TRACE_PLACE("TfrmZT8RecMem::OnCommTxFailResult", kTraceFile);
    TraceMessage(2, "Tx Comm Fail!");
}

// ---------------------------------------------------------------- upload range

void TfrmZT8RecMem::ComboBox1Change(const QString& text)
{
    // An empty text leaves the button as it is; btnSetChangeClick checks the range again before
    // anything is sent.
    if (!text.isEmpty())
        btnSetChange->setEnabled(IsRangeValid());
    ShowRangeRefusal();
}

bool TfrmZT8RecMem::IsRangeValid() const
{
    std::array<std::string, 8> chosen;
    for (int i = 0; i < 8; ++i)
        chosen[size_t(i)] = RangeBox(i)->currentText().toStdString();
    // Judges the eight texts together and against the memory range last read, whereas
    // ShowRangeRefusal looks at one box at a time.
    return UploadRangeValid(chosen, MemRange);
}

bool TfrmZT8RecMem::ShowRangeRefusal()
{
    std::string why;
    int value = 0;
    // Stops at the first box that gives a reason, so one message is shown at a time. The value
    // read is not used here.
    for (int i = 0; i < 8 && why.empty(); ++i)
        ReadRangeBox(i, RangeBox(i)->currentText().toStdString(), value, &why);
    lbRangeMsg->setText(QString::fromStdString(why));
    lbRangeMsg->setVisible(!why.empty());
    return why.empty();
}

void TfrmZT8RecMem::btnSetChangeClick()
{
    // Both checks are needed: eight readable numbers can still form a range that is not valid.
    if (Busy() || !ShowRangeRefusal() || !IsRangeValid())
        return;
    for (QComboBox* box : m_boxes)
        box->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{btnDataGet, btnMemInfo, btnSetChange, btnOk, btnCancel})
        w->setEnabled(false);
    prgData->setRange(0, kRecInfoRows);
    SetStep = 0;
    m_setHandler = shRange;
    TimerSetChange.start();
}

void TfrmZT8RecMem::TimerSetChangeTimer()
{
    TimerSetChange.stop();
    const TZT8_RecInfo& row = InfoList[size_t(SetStep)];
    // Rows without a box send 1. A stop at a later row does not take back the rows already
    // written.
    int value = 1;
    // The boxes are locked while the range goes out; one that cannot be read stops it, never sends 0.
    if (row.Control >= 0 && !ReadRangeBox(row.Control, RangeBox(row.Control)->currentText().toStdString(), value)) {
        ShowRangeRefusal();
        OnCommTxFailResult();
        return;
    }
    SendWrite(rqRangeWrite, row.WriteType, row.Address, value);
}

void TfrmZT8RecMem::OnCommTxResult2(int length)
{
    TRACE_PLACE("TfrmZT8RecMem::OnCommTxResult2", kTraceFile);
    TraceMessage(0, "Comm Tx OK! : %d, %d, %d", length, SetStep, kRecInfoRows);
    ++SetStep;
    SetProgress(SetStep);
    // Unlike the read, this runs through the last row too. MemRange is not changed by it and keeps
    // what the recorder reported.
    if (SetStep < kRecInfoRows) {
        TimerSetChange.start();
        return;
    }
    btnMemInfo->setEnabled(true);
    SetProgress(0);
    btnOk->setEnabled(false);
    btnCancel->setEnabled(true);
    btnDataGet->setEnabled(true);
    SetRangeControls(true);
}

// ---------------------------------------------------------------- record read

void TfrmZT8RecMem::btnDataGetClick()
{
    if (Busy())
        return;
    ClearRecordList(m_recList);
    lbDataNum->clear();
    lbDataNum->setStyleSheet({});
    for (QWidget* w : std::initializer_list<QWidget*>{btnMemInfo, btnDataGet, btnOk, btnCancel})
        w->setEnabled(false);
    SetRangeControls(false);
    // FirstBlock is still to come: the first reply sets the scale of the progress bar.
    FirstBlock = false;
    CancelRead = false;
    m_reading = true;
    // Added once and kept for later reads; the destructor takes it off again.
    if (m_port && !m_readEventAdded) {
        m_port->SetAddReadEvent(nullptr, DoNotifyUpdate::Of<&TfrmZT8RecMem::OnRs232Rx>(this));
        m_readEventAdded = true;
    }
    btnCancelReadData->setEnabled(true);
    TimerGetData.start();
}

void TfrmZT8RecMem::TimerGetDataTimer()
{
    TimerGetData.stop();
    // A cancel takes effect here, between two blocks, so a reply already under way is still
    // received and its records are kept.
    if (CancelRead) {
        EndRead(false);
        return;
    }
    const TBytes frame = RecordRequestFrame(uint8_t(m_unit.SlaveAddress));
    // Set to expect before the frame is sent, so that a quick reply finds the machine ready. With
    // no port nothing is sent, and the read ends through ReplyTimedOut.
    m_reply.Expect();
    TRACE_PLACE("TfrmZT8RecMem::TimerGetDataTimer", kTraceFile);
    TraceMessage(0, "zq8 Record Backup Data Tx : %s", HexDump(frame.data(), frame.size()).c_str());
    m_replyTimer.start();
    if (m_port)
        m_port->SendData(frame.data(), int(frame.size()));
}

void TfrmZT8RecMem::OnRs232Rx(void*, int, int length, const void* records)
{
    const auto* rx = static_cast<const TPinzRxData*>(records);
    // The length counts bytes, not records; an incomplete record at the end is left out by the
    // division.
    const int count = length > 0 ? length / int(sizeof(TPinzRxData)) : 0;
    if (!rx || count == 0)
        return;
    QByteArray bytes;
    bytes.reserve(count);
    // Copies the values out because the records belong to the caller, while Received runs later on
    // the main thread.
    for (int i = 0; i < count; ++i)
        bytes.append(char(rx[i].Value));
    vqx::PostToMainThread(this, [this, bytes] { Received(bytes); });
}

void TfrmZT8RecMem::Received(const QByteArray& bytes)
{
    TRACE_PLACE("TfrmZT8RecMem::OnRs232Rx", kTraceFile);
    TraceMessage(0, "zq8 rec rx data %d : %s", int(bytes.size()),
                 HexDump(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())).c_str());
    bool taken = false;
    for (char c : bytes) {
        switch (m_reply.Feed(uint8_t(c))) {
        case TRecordReplyMachine::fdDropped:
            break;
        case TRecordReplyMachine::fdMore:
            taken = true;
            break;
        case TRecordReplyMachine::fdFunctionError:
            TRACE_PLACE("TfrmZT8RecMem::AnalData", kTraceFile);
            TraceMessage(2, "zq8 Record Backup Data Error : Function code");
            // The time-out of a wrong reply takes over from the wait for the reply.
            m_replyTimer.stop();
            // The read now ends when TimerTimeout has run out, unless a complete reply still
            // arrives and CompletedRxAnalData stops it.
            TimeoutTicks = 0;
            TimerTimeout.start();
            break;
        case TRecordReplyMachine::fdComplete:
            TRACE_PLACE("TfrmZT8RecMem::AnalData", kTraceFile);
            TraceMessage(0, "zq8 rx %d, %d : %s", m_recList.Count, m_reply.Length(),
                         HexDump(m_reply.Reply(), size_t(m_reply.Length())).c_str());
            m_replyTimer.stop();
            // Keeps the wait from being restarted below for a reply that is already complete; the
            // next request starts its own.
            taken = false;
            CompletedRxAnalData(m_reply.Expected());
            break;
        }
    }
    // A reply still arriving keeps its wait alive.
    if (taken && m_reply.Expecting() && !TimerTimeout.isActive())
        m_replyTimer.start();
}

void TfrmZT8RecMem::CompletedRxAnalData(int total)
{
    CutRecords(m_recList, m_reply.Area(), m_reply.AreaLength(), total);
    const int32_t remaining = m_reply.Remaining();
    if (remaining > 0) {
        if (!FirstBlock) {
            // What remains after the first block becomes the maximum, so the bar does not count
            // that block itself.
            prgData->setRange(0, remaining);
            SetProgress(0);
            FirstBlock = true;
        } else {
            const int maximum = prgData->maximum();
            // With a maximum of 400 and 300 remaining the value is 100 and the label reads "300 /
            // 25%". If more remains than at first, the value is negative and both bar and
            // percentage show 0. The 64-bit product cannot overflow.
            const int value = maximum - remaining;
            SetProgress(value);
            const int percent = maximum > 0 ? int(std::clamp<int64_t>(int64_t(value) * 100 / maximum, 0, 100)) : 0;
            lbDataNum->setText(QString("%1 / %2%").arg(remaining).arg(percent));
        }
        // The next block is asked for from the timer, where a cancel is noticed.
        TimerGetData.start();
        TimeoutTicks = 0;
        TimerTimeout.stop();
        return;
    }
    // With nothing remaining the read counts as completed, even if a cancel came in during this
    // last block.
    EndRead(true);
    TRACE_PLACE("TfrmZT8RecMem::CompletedRxAnalData", kTraceFile);
    TraceMessage(4, "ZQ8 Record Backup Data Completed!");
}

// Only sets the flag. The read goes on until the next block is due or a time-out ends it.
void TfrmZT8RecMem::btnCancelReadDataClick() { CancelRead = true; }

void TfrmZT8RecMem::TimerTimeoutTimer()
{
    // The old count is compared, so the 22nd tick ends the read: about 2.2 seconds at 100 ms.
    if (TimeoutTicks++ > 20) {
        TimerTimeout.stop();
        EndRead(false);
    }
}

void TfrmZT8RecMem::ReplyTimedOut()
{
    // Ignores a time-out that arrives when the read has already ended.
    if (!m_reading)
        return;
    TRACE_PLACE("TfrmZT8RecMem::ReplyTimedOut", kTraceFile);
    TraceMessage(2, "zq8 Record Backup Data Error : no reply in %d ms", m_replyTimer.interval());
    EndRead(false);
    // Set after EndRead, which clears the text and colour of this label.
    lbDataNum->setStyleSheet("color: red;");
    lbDataNum->setText(tr("The recorder did not answer."));
}

// The common end of a download, whether complete, cancelled or timed out. It stops the three
// download timers, so that none of them can act on a read that is over.
void TfrmZT8RecMem::EndRead(bool completed)
{
    m_reading = false;
    m_reply.Stop();
    m_replyTimer.stop();
    TimerGetData.stop();
    TimerTimeout.stop();
    TimeoutTicks = 0;
    SetProgress(0);
    lbDataNum->clear();
    lbDataNum->setStyleSheet({});
    btnMemInfo->setEnabled(true);
    btnDataGet->setEnabled(true);
    // A read that broke off can still be accepted with the records it got; only an empty list
    // keeps OK shut.
    btnOk->setEnabled(completed || m_recList.Count > 0);
    btnCancel->setEnabled(true);
    btnCancelReadData->setEnabled(false);
    SetRangeControls(true);
    setWindowTitle(Text(0, kCaption) + " - " + (completed ? Text(14, "OK") : Text(15, "Cancel")));
}

}  // namespace recorder
