/*
 * Shows a stopwatch or the current time on an LED label, in one of four modes picked from a
 * right-click menu. SetMode puts the window into a mode's resting state; after that only the
 * matching source, which is acquisition, logging or the button, starts and stops the stopwatch.
 * One timer drives both displays, and FClockTick decides which text a tick writes. Time is read
 * through Now, which can be replaced, as the tests do.
 */
#include "FormTime.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>

namespace timetool {

namespace {

// Both tables are indexed by the mode number, so their order must match it.
const char* const kModeCaptions[4] = {"DAQ Run/Stop", "Log Run/Stop", "User Run/Stop", "Current Time"};
const int kModeWidths[4] = {470, 470, 520, 700};
const char* const kZero = "00:00:00:000";

}  // namespace

// An owned tool window: the window manager keeps it above the main window that owns it.
TfrmTime::TfrmTime(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle("Time");
    setObjectName("frmTime");
    setStyleSheet("#frmTime { background: black; }");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    resize(751, 48);
    setFixedHeight(48);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Panel1 = new QWidget(this);
    Panel1->setFixedWidth(61);
    auto* panelLay = new QHBoxLayout(Panel1);
    panelLay->setContentsMargins(2, 2, 2, 2);
    btnStart = new QToolButton(Panel1);
    btnStart->setText("Start");
    btnStart->setCheckable(true);
    btnStart->setAutoRaise(true);
    btnStart->setStyleSheet("QToolButton { color: rgb(255, 128, 0); font: bold 15px Tahoma; }");
    btnStart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    panelLay->addWidget(btnStart);
    lay->addWidget(Panel1);
    ledTime = new qpx::TLedLabel(this);
    ledTime->SetSegments(16, 10, 4);
    ledTime->SetColors(Qt::black, QColor(0, 0x31, 0), QColor(0, 255, 0));
    // Placeholder text: the SetMode call at the end of the constructor replaces it, as well as the
    // width and the timer interval set here.
    ledTime->SetText("2011.03.16 00:00:00");
    ledTime->installEventFilter(this);
    lay->addWidget(ledTime, 1);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (FClockTick)
            ClockTimer();
        else
            Timer1Timer();
    });
    connect(btnStart, &QToolButton::clicked, this, [this] { btnStartClick(); });
    // FormCreate
    Mode = mdDAQRun;
    // The menu has to exist first, because SetMode checks one of its actions.
    BuildModeMenu();
    SetMode(mdDAQRun);
}

TfrmTime::~TfrmTime()
{
    Timer1->stop();
    // The menu was made without a parent, so nothing else deletes it; its action group goes with
    // it.
    delete ModeMenu;
    ModeMenu = nullptr;
}

void TfrmTime::BuildModeMenu()
{
    ModeMenu = new QMenu;
    ModeMenu->setStyleSheet("QMenu { background: #FAFAFA; color: #6E1400; } QMenu::item:selected { background: #CBD5E6; }");
    FModeGroup = new QActionGroup(ModeMenu);
    FModeGroup->setExclusive(true);
    for (int k = 0; k < 4; ++k) {
        QAction* a = ModeMenu->addAction(kModeCaptions[k]);
        a->setCheckable(true);
        a->setData(k);
        FModeGroup->addAction(a);
        // A user's choice emits triggered but setChecked does not, so SetMode can check the action
        // without calling itself again.
        connect(a, &QAction::triggered, this, [this, k] {
            Mode = k;
            SetMode(Mode);
        });
    }
    ModeMenu->actions().first()->setChecked(true);
}

