/*
 * Stands in for a loaded package in shell tests: opening, saving and log switching always succeed
 * and only append a line to the test's vector, while the other answers are constants or the two
 * public fields a test may set.
 */
#pragma once
// A loaded package that writes down what it is asked, "package:<call>", in the test's line.
#include "ShellAddons.h"

#include <string>
#include <vector>

class TFakePackage : public IPackageMode {
public:
    explicit TFakePackage(std::vector<std::string>& line) : FLine(line) {}
    virtual ~TFakePackage() = default;
    bool IsLoaded() const override { return true; }
    std::string Title() const override { return "Pack"; }
    std::string ProjectPath() const override { return Path; }
    std::string FileFilter() const override { return "Package projects (*.pkp)"; }
    std::string DefaultExt() const override { return "pkp"; }
    bool OpenProject(const std::string& path) override
    {
        FLine.push_back("package:Open " + path);
        return true;
    }
    bool SaveProject(const std::string& path) override
    {
        FLine.push_back("package:Save " + path);
        return true;
    }
    void SetDAQLog(bool on) override { FLine.push_back(std::string("package:Log") + (on ? "1" : "0")); }
    bool RunEntryHidden() const override { return HidesRun; }

    std::string Path;
    bool HidesRun = false;

private:
    // A reference, so entries can interleave with those of other writers; the vector must outlive
    // this object.
    std::vector<std::string>& FLine;
};
