// Quorvane: the data analyser. Opens the data files that logging writes and the recorder files
// of the second recorder family, and shows their channels as graphs and spreadsheets.
#include "FormMain.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {
// Errors raised while the event loop runs are shown and the program goes on.
class TAnalyserApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowError(QString::fromUtf8(e.what()));
        } catch (...) {
            ShowError("Unknown error");
        }
        return false;
    }

private:
    // The box opens and the event loop goes on; it goes when closed.
    void ShowError(const QString& text)
    {
        auto* box = new QMessageBox(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok, activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
};
}  // namespace

int main(int argc, char** argv)
{
    TAnalyserApplication app(argc, argv);
    app.setApplicationName("Quorvane");
    try {
        QStringList args = app.arguments();
        args.removeFirst();
        vqx::analyser::TfrmMain w(args);
        w.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Quorvane", QString::fromUtf8(e.what()));
        return 1;
    }
}
