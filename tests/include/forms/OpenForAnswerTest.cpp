// The one way to open a window that answers later: the answer runs after the window has finished
// and closed, only while its owner exists, and may stop threads and delete the window's owner.
#include "FileWindowDriver.h"
#include "Formmsg.h"
#include "OpenForAnswer.h"
#include "WaitFor.h"
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using vqxtest::TFileAnswer;

namespace {

// An owner window with a worker that hands results over and posts for it while it runs, as a
// device unit's request threads do.
struct TBusyOwner {
    QPointer<QWidget> Window = new QWidget;
    std::unique_ptr<vqx::TWorkerThread> Worker;
    std::atomic<int> Posted{0};

    TBusyOwner()
    {
        Window->resize(400, 300);
        Window->show();
        Worker = std::make_unique<vqx::TWorkerThread>([this, w = Window.data()](vqx::TWorkerThread& self) {
            while (!self.Terminated()) {
                vqx::PostToMainThread(w, [this] { ++Posted; });
                self.Synchronize([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Worker->Start();
    }
    // What a project's reset does: stop the threads, then delete the windows.
    void Stop()
    {
        Worker->Terminate();
        Worker->WaitFor(60000);
        Worker.reset();
        delete Window.data();
    }
    ~TBusyOwner()
    {
        if (Worker)
            Stop();
    }
};

struct TAnswerSeen {
    bool Answered = false;
    int Result = -1;
    QString File;
    bool WindowVisible = true;
    bool InsideDriving = true;
};

class FileWindowAnswer : public ::testing::TestWithParam<TFileAnswer> {};

}  // namespace

// Open Project's shape: a file window on the main window whose answer resets everything, the file
// window's owner included, stopping threads on the way. Each way of answering lands once, after
// the window has closed and its handlers have returned.
TEST_P(FileWindowAnswer, AnswerStopsThreadsAndDeletesTheOwnerAfterTheWindowClosed)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/plant.dqp";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Veltrisan/>");
    }
    TBusyOwner owner;
    ASSERT_TRUE(vqxtest::WaitFor([&] { return owner.Posted.load() > 0; }));
    auto* d = new QFileDialog(owner.Window);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilter("Project (*.dqp)");
    const QPointer<QFileDialog> window(d);
    bool driving = false;
    TAnswerSeen seen;
    OpenForAnswer(d, owner.Window, [&](int rc) {
        seen.Answered = true;
        seen.Result = rc;
        seen.InsideDriving = driving;
        seen.WindowVisible = d->isVisible();
        seen.File = d->selectedFiles().value(0);
        owner.Stop();  // deletes the file window's parent, and with it the window
    });
    ASSERT_EQ(vqxtest::WaitForFileWindow(), d);

    driving = true;
    const std::string failed = vqxtest::AnswerFileWindow(d, path, GetParam());
    driving = false;
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(vqxtest::WaitFor([&] { return seen.Answered; }));
    vqxtest::RunPosted();
    EXPECT_EQ(seen.Result, QDialog::Accepted);
    EXPECT_EQ(seen.File, path);
    EXPECT_FALSE(seen.InsideDriving) << "the answer ran inside the window's own handlers";
    EXPECT_FALSE(seen.WindowVisible) << "the answer ran before the window had closed";
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(owner.Window.isNull());
}

INSTANTIATE_TEST_SUITE_P(Table, FileWindowAnswer,
                         ::testing::Values(TFileAnswer::ReturnInName, TFileAnswer::DoubleClick, TFileAnswer::Button),
                         [](const auto& p) { return std::string(vqxtest::FileAnswerName(p.param)); });

// An owner that goes while its window is open gets no answer; the window goes with it, whether
// it is the window's parent or not.
TEST(OpenForAnswer, NoAnswerOnceTheOwnerIsGone)
{
    for (const bool parented : {true, false}) {
        auto* owner = new QWidget;
        auto* d = new QDialog(parented ? owner : nullptr);
        const QPointer<QDialog> window(d);
        int answers = 0;
        OpenForAnswer(d, owner, [&](int) { ++answers; });
        EXPECT_TRUE(d->isVisible());
        delete owner;
        // Deleted from the test's own level: only an explicit pass takes the deferred delete.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(vqxtest::WaitFor([&] { return window.isNull(); })) << "parented " << parented;
        vqxtest::RunPosted();
        EXPECT_EQ(answers, 0) << "parented " << parented;
    }
    // The owner still there when the window closed, gone before the answer's turn: no answer.
    auto* owner = new QObject;
    auto* d = new QDialog;
    const QPointer<QDialog> window(d);
    int answers = 0;
    OpenForAnswer(d, owner, [&](int) { ++answers; });
    d->accept();
    delete owner;
    vqxtest::RunPosted();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(window.isNull());
}

// A message box whose answer deletes its owner ("Don't Save" inside New, device Delete): the box
// is closed and whole when the answer runs, and goes afterwards.
TEST(OpenForAnswer, MessageBoxAnswerMayDeleteItsOwner)
{
    auto owner = std::make_unique<TBusyOwner>();
    int answer = 0;
    bool boxVisible = true;
    QPointer<TfrmMsg> box;
    OpenMsgChoice("Save the project?", "Save", "Cancel", 3, 0, "Don't Save", owner->Window, [&](int a) {
        answer = a;
        boxVisible = box && box->isVisible();
        owner.reset();
    });
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(w); b && b->isVisible())
            box = b;
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(box->findChild<QPushButton*>("btnIgnore"), Qt::LeftButton);
    EXPECT_EQ(answer, 0) << "the answer ran inside the button's click";
    ASSERT_TRUE(vqxtest::WaitFor([&] { return answer != 0; }));
    vqxtest::RunPosted();
    EXPECT_EQ(answer, TfrmMsg::mrIgnore);
    EXPECT_FALSE(boxVisible);
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(box.isNull());
}
