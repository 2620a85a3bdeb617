// Files and folders through the system's own calls: the handle-based file
// functions, find-first probes and file times. The ANSI/OEM conversions are
// in text_calls.cpp.
#include "platform/win32/win32_layer.h"

#include "platform/text.h"

FileHandle SysOpen(const char* path, int ofMode) { return _lopen(path, ofMode); }

// An existing file is opened and cut to zero length; attribute 0 creates a normal file.
FileHandle SysCreate(const char* path) { return _lcreat(path, 0); }

FileHandle SysCreateUnshared(const char* path) {
    // CREATE_NEW fails when the name already exists, so success means this call made the file.
    // Share mode 0 keeps every other open out until the handle is closed.
    return HandleToFile(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

int32_t SysRead(FileHandle file, void* buffer, uint32_t count) {
    // HFILE_ERROR comes back as 0xFFFFFFFF, which is -1 here.
    return static_cast<int32_t>(_lread(file, buffer, count));
}

int32_t SysWrite(FileHandle file, const void* buffer, uint32_t count) {
    // As with reading, failure comes back as -1. A count of 0 is not a no-op: _lwrite then sets
    // the end of the file at the current position.
    return static_cast<int32_t>(_lwrite(file, static_cast<LPCCH>(buffer), count));
}

int32_t SysSeek(FileHandle file, int32_t offset, int origin) {
    return _llseek(file, offset, origin);
}

void SysClose(FileHandle file) { _lclose(file); }

bool SysGetFileTime(FileHandle file, FileTime* lastWrite) {
    FILETIME written;
    if (!GetFileTime(FileToHandle(file), nullptr, nullptr, &written)) return false;
    *lastWrite = FromFiletime(written);
    return true;
}

bool SysSetFileTimes(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite) {
    FILETIME times[3];
    const FileTime* wanted[3] = {creation, lastAccess, lastWrite};
    // Entries for null arguments stay uninitialised, which is harmless because SetFileTime gets a
    // null pointer in their place and leaves that time of the file as it is.
    for (int i = 0; i < 3; ++i)
        if (wanted[i]) times[i] = ToFiletime(*wanted[i]);
    return SetFileTime(FileToHandle(file), creation ? &times[0] : nullptr,
                       lastAccess ? &times[1] : nullptr, lastWrite ? &times[2] : nullptr) != 0;
}

// Volume serial and both index halves belong together: two handles refer to the same file when all
// three match, even if the paths are spelled differently. On failure the identity is left
// untouched.
static bool IdentityOf(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->indexHigh = info.nFileIndexHigh;
    identity->indexLow = info.nFileIndexLow;
    return true;
}

bool SysGetFileIdentity(FileHandle file, FileIdentity* identity) {
    return IdentityOf(FileToHandle(file), identity);
}

bool SysGetPathIdentity(const char* path, FileIdentity* identity) {
    // No access asked for: even a file that another program holds can be
    // told apart. Backup semantics let folders be opened as well.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = IdentityOf(handle, identity);
    CloseHandle(handle);
    return known;
}

// lstrcmpiA compares by the user's locale, so letters outside ASCII may match here that
// CompareNoCase, which folds only A to Z, keeps apart.
bool SysEqualTextNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

void FillFindData(FindData* found, const WIN32_FIND_DATAA& data) {
    found->lastWriteTime = FromFiletime(data.ftLastWriteTime);
    // Only the low 32 bits of the size are passed on: a file of 4 GB plus 100 bytes shows as 100.
    found->sizeLow = data.nFileSizeLow;
    found->attributes = data.dwFileAttributes;
    CopyText(found->fileName, sizeof found->fileName, data.cFileName);
}

// Reports the first match and ends the search at once, so the caller has nothing to close. It
// opens no file, and a path with wildcards is accepted too.
bool SysFindFirst(const char* path, FindData* found) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    FillFindData(found, data);
    return true;
}

// Folder listing: the package program, and the keep folder of an update.
FindHandle SysFindOpen(const char* pattern, FindData* found) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    // Failure becomes 0, not INVALID_HANDLE_VALUE, so callers test for zero. Any other result
    // already comes with its first entry in found and must be ended with SysFindEnd.
    if (search == INVALID_HANDLE_VALUE) return 0;
    FillFindData(found, data);
    return reinterpret_cast<FindHandle>(search);
}

bool SysFindNextFile(FindHandle search, FindData* found) {
    WIN32_FIND_DATAA data;
    // False stands for the end of the listing as well as for an error; found then keeps the
    // previous entry.
    if (!FindNextFileA(reinterpret_cast<HANDLE>(search), &data)) return false;
    FillFindData(found, data);
    return true;
}

void SysFindEnd(FindHandle search) { FindClose(reinterpret_cast<HANDLE>(search)); }

bool SysDeleteFile(const char* path) { return DeleteFileA(path) != 0; }

// MoveFileA does not replace: it fails when the new name already exists.
bool SysMoveFile(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool SysSetCurrentDir(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool SysCreateDir(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool SysRemoveDir(const char* path) { return RemoveDirectoryA(path) != 0; }

uint32_t SysModuleFileName(Instance instance, char* buffer, uint32_t size) {
    DWORD length = GetModuleFileNameA(ToHinstance(instance), buffer, size);
    // Windows XP and older leave a name cut to the buffer size without its
    // terminator; end it inside the buffer whatever the version.
    if (size && length >= size) buffer[size - 1] = 0;
    // The length is returned uncorrected, so a result equal to size tells of a cut name: with size
    // 260 and a longer path, the buffer holds 259 characters and the result is 260. Zero means
    // failure.
    return length;
}

// The result is still local time, in steps of two seconds as DOS stores it; it has to go through
// SysLocalFileTimeToFileTime before it suits SysSetFileTimes.
bool SysDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* local) {
    FILETIME time;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &time)) return false;
    *local = FromFiletime(time);
    return true;
}

bool SysLocalFileTimeToFileTime(const FileTime* local, FileTime* utc) {
    FILETIME in = ToFiletime(*local);
    FILETIME out;
    // The conversion uses the time zone and daylight saving setting in force now, not those of the
    // date being converted.
    if (!LocalFileTimeToFileTime(&in, &out)) return false;
    *utc = FromFiletime(out);
    return true;
}

