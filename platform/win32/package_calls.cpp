// The calls only the package program makes: the temporary folder, random
// bytes and a child process waited for. A file of their own, so that setup.exe, which makes none of them, imports none of
// their functions either.
#include "platform/win32/win32_layer.h"

#include <wincrypt.h>

#include "platform/text.h"

uint32_t SysTempFolder(char* buffer, uint32_t size) {
    DWORD length = GetTempPathA(size, buffer);
    return length < size ? length : 0;  // too long: the buffer holds nothing usable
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
