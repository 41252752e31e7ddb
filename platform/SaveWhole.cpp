#include "SaveWhole.h"

#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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
    if (written != size || f.size() != size) {
        const qint64 done = std::max<qint64>(written, 0);
        std::string why = "only " + std::to_string(done) + " of " + std::to_string(size) + " bytes could be written";
        // A write that stopped part way has no reason in Qt; the rest, written once more into the
        // file that is dropped anyway, gets the system's (a full disk, a size limit).
        if (f.error() == QFileDevice::NoError && f.handle() >= 0 && done < size) {
            errno = 0;
            if (::write(f.handle(), bytes.data() + done, size_t(size - done)) < 0 && errno != 0)
                why = std::string(std::strerror(errno)) + ": " + why;
        }
        return fail(why);
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString().toStdString();
        return false;
    }
    return true;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // link() fails with EEXIST as well: the name is never replaced.
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

bool SaveNewWholeFile(const std::string& path, const std::string& bytes, std::string* error)
{
    // A name of its own beside the target, so another writer of the same name writes its own;
    // written whole there, then put in place in one step.
    // Made as any new file is (0666 less the umask), which the finished file keeps; a name another
    // writer holds is passed over.
    std::string own;
    int fd = -1;
    for (unsigned n = 0; fd < 0 && n < 1000; ++n) {
        own = path + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".new";
        fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    ::close(fd);
    bool ok = SaveWholeFile(own, bytes, error);
    if (ok && RenameNoReplace(own, path) != 0) {
        if (error)
            *error = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(own.c_str());
    return ok;
}

}  // namespace vqx
