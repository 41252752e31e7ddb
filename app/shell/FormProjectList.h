#pragma once
// The operator's favourite projects, kept in "Projects.xml" in the program folder and grouped in
// folders. Every showing rereads the list and every listed project file; every change is saved
// at once.
#include "TTList.h"

#include <QDialog>
#include <QStringList>
#include <QTreeWidgetItem>

#include <pugixml.hpp>

#include <functional>
#include <string>

class QPushButton;
class QTreeWidget;

namespace vqx::app {

// One row of the list.
struct TProjectListNode {
    bool Exists = false;
    int Kind = 0;  // 1 file, 0 folder
    QString Name, Company, Worker, Description, Path;
    pugi::xml_node Element;
};

class TProjectListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    TProjectListNode Node;
};

class TfrmProjectList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProjectList(const QString& programFolder, QWidget* parent = nullptr);

    void SetLocalText(const TTList<std::string>& table);
    // Entry of the text table, or the form's own text.
    QString Text(int index) const;

    void FormShow();
    void btnAddClick();
    void btnAddFolderClick();
    void btnSetNameClick();
    void btnDelClick();
    void UpdateButtons(QTreeWidgetItem* item);
    static TProjectListItem* ItemOf(QTreeWidgetItem* item) { return static_cast<TProjectListItem*>(item); }

    QString ListPath() const { return FProgramFolder + "Projects.xml"; }
    QString ChosenPath;
    QString FileFilter;  // overrides the open dialog's filter when set
    // False while the list file on disk could not be read: nothing is saved over it then.
    bool ListReadable() const { return FListReadable; }

    // Questions; tests replace them. Each opens its window and returns; the answer comes to done.
    template <class T> using TAnswer = std::function<void(T)>;
    // The chosen files, none when cancelled.
    std::function<void(const QString& title, const QString& filter, TAnswer<const QStringList&> done)>
        AskOpenFileNames;
    // The typed name after OK; nothing when cancelled.
    std::function<void(const QString& caption, const QString& label, const QString& ok, const QString& cancel,
                       const QString& name, TAnswer<const QString&> done)>
        AskName;
    std::function<void(const QString& text, const QString& ok, const QString& cancel, TAnswer<bool> done)> AskConfirm;
    std::function<void(const QString& text)> ShowError;

    QTreeWidget* vst = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* LMDButton2 = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDel = nullptr;
    QPushButton* btnAddFolder = nullptr;
    QPushButton* btnSetName = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnDn = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The steps after the operator answered.
    void AddFiles(const QStringList& files);
    void AddFolder(const QString& name);
    void RenameFolder(TProjectListItem* item, const QString& typed);
    void DeleteItem(TProjectListItem* item);
    TProjectListItem* AddEntry(pugi::xml_node e, QTreeWidgetItem* parent);
    void ReadHeader(TProjectListItem* item);
    void Paint(TProjectListItem* item);
    void PaintAll();
    bool SaveList();
    void Choose(QTreeWidgetItem* item);
    void MoveFocused(int step);

    QString FProgramFolder;
    TTList<std::string> FTexts;
    pugi::xml_document xml;
    pugi::xml_document xmlF;
    pugi::xml_node FList;
    bool FListReadable = true;
};

}  // namespace vqx::app
