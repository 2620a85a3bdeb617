// The test driver's toolkit and entry point: `tvdrive SCENARIO` runs one
// scenario against setup.exe and ends with a line "RESULT PASS name" or
// "RESULT FAIL name"; `tvdrive --list` prints the scenarios for the runner.
#include "e2e/driver.h"
#include "res/message_ids.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Runs one scenario in the driver's own process and watches a separately started program from
// outside, through its process handle, its windows, files and the registry. The start functions
// fill Setup, the window finders go by its process ID, and the waits clear Setup.running once they
// have seen the exit, so a start has to come first. Failed checks print a line and raise one
// shared count; Abort also throws ScenarioAbort, which main catches before it kills what still
// runs and prints the verdict. The waits for the process and its dialogs keep pumping messages,
// because the driver owns windows that other programs may send messages to.
DriverConfig Config;
SetupRun Setup;
FileManagerPlay FileManager;

const char* const COMPANION_NAMES[7] = {"README.TXT",   "TOVRIN.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                        "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

namespace {

// Set first thing in main, since the times in the log count from here. The unsigned subtraction in
// Line stays right when the tick count wraps.
DWORD startTick;
// Counts failed checks, not scenarios; zero at the end means PASS and exit code 0.
int failures;

// Cuts the text at 8191 characters, and with it the output of the log and check functions that
// format through here. The caller starts and ends the va_list.
std::string VFormat(const char* format, va_list args) {
    char buffer[8192];
    vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// Prints seconds and hundredths: 83456 ms elapsed gives "[  83.45]".
void Line(const char* tag, const std::string& text) {
    DWORD elapsed = GetTickCount() - startTick;
    printf("[%4lu.%02lu] %s%s\n", elapsed / 1000, (elapsed % 1000) / 10, tag, text.c_str());
    // Output to a file or pipe is buffered, so without the flush the last lines would be lost if
    // the driver were killed.
    fflush(stdout);
}

struct StringRow {
    int id;
    const char* text;
};
// res/strings.def is a list of STRING_ITEM lines; this definition turns each one into a table row
// and drops the name.
#define STRING_ITEM(id, name, text) {id, text},
const StringRow STRING_TABLE[] = {
#include "res/strings.def"
};
#undef STRING_ITEM

}  // namespace

// ---- Results --------------------------------------------------------------------

// Makes control characters of a window text visible in the log.
std::string Visible(const std::string& text) {
    std::string out;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and land in
    // the c < 0x20 branch.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20)
            out += Format("\\x%02x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line("", VFormat(format, args));
    va_end(args);
}

// Counts the failure and returns, for faults after which the scenario can still go on.
void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line("FAIL: ", VFormat(format, args));
    va_end(args);
    ++failures;
}

// Does not return: the throw unwinds to main, so a function such as StringText may end on this
// call without a return value.
void Abort(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line("FAIL: ", VFormat(format, args));
    va_end(args);
    ++failures;
    throw ScenarioAbort{};
}

// The message arguments are evaluated even when the condition holds, so they must be valid in both
// cases.
bool Check(bool condition, const char* format, ...) {
    if (condition) return true;
    va_list args;
    va_start(args, format);
    Line("FAIL: ", VFormat(format, args));
    va_end(args);
    ++failures;
    return false;
}

// Compares the raw bytes; Visible is applied only to the log line, where a stray line break or tab
// would otherwise not show.
bool CheckText(const std::string& got, const std::string& want, const char* what) {
    if (got == want) return true;
    Fail("%s is \"%s\", expected \"%s\"", what, Visible(got).c_str(), Visible(want).c_str());
    return false;
}

int FailureCount() { return failures; }

// ---- Texts -----------------------------------------------------------------------

std::string StringText(int id) {
    for (const StringRow& row : STRING_TABLE)
        if (row.id == id) return row.text;
    Abort("the string table has no text %d", id);
}

// Joins a text that is split over consecutive IDs: a leading '!' means that the next ID continues
// it. With "!Disk " at 10 and "full" at 11, ChainText(10) gives "Disk full". If the ID after a '!'
// piece has no text, StringText aborts the scenario.
std::string ChainText(int id) {
    std::string text;
    for (;; ++id) {
        std::string piece = StringText(id);
        if (piece.empty() || piece[0] != '!') return text + piece;
        text += piece.substr(1);
    }
}

// ---- The setup process -----------------------------------------------------------

void StartSetup(const std::string& arguments) {
    std::string program = Config.sourceDir + "setup.exe";
    std::string standard = "-argv0 " + Config.package;
    if (!Config.logFile.empty()) standard = "/LOG=\"" + Config.logFile + "\" " + standard;
    // Arguments from the caller replace the standard ones altogether, /LOG included.
    std::string commandLine = "\"" + program + "\" " + (arguments.empty() ? standard : arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // CreateProcess takes a writable, zero-terminated command line, hence the copy into a vector.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    Note("starting %s", commandLine.c_str());
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, Config.sourceDir.c_str(),
                        &startup, &Setup.process)) {
        Abort("cannot start %s (error %lu)", program.c_str(), GetLastError());
    }
    // Set only after the process exists, so that a failed start leaves nothing for main to kill.
    Setup.running = true;
}

// Reads the exit code and compares it with Setup.expectedExit, which therefore has to be set
// before the wait. A wrong code counts as a failure, yet the result is still true, because the
// process did end. With 0 ms it takes a single look, as WaitWindow and WaitSilentExit use it.
bool WaitSetupExit(DWORD milliseconds, bool expectNoWindows) {
    DWORD deadline = GetTickCount() + milliseconds;
    while (Setup.running) {
        // If setup.exe sends a message to one of the driver's windows, it is blocked until the
        // driver processes it; without the pump both would wait for each other.
        Pump();
        if (WaitForSingleObject(Setup.process.hProcess, 0) == WAIT_OBJECT_0) {
            GetExitCodeProcess(Setup.process.hProcess, &Setup.exitCode);
            Setup.running = false;
            Note("setup.exe ended with exit code %lu", Setup.exitCode);
            Check(Setup.exitCode == Setup.expectedExit, "setup.exe's exit code is %lu, expected %lu", Setup.exitCode,
                  Setup.expectedExit);
            return true;
        }
        // A message box would hold setup.exe until the timeout; aborting at once puts the box's
        // text in the log instead.
        if (expectNoWindows) {
            if (HWND box = FindBox())
                Abort("setup.exe shows a message box instead of ending: \"%s\"", Visible(BoxText(box)).c_str());
        }
        // The signed difference keeps the test right when the tick count wraps: with the deadline
        // at 0xFFFFFFF0 and the clock at 0x10 it is 32, so the time is up. It holds for waits
        // below 2^31 ms, about 24 days.
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) {
            Fail("setup.exe is still running after %lu ms", milliseconds);
            return false;
        }
        Sleep(5);
    }
    return true;
}

