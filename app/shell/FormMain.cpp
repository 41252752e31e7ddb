#include "FormMain.h"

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
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMoveEvent>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <cerrno>
#include <signal.h>
#include <sstream>

namespace vqx::app {

namespace {

const char* const kFile = "FormMain";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// "Caption|*.ext" filters of the language files become Qt's "Caption" form.
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i];
    return out.isEmpty() ? filter : out.join(";;");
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
    d->setDirectory(dir);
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

struct TDockSpec {
    const char* Dock;
    const char* Caption;
    const char* ViewAction;
    int MainText;
};

// Dock panels of the tool windows with their View action and the Main text of their caption.
const TDockSpec kDocks[] = {
    {"pnlToolProject", "프로젝트", "actProject", 18},
    {"pnlToolMySystem", "내 시스템", "actMySystem", 17},
    {"pnlToolDAQList", "DAQ 리스트", "actDAQList", 21},
    {"pnToolProp", "속성", "actProp", 15},
    {"pnlToolIOList", "IO 리스트", "actIOList", 19},
    {"pnlToolSupportDev", "지원 디바이스 리스트", "actSUI", 16},
    {"pnlToolRui", "런타임 화면 라이브러리", "actRuiList", 20},
    {"pnlToolMessage", "메시지", "actMessage", 22},
};

// Where an action is placed; the table's order is the order inside every menu.
enum TPlace : unsigned {
    pFile = 1u << 0,
    pView = 1u << 1,
    pRun = 1u << 2,
    pTools = 1u << 3,
    pWindow = 1u << 4,
    pHelp = 1u << 5,
    pToolBar = 1u << 6,
    pTray = 1u << 7,
    pLayout = 1u << 8,  // the layout pop-up
};
constexpr int kPlaces = 9;

// How a Main text captions an action: three blanks and the text, the same with the text as
// hint, or the text alone.
enum class TCaption { None, Blanks, Hint, Alone };

struct TActionSpec {
    const char* Name;
    const char* Caption;  // the form's own caption, shown until a language is applied
    int Text;             // Main text; -1: the caption stays
    TCaption Kind;
    const char* Shortcut;
    bool Checkable;
    bool Visible;
    int Tag;  // layout kind or log mode; -1 none
    void (TfrmMain::*Slot)();
    unsigned Places;
    unsigned SeparatorBefore;  // places that get a separator before this entry
};

using C = TCaption;
using M = TfrmMain;

// Every action of the main window, once: captions, texts, keys, handlers and menus.
const TActionSpec kActions[] = {
    {"actRestore", "화면 보이기", 61, C::Alone, "", false, true, -1, &M::actRestoreExecute, pTray, 0},
    {"actLogin", "   로그인", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actSetUser", "   사용자 설정", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actProjectNew", "   프로젝트 새로 만들기", 6, C::Hint, "Ctrl+N", false, true, -1, &M::actProjectNewExecute,
     pFile | pToolBar, 0},
    {"actProjectList", "   프로젝트 리스트에서 열기", 7, C::Hint, "Ctrl+P", false, true, -1,
     &M::actProjectListExecute, pFile | pTray, pTray},
    {"actProjectOpen", "   프로젝트 열기", 8, C::Hint, "Ctrl+O", false, true, -1, &M::actProjectOpenExecute,
     pFile | pToolBar | pTray, 0},
    {"actProjectSave", "   프로젝트 저장", 9, C::Hint, "Ctrl+S", false, true, -1, &M::actProjectSaveExecute,
     pFile | pToolBar, 0},
    {"actSaveasPrj", "   다른 이름으로 프로젝트 저장하기", 10, C::Hint, "", false, true, -1, &M::actSaveasPrjExecute,
     pFile, 0},
    {"actAddFavriot", "   즐겨찾기 추가", -1, C::None, "", false, true, -1, nullptr, pFile, 0},
    {"actPreview", "   인쇄 미리보기", -1, C::None, "", false, false, -1, &M::actPreviewExecute, 0, 0},
    {"actProp", "   속성", 15, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actSUI", "   지원 디바이스 리스트", 16, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actMySystem", "   내 시스템", 17, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actProject", "   프로젝트", 18, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actIOList", "   IO 리스트", 19, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actRuiList", "   런타임 화면 라이브러리", 20, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actDAQList", "   DAQ 리스트", 21, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    {"actMessage", "   메시지", 22, C::Blanks, "", false, true, -1, &M::ShowToolPanel, pView, 0},
    // Connect, run and log change their texts with their state (ApplyMainTexts).
    {"actConnect", "   연결", 23, C::Hint, "", true, true, -1, &M::actConnectExecute, pRun | pToolBar | pTray,
     pToolBar | pTray},
    {"actDAQRun", "   실행", 24, C::Hint, "", true, true, -1, &M::actDAQRunExecute, pRun | pToolBar | pTray, 0},
    {"actDAQLog", "   로그", 25, C::Hint, "", true, true, -1, &M::actDAQLogExecute, pRun | pToolBar | pTray, 0},
    {"actLogView", " 로그보기", 79, C::Blanks, "", false, true, -1, &M::actLogViewExecute, pToolBar, 0},
    {"actLogTime", "", -1, C::None, "", false, false, -1, nullptr, pToolBar, 0},
    {"actLogBuffer", "버퍼에 저장후 파일 저장", 47, C::Alone, "", true, true, 0, &M::actLogBufferExecute, 0, 0},
    {"actLogFile", "파일에 바로 저장", 48, C::Alone, "", true, true, 1, &M::actLogBufferExecute, 0, 0},
    {"actConfig", "환경설정", 70, C::Blanks, "", false, false, -1, &M::actConfigExecute, pTools, 0},
    {"actToolMbEdtior", "모드 버스 디바이스 편집", 26, C::Blanks, "", false, true, -1, &M::actToolMbEdtiorExecute,
     pTools, 0},
    {"actTimeUtil", "시간정보", 69, C::Blanks, "", true, true, -1, &M::actTimeUtilExecute, pTools, 0},
    {"actTcpipServer", "TCP/IP 서버", 64, C::Blanks, "", true, true, -1, &M::actTcpipServerExecute, pTools, 0},
    {"Action10", "데이터 분석", 27, C::Blanks, "", false, true, -1, &M::Action10Execute, pTools, pTools},
    {"actLang", "언어", 29, C::Blanks, "", false, true, -1, &M::actLangExecute, pTools, 0},
    {"Action9", "단위 계산기", -1, C::None, "", false, true, -1, &M::Action9Execute, 0, 0},
    {"actStepAlign", "", -1, C::None, "", false, false, -1, nullptr, pWindow, 0},
    {"actHorizAlign", "   가로정렬", 31, C::Blanks, "", false, true, -1, &M::actHorizAlignExecute, pWindow, 0},
    {"actVertAlign", "   세로정렬", 32, C::Blanks, "", false, true, -1, &M::actVertAlignExecute, pWindow, 0},
    {"actHelp", "   Help", 33, C::Blanks, "F1", false, true, -1, &M::actHelpExecute, pHelp, 0},
    {"actUpdate", "   업데이트", 63, C::Blanks, "", false, true, -1, &M::actUpdateExecute, pHelp, 0},
    {"actAbout", "   About Veltrisan", 34, C::Blanks, "", false, true, -1, &M::actAboutExecute, pHelp, pHelp},
    // Its caption names the layout in use (ApplyMainTexts).
    {"actLayout", "레이아웃 - 기본", -1, C::None, "", false, true, -1, &M::actLayoutExecute, pToolBar, pToolBar},
    {"Action12", "기본", 45, C::Alone, "", true, true, 0, &M::Action12Execute, pLayout, 0},
    {"Action14", "런타임", 46, C::Alone, "", true, true, 1, &M::Action12Execute, pLayout, 0},
    {"Action13", "디자인", -1, C::None, "", true, false, 1, &M::Action12Execute, pLayout, 0},
    {"actExit", "   종료하기", 14, C::Blanks, "", false, true, -1, &M::actExitExecute, pFile | pTray, pFile | pTray},
};

// Sizes the docks keep whatever the operator drags.
constexpr QSize kToolDockMin(170, 110);
constexpr QSize kWorkSpaceMin(320, 200);

// The tabs of docked panels show their whole caption: a tab bar a dock site makes scrolls
// rather than cutting its texts short.
class TWholeTabTexts : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::ChildPolished)
            if (auto* bar = qobject_cast<QTabBar*>(static_cast<QChildEvent*>(e)->child())) {
                bar->setElideMode(Qt::ElideNone);
                bar->setUsesScrollButtons(true);
            }
        return false;
    }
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
                if (FOwner->ConnectPhase != 0 || FOwner->findChild<QAction*>("actConnect")->isChecked())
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
    connect(TimerConnectStatus, &QTimer::timeout, this, [this] {
        if (TimerConnectStatus->property("failed").toBool())
            OnConnectFailed();
        else
            TimerConnectStatusTimer();
    });
    connect(TimerLogElasped, &QTimer::timeout, this, [this] {
        if (TimerLogElasped->property("stopping").toBool())
            OnLogStopTimer();
        else
            TimerLogElaspedTimer();
    });
    TimerFileOpenDoIt = new QTimer(this);
    TimerFileOpenDoIt->setObjectName("TimerFileOpenDoIt");
    TimerFileOpenDoIt->setInterval(10);
    TimerFileOpenDoIt->setSingleShot(true);
    connect(TimerFileOpenDoIt, &QTimer::timeout, this, &TfrmMain::TimerFileOpenDoItTimer);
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
        TraceSetPlace(__LINE__, "TfrmMain::SaveSettings", kFile);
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
    // The screen host probes its catalogue before the panels are wired to it.
    RunUI = std::make_unique<TRunUI>(this, (ProgramFolder + "Plugin/").toStdString());
    RunUI->HostControl = LMDScrollBox1->Canvas();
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

