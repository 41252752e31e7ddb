/*
 * Probes a range of unit addresses over the protocol's port and lists the ones that answer as
 * checked rows, which the caller reads back through Result. The main thread owns the widgets, the
 * retry count and the rows; one worker thread, started with the dialog, sends a probe at a time
 * and waits. Start signals m_go, main-thread code moves m_current or counts a retry and then sets
 * m_result and m_reply, and the worker goes on or posts WorkerFinished. Nothing is sent until
 * SetDevice and Protocol are set, and both objects must outlive the dialog, whose destructor still
 * uses them.
 */
#include "FormUnitScan.h"

#include "NumberText.h"

#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace bscdev {

namespace {
constexpr const char* kTraceFile = "FormUnitScan";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A typed number as every dialog reads one (the SDK's reader), or fallback.
int ComboInt(const QComboBox* c, int fallback) { return TypedIntOr(c->currentText().toStdString(), fallback); }
}  // namespace

TfrmUnitScan::TfrmUnitScan(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmUnitScan"));
    resize(726, 490);
    setFont(QFont(QStringLiteral("Tahoma")));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* lay = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox(QStringLiteral(" 디바이스 스캔 "), this);
    auto* g = new QHBoxLayout(GroupBox1);
    Label8 = new QLabel(QStringLiteral(" 어드레스 범위"), GroupBox1);
    cbxStart = new QComboBox(GroupBox1);
    cbxStart->setEditable(true);
    cbxStart->setEditText(QStringLiteral("1"));
    Label3 = new QLabel(QStringLiteral("~"), GroupBox1);
    cbxEnd = new QComboBox(GroupBox1);
    cbxEnd->setEditable(true);
    cbxEnd->setEditText(QStringLiteral("31"));
    Label7 = new QLabel(QStringLiteral("재시도"), GroupBox1);
    cbxReTryNum = new QComboBox(GroupBox1);
    cbxReTryNum->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    btnScanStart = new QPushButton(QStringLiteral("스캔 시작"), GroupBox1);
    btnScanStart->setCheckable(true);
    for (QWidget* w : std::initializer_list<QWidget*>{Label8, cbxStart, Label3, cbxEnd, Label7, cbxReTryNum})
        g->addWidget(w);
    g->addStretch(1);
    g->addWidget(btnScanStart);
    lay->addWidget(GroupBox1);

    auto* status = new QHBoxLayout;
    Label2 = new QLabel(QStringLiteral(" 스캔 상태"), this);
    lbScanAddr = new QLabel(QStringLiteral(" "), this);
    lbRetryStatus = new QLabel(QStringLiteral(" "), this);
    lbRetryStatus->setStyleSheet(QStringLiteral("color: red"));
    lbRetryStatus->hide();
    prgScan = new QProgressBar(this);
    prgScan->setTextVisible(true);
    Label5 = new QLabel(QStringLiteral(" 스캔된 유닛"), this);
    lbScanedUnit = new QLabel(QStringLiteral(" 0"), this);
    QFont bold = lbScanedUnit->font();
    bold.setBold(true);
    lbScanedUnit->setFont(bold);
    status->addWidget(Label2);
    status->addWidget(lbScanAddr);
    status->addWidget(lbRetryStatus);
    status->addWidget(prgScan, 1);
    status->addWidget(Label5);
    status->addWidget(lbScanedUnit);
    lay->addLayout(status);

    vst = new QTreeWidget(this);
    vst->setObjectName(QStringLiteral("vst"));
    vst->setColumnCount(4);
    vst->setHeaderLabels({QStringLiteral("No"), QStringLiteral("Address"), QStringLiteral("Model Name"),
                          QStringLiteral("Version")});
    vst->setRootIsDecorated(false);
    vst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst->setSelectionBehavior(QAbstractItemView::SelectRows);
    const int widths[] = {60, 70, 120, 100};
    for (int c = 0; c < 4; ++c)
        vst->header()->resizeSection(c, widths[c]);
    lay->addWidget(vst, 1);

    // Kept empty: nothing else is scanned for.
    Label6 = new QLabel(QStringLiteral(" 기타 스캔된 유닛"), this);
    lbScanedUnit2 = new QLabel(QStringLiteral(" 0"), this);
    vst2 = new QTreeWidget(this);
    Label6->hide();
    lbScanedUnit2->hide();
    vst2->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setEnabled(false);
    LMDButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton2);
    lay->addLayout(buttons);

