#pragma once
// Files the pages write for the operator: whole or not at all.
#include <QString>

namespace recorder {

// Writes size bytes to path through a file beside it that replaces path only once all bytes are
// on disk. False with the reason in error when not: path is then as it was (absent or old).
bool WriteWholeFile(const QString& path, const char* data, qint64 size, QString& error);

}  // namespace recorder
