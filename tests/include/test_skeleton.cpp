// The plug-in skeleton of the SDK as a plug-in sees it: header rows, the settings table, the
// language section, the common sub-commands, read-event registrations and the receive stamp.
#include "CommTestSupport.h"
#include "PinzRxData.h"
#include "HostTree.h"
#include "PinzVqx.h"

#include <QApplication>
#include <QDateTime>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// This binary's traces go to a socket of its own that nobody reads, so that they never crowd
// out the trace catchers of the tests that run beside it.
const bool kOwnTraceSocket = [] {
    // The process id keeps the name apart from that of any other test process running at the same
    // time.
    const std::string name = "vqx-quiet-traces." + std::to_string(getpid());
    // The last argument, 1, overwrites a value inherited from the environment. The lambda runs
    // while the globals are initialised, so the variable is set before any test starts.
    return setenv("VQX_TRACE_SOCKET", name.c_str(), 1) == 0;
}();

// A plug-in with one row of each setting kind.
class SkeletonEntry : public ClsInterfaceBase {
public:
    // These numbers must follow the order of the AddOwnRow calls in InitInformForm, because the
    // settings table, the language hook and the tests address rows by them.
    enum : int { ROW_MODE = ROW_FIRST_OWN, ROW_LIMIT, ROW_LATE, ROW_CUSTOM };
    int Calls = 0;
    std::vector<int> Received;

    // The flags pick which common sub-commands the base class answers. PD_GET_TIME_COUNTER is not
    // covered by them, and the language test relies on getting no data back for it.
    SkeletonEntry() { CommonCommands = pcLanguage | pcCaption | pcState | pcPropertyGrid; }
    void InitInformForm() override
    {
        BuildHeaderRows("Skeleton");
        // The trailing 1 selects "B" at the start. It differs from the default 2 ("C") in the
        // settings table, so a test can tell an untouched row from one that fell back to its
        // default.
        AddOwnRow(pkList, "Mode", "", {"A", "B", "C"}, 1);
        AddOwnRow(pkEdit, "Limit", "10");
        AddOwnRow(pkEdit, "Late", "kept");
        AddOwnRow(pkEdit, "Custom", "x");
    }
    std::vector<TPinzSetting> Settings() const override
    {
        // The element name comes first, then the row and the kind. For Mode, 2 is the entry taken
        // when the stored number is unusable. The final true on Late keeps the present text when
        // the element is absent, whereas Limit without its element becomes empty.
        return {{"Mode", ROW_MODE, skSelection, 2},
                {"Limit", ROW_LIMIT, skValue},
                {"Late", ROW_LATE, skValue, 0, true},
                {"Custom", ROW_CUSTOM, skCustom}};
    }
    std::string WriteSetting(const TPinzSetting& s) const override
    {
        // The custom kind wraps the row text in angle brackets, so "x" is stored as "<x>", which
        // pugixml escapes in a file. Other kinds go to the base class.
        return s.Kind == skCustom ? "<" + std::string(Row(s.Row)->Value) + ">" : ClsInterfaceBase::WriteSetting(s);
    }
    void ReadSetting(const TPinzSetting& s, TXmlNode e) override
    {
        if (s.Kind != skCustom)
            return ClsInterfaceBase::ReadSetting(s, e);
        std::string t = e.text().get();
        // Strips the brackets that WriteSetting added: "<y>" has three characters, so substr(1, 1)
        // gives "y". The size check comes first because size() is unsigned and subtracting 2 from
        // a shorter text would wrap. An absent element reads as "" and so empties the row.
        Row(s.Row)->SetValue(t.size() > 2 ? t.substr(1, t.size() - 2) : "");
    }
    std::string NodeCaption() override { return Row(ROW_MODE)->SelectedItem(); }
    int LanguageTextCount() const override { return 6; }
    void OnLanguage() override
    {
        // Texts 0 to 5 are the captions of the five header rows and Mode, and the three entries of
        // Mode start at text 6. A section that ends earlier leaves the remaining rows as they
        // were.
        ApplyRowCaptions(ROW_GENERAL, ROW_MODE, 0);
        ApplyRowEntries(ROW_MODE, 6, 3);
    }
    // Returning pcrChanged lets a caller of PropertyChange see that the answer came from this
    // hook, and Calls confirms how often it ran.
    TPropChangeResult OwnPropertyChange(TPropValue*, int, TPropChangeType, void*) override
    {
        ++Calls;
        return pcrChanged;
    }
    // Keeps just the length, which is enough to show how many times a registered event was
    // delivered and with which call.
    void OnRead(void*, int, int length, const void*) { Received.push_back(length); }
};

