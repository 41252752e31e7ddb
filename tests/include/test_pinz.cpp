/*
 * Loads fixture plug-in libraries through the host's loader and checks what passes between host
 * and plug-in: which node may sit under which parent, how instances are made, linked, queried and
 * destroyed, and what remains after a form or a library handle goes. A load leaves its two
 * factories in globals, so they are copied at once and each instance goes back to the factory pair
 * of the library that made it. Children are destroyed before their parents, and instances before
 * their library's handle is released. The read-event list is also run alone, with calls and
 * removals on different threads and with removal from inside a call.
 */
#include "Forminfo.h"
#include "PinzLoader.h"
#include "PinzVqx.h"
#include "WorkerThread.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <dlfcn.h>
#include "DynLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Returns a string by value, so the c_str() taken from it at a call lasts only until that full
// expression ends.
std::string Fixture(const char* name) { return std::string(VQX_FIXTURE_DIR) + "/" + name; }

// Holds one library's handle and its own pair of factories. It must outlive each instance made
// through create, because its destructor gives the handle back.
struct Loaded {
    TModuleHandle module = nullptr;
    TCreatePinzInstance create = nullptr;
    TDeletePinzInstance destroy = nullptr;

    explicit Loaded(const char* file)
    {
        module = PINZ_LoadDll(Fixture(file).c_str());
        // Copied straight after the load, as the next PINZ_LoadDll puts another library's
        // factories into the same globals. With four libraries loaded, reading the globals later
        // would give the last one's for all.
        create = PinzCreateFunc;
        destroy = PinzDeleteFunc;
    }
    // A failed load leaves module null, which FreeDllHandle takes without effect.
    ~Loaded() { FreeDllHandle(&module); }
};

// A stand-in parent of a given type and group, made in this module without a form.
struct FakeParent {
    // Declared before pinz because members are initialised in declaration order and the
    // constructor call for pinz reads info.
    TPinzLibraryInfo info;
    TPinzVqx* pinz;
    explicit FakeParent(int type) : info{.Type = type, .Name = "parent"}, pinz(new TPinzVqx(info, nullptr, nullptr, nullptr)) {}
    // Plain delete fits here, as the object was allocated in this module and not by a plug-in's
    // create.
    ~FakeParent() { delete pinz; }
};

// Asks a fixture for the calls it has recorded, as comma-separated names in the order they came.
// Code 1 is the fixtures' code for this; the text is copied into a std::string, so the result
// doesn't depend on the plug-in's buffer, and no answer gives an empty string.
std::string CallLog(TPinzVqx* p)
{
    TPinzReadParam rp;
    rp.Code = 1;
    p->ReadParam(&rp);
    return rp.Data ? static_cast<const char*>(rp.Data) : "";
}

// Plug-in code stays mapped once loaded; what the host must give back is its handles.
bool IsLoaded(const std::string& path) { return vqx::OpenLibraryHandles(path) > 0; }

}  // namespace

class PinzTest : public ::testing::Test {
protected:
};

