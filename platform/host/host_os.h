// The host platform: a small fake Windows that the unit tests and host tools
// drive. Tests script it (message-box answers, tick count, registry, profile
// files, windows of other programs, held files, failing calls) and read back
// what the program did (boxes shown, messages posted, programs started).
//
// Files are real: Windows-form paths are mapped below HostOs.rootDir
// ("C:\x\y" -> ROOT/c/x/y, "\\srv\share\x" -> ROOT/unc/srv/share/x), looked up
// without regard to case, with '\' and '/' both separators. Components of the
// form NAME~N match the short names the fake makes up (first six letters or
// digits of the long name, upper case, "~" and the position among the names
// sharing that prefix). Read-only files are those without the owner's write
// bit, and are refused here even to root.
//
// Call HostReset() before each test.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

struct HostMessageBox {
    Win owner;
    std::string text;
    bool hasTitle;  // false when the box was shown with no title (system default)
    std::string title;
    unsigned style;
};

struct HostPosted {
    Win window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Every window of the fake: the program's dialogs, their controls (children
// with an id), meters, and the foreign windows that tests put up.
struct HostWindow {
    bool alive = false;
    Win window = 0;         // its own handle
    std::string className;  // "#32770" for dialogs; "static", "edit", "button", "meter"...
    std::string text;       // title of a top-level window, text of a control
    Win parent = 0;
    int id = 0;          // control id
    int templateId = 0;  // dialog template, 0 otherwise
    DialogProc dialogProc = nullptr;
    WindowProc windowProc = nullptr;
    bool visible = false;
    bool enabled = true;
    bool needsPaint = false;
    uint32_t style = 0;  // a control's style word, from its template
    int textLimit = 0;   // EM_LIMITTEXT; 0 = none
    bool ended = false;  // EndDialog was called
    intptr_t endResult = 0;
    intptr_t dialogAnswer = 0;  // SysSetDialogAnswer
    Rect rect{0, 0, 300, 200};  // screen rectangle (controls: client-sized)
    unsigned char extra[16] = {};
    // Foreign windows (made by tests): called for each message posted to them.
    std::function<void(const HostPosted&)> onPosted;
};
using HostControl = HostWindow;

struct HostRegValue {
    std::string name;
    std::string data;
};

struct HostRegKey {
    std::string name;  // last component, as created
    std::vector<HostRegValue> values;
    bool denyAllAccess = false;  // opening with all access fails
};

struct HostPaintCall {  // one ExtTextOutA of a paint pass
    Win window;
    int x, y;
    Rect clip;
    std::string text;
    uint32_t textColor, bkColor;
};

// A call site that tests can make fail: the COUNT'th next call fails (1 = the
// very next one), once or from then on.
enum HostOp {
    HOST_OP_OPEN,     // SysOpen
    HOST_OP_CREATE,   // SysCreate
    HOST_OP_READ,     // SysRead
    HOST_OP_WRITE,    // SysWrite
    HOST_OP_SEEK,     // SysSeek
    HOST_OP_ALLOC,    // SysAlloc
    HOST_OP_SETTIME,  // SysSetFileTimes
    HOST_OP_MOVE,     // SysMoveFile
    HOST_OP_DELETE,   // SysDeleteFile
    HOST_OP_MKDIR,    // SysCreateDir
    HOST_OP_RMDIR,    // SysRemoveDir
    HOST_OP_RANDOM,   // SysRandomBytes
    HOST_OP_RUN,      // SysRunAndWait: the program cannot be started
    HOST_OP_MKDIR_PRIVATE,  // SysCreatePrivateFolder
    HOST_OP_CHECK_FOLDER,   // SysCheckPrivateFolder: its security cannot be read (FOLDER_UNKNOWN)
    HOST_OP_COUNT
};

struct HostFault {
    long countdown = 0;   // 0 = armed off; N = the Nth next call fails
    bool sticky = false;  // keep failing after the first failure
    long shortBy = -1;    // reads/writes: -1 fails the call; N >= 0 moves N fewer bytes
    long calls = 0;       // calls seen (counted whether or not armed)
    long failures = 0;    // failures injected
};

// Who owns a folder of the fake.
enum HostOwner {
    HOST_OWNER_ADMINISTRATORS,
    HOST_OWNER_SYSTEM,
    HOST_OWNER_THIS_USER,
    HOST_OWNER_OTHER_USER,
};

// What the fake keeps of one folder's security (HostOs.folderSecurity).
struct HostFolderSecurity {
    HostOwner owner = HOST_OWNER_THIS_USER;
    bool openToOthers = false;  // its access list lets someone else change it
    bool reparsePoint = false;  // a junction or other reparse point (a symbolic link on disk counts too)
    bool unreadable = false;    // its security cannot be read
    // Set by SysCreatePrivateFolder: the folder's list admits only the
    // Administrators and SYSTEM, and this process's user when userAdmitted.
    bool madePrivate = false;
    bool userAdmitted = false;
};

struct HostOsState {
    std::string rootDir;              // POSIX folder that holds the fake drives
    std::string currentDir = "C:\\";  // Windows form
    std::string modulePath = "C:\\SETUP\\SETUP.EXE";
    // Tools: paths are POSIX paths (backslashes read as slashes), nothing mapped.
    bool passThrough = false;
    // With passThrough: output files below this folder are created through
    // each folder below it in turn, opened relative to the one before it and
    // never through a symbolic link (empty: only the file's own name is
    // guarded). The folder itself is the caller's choice and may be a link.
    std::string createBelow;
    int localOffsetMinutes = 0;  // local time = UTC + this

