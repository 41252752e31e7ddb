#pragma once
// The program's splash and about window.
#include <QByteArray>
#include <QString>

class QCoreApplication;

namespace vqx::app {

// mode 1: start-up splash, returns at once; mode 0: about window, modal. logo: image bytes or empty.
void Vqx_ShowSplash(QCoreApplication* application, int mode, const QString& version, const QString& build,
                    const QByteArray& logo = {});
// Closes the start-up splash; nothing when none is shown.
void Vqx_HideSplash();
bool Vqx_SplashShown();

}  // namespace vqx::app
