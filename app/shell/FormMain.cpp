#include "FormMain.h"

#include "ClsDaqMM.h"
#include "FormMainTables.h"

#include "BuiltinTexts.h"
#include "ClsValueList.h"
#include "Clsprojectfile.h"
#include "CommandLine.h"
#include "FormProject.h"
#include "FormProjectList.h"
#include "FormSetName.h"
#include "ClsPackageMode.h"
#include "ClsTrayIcons.h"
#include "FormPrevReport.h"
#include "FileFilter.h"
#include "FormShellDialogs.h"
#include "Formruilist.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "FormDAQList.h"
#include "FormGenRule.h"
#include "FormIOList.h"
#include "FormRegister.h"
#include "FormSplash.h"
#include "Formmsg.h"
#include "Formmessages.h"
#include "OpenForAnswer.h"
#include "ProgramFolder.h"
#include "RunControl.h"
#include "WorkerThread.h"

#include <QActionGroup>
#include <QBuffer>
#include <QApplication>
#include <QPushButton>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMoveEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cerrno>
#include <signal.h>
#include <sstream>
#include <utility>

namespace vqx::app {

using namespace mainwin;

namespace {

const char* const kTraceFile = "FormMain";

// "Caption|*.ext" filters of the language files become Qt's "Caption" form.
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out.isEmpty() ? filter : out.join(";;");
}

// The folder a file window opens in. Without one (a new project, a first start, a folder since
// removed) the window would list the drives, and a name typed there would be taken in "/".
QString StartFolder(const QString& dir)
{
    if (!dir.isEmpty() && QFileInfo(dir).isDir())
        return dir;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// Opens a file window on owner without waiting; done gets the chosen file, or an empty name,
// after the window has closed (it may reset the whole project).
void OpenFileWindow(QWidget* owner, const char* name, bool save, bool confirmOverwrite, const QString& title,
                    const QString& filter, const QString& dir, const QString& file,
                    std::function<void(const QString&)> done)
{
    auto* d = new QFileDialog(owner);
    d->setObjectName(name);
    if (save) {
        d->setAcceptMode(QFileDialog::AcceptSave);
        d->setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    } else {
        d->setFileMode(QFileDialog::ExistingFile);
    }
    d->setWindowTitle(title);
    d->setNameFilter(QtFilter(filter));
    d->setDirectory(StartFolder(dir));
    if (save)
        d->selectFile(file);
    OpenForAnswer(d, owner, [d, save, done = std::move(done)](int rc) {
        const QStringList files = d->selectedFiles();
        if (done)
            done(rc == QDialog::Accepted && !files.isEmpty()
                     ? (save ? WithFilterExtension(files.first(), d->selectedNameFilter()) : files.first())
                     : QString());
    });
}

// Sizes the docks keep whatever the operator drags.
constexpr QSize kToolDockMin(170, 110);
constexpr QSize kWorkSpaceMin(320, 200);

// The tabs of docked panels show their whole caption: a tab bar a dock site makes scrolls
// rather than cutting its texts short. The site hands out its tab bars again, set to cut, each
// time it lays out its docks, so they are looked at after every layout.
class TWholeTabTexts : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* site, QEvent* e) override
    {
        if (e->type() == QEvent::ChildPolished || e->type() == QEvent::LayoutRequest)
            for (QTabBar* bar : site->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
                if (bar->elideMode() != Qt::ElideNone || !bar->usesScrollButtons()) {
                    bar->setElideMode(Qt::ElideNone);
                    bar->setUsesScrollButtons(true);
                }
        return false;
    }
};

// Calls back when a mouse button comes up on the dock site: the end of a drag of a separator.
class TSeparatorDragEnd : public QObject {
public:
    TSeparatorDragEnd(QObject* parent, std::function<void()> ended) : QObject(parent), FEnded(std::move(ended)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease)
            FEnded();
        return false;
    }

private:
    std::function<void()> FEnded;
};

// File drops on the main window open the first dropped file as a project.
class TDropTarget : public QObject {
public:
    TDropTarget(TfrmMain* owner) : QObject(owner), FOwner(owner) { setObjectName("DropTextTarget1"); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::DragEnter) {
            auto* d = static_cast<QDragEnterEvent*>(e);
            if (d->mimeData()->hasUrls()) {
                d->acceptProposedAction();
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            const QList<QUrl> urls = d->mimeData()->urls();
            if (!urls.isEmpty() && urls.first().isLocalFile()) {
                // Like the open commands, a drop opens nothing while a connection is up.
                if (FOwner->RunControl->ConnectPhase != 0 || FOwner->findChild<QAction*>("actConnect")->isChecked())
                    return true;
                FOwner->OpenProjectFile(urls.first().toLocalFile());
                d->acceptProposedAction();
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    TfrmMain* FOwner;
};

}  // namespace

// ---------------------------------------------------------------- construction (FormCreate)

TfrmMain::TfrmMain(const QStringList& args, QWidget* parent) : QMainWindow(parent)
{
    setObjectName("TfrmMain");
    setWindowTitle("Loading...");
    setMinimumSize(800, 600);
    resize(1054, 748);
    ProgramFolder = QString::fromStdString(vqx::ProgramFolder());
    CommandLinePath = GetCommandLinePath(args);
    RunHost = MakeRunHost();
    RunControl = std::make_unique<TRunControl>(*RunHost);
    ProjectHost = MakeProjectHost();
    Projects = std::make_unique<TProjectCommands>(*ProjectHost);

    AskChoice = [this](const QString& html, const QString& ok, const QString& cancel, const QString& third,
                       TAnswer<int> done) {
        OpenMsgChoice(html.toStdString(), ok.toStdString(), cancel.toStdString(), 3, 0, third.toStdString(), this,
                      std::move(done));
    };
    AskSaveFileName = [this](const QString& title, const QString& filter, const QString& dir, const QString& name,
                             TAnswer<const QString&> done) {
        OpenFileWindow(this, "SaveDialog1", true, !FSaveNoConfirm, title, filter, dir, name, std::move(done));
    };
    AskOpenFileName = [this](const QString& title, const QString& filter, const QString& dir,
                             TAnswer<const QString&> done) {
        OpenFileWindow(this, "OpenDialog1", false, false, title, filter, dir, {}, std::move(done));
    };
    AskName = [this](const QString& caption, const QString& label, const QString& ok, const QString& cancel,
                     const QString& name, TAnswer<const QString&> done) {
        auto* d = new TfrmSetName(this);
        d->SetTexts(caption, label, ok, cancel);
        d->SetName(name);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            if (rc == QDialog::Accepted && !d->Name().isEmpty() && done)
                done(d->Name());
        });
    };
    ProjectList = new TfrmProjectList(ProgramFolder, this);
    OpenDocument = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    ShowNotify = [this](const QString& text, const QString& button) {
        OpenMsgNotify(text.toStdString(), button.toStdString(), this);
    };
    ShowStayingNotify = [](const QString& text, std::function<void()> answered) {
        OpenMsgNotify(MsgPlainText(text.toStdString()), "OK", nullptr, std::move(answered));
    };
    {
        const QString platform = QGuiApplication::platformName();
        HasScreen = platform != "offscreen" && platform != "minimal";
    }

    // 1 - 5
    QApplication::setOverrideCursor(Qt::BusyCursor);
    LoadSettings();
    PlaceOnMonitor();

    ActionManager1 = new QObject(this);
    ActionManager1->setObjectName("ActionManager1");
    TimerInit = new QTimer(this);
    TimerInit->setObjectName("TimerInit");
    TimerInit->setInterval(5);
    TimerInit->setSingleShot(true);
    connect(TimerInit, &QTimer::timeout, this, &TfrmMain::TimerInitTimer);
    TimerConnectStatus = new QTimer(this);
    TimerConnectStatus->setObjectName("TimerConnectStatus");
    TimerConnectStatus->setInterval(200);
    TimerLogElasped = new QTimer(this);
    TimerLogElasped->setObjectName("TimerLogElasped");
    connect(TimerConnectStatus, &QTimer::timeout, this, [this] { RunControl->ConnectStatusTick(); });
    connect(TimerLogElasped, &QTimer::timeout, this, [this] { RunControl->LogElapsedTick(); });
    TimerFileOpenDoIt = new QTimer(this);
    TimerFileOpenDoIt->setObjectName("TimerFileOpenDoIt");
    TimerFileOpenDoIt->setInterval(10);
    TimerFileOpenDoIt->setSingleShot(true);
    connect(TimerFileOpenDoIt, &QTimer::timeout, this, [this] { RunControl->RunModeTick(); });
    TimerCloseWait = new QTimer(this);
    TimerCloseWait->setObjectName("TimerCloseWait");
    TimerCloseWait->setInterval(1000);
    TimerCloseWait->setSingleShot(true);
    connect(TimerCloseWait, &QTimer::timeout, this, &TfrmMain::TimerCloseWaitTimer);

