#pragma once
// The system's modal message box: a borderless box with a mark-up text and one, two or three
// buttons, an optional delay before OK can be pressed, dragged by mouse.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QString;
class QProgressBar;
class QPushButton;
class QTimer;
class QFrame;

class TfrmMsg : public QDialog {
    Q_OBJECT
public:
    // Results of the three buttons.
    enum : int { mrOk = 1, mrCancel = 2, mrIgnore = 5 };

    explicit TfrmMsg(QWidget* owner = nullptr);

    // mode 0: the Cancel-slot button alone; 1: OK and Cancel; 2: OK, Cancel and the third button.
    void SetButtons(int mode, int variant);
    void SetCaptions(const std::string& ok, const std::string& cancel, const std::string& third = {});
    // keepLineFeeds: line feeds become mark-up line breaks; else they are removed.
    void SetMessage(const std::string& text, bool keepLineFeeds);
    // Above 0: OK waits this long (shown by the progress bar); variant 2 then closes with OK.
    void SetDelay(int ms);

    int ButtonMode() const { return FMode; }
    int ButtonVariant() const { return FVariant; }

public slots:
    void btnOkClick();
    void btnCancelClick();
    void btnIgnoreClick();
    void Timer1Timer();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // The owner was activated while the box is open: the box is activated again.
    void TakeActivationBack();

private:
    void InitLayout();

    QFrame* pnlBtm;
    QProgressBar* LMDProgressFill1;
    QWidget* LMDPanelFill1;
    QLabel* lbMsg;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnIgnore;
    QTimer* Timer1;
    int FMode = 1;
    int FVariant = 0;
    int FDelay = 0;
    int FCounted = 0;
    QPoint FDragOffset;
    bool FDragging = false;
};

// The boxes open without waiting: the answer goes to done (mrOk, mrCancel or mrIgnore) as a
// queued call after the box has closed (OpenForAnswer), so done may delete or reset anything. The
// box is deleted after done; it closes, and done is never called, when context goes first. A null
// context keeps the box free of any owner.
// One button with the given caption, centred; the text is shown as it is.
void OpenMsgNotify(const std::string& text, const std::string& button, QObject* context = nullptr,
                   std::function<void()> done = {});
// OK and Cancel placed by variant; done(true) when closed with OK.
void OpenMsgConfirm(const std::string& text, const std::string& ok, const std::string& cancel, int variant,
                    int delayMs, QObject* context, std::function<void(bool ok)> done);
// Three buttons (variant 3); answers 1 OK, 2 Cancel, 5 the third button.
void OpenMsgChoice(const std::string& text, const std::string& ok, const std::string& cancel, int variant,
                   int delayMs, const std::string& third, QObject* context, std::function<void(int answer)> done);

// A plain text as the boxes' mark-up: its characters shown as they are (a path may hold '<' or
// '&'), each line feed a line break, which the two- and three-button boxes would otherwise drop.
std::string MsgPlainText(const std::string& text);

// Writes bytes as the whole of the chosen file (vqx::SaveWholeFile): a failure leaves an old file
// as it was, is traced and, with an owner, told to the operator in a box that closes with the owner.
bool SaveChosenFile(const QString& path, const std::string& bytes, QWidget* owner);