bool WaitSilentExit(DWORD milliseconds, DWORD exitCode) {
    Setup.expectedExit = exitCode;
    DWORD deadline = GetTickCount() + milliseconds;
    // Reports only the first window seen; otherwise the same window would count as a new failure
    // every 5 ms.
    bool seen = false;
    while (Setup.running && WaitForSingleObject(Setup.process.hProcess, 0) != WAIT_OBJECT_0) {
        Pump();
        std::vector<SetupWindow> windows = SetupWindows();
        if (!windows.empty() && !seen) {
            seen = true;
            Fail(
                "setup.exe under /S shows a window: \"%s\"%s", windows[0].title.c_str(),
                windows[0].kind == WindowKind::BOX ? (" \"" + Visible(BoxText(windows[0].window)) + "\"").c_str() : "");
        }
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) {
            Fail("setup.exe is still running after %lu ms", milliseconds);
            return false;
        }
        Sleep(5);
    }
    // The process has ended by now, so a wait of 0 ms is enough to record the exit code and clear
    // Setup.running.
    return WaitSetupExit(0, false);
}

void StartPackage(const std::string& packagePath, const std::string& arguments) {
    // Later calls of StartSetup pass this path on as -argv0 too.
    Config.package = packagePath;
    // Keeps everything up to the last backslash: "C:\pkg\a.exe" gives "C:\pkg\", which becomes the
    // working directory.
    std::string folder = packagePath.substr(0, packagePath.rfind('\\') + 1);
    std::string commandLine = "\"" + packagePath + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    Note("starting the package: %s", commandLine.c_str());
    if (!CreateProcessA(packagePath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &Setup.process)) {
        Abort("cannot start %s (error %lu)", packagePath.c_str(), GetLastError());
    }
    Setup.running = true;
    // From here on Setup.process is the package, so waits and exit codes are the package's. The
    // flag makes the window search accept the windows of its child process as well.
    Setup.viaPackage = true;
}

