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

// Writes bytes into a new file of this process's own beside path (a name within the folder's name
// limit however long path's name is), flushes it to the disk and puts it in place as path: with
// replace over a file of that name, else only where none is (SaveNewWholeFile). The folder is
// flushed after. On failure nothing of it stays, error has the system's text for why (in the
// desktop's language) and an old file of that name stays as it was.
bool PutWholeFile(const std::string& path, const std::string& bytes, bool replace, std::string* error = nullptr);

// Renames from to to in one step only where to does not exist; 0, or -1 with errno (EEXIST when
// it does). On a file system without such a rename: a hard link, then the old name goes; where
// links are refused too (FAT or exFAT through FUSE, network mounts), to is first claimed by a new
// empty file (which fails where a file has the name) and the rename replaces only that claim.
int RenameNoReplace(const std::string& from, const std::string& to);

// Flushes the folder of path to the disk, so that a name made or changed in it stays; false with
// errno set when it could not.
bool SyncFolderOf(const std::string& path);

// A name beside path that ends with suffix: path's own name, cut (never inside a character) so
// that the name fits the 255 bytes a folder allows.
std::string NameBeside(const std::string& path, const std::string& suffix);

}  // namespace vqx
