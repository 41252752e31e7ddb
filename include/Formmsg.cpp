/*
 * Shows a fixed-size message box with up to three buttons and hands the answer to a callback
 * instead of blocking the caller. The opening functions set captions, buttons, text and delay on a
 * new box, then pass it to OpenBox, which gives it an owner, finds a free position and opens it.
 * Button clicks, Escape and the delay timer end in done() with a result code, which OpenBox
 * forwards. The delay has to be set before the box is shown, because the show event starts the
 * timer. Mode and variant choose the buttons, and the variant also decides whether the timer
 * answers by itself.
 */
#include "Formmsg.h"

#include "Drawbox.h"
#include "OpenForAnswer.h"
#include "SaveWhole.h"
#include "Tracedaq.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <new>

#include <unistd.h>

namespace {

// The three default positions leave 6 pixels between buttons: 70 + 86 + 6 = 162 and 162 + 86 + 6 =
// 254.
constexpr int kButtonTop = 229;
constexpr int kButtonW = 86;
constexpr int kButtonH = 33;
constexpr int kOkLeft = 70;
constexpr int kCancelLeft = 162;
constexpr int kThirdLeft = 254;

// White-to-grey panel behind the text.
class TGradientPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        DrawGradientBox(&p, 0xFFFFFF, 0xBBBBBB, gsVertical, 0, 0, width(), height());
    }
};

}  // namespace

