#pragma once
// The graph settings dialog: time span, value-axis limits, time format, line and point look,
// data display and the digital axes' share. It keeps nothing of its own: the caller fills it,
// runs it and reads it back. A value-axis limit that is no number keeps it open.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace graphcfg {

// The formats the time-format list writes: the line graph's and the analyser's.
extern const std::array<const char*, 5> kColonFormats;
extern const std::array<const char*, 5> kDotFormats;

// Dialog item of the point-style list and the chart's point-style number, both ways.
int StyleOfItem(int item);
int ItemOfStyle(int style);

// A typed whole number through the SDK's reader (TypedIntOr, blanks around it allowed), or the
// default when it is none: the line graphs, the record graph and the analyser read alike.
int TypedIntOr(const QString& text, int fallback);
// A real number in "." or "," notation, the whole text.
bool ParseAxisValue(const QString& text, double& value);

// The span of the dialog's three fields, carried and kept below one day.
struct TSpanParts {
    int Hour = 0, Min = 1, Sec = 0;
};
TSpanParts NormaliseSpan(const QString& hours, const QString& minutes, const QString& seconds);

// What the dialog shows and edits.
struct TGraphCfgFields {
    QString YMax = "50", YMin = "-50";
    QString Hours = "0", Minutes = "1", Seconds = "0";
    int TimeType = 1;
    QString TimeFormat = "hh.nn";
    bool PointShow = true;
    int PointStyle = 0;  // the chart's point-style number
    int PointSize = 2;
    int LineWidth = 1;
    bool ShowData = false;
    QString DigitalShare = "30";
};

// Captions; an empty one keeps the built-in caption.
struct TGraphCfgCaptions {
    QString Form, Group, TimeAxis, Hour, Minute, Second, ValueAxis, YMin, YMax, TimeFormat, PointShow,
        LineWidth, Point, Ok, Cancel, ShowData, DigitalShare;
    QStringList TimeTypes;  // replaces the list when it holds five entries
};

class TfrmGraphCfg : public QDialog {
    Q_OBJECT
public:
    // formats: what the five time-format items write; valueAxis false hides the value-axis column.
    explicit TfrmGraphCfg(QWidget* owner, const std::array<const char*, 5>& formats = kColonFormats,
                          bool valueAxis = true);

    void SetCaptions(const TGraphCfgCaptions& c);
    // Fills the controls; the time-format item is set without writing its format.
    void SetFields(const TGraphCfgFields& f);
    TGraphCfgFields Fields() const;
    // The value-axis limits as numbers (valid after the dialog was accepted).
    double YMax() const { return FYMax; }
    double YMin() const { return FYMin; }

    void cbxTypeChange();
    void chkPointShowClick();
    void accept() override;

    QGroupBox* GroupBox1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLabel *lbHourLabel = nullptr, *lbMinLabel = nullptr, *lbSecLabel = nullptr, *lbYMinLabel = nullptr,
           *lbYMaxLabel = nullptr, *lbTimeTypeLabel = nullptr, *lbledtDILabel = nullptr;
    QLineEdit *lbHour = nullptr, *lbMin = nullptr, *lbSec = nullptr, *lbYMin = nullptr, *lbYMax = nullptr,
              *lbTimeType = nullptr, *lbledtDI = nullptr;
    QComboBox* cbxType = nullptr;
    QComboBox* cbxPointStyle = nullptr;
    QCheckBox* chkPointShow = nullptr;
    QCheckBox* cbxShowData = nullptr;
    QSpinBox* UpDown1 = nullptr;  // line width
    QSpinBox* UpDown2 = nullptr;  // point size
    QLabel* lblError = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* LMDButton1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::array<const char*, 5> FFormats;
    bool FValueAxis = true;
    double FYMax = 50, FYMin = -50;
};

}  // namespace graphcfg
