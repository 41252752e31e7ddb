#include "OpenForAnswer.h"

#include "WorkerThread.h"

#include <QDialog>
#include <QPointer>

#include <memory>

namespace {

// Posts the answer for the window's next finish, once. Not run in the finished signal: the
// window's own handlers (accept, done, the key or mouse event) are still on the stack. Dropped
// when the window goes first (with its parent).
void AnswerOnce(QDialog* window, QObject* owner, std::function<void(int)> answer, bool deleteAfter)
{
    const QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(window, &QDialog::finished, window,
                             [window, guard, owned, once, deleteAfter, answer = std::move(answer)](int rc) {
                                 QObject::disconnect(*once);
                                 vqx::PostToMainThread(window, [window, guard, owned, answer, deleteAfter, rc] {
                                     const QPointer<QDialog> self(window);
                                     if (answer && (!owned || guard))
                                         answer(rc);
                                     if (self && deleteAfter)
                                         self->deleteLater();
                                 });
                             });
}

}  // namespace

void AnswerLater(QDialog* window, QObject* owner, std::function<void(int)> answer)
{
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing finishes the window; its posted answer then finds the owner gone and deletes it.
    if (owner && window->parent() != owner)
        QObject::connect(owner, &QObject::destroyed, window, [window] { window->close(); });
    AnswerOnce(window, owner, std::move(answer), true);
}

void OpenForAnswer(QDialog* window, QObject* owner, std::function<void(int)> answer)
{
    AnswerLater(window, owner, std::move(answer));
    window->open();
}

void OpenKeptForAnswer(QDialog* window, QObject* owner, std::function<void(int)> answer)
{
    AnswerOnce(window, owner, std::move(answer), false);
    window->open();
}
