// The file security calls that setup.exe and the package make
// (platform/win32/security.cpp, compiled into the driver), run for real: a
// private folder is made and checked, then its access list is widened, taken
// away and its owner changed with the system's own calls, and checked again.
#include "e2e/driver.h"
// After <windows.h>, which driver.h brings.
#include <sddl.h>

#include "platform/sysapi.h"

namespace {

const char* TrustName(FolderTrust trust) {
    switch (trust) {
        case FOLDER_TRUSTED: return "trusted";
        case FOLDER_MISSING: return "missing";
        case FOLDER_NOT_A_FOLDER: return "not a folder";
        case FOLDER_LINK: return "a link";
        case FOLDER_FOREIGN_OWNER: return "a foreign owner";
        case FOLDER_OPEN_TO_OTHERS: return "open to others";
        case FOLDER_UNKNOWN: return "unknown";
    }
    return "?";
}

// Only an exact match passes. On a mismatch the message gives both the found and the expected
// state by name, so one line in the log tells which rule gave the wrong answer.
void CheckTrust(const std::string& path, FolderTrust expected, const char* what) {
    FolderTrust got = SysCheckPrivateFolder(path.c_str());
    Check(got == expected, "%s: %s is %s, not %s", what, path.c_str(), TrustName(got), TrustName(expected));
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    // The text is allocated by the system and must go back through LocalFree, so it is copied into
    // a string first. A null or unconvertible SID gives "?", which lets callers log an owner they
    // never obtained.
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return "?";
    std::string result = text;
    LocalFree(text);
    return result;
}

// The descriptor of `path` (owner and access list), or empty.
std::vector<char> ReadSecurity(const std::string& path) {
    DWORD needed = 0;
    // This call has no buffer and is expected to fail: it is made only to have the needed size
    // stored in `needed`. The second call then fills a buffer of that size.
    GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<char> descriptor(needed ? needed : 1);
    if (!GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.data(),
                          needed, &needed))
        descriptor.clear();
    return descriptor;
}

// Logs the owner and the entries the system keeps for `path`.
void Describe(const std::string& path) {
    std::vector<char> descriptor = ReadSecurity(path);
    if (descriptor.empty()) {
        Note("%s: the security cannot be read (error %lu)", path.c_str(), GetLastError());
        return;
    }
    // `owner` and `acl` will point into `descriptor`, not to copies, so the vector must outlive
    // every use of them below.
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
    // A missing list, a null list and a list of 0 entries are told apart because they mean
    // different things: a null list grants everyone full access, an empty one grants nobody any.
    Note("%s: owner %s, control 0x%04x, %s", path.c_str(), SidText(owner).c_str(), control,
         !present ? "no access list" : !acl ? "a null access list" : Format("%u entries", acl->AceCount).c_str());
    for (DWORD i = 0; present && acl && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
        Note("  entry %lu: type %u, flags 0x%02x, mask 0x%08lx, %s", i, ace->Header.AceType, ace->Header.AceFlags,
             ace->Mask, SidText(&ace->SidStart).c_str());
    }
}

// Writes an access list of `path`'s entries plus one for `extra` with `mask`
// (or a null list when `extra` is null).
bool SetAccessList(const std::string& path, PSID extra, DWORD mask) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    std::vector<char> old = ReadSecurity(path);
    // The descriptor built here stores only a pointer to the list, so this buffer has to stay
    // alive until SetFileSecurityA has returned.
    std::vector<char> buffer(4096);
    ACL* acl = reinterpret_cast<ACL*>(buffer.data());
    if (extra) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL oldAcl = nullptr;
        if (old.empty() || !GetSecurityDescriptorDacl(old.data(), &present, &oldAcl, &defaulted)) return false;
        InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION);
        for (DWORD i = 0; present && oldAcl && i < oldAcl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            // MAXDWORD appends, so the old entries keep their order and flags. With two old
            // entries, the one for `extra` becomes the third.
            if (GetAce(oldAcl, i, reinterpret_cast<void**>(&ace))) AddAce(acl, ACL_REVISION, MAXDWORD, ace, ace->AceSize);
        }
        if (!AddAccessAllowedAce(acl, ACL_REVISION, mask, extra)) return false;
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    } else {
        // TRUE with a null pointer means the list is present but null. With FALSE the descriptor
        // would carry no list at all.
        SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    }
    return SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor) != 0;
}

}  // namespace

