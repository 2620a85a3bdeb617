// The operations of the platform interface and the types they use, without
// the Windows constants. platform/platform.h adds those for the logic; the
// win32 implementation includes this file beside <windows.h>, whose macros
// would collide with the constants' names. See platform/platform.h.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

using Win = uintptr_t;           // window handle; 0 = none
using Instance = uintptr_t;      // module handle
using Cursor = uintptr_t;        // cursor handle
using RegKey = uintptr_t;        // open registry key or one of the HKEY_ roots
using ResourceRef = uintptr_t;   // found resource; 0 = none
using PaintContext = uintptr_t;  // device context of one paint pass
using FileHandle = int;          // _lopen/_lcreat handle
constexpr FileHandle FILE_ERROR = -1;
using FileTime = uint64_t;  // 100 ns units since 1601-01-01

constexpr int MAX_PATH_CHARS = 259;  // longest path; buffers add the terminator

struct FindData {  // the parts of WIN32_FIND_DATA that the installer reads
    FileTime lastWriteTime;
    uint32_t sizeLow;
    uint32_t attributes;
    char fileName[260];  // long name of the first match
};

struct Rect {
    int left, top, right, bottom;
};

// Dialog procedures and window procedures share one shape. A dialog procedure
// returns non-zero when it handled the message; a window procedure returns the
// message's result.
using DialogProc = intptr_t (*)(Win, unsigned, uintptr_t, intptr_t);
using WindowProc = intptr_t (*)(Win, unsigned, uintptr_t, intptr_t);

// ---- Files and folders -------------------------------------------------------

FileHandle SysOpen(const char* path, int ofMode);                // _lopen
FileHandle SysCreate(const char* path);                          // _lcreat(path, 0)
int32_t SysRead(FileHandle file, void* buffer, uint32_t count);  // _lread: count read, -1
int32_t SysWrite(FileHandle file, const void* buffer,
                 uint32_t count);                              // _lwrite: count written, -1
int32_t SysSeek(FileHandle file, int32_t offset, int origin);  // _llseek: new position, -1
void SysClose(FileHandle file);                                // _lclose
bool SysGetFileTime(FileHandle file, FileTime* lastWrite);     // GetFileTime
// SetFileTime; a null pointer leaves that time unchanged.
bool SysSetFileTimes(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite);
// Which file a handle or a path stands for, as the system tells files apart:
// the volume's serial number and the file's index on it
// (GetFileInformationByHandle). The path form opens the file or folder for
// neither reading nor writing. False when the system cannot say.
struct FileIdentity {
    uint32_t volume;
    uint32_t indexHigh, indexLow;
};
inline bool SameFileIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}
bool SysGetFileIdentity(FileHandle file, FileIdentity* identity);
bool SysGetPathIdentity(const char* path, FileIdentity* identity);
// Equal when the system's comparison for its ANSI code page, ignoring case,
// finds no difference (lstrcmpiA).
bool SysEqualTextNoCase(const char* a, const char* b);
// FindFirstFileA then FindClose at once: true when something was found.
bool SysFindFirst(const char* path, FindData* found);
bool SysDeleteFile(const char* path);                // DeleteFileA
bool SysMoveFile(const char* from, const char* to);  // MoveFileA
bool SysSetCurrentDir(const char* path);             // SetCurrentDirectoryA
bool SysCreateDir(const char* path);                 // CreateDirectoryA, one level
bool SysRemoveDir(const char* path);                 // RemoveDirectoryA: only an empty one
uint32_t SysModuleFileName(Instance instance, char* buffer, uint32_t size);  // GetModuleFileNameA
bool SysDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* local);
bool SysLocalFileTimeToFileTime(const FileTime* local, FileTime* utc);
void SysCharToOem(char* text);  // CharToOemA in place
void SysOemToChar(char* text);  // OemToCharA in place

