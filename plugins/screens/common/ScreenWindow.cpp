#include "ScreenWindow.h"

#include "FormRUI.h"
#include "NumberText.h"

#include <QSplitter>
#include <QVariant>

#include <algorithm>

namespace screens {

namespace {

int ChildInt(TXmlNode node, const char* name, int def) { return IntOr(node.child(name).text().get(), def); }

constexpr char kListHeight[] = "keptListHeight";

}  // namespace

void ReadWindowPlace(TFormRUI& form, TXmlNode node)
{
    if (pugi::xml_attribute a = node.attribute("TabIndex"))
        form.TabIndex = a.as_int(0);
    form.setGeometry(ChildInt(node, "Left", 0), ChildInt(node, "Top", 0), ChildInt(node, "Width", 300),
                     ChildInt(node, "Height", 300));
    form.ApplyAlign(ChildInt(node, "Align", 0));
}

void SetListHeight(QSplitter& splitter, QWidget& list, int height)
{
    const int index = splitter.indexOf(&list);
    if (index < 0)
        return;
    if (!list.property(kListHeight).isValid()) {
        QObject::connect(&splitter, &QSplitter::splitterMoved, &list, [&list] {
            if (list.isVisible())
                list.setProperty(kListHeight, list.height());
        });
    }
    list.setProperty(kListHeight, height);
    // A resized window grows or shrinks the chart, not the list.
    for (int i = 0; i < splitter.count(); ++i)
        splitter.setStretchFactor(i, i == index ? 0 : 1);
    if (!list.isVisibleTo(&splitter))
        return;
    QList<int> sizes = splitter.sizes();
    int total = 0;
    for (int s : sizes)
        total += s;
    total = std::max(total, splitter.height());
    const int others = std::max(1, int(sizes.size()) - 1);
    for (int i = 0; i < sizes.size(); ++i)
        sizes[i] = i == index ? height : std::max(0, total - height) / others;
    splitter.setSizes(sizes);
}

int ListHeightOf(const QWidget& list)
{
    const QVariant kept = list.property(kListHeight);
    return kept.isValid() ? kept.toInt() : list.height();
}

}  // namespace screens
