#pragma once
// An XML document written whole or not at all (see SaveWhole.h).
#include "SaveWhole.h"

#include <pugixml.hpp>

#include <sstream>

namespace vqx {

inline bool SaveXmlWhole(const pugi::xml_document& doc, const std::string& path, std::string* error = nullptr,
                         const char* indent = "  ", unsigned flags = pugi::format_default,
                         pugi::xml_encoding encoding = pugi::encoding_utf8)
{
    std::ostringstream out;
    doc.save(out, indent, flags, encoding);
    return SaveWholeFile(path, out.str(), error);
}

}  // namespace vqx
