// A library planted beside a package under the name of a system library: if
// any program loads it, it leaves NAME.loaded beside itself, naming the
// program. It exports nothing and does nothing else.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH + 8] = "", program[MAX_PATH] = "";
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    lstrcpyA(path + length, ".loaded");
    HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(marker, program, lstrlenA(program), &written, nullptr);
        CloseHandle(marker);
    }
    return TRUE;
}