// Looks in the driver's own temp folder, which the started programs share because they inherit its
// environment. The rfind at position 0 is a prefix test, so a name with the text further in does
// not count.
std::vector<std::string> PackageFoldersLeft() {
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    std::vector<std::string> left;
    for (const std::string& name : FolderNames(temp))
        if (name.rfind("TovrinSetup-", 0) == 0) left.push_back(Slash(temp) + name);
    return left;
}

// TerminateProcess returns before the process is gone; the wait lets its files and windows go
// first. It ends Setup.process only, not a package's child.
void KillSetup() {
    if (!Setup.running) return;
    TerminateProcess(Setup.process.hProcess, 1);
    WaitForSingleObject(Setup.process.hProcess, 5000);
    Setup.running = false;
}

// ---- Windows ---------------------------------------------------------------------

namespace {

// The setup.exe a package started: a child of the package's process, looked
// up until found (one snapshot per look, not per window).
DWORD g_packageChild = 0;
// The package's process ID for which g_packageChild was looked up. When another process has been
// started the two differ, and the remembered child is dropped.
DWORD g_childOf = 0;
void FindPackageChild() {
    if (g_childOf != Setup.process.dwProcessId) g_packageChild = 0, g_childOf = Setup.process.dwProcessId;
    if (g_packageChild) return;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The child stays 0, so the next call simply looks again.
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry{};
    // Process32First fails unless dwSize is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == Setup.process.dwProcessId) g_packageChild = entry.th32ProcessID;
    CloseHandle(snapshot);
}

}  // namespace

// Ends the package first and its setup.exe second, so the package gets no chance to act on its
// child's end. Setup.running is cleared before the child is checked, which keeps main from killing
// the package again if this aborts.
void KillPackageAndSetup() {
    if (!Setup.running || !Setup.viaPackage) Abort("no package is running");
    FindPackageChild();
    const DWORD child = g_packageChild;
    TerminateProcess(Setup.process.hProcess, 1);
    WaitForSingleObject(Setup.process.hProcess, 5000);
    Setup.running = false;
    if (!child) Abort("the package's setup.exe was not found");
    // SYNCHRONIZE is what allows the wait on this handle; PROCESS_TERMINATE alone would not.
    HANDLE setup = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
    if (!setup) Abort("cannot open the package's setup.exe (error %lu)", GetLastError());
    TerminateProcess(setup, 1);
    WaitForSingleObject(setup, 5000);
    CloseHandle(setup);
}

namespace {

// Called by EnumWindows for each top-level window; context is the list to fill, and returning TRUE
// keeps the enumeration going. GetWindowTextA reads another process's caption without sending it a
// message, so a hung setup.exe cannot block the search.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    auto* list = reinterpret_cast<std::vector<SetupWindow>*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const bool ours =
        process == Setup.process.dwProcessId || (Setup.viaPackage && g_packageChild && process == g_packageChild);
    if (ours && IsWindowVisible(window)) {
        char title[512] = "";
        GetWindowTextA(window, title, sizeof title);
        list->push_back({window, KindOf(window), title});
    }
    return TRUE;
}

const char* KindName(WindowKind kind) {
    switch (kind) {
    case WindowKind::FOLDER: return "the install-folder dialog";
    case WindowKind::PROGRESS: return "the progress dialog";
    case WindowKind::BOX: return "a message box";
    case WindowKind::OTHER: return "another window";
    default: return "nothing";
    }
}

}  // namespace