    // The focus sink sits behind the dock site.
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(0, 0, 1, 1);
    Edit1->lower();

    // The dock site with the first workspace.
    LMDDockSite1 = new QMainWindow(nullptr);
    LMDDockSite1->setObjectName("LMDDockSite1");
    LMDDockSite1->installEventFilter(new TWholeTabTexts(LMDDockSite1));
    // A right column the operator dragged to a width is that width from then on, owed nothing.
    LMDDockSite1->installEventFilter(new TSeparatorDragEnd(LMDDockSite1, [this] {
        QDockWidget* right = Dock("pnlToolSupportDev");
        if (FRightSeen > 0 && right && !right->isFloating() && right->isVisible())
            FRightSeen = right->width();
    }));
    LMDDockSite1->setDockOptions(QMainWindow::AllowTabbedDocks | QMainWindow::AnimatedDocks);
    LMDDockSite1->setDockNestingEnabled(true);
    // Tool panels take the full height at the sides; the workspaces and lists share the middle.
    LMDDockSite1->setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    LMDDockSite1->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    LMDDockSite1->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    LMDDockSite1->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    LMDDockSite1->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setCentralWidget(LMDDockSite1);
    WorkSpaceSite = new QMainWindow(nullptr);
    WorkSpaceSite->setObjectName("WorkSpaceSite");
    WorkSpaceSite->installEventFilter(new TWholeTabTexts(WorkSpaceSite));
    WorkSpaceSite->setDockOptions(QMainWindow::AllowTabbedDocks);
    WorkSpaceSite->setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    WorkSpaceSite->setMinimumSize(kWorkSpaceMin);
    LMDDockSite1->setCentralWidget(WorkSpaceSite);
    pnlDAQSpace = new QDockWidget(QString::fromUtf8("DAQ 스페이스"), WorkSpaceSite);
    pnlDAQSpace->setObjectName("pnlDAQSpace");
    pnlDAQSpace->setProperty("tag", 1);
    pnlDAQSpace->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    pnlWorkSpace = new TGradientPanel(pnlDAQSpace);
    pnlWorkSpace->setObjectName("pnlWorkSpace");
    LMDScrollBox1 = new TScrollBox(pnlWorkSpace);
    LMDScrollBox1->setObjectName("LMDScrollBox1");
    auto* wsLay = new QVBoxLayout(pnlWorkSpace);
    wsLay->setContentsMargins(0, 0, 0, 0);
    wsLay->addWidget(LMDScrollBox1);
    pnlDAQSpace->setWidget(pnlWorkSpace);
    WorkSpaceSite->addDockWidget(Qt::TopDockWidgetArea, pnlDAQSpace);
    pnlDAQSpace->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pnlDAQSpace, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pnlDAQSpaceHeaderPopup(pnlDAQSpace, p); });
    LMDScrollBox1->installEventFilter(this);
    LMDScrollBox1->Canvas()->installEventFilter(this);
    pnlWorkSpace->installEventFilter(this);
    HostBox = LMDScrollBox1;

    BuildMenus();

    TimeTool = std::make_unique<TVqxTimeTool>(ProgramFolder.toStdString(), Act("actTimeUtil"));
    TimeTool->Owner = this;
    TcpServer = std::make_unique<TDAQtcpServer>(ProgramFolder.toStdString());
    WizardAddon = std::make_unique<TPrjWizardAddon>(ProgramFolder.toStdString());
    WizardAddon->OpenTemplate = [this](std::function<void(int)> done) {
        auto* d = new TfrmProjectNew(this);
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) { done(rc == QDialog::Accepted ? d->Choice() : -1); });
    };
    Wizard = WizardAddon.get();
    connect(this, &TfrmMain::RuiLanguage, this, [this](int, pugi::xml_node node) {
        if (TimeTool)
            TimeTool->SetLanguage(node);
    });

    // 6 - 7: language tables, then the language menu (which loads the configured language).
    Locals = std::make_unique<TClsLocals>(ProgramFolder.toStdString());
    BuildLanguageMenu(Locals->LanguageName);

    // 8 - 12
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName("TrayIcon");
    TrayIcon->setContextMenu(PopupMenuTray);
    TrayIcon->setIcon(QApplication::windowIcon());
    TrayIconSet = new TTrayIcons(TrayIcon, this);
    TrayIcons = TrayIconSet;
    TrayIconSet->ShowStill(0);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            actRestoreExecute();
    });
    Act("actLogin")->setEnabled(false);
    Act("actLogin")->setVisible(false);
    Act("actUpdate")->setVisible(QFileInfo::exists(ProgramFolder + "Ostrevel"));
    Act("actSetUser")->setEnabled(false);
    Act("actSetUser")->setVisible(false);
    Act("actAddFavriot")->setVisible(false);

    // 14 - 16
    CreatePanels();
    WorkSpaces = std::make_unique<TWorkSpaceManager>(WorkSpaceSite, LMDScrollBox1);
    WatchWorkspace(pnlDAQSpace);
    connect(WorkSpaceSite, &QMainWindow::tabifiedDockWidgetActivated, this, [this](QDockWidget*) {
        QTimer::singleShot(0, this, &TfrmMain::LMDDockSite1Change);
    });

    Project->WorkSpaces = WorkSpaces.get();
    Project->Schedule.Tell = [this](int level, const std::string& text) { Status(level, Q(text)); };
    Project->Tell = Project->Schedule.Tell;
    Project->CurrentBox = LMDScrollBox1;
    Project->OnFormMoved = TClosure<void(QWidget*)>(
        [](void* self, QWidget* form) { static_cast<TfrmMain*>(self)->OnRuiFormMoved(form); }, this);

    DropTextTarget1 = new TDropTarget(this);
    setAcceptDrops(true);
    installEventFilter(DropTextTarget1);

    TimerInit->start();
}

