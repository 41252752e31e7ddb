#pragma once
// The window every runtime screen is: its caption, its hand-over to the host (change notice,
// selecting its node, close) and its saved place.
#include "FormRUI.h"
#include "OpenForAnswer.h"
#include "PinzVqx.h"
#include "PropValue.h"
#include "TTList.h"

#include <QDialog>
#include <QDropEvent>
#include <QIcon>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IProjectTree;
class QHBoxLayout;
class QHeaderView;
class QTimer;
class QTreeWidget;
class QLineEdit;
class QSplitter;
class QToolButton;
class QWidget;

namespace screens {

// Keeps the buttons of a tool strip (laid out by bar) whole at any width: those the strip cannot
// hold, last first, are reached through the menu of a button at its right end.
void KeepStripWhole(QWidget* strip, QHBoxLayout* bar);

// The header's check-all mark: a check box drawn checked or empty.
QIcon CheckAllIcon(QWidget* w, bool checked);

// How a screen lays out its tool strip above the chart and its tag list below it.
struct TStripLayout {
    QMargins Margins;          // around the strip and the splitter
    const char* StripName = "";
    QMargins StripMargins;
    QString ListButton;        // the list button's text
    const char* ButtonStyle = "";
    int ButtonWidths[3] = {};  // of "Save Image", "Graph Setting" and the list button; 0: as the text
    QStringList Headings;
    const int* Widths = nullptr;
    const char* ListStyle = "";
    bool CheckColumn = false;  // the first column checks rows, and its heading checks them all
    bool ChartTracksMouse = false;
    QList<int> SplitSizes;     // chart, then list
};

// Where the strip layout puts what it makes, each as soon as it is made: the window's event
// filter sees the list while the layout is still being built.
struct TStripWidgets {
    QToolButton*& SaveImage;
    QToolButton*& SetCfg;
    QToolButton*& ShowList;
    QSplitter*& Splitter;
    QWidget*& ListPanel;
    QTreeWidget*& List;
    QLineEdit*& FocusSink;
};

class TScreenWindow : public TFormRUI {
    Q_OBJECT
public:
    using TCloseEvent = TClosure<void(void* sender, int reason)>;

    explicit TScreenWindow(QWidget* owner);

    std::string GetCaption() override;
    void SetCaption(const std::string& caption) override;
    // The project keeps what the screen shows: a change marks it modified.
    void NotifyChanged();
    // Selects the screen's node in the host's project tree.
    void SelectInHost();

    TPinzVqx* Owner = nullptr;
    TCloseEvent OnClose;
    TActiveEvent OnSelect;
    TActiveEvent OnFormActive;  // the entry object's activation handler
    TPropChangeEvent OnPropChangeResult;
    intptr_t RuiNode = 0;
    IProjectTree* RuiTree = nullptr;

protected:
    // A press on the caption or the frame brings the screen to the front and selects its node.
    void OperatorPressed() override;
    // The host removes the screen; the window stays until then.
    void closeEvent(QCloseEvent* e) override;
    void CloseClicked() override;
    // The project keeps the window's size, so a new size marks it modified.
    void resizeEvent(QResizeEvent* e) override;
    // With Ctrl, Up and Down move the selected row.
    void keyPressEvent(QKeyEvent* e) override;
    // Wakes a worker that waits, before the host is told of the close.
    virtual void ReleaseWorker() {}
    // Moves the selected row one up or down; false when the screen has no rows to move.
    virtual bool MoveSelectedRow(bool up);

    // The operator's drag of a column border in header marks the project modified; the
    // sections' own layout (the stretched last one, the first paint) does not.
    void NotifyHeaderDrags(QHeaderView* header);
    // The window's place and its caption from the element; the project tree shows the caption.
    void ReadWindowHead(TXmlNode node);
    // A timer of this window, named for what it does.
    QTimer* MakeTimer(const char* name, int intervalMs, bool singleShot = false);
    // The panel under the chart that holds the tag list in a margin-free column; the splitter
    // refuses a shorter list.
    QWidget* MakeListPanel(QWidget* parent);
    // A tag list of the given headings and widths with the screen's colours: whole rows are
    // selected, and this window filters its drops and keys.
    QTreeWidget* MakeTagList(QWidget* parent, const QStringList& headings, const int* widths, const char* styleSheet);
    // Keeps chart at least kChartMinimum, and the window large enough to hold it with its tool
    // strip and list: tiled small, the workspace scrolls instead of the chart drawing its ticks
    // and titles over each other. Call once the window's layout is built, and again with a
    // larger least height (or width) when what the chart holds needs more.
    void KeepChartReadable(QWidget* chart, int leastHeight = 0, int leastWidth = 0);
    // A black window with the tool strip, then a splitter of the chart makeChart builds (named
    // chartName, a drop target) over the tag list, then the out-of-sight focus sink.
    void BuildStripLayout(const TStripLayout& layout, const char* chartName,
                          const std::function<QWidget*(QSplitter*)>& makeChart, const TStripWidgets& made);

