#pragma once
// The one way to open a window whose answer comes later.
#include <functional>

class QDialog;
class QObject;

// Opens window window-modal without waiting. When the operator closes it, answer(result) runs as
// a queued call: after the window has finished and closed, from the event loop, and only while
// owner still exists (a null owner: always). The window lives until the answer has returned, so
// the answer reads its fields; then it is deleted. Because the answer runs outside the window's
// own handlers, it may stop threads, delete units or the owner, and open the next window.
// When owner goes first, the window closes unanswered and is deleted. The window must not delete
// itself on close (the attribute is cleared here).
void OpenForAnswer(QDialog* window, QObject* owner, std::function<void(int result)> answer);
// The answer part alone, for a window that something else opens (a test's stand-in runner):
// what OpenForAnswer does but open the window.
void AnswerLater(QDialog* window, QObject* owner, std::function<void(int result)> answer);
// The same for a window that stays for the next time (its owner's child): it is neither deleted
// after the answer nor closed when the owner goes; one answer per opening.
void OpenKeptForAnswer(QDialog* window, QObject* owner, std::function<void(int result)> answer);