TfrmMain::~TfrmMain()
{
    // FormDestroy
    if (!Destroying) {
        Destroying = true;
        SaveSettings();
    }
    Vqx_HideSplash();
    ProjectFile.reset();
    // Screens go before the workspaces that hold their windows.
    if (Project)
        Project->ClearProject();
    RunUI.reset();
    // At the end the package's plug-ins go with the others.
    if (MySystem && MySystem->Manager)
        MySystem->Manager->XprMgr = nullptr;
    // The add-ons go while the language and the window they were given still exist.
    TimeTool.reset();
    TcpServer.reset();
    // Closed without the close query: the panels (and the plug-ins of the tree, which hold the
    // trace sender and the language nodes) go before the objects they use.
    FreePanels();
    TrayIcons = nullptr;
    delete TrayIconSet;
    TrayIconSet = nullptr;
    delete TrayIcon;
    TrayIcon = nullptr;
    WorkSpaces.reset();
    Locals.reset();
    ProjectFile.reset();
    Trace.reset();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

QAction* TfrmMain::Act(const char* name) const
{
    return ActionManager1->findChild<QAction*>(name);
}

QDockWidget* TfrmMain::Dock(const char* name) const
{
    return LMDDockSite1->findChild<QDockWidget*>(name);
}

void TfrmMain::BuildMenus()
{
    auto u = [](const char* s) { return QString::fromUtf8(s); };

    auto* bar = new QMenuBar(this);
    bar->setObjectName("amMainBar");
    setMenuBar(bar);
    const char* const menuNames[6] = {"mnuFile", "mnuView", "mnuRun", "mnuTools", "mnuWindow", "mnuHelp"};
    const char* const menuCaptions[6] = {"파일", "보기", "실행", "도구", "창", "도움말"};
    for (int i = 0; i < 6; ++i) {
        topMenus[i] = bar->addMenu(u(menuCaptions[i]));
        topMenus[i]->setObjectName(menuNames[i]);
    }
    atbMain = new QToolBar(this);
    atbMain->setObjectName("atbMain");
    atbMain->setMovable(false);
    addToolBar(Qt::TopToolBarArea, atbMain);
    PopupMenuTray = new QMenu(this);
    PopupMenuTray->setObjectName("PopupMenuTray");
    PopupActionBar1 = new QMenu(this);
    PopupActionBar1->setObjectName("PopupActionBar1");
    mnuLanguage = new QMenu(this);
    mnuLanguage->setObjectName("mnuLanguage");

    // One place per TPlace bit, in bit order.
    QWidget* const places[kPlaces] = {topMenus[0], topMenus[1], topMenus[2], topMenus[3],    topMenus[4],
                                      topMenus[5], atbMain,     PopupMenuTray, PopupActionBar1};
    for (const TActionSpec& spec : kActions) {
        auto* a = new QAction(u(spec.Caption), ActionManager1);
        a->setObjectName(spec.Name);
        if (*spec.Shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(spec.Shortcut)));
        a->setCheckable(spec.Checkable);
        a->setVisible(spec.Visible);
        if (spec.Tag >= 0)
            a->setData(spec.Tag);
        if (spec.Slot)
            connect(a, &QAction::triggered, this, spec.Slot);
        for (int i = 0; i < kPlaces; ++i) {
            if (!(spec.Places & (1u << i)))
                continue;
            if (spec.SeparatorBefore & (1u << i)) {
                if (auto* m = qobject_cast<QMenu*>(places[i]))
                    m->addSeparator();
                else
                    atbMain->addSeparator();
            }
            places[i]->addAction(a);
        }
    }
    auto* logModes = new QActionGroup(ActionManager1);
    logModes->setObjectName("LogSaveModes");
    logModes->addAction(Act("actLogBuffer"));
    logModes->addAction(Act("actLogFile"));
    Act("actLogBuffer")->setChecked(true);
    Act("Action12")->setChecked(true);
    for (const char* n : {"actConnect", "actDAQRun", "actDAQLog", "actLogView"})
        Act(n)->setEnabled(false);

    // The tray's language-file entry sits between the run commands and exit.
    auto* langFile = new QMenu(u("언어파일"), PopupMenuTray);
    langFile->setObjectName("miLocalFile");
    QAction* exportCsv = langFile->addAction(u("CSV로 저장하기"));
    exportCsv->setObjectName("miLocalExportCSV1");
    connect(exportCsv, &QAction::triggered, this, &TfrmMain::miLocalExportCSV1Click);
    langFile->addAction(u("CSV -> XML 변환하기"))->setObjectName("miLocalImportCSV1");
    PopupMenuTray->insertMenu(Act("actExit"), langFile);
    PopupMenuTray->insertSeparator(Act("actExit"));

    pm1 = new QMenu(this);
    pm1->setObjectName("pm1");
    auto addWs = [this](const char* name, const char* caption, void (TfrmMain::*slot)()) {
        QAction* a = pm1->addAction(QString::fromLatin1(caption));
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
    };
    addWs("AddWorkSpace2", "Add WorkSpace", &TfrmMain::AddWorkSpace1Click);
    addWs("DelWorkSpace2", "Del WorkSpace", &TfrmMain::DelWorkSpace1Click);
    addWs("ReName2", "ReName", &TfrmMain::ReName1Click);

    // Hints not set on their own are left to the action, which takes its caption trimmed: they
    // follow every language switch.
}

QDockWidget* TfrmMain::AddDock(const char* name, const QString& caption, Qt::DockWidgetArea area, QWidget* content)
{
    auto* d = new QDockWidget(caption, LMDDockSite1);
    d->setObjectName(name);
    d->setWidget(content);
    // No separator drag and no squeeze of the window takes a panel below a usable size.
    d->setMinimumSize(kToolDockMin);
    LMDDockSite1->addDockWidget(area, d);
    FToolDocks << d;
    return d;
}

// ---------------------------------------------------------------- settings and placement

void TfrmMain::LoadSettings()
{
    Settings.Load((ProgramFolder + "config.ini").toStdString());
}

void TfrmMain::SaveSettings()
{
    std::vector<int> lefts;
    for (QScreen* s : QGuiApplication::screens())
        lefts.push_back(s->geometry().left());
    Settings.WorkMonitor = WorkMonitorFor(geometry().left(), lefts);
    if (!Settings.Save((ProgramFolder + "config.ini").toStdString())) {
        TRACE_PLACE("TfrmMain::SaveSettings", kTraceFile);
        TraceMessage(2, "config.ini cannot be written in %s", ProgramFolder.toLocal8Bit().constData());
    }
}

QRect FrameFitGeometry(const QRect& available, const QMargins& frame, const QSize& minSize)
{
    const QRect client = available.marginsRemoved(frame);
    return QRect(client.topLeft(), client.size().expandedTo(minSize));
}

void TfrmMain::PlaceOnMonitor()
{
    FitFrameToScreen();
}

void TfrmMain::FitFrameToScreen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screens.size() > 1 && Settings.WorkMonitor >= 0 && Settings.WorkMonitor < screens.size())
        screen = screens[Settings.WorkMonitor];
    if (!screen)
        return;
    // The screen's work area already leaves out the desktop's panels on this platform. The
    // frame is known once the window manager has framed the window; until then it reads 0.
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    const QRect available = screen->availableGeometry();
    resize(FrameFitGeometry(available, margins, minimumSize()).size());
    // A move places the frame, not the client, so the title bar stays on the screen.
    move(available.topLeft());
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!e->spontaneous()) {
        // The window manager adds its frame after the first show; the next moves correct for it.
        FFrameFits = 3;
        QTimer::singleShot(0, this, &TfrmMain::FitFrameToScreen);
        // Some window managers frame the window without moving its client: look once more.
        QTimer::singleShot(500, this, [this] {
            if (QScreen* s = screen(); s && !isMaximized() && !s->availableGeometry().contains(frameGeometry()))
                FitFrameToScreen();
            FFrameFits = 0;  // from now on the window goes where the operator drags it
            FitLeftTabs();   // the framed window has its final size
        });
    }
}

void TfrmMain::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    if (FFrameFits <= 0 || isMaximized() || isMinimized() || isFullScreen())
        return;
    QScreen* s = screen();
    if (s && !s->availableGeometry().contains(frameGeometry())) {
        --FFrameFits;
        QTimer::singleShot(0, this, &TfrmMain::FitFrameToScreen);
    }
}

// ---------------------------------------------------------------- panels

void TfrmMain::CreatePanels()
{
    Messages = new TfrmMessages;
    Prop = new TfrmProp;
    // The screen host probes its catalogue before the panels are wired to it; a package has none.
    if (!StartsPackage()) {
        RunUI = std::make_unique<TRunUI>(this, (ProgramFolder + "Plugin/").toStdString());
        RunUI->HostControl = LMDScrollBox1->Canvas();
    }
    Project = new TfrmProject;
    IOList = new vqx::daq::TfrmIOList;
    RUIList = new TfrmRUIList;
    DAQList = new vqx::daq::TfrmDAQList;
    DAQLink = DAQList;
    MySystem = new TfrmMySystem;
    Register = new TfrmRegister;
    WireLists();

    QWidget* content[] = {Project, MySystem, DAQList, Prop, IOList, Register, RUIList, Messages};
    const Qt::DockWidgetArea areas[] = {Qt::LeftDockWidgetArea,  Qt::LeftDockWidgetArea,   Qt::BottomDockWidgetArea,
                                        Qt::RightDockWidgetArea, Qt::BottomDockWidgetArea, Qt::RightDockWidgetArea,
                                        Qt::LeftDockWidgetArea,  Qt::BottomDockWidgetArea};
    for (int i = 0; i < 8; ++i) {
        QDockWidget* d = AddDock(kDocks[i].Dock, MainText(kDocks[i].MainText), areas[i], content[i]);
        content[i]->show();
        Act(kDocks[i].ViewAction)->setData(QVariant::fromValue<QObject*>(d));
    }
    // Tree panels share the left column; the catalogue sits above the property panel, so that a
    // pick in it can show its description without covering itself; the lists share the bottom.
    LMDDockSite1->tabifyDockWidget(Dock("pnlToolProject"), Dock("pnlToolMySystem"));
    LMDDockSite1->tabifyDockWidget(Dock("pnlToolProject"), Dock("pnlToolRui"));
    LMDDockSite1->splitDockWidget(Dock("pnlToolSupportDev"), Dock("pnToolProp"), Qt::Vertical);
    LMDDockSite1->tabifyDockWidget(Dock("pnlToolMessage"), Dock("pnlToolIOList"));
    LMDDockSite1->tabifyDockWidget(Dock("pnlToolMessage"), Dock("pnlToolDAQList"));
    Dock("pnlToolMySystem")->raise();
    Dock("pnlToolMessage")->raise();
    ArrangeDocks();

    Trace = std::make_unique<TWzTrace>(Messages->Receiver());
    // Device plug-ins get the same sender through the tree (PD_SET_TRACE).
    MySystem->Editor->TraceRecord.Trace = Trace.get();
}

