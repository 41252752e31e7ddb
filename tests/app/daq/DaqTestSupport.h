#pragma once
// Fixture device units wired into an IO list and a DAQ list the way the main window wires them,
// with the questions and dialogs answered by the test.
#include "AppTestSupport.h"
#include "DeviceXMLData.h"
#include "FixtureLog.h"
#include "FormDAQList.h"
#include "FormIOList.h"
#include "ProjectInfo.h"
#include "LinkData.h"
#include "PinzLoader.h"

#include <QDir>
#include <QPointer>

#include <cstring>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace daqtest {

using vqx::daq::TfrmDAQList;
using vqx::daq::TfrmIOList;

// One fixture device instance (type 8) standing for a unit with n points.
class TFixtureUnit {
public:
    TFixtureUnit(const char* product, const char* address, int points)
    {
        Module = PINZ_LoadDll(VQX_FIXTURE_DIR "/FixtureDevice.so");
        Destroy = PinzDeleteFunc;
        Pinz = PinzCreateFunc ? PinzCreateFunc(nullptr, nullptr, tntStandAlone, false, nullptr) : nullptr;
        Description.ProductName = product;
        Link.Instance = Pinz;
        Link.Description = &Description;
        Link.Text = address;
        TPinzReadParam rp;
        rp.Code = fixture::RP_IO_LIST;
        if (Pinz)
            Pinz->ReadParam(&rp);
        Points = static_cast<TTList<TIOList>*>(rp.Data);
        for (int i = 0; Points && i < points; ++i) {
            TIOList io;
            io.Available = 1;
            io.SourceName = "CH" + std::to_string(i + 1);
            io.UnitText = "V";
            io.VarType = 3;
            io.AccessMode = 2;
            Points->Add(io);
        }
    }
    ~TFixtureUnit()
    {
        // As the device tree does before a unit goes: the IO list lets go of its points first.
        if (ReportedTo)
            ReportedTo->OnUnitIOList(&Link, 1, nullptr);
        if (Pinz && Destroy)
            Destroy(Pinz);
        FreeDllHandle(&Module);
    }
    TFixtureUnit(const TFixtureUnit&) = delete;
    TFixtureUnit& operator=(const TFixtureUnit&) = delete;

    std::string Calls() const
    {
        TPinzReadParam rp;
        rp.Code = 1;
        Pinz->ReadParam(&rp);
        return rp.Data ? static_cast<const char*>(rp.Data) : "";
    }
    int Count(const std::string& call) const
    {
        const std::string log = "," + Calls() + ",";
        int n = 0;
        for (size_t p = log.find("," + call + ","); p != std::string::npos; p = log.find("," + call + ",", p + 1))
            ++n;
        return n;
    }

    TModuleHandle Module = nullptr;
    TDeletePinzInstance Destroy = nullptr;
    TPinzVqx* Pinz = nullptr;
    TDeviceXMLData Description;
    TLinkData Link;
    TTList<TIOList>* Points = nullptr;
    QPointer<TfrmIOList> ReportedTo;  // the IO list showing the points, while it lives
};

