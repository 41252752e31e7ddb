#include "ClsLogControl.h"

#include "ClsNameRule.h"
#include "DAQData.h"
#include "DataFile.h"
#include "FillText.h"
#include "PinzVqx.h"
#include "SaveWhole.h"
#include "Tracedaq.h"
#include "WaitUntil.h"
#include "WorkerThread.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqx::daq {

namespace {
constexpr const char* kTraceFile = "FormDAQList";

// Why a write to f came up short. Qt has no reason for a write that stopped part way ("Unknown
// error"); one more byte at the end, into a file that is dropped anyway, gets the system's.
std::string WriteFailure(QFile& f)
{
    if (f.isOpen() && f.handle() >= 0) {
        const char probe = 0;
        errno = 0;
        if (::write(f.handle(), &probe, 1) < 0 && errno != 0)
            return std::strerror(errno);
    }
    return f.errorString().toStdString();
}

std::string ReplaceExtension(const std::string& path, const char* ext)
{
    const QFileInfo fi(QString::fromStdString(path));
    const QString base = fi.suffix().isEmpty() ? fi.filePath() : fi.path() + "/" + fi.completeBaseName();
    return (base + ext).toStdString();
}

// The bytes a folder allows in one name.
constexpr size_t kNameMax = 255;

// A mark of the whole path for a name cut to fit: two long names alike in their first bytes never
// share one.
std::string NameMark(const std::string& path)
{
    std::uint32_t mark = 2166136261u;  // FNV-1a
    for (const char c : path)
        mark = (mark ^ static_cast<unsigned char>(c)) * 16777619u;
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08x", unsigned(mark));
    return tag;
}

size_t NameBytes(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return path.size() - (slash == std::string::npos ? 0 : slash + 1);
}

// The final name of a log as the folder takes it: a name longer than the folder allows (a long
// project name in the rule) keeps the rule's parts as far as they fit, never a part of a
// character, then a mark of the whole name and the extension it had.
std::string FittedLogName(const std::string& path)
{
    if (NameBytes(path) <= kNameMax)
        return path;
    const QFileInfo fi(QString::fromStdString(path));
    const std::string ext = fi.suffix().isEmpty() ? std::string() : "." + fi.suffix().toStdString();
    return vqx::NameBeside(path.substr(0, path.size() - ext.size()), NameMark(path) + ext);
}

// Locks path (made when create and missing) without waiting: the open descriptor, or -1 with
// errno EWOULDBLOCK when a living run holds it, or another errno when it cannot be opened.
int LockFile(const std::string& path, bool create)
{
    for (int tries = 0; tries < 3; ++tries) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        // Its last holder may have removed the name between the open and the lock: that lock
        // guards nothing, and the name is tried again.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

// Removes the name while still holding its lock, so nobody takes a lock on a removed file.
void UnlockAndRemove(int fd, const std::string& path)
{
    ::unlink(path.c_str());
    ::close(fd);
}

constexpr qint64 kHeaderBytes = 1300;

// The name of this run's samples' file of slot n (1 first).
std::string SlotFileName(int n)
{
    return n == 1 ? std::string("temp.ddf") : "temp_" + std::to_string(n) + ".ddf";
}
constexpr int kSlots = 99;

// Beside a samples' file that holds a CSV log's samples: the next start that recovers the file
// says the log was a CSV log, and how to get its CSV.
std::string CsvMarkOf(const std::string& samplesFile)
{
    return samplesFile + ".csv";
}

// A file name that SlotFileName makes: its slot, else 0.
int SlotOfFileName(const QString& name)
{
    if (name == "temp.ddf")
        return 1;
    if (!name.startsWith("temp_") || !name.endsWith(".ddf"))
        return 0;
    bool ok = false;
    const int n = name.mid(5, name.size() - 9).toInt(&ok);
    return ok && n >= 2 && n <= kSlots && SlotFileName(n) == name.toStdString() ? n : 0;
}

// A ".ddf.part" left by a copy of a data file: empty, or beginning as every data file does
// (version 1.0). A file of that name of anything else is not ours and stays.
bool IsLeftCopy(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    const double version = 1.0;
    unsigned char want[sizeof version];
    std::memcpy(want, &version, sizeof version);
    unsigned char got[sizeof version] = {};
    const size_t n = size_t(std::min<off_t>(st.st_size, off_t(sizeof got)));
    return ::pread(fd, got, n, 0) == ssize_t(n) && std::memcmp(got, want, n) == 0;
}

// Removes from folder every "<name>.ddf.part" of a data file copy that no living run holds.
void RemoveLeftCopies(const QString& folder)
{
    const QStringList parts = QDir(folder).entryList({"*.ddf.part"}, QDir::Files | QDir::Hidden);
    for (const QString& name : parts) {
        const std::string path = (folder + "/" + name).toStdString();
        const int fd = LockFile(path, false);
        if (fd < 0)
            continue;  // a copy that runs, or gone
        if (IsLeftCopy(fd)) {
            TraceMessage(3, "left copy removed : %s", path.c_str());
            UnlockAndRemove(fd, path);
        } else {
            ::close(fd);
        }
    }
}
}  // namespace

std::unique_ptr<QFile> CreateDataFile(const std::string& path, const TLogHeaderTexts& texts, const QDateTime& now,
                                      std::string* error, bool fresh)
{
    auto f = std::make_unique<QFile>(QString::fromStdString(path));
    bool made = false;
    auto failed = [&]() -> std::unique_ptr<QFile> {
        if (error)
            *error = WriteFailure(*f);
        // A fresh file is this call's own: a header that did not fit leaves no data file.
        if (made) {
            f->close();
            f->remove();
        }
        return nullptr;
    };
    if (!f->open(fresh ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::WriteOnly | QIODevice::Truncate))
        return failed();
    made = fresh;
    TDataFileDevice sink(f.get());
    TDataFileWriter file(&sink);
    // Flushed at once: a full disk shows here, before any device is asked to write.
    if (!file.WriteHeader({texts.ProjectName, texts.Company, texts.Worker, texts.Description}, WallClockValue(now)) ||
        !f->flush())
        return failed();
    return f;
}

namespace {

// Renames from to to; without replace, never over a file of that name (EEXIST).
int PutInPlace(const std::string& from, const std::string& to, bool replace)
{
    return replace ? std::rename(from.c_str(), to.c_str()) : vqx::RenameNoReplace(from, to);
}

// The name the copy onto to is written under: to + ".part", or where that would pass the 255 bytes
// a folder allows, to's name cut (never inside a character) with a mark of the whole name, so two
// long names alike in their first bytes never share one. It ends in ".ddf.part" as to ends in
// ".ddf", so a copy left by a run that ended is found again (RemoveLeftCopies).
std::string PartNameOf(const std::string& to)
{
    if (NameBytes(to) + 5 <= kNameMax)
        return to + ".part";
    const bool ddf = to.size() >= 4 && to.compare(to.size() - 4, 4, ".ddf") == 0;
    return vqx::NameBeside(ddf ? to.substr(0, to.size() - 4) : to, NameMark(to) + (ddf ? ".ddf" : "") + ".part");
}

// Flushes to's folder so the name of a whole copy stays. A folder the program may write into but
// not open (a drop folder) cannot be flushed: the copy's own flush is then all there is, and the
// copy counts as saved. False (errno set) only when a flush of the folder failed.
bool FlushFolderOfCopy(const std::string& to)
{
    if (SyncFolderOf(to))
        return true;
    return errno == EACCES || errno == EPERM;
}

// Copies from into part under its lock, flushes it to the disk and puts it in place as to while
// still holding the lock; errno's text on failure, when part goes again. A part another living
// run copies into is left to it.
bool CopyWhole(const std::string& from, const std::string& part, const std::string& to, bool replace,
               std::string& why, bool& taken)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = from + ": " + std::strerror(errno);
        return false;
    }
    const int out = LockFile(part, true);
    if (out < 0) {
        // Another writer puts a file of that name in place now: the name is not this one's.
        taken = !replace && errno == EWOULDBLOCK;
        why = part + ": " + (errno == EWOULDBLOCK ? std::string("another run copies into it") : std::strerror(errno));
        ::close(in);
        return false;
    }
    bool ok = true;
    if (::ftruncate(out, 0) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = from + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A full disk may take part of a write and refuse the rest: that refusal has the reason.
                why = std::strerror(w < 0 ? errno : ENOSPC);
                ok = false;
            } else {
                done += w;
            }
        }
    }
    if (ok && ::fsync(out) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && PutInPlace(part, to, replace) != 0) {
        taken = errno == EEXIST;
        why = std::strerror(errno);
        ok = false;
    }
    if (ok) {
        ::close(out);
    } else {
        UnlockAndRemove(out, part);
    }
    ::close(in);
    return ok;
}

}  // namespace