// The IO list, the DAQ list and the panels around them.
void TfrmMain::WireLists()
{
    using vqx::daq::TfrmDAQList;
    using vqx::daq::TfrmIOList;
    IOList->OnAddDAQTag = TfrmIOList::TTagEvent::Of<&TfrmDAQList::AddTag>(DAQList);
    IOList->OnDelDAQTag = TfrmIOList::TTagEvent::Of<&TfrmDAQList::DeleteTag>(DAQList);
    IOList->OnShowDevice = TfrmIOList::TShowDeviceEvent::Of<&TfrmProp::ShowDeviceInfo>(Prop);
    DAQList->IOList = IOList;
    DAQList->OnTagsChanged = TfrmDAQList::TNotify::Of<&TfrmIOList::RefreshUsable>(IOList);
    DAQList->OnModified =
        TfrmDAQList::TModified([](void* m, void* sender) { static_cast<TfrmMain*>(m)->SetModified(sender); }, this);
    DAQList->RunUI = RunUI.get();
    DAQList->SetPropertyGrid(Prop->ValueList(), Prop->DeviceEdit());
    DAQList->ProjectInfo = [this]() -> void* { return Project ? Project->GetProjectInfo() : nullptr; };
    // The save dialog runs here, on the main thread, never on the log thread.
    DAQList->Log.AskSaveFileName = [this](const QString& title, const QString& filter, const QString& dir,
                                          const QString& name, TAnswer<const QString&> done) {
        if (!AskSaveFileName) {
            done(QString());
            return;
        }
        // The log asks its own question before it replaces a file; the window reads the flag as it opens.
        FSaveNoConfirm = true;
        AskSaveFileName(title, filter, dir, name, std::move(done));
        FSaveNoConfirm = false;
    };
    DAQList->Log.Tell = [this](int level, const std::string& text) { Status(level, Q(text)); };
    // A log that runs names its project in the note a start after a crash reads.
    DAQList->Log.ProjectPath = [this] { return ProjectFile ? ProjectFile->FileName() : std::string(); };
    // Deleting units lets go of what they hold: the log's kept samples are asked about first.
    MySystem->AskKeptSamples = [this](std::function<void(bool)> done) {
        if (DAQList)
            DAQList->AskKeptSamplesBeforeDelete(std::move(done));
        else
            done(true);
    };
    MySystem->Editor->IOTree = static_cast<IDAQTree*>(DAQList);
    // The device tree's unit reports reach the IO list while it exists.
    MySystem->Editor->OnIOListView = TUnitIOListEvent(
        [](void* m, TLinkData* link, int remove, void* io) {
            if (auto* w = static_cast<TfrmMain*>(m); w->IOList)
                w->IOList->OnUnitIOList(link, remove, io);
        },
        this);
    Project->RunNameRuleDialog = [this](TProjectInfo& info, std::function<void()> changed) {
        // The window belongs to the project panel: it goes, unanswered, with the panel.
        auto* dlg = new vqx::daq::TfrmGenRule(Project);
        dlg->SetLocalText(Locals->Table(ltProject));
        dlg->SetProjectInfo(&info);
        OpenForAnswer(dlg, this, [this, info = &info, changed = std::move(changed)](int rc) {
            if (rc != QDialog::Accepted || !Project || Project->GetProjectInfo() != info)
                return;  // the project changed meanwhile
            if (info->DataFolder.empty() && ShowNotify)
                ShowNotify(Q(Locals->Text(ltProject, 34, "Choose the data folder.")), "OK");
            if (changed)
                changed();
        });
    };
}

void TfrmMain::ArrangeDocks()
{
    const int w = std::max(width(), minimumWidth()), h = std::max(height(), minimumHeight());
    LMDDockSite1->resizeDocks({Dock("pnlToolMySystem"), Dock("pnlToolSupportDev")},
                              {std::max(200, w * 17 / 100), std::max(240, w * 21 / 100)},
                              Qt::Horizontal);
    LMDDockSite1->resizeDocks({Dock("pnlToolSupportDev"), Dock("pnToolProp")}, {h * 45 / 100, h * 55 / 100},
                              Qt::Vertical);
    LMDDockSite1->resizeDocks({Dock("pnlToolMessage")}, {std::max(kToolDockMin.height(), h * 24 / 100)},
                              Qt::Vertical);
    // The site lays the new sizes out first; the left tabs then take what they need. The right
    // column has its share again: nothing is owed to it.
    FRightLent = 0;
    FRightSeen = 0;
    QTimer::singleShot(0, this, &TfrmMain::FitLeftTabs);
}

void TfrmMain::FitLeftTabs()
{
    QDockWidget* project = Dock("pnlToolProject");
    QDockWidget* right = Dock("pnlToolSupportDev");
    if (!project || project->isFloating() || !WorkSpaceSite)
        return;
    // A narrower window squeezes the right column too, and a wider one may take a little of it
    // again as the site shares out the new width: what a resize took is owed to the right column
    // like the tabs' loan. (The operator's drags set the width seen, so they are never owed.)
    const bool rightShown = right && !right->isFloating() && right->isVisible();
    if (rightShown && FRightSeen > 0 && width() != FWidthSeen && right->width() < FRightSeen)
        FRightLent += FRightSeen - right->width();
    int rightAsked = rightShown ? right->width() : 0;
    FWidthSeen = width();
    for (QTabBar* bar : LMDDockSite1->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        bool left = false;
        for (int i = 0; i < bar->count(); ++i)
            left = left || bar->tabText(i) == project->windowTitle();
        if (!left || !bar->isVisible())
            continue;
        // Tabs on the side lie along the column: the width they need across is their length.
        const bool side = LMDDockSite1->tabPosition(Qt::LeftDockWidgetArea) == QTabWidget::West;
        const int need = side ? bar->sizeHint().height() : bar->sizeHint().width();
        int middleLeast = WorkSpaceSite->minimumSize().width();
        QList<QDockWidget*> column;
        int have = 0;
        for (QDockWidget* d : LMDDockSite1->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) {
            if (d->isFloating() || !d->isVisibleTo(LMDDockSite1))
                continue;
            if (LMDDockSite1->dockWidgetArea(d) == Qt::BottomDockWidgetArea) {
                middleLeast = std::max(middleLeast, d->minimumSizeHint().expandedTo(d->minimumSize()).width());
            } else if (LMDDockSite1->dockWidgetArea(d) == Qt::LeftDockWidgetArea) {
                column << d;  // a panel behind a tab keeps an old width: all take the column's
                if (!d->visibleRegion().isEmpty())
                    have = d->width() + (side ? bar->width() : 0);
            }
        }
        const int shortfall = need - have;
        const int middleKeeps = std::max(middleLeast, width() / 2);  // the workspaces stay the main area
        const bool rightDocked = right && !right->isFloating() && right->isVisible();
        if (have <= 0)
            continue;
        if (shortfall <= 0) {
            // The captions fit across; a wider window gives the right column back what the tabs
            // took from it.
            const int back = rightDocked ? std::clamp(WorkSpaceSite->width() - middleKeeps, 0, FRightLent) : 0;
            if (!side && back <= 0)
                continue;
            if (side)
                LMDDockSite1->setTabPosition(Qt::LeftDockWidgetArea, QTabWidget::North);
            QList<int> widths(column.size(), have);
            if (back > 0) {
                FRightLent -= back;
                column << right;
                widths << right->width() + back;
                rightAsked = right->width() + back;
            }
            LMDDockSite1->resizeDocks(column, widths, Qt::Horizontal);
            continue;
        }
        // The middle gives what it has above what it keeps, then the right column down to its own;
        // all widths are asked for at once, so the site never works from a half-done layout.
        const int fromMiddle = std::clamp(WorkSpaceSite->width() - middleKeeps, 0, shortfall);
        const int fromRight =
            rightDocked ? std::clamp(right->width() - std::max(kToolDockMin.width(), right->minimumSizeHint().width()),
                                     0, shortfall - fromMiddle)
                        : 0;
        if (fromMiddle + fromRight < shortfall) {
            // No room for the captions across a window this narrow: the tabs go to the column's side.
            if (!side)
                LMDDockSite1->setTabPosition(Qt::LeftDockWidgetArea, QTabWidget::West);
            continue;
        }
        if (side)
            LMDDockSite1->setTabPosition(Qt::LeftDockWidgetArea, QTabWidget::North);
        QList<int> widths(column.size(), have + fromMiddle + fromRight);
        // What the middle has beyond the tabs' need goes back to the right column if it is owed.
        const int back =
            rightDocked && fromRight == 0 ? std::clamp(WorkSpaceSite->width() - middleKeeps - fromMiddle, 0, FRightLent) : 0;
        if (fromRight > 0 || back > 0) {
            FRightLent += fromRight - back;
            rightAsked = right->width() - fromRight + back;
            column << right;
            widths << rightAsked;
        }
        LMDDockSite1->resizeDocks(column, widths, Qt::Horizontal);
    }
    FRightSeen = rightAsked;
}

