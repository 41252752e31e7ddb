/*
 * Builds the analyser's main window and connects its parts: menus, two docked lists, and a
 * workspace of graph and spreadsheet windows. Files arrive from the open dialog, a drop on the
 * workspace or the command line; each route loads them through DataFiles and then lets
 * DAQList->Rebuild add the new channels. Windows holds the open workspace windows in creation
 * order and serves both tiling and clean-up. Those windows borrow rows and records from the lists,
 * so they are closed or deleted before the lists are emptied or destroyed.
 */
#include "FormMain.h"

#include "ClsMainSettings.h"
#include "CommandLine.h"
#include "FormGraph.h"
#include "FormLists.h"
#include "FormSpread.h"
#include "IniFile.h"
#include "ProgramFolder.h"
#include "OpenForAnswer.h"

#include <QDockWidget>
#include <QDropEvent>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vqx::analyser {

namespace {
// Pairs of text and mask, split by QtFilters. The order of the pairs matters: OpenFiles picks the
// loader by the filter's position.
const char* const kBuiltinFilter = "데이터 파일(*.ddf;*.zqd;*.csv)|*.ddf;*.zqd;*.csv|레코더 파일(*.*)|*.*";

// "text|mask|text|mask" as the dialog's name filters.
QStringList QtFilters(const QString& filter)
{
    // Takes the parts two at a time and drops an unpaired last one: "Logs|*.a;*.b" becomes "Logs
    // (*.a *.b)". A text without any pair ends as the single filter "*".
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    if (out.isEmpty())
        out << "*";
    return out;
}
}  // namespace

