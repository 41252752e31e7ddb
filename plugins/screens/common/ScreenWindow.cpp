#include "ScreenWindow.h"

#include "FormRUI.h"
#include "NumberText.h"

namespace screens {

namespace {

int ChildInt(TXmlNode node, const char* name, int def) { return IntOr(node.child(name).text().get(), def); }

}  // namespace

void ReadWindowPlace(TFormRUI& form, TXmlNode node)
{
    if (pugi::xml_attribute a = node.attribute("TabIndex"))
        form.TabIndex = a.as_int(0);
    form.setGeometry(ChildInt(node, "Left", 0), ChildInt(node, "Top", 0), ChildInt(node, "Width", 300),
                     ChildInt(node, "Height", 300));
    form.ApplyAlign(ChildInt(node, "Align", 0));
}

}  // namespace screens
