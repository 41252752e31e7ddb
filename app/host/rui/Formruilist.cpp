/*
 * Fills a tree widget with a row for each catalogue entry of the screen host and turns a
 * double-click on a row into a request for a new screen. SetRunUI stores the host and builds the
 * rows, each carrying the address of its entry, and EntryOf reads that address back when
 * vstDblClick runs. The rows point into the host's Catalogue, so they hold good until that list is
 * rebuilt; SetRunUI has to be called again after that.
 */
#include "Formruilist.h"

#include "ClsRunUI.h"

#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vqx::app {

namespace {
constexpr int kEntryRole = Qt::UserRole + 1;

// The icon with its top-left pixel's colour made transparent.
QIcon MaskedIcon(const QImage& image)
{
    // A null image has no pixel at 0,0 to take the transparent colour from, so it is answered with
    // an empty icon.
    if (image.isNull())
        return {};
    QPixmap pm = QPixmap::fromImage(image);
    pm.setMask(pm.createMaskFromColor(image.pixelColor(0, 0), Qt::MaskInColor));
    return QIcon(pm);
}
}  // namespace

TfrmRUIList::TfrmRUIList(QWidget* owner) : QWidget(owner)
{
    setObjectName("TfrmRUIList");
    setWindowTitle(QString::fromUtf8("런타임 화면 라이브러리"));
    vst = new QTreeWidget(this);
    vst->setObjectName("vst");
    vst->setColumnCount(4);
    vst->setHeaderLabels({QString::fromUtf8("타입"), QString::fromUtf8("이름"), QString::fromUtf8("버젼"),
                          QString::fromUtf8("설명")});
    vst->setIconSize(QSize(32, 32));
    const int widths[] = {60, 120, 60, 150};
    for (int i = 0; i < 4; ++i)
        vst->setColumnWidth(i, widths[i]);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(vst);
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // The item is made current first because vstDblClick takes no argument and works on the
        // tree's current item.
        vst->setCurrentItem(item);
        vstDblClick();
    });
    connect(vst, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { vst->setCurrentItem(item); });
    connect(vst, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { vst->setCurrentItem(item); });
}

TRunPluginUI* TfrmRUIList::EntryOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<TRunPluginUI*>(item->data(0, kEntryRole).value<void*>()) : nullptr;
}

void TfrmRUIList::SetRunUI(TRunUI* host)
{
    FHost = host;
    vst->clear();
    auto* root = new QTreeWidgetItem(vst, QStringList{"UI"});
    if (host) {
        for (TRunPluginUI& e : host->Catalogue) {
            auto* item = new QTreeWidgetItem(root);
            item->setData(0, kEntryRole, QVariant::fromValue<void*>(&e));
            item->setIcon(1, MaskedIcon(e.Icon));
            item->setText(1, QString::fromStdString(e.TypeName));
            item->setText(2, QString::fromStdString(e.Version));
            item->setText(3, QString::fromStdString(e.Description));
            item->setSizeHint(1, QSize(-1, e.Icon.height() + 2));
        }
    }
    root->setExpanded(true);
}

void TfrmRUIList::SetLocalText(const TTList<std::string>& table)
{
    // A short table leaves the remaining texts as they are: with Count 3, entry 0 renames the
    // window, entries 1 and 2 the first two headers, and the last two headers keep their text.
    auto text = [&table](int i, const QString& fallback) {
        return i < table.Count ? QString::fromStdString(table.Items[i]) : fallback;
    };
    setWindowTitle(text(0, windowTitle()));
    for (int i = 0; i < 4; ++i)
        vst->headerItem()->setText(i, text(i + 1, vst->headerItem()->text(i)));
    vst->viewport()->update();
}

void TfrmRUIList::vstDblClick()
{
    QTreeWidgetItem* item = vst->currentItem();
    if (item && FHost)
        FHost->CreateRunPinFromUI(EntryOf(item));
}

}  // namespace vqx::app
