#pragma once
// What the main window and the project panel use of the DAQ list: connected and running state,
// log requests and the name of the file written last. The DAQ list window implements it.
#include "Closure.h"
#include "IONodeData.h"

#include <functional>
#include <string>

class IDAQList {
public:
    // (success flag, the DAQ list) on the main thread when a log request is done.
    using TLogDone = TClosure<void(bool success, IDAQList* list)>;

    virtual void SetConnect(bool connected) = 0;
    virtual void SetDAQRun(bool running) = 0;
    // mode 1 start, 0 write out and stop, 3 snapshot and go on; answers 1 when the request runs.
    virtual int StartLogSave(int mode, const std::string& tagName, TLogDone done) = 0;
    // Path of the data or CSV file written last; empty while none was written.
    virtual std::string LastLogFile() const = 0;
    // 0 keep the samples and write at the stop, 1 write to the file directly.
    virtual void SetLogSaveMode(int mode) = 0;
    // The project's general settings record, for file names.
    virtual void SetProjectInfo(void* info) = 0;
    virtual void Clear() = 0;
    // The tree of chosen tags, handed to screens with PD_SET_IO_TREE.
    virtual IDAQTree* Tree() = 0;
    // True while the units keep the samples of a stop whose file could not be written.
    virtual bool KeptSamples() const { return false; }
    // True while a log request runs or waits: the units and rows it calls must stay.
    virtual bool LogBusy() const { return false; }
    // The last start or stop the list began was a start: the units log. Read when a request is
    // answered, it says what that request left running, whatever was asked since.
    virtual bool LogRunning() const = 0;
    // Drops a log start still waiting behind another request (it never reached the units), with
    // the stops asked after it; its requester is not answered. True when there was one.
    virtual bool DropWaitingStart() { return false; }
    // Before the units go (closing, another project): waits for a log request in flight to finish
    // (the messages panel says so), then asks whether to write the kept samples now, let them go,
    // or stay. done(true) once they are written or let go, done(false) to stay (also when the
    // write failed again; its message says why). Answers at once when none are kept and no log
    // request runs.
    virtual void AskKeptSamples(std::function<void(bool goOn)> done) { done(true); }

protected:
    IDAQList() = default;
    ~IDAQList() = default;
    IDAQList(const IDAQList&) = default;
    IDAQList& operator=(const IDAQList&) = default;
};
