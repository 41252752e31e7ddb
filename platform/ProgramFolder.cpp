#include "ProgramFolder.h"

#include <cstdlib>
#include <unistd.h>

namespace vqx {

// Kept in the environment, not in a variable: every plug-in library has its own copy of this
// unit, and all of them must agree on the folder.
static const char* const kOverride = "VQX_PROGRAM_FOLDER";

std::string ProgramFolder()
{
    if (const char* o = std::getenv(kOverride); o && *o) {
        std::string f(o);
        if (f.back() != '/')
            f += '/';
        return f;
    }
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

void SetProgramFolder(const std::string& folder)
{
    if (folder.empty())
        unsetenv(kOverride);
    else
        setenv(kOverride, folder.c_str(), 1);
}

}  // namespace vqx
