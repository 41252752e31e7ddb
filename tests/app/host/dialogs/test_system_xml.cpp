/*
 * Checks how the device tree is written to XML and read back. On the writing side, Tree plays the
 * tree view over plain nodes, SettingPinz supplies a setting of its own for each instance, and
 * WriteSystemXml nests a Node element for each instance it writes. On the reading side,
 * ForEachSystemNode hands the Node children of one element to a callback, which gets their ids
 * from ReadSystemNodeIds and goes deeper by calling it again. A callback that throws costs only
 * its own element, and the last test joins both sides.
 */
#include "PinzVqx.h"
#include "SystemXml.h"

#include <gtest/gtest.h>

#include <new>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace vqx::host;

namespace {

// An instance of a given type that writes one setting of its own.
class SettingPinz : public TPinzVqx {
public:
    SettingPinz(const TPinzLibraryInfo& lib, TPinzVqx* parent, int id, int setting)
        : TPinzVqx(lib, nullptr, parent, nullptr), Setting(setting)
    {
        // Written as DID for the instance itself and as PID for the instances below it.
        Info.DynamicID = id;
    }
    // Writes under the node it is handed, which the tests find again as "Own" inside the Property
    // element.
    void WriteConfig(TXmlNode node) override { node.append_child("Own").append_attribute("Setting") = Setting; }
    int Setting;
};

// A device tree made of plain nodes.
struct Node {
    // Stays null for an element that could not be created.
    TPinzVqx* Instance = nullptr;
    std::string File;
    std::vector<Node*> Children;
};

// Node handles are void pointers to Node, and a null handle means the invisible root. Nodes,
// libraries and instances are held by pointer, so addresses given out stay valid while the vectors
// grow.
class Tree : public TSystemTreeView {
public:
    Node Root;
    std::vector<std::unique_ptr<Node>> Nodes;
    std::vector<std::unique_ptr<TPinzLibraryInfo>> Libraries;
    // Declared after Libraries so that it is destroyed first: the instances go before the library
    // infos they were built from.
    std::vector<std::unique_ptr<SettingPinz>> Instances;

    SettingPinz* Make(int type, TPinzVqx* parent, int id, int setting = 0)
    {
        Libraries.push_back(std::make_unique<TPinzLibraryInfo>(TPinzLibraryInfo{.Type = type, .Name = "fake"}));
        Instances.push_back(std::make_unique<SettingPinz>(*Libraries.back(), parent, id, setting));
        return Instances.back().get();
    }
    // Without a parent the node goes to the top level. The tree owns it, and the caller gets a
    // plain pointer to hang further nodes on.
    Node* Add(Node* parent, TPinzVqx* instance, std::string file = {})
    {
        Nodes.push_back(std::make_unique<Node>(Node{instance, std::move(file), {}}));
        (parent ? parent : &Root)->Children.push_back(Nodes.back().get());
        return Nodes.back().get();
    }

    std::vector<void*> Children(void* node) const override
    {
        const Node* n = node ? static_cast<const Node*>(node) : &Root;
        return {n->Children.begin(), n->Children.end()};
    }
    TPinzVqx* Instance(void* node) const override { return static_cast<Node*>(node)->Instance; }
    std::string DescriptionFile(void* node) const override { return static_cast<Node*>(node)->File; }
};

// "ID/PID/DID" of every "Node" in document order, nesting shown by brackets.
std::string Shape(pugi::xml_node element)
{
    // A device below a port reads "[0/-1/0[8/0/2]]". A missing attribute gives an empty field, so
    // it shows up as a difference too.
    std::string out;
    for (pugi::xml_node n : element.children("Node")) {
        out += "[" + std::string(n.attribute("ID").value()) + "/" + n.attribute("PID").value() + "/" +
               n.attribute("DID").value();
        out += Shape(n);
        out += "]";
    }
    return out;
}

}  // namespace