// A title bar of its own: the window manager then gives the box the keyboard and keeps it above
// its owner until it is answered.
TfrmMsg::TfrmMsg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setObjectName("frmMsg");
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setFixedSize(404, 273);
    QFont f;
    f.setFamilies({QStringLiteral("굴림"), QStringLiteral("Gulim"), QStringLiteral("NanumGothic"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(12);
    setFont(f);

    pnlBtm = new QFrame(this);
    pnlBtm->setObjectName("pnlBtm");
    pnlBtm->setGeometry(0, 0, 404, 273);

    LMDProgressFill1 = new QProgressBar(pnlBtm);
    LMDProgressFill1->setObjectName("LMDProgressFill1");
    // The bar ends at 17 + 6 = 23, just above the text panel at 24, so showing it covers no text.
    LMDProgressFill1->setGeometry(25, 17, 353, 6);
    LMDProgressFill1->setTextVisible(false);
    LMDProgressFill1->setStyleSheet(
        "QProgressBar{border:0;background:#e8e8e8}"
        "QProgressBar::chunk{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #9fc3ef,stop:1 #2a5fb0)}");
    LMDProgressFill1->hide();

    LMDPanelFill1 = new TGradientPanel(pnlBtm);
    LMDPanelFill1->setObjectName("LMDPanelFill1");
    LMDPanelFill1->setGeometry(24, 24, 356, 193);
    auto* lay = new QVBoxLayout(LMDPanelFill1);
    lay->setContentsMargins(8, 4, 8, 4);
    lbMsg = new QLabel(LMDPanelFill1);
    lbMsg->setObjectName("lbMsg");
    // The text is read as markup, so a literal "<" or "&" has to be escaped first, as MsgPlainText
    // does.
    lbMsg->setTextFormat(Qt::RichText);
    lbMsg->setAlignment(Qt::AlignCenter);
    lbMsg->setWordWrap(true);
    lay->addWidget(lbMsg);

    auto makeButton = [this](const char* name, const char* caption, int left) {
        auto* b = new QPushButton(QString::fromUtf8(caption), pnlBtm);
        b->setObjectName(name);
        b->setGeometry(left, kButtonTop, kButtonW, kButtonH);
        // QDialog makes its push buttons auto-default; with that off, Enter does not pick one of
        // them as the default answer.
        b->setAutoDefault(false);
        return b;
    };
    btnOk = makeButton("btnOk", "OK", kOkLeft);
    btnCancel = makeButton("btnCancel", "Cancel", kCancelLeft);
    btnIgnore = makeButton("btnIgnore", "나가기", kThirdLeft);
    btnIgnore->hide();
    connect(btnOk, &QPushButton::clicked, this, &TfrmMsg::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMsg::btnCancelClick);
    connect(btnIgnore, &QPushButton::clicked, this, &TfrmMsg::btnIgnoreClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Timer1Timer adds the same 200 per tick, so the two numbers have to change together.
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TfrmMsg::Timer1Timer);

    InitLayout();
    // Last, and whole or not at all: a constructor that fails on the way (no memory left) frees
    // the children through the base, and no child may then call this half-made box's filter.
    QWidget* const watched[] = {pnlBtm, lbMsg, LMDProgressFill1, LMDPanelFill1};
    try {
        for (QWidget* w : watched)
            w->installEventFilter(this);
    } catch (...) {
        // Removing a filter that was not yet installed does nothing, so the whole list can be
        // undone wherever the loop stopped.
        for (QWidget* w : watched)
            w->removeEventFilter(this);
        throw;
    }
}

void TfrmMsg::InitLayout()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    pnlBtm->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnlBtm->setLineWidth(1);
    // The selector names pnlBtm because a QLabel is a QFrame too: a plain QFrame rule would also
    // draw the border around the message label.
    pnlBtm->setStyleSheet("QFrame#pnlBtm{background:white;border:1px solid #808080}");
}

// An empty third caption keeps the one from the constructor, while empty ok and cancel captions
// are applied as they are.
void TfrmMsg::SetCaptions(const std::string& ok, const std::string& cancel, const std::string& third)
{
    btnOk->setText(QString::fromStdString(ok));
    btnCancel->setText(QString::fromStdString(cancel));
    if (!third.empty())
        btnIgnore->setText(QString::fromStdString(third));
}

// Resets the buttons first, so a second call inherits nothing from the first. With a panel 404
// wide, half is 202: a single button goes to 202 - 43 = 159, a pair to 111 and 207, three to 68,
// 159 and 250. A combination no branch names, such as mode 2 with variant 1, keeps OK and Cancel
// at their default places.
void TfrmMsg::SetButtons(int mode, int variant)
{
    FMode = mode;
    FVariant = variant;
    const int half = pnlBtm->width() / 2;
    const int w = kButtonW;
    btnIgnore->hide();
    btnOk->show();
    btnCancel->show();
    btnOk->move(kOkLeft, kButtonTop);
    btnCancel->move(kCancelLeft, kButtonTop);
    if (mode == 0) {
        btnOk->hide();
        btnCancel->move(half - w / 2, kButtonTop);
    } else if (mode == 1 && variant == 1) {
        btnOk->move(half - 5 - w, kButtonTop);
        btnCancel->move(half + 5, kButtonTop);
    } else if ((mode == 1 || mode == 2) && (variant == 0 || variant == 2)) {
        // With Cancel hidden, Escape does nothing either, so the box is left through OK or, in
        // variant 2, by the timer.
        btnCancel->hide();
        btnOk->move(half - w / 2, kButtonTop);
    } else if (mode == 2 && variant == 3) {
        btnOk->move(half - w / 2 - 5 - w, kButtonTop);
        btnCancel->move(half - w / 2, kButtonTop);
        btnIgnore->move(half + w / 2 + 5, kButtonTop);
        btnIgnore->show();
    }
}

// Rich text shows a line feed as a mere space, so kept ones become <br>. Otherwise they are
// dropped without a space, "a\nb" giving "ab", and the caller marks its line breaks with <br>.
void TfrmMsg::SetMessage(const std::string& text, bool keepLineFeeds)
{
    QString t = QString::fromStdString(text);
    if (keepLineFeeds) {
        t.remove('\r');
        t.replace('\n', QStringLiteral("<br>"));
    } else {
        t.remove('\n');
    }
    lbMsg->setText(t);
}

// A positive delay locks OK until it has passed, while Cancel stays usable. Zero or less unlocks
// OK and stops a count that is running.
void TfrmMsg::SetDelay(int ms)
{
    FDelay = ms;
    FCounted = 0;
    if (ms > 0) {
        btnOk->setEnabled(false);
        LMDProgressFill1->setRange(0, ms);
        LMDProgressFill1->setValue(0);
        LMDProgressFill1->show();
    } else {
        btnOk->setEnabled(true);
        LMDProgressFill1->hide();
        Timer1->stop();
    }
}

void TfrmMsg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // The count goes on from FCounted, so a further show event does not restart the delay.
    if (FDelay > 0 && FCounted < FDelay)
        Timer1->start();
    // A click on the owner it blocks may have the window manager activate the owner: the box then
    // takes the activation back, so the keyboard stays with it until it is answered.
    if (QWidget* owner = parentWidget())
        owner->window()->installEventFilter(this);
}

