/*
 * Runs the dialog that looks for Modbus units over a range of addresses, in a plain and an
 * automatic variant that FAuto tells apart. SetDevice ties the dialog to a device entry and builds
 * the scanner; the start button hands it the range and retry count, and its callbacks bring back
 * progress, retries, found units and the end. A found unit goes into the upper or lower list and
 * into the row vector behind that list, from which CheckedRows picks. CommProc must be set before
 * SetDevice, and SetDevice must run before the first show, since the address lists are filled
 * once, at that show.
 */
#include "FormUnitScan.h"

#include "NumberText.h"

#include "ClsCommBase.h"
#include "PinzVqx.h"
#include "Tracedaq.h"
#include "comm/serial/FindCOM.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mbdev {

// Returns a reference to one function-local object, so assigning to the result replaces the runner
// for later callers. The default uses open(), which returns at once while the dialog is still up:
// the caller has to keep the dialog alive and take the answer from its signals, not from the
// return of the call.
TScanDialogRunner& ScanDialogRunner()
{
    static TScanDialogRunner runner = [](QDialog& d) { d.open(); };
    return runner;
}

namespace {

const char* const kTraceFile = "FormUnitScan";

// A typed number as every dialog reads one (the SDK's reader), or fallback.
int IntOf(const QString& text, int fallback) { return TypedIntOr(text.toStdString(), fallback); }

QTreeWidget* MakeList(QWidget* parent, const char* name, bool autoScan)
{
    auto* t = new QTreeWidget(parent);
    t->setObjectName(QString::fromLatin1(name));
    QStringList heads{QStringLiteral("No"), QStringLiteral("Address"), QStringLiteral("Model Name"),
                      QStringLiteral("Version")};
    if (autoScan)
        heads << QStringLiteral("Baudrate");
    t->setHeaderLabels(heads);
    t->setRootIsDecorated(false);
    t->setAlternatingRowColors(true);
    // One width per possible column. The loop runs over the headings, so the fifth width is read
    // just when the Baudrate column exists; a new heading needs a width here too.
    const int widths[] = {40, 70, 120, 100, 70};
    for (int i = 0; i < heads.size(); ++i)
        t->setColumnWidth(i, widths[i]);
    return t;
}

}  // namespace