TEST(SystemWrite, ModbusChainIsNestedAndTheDeviceWrittenOnce)
{
    Tree t;
    SettingPinz* port = t.Make(PT_SERIAL, nullptr, 0, 11);
    SettingPinz* master = t.Make(PT_MODBUS_MASTER, port, 1, 12);
    SettingPinz* device = t.Make(PT_MODBUS_DEVICE, master, 2, 13);
    Node* nPort = t.Add(nullptr, port);
    Node* nMaster = t.Add(nPort, master);
    Node* dev1 = t.Add(nMaster, device, "/opt/vqx/Device/meter.dev");
    Node* dev2 = t.Add(nMaster, device, "/opt/vqx/Device/other.dev");
    // Gives the first device node two units and the second one unit.
    for (Node* d : {dev1, dev1, dev2})
        t.Add(d, device);  // units share the device's instance and are never written by the tree
    t.Add(nullptr, t.Make(PT_SERIAL, nullptr, 4, 14));

    pugi::xml_document doc;
    pugi::xml_node system = doc.append_child("System");
    WriteSystemXml(system, t, nullptr);

    // The port has no parent and so PID -1, the master names the port's 0 and the device the
    // master's 1. The second device node shares its instance with the first and is left out, as
    // are the units.
    EXPECT_EQ(Shape(system), "[0/-1/0[2/0/1[8/1/2]]][0/-1/4]");
    pugi::xml_node dev = system.child("Node").child("Node").child("Node");
    // The settings come before nested nodes inside an element.
    EXPECT_STREQ(dev.first_child().name(), "Property");
    // Only the file name is written, without its directory.
    EXPECT_STREQ(dev.child("Property").attribute("File").value(), "meter.dev");
    EXPECT_EQ(dev.child("Property").child("Own").attribute("Setting").as_int(), 13);
    EXPECT_FALSE(dev.child("Node"));

    pugi::xml_node lonePort = system.child("Node").next_sibling("Node");
    // The one child is Property: a port with nothing below it gets no nested Node, and without a
    // description file no File attribute.
    EXPECT_EQ(std::distance(lonePort.children().begin(), lonePort.children().end()), 1);
    EXPECT_FALSE(lonePort.child("Property").attribute("File"));
    EXPECT_EQ(lonePort.child("Property").child("Own").attribute("Setting").as_int(), 14);
}

TEST(SystemWrite, StartNodeAndNodesWithoutInstance)
{
    Tree t;
    SettingPinz* port = t.Make(PT_TCPIP, nullptr, 5);
    Node* nPort = t.Add(nullptr, port);
    t.Add(nPort, nullptr);  // an element that could not be created is not written
    t.Add(nPort, t.Make(PT_MODBUS_MASTER, port, 6));

    pugi::xml_document doc;
    pugi::xml_node under = doc.append_child("Under");
    // Writing from a start node covers what is below it, not the node itself. The PID is still 5,
    // as it comes from the parent instance and not from the XML above.
    WriteSystemXml(under, t, nPort);
    EXPECT_EQ(Shape(under), "[2/5/6]");
}