void TfrmMain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // The site shares out the new width first; the left tabs then take back what they need.
    QTimer::singleShot(0, this, &TfrmMain::FitLeftTabs);
}

namespace {

template <class T>
void FreePanel(T*& panel)
{
    delete panel;
    panel = nullptr;
}

}  // namespace

void TfrmMain::FreePanels()
{
    if (Project) {
        Project->Grid = nullptr;
        Project->CaptionEdit = nullptr;
    }
    if (RunUI)
        RunUI->ForgetGrid();
    FreePanel(Messages);
    FreePanel(Prop);
    FreePanel(Project);
    FreePanel(IOList);
    FreePanel(RUIList);
    if (DAQLink == static_cast<IDAQList*>(DAQList))
        DAQLink = nullptr;
    FreePanel(DAQList);
    FreePanel(MySystem);
    FreePanel(Register);
}

void TfrmMain::ShowToolPanel()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (a)
        ShowDock(qobject_cast<QDockWidget*>(a->data().value<QObject*>()));
}

void TfrmMain::ShowDock(QDockWidget* d)
{
    if (!d)
        return;
    d->show();
    d->raise();
    if (d->isFloating())
        return;
    // A dock squeezed to a sliver (an old layout file, a tiny window) gets a usable size back.
    const Qt::DockWidgetArea area = LMDDockSite1->dockWidgetArea(d);
    const bool across = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
    if (across && d->height() < kToolDockMin.height())
        LMDDockSite1->resizeDocks({d}, {std::max(kToolDockMin.height(), height() / 4)}, Qt::Vertical);
    else if (!across && d->width() < kToolDockMin.width())
        LMDDockSite1->resizeDocks({d}, {std::max(kToolDockMin.width(), width() / 5)}, Qt::Horizontal);
}

void TfrmMain::ShowDeviceInfo(TDeviceXMLData* description)
{
    if (!Prop)
        return;
    Prop->ShowDeviceInfo(description);
    if (description)
        ShowDock(Dock("pnToolProp"));
}

void TfrmMain::TellNotRunning(const char* kind, TPinzVqx* instance)
{
    const char* name = instance ? instance->GetName() : nullptr;
    Status(4, QString("%1 %2 did not start its run").arg(kind, QString::fromUtf8(name && *name ? name : "?")));
}

void TfrmMain::Status(int level, const QString& text)
{
    if (Trace)
        Trace->Send(level, "", text.toUtf8().constData());
}

// ---------------------------------------------------------------- start-up sequence

void TfrmMain::RunStep(const char* what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("Start-up step failed : %1 (%2)").arg(what, QString::fromLocal8Bit(e.what()));
        StartupFailures << text;
        Status(4, text);
        TRACE_PLACE("TfrmMain::TimerInitTimer", kTraceFile);
        TraceMessage(4, "%s", text.toUtf8().constData());
    } catch (...) {
        const QString text = QStringLiteral("Start-up step failed : %1").arg(what);
        StartupFailures << text;
        Status(4, text);
    }
}

void TfrmMain::TimerInitTimer()
{
    TimerInit->stop();
    Title = kTitle;
    VersionText = kVersionText;
    BuildText = kBuildText;
    Projects->Modified = false;
    Act("actConnect")->setEnabled(false);
    Act("actProjectSave")->setEnabled(true);
    Act("actLogView")->setEnabled(false);
    Act("actSaveasPrj")->setEnabled(false);
    RunControl->Reset();
    setEnabled(false);

    for (const std::string& p : Locals->Problems)
        Status(4, "Language file skipped : " + Q(p));
    if (!Locals->LastError.empty())
        Status(4, "Language file not loaded : " + Q(Locals->LastError));

    const QString ext = QFileInfo(CommandLinePath).suffix().toLower();
    if (ext == "xpr" && !LoadPackage(CommandLinePath)) {
        StartEnded();
        return;
    }
    FSplashShown = ext != "dqp";
    if (FSplashShown)
        Vqx_ShowSplash(qApp, 1, VersionText, BuildText, PackageMode ? PackageMode->Xpr.Logo : QByteArray());
    // A package keeps the form's own layout: it neither reads nor writes the layout file.
    DockLayoutPath = PackageMode ? QString() : ProgramFolder + "default.xml";
    // The window has its size now; a stored layout then replaces these sizes.
    ArrangeDocks();

    // A step that fails is reported and the others still run: the window always ends usable.
    static constexpr struct {
        const char* Name;
        void (TfrmMain::*Run)();
    } kSteps[] = {
        {"dock layout \"default.xml\"", &TfrmMain::StartLoadDockLayout},
        {"language texts", &TfrmMain::StartLanguageTexts},
        {"tools menu", &TfrmMain::StartToolsMenu},
        {"plug-in scan", &TfrmMain::StartPluginScan},
        {"package plug-ins in the device tree", &TfrmMain::StartPackageTree},
        {"device catalogue", &TfrmMain::StartCatalogue},
        {"project panel", &TfrmMain::StartProjectPanel},
        {"empty project", &TfrmMain::StartEmptyProject},
        {"splash", &TfrmMain::StartEndSplash},
        {"tools", &TfrmMain::StartTools},
        {"command-line project", &TfrmMain::StartCommandLineProject},
        {"left log file and sample maps", &TfrmMain::StartLeftOvers},
        {"window", &TfrmMain::StartEnableWindow},
        {"dock layout \"default.xml\"", &TfrmMain::StartSaveDockLayout},
    };
    for (const auto& step : kSteps)
        RunStep(step.Name, [this, &step] { (this->*step.Run)(); });
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    emit StartupFinished();
    StartEnded();
}

void TfrmMain::StartEnded()
{
    FStarted = true;
    // What came while the steps were still to run, acted on now that the panels are there.
    if (!FEndAfterStart.isEmpty())
        EndUnattended(FEndAfterStart);
    else if (FCloseAfterStart)
        close();
}

void TfrmMain::StartLoadDockLayout()
{
    QString error;
    if (!DockLayoutPath.isEmpty() && QFileInfo::exists(DockLayoutPath) && !LoadDockLayout(DockLayoutPath, &error))
        throw std::runtime_error(error.toStdString());
}

void TfrmMain::StartLanguageTexts()
{
    setWindowTitle(Title);
    SetLocalText();
    emit DevicePinLanguage(PD_SET_LANGUAGE, Locals->DevicePin);
    emit RuiLanguage(PD_SET_LANGUAGE, Locals->RUI);
}

void TfrmMain::StartToolsMenu()
{
    Act("actTimeUtil")->setVisible(QFileInfo::exists(ProgramFolder + "Tools/Vqx_TimeTool.so"));
    Act("actTcpipServer")->setVisible(QFileInfo::exists(ProgramFolder + "VqxtcpServer.so"));
}

void TfrmMain::StartPluginScan()
{
    // A package brings its own plug-ins: the plug-in folder is not scanned.
    if (PackageMode) {
        for (int i = 0; i < PackageMode->Files.Count; ++i)
            PluginFiles.Add(PackageMode->Files.Items[i]);
        return;
    }
    TPinzMgr probe((ProgramFolder + "Plugin/").toStdString());
    probe.OnLoadError = TLoadErrorEvent(
        [](void* o, const std::string& text) { static_cast<TfrmMain*>(o)->OnLoadError(text); }, this);
    probe.GetDevPinzList(&PluginFiles, &PluginFailures);
}

void TfrmMain::StartPackageTree()
{
    if (!PackageMode)
        return;
    MySystem->Editor->LoadXpr(PackageMode->Files);
    MySystem->RebuildView();
}

