#pragma once
// The name a save window answers with: a name typed without an extension takes the one of the
// file kind chosen in the window, so that the kind the operator picked is the kind written.
#include <QString>

namespace vqx::app {

// chosenFilter is the window's selected filter in Qt's form ("CSV File(*.csv)"); a filter of
// every file ("*.*", "*") or none adds nothing, and nor does a name that has an extension.
QString WithFilterExtension(const QString& file, const QString& chosenFilter);

}  // namespace vqx::app
