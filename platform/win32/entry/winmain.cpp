// The real entry point of setup.exe and of the package program: restricts
// where libraries may come from, then runs the program's portable part.
//
// These files are compiled into the executable itself rather than into a library:
// the linker looks for the entry point only after the program's own objects,
// and an archive member nobody has asked for yet would be missed.
#include "platform/win32/win32_layer.h"

// The program's portable start: the install sequence (bridge.cpp) or the
// package's run (package/start.cpp).
int StartProgram(Instance instance, Instance previous, char* commandLine, int showState);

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
    return StartProgram(reinterpret_cast<Instance>(instance),
                                reinterpret_cast<Instance>(previous), commandLine, showState);
}

// Where the system starts the program (there is no C runtime, runtime.cpp):
// WinMain gets the command line after the program's name and the show state
// the starter asked for, and its result ends the process. Without arguments
// and never returning, it needs no calling convention of its own: the plain
// symbol is the one the linker takes as the entry by default. The system
// promises a 4-byte aligned stack; the compiled code keeps 16 bytes for the
// vector registers' spills, so the stack is aligned here once.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
    // The name ends at the first blank or control character outside quotes;
    // bytes above 127 belong to it.
    auto* line = reinterpret_cast<unsigned char*>(GetCommandLineA());
    bool quoted = false;
    for (; *line > ' ' || (quoted && *line); ++line)
        if (*line == '"') quoted = !quoted;
    while (*line && *line <= ' ') ++line;
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess(static_cast<UINT>(
        WinMain(GetModuleHandleA(nullptr), nullptr, reinterpret_cast<char*>(line), show)));
}
