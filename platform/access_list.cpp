// Security identifiers, access lists and security descriptors, read and
// built byte by byte in the system's layout (little-endian, see
// access_list.h).
#include "platform/access_list.h"

#include "platform/sysconst.h"

// The authorities of the identifiers below (the last byte of their 6-byte
// big-endian authority field).
constexpr uint8_t CREATOR_AUTHORITY = 3;
constexpr uint8_t NT_AUTHORITY = 5;

// One identifier with up to two sub-authorities, as bytes.
#define TV_SID_HEAD(count, authority) SID_REVISION, count, 0, 0, 0, 0, 0, authority
#define TV_SID_RID(rid)                                          \
    static_cast<uint8_t>(rid), static_cast<uint8_t>((rid) >> 8), \
        static_cast<uint8_t>((rid) >> 16), static_cast<uint8_t>((rid) >> 24)
static const uint8_t ADMINISTRATORS[] = {TV_SID_HEAD(2, NT_AUTHORITY),
                                         TV_SID_RID(SECURITY_BUILTIN_DOMAIN_RID),
                                         TV_SID_RID(DOMAIN_ALIAS_RID_ADMINS)};
static const uint8_t LOCAL_SYSTEM[] = {TV_SID_HEAD(1, NT_AUTHORITY),
                                       TV_SID_RID(SECURITY_LOCAL_SYSTEM_RID)};
static const uint8_t CREATOR_OWNER[] = {TV_SID_HEAD(1, CREATOR_AUTHORITY),
                                        TV_SID_RID(SECURITY_CREATOR_OWNER_RID)};
static const uint8_t OWNER_RIGHTS[] = {TV_SID_HEAD(1, CREATOR_AUTHORITY),
                                       TV_SID_RID(SECURITY_CREATOR_OWNER_RIGHTS_RID)};
#undef TV_SID_HEAD
#undef TV_SID_RID

const uint8_t* AdministratorsSid() { return ADMINISTRATORS; }
const uint8_t* LocalSystemSid() { return LOCAL_SYSTEM; }

static uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
static uint32_t Get32(const uint8_t* p) {
    return Get16(p) | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
static void Put16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t SidSize(const uint8_t* sid, uint32_t available) {
    if (available < 8 || sid[0] != SID_REVISION || sid[1] > 15) return 0;
    uint32_t size = 8 + 4u * sid[1];
    return size <= available ? size : 0;
}

// Both well formed (`b` is one of ours or checked before) and equal.
static bool SameSid(const uint8_t* a, uint32_t aSize, const uint8_t* b) {
    uint32_t bSize = SidSize(b, SID_MAX_BYTES);
    if (aSize != bSize) return false;
    for (uint32_t i = 0; i < aSize; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool IsAdministratorsSid(const uint8_t* sid) {
    return SameSid(sid, SidSize(sid, SID_MAX_BYTES), ADMINISTRATORS);
}

static bool MayChange(const uint8_t* sid, uint32_t size, const uint8_t* user) {
    return SameSid(sid, size, ADMINISTRATORS) || SameSid(sid, size, LOCAL_SYSTEM) ||
           (user && SameSid(sid, size, user));
}

// ---- The access list of a new private folder ------------------------------------

// Header: revision, padding, size (16 bits), entry count (16 bits), padding.
constexpr uint32_t ACL_HEADER_BYTES = 8;
// Entry: type, flags, size (16 bits), access mask (32 bits), then the SID.
constexpr uint32_t ACE_HEAD_BYTES = 8;

uint32_t BuildPrivateAccessList(void* out, uint32_t capacity, const uint8_t* user) {
    const uint8_t* grantees[3] = {ADMINISTRATORS, LOCAL_SYSTEM, user};
    int count = user ? 3 : 2;
    uint8_t* acl = static_cast<uint8_t*>(out);
    uint32_t at = ACL_HEADER_BYTES;
    for (int i = 0; i < count; ++i) {
        uint32_t sidSize = SidSize(grantees[i], SID_MAX_BYTES);
        if (sidSize == 0 || at + ACE_HEAD_BYTES + sidSize > capacity) return 0;
        uint8_t* ace = acl + at;
        ace[0] = ACCESS_ALLOWED_ACE_TYPE;
        ace[1] = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        Put16(ace + 2, ACE_HEAD_BYTES + sidSize);
        Put16(ace + 4, FILE_ALL_ACCESS & 0xFFFF);
        Put16(ace + 6, FILE_ALL_ACCESS >> 16);
        for (uint32_t b = 0; b < sidSize; ++b) ace[ACE_HEAD_BYTES + b] = grantees[i][b];
        at +=
            ACE_HEAD_BYTES + sidSize;  // identifiers are whole words: the next entry stays aligned
    }
    acl[0] = ACL_REVISION;
    acl[1] = 0;
    Put16(acl + 2, at);
    Put16(acl + 4, static_cast<uint32_t>(count));
    Put16(acl + 6, 0);
    return at;
}

// ---- Judging what a folder carries ----------------------------------------------

// The rights whose grant to anyone else opens the folder: adding files or
// folders, writing its attributes or extended attributes, deleting it or its
// children, changing its access list or owner, and the generic rights that
// include them.
constexpr uint32_t CHANGE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                   FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Self-relative descriptor: revision, padding, control (16 bits), then the
// offsets of owner, group, system list and access list (32 bits each).
constexpr uint32_t DESCRIPTOR_HEADER_BYTES = 20;

// The verdict on one access list of `size` bytes (already inside the descriptor).
static FolderTrust JudgeAccessList(const uint8_t* acl, uint32_t size, const uint8_t* user) {
    if (size < ACL_HEADER_BYTES) return FOLDER_UNKNOWN;
    uint32_t aclSize = Get16(acl + 2), count = Get16(acl + 4);
    if (aclSize < ACL_HEADER_BYTES || aclSize > size) return FOLDER_UNKNOWN;
    uint32_t at = ACL_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 4 > aclSize) return FOLDER_UNKNOWN;
        const uint8_t* ace = acl + at;
        uint32_t aceSize = Get16(ace + 2);
        if (aceSize < 4 || aceSize > aclSize - at) return FOLDER_UNKNOWN;
        at += aceSize;
        uint8_t type = ace[0];
        bool allows = type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
                      type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE ||
                      type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                      type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
        if (!allows) continue;  // denied, audit, alarm and label entries grant nothing
        if (aceSize < 8) return FOLDER_UNKNOWN;
        if ((Get32(ace + 4) & CHANGE_RIGHTS) == 0) continue;
        // The object and compound forms put more before the grantee; they have
        // no business on a folder, so such a grant counts as someone else's.
        if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return FOLDER_OPEN_TO_OTHERS;
        uint32_t sidSize = SidSize(ace + ACE_HEAD_BYTES, aceSize - ACE_HEAD_BYTES);
        if (sidSize == 0) return FOLDER_UNKNOWN;
        const uint8_t* sid = ace + ACE_HEAD_BYTES;
        if (MayChange(sid, sidSize, user) || SameSid(sid, sidSize, CREATOR_OWNER) ||
            SameSid(sid, sidSize, OWNER_RIGHTS))
            continue;
        return FOLDER_OPEN_TO_OTHERS;
    }
    return FOLDER_TRUSTED;
}

FolderTrust JudgeFolderSecurity(const uint8_t* descriptor, uint32_t size, const uint8_t* user) {
    if (size < DESCRIPTOR_HEADER_BYTES || descriptor[0] != SECURITY_DESCRIPTOR_REVISION)
        return FOLDER_UNKNOWN;
    uint32_t control = Get16(descriptor + 2);
    if ((control & SE_SELF_RELATIVE) == 0) return FOLDER_UNKNOWN;
    if (user && SidSize(user, SID_MAX_BYTES) == 0) return FOLDER_UNKNOWN;

    uint32_t ownerAt = Get32(descriptor + 4);
    if (ownerAt == 0 || ownerAt >= size) return FOLDER_UNKNOWN;  // no owner read
    uint32_t ownerSize = SidSize(descriptor + ownerAt, size - ownerAt);
    if (ownerSize == 0) return FOLDER_UNKNOWN;
    if (!MayChange(descriptor + ownerAt, ownerSize, user)) return FOLDER_FOREIGN_OWNER;

    // No access list at all lets everyone do everything.
    uint32_t aclAt = Get32(descriptor + 16);
    if ((control & SE_DACL_PRESENT) == 0 || aclAt == 0) return FOLDER_OPEN_TO_OTHERS;
    if (aclAt >= size) return FOLDER_UNKNOWN;
    return JudgeAccessList(descriptor + aclAt, size - aclAt, user);
}
