#include "Application.h"
#include "ClsDaqMM.h"
#include "FormMain.h"
#include "ProgramEnd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <pthread.h>

int main(int argc, char** argv)
{
    // A signal while the application object is made waits for the handler, not ends the program.
    sigset_t ends, before;
    sigemptyset(&ends);
    for (const int s : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&ends, s);
    pthread_sigmask(SIG_BLOCK, &ends, &before);
    vqx::app::TVqxApplication app(argc, argv);
    // Before anything runs that a signal's default action would cut short.
    const bool caught = app.CatchEndSignals();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Other programs find a running main program by this name (the X11 window class).
    QApplication::setApplicationName("Veltrisan");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    int result = 1;
    try {
        vqx::app::TfrmMain main(args);
        main.EndsProgram = true;
        app.OnStatus = [&main](const QString& text) { main.Status(4, text); };
        // A logout, a shutdown or Ctrl+C closes as Exit does, without questions.
        QObject::connect(&app, &vqx::app::TVqxApplication::EndRequested, &main,
                         [&main](int signal) { main.EndUnattended(vqx::app::TVqxApplication::EndReason(signal)); });
        // The display's loss ends the program at once: the running log is kept for the next start.
        app.OnDisplayLost = [&main] {
            const std::string said = main.KeepLogForNextStart();
            if (!said.empty())
                std::fprintf(stderr, "Veltrisan: %s\n", said.c_str());
            vqx::EndLibraryThreads();
            // The units' sample maps go as at a normal end (their writers have ended); readers
            // that hold one keep it until they let go.
            RemoveOwnMaps();
            // Qt's exit(1) would follow with nothing closed, and its teardown of every library's
            // statics would run under the threads still going (ports, units, trace senders): with
            // the log kept and the probes ended, the program ends here without a teardown.
            std::fflush(nullptr);
            std::_Exit(1);
        };
        struct TUnhook {
            vqx::app::TVqxApplication& App;
            ~TUnhook() { App.OnDisplayLost = nullptr; }
        } unhook{app};
        app.CatchDisplayLoss();
        if (!caught)
            main.Status(3, "The program cannot catch SIGTERM, SIGHUP and SIGINT: they end it at once");
        main.show();
        result = app.exec();
        if (main.ExitStatus != 0)
            result = main.ExitStatus;
        // A service manager shows a bare status: the last line says what it means.
        if (result == vqx::app::TfrmMain::kLogUnsavedStatus && !main.LostLogText.empty())
            std::fprintf(stderr, "Veltrisan: exit status %d: %s\n", result, main.LostLogText.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Veltrisan: %s\n", e.what());
    }
    app.OnStatus = nullptr;
    // Before main returns: nothing of a library runs into the exit's teardown.
    vqx::EndLibraryThreads();
    return result;
}