void TfrmMsg::TakeActivationBack()
{
    // This runs from a queued call, so the box may be hidden by now. The modal check keeps a box
    // below another one from taking the activation away from it.
    if (isVisible() && QApplication::activeModalWidget() == this && !isActiveWindow()) {
        raise();
        activateWindow();
    }
}

// The delay ends on the first tick that reaches it: with 500 ms the ticks count 200, 400, 600, so
// OK unlocks at about 600 ms while the bar is capped at 500.
void TfrmMsg::Timer1Timer()
{
    FCounted += 200;
    LMDProgressFill1->setValue(std::min(FCounted, FDelay));
    if (FCounted < FDelay)
        return;
    Timer1->stop();
    btnOk->setEnabled(true);
    // Variant 2 answers OK by itself once the delay has run out.
    if (FVariant == 2)
        done(mrOk);
}

void TfrmMsg::btnOkClick() { done(mrOk); }
void TfrmMsg::btnCancelClick() { done(mrCancel); }
void TfrmMsg::btnIgnoreClick() { done(mrIgnore); }

void TfrmMsg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Escape is the Cancel button's key: only while that button is there.
        if (!btnCancel->isHidden() && btnCancel->isEnabled())
            done(mrCancel);
        // Escape ends here even when it is refused; QDialog would otherwise reject the box without
        // a Cancel button.
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmMsg::closeEvent(QCloseEvent* e)
{
    // Stopped first, so that no later tick can answer a box that is closing.
    Timer1->stop();
    if (result() == 0)
        setResult(mrCancel);
    QDialog::closeEvent(e);
}

bool TfrmMsg::eventFilter(QObject* watched, QEvent* e)
{
    // The owner's window: only its activation matters here, none of its mouse events.
    if (watched != this && parentWidget() && watched == parentWidget()->window()) {
        // Queued rather than called directly, so the owner's activation is finished before the box
        // takes it back.
        if (e->type() == QEvent::WindowActivate)
            QTimer::singleShot(0, this, &TfrmMsg::TakeActivationBack);
        return QDialog::eventFilter(watched, e);
    }
    // Presses on the panels, the text and the bar drag the box; the buttons are not watched and
    // keep their clicks.
    if (e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            // The window system moves the box when it can; otherwise follow the mouse ourselves.
            if (windowHandle() && windowHandle()->startSystemMove())
                return true;
            FDragging = true;
            // The offset from the frame's corner stays fixed during the drag: pressed at (130,70)
            // with the frame at (100,50) it is (30,20), so a mouse at (230,170) puts the box at
            // (200,150).
            FDragOffset = me->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
    } else if (e->type() == QEvent::MouseMove && FDragging) {
        move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - FDragOffset);
        return true;
    } else if (e->type() == QEvent::MouseButtonRelease && FDragging) {
        FDragging = false;
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

namespace {

// The window of the widget a context is, or belongs to; null for a context of no window.
QWidget* OwnerWindow(QObject* context)
{
    // Starts at the context itself, so a widget gives its own window; a null context skips the
    // loop.
    for (QObject* o = context; o; o = o->parent())
        if (o->isWidgetType())
            return static_cast<QWidget*>(o)->window();
    return nullptr;
}

// Opens the box window-modal over its context's window, which owns it (a click there never
// hides it behind); its answer runs after the box has closed. A box never lies exactly on another.
void OpenBox(TfrmMsg* box, QObject* context, std::function<void(int)> done)
{
    // Passing the flags keeps the box a window of its own; setParent without them would embed it
    // in the owner.
    if (QWidget* owner = OwnerWindow(context); owner && owner != box)
        box->setParent(owner, box->windowFlags());
    if (QScreen* s = box->screen()) {
        QPoint at = s->geometry().center() - box->rect().center();
        constexpr int kStep = 24;
        // Each shift by 24 pixels is checked against all visible boxes again, since the new place
        // may be taken too.
        for (bool taken = true; taken;) {
            taken = false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != box && qobject_cast<TfrmMsg*>(w) && w->isVisible() && w->pos() == at)
                    taken = true;
            if (taken)
                at += QPoint(kStep, kStep);
        }
        box->move(at);
    }
    OpenForAnswer(box, context, [done = std::move(done)](int rc) {
        // A result of 0 means no button gave an answer, and callers receive it as a cancel.
        if (done)
            done(rc == 0 ? TfrmMsg::mrCancel : rc);
    });
}

}  // namespace

