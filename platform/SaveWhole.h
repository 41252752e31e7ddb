#pragma once
// Writing over a file that may already hold the operator's data: the bytes go to a temporary file
// beside it, and only a complete, flushed write is renamed over the old one. On failure the old
// file stays as it was and the reason is given.
#include <string>

namespace vqx {

bool SaveWholeFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// As SaveWholeFile, but the whole file takes path only where no file of that name exists at that
// moment (one step, so two writers never share a name); otherwise false, and the other file stays.
bool SaveNewWholeFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// Renames from to to in one step only where to does not exist; 0, or -1 with errno (EEXIST when
// it does). On a file system without such a rename: a hard link, then the old name goes.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace vqx
