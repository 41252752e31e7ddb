#pragma once
// The one path that both programs read from their command line.
#include <QString>
#include <QStringList>

namespace vqx::app {

// Every parameter followed by one blank, joined; blanks and control characters at both ends go.
// The case stays: file names are case-sensitive here. A path with blanks arrives split in
// parameters and comes back whole as long as its blanks were single.
QString JoinCommandLine(const QStringList& args);

}  // namespace vqx::app
