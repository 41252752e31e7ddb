#pragma once
// Parameter masks (a set bit hides a parameter on the device) and the user group (an ordered
// table of parameter codes) of one unit: read from the unit on opening, edited on grids, written
// back, saved to and loaded from ".msk" and ".pau" files.
#include "TTList.h"
#include "model/ClsDeviceBase.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace mbdev {

class TDeviceUnit;
class TDeviceXML;

struct TMBParaMaskAllValue {
    int32_t Addr = 0;
    int32_t Value = 0;
};

// A block write carries at most this many registers.
inline constexpr int kMaxUserRegs = 50;

// The editing state of both pages, without widgets.
class TUserSetModel {
public:
    TTList<TMBParaMaskList>* Masks = nullptr;
    TTList<TMBUserGroupList>* UserGroups = nullptr;
    std::vector<TMBParaMaskAllValue> MaskWords;
    std::vector<TMBUserGroupList*> Group;
    int UserGroupNum = 0;

    void SetMasks(TTList<TMBParaMaskList>* masks);
    void SetUserGroups(TTList<TMBUserGroupList>* groups, int userGroupNum);
    // Groups (title entries) and the most parameters of one group.
    template <class L> static void Shape(const L& list, int& groups, int& rows);
    // (row - 2, group) to the entry; row - 2 = -2 is the group's title. Null when none.
    template <class E> static E* Find(TTList<E>& list, int param, int group, int* index = nullptr);
    TMBParaMaskList* FindMaskEntry(int param, int group, int* index = nullptr) { return Masks ? Find(*Masks, param, group, index) : nullptr; }
    TMBUserGroupList* FindUserEntry(int param, int group, int* index = nullptr) { return UserGroups ? Find(*UserGroups, param, group, index) : nullptr; }

    // Mask editing: a click on a title or a parameter (grid row, group).
    void ClickMask(int row, int group);
    void SetMaskBit(const TMBParaMaskList& m);
    void MaskFactoryDefault();
    // Register values read from the mask words (high byte first), from word first on.
    void ApplyMaskRead(int length, const uint8_t* data, size_t first = 0);
    // The words lie at consecutive registers in their order: one block request reads or writes
    // them all. Otherwise each goes on its own, so no register between or before them is touched.
    bool MaskWordsInOneBlock() const;
    std::vector<uint8_t> MaskData() const;

    // User group: the most entries the unit's table holds.
    int GroupLimit() const;
    bool AddToGroup(TMBUserGroupList* e);
    bool RemoveFromGroup(int index);
    // Moves the entry at index one row (down > 0); answers the new index, or index when it cannot move.
    int MoveInGroup(int index, int down);
    void ResetAll();
    void UserFactoryDefault();
    void ApplyUserRead(int length, const uint8_t* data);
    std::vector<uint8_t> UserData() const;

    // Files. Load answers false when the file is no XML document (nothing changes then).
    std::string MaskXml(const std::string& model, int hw, int sw) const;
    bool LoadMaskXml(const std::string& text);
    std::string UserXml(const std::string& model, int hw, int sw) const;
    bool LoadUserXml(const std::string& text);
};

template <class L>
void TUserSetModel::Shape(const L& list, int& groups, int& rows)
{
    groups = 0;
    int most = 0, count = 0;
    for (const auto& e : list) {
        if (e.Type == 0) {
            ++groups;
            count = 0;
        } else if (groups > 0) {
            most = std::max(most, ++count);
        }
    }
    rows = 2 + most;
}

template <class E>
E* TUserSetModel::Find(TTList<E>& list, int param, int group, int* index)
{
    int g = -1, n = -1;
    for (int i = 0; i < list.Count; ++i) {
        E& e = list.Items[i];
        if (e.Type == 0) {
            ++g;
            n = -1;
            if (g == group && param == -2) {
                if (index)
                    *index = i;
                return &e;
            }
        } else {
            ++n;
            if (g == group && n == param) {
                if (index)
                    *index = i;
                return &e;
            }
        }
    }
    return nullptr;
}

class TUserGrid;

class TfrmUserGroup : public QDialog {
public:
    enum : int { stOpen = 0, stClose = 1, stReadMask = 2, stWriteMask = 3, stReadUser = 4, stWriteUser = 5 };

    explicit TfrmUserGroup(QWidget* parent = nullptr);
    ~TfrmUserGroup() override;
    TDeviceXML* Entry = nullptr;
    TDeviceUnit* Unit = nullptr;
    TUserSetModel Model;
    int Step = stClose;
    int NextStep = stClose;
    int FontId = -1;
    QString SegmentFamily;

    void SetMasks(TTList<TMBParaMaskList>* masks);
    void SetUserGroups(TTList<TMBUserGroupList>* groups);
    void SetTexts(const TTList<std::string>& texts);
    // Starts open access, the step, close access; waits for a conversation in progress.
    void StartConversation(int next);
    bool Conversing() const { return FBusy; }
    // Write buttons of both pages.
    void WriteMasks() { StartConversation(stWriteMask); }
    void WriteUserGroup() { StartConversation(stWriteUser); }
    // The files are written whole (SaveChosenFile): a failure keeps an old file and is told.
    bool SaveMaskFile(const QString& path);
    bool LoadMaskFile(const QString& path);
    bool SaveUserFile(const QString& path);
    bool LoadUserFile(const QString& path);

    void OnSetWriteResult(int16_t done);
    void OnProcResultOk(int length, const uint8_t* bytes);
    void OnProcResultFail(int reason, const uint8_t* code);

    TUserGrid* MaskGrid() const { return FMaskGrid; }
    TUserGrid* UserGrid() const { return FUserGrid; }
    TUserGrid* GroupList() const { return FGroupList; }
    QPushButton* MaskWriteButton() const { return FMaskWrite; }
    QPushButton* UserWriteButton() const { return FUserWrite; }
    void Repaint();
    // After the model changed outside the grids: the group list's rows and every grid.
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void RunStep();
    void EndConversation();
    void SetPanels();
    void Queue(int step);
    QStackedWidget* FPages = nullptr;
    TUserGrid* FMaskGrid = nullptr;
    TUserGrid* FUserGrid = nullptr;
    TUserGrid* FGroupList = nullptr;
    QPushButton* FMaskWrite = nullptr;
    QPushButton* FUserWrite = nullptr;
    std::vector<QPushButton*> FButtons;
    std::vector<QLabel*> FLabels;
    int FPage = 0;
    bool FBusy = false;
    int FQueued = -1;  // a write pressed while a conversation ran
    size_t FMaskWord = 0;  // the word of a read or write one word at a time
    TTList<std::string> FTexts;
};

}  // namespace mbdev
