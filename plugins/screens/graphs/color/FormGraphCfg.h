#pragma once
// The colour-map screen's settings dialog (view, scale with its legend, axis ranges, marker
// size, the tags' positions and colour ranges) and its per-tag mark dialog. Both keep the
// dialog open while a field holds no number, so nothing half-applied remains.
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

template <typename T>
class TTList;

namespace rgraphcolor {

struct TLinkIOData2;
class TfrmColorViewer;

class TfrmMarkSet : public QDialog {
    Q_OBJECT
public:
    TfrmMarkSet(QWidget* owner, const TfrmColorViewer& texts, TLinkIOData2* row, bool polar);

    QLabel* lbTagName = nullptr;
    QLineEdit *lbXMin = nullptr, *lbXMax = nullptr, *LabeledEdit1 = nullptr, *LabeledEdit2 = nullptr;
    QLabel *lbXMinLabel = nullptr, *lbXMaxLabel = nullptr, *Label1 = nullptr, *Label2 = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr;

    // Writes the four numbers into the row; false (nothing written) when one is none.
    bool Apply();
    void accept() override;

private:
    TLinkIOData2* FRow;
};

class TfrmGraphCfg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGraphCfg(TfrmColorViewer* owner);

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr;
    QComboBox* cbxType = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Image1 = nullptr;
    QLineEdit *lbXMin = nullptr, *lbXMax = nullptr, *lbYMin = nullptr, *lbYMax = nullptr, *lbSize = nullptr;
    QLabel *lbXMinLabel = nullptr, *lbXMaxLabel = nullptr, *lbYMinLabel = nullptr, *lbYMaxLabel = nullptr,
           *lbSizeLabel = nullptr;
    QTreeWidget* vst = nullptr;
    QPushButton *btnOk = nullptr, *LMDButton1 = nullptr;

    // The legend of the scale ComboBox1 shows, painted into Image1.
    void ComboBox1Change();
    void cbxTypeChange();
    // The mark dialog of the grid's focused row.
    void vstDblClick();
    // Every range field holds a number.
    bool FieldsValid() const;
    void accept() override;
    void RepaintGrid();

private:
    TfrmColorViewer* FViewer;
};

}  // namespace rgraphcolor