// Checks the host's placement rules without loading a library: each row asks about one child type,
// one parent type or none, and one node type.
TEST(Placement, EveryLibraryRuleAsOneTable)
{
    // Marks a row that passes a null parent, which is different from a parent of an unknown type.
    enum { NONE = -1 };
    struct Case {
        int type;
        int parentType;  // NONE: no parent
        TTreeNodeType t;
        bool accepted;
    } cases[] = {
        // every library accepts stand-alone creation, with or without parent
        {PT_MODBUS_DEVICE, NONE, tntStandAlone, true},
        {PT_DAQ_PIN, PT_DAQ_PIN, tntStandAlone, true},
        {PT_LINE_GRAPH, PT_SERIAL, tntStandAlone, true},
        // ports
        {PT_SERIAL, NONE, tntDeviceTree, true},
        {PT_TCPIP, PT_MODBUS_DEVICE, tntDeviceTree, true},
        {PT_SERIAL, NONE, tntTopLevel, true},
        {PT_SERIAL, PT_TCPIP, tntTopLevel, false},
        {PT_TCPIP, NONE, tntRunScreen, false},
        // chain rules name the parent's type and refuse a missing parent
        {PT_MODBUS_MASTER, PT_SERIAL, tntDeviceTree, true},
        {PT_MODBUS_MASTER, PT_TCPIP, tntDeviceTree, true},
        {PT_MODBUS_MASTER, PT_MODBUS_DEVICE, tntDeviceTree, false},
        {PT_MODBUS_MASTER, NONE, tntDeviceTree, false},
        {PT_MODBUS_DEVICE, PT_MODBUS_MASTER, tntDeviceTree, true},
        {PT_MODBUS_DEVICE, NONE, tntDeviceTree, false},
        {PT_MODBUS_DEVICE, PT_SERIAL, tntDeviceTree, false},
        {PT_MODBUS_UNIT, PT_MODBUS_DEVICE, tntDeviceTree, true},
        {PT_MODBUS_UNIT, PT_MODBUS_MASTER, tntDeviceTree, false},
        {PT_BSC_DEVICE, PT_SERIAL, tntDeviceTree, true},
        {PT_BSC_DEVICE, PT_TCPIP, tntDeviceTree, false},
        // the DAQ pin wants an ordinary parent: not a relay, not a graph screen
        {PT_DAQ_PIN, PT_MODBUS_DEVICE, tntDeviceTree, true},
        {PT_DAQ_PIN, PT_BSC_DEVICE, tntDeviceTree, true},
        {PT_DAQ_PIN, PT_DAQ_PIN, tntDeviceTree, false},
        {PT_DAQ_PIN, PT_LINE_GRAPH, tntDeviceTree, false},
        {PT_DAQ_PIN, NONE, tntDeviceTree, false},
        // graph screens
        {PT_LINE_GRAPH, NONE, tntRunScreen, true},
        {PT_GAUGE, PT_SERIAL, tntRunScreen, true},
        {PT_BAR_GRAPH, NONE, tntTopLevel, true},
        {PT_COLOR_GRAPH, PT_SERIAL, tntTopLevel, false},
        {PT_COLOR_GRAPH, NONE, tntDeviceTree, false},
        // pages, grid, panel and the time tool go anywhere
        {PT_GRID, NONE, tntDeviceTree, true},
        {PT_PANEL, PT_DAQ_PIN, tntRunScreen, true},
        {PT_DISPLAY_UNIT, PT_MODBUS_DEVICE, tntTopLevel, true},
        {PT_TIME_TOOL, NONE, tntRunScreen, true},
        {PT_RECORDER_ZT8, PT_MODBUS_DEVICE, tntDeviceTree, true},
        {PT_RECORDER_DATA, NONE, tntDeviceTree, true},
        {PT_RECORDER_GRAPH, NONE, tntRunScreen, true},
        {PT_RECORDER_ZQ9, NONE, tntTopLevel, true},
        // an unknown type is refused except stand-alone
        {1006, NONE, tntDeviceTree, false},
    };
    // The parent lives for one row only. For example, PT_MODBUS_MASTER with NONE creates no
    // FakeParent, passes nullptr and expects false, while the same type with PT_SERIAL expects
    // true.
    for (const auto& c : cases) {
        std::unique_ptr<FakeParent> parent;
        if (c.parentType != NONE)
            parent = std::make_unique<FakeParent>(c.parentType);
        EXPECT_EQ(CheckSupportPinzType(c.type, parent ? parent->pinz : nullptr, c.t), c.accepted)
            << "type " << c.type << " under " << c.parentType << " node type " << c.t;
    }
    // The expected group and node class are plain numbers, so renumbering what the two functions
    // return fails here.
    struct Ident {
        int type, group, nodeClass;
    } idents[] = {{PT_SERIAL, 0, 1},     {PT_MODBUS_DEVICE, 0, 0}, {PT_BSC_DEVICE, 0, 2}, {PT_DAQ_PIN, 1, 1},
                  {PT_LINE_GRAPH, 2, 1}, {PT_GRID, 0, 1},          {PT_TIME_TOOL, 0, 3},  {PT_MODBUS_UNIT, 0, 0}};
    for (const auto& i : idents) {
        EXPECT_EQ(PinzGroupOf(i.type), i.group) << i.type;
        EXPECT_EQ(PinzNodeClassOf(i.type), i.nodeClass) << i.type;
    }
}

