// The registry (advapi32) and the profile files (win.ini and private ones).
#include "platform/win32/win32_layer.h"

// Thin wrappers pass registry and profile requests to the ANSI system calls, converting handle
// types on the way. Registry functions return the system's error code, where zero means success;
// the profile readers return a character count and the writer a bool. A key obtained by opening or
// creating must be given to SysRegCloseKey when done.
long SysRegOpenKey(RegKey root, const char* path, RegKey* key) {
    HKEY opened = nullptr;
    long result = RegOpenKeyA(ToHkey(root), path, &opened);
    *key = reinterpret_cast<RegKey>(opened);
    return result;
}

long SysRegOpenKeyAll(RegKey root, const char* path, RegKey* key) {
    HKEY opened = nullptr;
    // Fails if any of the requested rights is refused, even when the key exists and could be read.
    long result = RegOpenKeyExA(ToHkey(root), path, 0, KEY_ALL_ACCESS, &opened);
    *key = reinterpret_cast<RegKey>(opened);
    return result;
}

long SysRegCreateKey(RegKey root, const char* path, RegKey* key) {
    HKEY created = nullptr;
    // An existing key is opened, not replaced, and the result does not tell which happened.
    long result = RegCreateKeyA(ToHkey(root), path, &created);
    *key = reinterpret_cast<RegKey>(created);
    return result;
}

long SysRegQueryValue(RegKey key, const char* name, void* data, uint32_t* size) {
    DWORD length = *size;
    // The size goes in as the buffer's capacity in bytes and comes back as the bytes stored, or
    // the bytes needed on ERROR_MORE_DATA. The value's type is not reported.
    long result =
        RegQueryValueExA(ToHkey(key), name, nullptr, nullptr, static_cast<BYTE*>(data), &length);
    *size = length;
    return result;
}

long SysRegSetString(RegKey key, const char* name, const char* data, uint32_t size) {
    // The size must count the terminating null: 4 for "abc".
    return RegSetValueExA(ToHkey(key), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
}

long SysRegEnumKey(RegKey key, uint32_t index, char* name, uint32_t size) {
    // Deleting subkeys while counting the index upwards skips some, since the rest move down.
    return RegEnumKeyA(ToHkey(key), index, name, size);
}

// Windows NT refuses to delete a key that still has subkeys; Windows 95 deletes them too.
long SysRegDeleteKey(RegKey root, const char* path) { return RegDeleteKeyA(ToHkey(root), path); }

long SysRegDeleteValue(RegKey key, const char* name) {
    return RegDeleteValueA(ToHkey(key), name);
}

long SysRegCloseKey(RegKey key) { return RegCloseKey(ToHkey(key)); }

uint32_t SysGetProfileString(const char* section, const char* key, const char* fallback,
                             char* buffer, uint32_t size) {
    // The count leaves out the terminating null, so text cut to fit a 16-byte buffer gives 15.
    return GetProfileStringA(section, key, fallback, buffer, size);
}

uint32_t SysGetPrivateProfileString(const char* section, const char* key, const char* fallback,
                                    char* buffer, uint32_t size, const char* file) {
    // A file name without a path is looked for in the Windows folder.
    return GetPrivateProfileStringA(section, key, fallback, buffer, size, file);
}

bool SysWritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* file) {
    // A null value deletes the key, and a null key the whole section.
    return WritePrivateProfileStringA(section, key, value, file) != 0;
}
