// tvunzip.exe on Windows: file types and reparse points, Ctrl-C from the
// console, and a message-only window that receives the engine's reports.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/win32_layer.h"
#include "tools/tvunzip_os.h"

#ifndef HWND_MESSAGE
#define HWND_MESSAGE (reinterpret_cast<HWND>(-3))
#endif

PathKind KindOfPath(const std::string& path, bool followLinks) {
    // Opening with no access rights asks nothing of the file's owner, and
    // does not wait on a device or pipe; the type is read from the handle.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::MISSING;
        if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return PathKind::LINK;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::FOLDER : PathKind::FILE;
    }
    PathKind kind = PathKind::OTHER;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            kind = PathKind::LINK;
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = PathKind::FOLDER;
        else
            kind = PathKind::FILE;
    }
    CloseHandle(h);
    return kind;
}

void PrepareEngine() {}

static WindowProc g_ownerProc = nullptr;

static LRESULT CALLBACK OwnerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER && g_ownerProc)
        return static_cast<LRESULT>(g_ownerProc(FromHwnd(window), message, wParam, lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

Win MakeOwnerWindow(WindowProc proc) {
    g_ownerProc = proc;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = OwnerWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "TvUnzipOwner";
    RegisterClassA(&windowClass);
    return FromHwnd(CreateWindowExA(0, "TvUnzipOwner", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
}

static volatile int* g_interruptFlag = nullptr;

// Runs on a thread of its own that the system starts for the event.
static BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interruptFlag) *g_interruptFlag = 1;
    return TRUE;
}

void WatchInterrupt(volatile int* flag) {
    g_interruptFlag = flag;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool MakePrivateFolder(std::string* path) {
    char base[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base) return false;
    // A name of our own beside the others: the process id and a counter,
    // retried while it is taken. The folder inherits the temporary folder's
    // rights, which are the user's own.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, "tvunzip-%lu-%u", (unsigned long)GetCurrentProcessId(), attempt);
        const std::string candidate = std::string(base) + name;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            *path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

void RemoveEmptyFolder(const std::string& path) { RemoveDirectoryA(path.c_str()); }

void UseStandardOutputForData() { _setmode(_fileno(stdout), _O_BINARY); }

char PathSeparator() { return '\\'; }

std::string ShownPath(const std::string& text) { return text; }