std::vector<SetupWindow> SetupWindows() {
    std::vector<SetupWindow> list;
    // Has to run before the enumeration, as CollectWindow only reads the child's ID. Until the
    // child is found, just the package's own windows are listed.
    if (Setup.running && Setup.viaPackage) FindPackageChild();
    if (Setup.running) EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&list));
    return list;
}

WindowKind KindOf(HWND window) {
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    // "#32770" is the system's class for dialogs, message boxes included, so the class alone
    // cannot tell them apart and the controls below decide.
    if (strcmp(name, "#32770") != 0) return WindowKind::OTHER;
    // The folder dialog's label has the id 65535 too, so the edit box and
    // the meter tell the two dialogs apart from a message box.
    if (GetDlgItem(window, 101)) return WindowKind::FOLDER;
    if (GetDlgItem(window, 100)) return WindowKind::PROGRESS;
    if (GetDlgItem(window, 0xFFFF)) return WindowKind::BOX;
    return WindowKind::OTHER;
}

// Sends WM_GETTEXT because GetWindowTextA does not fetch the text of a control in another process.
// A window that hangs costs at most 5 seconds, then counts as a failure and reads as empty. Longer
// texts are cut at 4095 characters.
std::string WindowText(HWND window) {
    char text[4096] = "";
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                             &result)) {
        Fail("no answer to WM_GETTEXT from window %p", static_cast<void*>(window));
        return "";
    }
    return text;
}

std::string ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        Fail("the dialog has no control %d", id);
        return "";
    }
    return WindowText(item);
}

// The quiet counterpart of ItemText, for dialogs that may vanish during the call: a missing
// control or no answer counts no failure and leaves text as it was.
bool TryItemText(HWND dialog, int id, std::string& text) {
    HWND item = GetDlgItem(dialog, id);
    char buffer[4096] = "";
    DWORD_PTR result = 0;
    if (!item || !SendMessageTimeoutA(item, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                                      SMTO_ABORTIFHUNG, 1000, &result)) {
        return false;
    }
    text = buffer;
    return true;
}

// A missing control counts as not enabled.
bool ItemEnabled(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item && IsWindowEnabled(item);
}

// GetFocus sees only the calling thread's windows, so the dialog's thread is asked instead. The
// result is 0 when nothing has the focus, or when the focused window is not a direct child of the
// dialog.
int FocusedItem(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || !info.hwndFocus) return 0;
    return GetParent(info.hwndFocus) == dialog ? GetDlgCtrlID(info.hwndFocus) : 0;
}

void SetItemText(HWND dialog, int id, const std::string& text) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) Abort("the dialog has no control %d to type into", id);
    // Typing into a disabled control is counted but still carried out; only a missing control or
    // no answer ends the scenario.
    if (!IsWindowEnabled(item)) Fail("typing into control %d, which is disabled", id);
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                             &result)) {
        Abort("no answer to WM_SETTEXT");
    }
    Note("typed \"%s\"", text.c_str());
}

void Press(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) Abort("no button %d to press", id);
    // A person cannot click a disabled button.
    if (!IsWindowEnabled(button)) Abort("button %d is disabled and cannot be pressed", id);
    // Posted, not sent: if the button opens a message box, a sent message would return only after
    // that box is closed, and the driver could never answer it.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// 0xFFFF is the ID of the text control in a system message box.
std::string BoxText(HWND box) { return ItemText(box, 0xFFFF); }

// Returns the IDs in the order of this list, not as they stand on the screen. ExpectBox compares
// whole vectors, so a box with Retry and Cancel has to be expected as {IDCANCEL, IDRETRY}.
std::vector<int> BoxButtons(HWND box) {
    std::vector<int> ids;
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
        HWND button = GetDlgItem(box, id);
        if (button && IsWindowVisible(button)) ids.push_back(id);
    }
    return ids;
}

HWND FindBox() {
    for (const SetupWindow& w : SetupWindows())
        if (w.kind == WindowKind::BOX) return w.window;
    return nullptr;
}

