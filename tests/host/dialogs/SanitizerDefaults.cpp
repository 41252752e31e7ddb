// Leaks inside system libraries that are not ours. ctest hands these binaries only the first
// entry of their environment list, so the suppressions are built in as well.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\nleak:libEGL\nleak:libX11\n";
}
