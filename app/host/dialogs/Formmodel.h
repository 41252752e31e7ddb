#pragma once
// The model dialog: the operator picks one model name of a device description.
#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::host {

class TfrmModel : public QDialog {
    Q_OBJECT
public:
    explicit TfrmModel(QWidget* parent = nullptr);

    void SetModels(const std::vector<std::string>& names);
    // Position of the chosen model; -1 until one is taken with OK.
    int SelectedModel = -1;

    QTreeWidget* vst;
    QLineEdit* edtModel;
    QPushButton* btnOk;
    QPushButton* btnCancel;

public slots:
    void vstChange();
    void vstDblClick(QTreeWidgetItem* item);
    void btnOkClick();
};

}  // namespace vqx::host