    TimerBtnEnabled = new QTimer(this);
    TimerBtnEnabled->setSingleShot(true);
    TimerBtnEnabled->setInterval(10);

    // Bound to toggled rather than clicked, so a setChecked from code also runs Start or Stop;
    // Cancel and WorkerFinished end a scan that way.
    connect(btnScanStart, &QPushButton::toggled, this, [this](bool down) { btnScanStartClick(down); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton2, &QPushButton::clicked, this, [this] {
        if (btnScanStart->isChecked())
            btnScanStart->setChecked(false);  // runs Stop
        reject();
    });
    // Fires 10 ms after Stop. If the worker is still inside its last probe, the button is disabled
    // so that no second scan starts on top of it; WorkerFinished enables it again.
    connect(TimerBtnEnabled, &QTimer::timeout, this, [this] {
        TimerBtnEnabled->stop();
        if (!m_cycleFinished)
            btnScanStart->setEnabled(false);
    });
    // m_setting is the device's own scan setting, so a typed number is stored at once, even if the
    // dialog is then cancelled. Text that is no number is stored as 1.
    connect(cbxStart, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (m_setting)
            m_setting->Start = TypedIntOr(t.toStdString(), 1);
    });
    connect(cbxEnd, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (m_setting)
            m_setting->End = TypedIntOr(t.toStdString(), 1);
    });
    connect(cbxReTryNum, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (m_setting)
            m_setting->Retry = TypedIntOr(t.toStdString(), 2);
    });

    m_thread = std::make_unique<vqx::TWorkerThread>([this](vqx::TWorkerThread& t) { ThreadScanExecute(t); });
    m_thread->Start();
}

TfrmUnitScan::~TfrmUnitScan()
{
    m_scanning = false;
    StoreRange();
    // Must happen in the destructor body: m_thread is declared before the events, so member
    // destruction would free m_go, m_reply and m_abort while the worker still uses them. The
    // protocol forgets this dialog afterwards, because a running probe registers its two handlers
    // again.
    DestroyScanThread();
    if (Protocol)
        Protocol->ForgetRequester(this);
}

void TfrmUnitScan::StoreRange()
{
    if (!m_setting)
        return;
    m_setting->Start = ComboInt(cbxStart, 1);
    m_setting->End = ComboInt(cbxEnd, m_device ? m_device->MaxAddress : 1);
    m_setting->Retry = ComboInt(cbxReTryNum, 2);
}

void TfrmUnitScan::DestroyScanThread()
{
    if (!m_thread)
        return;
    m_thread->Terminate();
    // The events are set again in each round, because a probe under way may reset m_reply just
    // after one Set and then wait out its timeout. Terminate comes first, so a worker woken here
    // finds the flag and leaves.
    for (int tries = 0; tries < 500; ++tries) {
        m_go.Set();
        m_reply.Set();
        m_abort.Set();
        if (m_thread->WaitFor(20))
            break;
    }
    m_thread.reset();
}

std::string TfrmUnitScan::Text(int k, const char* fallback) const
{
    return m_texts && k < m_texts->Count ? m_texts->Items[k] : std::string(fallback);
}

void TfrmUnitScan::SetLanguage(TTList<std::string>* texts)
{
    // Just the pointer is kept, and Start, Stop and showEvent read through it later, so the list
    // has to outlive the dialog. After null they use their fallback texts.
    m_texts = texts;
    if (!texts)
        return;
    // An index past the end leaves the caption as it is, so a short list translates part of the
    // dialog.
    auto set = [&](int k, auto apply) {
        if (k < texts->Count)
            apply(Q(texts->Items[k]));
    };
    set(28, [&](const QString& t) { btnScanStart->setText(t); });
    set(29, [&](const QString& t) { GroupBox1->setTitle(t); });
    set(30, [&](const QString& t) { Label8->setText(t); });
    set(31, [&](const QString& t) { Label2->setText(QStringLiteral(" ") + t); });
    set(32, [&](const QString& t) { Label5->setText(QStringLiteral(" ") + t); });
    set(33, [&](const QString& t) { Label6->setText(QStringLiteral(" ") + t); });
    set(34, [&](const QString& t) { Label7->setText(QStringLiteral(" ") + t); });
    for (int c = 0; c < 4; ++c)
        set(35 + c, [&](const QString& t) { vst->headerItem()->setText(c, t); });
    set(39, [&](const QString& t) { btnOk->setText(t); });
    set(40, [&](const QString& t) { LMDButton2->setText(t); });
}