// Builds port, master, device and pin as a chain of four libraries, then uses the instances from
// the host's side.
TEST_F(PinzTest, FixtureChainAcrossTheLibraryBoundary)
{
    Loaded port("FixturePort.so"), master("FixtureMaster.so"), device("FixtureDevice.so"), pin("FixturePin.so");
    ASSERT_TRUE(port.module && master.module && device.module && pin.module);
    ASSERT_NE(port.create, device.create) << "each caller keeps its own copy of the factories";

    // A refused placement makes create return nullptr, so there is no instance to destroy.
    EXPECT_EQ(device.create(nullptr, nullptr, tntDeviceTree, false, nullptr), nullptr) << "device without master";

    TPinzVqx* p = port.create(nullptr, nullptr, tntDeviceTree, false, nullptr);
    ASSERT_NE(p, nullptr);
    TPinzVqx* m = master.create(nullptr, p, tntDeviceTree, false, nullptr);
    ASSERT_NE(m, nullptr);
    // create has already set Parent at this point. Entering the child in the parent's own list is
    // the separate SetAddChildPinz call that follows.
    EXPECT_EQ(m->Parent, p);
    EXPECT_EQ(p->SetAddChildPinz(m), 0);
    TPinzVqx* d = device.create(nullptr, m, tntDeviceTree, false, nullptr);
    ASSERT_NE(d, nullptr);
    m->SetAddChildPinz(d);
    TPinzVqx* dp = pin.create(nullptr, d, tntDeviceTree, false, nullptr);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(pin.create(nullptr, dp, tntDeviceTree, false, nullptr), nullptr) << "pin under a pin";

    // identity and fields read in place
    EXPECT_EQ(p->GetPinInfo()->Type, PT_SERIAL);
    EXPECT_EQ(dp->Info.Group, pgRelay);
    EXPECT_EQ(d->Info.NodeClass, ncDeviceWithUnits);
    EXPECT_STREQ(p->Info.Version, "1.0.0.1");
    EXPECT_STREQ(p->GetName(), "FixturePort") << "row 1 holds the instance's name";
    ASSERT_NE(p->PropList, nullptr);
    EXPECT_EQ(p->PropList->Count, 3);
    // Row 1 is where the port's name lives, so changing the row changes what GetName answers
    // without any further call.
    p->PropList->Items[1]->SetValue("COM line 1");
    EXPECT_STREQ(p->GetName(), "COM line 1");
    EXPECT_STREQ(d->GetName(), "FixtureDevice") << "a device answers its constant name";
    EXPECT_TRUE(p->HasInformForm());

    // virtual operations forward to the entry object of the plug-in's own library
    p->SetDynamicID(4);
    EXPECT_EQ(p->Info.DynamicID, 4);
    EXPECT_TRUE(p->Connect(nullptr));
    EXPECT_TRUE(p->Connected);
    p->Disconnect();
    EXPECT_FALSE(p->Connected);
    // The answer comes back as a pointer to a std::string, so host and plug-in must agree on that
    // type's layout.
    TPinDevice caption = SendPinDevice(d, PD_GET_CAPTION, 1);
    ASSERT_NE(caption.Data, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(caption.Data), "FixtureDevice");
    TPinDevice ignored = SendPinDevice(d, PD_GET_UNIT_HANDLE, 1);
    EXPECT_EQ(ignored.Data, nullptr) << "an unhandled query leaves Data as sent";
    // SetParent is logged although the port was created with a null parent.
    EXPECT_EQ(CallLog(p), "SetParent,SetDynamicID,Connect,Disconnect");
    // Both queries are logged in the order sent, so the one that left Data null did reach the
    // plug-in too.
    EXPECT_EQ(CallLog(d), "SetParent,Cmd19,Cmd21");

    // settings round-trip through a project element
    pugi::xml_document doc;
    auto node = doc.append_child("Node");
    p->PropList->Items[2]->SetValue("17");
    EXPECT_EQ(p->PropertyChange(p->PropList->Items[2], 2, pctEdit, nullptr), pcrOk);
    p->WriteConfig(node);
    // A second instance reads the node, so the value checked has travelled through WriteConfig and
    // ReadConfig and is not the first instance's row.
    TPinzVqx* p2 = port.create(nullptr, nullptr, tntDeviceTree, false, nullptr);
    p2->ReadConfig(node, prtDeviceTree);
    EXPECT_STREQ(p2->PropList->Items[2]->Value, "17");

    // read events: added once per function and object, echoed by the fixture's SendData
    struct Sink {
        int calls = 0;
        int length = 0;
        void OnRead(void*, int, int len, const void*)
        {
            ++calls;
            length = len;
        }
    } sink;
    const auto ev = DoNotifyUpdate::Of<&Sink::OnRead>(&sink);
    // The same function on the same object counts as one event. Were the second add kept, one
    // SendData would raise calls to 2.
    p->SetAddReadEvent(m, ev);
    p->SetAddReadEvent(m, ev);
    EXPECT_EQ(p->SendData("abc", 3), 3);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.length, 3);
    // A single removal undoes both adds: the next SendData leaves calls at 1. The event holds a
    // pointer to the local sink, so it must be gone before sink is.
    p->SetDelReadEvent(m, ev);
    p->SendData("abc", 3);
    EXPECT_EQ(sink.calls, 1);

    // Destroyed from the leaf up, since a child's Parent points at the instance above it, and each
    // through its own library's factory.
    for (TPinzVqx* x : {dp}) pin.destroy(x);
    device.destroy(d);
    master.destroy(m);
    port.destroy(p2);
    port.destroy(p);
    // The delete factory must accept null.
    port.destroy(nullptr);
}

