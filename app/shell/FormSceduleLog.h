#pragma once
// The log schedule dialog: the schedule's rows drawn as cards on the left, the selected row's
// editor on the right. Add, save, delete and the rows' check boxes change the schedule at once;
// OK only tells the caller to mark the project modified.
#include "ClsLogSchedule.h"
#include "TTList.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class TfrmMsg;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::app {

class TfrmSceduleLog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSceduleLog(QWidget* owner = nullptr);

    // The "Schedule" language table.
    void SetLocalText(const TTList<std::string>& texts);
    // One node per row in row order, checked when the row is applied.
    void SetSchedule(TVqxLogSchedule* schedule);
    // Draws the number (column 0) or the card (column 1) of row r into cell.
    void vstBeforeCellPaint(QPainter* p, int r, int column, const QRect& cell) const;

    QTreeWidget* vst = nullptr;
    QToolButton* LMDSpeedButton1 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QCheckBox* cbxActive = nullptr;
    QLabel* lbSelLog = nullptr;
    QLabel* lbTagName = nullptr;
    QLineEdit* edtTagName = nullptr;
    QGroupBox* pnlStart = nullptr;
    QGroupBox* pnlStop = nullptr;
    QGroupBox* pnlDivide = nullptr;
    QGroupBox* pnlWeek = nullptr;
    QSpinBox* LMDSpinEdit1 = nullptr;
    QSpinBox* LMDSpinEdit2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QSpinBox* LMDSpinEdit3 = nullptr;
    QSpinBox* LMDSpinEdit4 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QSpinBox* LMDSpinEdit5 = nullptr;
    QSpinBox* LMDSpinEdit6 = nullptr;
    QCheckBox* LMDCheckBox[7] = {};  // LMDCheckBox1 (Sunday) .. LMDCheckBox7 (Saturday)
    QToolButton* LMDSpeedButton2 = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDel = nullptr;

public slots:
    void FormShow();
    void vstChange(QTreeWidgetItem* node);
    void vstChecked(QTreeWidgetItem* node, int column);
    void LMDSpeedButton1Click();
    void btnAddClick();
    void btnDelClick();
    void LMDSpeedButton2Click();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void vstMouseDown(const QPoint& at);
    QString Text(int index) const;
    // The row a node stands for; null when the schedule no longer has it.
    TVqxLogScheduleInfo* RowOf(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* AddNode(const TVqxLogScheduleInfo& row);
    void SetEditorEnabled(bool on);
    // A message box over the dialog, without a nested event loop.
    void OpenBox(TfrmMsg* box, std::function<void(int)> answer);

    TVqxLogSchedule* FSchedule = nullptr;
    TTList<std::string> FTexts;
    bool FFilling = false;
};

}  // namespace vqx::app
