#pragma once
// The time tool's window: a black strip with an LED text that runs as a stopwatch of the
// acquisition, of logging or of the operator's own start and stop, or shows the clock.
#include "Closure.h"
#include "LedLabel.h"

#include <pugixml.hpp>

#include <QDateTime>
#include <QWidget>

#include <string>
#include <vector>

class QActionGroup;
class QMenu;
class QTimer;
class QToolButton;

namespace timetool {

using TCloseNotify = TClosure<void(bool closed)>;

class TfrmTime : public QWidget {
    Q_OBJECT
public:
    enum TMode : int { mdDAQRun = 0, mdLogRun = 1, mdUserRun = 2, mdClock = 3 };

    explicit TfrmTime(QWidget* parent = nullptr);
    ~TfrmTime() override;

    qpx::TLedLabel* ledTime = nullptr;
    QWidget* Panel1 = nullptr;
    QToolButton* btnStart = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* ModeMenu = nullptr;
    QDateTime StartTime;
    int Mode = mdDAQRun;
    std::vector<std::string> Texts;
    TCloseNotify OnCloseNotify;
    // The clock the window reads (tests set their own).
    QDateTime (*Now)() = &QDateTime::currentDateTime;

    void SetMode(int mode);
    void SetDAQRun(bool on);
    void SetLogRun(bool on);
    void SetLanguage(pugi::xml_node node);
    void SetCloseNotify(TCloseNotify ev) { OnCloseNotify = ev; }
    static std::string FormatElapsed(qint64 ms);
    static std::string FormatClock(const QDateTime& t);
    void Timer1Timer();
    void ClockTimer();
    void btnStartClick();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildModeMenu();
    QActionGroup* FModeGroup = nullptr;
    bool FClockTick = false;
};

}  // namespace timetool