void TfrmMain::Status(int level, const QString& text)
{
    if (Trace)
        Trace->Send(level, "", text.toUtf8().constData());
}

// ---------------------------------------------------------------- language

QString TfrmMain::MainText(int index) const
{
    const std::string builtIn = BuiltinMainText(index);
    return Q(Locals ? Locals->Text(ltMain, index, builtIn) : builtIn);
}

void TfrmMain::BuildLanguageMenu(const std::string& name)
{
    mnuLanguage->clear();
    QAction* checked = nullptr;
    QAction* english = nullptr;
    auto* group = new QActionGroup(mnuLanguage);
    for (int i = 0; i < Locals->Files.Count; ++i) {
        const QString caption = Q(Locals->Files.Items[i].DisplayName);
        auto* a = new QAction(caption, this);
        a->setObjectName(QStringLiteral("actLanguage%1").arg(i));
        a->setData(i);
        a->setCheckable(true);
        group->addAction(a);
        mnuLanguage->addAction(a);
        connect(a, &QAction::triggered, this, &TfrmMain::OnLanguageClick);
        if (!checked && Locals->Files.Items[i].DisplayName == name)
            checked = a;
        if (!english && Locals->Files.Items[i].DisplayName == "English")
            english = a;
    }
    if (!checked)
        checked = english;
    // With language files the entry opens the submenu; without, it starts the generator.
    Act("actLang")->setMenu(Locals->Files.Count > 0 ? mnuLanguage : nullptr);
    if (checked) {
        checked->setChecked(true);
        if (!Locals->LoadLocal(checked->data().toInt()))
            checked->setChecked(false);  // the problem is reported once the message panel exists
    }
    // Neither the configured language nor English: the form's own texts stay.
    ApplyMainTexts();
}

void TfrmMain::OnLanguageClick()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (!a)
        return;
    if (!Locals->LoadLocal(a->data().toInt())) {
        Status(4, Q(Locals->LastError));
        a->setChecked(false);
        for (QAction* o : mnuLanguage->actions())
            o->setChecked(Q(Locals->LanguageName) == o->text() && Locals->IsLoaded());
        return;
    }
    a->setChecked(true);
    ApplyMainTexts();
    SetLocalText();
    emit DevicePinLanguage(PD_CHANGE_LANGUAGE, Locals->DevicePin);
    emit RuiLanguage(PD_CHANGE_LANGUAGE, Locals->RUI);
}

void TfrmMain::ApplyMainTexts()
{
    const QString b = "   ";
    auto set = [this, &b](const char* name, int text, TCaption kind) {
        if (QAction* a = Act(name)) {
            a->setText((kind == TCaption::Alone ? QString() : b) + MainText(text));
            if (kind == TCaption::Hint)
                a->setToolTip(MainText(text));
        }
    };
    for (const TDockSpec& d : kDocks)
        if (QDockWidget* dock = Dock(d.Dock))
            dock->setWindowTitle(MainText(d.MainText));
    for (int i = 0; i < 6; ++i)
        topMenus[i]->setTitle(MainText(i));
    for (const TActionSpec& spec : kActions)
        if (spec.Text >= 0)
            set(spec.Name, spec.Text, spec.Kind);
    // Texts that follow the state of their command.
    if (Act("actConnect")->isChecked())
        set("actConnect", 57, TCaption::Hint);
    if (Act("actDAQRun")->isChecked())
        set("actDAQRun", 58, TCaption::Hint);
    if (Act("actDAQLog")->isChecked())
        set("actDAQLog", 59, TCaption::Hint);
    if (!PackagePath.isEmpty())
        Act("actAbout")->setText(b + Title + "...");
    // The layout command names the layout in use, also after a language change.
    Act("actLayout")->setText(MainText(44) + " - " + MainText(LayoutKind == 1 ? 46 : 45));
    pnlDAQSpace->setWindowTitle(MainText(75));
    pm1->findChild<QAction*>("AddWorkSpace2")->setText(MainText(76));
    pm1->findChild<QAction*>("DelWorkSpace2")->setText(MainText(77));
    pm1->findChild<QAction*>("ReName2")->setText(MainText(78));
    // The tray's language-file entries.
    PopupMenuTray->findChild<QMenu*>("miLocalFile")->setTitle(MainText(80));
    PopupMenuTray->findChild<QAction*>("miLocalExportCSV1")->setText(MainText(81));
    PopupMenuTray->findChild<QAction*>("miLocalImportCSV1")->setText(MainText(82));
}

