#pragma once
// Package files (".xpr"): the plug-ins a fixed-purpose program creates with their start
// commands, and its window title, texts, logo, menus, tool bar, layout and project-file kind.
#include "ClsPinzMgr.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace vqx::app {

struct TXprLayout {
    std::string Name;
    int Mode = 0;
    int Pos = 0;
    int Height = 0;
};

struct TXprMenu {
    bool Show = false;
    bool Items[30] = {};
};

class TXprMgr {
public:
    // The package's plug-ins are made by this manager, into its instance list.
    explicit TXprMgr(TPinzMgr* manager) : FManager(manager) {}

    // path: absolute, or relative to the program folder. Appends one catalogue entry per
    // created instance. False when the file cannot be read or its content is wrong; LastError
    // then says why.
    bool Load(const std::string& path, TTList<TPinzLoadFiles>* list, void* mainForm = nullptr);
    // Decodes Base64 text into Logo; an empty or bad text leaves it as it was.
    void LoadLogo(const std::string& text);

    void OpenProject(const std::string& path);
    void SaveProject(const std::string& path);
    void CloseProject();
    void SetDAQLog(bool on);

    bool Loaded = false;
    TTList<TXprLayout> Layouts;
    TTList<bool> ToolbarItems;
    TTList<TXprMenu> Menus;
    std::string Caption, VersionText, BuildText;
    std::string ProjectDescription, ProjectExt, ProjectFilter;
    QByteArray Logo;
    std::string ProjectPath;
    bool HideSelection = false;
    std::string LastError;
    // One line per entry that was not loaded (a path, a name outside the plug-in folder): the
    // package file, the entry and why; the other entries load.
    std::vector<std::string> Refused;

private:
    void SendAll(int cmd, intptr_t arg1, const std::string& text);

    TPinzMgr* FManager;
};

}  // namespace vqx::app
