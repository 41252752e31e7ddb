/*
 * Provides the window behaviour and common widgets of the screens: activation by mouse press,
 * closing through the host, a tool strip above a chart and a tag list, and the reading and writing
 * of their places. BuildStripLayout assembles the widgets and attaches small helper objects that
 * react to Qt events for as long as their parent widget lives. Changes made by the operator reach
 * the host through NotifyChanged. The list's height is kept as a property on the list widget
 * itself, which SetListHeight, ShowList and ListHeightOf share, so it survives hiding the list.
 */
#include "ScreenWindow.h"

#include "ProjectTree.h"
#include "NumberText.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRect>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QSplitter>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace screens {

namespace {

int ChildInt(TXmlNode node, const char* name, int def) { return IntOr(node.child(name).text().get(), def); }

// Name of the dynamic property on the list widget. That it is set also tells SetListHeight that
// the splitter is already connected.
constexpr char kListHeight[] = "keptListHeight";

// Sees every mouse press of the application and hands on the ones made inside its window.
class TPressWatch : public QObject {
public:
    // Owned by the window, so it goes when the window does and Qt drops the filter with it.
    TPressWatch(QWidget* window, std::function<void()> pressed) : QObject(window), FWindow(window), FPressed(std::move(pressed))
    {
        // The filter sits on the application because a press accepted by a child widget would
        // never reach a filter on the window alone.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // A release anywhere in the application ends the press, even when the pointer has left the
        // window. Each path returns false, so the watch only listens and the widgets still get
        // their events.
        if (e->type() == QEvent::MouseButtonRelease) {
            FInPress = false;
            return false;
        }
        if (e->type() != QEvent::MouseButtonPress)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        // The window itself counts as well as its descendants. Watched objects that are not
        // widgets are passed over.
        if (!w || (w != FWindow && !FWindow->isAncestorOf(w)))
            return false;
        // A press that no child takes is offered to each parent in turn: one activation a press.
        if (FInPress)
            return false;
        FInPress = true;
        FPressed();
        return false;
    }

private:
    QWidget* FWindow;
    std::function<void()> FPressed;
    bool FInPress = false;
};

}  // namespace

TScreenWindow::TScreenWindow(QWidget* owner) : TFormRUI(owner)
{
    // A child window becomes the operator's by a press anywhere in it (caption, frame, chart or
    // list), not when the main window is activated.
    new TPressWatch(this, [this] {
        if (OnFormActive)
            OnFormActive(Owner);
    });
}

std::string TScreenWindow::GetCaption() { return windowTitle().toStdString(); }

void TScreenWindow::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

// Tells the host that something other than a property row changed, hence the null row.
void TScreenWindow::NotifyChanged()
{
    if (OnPropChangeResult)
        OnPropChangeResult(nullptr, -2, pctListChanged, nullptr);
}

void TScreenWindow::OperatorPressed()
{
    raise();
    SelectInHost();
}

// Needs both the tree and the node, which the host hands over together with the close event; until
// then a press selects nothing.
void TScreenWindow::SelectInHost()
{
    if (!RuiTree || !RuiNode)
        return;
    RuiTree->SelectNode(RuiNode);
    if (OnSelect)
        OnSelect(reinterpret_cast<void*>(RuiNode));
}

// Closing is the host's decision: the worker is released first, the event is ignored so that Qt
// leaves the window as it is, and the host is told last. No member is used after the OnClose call.
void TScreenWindow::closeEvent(QCloseEvent* e)
{
    ReleaseWorker();
    e->ignore();
    if (OnClose)
        OnClose(Owner, 0);
}

// Takes the same path as any other close request, through closeEvent.
void TScreenWindow::CloseClicked() { close(); }

void TScreenWindow::resizeEvent(QResizeEvent* e)
{
    TFormRUI::resizeEvent(e);
    // A maximised window that follows its workspace keeps the same element.
    if (!FollowingWorkspace())
        NotifyChanged();
}

