#pragma once
// Package mode of the main program: a loaded package file in place of the ordinary start.
#include "ClsXprMgr.h"
#include "ShellAddons.h"

#include <functional>

namespace vqx::app {

class TPackageMode : public IPackageMode {
public:
    explicit TPackageMode(TPinzMgr* manager) : Xpr(manager) {}
    virtual ~TPackageMode() = default;

    bool IsLoaded() const override { return Xpr.Loaded; }
    std::string Title() const override { return Xpr.Caption; }
    std::string ProjectPath() const override { return Xpr.ProjectPath; }
    std::string FileFilter() const override { return Xpr.ProjectFilter; }
    std::string DefaultExt() const override { return Xpr.ProjectExt; }
    bool OpenProject(const std::string& path) override
    {
        Xpr.OpenProject(path);
        return true;
    }
    bool SaveProject(const std::string& path) override
    {
        Xpr.SaveProject(path);
        return true;
    }
    void SetDAQLog(bool on) override { Xpr.SetDAQLog(on); }
    bool RunEntryHidden() const override { return RunEntryIndex >= 0 && RunEntryIndex < Xpr.ToolbarItems.Count &&
                                                  !Xpr.ToolbarItems.Items[RunEntryIndex]; }

    TXprMgr Xpr;
    TTList<TPinzLoadFiles> Files;  // the package's plug-ins, for the catalogue
    int RunEntryIndex = -1;  // position of the run command on the tool bar
};

}  // namespace vqx::app