void TfrmMain::StartCatalogue()
{
    TfrmRegister* reg = Register;
    TfrmMySystem* tree = MySystem;
    TfrmProp* prop = Prop;
    tree->SetShowMode(&Settings.ShowMode);
    tree->Editor->PluginList = &PluginFiles;
    tree->Editor->PluginFailures = &PluginFailures;
    tree->OnShowProperty = TfrmMySystem::TShowPropertyEvent(
        [](void* p, void* t, TLinkData* l) { static_cast<TfrmProp*>(p)->ShowProperty(t, l); }, prop);
    // A package's tree is the package's: the catalogue is neither read nor able to add to it.
    reg->OnShowDevice = TfrmRegister::TShowDeviceEvent(
        [](void* m, TDeviceXMLData* d) { static_cast<TfrmMain*>(m)->ShowDeviceInfo(d); }, this);
    if (!PackageMode) {
        reg->OnAddDevice = TfrmRegister::TAddDeviceEvent(
            [](void* t, TLinkData* entry) { static_cast<TfrmMySystem*>(t)->AddDevice(entry); }, tree);
        reg->ScanDevices();
        tree->CatalogLinks = reg->LinkList();
    }
    reg->OnInUse = TfrmRegister::TInUseEvent([](void* t) { return static_cast<TfrmMySystem*>(t)->UsesCatalog(); }, tree);
    tree->Editor->OnMessage = TDeviceEditor::TMessage(
        [](void* m, const std::string& text) { static_cast<TfrmMain*>(m)->Status(4, Q(text)); }, this);
    tree->Tree.OnConnectEnabled = TDeviceTree::TBoolEvent(
        [](void* m, bool on) { static_cast<TfrmMain*>(m)->Act("actConnect")->setEnabled(on); }, this);
    tree->OnSetUnitPanel = TfrmMySystem::TSetUnitPanelEvent(
        [](void* p, int r, TLinkData* l) { static_cast<TfrmProp*>(p)->SetUnitPanel(r, l); }, prop);
    tree->Tree.OnModified = TDeviceTree::TNotify([](void* m) { static_cast<TfrmMain*>(m)->SetModified(m); }, this);
    tree->Manager->OnModified =
        TNotifyEvent([](void* m, void* sender) { static_cast<TfrmMain*>(m)->SetModified(sender); }, this);
    tree->Tree.OnCreateDockPanel = TDeviceTree::TCreateDockPanel(
        [](void* m, const std::string& caption, int n) -> QWidget* {
            return static_cast<TfrmMain*>(m)->CreateDockPanel(Q(caption), n);
        },
        this);
    tree->Tree.OnFreeObject =
        TDeviceTree::TObjectEvent([](void* m, QWidget* w) { static_cast<TfrmMain*>(m)->FreeObject(w); }, this);
    tree->OnDockControl = TClosure<void(QWidget*)>(
        [](void* m, QWidget* w) { static_cast<TfrmMain*>(m)->DockToDAQSpace(w); }, this);
}

void TfrmMain::StartProjectPanel()
{
    TfrmProject* project = Project;
    project->Grid = Prop->ValueList();
    project->CaptionEdit = Prop->DeviceEdit();
    project->WorkSpaces = WorkSpaces.get();
    project->CurrentBox = HostBox;
    project->OnModified =
        TClosure<void(void*)>([](void* m, void* sender) { static_cast<TfrmMain*>(m)->SetModified(sender); }, this);
    project->NewWorkSpace = [this](const QString& name) {
        TScrollBox* box = WorkSpaces->AddWorkSpace(WorkSpaces->GetLastPanel(), name);
        WireWorkspaceDock(WorkSpaces->GetLastPanel());
        HostBox = box;
        return box;
    };
    project->Schedule.OnLogRequest = TVqxLogSchedule::TLogRequest(
        [](void* m, bool on, const std::string& tag) { static_cast<TfrmMain*>(m)->OnScheduleLog(on, tag); }, this);
    project->SetRunUI(RunUI.get());
    project->SetShowMode(&Settings.ShowMode);
    project->DAQTree = DAQLink ? DAQLink->Tree() : nullptr;
    project->RuiNode = Locals->RUI;
    project->SetLocalText(Locals->Table(ltProject));
    project->ScheduleTexts = &Locals->Table(ltSchedule);
    if (RunUI) {
        RunUI->OnModified =
            TRunUI::TNotify([](void* m, void* sender) { static_cast<TfrmMain*>(m)->SetModified(sender); }, this);
        RunUI->OnRunRefused = TClosure<void(TPinzVqx*)>(
            [](void* m, TPinzVqx* screen) { static_cast<TfrmMain*>(m)->TellNotRunning("Screen", screen); }, this);
    }
    RUIList->SetRunUI(RunUI.get());
    RUIList->SetLocalText(Locals->Table(ltRunUI));
    TfrmMySystem* tree = MySystem;
    // A device plug-in's page shown as a screen.
    tree->Editor->OnRuiAdded = TClosure<void(void*)>(
        [](void* p, void* page) { static_cast<TfrmProject*>(p)->OnRuiAdded(static_cast<TPinzVqx*>(page), 1); },
        project);
    // A device's acquisition after a read of all parameters: the run goes on or is refused.
    tree->Editor->OnRunRestart = TClosure<void(bool)>(
        [](void* m, bool runs) { static_cast<TfrmMain*>(m)->RunControl->OnRunRestart(runs); }, this);
    tree->Tree.OnConnectEnabled = TDeviceTree::TBoolEvent(
        [](void* m, bool on) { static_cast<TfrmMain*>(m)->SetConnectEnabled(on); }, this);
    connect(this, &TfrmMain::RuiLanguage, project,
            [project](int, pugi::xml_node node) { project->SetRuiLanguage(node); });
    ProjectFile = std::make_unique<TProjectFile>(project, tree);
}

void TfrmMain::StartEmptyProject()
{
    WizardAllowed = true;
    Act("actLogTime")->setVisible(false);
    NewProject();
}

void TfrmMain::StartEndSplash()
{
    if (PackageMode)
        Act("actConnect")->setEnabled(true);
    if (FSplashShown)
        Vqx_HideSplash();
}

void TfrmMain::StartTools()
{
    Act("actToolMbEdtior")->setVisible(QFileInfo::exists(ProgramFolder + "Tools/Brelvar/Brelvar"));
    Act("actTimeUtil")->setVisible(QFileInfo::exists(ProgramFolder + "Tools/Vqx_TimeTool.so"));
}

void TfrmMain::StartCommandLineProject()
{
    OpenCommandLineProject(CommandLinePath);
}

void TfrmMain::StartLeftOvers()
{
    // After the command-line project: its data folder is where a recovered log goes.
    if (DAQList)
        DAQList->Log.RecoverLeftLog();
    const std::vector<std::string> maps = RemoveDeadMaps();
    if (!maps.empty())
        Status(3, Q(Locals->Text(ltDAQList, 43, "Sample maps left by programs that no longer run were removed:")) +
                      " " + QString::number(maps.size()));
}

void TfrmMain::StartEnableWindow()
{
    // Whatever failed before, the window is usable.
    setEnabled(true);
    raise();
    activateWindow();
}

void TfrmMain::StartSaveDockLayout()
{
    QString error;
    if (!DockLayoutPath.isEmpty() && !QFileInfo::exists(DockLayoutPath) && !SaveDockLayout(DockLayoutPath, &error))
        throw std::runtime_error(error.toStdString());
}

void TfrmMain::OnLoadError(const std::string& text)
{
    Status(4, Q(text));
    if (ShowNotify)
        ShowNotify(Q(text), "OK");
}