bool MoveDataFile(const std::string& from, const std::string& to, std::string* error, bool replace, bool* taken)
{
    bool nameTaken = false;
    const auto failed = [&](const std::string& why) {
        if (error)
            *error = why;
        if (taken)
            *taken = nameTaken;
        return false;
    };
    if (PutInPlace(from, to, replace) == 0) {
        SyncFolderOf(to);
        if (QFileInfo(QString::fromStdString(from)).absolutePath() != QFileInfo(QString::fromStdString(to)).absolutePath())
            SyncFolderOf(from);
        return true;
    }
    if (errno != EXDEV) {
        nameTaken = errno == EEXIST;
        return failed(std::strerror(errno));
    }
    // Another file system: copy beside the target, then put it in place in one step, so that an
    // old file of that name stays whole until the copy is.
    std::string why;
    if (!CopyWhole(from, PartNameOf(to), to, replace, why, nameTaken))
        return failed(why + " (copy from " + from + ")");
    // The source goes only once the copy's name is on the disk.
    if (!FlushFolderOfCopy(to))
        return failed(std::string(std::strerror(errno)) + " (copy from " + from + ")");
    std::remove(from.c_str());
    SyncFolderOf(from);
    return true;
}

TLogControl::TLogControl(QObject* parent) : QObject(parent) {}

TLogControl::~TLogControl()
{
    JoinLogThread();
    ReleaseTempSlot();
}

bool TLogControl::ClaimTempSlot(std::string* error, bool withoutFile)
{
    if (FSlotLock >= 0)
        return true;
    // Another living run writes its own: the first name nobody holds is this run's (withoutFile:
    // and no file of a lost run has).
    for (int n = 1; n <= kSlots; ++n) {
        const std::string name = ProgramFolder + SlotFileName(n);
        const int fd = LockFile(name + ".lock", true);
        if (fd >= 0) {
            if (withoutFile && (QFileInfo::exists(QString::fromStdString(name)) ||
                                QFileInfo::exists(QString::fromStdString(name + ".new")))) {
                ::close(fd);
                continue;
            }
            FSlotLock = fd;
            FSlotName = name;
            return true;
        }
        if (errno != EWOULDBLOCK) {
            if (error)
                *error = name + ".lock: " + std::strerror(errno);
            return false;
        }
    }
    if (error)
        *error = ProgramFolder + "temp.ddf: " + std::strerror(EWOULDBLOCK);
    return false;
}

void TLogControl::ReleaseTempSlot()
{
    if (FSlotLock < 0)
        return;
    UnlockAndRemove(FSlotLock, FSlotName + ".lock");
    FSlotLock = -1;
}

void TLogControl::JoinLogThread()
{
    // A pass in flight finishes its device calls; its hand-over to this object is then dropped.
    if (FThread.joinable())
        FThread.join();
}

void TLogControl::DropTargets()
{
    JoinLogThread();
    FTargets.clear();
}

void TLogControl::WhenIdle(std::function<void()> then)
{
    if (Idle()) {
        then();
        return;
    }
    FIdleWaiters.push_back(std::move(then));
}

void TLogControl::RunIdleWaiters()
{
    // A request begun since ends with its own Finish, which looks again.
    if (!Idle())
        return;
    std::vector<std::function<void()>> waiting;
    waiting.swap(FIdleWaiters);
    for (auto& then : waiting)
        then();
}

int TLogControl::StartLogSave(int mode, const std::string& tagName, IDAQList::TLogDone done)
{
    FQueue.push_back({mode, tagName, done, {}});
    if (!FBusy)
        BeginNext();
    return 1;
}

void TLogControl::RunOnLogThread(std::function<void()> body, void (TLogControl::*step)())
{
    if (FThread.joinable())
        FThread.join();  // the previous pass has already handed over: this join is immediate
    try {
        FPassRunning = true;
        FThread = std::thread([this, body, step] {
            body();
            FPassRunning = false;
            vqx::PostToMainThread(this, [this, step] { (this->*step)(); });
        });
    } catch (const std::system_error&) {
        FPassRunning = false;
        // No thread left to the process: the pass runs here, and the save goes on as before.
        TRACE_PLACE("TLogControl::RunOnLogThread", kTraceFile);
        TraceMessage(3, "no log thread, the pass runs on the main thread");
        body();
        vqx::PostToMainThread(this, [this, step] { (this->*step)(); });
    }
}