void TfrmMain::SetLocalText()
{
    if (Messages)
        Messages->SetLocalText(*Locals);
    TfrmMySystem* tree = MySystem;
    tree->SetLocalText(Locals->Table(ltMySystem));
    // The add-unit and interface dialogs are made per use; the tree keeps their texts.
    auto texts = [this](TLocalTable table) {
        const TTList<std::string>& t = Locals->Table(table);
        return std::vector<std::string>(t.begin(), t.end());
    };
    tree->Editor->AddUnitTexts = texts(ltAddUnit);
    tree->Editor->InterfaceTexts = texts(ltInterface);
    tree->SetPinLanguage(Locals->DevicePin);
    Register->SetLocalText(Locals->Table(ltSupportDevice));
    if (Project)
        Project->SetLocalText(Locals->Table(ltProject));
    if (RUIList)
        RUIList->SetLocalText(Locals->Table(ltRunUI));
    Prop->SetLocalText(Locals->Table(ltProperty));
    if (IOList)
        IOList->SetLocalText(Locals->Table(ltIOList));
    if (DAQList)
        DAQList->SetLocalText(Locals->Table(ltDAQList));
    for (const TDockSpec& d : kDocks)
        if (QDockWidget* dock = Dock(d.Dock))
            if (dock->widget() && dock->widget() != Messages)
                dock->widget()->setWindowTitle(MainText(d.MainText));
}

void TfrmMain::actLangExecute()
{
    // Reached only when no language file exists: the language file generator.
    if (Locals->Files.Count == 0)
        StartOutside("Pellifor");
}

void TfrmMain::miLocalExportCSV1Click()
{
    if (!AskSaveFileName)
        return;
    AskSaveFileName(QString(), "CSV File(*.csv)|*.csv", Q(Settings.LastPath), {}, [this](const QString& path) {
        if (path.isEmpty())
            return;
        QString file = path;
        if (QFileInfo(file).suffix().isEmpty())
            file += ".csv";
        if (!Locals->ExportCSV(file.toStdString()))
            Status(4, "CSV export failed : " + file);
    });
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
        TraceSetPlace(__LINE__, "TfrmMain::TimerInitTimer", kFile);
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
    Modified = false;
    Act("actConnect")->setEnabled(false);
    Act("actProjectSave")->setEnabled(true);
    Act("actLogView")->setEnabled(false);
    Act("actSaveasPrj")->setEnabled(false);
    RunModeStep = 4;
    ConnectPhase = 0;
    setEnabled(false);

    for (const std::string& p : Locals->Problems)
        Status(4, "Language file skipped : " + Q(p));
    if (!Locals->LastError.empty())
        Status(4, "Language file not loaded : " + Q(Locals->LastError));

    const QString ext = QFileInfo(CommandLinePath).suffix().toLower();
    if (ext == "xpr" && !LoadPackage(CommandLinePath))
        return;
    FSplashShown = ext != "dqp";
    if (FSplashShown)
        Vqx_ShowSplash(qApp, 1, VersionText, BuildText, PackageMode ? PackageMode->Xpr.Logo : QByteArray());
    DockLayoutPath = ProgramFolder + "default.xml";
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
        {"window", &TfrmMain::StartEnableWindow},
        {"dock layout \"default.xml\"", &TfrmMain::StartSaveDockLayout},
    };
    for (const auto& step : kSteps)
        RunStep(step.Name, [this, &step] { (this->*step.Run)(); });
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    emit StartupFinished();
}

void TfrmMain::StartLoadDockLayout()
{
    QString error;
    if (QFileInfo::exists(DockLayoutPath) && !LoadDockLayout(DockLayoutPath, &error))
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
    TPinzMgr probe((ProgramFolder + "Plugin/").toStdString());
    probe.OnLoadError = TLoadErrorEvent(
        [](void* o, const std::string& text) { static_cast<TfrmMain*>(o)->OnLoadError(text); }, this);
    probe.GetDevPinzList(&PluginFiles);
    if (PackageMode)
        for (int i = 0; i < PackageMode->Files.Count; ++i)
            PluginFiles.Add(PackageMode->Files.Items[i]);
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
    reg->OnAddDevice = TfrmRegister::TAddDeviceEvent(
        [](void* t, TLinkData* entry) { static_cast<TfrmMySystem*>(t)->AddDevice(entry); }, tree);
    reg->OnShowDevice = TfrmRegister::TShowDeviceEvent(
        [](void* m, TDeviceXMLData* d) { static_cast<TfrmMain*>(m)->ShowDeviceInfo(d); }, this);
    tree->OnShowProperty = TfrmMySystem::TShowPropertyEvent(
        [](void* p, void* t, TLinkData* l) { static_cast<TfrmProp*>(p)->ShowProperty(t, l); }, prop);
    reg->ScanDevices();
    tree->CatalogLinks = reg->LinkList();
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
    RunUI->OnModified =
        TRunUI::TNotify([](void* m, void* sender) { static_cast<TfrmMain*>(m)->SetModified(sender); }, this);
    RUIList->SetRunUI(RunUI.get());
    RUIList->SetLocalText(Locals->Table(ltRunUI));
    TfrmMySystem* tree = MySystem;
    // A device plug-in's page shown as a screen.
    tree->Editor->OnRuiAdded = TClosure<void(void*)>(
        [](void* p, void* page) { static_cast<TfrmProject*>(p)->OnRuiAdded(static_cast<TPinzVqx*>(page), 1); },
        project);
    // A device's event 0: the screens start their view run.
    tree->Editor->OnStartScreens =
        TClosure<void()>([](void* r) { static_cast<TRunUI*>(r)->SetDAQRun(true); }, RunUI.get());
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
    if (!QFileInfo::exists(DockLayoutPath) && !SaveDockLayout(DockLayoutPath, &error))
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

// ---------------------------------------------------------------- dock layouts

bool TfrmMain::SaveDockLayout(const QString& path, QString* error) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(DockLayoutBytes()) < 0) {
        if (error)
            *error = path + " cannot be written";
        return false;
    }
    return true;
}

