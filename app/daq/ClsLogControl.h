#pragma once
// The log control of the DAQ list: runs each log request (start, stop and save, snapshot) as
// passes of the log thread, which sends PD_LOG to every device instance that owns DAQ-list tags,
// creates the data file and moves it into place; the choice of the file name, the questions and
// the CSV write run on the main thread. Requests that arrive while one runs wait for it. A
// device's answer to a write names the units that could not write their samples; such a write
// fails, and its message names them.
#include "ClsLogData.h"
#include "DAQListLink.h"
#include "_HPinDevice.h"

#include <QObject>
#include <QString>

#include <atomic>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QFile;

namespace vqx::daq {

// A device instance that owns tags, with the tree node of its first tag.
struct TLogTarget {
    TPinzVqx* Instance = nullptr;
    void* Node = nullptr;
};

// What a log request needs of the project settings.
struct TLogProject {
    std::string Name, Company, Worker, Description, DataFolder;
    std::vector<int> NameRule;
    int FileType = 0;  // 0 data file, 1 CSV
};

// Results of a request.
enum TLogResult : int { lrDeclined = 0, lrDone = 1, lrCreateFailed = 2, lrWriteFailed = 3 };

// The n-th name of a log whose name was taken: path from the first, "<base>_<n>.<ext>" from the
// second on, the base cut (never inside a character) where the name would pass the 255 bytes a
// folder allows; a base cut to fit before keeps its whole mark ("~" and eight hex digits).
std::string NumberedLogName(const std::string& path, int n);

// Creates (or truncates; with fresh, only a file not there yet) path and writes the 1300-byte
// data file header; the open file, positioned after it, or null (with the reason in error) when
// it cannot be created or written.
std::unique_ptr<QFile> CreateDataFile(const std::string& path, const TLogHeaderTexts& texts,
                                      const QDateTime& now = QDateTime::currentDateTime(),
                                      std::string* error = nullptr, bool fresh = false);
// Moves from onto to, replacing to (without replace, failing when to exists), and flushes the
// move to the disk; across file systems by a copy into to + ".part" (cut to fit the folder's
// name limit) under a lock, put in place once whole (a folder that cannot be opened to flush it
// keeps the copy's own flush). False (from kept) on failure; taken tells a failure because
// another file has that name, or (without replace) another writer puts one there now.
bool MoveDataFile(const std::string& from, const std::string& to, std::string* error = nullptr, bool replace = true,
                  bool* taken = nullptr);

class TLogControl : public QObject {
    Q_OBJECT
public:
    explicit TLogControl(QObject* parent = nullptr);
    ~TLogControl() override;

    // Hooks, all called on the main thread.
    std::function<std::vector<TLogTarget>()> CollectTargets;
    std::function<TLogProject()> GetProject;
    std::function<void(const std::string& folder)> SetDataFolder;
    // The save window: opens and returns; done gets the chosen path, or empty when cancelled.
    std::function<void(const QString& title, const QString& filter, const QString& dir, const QString& name,
                       std::function<void(const QString&)> done)>
        AskSaveFileName;
    // The OK/Cancel question: opens and returns; done(true) for OK.
    std::function<void(const std::string& text, const std::string& ok, const std::string& cancel,
                       std::function<void(bool)> done)>
        AskConfirm;
    std::function<void(const std::string& text)> ShowError;
    // The failure message of a stop whose samples are kept, with a retry: opens and returns;
    // done(true) when the operator asks for another try. Unset: ShowError without a retry.
    std::function<void(const std::string& text, const std::string& retry, const std::string& close,
                       std::function<void(bool)> done)>
        AskRetry;
    // A line for the messages panel (level 0 information to 4 error).
    std::function<void(int level, const std::string& text)> Tell;
    // Samples kept by a failed stop reached a whole file: the failure messages that still offer
    // them are answered.
    std::function<void()> KeptSaved;
    // Text of the "DAQList" language section.
    std::function<std::string(int index, const char* fallback)> Text;
    // The project's file, named in the note of a running log (empty for a project never saved).
    std::function<std::string()> ProjectPath;
    // Nobody is there to answer (the program ends by itself): a stop writes under the name it
    // would propose and never replaces a file (a taken name gets "_2", "_3", ... before its
    // extension).
    bool Unattended = false;
    // From now on Unattended; a save window or replace question of a stop that is open is
    // answered as an unattended stop would answer it, and a later answer from it is ignored.
    void EndUnattended();

    std::string ProgramFolder;    // ends with "/"
    std::string DocumentsFolder;  // where logs go when the project names no folder
    IDAQList* Sender = nullptr;   // handed to the requester's closure
    TfrmLogData* LogData = nullptr;

    int SaveMode = 0;
    int FileKind = LOG_KIND_DATAFILE;

