/*
 * Builds the master's four-page information form and runs one communication test at a time over
 * the link closures. A test goes from btnTestClick through the port's opening to ConnectAndArm,
 * then by way of Timer1 to a worker thread, and its outcome ends in OnTestResult or OnTestFail and
 * EndTest. Two flags guard this path: m_opening while the port's answer is awaited, m_testing from
 * a successful connect to EndTest. Handlers that find their flag down do nothing, so a late timer
 * or answer is harmless. Input fields are kept as text and parsed anew for the preview, the
 * refusal and the request.
 */
#include "FormInfo.h"

#include "FieldText.h"
#include "Modbusm.h"
#include "NumberText.h"
#include "PinzVqx.h"
#include "Tracedaq.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mbm {

namespace {

const QColor kDisabledField(128, 128, 128);  // colour value 8421504
// A port's time-out is at most 10 s; a port that has not answered by then fails the connect.
constexpr int kPortOpenBoundMs = 12000;

// A count field as the request check reads it ("+2" and " 2" are 2); -1 when it is none.
int FieldCount(const QLineEdit* edit)
{
    int n = 0;
    // Text outside 0 to 65535, such as "70000", gives -1 like text that is no number, and the
    // callers then put back 1.
    return ReadIntIn(edit->text().toStdString(), 0, 0xFFFF, n) == TIntRead::Ok ? n : -1;
}

QLabel* Header(const QString& text, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setStyleSheet("background:#2a4a7a;color:white;font-weight:bold;padding:3px");
    return l;
}

// A master on a line with three slaves.
QPixmap NetworkPicture()
{
    QPixmap pm(420, 220);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 120), 2));
    p.setBrush(QColor(200, 220, 245));
    p.drawRoundedRect(QRectF(150, 15, 120, 50), 6, 6);
    p.drawText(QRectF(150, 15, 120, 50), Qt::AlignCenter, "Master");
    p.drawLine(210, 65, 210, 110);
    p.drawLine(40, 110, 380, 110);
    const char* names[] = {"Slave 1", "Slave 2", "Slave 3"};
    for (int i = 0; i < 3; ++i) {
        // The boxes start at 40, 170 and 300, so their drops from the bus fall at 80, 210 and 340.
        // The middle one lines up with the master's line at 210, and the bus runs from the first
        // box's left edge to the last one's right edge.
        const double x = 40 + i * 130;
        p.drawLine(QPointF(x + 40, 110), QPointF(x + 40, 150));
        p.setBrush(QColor(225, 240, 220));
        p.drawRoundedRect(QRectF(x, 150, 80, 45), 6, 6);
        p.drawText(QRectF(x, 150, 80, 45), Qt::AlignCenter, names[i]);
    }
    p.drawText(QRectF(0, 112, 420, 20), Qt::AlignRight, "RS-485 / TCP  ");
    return pm;
}

QLineEdit* Edit(QWidget* parent, const char* name, const QString& text)
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