TfrmMain::TfrmMain(const QStringList& args, const std::string& programFolder) : QMainWindow(nullptr)
{
    setObjectName("frmMain");
    setWindowTitle(QString::fromUtf8("데이터 분석"));
    resize(968, 703);
    setMinimumSize(600, 400);
    CommandLinePath = vqx::app::JoinCommandLine(args);
    // An empty argument means the program's own folder. File names are appended directly, so the
    // folder must end with a separator.
    const std::string folder = programFolder.empty() ? ProgramFolder() : programFolder;
    ConfigPath = folder + "config.ini";

    // The window is parent of the actions and so owns them. The captions given below stand only
    // until SetLocalText replaces them.
    auto action = [this](QAction*& a, const char* name, const char* text) {
        a = new QAction(QString::fromUtf8(text), this);
        a->setObjectName(name);
    };
    action(actNew, "actNew", "   새로하기(&V)");
    action(actOpen, "actOpen", "   열기(&X)");
    action(Action2, "Action2", "   저장하기(&Y)");
    action(Action10, "Action10", "   다른 이름으로 저장하기(&Z)");
    action(Action3, "Action3", "   종료하기(&W)");
    action(actFileList, "actFileList", "파일 리스트(&X)");
    action(actDAQList, "actDAQList", "DAQ 리스트");
    action(Action6, "Action6", "   스프레드(&Z)");
    action(Action11, "Action11", "   그래프(&Y)");
    action(Action7, "Action7", "계단식 정렬(&Z)");
    action(Action8, "Action8", "가로정렬(&Y)");
    action(Action9, "Action9", "세로정렬(&X)");
    action(Action4, "Action4", "   도움말(&Z)");
    action(Action5, "Action5", "   &About Orvendel");
    Action2->setVisible(false);
    Action10->setVisible(false);
    Action7->setVisible(false);
    Action5->setEnabled(false);
    actNew->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    actOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    Action6->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    Action11->setIcon(style()->standardIcon(QStyle::SP_DesktopIcon));

    mnuFile = menuBar()->addMenu(QString::fromUtf8("파일(&Z)"));
    mnuFile->addActions({actNew, actOpen, Action2, Action10, Action3});
    mnuView = menuBar()->addMenu(QString::fromUtf8("보기(&X)"));
    mnuView->addActions({actFileList, actDAQList, Action6, Action11});
    mnuArrange = menuBar()->addMenu(QString::fromUtf8("윈도우 정렬(&W)"));
    mnuArrange->addActions({Action7, Action8, Action9});
    mnuHelp = menuBar()->addMenu(QString::fromUtf8("도움말(&Y)"));
    mnuHelp->addActions({Action4, Action5});
    QToolBar* tools = addToolBar("ToolBar");
    tools->setObjectName("ActionToolBar1");
    tools->setIconSize(QSize(32, 32));
    tools->addActions({actNew, actOpen});
    tools->addSeparator();
    tools->addActions({Action6, Action11});

    // The workspace: graph and spreadsheet windows live in it.
    pnlWorkspace = new QWidget(this);
    pnlWorkspace->setObjectName("pnlWorkspace");
    auto* wsLayout = new QVBoxLayout(pnlWorkspace);
    wsLayout->setContentsMargins(0, 0, 0, 0);
    wsLayout->setSpacing(0);
    lblWorkspace = new QLabel(QString::fromUtf8("DAQ 스페이스"), pnlWorkspace);
    lblWorkspace->setObjectName("lblWorkspace");
    lblWorkspace->setContentsMargins(4, 2, 4, 2);
    wsLayout->addWidget(lblWorkspace);
    LMDScrollBox1 = new QMdiArea(pnlWorkspace);
    LMDScrollBox1->setObjectName("LMDScrollBox1");
    LMDScrollBox1->setBackground(QBrush(QColor(192, 192, 192)));
    LMDScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LMDScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LMDScrollBox1->setAcceptDrops(true);
    LMDScrollBox1->viewport()->setAcceptDrops(true);
    // A scroll area gets drags and clicks through its viewport, so both the drop setting and the
    // filter belong there; eventFilter handles what arrives.
    LMDScrollBox1->viewport()->installEventFilter(this);
    wsLayout->addWidget(LMDScrollBox1, 1);
    setCentralWidget(pnlWorkspace);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(153, 153, 153));
    setPalette(pal);

    Edit1 = new QLineEdit("focus", this);
    Edit1->setObjectName("Edit1");
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1->setDirectory(QString::fromStdString(folder + "Data"));  // where the logs are saved
    // The window is kept: the name list it dropped below the typed name must not outlive its
    // closing on the workspace.
    connect(OpenDialog1, &QDialog::finished, this, [this] {
        for (QCompleter* c : OpenDialog1->findChildren<QCompleter*>())
            if (c->popup())
                c->popup()->hide();
    });
    TimerInit = new QTimer(this);
    TimerInit->setObjectName("TimerInit");
    TimerInit->setSingleShot(true);
    // Started by the first showEvent, so the window is already up when OpenCommandLineFile reads
    // its file.
    TimerInit->setInterval(100);
    connect(TimerInit, &QTimer::timeout, this, &TfrmMain::OpenCommandLineFile);

    connect(actNew, &QAction::triggered, this, &TfrmMain::actNewExecute);
    connect(actOpen, &QAction::triggered, this, &TfrmMain::actOpenExecute);
    connect(Action3, &QAction::triggered, this, &QWidget::close);
    connect(Action6, &QAction::triggered, this, &TfrmMain::NewSpread);
    connect(Action11, &QAction::triggered, this, &TfrmMain::NewGraph);
    connect(Action8, &QAction::triggered, this, &TfrmMain::TileHorizontal);
    connect(Action9, &QAction::triggered, this, &TfrmMain::TileVertical);

    // Start-up, in order.
    ReadWorkMonitor();
    // Uses WorkMonitor, which ReadWorkMonitor has just set.
    PlaceOnMonitor();
    // Parks the field outside the window, from -100 to -60 across and -100 to -80 down. It is not
    // seen there but can still take the keyboard when the workspace is clicked.
    Edit1->setGeometry(-100, -100, 40, 20);
    CreateDockedWindows();
    // The docks have to exist by now and Locals has to be loaded: SetLocalText writes the dock
    // titles and ApplyLanguage hands tables to both lists.
    Locals = std::make_unique<TAnalyserLocals>(folder);
    SetLocalText();
    ApplyLanguage();
    Action2->setEnabled(false);
    Action10->setEnabled(false);
}

// Deleting a frame also deletes the window inside it. The docks and their lists are children of
// this window and are destroyed after this body, so the borrowed rows outlive their users.
TfrmMain::~TfrmMain()
{
    // Workspace windows borrow rows of the lists, so they go first.
    for (auto it = Windows.rbegin(); it != Windows.rend(); ++it)
        if (auto* sub = qobject_cast<QMdiSubWindow*>((*it)->parentWidget()))
            delete sub;
    Windows.clear();
    // Stored under the key that ReadWorkMonitor reads at the next start. It is done here because
    // the window's geometry can still be asked for.
    TIniFile(ConfigPath).WriteInteger("Config", "WorkMonitorAnal", MonitorOfWindow());
}

