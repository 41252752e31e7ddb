#pragma once
// The "System" element of a project: one "Node" per plug-in instance of the device tree, with
// its type id, its parent's and its own dynamic id and the instance's own settings in
// "Property". Written and read over an abstract view of the tree so the rules stand alone.
#include <pugixml.hpp>

#include <functional>
#include <string>
#include <vector>

class TPinzVqx;

namespace vqx::host {

// What the writer sees of the device tree. A node is an opaque handle; null is the root.
class TSystemTreeView {
public:
    virtual ~TSystemTreeView() = default;
    virtual std::vector<void*> Children(void* node) const = 0;
    virtual TPinzVqx* Instance(void* node) const = 0;
    // Path of the node's description file when the description is to be named in the project
    // (it has one and its "IsDevXML" is 0); empty otherwise.
    virtual std::string DescriptionFile(void* node) const = 0;
};

// Writes the children of start (of the root when null) into element. Containers nest their
// subtree; nodes that share the instance of the last non-container node written at the same
// level make no element of their own; nodes without an instance are not written.
void WriteSystemXml(pugi::xml_node element, const TSystemTreeView& tree, void* start);

// The identity of one "Node" element; numbers that are not numbers give -1, 0 and 0.
struct TSystemNodeIds {
    int Type = -1;
    int ParentId = 0;
    int DynamicId = 0;
};
TSystemNodeIds ReadSystemNodeIds(pugi::xml_node node);

// The "File" attribute of the node's "Property" (a bare file name), or empty.
std::string SystemNodeFile(pugi::xml_node node);

// The elements a load left out: a line each naming it, and a count of those whose line could not
// be made either; NotInstalled of them (lines included) had no installed plug-in to read them.
struct TNodeRefusals {
    std::vector<std::string> Lines;
    int Unnamed = 0;
    int NotInstalled = 0;
    int Count() const { return int(Lines.size()) + Unnamed; }
};

// What a project load left out, by cause: the project then holds less than its file.
struct TLoadShortfall {
    int OutOfMemory = 0;
    int NotInstalled = 0;  // elements that no installed plug-in reads
    std::string NotLoaded;  // when plug-in libraries could not be loaded: which, and the loader's why
    TLoadShortfall& operator+=(const TLoadShortfall& o)
    {
        OutOfMemory += o.OutOfMemory;
        NotInstalled += o.NotInstalled;
        if (NotLoaded.empty())
            NotLoaded = o.NotLoaded;
        return *this;
    }
};

// Calls load for every child element of parent named "Node", in document order. An exception
// from one element ends that element (and its nested elements) with a trace line, and the next
// sibling is read; one for want of memory also goes into refused, when given, since the project
// then lacks that element. Answers the number of elements loaded without an exception.
int ForEachSystemNode(pugi::xml_node parent, const std::function<void(pugi::xml_node)>& load,
                      TNodeRefusals* refused = nullptr);

}  // namespace vqx::host
