/*
 * Lets the operator put together a data-file name rule from tokens, double-clicking a token to
 * append it and a chosen one to take it out again. SetProjectInfo copies the rule out of the
 * project into FRule, the click handlers change that copy, and ShowRule redraws the chosen list,
 * the rule text and the sample name from it. Only the OK handler writes the rule and the file type
 * back, so cancelling leaves the project as it was.
 */
#include "FormGenRule.h"

#include "ClsNameRule.h"
#include "ProjectInfo.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vqx::daq {

namespace {
// The position here is the token number: it is the row in lbxRule and the value stored in FRule
// and in the project's NameRule. Changing the order would change what an already stored rule
// means.
const char* const kTokenFallback[7] = {"Ask", "Sequence", "Date Time", "Project Name", "-", "Space", "Date"};
}

TfrmGenRule::TfrmGenRule(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmGenRule");
    setWindowTitle("Name Rule");
    GroupBox1 = new QGroupBox("Rule", this);
    GroupBox1->setObjectName("GroupBox1");
    lbxRule = new QListWidget(GroupBox1);
    lbxRule->setObjectName("lbxRule");
    lbxShow = new QListWidget(GroupBox1);
    lbxShow->setObjectName("lbxShow");
    edtRule = new QLineEdit(GroupBox1);
    edtRule->setObjectName("edtRule");
    edtRule->setReadOnly(true);
    edtSample = new QLineEdit(GroupBox1);
    edtSample->setObjectName("edtSample");
    edtSample->setReadOnly(true);
    cbxFileType = new QComboBox(GroupBox1);
    cbxFileType->setObjectName("cbxFileType");
    // The order matters, because the row index is stored as the project's FileType: 0 for DDF, 1
    // for CSV.
    cbxFileType->addItems({"DDF File", "CSV File"});
    btnInit = new QPushButton("Reset", this);
    btnInit->setObjectName("btnInit");
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    for (int t = 0; t < 7; ++t)
        lbxRule->addItem(kTokenFallback[t]);

    auto* grid = new QGridLayout(GroupBox1);
    grid->addWidget(lbxRule, 0, 0);
    grid->addWidget(lbxShow, 0, 1);
    grid->addWidget(edtRule, 1, 0, 1, 2);
    grid->addWidget(edtSample, 2, 0, 1, 2);
    grid->addWidget(cbxFileType, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnInit);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(GroupBox1);
    lay->addLayout(buttons);
    resize(460, 360);

    connect(lbxRule, &QListWidget::itemDoubleClicked, this, &TfrmGenRule::lbxRuleDblClick);
    connect(lbxShow, &QListWidget::itemDoubleClicked, this, &TfrmGenRule::lbxShowDblClick);
    connect(btnInit, &QPushButton::clicked, this, &TfrmGenRule::btnInitClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmGenRule::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtSample->setText("noname");
}

void TfrmGenRule::SetLocalText(const TTList<std::string>& t)
{
    // A text that is absent or empty leaves the present caption alone; for the tokens it brings
    // back the fallback name.
    auto has = [&](int i) { return i < t.Count && !t.Items[i].empty(); };
    auto text = [&](int i) { return QString::fromStdString(t.Items[i]); };
    if (has(18))
        setWindowTitle(text(18));
    if (has(19))
        GroupBox1->setTitle(text(19));
    if (has(20))
        btnInit->setText(text(20));
    if (has(21))
        btnOk->setText(text(21));
    if (has(22))
        btnCancel->setText(text(22));
    // Entry i is the table index for token i. The -1 marks the dash, which is the same in each
    // language.
    const int texts[7] = {23, 24, 25, 26, -1, 27, 40};
    for (int i = 0; i < 7; ++i)
        lbxRule->item(i)->setText(texts[i] < 0 ? QString("-") : has(texts[i]) ? text(texts[i]) : kTokenFallback[i]);
    // The chosen list and the rule text hold copies of the captions, so they are redrawn after a
    // language change.
    ShowRule({});
}

// A token number outside the list is shown as the number itself, so 9 gives "9".
std::string TfrmGenRule::TokenCaption(int token) const
{
    return token >= 0 && token < lbxRule->count() ? lbxRule->item(token)->text().toStdString() : std::to_string(token);
}

// With the fallback captions, the rule {6, 1} reads "[Date] + [Sequence]".
std::string TfrmGenRule::RuleText() const
{
    std::string out;
    for (int t : FRule)
        out += (out.empty() ? "" : " + ") + ("[" + TokenCaption(t) + "]");
    return out;
}

// Fills lbxShow so that its row i is FRule[i]; lbxShowDblClick relies on that to remove the right
// token.
void TfrmGenRule::ShowRule(const std::string& folder)
{
    lbxShow->clear();
    for (int t : FRule)
        lbxShow->addItem(QString::fromStdString(TokenCaption(t)));
    edtRule->setText(QString::fromStdString(RuleText()));
    edtSample->setText(
        QString::fromStdString(GetDataFileName(FRule, FProject ? FProject->Name : std::string(), folder)));
}

// Keeps the pointer for the OK handler, so the project must live as long as the dialog may be
// accepted. Null gives an empty rule, and a FileType other than 1 selects the first entry.
void TfrmGenRule::SetProjectInfo(vqx::app::TProjectInfo* project)
{
    FProject = project;
    FRule = project ? project->NameRule : std::vector<int>{};
    cbxFileType->setCurrentIndex(project && project->FileType == 1 ? 1 : 0);
    ShowRule({});
}

void TfrmGenRule::lbxRuleDblClick()
{
    const int token = lbxRule->currentRow();
    if (token < 0)
        return;
    // Only the asking and sequence tokens are limited; others, such as the dash, may occur several
    // times.
    auto holds = [&](int t) { return std::find(FRule.begin(), FRule.end(), t) != FRule.end(); };
    // Asking and numbering exclude each other; asking can only stand first.
    if ((token == nriAsk || token == nriSequence) && (holds(nriAsk) || holds(nriSequence)))
        return;
    if (token == nriAsk && !FRule.empty())
        return;
    FRule.push_back(token);
    ShowRule(FProject ? FProject->DataFolder : std::string());
}

void TfrmGenRule::lbxShowDblClick()
{
    const int i = lbxShow->currentRow();
    if (i < 0 || i >= int(FRule.size()))
        return;
    // Erased by position, so of two equal tokens only the clicked one goes.
    FRule.erase(FRule.begin() + i);
    ShowRule({});
}

// Empties the dialog's copy only; the project keeps its rule until OK, and the chosen file type
// stays.
void TfrmGenRule::btnInitClick()
{
    FRule.clear();
    lbxShow->clear();
    edtRule->clear();
    edtSample->setText("noname");
}

void TfrmGenRule::btnOkClick()
{
    if (FProject) {
        FProject->NameRule = FRule;
        FProject->FileType = cbxFileType->currentIndex();
    }
    accept();
}

}  // namespace vqx::daq
