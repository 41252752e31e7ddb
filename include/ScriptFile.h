#pragma once
// A description script's file read whole: only a regular file of at most kMaxScriptBytes.
#include "BoundedFile.h"
#include "LuaScriptRunner.h"

#include <string>

namespace vqx {

// False with the reason (the file named) when the file cannot be read, is no regular file, or is
// larger than a script may be; nothing of the reading escapes as an exception.
inline bool ReadScriptFileBounded(const std::string& path, std::string& out, std::string& why)
{
    const TBoundedFileRead r = ReadRegularFileBounded(path, kMaxScriptBytes, out);
    switch (r.Fault) {
    case TBoundedFileRead::None:
        return true;
    case TBoundedFileRead::NotOpened:
        why = "script file not readable: " + path;
        break;
    case TBoundedFileRead::ReadFailed:
        why = "script file not readable: " + path + ": " + r.ErrorText();
        break;
    case TBoundedFileRead::NotRegular:
        why = "script file " + path + " is not a regular file";
        break;
    case TBoundedFileRead::TooLarge:
        why = "script file " + path + " is " + std::to_string(r.Size) + " bytes, more than the " +
              std::to_string(kMaxScriptBytes) + " a script may have";
        break;
    case TBoundedFileRead::NoMemory:
        why = "no memory for the script file " + path;
        break;
    }
    return false;
}

}  // namespace vqx
