#pragma once
// The pop-up menus a device plug-in hands the host for its device and unit nodes, built from one
// table each: the positions of the table are the positions the plug-in enables its items by.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>

#include <cstddef>

struct TNodeMenuItem {
    const char* Caption;
    int Tag;   // handed to the click handler; -1: a separator
    int Text;  // the plug-in's language text that replaces the caption, -1 none
    bool Enabled;
    bool Visible;
};

// A new menu named objectName (the host and the tests find it by that name) holding the items;
// a click calls click(tag). The menu is the caller's to delete.
template <std::size_t N, class F>
QMenu* NewNodeMenu(const char* objectName, const TNodeMenuItem (&items)[N], F click)
{
    auto* menu = new QMenu;
    menu->setObjectName(QString::fromUtf8(objectName));
    for (const TNodeMenuItem& item : items) {
        QAction* a = item.Tag < 0 ? menu->addSeparator() : menu->addAction(QString::fromUtf8(item.Caption));
        a->setVisible(item.Visible);
        if (item.Tag < 0)
            continue;
        a->setData(item.Tag);
        a->setEnabled(item.Enabled);
        QObject::connect(a, &QAction::triggered, menu, [click, tag = item.Tag] { click(tag); });
    }
    return menu;
}

// The language texts of the items (those the section has) replace their captions.
template <std::size_t N, class TTexts>
void SetNodeMenuTexts(QMenu* menu, const TNodeMenuItem (&items)[N], const TTexts& texts)
{
    if (!menu)
        return;
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < actions.size() && i < static_cast<int>(N); ++i) {
        const int t = items[i].Text;
        if (t >= 0 && t < texts.Count)
            actions[i]->setText(QString::fromStdString(texts.Items[t]));
    }
}
