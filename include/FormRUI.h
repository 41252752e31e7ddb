#pragma once
// The window base of every runtime screen. A screen window is a child of one workspace canvas:
// it brings its own caption bar (drag to move, double click or the button to maximise, close
// box) and a size grip. While it is dragged it snaps to the other screen windows of the canvas
// and to the canvas; the maximise command fills the workspace, follows it while it changes size
// and toggles back; every move and resize calls OnBoundsChange.
#include "Closure.h"

#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <string>
#include <vector>

class QLabel;
class QToolButton;
class QSizeGrip;
class QVBoxLayout;

using TBoundsChangeEvent = TClosure<void(void* sender)>;

class TFormRUI : public QFrame {
    Q_OBJECT
public:
    // The class name the host and tests tell screen windows by.
    static constexpr const char* kWindowClass = "TFormRui";
    static constexpr int SC_MAXIMIZE = 0xF030;
    static constexpr int SC_MAXIMIZE_CAPTION = 0xF032;

    // The owner is the workspace control that holds the window; it becomes its parent.
    explicit TFormRUI(QWidget* owner);
    ~TFormRUI() override;

    TBoundsChangeEvent OnBoundsChange;
    QRect ParentRect;  // the parent's client rectangle when made (and on a settings change)
    int SnapDistance = 10;
    bool Maximized = false;
    struct TSavedBounds {
        int Top = 0, Left = 0, Width = 0, Height = 0;
    } SavedBounds;
    int TabIndex = 0;

    virtual std::string GetCaption() = 0;
    virtual void SetCaption(const std::string& caption) = 0;

    void UpdateParentRect();
    // The position a drag to proposed ends at, for a window of size (the snapping rule).
    QPoint SnapPosition(QPoint proposed, QSize size) const;
    // A move asked for by the operator: snapped, then made.
    void MoveProposed(QPoint proposed);
    // The system command of the window menu: the maximise commands toggle; true when handled.
    bool SysCommand(int command);
    // The "Align" value a screen's element keeps: 2 while maximised, 1 when it was read
    // minimised (kept as read), else 0.
    int AlignValue() const { return Maximized ? 2 : FReadMinimized ? 1 : 0; }
    // The bounds of the window when it is not maximised: what the element keeps and what the
    // maximise command restores.
    QRect NormalBounds() const;
    // Takes a read "Align" after the element's bounds (the normal ones) were applied: 2 keeps
    // them to restore and fills the workspace in front of the screens loaded with it (a window
    // without the maximise command stays as it is).
    void ApplyAlign(int align);
    // Places the window at bounds read for it (a project's element): a least size that grows
    // later, also while the window is hidden, moves its neighbours away from what it covers
    // beyond these bounds once it is shown, before it is painted.
    void PlaceAt(const QRect& bounds);
    // Once every window of a canvas is placed (a project read whole): windows that lay clear of
    // each other as placed lie clear again, however many grew to their least sizes; the one
    // below (or, side by side, the one to the right) gives way, over as many rounds as the
    // pushes take. Windows that already lay over each other as placed stay so.
    static void KeepClearOnceAllPlaced(QWidget* canvas);
    // A window new to its canvas with no bounds of its own (a page opened from its row): moves
    // to the first place, top to bottom then left to right, in the part of the canvas the
    // workspace shows, where it covers no other window; when none is free there, to the first
    // free place below or beside the others, and the workspace scrolls to it.
    void PlaceClearOfOthers();
    // An arrangement of the host (tile) takes the window as it is: a maximised window ends its
    // maximised state and keeps the bounds it is given, and a window read minimised is normal
    // from then. True when either changed. Nothing else but the operator ends the state.
    bool EndMaximized();
    // A window without the maximise command: no button, the commands go to default handling
    // and a stored maximised state is read as normal.
    void SetMaximizable(bool can);
    bool Maximizable() const { return FMaximizable; }

    // Where a view puts its content (below the caption bar).
    QWidget* ClientArea() const { return FClient; }
    QWidget* CaptionBar() const { return FCaptionBar; }

protected:
    // True while a maximised window follows its workspace's new size, also when the move and
    // resize arrive late, as the window shows: nothing the element keeps changes, so the host is
    // not told.
    bool FollowingWorkspace() const { return FFollowing || (Maximized && !FFilling && geometry() == FFilled); }
    // The operator pressed the caption bar or the frame.
    virtual void OperatorPressed() {}
    void mousePressEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // The close box; the default closes the window.
    virtual void CloseClicked();

private:
    // A window of a canvas: where it lay clear of the others, and where it is now.
    struct TPlace {
        QWidget* Window;
        QRect Before;
        QRect Now;
    };
    static std::vector<TPlace> PlacesOn(QWidget* canvas);
    // Moves windows down or right until no two that lay clear as Before cross as Now.
    static void Settle(std::vector<TPlace>& places);
    void BoundsChanged();
    // The window grew from before to its least size: neighbours it now covers move away, and so
    // do the restore bounds of maximised ones, which they take again when restored.
    void KeepClearOfNeighbours(const QRect& before);
    // What a maximised window fills: the visible part of a scrolled workspace, else the parent.
    QWidget* Workspace() const;
    void FillWorkspace();
    void WatchWorkspace();

    QWidget* FCaptionBar = nullptr;
    QLabel* FTitle = nullptr;
    QToolButton* FMaxButton = nullptr;
    QToolButton* FCloseButton = nullptr;
    QWidget* FClient = nullptr;
    QSizeGrip* FGrip = nullptr;
    QPoint FDragOffset;
    bool FDragging = false;
    bool FRaised = false;
    QPointer<QObject> FWorkspaceWatch;
    QRect FFilled;            // what the last fill gave; other bounds while maximised end it
    bool FFilling = false;    // the fill's own move and resize
    bool FFollowing = false;  // the fill that follows the workspace
    bool FMaximizable = true;
    bool FReadMinimized = false;
    bool FOperatorSizing = false;  // the operator drags the window or its size grip
    // The size neighbours were last kept clear of: what the window was placed at or last had
    // while visible. A hidden window's resize is told only once it shows, without its old size.
    QSize FClearedSize;
};
