#pragma once
// The main window: composition root of the program. It builds the docked panels, the first
// workspace, the menus and actions, runs the start-up sequence from a one-shot timer and closes
// the program in order.
#include "ClsAddons.h"
#include "ClsLocals.h"
#include "ClsMainSettings.h"
#include "ClsPinzMgr.h"
#include "ClsRunUI.h"
#include "DAQListLink.h"
#include "ShellAddons.h"
#include "Clsworkspacemanager.h"
#include "FormMySystem.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formmessages.h"
#include "ProjectCommands.h"
#include "RunControl.h"
#include "Tracedaq.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QDockWidget;
class QFileDialog;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;

namespace vqx::daq {
class TfrmDAQList;
class TfrmIOList;
}  // namespace vqx::daq

namespace vqx::app {

// The client rectangle that puts a window's frame (title bar and borders included) exactly on
// the available area, kept at least minSize.
QRect FrameFitGeometry(const QRect& available, const QMargins& frame, const QSize& minSize);

class TPackageMode;
class TTrayIcons;
class TfrmProject;
class TfrmProjectList;
class TfrmRUIList;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // args: the command-line parameters (without the program name).
    explicit TfrmMain(const QStringList& args = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    static constexpr const char* kTitle = "Veltrisan";
    static constexpr const char* kVersionText = "Version 1.5.1";
    static constexpr const char* kBuildText = "Build by 2012.06.01 2155";

    // All parameters joined by single blanks, trimmed; the path when such a file exists, else empty.
    static QString GetCommandLinePath(const QStringList& args);

    // Main text index: the loaded language's entry, or the form's own text.
    QString MainText(int index) const;
    // A status message from the main window: level, empty tag.
    void Status(int level, const QString& text);
    // The panel line of a screen, page or device that refused to start its run: it shows or
    // reads nothing while the run goes on; its own lines say why.
    void TellNotRunning(const char* kind, TPinzVqx* instance);
    // The program ends with nobody there to answer (SIGTERM, SIGHUP, SIGINT, the desktop
    // session's end; why names it): the close runs as Exit's, a running log is stopped and
    // written, no question is asked and the project file stays as it is on disk. Called again
    // while the close runs, it only says so: the close goes on. A close that has not ended
    // kEndBoundMs after the first call ends the program as it stands, unless the log is still
    // being written: that write is let finish. Called before the start-up steps have run, the
    // end comes once they have; so does a close.
    void EndUnattended(const QString& why);
    bool EndingUnattended() const { return FUnattended; }
    static constexpr int kEndBoundMs = 8000;
    // The exit status of a program that the bound ended.
    static constexpr int kEndOverdueStatus = 3;
    // The exit status of an unattended end that left a log's samples in no file.
    static constexpr int kLogUnsavedStatus = 4;
    // With that status: which log was lost, why and where the next start names it.
    std::string LostLogText;
    // The display is gone and the program ends at once, without its close or its event loop
    // (Qt's X11 platform exits when its connection breaks): a running log's samples go whole into
    // the samples' file, which the next start recovers, a log thread's pass in flight let finish
    // up to kDisplayLostBoundMs first. The line to leave on the way out; empty when no log ran.
    std::string KeepLogForNextStart();
    static constexpr int kDisplayLostBoundMs = 30000;

    void LoadSettings();
    void SaveSettings();
    void PlaceOnMonitor();
    void CreatePanels();
    void WireLists();
    void FreePanels();
    void BuildLanguageMenu(const std::string& name);
    void ApplyMainTexts();
    void SetLocalText();
    void ApplyLayout(int kind);
    bool SaveDockLayout(const QString& path, QString* error = nullptr) const;
    bool LoadDockLayout(const QString& path, QString* error = nullptr);
    // The dock layout as the bytes of a layout file, and back.
    QByteArray DockLayoutBytes() const;
    bool LoadDockLayoutBytes(const QByteArray& bytes, QString* error = nullptr);
    void NewProject();
    void OpenProjectFile(const QString& path);
    // Loads a project file after the old project was reset.
    void LoadProjectFile(const QString& path);
    // The failure and, when the project file knows it, the reason, in the message list.
    void TellProjectFileFailure(const QString& what);
    void OpenCommandLineProject(const QString& path);
    // Runs the save command; done(true) once the project was written, done(false) when the
    // operator cancelled or the write failed.
    void SaveProject(std::function<void(bool saved)> done = {});
    // Save and save as in package mode; done(true) when the package was told of a file.
    void SavePackageProject(const QString& title, bool fromLastPath, std::function<void(bool saved)> done = {});
    void ShowProjectFile(const QString& path);
    // Asks about unsaved changes, then resets the project (through the wizard when allowed);
    // done(false) when the operator kept the project.
    void StartNewProject(bool allowWizard, std::function<void(bool reset)> done = {});
    // "The project has been changed" with OK (save first), Cancel and dropText (go on without
    // saving): goOn once saved or dropped, stay on Cancel or a save that did not happen.
    void AskSaveChanges(const QString& dropText, std::function<void()> goOn, std::function<void()> stay);

    QDockWidget* CreateDockPanel(const QString& caption, int number);
    void FreeObject(QObject* object);
    void DockToDAQSpace(QWidget* control);

    // State of the main window.
    TTList<TPinzLoadFiles> PluginFiles;
    std::vector<TPinzLoadFailure> PluginFailures;  // libraries of the plug-in folder the scan could not load
    std::unique_ptr<TClsLocals> Locals;
    std::unique_ptr<IProjectFile> ProjectFile;
    std::unique_ptr<TWorkSpaceManager> WorkSpaces;
    std::unique_ptr<TWzTrace> Trace;
    TfrmMessages* Messages = nullptr;
    TfrmProp* Prop = nullptr;
    TfrmMySystem* MySystem = nullptr;
    vqx::daq::TfrmIOList* IOList = nullptr;
    TfrmRUIList* RUIList = nullptr;
    TfrmRegister* Register = nullptr;
    TfrmProject* Project = nullptr;
    TfrmProjectList* ProjectList = nullptr;  // made once, shown by the project-list command
    std::unique_ptr<TRunUI> RunUI;
    // The DAQ list's side of connect, run and log; none until the DAQ list window exists.
    IDAQList* DAQLink = nullptr;
    // Add-ons: none in a program without them.
    IPackageMode* Package = nullptr;
    IProjectWizard* Wizard = nullptr;
    ITrayIcons* TrayIcons = nullptr;
    std::unique_ptr<TVqxTimeTool> TimeTool;
    std::unique_ptr<TDAQtcpServer> TcpServer;
    std::unique_ptr<TPrjWizardAddon> WizardAddon;
    std::unique_ptr<TPackageMode> PackageMode;
    TTrayIcons* TrayIconSet = nullptr;  // the tray icon's pictures (TrayIcons points here)  // set while a package runs the program
    vqx::daq::TfrmDAQList* DAQList = nullptr;
    TMainSettings Settings;  // LastPath, ShowMode, TrayIconOn, WorkMonitor
    QString ProgramFolder;
    QString DockLayoutPath;
    QString PackagePath;
    QString Title, VersionText, BuildText;
    QString CommandLinePath;
    bool Destroying = false;
    // The program's own window: its accepted close ends the event loop (a test's window does not).
    bool EndsProgram = false;
    bool WizardAllowed = false;
    // Connect, run and log, and their orders.
    std::unique_ptr<IRunHost> RunHost;
    std::unique_ptr<TRunControl> RunControl;
    // New, open and save; Projects->Modified while the project has unsaved changes.
    std::unique_ptr<IProjectHost> ProjectHost;
    std::unique_ptr<TProjectCommands> Projects;
    int LayoutKind = 0;
    QStringList StartupFailures;  // one sentence per start-up step that failed
    TScrollBox* HostBox = nullptr;  // where new runtime screens are created

    // Questions to the operator; tests replace them. Each opens its window and returns at once;
    // the answer comes to done later, or never when the window goes unanswered.
    // AskChoice answers 1 OK, 2 Cancel, 5 the third button.
    template <class T> using TAnswer = std::function<void(T)>;
    std::function<void(const QString& html, const QString& ok, const QString& cancel, const QString& third,
                       TAnswer<int> done)>
        AskChoice;
    // The chosen file, or an empty name when cancelled.
    std::function<void(const QString& title, const QString& filter, const QString& dir, const QString& name,
                       TAnswer<const QString&> done)>
        AskSaveFileName;
    std::function<void(const QString& title, const QString& filter, const QString& dir, TAnswer<const QString&> done)>
        AskOpenFileName;
    // Name dialog; done gets the new name only when the operator pressed OK with one.
    std::function<void(const QString& caption, const QString& label, const QString& ok, const QString& cancel,
                       const QString& name, TAnswer<const QString&> done)>
        AskName;
    std::function<void(const QString& text, const QString& button)> ShowNotify;
    // A box that stays until the operator answers it, whatever else closes; answered runs then.
    std::function<void(const QString& text, std::function<void()> answered)> ShowStayingNotify;
    // False when no operator can see a window (offscreen or minimal platform): what a box would
    // say goes to standard error instead.
    bool HasScreen = true;
    // Non-zero when the program ends because it could not start (a package that cannot be read).
    int ExitStatus = 0;
    // Shows the project list; done(true) when it closed with OK.
    std::function<void(TfrmProjectList& list, TAnswer<bool> done)> ShowProjectList;
    // Opens a document with the desktop's viewer.
    std::function<void(const QString& path)> OpenDocument;

signals:
    // The language file's plug-in sections after a language was applied; cmd is 15 at start-up
    // and 16 after the operator changed the language.
    void DevicePinLanguage(int cmd, pugi::xml_node node);
    void RuiLanguage(int cmd, pugi::xml_node node);
    // The start-up sequence has ended (window enabled).
    void StartupFinished();

public slots:
    void TimerInitTimer();
    void FormCloseQuery(bool& canClose);
    void LMDDockSite1Change();
    void Action12Execute();
    void actLayoutExecute();
    void actProjectNewExecute();
    void actProjectOpenExecute();
    void actProjectListExecute();
    void actProjectSaveExecute();
    void actSaveasPrjExecute();
    void actExitExecute();
    void actConfigExecute();
    void actTimeUtilExecute();
    // Package mode from a ".xpr" file; false (and the window closes) when it cannot be used.
    bool LoadPackage(const QString& path);
    void SetXprToolBar();
    void SetXprMenu();
    void actTcpipServerExecute();
    // The host objects an add-on reads: catalogue, lists, trees, texts and plug-ins.
    TPrjWizard HostObjects() const;
    void actConnectExecute();
    void actDAQRunExecute();
    void actDAQLogExecute();
    void OnLogStopTimer();
    void actLogViewExecute();
    void actLogBufferExecute();
    void OnScheduleLog(bool on, const std::string& tagName);
    void SetConnectEnabled(bool enabled);
    void actLangExecute();
    void Action10Execute();
    void Action9Execute();
    void actToolMbEdtiorExecute();
    void actAboutExecute();
    void actHelpExecute();
    void actUpdateExecute();
    void actHorizAlignExecute();
    void actPreviewExecute();
    void actVertAlignExecute();
    void actRestoreExecute();
    void miLocalExportCSV1Click();
    void AddWorkSpace1Click();
    void DelWorkSpace1Click();
    void ReName1Click();
    void pnlDAQSpaceHeaderPopup(QDockWidget* panel, const QPoint& at);
    void OnLanguageClick();
    void ShowToolPanel();
    // Shows a dock panel and brings it to the front; a panel squeezed below its minimum gets
    // its arranged size back.
    void ShowDock(QDockWidget* dock);
    // The catalogue's pick: the property panel shows the description and comes to the front.
    void ShowDeviceInfo(TDeviceXMLData* description);
    void SetModified(void* sender = nullptr);
    // A screen window was moved or resized in its workspace.
    void OnRuiFormMoved(QWidget* form);
    // Sizes and places the window's frame on the work area of its monitor.
    void FitFrameToScreen();
    // True while the window may still correct its frame after being shown (about 500 ms).
    bool FrameFitting() const { return FFrameFits > 0; }
    // Sizes the tool docks around the workspaces to suit the window's size.
    void ArrangeDocks();
    // Widens the left column to the width of its tabs, so that their captions are whole: from the
    // middle down to its least width, then from the right column down to its own.
    void FitLeftTabs();
    void FormClick();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QAction* Act(const char* name) const;
    QDockWidget* Dock(const char* name) const;
    QDockWidget* AddDock(const char* name, const QString& caption, Qt::DockWidgetArea area, QWidget* content);
    void BuildMenus();
    void TimerCloseWaitTimer();
    // An unattended close: false while a log request runs or kept samples are being written
    // again (the close comes back once they are done); true to go on.
    bool UnattendedLogSettled();
    void RunStep(const char* what, const std::function<void()>& step);
    // The start-up steps have run or were given up: an end or a close that came before goes on.
    void StartEnded();
    // An unattended end leaves a log's samples in no file: the exit status says so.
    void NoteUnsavedLog();
    // The named steps of the start-up sequence, in the order TimerInitTimer runs them.
    void StartLoadDockLayout();
    void StartLanguageTexts();
    void StartToolsMenu();
    void StartPluginScan();
    void StartPackageTree();
    void StartCatalogue();
    void StartProjectPanel();
    void StartEmptyProject();
    void StartEndSplash();
    void StartTools();
    void StartCommandLineProject();
    // What a run that ended without its own clean-up left: its log file and its sample maps.
    void StartLeftOvers();
    void StartEnableWindow();
    void StartSaveDockLayout();
    void StartOutside(const QString& relativePath, const QStringList& args = {});
    friend class TMainRunHost;
    std::unique_ptr<IRunHost> MakeRunHost();
    friend class TMainProjectHost;
    std::unique_ptr<IProjectHost> MakeProjectHost();
    bool IsPackageMode() const { return Package && Package->IsLoaded(); }
    // The command line names a package: the program starts in package mode.
    bool StartsPackage() const;
    void SetTrayStill(int index);
    void WireWorkspaceDock(QDockWidget* dock);
    void WatchWorkspace(QDockWidget* dock);
    void OnLoadError(const std::string& text);
    // Index of the workspace whose header menu was opened; the current one without a header.
    int HeaderWorkSpace() const;

    QMainWindow* LMDDockSite1 = nullptr;
    // The workspaces are tabs of their own site, the dock site's central area, so they always
    // take the space the tool docks leave.
    QMainWindow* WorkSpaceSite = nullptr;
    QToolBar* atbMain = nullptr;
    QObject* ActionManager1 = nullptr;
    QDockWidget* pnlDAQSpace = nullptr;
    TGradientPanel* pnlWorkSpace = nullptr;
    TScrollBox* LMDScrollBox1 = nullptr;
    QTimer* TimerInit = nullptr;
    QTimer* TimerConnectStatus = nullptr;
    QTimer* TimerLogElasped = nullptr;
    QTimer* TimerFileOpenDoIt = nullptr;
    QTimer* TimerCloseWait = nullptr;  // the close waits for the disconnect to settle
    bool FCloseWaited = false;
    int FRightLent = 0;  // width the left tabs or a narrower window took from the right column
    int FRightSeen = 0;   // the right column's width and the window's at the last fit
    int FWidthSeen = 0;
    bool FSplashShown = false;  // the start-up splash is up until the empty project is made
    bool FSaveNoConfirm = false;   // the next save window asks nothing before it replaces a file
    bool FCloseAsking = false;     // the unsaved-changes question of a close is open
    bool FCloseConfirmed = false;  // the operator let the next close go on
    bool FUnattended = false;      // the close answers its own questions (EndUnattended)
    bool FStarted = false;         // the start-up steps have run (or the start was given up)
    QString FEndAfterStart;        // an unattended end that came before them
    bool FCloseAfterStart = false; // a close that came before them
    bool FLogWaited = false;       // an unattended close waits for the log to be idle
    bool FKeptWriteTried = false;  // an unattended close wrote the kept samples once more
    QTimer* TimerEndBound = nullptr;
    int FFrameFits = 0;  // frame corrections left after the window manager framed the window
    QMenu* mnuLanguage = nullptr;
    QMenu* PopupMenuTray = nullptr;
    QMenu* PopupActionBar1 = nullptr;
    QMenu* pm1 = nullptr;
    QMenu* topMenus[6] = {};
    QLineEdit* Edit1 = nullptr;
    QObject* DropTextTarget1 = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QPointer<QDockWidget> FHeaderPanel;
    QList<QDockWidget*> FToolDocks;
};

}  // namespace vqx::app
