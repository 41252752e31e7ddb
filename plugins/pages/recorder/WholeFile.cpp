#include "WholeFile.h"

#include <QSaveFile>

namespace recorder {

bool WriteWholeFile(const QString& path, const char* data, qint64 size, QString& error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // A disk that fills part way takes a short write that the buffered write does not always
    // report: the size on disk is checked before the file replaces the old one.
    const bool whole = file.write(data, size) == size && file.flush() && file.size() == size;
    if (!whole) {
        error = file.error() != QFileDevice::NoError
                    ? file.errorString()
                    : QStringLiteral("only %1 of %2 bytes could be written").arg(file.size()).arg(size);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace recorder
