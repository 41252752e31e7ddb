#pragma once
// The screen library panel ("런타임 화면 라이브러리"): the catalogue of the screen host; a
// double-click on an entry creates a screen of it.
#include "TTList.h"

#include <QWidget>

#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace vqx::app {

class TRunUI;
struct TRunPluginUI;

class TfrmRUIList : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRUIList(QWidget* owner = nullptr);

    void SetRunUI(TRunUI* host);
    void SetLocalText(const TTList<std::string>& table);
    QTreeWidget* Tree() const { return vst; }
    // The catalogue entry of an item; null for the root.
    static TRunPluginUI* EntryOf(const QTreeWidgetItem* item);

public slots:
    void vstDblClick();

private:
    QTreeWidget* vst;
    TRunUI* FHost = nullptr;
};

}  // namespace vqx::app