// Folder listing (FindFirstFileA, FindNextFileA, FindClose): 0 when nothing
// matches the pattern.
using FindHandle = uintptr_t;
FindHandle SysFindOpen(const char* pattern, FindData* found);
bool SysFindNextFile(FindHandle search, FindData* found);
void SysFindEnd(FindHandle search);
// GetTempPathA: the user's temporary folder with its trailing backslash;
// its length, 0 on failure or when it does not fit.
uint32_t SysTempFolder(char* buffer, uint32_t size);

// ---- Files created and held (the package program) -------------------------------
// A file the program writes and then hands to an elevated program is never
// reopened by name: it is created new, written through its handle and kept.

// CreateFileA with CREATE_NEW: fails when anything exists at `path`, a link
// included. Read and write access; others may read it, but not write, delete
// or rename it while the handle is open.
FileHandle SysCreateExclusive(const char* path);
// A second handle of the same open file (DuplicateHandle): the same access
// and the same file, whatever happens to its name meanwhile.
FileHandle SysDuplicateFile(FileHandle file);
// Trades a handle of SysCreateExclusive for one that only reads the same
// file, still refusing others write, delete and rename, so that programs may
// read and run it (ReOpenFile, by handle, where the system has it: Vista and
// later; for the moment between two of its calls the file admits a writer,
// whom only the folder's access list keeps out). Older systems have no such
// call: there the file is closed and opened again by its `path`, and only
// the folder's access list keeps others out in between. `file` is closed
// either way; FILE_ERROR when the file cannot be held.
FileHandle SysHoldForReading(FileHandle file, const char* path);
// Opens the folder at `path` itself (a link or junction is opened, not
// followed) so that, until SysClose, nobody can rename, delete or replace it
// or a folder above it: what is checked there and then removed stays what
// was checked. FILE_ERROR when it cannot be opened (and always on 95/98/Me,
// which open no folders).
FileHandle SysHoldFolder(const char* path);

// ---- File security -------------------------------------------------------------

// What a folder found on disk is, before anything in it is trusted.
enum FolderTrust {
    FOLDER_TRUSTED,         // a real folder (no link, no reparse point) that only administrators, the system and this process's user can change
    FOLDER_MISSING,         // nothing there
    FOLDER_NOT_A_FOLDER,    // a file in its place
    FOLDER_LINK,            // a symbolic link, junction or other reparse point: never followed
    FOLDER_FOREIGN_OWNER,   // owned by someone else
    FOLDER_OPEN_TO_OTHERS,  // its access list lets others write, delete or change it
    FOLDER_UNKNOWN,         // its security could not be read
};
// CreateDirectory of a new folder (fails when anything exists at `path`) whose
// protected access list admits only the Administrators, SYSTEM and, when this
// process is not an administrator, its own user: full control, nothing for
// anyone else. Where the system has no file security: a plain CreateDirectory.
// Children made in it later inherit the same list. A volume without per-file
// security (FAT under NT) keeps no list at all: SysCheckPrivateFolder then
// says so (FOLDER_OPEN_TO_OTHERS or FOLDER_UNKNOWN).
bool SysCreatePrivateFolder(const char* path);
// Judges what is at `path` without following a link. Where the system has no
// file security, a real folder is FOLDER_TRUSTED (nothing could be checked).
// The answer holds for the moment of the call: whoever may change the folder's
// parent may still rename or replace the folder afterwards.
FolderTrust SysCheckPrivateFolder(const char* path);
// Whether the system has file security at all (NT) or not (95/98/Me).
bool SysHasFileSecurity();

// ---- The keep folder's journal -------------------------------------------------

// A new file for reading and writing that nobody else may open while this
// handle is open (CreateFileA with no sharing and CREATE_NEW): a second
// setup run into the same folder finds it held. Fails when the file exists.
FileHandle SysCreateUnshared(const char* path);

// ---- Memory ------------------------------------------------------------------

void* SysAlloc(size_t size, bool zeroFill);  // null when there is no memory
void SysFree(void* block);                   // null is allowed

// ---- Processor -----------------------------------------------------------------

// True when the system saves the SSE2 registers across task switches, so
// that code may use them (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_
// AVAILABLE), looked up at run time: Windows 95 has no such function and
// saves no SSE state).
bool SysVectorRegistersSaved();