// Builds the widgets first and connects the signals last, so that filling in the starting values
// does not run cbxChange. The automatic variant gets an extra grid row with port and rates, which
// is why lbPort is created just for it.
TfrmUnitScan::TfrmUnitScan(QWidget* parent, bool autoScan) : QDialog(parent), FAuto(autoScan)
{
    setObjectName(autoScan ? QStringLiteral("frmAutoScan") : QStringLiteral("frmUnitScan"));
    setWindowTitle(QStringLiteral("유닛 스캔"));
    resize(560, 520);
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral(" 디바이스 스캔 "), this);
    auto* g = new QGridLayout(box);
    FLabels[0] = new QLabel(QStringLiteral(" 어드레스 범위"), box);
    cbxStart = new QComboBox(box);
    cbxStart->setObjectName(QStringLiteral("cbxStart"));
    cbxStart->setEditable(true);
    cbxStart->setEditText(QStringLiteral("1"));
    cbxEnd = new QComboBox(box);
    cbxEnd->setObjectName(QStringLiteral("cbxEnd"));
    cbxEnd->setEditable(true);
    cbxEnd->setEditText(QStringLiteral("31"));
    FLabels[4] = new QLabel(QStringLiteral("재시도"), box);
    cbxReTryNum = new QComboBox(box);
    cbxReTryNum->setObjectName(QStringLiteral("cbxReTryNum"));
    // Item index and number are the same here (index 2 is "2"). SetDevice relies on this when it
    // selects the stored retry count by index.
    cbxReTryNum->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    btnScanStart = new QPushButton(QStringLiteral("스캔 시작"), box);
    btnScanStart->setObjectName(QStringLiteral("btnScanStart"));
    // A checkable button flips its state before clicked is sent, so btnScanStartClick reads the
    // new state: checked means start, unchecked means stop.
    btnScanStart->setCheckable(true);
    g->addWidget(FLabels[0], 0, 0);
    g->addWidget(cbxStart, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("~"), box), 0, 2);
    g->addWidget(cbxEnd, 0, 3);
    g->addWidget(FLabels[4], 0, 4);
    g->addWidget(cbxReTryNum, 0, 5);
    g->addWidget(btnScanStart, 0, 6);
    FLabels[1] = new QLabel(QStringLiteral(" 스캔 상태"), box);
    prgScan = new QProgressBar(box);
    prgScan->setObjectName(QStringLiteral("prgScan"));
    lbScanAddr = new QLabel(box);
    lbScanAddr->setObjectName(QStringLiteral("lbScanAddr"));
    lbRetryStatus = new QLabel(autoScan ? QStringLiteral("0") : QString(), box);
    lbRetryStatus->setObjectName(QStringLiteral("lbRetryStatus"));
    lbRetryStatus->setStyleSheet(QStringLiteral("color: red"));
    lbRetryStatus->setVisible(autoScan);
    g->addWidget(FLabels[1], 1, 0);
    g->addWidget(prgScan, 1, 1, 1, 4);
    g->addWidget(lbScanAddr, 1, 5);
    g->addWidget(lbRetryStatus, 1, 6);
    if (autoScan) {
        g->addWidget(new QLabel(QStringLiteral(" 통신포트"), box), 2, 0);
        lbPort = new QLabel(QStringLiteral("COM22"), box);
        lbPort->setObjectName(QStringLiteral("lbPort"));
        g->addWidget(lbPort, 2, 1);
        g->addWidget(new QLabel(QStringLiteral(" 통신속도 리스트"), box), 2, 2, 1, 2);
        // Shown as designed; the scan runs at the port's own settings.
        auto* rates = new QListWidget(box);
        rates->setObjectName(QStringLiteral("CheckListBox1"));
        rates->setFlow(QListView::LeftToRight);
        rates->setWrapping(true);
        rates->setGridSize(QSize(70, 20));
        rates->setMaximumHeight(48);
        for (const char* rate : {"9600", "19200", "38400", "57600"}) {
            auto* item = new QListWidgetItem(QString::fromLatin1(rate), rates);
            item->setCheckState(Qt::Unchecked);
        }
        g->addWidget(rates, 2, 4, 1, 2);
        auto* baud = new QLabel(QStringLiteral("9600"), box);
        baud->setObjectName(QStringLiteral("lbBaudrate"));
        g->addWidget(baud, 2, 6);
    }
    top->addWidget(box);

    auto* l1 = new QHBoxLayout;
    FLabels[2] = new QLabel(QStringLiteral(" 스캔된 유닛"), this);
    lbScanedUnit = new QLabel(QStringLiteral("0"), this);
    lbScanedUnit->setObjectName(QStringLiteral("lbScanedUnit"));
    l1->addWidget(FLabels[2]);
    l1->addWidget(lbScanedUnit);
    l1->addStretch();
    top->addLayout(l1);
    vst = MakeList(this, "vst", autoScan);
    top->addWidget(vst, 3);
    auto* l2 = new QHBoxLayout;
    FLabels[3] = new QLabel(QStringLiteral(" 기타 스캔된 유닛"), this);
    lbScanedUnit2 = new QLabel(QStringLiteral("0"), this);
    lbScanedUnit2->setObjectName(QStringLiteral("lbScanedUnit2"));
    l2->addWidget(FLabels[3]);
    l2->addWidget(lbScanedUnit2);
    l2->addStretch();
    top->addLayout(l2);
    vst2 = MakeList(this, "vst2", autoScan);
    vst2->setStyleSheet(QStringLiteral("QTreeWidget { background: rgb(243,243,243); }"));
    top->addWidget(vst2, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // Stays disabled until StopScan finds at least one unit in the upper list.
    btnOk->setEnabled(false);
    LMDButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    LMDButton2->setObjectName(QStringLiteral("LMDButton2"));
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton2);
    top->addLayout(buttons);

    connect(btnScanStart, &QPushButton::clicked, this, [this] { btnScanStartClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { accept(); });
    connect(LMDButton2, &QPushButton::clicked, this, [this] { LMDButton2Click(); });
    connect(cbxStart, &QComboBox::editTextChanged, this, [this] { cbxChange(); });
    connect(cbxEnd, &QComboBox::editTextChanged, this, [this] { cbxChange(); });
    connect(cbxReTryNum, &QComboBox::currentIndexChanged, this, [this] { cbxChange(); });
}