// Widgets are filled before their signals are connected, so no handler runs on a half-built form.
// Closures in the link may be empty, and the handlers test them before a call.
TfrmInfo::TfrmInfo(TMbmTestLink link, QWidget* parent) : QWidget(parent), m_link(std::move(link))
{
    setObjectName("frmInfo");
    setWindowTitle("ModBus Master");
    resize(640, 520);
    auto* root = new QVBoxLayout(this);
    TabSet1 = new QTabBar(this);
    TabSet1->setObjectName("TabSet1");
    for (const char* t : {"Information", "Communication Test", "CRC Calculate", "About..."})
        TabSet1->addTab(t);
    Notebook1 = new QStackedWidget(this);
    Notebook1->setObjectName("Notebook1");
    root->addWidget(TabSet1);
    root->addWidget(Notebook1, 1);

    // Information
    auto* info = new QWidget(Notebook1);
    info->setObjectName("Info");
    auto* il = new QVBoxLayout(info);
    lbInfoCaption = Header("  MODBUS Network Architecture", info, "lbInfoCaption");
    auto* picture = Label(info, "imgNetwork", {});
    picture->setPixmap(NetworkPicture());
    picture->setAlignment(Qt::AlignCenter);
    il->addWidget(lbInfoCaption);
    il->addWidget(picture, 1);

    // Communication test
    auto* fn = new QWidget(Notebook1);
    fn->setObjectName("Function");
    auto* fl = new QGridLayout(fn);
    auto* left = new QVBoxLayout;
    LMDPanelFill1 = Header("  Supported Function", fn, "LMDPanelFill1");
    lbxLib = new QListWidget(fn);
    lbxLib->setObjectName("lbxLib");
    // The entry's text is more than a label: lbxLibSelect derives the function code from it.
    for (const char* f : kTestFunctions)
        lbxLib->addItem(f);
    left->addWidget(LMDPanelFill1);
    left->addWidget(lbxLib);
    auto* right = new QVBoxLayout;
    pnlFuncName = new QPushButton(fn);
    pnlFuncName->setObjectName("pnlFuncName");
    pnlFuncName->setFlat(true);
    pnlFuncName->setStyleSheet("text-align:left;font-weight:bold;background:#dde6f2;padding:3px");
    right->addWidget(pnlFuncName);
    auto* form = new QFormLayout;
    Label6 = Label(fn, "Label6", " Slave ID(Dec)");
    edtSlaveId = Edit(fn, "edtSlaveId", "1");
    lb1 = Label(fn, "lb1", " Starting Address");
    edtAddress = Edit(fn, "edtAddress", "0");
    lb2 = Label(fn, "lb2", " Quantity of Outputs");
    edtQuantity = Edit(fn, "edtQuantity", "1");
    Label7 = Label(fn, "Label7", " Byte Count(Dec)");
    Edit2 = Edit(fn, "Edit2", "1");
    Label8 = Label(fn, "Label8", " Write Data(Hex)");
    Edit1 = Edit(fn, "Edit1", "");
    form->addRow(Label6, edtSlaveId);
    form->addRow(lb1, edtAddress);
    form->addRow(lb2, edtQuantity);
    form->addRow(Label7, Edit2);
    form->addRow(Label8, Edit1);
    right->addLayout(form);
    btnTest = new QPushButton("Test", fn);
    btnTest->setObjectName("btnTest");
    right->addWidget(btnTest);
    Memo2 = Edit(fn, "Memo2", "");
    Memo2->setReadOnly(true);
    right->addWidget(Memo2);
    LMDPanelFill4 = Header("  Result Data", fn, "LMDPanelFill4");
    lbxData = new QTreeWidget(fn);
    lbxData->setObjectName("lbxData");
    lbxData->setColumnCount(2);
    lbxData->setHeaderLabels({"Address", "Data"});
    lbxData->setColumnWidth(0, 70);
    lbxData->setColumnWidth(1, 220);
    lbxData->setRootIsDecorated(false);
    LMDPanelFill4->hide();
    lbxData->hide();
    right->addWidget(LMDPanelFill4);
    right->addWidget(lbxData);
    pnlResult = Label(fn, "pnlResult", "");
    pnlResult->setStyleSheet("color:red");
    right->addWidget(pnlResult);
    right->addStretch(1);
    Memo1 = new QPlainTextEdit(fn);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    fl->addLayout(left, 0, 0);
    fl->addLayout(right, 0, 1);
    fl->addWidget(Memo1, 1, 0, 1, 2);
    fl->setColumnStretch(1, 1);
    fl->setRowStretch(0, 3);
    fl->setRowStretch(1, 2);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // The pause between a successful connect and the request. The timer would repeat, but its
    // handler stops it on the first tick.
    Timer1->setInterval(200);
    // Limits the wait for a port that opens by itself. It fires once and enters OnPortOpened just
    // as the port's own answer does.
    m_openBound = new QTimer(this);
    m_openBound->setSingleShot(true);
    m_openBound->setInterval(kPortOpenBoundMs);

    // Check sum
    auto* crc = new QWidget(Notebook1);
    crc->setObjectName("CRC");
    auto* cl = new QVBoxLayout(crc);
    Label5 = Label(crc, "Label5", "Data(HEX Data. Ex - 01 00 01 0A AB CD EF)");
    edtCSData = Edit(crc, "edtCSData", "");
    SpeedButton1 = new QPushButton("CRC Calculate", crc);
    SpeedButton1->setObjectName("SpeedButton1");
    edtCalCSResult = Edit(crc, "edtCalCSResult", "");
    edtCalCSResult->setReadOnly(true);
    cl->addWidget(Label5);
    cl->addWidget(edtCSData);
    auto* row = new QHBoxLayout;
    row->addWidget(SpeedButton1);
    row->addWidget(edtCalCSResult, 1);
    cl->addLayout(row);
    cl->addStretch(1);

    // About
    auto* about = new QWidget(Notebook1);
    about->setObjectName("About");
    auto* al = new QFormLayout(about);
    lbAboutHeader = Header("", about, "lbAboutHeader");
    al->addRow(lbAboutHeader);
    const char* captions[] = {"Plugin Type : ", "Date", "Version", "Description :"};
    const char* edits[] = {"edtType", "edtDate", "edtVersion", "edtDescription"};
    for (int i = 0; i < 4; ++i) {
        // The temporary string lives to the end of this statement, and the object name is copied
        // from it before then.
        m_aboutCaptions.push_back(Label(about, ("lbAbout" + std::to_string(i)).c_str(), captions[i]));
        m_aboutEdits.push_back(Edit(about, edits[i], ""));
        m_aboutEdits.back()->setReadOnly(true);
        al->addRow(m_aboutCaptions.back(), m_aboutEdits.back());
    }
    // Without an identity the fields stay empty. FormShow runs later and may replace the header,
    // type and description with language texts.
    if (const TPinzInfo* id = m_link.Identity) {
        lbAboutHeader->setText(QString::fromStdString(vqx::FieldText(id->TypeName)));
        m_aboutEdits[0]->setText(QString::fromStdString(vqx::FieldText(id->TypeName)));
        m_aboutEdits[1]->setText(QString::fromStdString(vqx::FieldText(id->Date)));
        m_aboutEdits[2]->setText(QString::fromStdString(vqx::FieldText(id->Version)));
        m_aboutEdits[3]->setText(QString::fromStdString(vqx::FieldText(id->Description)));
    }

    // The tab's index is used directly as the page's index, so this order must match the tab
    // titles above: information, test, check sum, about.
    for (QWidget* page : {info, fn, crc, about})
        Notebook1->addWidget(page);

    connect(TabSet1, &QTabBar::currentChanged, this, &TfrmInfo::TabSet1Change);
    connect(lbxLib, &QListWidget::currentRowChanged, this, &TfrmInfo::lbxLibSelect);
    // These fields only refresh the preview. Edit2 is left out because a new byte count must also
    // rewrite the data field.
    for (QLineEdit* e : {edtSlaveId, edtAddress, edtQuantity, Edit1})
        connect(e, &QLineEdit::textChanged, this, &TfrmInfo::edtSlaveIdChange);
    connect(Edit2, &QLineEdit::textChanged, this, &TfrmInfo::Edit2Change);
    connect(btnTest, &QPushButton::clicked, this, &TfrmInfo::btnTestClick);
    connect(Timer1, &QTimer::timeout, this, &TfrmInfo::Timer1Timer);
    connect(m_openBound, &QTimer::timeout, this, [this] { OnPortOpened(false); });
    connect(SpeedButton1, &QPushButton::clicked, this, &TfrmInfo::SpeedButton1Click);
    connect(pnlFuncName, &QPushButton::clicked, this, &TfrmInfo::pnlFuncNameClick);
    FormCreate();
}

