#pragma once
// The main program's application object. An exception that escapes a command, a timer or a slot
// ends at the event dispatch here: the operator is told (a message panel line every time, the
// message box once per text, so a failing timer does not bury the screen in boxes), it is traced,
// and the program keeps running.
#include <QApplication>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>

namespace vqx::app {

class TVqxApplication : public QApplication {
    Q_OBJECT
public:
    TVqxApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // A message panel line (the main window binds it to its status messages). Unset: none.
    std::function<void(const QString& text)> OnStatus;
    // The message box; unset: the system's message box with one "OK" button.
    std::function<void(const QString& text)> ShowBox;

    int CaughtCount() const { return FCaught; }

    // The text the operator sees for a caught exception; an exception that is not a
    // std::exception has an empty message.
    static QString ExceptionText(const QString& message);

private:
    void Report(const QString& message);
    // Fits Qt's global pool to the address space left (vqx::FitPoolToAddressSpace).
    void FitPool();

    int FCaught = 0;
    std::chrono::steady_clock::time_point FPoolFitted{};
    QSet<QString> FBoxShown;
};

}  // namespace vqx::app
