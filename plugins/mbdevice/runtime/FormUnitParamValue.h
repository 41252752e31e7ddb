#pragma once
// The parameter value list of one unit: its identity and settings, then value, unit and range
// of every parameter that is not an IO point, saved as text, CSV, HTML or RTF or copied.
#include "TTList.h"

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QTreeWidget;
class QToolButton;

namespace mbdev {

class TDeviceUnit;
struct TMBParamList;
struct TParamValue;

enum : int { vkTitle = 0, vkSection = 1, vkRow = 2, vkNoValue = 3 };

struct TValueRow {
    std::string No, Name, Value, Unit, Range;
    int32_t Height = -1;  // -1: the list's default
    int32_t Kind = vkRow;
};

// The 14 fixed rows; row 12 carries now.
std::vector<TValueRow> FixedValueRows(const QDateTime& now);
// Fixed rows filled from the unit, then one row per parameter that is not an IO point.
std::vector<TValueRow> UnitValueRows(const TDeviceUnit& unit, const QDateTime& now);
// Value and unit texts of one parameter by its data type.
void ValueTexts(const TMBParamList& p, const TParamValue& v, std::string& value, std::string& unit);
std::string RangeText(const TMBParamList& p, const TParamValue& v);

// Rows as lines of their five texts joined by sep, each line ending in CR LF.
std::string RowsAsText(const std::vector<TValueRow>& rows, const std::string& sep);
std::string RowsAsHtml(const std::vector<TValueRow>& rows);
std::string RowsAsRtf(const std::vector<TValueRow>& rows);

// The Modbus reference number of register address a by the parameter's read and write objects.
int ModbusReference(int r, int w, int a);

// The save dialog opens and returns; done gets the chosen file and its filter once a file was
// chosen, never on Cancel nor once parent is gone. Replaced by tests.
using TFileChosen = std::function<void(const QString& name, const QString& chosenFilter)>;
using TSaveDialogHook = std::function<void(QWidget* parent, const QString& filter, const QString& ext, TFileChosen done)>;
extern TSaveDialogHook SaveDialogHook;
void RunSaveDialog(QWidget* parent, const QString& filter, const QString& ext, TFileChosen done);
// The open dialog, answered the same way (chosenFilter is the first of filter).
void RunOpenDialog(QWidget* parent, const QString& filter, TFileChosen done);
// Replaced by tests: shows a window made by a menu item (the default opens it window-modal
// and frees it when it closes).
extern std::function<void(QDialog*)> DialogRunHook;
void RunDialog(QDialog* dialog);

class TfrmParamUnitValue : public QDialog {
public:
    explicit TfrmParamUnitValue(QWidget* parent = nullptr);
    void SetTexts(const TTList<std::string>& texts);
    void SetUnit(const TDeviceUnit& unit);
    // Saves by kind (0 text, 1 CSV, 2 HTML, 3 RTF) through the save dialog.
    void SaveAs(int kind);
    void CopyAll();
    const std::vector<TValueRow>& Rows() const { return FRows; }
    QTreeWidget* Tree() const { return FTree; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    // Ctrl+C in the list copies the selected rows, not the current cell.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SaveRowsTo(const QString& name, int kind);
    void Fill();
    void SetLanguageFont(const std::string& language);
    std::vector<TValueRow> SelectedRows() const;
    std::vector<TValueRow> FRows;
    QTreeWidget* FTree = nullptr;
    QToolButton* FSave = nullptr;
    QToolButton* FClose = nullptr;
};

}  // namespace mbdev
