#pragma once
// The record grid viewer's window: one row per record of the backed-up record memory, with
// time, names, values, units, status and alarm words, and the CSV export.
#include "RecordViewer.h"

#include <functional>
#include <string>
#include <vector>

class QAbstractTableModel;
class QPushButton;
class QTableView;
class QWidget;

namespace recorder {

class TSpreadModel;

class TfrmSpreadView : public TRecordViewerWindow {
    Q_OBJECT
public:
    explicit TfrmSpreadView(QWidget* owner = nullptr);
    ~TfrmSpreadView() override;

    void SetRecordList(const TZT8RecList* list) override;
    void SetLanguage(pugi::xml_node node) override;
    void btnSetCfgClick();
    // Writes the CSV file of the rows; false when the file cannot be written or its text does not
    // fit the memory left, with the operator's message in why (a shortage of memory told as one).
    bool SaveCsv(const QString& path, std::string* why = nullptr) const;

    // The rows' own copies of the records, in grid order.
    const TZT8RecList& Rows() const;
    QAbstractTableModel* Model() const;

    // Asks for the file of the export and answers through done, unless the window is gone by
    // then. The default runs SaveDialog1 without blocking; tests put their own answer in.
    using TFileChosen = std::function<void(const QString& path)>;
    std::function<void(TFileChosen done)> ChooseSaveFile;
    // The time of day in the file's banner.
    std::function<std::string()> TimeOfDay;

    std::vector<std::string> LangTexts;
    QPushButton* btnSetCfg = nullptr;
    QPushButton* LMDSpeedButton1 = nullptr;
    QTableView* vst = nullptr;

protected:
    void FormClose() override;

private:
    TSpreadModel* m_model = nullptr;
};

}  // namespace recorder