void TScreenWindow::keyPressEvent(QKeyEvent* e)
{
    // The key is swallowed only when a row really moved; otherwise it goes on to the base class.
    if ((e->modifiers() & Qt::ControlModifier) && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) &&
        MoveSelectedRow(e->key() == Qt::Key_Up))
        return;
    TFormRUI::keyPressEvent(e);
}

// A window without movable rows keeps this version; false lets the key be handled as usual.
bool TScreenWindow::MoveSelectedRow(bool) { return false; }

// The place is set before the title, and the tree node is repainted last, when both are already in
// force.
void TScreenWindow::ReadWindowHead(TXmlNode node)
{
    ReadWindowPlace(*this, node);
    setWindowTitle(QString::fromUtf8(node.child("Caption").text().get()));
    if (RuiTree && RuiNode)
        RuiTree->RepaintNode(RuiNode);
}

namespace {

// Whether a mouse button is held on what it watches.
class THeldWatch : public QObject {
public:
    using QObject::QObject;
    // Read by the resize handler in NotifyHeaderDrags to tell a drag from a width set by code.
    bool Held = false;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // A double click on a border fits the column: it is the operator's too.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            Held = true;
        else if (e->type() == QEvent::MouseButtonRelease)
            Held = false;
        return QObject::eventFilter(watched, e);
    }
};

}  // namespace

// Qt emits sectionResized for widths set by code too, for instance when saved widths are read.
// Only those that arrive while a button is held on the header are reported, so loading a project
// does not count as a change.
void TScreenWindow::NotifyHeaderDrags(QHeaderView* header)
{
    auto* held = new THeldWatch(header);
    // Mouse events of a header arrive at its viewport, not at the header itself.
    header->viewport()->installEventFilter(held);
    connect(header, &QHeaderView::sectionResized, this, [this, held] {
        if (held->Held)
            NotifyChanged();
    });
}

// The timer is returned stopped; the caller connects and starts it. The window owns it.
QTimer* TScreenWindow::MakeTimer(const char* name, int intervalMs, bool singleShot)
{
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}

