/*
 * Lets the user pick a logo, a unit glyph or a boot picture, fits it to its slot and sends it to
 * the recorder, or has the recorder initialise the kind shown. A picked file becomes an image in
 * one of three picture boxes, and a download encodes what the box holds and hands it to
 * m_exchange, whose Progress and Finished signals come back to the dialog. UpdateButtons decides
 * from the unit's state, the current page and the boxes what may be used, so it runs after a
 * change to these. Glyphs are also kept in an XML list, looked up by unit code. SetUnit rebuilds
 * the exchange, because the address is fixed at its construction.
 */
#include "FormZT8UserImage.h"

#include "MasterTimeout.h"
#include "Base64Image.h"
#include "Clsbase64.h"
#include "Formmsg.h"
#include "ProgramFolder.h"
#include "RecorderImage.h"
#include "RecorderDialog.h"
#include "OpenForAnswer.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include <cstdlib>
#include <filesystem>

namespace recorder {

// Builds the pages, then the connections. The pages go into pgMain in the order logo, unit, boot,
// and the rest of the code compares the stack index with pgLogo, pgUnit and pgBoot, so a page
// moved or inserted here needs the same change in those constants.
TfrmZT8UserImage::TfrmZT8UserImage(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmZT8UserImage");
    setWindowTitle("ZT8 User Image Download");
    setStyleSheet("QDialog { background: white; }");
    resize(600, 380);

    auto* top = new QHBoxLayout;
    btnLogoTab = PageButton(QStringLiteral("로고"), this);
    btnUnitTab = PageButton(QStringLiteral("단위"), this);
    btnBoot = PageButton(QStringLiteral("부트"), this);
    btnLogoTab->setChecked(true);
    auto* group = new QButtonGroup(this);
    // The button ids are page numbers: idClicked passes them to ShowPage, which uses them directly
    // as stack indexes.
    group->addButton(btnLogoTab, pgLogo);
    group->addButton(btnUnitTab, pgUnit);
    group->addButton(btnBoot, pgBoot);
    btnInit = new QPushButton(QStringLiteral("초기화"), this);
    btnDownload = new QPushButton(QStringLiteral("다운로드"), this);
    btnDownload->setEnabled(false);
    top->addWidget(btnLogoTab);
    top->addWidget(btnUnitTab);
    top->addWidget(btnBoot);
    top->addStretch();
    top->addWidget(btnInit);
    top->addWidget(btnDownload);

    pgMain = new QStackedWidget(this);
    // Logo page.
    auto* logo = new QWidget(pgMain);
    auto* ll = new QGridLayout(logo);
    lbLogoFile = new QLabel(QStringLiteral("로고 파일"), logo);
    edtLogoFile = new QLineEdit(logo);
    edtLogoFile->setReadOnly(true);
    btnLogoFileOpen = new QToolButton(logo);
    btnLogoFileOpen->setText("...");
    Panel3 = new QGroupBox("Logo Preview", logo);
    auto* l3 = new QGridLayout(Panel3);
    Image1 = new TPictureBox(Panel3);
    // Two pixels more each way than the 384 by 80 written beside the box. The glyph box below
    // follows the same sum at three times the size: 3 * 16 + 2 = 50.
    Image1->setFixedSize(386, 82);
    l3->addWidget(new QLabel("80", Panel3), 0, 0, Qt::AlignRight);
    l3->addWidget(Image1, 0, 1);
    l3->addWidget(new QLabel("384", Panel3), 1, 1, Qt::AlignHCenter | Qt::AlignTop);
    l3->setColumnStretch(0, 1);
    l3->setColumnStretch(2, 1);
    l3->setRowStretch(2, 1);
    ll->addWidget(lbLogoFile, 0, 0);
    ll->addWidget(edtLogoFile, 0, 1);
    ll->addWidget(btnLogoFileOpen, 0, 2);
    ll->addWidget(Panel3, 1, 0, 1, 3);
    pgMain->addWidget(logo);
    // Unit page.
    auto* unit = new QWidget(pgMain);
    auto* ul = new QGridLayout(unit);
    Label3 = new QLabel(QStringLiteral("단위 리스트"), unit);
    lbxUnitClass = new QListWidget(unit);
    // Rows follow the catalogue's order, so a row number of this list is also the class index that
    // ChooseClass and ChooseUnit use in UnitCatalogue.
    for (const TUnitClass& c : UnitCatalogue())
        lbxUnitClass->addItem(QString::fromUtf8(c.Name));
    lbxUnit = new QListWidget(unit);
    Label4 = new QLabel(QStringLiteral("저장할  위치"), unit);
    edtSavePos = new QLineEdit(unit);
    edtSavePos->setReadOnly(true);
    lbxSavePos = new QListWidget(unit);
    lbxSavePos->setObjectName("lbxSavePos");
    // The labels count 1 to 9 and then 0: row 0 reads "User unit font 1" and row 9 reads "User
    // unit font 0". The download sends the row, not the digit in the label.
    for (int i = 0; i < 10; ++i)
        lbxSavePos->addItem(QStringLiteral("User unit font %1").arg((i + 1) % 10));
    Label8 = new QLabel(QStringLiteral("단위"), unit);
    edtClass = new QLineEdit(unit);
    edtUnit = new QLineEdit(unit);
    edtUnit->setToolTip("Font Text");
    edtCode = new QLineEdit(unit);
    edtCode->setToolTip("Font Code");
    Panel8 = new QGroupBox(QStringLiteral("사용자 유닛 이미지(16x16)"), unit);
    auto* l8 = new QVBoxLayout(Panel8);
    Image2 = new TPictureBox(Panel8);
    Image2->setFixedSize(50, 50);
    Image2->setToolTip(QStringLiteral("사용자 유닛 이미지(16x16)"));
    l8->addWidget(Image2, 0, Qt::AlignCenter);
    btnUnitSave = new QPushButton(QStringLiteral("저장"), unit);
    btnUnitSave->setEnabled(false);
    LMDSpeedButton2 = new QPushButton(QStringLiteral("추가"), unit);
    LMDSpeedButton3 = new QPushButton(QStringLiteral("삭제"), unit);
    LMDSpeedButton2->setEnabled(false);
    LMDSpeedButton3->setEnabled(false);
    lbxUnitClass->setMinimumWidth(130);
    lbxUnit->setMinimumWidth(110);
    lbxSavePos->setMinimumWidth(130);
    edtClass->setMaximumWidth(130);
    edtUnit->setMaximumWidth(130);
    edtCode->setMaximumWidth(130);
    ul->addWidget(Label3, 0, 0, 1, 2);
    ul->addWidget(lbxUnitClass, 1, 0, 5, 1);
    ul->addWidget(lbxUnit, 1, 1, 5, 1);
    ul->addWidget(Label4, 0, 2);
    ul->addWidget(edtSavePos, 1, 2);
    ul->addWidget(lbxSavePos, 2, 2, 4, 1);
    ul->addWidget(Label8, 0, 3);
    ul->addWidget(edtClass, 1, 3);
    ul->addWidget(edtUnit, 2, 3);
    ul->addWidget(edtCode, 3, 3);
    ul->addWidget(Panel8, 4, 3);
    auto* unitButtons = new QHBoxLayout;
    unitButtons->addWidget(LMDSpeedButton2);
    unitButtons->addWidget(LMDSpeedButton3);
    unitButtons->addWidget(btnUnitSave);
    ul->addLayout(unitButtons, 5, 3);
    pgMain->addWidget(unit);
    // Boot page.
    AddBootPage(pgMain, QSize(258, 66), "32", "128", {Label10, edtBootFile, LMDSpeedButton4, Image3});

    LayOutImageDialog(this, top, pgMain, {Label6, lbCompleted, prgData, LMDSimpleLabel1, btnOk});
    // Components keep their names, so that tests and tools find them.
    for (const auto& [w, name] : std::initializer_list<std::pair<QObject*, const char*>>{
             {btnLogoTab, "btnLogoTab"}, {btnUnitTab, "btnUnitTab"}, {btnBoot, "btnBoot"}, {btnInit, "btnInit"}, {btnDownload, "btnDownload"}, {pgMain, "pgMain"}, {edtLogoFile, "edtLogoFile"}, {Image1, "Image1"}, {lbxUnitClass, "lbxUnitClass"}, {lbxUnit, "lbxUnit"}, {edtCode, "edtCode"}, {Image2, "Image2"}, {btnUnitSave, "btnUnitSave"}, {edtBootFile, "edtBootFile"}, {Image3, "Image3"}, {lbCompleted, "lbCompleted"}, {prgData, "prgData"}, {LMDSimpleLabel1, "LMDSimpleLabel1"}, {btnOk, "btnOk"}})
        w->setObjectName(name);

    // Takes a success message down after one second; ShowMessage starts it.
    TimerOkMsg.setSingleShot(true);
    TimerOkMsg.setInterval(1000);
    connect(&TimerOkMsg, &QTimer::timeout, lbCompleted, &QLabel::hide);
    // idClicked comes from a click and not from setChecked, so ShowPage can check a button without
    // being called again.
    connect(group, &QButtonGroup::idClicked, this, &TfrmZT8UserImage::ShowPage);
    connect(btnInit, &QPushButton::clicked, this, &TfrmZT8UserImage::btnInitClick);
    connect(btnDownload, &QPushButton::clicked, this, &TfrmZT8UserImage::btnDownloadClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnUnitSave, &QPushButton::clicked, this, &TfrmZT8UserImage::btnUnitSaveClick);
    connect(lbxUnitClass, &QListWidget::currentRowChanged, this, &TfrmZT8UserImage::ChooseClass);
    connect(lbxUnit, &QListWidget::currentRowChanged, this, &TfrmZT8UserImage::ChooseUnit);
    connect(lbxSavePos, &QListWidget::currentRowChanged, this, &TfrmZT8UserImage::ChooseSavePos);
    connect(btnLogoFileOpen, &QToolButton::clicked, this, [this] { OpenPicture(pgLogo); });
    connect(Image1, &TPictureBox::DoubleClicked, this, [this] { OpenPicture(pgLogo); });
    connect(LMDSpeedButton4, &QToolButton::clicked, this, [this] { OpenPicture(pgBoot); });
    connect(Image3, &TPictureBox::DoubleClicked, this, [this] { OpenPicture(pgBoot); });
    connect(Image2, &TPictureBox::DoubleClicked, this, [this] { OpenPicture(pgUnit); });
    // No unit is chosen yet, so the glyph box starts in the same detached state that ChooseClass
    // leaves behind.
    DetachGlyphLoader();

    // A missing list starts empty and is created by the first save; a broken one is kept.
    const std::string list = (std::filesystem::path(vqx::ProgramFolder()) / "Plugin/Prop/ZT8Unit.xml").string();
    if (m_units.Load(list) == TUserUnitList::TState::Malformed)
        ShowMessage(QStringLiteral("Plugin/Prop/ZT8Unit.xml cannot be read (%1); glyphs are not saved.")
                        .arg(QString::fromStdString(m_units.Error())),
                    true);
}

// Gives the language text at a position, or the design text when the list is too short. An entry
// that is present but empty counts as a text and is returned empty.
QString TfrmZT8UserImage::Text(size_t entry, const QString& design) const
{
    return entry < m_texts.size() ? QString::fromStdString(m_texts[entry]) : design;
}

// Replaces the exchange with one for this master's port. Without a master or a port there is no
// exchange, and Init and btnDownloadClick then return at once. The method is also the way to apply
// a new address, which is why SetUnit calls it with the master already held.
void TfrmZT8UserImage::SetParentPinz(TPinzVqx* master)
{
    m_master = master;
    // The old exchange goes before the new one is made, so two of them never exist on the port
    // together. Its signal connections go with it.
    m_exchange.reset();
    if (master && master->Parent) {
        // A negative address, which means that no unit is set, is passed as 0 just to construct
        // the exchange; UpdateButtons treats such an address as blocked.
        m_exchange = std::make_unique<TZT8Exchange>(master->Parent, uint8_t(m_address < 0 ? 0 : m_address),
                                                    vqx::MasterTimeout(master));
        connect(m_exchange.get(), &TZT8Exchange::Finished, this, &TfrmZT8UserImage::ExchangeEnded);
        connect(m_exchange.get(), &TZT8Exchange::Progress, this, [this](int position, int maximum) {
            // The maximum goes first, because QProgressBar ignores a value outside its current
            // range.
            prgData->setMaximum(maximum);
            prgData->setValue(position);
        });
    }
    if (!master || !master->Connected) {
        btnInit->setEnabled(false);
        btnDownload->setEnabled(false);
    }
}

// Keeps the two flags as pointers and reads them afresh in each UpdateButtons, so they must
// outlive the dialog's use of them. Either may be null, which counts as not running or not
// reading. A change of a flag raises no signal here: the caller has to call UpdateButtons.
void TfrmZT8UserImage::SetUnit(int address, const uint8_t* running, const bool* reading)
{
    m_address = address;
    m_running = running;
    m_reading = reading;
    // m_address has to be set before this call, since the new exchange takes its address from it.
    SetParentPinz(m_master);
    UpdateButtons();
}

// Texts are found by position alone, so the order of the entries is part of the language file's
// format. An empty list changes no caption, but it still replaces m_texts, so later messages use
// their design texts.
void TfrmZT8UserImage::SetLanguage(const std::vector<std::string>& texts)
{
    m_texts = texts;
    if (m_texts.empty())
        return;
    // An entry the section lacks keeps the design text.
    btnLogoTab->setText(Text(0, btnLogoTab->text()));
    btnUnitTab->setText(Text(1, btnUnitTab->text()));
    btnInit->setText(Text(2, btnInit->text()));
    btnDownload->setText(Text(3, btnDownload->text()));
    lbLogoFile->setText(Text(4, lbLogoFile->text()));
    Label6->setText(Text(5, Label6->text()));
    Label3->setText(Text(6, Label3->text()));
    Label4->setText(Text(7, Label4->text()));
    Label8->setText(Text(8, Label8->text()));
    LMDSpeedButton3->setText(Text(9, LMDSpeedButton3->text()));
    LMDSpeedButton2->setText(Text(10, LMDSpeedButton2->text()));
    btnUnitSave->setText(Text(11, btnUnitSave->text()));
    Panel8->setTitle(Text(12, Panel8->title()));
    btnOk->setText(Text(13, btnOk->text()));
    // Each row is built from two entries, so both 14 and 15 must exist or all ten rows keep their
    // texts. With "Unit" and "font" row 0 becomes "Unit1 font" and row 9 "Unit0 font": no space is
    // added before the digit.
    if (m_texts.size() > 15)
        for (int i = 0; i < 10; ++i)
            lbxSavePos->item(i)->setText(Text(14, {}) + QString::number((i + 1) % 10) + " " + Text(15, {}));
    Panel3->setTitle(Text(16, Panel3->title()));
    setWindowTitle(Text(17, windowTitle()));
    Image2->setToolTip(Text(18, Image2->toolTip()));
    btnBoot->setText(Text(19, btnBoot->text()));
    Label10->setText(Text(20, Label10->text()));
    LMDSimpleLabel1->setText(Text(21, LMDSimpleLabel1->text()));
}

// Collects the element children in document order, skipping comments and white space between them.
// An empty element still takes its place, so the entries after it keep their positions. A missing
// section gives an empty list, which SetLanguage leaves without touching the captions.
void TfrmZT8UserImage::SetLanguageNode(TXmlNode language)
{
    std::vector<std::string> texts;
    for (TXmlNode t : language.child("ZT8UserImage").children())
        if (t.type() == pugi::node_element)
            texts.emplace_back(t.text().get());
    SetLanguage(texts);
}

void TfrmZT8UserImage::UpdateButtons()
{
    // One condition is enough to block: a running unit, a read in progress, no connected master or
    // no address. The null tests come first, so that no flag or master is read through a null
    // pointer.
    const bool blocked = (m_running && *m_running) || (m_reading && *m_reading) || !m_master ||
                         !m_master->Connected || m_address < 0;
    LMDSimpleLabel1->setVisible(blocked);
    for (QWidget* w : std::initializer_list<QWidget*>{Image1, Image2, btnLogoFileOpen, Image3, LMDSpeedButton4})
        w->setEnabled(!blocked);
    if (blocked) {
        btnDownload->setEnabled(false);
        btnInit->setEnabled(false);
        return;
    }
    bool ready = false;
    switch (pgMain->currentIndex()) {
    case pgLogo:
        ready = !Image1->Empty();
        break;
    case pgBoot:
        ready = !Image3->Empty();
        break;
    default:
        // A glyph needs a picture, a save position and a class other than row 0. Class row 0 is
        // shown in the lists, but ChooseUnit attaches no glyph to its units.
        ready = !Image2->Empty() && lbxSavePos->currentRow() >= 0 && lbxUnitClass->currentRow() > 0;
        break;
    }
    btnDownload->setEnabled(ready);
}

// Can be called by the button group or directly, so it sets the button as well as the page. The
// page changes before UpdateButtons, which reads the current index to choose its test.
void TfrmZT8UserImage::ShowPage(int page)
{
    pgMain->setCurrentIndex(page);
    (page == pgLogo ? btnLogoTab : page == pgUnit ? btnUnitTab : btnBoot)->setChecked(true);
    UpdateButtons();
}

void TfrmZT8UserImage::OpenPicture(int page)
{
    const QString filter = page == pgLogo   ? "Logo Bitmap File(*.bmp)"
                           : page == pgBoot ? "Boot Bitmap File(*.bmp)"
                                            : "Bitmap File(*.bmp)";
    // The file window is a child of this form: it goes, unanswered, with the form.
    auto* dialog = new QFileDialog(this, {}, {}, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The answer arrives later, when another page may be showing. The page is captured at the time
    // of asking, so the picture still goes to the box it was asked for. Without a selection,
    // value(0) gives an empty path and nothing is loaded.
    OpenForAnswer(dialog, this, [this, page, dialog](int rc) {
        const QString path = dialog->selectedFiles().value(0);
        if (rc != QDialog::Accepted || path.isEmpty())
            return;
        if (page == pgLogo)
            LoadLogo(path);
        else if (page == pgBoot)
            LoadBoot(path);
        else
            LoadGlyph(path);
    });
}

// Returns false for a file that Qt cannot read as an image, leaving the former picture and path in
// place. The path is for display: a download takes the picture from the box and does not read the
// file again.
bool TfrmZT8UserImage::LoadLogo(const QString& path)
{
    const QImage picture(path);
    if (picture.isNull())
        return false;
    Image1->SetPicture(FitToSlot(picture, kZT8Logo));
    edtLogoFile->setText(path);
    UpdateButtons();
    return true;
}

// Works as LoadLogo does, with the boot slot's format, box and path field.
bool TfrmZT8UserImage::LoadBoot(const QString& path)
{
    const QImage picture(path);
    if (picture.isNull())
        return false;
    Image3->SetPicture(FitToSlot(picture, kZT8Boot));
    edtBootFile->setText(path);
    UpdateButtons();
    return true;
}

// Puts the picture in the glyph box without storing it in the list; that waits for
// btnUnitSaveClick. A download takes the box's picture, so a glyph can be sent without being
// saved.
bool TfrmZT8UserImage::LoadGlyph(const QString& path)
{
    const QImage picture(path);
    if (picture.isNull())
        return false;
    Image2->SetPicture(FitToSlot(picture, kZT8Glyph));
    btnUnitSave->setEnabled(true);
    UpdateButtons();
    return true;
}

// Detaches the loader from the glyph box and greys the group title to show it. ChooseUnit reverses
// both for a unit that can have a glyph.
void TfrmZT8UserImage::DetachGlyphLoader()
{
    Image2->SetLoaderAttached(false);
    Panel8->setStyleSheet("QGroupBox { color: rgb(128,128,128); }");
}

// The choosers keep their list's selection in step when called other than by the list.
void TfrmZT8UserImage::ChooseClass(int index)
{
    // When the list itself made the call, its row already matches. For a direct call the signal is
    // blocked, or the row change would run this method a second time.
    if (lbxUnitClass->currentRow() != index) {
        const QSignalBlocker block(lbxUnitClass);
        lbxUnitClass->setCurrentRow(index);
    }
    // m_current is the chosen unit's place in the saved glyph list, with -1 for none; it belongs
    // to the former class and no longer applies.
    m_current = -1;
    DetachGlyphLoader();
    if (index < 0 || index >= kUnitClassCount)
        return;
    // Clearing the list can change its current row, which would call ChooseUnit while the list is
    // being refilled. With the signal blocked, the fields and the picture have to be cleared by
    // hand below.
    const QSignalBlocker block(lbxUnit);
    lbxUnit->clear();
    const TUnitClass& c = UnitCatalogue()[size_t(index)];
    for (int i = 0; i < c.Count; ++i)
        lbxUnit->addItem(QString::fromUtf8(c.Units[i]));
    edtClass->clear();
    edtUnit->clear();
    edtCode->clear();
    Image2->Clear();
    btnUnitSave->setEnabled(false);
    UpdateButtons();
}

void TfrmZT8UserImage::ChooseUnit(int index)
{
    if (lbxUnit->currentRow() != index) {
        const QSignalBlocker block(lbxUnit);
        lbxUnit->setCurrentRow(index);
    }
    // Starts from a detached, empty box, so a unit without a stored glyph, or in class row 0, does
    // not go on showing the picture of the unit chosen before.
    DetachGlyphLoader();
    Image2->Clear();
    btnUnitSave->setEnabled(false);
    const int cls = lbxUnitClass->currentRow();
    if (index >= 0 && cls >= 0) {
        const TUnitClass& c = UnitCatalogue()[size_t(cls)];
        const std::string code = UnitCode(cls, index);
        edtClass->setText(QString::fromUtf8(c.Name));
        edtUnit->setText(QString::fromUtf8(c.Units[index]));
        edtCode->setText(QString::fromStdString(code));
        if (cls > 0) {
            Image2->SetLoaderAttached(true);
            Panel8->setStyleSheet("QGroupBox { color: black; }");
            // Looks the glyph up by the same code that btnUnitSaveClick saves under. A negative
            // result means none is stored, and the box stays empty until a picture is loaded.
            m_current = m_units.Find(code);
            if (m_current >= 0) {
                // A stored text that does not decode to an image leaves the box empty, and the
                // save button then stays off.
                const QImage glyph = Base64ToImage(m_units.Units()[size_t(m_current)].Image);
                if (!glyph.isNull())
                    Image2->SetPicture(FitToSlot(glyph, kZT8Glyph));
                btnUnitSave->setEnabled(!Image2->Empty());
            }
        }
    }
    UpdateButtons();
}

// A negative index means no selection: it empties the field, and UpdateButtons then keeps the
// glyph download off.
void TfrmZT8UserImage::ChooseSavePos(int index)
{
    if (lbxSavePos->currentRow() != index) {
        const QSignalBlocker block(lbxSavePos);
        lbxSavePos->setCurrentRow(index);
    }
    edtSavePos->setText(index >= 0 ? lbxSavePos->item(index)->text() : QString());
    UpdateButtons();
}

// Stores the box's picture as Base64 text of a BMP, the form that ChooseUnit decodes again. An
// empty box or a failed encoding leaves the list untouched.
void TfrmZT8UserImage::btnUnitSaveClick()
{
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (Image2->Empty() || !Image2->Picture().save(&buffer, "BMP"))
        return;
    // The string is made large enough for the encoder to write straight into it; the unused zero
    // bytes are cut off after the encoding, so that they do not reach the list.
    std::string text(Base64EncodeSize(size_t(bmp.size())), '\0');
    if (!Base64Encode(reinterpret_cast<const unsigned char*>(bmp.constData()), size_t(bmp.size()), text.data(),
                      text.size()))
        return;
    text.resize(std::strlen(text.c_str()));
    // The key is the text in the code field, which the user can edit, and not the unit selected in
    // the list.
    const int index = m_units.Save(edtCode->text().toStdString(), text);
    if (index < 0) {
        ShowMessage(QStringLiteral("The glyph was not saved: %1").arg(QString::fromStdString(m_units.Error())), true);
        return;
    }
    m_current = index;
}

// Returns the configured code, or nothing after telling the user which setting is needed. Callers
// have to stop on an empty result before they dereference it.
std::optional<uint16_t> TfrmZT8UserImage::AccessCode()
{
    const std::optional<uint16_t> code = RecorderSetting(kZT8AccessCodeKey);
    if (!code)
        ShowMessage(QStringLiteral("Set %1 (four hexadecimal digits) in section [%2] of config.ini.")
                        .arg(kZT8AccessCodeKey, kRecorderSection),
                    true);
    return code;
}

// Asks first on the unit page; the logo and boot pages go straight to Init.
void TfrmZT8UserImage::btnInitClick()
{
    if (pgMain->currentIndex() != pgUnit) {
        Init();
        return;
    }
    // The button's state is captured when the question opens. If it was enabled then and is
    // disabled at the answer, something has begun meanwhile and the answer is dropped. If it was
    // already disabled when asked, its state says nothing new and is not held against the answer.
    OpenMsgConfirm(Text(22, "Initialise the user unit glyphs of the recorder?").toStdString(), "OK", "Cancel", 1, 0,
                   this, [this, enabled = btnInit->isEnabled()](bool ok) {
                       // The answer is about the unit glyphs: another page or a run begun meanwhile keeps them.
                       if (ok && pgMain->currentIndex() == pgUnit && (btnInit->isEnabled() || !enabled))
                           Init();
                   });
}

void TfrmZT8UserImage::Init()
{
    if (!m_exchange)
        return;
    const std::optional<uint16_t> code = AccessCode();
    if (!code)
        return;
    lbCompleted->hide();
    // Stays off until the exchange reports its end, when ExchangeEnded calls SetBusy(false).
    btnInit->setEnabled(false);
    // The page index is passed on as the kind of image to initialise, so the page order matters
    // beyond this dialog.
    m_exchange->StartInit(*code, uint8_t(pgMain->currentIndex()));
}

// Switches the controls off for a download and on again at its end. Switching on enables the
// download button without regard to the page or the unit, so UpdateButtons has to come last to
// apply its own conditions.
void TfrmZT8UserImage::SetBusy(bool busy)
{
    for (QWidget* w : std::initializer_list<QWidget*>{btnDownload, btnOk, btnUnitTab, btnLogoTab, btnBoot, lbxUnitClass,
                                                      lbxUnit, Image2, edtUnit, edtCode, btnInit})
        w->setEnabled(!busy);
    if (!busy)
        UpdateButtons();
}

void TfrmZT8UserImage::btnDownloadClick()
{
    if (!m_exchange)
        return;
    const int page = pgMain->currentIndex();
    std::optional<uint16_t> code;
    // The logo and boot downloads need the access code and the glyph download does not. On the
    // unit page the test stops at its first half, so AccessCode is not called and cannot complain
    // about a missing setting. Past this line the code is present wherever it is dereferenced
    // below.
    if (page != pgUnit && !(code = AccessCode()))
        return;
    lbCompleted->hide();
    // Comes after the returns above, which would otherwise leave the controls off with no exchange
    // to release them, and before the start, so that the release at the end of the exchange is the
    // later of the two.
    SetBusy(true);
    if (page == pgLogo)
        m_exchange->StartLogo(*code, EncodeImage(Image1->Picture(), kZT8Logo));
    else if (page == pgBoot)
        m_exchange->StartBoot(*code, EncodeImage(Image3->Picture(), kZT8Boot));
    else
        m_exchange->StartGlyph(lbxSavePos->currentRow(), EncodeImage(Image2->Picture(), kZT8Glyph),
                               edtCode->text().toStdString());
}

// Shows an error in red and a success in blue. An error starts no hiding timer, so there is time
// to read it; the next Init or download hides it when it gets as far as starting.
void TfrmZT8UserImage::ShowMessage(const QString& text, bool error)
{
    lbCompleted->setStyleSheet(error ? "color: red;" : "color: blue;");
    lbCompleted->setText(text);
    lbCompleted->show();
    if (!error)
        TimerOkMsg.start();
}

// Handles the end of downloads and initialisations alike. The controls are released before the
// result is examined, so a failure also leaves the dialog usable, with the pictures still in their
// boxes for another try.
void TfrmZT8UserImage::ExchangeEnded(int kind, bool ok, const QString& message)
{
    prgData->setValue(0);
    SetBusy(false);
    if (!ok) {
        ShowMessage(message, true);
        return;
    }
    const int page = pgMain->currentIndex();
    // After an initialisation the box and path of the current logo or boot page are emptied. The
    // unit page keeps its glyph, and no completion message is shown.
    if (kind == TZT8Exchange::exInit) {
        if (page == pgBoot) {
            edtBootFile->clear();
            Image3->Clear();
        } else if (page == pgLogo) {
            edtLogoFile->clear();
            Image1->Clear();
        }
        // SetBusy has already updated the buttons, but before the box was cleared; without this
        // second call the download button would stay enabled for an empty picture.
        UpdateButtons();
        return;
    }
    ShowMessage(Text(23, "Download completed."), false);
}

}  // namespace recorder