QString TfrmMain::GetCommandLinePath(const QStringList& args)
{
    const QString path = JoinCommandLine(args);
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

void TfrmMain::OpenCommandLineProject(const QString& path)
{
    if (QFileInfo(path).suffix().compare("dqp", Qt::CaseInsensitive) == 0)
        OpenProjectFile(path);
}

// ---------------------------------------------------------------- project commands

void TfrmMain::OnRuiFormMoved(QWidget* form)
{
    if (!form)
        return;
    // A window wholly left of the workspace or above it comes back where its edge can be caught;
    // the box's own extent follows the move.
    QPoint at = form->pos();
    if (at.y() < 0)
        at.setY(0);
    if (at.x() <= -form->width())
        at.setX(1 - form->width());
    if (at != form->pos())
        form->move(at);
    // Moves made while the window was hidden (a workspace tab behind another, a project being
    // read) arrive when it shows; only a window in view is moved by the operator.
    if (form->isVisible())
        SetModified();
}

void TfrmMain::SetTrayStill(int index)
{
    if (TrayIcons) {
        TrayIcons->SetCycling(false, 400);
        TrayIcons->ShowStill(index);
    }
}

void TfrmMain::actProjectListExecute()
{
    if (!ProjectList)
        return;
    ProjectList->SetLocalText(Locals->Table(ltProjectList));
    ProjectList->FileFilter = IsPackageMode() ? Q(Package->FileFilter()) : QString();
    auto chosen = [this](bool ok) {
        if (ok && ProjectList && !ProjectList->ChosenPath.isEmpty())
            OpenProjectFile(ProjectList->ChosenPath);
    };
    if (ShowProjectList) {
        ShowProjectList(*ProjectList, chosen);
        return;
    }
    // The list is the window's own child and stays for the next time.
    OpenKeptForAnswer(ProjectList, this, [chosen](int rc) { chosen(rc == QDialog::Accepted); });
}

bool TfrmMain::StartsPackage() const
{
    return QFileInfo(CommandLinePath).suffix().compare("xpr", Qt::CaseInsensitive) == 0;
}

bool TfrmMain::LoadPackage(const QString& path)
{
    PackageMode = std::make_unique<TPackageMode>(MySystem ? MySystem->Manager.get() : nullptr);
    PackageMode->RunEntryIndex = atbMain->actions().indexOf(Act("actDAQRun"));
    // The path is the one the command line named, absolute or relative to the program folder.
    const bool loaded = PackageMode->Xpr.Load(path.toStdString(), &PackageMode->Files, this);
    for (const std::string& line : PackageMode->Xpr.Refused)
        Status(4, Q(line));
    if (!loaded) {
        const std::string why = PackageMode->Xpr.LastError;
        Status(4, Q(why));
        PackageMode.reset();
        // A package that cannot be used ends the program rather than leave it disabled, and
        // not before the operator has read why; without a screen standard error says it.
        ExitStatus = 2;
        auto end = [self = QPointer<TfrmMain>(this)] {
            if (!self)
                return;
            self->setEnabled(true);
            self->Projects->Modified = false;
            self->close();
        };
        const QString text = "XPR Load error : " + path + "\n" + Q(why);
        if (HasScreen && ShowStayingNotify) {
            ShowStayingNotify(text, end);
        } else {
            std::fprintf(stderr, "Veltrisan: %s\n", text.toLocal8Bit().constData());
            std::fflush(stderr);
            QTimer::singleShot(0, this, end);
        }
        return false;
    }
    Package = PackageMode.get();
    PackagePath = path;
    if (MySystem && MySystem->Manager)
        MySystem->Manager->XprMgr = &PackageMode->Xpr;
    const TXprMgr& x = PackageMode->Xpr;
    Title = Q(x.Caption);
    VersionText = Q(x.VersionText);
    BuildText = Q(x.BuildText);
    if (MySystem && MySystem->Manager)
        MySystem->Manager->NextID = MySystem->Manager->GetNextID();
    // Menu entries and tool-bar buttons share their commands: the tool bar's own list wins.
    SetXprMenu();
    SetXprToolBar();
    return true;
}

void TfrmMain::SetXprToolBar()
{
    if (!PackageMode)
        return;
    const TTList<bool>& flags = PackageMode->Xpr.ToolbarItems;
    const QList<QAction*> entries = atbMain->actions();
    for (int i = 0; i < flags.Count && i < entries.size(); ++i)
        entries[i]->setVisible(flags.Items[i]);
}

void TfrmMain::SetXprMenu()
{
    if (!PackageMode)
        return;
    const TTList<TXprMenu>& menus = PackageMode->Xpr.Menus;
    for (int i = 0; i < menus.Count && i < int(std::size(topMenus)); ++i) {
        topMenus[i]->menuAction()->setVisible(menus.Items[i].Show);
        const QList<QAction*> entries = topMenus[i]->actions();
        for (int k = 0; k < entries.size() && k < 30; ++k) {
            entries[k]->setVisible(menus.Items[i].Items[k]);
            if (Trace)
                Trace->Send(0, "TfrmMain::SetXprMenu",
                            QStringLiteral("%1-%2 : %3, %4")
                                .arg(i)
                                .arg(k)
                                .arg(int(menus.Items[i].Items[k]))
                                .arg(entries[k]->text())
                                .toUtf8()
                                .constData());
        }
    }
}

void TfrmMain::actTimeUtilExecute()
{
    // The check follows the tool's window: shown here, unchecked by its closing.
    QAction* a = Act("actTimeUtil");
    if (!a->isChecked())
        TimeTool->Hide();
    else if (!TimeTool->Show())
        a->setChecked(false);
}

void TfrmMain::actTcpipServerExecute()
{
    QAction* a = Act("actTcpipServer");
    if (TcpServer->Running()) {
        a->setChecked(false);
        a->setText("   " + MainText(64));
        TcpServer->Stop();
        return;
    }
    TcpServer->Block = HostObjects();
    a->setText("   " + MainText(65));
    const bool started = TcpServer->Start();
    a->setChecked(started);
    if (started && ShowNotify)
        ShowNotify(MainText(66), MainText(67));
}

TPrjWizard TfrmMain::HostObjects() const
{
    TPrjWizard b;
    b.CatalogTree = Register ? static_cast<void*>(Register->Tree()) : nullptr;
    b.IOListTree = IOList ? static_cast<void*>(IOList->Tree()) : nullptr;
    b.ScreenLibraryTree = RUIList ? static_cast<void*>(RUIList->Tree()) : nullptr;
    b.DeviceTree = MySystem;
    b.DAQListTree = DAQLink ? DAQLink->Tree() : nullptr;
    b.Locals = Locals.get();
    b.PluginFiles = const_cast<void*>(static_cast<const void*>(&PluginFiles));
    b.PluginManager = MySystem ? MySystem->Manager.get() : nullptr;
    return b;
}

void TfrmMain::actConfigExecute()
{
    // The choice it shows drives nothing: a project opens by its own run mode.
    auto* d = new TfrmConfig(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->SetLocalText(Locals->Table(ltMain));
    d->SetData(this);
    d->open();
}

void TfrmMain::actExitExecute()
{
    close();
}

// ---------------------------------------------------------------- outside programs

void TfrmMain::StartOutside(const QString& relativePath, const QStringList& args)
{
    const QString program = ProgramFolder + relativePath;
    if (QFileInfo(program).isExecutable())
        QProcess::startDetached(program, args);
}

void TfrmMain::Action10Execute()
{
    StartOutside("Quorvane");
}

void TfrmMain::Action9Execute()
{
    StartOutside("Gaskarel");
}

void TfrmMain::actToolMbEdtiorExecute()
{
    StartOutside("Tools/Brelvar/Brelvar");
}

void TfrmMain::actAboutExecute()
{
    Vqx_ShowSplash(qApp, 0, VersionText, BuildText, PackageMode ? PackageMode->Xpr.Logo : QByteArray());
}

void TfrmMain::actPreviewExecute()
{
    auto* d = new TfrmPrevReport(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
}

void TfrmMain::actHorizAlignExecute()
{
    if (Project)
        Project->TileHorizontal();
}

void TfrmMain::actVertAlignExecute()
{
    if (Project)
        Project->TileVertical();
}

void TfrmMain::actUpdateExecute()
{
    // The updater runs on its own; the entry waits for its end without holding the window: a
    // timer looks every 100 ms and ends with the window.
    QAction* update = Act("actUpdate");
    qint64 pid = 0;
    if (!update->isEnabled() || !QProcess::startDetached(ProgramFolder + "Ostrevel", {}, ProgramFolder, &pid))
        return;
    update->setEnabled(false);
    auto* wait = new QTimer(this);
    wait->setObjectName("TimerUpdater");
    connect(wait, &QTimer::timeout, this, [wait, update, pid] {
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return;
        update->setEnabled(true);
        wait->deleteLater();
    });
    wait->start(100);
}

void TfrmMain::actHelpExecute()
{
    const bool korean = Locals && Locals->LanguageName == "Korean";
    const QString manual = ProgramFolder + (korean ? "document/Manual_KOR.pdf" : "document/Manual_ENG.pdf");
    if (!QFileInfo::exists(manual)) {
        Status(4, "Manual not found : " + manual);
        if (ShowNotify)
            ShowNotify("Manual not found : " + manual, "OK");
        return;
    }
    if (OpenDocument)
        OpenDocument(manual);
}

void TfrmMain::actRestoreExecute()
{
    if (TrayIcon)
        TrayIcon->hide();
    showNormal();
    activateWindow();
}

void TfrmMain::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && TrayIcon &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon->show();
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void TfrmMain::FormClick()
{
    Edit1->setFocus();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress)
        FormClick();
    else if (e->type() == QEvent::MouseButtonDblClick && RunControl->ConnectPhase != 2)
        actProjectOpenExecute();
    return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------- closing

void TfrmMain::FormCloseQuery(bool& canClose)
{
    canClose = false;
    if (Destroying) {
        canClose = true;
        return;
    }
    // The first step of any close: the run mode starts no connect, run or log after it, even
    // while the disconnect below settles. A close the operator then cancels keeps it ended.
    RunControl->EndRunMode();
    if (TimerCloseWait->isActive())
        return;  // the disconnect is settling; the timer asks again
    if (Act("actConnect")->isChecked() && !FCloseWaited) {
        // Disconnect, then let pending replies, timers and commands run for a little over a
        // second before the panels go; the timer closes again, so no loop waits here.
        actConnectExecute();
        TimerCloseWait->start();
        return;
    }
    FCloseWaited = false;
    if (FUnattended) {
        // Nobody answers: an earlier close's open question is left as it is.
        if (!UnattendedLogSettled())
            return;
    } else if (FCloseAsking) {
        return;  // the question of an earlier close is still open
    } else if (DAQLink && (DAQLink->KeptSamples() || DAQLink->LogBusy())) {
        // A save in flight finishes first (the panel says so): the close frees what it calls.
        // The log's samples that no file holds go with the units: written, let go or kept first.
        // Written or let go, none are kept any more and the close goes on.
        auto asking = std::make_shared<bool>(true);
        auto goOnNow = std::make_shared<bool>(false);
        FCloseAsking = true;
        // Nothing connects or opens another project while the close waits, as for a New.
        DAQLink->AskKeptSamples([this, asking, goOnNow, release = Projects->HoldCommands()](bool goOn) {
            FCloseAsking = false;
            release();
            *goOnNow = goOn;
            // From the event loop: the answer comes from inside the DAQ list, which the close frees.
            if (goOn && !*asking)
                vqx::PostToMainThread(this, [this] { close(); });
        });
        *asking = false;
        if (!*goOnNow)
            return;
    }
    if (Projects->Modified && FUnattended) {
        // The file on disk stays as it is: a save nobody chose writes nothing over it.
        TRACE_PLACE("TfrmMain::FormCloseQuery", "FormMain");
        TraceMessage(2, "unsaved changes of the project not saved: the program ends unattended");
    } else if (Projects->Modified && !FCloseConfirmed) {
        // The question answers later; a yes closes again, and this time the window goes.
        // A replaced question may answer before it returns: then this close goes on at once.
        auto asking = std::make_shared<bool>(true);
        auto goOn = [this, asking] {
            FCloseAsking = false;
            FCloseConfirmed = true;
            if (!*asking)
                close();
        };
        auto stay = [this] { FCloseAsking = false; };
        FCloseAsking = true;
        AskSaveChanges(MainText(14), goOn, stay);
        *asking = false;
        if (!FCloseConfirmed)
            return;
    }
    FCloseConfirmed = false;
    if (FUnattended)
        NoteUnsavedLog();
    NewProject();
    FreePanels();
    canClose = true;
}

void TfrmMain::NoteUnsavedLog()
{
    if (!DAQList || !DAQList->Log.SamplesInNoFile() || ExitStatus != 0)
        return;
    ExitStatus = kLogUnsavedStatus;
    LostLogText = DAQList->Log.LostLogText();
    TRACE_PLACE("TfrmMain::EndUnattended", "FormMain");
    TraceMessage(4, "the program ends with a log that no file holds");
}

bool TfrmMain::UnattendedLogSettled()
{
    if (!DAQList)
        return true;
    vqx::daq::TLogControl& log = DAQList->Log;
    if (!log.Idle()) {
        // A save in flight finishes whole; the close comes back once the log is idle.
        if (!FLogWaited) {
            FLogWaited = true;
            Status(2, "The log is being saved: the program ends once it is written.");
            log.WhenIdle([self = QPointer<TfrmMain>(this), release = Projects->HoldCommands()] {
                if (!self)
                    return;
                release();
                self->FLogWaited = false;
                vqx::PostToMainThread(self.data(), [self] {
                    if (self)
                        self->close();
                });
            });
        }
        return false;
    }
    if (log.KeptSamples() && !FKeptWriteTried) {
        // Samples of a stop whose file could not be written get one more write; whatever comes
        // of it the close goes on, and a start after it tells of a log no file holds.
        FKeptWriteTried = true;
        log.WriteKept([self = QPointer<TfrmMain>(this)](bool) {
            vqx::PostToMainThread(self.data(), [self] {
                if (self)
                    self->close();
            });
        });
        return false;
    }
    return true;
}

std::string TfrmMain::KeepLogForNextStart()
{
    TRACE_PLACE("TfrmMain::KeepLogForNextStart", "FormMain");
    TraceMessage(4, "the display is gone: the program ends at once");
    if (!DAQList)
        return {};
    vqx::daq::TLogControl& log = DAQList->Log;
    std::string kept;
    if (!log.KeepSamplesForNextStart(kDisplayLostBoundMs, &kept))
        return "the display is gone: " + log.LostLogText();
    if (kept.empty())
        return {};
    return "the display is gone: the running log's samples are kept whole in " + kept + "; the next start from " +
           ProgramFolder.toStdString() + " recovers them into the data folder.";
}

void TfrmMain::EndUnattended(const QString& why)
{
    TRACE_PLACE("TfrmMain::EndUnattended", "FormMain");
    // Whatever the project was about to start by itself does not start now.
    RunControl->EndRunMode();
    if (!FStarted) {
        // The start-up steps use the panels a close frees: the end waits for them.
        if (FEndAfterStart.isEmpty()) {
            FEndAfterStart = why;
            TraceMessage(2, "%s while starting: the program closes once it has started", why.toUtf8().constData());
        }
        return;
    }
    if (FUnattended) {
        // A second signal cuts nothing short: a save in flight is finished first.
        TraceMessage(2, "%s again: the program is closing", why.toUtf8().constData());
        Status(2, why + " again: the program is closing and ends once the log is written.");
        return;
    }
    FUnattended = true;
    TraceMessage(2, "%s: the program closes", why.toUtf8().constData());
    Status(2, why + ": the program closes.");
    if (DAQList)
        DAQList->Log.EndUnattended();
    if (!TimerEndBound) {
        TimerEndBound = new QTimer(this);
        TimerEndBound->setObjectName("TimerEndBound");
        TimerEndBound->setSingleShot(true);
        TimerEndBound->setInterval(kEndBoundMs);
        connect(TimerEndBound, &QTimer::timeout, this, [this] {
            TRACE_PLACE("TfrmMain::EndUnattended", "FormMain");
            // The log asks nobody now: a save still busy is writing, and cutting it would lose it.
            if (DAQList && !DAQList->Log.Idle()) {
                TraceMessage(2, "the log is still being written after %d ms: the program waits for it", kEndBoundMs);
                TimerEndBound->start();
                return;
            }
            TraceMessage(4, "the close did not end within %d ms: the program ends as it stands", kEndBoundMs);
            Status(4, "The close did not end in time: the program ends as it stands.");
            NoteUnsavedLog();
            if (EndsProgram)
                QCoreApplication::exit(ExitStatus != 0 ? ExitStatus : kEndOverdueStatus);
        });
    }
    TimerEndBound->start();
    // An operator's close may be waiting on a question: this one goes on without it.
    FCloseAsking = false;
    close();
}

void TfrmMain::TimerCloseWaitTimer()
{
    FCloseWaited = true;
    close();
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    if (!FStarted && !Destroying) {
        FCloseAfterStart = true;
        e->ignore();
        return;
    }
    bool canClose = false;
    FormCloseQuery(canClose);
    if (!canClose) {
        e->ignore();
        return;
    }
    e->accept();
    // Tool windows of their own (the time tool) go with the main window, and the program ends
    // with it even when another top-level window is still open.
    if (TimeTool)
        TimeTool->Hide();
    if (EndsProgram)
        QCoreApplication::quit();
}

}  // namespace vqx::app
