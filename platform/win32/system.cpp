// Memory, time, process start, text formatting and the debugger's copy of the log.
#include "platform/win32/win32_layer.h"

#include <wincrypt.h>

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

int SysFormatV(char* out, const char* format, va_list args) {
    return wvsprintfA(out, format, args);
}

// Every line of the install log also goes to the debugger's output, where a
// developer can watch it without any configuration.
void SysTraceLine(const char* line) { OutputDebugStringA(line); }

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

bool SysRandomBytes(void* buffer, uint32_t count) {
    HCRYPTPROV provider;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    bool ok = CryptGenRandom(provider, count, static_cast<BYTE*>(buffer)) != 0;
    CryptReleaseContext(provider, 0);
    return ok;
}

bool SysRunAndWait(const char* program, const char* commandLine, uint32_t* exitCode,
                   uint32_t* error) {
    // CreateProcessA may write into the line it is given.
    static char line[32768];
    lstrcpynA(line, commandLine, sizeof line);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        *error = GetLastError();
        return false;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    *exitCode = code;
    return true;
}

void SysSleep(uint32_t milliseconds) { Sleep(milliseconds); }
