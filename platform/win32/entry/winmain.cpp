// The real entry point of setup.exe and of the package program: restricts
// where libraries may come from, then runs the program's portable start
// (platform/start.h), which each program defines in its own folder.
//
// This file and the program's start are compiled into the executable itself
// rather than into a library: the C runtime's start-up code looks for WinMain
// only after the program's own objects, and an archive member nobody has
// asked for yet would be missed.
#include "platform/start.h"
#include "platform/win32/win32_layer.h"

// Keeps the current folder (and any folder the program was started from, as
// far as the system allows) out of the library search. Both calls arrived
// after Windows 95, so they are looked up rather than imported.
static void RestrictLibrarySearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    using SetDefaultDirsFn = BOOL(WINAPI*)(DWORD flags);
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR path);
    auto setDefaultDirs = reinterpret_cast<SetDefaultDirsFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    // Where present: libraries loaded by name come from the system folder only.
    if (setDefaultDirs) setDefaultDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // An empty string takes the current folder out of the search order.
    if (setDllDirectory) setDllDirectory("");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState) {
    RestrictLibrarySearch();
    return StartProgram(reinterpret_cast<Instance>(instance), reinterpret_cast<Instance>(previous),
                        commandLine, showState);
}
