#include "ClsLogControl.h"

#include "ClsNameRule.h"
#include "DataFile.h"
#include "PinzVqx.h"
#include "Tracedaq.h"
#include "WorkerThread.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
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
}  // namespace

std::unique_ptr<QFile> CreateDataFile(const std::string& path, const TLogHeaderTexts& texts, const QDateTime& now,
                                      std::string* error)
{
    auto f = std::make_unique<QFile>(QString::fromStdString(path));
    auto failed = [&]() -> std::unique_ptr<QFile> {
        if (error)
            *error = WriteFailure(*f);
        return nullptr;
    };
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed();
    TDataFileDevice sink(f.get());
    TDataFileWriter file(&sink);
    // Flushed at once: a full disk shows here, before any device is asked to write.
    if (!file.WriteHeader({texts.ProjectName, texts.Company, texts.Worker, texts.Description}, WallClockValue(now)) ||
        !f->flush())
        return failed();
    return f;
}

namespace {

// Copies from into a new file part, flushed to the disk; errno's text on failure.
bool CopyWhole(const std::string& from, const std::string& part, std::string& why)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = from + ": " + std::strerror(errno);
        return false;
    }
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        why = std::strerror(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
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
        if (!ok)
            break;
    }
    if (ok && ::fsync(out) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    ::close(in);
    return ok;
}

}  // namespace