    // The tag list as a drop target: a drag over it is taken when accepts says so, and an
    // accepted drop runs drop. True when e was a drag or a drop (it is then the list's).
    template <typename TAccepts, typename TDrop>
    static bool TakeListDrop(QEvent* e, TAccepts&& accepts, TDrop&& drop)
    {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* d = static_cast<QDropEvent*>(e);
            if (accepts(d))
                d->acceptProposedAction();
            else
                d->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            if (accepts(d)) {
                d->acceptProposedAction();
                drop();
            }
            return true;
        }
        default: return false;
        }
    }
    // The tag list's keys: Space is swallowed (a row's check box is not the key's to toggle),
    // Delete runs deleteRows, the copy key puts rowsText on the clipboard, and Ctrl with Up or
    // Down moves the selected row. True when the key was taken.
    bool TakeListKey(QKeyEvent* k, const std::function<void()>& deleteRows, const std::function<QString()>& rowsText);
};

// The least size of a screen's chart.
inline constexpr QSize kChartMinimum{200, 130};

// Keeps every heading of list whole in any language: a column never gets narrower than its
// heading needs.
void KeepHeadingsWhole(QTreeWidget& list);

// Every row's cells, tab-separated, one line a row: what the tag list copies.
template <typename TRow, typename TCell>
QString RowsText(const std::vector<TRow*>& rows, int columns, TCell cell)
{
    QString text;
    for (const TRow* r : rows) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << QString::fromStdString(cell(r, c));
        text += cells.join('\t') + "\n";
    }
    return text;
}

// Opens screen's settings dialog of type TDialog without waiting, filled by screen's fill; OK
// applies it through apply once the window has closed.
template <typename TDialog, typename TScreen, typename TFill, typename TApply>
void OpenSettings(TScreen* screen, TFill fill, TApply apply)
{
    auto* dialog = new TDialog(screen);
    (screen->*fill)(*dialog);
    OpenForAnswer(dialog, screen, [screen, dialog, apply](int rc) {
        if (rc == QDialog::Accepted)
            (screen->*apply)(*dialog);
    });
}

// The tab index, the bounds ("Left", "Top", "Width", "Height") and "Align" (a maximised window
// comes back maximised).
void ReadWindowPlace(TFormRUI& form, TXmlNode node);
// The tag list's "ListView" (shown) and "ListHeight"; showList's check follows the list.
void ReadListPlace(TXmlNode node, QToolButton& showList, QSplitter& splitter, QWidget& list);
// One "Column_<c>" element per column of list with its width; read back, a missing or bad width
// takes the column's entry in defaults.
void WriteColumnWidths(TXmlNode node, const QTreeWidget& list, int columns);
void ReadColumnWidths(TXmlNode node, QTreeWidget& list, const int* defaults, int columns);

// The tag list under the chart keeps the height read from the element, or the one the operator
// last dragged it to, whether it is shown or not: the splitter may round or squeeze what it lays
// out, and a hidden list has no height of its own.
void SetListHeight(QSplitter& splitter, QWidget& list, int height);
// Reads the texts of section in ruiNode into texts, emptied first. A section shorter than the
// builtinCount built-in texts is traced under screen. True when the section held any text.
bool ReadLanguageSection(TTList<std::string>& texts, TXmlNode ruiNode, const char* section, int builtinCount,
                         const char* screen);

// Text k of the language section, else the built-in one (a short section keeps the built-in text
// of a missing entry); empty outside both.
template <typename TTexts>
std::string LanguageText(const TTexts& texts, const char* const* builtins, int builtinCount, int k)
{
    if (k >= 0 && k < texts.Count)
        return texts.Items[k];
    return k >= 0 && k < builtinCount ? builtins[k] : std::string();
}

// Shows or hides the list; shown again, it takes the height kept for it.
void ShowList(QSplitter& splitter, QWidget& list, bool shown);
// The height to save: the one kept by SetListHeight, else the list's own.
int ListHeightOf(const QWidget& list);

}  // namespace screens
