/*
 * Turns pictures chosen by the user into register writes and hands them to a sequence object that
 * carries them out. A loaded picture is fitted to its slot and kept in its picture box, and the
 * download encodes what the boxes hold. The unit page and the boot page share the download button,
 * the delete button and the progress bar, so the stacked widget's current index (1 is boot)
 * decides what a press acts on. The controls are locked before a sequence starts, and its end
 * unlocks them and shows the text of a failure.
 */
#include "FormZQ9UserImage.h"

#include "Formmsg.h"
#include "RecorderImage.h"
#include "RecorderDialog.h"
#include "ZT8Protocol.h"
#include "OpenForAnswer.h"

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

namespace recorder {

namespace {

// A language entry's "text|pattern|..." filter as Qt writes it; a Qt filter stays as it is.
QString QtFilter(const QString& filter)
{
    // Qt wants patterns separated by blanks in brackets and filters separated by ";;".
    // "Boot|*.bmp;*.dib|All|*.*" becomes "Boot (*.bmp *.dib);;All (*.*)".
    if (!filter.contains('|'))
        return filter;
    const QStringList parts = filter.split('|');
    QStringList out;
    // The pairs are text and pattern. A last text without a pattern is dropped: "a|b|c" gives only
    // "a (b)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return out.join(";;");
}

}  // namespace

TfrmZQ9UserImage::TfrmZQ9UserImage(QWidget* parent) : QDialog(parent), m_sequence(this)
{
    setObjectName("frmZQ9UserImage");
    setWindowTitle("ZQ9 User Image Download");
    setStyleSheet("QDialog { background: white; }");
    resize(473, 405);

    auto* top = new QHBoxLayout;
    btnUnitTab = PageButton(QStringLiteral("단위"), this);
    btnBoot = PageButton(QStringLiteral("부트"), this);
    btnUnitTab->setChecked(true);
    auto* group = new QButtonGroup(this);
    // The ids are the page indexes of pgMain, because idClicked passes them straight to ShowPage.
    group->addButton(btnUnitTab, 0);
    group->addButton(btnBoot, 1);
    btnDel = new QPushButton(QStringLiteral("삭제"), this);
    btnDownload = new QPushButton(QStringLiteral("다운로드"), this);
    btnDownload->setEnabled(false);
    top->addWidget(btnUnitTab);
    top->addWidget(btnBoot);
    top->addStretch();
    top->addWidget(btnDel);
    top->addWidget(btnDownload);

    pgMain = new QStackedWidget(this);
    auto* units = new QWidget(pgMain);
    auto* ul = new QGridLayout(units);
    Label3 = new QLabel(QStringLiteral("사용자 단위 위치"), units);
    lbxUnitPos = new QListWidget(units);
    for (int i = 0; i < 10; ++i)
        lbxUnitPos->addItem(QStringLiteral("User%1").arg(i));
    // The row number is the position handed to the download and the deletion. Selecting row 0 at
    // once keeps currentRow() from starting at -1.
    lbxUnitPos->setCurrentRow(0);
    LMDLabel1 = new QLabel(QStringLiteral("이미지"), units);
    ul->addWidget(Label3, 0, 0);
    // Six rows high, because the three caption and picture pairs beside the list fill rows 1 to 6.
    ul->addWidget(lbxUnitPos, 1, 0, 6, 1);
    ul->addWidget(LMDLabel1, 0, 1);
    const char* captions[3] = {"Small Unit(32x10)", "Middlel Unit(32x12)", "Big Unit(72x64)"};
    for (int i = 0; i < 3; ++i) {
        LabelUnit[i] = new QLabel(captions[i], units);
        imgUnit[i] = new TPictureBox(units);
        // Twice the slot's pixels plus two: a slot of 32 by 10 gets a box of 66 by 22.
        imgUnit[i]->setFixedSize(kZQ9Units[i].Width * 2 + 2, kZQ9Units[i].Height * 2 + 2);
        ul->addWidget(LabelUnit[i], 1 + 2 * i, 1);
        ul->addWidget(imgUnit[i], 2 + 2 * i, 1, Qt::AlignLeft);
        connect(imgUnit[i], &TPictureBox::DoubleClicked, this, [this, i] { OpenUnitPicture(i); });
    }
    pgMain->addWidget(units);

    // The call fills in the four members in braces, so the connections to them have to come after
    // it.
    AddBootPage(pgMain, QSize(322, 122), "120", "320", {Label10, edtBootFile, LMDSpeedButton4, Image3});
    connect(LMDSpeedButton4, &QToolButton::clicked, this, &TfrmZQ9UserImage::OpenBootPicture);
    connect(Image3, &TPictureBox::DoubleClicked, this, &TfrmZQ9UserImage::OpenBootPicture);

    LayOutImageDialog(this, top, pgMain, {Label6, lbCompleted, prgData, LMDSimpleLabel1, btnOk});
    // Components keep their names, so that tests and tools find them.
    for (const auto& [w, name] : std::initializer_list<std::pair<QObject*, const char*>>{
             {btnUnitTab, "btnUnitTab"}, {btnBoot, "btnBoot"}, {btnDel, "btnDel"}, {btnDownload, "btnDownload"}, {pgMain, "pgMain"}, {lbxUnitPos, "lbxUnitPos"}, {edtBootFile, "edtBootFile"}, {Image3, "Image3"}, {lbCompleted, "lbCompleted"}, {prgData, "prgData"}, {LMDSimpleLabel1, "LMDSimpleLabel1"}, {btnOk, "btnOk"}})
        w->setObjectName(name);

    connect(group, &QButtonGroup::idClicked, this, &TfrmZQ9UserImage::ShowPage);
    connect(btnDownload, &QPushButton::clicked, this, &TfrmZQ9UserImage::btnDownloadClick);
    connect(btnDel, &QPushButton::clicked, this, &TfrmZQ9UserImage::btnDelClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    // Each step brings the total with it, so the bar needs no set-up before a sequence starts.
    connect(&m_sequence, &TZQ9Sequence::Progress, this, [this](int step, int count) {
        prgData->setMaximum(count);
        prgData->setValue(step);
    });
    connect(&m_sequence, &TZQ9Sequence::Finished, this, &TfrmZQ9UserImage::SequenceEnded);
}

QString TfrmZQ9UserImage::Text(size_t entry, const QString& design) const
{
    // An index past the end gives the design text. An entry that exists but is empty is returned
    // as it is.
    return entry < m_texts.size() ? QString::fromStdString(m_texts[entry]) : design;
}

void TfrmZQ9UserImage::SetWriteRequest(const TIOWriteEvent& write)
{
    m_sequence.SetWriteRequest(write);
}

void TfrmZQ9UserImage::SetRunFlagPtr(const uint8_t* running)
{
    // The pointer is kept, not the value: it has to stay valid as long as the form uses it, and a
    // later change of the flag shows only after the next UpdateButtons.
    m_running = running;
    UpdateButtons();
}

void TfrmZQ9UserImage::SetLanguage(const std::vector<std::string>& texts)
{
    m_texts = texts;
    // An empty list leaves the captions as they are, but it is stored, so later calls of Text fall
    // back to their design texts.
    if (m_texts.empty())
        return;
    // An entry the section lacks keeps the design text.
    btnUnitTab->setText(Text(1, btnUnitTab->text()));
    btnDel->setText(Text(2, btnDel->text()));
    btnDownload->setText(Text(3, btnDownload->text()));
    Label6->setText(Text(5, Label6->text()));
    for (int i = 0; i < 3; ++i)
        LabelUnit[i]->setText(Text(size_t(9 + i), LabelUnit[i]->text()));
    LMDLabel1->setText(Text(12, LMDLabel1->text()));
    btnOk->setText(Text(13, btnOk->text()));
    setWindowTitle(Text(17, windowTitle()));
    btnBoot->setText(Text(19, btnBoot->text()));
    Label10->setText(Text(20, Label10->text()));
    LMDSimpleLabel1->setText(Text(21, LMDSimpleLabel1->text()));
    Label3->setText(Text(26, Label3->text()));
}

void TfrmZQ9UserImage::SetLanguageNode(TXmlNode language)
{
    std::vector<std::string> texts;
    // Only elements count, so comments and blanks between them do not shift the indexes. An empty
    // element still takes its place. Without the section the list stays empty.
    for (TXmlNode t : language.child("ZQ9UserImage").children())
        if (t.type() == pugi::node_element)
            texts.emplace_back(t.text().get());
    SetLanguage(texts);
}

void TfrmZQ9UserImage::UpdateButtons()
{
    // A missing state pointer blocks, a missing run flag does not: the form is open only at state
    // 1 with no run reported.
    const bool blocked = !m_state || *m_state != 1 || (m_running && *m_running);
    LMDSimpleLabel1->setVisible(blocked);
    for (TPictureBox* box : imgUnit)
        box->setEnabled(!blocked);
    Image3->setEnabled(!blocked);
    LMDSpeedButton4->setEnabled(!blocked);
    if (blocked) {
        btnDownload->setEnabled(false);
        btnDel->setEnabled(false);
        return;
    }
    // The three unit pictures are written as one plan, so all of them must be loaded. The boot
    // page needs just its own picture.
    const bool unitsLoaded = !imgUnit[0]->Empty() && !imgUnit[1]->Empty() && !imgUnit[2]->Empty();
    btnDownload->setEnabled(pgMain->currentIndex() == 1 ? !Image3->Empty() : unitsLoaded);
}

void TfrmZQ9UserImage::ShowPage(int page)
{
    pgMain->setCurrentIndex(page);
    (page == 1 ? btnBoot : btnUnitTab)->setChecked(true);
    UpdateButtons();
}

bool TfrmZQ9UserImage::LoadUnitPicture(int tag, const QString& path)
{
    QImage picture(path);
    // The tag is tested before it is used as an index, and a file that Qt cannot read leaves the
    // picture shown before in place.
    if (tag < 0 || tag > 2 || picture.isNull())
        return false;
    imgUnit[tag]->SetPicture(FitToSlot(picture, kZQ9Units[tag]));
    UpdateButtons();
    return true;
}

bool TfrmZQ9UserImage::LoadBootPicture(const QString& path)
{
    QImage picture(path);
    if (picture.isNull())
        return false;
    // The box gets the fitted picture, since btnDownloadClick encodes the box's content for this
    // same slot.
    Image3->SetPicture(FitToSlot(picture, kZQ9Boot));
    edtBootFile->setText(path);
    btnDownload->setEnabled(true);
    return true;
}

void TfrmZQ9UserImage::OpenUnitPicture(int tag)
{
    OpenFileWindow("Bitmap File(*.bmp)", [this, tag](const QString& path) { LoadUnitPicture(tag, path); });
}

void TfrmZQ9UserImage::OpenBootPicture()
{
    // A language filter may be in the bar notation and is converted. The design text has no bar
    // and passes unchanged.
    OpenFileWindow(QtFilter(Text(0, "Boot Bitmap File(*.bmp)")), [this](const QString& path) { LoadBootPicture(path); });
}

void TfrmZQ9UserImage::OpenFileWindow(const QString& filter, std::function<void(const QString&)> chosen)
{
    // The file window is a child of this form: it goes, unanswered, with the form.
    auto* dialog = new QFileDialog(this, {}, {}, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    OpenForAnswer(dialog, this, [dialog, chosen = std::move(chosen)](int rc) {
        // value(0) gives an empty path when nothing is selected, where first() would need a
        // non-empty list.
        const QString path = dialog->selectedFiles().value(0);
        if (rc == QDialog::Accepted && !path.isEmpty())
            chosen(path);
    });
}

void TfrmZQ9UserImage::SetBusy(bool busy)
{
    // Releasing enables the whole set first, and UpdateButtons then takes back what the unit's
    // state or a missing picture forbids, so it must come last.
    for (QWidget* w : std::initializer_list<QWidget*>{btnDownload, btnOk, btnUnitTab, btnBoot, lbxUnitPos, imgUnit[0],
                                                      imgUnit[1], imgUnit[2], btnDel})
        w->setEnabled(!busy);
    if (!busy)
        UpdateButtons();
}

void TfrmZQ9UserImage::btnDownloadClick()
{
    lbCompleted->hide();
    std::vector<TZQ9Write> plan;
    // The plan is built completely from the pictures and the selected row before anything is sent,
    // so a later change of either does not reach the running sequence.
    if (pgMain->currentIndex() == 1)
        plan = ZQ9BootDownload(EncodeImage(Image3->Picture(), kZQ9Boot));
    else
        plan = ZQ9UnitDownload(lbxUnitPos->currentRow(), EncodeImage(imgUnit[0]->Picture(), kZQ9Units[0]),
                               EncodeImage(imgUnit[1]->Picture(), kZQ9Units[1]),
                               EncodeImage(imgUnit[2]->Picture(), kZQ9Units[2]));
    SetBusy(true);
    // When Start refuses, the lock is released here. Otherwise it stays until SequenceEnded.
    if (!m_sequence.Start(std::move(plan)))
        SetBusy(false);
}

void TfrmZQ9UserImage::btnDelClick()
{
    // The page is remembered at the click and compared when the answer comes, because the question
    // does not stop this method.
    const bool boot = pgMain->currentIndex() == 1;
    const QString question =
        Text(boot ? 4 : 16, boot ? "Delete the boot image?" : "Delete the unit images of this position?");
    OpenMsgConfirm(question.toStdString(), Text(24, "OK").toStdString(), Text(25, "Cancel").toStdString(), 1, 0, this,
                   [this, boot, enabled = btnDel->isEnabled()](bool ok) {
                       // Only what was asked about goes: not after a page change or a run begun meanwhile.
                       if (ok && (pgMain->currentIndex() == 1) == boot && (btnDel->isEnabled() || !enabled))
                           Delete();
                   });
}

void TfrmZQ9UserImage::Delete()
{
    lbCompleted->hide();
    // The word is read anew for each deletion, so a changed setting counts at the next press. A
    // missing one is reported like a failed sequence and nothing is sent.
    const std::optional<uint16_t> trigger = RecorderSetting(kZQ9TriggerWordKey);
    if (!trigger) {
        SequenceEnded(false, QStringLiteral("Set %1 (four hexadecimal digits) in section [%2] of config.ini.")
                                 .arg(kZQ9TriggerWordKey, kRecorderSection));
        return;
    }
    const bool boot = pgMain->currentIndex() == 1;
    SetBusy(true);
    if (!m_sequence.Start(boot ? ZQ9BootDelete(*trigger) : ZQ9UnitDelete(lbxUnitPos->currentRow(), *trigger)))
        SetBusy(false);
}

void TfrmZQ9UserImage::SequenceEnded(bool ok, const QString& message)
{
    // Runs after a sequence and also for a deletion that could not start. Success only resets the
    // bar; a failure's text stays until the next download or deletion hides it.
    prgData->setValue(0);
    SetBusy(false);
    if (!ok) {
        lbCompleted->setStyleSheet("color: red;");
        lbCompleted->setText(message);
        lbCompleted->show();
    }
}

}  // namespace recorder
