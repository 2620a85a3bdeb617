// The calls only the package program makes: the temporary folder, random
// bytes, files created and held, and a child process waited for. A file of
// their own, so that setup.exe, which makes none of them, imports none of
// their functions either.
#include "platform/win32/win32_layer.h"

#include <wincrypt.h>

#include "platform/text.h"

uint32_t SysTempFolder(char* buffer, uint32_t size) {
    DWORD length = GetTempPathA(size, buffer);
    return length < size ? length : 0;  // too long: the buffer holds nothing usable
}

// ---- Random bytes ------------------------------------------------------------------
// The CryptoAPI arrived after the first Windows 95 release, whose loader
// would refuse a program importing it: its three calls are looked up in the
// system folder's advapi32 at the first use.

using AcquireContextFn = BOOL(WINAPI*)(HCRYPTPROV* provider, LPCSTR container, LPCSTR name,
                                       DWORD type, DWORD flags);
using GenRandomFn = BOOL(WINAPI*)(HCRYPTPROV provider, DWORD count, BYTE* buffer);
using ReleaseContextFn = BOOL(WINAPI*)(HCRYPTPROV provider, DWORD flags);

enum CryptCall { CALL_ACQUIRE_CONTEXT, CALL_GEN_RANDOM, CALL_RELEASE_CONTEXT, CRYPT_CALL_COUNT };
static const char* const CRYPT_CALL_NAMES[CRYPT_CALL_COUNT] = {
    "CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"};

struct CryptState {
    bool looked;
    bool present;
    FARPROC calls[CRYPT_CALL_COUNT];
};
static CryptState crypt;

template <typename Fn>
static Fn CryptFunction(CryptCall call) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(crypt.calls[call]));
}

static bool SystemRandomBytes(void* buffer, uint32_t count) {
    if (!crypt.looked) {
        crypt.looked = true;
        HMODULE advapi = LoadSystemLibrary("advapi32.dll");
        crypt.present = advapi != nullptr;
        for (int i = 0; i < CRYPT_CALL_COUNT && crypt.present; ++i)
            crypt.present = (crypt.calls[i] = GetProcAddress(advapi, CRYPT_CALL_NAMES[i])) != nullptr;
    }
    if (!crypt.present) return false;
    HCRYPTPROV provider;
    if (!CryptFunction<AcquireContextFn>(CALL_ACQUIRE_CONTEXT)(
            &provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    bool ok = CryptFunction<GenRandomFn>(CALL_GEN_RANDOM)(provider, count,
                                                          static_cast<BYTE*>(buffer)) != 0;
    CryptFunction<ReleaseContextFn>(CALL_RELEASE_CONTEXT)(provider, 0);
    return ok;
}

// The 64-bit finaliser of splitmix64: every input bit moves about half the
// output bits.
static uint64_t Scramble(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Without the system's generator: the performance counter (read again for
// every 8 bytes), the tick count, the time of day, the process and thread
// ids and the stack's address, scrambled. Hard to guess from outside, which
// is all a folder name that is then created exclusively needs; no key.
static void GuessedAtBytes(uint8_t* out, uint32_t count) {
    static uint64_t state;  // carried over, so that no two calls repeat
    SYSTEMTIME now;
    GetLocalTime(&now);
    state += (static_cast<uint64_t>(GetTickCount()) << 32 | GetCurrentProcessId()) ^
             (static_cast<uint64_t>(GetCurrentThreadId()) << 32) ^
             (static_cast<uint64_t>(now.wMilliseconds | now.wSecond << 10 | now.wMinute << 16 |
                                    now.wHour << 22)
              << 20) ^
             reinterpret_cast<uintptr_t>(&now);
    for (uint32_t at = 0; at < count; at += 8) {
        LARGE_INTEGER counter = {};
        QueryPerformanceCounter(&counter);
        state = Scramble(state + static_cast<uint64_t>(counter.QuadPart) + 0x9E3779B97F4A7C15ull);
        for (uint32_t i = 0; i < 8 && at + i < count; ++i)
            out[at + i] = static_cast<uint8_t>(state >> (8 * i));
    }
}

bool SysRandomBytes(void* buffer, uint32_t count) {
    if (!SystemRandomBytes(buffer, count)) GuessedAtBytes(static_cast<uint8_t*>(buffer), count);
    return true;
}

// ---- Files created and held -----------------------------------------------------------

FileHandle SysCreateExclusive(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return HandleToFile(file);
}

FileHandle SysDuplicateFile(FileHandle file) {
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), FileToHandle(file), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return FILE_ERROR;
    return HandleToFile(copy);
}

// ReOpenFile came with Windows Vista: looked up, so that the program still
// loads where kernel32 lacks it.
using ReOpenFileFn = HANDLE(WINAPI*)(HANDLE file, DWORD access, DWORD share, DWORD flags);

FileHandle SysHoldForReading(FileHandle file, const char* path) {
    // Looked up at each call: a static with a run-time initialiser would
    // bring in the C++ runtime's guard code.
    ReOpenFileFn reopen = reinterpret_cast<ReOpenFileFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "ReOpenFile")));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (reopen) {
        // A handle that refuses writers cannot be opened while the writing
        // one is still open: a bridge that admits it comes first, and the
        // reading handle from that bridge once the writer is closed.
        HANDLE bridge = reopen(FileToHandle(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        CloseHandle(FileToHandle(file));
        if (bridge != INVALID_HANDLE_VALUE) {
            held = reopen(bridge, GENERIC_READ, FILE_SHARE_READ, 0);
            CloseHandle(bridge);
        }
    } else {
        CloseHandle(FileToHandle(file));
        held = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return HandleToFile(held);
}

FileHandle SysHoldFolder(const char* path) {
    // Listing access, so that the sharing (no delete) is enforced; NT 4
    // knows no reparse points and no flag for them.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                        (LOBYTE(LOWORD(GetVersion())) >= 5 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE folder = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    return HandleToFile(folder);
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
