/*
 * Writes the device tree as nested "Node" elements and walks one level of such elements when a
 * project is read. WriteSystemXml calls itself for containers only, so other nodes end a branch.
 * ForEachSystemNode does not descend by itself: its load callback has to handle the nested
 * elements, and can take an element's identity from ReadSystemNodeIds and SystemNodeFile.
 */
#include "SystemXml.h"

#include "DevAddRules.h"
#include "PinzVqx.h"
#include "Tracedaq.h"

#include <exception>
#include <filesystem>
#include <new>

namespace vqx::host {

namespace {

// Hands back the new element and its still empty "Property" for the caller to fill. An instance
// without a parent gets PID -1.
void AppendNode(pugi::xml_node element, TPinzVqx* instance, pugi::xml_node& node, pugi::xml_node& property)
{
    node = element.append_child("Node");
    node.append_attribute("ID") = std::to_string(instance->Info.Type).c_str();
    node.append_attribute("PID") =
        std::to_string(instance->Parent ? instance->Parent->Info.DynamicID : -1).c_str();
    node.append_attribute("DID") = std::to_string(instance->Info.DynamicID).c_str();
    property = node.append_child("Property");
}

int NumberOr(pugi::xml_attribute a, int fallback)
{
    int v = 0;
    return a && ParseWholeNumber(a.value(), v) ? v : fallback;
}

}  // namespace

void WriteSystemXml(pugi::xml_node element, const TSystemTreeView& tree, void* start)
{
    TPinzVqx* lastWritten = nullptr;
    for (void* child : tree.Children(start)) {
        TPinzVqx* instance = tree.Instance(child);
        if (!instance)
            continue;
        pugi::xml_node node, property;
        if (instance->Info.NodeClass == 1) {
            AppendNode(element, instance, node, property);
            instance->WriteConfig(property);
            // Passing node, not element, is what nests the children. The nested call starts with
            // its own empty lastWritten.
            WriteSystemXml(node, tree, child);
            continue;
        }
        // Only the last instance written is compared: handles with instances A, A, B, A give three
        // elements, A, B and A. A container in between does not reset it.
        if (instance == lastWritten)
            continue;
        lastWritten = instance;
        AppendNode(element, instance, node, property);
        const std::string file = tree.DescriptionFile(child);
        if (!file.empty())
            property.append_attribute("File") = std::filesystem::path(file).filename().string().c_str();
        instance->WriteConfig(property);
    }
}

TSystemNodeIds ReadSystemNodeIds(pugi::xml_node node)
{
    TSystemNodeIds ids;
    ids.Type = NumberOr(node.attribute("ID"), -1);
    ids.ParentId = NumberOr(node.attribute("PID"), 0);
    ids.DynamicId = NumberOr(node.attribute("DID"), 0);
    return ids;
}

std::string SystemNodeFile(pugi::xml_node node)
{
    return node.child("Property").attribute("File").value();
}

int ForEachSystemNode(pugi::xml_node parent, const std::function<void(pugi::xml_node)>& load,
                      TNodeRefusals* refused)
{
    int loaded = 0;
    for (pugi::xml_node child : parent.children("Node")) {
        try {
            load(child);
            ++loaded;
        } catch (const std::bad_alloc&) {
            TRACE_PLACE("TfrmMySystem::LoadNode", "FormMySystem");
            TraceMessage(2, "Node %s not loaded: out of memory", child.attribute("DID").value());
            if (!refused)
                continue;
            // Building the line needs memory itself and may fail too; the element is then counted
            // in Unnamed, which keeps Count() complete.
            try {
                const std::string file = SystemNodeFile(child);
                refused->Lines.push_back(std::string("Device tree node ") + child.attribute("DID").value() +
                                         (file.empty() ? std::string() : " (" + file + ")") +
                                         " could not be opened: out of memory");
            } catch (...) {
                ++refused->Unnamed;
            }
        } catch (const std::exception& e) {
            TRACE_PLACE("TfrmMySystem::LoadNode", "FormMySystem");
            TraceMessage(2, "Node %s not loaded: %s", child.attribute("DID").value(), e.what());
        } catch (...) {
            TRACE_PLACE("TfrmMySystem::LoadNode", "FormMySystem");
            TraceMessage(2, "Node %s not loaded", child.attribute("DID").value());
        }
    }
    return loaded;
}

}  // namespace vqx::host