void TfrmMain::ReadWorkMonitor()
{
    // Monitor 0 is used when nothing has been stored yet.
    WorkMonitor = TIniFile(ConfigPath).ReadInteger("Config", "WorkMonitorAnal", 0);
}

void TfrmMain::PlaceOnMonitor()
{
    // Without a screen the window keeps the size set in the constructor.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    std::vector<QRect> screens;
    for (QScreen* s : QGuiApplication::screens())
        screens.push_back(s->geometry());
    // The qualifier picks the free function, which this method's name would otherwise hide. It
    // gets the full area of every screen, but for the primary one also the area left free by task
    // bars.
    setGeometry(analyser::PlaceOnMonitor(WorkMonitor, screens, primary->availableGeometry()));
}

int TfrmMain::MonitorOfWindow() const
{
    // Only left edges are passed on, so the window's height on the screen plays no part in the
    // choice.
    std::vector<int> lefts;
    for (QScreen* s : QGuiApplication::screens())
        lefts.push_back(s->geometry().left());
    return app::WorkMonitorFor(geometry().left(), lefts);
}

void TfrmMain::CreateDockedWindows()
{
    // Created without a parent; setWidget below makes the dock its parent, and the dock belongs to
    // this window.
    DataFiles = new TfrmDataFiles;
    pnlDataFiles = new QDockWidget(DataFiles->windowTitle(), this);
    pnlDataFiles->setObjectName("pnlDataFiles");
    pnlDataFiles->setWidget(DataFiles);
    // Floating is left out of the features, so a panel can be closed or moved to another edge but
    // not torn off.
    pnlDataFiles->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::LeftDockWidgetArea, pnlDataFiles);
    DAQList = new TfrmDAQList;
    pnlToolDAQList = new QDockWidget(DAQList->windowTitle(), this);
    pnlToolDAQList->setObjectName("pnlToolDAQList");
    pnlToolDAQList->setWidget(DAQList);
    pnlToolDAQList->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::BottomDockWidgetArea, pnlToolDAQList);
    // Gives the corner to the bottom area, so the channel list runs the full width beneath the
    // file list.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    resizeDocks({pnlDataFiles}, {280}, Qt::Horizontal);
    resizeDocks({pnlToolDAQList}, {200}, Qt::Vertical);
    // Each action carries its own panel, which lets one handler serve both. Closing a dock only
    // hides it, so show() brings it back with its contents.
    actFileList->setData(QVariant::fromValue<QObject*>(pnlDataFiles));
    actDAQList->setData(QVariant::fromValue<QObject*>(pnlToolDAQList));
    for (QAction* a : {actFileList, actDAQList})
        connect(a, &QAction::triggered, this, [a] {
            if (auto* panel = qobject_cast<QDockWidget*>(a->data().value<QObject*>()))
                panel->show();
        });
}

void TfrmMain::SetLocalText()
{
    const TAnalyserTexts& t = Locals->Table(tsMain);
    // Adds the three leading spaces of the menu entries, so the table texts come without them.
    auto entry = [&t](QAction* a, int index, const char* builtIn) { a->setText("   " + t.Text(index, builtIn)); };
    mnuFile->setTitle(t.Text(0, "파일(&Z)"));
    mnuView->setTitle(t.Text(1, "보기(&X)"));
    mnuArrange->setTitle(t.Text(2, "윈도우 정렬(&W)"));
    mnuHelp->setTitle(t.Text(3, "도움말(&Y)"));
    entry(actNew, 4, "새로하기(&V)");
    entry(actOpen, 5, "열기(&X)");
    entry(Action2, 6, "저장하기(&Y)");
    entry(Action10, 7, "다른 이름으로 저장하기(&Z)");
    entry(Action3, 8, "종료하기(&W)");
    entry(actFileList, 9, "파일 리스트(&X)");
    // Entry 9 serves both the menu entry and the panel's title, as entry 10 does for the channel
    // list.
    pnlDataFiles->setWindowTitle(t.Text(9, "파일 리스트"));
    entry(actDAQList, 10, "DAQ 리스트");
    pnlToolDAQList->setWindowTitle(t.Text(10, "DAQ 리스트"));
    entry(Action6, 11, "스프레드(&Z)");
    entry(Action11, 12, "그래프(&Y)");
    entry(Action7, 13, "계단식 정렬(&Z)");
    entry(Action8, 14, "가로정렬(&Y)");
    entry(Action9, 15, "세로정렬(&X)");
    entry(Action4, 16, "도움말(&Z)");
    entry(Action5, 17, "&About Orvendel");
    // Entry 19 is missing from this sequence because it is the file filter, which actOpenExecute
    // reads at each opening.
    setWindowTitle(t.Text(18, "데이터 분석"));
    lblWorkspace->setText(t.Text(20, "DAQ 스페이스"));
}

