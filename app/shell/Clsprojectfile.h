#pragma once
// The ".dqp" project file: builds the document skeleton and hands each section to its owner
// (the project panel, the device tree), in a fixed order; remembers the path last read or written.
#include "FormMain.h"

#include <pugixml.hpp>

#include <string>

namespace vqx::app {

class TfrmMySystem;
class TfrmProject;

class TProjectFile : public IProjectFile {
public:
    TProjectFile(TfrmProject* project, TfrmMySystem* system) : Project(project), System(system) {}

    std::string FileName() const override { return FFileName; }
    bool Load(const std::string& path) override;
    bool Save(const std::string& path) override;
    void Clear() override { FFileName.clear(); }
    std::string LoadedInPart() const override { return FLoadedInPart; }

    // Why the last load or save failed.
    std::string LastError;
    TfrmProject* Project;
    TfrmMySystem* System;

private:
    pugi::xml_document FDoc;
    std::string FFileName;
    std::string FLoadedInPart;
};

}  // namespace vqx::app