TfrmInfo::~TfrmInfo() { FormDestroy(); }

// The list's signal is blocked, so choosing the first function does not run lbxLibSelect yet.
// FormShow calls it once the form is shown.
void TfrmInfo::FormCreate()
{
    TabSet1->setCurrentIndex(0);
    Notebook1->setCurrentIndex(0);
    QSignalBlocker b(lbxLib);
    lbxLib->setCurrentRow(0);
}

void TfrmInfo::FormDestroy()
{
    // The timers stop first, so that neither can start a connect or an exchange while the form is
    // being taken down.
    Timer1->stop();
    m_openBound->stop();
    // The port must not call this page after it is gone.
    if (m_opening && m_link.EndOpenPort)
        m_link.EndOpenPort();
    m_opening = false;
    // A test still armed must not leave the master connected behind a closed form.
    if (m_testing && m_link.Disconnect)
        m_link.Disconnect();
    // The worker holds a copy of the send closure, which calls into the master, and its completion
    // handler uses this form. It has to be finished before the members go.
    m_exchange.Join();
    m_testing = false;
    // Nor may the master call this page after it is gone.
    if (m_link.DelReadEvent)
        m_link.DelReadEvent(TClosure<void(void*, int, int, const void*)>::Of<&TfrmInfo::OnTestResult>(this));
}

void TfrmInfo::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Runs at each show event, so the captions follow the language texts held at that time.
    FormShow();
}

