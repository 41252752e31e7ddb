#pragma once
// Description files written for one test into a folder of its own.
#include "HostTree.h"
#include "LinkData.h"
#include "runtime/ClsDeviceXML.h"

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <iterator>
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
// Waits (bounded, the event loop running) until every description of entry has its script's
// probe answered. A probe's worker runs at the lowest priority: a busy machine gives it little of a
// core, and the bound only stops a hang.
bool ProbesAnswered(const mbdev::TDeviceXML& entry, int ms = 600000);
std::unique_ptr<mbdev::TDeviceXML> LoadEntry(const std::string& path);

void EnsureApp();

// A host tree that does nothing: a test overrides what its case needs. A node added is refused.
class THostTreeStub : public IHostTree {
public:
    virtual ~THostTreeStub() = default;
    void RepaintAll() override {}
    void RepaintNode(intptr_t) override {}
    TLinkData* NodeLink(intptr_t) const override { return nullptr; }
    intptr_t AddChildNode(intptr_t, TLinkData* link) override
    {
        delete link;
        return 0;
    }
    void Expand(intptr_t) override {}
    void ClearSelection() override {}
    void Select(intptr_t) override {}
    intptr_t SelectedNode() const override { return 0; }
    void SelectionChanged(intptr_t) override {}
};

// The lines fixture pages append to their log file, read a part at a time.
class TPageLog {
public:
    std::string Path;
    // The lines added since the last call, joined by ",".
    std::string Fresh()
    {
        std::ifstream f(Path);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::string fresh = all.substr(std::min(m_seen, all.size()));
        m_seen = all.size();
        std::replace(fresh.begin(), fresh.end(), '\n', ',');
        if (!fresh.empty())
            fresh.pop_back();
        return fresh;
    }

private:
    size_t m_seen = 0;
};

}  // namespace mbtest