TEST_F(PinzTest, ShowInformAnswerOpensTheFormAndCountsAsAccepted)
{
    Loaded port("FixturePort.so");
    TPinzVqx* p = port.create(nullptr, nullptr, tntDeviceTree, false, nullptr);
    ASSERT_NE(p, nullptr);
    TPropValue* row = p->PropList->Items[1];
    // This text makes the fixture answer the change with a request to show its form;
    // PropertyChange carries that out and reports pcrOk to its caller.
    row->SetValue("inform");
    // The form is shown modal to the rest of the program, without an event loop of its own:
    // the call returns while it shows.
    EXPECT_EQ(p->PropertyChange(row, 1, pctEdit, nullptr), pcrOk);
    TfrmInfo* form = p->Info.InformForm;
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowModality(), Qt::ApplicationModal);
    // Escape closes the form shown as a window of its own.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers before it returns and doesn't take ownership, so the event may live on
    // the stack and the form's state can be checked on the next line.
    QApplication::sendEvent(form, &esc);
    EXPECT_FALSE(form->isVisible());
    port.destroy(p);
}

TEST_F(PinzTest, ProbeWithoutFormAndChildRemovalByTypeId)
{
    Loaded port("FixturePort.so"), master("FixtureMaster.so");
    // Made stand-alone with the fourth argument true, the instance has no form and no property
    // list but still carries its identity texts. The missing form is marked by NoInformForm, so
    // compare with that.
    TPinzVqx* probe = port.create(nullptr, nullptr, tntStandAlone, true, nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->Info.InformForm, NoInformForm);
    EXPECT_EQ(probe->PropList, nullptr);
    EXPECT_STREQ(probe->Info.TypeName, "FixturePort type");

    TPinzVqx* a = master.create(nullptr, probe, tntStandAlone, true, nullptr);
    TPinzVqx* b = master.create(nullptr, probe, tntStandAlone, true, nullptr);
    probe->SetAddChildPinz(a);
    probe->SetAddChildPinz(b);
    // Children holds a, then b, both of one type. Asking to delete b removes a, the first match,
    // and leaves b at index 0; RemoveChild then takes b out.
    EXPECT_TRUE(probe->SetDelChildPinz(b));
    ASSERT_EQ(probe->Children.Count, 1);
    EXPECT_EQ(probe->Children[0], b) << "removal goes by type id: the first of that type goes";
    EXPECT_TRUE(probe->RemoveChild(b));
    EXPECT_EQ(probe->Children.Count, 0);

    // CheckSupportPinz is more than a query: it also sets Parent, to null when refused here and to
    // probe when accepted.
    EXPECT_FALSE(a->CheckSupportPinz(nullptr, tntDeviceTree));
    EXPECT_EQ(a->Parent, nullptr);
    EXPECT_TRUE(a->CheckSupportPinz(probe, tntDeviceTree));
    EXPECT_EQ(a->Parent, probe);

    master.destroy(a);
    master.destroy(b);
    port.destroy(probe);
}