// The text is markup, with line feeds kept. If memory runs out while the box is built, done runs
// before this function returns, so the caller still continues.
void OpenMsgNotify(const std::string& text, const std::string& button, QObject* context, std::function<void()> done)
{
    std::unique_ptr<TfrmMsg> made;
    try {
        made = std::make_unique<TfrmMsg>();
        made->SetCaptions({}, button);
        made->SetButtons(0, 0);
        made->SetMessage(text, true);
    } catch (const std::bad_alloc&) {
        made.reset();
        // No memory for a window: the text goes to standard error, written without allocating.
        (void)!::write(2, text.data(), text.size());
        (void)!::write(2, "\n", 1);
        if (done)
            done();
        return;
    }
    TfrmMsg* box = made.release();
    OpenBox(box, context, [done = std::move(done)](int) {
        if (done)
            done();
    });
}

std::string MsgPlainText(const std::string& text)
{
    // Escaping comes first, or the added <br> would be escaped as well: "a<b\r\nc" becomes
    // "a&lt;b<br>c".
    QString t = QString::fromStdString(text).toHtmlEscaped();
    t.remove('\r');
    t.replace('\n', QStringLiteral("<br>"));
    return t.toStdString();
}

// Only mrOk gives true, which includes the timer's answer in variant 2; cancelling or closing
// gives false. Line feeds in the text are dropped.
void OpenMsgConfirm(const std::string& text, const std::string& ok, const std::string& cancel, int variant,
                    int delayMs, QObject* context, std::function<void(bool)> done)
{
    auto* box = new TfrmMsg;
    box->SetCaptions(ok, cancel);
    box->SetButtons(1, variant);
    box->SetMessage(text, false);
    box->SetDelay(delayMs);
    OpenBox(box, context, [done = std::move(done)](int rc) {
        if (done)
            done(rc == TfrmMsg::mrOk);
    });
}

// Unlike OpenMsgConfirm this passes the result code itself, so the caller can tell mrIgnore from
// mrCancel. The third button appears only with variant 3.
void OpenMsgChoice(const std::string& text, const std::string& ok, const std::string& cancel, int variant,
                   int delayMs, const std::string& third, QObject* context, std::function<void(int)> done)
{
    auto* box = new TfrmMsg;
    box->SetCaptions(ok, cancel, third);
    box->SetButtons(2, variant);
    box->SetMessage(text, false);
    box->SetDelay(delayMs);
    OpenBox(box, context, std::move(done));
}

bool SaveChosenFile(const QString& path, const std::string& bytes, QWidget* owner)
{
    std::string why;
    if (vqx::SaveWholeFile(path.toStdString(), bytes, &why))
        return true;
    TRACE_PLACE("SaveChosenFile", "Formmsg");
    TraceMessage(2, "file not written : %s : %s", path.toUtf8().constData(), why.c_str());
    // The path and the reason are escaped because they may hold markup characters. The box only
    // opens here: false is returned before the operator answers it, and without an owner the
    // failure is just traced.
    if (owner)
        OpenMsgNotify(MsgPlainText("The file could not be written:\n" + path.toStdString() + "\n" + why), "OK", owner);
    return false;
}