// An attribute that is missing, empty or not wholly a number falls back to its default: -1 for the
// type, 0 for the two others. "3a" therefore gives 0 and not 3.
TEST(SystemRead, IdsWithTheirDefaults)
{
    struct Case {
        const char* xml;
        TSystemNodeIds ids;
    } cases[] = {
        {R"(<Node ID="8" PID="1" DID="2"/>)", {8, 1, 2}},
        {R"(<Node ID="0" PID="-1" DID="0"/>)", {0, -1, 0}},
        {R"(<Node/>)", {-1, 0, 0}},
        {R"(<Node ID="x" PID="" DID="3a"/>)", {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        const TSystemNodeIds ids = ReadSystemNodeIds(doc.child("Node"));
        EXPECT_EQ(ids.Type, c.ids.Type) << c.xml;
        EXPECT_EQ(ids.ParentId, c.ids.ParentId) << c.xml;
        EXPECT_EQ(ids.DynamicId, c.ids.DynamicId) << c.xml;
    }
}

TEST(SystemRead, EveryNodeElementInOrderAndAFailureStaysWithItsElement)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<System>
        <Node DID="0"><Property File="a.dev"/></Node>
        <Other DID="9"/>
        <Node DID="1"/>
        <Node DID="2"><Property/></Node>
    </System>)"));
    std::vector<int> seen;
    const int loaded = ForEachSystemNode(doc.child("System"), [&](pugi::xml_node n) {
        const int id = ReadSystemNodeIds(n).DynamicId;
        // Noted before the throw, so the list holds every element visited, including the one that
        // fails.
        seen.push_back(id);
        if (!n.child("Property"))
            throw std::runtime_error("no Property");
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    // Elements 0 and 2 count as loaded. Element 1 threw, and the walk went on behind it; Other is
    // never handed over.
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(SystemNodeFile(doc.child("System").child("Node")), "a.dev");
    // The last element has a Property without a File attribute, which reads as an empty name.
    EXPECT_EQ(SystemNodeFile(doc.child("System").last_child()), "");
}

// An element that runs out of memory is left out like any failing one, and it is also named in
// the refusals, since the project then lacks it; other failures are not.
TEST(SystemRead, AnElementThatRunsOutOfMemoryIsNamedInTheRefusals)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<System>
        <Node DID="0"/>
        <Node DID="1"><Property File="DemoMeter.dev"/></Node>
        <Node DID="2"/>
        <Node DID="3"/>
    </System>)"));
    // Collects one line for each element lost to std::bad_alloc. The runtime_error of element 2
    // skips that element too but leaves no line, so one of four is loaded and two are named.
    TNodeRefusals refused;
    const int loaded = ForEachSystemNode(
        doc.child("System"),
        [&](pugi::xml_node n) {
            const int id = ReadSystemNodeIds(n).DynamicId;
            if (id == 1 || id == 3)
                throw std::bad_alloc();
            if (id == 2)
                throw std::runtime_error("no Property");
        },
        &refused);
    EXPECT_EQ(loaded, 1);
    // The file name stands in brackets only when the element has one, as node 1 does and node 3
    // does not.
    EXPECT_EQ(refused.Lines, (std::vector<std::string>{
                                 "Device tree node 1 (DemoMeter.dev) could not be opened: out of memory",
                                 "Device tree node 3 could not be opened: out of memory"}));
    EXPECT_EQ(refused.Count(), 2);
}

TEST(SystemRead, WrittenTreeReadsBackTheSameIds)
{
    Tree t;
    SettingPinz* port = t.Make(PT_SERIAL, nullptr, 0);
    SettingPinz* master = t.Make(PT_MODBUS_MASTER, port, 1);
    t.Add(t.Add(t.Add(nullptr, port), master), t.Make(PT_MODBUS_DEVICE, master, 2), "x/meter.dev");
    pugi::xml_document doc;
    WriteSystemXml(doc.append_child("System"), t, nullptr);
    // Goes through text instead of reusing the document, so the ids have to survive being saved
    // and parsed.
    std::ostringstream saved;
    doc.save(saved);

    pugi::xml_document again;
    ASSERT_TRUE(again.load_string(saved.str().c_str()));
    std::vector<std::string> ids;
    // A named std::function captured by reference, because the callback passes itself on for the
    // elements below. Each id is noted before going deeper, so parents come before their children.
    std::function<void(pugi::xml_node)> load = [&](pugi::xml_node n) {
        const TSystemNodeIds i = ReadSystemNodeIds(n);
        ids.push_back(std::to_string(i.Type) + "/" + std::to_string(i.ParentId) + "/" + std::to_string(i.DynamicId));
        ForEachSystemNode(n, load);
    };
    ForEachSystemNode(again.child("System"), load);
    EXPECT_EQ(ids, (std::vector<std::string>{"0/-1/0", "2/0/1", "8/1/2"}));
}