// Covers a host window that dies before the instance whose form it holds. Qt deletes a widget's
// children with it, so the instance must notice and drop its pointers.
TEST_F(PinzTest, ParentWindowDestroyedFirstLeavesTheInstanceSafe)
{
    Loaded port("FixturePort.so");
    TPinzVqx* p = port.create(nullptr, nullptr, tntDeviceTree, true, nullptr);
    auto* host = new QWidget;
    p->InitInformForm(host);
    EXPECT_EQ(p->Info.HostControl, host);
    EXPECT_EQ(p->Info.InformForm->parentWidget(), host);
    delete host;  // takes the embedded form and the entry object with it
    EXPECT_EQ(p->Info.InformForm, NoInformForm);
    EXPECT_EQ(p->PropList, nullptr);
    // With the entry object gone, Connect answers false instead of forwarding, and destroy must
    // still work on what is left.
    EXPECT_FALSE(p->Connect(nullptr));
    port.destroy(p);
}

TEST(Loader, LibraryWithoutDeleteFactoryIsRefusedAndUnloaded)
{
    const std::string path = Fixture("FixtureNoDelete.so");
    EXPECT_EQ(PINZ_LoadDll(path.c_str()), nullptr);
    // A refused load must also close the handle it opened; a count above zero would mean the
    // loader kept it.
    EXPECT_FALSE(IsLoaded(path));
    EXPECT_EQ(PINZ_LoadDll(Fixture("Missing.so").c_str()), nullptr);

    // A ".dll" name finds the shared object.
    TModuleHandle h = PINZ_LoadDll(Fixture("FixturePort.dll").c_str());
    EXPECT_NE(h, nullptr);
    // Takes the handle's address so that it can set it to null, which makes a second release
    // harmless.
    FreeDllHandle(&h);
    EXPECT_EQ(h, nullptr);
    FreeDllHandle(&h);  // twice: nothing
    FreeDllHandle(nullptr);
}