// The callbacks set in SetDevice hold this and write to the labels and lists, so the scanner has
// to go while those child widgets still exist; the base class deletes them later.
TfrmUnitScan::~TfrmUnitScan()
{
    // The worker ends first; what it queued dies with it.
    FScanner.reset();
}

// Looks up a text by its fixed index. Without a list, or with an index past its end, the fallback
// is returned, so a short list leaves the built-in wording in place; an entry that is present but
// empty is returned as it is.
QString TfrmUnitScan::Text(int index, const QString& fallback) const
{
    if (Texts && index >= 0 && index < Texts->Count)
        return QString::fromStdString(Texts->Items[index]);
    return fallback;
}

// Keeps the pointer, not a copy: FormShow, btnScanStartClick and StopScan read the list again
// later, so it has to outlive their use of it.
void TfrmUnitScan::SetTexts(TTList<std::string>* texts)
{
    Texts = texts;
    setWindowTitle(Text(FAuto ? 44 : 13, windowTitle()));
    if (auto* box = findChild<QGroupBox*>())
        box->setTitle(Text(14, box->title()));
    FLabels[0]->setText(Text(15, FLabels[0]->text()));
    btnScanStart->setText(Text(16, btnScanStart->text()));
    // Pairs text indexes with labels by position: 17 goes to FLabels[1], 30 to FLabels[4]. The
    // count is tested here because the fallback is empty: without the test a list of 20 texts
    // would turn the last label into a single space.
    const int label[] = {17, 18, 19, 30};
    QLabel* target[] = {FLabels[1], FLabels[2], FLabels[3], FLabels[4]};
    for (int i = 0; i < 4; ++i)
        if (Texts && label[i] < Texts->Count)
            target[i]->setText(QStringLiteral(" ") + Text(label[i], {}));
    for (QTreeWidget* t : {vst, vst2}) {
        QTreeWidgetItem* h = t->headerItem();
        // Covers the four columns both variants share, the fourth with text 29; the Baudrate
        // heading of the automatic variant keeps its built-in wording.
        const int col[] = {20, 21, 22, 29};
        for (int i = 0; i < 4; ++i)
            h->setText(i, Text(col[i], h->text(i)));
    }
    btnOk->setText(Text(23, btnOk->text()));
    LMDButton2->setText(Text(24, LMDButton2->text()));
}

