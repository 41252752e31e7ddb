#pragma once
// The name dialog: one labelled edit with OK and Cancel. The caller sets the texts and the
// preset name and reads Name() after OK.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vqx::app {

class TfrmSetName : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetName(QWidget* parent = nullptr);

    void SetTexts(const QString& caption, const QString& label, const QString& ok, const QString& cancel);
    void SetName(const QString& name);
    QString Name() const;

    QLineEdit* edtName = nullptr;
    QLabel* lblName = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* LMDButton1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace vqx::app
