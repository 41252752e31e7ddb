// Leaks inside system libraries that are not ours (font and display setup of the offscreen
// platform). Compiled in, because the test environment's LSAN_OPTIONS do not reach every test.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\nleak:libEGL\nleak:libX11\n";
}