ClsInterfaceBase* MakeEntry() { return new SkeletonEntry; }

// The type number selects the language section, here "_0", and MakeEntry is how the shell obtains
// its entry object.
const TPinzLibraryInfo kLibrary{PT_SERIAL, "Skeleton", "1.0", "Skeleton test", "Skeleton", "2026.01.01", &MakeEntry};

// Pinz is the owner; Entry is a borrowed pointer that dies with it. It is fetched after
// InitInformForm, and the static_cast holds because kLibrary's factory makes nothing but
// SkeletonEntry.
struct Instance {
    std::unique_ptr<TPinzVqx> Pinz;
    SkeletonEntry* Entry;
    Instance() : Pinz(new TPinzVqx(kLibrary, qApp, nullptr, nullptr))
    {
        Pinz->InitInformForm(nullptr);
        Entry = static_cast<SkeletonEntry*>(Pinz->Entry());
    }
    TPropValue* Row(int i) const { return Entry->Row(i); }
};

// Flattens the child elements in document order, so a wrong order or a duplicate shows up in one
// string comparison. Attributes are left out.
std::string Children(pugi::xml_node node)
{
    std::string out;
    for (pugi::xml_node c : node.children())
        out += std::string(c.name()) + "=" + c.text().get() + ";";
    return out;
}

// Data carries the input and, after the call, the answer, so the request is returned by value for
// the caller to inspect. The parameter block points at a local and is valid just for the duration
// of SendParam.
TPinDevice Send(TPinzVqx* p, int cmd, void* data = nullptr, intptr_t arg1 = 0)
{
    TPinDevice d(cmd, arg1, 0, "", 0, data);
    TPinzSendParam param;
    param.Code = SP_PIN_DEVICE;
    param.Data = &d;
    p->SendParam(&param);
    return d;
}

}  // namespace

TEST(Skeleton, HeaderRowsAboutAndTheOwnRowHook)
{
    Instance in;
    // Five header rows plus the four own rows.
    ASSERT_EQ(in.Pinz->PropList->Count, 9);
    EXPECT_TRUE(in.Row(ROW_GENERAL)->Expanded);
    EXPECT_STREQ(in.Row(ROW_NAME)->Value, "Skeleton");
    EXPECT_FALSE(in.Row(ROW_ID)->Enabled);
    EXPECT_EQ(in.Row(SkeletonEntry::ROW_MODE)->Category, 1);
    EXPECT_EQ(in.Entry->PropertyChange(in.Row(ROW_ABOUT), ROW_ABOUT, pctButton, nullptr), pcrShowInform);
    EXPECT_EQ(in.Entry->PropertyChange(in.Row(ROW_ABOUT), ROW_ABOUT, pctEdit, nullptr), pcrOk);
    EXPECT_EQ(in.Entry->Calls, 0) << "About never reaches the plug-in's hook";
    // Name is a header row too, yet its change does reach the hook, unlike that of About.
    EXPECT_EQ(in.Entry->PropertyChange(in.Row(ROW_NAME), ROW_NAME, pctEdit, nullptr), pcrChanged);
    EXPECT_EQ(in.Entry->Calls, 1);
    in.Pinz->SetDynamicID(17);
    EXPECT_STREQ(in.Row(ROW_ID)->Value, "17");
}