void PrivateFolder() {
    Check(SysHasFileSecurity(), "the system has file security");
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    BOOL member = FALSE;
    // Two sub-authorities under the NT authority, 32 and 544, form S-1-5-32-544, the
    // Administrators group.
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
    // A null token stands for the caller's own. The answer is only logged; no check below depends
    // on it.
    CheckTokenMembership(nullptr, admins, &member);
    FreeSid(admins);
    Note("the driver runs %s the Administrators group", member ? "in" : "outside");
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so
    // both ends are tested. The path ends in a backslash, which is why the names are appended
    // without one.
    if (length == 0 || length >= sizeof temp) Abort("no temporary folder");
    const std::string folder = std::string(temp) + "tv-private";
    // Clears an empty folder left by an earlier run, which would make the "missing" check fail.
    // Usually there is none, so the result is ignored.
    RemoveDirectoryA(folder.c_str());

    CheckTrust(folder, FOLDER_MISSING, "before");
    if (!SysCreatePrivateFolder(folder.c_str())) Abort("SysCreatePrivateFolder failed (error %lu)", GetLastError());
    // A folder that already exists must be refused, not adopted, since its owner and entries would
    // be someone else's choice.
    Check(!SysCreatePrivateFolder(folder.c_str()), "a second SysCreatePrivateFolder of %s fails", folder.c_str());
    Describe(folder);
    CheckTrust(folder, FOLDER_TRUSTED, "made private");

    // A file made inside inherits the folder's entries.
    const std::string inner = folder + "\\inner.txt";
    HANDLE file = CreateFileA(inner.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "a file can be made in the private folder");
    // The file was opened with no sharing, so a handle left open would block its deletion at the
    // end.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    Describe(inner);
    CheckTrust(inner, FOLDER_NOT_A_FOLDER, "a file");
    // Here the parent is missing too, which Windows reports with a different error than a missing
    // last part; both must count as missing.
    CheckTrust(folder + "\\missing\\deeper", FOLDER_MISSING, "below a missing folder");

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    if (Check(SetAccessList(folder, everyone, FILE_ADD_FILE), "the access list widened (error %lu)", GetLastError())) {
        Describe(folder);
        // The entries that passed as trusted are still in the list; one added right for Everyone
        // is enough to change the verdict.
        CheckTrust(folder, FOLDER_OPEN_TO_OTHERS, "everyone may add files");
    }
    if (Check(SetAccessList(folder, nullptr, 0), "a null access list set (error %lu)", GetLastError())) {
        Describe(folder);
        CheckTrust(folder, FOLDER_OPEN_TO_OTHERS, "a null access list");
    }
    SECURITY_DESCRIPTOR owned;
    InitializeSecurityDescriptor(&owned, SECURITY_DESCRIPTOR_REVISION);
    // Only the pointer to `everyone` is stored, and EqualSid needs it again below, so it is freed
    // after the last use.
    SetSecurityDescriptorOwner(&owned, everyone, FALSE);
    // Wine accepts a new owner but keeps the file's Unix owner: only an owner
    // that the system reports back can be checked.
    bool given = SetFileSecurityA(folder.c_str(), OWNER_SECURITY_INFORMATION, &owned) != 0;
    std::vector<char> now = ReadSecurity(folder);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (given && !now.empty() && GetSecurityDescriptorOwner(now.data(), &owner, &defaulted) && owner &&
        EqualSid(owner, everyone)) {
        // The null list is still in place, so this also expects the foreign owner to be reported
        // ahead of the open list.
        CheckTrust(folder, FOLDER_FOREIGN_OWNER, "owned by everyone");
    } else {
        Note("the owner could not be made Everyone (set: %s, error %lu, now %s): not checked", given ? "yes" : "no",
             GetLastError(), SidText(owner).c_str());
    }

    // A symbolic link to the folder, where the system makes one.
    using LinkFn = BOOLEAN(WINAPI*)(LPCSTR link, LPCSTR target, DWORD flags);
    auto makeLink = reinterpret_cast<LinkFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
    const std::string link = std::string(temp) + "tv-link";
    // Wine 8 answers success and makes nothing: only a link that is there is checked.
    bool linked = makeLink && makeLink(link.c_str(), folder.c_str(), 1 /* a folder */);
    // For a symbolic link this returns the attributes of the link itself, not of its target.
    DWORD linkAttributes = GetFileAttributesA(link.c_str());
    if (linked && linkAttributes != INVALID_FILE_ATTRIBUTES) {
        Note("%s: attributes 0x%lx", link.c_str(), linkAttributes);
        // The target still has its null list, yet the answer must be the link, not the state of
        // the folder behind it.
        CheckTrust(link, FOLDER_LINK, "a symbolic link");
        // Removes the link only; the folder it points to stays for the last check.
        RemoveDirectoryA(link.c_str());
    } else {
        Note("no symbolic link could be made here (made: %s, attributes 0x%lx): not checked", linked ? "yes" : "no",
             linkAttributes);
    }
    FreeSid(everyone);

    // RemoveDirectoryA takes only an empty folder, so the inner file goes first.
    DeleteFileA(inner.c_str());
    Check(RemoveDirectoryA(folder.c_str()) != 0, "the private folder can be removed");
}