namespace {

// Lays out a tool strip's buttons whole, in their order, as far as the strip's width holds them;
// the rest are reached through the menu of a button at the strip's right end.
class TStripFit : public QObject {
public:
    // Collects the buttons once, so all of them must be in the bar before this runs. Layout items
    // without a widget, such as a stretch, are skipped.
    TStripFit(QWidget* strip, QHBoxLayout* bar) : QObject(strip), FStrip(strip), FBar(bar)
    {
        for (int i = 0; i < bar->count(); ++i)
            if (auto* b = qobject_cast<QToolButton*>(bar->itemAt(i)->widget())) {
                // Never squeezed below what its caption needs.
                b->setSizePolicy(QSizePolicy::Fixed, b->sizePolicy().verticalPolicy());
                FButtons.push_back(b);
            }
        FMore = new QToolButton(strip);
        FMore->setObjectName("btnStripMore");
        FMore->setText(QStringLiteral("»"));
        FMore->setAutoRaise(true);
        FMore->setPopupMode(QToolButton::InstantPopup);
        FMore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (!FButtons.empty())
            FMore->setStyleSheet(FButtons.front()->styleSheet());
        FMenu = new QMenu(FMore);
        FMore->setMenu(FMenu);
        FMore->hide();
        // Added after everything else in the bar, so a stretch placed before it pushes it to the
        // right end.
        bar->addWidget(FMore);
        // The strip's width is the window's to give; the buttons follow it.
        strip->setMinimumWidth(1);
        // An explicit minimum replaces the one the layout would demand, which would otherwise keep
        // the window as wide as all the buttons together.
        strip->installEventFilter(this);
        // Filled at each opening, because which buttons are hidden and their checked and enabled
        // states change in between.
        connect(FMenu, &QMenu::aboutToShow, this, [this] { FillMenu(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == FStrip && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest ||
                                  e->type() == QEvent::Show))
            Fit();
        return QObject::eventFilter(watched, e);
    }

private:
    // Uses the wanted width, not the current one, since a hidden button has no meaningful current
    // width. A minimum width set on the button still counts.
    static int WidthOf(const QToolButton* b) { return b->sizeHint().expandedTo(b->minimumSize()).width(); }

    // Example: buttons of 60, 70 and 80 with a gap of 2 need 214. In a room of 200 they overflow,
    // so a menu button of 20 reserves 22 first; the first two then fit, ending at 156, and the
    // third would end at 236 and is hidden.
    void Fit()
    {
        const QMargins m = FBar->contentsMargins();
        const int room = FStrip->width() - m.left() - m.right();
        const int gap = FBar->spacing();
        int all = 0;
        for (const QToolButton* b : FButtons)
            all += WidthOf(b) + gap;
        // The sum holds one gap too many, after the last button, which is taken off here.
        const bool overflow = all - gap > room;
        int used = overflow ? WidthOf(FMore) + gap : 0;
        bool fits = true;
        for (QToolButton* b : FButtons) {
            // Once one button fails, all later ones are hidden too, even narrower ones, so that
            // the strip keeps its order without holes.
            fits = fits && used + WidthOf(b) <= room;
            if (fits)
                used += WidthOf(b) + gap;
            // True when the button's state differs from the wanted one. Changing visibility posts
            // a LayoutRequest that calls Fit again, so an unconditional call could keep the strip
            // laying itself out.
            if (b->isHidden() == fits)
                b->setVisible(fits);
        }
        if (FMore->isHidden() == overflow)
            FMore->setVisible(overflow);
    }

    void FillMenu()
    {
        FMenu->clear();
        for (QToolButton* b : FButtons) {
            if (!b->isHidden())
                continue;
            // A button with a menu of its own appears as a submenu. That menu still belongs to the
            // button, so clearing FMenu does not delete it.
            if (b->menu()) {
                FMenu->addMenu(b->menu())->setText(b->text());
                continue;
            }
            QAction* a = FMenu->addAction(b->icon(), b->text());
            a->setCheckable(b->isCheckable());
            a->setChecked(b->isChecked());
            a->setEnabled(b->isEnabled());
            // The entry clicks the real button, so its toggling and its connected handlers run
            // just as from the strip. With the button as context, the connection ends if the
            // button is deleted.
            connect(a, &QAction::triggered, b, [b] { b->click(); });
        }
    }

    QWidget* FStrip;
    QHBoxLayout* FBar;
    std::vector<QToolButton*> FButtons;
    QToolButton* FMore = nullptr;
    QMenu* FMenu = nullptr;
};

}  // namespace

// The helper is owned by the strip, so the pointer need not be kept. Call it after the last button
// is added to the bar.
void KeepStripWhole(QWidget* strip, QHBoxLayout* bar) { new TStripFit(strip, bar); }

// Drawn by the widget's own style, so the heading's box looks like the check boxes that style
// draws elsewhere.
QIcon CheckAllIcon(QWidget* w, bool checked)
{
    QPixmap pm(13, 13);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QStyleOptionButton opt;
    opt.rect = pm.rect();
    opt.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    w->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, w);
    return QIcon(pm);
}

