#pragma once
// The two docked lists of the analyser: the file list, which loads the files and keeps them, and
// the channel list, from which channels are dragged into graph and spreadsheet windows.
#include "AnalyserData.h"
#include "AnalyserRules.h"
#include "AnalyserTexts.h"

#include <QTreeWidget>
#include <QWidget>

#include <functional>

class QPushButton;

namespace vqx::analyser {

// A row of the channel trees: a file or one of its channels.
struct TDAQData_Info {
    TFileKind Kind = fkDataFile;
    std::unique_ptr<TChData_Info> Data;       // data file: a copy of the channel (role 0: the file)
    std::unique_ptr<TZQ9DataList> Recorder;  // recorder file
    std::string Path;

    int Role() const { return Kind == fkDataFile ? (Data ? Data->Role : 0) : (Recorder ? Recorder->Role : 0); }
};

// A Windows colour value (0x00BBGGRR) as a colour.
QColor ColorOf(unsigned value);

// A list that leaves the mouse wheel to the graph windows unless it has the keyboard.
class TQuietTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

protected:
    void wheelEvent(QWheelEvent* e) override;
};

// Brings a workspace window to the front (its frame, when it has one).
void BringToFront(QWidget* window);

class TfrmDataFiles : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDataFiles(QWidget* parent = nullptr);
    ~TfrmDataFiles() override;

    // Loads a file by the reader of its kind; true with a new row. A file that fails to load is
    // reported with its reason through ShowError and gets no row.
    bool AddFile(TOpenKind kind, const QString& path);
    bool ReadDDFFile(const QString& path);
    bool ReadCSVFile(const QString& path);
    bool ReadRecorderFile(const QString& path);
    void ClearChData();
    // Empties the list and releases every loaded file.
    void ClearFiles();
    void SetLocalText(const TAnalyserTexts& texts);

    TLoadedFiles Files;
    TQuietTree* vst = nullptr;
    QPushButton* btnDelete = nullptr;
    std::function<void(const QString& message)> ShowError;

private:
    void AddRow(const QString& path);
};

// The channel list's tree: the drag source the graph and spreadsheet windows accept.
class TChannelTree : public TQuietTree {
    Q_OBJECT
public:
    using TQuietTree::TQuietTree;
    // The selected channel rows' records in selection order (file rows included).
    std::vector<const TDAQData_Info*> SelectedRecords() const;

protected:
    // The drop targets read the selection from the tree itself; the drag carries only its kind.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
};

class TfrmDAQList : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDAQList(QWidget* parent = nullptr);
    ~TfrmDAQList() override;

    // Appends the rows of every file not listed yet.
    void Rebuild(TLoadedFiles& files);
    void ClearList();
    void SetLocalText(const TAnalyserTexts& texts);

    TChannelTree* vst = nullptr;
    std::vector<std::unique_ptr<TDAQData_Info>> Rows;

private:
    QTreeWidgetItem* AddRow(QTreeWidgetItem* parent, std::unique_ptr<TDAQData_Info> info);
};

}  // namespace vqx::analyser
