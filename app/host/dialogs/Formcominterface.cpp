/*
 * Lets the operator take one entry from two lists shown side by side, interfaces still to be made
 * and interfaces already in use. Selection changes, double clicks and Enter all go through
 * SelectEntry, which clears the other list and passes the list's tag and row to FModel. The
 * model's answer decides whether OK is enabled and whether a double click or Enter may close the
 * dialog. SetLocalText has to run before SetNewList, because it sets the bare window title that
 * SetNewList then extends with the product name.
 */
#include "Formcominterface.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::host {

using vqx::host::TChain;
using vqx::host::TComCandidate;
using vqx::host::TComEntry;
using vqx::host::TComInterfaceModel;

namespace {
const QColor kLightGray(219, 219, 219);
// Item data role that carries TComEntry::Used: FillList writes it and the delegate reads it back
// to pick the text colour.
constexpr int kUsedRole = Qt::UserRole + 1;

// The position is the index used by Text() and SetLocalText: 0 is the window title, 1 and 2 the
// list captions, 3 and 4 the two buttons.
const char* const kFormTexts[] = {"DAQ 인터페이스", "새로운 DAQ 인터페이스", "추가된 DAQ 인터페이스", "확   인",
                                  "취   소"};

// Rows 25 pixels high; an interface that cannot be chosen is light gray, white while it is the
// focused entry of the focused list.
class TEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(25);
        return s;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills the option from the index, palette included, so it has to come
        // before the colours are set.
        QStyledItemDelegate::initStyleOption(option, index);
        const bool used = index.data(kUsedRole).toBool();
        // The item's own focus state is not enough; the list must hold the keyboard focus as well.
        const bool focused = (option->state & QStyle::State_HasFocus) && option->widget && option->widget->hasFocus();
        const QColor c = !used ? QColor(Qt::black) : focused ? QColor(Qt::white) : kLightGray;
        option->palette.setColor(QPalette::Text, c);
        // Selected text is drawn with this role, so it needs the gray too: a used entry in a list
        // without focus is 219,219,219 selected or not, while an unused one is black, and white
        // when selected.
        option->palette.setColor(QPalette::HighlightedText, used ? c : QColor(Qt::white));
    }
};
}  // namespace

TfrmComInterface::TfrmComInterface(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmComInterface");
    for (const char* t : kFormTexts)
        FTexts.emplace_back(t);
    setWindowTitle(QString::fromUtf8(kFormTexts[0]));
    resize(461, 310);

    Label1 = new QLabel(QString::fromUtf8(kFormTexts[1]), this);
    Label1->setObjectName("Label1");
    Label2 = new QLabel(QString::fromUtf8(kFormTexts[2]), this);
    Label2->setObjectName("Label2");
    vst = MakeList("vst", TComInterfaceModel::NewTag);
    vst2 = MakeList("vst2", TComInterfaceModel::UsedTag);

    btnOk = new QPushButton(QString::fromUtf8(kFormTexts[3]), this);
    btnOk->setObjectName("btnOk");
    btnOk->setEnabled(false);
    // A QDialog makes its buttons auto-default, which lets Enter press one of them; with that off,
    // Enter in a list is left to eventFilter.
    btnOk->setAutoDefault(false);
    LMDButton2 = new QPushButton(QString::fromUtf8(kFormTexts[4]), this);
    LMDButton2->setObjectName("LMDButton2");
    LMDButton2->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Label2, 0, 1);
    grid->addWidget(vst, 1, 0);
    grid->addWidget(vst2, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(LMDButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(LMDButton2, &QPushButton::clicked, this, &QDialog::reject);
}

QTreeWidget* TfrmComInterface::MakeList(const char* name, int tag)
{
    auto* list = new QTreeWidget(this);
    list->setObjectName(name);
    // SelectEntry reads this property back to tell the model which list a row number belongs to.
    list->setProperty("Tag", tag);
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setItemDelegate(new TEntryDelegate(list));
    list->installEventFilter(this);
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] { SelectEntry(list); });
    connect(list, &QTreeWidget::itemDoubleClicked, this, &TfrmComInterface::vstDblClick);
    return list;
}

std::string TfrmComInterface::Text(int index) const
{
    return index >= 0 && index < int(FTexts.size()) ? FTexts[index] : std::string();
}

void TfrmComInterface::SetLocalText(const std::vector<std::string>& texts)
{
    // Stops at the shorter of the two: three given texts replace indexes 0 to 2 and leave both
    // button texts alone, and a sixth text is ignored.
    for (size_t i = 0; i < texts.size() && i < FTexts.size(); ++i)
        FTexts[i] = texts[i];
    setWindowTitle(QString::fromStdString(Text(0)));
    Label1->setText(QString::fromStdString(Text(1)));
    Label2->setText(QString::fromStdString(Text(2)));
    btnOk->setText(QString::fromStdString(Text(3)));
    LMDButton2->setText(QString::fromStdString(Text(4)));
}

void TfrmComInterface::FillList(QTreeWidget* list, const std::vector<TComEntry>& entries)
{
    // Clearing and filling could emit itemSelectionChanged and run SelectEntry on a half-filled
    // list, so the list's signals stay blocked until this function returns.
    QSignalBlocker block(list);
    list->clear();
    for (const TComEntry& e : entries) {
        auto* item = new QTreeWidgetItem(list, {QString::fromStdString(e.Text)});
        item->setData(0, kUsedRole, e.Used);
    }
}

void TfrmComInterface::SetNewList(const std::string& productName, const std::vector<TChain>& chains,
                                  const std::function<std::string(int type)>& pluginName)
{
    setWindowTitle(QString::fromStdString(productName + " - " + Text(0)));
    FModel.SetNewList(chains, pluginName);
    FillList(vst, FModel.NewList());
    // The blocker of FillList is gone by now, so this selection reaches SelectEntry and updates
    // the OK button. An empty list selects nothing.
    if (vst->topLevelItemCount() > 0) {
        vst->setCurrentItem(vst->topLevelItem(0));
        vst->topLevelItem(0)->setSelected(true);
    }
}

void TfrmComInterface::SetUsedList(const std::vector<TChain>& chains, const std::vector<TComCandidate>& candidates)
{
    FModel.SetUsedList(chains, candidates);
    FillList(vst2, FModel.UsedList());
}

bool TfrmComInterface::SelectEntry(QTreeWidget* list)
{
    QTreeWidget* other = list == vst ? vst2 : vst;
    {
        // Without the block, clearing the other list would call SelectEntry for it, which would
        // clear the selection just made in this one.
        QSignalBlocker block(other);
        other->clearSelection();
    }
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Row -1 tells the model that nothing is chosen, as when the operator deselects the entry.
    const int row = selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
    const bool ok = FModel.Select(list->property("Tag").toInt(), row);
    btnOk->setEnabled(FModel.OkEnabled());
    other->viewport()->update();
    return ok;
}

void TfrmComInterface::vstDblClick(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Asks again instead of relying on the earlier selection signal, because the answer decides
    // whether to close; an entry that cannot be taken leaves the dialog open.
    if (SelectEntry(item->treeWidget()))
        accept();
}

bool TfrmComInterface::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == vst || watched == vst2) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (SelectEntry(static_cast<QTreeWidget*>(watched)))
                accept();
            // The key is consumed even when the entry is refused, so neither the list nor the
            // dialog acts on it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vqx::host
