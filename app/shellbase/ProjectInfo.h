#pragma once
// The record behind every node of the project tree; the root's record holds the project's
// general settings, which the DAQ list and the name-rule dialog read for file names.
#include <QPointer>
#include <QWidget>

#include <pugixml.hpp>

#include <string>
#include <vector>

class QMenu;
class TPinzVqx;
struct TTagedRUIPin;

namespace vqx::app {

struct TProjectInfo {
    enum : int { kRoot = 0, kWorkSpace = 1, kHiddenA = 2, kHiddenB = 3, kScreen = 5 };
    int Kind = 0;
    std::string Name, Company, Worker, Description, DataFolder;
    std::vector<int> NameRule;
    int FileType = 0;
    int RunMode = 0;
    int Layout = 0;
    std::string Caption, SecondText;
    int ImageIndex = -1;
    TPinzVqx* Instance = nullptr;
    QPointer<QWidget> Window;
    QMenu* Popup = nullptr;
    pugi::xml_node Settings;
    TTagedRUIPin* Owner = nullptr;
};

}  // namespace vqx::app