void TLogControl::SendAll(int command, int kind, QFile* stream)
{
    TLogSaveParam p;
    p.Command = command;
    p.SaveMode = SaveMode;
    p.Kind = kind;
    TDataFileDevice sink(stream);
    p.Stream = stream ? &sink : nullptr;
    p.List = FRowBlocks;
    const bool write = command == LOG_WRITE_STOP || command == LOG_SNAPSHOT;
    for (const TLogTarget& t : FTargets) {
        const TPinDevice answer = SendPinDevice(t.Instance, PD_LOG, reinterpret_cast<intptr_t>(t.Node), 0, {}, &p);
        // A unit's write that failed comes back in the answer: the file lacks its samples.
        if (write && answer.Result == PD_RESULT_FAILED) {
            FUnitFailures.push_back({t.Instance, answer.Text});
            if (FLogResult == lrDone)
                FLogResult = lrWriteFailed;
        }
    }
}

std::string TLogControl::FailedUnitLines() const
{
    std::string out;
    for (const TUnitFailure& f : FUnitFailures) {
        const char* n = f.Instance ? f.Instance->GetName() : nullptr;
        const std::string device = n ? n : "";
        // A device that names none of its units stands for them itself.
        const QStringList units = QString::fromStdString(f.Units).split('\n', Qt::SkipEmptyParts);
        if (units.isEmpty())
            out += "\n" + device;
        for (const QString& u : units)
            out += "\n" + (device.empty() ? u.toStdString() : device + ": " + u.toStdString());
    }
    return out;
}

bool TLogControl::UsableDocumentsFolder() const
{
    // A fresh account may have no documents folder yet; logs must not go to the working folder.
    return !DocumentsFolder.empty() && QDir().mkpath(QString::fromStdString(DocumentsFolder));
}

std::string TLogControl::LogFolder(const std::string& dataFolder) const
{
    if (!dataFolder.empty())
        return dataFolder;
    return UsableDocumentsFolder() ? DocumentsFolder : ProgramFolder + "Data";
}

void TLogControl::BeginNext()
{
    if (FQueue.empty())
        return;
    FBusy = true;
    FCur = FQueue.front();
    FQueue.pop_front();
    FLogResult = lrDone;
    FCancelled = false;
    FDetail.clear();
    FUnitFailures.clear();
    FSavedName.clear();
    FTargetName.clear();
    FTargets = CollectTargets ? CollectTargets() : std::vector<TLogTarget>{};
    const TLogProject project = GetProject ? GetProject() : TLogProject{};
    FHeader = {project.Name, project.Company, project.Worker, project.Description};
    FRowBlocks = LogData ? &LogData->Data.Blocks : nullptr;
    if (FCur.Mode != 3)
        FLogRunning = FCur.Mode == 1;
    if (FCur.Mode == 1) {
        // Cleared here, not when queued: a stop still waiting for its CSV write needs its blocks.
        if (LogData)
            LogData->ClearData();
        FRowBlocksHeld = false;
        // After a stop whose file was not written the units keep those samples and log on.
        const int command = FUnsaved ? LOG_RESUME : LOG_START;
        // A fresh start lets the units' samples go: a "temp.ddf" of them (a replace declined) is
        // then the only copy, and the next stop recovers it rather than writing over it.
        if (command == LOG_START) {
            FTempHeld = false;
            FLogStart = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
        }
        RunOnLogThread([this, command] { SendAll(command, 0, nullptr); }, &TLogControl::Finish);
        return;
    }
    if (FCur.Mode == 3) {
        if (project.DataFolder.empty() && SetDataFolder && UsableDocumentsFolder())
            SetDataFolder(DocumentsFolder);
        FileKind = LOG_KIND_DATAFILE;
        // A snapshot of the same second (this run's, open in the analyser, or another run's)
        // stays: this one takes the next free name.
        const std::string stamp = ProgramFolder + "Data/temp_" +
                                  QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss").toStdString();
        FTempName = stamp + ".ddf";
        for (int n = 2; QFileInfo::exists(QString::fromStdString(FTempName)); ++n)
            FTempName = stamp + "_" + std::to_string(n) + ".ddf";
        FTargetName = FTempName;
        RunOnLogThread(
            [this] {
                TRACE_PLACE("TfrmDAQList::BMThreadLogViewExecute", kTraceFile);
                std::unique_ptr<QFile> f =
                    CreateDataFile(FTempName, FHeader, QDateTime::currentDateTime(), &FDetail, true);
                if (!f) {
                    // Nothing of it is there: a file of that name made since is another's.
                    FLogResult = lrCreateFailed;
                    return;
                }
                SendAll(LOG_SNAPSHOT, LOG_KIND_DATAFILE, f.get());
                CloseWritten(*f);
                TraceMessage(0, "LOG VIEW : %s, %d", FTempName.c_str(), FLogResult);
            },
            &TLogControl::AfterWrite);
        return;
    }
    RunOnLogThread(
        [this] {
            SendAll(LOG_STOP_DISCARD, 0, nullptr);
            TRACE_PLACE("TfrmDAQList::BMThreadLogSaveExecute", kTraceFile);
            TraceMessage(0, "LOG STOP : 1");
        },
        &TLogControl::ChooseName);
}

void TLogControl::ChooseName()
{
    TLogProject project = GetProject ? GetProject() : TLogProject{};
    const std::string prefix = SafeFileNamePart(FCur.TagName);
    TRACE_PLACE("TfrmDAQList::BMThreadLogSaveExecute", kTraceFile);
    if (IsAskFileName(project.NameRule)) {
        TraceMessage(0, "LOG STOP : 2, %s", project.DataFolder.c_str());
        const std::string name = GetDataFileName(project.NameRule, project.Name, project.DataFolder);
        const std::string proposed = project.DataFolder.empty() ? name : project.DataFolder + "/" + name;
        TraceMessage(0, "LOG STOP : 2-1, %s", proposed.c_str());
        if (Unattended) {
            NameChosen(QString::fromStdString(ProposedPath(project, name)));
            return;
        }
        const QString filter = FileKind == LOG_KIND_CSV ? "CSV File(*.csv)|*.csv|DAQ Data File(*.ddf)|*.ddf"
                                                        : "DAQ Data File(*.ddf)|*.ddf|CSV File(*.csv)|*.csv";
        if (!AskSaveFileName) {
            NameChosen(QString());
            return;
        }
        // The window answers later; the stop goes on from there, if this control still exists and
        // the question was not answered for it (an unattended end).
        FAsking = TAsking::Name;
        AskSaveFileName(QString(), filter, QString::fromStdString(project.DataFolder),
                        QString::fromStdString(proposed),
                        [self = QPointer<TLogControl>(this), serial = ++FAskSerial](const QString& chosen) {
                            if (self && self->Answered(serial))
                                self->NameChosen(chosen);
                        });
        return;
    } else {
        if (project.DataFolder.empty() && SetDataFolder && UsableDocumentsFolder()) {
            SetDataFolder(DocumentsFolder);
            project.DataFolder = DocumentsFolder;
        }
        std::string base = prefix + GetDataFileName(project.NameRule, project.Name, project.DataFolder, prefix);
        if (!project.DataFolder.empty())
            base = project.DataFolder + "/" + base;
        FileKind = project.FileType == 0 ? LOG_KIND_DATAFILE : LOG_KIND_CSV;
        FTargetName = FittedLogName(base + (FileKind == LOG_KIND_DATAFILE ? ".ddf" : ".csv"));
    }
    WriteTarget();
}

