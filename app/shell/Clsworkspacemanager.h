#pragma once
// Workspaces: dock panels of the dock site, each holding a gradient fill that holds a scroll box
// in which runtime-screen windows float freely. Entry 0 is the main window's own workspace.
#include "TTList.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QMainWindow;
class QDockWidget;
class QPainter;

namespace vqx::app {

// The silver-to-black fill behind a workspace.
class TGradientPanel : public QWidget {
public:
    explicit TGradientPanel(QWidget* parent = nullptr);
    // Paints the part area of a fill height pixels high whose top lies top pixels above the
    // painter's origin.
    static void Paint(QPainter& p, const QRect& area, int top, int height);

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A workspace's scroll box: screen windows are children of Canvas() and may be placed anywhere.
class TScrollBox : public QScrollArea {
public:
    explicit TScrollBox(QWidget* parent = nullptr);
    ~TScrollBox() override;
    QWidget* Canvas() const { return widget(); }
    // Grows the scrollable area so that every child window stays reachable.
    void SetExtent(int right, int bottom);
    // The extent of this box's own screen windows: their right and bottom edges.
    void UpdateExtent();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // A scroll bar that comes or goes changes what the box shows: the extent follows, so no
    // scroll range is left that no window needs.
    bool viewportEvent(QEvent* e) override;
};

class TWorkSpaceManager {
public:
    TWorkSpaceManager(QMainWindow* dockSite, TScrollBox* firstBox);
    ~TWorkSpaceManager() = default;

    TScrollBox* AddWorkSpace(QDockWidget* reference, const QString& name);
    // The first workspace is never removed.
    void RemoveCurrent();
    // Removes workspace index with its panel; index 0 and indexes outside the list are kept.
    void Remove(int index);
    void RemoveAllButFirst();
    TScrollBox* FindShowing();
    int GetCount() const { return FBoxes.Count; }
    // Null for an index outside the list; callers skip such entries.
    TScrollBox* GetBox(int index) const;
    TScrollBox* GetCurrentBox() const { return GetBox(FCurrent); }
    int GetCurrent() const { return FCurrent; }
    QDockWidget* GetPanel(int index) const;
    QDockWidget* GetLastPanel() const { return GetPanel(FBoxes.Count - 1); }
    QString GetName(int index) const;
    void SetName(int index, const QString& name);
    QString GetCurrentName() const { return GetName(FCurrent); }
    void SetCurrentName(const QString& name) { SetName(FCurrent, name); }
    int IndexOfBox(const QWidget* box) const;
    int IndexOfForm(const QWidget* window) const;

private:
    int FCurrent = 0;
    QMainWindow* FDockSite;
    TTList<TScrollBox*> FBoxes;
};

}  // namespace vqx::app
