// Memory, time, process start, text formatting and the debugger's copy of the log.
#include "platform/win32/win32_layer.h"

void* SysAlloc(size_t size, bool zeroFill) {
    return HeapAlloc(GetProcessHeap(), zeroFill ? HEAP_ZERO_MEMORY : 0, size);
}

void SysFree(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

uint32_t SysTickCount() { return GetTickCount(); }

bool SysVectorRegistersSaved() {
    using FeatureFn = BOOL(WINAPI*)(DWORD feature);
    constexpr DWORD SSE2_AVAILABLE = 10;  // PF_XMMI64_INSTRUCTIONS_AVAILABLE
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    auto present = reinterpret_cast<FeatureFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsProcessorFeaturePresent")));
    return present && present(SSE2_AVAILABLE);
}

// What WinExec does, less its wait: WinExec waits until the started program
// asks for its first message (up to 30 s), which only delays the setup's
// own end, since nothing follows the hand-over. The results are WinExec's:
// 33 when started, else the system's error number, which WinExec reports
// as 11 when it is 32 or more.
uint32_t SysWinExec(const char* commandLine, int show) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION started;
    // Only the wide-character version writes into the command line.
    if (!CreateProcessA(nullptr, const_cast<char*>(commandLine), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        DWORD error = GetLastError();
        return error < 32 ? error : ERROR_BAD_FORMAT;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 33;
}

int SysFormatV(char* out, const char* format, va_list args) {
    return wvsprintfA(out, format, args);
}

// Every line of the install log also goes to the debugger's output, where a
// developer can watch it without any configuration. Without a debugger the
// line would go nowhere, and each call still raises an exception for the
// system to pass on (under Wine a round trip to its server per line): it
// is made only when a debugger is there. Windows 95 cannot tell (its
// kernel32 has no IsDebuggerPresent): there every line goes out.
void SysTraceLine(const char* line) {
    using PresentFn = BOOL(WINAPI*)();
    static PresentFn present = nullptr;
    static bool looked = false;
    if (!looked) {
        looked = true;
        if (HMODULE kernel = GetModuleHandleA("kernel32.dll"))
            present = reinterpret_cast<PresentFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "IsDebuggerPresent")));
    }
    if (!present || present()) OutputDebugStringA(line);
}

void SysSuppressSystemErrorBoxes() {
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void SysGetLocalTime(LocalTime* now) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *now = LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

bool SysFileTimeToLocalTime(FileTime utc, LocalTime* local) {
    FILETIME in = ToFiletime(utc), out;
    SYSTEMTIME t;
    if (!FileTimeToLocalFileTime(&in, &out) || !FileTimeToSystemTime(&out, &t)) return false;
    *local = LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    return true;
}