// The two lists in a throw-away program folder, with answers chosen by the test.
class TDaqRig {
public:
    TDaqRig()
    {
        Daq = std::make_unique<TfrmDAQList>();
        Io = std::make_unique<TfrmIOList>();
        Io->OnAddDAQTag = TfrmIOList::TTagEvent::Of<&TfrmDAQList::AddTag>(Daq.get());
        Io->OnDelDAQTag = TfrmIOList::TTagEvent::Of<&TfrmDAQList::DeleteTag>(Daq.get());
        Daq->IOList = Io.get();
        Daq->OnTagsChanged = TfrmDAQList::TNotify::Of<&TfrmIOList::RefreshUsable>(Io.get());
        Daq->OnModified = TfrmDAQList::TModified([](void* r, void*) { ++static_cast<TDaqRig*>(r)->Modified; }, this);
        Daq->ProjectInfo = [this]() -> void* { return &Project; };
        Daq->Log.DocumentsFolder = Documents.path().toStdString() + "/Documents";
        Daq->AskConfirm = [this](const std::string& text, const std::string&, const std::string&, auto done) {
            Questions.push_back(text);
            done(ConfirmAnswer);
        };
        Daq->ShowError = [this](const std::string& text) { Errors.push_back(text); };
        Daq->AskRetry = [this](const std::string& text, const std::string&, const std::string&, auto) {
            Errors.push_back(text);
        };
        Daq->Log.AskSaveFileName = [this](const QString&, const QString&, const QString&, const QString& name, auto done) {
            Proposed.push_back(name.toStdString());
            done(SaveAnswer);
        };
        Project.Name = "P1";
        Project.Company = "Co";
        Project.Worker = "Me";
        Project.Description = "About";
        Project.DataFolder = Data.path().toStdString();
        Project.NameRule = {3, 4, 1};
    }
    ~TDaqRig()
    {
        Daq.reset();
        Io.reset();
    }

    void AddUnit(TFixtureUnit& u)
    {
        Io->OnUnitIOList(&u.Link, 0, u.Points);
        u.ReportedTo = Io.get();
    }
    // The IO list's record of point i of a unit, put into the DAQ list as the IO list does.
    void AddTag(TFixtureUnit& u, int i)
    {
        TIONodeData* r = static_cast<TIONodeData*>(u.Points->Items[i].IoNode);
        r->IOPoint->InDaqList = 1;
        Daq->AddTag(r);
    }
    // One request through to its completion; the success flag.
    bool Log(int mode, const std::string& tag = {})
    {
        const size_t before = Results.size();
        Daq->StartLogSave(mode, tag, IDAQList::TLogDone(
                                         [](void* r, bool ok, IDAQList*) { static_cast<TDaqRig*>(r)->Results.push_back(ok); },
                                         this));
        EXPECT_TRUE(apptest::WaitFor([&] { return Results.size() > before; }, 60000)) << "log mode " << mode;
        return Results.size() > before && Results.back();
    }
    std::string DataPath(const std::string& name) const { return Data.path().toStdString() + "/" + name; }

    apptest::TProgramFolder Folder;  // before the lists: they take the program folder when made
    QTemporaryDir Data;
    QTemporaryDir Documents;
    vqx::app::TProjectInfo Project;
    std::unique_ptr<TfrmDAQList> Daq;
    std::unique_ptr<TfrmIOList> Io;
    int Modified = 0;
    bool ConfirmAnswer = true;
    QString SaveAnswer;
    std::vector<std::string> Questions, Errors, Proposed;
    std::vector<bool> Results;
};

inline QByteArray ReadFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFile(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// The channel block and records the fixture writes for point i of a unit.
inline QByteArray ExpectedChannel(const TIOList& io, int i)
{
    TDataFileChannel b;
    std::memset(&b, 0, sizeof b);
    b.TypeId = 8;
    b.UnitAddress = 1;
    vqx::CopyToField(b.DeviceModel, "FixtureDevice");
    vqx::CopyToField(b.Source, io.SourceName);
    vqx::CopyToField(b.TagName, io.TagName);
    vqx::CopyToField(b.Unit, io.UnitText);
    vqx::CopyToField(b.Description, io.Description);
    b.SignalKind = io.SignalKind;
    b.VarType = io.VarType;
    b.Decimals = io.Decimals;
    b.SampleCount = fixture::LogSampleCount(i);
    QByteArray out(reinterpret_cast<const char*>(&b), sizeof b);
    for (int k = 0; k < fixture::LogSampleCount(i); ++k) {
        const TDAQData d = fixture::LogSample(i, k);
        out.append(reinterpret_cast<const char*>(&d), sizeof d);
    }
    return out;
}

inline void SaveShot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

}  // namespace daqtest
