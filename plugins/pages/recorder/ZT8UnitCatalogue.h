#pragma once
// Unit classes of the first recorder family and the user glyph list kept beside the program.
#include <pugixml.hpp>

#include <array>
#include <string>
#include <vector>

namespace recorder {

struct TUnitClass {
    const char* Name;
    const char* const* Units;
    int Count;
};

constexpr int kUnitClassCount = 44;
const std::array<TUnitClass, kUnitClassCount>& UnitCatalogue();

// "%2.2d%2.2d" of class and unit: the code the glyph travels with and the list's key.
std::string UnitCode(int classIndex, int unitIndex);

// One glyph of the list: its code and the Base64 text of its bitmap file.
struct TUserUnit {
    std::string Code;
    std::string Image;
    pugi::xml_node Node;
    pugi::xml_node ImageNode;
};

// "Plugin/Prop/ZT8Unit.xml": "Unit" elements with a "Code" attribute and a CDATA child.
class TUserUnitList {
public:
    enum class TState { Missing, Loaded, Malformed };

    // A missing file gives an empty list that the first save creates; a malformed one is kept
    // as it is and refuses saves.
    TState Load(const std::string& path);
    TState State() const { return m_state; }
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    const std::vector<TUserUnit>& Units() const { return m_units; }
    // The first entry in file order with the code, or -1.
    int Find(const std::string& code) const;
    // Replaces the text of the code's entry or appends one, and writes the file; the index of
    // the entry, or -1 when nothing was written.
    int Save(const std::string& code, const std::string& base64);

private:
    std::string m_path;
    std::string m_error;
    TState m_state = TState::Missing;
    pugi::xml_document m_doc;
    std::vector<TUserUnit> m_units;
};

}  // namespace recorder