void TfrmMain::ApplyLanguage()
{
    const int charset = CharsetOf(Locals->LanguageName);
    DataFiles->vst->setProperty("charset", charset);
    DAQList->vst->setProperty("charset", charset);
    // The lists have tables of their own. Workspace windows get their texts when they are created,
    // in NewSpread and NewGraph.
    DataFiles->SetLocalText(Locals->Table(tsDataFile));
    DAQList->SetLocalText(Locals->Table(tsDAQList));
}

bool TfrmMain::OpenByExtension(const QString& path)
{
    // An unknown extension returns false before the loader is called, so it passes without a
    // message.
    const TOpenKind kind = OpenKindOf(path);
    return kind != okNone && DataFiles->AddFile(kind, path);
}

void TfrmMain::OpenFiles(const QStringList& paths, int filterIndex)
{
    // The index counts from 1: filter 1 chooses the reader by extension, filter 2 reads the file
    // as a recorder file whatever its name. Any other value, 0 included, opens nothing.
    if (filterIndex != 1 && filterIndex != 2)
        return;
    for (const QString& p : paths) {
        if (filterIndex == 1)
            OpenByExtension(p);
        else
            DataFiles->AddFile(okRecorder, p);
    }
    Action2->setEnabled(true);
    Action10->setEnabled(true);
    // Once after the whole batch is enough, since Rebuild picks up all entries not listed yet.
    DAQList->Rebuild(DataFiles->Files);
}

void TfrmMain::actOpenExecute()
{
    const QStringList filters = QtFilters(Locals->Table(tsMain).Text(19, kBuiltinFilter));
    OpenDialog1->setNameFilters(filters);
    // The window is kept for its last folder.
    OpenKeptForAnswer(OpenDialog1, this, [this, filters](int rc) {
        // indexOf counts from 0 and gives -1 for an unknown filter; adding 1 turns that into 0,
        // which OpenFiles ignores. The filters are captured by value because the answer may come
        // after this method has returned.
        if (rc == QDialog::Accepted)
            OpenFiles(OpenDialog1->selectedFiles(), int(filters.indexOf(OpenDialog1->selectedNameFilter())) + 1);
    });
}

void TfrmMain::DropFiles(const QStringList& paths)
{
    // Dropped files have no filter to go by, so the extension alone decides and unknown ones are
    // passed over.
    for (const QString& p : paths)
        OpenByExtension(p);
    DAQList->Rebuild(DataFiles->Files);
}

void TfrmMain::OpenCommandLineFile()
{
    if (CommandLinePath.isEmpty())
        return;
    OpenByExtension(CommandLinePath);
    DAQList->Rebuild(DataFiles->Files);
}

void TfrmMain::actNewExecute()
{
    // Windows first: they borrow the channel list's rows and the loaded records.
    const std::vector<QWidget*> windows = Windows;
    // Walks a copy, because closing a window can lead to OnChildClose, which erases from Windows
    // and would invalidate iterators into it.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (auto* sub = qobject_cast<QMdiSubWindow*>((*it)->parentWidget()))
            sub->close();
    Windows.clear();
    // Rows go before files: recorder rows point into the records that ClearFiles releases.
    DAQList->ClearList();
    DataFiles->ClearFiles();
    Action2->setEnabled(false);
    Action10->setEnabled(false);
}