// Builds from top to bottom: the strip, then a splitter with the chart over the list. The caller
// supplies the chart through makeChart and gets the other widgets back through made.
void TScreenWindow::BuildStripLayout(const TStripLayout& l, const char* chartName,
                                     const std::function<QWidget*(QSplitter*)>& makeChart, const TStripWidgets& made)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(l.Margins);
    layout->setSpacing(0);
    auto* strip = new QWidget(ClientArea());
    strip->setObjectName(l.StripName);
    strip->setFixedHeight(23);
    strip->setAutoFillBackground(true);
    strip->setPalette(pal);
    auto* bar = new QHBoxLayout(strip);
    bar->setContentsMargins(l.StripMargins);
    bar->setSpacing(2);
    const char* names[3] = {"btnSaveImage", "btnSetCfg", "btnShowList"};
    const QString texts[3] = {QStringLiteral("이미지 저장"), QStringLiteral("그래프 설정"), l.ListButton};
    QToolButton* buttons[3] = {};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QToolButton(strip);
        b->setObjectName(names[k]);
        b->setText(texts[k]);
        b->setAutoRaise(true);
        // A width of zero or less leaves the button at the width its caption asks for.
        if (l.ButtonWidths[k] > 0)
            b->setMinimumWidth(l.ButtonWidths[k]);
        b->setStyleSheet(l.ButtonStyle);
        bar->addWidget(b);
        buttons[k] = b;
    }
    made.SaveImage = buttons[0];
    made.SetCfg = buttons[1];
    made.ShowList = buttons[2];
    made.ShowList->setCheckable(true);
    // The list starts out visible, so its button starts checked.
    made.ShowList->setChecked(true);
    // The stretch has to come before KeepStripWhole, which appends its menu button behind it.
    bar->addStretch(1);
    KeepStripWhole(strip, bar);
    layout->addWidget(strip);

    made.Splitter = new QSplitter(Qt::Vertical, ClientArea());
    made.Splitter->setObjectName("Splitter1");
    made.Splitter->setChildrenCollapsible(false);
    made.Splitter->setHandleWidth(2);
    QWidget* chart = makeChart(made.Splitter);
    chart->setObjectName(chartName);
    chart->setAcceptDrops(true);
    if (l.ChartTracksMouse)
        chart->setMouseTracking(true);
    made.ListPanel = MakeListPanel(made.Splitter);
    made.List = MakeTagList(made.ListPanel, l.Headings, l.Widths, l.ListStyle);
    if (l.CheckColumn) {
        // Makes the first heading usable as a check-all box; it starts as checked.
        made.List->header()->setSectionsClickable(true);
        made.List->headerItem()->setIcon(0, CheckAllIcon(made.List, true));
    }
    made.ListPanel->layout()->addWidget(made.List);
    // Adding both explicitly fixes the order, chart first and list second, whatever order they
    // were created in. SplitSizes relies on it.
    made.Splitter->addWidget(chart);
    made.Splitter->addWidget(made.ListPanel);
    made.Splitter->setSizes(l.SplitSizes);
    layout->addWidget(made.Splitter, 1);

    made.FocusSink = new QLineEdit(ClientArea());
    made.FocusSink->setObjectName("Edit1");
    // Has to be last: the window's least height is worked out from the finished layout.
    KeepChartReadable(chart);
}

// Raises the chart's least size, never below kChartMinimum, and then the window's to match, so
// that shrinking the window cannot squeeze the chart away.
void TScreenWindow::KeepChartReadable(QWidget* chart, int leastHeight, int leastWidth)
{
    chart->setMinimumSize(std::max(kChartMinimum.width(), leastWidth), std::max(kChartMinimum.height(), leastHeight));
    // Every widget and layout between the chart and the window keeps the least size it last
    // worked out until told.
    for (QWidget* w = chart; w && w != this; w = w->parentWidget())
        w->updateGeometry();
    // Dropping the cached sizes comes before totalMinimumSize, which would otherwise answer with
    // the height from before the change.
    layout()->invalidate();
    setMinimumSize(std::max(kChartMinimum.width(), leastWidth) + 4, layout()->totalMinimumSize().height());
}

QWidget* TScreenWindow::MakeListPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName("pnlList");
    panel->setMinimumHeight(40);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    return panel;
}