    // Queues a request (mode 1 start, 0 stop and save, 3 snapshot); 1.
    int StartLogSave(int mode, const std::string& tagName, IDAQList::TLogDone done);
    bool Busy() const { return FBusy; }
    // No request runs or waits.
    bool Idle() const { return !FBusy && FQueue.empty(); }
    // Runs then once no request runs or waits, from the event loop; at once when idle. What
    // frees the devices or the rows a save calls waits for it, so the save finishes whole.
    void WhenIdle(std::function<void()> then);
    // Waits for a pass still on the log thread; the owner calls it before it frees what the
    // pass uses (the row blocks).
    void JoinLogThread();
    // Waits for a pass in flight and forgets the devices of the request: their owner frees them.
    // Later passes of that request call nobody.
    void DropTargets();
    // The file the last request wrote; empty when it wrote none.
    const std::string& LastLogFile() const { return FSavedName; }
    int LastResult() const { return FLogResult; }
    const std::string& TempName() const { return FTempName; }
    // The units still hold the samples of a stop whose file was not written.
    // A log that runs holds them too, and its own stop writes them.
    bool KeptSamples() const { return FUnsaved && !FLogRunning; }
    // The last start or stop begun was a start: the units log now.
    bool LogRunning() const { return FLogRunning; }
    // Drops the starts that wait behind the request in flight, and the stops asked after them,
    // unanswered; snapshots and writes of kept samples stay. True when a start was dropped.
    bool DropWaitingStart();
    // Another stop and save of the kept samples, for the requester of the failed stop; then(true)
    // once they are in a file, then(false) when the write failed again (its message says why).
    void WriteKept(std::function<void(bool written)> then);
    // The operator lets the kept samples go (the units that hold them are going), and with them
    // the "temp.ddf" of their failed write.
    void DiscardKept();
    // Each run writes its samples' file under a name of its own in the program folder ("temp.ddf",
    // for a second run at once "temp_2.ddf", ...), held by a lock on name + ".lock" until the
    // control goes; a rewrite goes to name + ".new" and replaces it only once whole.
    // Such a file that no write of this control left there and no living run holds belongs to a
    // run that ended before its move: it goes into the data folder under a name that says it was
    // recovered, and Tell names it; a rewrite with no sample in it goes. A "<name>.ddf.part" of a
    // copy that no run holds any more leaves the data folder. The first new path; empty when there
    // was none or (error set, naming the file and the folder) when one could not be moved, in which
    // case it stays where it is.
    std::string RecoverLeftLog(std::string* error = nullptr);
    // The samples' file of this control's run ("temp.ddf" unless another run holds that one);
    // empty before the first write or recovery.
    const std::string& OwnTempName() const { return FSlotName; }
    // While the units hold samples that no file holds (a log runs, or a stop could not write them),
    // a note beside the samples' file names the project and the log's start: a run that ends
    // then (a crash, a kill, a power cut) leaves it, and RecoverLeftLog of a later run that finds
    // it of a run no longer living tells the operator which log could not be saved, and removes it.
    std::string RunningNoteName() const { return FSlotName.empty() ? std::string() : FSlotName + ".running"; }
    // When idle: samples that the units hold are in no file (a log runs, or a stop could not
    // write them): a run ending now loses them.
    bool SamplesInNoFile() const { return FLogRunning || (FUnsaved && !FTempHeld); }
    // What a program that ends while SamplesInNoFile says on its way out: which log is lost, why
    // its file could not be written, and where the next start names it.
    std::string LostLogText() const;
    // The program ends at once, its event loop gone with its display: samples the units hold that
    // no file holds go, on this thread, whole into this run's samples' file, which the next start
    // recovers. A pass on the log thread is waited for first, up to boundMs. False when samples
    // are left in no file; keptIn gets the file they were written to now.
    bool KeepSamplesForNextStart(int boundMs, std::string* keptIn = nullptr);

private:
    struct TRequest {
        int Mode = 0;
        std::string TagName;
        IDAQList::TLogDone Done;
        std::function<void(bool ok)> Then;  // after Done, for a write of the kept samples
    };