bool TfrmMain::LoadDockLayout(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + ": cannot be read";
        return false;
    }
    QString why;
    if (!LoadDockLayoutBytes(f.readAll(), &why)) {
        if (error)
            *error = path + why;
        return false;
    }
    return true;
}

QByteArray TfrmMain::DockLayoutBytes() const
{
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("DockLayout");
    root.append_attribute("version") = 1;
    root.append_child("State").text() = LMDDockSite1->saveState().toBase64().constData();
    for (QDockWidget* d : LMDDockSite1->findChildren<QDockWidget*>()) {
        pugi::xml_node p = root.append_child("Panel");
        p.append_attribute("name") = d->objectName().toUtf8().constData();
        p.append_attribute("caption") = d->windowTitle().toUtf8().constData();
        p.append_attribute("visible") = d->isVisibleTo(LMDDockSite1) ? 1 : 0;
    }
    std::ostringstream out;
    doc.save(out, "  ");
    return QByteArray::fromStdString(out.str());
}

bool TfrmMain::LoadDockLayoutBytes(const QByteArray& bytes, QString* error)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    pugi::xml_node root = doc.child("DockLayout");
    if (!r || !root) {
        if (error)
            *error = r ? QString(": no DockLayout element") : QString(": ") + r.description();
        return false;
    }
    const QByteArray state = QByteArray::fromBase64(root.child("State").text().get());
    if (!LMDDockSite1->restoreState(state)) {
        if (error)
            *error = ": the layout does not fit this window";
        return false;
    }
    return true;
}

void TfrmMain::ApplyLayout(int kind)
{
    if (kind == 0) {
        Act("Action12")->setChecked(true);
        Act("Action14")->setChecked(false);
        LayoutKind = 0;
        Act("actLayout")->setText(MainText(44) + " - " + MainText(45));
        if (!QFileInfo::exists(DockLayoutPath) || !LoadDockLayout(DockLayoutPath))
            for (QDockWidget* d : FToolDocks)
                d->show();
    } else if (kind == 1) {
        Act("Action14")->setChecked(true);
        Act("Action12")->setChecked(false);
        LayoutKind = 1;
        Act("actLayout")->setText(MainText(44) + " - " + MainText(46));
        for (QDockWidget* d : LMDDockSite1->findChildren<QDockWidget*>())
            if (d->property("tag").toInt() != 1 && FToolDocks.contains(d))
                d->hide();
    } else if (kind == 2 && Project && !Project->LayoutStream.isEmpty()) {
        QString error;
        if (!LoadDockLayoutBytes(Project->LayoutStream, &error))
            Status(4, "Project layout not applied" + error);
    }
}

void TfrmMain::Action12Execute()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (a)
        ApplyLayout(a->data().toInt());
}

void TfrmMain::actLayoutExecute()
{
    PopupActionBar1->popup(QCursor::pos());
}

void TfrmMain::LMDDockSite1Change()
{
    if (!WorkSpaces)
        return;
    if (TScrollBox* box = WorkSpaces->FindShowing()) {
        HostBox = box;
        if (Project)
            Project->CurrentBox = box;
    }
}

void TfrmMain::WatchWorkspace(QDockWidget* dock)
{
    connect(dock, &QDockWidget::visibilityChanged, this, [this](bool) {
        QTimer::singleShot(0, this, &TfrmMain::LMDDockSite1Change);
    });
}

QDockWidget* TfrmMain::CreateDockPanel(const QString& caption, int)
{
    auto* d = new QDockWidget(caption, WorkSpaceSite);
    d->setObjectName(QStringLiteral("pnlDock%1").arg(quintptr(d), 0, 16));
    WorkSpaceSite->tabifyDockWidget(pnlDAQSpace, d);
    SetModified(this);
    return d;
}

void TfrmMain::FreeObject(QObject* object)
{
    delete object;
}

void TfrmMain::DockToDAQSpace(QWidget* control)
{
    if (!control)
        return;
    auto* d = qobject_cast<QDockWidget*>(control);
    if (!d) {
        d = new QDockWidget(control->windowTitle(), WorkSpaceSite);
        d->setObjectName(control->objectName() + "Dock");
        d->setWidget(control);
    }
    WorkSpaceSite->tabifyDockWidget(pnlDAQSpace, d);
    d->show();
    d->raise();
}

// ---------------------------------------------------------------- workspaces

void TfrmMain::pnlDAQSpaceHeaderPopup(QDockWidget* panel, const QPoint& at)
{
    FHeaderPanel = panel;
    pm1->findChild<QAction*>("DelWorkSpace2")->setEnabled(panel != pnlDAQSpace);
    pm1->popup(panel->mapToGlobal(at));
}

void TfrmMain::AddWorkSpace1Click()
{
    const QString ok = Q(Locals->Text(ltProjectList, 10, "OK"));
    const QString cancel = Q(Locals->Text(ltProjectList, 11, "Cancel"));
    const QString label = Q(Locals->Text(ltProjectList, 12, "Name"));
    if (!AskName)
        return;
    AskName(MainText(75), label, ok, cancel, MainText(75), [this](const QString& name) {
        TScrollBox* box = WorkSpaces->AddWorkSpace(WorkSpaces->GetLastPanel(), name);
        WireWorkspaceDock(WorkSpaces->GetLastPanel());
        HostBox = box;
        if (Project)
            Project->AddWorkSpace(box, name);
        SetModified(this);
    });
}

void TfrmMain::WireWorkspaceDock(QDockWidget* dock)
{
    dock->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dock, &QWidget::customContextMenuRequested, this,
            [this, dock](const QPoint& p) { pnlDAQSpaceHeaderPopup(dock, p); });
    WatchWorkspace(dock);
}

void TfrmMain::DelWorkSpace1Click()
{
    // The workspace whose header was clicked; the one showing when the command came otherwise.
    const int index = HeaderWorkSpace();
    FHeaderPanel = nullptr;
    if (index <= 0)
        return;
    TScrollBox* box = WorkSpaces->GetBox(index);
    if (Project) {
        // The panel asks, frees the workspace's screens and removes the workspace.
        Project->DeleteWorkSpace(box, [this](bool deleted) {
            if (!deleted)
                return;
            HostBox = WorkSpaces->GetCurrentBox();
            SetModified(this);
        });
        return;
    }
    WorkSpaces->Remove(index);
    HostBox = WorkSpaces->GetCurrentBox();
    SetModified(this);
}

