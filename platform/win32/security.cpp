// File security: folders only administrators, the system and this user may
// change, made and checked through the system; who counts as whom is decided
// in platform/access_list.cpp.
//
// The first Windows 95 release's advapi32 has none of the security calls, and
// a program importing one would not load there at all: they are looked up in
// the system folder's advapi32 at the first use. The Windows 95 family has no
// file security, whatever its advapi32 holds.
#include "platform/win32/win32_layer.h"

#include "platform/access_list.h"

using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE process, DWORD access, HANDLE* token);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                            void* information, DWORD size, DWORD* needed);
using GetKernelObjectSecurityFn = BOOL(WINAPI*)(HANDLE object, SECURITY_INFORMATION wanted,
                                                PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                                DWORD* needed);

// The optional calls, in the order of SECURITY_CALL_NAMES.
enum SecurityCall {
    CALL_OPEN_PROCESS_TOKEN,
    CALL_GET_TOKEN_INFORMATION,
    CALL_GET_KERNEL_OBJECT_SECURITY,
    SECURITY_CALL_COUNT
};
static const char* const SECURITY_CALL_NAMES[SECURITY_CALL_COUNT] = {
    "OpenProcessToken", "GetTokenInformation", "GetKernelObjectSecurity"};

struct SecurityState {
    bool looked;
    bool present;  // NT, and every call found
    DWORD major;   // the system's major version
    FARPROC calls[SECURITY_CALL_COUNT];
    bool tokenRead;
    bool administrator;  // the Administrators group is enabled in the token
    uint8_t user[SID_MAX_BYTES];
};
static SecurityState security;

static bool LoadSecurityCalls() {
    if (!security.looked) {
        security.looked = true;
        DWORD version = GetVersion();
        security.major = version & 0xFF;
        if (version & 0x80000000) return false;  // the Windows 95 family
        HMODULE advapi = LoadSystemLibrary("advapi32.dll");
        if (!advapi) return false;
        for (int i = 0; i < SECURITY_CALL_COUNT; ++i) {
            security.calls[i] = GetProcAddress(advapi, SECURITY_CALL_NAMES[i]);
            if (!security.calls[i]) return false;
        }
        security.present = true;
    }
    return security.present;
}

template <typename Fn>
static Fn Call(SecurityCall call) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(security.calls[call]));
}

// The process's user and whether it acts as an administrator, read once.
// Under UAC an administrator's unelevated token carries the group for
// denying only, not enabled: such a process counts as a plain user.
static bool ReadToken() {
    if (security.tokenRead) return true;
    HANDLE token;
    if (!Call<OpenProcessTokenFn>(CALL_OPEN_PROCESS_TOKEN)(GetCurrentProcess(), TOKEN_QUERY,
                                                           &token))
        return false;
    // Big enough for the groups of a domain account; a list that does not
    // fit leaves the process a plain user, whose folders admit it as well.
    static DWORD buffer[2048];
    DWORD needed = 0;
    bool known = false;
    auto info = Call<GetTokenInformationFn>(CALL_GET_TOKEN_INFORMATION);
    if (info(token, TokenUser, buffer, sizeof buffer, &needed)) {
        auto* user =
            reinterpret_cast<const uint8_t*>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        uint32_t size = SidSize(user, SID_MAX_BYTES);
        if (size) {
            for (uint32_t i = 0; i < size; ++i) security.user[i] = user[i];
            known = true;
        }
    }
    if (known && info(token, TokenGroups, buffer, sizeof buffer, &needed)) {
        const TOKEN_GROUPS* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer);
        for (DWORD g = 0; g < groups->GroupCount; ++g) {
            const uint8_t* sid = reinterpret_cast<const uint8_t*>(groups->Groups[g].Sid);
            DWORD attributes = groups->Groups[g].Attributes;
            if (IsAdministratorsSid(sid) && (attributes & SE_GROUP_ENABLED) &&
                !(attributes & SE_GROUP_USE_FOR_DENY_ONLY))
                security.administrator = true;
        }
    }
    CloseHandle(token);
    security.tokenRead = known;
    return known;
}

bool SysHasFileSecurity() { return LoadSecurityCalls(); }

bool SysCreatePrivateFolder(const char* path) {
    if (!LoadSecurityCalls()) return CreateDirectoryA(path, nullptr) != 0;
    // Without knowing who we are, a folder could only be made open.
    if (!ReadToken()) return false;
    DWORD acl[128];  // three entries of at most 76 bytes and the header
    if (!BuildPrivateAccessList(acl, sizeof acl, security.administrator ? nullptr : security.user))
        return false;
    SECURITY_DESCRIPTOR descriptor = {};
    descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
    // Protected: the entries the parent passes on to new folders are not
    // added. Windows NT 4 inherits nothing on its own and knows no such flag.
    descriptor.Control = SE_DACL_PRESENT;
    if (security.major >= 5) descriptor.Control |= SE_DACL_PROTECTED;
    descriptor.Dacl = reinterpret_cast<ACL*>(acl);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    return CreateDirectoryA(path, &attributes) != 0;
}

FolderTrust SysCheckPrivateFolder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FOLDER_MISSING
                                                                              : FOLDER_UNKNOWN;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FOLDER_LINK;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FOLDER_NOT_A_FOLDER;
    if (!LoadSecurityCalls()) return FOLDER_TRUSTED;
    if (!ReadToken()) return FOLDER_UNKNOWN;
    // The security is read from a handle of the folder itself, opened
    // without following a reparse point, and what the handle stands for is
    // asked again: something put in its place since the first look is seen.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (security.major >= 5) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE folder =
        CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return FOLDER_UNKNOWN;
    FolderTrust trust = FOLDER_UNKNOWN;
    BY_HANDLE_FILE_INFORMATION info;
    static DWORD descriptor[2048];
    DWORD needed = 0;
    if (!GetFileInformationByHandle(folder, &info)) {
        // FOLDER_UNKNOWN
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        trust = FOLDER_LINK;
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        trust = FOLDER_NOT_A_FOLDER;
    } else if (Call<GetKernelObjectSecurityFn>(CALL_GET_KERNEL_OBJECT_SECURITY)(
                   folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor,
                   sizeof descriptor, &needed)) {
        uint32_t size = needed && needed < sizeof descriptor ? needed : sizeof descriptor;
        trust =
            JudgeFolderSecurity(reinterpret_cast<const uint8_t*>(descriptor), size, security.user);
    }
    CloseHandle(folder);
    return trust;
}