// ---- Registry and profile files ----------------------------------------------

long SysRegOpenKey(RegKey root, const char* path, RegKey* key);     // RegOpenKeyA
long SysRegOpenKeyAll(RegKey root, const char* path, RegKey* key);  // RegOpenKeyExA, KEY_ALL_ACCESS
long SysRegCreateKey(RegKey root, const char* path, RegKey* key);   // RegCreateKeyA
long SysRegQueryValue(RegKey key, const char* name, void* data,
                      uint32_t* size);  // RegQueryValueExA
long SysRegSetString(RegKey key, const char* name, const char* data, uint32_t size);  // REG_SZ
long SysRegEnumKey(RegKey key, uint32_t index, char* name, uint32_t size);            // RegEnumKeyA
long SysRegDeleteKey(RegKey root, const char* path);  // RegDeleteKeyA
long SysRegDeleteValue(RegKey key, const char* name);  // RegDeleteValueA
long SysRegCloseKey(RegKey key);

// GetProfileStringA (win.ini) and the private-profile pair; value null removes the key.
uint32_t SysGetProfileString(const char* section, const char* key, const char* fallback,
                             char* buffer, uint32_t size);
uint32_t SysGetPrivateProfileString(const char* section, const char* key, const char* fallback,
                                    char* buffer, uint32_t size, const char* file);
bool SysWritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* file);

// ---- Windows, dialogs and messages ---------------------------------------------

Win SysFindWindow(const char* className);  // FindWindowA(className, none)
bool SysPostMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam);
intptr_t SysSendMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam);
intptr_t SysSendDlgItemMessage(Win dialog, int id, unsigned message, uintptr_t wParam,
                               intptr_t lParam);
Win SysGetDlgItem(Win dialog, int id);
bool SysSetDlgItemText(Win dialog, int id, const char* text);
uint32_t SysGetDlgItemText(Win dialog, int id, char* buffer, int size);
bool SysSetWindowText(Win window, const char* text);
bool SysEnableWindow(Win window, bool enable);
bool SysShowWindow(Win window, int command);
void SysUpdateWindow(Win window);
void SysDestroyWindow(Win window);
bool SysGetWindowRect(Win window, Rect* rect);
void SysGetScreenSize(int* width, int* height);  // GetSystemMetrics(SM_CXSCREEN/SM_CYSCREEN)
void SysMoveWindow(Win window, int x, int y);    // SetWindowPos, SWP_NOSIZE | SWP_NOZORDER

// Runs the dialog template modally and returns what EndDialog gave it.
intptr_t SysDialogBox(Instance instance, int templateId, Win owner, DialogProc proc);
// Creates a modeless dialog from the template (hidden until shown).
Win SysCreateDialog(Instance instance, int templateId, Win owner, DialogProc proc);
bool SysEndDialog(Win dialog, intptr_t result);
// The answer a sender of the message being handled receives (DWLP_MSGRESULT).
void SysSetDialogAnswer(Win dialog, intptr_t answer);

int SysMessageBox(Win owner, const char* text, const char* title, unsigned style);

// Takes every message waiting in the thread's queue (PeekMessageA with
// PM_REMOVE, any window) and dispatches it, translating keys first when asked.
void SysDispatchPending(bool translate);

Cursor SysLoadCursor(int systemCursorId);  // LoadCursorA(none, id)
Cursor SysSetCursor(Cursor cursor);        // returns the previous cursor

// ---- Window classes and painting (the meter control) -------------------------

bool SysRegisterClass(Instance instance, const char* className, WindowProc proc,
                      unsigned classStyle, int windowExtraBytes, int cursorId);
// A top-level window of a registered class that is never shown: a popup
// without size, owner or menu (CreateWindowExA); 0 when it cannot be made.
Win SysCreateHiddenWindow(Instance instance, const char* className, const char* title);
intptr_t SysDefWindowProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam);
void SysSetWindowLong(Win window, int offset, int32_t value);
uint16_t SysGetWindowWord(Win window, int offset);
void SysInvalidate(Win window);  // InvalidateRect(window, none, no erase)