void TfrmMain::ReName1Click()
{
    const int index = HeaderWorkSpace();
    FHeaderPanel = nullptr;
    if (index < 0)
        return;
    const QString ok = Q(Locals->Text(ltProjectList, 10, "OK"));
    const QString cancel = Q(Locals->Text(ltProjectList, 11, "Cancel"));
    const QString label = Q(Locals->Text(ltProjectList, 12, "Name"));
    if (!AskName)
        return;
    // The workspace is found again by its panel: others may have come or gone meanwhile.
    const QPointer<QDockWidget> panel = WorkSpaces->GetPanel(index);
    AskName(MainText(75), label, ok, cancel, WorkSpaces->GetName(index), [this, panel](const QString& name) {
        int at = -1;
        for (int i = 0; panel && i < WorkSpaces->GetCount(); ++i)
            if (WorkSpaces->GetPanel(i) == panel)
                at = i;
        if (at < 0)
            return;
        if (Project)
            Project->RenameWorkSpace(at, name);
        else
            WorkSpaces->SetName(at, name);
        SetModified(this);
    });
}

int TfrmMain::HeaderWorkSpace() const
{
    if (!FHeaderPanel)
        return WorkSpaces->GetCurrent();
    for (int i = 0; i < WorkSpaces->GetCount(); ++i)
        if (WorkSpaces->GetPanel(i) == FHeaderPanel)
            return i;
    return -1;
}

// ---------------------------------------------------------------- project commands

QString TfrmMain::ProjectFileName() const
{
    return ProjectFile ? Q(ProjectFile->FileName()) : QString();
}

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

void TfrmMain::SetModified(void*)
{
    if (Modified)
        return;
    const QString file = IsPackageMode() ? Q(Package->ProjectPath()) : ProjectFileName();
    setWindowTitle(file.isEmpty() ? Title + " - *" : Title + " - [" + file + "*]");
    if (TrayIcon)
        TrayIcon->setToolTip(windowTitle());
    Modified = true;
    Act("actProjectSave")->setEnabled(true);
}

void TfrmMain::NewProject()
{
    const auto asNew = [this] {
        Act("actConnect")->setChecked(false);
        Act("actSaveasPrj")->setEnabled(false);
        Act("actLogView")->setEnabled(false);
        setWindowTitle(Title);
        if (TrayIcon)
            TrayIcon->setToolTip(windowTitle());
        SetTrayStill(1);
        Modified = false;
        Act("actProjectSave")->setEnabled(true);
    };
    if (IsPackageMode()) {
        // The package's project stays: its lists and devices are emptied, and it can connect again.
        if (DAQLink)
            DAQLink->Clear();
        if (IOList)
            IOList->Clear();
        if (MySystem)
            MySystem->Clear(true);
        if (Prop)
            Prop->Clear();
        Act("actConnect")->setEnabled(true);
        asNew();
        return;
    }
    Act("actProjectList")->setEnabled(false);
    Act("actProjectOpen")->setEnabled(false);
    if (Project)
        Project->ClearProject();
    if (ProjectFile)
        ProjectFile->Clear();
    // Screens and pages go before the device plug-ins that own the pages.
    if (RunUI)
        RunUI->Clear();
    if (DAQLink)
        DAQLink->Clear();
    // The device tree deletes the project's plug-in instances and their DAQ pins.
    if (MySystem)
        MySystem->Clear(IsPackageMode());
    if (IOList)
        IOList->Clear();
    if (Register)
        Register->SetAddEnabled(true);
    if (Prop)
        Prop->Clear();
    if (Project) {
        Project->ResetWorkSpaces(MainText(75));
    } else if (WorkSpaces) {
        WorkSpaces->RemoveAllButFirst();
        WorkSpaces->SetName(0, MainText(75));
    }
    if (WorkSpaces)
        HostBox = WorkSpaces->GetBox(0);
    Act("actConnect")->setEnabled(false);
    Act("actProjectList")->setEnabled(true);
    Act("actProjectOpen")->setEnabled(true);
    asNew();
    RunModeStep = 4;
}

void TfrmMain::SetTrayStill(int index)
{
    if (TrayIcons) {
        TrayIcons->SetCycling(false, 400);
        TrayIcons->ShowStill(index);
    }
}

void TfrmMain::SavePackageProject(const QString& title, bool fromLastPath, std::function<void(bool)> done)
{
    // The package's plug-ins write their project themselves; the window names the file.
    if (!AskSaveFileName) {
        if (done)
            done(false);
        return;
    }
    AskSaveFileName(title, Q(Package->FileFilter()), fromLastPath ? Q(Settings.LastPath) : QString(),
                    Q(Package->ProjectPath()), [this, fromLastPath, done](const QString& chosen) {
                        if (chosen.isEmpty() || !Package) {
                            if (done)
                                done(false);
                            return;
                        }
                        QString target = chosen;
                        const QString ext = Q(Package->DefaultExt());
                        if (QFileInfo(target).suffix().isEmpty() && !ext.isEmpty())
                            target += "." + ext;
                        if (fromLastPath)
                            Settings.LastPath = QFileInfo(target).absolutePath().toStdString() + "/";
                        Package->SaveProject(target.toStdString());
                        ShowProjectFile(target);
                        if (done)
                            done(true);
                    });
}

// The project now matches its file: the title names the file and nothing is left to save.
void TfrmMain::ShowProjectFile(const QString& path)
{
    setWindowTitle(Title + " - [" + path + "]");
    if (TrayIcon)
        TrayIcon->setToolTip(windowTitle());
    Act("actSaveasPrj")->setEnabled(true);
    Modified = false;
    Act("actProjectSave")->setEnabled(false);
}

void TfrmMain::SaveProject(std::function<void(bool)> done)
{
    if (IsPackageMode()) {
        SavePackageProject(MainText(39), true, std::move(done));
        return;
    }
    auto finish = [done](bool saved) {
        if (done)
            done(saved);
    };
    if (!ProjectFile) {
        Status(4, "The project cannot be saved: no project file support in this build");
        finish(false);
        return;
    }
    auto write = [this, finish](const QString& target) {
        if (!ProjectFile) {
            finish(false);
            return;
        }
        if (Project && Project->GetProjectInfo() && Project->GetProjectInfo()->Layout == 2)
            Project->LayoutStream = DockLayoutBytes();
        if (!ProjectFile->Save(target.toStdString())) {
            TellProjectFileFailure("Project not saved : " + target);
            finish(false);
            return;
        }
        ShowProjectFile(target);
        finish(true);
    };
    const QString current = ProjectFileName();
    if (!current.isEmpty() && QFileInfo::exists(current)) {
        write(current);
        return;
    }
    if (!AskSaveFileName) {
        finish(false);
        return;
    }
    AskSaveFileName(MainText(39), MainText(40), Q(Settings.LastPath), current,
                    [this, write, finish](const QString& chosen) {
                        if (chosen.isEmpty()) {
                            finish(false);  // cancelled: nothing written, still modified
                            return;
                        }
                        QString target = chosen;
                        if (QFileInfo(target).suffix().isEmpty())
                            target += ".dqp";
                        Settings.LastPath = QFileInfo(target).absolutePath().toStdString() + "/";
                        write(target);
                    });
}

