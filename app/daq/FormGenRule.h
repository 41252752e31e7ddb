#pragma once
// The name-rule dialog: the operator composes the project's data-file name rule from tokens and
// picks the log file type. The dialog edits a copy; OK hands it to the project.
#include "TTList.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vqx::app {
struct TProjectInfo;
}

namespace vqx::daq {

class TfrmGenRule : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGenRule(QWidget* owner = nullptr);

    // Texts of the language section "Project".
    void SetLocalText(const TTList<std::string>& table);
    void SetProjectInfo(vqx::app::TProjectInfo* project);
    const std::vector<int>& Rule() const { return FRule; }
    // The caption of a token as the list shows it.
    std::string TokenCaption(int token) const;
    std::string RuleText() const;

    QGroupBox* GroupBox1;
    QListWidget* lbxRule;
    QListWidget* lbxShow;
    QLineEdit* edtRule;
    QLineEdit* edtSample;
    QComboBox* cbxFileType;
    QPushButton* btnInit;
    QPushButton* btnOk;
    QPushButton* btnCancel;

public slots:
    void lbxRuleDblClick();
    void lbxShowDblClick();
    void btnInitClick();
    void btnOkClick();

private:
    void ShowRule(const std::string& folder);

    vqx::app::TProjectInfo* FProject = nullptr;
    std::vector<int> FRule;
};

}  // namespace vqx::daq