bool MoveDataFile(const std::string& from, const std::string& to, std::string* error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    // Another file system: copy beside the target, then put it in place in one step, so that an
    // old file of that name stays whole until the copy is.
    const std::string part = to + ".part";
    std::remove(part.c_str());
    std::string why;
    bool ok = CopyWhole(from, part, why);
    if (ok && std::rename(part.c_str(), to.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        if (error)
            *error = why + " (copy from " + from + ")";
        std::remove(part.c_str());
        return false;
    }
    std::remove(from.c_str());
    return true;
}

TLogControl::TLogControl(QObject* parent) : QObject(parent) {}

TLogControl::~TLogControl() { JoinLogThread(); }

void TLogControl::JoinLogThread()
{
    // A pass in flight finishes its device calls; its hand-over to this object is then dropped.
    if (FThread.joinable())
        FThread.join();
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
        FThread = std::thread([this, body, step] {
            body();
            vqx::PostToMainThread(this, [this, step] { (this->*step)(); });
        });
    } catch (const std::system_error&) {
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
    if (FCur.Mode != 3) {
        ++FStarts;
        FLogRunning = FCur.Mode == 1;
    }
    if (FCur.Mode == 1) {
        // Cleared here, not when queued: a stop still waiting for its CSV write needs its blocks.
        if (LogData)
            LogData->ClearData();
        FRowBlocksHeld = false;
        // After a stop whose file was not written the units keep those samples and log on.
        const int command = FUnsaved ? LOG_RESUME : LOG_START;
        // A fresh start lets the units' samples go: a "temp.ddf" of them (a replace declined) is
        // then the only copy, and the next stop recovers it rather than writing over it.
        if (command == LOG_START)
            FTempHeld = false;
        RunOnLogThread([this, command] { SendAll(command, 0, nullptr); }, &TLogControl::Finish);
        return;
    }
    if (FCur.Mode == 3) {
        if (project.DataFolder.empty() && SetDataFolder && UsableDocumentsFolder())
            SetDataFolder(DocumentsFolder);
        FileKind = LOG_KIND_DATAFILE;
        FTempName = ProgramFolder + "Data/temp_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss").toStdString() +
                    ".ddf";
        FTargetName = FTempName;
        RunOnLogThread(
            [this] {
                TRACE_PLACE("TfrmDAQList::BMThreadLogViewExecute", kTraceFile);
                QFile::remove(QString::fromStdString(FTempName));
                std::unique_ptr<QFile> f = CreateDataFile(FTempName, FHeader, QDateTime::currentDateTime(), &FDetail);
                if (!f) {
                    CreateFailed();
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
        const QString filter = FileKind == LOG_KIND_CSV ? "CSV File(*.csv)|*.csv|DAQ Data File(*.ddf)|*.ddf"
                                                        : "DAQ Data File(*.ddf)|*.ddf|CSV File(*.csv)|*.csv";
        if (!AskSaveFileName) {
            NameChosen(QString());
            return;
        }
        // The window answers later; the stop goes on from there, if this control still exists.
        AskSaveFileName(QString(), filter, QString::fromStdString(project.DataFolder),
                        QString::fromStdString(proposed), [self = QPointer<TLogControl>(this)](const QString& chosen) {
                            if (self)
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
        FTargetName = base + (FileKind == LOG_KIND_DATAFILE ? ".ddf" : ".csv");
    }
    WriteTarget();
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
    FTargetName = ReplaceExtension(chosen.toStdString(), FileKind == LOG_KIND_CSV ? ".csv" : ".ddf");
    WriteTarget();
}

void TLogControl::DiscardKept()
{
    FUnsaved = false;
    if (FTempHeld && !FBusy)
        QFile::remove(QString::fromStdString(ProgramFolder + "temp.ddf"));
    FTempHeld = false;
}

std::string TLogControl::RecoverLeftLog(std::string* error)
{
    const QString left = QString::fromStdString(ProgramFolder + "temp.ddf");
    const QFileInfo leftInfo(left);
    if (FTempHeld || !leftInfo.exists())
        return {};
    std::string folder = GetProject ? GetProject().DataFolder : std::string();
    if (folder.empty())
        folder = UsableDocumentsFolder() ? DocumentsFolder : ProgramFolder + "Data";
    QDir().mkpath(QString::fromStdString(folder));
    // Named by the time the lost run last wrote it; an earlier recovery of that name stays.
    const QString stamp = leftInfo.lastModified().toString("yyyyMMdd_HHmmss");
    QString target = QString::fromStdString(folder) + "/recovered_" + stamp + ".ddf";
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QString::fromStdString(folder) + "/recovered_" + stamp + "_" + QString::number(n) + ".ddf";
    std::string why;
    TRACE_PLACE("TfrmDAQList::RecoverLeftLog", kTraceFile);
    if (!MoveDataFile(left.toStdString(), target.toStdString(), &why)) {
        TraceMessage(3, "left log not recovered : %s, %s", left.toUtf8().constData(), why.c_str());
        if (error)
            *error = why;
        if (Tell)
            Tell(4, Txt(42, "A log file left by an earlier run could not be recovered:") + " " + left.toStdString() +
                        ": " + why);
        return {};
    }
    TraceMessage(3, "left log recovered : %s", target.toUtf8().constData());
    if (Tell)
        Tell(3, Txt(41, "A log file left by a run that ended before it was saved was recovered:") + " " +
                    target.toStdString());
    return target.toStdString();
}

void TLogControl::WriteTarget()
{
    if (FileKind == LOG_KIND_DATAFILE) {
        FTempName = ProgramFolder + "temp.ddf";
        // The write below starts a new "temp.ddf": one a lost run left is read into the data
        // folder first, never deleted unread.
        std::string error;
        if (RecoverLeftLog(&error).empty() && !error.empty()) {
            FDetail = error;
            Fail(lrCreateFailed, FTempName + ": " + FDetail);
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
            QFile::remove(QString::fromStdString(FTempName));
            std::unique_ptr<QFile> f = CreateDataFile(FTempName, FHeader, QDateTime::currentDateTime(), &FDetail);
            if (!f) {
                CreateFailed();
                return;
            }
            SendAll(LOG_WRITE_STOP, LOG_KIND_DATAFILE, f.get());
            CloseWritten(*f);
        },
        &TLogControl::AfterWrite);
}

void TLogControl::AfterWrite()
{
    if (FCur.Mode != 3 && FileKind == LOG_KIND_DATAFILE)
        FTempHeld = QFileInfo::exists(QString::fromStdString(ProgramFolder + "temp.ddf"));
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
        WriteOut();
        return;
    }
    auto replace = [self = QPointer<TLogControl>(this)](bool yes) {
        if (!self)
            return;
        if (yes) {
            self->WriteOut();
            return;
        }
        // Nothing written or moved; "temp.ddf" waits for the next save, and kept samples stay kept.
        self->FLogResult = lrDeclined;
        self->Finish();
    };
    if (AskConfirm)
        AskConfirm(Txt(27, "The file already exists. Replace it?"), Txt(30, "OK"), Txt(31, "Cancel"), replace);
    else
        replace(false);
}

void TLogControl::WriteOut()
{
    if (FileKind == LOG_KIND_DATAFILE) {
        RunOnLogThread(
            [this] {
                std::string error;
                if (!MoveDataFile(FTempName, FTargetName, &error)) {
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
    if (!LogData || !LogData->SaveCSV(FTargetName, &error)) {
        Fail(lrWriteFailed, FTargetName + ": " + error);
        return;
    }
    Saved();
}

void TLogControl::AfterMove()
{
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
    FUnsaved = false;
    FRowBlocksHeld = false;
    FTempHeld = false;
    RunOnLogThread([this] { SendAll(LOG_SAVED, 0, nullptr); }, &TLogControl::Finish);
}

void TLogControl::CloseWritten(QFile& f)
{
    // A short write shows at the latest when the rest of the buffer goes out.
    const bool ok = f.flush() && f.error() == QFile::NoError;
    if (!ok) {
        FLogResult = lrWriteFailed;
        FDetail = WriteFailure(f);
    }
    f.close();
    // A partial data file, or one without the channels of a unit that could not write, is no
    // data file: nobody must take it for the log.
    if (!ok || !FUnitFailures.empty())
        QFile::remove(QString::fromStdString(FTempName));
}

void TLogControl::CreateFailed()
{
    FLogResult = lrCreateFailed;
    // A header that did not fit leaves a file that is not a data file.
    QFile::remove(QString::fromStdString(FTempName));
}

void TLogControl::Fail(TLogResult result, const std::string& detail)
{
    FLogResult = result;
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
    if (kept)
        text += "\n" + Txt(35, "The samples are kept: the next Log Stop writes them.");
    if (kept && AskRetry)
        AskRetry(text, Txt(36, "Retry"), Txt(30, "OK"),
                 [self = QPointer<TLogControl>(this), stop = FStarts, failed = FCur](bool retry) {
                     if (self && retry)
                         self->Retry(stop, failed);
                 });
    else if (ShowError)
        ShowError(text);
    Finish();
}

void TLogControl::Retry(int stop, const TRequest& failed)
{
    // A log started since holds the kept samples and its own stop writes them.
    if (!FUnsaved || stop != FStarts)
        return;
    for (const TRequest& r : FQueue)
        if (r.Mode != 3)
            return;
    StartLogSave(0, failed.TagName, failed.Done);
}

void TLogControl::WriteKept(std::function<void(bool)> then)
{
    FQueue.push_back({0, FUnsavedTag, {}, std::move(then)});
    if (!FBusy)
        BeginNext();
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
    // The next request starts from the event loop, not inside the requester's closure.
    if (!FQueue.empty())
        vqx::PostToMainThread(this, [this] {
            if (!FBusy)
                BeginNext();
        });
    if (done)
        done(ok, Sender);
    // Last: going on may close the window that owns this control.
    if (then)
        then(written);
}

}  // namespace vqx::daq