    // Windows version answer.
    bool versionCallFails = false;
    uint32_t platformId = VER_PLATFORM_WIN32_NT;
    uint32_t majorVersion = 10;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 19045;

    bool systemErrorBoxesSuppressed = false;  // SysSuppressSystemErrorBoxes was called

    // What SysGetLocalTime answers (a fixed moment unless a test moves it).
    LocalTime localTime{2026, 12, 18, 13, 37, 51, 250};

    // What SysVectorRegistersSaved answers: Linux on x86 saves them; a test
    // plays a system that does not.
    bool vectorRegistersSaved = true;

    // Time: every SysTickCount returns tick and then adds tickStep.
    uint32_t tick = 1000;
    uint32_t tickStep = 1;

    // Message boxes: answered by onMessageBox when set, else from the front of
    // answers, else IDOK for OK boxes and the "give up" button otherwise
    // (IDCANCEL, IDNO).
    std::vector<HostMessageBox> boxes;
    std::vector<int> answers;
    std::function<int(const HostMessageBox&)> onMessageBox;

    // Dispatching: called once per SysDispatchPending (the "user" acting while
    // the program pumps messages).
    std::function<void()> onPump;
    long pumps = 0;

    // Modal dialogs: called after WM_INITDIALOG; it plays the user (type,
    // click) until the dialog ends. Without it, Cancel is pressed.
    std::function<void(Win dialog, int templateId)> onDialog;

    // Windows: index = handle value (0 unused).
    std::vector<HostWindow> windows;
    std::vector<HostPosted> posted;
    std::vector<HostPaintCall> paints;
    long paintsBegun = 0, paintsEnded = 0;  // BeginPaint and EndPaint calls
    std::map<std::string, std::pair<WindowProc, int>>
        classes;  // lower-case name -> proc, extra bytes
    Cursor currentCursor = 0;
    // The window with the keyboard focus: a new dialog's first control with a
    // tab stop when its WM_INITDIALOG answers nonzero, as the dialog manager
    // gives it; 0 for none.
    Win focus = 0;
    int screenWidth = 1024, screenHeight = 768;
    int textHeight = 16;  // what SysTextHeight answers

    // Registry: lower-case full path ("hkcr\\clsid\\{...}") -> key.
    std::map<std::string, HostRegKey> registry;
    std::map<RegKey, std::string> openKeys;  // handle -> lower-case full path
    RegKey nextKey = 0x1000;

    // Profile files: lower-case file name ("win.ini", "winfile.ini") ->
    // section (lower case) -> key (lower case) -> value.
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> profiles;

    // Strings: by default the program's own string table; an entry here
    // replaces one text, and an id in removedStrings has no text.
    std::map<unsigned, std::string> stringOverrides;
    std::set<unsigned> removedStrings;

    // The carried stub library resource.
    std::vector<uint8_t> stubResource;
    bool stubMissing = false;
    bool stubLoadFails = false;

    // Started programs: command lines, and the results to give (front first;
    // 33 when empty).
    std::vector<std::string> started;
    std::vector<int> startedShow;  // the show command of each start
    std::vector<uint32_t> execResults;
    std::function<void(const std::string&)> onExec;  // called as each start is asked for

    // Child processes (SysRunAndWait): program and command line of each,
    // and the exit code each gives (front first; 0 when empty). onRun is
    // called while the "child" runs.
    struct Run {
        std::string program, commandLine;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> runExitCodes;
    std::function<void(const Run&)> onRun;
    uint32_t runError = 2;  // the error number of a start that fails

    // The temporary folder (SysTempFolder; empty: the call fails), and the
    // random bytes SysRandomBytes gives: each call takes the next counter
    // value spread over the bytes, unless randomScript has bytes left.
    std::string tempFolder = "C:\\TEMP\\";
    std::vector<uint8_t> randomScript;
    uint32_t randomCounter = 0;
    long sleptMilliseconds = 0;

