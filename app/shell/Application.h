#pragma once
// The main program's application object. An exception that escapes a command, a timer or a slot
// ends at the event dispatch here: the operator is told (a message panel line every time, the
// message box once per text, so a failing timer does not bury the screen in boxes), it is traced,
// and the program keeps running.
#include <QApplication>
#include <QSet>
#include <QString>

#include <chrono>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace vqx::app {

class TVqxApplication : public QApplication {
    Q_OBJECT
public:
    TVqxApplication(int& argc, char** argv);
    ~TVqxApplication() override;

    // SIGTERM (a logout or a shutdown), SIGHUP (the terminal or session gone) and SIGINT (Ctrl+C)
    // and the desktop session's end become EndRequested on the main thread: the handler only
    // writes the signal's number into a pipe that the event loop watches. A signal that comes
    // again while the program closes arrives the same way and ends nothing by itself, so a save
    // in flight is never cut. One the program was started with ignored stays ignored. False when
    // the pipe or a handler could not be set.
    bool CatchEndSignals();
    // The text that names why the program ends: "SIGTERM", "SIGHUP", "SIGINT", or for 0 the
    // desktop session's end.
    static QString EndReason(int signal);
    // Qt's X11 platform ends the program at once (exit) when its connection to the X server
    // breaks (the server ended, a remote session dropped), with no return to the event loop: it
    // says so first, and on that word OnDisplayLost runs, on the main thread, once. Called on the
    // main thread.
    void CatchDisplayLoss();
    std::function<void()> OnDisplayLost;

    bool notify(QObject* receiver, QEvent* event) override;

    // A message panel line (the main window binds it to its status messages). Unset: none.
    std::function<void(const QString& text)> OnStatus;
    // The message box; unset: the system's message box with one "OK" button.
    std::function<void(const QString& text)> ShowBox;

    int CaughtCount() const { return FCaught; }

    // The text the operator sees for a caught exception; an exception that is not a
    // std::exception has an empty message.
    static QString ExceptionText(const QString& message);

signals:
    // The program is asked to end by somebody who is not there to answer questions: signal is
    // the number of the signal, 0 for the desktop session's end.
    void EndRequested(int signal);

private:
    void Report(const QString& message);
    // Fits Qt's global pool to the address space left (vqx::FitPoolToAddressSpace).
    void FitPool();
    // Reads the signals' numbers the handler wrote: one EndRequested each.
    void ReadEndSignals();

    int FCaught = 0;
    int FSignalPipe[2] = {-1, -1};
    QSocketNotifier* FSignalNotifier = nullptr;
    struct sigaction FOldActions[3] {};
    bool FSignalsCaught = false;
    bool FDisplayWatched = false;
    std::chrono::steady_clock::time_point FPoolFitted{};
    QSet<QString> FBoxShown;
};

}  // namespace vqx::app
