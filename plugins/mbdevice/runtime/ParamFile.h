#pragma once
// Parameter files (".prx"): a complete parameter set of a description, the device's repeat and
// frame intervals with it, as the parameter copy window saves and loads them.
#include "ClsDeviceUnit.h"

#include <string>

namespace mbdev {

inline constexpr const char* kParamFileFilter = "속성파일(*.prx)";

struct TParamFileHead {
    std::string ModelName;  // written, never read back
    int32_t RepeatInterval = 1000;
    int32_t FrameTime = 0;
};

// Written whole or not at all: a failed write leaves the old file and gives the reason.
bool SaveParamFile(const std::string& path, const TTList<TParamValues*>& entries, const TParamFileHead& head,
                   std::string* error = nullptr);
// Nothing changes when the file is missing or not XML. A number that cannot be read, or more
// entries or members in the file than in entries, ends the load with false and error set;
// what was read before stays.
bool LoadParamFile(const std::string& path, TTList<TParamValues*>& entries, TParamFileHead& head,
                   std::string* error = nullptr);

}  // namespace mbdev