std::string TLogControl::ProposedPath(const TLogProject& project, const std::string& name)
{
    // The window would have nobody to answer it: the name it proposes, in a folder.
    const std::string folder = LogFolder(project.DataFolder);
    QDir().mkpath(QString::fromStdString(folder));
    return folder + "/" + name;
}

bool TLogControl::Answered(int serial)
{
    if (FAsking == TAsking::None || serial != FAskSerial)
        return false;
    FAsking = TAsking::None;
    return true;
}

void TLogControl::EndUnattended()
{
    Unattended = true;
    const TAsking open = FAsking;
    FAsking = TAsking::None;
    ++FAskSerial;
    if (open == TAsking::None)
        return;
    TRACE_PLACE("TfrmDAQList::EndUnattended", kTraceFile);
    const TLogProject project = GetProject ? GetProject() : TLogProject{};
    const auto proposed = [&] {
        return ProposedPath(project, GetDataFileName(project.NameRule, project.Name, project.DataFolder));
    };
    if (open == TAsking::Name) {
        TraceMessage(2, "the save window is answered with the name it proposes");
        NameChosen(QString::fromStdString(proposed()));
        return;
    }
    TraceMessage(2, "the replace question is answered: the log goes under a name nobody has");
    if (IsAskFileName(project.NameRule))
        FTargetName = FittedLogName(ReplaceExtension(proposed(), FileKind == LOG_KIND_CSV ? ".csv" : ".ddf"));
    WriteOut(false);
}

void TLogControl::NameChosen(const QString& chosen)
{
    if (chosen.isEmpty()) {
        // Nothing written: samples kept from a failed stop stay kept, and the next close, new or
        // open asks about them again.
        FCancelled = true;
        Finish();
        return;
    }
    // The kind follows the extension chosen; a name without one keeps the last kind.
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix == "ddf")
        FileKind = LOG_KIND_DATAFILE;
    else if (suffix == "csv")
        FileKind = LOG_KIND_CSV;
    FTargetName = FittedLogName(ReplaceExtension(chosen.toStdString(), FileKind == LOG_KIND_CSV ? ".csv" : ".ddf"));
    WriteTarget();
}

void TLogControl::DiscardKept()
{
    FUnsaved = false;
    if (FTempHeld && !FBusy && !FSlotName.empty()) {
        QFile::remove(QString::fromStdString(FSlotName));
        ::unlink(CsvMarkOf(FSlotName).c_str());
    }
    FTempHeld = false;
    if (!FBusy)
        KeepRunningNote();
}

void TLogControl::KeepRunningNote()
{
    // Kept samples that a failed stop's "temp.ddf" holds whole are in a file: the next start
    // recovers that file.
    const bool held = SamplesInNoFile();
    if (held == FNoteWritten)
        return;
    TRACE_PLACE("TfrmDAQList::KeepRunningNote", kTraceFile);
    if (!held) {
        QFile::remove(QString::fromStdString(RunningNoteName()));
        FNoteWritten = false;
        return;
    }
    // The note goes beside this run's samples' file, whose lock tells a living run from a dead one.
    std::string error;
    if (!ClaimTempSlot(&error)) {
        TraceMessage(3, "no note of the running log : %s", error.c_str());
        return;
    }
    const TLogProject project = GetProject ? GetProject() : TLogProject{};
    FNoteText = "started=" + FLogStart + "\nproject=" + project.Name +
                "\nfile=" + (ProjectPath ? ProjectPath() : std::string()) + "\n";
    if (vqx::SaveWholeFile(RunningNoteName(), FNoteText, &error))
        FNoteWritten = true;
    else
        TraceMessage(3, "no note of the running log : %s", error.c_str());
}

void TLogControl::TellLostLog(const std::string& note)
{
    QFile f(QString::fromStdString(note));
    std::string started, name, file, whole;
    if (f.open(QIODevice::ReadOnly)) {
        // A few short lines; a note cut by a power cut tells what it holds.
        for (const QByteArray& line : f.read(64 * 1024).split('\n')) {
            const qsizetype eq = line.indexOf('=');
            const std::string key = line.left(eq).toStdString(), value = line.mid(eq + 1).toStdString();
            if (key == "started")
                started = value;
            else if (key == "project")
                name = value;
            else if (key == "file")
                file = value;
            else if (key == "whole")
                whole = value;
        }
        f.close();
    }
    // The run had written every sample into a file and ended before it was flushed or renamed:
    // that file, still of the size it was written to, holds the log and is recovered.
    // Renamed into place already, it is the same file under the samples' file's name.
    if (const size_t blank = whole.rfind(' '); blank != std::string::npos) {
        const std::string path = whole.substr(0, blank), size = whole.substr(blank + 1);
        const QFileInfo written(QString::fromStdString(path));
        const bool rewrite = path.size() > 4 && path.compare(path.size() - 4, 4, ".new") == 0;
        const QFileInfo renamed(QString::fromStdString(rewrite ? path.substr(0, path.size() - 4) : path));
        if ((written.exists() && std::to_string(written.size()) == size) ||
            (renamed.exists() && std::to_string(renamed.size()) == size)) {
            TRACE_PLACE("TfrmDAQList::RecoverLeftLog", kTraceFile);
            TraceMessage(3, "the log of a run that ended is whole in %s", whole.c_str());
            QFile::remove(QString::fromStdString(note));
            return;
        }
    }
    std::string project = name.empty() ? file : name;
    if (!name.empty() && !file.empty())
        project += " (" + file + ")";
    const std::string text = Txt(49, "A log could not be saved: the program ended while it ran.") + " " +
                             Txt(50, "Project:") + " " + (project.empty() ? "-" : project) + ", " +
                             Txt(51, "log started") + " " + (started.empty() ? "-" : started);
    TRACE_PLACE("TfrmDAQList::RecoverLeftLog", kTraceFile);
    TraceMessage(3, "%s", text.c_str());
    if (Tell)
        Tell(4, text);
    QFile::remove(QString::fromStdString(note));
}