// One thread calls the list without pause while this one adds and removes targets 300 times.
// Remove may return only when no call to the removed closure is running, because the owner may
// free the object right after.
TEST(ReadEventList, RemovalWaitsForACallInProgressAndNeverCallsTheRemoved)
{
    TReadEventList list;
    struct Target {
        std::atomic<bool> alive{true};
        std::atomic<int> callsWhileDead{0};
        std::atomic<int> calls{0};
        void On(void*, int, int, const void*)
        {
            // Counts a call that arrives after Remove has returned. The flag is atomic because the
            // two threads write and read it at the same time.
            if (!alive)
                ++callsWhileDead;
            ++calls;
        }
    };
    Target targets[4];
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop)
            list.Call(nullptr, 0, 1, "x");
    });
    for (int round = 0; round < 300; ++round) {
        Target& t = targets[round % 4];
        const auto ev = DoNotifyUpdate::Of<&Target::On>(&t);
        // Set before Add, since a call may come as soon as the event is in the list and would
        // otherwise be counted as a late one.
        t.alive = true;
        list.Add(ev);
        std::this_thread::yield();
        list.Remove(ev);
        t.alive = false;  // after Remove returns, no call may reach it
    }
    stop = true;
    caller.join();
    // Read after the join, when no further call can change the counts.
    for (auto& t : targets)
        EXPECT_EQ(t.callsWhileDead.load(), 0);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ReadEventList, AClosureMayRemoveItselfDuringTheCall)
{
    TReadEventList list;
    struct Once {
        TReadEventList* list;
        int calls = 0;
        void On(void*, int, int, const void*)
        {
            ++calls;
            // Runs on the thread that is inside Call, so Remove must not wait here for the call in
            // progress: it would wait for itself.
            list->Remove(DoNotifyUpdate::Of<&Once::On>(this));
        }
    } a{&list}, b{&list};
    list.Add(DoNotifyUpdate::Of<&Once::On>(&a));
    list.Add(DoNotifyUpdate::Of<&Once::On>(&b));
    // The list is a, b. When a removes itself, b moves from index 0 + 1 to 0, so the walk must
    // look at index 0 again or b would be skipped.
    list.Call(nullptr, 0, 0, nullptr);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1) << "the next closure moved into the removed one's place and still ran";
    EXPECT_EQ(list.Count(), 0);
}

// A closure that waits for the main thread while the main thread may wait for the list's lock to
// remove it: debug builds stop at the Synchronize, whose line names the mistake; outside a call
// the same Synchronize is fine.
TEST(ReadEventListDeathTest, SynchronizeInsideACallIsCaughtInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a debug-build check";
#else
    // This style starts the test program anew for the death check instead of only forking, which
    // matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Closure {
        vqx::TWorkerThread* worker = nullptr;
        void On(void*, int, int, const void*) { worker->Synchronize([] {}); }
    };
    // Runs the closure on a worker thread, through the list or directly, and tells whether the
    // worker got to its end.
    const auto callFromWorker = [](bool insideCall) {
        TReadEventList list;
        Closure c;
        list.Add(DoNotifyUpdate::Of<&Closure::On>(&c));
        std::atomic<bool> done{false};
        vqx::TWorkerThread worker([&](vqx::TWorkerThread& self) {
            // Set before either path, as On uses the pointer at once.
            c.worker = &self;
            if (insideCall)
                list.Call(nullptr, 0, 1, "x");
            else
                c.On(nullptr, 0, 1, "x");
            done = true;
        });
        worker.Start();
        // The main thread is here while the worker's Synchronize needs it, so the direct call can
        // finish only if WaitFor serves such requests; otherwise done stays false.
        worker.WaitFor(60000);
        return done.load();
    };
    EXPECT_TRUE(callFromWorker(false));
    // The child process must die with this text on its error output; dying with another message
    // fails as well.
    EXPECT_DEATH(callFromWorker(true), "Synchronize inside a read-event call");
#endif
}

// The name field holds 128 characters and the date field 32, each with its terminating zero: 300
// letters are cut to 127 and 40 digits to 31.
TEST(Identity, TextsAreCutToTheFieldWidthLessOne)
{
    const std::string longName(300, 'n');
    const std::string longDate(40, '9');
    TPinzLibraryInfo info{.Type = PT_SERIAL, .Name = longName.c_str(), .Date = longDate.c_str()};
    TPinzVqx p(info, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(p.Info.Name), std::string(127, 'n'));
    EXPECT_EQ(std::string(p.Info.Date), std::string(31, '9'));
    EXPECT_EQ(p.Info.InformForm, NoInformForm);
    // An instance built from the identity alone answers -1 here.
    EXPECT_EQ(p.GetMaxChild(nullptr), -1);
}
