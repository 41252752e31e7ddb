#include "ClsLogSchedule.h"

#include <sstream>

namespace vqx::app {

void TVqxLogSchedule::WriteXML(pugi::xml_node element) const
{
    element.append_attribute("Active") = Active;
    for (const TRow& r : Rows) {
        pugi::xml_document doc;
        if (doc.load_string(r.Xml.c_str()) && doc.first_child())
            element.append_copy(doc.first_child());
        else
            element.append_child("Row").append_attribute("Enabled") = r.Enabled ? 1 : 0;
    }
}

void TVqxLogSchedule::ReadXML(pugi::xml_node element)
{
    Clear();
    if (!element)
        return;
    Active = element.attribute("Active").as_int(0) != 0 ? 1 : 0;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        TRow r;
        r.Enabled = c.attribute("Enabled").as_int(0) != 0;
        std::ostringstream s;
        c.print(s, "", pugi::format_raw);
        r.Xml = s.str();
        Rows.push_back(r);
    }
}

void TVqxLogSchedule::Clear()
{
    Active = 0;
    Rows.clear();
}

void TVqxLogSchedule::Reset()
{
    for (TRow& r : Rows)
        r.Done = false;
}

void TVqxLogSchedule::SetLogState(bool on)
{
    if (!on)
        for (TRow& r : Rows)
            r.Done = true;
}

int TVqxLogSchedule::EnabledCount() const
{
    int n = 0;
    for (const TRow& r : Rows)
        n += r.Enabled ? 1 : 0;
    return n;
}

}  // namespace vqx::app
