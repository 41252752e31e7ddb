#include "Application.h"
#include "FormMain.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    vqx::app::TVqxApplication app(argc, argv);
    // Before anything runs that a signal's default action would cut short.
    const bool caught = app.CatchEndSignals();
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
        if (!caught)
            main.Status(3, "The program cannot catch SIGTERM, SIGHUP and SIGINT: they end it at once");
        main.show();
        result = app.exec();
        if (main.ExitStatus != 0)
            result = main.ExitStatus;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Veltrisan: %s\n", e.what());
    }
    app.OnStatus = nullptr;
    return result;
}
