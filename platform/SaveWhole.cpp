#include "SaveWhole.h"

#include <QSaveFile>

#include <algorithm>
#include <string>

namespace vqx {

bool SaveWholeFile(const std::string& path, const std::string& bytes, std::string* error)
{
    QSaveFile f(QString::fromStdString(path));
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = f.error() != QFileDevice::NoError ? f.errorString().toStdString() : why;
        f.cancelWriting();
        return false;
    };
    // Unbuffered, so that a short write (a full disk) shows in the count; the size on disk is
    // checked as well before the rename.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail("cannot be created");
    const qint64 size = static_cast<qint64>(bytes.size());
    const qint64 written = f.write(bytes.data(), size);
    if (written != size || f.size() != size)
        return fail("only " + std::to_string(std::max<qint64>(written, 0)) + " of " + std::to_string(size) +
                    " bytes could be written");
    if (!f.commit()) {
        if (error)
            *error = f.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace vqx
