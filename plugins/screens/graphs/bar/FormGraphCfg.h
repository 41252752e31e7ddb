#pragma once
// The bar screen's settings dialog: the two axis ranges, the 3D look and the bar style. It
// stays open while a bound holds no number, so nothing half-applied remains.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;

namespace rgraphbar {

class TfrmBarViewer;

class TfrmGraphCfg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGraphCfg(TfrmBarViewer* owner);

    QGroupBox* GroupBox1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr;
    QLineEdit *lbXMin = nullptr, *lbXMax = nullptr, *lbYMin = nullptr, *lbYMax = nullptr;
    QLabel *lbXMinLabel = nullptr, *lbXMaxLabel = nullptr, *lbYMinLabel = nullptr, *lbYMaxLabel = nullptr;
    QCheckBox* chkView3D = nullptr;
    QGroupBox* rgBarStyle = nullptr;
    QRadioButton *rbHorizontal = nullptr, *rbVertical = nullptr;
    QPushButton *btnOk = nullptr, *LMDButton1 = nullptr;

    int BarStyleIndex() const;
    void SetBarStyleIndex(int index);
    // Every bound holds a number.
    bool FieldsValid() const;
    void accept() override;
};

}  // namespace rgraphbar
