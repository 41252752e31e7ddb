// A unit page that records what reaches it (one line per event in the file FIXTURE_PAGE_LOG names,
// so that a test still reads it after the page was deleted), asks to be closed (through its owner
// record as a property page, through the close closure as a command page), and reports a check
// result from a thread of its own.
#include "PinzVqx.h"
#include "UnitPages.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

enum : int { RP_ASK_CLOSE = 5, RP_CHECK_FROM_THREAD = 8 };

class ClsInterface : public ClsInterfaceBase {
public:
    int Setting = 0;
    TTagedRUIPin* Tag = nullptr;
    TCheckResultEvent OnCheck;
    TPageClosedEvent Closed;

    void Note(const std::string& s)
    {
        if (const char* path = std::getenv("FIXTURE_PAGE_LOG"))
            if (FILE* f = std::fopen(path, "a")) {
                std::fprintf(f, "%s:%s\n", FIXTURE_NAME, s.c_str());
                std::fclose(f);
            }
    }
    ClsInterface() { Note("Create"); }
    ~ClsInterface() override { Note("Delete"); }
    // FIXTURE_CONNECT_FAILS set: a page that cannot open.
    bool Connect(void*) override
    {
        Note("Connect");
        return !std::getenv("FIXTURE_CONNECT_FAILS");
    }
    void Disconnect() override { Note("Disconnect"); }
    bool DAQRun(TDaqRunType kind) override
    {
        Note("DAQRun" + std::to_string(kind));
        return true;
    }
    void DAQStop(TDaqRunType kind) override { Note("DAQStop" + std::to_string(kind)); }
    void SendParam(const TPinzSendParam* p) override
    {
        auto* d = PinDeviceOf(p);
        if (!d)
            return;
        Note("Cmd" + std::to_string(d->Cmd));
        if (d->Cmd == PD_SET_OWNER)
            Tag = static_cast<TTagedRUIPin*>(d->Data);
        else if (d->Cmd == PD_SET_OWNER_EVENT && d->Data)
            OnCheck = *static_cast<TCheckResultEvent*>(d->Data);
        else if (d->Cmd == PD_SET_CLOSE_EVENT && d->Data)
            Closed = *static_cast<TPageClosedEvent*>(d->Data);
    }
    void ReadParam(TPinzReadParam* p) override
    {
        if (p->Code == RP_ASK_CLOSE && Tag)
            Tag->OnClose(Owner, 0);
        else if (p->Code == RP_ASK_CLOSE)
            Closed(Owner);
        else if (p->Code == RP_CHECK_FROM_THREAD)
            std::thread([this, state = static_cast<int>(reinterpret_cast<intptr_t>(p->Data))] {
                OnCheck(state, "PAGE", 2, 3);
            }).join();
    }
    void ReadConfig(TXmlNode node, TPinReadType) override
    {
        Setting = node.child("Fixture").attribute("Setting").as_int(Setting);
        Note("Read" + std::to_string(Setting));
    }
    void WriteConfig(TXmlNode node) override
    {
        Note("Write");
        node.append_child("Fixture").append_attribute("Setting") = Setting;
    }
};

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

const TPinzLibraryInfo kLibrary = {
    .Type = FIXTURE_TYPE,
    .Name = FIXTURE_NAME,
    .Version = "1.0.0.1",
    .Description = "Fixture unit page for tests",
    .TypeName = FIXTURE_NAME " type",
    .Date = "2026.12.13",
    .CreateEntry = &CreateEntry,
};

}  // namespace

PINZ_DEFINE_FACTORIES(TPinzVqx, kLibrary)
