// Memory, time, process start, text formatting and the trace log.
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

int SysFormatV(char* out, const char* format, va_list args) {
    return wvsprintfA(out, format, args);
}

// Trace lines go nowhere unless TOVRIN_SETUP_TRACE names a log file; then
// each line is appended to it, the file being opened and closed per line so
// that the log is complete whenever the program stops.
static char traceFile[MAX_PATH];
static bool traceLooked;

void SysTraceLine(const char* line) {
    if (!traceLooked) {
        traceLooked = true;
        DWORD length = GetEnvironmentVariableA("TOVRIN_SETUP_TRACE", traceFile, sizeof traceFile);
        if (length == 0 || length >= sizeof traceFile) traceFile[0] = 0;
    }
    if (!traceFile[0]) return;
    HANDLE file = CreateFileA(traceFile, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
    WriteFile(file, "\r\n", 2, &written, nullptr);
    CloseHandle(file);
}
