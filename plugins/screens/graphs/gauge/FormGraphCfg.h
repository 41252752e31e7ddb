#pragma once
// The gauge screen's settings dialog: the kind, the scale, the label step, the tag name's
// visibility and colour, the green and red ranges. It stays open while a number edit holds
// something that is no number, so nothing half-applied remains.
#include "ClsValueList.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;

namespace rgraphgauge {

class TfrmViewer;

class TfrmGraphCfg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmGraphCfg(TfrmViewer* owner);

    QLabel* Label5 = nullptr;
    QComboBox* cbxGaugeType = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr;
    QLineEdit *lbMin = nullptr, *lbMax = nullptr, *lbLabel = nullptr;
    QLineEdit *lbGS = nullptr, *lbGE = nullptr, *lbRS = nullptr, *lbRE = nullptr;
    QCheckBox *cbxLabel = nullptr, *cbxG = nullptr, *cbxRS = nullptr;
    QLabel* Panel1 = nullptr;  // the colour swatch
    QPushButton *btnOk = nullptr, *LMDButton1 = nullptr;
    TColor SwatchColor = 0;

    void SetSwatch(TColor c);
    // Panel1DblClick: the colour chooser on the swatch's colour.
    void Panel1DblClick();
    // The number edits: empty or a number each.
    bool FieldsValid() const;
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TfrmViewer* FViewer;
};

}  // namespace rgraphgauge