void TfrmUnitScan::SetDevice(TBSCDevice* device)
{
    m_device = device;
    m_setting = device ? device->GetScanSetting() : nullptr;
    // A probe reads the first scan parameter, so for a device without one the range boxes and the
    // start button stay disabled.
    const bool can = device && device->GetScanParams()->Params.Count > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{btnScanStart, cbxStart, cbxEnd, cbxReTryNum})
        w->setEnabled(can);
    if (m_setting) {
        const TBscScanSetting s = *m_setting;  // the combo boxes write back while they are set
        cbxStart->setEditText(QString::number(s.Start));
        cbxEnd->setEditText(QString::number(s.End));
        cbxReTryNum->setCurrentIndex(std::clamp(s.Retry, 0, 2));
    }
    m_frameInterval = device ? device->FrameInterval : 0;
}

void TfrmUnitScan::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    setWindowTitle(Q(Text(26, "Unit Scan") + " - " + (m_device ? m_device->ProductName : std::string())));
    if (!m_device)
        return;
    const QString start = cbxStart->currentText(), end = cbxEnd->currentText();
    QStringList items;
    for (int a = 1; a <= std::min(m_device->MaxAddress, kMaxUnitAddress); ++a)
        items << QString::number(a);
    for (QComboBox* c : {cbxStart, cbxEnd}) {
        // Clearing the list empties the edit text, and with signals on the change handler would
        // store 1 over the device's range. The typed texts were taken before and go back
        // afterwards.
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(items);
    }
    cbxStart->setEditText(start);
    cbxEnd->setEditText(end);
}

// Tree row i belongs to m_rows[i], because AddRow appends to both and Start clears both. Sorting
// the tree, or removing a row from one side, would pair check marks with the wrong addresses.
std::vector<std::pair<TLinkDataModel, bool>> TfrmUnitScan::Result() const
{
    std::vector<std::pair<TLinkDataModel, bool>> out;
    for (int i = 0; i < vst->topLevelItemCount() && i < static_cast<int>(m_rows.size()); ++i)
        out.emplace_back(m_rows[static_cast<size_t>(i)], vst->topLevelItem(i)->checkState(0) == Qt::Checked);
    return out;
}

// ---------------------------------------------------------------- start and stop

void TfrmUnitScan::btnScanStartClick(bool down)
{
    // Set before Start runs: the worker tests m_scanning after its probe and would end the cycle
    // after one address if it were still false.
    m_scanning = down;
    if (down)
        Start();
    else
        Stop();
}

void TfrmUnitScan::Start()
{
    const int start = ComboInt(cbxStart, 1), end = ComboInt(cbxEnd, 1);
    if (!UnitAddressOk(start) || !UnitAddressOk(end)) {
        // A frame carries two address digits: such a range is not scanned at all.
        TRACE_PLACE("TfrmUnitScan::Start", kTraceFile);
        TraceMessage(2, "scan range refused : %d ~ %d", start, end);
        {
            // Blocked because unchecking would otherwise run Stop for a scan that did not begin.
            // That is also why m_scanning is cleared by hand below.
            const QSignalBlocker block(btnScanStart);
            btnScanStart->setChecked(false);
        }
        m_scanning = false;
        lbRetryStatus->setText(QStringLiteral(" Address range: 0 ~ %1").arg(kMaxUnitAddress));
        lbRetryStatus->show();
        return;
    }
    cbxStart->setEnabled(false);
    cbxEnd->setEnabled(false);
    m_retry = 0;
    m_retrying = false;
    lbRetryStatus->hide();
    btnOk->setEnabled(false);
    // A single address still gets a bar with some length: 7 ~ 7 becomes 7 to 8.
    prgScan->setRange(start, start == end ? start + 1 : std::max(start, end));
    // The change handlers stored unreadable text as 1, so the boxes now show the numbers that are
    // really scanned.
    if (m_setting) {
        cbxStart->setEditText(QString::number(m_setting->Start));
        cbxEnd->setEditText(QString::number(m_setting->End));
    }
    m_current = start;
    m_end = end;
    vst->clear();
    vst2->clear();
    m_rows.clear();
    ShowProgress(start);
    lbScanedUnit->setText(QStringLiteral("0"));
    lbScanedUnit2->setText(QStringLiteral("0"));
    btnScanStart->setText(Q(Text(27, "스캔 정지")));
    m_cycleFinished = false;
    m_reply.Set();
    // Signalled last: from here on the worker reads m_current and m_end, so the range and the
    // emptied rows must be ready.
    m_go.Set();
}

