#pragma once
// The format editor of the display-unit page: digit count, segment kinds and unit lamps of the
// positions, letter shapes, the display entries with their offsets, and the show mode.
#include "LedLabel.h"
#include "PropValue.h"
#include "QPXText.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class IDAQTree;
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
struct TIONodeData;

namespace qpx {

class TPositionStrip;

class TfrmSetFormat : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetFormat(QWidget* owner);
    ~TfrmSetFormat() override;

    TQPXFormat Format;
    std::vector<TLinkIOData2*>* Links = nullptr;  // the page's tag links
    const std::atomic<bool>* Running = nullptr;
    std::atomic<int> UpdateInterval{500};
    std::atomic<int> SwitchInterval{2000};
    TPropChangeEvent OnPropChange;
    const std::vector<std::string>* Texts = nullptr;
    TLedLabel* PageLed = nullptr;
    IDAQTree* IOTree = nullptr;  // the only source the entry list takes drops from
    // Called with the new digit count when the digit box changes.
    std::function<void(int)> OnDigitChange;

    static constexpr int kRowColors = 9;
    static uint32_t RowColor(int n);

    // ---- the page's calls
    bool AddTags(IDAQTree* source);
    TLinkUser* AddEntry(TLinkIOData2* link, int type, int timeFormat, const std::string& text, const int* unitCodes,
                        int width, int align);
    void DeleteIO(const TIONodeData* record);
    void SetRunning(bool on);
    void ShowLEDColors(TLedLabel* label);
    void SetShowMode(int mode);
    void SetSwitchInterval(int ms);
    void SetShape(int letter, int value);
    void SetCell(int position, int kind, int unitCode);
    void SetDigit(int digit);
    void SetUpdateInterval(int ms);
    int Digit() const;
    void ApplyTexts(const std::string& pageCaption);
    void ClearEntries();

    // ---- editing
    void UpdateOffsets();
    int NextOffset() const;
    int EntryCount() const { return static_cast<int>(Format.Entries.size()); }
    TLinkUser* Entry(int row) const;
    int SelectedRow() const;
    void SelectRow(int row);
    void Save();
    TLinkUser* AddUserText();
    TLinkUser* AddDateTime(int format);
    void SetDateTimeFormat(int row, int format);
    // Deletes the row without asking.
    void DeleteRow(int row);
    void MoveRow(int row, int delta);
    // Marks positions first..last (0-based) and gives them a segment kind (unit lamps take code).
    void MarkPositions(int first, int last);
    void SetMarkedKind(int kind, int unitCode = 0);
    bool Marked(int position) const { return FMarks[position]; }

    // Controls the tests reach.
    QSpinBox* seDigit = nullptr;
    QSpinBox* seInterval = nullptr;
    QSpinBox* seSwitch = nullptr;
    QSpinBox* seNum = nullptr;
    QLineEdit* edSource = nullptr;
    QLineEdit* edOffset = nullptr;
    QTreeWidget* vst2 = nullptr;
    QPushButton* btnAddTime = nullptr;
    QPushButton* btnAddUser = nullptr;
    QPushButton* btnDel = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnClose = nullptr;
    QRadioButton* rbNormal = nullptr;
    QRadioButton* rbSwitching = nullptr;
    QGroupBox* rgType = nullptr;
    QButtonGroup* typeGroup = nullptr;
    QGroupBox* rgTextAlign = nullptr;
    QButtonGroup* alignGroup = nullptr;
    QComboBox* shapeBoxes[kShapeLetters] = {};
    QFrame* swatches[3] = {};
    TLedLabel* ledColor = nullptr;
    TPositionStrip* vst = nullptr;
    QLabel* lbInterval = nullptr;
    QLabel* lbMs = nullptr;

signals:
    void ColorsChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class TPositionStrip;
    std::string T(int k, const char* fallback) const;
    void Notify();
    void RefreshList();
    void FillPanel();
    void DeleteAsk();
    void ModeClicked(int mode);
    void OpenTimePicker(int row);
    void OpenUnitPicker(int preset, std::function<void(int)> done);
    void PickColor(int which);
    void ApplyColor(int which, const QColor& c);
    int CountLinksOf(const TLinkIOData2* link) const;
    void DropLinkIfUnused(TLinkIOData2* link);

    bool FMarks[kPositions] = {};
    int FAnchor = -1;
    bool FFirstShow = true;
    bool FFilling = false;
};

}  // namespace qpx