std::string TLogControl::RecoverLeftLog(std::string* error)
{
    const std::string folder = LogFolder(GetProject ? GetProject().DataFolder : std::string());
    RemoveLeftCopies(QString::fromStdString(folder));
    std::string claimError;
    // This run's own name first: a file of a dead run under it is recovered like any other.
    ClaimTempSlot(&claimError);

    std::vector<int> found;
    const QStringList names =
        QDir(QString::fromStdString(ProgramFolder))
            .entryList({"temp*.ddf", "temp*.ddf.new", "temp*.ddf.lock", "temp*.ddf.running", "temp*.ddf.csv"},
                       QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        // A lock file alone is a dead run's without a file: it goes once its lock is had.
        const bool beside = name.endsWith(".new") || name.endsWith(".lock") || name.endsWith(".running") ||
                            name.endsWith(".csv");
        const int n = SlotOfFileName(beside ? name.left(name.lastIndexOf('.')) : name);
        if (n > 0 && std::find(found.begin(), found.end(), n) == found.end())
            found.push_back(n);
    }
    std::sort(found.begin(), found.end());
    std::string first, failed;
    for (const int n : found) {
        const std::string name = ProgramFolder + SlotFileName(n);
        int lock = -1;
        if (name == FSlotName) {
            // This run's own file holds samples the units still hold: it is no left file.
            if (FTempHeld)
                continue;
        } else {
            lock = LockFile(name + ".lock", true);
            if (lock < 0) {
                if (errno != EWOULDBLOCK && failed.empty())
                    failed = name + ".lock: " + std::strerror(errno);
                continue;  // a living run's
            }
        }
        // A run that ended while its units held samples no file holds left its note.
        if (const std::string note = name + ".running";
            (name != FSlotName || !FNoteWritten) && QFileInfo::exists(QString::fromStdString(note)))
            TellLostLog(note);
        const bool csv = QFileInfo::exists(QString::fromStdString(CsvMarkOf(name)));
        // The whole file first, then a rewrite the run did not finish: a resumed log's later
        // samples are only there. A rewrite without a sample holds nothing to keep.
        for (const std::string& left : {name, name + ".new"}) {
            const QFileInfo info(QString::fromStdString(left));
            if (!info.exists())
                continue;
            if (left != name && info.size() <= kHeaderBytes) {
                QFile::remove(info.filePath());
                continue;
            }
            std::string why;
            const std::string moved = RecoverOne(left, folder, why, csv);
            if (moved.empty() && failed.empty())
                failed = why;
            if (!moved.empty() && first.empty())
                first = moved;
        }
        // The mark goes with the last file it tells of.
        if (!QFileInfo::exists(QString::fromStdString(name)) && !QFileInfo::exists(QString::fromStdString(name + ".new")))
            ::unlink(CsvMarkOf(name).c_str());
        if (lock >= 0)
            UnlockAndRemove(lock, name + ".lock");
    }
    if (failed.empty() && FSlotLock < 0)
        failed = claimError;
    if (error)
        *error = failed;
    return first;
}

