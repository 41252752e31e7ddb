#pragma once
// The bit editor of the grid: a 16-bit word as decimal, hexadecimal and its two bytes; each
// field fills the others.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace grid {

class TfrmBitData : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBitData(QWidget* owner);

    QLabel* pnlTitle = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edtHex = nullptr;
    QLabel* lbDec = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edtValue = nullptr;
    QLabel* lbHex = nullptr;
    QLabel* LMDLabel1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void edtValueChange();
    void edtHexChange();
    void EditByteChange(QLineEdit* changed);
    // The typed word: edtValue as a decimal number, -1 when it is none.
    int Result() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool m_filling = false;
};

}  // namespace grid
