/*
 * Builds two parentless windows with the same labels, a frameless start-up splash and an about
 * dialog. Only the splash is remembered, in one guarded pointer that the show, hide and query
 * functions share. Both windows delete themselves on close, so no code here frees them.
 */
#include "FormSplash.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vqx::app {

namespace {

// The guarded pointer turns null by itself if the splash is destroyed some other way, so later
// calls do not touch a freed widget.
QPointer<QWidget>& Splash()
{
    static QPointer<QWidget> splash;
    return splash;
}

void Fill(QWidget* w, const QString& version, const QString& build, const QByteArray& logo)
{
    auto* lay = new QVBoxLayout(w);
    auto* title = new QLabel(QStringLiteral("Veltrisan"), w);
    title->setObjectName("lblTitle");
    QFont f = title->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    title->setFont(f);
    QPixmap pix;
    // Empty or undecodable bytes add no image label; the title then comes first.
    if (!logo.isEmpty() && pix.loadFromData(logo)) {
        auto* img = new QLabel(w);
        img->setObjectName("imgLogo");
        img->setPixmap(pix);
        lay->addWidget(img, 0, Qt::AlignCenter);
    }
    lay->addWidget(title, 0, Qt::AlignCenter);
    auto* v = new QLabel(version, w);
    v->setObjectName("lblVersion");
    auto* b = new QLabel(build, w);
    b->setObjectName("lblBuild");
    lay->addWidget(v, 0, Qt::AlignCenter);
    lay->addWidget(b, 0, Qt::AlignCenter);
}

}  // namespace

void Vqx_ShowSplash(QCoreApplication*, int mode, const QString& version, const QString& build, const QByteArray& logo)
{
    // Widgets need a QApplication; under a plain QCoreApplication, or with none, nothing opens.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (mode == 1) {
        // Closing the previous splash first keeps at most one on screen.
        Vqx_HideSplash();
        auto* w = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        w->setObjectName("frmSplash");
        w->setAttribute(Qt::WA_DeleteOnClose);
        Fill(w, version, build, logo);
        w->resize(360, 200);
        w->show();
        Splash() = w;
        return;
    }
    // The about box opens and returns; it goes when closed.
    auto* about = new QDialog;
    about->setObjectName("frmAbout");
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("About Veltrisan"));
    Fill(about, version, build, logo);
    auto* ok = new QPushButton(QStringLiteral("OK"), about);
    QObject::connect(ok, &QPushButton::clicked, about, &QDialog::accept);
    about->layout()->addWidget(ok);
    // Wide enough for its title in the window manager's title bar, and the same size as the splash.
    about->setMinimumWidth(std::max(360, about->fontMetrics().horizontalAdvance(about->windowTitle()) + 200));
    about->setMinimumHeight(200);
    about->open();
}

void Vqx_HideSplash()
{
    if (QWidget* w = Splash())
        w->close();
    // Delete-on-close frees the widget later, from the event loop, so the pointer is reset here
    // for Vqx_SplashShown to answer false at once.
    Splash() = nullptr;
}

bool Vqx_SplashShown()
{
    return Splash() != nullptr;
}

}  // namespace vqx::app