void TfrmUnitScan::Stop()
{
    cbxStart->setEnabled(true);
    cbxEnd->setEnabled(true);
    TimerBtnEnabled->start();
    // Cuts short a wait for a reply; that probe then goes the same way as one that timed out.
    m_reply.Set();
    m_go.Reset();
    btnOk->setEnabled(vst->topLevelItemCount() > 0);
    lbRetryStatus->hide();
    btnScanStart->setText(Q(Text(28, "스캔 시작")));
}

void TfrmUnitScan::ShowProgress(int address)
{
    // m_current ends one past the range: after 1 ~ 31 it is 32, and the clamp holds the bar at 31.
    prgScan->setValue(std::clamp(address, prgScan->minimum(), prgScan->maximum()));
    lbScanAddr->setText(QStringLiteral(" ") + QString::number(address));
    lbScanedUnit->setText(QString::number(vst->topLevelItemCount()));
}

void TfrmUnitScan::WorkerFinished()
{
    btnOk->setEnabled(vst->topLevelItemCount() > 0);
    // Stop starts the 10 ms timer, but its handler runs from the event loop after this method has
    // set m_cycleFinished, so the button stays enabled.
    if (btnScanStart->isChecked())
        btnScanStart->setChecked(false);  // runs Stop
    btnScanStart->setEnabled(true);
    m_cycleFinished = true;
}

// Runs fn on the main thread unless the dialog is gone by then: m_life dies with the dialog and
// the weak pointer no longer locks. This is what lets a posted fn use the dialog's members.
void TfrmUnitScan::Post(std::function<void()> fn)
{
    vqx::PostToMainThread([life = std::weak_ptr<int>(m_life), fn = std::move(fn)] {
        if (life.lock())
            fn();
    });
}

// ---------------------------------------------------------------- worker

void TfrmUnitScan::ThreadScanExecute(vqx::TWorkerThread& thread)
{
    while (!thread.Terminated()) {
        // The wait is bounded so that Terminated() is checked even when nobody signals.
        if (!m_go.WaitFor(200))
            continue;
        if (thread.Terminated())
            break;
        m_cycleFinished = false;
        GetModelData(thread);
        if (thread.Terminated())
            break;
        // Read after the probe has settled it. On 1 ~ 31 a retry leaves it at 31 and the loop goes
        // round again; once 31 has answered or is given up, it is 32 and the cycle ends. The copy
        // keeps the posted progress from showing a later address.
        const int current = m_current;
        if (m_scanning && m_end >= current) {
            Post([this, current] { ShowProgress(current); });
            m_go.Set();
        } else {
            Post([this, current] {
                ShowProgress(current);
                WorkerFinished();
            });
        }
    }
}

