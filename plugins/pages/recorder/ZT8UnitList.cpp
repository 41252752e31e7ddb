/*
 * Keeps the user glyph list as an XML document and a vector side by side. Load fills both; Save
 * looks the code up with Find, changes the document and the vector together and writes the whole
 * document. Each vector entry holds node handles into m_doc, so the entries' nodes are good only
 * until the next Load.
 */
#include "ZT8UnitCatalogue.h"

#include "XmlSaveWhole.h"

#include <cstdio>
#include <filesystem>

namespace recorder {

std::string UnitCode(int classIndex, int unitIndex)
{
    char text[16];
    std::snprintf(text, sizeof text, "%2.2d%2.2d", classIndex, unitIndex);
    return text;
}

TUserUnitList::TState TUserUnitList::Load(const std::string& path)
{
    m_path = path;
    m_error.clear();
    m_units.clear();
    m_doc.reset();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // Save appends under the root element, so an empty document gets one here.
        m_doc.append_child("UserUnits");
        return m_state = TState::Missing;
    }
    const pugi::xml_parse_result result = m_doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_cdata);
    if (!result || !m_doc.document_element()) {
        m_error = result ? std::string("no root element") : std::string(result.description());
        return m_state = TState::Malformed;
    }
    // Every element under the root is an entry, whatever its name; other nodes are not.
    for (pugi::xml_node node : m_doc.document_element().children()) {
        if (node.type() != pugi::node_element)
            continue;
        TUserUnit unit;
        unit.Code = node.attribute("Code").value();
        unit.Node = node;
        // An element without children gives a null node, whose value reads as empty text; Save
        // then adds the CDATA node.
        unit.ImageNode = node.first_child();
        unit.Image = unit.ImageNode.value();
        m_units.push_back(unit);
    }
    return m_state = TState::Loaded;
}

int TUserUnitList::Find(const std::string& code) const
{
    for (size_t i = 0; i < m_units.size(); ++i)
        if (m_units[i].Code == code)
            return int(i);
    return -1;
}

int TUserUnitList::Save(const std::string& code, const std::string& base64)
{
    // Refusing here keeps a file that could not be parsed from being overwritten.
    if (m_state == TState::Malformed || m_path.empty())
        return -1;
    int index = Find(code);
    if (index >= 0) {
        TUserUnit& unit = m_units[size_t(index)];
        if (!unit.ImageNode)
            unit.ImageNode = unit.Node.append_child(pugi::node_cdata);
        unit.ImageNode.set_value(base64.c_str());
        unit.Image = base64;
    } else {
        pugi::xml_node node = m_doc.document_element().append_child("Unit");
        node.append_attribute("Code").set_value(code.c_str());
        pugi::xml_node data = node.append_child(pugi::node_cdata);
        data.set_value(base64.c_str());
        m_units.push_back({node.attribute("Code").value(), base64, node, data});
        index = int(m_units.size()) - 1;
    }
    std::error_code ec;
    // A failure here is not reported on its own; the write below decides the result.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    std::string why;
    if (!vqx::SaveXmlWhole(m_doc, m_path, &why)) {
        m_error = "cannot write " + m_path + " : " + why;
        return -1;
    }
    // After the first save of a missing file the list counts as loaded.
    m_state = TState::Loaded;
    return index;
}

}  // namespace recorder