QMdiSubWindow* TfrmMain::AddWorkspaceWindow(QWidget* window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The returned frame becomes the window's parent. Tile, actNewExecute and the destructor rely
    // on this when they reach the frame through parentWidget().
    QMdiSubWindow* sub = LMDScrollBox1->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // Lets eventFilter see the frame's moves and keep it within reach.
    sub->installEventFilter(this);
    // Wide enough for the window's tool strip in the language it came in.
    sub->resize(sub->minimumSizeHint().expandedTo(QSize(520, 380)));
    // The inner window is stored, not its frame, because OnClose reports the inner window.
    Windows.push_back(window);
    sub->show();
    return sub;
}

TfrmSpread* TfrmMain::NewSpread()
{
    auto* w = new TfrmSpread;
    // The texts come before AddWorkspaceWindow, which sizes the frame from the hint that the
    // captions affect.
    w->SetLocalText(Locals->Table(tsSpread));
    w->OnClose = [this](QWidget* win) { OnChildClose(win); };
    AddWorkspaceWindow(w);
    return w;
}

TfrmGraph* TfrmMain::NewGraph()
{
    auto* w = new TfrmGraph;
    w->SetLocalText(Locals->Table(tsGraph));
    // Connected before the window is shown, so that closing it can take it out of Windows.
    w->OnClose = [this](QWidget* win) { OnChildClose(win); };
    AddWorkspaceWindow(w);
    return w;
}

void TfrmMain::OnChildClose(QWidget* window)
{
    const auto it = std::find(Windows.begin(), Windows.end(), window);
    // A window no longer in the list is ignored, so a notice that comes after Windows was cleared
    // does no harm.
    if (it != Windows.end())
        Windows.erase(it);
}

void TfrmMain::Tile(const std::vector<QRect>& rects)
{
    // Pairs rectangles with windows in creation order and stops at the shorter of the two lists.
    for (size_t i = 0; i < rects.size() && i < Windows.size(); ++i)
        if (auto* sub = qobject_cast<QMdiSubWindow*>(Windows[i]->parentWidget())) {
            // A maximised or minimised window has to return to its normal state first for the
            // tile's rectangle to apply.
            sub->showNormal();
            sub->setGeometry(rects[i]);
        }
}

void TfrmMain::TileHorizontal()
{
    // The viewport is the visible part of the workspace, without scroll bars, so the tiles fill
    // just what can be seen.
    const QSize size = LMDScrollBox1->viewport()->size();
    Tile(analyser::TileHorizontal(int(Windows.size()), size.width(), size.height()));
}

void TfrmMain::TileVertical()
{
    const QSize size = LMDScrollBox1->viewport()->size();
    Tile(analyser::TileVertical(int(Windows.size()), size.width(), size.height()));
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // A window is shown again after each hiding; the flag makes sure the command line's file is
    // opened only once.
    if (!FShown) {
        FShown = true;
        TimerInit->start();
    }
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    QMainWindow::closeEvent(e);
}

// Watches two kinds of object: the workspace viewport, for file drops and clicks, and the frames
// of workspace windows, for moves. Returning true ends an event here; the rest goes on to its
// receiver.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LMDScrollBox1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* d = static_cast<QDragEnterEvent*>(event);
            // Only drags with URLs are taken; a channel drag carries none and passes on.
            if (d->mimeData()->hasUrls()) {
                d->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(event);
            QStringList paths;
            // Links that are not local files are left out. If no path remains, the drop is not
            // consumed.
            for (const QUrl& u : d->mimeData()->urls())
                if (u.isLocalFile())
                    paths << u.toLocalFile();
            if (!paths.isEmpty()) {
                DropFiles(paths);
                d->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
            // Takes the keyboard away from the lists, so their trees stop scrolling with the
            // wheel. The press is not consumed and still reaches the workspace.
            if (Edit1->isEnabled())
                Edit1->setFocus();
            break;
        default: break;
        }
    } else if (event->type() == QEvent::Move) {
        // A window moved out of the workspace keeps its top edge and one pixel column in view.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(watched)) {
            QPoint p = sub->pos();
            if (p.y() < 0)
                p.setY(0);
            // For a frame 520 wide, x = -520 is just out of view and becomes -519, which leaves
            // one column to grab.
            if (p.x() <= -sub->width())
                p.setX(1 - sub->width());
            // move() sends another Move event, which comes back through here. The corrected
            // position passes both tests unchanged, so the chain ends there.
            if (p != sub->pos())
                sub->move(p);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace vqx::analyser