void TfrmUnitScan::GetModelData(vqx::TWorkerThread& thread)
{
    TParamProp* scan = m_device ? m_device->GetScanParams() : nullptr;
    if (!Protocol || !scan || scan->Params.Count == 0) {
        m_result = true;
        return;
    }
    const TBscParamList* p = scan->Params.Items[0];
    Protocol->LockPort();
    // What is left of the pause between frames: with an interval of 50 and 30 elapsed it waits 20,
    // with 80 elapsed not at all. Setting m_abort in DestroyScanThread ends the pause early.
    const int pause =
        Protocol->PortStopwatch ? m_frameInterval - static_cast<int>(Protocol->PortStopwatch->GetElapsed()) : 0;
    if (pause > 0)
        m_abort.WaitFor(pause);
    Protocol->FailEvent = TBSCProtocol::TResultEvent::Of<&TfrmUnitScan::OnCommParamReadFailResult>(this);
    Protocol->ResultEvent = TBSCProtocol::TResultEvent::Of<&TfrmUnitScan::OnCommParamReadResult>(this);
    TRACE_PLACE("TfrmUnitScan::GetModelData", kTraceFile);
    TraceMessage(0, "connect check thread 1");
    // Cleared before the send, since Start or Stop may have left it set; clearing it afterwards
    // could wipe out the signal of a quick reply.
    m_reply.Reset();
    m_result = false;
    // The port is ours: the next request number is this probe's.
    m_requestNo = Protocol->RequestNo() + 1;
    Protocol->SetRequestTag(0);
    const int address = m_current;
    const int no = m_device->ProtocolMode != 0 ? Protocol->ReadDataBCC(address, p->CMD)
                                               : Protocol->ReadDataCRC(address, p->Bank, p->CMD);
    // A request number of 0 or less skips the wait and goes straight to the failure handling
    // below.
    if (no > 0)
        m_reply.WaitFor(std::max(0, Protocol->Timeout.load()));
    TRACE_PLACE("TfrmUnitScan::GetModelData", kTraceFile);
    TraceMessage(0, "connect check thread 3 : %d", m_result ? 1 : 0);
    // After Terminate nothing is posted, because the main thread is then waiting in
    // DestroyScanThread and cannot run it.
    if (!m_result && !thread.Terminated()) {
        // The retry is counted on the main thread; a reply accepted meanwhile is handed over
        // instead, and the abandoned request's own hand-over is dropped.
        if (Protocol->TimeoutUnlessAccepted()) {
            Post([this] {
                CountFailure();
                m_result = true;
                m_reply.Set();
            });
        } else {
            Protocol->DeliverAccepted(no);
        }
        // The main thread changes m_current, so the worker holds here until m_result tells that
        // this is done; going on sooner, it could judge the end of the range by an old address. It
        // gives up after 200 waits of 25.
        for (int k = 0; k < 200 && !m_result && !thread.Terminated(); ++k)
            m_reply.WaitFor(25);
    }
    Protocol->UnlockPort();
}

void TfrmUnitScan::CountFailure()
{
    ++m_retry;
    // The box is read at each failure, so a change during a scan takes effect. With 2 chosen and a
    // count of 0, two failures leave m_current alone and the address is probed again; the third
    // makes 3, which exceeds 2, and the scan moves on. With 0 chosen the first failure moves on.
    if (ComboInt(cbxReTryNum, 2) < m_retry) {
        m_retrying = false;
        lbRetryStatus->hide();
        m_retry = 0;
        ++m_current;
    } else {
        m_retrying = true;
        lbRetryStatus->setText(QStringLiteral(" ") + QString::number(m_retry));
        lbRetryStatus->show();
        TRACE_PLACE("TfrmUnitScan::OnCommParamReadFailResult", kTraceFile);
        TraceMessage(2, "unit retry check comm fail : %d", m_retry);
    }
}

void TfrmUnitScan::OnCommParamReadFailResult(int, int, const std::string&)
{
    // Drops a hand-over of another request and a second result for the same probe; either would
    // count a failure against the wrong address.
    if (!Protocol || Protocol->HandOverNo() != m_requestNo || m_result)
        return;
    CountFailure();
    m_result = true;
    m_reply.Set();
}

void TfrmUnitScan::OnCommParamReadResult(int, int, const std::string&)
{
    if (!Protocol || Protocol->HandOverNo() != m_requestNo || m_result)
        return;
    m_retrying = false;
    lbRetryStatus->hide();
    // The probe shows no more than that the address answers, so both versions stay -1 and the
    // model name empty.
    AddRow({m_current, -1, -1, {}});
    ++m_current;
    // Set after m_current has moved on, because the worker goes by m_current as soon as it sees
    // m_result.
    m_result = true;
    m_reply.Set();
}

void TfrmUnitScan::AddRow(const TLinkDataModel& row)
{
    m_rows.push_back(row);
    auto* item = new QTreeWidgetItem(vst);
    const int n = vst->topLevelItemCount();
    item->setText(0, QString::number(n));
    item->setText(1, QString::number(row.Address));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Found units start checked, so Result reports them as chosen unless the operator clears the
    // mark.
    item->setCheckState(0, Qt::Checked);
    if ((n - 1) % 2 == 1)
        for (int c = 0; c < 4; ++c)
            item->setBackground(c, QColor(244, 243, 234));
}

}  // namespace bscdev
