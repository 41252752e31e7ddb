#pragma once
// The master's information pages: a picture of the network, the communication test that sends
// one hand-made request through the master and its port, the CRC-16 calculator and the identity.
#include "Closure.h"
#include "FormTestPages.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QTreeWidget;
struct TPinzInfo;

namespace mbm {

// What the pages use of the master: the open of its port ahead of the connect, its connect and
// disconnect, one request, the result and failure closures, the engine's texts and the language
// texts.
struct TMbmTestLink {
    // True when the port opens on its own thread and calls Done later on the main thread; false
    // when Connect opens it. EndOpenPort ends that pass; Done never comes after it.
    std::function<bool(TClosure<void(bool opened)> done)> OpenPort;
    std::function<void()> EndOpenPort;
    std::function<bool()> Connect;
    std::function<void()> Disconnect;
    // The project has connected the master or its port: the test's disconnect would cut the line
    // under it.
    std::function<bool()> LineInUse;
    std::function<void(const TTestRequest&)> Send;
    std::function<void(TClosure<void(void*, int, int, const void*)>)> AddReadEvent;
    std::function<void(TClosure<void(void*, int, int, const void*)>)> DelReadEvent;
    std::function<void(TClosure<void(unsigned char, bool)>)> SetOwnFail;
    std::function<std::string()> TxText, RxText, ErrorText;
    std::function<std::vector<std::string>()> LangTexts;
    const TPinzInfo* Identity = nullptr;
};

class TfrmInfo : public QWidget {
    Q_OBJECT
public:
    TfrmInfo(TMbmTestLink link, QWidget* parent = nullptr);
    ~TfrmInfo() override;

    int FunctionCode() const { return m_function; }
    // From the click until the test has ended, the port's open included.
    bool Testing() const { return m_testing || m_opening; }

    // Read-event and failure closures of a running test.
    void OnTestResult(void* sender, int channel, int length, const void* bytes);
    void OnTestFail(unsigned char code);

public slots:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void TabSet1Change(int index);
    void lbxLibSelect();
    void edtSlaveIdChange();
    void Edit2Change();
    void btnTestClick();
    void Timer1Timer();
    void SpeedButton1Click();
    void pnlFuncNameClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void UpdatePreview();
    void BuildPreview();
    void OnPortOpened(bool opened);
    void ConnectAndArm();
    void EndTest();
    void SetResult(const QString& text, bool red);
    void SetField(QLineEdit* edit, bool enabled);
    TTestFields Fields() const;

    TMbmTestLink m_link;
    int m_function = 1;
    bool m_testing = false;
    bool m_opening = false;
    TTestExchange m_exchange;

    QTabBar* TabSet1;
    QStackedWidget* Notebook1;
    QLabel* lbInfoCaption;
    QLabel* LMDPanelFill1;
    QListWidget* lbxLib;
    QPushButton* pnlFuncName;
    QLabel *Label6, *lb1, *lb2, *Label7, *Label8;
    QLineEdit *edtSlaveId, *edtAddress, *edtQuantity, *Edit2, *Edit1;
    QPushButton* btnTest;
    QLineEdit* Memo2;
    QLabel* LMDPanelFill4;
    QTreeWidget* lbxData;
    QLabel* pnlResult;
    QPlainTextEdit* Memo1;
    QTimer* Timer1;
    QTimer* m_openBound;
    QLabel* Label5;
    QLineEdit* edtCSData;
    QPushButton* SpeedButton1;
    QLineEdit* edtCalCSResult;
    QLabel* lbAboutHeader;
    std::vector<QLabel*> m_aboutCaptions;
    std::vector<QLineEdit*> m_aboutEdits;
};

}  // namespace mbm
