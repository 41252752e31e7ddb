#include "SaveWhole.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
    // The rename lasts through a power cut only once the folder is flushed (the folder the
    // file really is in: the save follows a link).
    const QString real = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    SyncFolderOf(real.isEmpty() ? path : real.toStdString());
    return true;
}

namespace {

constexpr size_t kNameMax = 255;

// The system's refusal of an operation the file system lacks (not a reason about the names).
bool Unsupported(int e)
{
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM;
}

// The folder a path names a file in.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether from and the folder to goes into are on one mount, where a rename can join them;
// true when it cannot be told, for the rename to say.
bool OnOneMount(const std::string& from, const std::string& to)
{
    const std::string folder = FolderOf(to);
    struct statx a {}, b {};
    if (::statx(AT_FDCWD, from.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &a) != 0 ||
        ::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &b) != 0)
        return true;
    if ((a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0)
        return a.stx_mnt_id == b.stx_mnt_id;
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A full disk may take part of a write and refuse the rest: that refusal has the reason.
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

}  // namespace

bool SyncFolderOf(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

std::string NameBeside(const std::string& path, const std::string& suffix)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    const size_t room = kNameMax > suffix.size() ? kNameMax - suffix.size() : 0;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return path.substr(0, start) + name + suffix;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!Unsupported(errno))
        return -1;
    // link() fails with EEXIST as well: the name is never replaced.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (!Unsupported(errno))
        return -1;
    // Neither: the name is claimed by an empty file of this call's own, in one step that fails
    // where any file has the name; a plain rename then replaces only that claim. Claimed only
    // where that rename can follow: another writer that found the name taken has gone on to its
    // next one, so a claim let go again would leave the name to nobody.
    if (!OnOneMount(from, to)) {
        errno = EXDEV;
        return -1;
    }
    const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0)
        return -1;
    // Closed before the rename: a FUSE file system keeps a file replaced while open under a
    // hidden name of its own.
    struct stat mine {};
    const bool known = ::fstat(claim, &mine) == 0;
    ::close(claim);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        // The claim goes again, unless the name has another file by now.
        struct stat named {};
        if (known && ::lstat(to.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino &&
            named.st_size == 0)
            ::unlink(to.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

bool PutWholeFile(const std::string& path, const std::string& bytes, bool replace, std::string* error)
{
    const auto failed = [error](int e) {
        if (error)
            *error = std::strerror(e);
        return false;
    };
    // A name of its own beside the target, so another writer of the same name writes its own;
    // written whole there, then put in place in one step.
    // Made as any new file is (0666 less the umask), which the finished file keeps; a name another
    // writer holds is passed over.
    std::string own;
    int fd = -1;
    for (unsigned n = 0; fd < 0 && n < 1000; ++n) {
        own = NameBeside(path, "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".new");
        fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(errno);
    // A file replaced keeps its permissions.
    struct stat old {};
    if (replace && ::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && (replace ? ::rename(own.c_str(), path.c_str()) : RenameNoReplace(own, path)) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(own.c_str());
        return failed(e);
    }
    SyncFolderOf(path);
    return true;
}

bool SaveNewWholeFile(const std::string& path, const std::string& bytes, std::string* error)
{
    return PutWholeFile(path, bytes, false, error);
}

}  // namespace vqx