// The widths array must hold at least one entry per heading. The window becomes the event filter
// of both the list and its viewport, so key presses and drops can be handled there.
QTreeWidget* TScreenWindow::MakeTagList(QWidget* parent, const QStringList& headings, const int* widths,
                                        const char* styleSheet)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName("vst");
    list->setColumnCount(int(headings.size()));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setStyleSheet(styleSheet);
    // A stretched last column would change its width with the window, and that width would then be
    // saved as if chosen.
    list->header()->setStretchLastSection(false);
    list->header()->setMinimumSectionSize(10);
    list->setHeaderLabels(headings);
    for (int c = 0; c < int(headings.size()); ++c)
        list->setColumnWidth(c, widths[c]);
    list->viewport()->setAcceptDrops(true);
    // The panel under it keeps the list's least height.
    list->setMinimumHeight(1);
    // Runs after the widths are set, so a given width too narrow for its heading is widened at
    // once.
    KeepHeadingsWhole(*list);
    // The project keeps the column widths.
    NotifyHeaderDrags(list->header());
    // Last: the window's filter looks at the list only once it is made.
    list->viewport()->installEventFilter(this);
    list->installEventFilter(this);
    return list;
}

// Returns true when the key is used up. Space is claimed without any action, which lets the caller
// keep it from the list's own selection handling.
bool TScreenWindow::TakeListKey(QKeyEvent* k, const std::function<void()>& deleteRows,
                                const std::function<QString()>& rowsText)
{
    if (k->key() == Qt::Key_Space)
        return true;
    if (k->key() == Qt::Key_Delete) {
        deleteRows();
        return true;
    }
    if (k->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(rowsText());
        return true;
    }
    // The list has the focus when a row is selected, so the window's row-moving keys are
    // recognised here as well; the result tells whether a row moved.
    if ((k->modifiers() & Qt::ControlModifier) && (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down))
        return MoveSelectedRow(k->key() == Qt::Key_Up);
    return false;
}

// Keeps each column at least as wide as its heading, now and after later changes of width or
// heading text.
void KeepHeadingsWhole(QTreeWidget& list)
{
    QHeaderView* header = list.header();
    const auto fit = [header](int c) {
        // The heading's font comes with the list's style sheet.
        header->ensurePolished();
        // Qt answers 0 for a hidden section, which the test below leaves alone.
        const int need = header->sectionSizeHint(c);
        if (need > 0 && header->sectionSize(c) < need)
            header->resizeSection(c, need);
    };
    // Resizing inside the handler emits the signal again, but the second pass stops at once: a
    // column needing 48 and dragged to 30 is set to 48, and 48 is not less than 48.
    QObject::connect(header, &QHeaderView::sectionResized, &list, [fit](int c, int, int) { fit(c); });
    // New heading texts, as after a change of language, can need more room than the old ones.
    QObject::connect(list.model(), &QAbstractItemModel::headerDataChanged, &list,
                     [fit](Qt::Orientation o, int first, int last) {
                         if (o == Qt::Horizontal)
                             for (int c = first; c <= last; ++c)
                                 fit(c);
                     });
    for (int c = 0; c < list.columnCount(); ++c)
        fit(c);
}

// TabIndex is left as it was when the attribute is absent, while missing place elements get
// defaults. The rectangle is set before the alignment, which can then override it.
void ReadWindowPlace(TFormRUI& form, TXmlNode node)
{
    if (pugi::xml_attribute a = node.attribute("TabIndex"))
        form.TabIndex = a.as_int(0);
    form.PlaceAt(QRect(ChildInt(node, "Left", 0), ChildInt(node, "Top", 0), ChildInt(node, "Width", 300),
                       ChildInt(node, "Height", 300)));
    form.ApplyAlign(ChildInt(node, "Align", 0));
}

// Visibility is settled before the height, because SetListHeight shares out the splitter only for
// a shown list; for a hidden one it just remembers the height.
void ReadListPlace(TXmlNode node, QToolButton& showList, QSplitter& splitter, QWidget& list)
{
    const int height = ChildInt(node, "ListHeight", 0);
    showList.setChecked(ChildInt(node, "ListView", 0) != 0);
    list.setVisible(showList.isChecked());
    SetListHeight(splitter, list, height);
}

namespace {

std::string ColumnKey(int c) { return "Column_" + std::to_string(c); }

}  // namespace