// Returns the window or aborts, so callers need no null check. A message box that was not awaited
// ends the wait at once with its text in the log; windows of other kinds are passed over.
HWND WaitWindow(WindowKind kind, DWORD milliseconds, const char* what) {
    DWORD deadline = GetTickCount() + milliseconds;
    for (;;) {
        Pump();
        if (!Setup.running || WaitForSingleObject(Setup.process.hProcess, 0) == WAIT_OBJECT_0) {
            // Records the exit code and clears Setup.running before the abort, so that main does
            // not try to kill a process that has ended.
            WaitSetupExit(0, false);
            Abort("setup.exe ended while %s was awaited", what);
        }
        for (const SetupWindow& w : SetupWindows()) {
            // Stands before the box test, or waiting for a message box would abort on the very box
            // it wants.
            if (w.kind == kind) return w.window;
            if (w.kind == WindowKind::BOX) {
                Abort("while %s was awaited, setup.exe showed a message box: \"%s\"", what,
                      Visible(BoxText(w.window)).c_str());
            }
        }
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) {
            // Lists what is on the screen instead, so that the log shows where setup.exe stopped.
            std::string seen;
            for (const SetupWindow& w : SetupWindows())
                seen += Format(" [%s \"%s\"]", KindName(w.kind), w.title.c_str());
            Abort("no %s within %lu ms; on the screen:%s", what, milliseconds,
                  seen.empty() ? " nothing" : seen.c_str());
        }
        Sleep(5);
    }
}

HWND WaitFolderDialog(DWORD milliseconds) {
    HWND dialog = WaitWindow(WindowKind::FOLDER, milliseconds, "the install-folder dialog");
    Note("install-folder dialog shows \"%s\"", ItemText(dialog, 101).c_str());
    return dialog;
}

namespace {

std::string ButtonNames(const std::vector<int>& ids) {
    // Knows the same seven IDs as BoxButtons; at throws for any other, so Answer may be given only
    // these. {IDYES, IDNO} reads "Yes/No".
    static const std::map<int, const char*> names = {{IDOK, "OK"},       {IDCANCEL, "Cancel"}, {IDABORT, "Abort"},
                                                     {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}, {IDYES, "Yes"},
                                                     {IDNO, "No"}};
    std::string text;
    for (int id : ids) text += std::string(text.empty() ? "" : "/") + names.at(id);
    return text;
}

}  // namespace

// Only a missing box aborts. A wrong text, title, owner or set of buttons is counted one by one,
// and the box is still returned so that the scenario can answer it and go on.
HWND ExpectBox(const std::string& text, const std::string& title, HWND owner, const std::vector<int>& buttons,
               DWORD milliseconds) {
    HWND box = WaitWindow(WindowKind::BOX, milliseconds, "a message box");
    // The box is on the screen as soon as it is created; give it the moment
    // it needs to have its text and buttons in place.
    Idle(100);
    std::string got = BoxText(box);
    Note("message box \"%s\": \"%s\"", WindowText(box).c_str(), Visible(got).c_str());
    if (Config.shotEveryBox) Shot(box, "message-box");
    CheckText(got, text, "the message box's text");
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    CheckText(caption, title, "the message box's title");
    // GetWindow gives null for a box without an owner, so nullptr is the owner to expect there.
    HWND boxOwner = GetWindow(box, GW_OWNER);
    Check(boxOwner == owner, "the message box's owner is %p, expected %p", static_cast<void*>(boxOwner),
          static_cast<void*>(owner));
    std::vector<int> offered = BoxButtons(box);
    Check(offered == buttons, "the message box offers %s, expected %s", ButtonNames(offered).c_str(),
          ButtonNames(buttons).c_str());
    return box;
}

// Returns only when the box is gone or hidden, so that a following WaitWindow cannot find the old
// box and take it for the next one.
void Answer(HWND box, int id) {
    Note("answering %s", ButtonNames({id}).c_str());
    Press(box, id);
    DWORD deadline = GetTickCount() + 10000;
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) Abort("the message box stays after the answer");
        Pump();
        Sleep(5);
    }
}

// The exit code is checked against Setup.expectedExit; set that before the call.
void ExpectNotInstalledEnd(HWND owner) {
    HWND box = ExpectBox(StringText(MSG_NOT_INSTALLED), "Tovrin Setup", owner, {IDOK});
    Answer(box, IDOK);
    WaitSetupExit(20000);
}