// Replaces any earlier scanner and connects the new one to this dialog. The entry is kept as a
// bare pointer that cbxChange and btnScanStartClick follow, so it must stay valid as long as the
// dialog is used. With a null entry the boxes keep their starting values.
void TfrmUnitScan::SetDevice(TDeviceXML* entry)
{
    Entry = entry;
    FScanner = std::make_unique<TUnitScanner>(entry, CommProc, !FAuto);
    if (FAuto) {
        FScanner->Source = "FormAutoScan";
        FScanner->Place = "TfrmAutoScan";
    }
    FScanner->OnRow = [this](const TLinkDataModel& row, bool ok) { AddRow(row, ok); };
    FScanner->OnProgress = [this](int address) { ShowScanProgress(address); };
    // A negative count hides the label; zero and above are shown as the number.
    FScanner->OnRetry = [this](int tries) {
        lbRetryStatus->setVisible(tries >= 0);
        if (tries >= 0)
            lbRetryStatus->setText(QString::number(tries));
    };
    FScanner->OnFinished = [this] { ScanFinished(); };
    const bool can = FScanner->CanScan();
    for (QWidget* w : std::initializer_list<QWidget*>{btnScanStart, cbxStart, cbxEnd, cbxReTryNum})
        w->setEnabled(can);
    TDeviceBase* b = entry ? entry->FirstBase() : nullptr;
    if (!b)
        return;
    // Without the blockers the first setEditText would run cbxChange, which stores the values of
    // all three boxes. With 5 ~ 20 and 2 retries stored, setting the start to 5 would write the
    // boxes' old 31 and 0 over the 20 and the 2 before they are read below.
    const QSignalBlocker s1(cbxStart), s2(cbxEnd), s3(cbxReTryNum);
    cbxStart->setEditText(QString::number(b->ScanStart));
    cbxEnd->setEditText(QString::number(b->ScanEnd));
    cbxReTryNum->setCurrentIndex(b->ScanRetry);
}

// A show event comes on each show, so FShown limits FormShow to the first. A second run in the
// automatic variant without text 44 would take the title that already ends in the product name and
// add the name again.
void TfrmUnitScan::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfrmUnitScan::FormShow()
{
    TDeviceBase* b = Entry ? Entry->FirstBase() : nullptr;
    if (!b)
        return;
    const QString product = b->DevInfo ? QString::fromStdString(b->DevInfo->ProductName) : QString();
    setWindowTitle(Text(FAuto ? 44 : 13, FAuto ? windowTitle() : QStringLiteral("유닛 스캔")) + QStringLiteral(" - ") +
                   product);
    // Without device information the maximum is 0 and the drop-down lists stay empty; an address
    // can still be typed.
    const int max = b->DevInfo ? b->DevInfo->MaxAddress : 0;
    const QSignalBlocker s1(cbxStart), s2(cbxEnd);
    // Saved before the refill, because clear() empties the edit text and adding items to an empty
    // box selects the first one. Without restoring them both boxes would read 1, and without the
    // blockers cbxChange would store that.
    const QString start = cbxStart->currentText(), end = cbxEnd->currentText();
    QStringList items;
    for (int i = 1; i <= max; ++i)
        items << QString::number(i);
    cbxStart->clear();
    cbxEnd->clear();
    cbxStart->addItems(items);
    cbxEnd->addItems(items);
    cbxStart->setEditText(start);
    cbxEnd->setEditText(end);
}

// Stores the settings in the device's first base on each edit, not on OK, so Cancel does not undo
// them. Text that is not a number is stored as 1 for an address and 2 for the retries. The address
// limits are not checked here but when a scan starts.
void TfrmUnitScan::cbxChange()
{
    TDeviceBase* b = Entry ? Entry->FirstBase() : nullptr;
    if (!b)
        return;
    b->ScanStart = IntOf(cbxStart->currentText(), 1);
    b->ScanEnd = IntOf(cbxEnd->currentText(), 1);
    b->ScanRetry = IntOf(cbxReTryNum->currentText(), 2);
}