void TfrmMain::actProjectSaveExecute()
{
    SaveProject();
}

void TfrmMain::actSaveasPrjExecute()
{
    if (IsPackageMode()) {
        SavePackageProject(MainText(41), false);
        return;
    }
    if (!ProjectFile || !AskSaveFileName)
        return;
    // The window opens in the project's own folder (the last one used for a new project).
    const QString current = ProjectFileName();
    const QString folder = current.isEmpty() ? Q(Settings.LastPath) : QFileInfo(current).absolutePath();
    AskSaveFileName(MainText(41), MainText(42), folder, QString(), [this](const QString& chosen) {
        if (chosen.isEmpty() || !ProjectFile)
            return;
        QString target = chosen;
        if (QFileInfo(target).suffix().isEmpty())
            target += ".dqp";
        if (!ProjectFile->Save(target.toStdString())) {
            TellProjectFileFailure("Project not saved : " + target);
            return;
        }
        setWindowTitle(Title + " - [" + target + "]");
        if (TrayIcon)
            TrayIcon->setToolTip(windowTitle());
        Modified = false;
        Act("actProjectSave")->setEnabled(false);
    });
}

void TfrmMain::actProjectNewExecute()
{
    StartNewProject(WizardAllowed);
}

void TfrmMain::StartNewProject(bool allowWizard, std::function<void(bool)> done)
{
    auto reset = [this, allowWizard, done] {
        auto after = [this, done](int result) {
            // Without the wizard add-on the project is reset at once.
            if (result != 1 && result != -1)
                NewProject();
            if (done)
                done(true);
        };
        if (!allowWizard || !Wizard) {
            after(0);
            return;
        }
        TPrjWizard block = HostObjects();
        // The window's own add-on asks its template question without waiting.
        if (Wizard == WizardAddon.get())
            WizardAddon->RunPrjWizardLater(block, after);
        else
            after(Wizard->RunPrjWizard(&block));
    };
    if (!Modified) {
        reset();
        return;
    }
    auto keep = [done] {
        if (done)
            done(false);  // the unsaved project stays
    };
    AskSaveChanges(MainText(74), reset, keep);
}

void TfrmMain::AskSaveChanges(const QString& dropText, std::function<void()> goOn, std::function<void()> stay)
{
    if (!AskChoice) {
        stay();
        return;
    }
    const QString html = "<p><b><font size=\"2\"  color=\"#00B050\">" + QFileInfo(ProjectFileName()).fileName() +
                         "</font></b></p><p>&nbsp;</p>" + MainText(62);
    AskChoice(html, MainText(67), MainText(68), dropText, [this, goOn, stay](int answer) {
        if (answer == 1)
            // A cancelled save dialog or a failed write keeps the project.
            SaveProject([goOn, stay](bool saved) { saved ? goOn() : stay(); });
        else if (answer == 5)
            goOn();
        else
            stay();
    });
}

void TfrmMain::OpenProjectFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return;
    // Opening resets the project: never under a connected tree, a run or a log.
    if (ConnectPhase != 0 || Act("actConnect")->isChecked()) {
        Status(2, "Project not opened while connected : " + path);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const char* n : {"actConnect", "actProjectNew", "actProjectList", "actProjectOpen", "actLogView"})
        Act(n)->setEnabled(false);
    StartNewProject(false, [this, path](bool reset) {
        if (!reset) {
            for (const char* n : {"actProjectNew", "actProjectList", "actProjectOpen"})
                Act(n)->setEnabled(true);
            QApplication::restoreOverrideCursor();
            return;
        }
        LoadProjectFile(path);
    });
}

void TfrmMain::TellProjectFileFailure(const QString& what)
{
    Status(4, what);
    if (auto* file = dynamic_cast<TProjectFile*>(ProjectFile.get()); file && !file->LastError.empty())
        Status(4, Q(file->LastError));
}

void TfrmMain::LoadProjectFile(const QString& path)
{
    Settings.LastPath = QFileInfo(path).absolutePath().toStdString() + "/";
    const bool loaded = IsPackageMode() ? Package->OpenProject(path.toStdString())
                                        : ProjectFile && ProjectFile->Load(path.toStdString());
    for (const char* n : {"actProjectNew", "actProjectList", "actProjectOpen"})
        Act(n)->setEnabled(true);
    if (!loaded) {
        // The reset already ran: an empty project is a sound end state.
        TellProjectFileFailure("Project not opened : " + path);
        QApplication::restoreOverrideCursor();
        return;
    }
    ShowProjectFile(path);
    Act("actConnect")->setEnabled(true);
    if (TProjectInfo* info = Project && !IsPackageMode() ? Project->GetProjectInfo() : nullptr) {
        if (info->Layout == 2)
            ApplyLayout(2);
        if (info->RunMode > 0) {
            RunModeStep = 0;
            TimerFileOpenDoIt->start();
        }
    }
    QApplication::restoreOverrideCursor();
}

