#include "Application.h"
#include "FormMain.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    vqx::app::TVqxApplication app(argc, argv);
    // Other programs find a running main program by this name (the X11 window class).
    QApplication::setApplicationName("Veltrisan");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    int result = 1;
    try {
        vqx::app::TfrmMain main(args);
        main.EndsProgram = true;
        app.OnStatus = [&main](const QString& text) { main.Status(4, text); };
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
