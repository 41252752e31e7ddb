#pragma once
// Writing over a file that may already hold the operator's data: the bytes go to a temporary file
// beside it, and only a complete, flushed write is renamed over the old one. On failure the old
// file stays as it was and the reason is given.
#include <string>

namespace vqx {

bool SaveWholeFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

}  // namespace vqx