// Appends elements, so the node should not hold them yet: ReadColumnWidths takes the first of each
// name.
void WriteColumnWidths(TXmlNode node, const QTreeWidget& list, int columns)
{
    for (int c = 0; c < columns; ++c)
        node.append_child(ColumnKey(c).c_str()).text().set(std::to_string(list.columnWidth(c)).c_str());
}

// A column whose element is missing or not a number gets its default, so defaults needs an entry
// for each of the columns.
void ReadColumnWidths(TXmlNode node, QTreeWidget& list, const int* defaults, int columns)
{
    for (int c = 0; c < columns; ++c)
        list.setColumnWidth(c, ChildInt(node, ColumnKey(c).c_str(), defaults[c]));
}

// Remembers the height and, if the list is shown, gives it that much and the rest to the other
// panes. Example: sizes 300 and 100 in a splitter 402 high with a height of 150 become 252 and
// 150.
void SetListHeight(QSplitter& splitter, QWidget& list, int height)
{
    const int index = splitter.indexOf(&list);
    if (index < 0)
        return;
    // The property is still unset on the first call only, so the handler is connected once however
    // often the height is set. This test must stay ahead of the line that sets the property.
    if (!list.property(kListHeight).isValid()) {
        // The signal comes from a moved handle, not from setSizes, so only the operator's own
        // drags replace the kept height.
        QObject::connect(&splitter, &QSplitter::splitterMoved, &list, [&list] {
            if (list.isVisible())
                list.setProperty(kListHeight, list.height());
        });
    }
    list.setProperty(kListHeight, height);
    // A resized window grows or shrinks the chart, not the list.
    for (int i = 0; i < splitter.count(); ++i)
        splitter.setStretchFactor(i, i == index ? 0 : 1);
    // Asks whether the list was hidden within the splitter. isVisible would also be false while
    // the window itself is not yet shown, and the saved height would not be applied on loading.
    if (!list.isVisibleTo(&splitter))
        return;
    QList<int> sizes = splitter.sizes();
    int total = 0;
    for (int s : sizes)
        total += s;
    // Before the first layout the sizes can add up to less than the splitter's height, so the
    // larger figure is used.
    total = std::max(total, splitter.height());
    // At least 1, so a splitter holding the list alone does not divide by zero.
    const int others = std::max(1, int(sizes.size()) - 1);
    for (int i = 0; i < sizes.size(); ++i)
        sizes[i] = i == index ? height : std::max(0, total - height) / others;
    splitter.setSizes(sizes);
}

// Replaces the texts and returns false when the section is missing or empty, leaving the list
// empty. A section shorter than builtinCount is still accepted, but traced, so callers must check
// the count before using an index.
bool ReadLanguageSection(TTList<std::string>& texts, TXmlNode ruiNode, const char* section, int builtinCount,
                         const char* screen)
{
    texts.Clear();
    for (TXmlNode t : ruiNode.child(section).children())
        if (t.type() == pugi::node_element)
            texts.Add(t.text().get());
    if (texts.Count > 0 && texts.Count < builtinCount) {
        TRACE_PLACE("ReadLanguageSection", "ScreenWindow");
        TraceMessage(2, "%s : language section %s holds %d of %d texts", screen, section, texts.Count, builtinCount);
    }
    return texts.Count > 0;
}

// The list is made visible first, because SetListHeight skips the sharing out for a hidden list.
void ShowList(QSplitter& splitter, QWidget& list, bool shown)
{
    list.setVisible(shown);
    // The splitter would give a list shown again whatever share its resizes left it.
    if (shown)
        SetListHeight(splitter, list, ListHeightOf(list));
}

// Gives the kept height even while the list is hidden, when its actual height says nothing useful.
// Before any height was set, the actual one is used.
int ListHeightOf(const QWidget& list)
{
    const QVariant kept = list.property(kListHeight);
    return kept.isValid() ? kept.toInt() : list.height();
}

}  // namespace screens
