#pragma once
// A shipped recorder description in a program folder laid out as shipped, a unit of it on a
// connected master as the device tree makes it once the connect check answered, and the opening
// of one of its page rows.
#include "ProgramFolder.h"
#include "runtime/ClsCommBase.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace rectest {

// The shipped description and the built page libraries copied into dir as into a program folder,
// with the program folder's shared libraries, which becomes the program's; its path, with the
// closing slash.
inline std::string MakeSampleFolder(const QTemporaryDir& dir, const std::string& description,
                                    const std::vector<std::string>& pages)
{
    const std::string folder = dir.path().toStdString() + "/";
    std::filesystem::create_directories(folder + "Plugin/Prop");
    std::filesystem::create_directories(folder + "Device");
    for (const std::string& page : pages)
        std::filesystem::copy_file(std::string(VQX_PLUGIN_DIR) + "/Prop/" + page, folder + "Plugin/Prop/" + page);
    // The pages find the program folder's shared libraries relative to themselves.
    for (const char* lib : {"libVqxreadMap.so", "libVqxmbModel.so"})
        std::filesystem::create_symlink(std::string(VQX_BIN_DIR) + "/" + lib, folder + lib);
    std::filesystem::copy_file(std::string(VQX_SOURCE_DIR) + "/samples/Device/" + description,
                               folder + "Device/" + description);
    vqx::SetProgramFolder(folder);
    return folder;
}

// Connects proc on master, loads the description with the English texts and makes unit at
// address, connected as the check found model. Fatal failures on the way: call it under
// ASSERT_NO_FATAL_FAILURE.
inline void MakeSampleUnit(TPinzVqx* master, const std::string& description, const pugi::xml_document& english,
                           int address, const std::string& model, std::unique_ptr<mbdev::TMbmCommProc>& proc,
                           std::unique_ptr<mbdev::TDeviceXML>& entry, std::unique_ptr<mbdev::TDeviceUnit>& unit)
{
    proc = std::make_unique<mbdev::TMbmCommProc>();
    proc->SetMaster(master);
    ASSERT_TRUE(proc->Connect());
    entry = std::make_unique<mbdev::TDeviceXML>();
    ASSERT_TRUE(entry->Load(description));
    entry->Language = english.child("Language").child("DevicePin");
    unit = std::make_unique<mbdev::TDeviceUnit>(entry.get(), address, -1, std::string(), -1, -1);
    unit->SetCommProc(proc.get());
    // The check's answer as the unit plug-in gives it for the model text the recorder reports.
    unit->SetConnectCheckResult(1, model, 2, 1);
    ASSERT_EQ(unit->ConnectState, 1);
    ASSERT_TRUE(unit->DeviceBase && unit->DeviceBase->GetPropValues());
}

// Presses the "..." of the named page row; the page's window once it is up, null (and a failure)
// when there is no such row.
inline QWidget* OpenPageRow(mbdev::TDeviceUnit& unit, const char* row)
{
    const TPropList& rows = *unit.DeviceBase->GetPropValues();
    for (int i = 0; i < rows.Count; ++i)
        if (std::string(rows.Items[i]->Name) == row) {
            EXPECT_EQ(unit.OnPropertyChange(rows.Items[i], i, pctButton, nullptr), pcrOk);
            return QApplication::activeModalWidget();
        }
    ADD_FAILURE() << "no row " << row;
    return nullptr;
}

}  // namespace rectest