PaintContext SysBeginPaint(Win window);
void SysEndPaint(Win window, PaintContext dc);
void SysGetClientRect(Win window, Rect* rect);
int SysTextHeight(PaintContext dc, const char* sample);  // GetTextExtentPointA's cy
void SysSetTextAlignCenter(PaintContext dc);             // TA_CENTER | TA_TOP
uint32_t SysGetSysColor(int index);
uint32_t SysSetTextColor(PaintContext dc, uint32_t color);
uint32_t SysSetBkColor(PaintContext dc, uint32_t color);
uint32_t SysGetBkColor(PaintContext dc);
// ExtTextOutA with ETO_OPAQUE | ETO_CLIPPED.
void SysTextOutOpaqueClipped(PaintContext dc, int x, int y, const Rect* clip, const char* text);

// ---- Resources and versions ------------------------------------------------------

int SysLoadString(Instance instance, unsigned id, char* buffer, int size);  // LoadStringA
ResourceRef SysFindResource(Instance instance, const char* name, const char* type);
uint32_t SysSizeofResource(Instance instance, ResourceRef resource);
const void* SysLoadResourceBytes(Instance instance, ResourceRef resource);  // Load + Lock
uint32_t SysFileVersionInfoSize(const char* path);
bool SysFileVersionInfo(const char* path, uint32_t size, void* info);
// VerQueryValueA(info, "\\"): the root block, a VS_FIXEDFILEINFO.
bool SysQueryRootVersionBlock(const void* info, const void** block, uint32_t* length);
// GetVersionExA with an OSVERSIONINFOA: false when the call fails.
bool SysGetWindowsVersion(uint32_t* platformId, uint32_t* majorVersion);

// ---- Random bytes, child processes ------------------------------------------------

// Bytes nobody can predict, from the system's cryptographic generator
// (CryptGenRandom) where there is one. The first Windows 95 release has none:
// there (and when the generator fails) they come from the clocks and the
// process's ids, scrambled: hard to guess, enough for a name that is then
// created exclusively, never for a key. False when it cannot give them (the
// Win32 layer always can; the host fake fails on request).
bool SysRandomBytes(void* buffer, uint32_t count);
// CreateProcessA of `program` with `commandLine` (the child's whole line,
// its own name first), in the current folder, then waits for it to end.
// True with its exit code; false with the system's error number when it
// could not be started.
bool SysRunAndWait(const char* program, const char* commandLine, uint32_t* exitCode,
                   uint32_t* error);
void SysSleep(uint32_t milliseconds);  // Sleep

// ---- Time, processes, text formatting, diagnostics -----------------------------

struct LocalTime {  // the parts of SYSTEMTIME, in local time
    uint16_t year, month, day, hour, minute, second, milliseconds;
};
void SysGetLocalTime(LocalTime* now);  // GetLocalTime
// FileTimeToLocalFileTime, then FileTimeToSystemTime: false when either fails.
bool SysFileTimeToLocalTime(FileTime utc, LocalTime* local);
// SetErrorMode with SEM_FAILCRITICALERRORS and SEM_NOOPENFILEERRORBOX added:
// the system's own boxes ("There is no disk in the drive") are not shown
// and the call that would have shown one fails instead.
void SysSuppressSystemErrorBoxes();
// GetVersionExA's minor version and build number, for the install log.
bool SysGetWindowsBuild(uint32_t* minorVersion, uint32_t* buildNumber);

uint32_t SysTickCount();                                 // GetTickCount
// WinExec: >= 32 means started. It returns once the program asks for its
// first message (or after 30 s): when the setup ends, the program is up.
uint32_t SysWinExec(const char* commandLine, int show);
// wvsprintfA: formats into a buffer of at least SYS_FORMAT_LIMIT bytes and
// never writes more than that, terminator included.
constexpr int SYS_FORMAT_LIMIT = 1024;
int SysFormatV(char* out, const char* format, va_list args);
void SysTraceLine(const char* line);  // each install-log line, for a debugger (host: recorded)
