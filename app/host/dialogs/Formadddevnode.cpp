/*
 * Builds the add-unit dialog and turns clicks, double clicks and typed numbers into calls on
 * FModel, which holds the rules; Repaint then copies the model's state back into the two lists.
 * Row i of vst1 is entry i of Available() and row i of vst2 is entry i of Used(), so neither list
 * may be sorted or filtered on its own. The label's prefix has to be set before SetDevice, and
 * SetChangeMode comes after SetDevice because its title uses the product name. In change mode the
 * dialog picks one new address, and the add and remove buttons do nothing.
 */
#include "Formadddevnode.h"

#include "Formmodel.h"
#include "OpenForAnswer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::host {

using vqx::host::TDAQUseUnit;
using vqx::host::THeldAddress;
using vqx::host::TDevNodeDevice;

namespace {
const QColor kLightGray(219, 219, 219);
const QColor kCream(244, 243, 234);
const QColor kEditFocus(255, 255, 155);

// The form's own texts, by the index of the "AddUnit" section.
const char* const kFormTexts[] = {"추가하기", "모두 사용하기", "모두 사용 안함", "Max Device",
                                  "디바이스 리스트", "사용 디바이스", "OK", "Cancel", "변경하기", "모델"};

QPushButton* Button(QWidget* parent, const char* name, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    // A push button in a QDialog is auto-default unless told otherwise, and Enter could then click
    // it.
    b->setAutoDefault(false);
    return b;
}
}  // namespace

TfrmDevNodeList::TfrmDevNodeList(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmDevNodeList");
    for (const char* t : kFormTexts)
        FTexts.emplace_back(t);
    setWindowTitle(QString::fromStdString(Text(0)));
    resize(532, 428);

    btnAllUse = Button(this, "btnAllUse", kFormTexts[1]);
    btnAllClear = Button(this, "btnAllClear", kFormTexts[2]);
    lbMaxAddress = new QLabel("Max Device : 99", this);
    lbMaxAddress->setObjectName("lbMaxAddress");

    vst1 = new QTreeWidget(this);
    vst1->setObjectName("vst1");
    vst1->setColumnCount(1);
    vst1->setRootIsDecorated(false);
    vst1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst1->header()->resizeSection(0, 180);
    vst1->setMinimumWidth(200);
    edtNum = new QLineEdit(this);
    edtNum->setObjectName("edtNum");
    edtNum->installEventFilter(this);

    btnLeft = Button(this, "btnLeft", "<");
    btnRight = Button(this, "btnRight", ">");

    vst2 = new QTreeWidget(this);
    vst2->setObjectName("vst2");
    vst2->setColumnCount(2);
    vst2->setRootIsDecorated(false);
    vst2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst2->header()->resizeSection(0, 150);
    vst2->header()->resizeSection(1, 120);

    lbHeld = new QLabel(this);
    lbHeld->setObjectName("lbHeld");
    lbHeld->setWordWrap(true);
    lbHeld->setStyleSheet("color: #C00000");
    lbHeld->hide();

    btnOk = Button(this, "btnOk", "OK");
    btnCancel = Button(this, "btnCancel", "Cancel");

    auto* top = new QHBoxLayout;
    top->addWidget(btnAllUse);
    top->addWidget(btnAllClear);
    top->addStretch();
    top->addWidget(lbMaxAddress);
    auto* left = new QVBoxLayout;
    left->addWidget(vst1);
    left->addWidget(edtNum);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(btnLeft);
    middle->addWidget(btnRight);
    middle->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addLayout(left, 180);
    lists->addLayout(middle);
    lists->addWidget(vst2, 270);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(lists);
    layout->addWidget(lbHeld);
    layout->addLayout(bottom);

    connect(btnAllUse, &QPushButton::clicked, this, &TfrmDevNodeList::btnAllUseClick);
    connect(btnAllClear, &QPushButton::clicked, this, &TfrmDevNodeList::btnAllClearClick);
    connect(btnLeft, &QPushButton::clicked, this, &TfrmDevNodeList::btnLeftClick);
    connect(btnRight, &QPushButton::clicked, this, &TfrmDevNodeList::btnRightClick);
    connect(vst1, &QTreeWidget::itemSelectionChanged, this, &TfrmDevNodeList::vst1Click);
    connect(vst1, &QTreeWidget::itemDoubleClicked, this, &TfrmDevNodeList::vst1DblClick);
    connect(vst2, &QTreeWidget::itemDoubleClicked, this, &TfrmDevNodeList::vst2DblClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default picker answers through done: the chosen index, or -1 when the operator cancels.
    // What has to follow the choice belongs in that callback, not after the call.
    PickModel = [this](const std::vector<std::string>& names, std::function<void(int)> done) {
        auto* d = new TfrmModel(this);
        d->SetModels(names);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            done(rc == QDialog::Accepted ? d->SelectedModel : -1);
        });
    };

    SetLocalText({});
    edtNum->setFocus();
}

