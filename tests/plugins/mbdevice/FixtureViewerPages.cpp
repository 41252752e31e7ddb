// Two fixture libraries from one source. FIXTURE_COMMAND: a command page that notes the unit
// record it gets, loads the viewer beside itself (unless the unit still holds one of that path),
// hands it to the unit and stays open until asked to close, when it calls the unit's close
// closure with its instance as its window would. Otherwise: the viewer, which notes what reaches
// it and, asked to, calls the unit's close closure with its record. Events go to the file
// FIXTURE_PAGE_LOG names.
#include "PinzLoader.h"
#include "PinzVqx.h"
#include "UnitPages.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

enum : int { RP_ASK_CLOSE = 5 };

void Note(const std::string& s)
{
    if (const char* path = std::getenv("FIXTURE_PAGE_LOG"))
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s:%s\n", FIXTURE_NAME, s.c_str());
            std::fclose(f);
        }
}

class ClsInterface : public ClsInterfaceBase {
public:
    TPageUnitInfo Info;
    TPageClosedEvent Closed;
    TTagedRUIPin* Tag = nullptr;
    int Closes = 0;

    ClsInterface() { Note("Create"); }
    ~ClsInterface() override { Note("Delete"); }
    void Disconnect() override { Note("Disconnect"); }
    bool DAQRun(TDaqRunType) override
    {
        Note("DAQRun");
        return true;
    }
    void ReadConfig(TXmlNode, TPinReadType) override { Note("Read"); }
    void WriteConfig(TXmlNode) override { Note("Write"); }

    void SendParam(const TPinzSendParam* p) override
    {
        auto* d = PinDeviceOf(p);
        if (!d)
            return;
        Note("Cmd" + std::to_string(d->Cmd));
        if (d->Cmd == PD_SET_CLOSE_EVENT && d->Data)
            Closed = *static_cast<TPageClosedEvent*>(d->Data);
        else if (d->Cmd == PD_SET_OWNER)
            Tag = static_cast<TTagedRUIPin*>(d->Data);
        else if (d->Cmd == PD_SET_UNIT_INFO && d->Data)
            Take(*static_cast<const TPageUnitInfo*>(d->Data));
    }

    void Take(const TPageUnitInfo& info)
    {
        Info = info;
        std::string s = "Info address=" + std::to_string(info.SlaveAddress);
        s += " reading=" + std::string(!info.ParamReading ? "none" : *info.ParamReading ? "1" : "0");
        s += " readall=" + (info.ReadAllState ? std::to_string(*info.ReadAllState) : std::string("none"));
        s += " language=" + std::string(info.Language.child("ZT8UserImage").child_value("t0"));
        for (int i : {0, 1, 99999}) {
            TPageParam p;
            if (info.Param(i, p))
                s += " param" + std::to_string(i) + "=" + std::to_string(p.ObjType) + "/" + std::to_string(p.Address) +
                     "/" + std::to_string(p.Count) + "/" + (p.HasValue ? std::to_string(p.Value) : std::string("-"));
            else
                s += " param" + std::to_string(i) + "=none";
        }
        Note(s);
    }

    bool Connect(void*) override
    {
        Note("Connect");
#ifdef FIXTURE_COMMAND
        const char* path = std::getenv("FIXTURE_VIEWER_PATH");
        const std::string viewer = path ? path : "";
        if (Info.FindPage(viewer)) {
            Note("Found");
            return true;
        }
        void* module = PINZ_LoadDll(viewer.c_str());
        if (!module) {
            Note("NoViewer");
            return true;
        }
        const TDeletePinzInstance destroy = PinzDeleteFunc;
        TPinzVqx* page = PinzCreateFunc(QCoreApplication::instance(), nullptr, tntStandAlone, false, nullptr);
        auto* record = new TTagedRUIPin;
        record->Pinz = page;
        record->Module = module;
        record->DeleteFunc = destroy;
        record->Path = viewer;
        Info.AdoptPage(record);
        // The unit's close closure goes on to the viewer, which outlives this call.
        SendPinDevice(page, PD_SET_OWNER, 0, 0, {}, record);
        SendPinDevice(page, PD_SET_CLOSE_EVENT, 0, 0, {}, &Closed);
        Note("Adopted" + std::to_string(record->Index));
#endif
        return true;
    }

    void ReadParam(TPinzReadParam* p) override
    {
        if (p->Code != RP_ASK_CLOSE)
            return;
#ifdef FIXTURE_COMMAND
        Closed(Owner);
        // Touches the page after the unit heard of its close: it must still be there.
        ++Closes;
        Note("Closed" + std::to_string(Closes));
#else
        if (Tag)
            Closed(Tag);
#endif
    }
};

ClsInterfaceBase* CreateEntry() { return new ClsInterface; }

const TPinzLibraryInfo kLibrary = {
    .Type = 80,
    .Name = FIXTURE_NAME,
    .Version = "1.0.0.1",
    .Description = "Fixture page for tests",
    .TypeName = FIXTURE_NAME " type",
    .Date = "2026.12.13",
    .CreateEntry = &CreateEntry,
};

}  // namespace

PINZ_DEFINE_FACTORIES(TPinzVqx, kLibrary)