    // File security. fileSecurity false plays the Windows 95 family (no file
    // security at all); administrator false a process that is not an
    // administrator (a plain user, or unelevated under UAC). folderSecurity
    // holds each folder's security by canonical POSIX path; a folder without
    // an entry is owned by this user and closed to others. Entries follow
    // their folder through SysMoveFile and go with it in SysRemoveDir.
    bool fileSecurity = true;
    bool administrator = true;
    std::map<std::string, HostFolderSecurity> folderSecurity;

    // Files held open by "another program" (canonical POSIX paths): every
    // exclusive open, create or delete of them fails; plain reads still work.
    std::set<std::string> heldFiles;
    // A test of many files that spells every name as it was made sets this:
    // a name that is missing is then not looked for in other letter cases
    // (that search reads the whole folder, for each of 20,000 files).
    bool namesAsWritten = false;

    HostFault faults[HOST_OP_COUNT];
    // Called before each call of the kinds above, whether or not it fails
    // (a test can take what is on disk at that moment: what a run killed
    // there would leave).
    std::function<void(HostOp)> onCall;
    long openFiles = 0;   // handles open now
    long exclusiveCreates = 0;  // files made by SysCreateExclusive
    long findFirstCalls = 0;  // SysFindFirst probes made
    std::function<void(const char* path)> onFindFirst;  // before each probe
    long liveBlocks = 0;  // SysAlloc blocks not yet freed
    // Bytes of the live SysAlloc blocks, and the most there were at once
    // (a benchmark sets peakBytes to liveBytes before the work it measures).
    std::map<const void*, size_t> blockSizes;
    size_t liveBytes = 0;
    size_t peakBytes = 0;

    std::vector<std::string> traces;
    bool traceToStderr = false;
};

extern HostOsState HostOs;

// Fresh state with rootDir as the fake drives' home (created if missing).
// Closes whatever the previous test left open.
void HostReset(const std::string& rootDir);
// For host tools: fresh state, real POSIX paths.
void HostUsePassThrough();
// Handles and keys still open (leak checks).
long HostOpenKeyCount();

// Maps a Windows path to the POSIX path it stands for (existing components
// matched without regard to case; missing ones kept as written).
std::string HostPosixPath(const char* windowsPath);

// Files: write, read back, stamp, flag read-only, hold open.
void HostWriteFile(const char* windowsPath, const std::string& bytes);
bool HostReadFile(const char* windowsPath, std::string* bytes);
bool HostFileExists(const char* windowsPath);
void HostMakeDir(const char* windowsPath);  // with its parents
void HostSetFileTime(const char* windowsPath, FileTime lastWrite);
FileTime HostGetFileTime(const char* windowsPath);
void HostSetReadOnly(const char* windowsPath, bool readOnly);
void HostHoldFile(const char* windowsPath, bool held);

// Folder security: sets what a folder carries (it need not exist yet), and
// reads back what the fake keeps for it (nullptr: nothing, the default above;
// for a folder made by SysCreatePrivateFolder, madePrivate is set).
void HostSetFolderSecurity(const char* windowsPath, const HostFolderSecurity& security);
const HostFolderSecurity* HostFolderSecurityOf(const char* windowsPath);

// Faults.
void HostFailCall(HostOp op, long nth, bool sticky = false, long shortBy = -1);

// Registry ("HKCR\\CLSID\\x", "HKCU\\...", "HKLM\\...").
void HostRegSet(const char* keyPath, const char* valueName, const std::string& data);
void HostRegAddKey(const char* keyPath);
bool HostRegKeyExists(const char* keyPath);
bool HostRegGet(const char* keyPath, const char* valueName, std::string* data);
void HostRegDenyAllAccess(const char* keyPath);

// Profiles.
void HostProfileSet(const char* file, const char* section, const char* key, const char* value);
bool HostProfileGet(const char* file, const char* section, const char* key, std::string* value);

// Windows of other programs, and playing the user inside the program's own.
Win HostAddForeignWindow(const char* className, const char* title = "");
void HostCloseWindow(Win window);
HostWindow* HostWindowRecord(Win window);
HostControl* HostFindControl(Win dialog, int id);
// Types text into an edit control and sends the change notification.
void HostTypeText(Win dialog, int id, const char* text);
// Presses a button: WM_COMMAND with the id and notification 0.
intptr_t HostClick(Win dialog, int id);

// Last trace line that contains `part`, or "" (for tests that follow the steps).
bool HostTraced(const char* part);

// Creation time that SysSetFileTimes gave a file (0 when none was set).
FileTime HostGetCreationTime(const char* windowsPath);