void TfrmMain::actProjectOpenExecute()
{
    if (!AskOpenFileName)
        return;
    const QString filter = IsPackageMode() ? Q(Package->FileFilter()) : MainText(38);
    AskOpenFileName(MainText(37), filter, Q(Settings.LastPath), [this](const QString& path) {
        if (!path.isEmpty())
            OpenProjectFile(path);
    });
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

bool TfrmMain::LoadPackage(const QString& path)
{
    PackageMode = std::make_unique<TPackageMode>(MySystem ? MySystem->Manager.get() : nullptr);
    PackageMode->RunEntryIndex = atbMain->actions().indexOf(Act("actDAQRun"));
    // The path is the one the command line named, absolute or relative to the program folder.
    if (!PackageMode->Xpr.Load(path.toStdString(), &PackageMode->Files, this)) {
        Status(4, Q(PackageMode->Xpr.LastError));
        if (ShowNotify)
            ShowNotify("XPR Load error : " + path, "OK");
        PackageMode.reset();
        // A package that cannot be used ends the program rather than leave it disabled.
        setEnabled(true);
        QTimer::singleShot(0, this, [this] {
            Modified = false;
            close();
        });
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

// ---------------------------------------------------------------- connect, run and log

void TfrmMain::Toggle(QAction* action)
{
    // A checkable action has toggled itself before it calls its handler; other callers have not.
    if (sender() != action)
        action->setChecked(!action->isChecked());
}

void TfrmMain::actConnectExecute()
{
    if (ConnectPhase == 1)
        return;
    QAction* connectAct = Act("actConnect");
    Toggle(connectAct);
    Act("actLogTime")->setText(QString());
    Act("actLogTime")->setVisible(false);
    const QString b = "   ";
    if (connectAct->isChecked()) {
        for (const char* n : {"actConnect", "actProjectNew", "actProjectList", "actProjectOpen"})
            Act(n)->setEnabled(false);
        ConnectDots = 0;
        connectAct->setText(b + MainText(60));
        connectAct->setToolTip(MainText(60));
        // Ports open on their own threads: the connecting caption turns meanwhile, and the
        // operator may switch the command off again.
        TimerConnectStatus->setProperty("failed", false);
        TimerConnectStatus->start();
        connectAct->setEnabled(true);
        if (MySystem)
            MySystem->BeginConnect(TfrmMySystem::TConnectDone::Of<&TfrmMain::OnConnectResult>(this));
        else
            OnConnectResult(false);
        return;
    }
    // Disconnect: the log ends first, the view stops on the pins, then on the screens, the
    // schedule goes idle, acquisition stops, and only then the pins disconnect.
    ConnectPhase = 1;
    TimerLogElasped->stop();
    if (Act("actDAQLog")->isChecked())
        actDAQLogExecute();
    if (MySystem)
        MySystem->SetDAQRun(false, drtView);
    if (RunUI)
        RunUI->SetDAQRun(false);
    if (Project)
        Project->SetDAQRun(false);
    if (MySystem)
        MySystem->SetDAQRun(false, drtAcquire);
    if (TimeTool)
        TimeTool->SetDAQRun(false);
    if (MySystem)
        MySystem->SetConnect(false);
    if (Register)
        Register->SetConnect(false);
    if (DAQLink)
        DAQLink->SetConnect(false);
    Act("actDAQRun")->setChecked(false);
    Act("actDAQLog")->setChecked(false);
    Act("actDAQLog")->setEnabled(false);
    Act("actLogView")->setEnabled(false);
    Act("actProjectOpen")->setEnabled(true);
    Act("actProjectList")->setEnabled(true);
    Act("actDAQRun")->setEnabled(false);
    Act("actProjectNew")->setEnabled(true);
    connectAct->setText(b + MainText(23));
    connectAct->setToolTip(MainText(23));
    Act("actDAQRun")->setText(b + MainText(24));
    Act("actDAQRun")->setToolTip(MainText(24));
    if (Prop && Prop->ValueList())
        Prop->ValueList()->update();
    ConnectPhase = 0;
    SetTrayStill(0);
    Status(2, "Disconnect");
}

void TfrmMain::OnConnectResult(bool connected)
{
    QAction* connectAct = Act("actConnect");
    if (!connectAct->isChecked())
        return;
    const QString b = "   ";
    if (connected) {
        TimerConnectStatus->setProperty("failed", false);
        TimerConnectStatus->start();
    } else {
        for (const char* n : {"actConnect", "actProjectNew", "actProjectOpen", "actProjectList"})
            Act(n)->setEnabled(true);
        Act("actDAQRun")->setEnabled(false);
        ConnectPhase = 0;
        connectAct->setChecked(false);
        if (DAQLink)
            DAQLink->SetConnect(false);
        if (Register)
            Register->SetConnect(false);
        connectAct->setText(b + MainText(23));
        connectAct->setToolTip(MainText(23));
        SetTrayStill(0);
        TimerConnectStatus->setProperty("failed", true);
        TimerConnectStatus->start();
    }
    connectAct->setEnabled(true);
}

void TfrmMain::TimerConnectStatusTimer()
{
    QAction* connectAct = Act("actConnect");
    if (!connectAct->isChecked()) {
        TimerConnectStatus->stop();
        return;
    }
    ConnectDots %= 4;
    connectAct->setText("   " + MainText(60) + QString(ConnectDots, '.'));
    ++ConnectDots;
    if (!MySystem || !MySystem->IsConnectDone())
        return;
    TimerConnectStatus->stop();
    ConnectPhase = 2;
    if (DAQLink)
        DAQLink->SetConnect(true);
    if (Register)
        Register->SetConnect(true);
    Act("actDAQRun")->setEnabled(true);
    Act("actDAQRun")->setChecked(false);
    for (const char* n : {"actProjectOpen", "actProjectList", "actProjectNew"})
        Act(n)->setEnabled(false);
    connectAct->setEnabled(true);
    connectAct->setText("   " + MainText(57));
    connectAct->setToolTip(MainText(57));
    SetTrayStill(1);
    if (IsPackageMode() && Package->RunEntryHidden())
        Act("actDAQLog")->setEnabled(true);
    if (RunModeStep != 4) {
        const int mode = Project && Project->GetProjectInfo() ? Project->GetProjectInfo()->RunMode : 0;
        if (mode > 1) {
            RunModeStep = 1;
            TimerFileOpenDoIt->start();
        } else if (mode == 1) {
            RunModeStep = 4;
        }
    }
    Status(2, "Connect OK!");
}

void TfrmMain::OnConnectFailed()
{
    TimerConnectStatus->stop();
    TimerConnectStatus->setProperty("failed", false);
    Act("actConnect")->setText("   " + MainText(23));
    Act("actConnect")->setChecked(false);
    Status(2, "Disconnect");
}

void TfrmMain::SetConnectEnabled(bool enabled)
{
    Act("actConnect")->setEnabled(enabled);
}

void TfrmMain::actDAQRunExecute()
{
    QAction* run = Act("actDAQRun");
    Toggle(run);
    Act("actLogTime")->setText(QString());
    Act("actLogTime")->setVisible(false);
    const QString b = "   ";
    if (run->isChecked()) {
        // Acquisition first, so that the sample maps exist before anything views them.
        run->setChecked(MySystem && MySystem->SetDAQRun(true, drtAcquire));
        if (!run->isChecked())
            return;
        if (Project)
            Project->SetDAQRun(true);
        if (DAQLink)
            DAQLink->SetDAQRun(true);
        if (RunUI)
            RunUI->SetDAQRun(true);
        MySystem->SetDAQRun(true, drtView);
        Act("actDAQLog")->setEnabled(true);
        Act("actLogView")->setEnabled(false);
        run->setText(b + MainText(58));
        run->setToolTip(MainText(58));
        if (TrayIcons)
            TrayIcons->SetCycling(true, 400);
        if (TimeTool)
            TimeTool->SetDAQRun(true);
        if (RunModeStep != 4) {
            const int mode = Project && Project->GetProjectInfo() ? Project->GetProjectInfo()->RunMode : 0;
            if (mode > 2) {
                RunModeStep = 2;
                TimerFileOpenDoIt->start();
            } else if (mode == 2) {
                RunModeStep = 4;
            }
        }
        Status(2, "Start Run!");
        return;
    }
    // Stop: the view stops on the pins and the screens before acquisition stops.
    TimerLogElasped->stop();
    if (Act("actDAQLog")->isChecked())
        actDAQLogExecute();
    if (MySystem)
        MySystem->SetDAQRun(false, drtView);
    if (Project)
        Project->SetDAQRun(false);
    if (RunUI)
        RunUI->SetDAQRun(false);
    if (DAQLink)
        DAQLink->SetDAQRun(false);
    if (MySystem)
        MySystem->SetDAQRun(false, drtAcquire);
    Act("actDAQLog")->setChecked(false);
    Act("actLogView")->setEnabled(false);
    Act("actDAQLog")->setEnabled(false);
    run->setText(b + MainText(24));
    run->setToolTip(MainText(24));
    SetTrayStill(1);
    if (TimeTool)
        TimeTool->SetDAQRun(false);
    Status(2, "Stop Run!");
}

void TfrmMain::actDAQLogExecute()
{
    QAction* log = Act("actDAQLog");
    Toggle(log);
    const bool on = log->isChecked();
    if (IsPackageMode()) {
        Package->SetDAQLog(on);
        OnLogStateChanged(true, DAQLink);
    } else {
        Act("actLogView")->setEnabled(on);
        if (!on)
            Status(2, "Log Stop");
        if (Project)
            Project->Schedule.SetLogState(on);
        if (DAQLink)
            DAQLink->StartLogSave(on ? 1 : 0, {}, IDAQList::TLogDone::Of<&TfrmMain::OnLogStateChanged>(this));
        else
            OnLogStateChanged(false, nullptr);  // no list: nothing is written
    }
    RunModeStep = 4;
}

void TfrmMain::OnLogStateChanged(bool success, IDAQList* list)
{
    const bool on = Act("actDAQLog")->isChecked();
    QAction* logTime = Act("actLogTime");
    if (on) {
        if (DAQLink && Project)
            DAQLink->SetProjectInfo(Project->GetProjectInfo());
        LogStartTime = QDateTime::currentDateTime();
        logTime->setText("  " + MainText(35) + LogStartTime.toString("HH:mm:ss"));
        logTime->setVisible(true);
        Act("actDAQLog")->setText("   " + MainText(59));
        Status(2, "Log Start");
        TimerLogElasped->setProperty("stopping", false);
        TimerLogElasped->setInterval(500);
        TimerLogElasped->start();
        // Here, not at the command: a log the schedule starts reaches the time tool too.
        if (TimeTool)
            TimeTool->SetDAQLog(true);
    } else {
        const QString file = list ? Q(list->LastLogFile()) : QString();
        logTime->setText(success ? file : QString());
        Act("actDAQLog")->setText("   " + MainText(25));
        Act("actDAQLog")->setEnabled(false);
        TimerLogElasped->setProperty("stopping", true);
        TimerLogElasped->setInterval(2000);
        TimerLogElasped->start();
        if (TimeTool)
            TimeTool->SetDAQLog(false);
        // A failed or declined save names no file, least of all an earlier one.
        if (success && !file.isEmpty())
            Status(2, "Save Log : " + file);
        else if (list)
            Status(4, "Log not saved");
    }
    Act("actLogBuffer")->setEnabled(!on);
    Act("actLogFile")->setEnabled(!on);
}

void TfrmMain::TimerLogElaspedTimer()
{
    const qint64 secs = LogStartTime.secsTo(QDateTime::currentDateTime());
    const QString duration = QTime(0, 0).addSecs(int(secs % 86400)).toString("HH:mm:ss");
    const QString text = "  " + MainText(35) + LogStartTime.toString("HH:mm:ss") + ",  " + MainText(36) + duration;
    Act("actLogTime")->setText(text);
    Act("actLogTime")->setToolTip(text);
}

void TfrmMain::OnLogStopTimer()
{
    TimerLogElasped->stop();
    const bool enable = IsPackageMode() ? ConnectPhase == 2 : (RunUI && RunUI->Running());
    Act("actDAQLog")->setEnabled(enable);
    Act("actDAQLog")->setText("   " + MainText(25));
    Act("actLogTime")->setText(QString());
    Act("actLogTime")->setVisible(false);
    Act("actLogView")->setEnabled(false);
    if (Project)
        Project->Schedule.Reset();
}

void TfrmMain::OnScheduleLog(bool on, const std::string& tagName)
{
    QAction* log = Act("actDAQLog");
    if (log->isChecked() == on)
        return;
    log->setChecked(on);
    if (DAQLink)
        DAQLink->StartLogSave(on ? 1 : 0, tagName, IDAQList::TLogDone::Of<&TfrmMain::OnLogStateChanged>(this));
    else
        OnLogStateChanged(false, nullptr);
}

void TfrmMain::actLogViewExecute()
{
    if (!DAQLink)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (DAQLink->StartLogSave(3, {}, IDAQList::TLogDone::Of<&TfrmMain::OnLogViewSaved>(this)) != 1)
        QApplication::restoreOverrideCursor();  // refused: no reply will come
}

void TfrmMain::OnLogViewSaved(bool success, IDAQList* list)
{
    QApplication::restoreOverrideCursor();
    const QString file = list ? Q(list->LastLogFile()) : QString();
    // A failed snapshot would show an older file as if it were the one just taken.
    if (!success || file.isEmpty()) {
        Status(4, "Log view not saved");
        return;
    }
    StartOutside("Quorvane", {file});
}

void TfrmMain::actLogBufferExecute()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (!a)
        return;
    a->setChecked(true);
    if (DAQLink)
        DAQLink->SetLogSaveMode(a->data().toInt());
}

void TfrmMain::TimerFileOpenDoItTimer()
{
    TimerFileOpenDoIt->stop();
    // Unchecking first makes each toggle end in the on state.
    switch (RunModeStep) {
    case 0:
        Act("actConnect")->setChecked(false);
        actConnectExecute();
        break;
    case 1:
        Act("actDAQRun")->setChecked(false);
        actDAQRunExecute();
        break;
    case 2:
        Act("actDAQLog")->setChecked(false);
        actDAQLogExecute();
        break;
    default: break;
    }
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
    else if (e->type() == QEvent::MouseButtonDblClick && ConnectPhase != 2)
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
    if (FCloseAsking)
        return;  // the question of an earlier close is still open
    if (Modified && !FCloseConfirmed) {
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
    NewProject();
    FreePanels();
    canClose = true;
}

void TfrmMain::TimerCloseWaitTimer()
{
    FCloseWaited = true;
    close();
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    bool canClose = false;
    FormCloseQuery(canClose);
    if (canClose)
        e->accept();
    else
        e->ignore();
}

}  // namespace vqx::app
