// The list rules and the write permission of a unit on the libmodbus TCP slave: a read all
// and a grid write rebuild the lists that depend on a list value; a locked parameter sends nothing.
#include "ModbusPeer.h"

#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

using namespace tcptest;
using namespace mbdev;

namespace {


// "mode" (register 10) chooses the items of "dep" (register 11); "guard" (register 12) may not
// be written while mode is B.
const char* const kDescription =
    "<?xml version=\"1.0\"?><Dev><Params><Param>"
    "<P><PropType>2</PropType><Name>mode</Name><ParamType>0</ParamType><Address>10</Address><R>3</R><W>2</W>"
    "<Size>1</Size><ValueAct>11</ValueAct><List>"
    "<I><Name>A</Name><Data>0</Data><Action><E Prop=\"1\" Mode=\"4\" ListType=\"0\"><I name=\"lo\" value=\"0\"/>"
    "<I name=\"hi\" value=\"1\"/></E></Action></I>"
    "<I><Name>B</Name><Data>1</Data><Action><E Prop=\"1\" Mode=\"4\" ListType=\"0\"><I name=\"x\" value=\"0\"/>"
    "<I name=\"y\" value=\"1\"/><I name=\"z\" value=\"2\"/></E></Action></I></List></P>"
    "<P><PropType>2</PropType><Name>dep</Name><ParamType>0</ParamType><Address>11</Address><R>3</R><W>2</W>"
    "<Size>1</Size><List><I><Name>p</Name><Data>0</Data></I><I><Name>q</Name><Data>1</Data></I></List></P>"
    "<P><PropType>2</PropType><Name>guard</Name><ParamType>4</ParamType><Address>12</Address><R>3</R><W>2</W>"
    "<Size>1</Size><ValueAct>11</ValueAct><Action Mode=\"1\"><E Prop=\"0\" Mode=\"21\" pIndex=\"0\" Enable=\"0\" "
    "Condition=\"1/\" Group=\"guard is locked in mode B\"/></Action></P>"
    "</Param></Params></Dev>";

// Each test gets its own slave process, master, description file and unit, so registers set in one
// test never reach another. The tests address values by their place in the description: 0 is mode,
// 1 is dep, 2 is guard.
class RulesPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The order matters: the master needs the slave's port, the unit needs a loaded description,
    // and the unit is handed the connected proc last. A failed assertion here skips the test body,
    // but TearDown still runs, where resetting an empty pointer does nothing.
    void SetUp() override
    {
        ASSERT_TRUE(rig.Open(slave.Port()));
        port = rig.Port;
        master = rig.Master;
        proc = std::make_unique<TMbmCommProc>();
        proc->SetMaster(master);
        ASSERT_TRUE(proc->Connect());
        const std::string path = dir.path().toStdString() + "/rules.dev";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Load reads it.
        std::ofstream(path) << kDescription;
        entry = std::make_unique<TDeviceXML>();
        ASSERT_TRUE(entry->Load(path));
        unit = std::make_unique<TDeviceUnit>(entry.get(), 1, -1, std::string(), -1, -1);
        ASSERT_TRUE(unit->DeviceBase);
        ASSERT_EQ(unit->Values.Count, 3);
        unit->DeviceBase->ResetPropValues();
        unit->SetCommProc(proc.get());
        unit->ConnectState = 1;
    }
    // The unit was given a raw pointer to proc, so it goes first. The description it was built
    // from is a member and outlives it.
    void TearDown() override
    {
        unit.reset();
        proc.reset();
    }
    // Maps a value's index to its grid row through PropIndex, as the two numberings need not
    // agree.
    TPropValue* Row(int entryIndex)
    {
        return unit->DeviceBase->PropValues[unit->Values[entryIndex]->Param->PropIndex];
    }
    // An assertion that fails in here leaves only this helper; the calling test carries on.
    void ReadAll()
    {
        unit->StartReadAll();
        ASSERT_TRUE(WaitUntil([&] { return !unit->ReadingAll; }, 60000));
        ASSERT_EQ(unit->ReadAllState, 1);
    }
    // A row with no item list yields an empty vector, so a comparison fails instead of
    // dereferencing null.
    std::vector<std::string> Choices(int entryIndex)
    {
        TPropValue* r = Row(entryIndex);
        return r->Items ? *r->Items : std::vector<std::string>();
    }

