// Memory, time, process start and the debugger's copy of the log.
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

uint32_t SysWinExec(const char* commandLine, int show) { return WinExec(commandLine, show); }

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