void TfrmUnitScan::btnScanStartClick()
{
    if (!FScanner)
        return;
    if (!btnScanStart->isChecked()) {
        StopScan();
        return;
    }
    TDeviceBase* b = Entry->FirstBase();
    // Only addresses the frames carry as one byte are asked; 0 would reach every instrument.
    if (!TMbmCommProc::UnitAddressOk(IntOf(cbxStart->currentText(), 1)) ||
        !TMbmCommProc::UnitAddressOk(IntOf(cbxEnd->currentText(), 1))) {
        TRACE_PLACE("TfrmUnitScan::btnScanStartClick", kTraceFile);
        TraceMessage(2, "scan range refused : %s ~ %s", cbxStart->currentText().toUtf8().constData(),
                     cbxEnd->currentText().toUtf8().constData());
        {
            // The click has already checked the button. It is unchecked again so that the next
            // click counts as a start and not as a stop.
            const QSignalBlocker block(btnScanStart);
            btnScanStart->setChecked(false);
        }
        // The retry label doubles as the place for this message, which stays until a scan starts
        // or StopScan hides it.
        lbRetryStatus->setText(QStringLiteral(" Address range: %1 ~ %2")
                                   .arg(TMbmCommProc::kMinUnitAddress)
                                   .arg(TMbmCommProc::kMaxUnitAddress));
        lbRetryStatus->setVisible(true);
        return;
    }
    cbxStart->setEnabled(false);
    cbxEnd->setEnabled(false);
    lbRetryStatus->setVisible(false);
    btnOk->setEnabled(false);
    const int start = IntOf(cbxStart->currentText(), 1);
    // The maximum is raised above the new minimum first, then the real end is set. Start 5 and end
    // 20 give 5..20; start and end both 5 give 5..6, so the bar still has a step to show; an end
    // below the start is raised to the start.
    prgScan->setMaximum(start + 1);
    prgScan->setMinimum(start);
    const int end = IntOf(cbxEnd->currentText(), 1);
    prgScan->setMaximum(end == prgScan->minimum() ? prgScan->minimum() + 1 : std::max(end, prgScan->minimum()));
    {
        // Writes back the numbers cbxChange stored, so the boxes show what will be scanned: a text
        // that is not a number turns into 1.
        const QSignalBlocker s1(cbxStart), s2(cbxEnd);
        cbxStart->setEditText(QString::number(b->ScanStart));
        cbxEnd->setEditText(QString::number(b->ScanEnd));
    }
    const int endAddress = IntOf(cbxEnd->currentText(), 1);
    // Lists and vectors are emptied together, because item i of a list stands for element i of its
    // vector.
    vst->clear();
    vst2->clear();
    FRows.clear();
    FOthers.clear();
    prgScan->setValue(start);
    lbScanAddr->setText(QStringLiteral(" ") + QString::number(start));
    lbScanedUnit->setText(QStringLiteral("0"));
    lbScanedUnit2->setText(QStringLiteral("0"));
    btnScanStart->setText(Text(27, btnScanStart->text()));
    if (Trace && !FAuto && b->DevInfo)
        Trace->Send(2, "", (b->DevInfo->ProductName + ", ModBus Device Unit Scan Start!").c_str());
    if (!FScanner->Start(start, endAddress, IntOf(cbxReTryNum->currentText(), 2)))
        StopScan();
}

// Common end of a scan, reached from the button, Cancel, a start the scanner turned down and
// ScanFinished. Units found so far stay listed, so OK can be used after a scan cut short; units in
// the lower list do not enable it.
void TfrmUnitScan::StopScan()
{
    if (FScanner)
        FScanner->Stop();
    cbxStart->setEnabled(true);
    cbxEnd->setEnabled(true);
    btnOk->setEnabled(vst->topLevelItemCount() > 0);
    lbRetryStatus->setVisible(false);
    btnScanStart->setText(Text(16, QStringLiteral("스캔 시작")));
    // Enabled again when the worker has ended its cycle.
    btnScanStart->setEnabled(FScanner && FScanner->CycleDone());
}

void TfrmUnitScan::LMDButton2Click()
{
    if (btnScanStart->isChecked()) {
        // setChecked does not send clicked, so the scan has to be stopped by the explicit call.
        btnScanStart->setChecked(false);
        StopScan();
    }
    reject();
}

