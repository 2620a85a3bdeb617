// Security identifiers, access lists and security descriptors in the
// system's own binary layout, read and built without calling the system: who
// may change a private folder is decided here, in one place that the host
// tests reach with hand-built descriptors. platform/win32/security.cpp hands
// over what the system gives it and creates folders with what this builds.
#pragma once
#include <cstdint>

#include "platform/sysapi.h"

// Longest security identifier: the 8-byte head and 15 sub-authorities.
constexpr uint32_t SID_MAX_BYTES = 68;

// The size of the identifier at `sid`, from its own count, when it is well
// formed and fits into `available` bytes; 0 otherwise.
uint32_t SidSize(const uint8_t* sid, uint32_t available);
// BUILTIN\Administrators (S-1-5-32-544) and LocalSystem (S-1-5-18).
const uint8_t* AdministratorsSid();
const uint8_t* LocalSystemSid();
// Whether the identifier at `sid` is well formed and the Administrators'.
bool IsAdministratorsSid(const uint8_t* sid);

// Builds into `out` (4-byte aligned, `capacity` bytes) the access list of a
// private folder: full control for the Administrators, SYSTEM and `user`
// (unless null), each inherited by the files and folders made inside it, and
// nothing for anyone else. Its size in bytes; 0 when it does not fit or
// `user` is malformed.
uint32_t BuildPrivateAccessList(void* out, uint32_t capacity, const uint8_t* user);

// Judges a self-relative security descriptor read from a folder with its
// owner and access list (`size` bytes at `descriptor`), for a process whose
// user is `user`:
//   FOLDER_FOREIGN_OWNER  the owner is not the Administrators, SYSTEM or `user`;
//   FOLDER_OPEN_TO_OTHERS there is no access list (everyone may do anything),
//                         or an entry allows someone else to write, add,
//                         delete, or change the attributes, the access list
//                         or the owner;
//   FOLDER_UNKNOWN        the descriptor is not whole or not well formed;
//   FOLDER_TRUSTED        otherwise.
// Entries that only files and folders made later inherit count as well: what
// an administrator writes into the folder afterwards would carry them. An
// entry for CREATOR OWNER stands for whoever makes a file there, who must be
// allowed to write already; one for OWNER RIGHTS for the owner, judged first:
// neither counts. Denying entries are not weighed (only allowed access is), so
// the judgement never rests on their order.
FolderTrust JudgeFolderSecurity(const uint8_t* descriptor, uint32_t size, const uint8_t* user);
