#pragma once
// The analyser's main window: opens data and recorder files (menu, command line, drop), docks the
// file list and the channel list, and hosts the graph and spreadsheet windows in its workspace.
#include "AnalyserRules.h"
#include "AnalyserTexts.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QTimer;

namespace vqx::analyser {

class TfrmDataFiles;
class TfrmDAQList;
class TfrmGraph;
class TfrmSpread;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // args: the command-line parameters after the program name; programFolder "" = the program's.
    explicit TfrmMain(const QStringList& args = {}, const std::string& programFolder = {});
    ~TfrmMain() override;

    void OpenCommandLineFile();
    // Opens one file by its extension; true when it was loaded.
    bool OpenByExtension(const QString& path);
    // Opens files as the open dialog's filter index says (1 by extension, 2 as recorder files).
    void OpenFiles(const QStringList& paths, int filterIndex);
    void DropFiles(const QStringList& paths);
    void actNewExecute();
    TfrmSpread* NewSpread();
    TfrmGraph* NewGraph();
    void TileHorizontal();
    void TileVertical();
    void OnChildClose(QWidget* window);
    int MonitorOfWindow() const;

    QString CommandLinePath;
    int WorkMonitor = 0;
    std::string ConfigPath;
    std::unique_ptr<TAnalyserLocals> Locals;
    std::vector<QWidget*> Windows;  // graph and spreadsheet windows, in creation order
    TfrmDataFiles* DataFiles = nullptr;
    TfrmDAQList* DAQList = nullptr;
    QDockWidget *pnlDataFiles = nullptr, *pnlToolDAQList = nullptr;
    QWidget* pnlWorkspace = nullptr;
    QLabel* lblWorkspace = nullptr;
    QMdiArea* LMDScrollBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QTimer* TimerInit = nullptr;
    QAction *actNew = nullptr, *actOpen = nullptr, *Action2 = nullptr, *Action10 = nullptr, *Action3 = nullptr,
            *actFileList = nullptr, *actDAQList = nullptr, *Action6 = nullptr, *Action11 = nullptr,
            *Action7 = nullptr, *Action8 = nullptr, *Action9 = nullptr, *Action4 = nullptr, *Action5 = nullptr;
    QMenu *mnuFile = nullptr, *mnuView = nullptr, *mnuArrange = nullptr, *mnuHelp = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadWorkMonitor();
    void PlaceOnMonitor();
    void CreateDockedWindows();
    void SetLocalText();
    void ApplyLanguage();
    void actOpenExecute();
    QMdiSubWindow* AddWorkspaceWindow(QWidget* window);
    void Tile(const std::vector<QRect>& rects);

    bool FShown = false;
};

}  // namespace vqx::analyser
