// The Win32 test driver's toolkit: it starts the real setup.exe under Wine,
// finds its windows, reads and presses their controls as a person would,
// answers message boxes by their text, holds files open, plays the product's
// and File Manager's windows, and checks files, the registry and the profile
// files afterwards. Scenarios (scenarios.cpp) are written against this.
//
// A scenario runs on one thread: every wait pumps the driver's own messages,
// so that the windows it plays for other programs answer while it waits.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- Configuration: from the runner's environment ------------------------------

struct DriverConfig {
    std::string sourceDir;      // the packed source folder, ending in a backslash (C:\src\)
    std::string productDir;     // the product folder the payload was packed from
    std::string companionsDir;  // the companion texts it was packed with
    std::string stubFile;       // the stub library setup.exe carries
    std::string shotsDir;       // where screenshots go; empty: none
    bool shotEveryBox = false;  // a screenshot of every message box awaited (TV_E2E_SHOT_BOXES=1)
    std::string package;        // the -argv0 value handed to setup.exe
    std::string expectCrc;      // for the damaged-payload scenario: the stored CRC of the damaged entry
    std::string demoMode;       // "click" or "watch" for the demo run
    std::string logFile;        // the /LOG= file of the interactive scenarios (TV_E2E_LOG); empty: none
    bool demoFromPackage = false;  // the demo starts the package Config.package (TV_E2E_FROM_PACKAGE=1)
};
extern DriverConfig Config;

// ---- Results --------------------------------------------------------------------

// A failed scenario step that makes the rest pointless; caught by main.
struct ScenarioAbort {};

void Note(const char* format, ...);                   // a progress line in the log
void Fail(const char* format, ...);                   // records a failure and goes on
[[noreturn]] void Abort(const char* format, ...);     // records a failure and ends the scenario
bool Check(bool condition, const char* format, ...);  // Fail unless the condition holds
bool CheckText(const std::string& got, const std::string& want, const char* what);
int FailureCount();
// Control characters of a text made visible (\n, \t, \xNN) for the log.
std::string Visible(const std::string& text);

// ---- Messages and texts of setup.exe -------------------------------------------

// The text of a string resource, as the string table in res/ holds it.
std::string StringText(int id);
// A chain of texts joined by the leading "!" rule, as message boxes show them.
std::string ChainText(int id);
// printf-style formatting into a std::string.
std::string Format(const char* format, ...);

// ---- The setup process -----------------------------------------------------------

struct SetupRun {
    PROCESS_INFORMATION process{};
    bool running = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD expectedExit = 0;  // the exit code WaitSetupExit checks
    bool viaPackage = false;  // started as a package: its child's windows count as its own
};
extern SetupRun Setup;

// Starts <sourceDir>setup.exe with "/LOG=<Config.logFile> -argv0 <package>"
// (without /LOG= when no log file is configured), or with `arguments`.
void StartSetup(const std::string& arguments = "");
// Waits for setup.exe to end and checks its exit code against
// Setup.expectedExit; false (and a failure) when it does not end in time.
bool WaitSetupExit(DWORD milliseconds, bool expectNoWindows = true);
// For a run under /S: waits for setup.exe to end with `exitCode`, and fails
// if it shows any window at all meanwhile.
bool WaitSilentExit(DWORD milliseconds, DWORD exitCode);
void KillSetup();
// Starts the package `packagePath` with `arguments`, from its own folder;
// Config.package becomes its path (what the installed program must get).
void StartPackage(const std::string& packagePath, const std::string& arguments);
// The folders the package programs left in the temporary folder.
std::vector<std::string> PackageFoldersLeft();
// Ends the package from outside, as Task Manager or a deployment tool's
// timeout does, and then the setup.exe it started (whose windows were seen).
void KillPackageAndSetup();

// ---- Windows ---------------------------------------------------------------------

enum class WindowKind { NONE, FOLDER, PROGRESS, BOX, OTHER };

struct SetupWindow {
    HWND window;
    WindowKind kind;
    std::string title;
};