void TfrmTime::SetMode(int mode)
{
    // A mode out of range changes nothing.
    if (mode < 0 || mode > 3)
        return;
    Mode = mode;
    const auto actions = ModeMenu->actions();
    actions[mode]->setChecked(true);
    // Each mode begins stopped, so a run already under way is not picked up; the stopwatch waits
    // for the next start.
    Timer1->stop();
    FClockTick = mode == mdClock;
    Panel1->setVisible(mode == mdUserRun);
    if (mode == mdClock) {
        Timer1->setInterval(500);
        ledTime->SetText(FormatClock(Now()));
        Timer1->start();
    } else {
        Timer1->setInterval(50);
        // setChecked does not emit clicked, so btnStartClick is not run from here.
        btnStart->setChecked(false);
        btnStart->setText("Start");
        ledTime->SetText(kZero);
    }
    resize(kModeWidths[mode], height());
}

void TfrmTime::SetDAQRun(bool on)
{
    if (Mode != mdDAQRun)
        return;
    if (on) {
        // A repeated start counts from zero again. A stop only ends the ticks, so the last text
        // stays on the label.
        StartTime = Now();
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

void TfrmTime::SetLogRun(bool on)
{
    if (Mode != mdLogRun)
        return;
    if (on) {
        StartTime = Now();
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

void TfrmTime::btnStartClick()
{
    // Qt toggles the button before it emits clicked, so checked here means that the stopwatch is
    // to start.
    if (btnStart->isChecked()) {
        btnStart->setText("Stop");
        StartTime = Now();
        Timer1->start();
    } else {
        btnStart->setText("Start");
        Timer1->stop();
    }
}

// For example, 25 h 3 min is 90180000 ms; the remainder after one day is 3780000, which gives
// "01:03:00:000".
std::string TfrmTime::FormatElapsed(qint64 ms)
{
    // Whole days are dropped: the hours wrap after 23.
    qint64 day = ms % 86400000;
    // A clock set back after the start gives a negative remainder, which is moved into the day: -1
    // ms becomes 86399999 and shows as 23:59:59:999.
    if (day < 0)
        day += 86400000;
    char b[32];
    std::snprintf(b, sizeof b, "%2.2d:%2.2d:%2.2d:%3.3d", static_cast<int>(day / 3600000),
                  static_cast<int>(day / 60000 % 60), static_cast<int>(day / 1000 % 60), static_cast<int>(day % 1000));
    return b;
}

std::string TfrmTime::FormatClock(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    char b[40];
    std::snprintf(b, sizeof b, "%.4d.%.2d.%.2d %2.2d:%2.2d:%2.2d", d.year(), d.month(), d.day(), h.hour(), h.minute(),
                  h.second());
    return b;
}

// Elapsed time is worked out anew from StartTime on each tick, so late or missed ticks add no
// error.
void TfrmTime::Timer1Timer() { ledTime->SetText(FormatElapsed(StartTime.msecsTo(Now()))); }

void TfrmTime::ClockTimer() { ledTime->SetText(FormatClock(Now())); }

void TfrmTime::SetLanguage(pugi::xml_node node)
{
    // Entries count by position, not by name: the first is the title and the next four are the
    // mode captions. With two entries, the title and the mode 0 caption change and the others
    // stay.
    Texts.clear();
    for (pugi::xml_node t : node.child("_1024").children())
        if (t.type() == pugi::node_element)
            Texts.push_back(t.text().get());
    if (Texts.empty())
        return;
    setWindowTitle(QString::fromStdString(Texts[0]));
    const auto actions = ModeMenu->actions();
    for (int k = 0; k < 4 && k + 1 < static_cast<int>(Texts.size()); ++k)
        actions[k]->setText(QString::fromStdString(Texts[static_cast<size_t>(k + 1)]));
}

void TfrmTime::closeEvent(QCloseEvent* e)
{
    // Hidden, not freed: the host turns its action off.
    e->ignore();
    // The timer is left alone, so a running stopwatch goes on counting while hidden.
    hide();
    if (OnCloseNotify)
        OnCloseNotify(true);
}

bool TfrmTime::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ledTime && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::RightButton) {
            ModeMenu->popup(m->globalPosition().toPoint());
            return true;
        }
        // Dragged by its LED text.
        if (QWindow* w = windowHandle())
            w->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace timetool
