#pragma once
// The unit scan dialog: probes every address of a range with a read of the device's scan
// parameter on a worker thread and lists the addresses that answer.
#include "BscDevice.h"
#include "BscProtocol.h"
#include "Event.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QGroupBox;
namespace vqx { class TWorkerThread; }

namespace bscdev {

// One address found.
struct TLinkDataModel {
    int Address = 0;
    int HwVersion = -1;
    int SwVersion = -1;
    std::string ModelName;
};

class TfrmUnitScan : public QDialog {
public:
    explicit TfrmUnitScan(QWidget* parent = nullptr);
    ~TfrmUnitScan() override;

    void SetLanguage(TTList<std::string>* texts);
    void SetDevice(TBSCDevice* device);
    TBSCProtocol* Protocol = nullptr;

    // The rows found and whether each is checked, in list order.
    std::vector<std::pair<TLinkDataModel, bool>> Result() const;

    QGroupBox* GroupBox1;
    QLabel *Label8, *Label3, *Label7, *Label2, *lbScanAddr, *lbRetryStatus, *Label5, *lbScanedUnit, *Label6,
        *lbScanedUnit2;
    QComboBox *cbxStart, *cbxEnd, *cbxReTryNum;
    QPushButton* btnScanStart;
    QProgressBar* prgScan;
    QTreeWidget *vst, *vst2;
    QPushButton *btnOk, *LMDButton2;
    QTimer* TimerBtnEnabled;

    // Seen by tests: the probe cycle has ended.
    bool CycleFinished() const { return m_cycleFinished; }
    int RetryCounter() const { return m_retry; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void btnScanStartClick(bool down);
    void Start();
    void Stop();
    void ThreadScanExecute(vqx::TWorkerThread& thread);
    void GetModelData(vqx::TWorkerThread& thread);
    void OnCommParamReadFailResult(int value, int decimals, const std::string& text);
    void OnCommParamReadResult(int value, int decimals, const std::string& text);
    void CountFailure();
    void AddRow(const TLinkDataModel& row);
    void ShowProgress(int address);
    void WorkerFinished();
    void Post(std::function<void()> fn);
    void StoreRange();
    void DestroyScanThread();
    std::string Text(int k, const char* fallback) const;

    TBSCDevice* m_device = nullptr;
    TBscScanSetting* m_setting = nullptr;
    TTList<std::string>* m_texts = nullptr;
    int m_frameInterval = 0;
    std::atomic<int> m_current{1};
    std::atomic<int> m_end{1};
    int m_retry = 0;  // main thread
    bool m_retrying = false;
    std::atomic<bool> m_result{false};
    std::atomic<bool> m_cycleFinished{true};
    std::atomic<bool> m_scanning{false};
    std::atomic<int> m_requestNo{0};  // the probe the worker waits for
    std::unique_ptr<vqx::TWorkerThread> m_thread;
    vqx::TEvent m_go, m_reply, m_abort;
    std::vector<TLinkDataModel> m_rows;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

}  // namespace bscdev