void TfrmInfo::FormShow()
{
    // Comes first because FormCreate selected the row silently: this call sets the field captions,
    // the function code and the first preview.
    lbxLibSelect();
    const std::vector<std::string> t = m_link.LangTexts ? m_link.LangTexts() : std::vector<std::string>{};
    // An index past the end leaves the built-in caption. With 20 texts, for example, 0 to 19 are
    // applied and 20 to 26 keep their English wording. A text that is present but empty does
    // replace the caption.
    auto text = [&](size_t i, auto&& apply) {
        if (i < t.size())
            apply(QString::fromStdString(t[i]));
    };
    text(7, [&](const QString& s) { setWindowTitle(s); });
    text(8, [&](const QString& s) { TabSet1->setTabText(0, s); });
    text(10, [&](const QString& s) { TabSet1->setTabText(1, s); });
    text(11, [&](const QString& s) { TabSet1->setTabText(2, s); });
    text(12, [&](const QString& s) { TabSet1->setTabText(3, s); });
    text(9, [&](const QString& s) { lbInfoCaption->setText(s); });
    for (size_t i = 0; i < 4; ++i)
        text(13 + i, [&](const QString& s) { m_aboutCaptions[i]->setText(s); });
    // Replaces what the constructor took from the library's identity, as the next two do for type
    // and description. Date and version have no language text.
    text(17, [&](const QString& s) { lbAboutHeader->setText(s); });
    text(18, [&](const QString& s) { m_aboutEdits[0]->setText(s); });
    text(19, [&](const QString& s) { m_aboutEdits[3]->setText(s); });
    // The sample bytes are added here, so the language text holds the caption alone.
    text(20, [&](const QString& s) { Label5->setText(s + " (HEX Data. Ex - 01 00 01 0A AB CD EF)"); });
    text(21, [&](const QString& s) { SpeedButton1->setText(s); });
    text(22, [&](const QString& s) { LMDPanelFill1->setText(s); });
    text(23, [&](const QString& s) { LMDPanelFill4->setText(s); });
    text(24, [&](const QString& s) { btnTest->setText(s); });
    text(25, [&](const QString& s) { lbxData->headerItem()->setText(0, s); });
    text(26, [&](const QString& s) { lbxData->headerItem()->setText(1, s); });
}

void TfrmInfo::TabSet1Change(int index) { Notebook1->setCurrentIndex(index); }

void TfrmInfo::pnlFuncNameClick() {}

void TfrmInfo::SetField(QLineEdit* edit, bool enabled)
{
    edit->setEnabled(enabled);
    QPalette pal = edit->palette();
    // Colours the field's background by hand along with the enabled state, so a field the function
    // does not use stands out in grey.
    pal.setColor(QPalette::Base, enabled ? QColor(Qt::white) : kDisabledField);
    edit->setPalette(pal);
}

// Fits the input fields to the chosen function: captions, which fields are open, and zero data
// where there is none. An entry without a layout returns early and leaves the former function in
// place.
void TfrmInfo::lbxLibSelect()
{
    QListWidgetItem* item = lbxLib->currentItem();
    if (!item)
        return;
    const std::string entry = item->text().toStdString();
    const int code = FunctionOfEntry(entry);
    const TFunctionLayout* layout = FunctionLayout(code);
    if (!layout)
        return;
    lb1->setText(layout->AddressCaption);
    lb2->setText(layout->QuantityCaption);
    SetField(edtQuantity, layout->Quantity);
    SetField(Edit2, layout->ByteCount);
    SetField(Edit1, layout->WriteData);

    // Without these blockers a new count would run Edit2Change, which overwrites the data, and
    // each change would rebuild the preview. UpdatePreview is called once at the end instead.
    QSignalBlocker b1(edtQuantity), b2(Edit2), b3(Edit1);
    // A single write has data and no byte count; a multiple write has both.
    if (layout->WriteData && !layout->ByteCount) {
        // Each unit of quantity takes two data bytes, so a quantity of 3 with an empty data field
        // gives 6 zero bytes. Data already typed is kept, unless the quantity is unreadable: then
        // both fields return to one unit.
        int n = FieldCount(edtQuantity);
        if (n < 0) {
            edtQuantity->setText("1");
            Edit1->setText("00 00");
            n = 1;
        }
        if (Edit1->text().isEmpty())
            Edit1->setText(QString::fromStdString(ZeroBytesText(2 * n)));
    } else if (layout->ByteCount) {
        // Here the count is in bytes, so 3 gives 3 zero bytes and not 6.
        int n = FieldCount(Edit2);
        if (n < 0) {
            Edit2->setText("1");
            Edit1->setText("00");
            n = 1;
        }
        if (Edit1->text().isEmpty())
            Edit1->setText(QString::fromStdString(ZeroBytesText(n)));
    }
    // Set before UpdatePreview, which builds its line from this code.
    m_function = code;
    pnlFuncName->setText("  " + item->text());
    UpdatePreview();
}