std::string TfrmDevNodeList::Text(int index) const
{
    return index >= 0 && index < int(FTexts.size()) ? FTexts[index] : std::string();
}

void TfrmDevNodeList::SetLocalText(const std::vector<std::string>& texts)
{
    for (size_t i = 0; i < texts.size() && i < FTexts.size(); ++i)
        FTexts[i] = texts[i];
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    setWindowTitle(q(Text(0)));
    btnAllUse->setText(q(Text(1)));
    btnAllClear->setText(q(Text(2)));
    // Writes a bare prefix without the number, so a call after SetDevice would drop the maximum
    // from the label.
    if (!texts.empty())
        lbMaxAddress->setText(q(Text(3) + " : "));
    vst1->setHeaderLabels({q(Text(4))});
    vst2->setHeaderLabels({q(Text(5)), q(Text(9))});
    btnOk->setText(q(Text(6)));
    btnCancel->setText(q(Text(7)));
}

void TfrmDevNodeList::SetMaxLabel(const std::string& text)
{
    // The tree hands a bare prefix ("Max. address"); SetDevice appends the number to it.
    std::string label = text;
    // "Max. address" becomes "Max. address : "; a text that already ends in a colon stays as it
    // is, and so does an empty or blank one.
    const size_t end = label.find_last_not_of(' ');
    if (end != std::string::npos && label[end] != ':')
        label = label.substr(0, end + 1) + " : ";
    lbMaxAddress->setText(QString::fromStdString(label));
}

void TfrmDevNodeList::SetDevice(const TDevNodeDevice& device, const std::vector<TDAQUseUnit>& existing)
{
    FModel.SetDevice(device, existing);
    setWindowTitle(QString::fromStdString(Text(0) + " - " + device.ProductName));
    // The number is added to whatever the label shows, so each call needs a bare prefix set before
    // it.
    lbMaxAddress->setText(lbMaxAddress->text() + QString::number(device.MaxAddress));
    vst1->clear();
    for (const std::string& a : FModel.Available())
        new QTreeWidgetItem(vst1, {QString::fromStdString(a)});
    Repaint();
}

void TfrmDevNodeList::SetHeldElsewhere(std::vector<THeldAddress> held)
{
    // The held addresses are looked up at each repaint, so this may come before or after
    // SetDevice.
    FModel.SetHeldElsewhere(std::move(held));
    Repaint();
}

// Shows the refusal for text, or hides the line when no other device holds it; an empty text is
// passed to hide it.
bool TfrmDevNodeList::TellHeld(const std::string& text)
{
    const std::string why = FModel.HeldMessage(text);
    lbHeld->setText(QString::fromStdString(why));
    lbHeld->setVisible(!why.empty());
    return !why.empty();
}