    bool UsableDocumentsFolder() const;
    // Where logs go, and left logs are recovered to: the project's data folder, else the
    // documents folder or the program's "Data".
    std::string LogFolder(const std::string& dataFolder) const;
    void BeginNext();
    void ChooseName();
    void NameChosen(const QString& chosen);
    void WriteTarget();
    // Puts the written log under FTargetName; replace only after the operator's yes.
    void WriteOut(bool replace);
    void AskReplace();
    // Puts the log in under FTargetName by put(target, taken), taken telling a name another file
    // holds; numbered, a taken name goes on to "_2", "_3", ... True once in (FTargetName is the
    // name used); FTaken when the name was taken and the replace question comes.
    bool PutUnderName(bool numbered, const std::function<bool(const std::string& target, bool& taken)>& put);
    // This run's samples' file may be written (FTempName set to it); false (error set) when no
    // name is this run's. A file of a lost run that could not be recovered stays where it is for
    // a later start: this run's samples then go under a name of no file.
    bool TakeSamplesFile(std::string& error);
    // On the log thread: every sample the units hold into the samples' file.
    void WriteSamplesFile();
    // A CSV write failed (failure says why): a copy into the samples' file, then the failure.
    void KeepCsvSamples(const std::string& failure);
    void AfterCsvCopy();
    // The path an unattended stop takes for the rule's name, in the LogFolder (made).
    std::string ProposedPath(const TLogProject& project, const std::string& name);
    // The question of that serial is the one open: it is answered now.
    bool Answered(int serial);
    void AfterWrite();
    void AfterMove();
    void Saved();
    // The samples in the file just saved; -1 when it cannot be read.
    long long SavedSamples() const;
    // On the log thread: flushes a written data file to the disk and closes it; a short write is
    // a failure and removes it. True when it is whole.
    bool CloseWritten(QFile& f);
    void CreateFailed(const std::string& path);
    // Takes the lock of a samples' file name of this run's own (withoutFile: one that no file of
    // a lost run has); false (error set) when none can be had.
    bool ClaimTempSlot(std::string* error, bool withoutFile = false);
    void ReleaseTempSlot();
    // Moves one left file into folder; its new path, or empty with error set.
    // csv: the file holds a CSV log's samples, and the line says how to get the CSV.
    std::string RecoverOne(const std::string& left, const std::string& folder, std::string& error, bool csv);
    void Finish();
    void RunIdleWaiters();
    void Fail(TLogResult result, const std::string& detail);
    // Whether detail says the folder refused the log file's name itself (EPERM, EINVAL, EILSEQ).
    bool NameRefused(const std::string& detail) const;
    // Another stop and save of the kept samples, answered to the failed stop's requester; when
    // they are being written, a log runs or none are kept, Tell says so instead.
    void Retry(const TRequest& failed);
    // Runs body on the log thread, then step on the main thread.
    void RunOnLogThread(std::function<void()> body, void (TLogControl::*step)());
    // One PD_LOG to every target; on the log thread. The units that answer a write failed are
    // kept for the message.
    void SendAll(int command, int kind, QFile* stream);
    // The path, and the reason when there is one.
    std::string Where(const std::string& path) const { return FDetail.empty() ? path : path + ": " + FDetail; }
    // The lines that name the units which could not write, each after its device's name.
    std::string FailedUnitLines() const;
    std::string Txt(int index, const char* fallback) const { return Text ? Text(index, fallback) : fallback; }
    // Writes or removes the running log's note as the units' samples are held or not.
    void KeepRunningNote();
    // Tells of the note of a run that ended with its log unsaved, and removes it.
    void TellLostLog(const std::string& note);

    std::deque<TRequest> FQueue;
    TRequest FCur;
    bool FBusy = false;
    std::vector<TLogTarget> FTargets;
    TLogHeaderTexts FHeader;
    TTList<TLogDataList*>* FRowBlocks = nullptr;
    std::string FTargetName;
    std::string FSavedName;
    std::string FTempName;
    std::string FDetail;  // why the request failed
    // A target whose units could not write the request's samples, and those units, one line each.
    struct TUnitFailure {
        TPinzVqx* Instance = nullptr;
        std::string Units;
    };
    std::vector<TUnitFailure> FUnitFailures;  // set on the log thread, read after its pass
    int FLogResult = lrDone;
    bool FCancelled = false;
    // The units keep the samples of a stop whose file was never written.
    bool FUnsaved = false;
    std::string FUnsavedTag;  // the failed stop's tag name, for the file's name
    // The row blocks came from a CSV write whose samples the units still hold: a write of those
    // samples again rebuilds them rather than adding a second block per channel.
    bool FRowBlocksHeld = false;
    bool FLogRunning = false;  // the last start has had no stop yet
    // "temp.ddf" holds a write of this control whose samples the units still hold.
    bool FTempHeld = false;
    std::string FLogStart;       // when the running log started, as its note says it
    bool FNoteWritten = false;  // this control's note of a running log is on the disk
    std::string FSlotName;  // this run's samples' file
    int FSlotLock = -1;     // the lock that keeps it this run's
    std::vector<std::function<void()>> FIdleWaiters;
    // The question of a stop that is open, and the serial of the latest question asked.
    enum class TAsking { None, Name, Replace } FAsking = TAsking::None;
    int FAskSerial = 0;
    bool FTaken = false;     // the target was taken when the log was to go in: the question comes
    std::string FNoteText;   // the note of the running log as written
    std::string FCsvFailure;  // why the CSV file could not be written, while its copy is made
    std::string FLastFailure;  // why the last stop's file could not be written
    std::thread FThread;
    std::atomic<bool> FPassRunning{false};  // a pass's body runs on FThread
};

}  // namespace vqx::daq
