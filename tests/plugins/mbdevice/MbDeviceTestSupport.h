#pragma once
// Description files written for one test into a folder of its own.
#include "runtime/ClsDeviceXML.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace mbtest {

class TDevFolder {
public:
    TDevFolder();
    // Writes text as name and answers the full path.
    std::string Write(const std::string& name, const std::string& text) const;
    std::string Path(const std::string& name) const { return Folder + name; }
    std::string Folder;  // ends in "/"

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A description file holding one "Params" element with the given inner text.
std::string Params(const std::string& inner, const std::string& attributes = {});

// Reads a description the way a device does; the entry is null when the load failed.
std::unique_ptr<mbdev::TDeviceXML> LoadEntry(const std::string& path);

void EnsureApp();

}  // namespace mbtest