// The visible top-level windows of setup.exe, in no particular order.
std::vector<SetupWindow> SetupWindows();
WindowKind KindOf(HWND window);
std::string WindowText(HWND window);  // WM_GETTEXT, across processes
std::string ItemText(HWND dialog, int id);
// As ItemText, for a window that may be gone by now: false instead of a failure.
bool TryItemText(HWND dialog, int id, std::string& text);
bool ItemEnabled(HWND dialog, int id);
// The id of the control that has the keyboard focus in the dialog's thread, or 0.
int FocusedItem(HWND dialog);
void SetItemText(HWND dialog, int id, const std::string& text);  // WM_SETTEXT: types into a control
void Press(HWND dialog, int id);                                 // as a click of the button with that id
std::string BoxText(HWND box);                                   // the text of a message box
std::vector<int> BoxButtons(HWND box);                           // ids of the buttons a message box offers

// Waits for a window of setup.exe of the given kind. A message box that
// turns up meanwhile, when boxes are not what is waited for, ends the
// scenario with its text; so does setup.exe ending.
HWND WaitWindow(WindowKind kind, DWORD milliseconds, const char* what);
HWND WaitFolderDialog(DWORD milliseconds = 30000);
// Waits for a message box and checks its text, title, owner and buttons;
// returns it for the answer.
HWND ExpectBox(const std::string& text, const std::string& title, HWND owner, const std::vector<int>& buttons,
               DWORD milliseconds = 30000);
// Presses `id` in the box and waits until the box is gone.
void Answer(HWND box, int id);
// The end of every failed install: message 1006, answered with OK, then the
// program ends.
void ExpectNotInstalledEnd(HWND owner = nullptr);
// While setup.exe is running, true if a message box of it is on the screen.
HWND FindBox();

// Pumps the driver's own messages for the given time.
void Idle(DWORD milliseconds);
void Pump();

// ---- Windows the driver plays ----------------------------------------------------

// A top-level window of the given class, as a running program would show it.
HWND OpenPlayWindow(const char* className, const char* title);
void ClosePlayWindow(HWND window);
// File Manager's main window: on message 1543 it counts, and when
// `releaseOnUnload` is set, closes `heldFile`.
struct FileManagerPlay {
    HWND window = nullptr;
    HANDLE heldFile = INVALID_HANDLE_VALUE;
    bool releaseOnUnload = false;
    int unloadMessages = 0;
};
extern FileManagerPlay FileManager;

// ---- Files -------------------------------------------------------------------------

// Opens a file for reading and writing with no sharing, as a program that
// has a library loaded keeps it; INVALID_HANDLE_VALUE on failure.
HANDLE HoldFile(const std::string& path);
void ReleaseFile(HANDLE& file);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& bytes);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
uint64_t LastWriteTime(const std::string& path);  // 0 when unreadable
bool SetLastWriteTime(const std::string& path, uint64_t time);
std::vector<std::string> FolderNames(const std::string& folder);  // file and folder names, sorted
void MakeFolders(const std::string& path);
std::string Slash(const std::string& folder);  // with one trailing backslash

// The product files as installed: TOVRIN32.EXE for the TOVRIN32.EX_ of the payload.
std::vector<std::string> ProductNames();
extern const char* const COMPANION_NAMES[7];

// ---- Registry and profiles -------------------------------------------------------

bool KeyExists(HKEY root, const std::string& path);
void MakeKey(HKEY root, const std::string& path, const std::string& value = "");
bool ReadRegText(HKEY root, const std::string& path, const char* name, std::string& value, DWORD* type = nullptr);
std::string ProgramFilesDir();

// ---- Screenshots -------------------------------------------------------------------

// Writes the screen area of the window (with a margin) as a BMP file into
// Config.shotsDir; nothing when no folder is configured.
void Shot(HWND window, const std::string& name);
// For a window that is on the screen only briefly: captures it over and
// over while it is visible and writes the latest painted capture.
void ShotWhilePainted(HWND window, const std::string& name);

// ---- Scenarios -------------------------------------------------------------------

struct Scenario {
    const char* name;
    const char* pack;   // which prepared source folder the runner copies to C:\src\ (see run-suite)
    const char* needs;  // "-", "smalldrive": drive D: on a small file system, "mapdrive": M: is the source folder
    void (*run)();
    const char* what;  // one line for the log
};
extern const Scenario SCENARIOS[];
extern const size_t SCENARIO_COUNT;
