// The program's resources, file version information and the Windows version.
//
// The version functions live in version.dll, which is not one of the
// libraries the system always takes from its own folder. A static import would
// let a version.dll lying next to setup.exe (a downloads folder) be loaded in
// its place, so the library is loaded here by its full path in the system
// folder, the first time a version is asked for.
#include "platform/win32/win32_layer.h"

ResourceRef SysFindResource(Instance instance, const char* name, const char* type) {
    return reinterpret_cast<ResourceRef>(FindResourceA(ToHinstance(instance), name, type));
}

uint32_t SysSizeofResource(Instance instance, ResourceRef resource) {
    return SizeofResource(ToHinstance(instance), reinterpret_cast<HRSRC>(resource));
}

const void* SysLoadResourceBytes(Instance instance, ResourceRef resource) {
    HGLOBAL loaded = LoadResource(ToHinstance(instance), reinterpret_cast<HRSRC>(resource));
    return loaded ? LockResource(loaded) : nullptr;
}

// ---- version.dll, loaded from the system folder ---------------------------------

using VersionInfoSizeFn = DWORD(WINAPI*)(LPCSTR path, LPDWORD handle);
using VersionInfoFn = BOOL(WINAPI*)(LPCSTR path, DWORD handle, DWORD size, LPVOID info);
using QueryValueFn = BOOL(WINAPI*)(LPCVOID info, LPCSTR subBlock, LPVOID* value, PUINT length);

struct VersionLibrary {
    bool tried;
    VersionInfoSizeFn infoSize;
    VersionInfoFn info;
    QueryValueFn queryValue;
};
static VersionLibrary versionLibrary;

template <typename Fn>
static Fn LookUp(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// True when all three functions are at hand. A failure is final for the run:
// the callers treat it as "no version information".
static bool LoadVersionLibrary() {
    if (!versionLibrary.tried) {
        versionLibrary.tried = true;
        HMODULE module = LoadSystemLibrary("version.dll");
        if (!module) return false;
        versionLibrary.infoSize = LookUp<VersionInfoSizeFn>(module, "GetFileVersionInfoSizeA");
        versionLibrary.info = LookUp<VersionInfoFn>(module, "GetFileVersionInfoA");
        versionLibrary.queryValue = LookUp<QueryValueFn>(module, "VerQueryValueA");
    }
    return versionLibrary.infoSize && versionLibrary.info && versionLibrary.queryValue;
}

uint32_t SysFileVersionInfoSize(const char* path) {
    if (!LoadVersionLibrary()) return 0;
    DWORD handle = 0;
    return versionLibrary.infoSize(path, &handle);
}

bool SysFileVersionInfo(const char* path, uint32_t size, void* info) {
    if (!LoadVersionLibrary()) return false;
    return versionLibrary.info(path, 0, size, info) != 0;
}

bool SysQueryRootVersionBlock(const void* info, const void** block, uint32_t* length) {
    if (!LoadVersionLibrary()) return false;
    void* value = nullptr;
    UINT valueLength = 0;
    if (!versionLibrary.queryValue(info, "\\", &value, &valueLength)) return false;
    *block = value;
    *length = valueLength;
    return true;
}

bool SysGetWindowsVersion(uint32_t* platformId, uint32_t* majorVersion) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;  // 148 bytes
    if (!GetVersionExA(&version)) return false;
    *platformId = version.dwPlatformId;
    *majorVersion = version.dwMajorVersion;
    return true;
}

bool SysGetWindowsBuild(uint32_t* minorVersion, uint32_t* buildNumber) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    *minorVersion = version.dwMinorVersion;
    // The Windows 95 family keeps the major and minor version in the high word.
    *buildNumber = version.dwBuildNumber & 0xFFFF;
    return true;
}