// The used list and the buttons that fill or empty it are switched off. OK stays off until
// vst1Click finds an address the unit may move to.
void TfrmDevNodeList::SetChangeMode(const std::string& current)
{
    FModel.SetChangeMode(current);
    for (QWidget* w : {static_cast<QWidget*>(btnAllUse), static_cast<QWidget*>(btnAllClear),
                       static_cast<QWidget*>(btnLeft), static_cast<QWidget*>(btnRight), static_cast<QWidget*>(vst2)})
        w->setEnabled(false);
    setWindowTitle(QString::fromStdString(Text(8) + " - " + FModel.Device().ProductName + " - " + current));
    btnOk->setEnabled(false);
    Repaint();
}

std::string TfrmDevNodeList::SelectedText() const
{
    const std::vector<int> rows = SelectedRows(vst1);
    if (rows.empty())
        return {};
    return FModel.Available()[rows.front()];
}

std::vector<int> TfrmDevNodeList::SelectedRows(QTreeWidget* list) const
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems())
        rows.push_back(list->indexOfTopLevelItem(item));
    return rows;
}

// Colours the rows of vst1 in place, so its selection survives, but rebuilds vst2 and so loses the
// selection there. Grey rows can still be selected; the model refuses them when they are added.
void TfrmDevNodeList::Repaint()
{
    const bool change = FModel.ChangeMode();
    for (int i = 0; i < vst1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = vst1->topLevelItem(i);
        const std::string text = FModel.Available()[i];
        QFont font = item->font(0);
        const bool current = change && text == FModel.CurrentText();
        font.setBold(current);
        item->setFont(0, font);
        // The current address is tested first, because it can also be in the used list and would
        // then be painted grey.
        if (current)
            item->setForeground(0, Qt::red);
        else if (FModel.IsUsed(text) || FModel.IsHeldElsewhere(text))
            item->setForeground(0, kLightGray);
        else
            item->setForeground(0, QColor(Qt::darkBlue));
        item->setToolTip(0, QString::fromStdString(FModel.HeldMessage(text)));
        if (current)
            item->setBackground(0, Qt::yellow);
        else
            item->setBackground(0, i % 2 == 1 ? QBrush(kCream) : QBrush());
    }
    vst2->clear();
    for (const auto& e : FModel.Used()) {
        auto* item = new QTreeWidgetItem(vst2, {QString::fromStdString(e.Text), QString()});
        item->setForeground(0, FModel.IsExisting(e.Text) ? QColor(Qt::gray) : QColor(Qt::red));
    }
}

// Selects the offered row for a typed text and sets FCloseWithOk as the sign that it was found;
// the caller clears the flag before the call. A used or held address empties the edit field, while
// an unknown one leaves the text there to be corrected.
void TfrmDevNodeList::SelectByText(const std::string& text)
{
    if (FModel.IsUsed(text) || TellHeld(text)) {
        edtNum->clear();
        return;
    }
    const int row = FModel.FindAvailable(text);
    if (row < 0)
        return;
    vst1->clearSelection();
    vst1->topLevelItem(row)->setSelected(true);
    vst1->setCurrentItem(vst1->topLevelItem(row));
    FCloseWithOk = true;
}

void TfrmDevNodeList::btnRightClick()
{
    if (FModel.ChangeMode())
        return;
    // Only a typed address closes the dialog after the add; a flag left from an earlier call would
    // close it for a picked row too.
    FCloseWithOk = false;
    if (vst1->selectedItems().isEmpty() && !edtNum->text().isEmpty())
        SelectByText(edtNum->text().toStdString());
    const std::vector<int> rows = SelectedRows(vst1);
    // Only the first row is tested here; AddSelected passes over used or held rows among the rest.
    if (rows.empty() || FModel.IsUsed(FModel.Available()[rows.front()]))
        return;
    // One line per refusal: the first picked address another device holds.
    bool held = false;
    // Asking stops at the first held row, as a later free row would hide the line again. With rows
    // 2 and 5 picked, 2 held and 5 free, the refusal for 2 stays and 5 is still added.
    for (int row : rows)
        if (!held)
            held = TellHeld(FModel.Available()[row]);
    if (!held)
        TellHeld({});
    // Copies rows, because the picker may answer after this method has returned.
    auto add = [this, rows](int model) {
        FModel.AddSelected(rows, model);
        vst1->clearSelection();
        Repaint();
        if (FCloseWithOk)
            accept();
    };
    if (!FModel.WantsModel()) {
        add(-1);
        return;
    }
    PickModel(FModel.Models(), [add](int model) {
        if (model >= 0)
            add(model);
    });
}

