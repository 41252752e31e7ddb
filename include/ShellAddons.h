#pragma once
// Add-ons of the main window that come as libraries of their own: package mode, the project
// wizard and the tray icon's image sets. The main window holds each through one of these
// interfaces; none is set in a program without the add-on.
#include "Closure.h"

#include <string>

// A loaded package takes the place of the project file.
class IPackageMode {
public:
    virtual bool IsLoaded() const = 0;
    virtual std::string Title() const = 0;
    virtual std::string ProjectPath() const = 0;
    virtual std::string FileFilter() const = 0;
    virtual std::string DefaultExt() const = 0;
    virtual bool OpenProject(const std::string& path) = 0;
    virtual bool SaveProject(const std::string& path) = 0;
    // Command 31 with the log state to every instance of the package.
    virtual void SetDAQLog(bool on) = 0;
    // The package hides the run entry of the tool bar.
    virtual bool RunEntryHidden() const = 0;

protected:
    IPackageMode() = default;
    ~IPackageMode() = default;
};

// The host-object block handed to the wizard, in this order.
struct TPrjWizard {
    void* CatalogTree = nullptr;
    void* IOListTree = nullptr;
    void* ScreenLibraryTree = nullptr;
    void* DeviceTree = nullptr;
    void* DAQListTree = nullptr;
    void* Locals = nullptr;
    void* PluginFiles = nullptr;
    void* PluginManager = nullptr;
};

class IProjectWizard {
public:
    // -1 cancelled, 0 empty project (or no wizard), 1 wizard chosen but not run, 2 the wizard ran.
    virtual int RunPrjWizard(TPrjWizard* block) = 0;

protected:
    IProjectWizard() = default;
    ~IProjectWizard() = default;
};

// The tray icon's states: still icons 0 offline and 1 connected, or the running animation.
class ITrayIcons {
public:
    virtual void ShowStill(int index) = 0;
    virtual void SetCycling(bool on, int intervalMs) = 0;

protected:
    ITrayIcons() = default;
    ~ITrayIcons() = default;
};

// What an add-on window calls when the operator closes it (PD_SET_CLOSE_NOTIFY): true = closed.
using TAddonCloseNotify = TClosure<void(bool closed)>;