namespace {
// Whether base ends in the mark of a name cut to fit ("~" and eight hex digits).
bool EndsInNameMark(const std::string& base)
{
    if (base.size() < 9 || base[base.size() - 9] != '~')
        return false;
    return std::all_of(base.end() - 8, base.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
constexpr int kNumberedNames = 1000;
}  // namespace

std::string NumberedLogName(const std::string& path, int n)
{
    if (n == 1)
        return path;
    const QFileInfo fi(QString::fromStdString(path));
    std::string base = (fi.path() + "/" + fi.completeBaseName()).toStdString();
    std::string ending =
        "_" + std::to_string(n) + (fi.suffix().isEmpty() ? std::string() : "." + fi.suffix().toStdString());
    // A name cut to fit keeps its whole mark: the rule's part before it gives the room.
    if (EndsInNameMark(base)) {
        ending = base.substr(base.size() - 9) + ending;
        base.resize(base.size() - 9);
    }
    return vqx::NameBeside(base, ending);
}

std::string TLogControl::RecoverOne(const std::string& left, const std::string& folder, std::string& error, bool csv)
{
    QDir().mkpath(QString::fromStdString(folder));
    const QFileInfo leftInfo(QString::fromStdString(left));
    // Named by the time the lost run last wrote it; an earlier recovery of that name stays.
    const QString stamp = leftInfo.lastModified().toString("yyyyMMdd_HHmmss");
    const std::string first = folder + "/recovered_" + stamp.toStdString() + ".ddf";
    QString target;
    std::string why;
    bool moved = false;
    // Never over another file: another run recovering at the same time may take a name first.
    for (int n = 1; n <= kNumberedNames && !moved; ++n) {
        target = QString::fromStdString(NumberedLogName(first, n));
        if (QFileInfo::exists(target))
            continue;
        why.clear();
        bool taken = false;
        moved = MoveDataFile(left, target.toStdString(), &why, false, &taken);
        if (!moved && !taken)
            break;
    }
    TRACE_PLACE("TfrmDAQList::RecoverLeftLog", kTraceFile);
    if (!moved) {
        TraceMessage(3, "left log not recovered : %s, %s", left.c_str(), why.c_str());
        // The folder it could not go into: full or not writable.
        error = left + " -> " + folder + ": " + why;
        if (Tell)
            Tell(4, Txt(42, "A log file left by an earlier run could not be recovered:") + " " + error);
        return {};
    }
    TraceMessage(3, "left log recovered : %s", target.toUtf8().constData());
    // The data file holds what the CSV file would have: its channels, which the data analyser
    // shows on a sheet and exports as CSV.
    if (Tell)
        Tell(3, Txt(41, "A log file left by a run that ended before it was saved was recovered:") + " " +
                    target.toStdString() +
                    (csv ? " " + Txt(53, "It was a CSV log: open this data file in the data analyser, put its "
                                         "channels on a sheet and export the sheet as CSV.")
                         : std::string()));
    return target.toStdString();
}

bool TLogControl::TakeSamplesFile(std::string& error)
{
    // A file of this run's name that a lost run left is read into the data folder first, never
    // written over unread.
    if (!FTempHeld)
        RecoverLeftLog(&error);
    const auto leftThere = [this] {
        return !FTempHeld && (QFileInfo::exists(QString::fromStdString(FSlotName)) ||
                              QFileInfo::exists(QString::fromStdString(FSlotName + ".new")));
    };
    if (!FSlotName.empty() && leftThere()) {
        // It could not be recovered (told): it stays for a later start, and this run's samples go
        // under another name, with the note of the running log beside them.
        const int oldLock = FSlotLock;
        const std::string oldName = FSlotName, oldNote = RunningNoteName();
        FSlotLock = -1;
        std::string claimError;
        if (ClaimTempSlot(&claimError, true)) {
            if (FNoteWritten && std::rename(oldNote.c_str(), RunningNoteName().c_str()) != 0)
                FNoteWritten = false;
            UnlockAndRemove(oldLock, oldName + ".lock");
        } else {
            FSlotLock = oldLock;
            FSlotName = oldName;
        }
    }
    if (FSlotName.empty() || leftThere()) {
        FTempName = FSlotName.empty() ? ProgramFolder + "temp.ddf" : FSlotName;
        return false;
    }
    FTempName = FSlotName;
    return true;
}

void TLogControl::WriteSamplesFile()
{
    // The file of an earlier failed write may be the only whole copy of the samples: the rewrite
    // goes beside it and replaces it once whole and on the disk.
    const std::string writing = FTempName + ".new";
    std::unique_ptr<QFile> f = CreateDataFile(writing, FHeader, QDateTime::currentDateTime(), &FDetail);
    if (!f) {
        CreateFailed(writing);
        return;
    }
    SendAll(LOG_WRITE_STOP, LOG_KIND_DATAFILE, f.get());
    // Every sample is in the file once it is flushed to the system: a run that ends before the
    // disk has it (a slow disk) leaves the note saying which file is whole.
    if (FNoteWritten && FUnitFailures.empty() && f->flush())
        vqx::SaveWholeFile(RunningNoteName(), FNoteText + "whole=" + writing + " " + std::to_string(f->size()) + "\n");
    if (!CloseWritten(*f))
        return;
    // Whose samples the file holds: a CSV log's come back from a later start with how to get the CSV.
    if (FileKind == LOG_KIND_CSV)
        vqx::SaveWholeFile(CsvMarkOf(FTempName), "csv\n");
    else
        ::unlink(CsvMarkOf(FTempName).c_str());
    if (std::rename(writing.c_str(), FTempName.c_str()) != 0 || !SyncFolderOf(FTempName)) {
        FLogResult = lrWriteFailed;
        FDetail = std::strerror(errno);
        QFile::remove(QString::fromStdString(writing));
        return;
    }
    // The samples' file holds every sample: no log is lost if the run ends now.
    if (FNoteWritten)
        ::unlink(RunningNoteName().c_str());
}

void TLogControl::WriteTarget()
{
    if (FileKind == LOG_KIND_DATAFILE) {
        std::string error;
        if (!TakeSamplesFile(error)) {
            FDetail = error;
            Fail(lrCreateFailed, error);
            return;
        }
    }
    // The units write every sample they hold: blocks of an earlier write of the same samples go.
    if (FileKind != LOG_KIND_DATAFILE && FRowBlocksHeld && LogData)
        LogData->ClearData();
    if (FileKind != LOG_KIND_DATAFILE)
        FRowBlocksHeld = true;
    RunOnLogThread(
        [this] {
            TRACE_PLACE("TfrmDAQList::BMThreadLogSaveExecute", kTraceFile);
            TraceMessage(0, "LOG STOP : 3, kind %d, %s", FileKind, FTargetName.c_str());
            if (FileKind != LOG_KIND_DATAFILE) {
                SendAll(LOG_WRITE_STOP, LOG_KIND_CSV, nullptr);
                return;
            }
            WriteSamplesFile();
        },
        &TLogControl::AfterWrite);
}

void TLogControl::AfterWrite()
{
    if (FCur.Mode != 3 && FileKind == LOG_KIND_DATAFILE) {
        FTempHeld = QFileInfo::exists(QString::fromStdString(FSlotName));
        // The write's pass took the note away: its samples are in that file now.
        if (FLogResult == lrDone && FTempHeld)
            KeepRunningNote();
    }
    if (FLogResult == lrCreateFailed) {
        Fail(lrCreateFailed, FTempName + ": " + FDetail);
        return;
    }
    if (FLogResult == lrWriteFailed) {
        // Units that could not write fail a file that took every byte: the path alone then.
        Fail(lrWriteFailed, Where(FileKind == LOG_KIND_DATAFILE ? FTempName : FTargetName));
        return;
    }
    if (FCur.Mode == 3) {
        FSavedName = FTargetName;
        Finish();
        return;
    }
    if (!QFileInfo::exists(QString::fromStdString(FTargetName))) {
        WriteOut(false);
        return;
    }
    AskReplace();
}

void TLogControl::AskReplace()
{
    if (Unattended) {
        // Nobody to answer: never over the file, a name next to it that nobody has.
        WriteOut(false);
        return;
    }
    auto replace = [self = QPointer<TLogControl>(this), serial = ++FAskSerial](bool yes) {
        if (!self || !self->Answered(serial))
            return;
        if (yes) {
            self->WriteOut(true);
            return;
        }
        // Nothing written or moved; "temp.ddf" waits for the next save, and kept samples stay kept.
        self->FLogResult = lrDeclined;
        self->Finish();
    };
    FAsking = TAsking::Replace;
    if (AskConfirm)
        AskConfirm(Txt(27, "The file already exists. Replace it?"), Txt(30, "OK"), Txt(31, "Cancel"), replace);
    else
        replace(false);
}

void TLogControl::WriteOut(bool replace)
{
    // Only the operator's yes replaces: another program may have taken the name since it was
    // looked at, and the file goes in only where none is at that moment. Unattended, the next
    // free name; otherwise the question comes.
    const bool numbered = Unattended && !replace;
    FTaken = false;
    if (FileKind == LOG_KIND_DATAFILE) {
        RunOnLogThread(
            [this, replace, numbered] {
                std::string error;
                const bool moved = PutUnderName(numbered, [&](const std::string& target, bool& taken) {
                    error.clear();
                    return MoveDataFile(FTempName, target, &error, replace, &taken);
                });
                if (!moved && !FTaken) {
                    FLogResult = lrWriteFailed;
                    FDetail = error;
                }
            },
            &TLogControl::AfterMove);
        return;
    }
    if (LogData) {
        LogData->Data.Header = FHeader;
        LogData->BuildView();
    }
    std::string error;
    const bool saved = LogData && PutUnderName(numbered, [&](const std::string& target, bool& taken) {
        error.clear();
        if (LogData->SaveCSV(target, &error, replace))
            return true;
        taken = !replace && QFileInfo::exists(QString::fromStdString(target));
        return false;
    });
    if (saved) {
        Saved();
        return;
    }
    if (FTaken) {
        AskReplace();
        return;
    }
    KeepCsvSamples(FTargetName + ": " + error);
}

bool TLogControl::PutUnderName(bool numbered, const std::function<bool(const std::string&, bool&)>& put)
{
    for (int n = 1; n <= (numbered ? kNumberedNames : 1); ++n) {
        const std::string target = NumberedLogName(FTargetName, n);
        bool taken = false;
        if (put(target, taken)) {
            FTargetName = target;
            return true;
        }
        if (!taken)
            return false;
        FTaken = !numbered;
    }
    return false;
}

void TLogControl::KeepCsvSamples(const std::string& failure)
{
    // The CSV file could not be written: the samples also go into this run's samples' file, as a
    // data file's would, so a run that ends before another write leaves them to the next start.
    std::string error;
    if (!TakeSamplesFile(error)) {
        TRACE_PLACE("TfrmDAQList::tmrLogSaveCallTimer", kTraceFile);
        TraceMessage(3, "no samples' file of the CSV log : %s", error.c_str());
        Fail(lrWriteFailed, failure);
        return;
    }
    FCsvFailure = failure;
    RunOnLogThread([this] { WriteSamplesFile(); }, &TLogControl::AfterCsvCopy);
}

void TLogControl::AfterCsvCopy()
{
    if (FLogResult == lrDone)
        FTempHeld = QFileInfo::exists(QString::fromStdString(FSlotName));
    else
        TraceMessage(3, "no samples' file of the CSV log : %s", Where(FTempName).c_str());
    // The message is the CSV file's: the copy only keeps its samples.
    FUnitFailures.clear();
    FDetail.clear();
    Fail(lrWriteFailed, FCsvFailure);
}

void TLogControl::AfterMove()
{
    if (FTaken) {
        AskReplace();
        return;
    }
    if (FLogResult == lrWriteFailed) {
        Fail(lrWriteFailed, FTargetName + ": " + FDetail);
        return;
    }
    Saved();
}

void TLogControl::Saved()
{
    // A whole file holds the log now: the units may let its samples go.
    FSavedName = FTargetName;
    FLastFailure.clear();
    // A log of no sample (every unit offline while it ran) is a file all the same: the panel
    // says it holds nothing.
    if (Tell && SavedSamples() == 0)
        Tell(3, Txt(52, "The log holds no sample: no unit gave one while it ran.") + " " + FSavedName);
    const bool kept = FUnsaved;
    if (kept) {
        // A requester without a closure (a retry of a close's write) names no file itself.
        if (!FCur.Done && Tell)
            Tell(2, "Save Log : " + FSavedName);
        if (KeptSaved)
            KeptSaved();
    }
    // A copy of a CSV log's samples made when its file could not be written holds nothing more.
    if (FTempHeld && FileKind != LOG_KIND_DATAFILE && !FSlotName.empty()) {
        QFile::remove(QString::fromStdString(FSlotName));
        ::unlink(CsvMarkOf(FSlotName).c_str());
    }
    FUnsaved = false;
    FRowBlocksHeld = false;
    FTempHeld = false;
    RunOnLogThread([this] { SendAll(LOG_SAVED, 0, nullptr); }, &TLogControl::Finish);
}

long long TLogControl::SavedSamples() const
{
    if (FileKind != LOG_KIND_DATAFILE) {
        long long cells = 0;
        if (LogData)
            for (int i = 0; i < LogData->Data.Blocks.Count; ++i)
                for (int k = 0; k < LogData->Data.Blocks.Items[i]->Cells.Count; ++k)
                    cells += LogData->Data.Blocks.Items[i]->Cells.Items[k].Valid ? 1 : 0;
        return cells;
    }
    // The channel blocks of the data file, each with its count of samples after it.
    QFile f(QString::fromStdString(FSavedName));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    long long samples = 0;
    for (qint64 at = kHeaderBytes; at + qint64(sizeof(TDataFileChannel)) <= f.size();) {
        TDataFileChannel block;
        if (!f.seek(at) || f.read(reinterpret_cast<char*>(&block), sizeof block) != qint64(sizeof block) ||
            block.SampleCount < 0)
            return -1;
        samples += block.SampleCount;
        at += qint64(sizeof block) + qint64(block.SampleCount) * qint64(sizeof(TDAQData));
    }
    return samples;
}

bool TLogControl::KeepSamplesForNextStart(int boundMs, std::string* keptIn)
{
    TRACE_PLACE("TfrmDAQList::KeepSamplesForNextStart", kTraceFile);
    // A pass still on the log thread finishes first: its file is whole or gone, never half.
    if (FThread.joinable()) {
        if (!vqx::WaitUntil([this] { return !FPassRunning; }, boundMs)) {
            TraceMessage(4, "the log's pass did not end within %d ms: its samples stay where they are", boundMs);
            return false;
        }
        FThread.join();
    }
    // The note of the running log is there while the units hold samples no file holds (a log
    // runs, or a stop has not written them yet).
    const bool noted = FNoteWritten && QFileInfo::exists(QString::fromStdString(RunningNoteName()));
    if (!noted && (FBusy || !SamplesInNoFile()))
        return true;
    std::string error;
    if (!ClaimTempSlot(&error)) {
        TraceMessage(4, "the log's samples have no file : %s", error.c_str());
        return false;
    }
    // A file of a lost run that could not be recovered keeps its name.
    if (!FTempHeld && (QFileInfo::exists(QString::fromStdString(FSlotName)) ||
                       QFileInfo::exists(QString::fromStdString(FSlotName + ".new")))) {
        TraceMessage(4, "the log's samples have no file : %s holds another run's log", FSlotName.c_str());
        return false;
    }
    const TLogProject project = GetProject ? GetProject() : TLogProject{};
    if (!FBusy) {
        // Between requests: the devices and the header as a stop would take them now.
        FTargets = CollectTargets ? CollectTargets() : std::vector<TLogTarget>{};
        FHeader = {project.Name, project.Company, project.Worker, project.Description};
    }
    // The kind the log would have been saved as (a name asked for keeps the last one chosen).
    if (!IsAskFileName(project.NameRule))
        FileKind = project.FileType == 0 ? LOG_KIND_DATAFILE : LOG_KIND_CSV;
    FTempName = FSlotName;
    FLogResult = lrDone;
    FDetail.clear();
    FUnitFailures.clear();
    WriteSamplesFile();
    if (FLogResult != lrDone) {
        TraceMessage(4, "the log's samples could not be kept : %s", Where(FTempName).c_str());
        return false;
    }
    TraceMessage(3, "the log's samples are kept in %s for the next start", FTempName.c_str());
    // As after a stop whose file was not written: the units stopped and hold the samples, which
    // this run's samples' file holds whole.
    FLogRunning = false;
    FUnsaved = true;
    FTempHeld = true;
    FNoteWritten = false;
    if (keptIn)
        *keptIn = FTempName;
    return true;
}

std::string TLogControl::LostLogText() const
{
    const TLogProject project = GetProject ? GetProject() : TLogProject{};
    std::string text = "the log";
    if (!project.Name.empty())
        text += " of the project \"" + project.Name + "\"";
    if (!FLogStart.empty())
        text += ", started " + FLogStart + ",";
    text += " could not be written to any file: its samples are lost";
    if (!FLastFailure.empty()) {
        std::string why = FLastFailure;
        std::replace(why.begin(), why.end(), '\n', ' ');
        text += " (" + why + ")";
    }
    return text + ". The message panel said why; the next start from " + ProgramFolder +
           " names the log in its message panel.";
}

bool TLogControl::CloseWritten(QFile& f)
{
    // A short write shows at the latest when the rest of the buffer goes out.
    bool ok = f.flush() && f.error() == QFile::NoError;
    if (!ok) {
        FDetail = WriteFailure(f);
    } else if (::fsync(f.handle()) != 0) {
        FDetail = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        FLogResult = lrWriteFailed;
    f.close();
    // A partial data file, or one without the channels of a unit that could not write, is no
    // data file: nobody must take it for the log.
    if (!ok || !FUnitFailures.empty()) {
        QFile::remove(f.fileName());
        return false;
    }
    return true;
}

void TLogControl::CreateFailed(const std::string& path)
{
    FLogResult = lrCreateFailed;
    // A header that did not fit leaves a file that is not a data file.
    QFile::remove(QString::fromStdString(path));
}

bool TLogControl::NameRefused(const std::string& detail) const
{
    // Only the log's own file: the samples' file in the program folder has a name of the program's.
    const std::string at = FTargetName + ": ";
    if (FTargetName.empty() || detail.compare(0, at.size(), at) != 0)
        return false;
    for (const int e : {EPERM, EINVAL, EILSEQ})
        if (detail.find(std::strerror(e), at.size()) != std::string::npos)
            return true;
    return false;
}

void TLogControl::Fail(TLogResult result, const std::string& detail)
{
    FLogResult = result;
    FLastFailure = detail;
    // A stop whose file was not written: the units keep every sample, the next start logs on
    // after them, and the next stop writes them all.
    const bool kept = FCur.Mode != 3;
    if (kept) {
        FUnsaved = true;
        FUnsavedTag = FCur.TagName;
    }
    TRACE_PLACE("TfrmDAQList::tmrLogSaveCallTimer", kTraceFile);
    TraceMessage(3, "log not saved : %s", detail.c_str());
    std::string text = (result == lrCreateFailed ? Txt(26, "The data file could not be created.")
                                                 : Txt(34, "The log could not be written.")) +
                       "\n" + detail;
    if (!FUnitFailures.empty()) {
        const std::string units = FailedUnitLines();
        TraceMessage(3, "units not written :%s", units.c_str());
        text += "\n" + Txt(40, "These units could not write their samples:") + units;
    }
    // A path the file system refuses as too long, or a folder that refuses the name itself (a FAT
    // stick refusing characters it cannot store), is met again by every stop until the operator
    // changes the name or the folder.
    if (kept && detail.find(std::strerror(ENAMETOOLONG)) != std::string::npos)
        text += "\n" + Txt(54, "The samples are kept, but the log's path is too long for the file system: the next "
                               "Log Stop writes them once the data folder or the project's name is shorter.");
    else if (kept && NameRefused(detail)) {
        const QFileInfo target(QString::fromStdString(FTargetName));
        text += "\n" + vqx::FillText(Txt(55, "The samples are kept, but the folder %1 refuses the file name %2: a Log "
                                             "Stop writes them once the data folder or the project's name is changed."),
                                     {target.absolutePath().toStdString(), target.fileName().toStdString()});
    } else if (kept)
        text += "\n" + Txt(35, "The samples are kept: the next Log Stop writes them.");
    if (kept && AskRetry)
        AskRetry(text, Txt(36, "Retry"), Txt(30, "OK"),
                 [self = QPointer<TLogControl>(this), failed = FCur](bool retry) {
                     if (self && retry)
                         self->Retry(failed);
                 });
    else if (ShowError)
        ShowError(text);
    Finish();
}

void TLogControl::Retry(const TRequest& failed)
{
    // Every failed stop's box offers the same kept samples: the units hold them all until one
    // write has them. A retry that cannot write says why.
    bool writing = FBusy && FCur.Mode != 1 && FCur.Mode != 3;
    bool starting = FBusy && FCur.Mode == 1;
    for (const TRequest& r : FQueue) {
        if (r.Mode == 1)
            starting = true;
        else if (r.Mode != 3)
            writing = true;
    }
    std::string why;
    if (writing)
        why = Txt(46, "Retry: the kept samples are being written now.");
    else if (FLogRunning || starting)
        why = Txt(47, "Retry: a log runs now; its Log Stop writes the kept samples.");
    else if (!FUnsaved)
        why = Txt(48, "Retry: the samples of that Log Stop are no longer kept; nothing was written.");
    if (!why.empty()) {
        if (Tell)
            Tell(3, why);
        return;
    }
    StartLogSave(0, FUnsavedTag, failed.Done);
}

void TLogControl::WriteKept(std::function<void(bool)> then)
{
    FQueue.push_back({0, FUnsavedTag, {}, std::move(then)});
    if (!FBusy)
        BeginNext();
}

bool TLogControl::DropWaitingStart()
{
    // A stop after a start that never ran would write a file of no samples; one before it stops
    // the log that runs and stays.
    bool dropped = false;
    for (auto r = FQueue.begin(); r != FQueue.end();) {
        const bool ofStart = r->Mode == 1 || (dropped && r->Mode == 0 && !r->Then);
        dropped = dropped || r->Mode == 1;
        r = ofStart ? FQueue.erase(r) : std::next(r);
    }
    // Between two requests the next one was only posted: the waiters then wait for nothing.
    if (dropped && Idle())
        vqx::PostToMainThread(this, [this] { RunIdleWaiters(); });
    return dropped;
}

void TLogControl::Finish()
{
    if (FThread.joinable())
        FThread.join();
    // Declined or cancelled leaves no file of the samples either.
    const bool ok = FLogResult == lrDone;
    const bool written = ok && !FCancelled && !FSavedName.empty();
    IDAQList::TLogDone done = FCur.Done;
    std::function<void(bool)> then = std::move(FCur.Then);
    FCur = {};
    FBusy = false;
    KeepRunningNote();
    // The next request starts from the event loop, not inside the requester's closure.
    if (!FQueue.empty())
        vqx::PostToMainThread(this, [this] {
            if (!FBusy)
                BeginNext();
        });
    else if (!FIdleWaiters.empty())
        // After the requester's closure, which may start another request first.
        vqx::PostToMainThread(this, [this] { RunIdleWaiters(); });
    if (done)
        done(ok, Sender);
    // Last: going on may close the window that owns this control.
    if (then)
        then(written);
}

}  // namespace vqx::daq
