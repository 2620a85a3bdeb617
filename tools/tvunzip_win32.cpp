// tvunzip.exe on Windows: file types and reparse points, the console's
// events that end a run, output folders held while a file is created, and
// the engine's few calls into user32 done without it.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/win32/win32_layer.h"
#include "tools/tvunzip_os.h"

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

// ---- The engine's calls into user32, without user32 -------------------------
//
// A console program has no window to receive the engine's reports and no
// use for user32, whose loading (the window system's set-up) costs more than
// testing a small archive under Wine. These take the place of the platform
// layer's window and text calls (window.cpp, text_calls.cpp), which are then
// not linked: tvunzip.exe imports nothing but kernel32 and the C runtime.

static WindowProc g_ownerProc = nullptr;
static const Win OWNER = 1;  // no window: the engine's messages go straight to the procedure

Win MakeOwnerWindow(WindowProc proc) {
    g_ownerProc = proc;
    return OWNER;
}

intptr_t SysSendMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return window == OWNER && g_ownerProc ? g_ownerProc(window, message, wParam, lParam) : 0;
}

void SysDispatchPending(bool) {}

// Never reached: every engine message goes to the request's error sink.
int SysMessageBox(Win, const char* text, const char*, unsigned) {
    fprintf(stderr, "%s\n", text);
    return IDOK;
}

// user32 itself, loaded the first time a text needs it: only non-ASCII
// names are converted, and only error messages formatted, so that an
// archive of plain names never loads it and every text is converted and
// formatted exactly as by the setup.
static FARPROC User32(const char* name) {
    static HMODULE user32 = nullptr;
    if (!user32) user32 = LoadLibraryA("user32.dll");
    return user32 ? GetProcAddress(user32, name) : nullptr;
}

static bool PlainAscii(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// ASCII is the same in every ANSI and OEM code page.
static void Convert(const char* function, char* text) {
    using ConvertFn = BOOL(WINAPI*)(LPCSTR, LPSTR);
    if (PlainAscii(text)) return;
    if (auto convert = reinterpret_cast<ConvertFn>(reinterpret_cast<void*>(User32(function))))
        convert(text, text);
}

void SysCharToOem(char* text) { Convert("CharToOemA", text); }

void SysOemToChar(char* text) { Convert("OemToCharA", text); }

int SysFormatV(char* out, const char* format, va_list args) {
    using FormatFn = int(WINAPI*)(LPSTR, LPCSTR, va_list);
    auto formatter = reinterpret_cast<FormatFn>(reinterpret_cast<void*>(User32("wvsprintfA")));
    if (formatter) return formatter(out, format, args);
    out[0] = 0;
    return 0;
}

// What LoadStringA does, from kernel32's resource calls: string resources
// come in blocks of 16 counted UTF-16 strings, block n + 1 holding the ids
// 16n to 16n + 15. Cut to the buffer, always terminated.
int SysLoadString(Instance instance, unsigned id, char* buffer, int size) {
    if (size <= 0) return 0;
    int length = 0;
    HMODULE module = ToHinstance(instance);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA((id & 0xFFFF) / 16 + 1), RT_STRING);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    if (p) {
        for (unsigned skip = id & 15; skip--;) p += *p + 1;
        // One character at a time: a double-byte one that does not fit is left out.
        for (unsigned i = 0; i < *p; ++i) {
            char bytes[4];
            int n = WideCharToMultiByte(CP_ACP, 0, p + 1 + i, 1, bytes, sizeof bytes, nullptr, nullptr);
            if (n <= 0 || length + n > size - 1) break;
            for (int k = 0; k < n; ++k) buffer[length++] = bytes[k];
        }
    }
    buffer[length] = 0;
    return length;
}

static volatile int* g_interruptFlag = nullptr;

// Runs on a thread of its own that the system starts for the event. After
// the console's close, log-off and shut-down events the system ends the
// process once the handler returns (or after its time-out): the handler
// waits, so that the job can end as a cancel and remove what it was
// writing; the process's exit ends the wait.
static BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !ending) return FALSE;
    if (g_interruptFlag) *g_interruptFlag = 1;
    if (ending) Sleep(INFINITE);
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

// ---- Output folders held while a file is created in them ----------------------
//
// Windows has no create relative to an open folder that refuses links on
// the way. Each folder below the output folder is opened instead, as it is
// (a reparse point is not followed but refused), and held without sharing
// deletion: while the handles are open no folder of the path can be
// renamed, removed or replaced, so the path the engine then creates the
// file by runs through exactly the folders that were checked.

static std::string g_guarded;
static HANDLE g_held[64];
static unsigned g_heldCount = 0;

static void ReleaseHeldFolders() {
    while (g_heldCount) CloseHandle(g_held[--g_heldCount]);
}

void GuardOutputFolder(const std::string& folder) { g_guarded = folder; }

// A folder opened for listing, without sharing deletion; with `asItIs` a
// reparse point is opened itself, not followed.
static HANDLE HoldFolder(const std::string& folder, bool asItIs) {
    return CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (asItIs ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

bool HoldFoldersOf(const std::string& created) {
    ReleaseHeldFolders();
    // The engine writes its paths with backslashes; the folder is as typed.
    std::string path = created, base = g_guarded;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::replace(base.begin(), base.end(), '/', '\\');
    while (!base.empty() && base.back() == '\\') base.pop_back();
    size_t at = 0;
    if (!base.empty()) {
        if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return true;
        at = base.size() + 1;
        // The output folder itself is the user's: held as it is reached,
        // through a link if it is one.
        HANDLE h = HoldFolder(base, false);
        if (h == INVALID_HANDLE_VALUE) return false;
        g_held[g_heldCount++] = h;
    }
    for (size_t next; (next = path.find('\\', at)) != std::string::npos; at = next + 1) {
        if (next == at) continue;
        if (g_heldCount == sizeof g_held / sizeof g_held[0]) return false;
        HANDLE h = HoldFolder(path.substr(0, next), true);
        if (h == INVALID_HANDLE_VALUE) return false;
        g_held[g_heldCount++] = h;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return true;
}

void UseStandardOutputForData() { _setmode(_fileno(stdout), _O_BINARY); }

char PathSeparator() { return '\\'; }

std::string ShownPath(const std::string& text) { return text; }