void TfrmInfo::Edit2Change()
{
    {
        // Keeps the setText calls below from entering this method again and from refreshing the
        // preview halfway. The block ends before UpdatePreview.
        QSignalBlocker b1(Edit2), b2(Edit1);
        int n = FieldCount(Edit2);
        if (n < 0) {
            Edit2->setText("1");
            Edit1->setText("00");
            n = 1;
        }
        // Unlike lbxLibSelect, this replaces typed data too, so that the number of bytes matches
        // the new count: 4 gives four zero bytes. The count has to be entered before the data.
        Edit1->setText(QString::fromStdString(ZeroBytesText(n)));
    }
    UpdatePreview();
}

void TfrmInfo::edtSlaveIdChange() { UpdatePreview(); }

TTestFields TfrmInfo::Fields() const
{
    // Hands over the raw text in the order TTestFields expects. Preview, refusal and request all
    // start from it, so they judge the same input.
    return {edtSlaveId->text().toStdString(), edtAddress->text().toStdString(), edtQuantity->text().toStdString(),
            Edit2->text().toStdString(), Edit1->text().toStdString()};
}

void TfrmInfo::UpdatePreview() { BuildPreview(); }

void TfrmInfo::BuildPreview()
{
    // Fields that give no line leave the former preview standing.
    if (auto line = mbm::PreviewLine(m_function, Fields()))
        Memo2->setText(QString::fromStdString(*line));
}

void TfrmInfo::SetResult(const QString& text, bool red)
{
    pnlResult->setText(text);
    pnlResult->setStyleSheet(red ? "color:red" : "color:black");
}

// Refusals come first and leave the controls unlocked: a test already running, a line in use,
// fields that make no request. Only then are the controls locked and the port opened.
void TfrmInfo::btnTestClick()
{
    if (Testing())
        return;
    if (m_link.LineInUse && m_link.LineInUse()) {
        // The project's units poll over this line; the test would leave it closed under them.
        Memo1->clear();
        SetResult(" Connected: disconnect the project to test", true);
        return;
    }
    // Fields that make no request are refused before the port opens: nothing goes on the line.
    const std::string refused = TestFieldsRefusal(m_function, Fields());
    if (!refused.empty()) {
        // Nothing of an earlier request stays beside this refusal.
        Memo1->clear();
        SetResult(QString::fromStdString(" " + refused), true);
        BuildPreview();
        return;
    }
    // Locks the button and the list until EndTest or a failed connect frees them. The edit fields
    // stay open, which is why Timer1Timer builds the request again.
    btnTest->setEnabled(false);
    lbxLib->setEnabled(false);
    // A port that opens on its own thread keeps the window alive while a silent peer is dialled;
    // Connect then takes its answer.
    m_opening = true;
    // The flag is already up at this point because OnPortOpened ignores an answer without it, even
    // one given before OpenPort returns. False means that no answer will come, so the connect is
    // made directly.
    if (m_link.OpenPort && m_link.OpenPort(TClosure<void(bool)>::Of<&TfrmInfo::OnPortOpened>(this))) {
        m_openBound->start();
        return;
    }
    m_opening = false;
    ConnectAndArm();
}

// Entered by the port's answer or by the time limit, whichever is first; the second finds
// m_opening down and returns. The argument is not used, since Connect itself decides whether the
// port is usable.
void TfrmInfo::OnPortOpened(bool)
{
    if (!m_opening)
        return;
    m_opening = false;
    m_openBound->stop();
    // The connect comes before EndOpenPort, because it still needs the answer that the opening
    // pass holds.
    ConnectAndArm();
    // Connect has taken the port's answer (a port still dialling at the bound fails it); the pass ends.
    if (m_link.EndOpenPort)
        m_link.EndOpenPort();
}

void TfrmInfo::ConnectAndArm()
{
    if (!m_link.Connect || !m_link.Connect()) {
        // m_testing is still down here, so EndTest is not due and the controls are freed directly.
        btnTest->setEnabled(true);
        lbxLib->setEnabled(true);
        SetResult(" Connect Fail!", true);
        return;
    }
    // Raised before the closures are set and the timer starts, as the handlers do nothing while it
    // is down.
    m_testing = true;
    // The failure closure and the read event are set after Connect has succeeded and for this test
    // alone: the master's Disconnect removes both.
    if (m_link.SetOwnFail)
        m_link.SetOwnFail(m_exchange.FailClosure());
    if (m_link.AddReadEvent)
        m_link.AddReadEvent(m_exchange.ResultClosure());
    SetResult(" Running Test!", false);
    lbxData->clear();
    // Paints the message now instead of at the next turn of the event loop.
    pnlResult->repaint();
    Timer1->start();
}

