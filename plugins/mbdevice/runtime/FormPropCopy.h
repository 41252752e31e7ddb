#pragma once
// The parameter copy window of a device entry: a complete parameter set of its own (rows, value
// records and rules) that the operator edits, saves to and loads from parameter files, and
// copies into the entry's first unit in the write steps of the description's script.
#include "model/ClsActionBase.h"
#include "model/ClsActions.h"
#include "ClsDeviceUnit.h"
#include "ParamFile.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TClsValueList;

namespace mbdev {

class TfrmPropCopy : public QDialog {
public:
    explicit TfrmPropCopy(QWidget* parent = nullptr);
    ~TfrmPropCopy() override;

    void Init(TDeviceXML* entry, TTList<TDeviceUnit*>* units, bool connected, bool running);

    // ---- the dialog's own model
    void BuildModel();
    void BuildValues();
    void BuildValueList();
    void CopyUnitValues(TDeviceUnit* unit);
    bool LoadParamFile(const std::string& path);
    bool SaveParamFile(const std::string& path);
    void LoadDefaultParamFile();
    std::string DefaultParamFile() const;
    void SetDevicePropData();
    // Converts the row's edit into the value record without sending anything.
    bool SetWriteParam(int paramIndex, std::string* why = nullptr);
    TPropChangeResult OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void* data);
    void OnEnterRow(TPropValue* row, int index);

    // ---- the copy
    void btnCopyClick();
    void OnWriteItemsNext(int position, int fc, int address, int count, const int* params, int wordCount,
                          const int32_t* words);
    void OnStepDone(int next, int state);
    void OnStepFail();
    void SetWriteItemsCompleted();
    void SetWriteItemsFailCompleted();
    // Called with true when the copy ended with its last step, false when it failed.
    std::function<void(bool done)> OnCopyEnded;

    // File choosers: they open and return; done gets the chosen path, or is not called on Cancel.
    // Tests replace them.
    std::function<void(std::function<void(const std::string&)> done)> AskOpenFile;
    std::function<void(std::function<void(const std::string&)> done)> AskSaveFile;
    void btnOpenClick();
    void btnSaveClick();

    TClsValueList* Grid = nullptr;
    TPropList Rows;  // owned
    TTList<TParamValues*> ParamValues;  // owned
    TTList<TParamValue*> Values;
    TTList<TDeviceUnit*>* Units = nullptr;
    TDeviceXML* DeviceEntry = nullptr;
    TDeviceBase* Device = nullptr;
    TDeviceUnit* SourceUnit = nullptr;
    TParamAction ParamAction;
    TGroupPropAction GroupPropAction;
    TDeviceModelAction ModelAction;
    std::string ModelName;
    int32_t ModelIndex = -1;
    std::string AllowedChars;
    int32_t FrameTime = 0;
    int32_t RepeatInterval = 1000;
    std::string VersionText;
    int32_t RetryCount = 0;
    int32_t WriteIndex = 0;
    int32_t StepCount = 0;

    QPushButton* btnOpen = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCopy = nullptr;
    QTreeWidget* vst1 = nullptr;
    QLabel* LMDPanelFill2 = nullptr;  // the row hint
    QProgressBar* LMDProgressFill1 = nullptr;
    QLabel* pnlStatus = nullptr;

private:
    void BindActions(bool ownValues);
    void RunLater(std::function<void()> step);
    void OnRunnerWriteDone(int16_t ok);
    // The script's write steps, asked on the unit's request worker, back on the main thread.
    void OnWriteSteps(int steps, const std::string& error);
    void StopWriteMode();
    void EndCopy(bool done);
    void FillRow(TParamValues* entry, TParamValue* v, TPropValue* row);
    std::string ProductName() const;
    std::unique_ptr<QTimer> FStepTimer;
    std::function<void()> FStep;
    bool FCopying = false;
    bool FScriptHeld = false;  // the copy holds the description's runner
    std::shared_ptr<int> FLife = std::make_shared<int>(0);
};

}  // namespace mbdev
