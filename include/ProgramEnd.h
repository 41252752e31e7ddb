#pragma once
// Threads that a library keeps beyond its callers' objects (a pool of workers) end before the
// program does, on every road to its exit: also where no object is destroyed first, as at the
// display's loss. The library names the function that ends them; the application calls every
// such function before it exits. The names are kept as children of the application object, which
// is one in the process whichever library's copy of this code registers them.
namespace vqx {

// Registers end (once per function) while an application object exists; does nothing without one
// (nothing then ends the program's event loop under the library's threads). Main thread.
void AtProgramEnd(void (*end)());

// Calls every registered end once, the newest first; the application's destruction calls those
// still registered. Main thread.
void EndLibraryThreads();

}  // namespace vqx