    // Declared before the rig so that it is destroyed after it: the peer outlives the connection.
    SlaveProcess slave{QStringList{"listen"}};
    TcpMasterRig rig;
    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;
    std::unique_ptr<TMbmCommProc> proc;
    QTemporaryDir dir;
    std::unique_ptr<TDeviceXML> entry;
    std::unique_ptr<TDeviceUnit> unit;
};

}  // namespace

TEST_F(RulesPeer, ReadAndWriteRebuildTheDependentList)
{
    ASSERT_EQ(slave.Command("set h 10 1"), "ok");
    // The value 2 lies outside dep's own list (p = 0, q = 1) and fits only the three items of mode
    // B, so index 2 below shows that the list was rebuilt.
    ASSERT_EQ(slave.Command("set h 11 2"), "ok");
    ReadAll();
    EXPECT_EQ(unit->Values[0]->Value, 1);
    EXPECT_EQ(Choices(1), (std::vector<std::string>{"x", "y", "z"})) << "the read of mode B chose dep's items";
    EXPECT_EQ(Row(1)->ItemIndex, 2) << "dep's value 2 is item z";

    // The operator switches mode to A: the echo of the write rebuilds dep's items.
    TPropValue* mode = Row(0);
    mode->ItemIndex = 0;
    EXPECT_EQ(unit->OnPropertyChange(mode, unit->Values[0]->Param->PropIndex, pctSelect, nullptr), pcrOk);
    // pcrOk only says that the edit was accepted; the register is compared once the write is no
    // longer pending.
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
    EXPECT_EQ(slave.Command("get h 10"), "value 0");
    EXPECT_EQ(Choices(1), (std::vector<std::string>{"lo", "hi"}));
    EXPECT_EQ(unit->Values[1]->Param->Values.Count, 2);
}

TEST_F(RulesPeer, ALockedParameterIsNotWritten)
{
    ASSERT_EQ(slave.Command("set h 10 1"), "ok");
    ASSERT_EQ(slave.Command("set h 12 5"), "ok");
    ReadAll();
    // The refusal shows the shared message box; close it as the operator would.
    std::string shown;
    QTimer closer;
    // Runs from the event loop every 10 ms and returns until a modal dialog is up. It gathers the
    // text of every label, then rejects the dialog so that it cannot stay open.
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        for (QLabel* l : d->findChildren<QLabel*>())
            shown += l->text().toStdString();
        d->reject();
    });
    closer.start(10);
    TPropValue* guard = Row(2);
    guard->SetValue("9");
    EXPECT_EQ(unit->OnPropertyChange(guard, unit->Values[2]->Param->PropIndex, pctEdit, nullptr), pcrReject);
    // The refusal does not wait for the box: it is shown while the edit is already turned down.
    EXPECT_TRUE(WaitUntil([&] { return !shown.empty(); }, 60000));
    closer.stop();
    EXPECT_NE(shown.find("guard is locked in mode B"), std::string::npos) << shown;
    EXPECT_FALSE(unit->WritePending);
    // Asking the slave itself shows that the 9 never reached the register.
    EXPECT_EQ(slave.Command("get h 12"), "value 5");

    // The slave's register is changed directly, so the unit learns of mode A only through the read
    // that follows, and that lifts the lock on guard.
    ASSERT_EQ(slave.Command("set h 10 0"), "ok");
    ReadAll();
    guard->SetValue("9");
    EXPECT_EQ(unit->OnPropertyChange(guard, unit->Values[2]->Param->PropIndex, pctEdit, nullptr), pcrOk);
    ASSERT_TRUE(WaitUntil([&] { return !unit->WritePending; }, 60000));
    EXPECT_EQ(slave.Command("get h 12"), "value 9");
}