TEST(Skeleton, SettingsAreWrittenOnceInTableOrderAndReadByKind)
{
    Instance in;
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Property");
    node.append_attribute("File") = "kept.dev";
    // An element from an earlier save, unknown to the settings table, has to be gone after
    // writing.
    node.append_child("Stale").text().set("1");
    in.Pinz->WriteConfig(node);
    in.Pinz->WriteConfig(node);
    EXPECT_EQ(Children(node), "Mode=1;Limit=10;Late=kept;Custom=<x>;");
    EXPECT_STREQ(node.attribute("File").value(), "kept.dev") << "attributes are not settings";

    // A new instance holds B, "10", "kept" and "x", so each expected value shows whether reading
    // replaced the row, emptied it or left it alone.
    struct Case {
        const char* xml;
        const char* mode;  // selected entry after reading
        const char* limit;
        const char* late;
        const char* custom;
    } cases[] = {
        {"<P><Mode>0</Mode><Limit>5</Limit><Late>new</Late><Custom>&lt;y&gt;</Custom></P>", "A", "5", "new", "y"},
        {"<P><Mode>9</Mode></P>", "C", "", "kept", ""},        // no entry 9: the default; Late stays
        {"<P><Mode>x</Mode><Limit/></P>", "C", "", "kept", ""},  // not a number: the default
        {"<P><Custom>&lt;z&gt;</Custom><Mode>2</Mode></P>", "C", "", "kept", "z"},  // any order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Instance fresh;
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(c.xml));
        fresh.Pinz->ReadConfig(d.first_child(), prtDeviceTree);
        EXPECT_EQ(fresh.Row(SkeletonEntry::ROW_MODE)->SelectedItem(), c.mode);
        EXPECT_STREQ(fresh.Row(SkeletonEntry::ROW_LIMIT)->Value, c.limit);
        EXPECT_EQ(fresh.Row(SkeletonEntry::ROW_LIMIT)->ItemIndex, -1);
        EXPECT_STREQ(fresh.Row(SkeletonEntry::ROW_LATE)->Value, c.late);
        EXPECT_STREQ(fresh.Row(SkeletonEntry::ROW_CUSTOM)->Value, c.custom);
    }

    // An element without settings gets the present rows, unless the plug-in says otherwise.
    for (bool writes : {true, false}) {
        Instance fresh;
        fresh.Entry->EmptyElementWritesDefaults = writes;
        pugi::xml_document d;
        pugi::xml_node empty = d.append_child("P");
        fresh.Pinz->ReadConfig(empty, prtDeviceTree);
        // The written Mode is 1, the row's current selection, not the table's default of 2.
        EXPECT_EQ(Children(empty), writes ? "Mode=1;Limit=10;Late=kept;Custom=<x>;" : "");
    }
}

TEST(Skeleton, LanguageSectionOfTheTypeAndTheCommonSubCommands)
{
    Instance in;
    pugi::xml_document doc;
    // The texts share one element name, so their position counts. The empty third element still
    // takes index 2, which keeps "Kennung" at index 3, the ID row.
    ASSERT_TRUE(doc.load_string("<DevicePin><_1><t>wrong</t></_1>"
                                "<_0><t>Allgemein</t><t>Name2</t><t/><t>Kennung</t></_0></DevicePin>"));
    pugi::xml_node language = doc.first_child();
    Send(in.Pinz.get(), PD_SET_LANGUAGE, &language);
    EXPECT_EQ(in.Entry->Texts.Count, 4);
    EXPECT_STREQ(in.Row(ROW_GENERAL)->Name, "Allgemein");
    EXPECT_STREQ(in.Row(ROW_ABOUT)->Name, "") << "a text that is there, even empty, is applied";
    EXPECT_STREQ(in.Row(ROW_ID)->Name, "Kennung");
    EXPECT_STREQ(in.Row(ROW_CONFIG)->Name, "Config") << "the section is short: the built-in text stays";
    EXPECT_EQ(*in.Row(SkeletonEntry::ROW_MODE)->Items, (TStrings{"A", "B", "C"}));
    EXPECT_EQ(in.Entry->Text(3, "-"), "Kennung");
    // Four texts fill indices 0 to 3, so index 4 returns the fallback.
    EXPECT_EQ(in.Entry->Text(4, "-"), "-");

    const TPinDevice caption = Send(in.Pinz.get(), PD_GET_CAPTION);
    ASSERT_NE(caption.Data, nullptr);
    EXPECT_EQ(*static_cast<std::string*>(caption.Data), "B");
    struct TTree final : IHostTree {
        void RepaintAll() override {}
        void RepaintNode(intptr_t) override {}
        TLinkData* NodeLink(intptr_t) const override { return nullptr; }
        intptr_t AddChildNode(intptr_t, TLinkData*) override { return 0; }
        void Expand(intptr_t) override {}
        void ClearSelection() override {}
        void Select(intptr_t) override {}
        intptr_t SelectedNode() const override { return 0; }
        void SelectionChanged(intptr_t) override {}
    } tree;
    // The cast to IHostTree* comes before the conversion to void*, since the receiver can only
    // cast back to the exact type that was passed. The reply then replaces the tree pointer in
    // Data with the address of State.
    const TPinDevice state = Send(in.Pinz.get(), PD_GET_STATE, static_cast<IHostTree*>(&tree));
    EXPECT_EQ(state.Data, &in.Entry->State);
    EXPECT_EQ(in.Entry->HostTree, &tree);
    QWidget grid;
    // The grid travels as an integer in the first argument, not in Data.
    Send(in.Pinz.get(), PD_SET_PROPERTY_GRID, nullptr, reinterpret_cast<intptr_t>(&grid));
    Send(in.Pinz.get(), PD_SET_PROPERTY_GRID, nullptr, 0);
    EXPECT_EQ(in.Entry->HostGrid, &grid) << "a null grid is ignored";
    // Not named in CommonCommands: left unanswered.
    EXPECT_EQ(Send(in.Pinz.get(), PD_GET_TIME_COUNTER).Data, nullptr);
}