void TfrmInfo::Timer1Timer()
{
    // Makes the repeating timer fire once per test. Without it a second exchange would start 200
    // ms later.
    Timer1->stop();
    if (!m_testing)
        return;
    // Parsed again at the moment of sending, so what goes out is what the fields hold now and not
    // what they held at the click.
    const std::optional<TTestRequest> built = BuildTestRequest(m_function, Fields());
    if (!built) {  // the fields changed while the port opened
        Memo1->clear();
        SetResult(QString::fromStdString(" " + TestFieldsRefusal(m_function, Fields())), true);
        EndTest();
        return;
    }
    const TTestRequest request = *built;
    Memo1->clear();
    // The exchange runs on a thread of its own; the window keeps painting while the master waits.
    m_exchange.Start(
        this, [send = m_link.Send, request] { if (send) send(request); },
        [this](const TTestOutcome& o) {
            // Both handlers write to widgets, so this part belongs on the window's thread. An
            // outcome that was not reported goes to neither and is closed by the check below.
            if (o.Reported && o.Ok)
                OnTestResult(nullptr, 0, static_cast<int>(o.Data.size()), o.Data.data());
            else if (o.Reported)
                OnTestFail(o.Code);
            if (m_testing)
                EndTest();  // neither handler came: never leave the master connected and the page locked
        });
}

void TfrmInfo::OnTestResult(void*, int, int length, const void* bytesIn)
{
    // The master reports a failure to its read events with length -1 and one code byte, which must
    // not be read as data. Length 0 is accepted and gives a row without bytes.
    if (length < 0 || !m_testing)
        return;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(bytesIn), static_cast<const uint8_t*>(bytesIn) + length);
    auto* row = new QTreeWidgetItem(lbxData);
    // The text after the tilde is the quantity, not the last address: address 10 with quantity 5
    // shows "10~5".
    row->setText(0, edtAddress->text() + "~" + edtQuantity->text());
    row->setText(1, QString::fromStdString(HexBytesText(bytes)));
    SetResult(" Result : Function Ok!", false);
    // The frames are fetched before EndTest disconnects the master.
    Memo1->appendPlainText("Tx : " + QString::fromStdString(m_link.TxText ? m_link.TxText() : ""));
    Memo1->appendPlainText("Rx : " + QString::fromStdString(m_link.RxText ? m_link.RxText() : ""));
    EndTest();
}

// The code itself is not shown; the message is the master's error text, read before EndTest
// disconnects it.
void TfrmInfo::OnTestFail(unsigned char)
{
    if (!m_testing)
        return;
    // The master refused this request before framing it: nothing of it went on the line.
    const std::string tx = m_link.TxText ? m_link.TxText() : "";
    Memo1->appendPlainText("Tx : " + QString::fromStdString(tx.empty() ? "(nothing sent)" : tx));
    SetResult(QString::fromStdString(m_link.ErrorText ? m_link.ErrorText() : ""), true);
    EndTest();
}

void TfrmInfo::EndTest()
{
    // Lowered before the disconnect, so an event raised while the line closes finds no test and
    // cannot end it twice.
    m_testing = false;
    // Closes the line that ConnectAndArm opened, whatever the outcome was, so the project can
    // connect again.
    if (m_link.Disconnect)
        m_link.Disconnect();
    btnTest->setEnabled(true);
    lbxLib->setEnabled(true);
}

void TfrmInfo::SpeedButton1Click()
{
    // Starts at 0 so that the trace below has a defined value even if the text yields no check
    // sum. The field shows the returned text, whether or not there is one.
    unsigned short crc = 0;
    const std::string text = CrcText(edtCSData->text().trimmed().toStdString(), &crc);
    TraceSetPlace(498, "TfrmInfo::SpeedButton1Click", "FormInfo");
    // Traces the same value in decimal and in hexadecimal: 255 appears as "255, ff".
    TraceMessage(0, "crc : %d, %x", crc, crc);
    edtCalCSResult->setText(QString::fromStdString(text));
}

}  // namespace mbm
