// What every file of the Win32 implementation shares: the system headers, the
// platform declarations and the conversions between our plain handle numbers
// and the system's handle types.
//
// These files include sysapi.h, never platform.h: platform.h also brings the
// portable copies of the Windows constants, whose names <windows.h> already
// takes as macros.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/sysapi.h"

inline HWND ToHwnd(Win window) { return reinterpret_cast<HWND>(window); }
inline Win FromHwnd(HWND window) { return reinterpret_cast<Win>(window); }
inline HINSTANCE ToHinstance(Instance instance) { return reinterpret_cast<HINSTANCE>(instance); }
inline HKEY ToHkey(RegKey key) { return reinterpret_cast<HKEY>(key); }
inline HDC ToHdc(PaintContext dc) { return reinterpret_cast<HDC>(dc); }
// An HFILE from _lopen/_lcreat is the file's HANDLE value, as an int.
inline HANDLE FileToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}
// ... and back; INVALID_HANDLE_VALUE is -1, so it comes out as FILE_ERROR.
inline FileHandle HandleToFile(HANDLE handle) {
    return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

inline FileTime FromFiletime(const FILETIME& time) {
    return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
inline FILETIME ToFiletime(FileTime time) {
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(time);
    result.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return result;
}

// The parts of a find record that FindData keeps.
void FillFindData(FindData* found, const WIN32_FIND_DATAA& data);

// LoadLibraryA of `name` by its full path in the system folder, so that a
// library of that name lying beside the program (a downloads folder) is never
// taken instead; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);