// A registration on another instance goes with the entry object that made it, also when the
// other instance went first.
TEST(Skeleton, ReadEventRegistrationsGoWithTheirEntryObject)
{
    for (bool targetFirst : {false, true}) {
        SCOPED_TRACE(targetFirst ? "target freed first" : "registrant freed first");
        // Separate heap objects allow either side to be freed first.
        auto target = std::make_unique<Instance>();
        auto child = std::make_unique<Instance>();
        const DoNotifyUpdate ev = DoNotifyUpdate::Of<&SkeletonEntry::OnRead>(child->Entry);
        child->Entry->AddReadEventOn(target->Pinz.get(), ev);
        // Registering the same event twice on one target counts once, so the call below is
        // delivered a single time.
        child->Entry->AddReadEventOn(target->Pinz.get(), ev);
        EXPECT_EQ(target->Entry->ReadEvents.Count(), 1);
        target->Entry->ReadEvents.Call(target->Pinz.get(), 0, 11, nullptr);
        EXPECT_EQ(child->Entry->Received, std::vector<int>{11});
        if (targetFirst) {
            target.reset();
            child.reset();  // must not touch the freed target
        } else {
            child.reset();
            EXPECT_EQ(target->Entry->ReadEvents.Count(), 0);
        }
    }
}

TEST(Skeleton, ReceivedBytesCarryOneStampOfTheLocalClock)
{
    const unsigned char bytes[] = {0x10, 0x20, 0x30};
    std::vector<TPinzRxData> records;
    // The result is 11 for each input byte, not the number of records: 3 bytes give 33.
    EXPECT_EQ(StampRxBytes(bytes, 3, records), 33);
    ASSERT_EQ(records.size(), 3u);
    const double stamp = records[0].Time;  // a copy: the record is packed
    for (size_t i = 0; i < 3; ++i) {
        // EXPECT_EQ binds its arguments by reference, which a field of a packed record may not
        // allow because of its alignment, hence the local copy.
        const double time = records[i].Time;
        EXPECT_EQ(records[i].Value, bytes[i]);
        EXPECT_EQ(time, stamp);
        EXPECT_EQ(records[i].Reserved1, 0);
        EXPECT_EQ(records[i].Reserved2, 0);
    }
    // Days since 1899-12-30, in local time.
    const QDateTime now = QDateTime::currentDateTime();
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. The offset turns UTC into local
    // time: nine hours ahead is 32400 seconds, which adds 0.375 days.
    const double expected = 25569.0 + (now.toMSecsSinceEpoch() + now.offsetFromUtc() * 1000.0) / 86400000.0;
    // Two seconds of tolerance, expressed in days, cover the time between stamping and reading the
    // clock here.
    EXPECT_NEAR(stamp, expected, 2.0 / 86400.0);
    // The vector still holds three records at this point, so an empty input must clear it as well
    // as return 0.
    EXPECT_EQ(StampRxBytes(bytes, 0, records), 0);
    EXPECT_TRUE(records.empty());
}