void Pump() {
    MSG message;
    // Returns as soon as the queue is empty. PeekMessage also delivers messages sent from other
    // processes, which is how they reach PlayWindowProc.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void Idle(DWORD milliseconds) {
    DWORD deadline = GetTickCount() + milliseconds;
    // Pumps and sleeps at least once, even for 0 ms.
    do {
        Pump();
        Sleep(5);
    } while (static_cast<int32_t>(GetTickCount() - deadline) < 0);
}

// ---- Windows the driver plays ----------------------------------------------------

namespace {

// The log line in PlayWindowProc spells this number out, so change both together.
const UINT FILE_MANAGER_UNLOAD = 1543;

LRESULT CALLBACK PlayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the window stored in FileManager.window counts messages; other windows opened with this
    // procedure treat the number like any unknown message.
    if (message == FILE_MANAGER_UNLOAD && window == FileManager.window) {
        ++FileManager.unloadMessages;
        Note("File Manager window got message 1543%s", FileManager.releaseOnUnload ? "; releasing the library" : "");
        // The file is released before the handler returns, so a program that sent the message
        // finds it free when its call comes back.
        if (FileManager.releaseOnUnload) ReleaseFile(FileManager.heldFile);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND OpenPlayWindow(const char* className, const char* title) {
    WNDCLASSA windowClass{};
    // A class name can be registered only once per process, so a second window of the same class
    // reuses the first registration.
    if (!GetClassInfoA(GetModuleHandleA(nullptr), className, &windowClass)) {
        windowClass.lpfnWndProc = PlayWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = className;
        if (!RegisterClassA(&windowClass)) Abort("cannot register the window class %s", className);
    }
    HWND window = CreateWindowA(className, title, WS_OVERLAPPEDWINDOW, 20, 20, 320, 120, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    if (!window) Abort("cannot create a window of class %s", className);
    // Shows the window without activating it, which leaves the keyboard focus where it was.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    Pump();
    Note("opened a window of class %s", className);
    return window;
}

void ClosePlayWindow(HWND window) {
    char name[64] = "";
    // The class name has to be read while the window still exists.
    GetClassNameA(window, name, sizeof name);
    DestroyWindow(window);
    Pump();
    Note("closed the window of class %s", name);
}

// ---- Files -------------------------------------------------------------------------

HANDLE HoldFile(const std::string& path) {
    // Share mode 0 makes other attempts to open the file for reading, writing or deleting fail
    // until ReleaseFile. The file must exist already.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) Abort("cannot hold %s open (error %lu)", path.c_str(), GetLastError());
    Note("holding %s open, shared with nobody", path.c_str());
    return file;
}

void ReleaseFile(HANDLE& file) {
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    // Marks the caller's handle as released, so a second call does nothing; main calls this at the
    // end even if PlayWindowProc has already let the file go.
    file = INVALID_HANDLE_VALUE;
    Note("released the held file");
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
    // missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // Shares everything, so that files another program has open, even for writing, can be read as
    // long as that program allows it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    // ReadFile ends a file with success and 0 bytes; false means an error, after which bytes may
    // hold the part read so far.
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return ok;
}

// Replaces an existing file. A short write counts as failure and leaves the partial file behind.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

// Joins the two halves into one number that can be compared and handed back to SetLastWriteTime:
// high 1 and low 2 give 0x100000002. 0 means the file could not be queried.
uint64_t LastWriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

bool SetLastWriteTime(const std::string& path, uint64_t time) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The first cast keeps the low 32 bits, the shift brings down the high ones. The null pointers
    // below leave the creation and access times alone.
    FILETIME when{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    bool ok = SetFileTime(file, nullptr, nullptr, &when);
    CloseHandle(file);
    return ok;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((Slash(folder) + "*").c_str(), &found);
    // A missing folder gives the same empty list as an empty one; use FolderExists to tell them
    // apart.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, "..")) names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The search order depends on the file system; sorting lets scenarios compare lists. The order
    // is by bytes, so "Z" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

void MakeFolders(const std::string& path) {
    // Starts behind the root "C:\", so the path must begin with a drive. For "C:\a\b" it creates
    // "C:\a" at 4 and "C:\a\b" at 6. Errors on the way are ignored, as a level may exist already;
    // the check after the loop decides.
    for (size_t at = 3; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '\\') CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    if (!FolderExists(path)) Abort("cannot create the folder %s", path.c_str());
}

// An empty folder becomes "\", not "".
std::string Slash(const std::string& folder) {
    if (!folder.empty() && folder.back() == '\\') return folder;
    return folder + "\\";
}

std::vector<std::string> ProductNames() { return FolderNames(Config.productDir); }

// ---- Registry and profiles -------------------------------------------------------

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Creates missing parent keys as well and opens a key that exists. The text becomes the key's
// default value, stored with its terminator; an empty one leaves the default value untouched.
void MakeKey(HKEY root, const std::string& path, const std::string& value) {
    HKEY key;
    if (RegCreateKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) Abort("cannot create the key %s", path.c_str());
    if (!value.empty()) {
        RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    RegCloseKey(key);
}

bool ReadRegText(HKEY root, const std::string& path, const char* name, std::string& value, DWORD* type) {
    HKEY key;
    value.clear();
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char data[1024];
    // Keeps one byte back for the zero set below, since registry text need not be terminated. Data
    // over 1023 bytes makes the query fail.
    DWORD size = sizeof data - 1;
    DWORD kind = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &kind, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    data[size] = 0;
    // Keeps all stored bytes, a stored terminator too: "abc" written with its zero comes back with
    // length 4. Comparisons have to allow for that.
    value.assign(data, size);
    if (type) *type = kind;
    return true;
}

std::string ProgramFilesDir() {
    std::string value;
    if (!ReadRegText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", value)) {
        return "";
    }
    return value.c_str();  // without the terminator the value carries
}

// ---- Screenshots -------------------------------------------------------------------

namespace {

// The screen area of the window (with a margin), or the whole screen, as
// the bytes of a BMP file; false when the area is one colour throughout
// (a window not painted yet).
bool Capture(HWND window, std::string& file) {
    RECT area;
    if (window) {
        GetWindowRect(window, &area);
        InflateRect(&area, 12, 12);
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // Cuts the area to the primary screen, since the margin or a window near the edge may reach
    // beyond it.
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, GetSystemMetrics(SM_CXSCREEN));
    area.bottom = std::min<LONG>(area.bottom, GetSystemMetrics(SM_CYSCREEN));
    int width = area.right - area.left, height = area.bottom - area.top;
    // Leaves file untouched; Shot relies on it staying empty to see that there is no picture.
    if (width <= 0 || height <= 0) return false;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen, not from the window, so whatever covers the window is in the
    // picture. CAPTUREBLT takes in layered windows as well.
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
    // GDI may still hold the copy in its batch; flush before the pixels are read straight from
    // memory.
    GdiFlush();
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageBytes;
    info.bmiHeader.biSizeImage = imageBytes;
    file.assign(reinterpret_cast<const char*>(&header), sizeof header);
    file.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    file.append(static_cast<const char*>(bits), imageBytes);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    // Compares each byte with the same colour channel of the first pixel and skips the row
    // padding. The file's bytes are complete even when the result is false.
    const char* pixels = file.data() + header.bfOffBits;
    for (DWORD y = 0; y < static_cast<DWORD>(height); ++y)
        for (DWORD x = 0; x < static_cast<DWORD>(width) * 3; ++x)
            if (pixels[y * rowBytes + x] != pixels[x % 3]) return true;
    return false;
}

void WriteShot(const std::string& file, const std::string& name) {
    // Counts through the whole run, so names sort in the order taken and a repeated name
    // overwrites nothing: "01-message-box.bmp", then "02-message-box.bmp".
    static int number = 0;
    std::string path = Format("%s%02d-%s.bmp", Slash(Config.shotsDir).c_str(), ++number, name.c_str());
    if (WriteWholeFile(path, file))
        Note("screenshot %s", path.c_str());
    else
        Fail("cannot write the screenshot %s", path.c_str());
}

}  // namespace

void Shot(HWND window, const std::string& name) {
    if (Config.shotsDir.empty()) return;
    std::string file;
    // The result is ignored on purpose: a picture of one colour is still written, and only an area
    // off the screen gives none.
    Capture(window, file);
    if (!file.empty()) WriteShot(file, name);
}

void ShotWhilePainted(HWND window, const std::string& name) {
    if (Config.shotsDir.empty()) return;
    std::string file, latest;
    DWORD deadline = GetTickCount() + 5000;
    // Captures again and again until the window goes or 5 seconds pass, and keeps the last picture
    // that was painted. The caller is held up for that long.
    while (IsWindow(window) && IsWindowVisible(window) && static_cast<int32_t>(GetTickCount() - deadline) < 0) {
        if (Capture(window, file)) latest = file;
    }
    if (latest.empty()) {
        Note("the %s was gone before it was painted: no screenshot", name.c_str());
        return;
    }
    WriteShot(latest, name);
}

// ---- Entry ---------------------------------------------------------------------------

namespace {

std::string Environment(const char* name) {
    char value[1024] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // On success n is the length without the terminator; for a value that does not fit it is the
    // size needed. Unset and too long, from 1024 characters, therefore both read as empty.
    return n && n < sizeof value ? value : "";
}

void ReadConfig() {
    // Ends in a backslash, because StartSetup appends "setup.exe" directly.
    Config.sourceDir = Slash(Environment("TV_E2E_SOURCE").empty() ? "C:\\src" : Environment("TV_E2E_SOURCE"));
    Config.productDir = Environment("TV_E2E_PRODUCT");
    Config.companionsDir = Environment("TV_E2E_COMPANIONS");
    Config.stubFile = Environment("TV_E2E_STUB");
    // Left empty, this turns all screenshots off.
    Config.shotsDir = Environment("TV_E2E_SHOTS");
    Config.demoFromPackage = Environment("TV_E2E_FROM_PACKAGE") == "1";
    Config.package = Environment("TV_E2E_PACKAGE");
    if (Config.package.empty()) Config.package = "C:\\pkg\\Tovrin 8.0 Setup.exe";
    Config.expectCrc = Environment("TV_E2E_EXPECT_CRC");
    Config.demoMode = Environment("TV_E2E_DEMO_MODE");
    Config.shotEveryBox = Environment("TV_E2E_SHOT_BOXES") == "1";
    Config.logFile = Environment("TV_E2E_LOG");
}

}  // namespace

int main(int argc, char** argv) {
    startTick = GetTickCount();
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (size_t i = 0; i < SCENARIO_COUNT; ++i)
            printf("%s %s %s\n", SCENARIOS[i].name, SCENARIOS[i].pack, SCENARIOS[i].needs);
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: tvdrive SCENARIO | --list\n");
        // 64 marks a wrong command line, apart from the 1 of a failed scenario.
        return 64;
    }
    const Scenario* scenario = nullptr;
    for (size_t i = 0; i < SCENARIO_COUNT; ++i)
        if (strcmp(argv[1], SCENARIOS[i].name) == 0) scenario = &SCENARIOS[i];
    if (!scenario) {
        fprintf(stderr, "tvdrive: no scenario %s\n", argv[1]);
        return 64;
    }
    ReadConfig();
    Note("scenario %s: %s", scenario->name, scenario->what);
    try {
        scenario->run();
    } catch (const ScenarioAbort&) {
        // Takes the whole screen, and before the kill below, while the windows that led to the
        // abort are still up.
        if (Setup.running && !Config.shotsDir.empty()) Shot(nullptr, "at-failure");
    }
    if (Setup.running) {
        // A leftover process is a failure of its own only in a scenario that went well so far;
        // after another failure it is just a consequence.
        if (failures == 0) Fail("setup.exe is still running at the end of the scenario");
        KillSetup();
    }
    ReleaseFile(FileManager.heldFile);
    Line("", Format("RESULT %s %s", failures ? "FAIL" : "PASS", scenario->name));
    return failures ? 1 : 0;
}
