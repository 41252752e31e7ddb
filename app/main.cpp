#include "FormMain.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Other programs find a running main program by this name (the X11 window class).
    QApplication::setApplicationName("Veltrisan");
    QStringList args = QApplication::arguments();
    args.removeFirst();
    try {
        vqx::app::TfrmMain main(args);
        main.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Veltrisan: %s\n", e.what());
        return 1;
    }
}