void TfrmDevNodeList::vst1DblClick()
{
    if (!FModel.ChangeMode()) {
        btnRightClick();
        return;
    }
    // The unit's own address is let through here, though it does not enable OK, so a double click
    // can give the unit another model at the same address.
    const std::string text = SelectedText();
    // Another unit's address is not offered as a new one: two units would share it.
    if (text.empty() || (text != FModel.CurrentText() && !FModel.CanChangeTo(text)))
        return;
    if (!FModel.WantsModel()) {
        accept();
        return;
    }
    PickModel(FModel.Models(), [this](int model) {
        FModel.ChangeModel = model;
        accept();
    });
}

void TfrmDevNodeList::vst1Click()
{
    if (!FModel.ChangeMode())
        return;
    const std::string text = SelectedText();
    TellHeld(text);
    btnOk->setEnabled(!text.empty() && FModel.CanChangeTo(text));
}

void TfrmDevNodeList::btnLeftClick()
{
    if (FModel.ChangeMode())
        return;
    FModel.RemoveUsed(SelectedRows(vst2));
    Repaint();
}

void TfrmDevNodeList::vst2DblClick() { btnLeftClick(); }

void TfrmDevNodeList::btnAllUseClick()
{
    if (FModel.ChangeMode())
        return;
    // The list is emptied before the model is asked for, so a cancelled picker ends like
    // btnAllClearClick, with no used entries.
    FModel.AllClear();
    auto use = [this](int model) {
        // -1 means cancelled only when a model is wanted; otherwise it is the normal value and the
        // addresses are added.
        if (FModel.WantsModel() && model < 0) {
            Repaint();
            return;
        }
        FModel.AllUse(model);
        vst1->clearSelection();
        Repaint();
    };
    if (FModel.WantsModel())
        PickModel(FModel.Models(), use);
    else
        use(-1);
}

void TfrmDevNodeList::btnAllClearClick()
{
    if (FModel.ChangeMode())
        return;
    FModel.AllClear();
    Repaint();
}

void TfrmDevNodeList::edtNumEnter(bool control)
{
    // Ctrl+Enter takes the whole dialog, under the same condition as the OK button.
    if (control) {
        if (btnOk->isEnabled())
            accept();
        return;
    }
    const std::string text = edtNum->text().toStdString();
    if (FModel.ChangeMode()) {
        if (text == FModel.CurrentText()) {
            edtNum->clear();
            return;
        }
        // Cleared first, so the accept below follows only when SelectByText has selected a row.
        FCloseWithOk = false;
        SelectByText(text);
        if (FCloseWithOk)
            accept();
        return;
    }
    // A refused or unknown number stays in the field for correction; an added one empties it,
    // ready for the next. Units typed this way get model -1.
    if (TellHeld(text))
        return;
    if (FModel.AddByText(text)) {
        vst1->clearSelection();
        Repaint();
        edtNum->clear();
    }
}

bool TfrmDevNodeList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtNum) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // The key press is swallowed, since QDialog would otherwise handle Enter itself.
                // Only the Ctrl bit is tested, so Enter on the keypad, which carries its own
                // modifier, works the same.
                edtNumEnter(key->modifiers() & Qt::ControlModifier);
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            QPalette p = edtNum->palette();
            p.setColor(QPalette::Base, event->type() == QEvent::FocusIn ? kEditFocus : QColor(Qt::white));
            edtNum->setPalette(p);
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vqx::host