void TfrmUnitScan::ShowScanProgress(int address)
{
    // QProgressBar ignores a value outside its range, so an address past the end is cut to the
    // maximum; the label still shows the address itself.
    prgScan->setValue(std::min(address, prgScan->maximum()));
    lbScanAddr->setText(QStringLiteral(" ") + QString::number(address));
}

void TfrmUnitScan::ScanFinished()
{
    const bool wasScanning = btnScanStart->isChecked();
    btnScanStart->setChecked(false);
    StopScan();
    (void)wasScanning;
    // Has to follow StopScan, which may have just disabled the button if CycleDone was still
    // false.
    btnScanStart->setEnabled(true);
}

// Adds one found unit to the vector and the list in the same step, which keeps their indexes
// equal. Do not sort the lists: CheckedRows would then return the wrong units.
void TfrmUnitScan::AddRow(const TLinkDataModel& row, bool recognised)
{
    QTreeWidget* list = recognised ? vst : vst2;
    std::vector<TLinkDataModel>& rows = recognised ? FRows : FOthers;
    rows.push_back(row);
    auto* item = new QTreeWidgetItem(list);
    // The item was created with the list as its parent and is already counted, so the first row
    // gets number 1.
    const int n = list->topLevelItemCount();
    item->setText(0, QString::number(n));
    item->setText(1, QString::number(row.UnitAddress));
    item->setText(2, QString::fromStdString(row.ModelText));
    item->setText(3, QStringLiteral("SW:%1, HW:%2").arg(row.SwVersion).arg(row.HwVersion));
    // Plain-scan units start ticked, so OK without further clicks takes them all. Without this
    // call an item has no check box and reads as unchecked.
    if (recognised && !FAuto)
        item->setCheckState(0, Qt::Checked);
    list->scrollToItem(item);
    (recognised ? lbScanedUnit : lbScanedUnit2)->setText(QStringLiteral(" ") + QString::number(n));
    if (recognised && Trace && !FAuto)
        Trace->Send(2, "", (std::to_string(row.UnitAddress) + ", ModBus Device Unit Scaned : " + row.ModelText).c_str());
}

// Returns the ticked units of the upper list in the order they were found: with units 3, 7 and 9
// listed and 7 unticked, the result holds 3 and 9. It is empty for an automatic scan, whose items
// have no check box.
std::vector<TLinkDataModel> TfrmUnitScan::CheckedRows() const
{
    std::vector<TLinkDataModel> out;
    for (int i = 0; i < vst->topLevelItemCount() && i < static_cast<int>(FRows.size()); ++i)
        if (vst->topLevelItem(i)->checkState(0) == Qt::Checked)
            out.push_back(FRows[static_cast<size_t>(i)]);
    return out;
}

// ---------------------------------------------------------------- automatic scan

TfrmAutoScan::TfrmAutoScan(QWidget* parent) : TfrmUnitScan(parent, true)
{
    setWindowTitle(QStringLiteral("유닛 스캔"));
}

void TfrmAutoScan::SetTexts(TTList<std::string>* texts) { TfrmUnitScan::SetTexts(texts); }

// Does the common setup, then looks for the port name in the properties of the master's parent. If
// a link in that chain is null, or no selected item holds '=', the label keeps its built-in text.
void TfrmAutoScan::SetDevice(TDeviceXML* entry)
{
    TfrmUnitScan::SetDevice(entry);
    TPinzVqx* master = CommProc ? CommProc->Master : nullptr;
    TPinzVqx* port = master ? master->Parent : nullptr;
    if (!port || !port->PropList)
        return;
    // The serial port plug-in lists its ports as name=device pairs.
    for (TPropValue* r : *port->PropList) {
        // The first property whose selected item has the name=device form decides; items without
        // '=' are other settings and are passed over.
        const std::string item = r->SelectedItem();
        if (item.find('=') != std::string::npos) {
            lbPort->setText(QString::fromStdString(rs232::PortNameOf(item)));
            break;
        }
    }
}

}  // namespace mbdev
