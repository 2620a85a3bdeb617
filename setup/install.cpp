// The install sequence: start-up checks, the command line, the source folder,
// the folder suggestion, the two dialogs, the work under the progress dialog,
// the rename of the main executable and the hand-over to the installed
// program. Also the driver's small helpers.
#include "setup/install.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/companion.h"
#include "setup/folder_dialog.h"
#include "setup/longpath.h"
#include "setup/session.h"
#include "shellext/fmx.h"
#include "shellext/registrations.h"
#include "ui/messages.h"
#include "ui/meter.h"
#include "ui/progress_dialog.h"
#include "unzip/extract.h"

static const char PRODUCT_FOLDER[] = "\\Tovrin";
static const char CURRENT_VERSION_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr uint32_t PROGRAM_FILES_VALUE_BYTES = 200;
constexpr uint32_t ASSOCIATION_CHARS = 300;

int CheckWindowsVersion(Win owner) {
    uint32_t platformId = 0, major = 0;
    bool known = SysGetWindowsVersion(&platformId, &major);
    if (known && platformId != VER_PLATFORM_WIN32s && !(platformId == VER_PLATFORM_WIN32_NT && major < 4))
        return 1;
    SysMessageBox(owner, MessageText(1052), SetupSession.caption, MB_ICONERROR);
    return 0;
}

int GetProgramFilesDir(char* output) {
    Trace("In get program files directory");
    RegKey key;
    if (SysRegOpenKey(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, &key) != ERROR_SUCCESS) {
        Trace("Failed to get registry key to Windows CurrentVersion");
        return 0;
    }
    // One byte beyond what is accepted, so that a value that fills all 200
    // bytes without a terminator still ends within bounds. A longer value
    // is refused by the query itself and leaves the output alone.
    char value[PROGRAM_FILES_VALUE_BYTES + 1] = {};
    uint32_t size = PROGRAM_FILES_VALUE_BYTES;
    long status = SysRegQueryValue(key, "ProgramFilesDir", value, &size);
    SysRegCloseKey(key);
    if (status != ERROR_SUCCESS) return 0;
    value[size < PROGRAM_FILES_VALUE_BYTES ? size : PROGRAM_FILES_VALUE_BYTES] = 0;
    CopyText(output, 260, value);
    Trace("Program Files Directory is: %s", output);
    return 1;
}

int RenameMainExecutable(Win owner, const char* folderSlash, const char* exeName) {
    char newName[MAX_PATH_CHARS + 2 + 16];
    char oldName[sizeof newName];
    CopyText(newName, sizeof newName, folderSlash);
    AppendText(newName, sizeof newName, exeName);
    CopyText(oldName, sizeof oldName, newName);
    size_t n = TextLength(oldName);
    if (n > 0) oldName[n - 1] = '_';
    SysDeleteFile(newName);
    if (SysMoveFile(oldName, newName)) return 1;
    ShowMessage(owner, 1018, MB_ICONERROR, newName);
    SysDeleteFile(oldName);
    return 0;
}

// ---- Command line and folder suggestion ----------------------------------------------

static const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

void ParseCommandLine(const char* commandLine) {
    char* packagePath = SetupSession.packagePath;
    packagePath[0] = 0;
    const char* p = SkipBlanks(commandLine ? commandLine : "");
    static const char SWITCH[] = "-argv0";
    for (int i = 0; i < 6; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != SWITCH[i]) return;  // also stops at the terminator
    }
    p = SkipBlanks(p + 6);
    CopyText(packagePath, sizeof SetupSession.packagePath, p);  // cut to 259 characters
}

static bool StartsWithProductName(const char* name) {
    static const char PRODUCT[] = "tovrin";
    for (int i = 0; i < 6; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != PRODUCT[i]) return false;
    }
    return true;
}

void SuggestInstallFolder() {
    char* suggested = SetupSession.suggestedDir;
    const size_t capacity = sizeof SetupSession.suggestedDir;
    CopyText(suggested, capacity, "C:\\Tovrin");
    Trace("Getting Program Files Directory");
    if (GetProgramFilesDir(suggested)) AppendText(suggested, capacity, PRODUCT_FOLDER);
    Trace("Will suggest %s unless it contains a 16-bit version of Tovrin", suggested);
    if (Holds16BitCopy(suggested)) AppendText(suggested, capacity, "32");
    Trace("Will suggest %s", suggested);

    Trace("See if we have an existing association");
    char association[ASSOCIATION_CHARS];
    SysGetProfileString("extensions", "zip", "", association, ASSOCIATION_CHARS);
    if (association[0] == 0) return;
    int lastBlank = -1, lastSeparator = -1;
    for (int i = 0; association[i]; ++i)
        if (association[i] == ' ') lastBlank = i;
    if (lastBlank >= 0) association[lastBlank] = 0;
    for (int i = 0; association[i]; ++i)
        if (association[i] == '\\' || association[i] == '/') lastSeparator = i;
    if (lastSeparator < 0) return;
    const char* fileName = association + lastSeparator + 1;
    if (TextLength(fileName) < 6 || !StartsWithProductName(fileName)) return;
    Trace("Found Tovrin as the associated .zip program");
    association[lastSeparator] = 0;  // the folder, without its separator
    if (TextLength(association) <= MAX_PATH_CHARS && !Holds16BitCopy(association)) {
        CopyText(suggested, capacity, association);
        Trace("Will Suggest %s as the install folder now", suggested);
    }
    Trace("Getting longname of install folder");
    ExpandLongPath(suggested);
    Trace("Longname is %s", suggested);
}

// ---- Hand-over ---------------------------------------------------------------------------

// The package path arrives verbatim from the command line. It is passed on as
// one quoted argument and must stay exactly one: double quotes cannot occur in
// a Windows path and are left out, and backslashes in front of the closing
// quote are doubled so that the program's argument parser does not read them
// as an escaped quote.
static void AppendQuotedArgument(char* out, size_t capacity, const char* value) {
    AppendText(out, capacity, "\"");
    size_t n = TextLength(out);
    size_t trailingBackslashes = 0;
    for (const char* p = value; *p && n + 1 < capacity; ++p) {
        if (*p == '"') continue;
        out[n++] = *p;
        trailingBackslashes = *p == '\\' ? trailingBackslashes + 1 : 0;
    }
    for (; trailingBackslashes > 0 && n + 1 < capacity; --trailingBackslashes) out[n++] = '\\';
    out[n] = 0;
    AppendText(out, capacity, "\"");
}

void ComposeLaunchCommand(char* out, size_t capacity, bool withFolder) {
    static const char SWITCH[] = {' ', '/', 'i', 'n', 's', 't', 'a', 'l', 'l', INSTALL_SWITCH_SUFFIX,
                                  ' ', '/', 'f', ':', 0};
    out[0] = 0;
    if (withFolder) {
        AppendText(out, capacity, "\"");
        AppendText(out, capacity, SetupSession.installDirSlash);
        AppendText(out, capacity, SetupSession.mainExeName);
        AppendText(out, capacity, "\"");
    } else {
        AppendText(out, capacity, SetupSession.mainExeName);
    }
    AppendText(out, capacity, SWITCH);
    AppendQuotedArgument(out, capacity, SetupSession.packagePath);
}

void LaunchInstalledProgram() {
    char command[LAUNCH_COMMAND_CAPACITY];
    ComposeLaunchCommand(command, sizeof command, true);
    SysSetCurrentDir(SetupSession.installDir);
    RemoveShellRegistrations();
    if (SysWinExec(command, SW_SHOW) >= 32) return;
    ComposeLaunchCommand(command, sizeof command, false);
    if (SysWinExec(command, SW_SHOW) >= 32) return;
    char text[SYS_FORMAT_LIMIT];
    FormatText(text, "Error running %s%s", SetupSession.installDirSlash, SetupSession.mainExeName);
    SysMessageBox(0, text, nullptr, MB_OK);
}

// ---- The sequence ----------------------------------------------------------------------------

static void SendMeter(unsigned message, uint32_t value) {
    SysSendDlgItemMessage(SetupSession.progressDialog, IDC_METER, message, value, 0);
}

static void ReportNotInstalled(unsigned style) { ShowMessage(0, ID_FAILED, style); }

int WinMain(Instance instance, Instance, char* commandLine, int) {
    ResetSetupSession();
    Trace("Setup has been started");
    SetupSession.instance = instance;
    SysLoadString(instance, 1021, SetupSession.caption, sizeof SetupSession.caption);
    SetupSession.cursor = SysLoadCursor(IDC_ARROW);
    SysSetCursor(SetupSession.cursor);

    if (!CheckWindowsVersion(0)) return 0;
    while (SysFindWindow("Tovrin2WClass") || SysFindWindow("TovrinWClass")) {
        Trace("Setup detected that Tovrin is runnning");
        if (ShowMessage(0, 1025, MB_RETRYCANCEL | MB_ICONERROR) == IDCANCEL) return 0;
    }
    Trace("Calling unload fmx");
    if (!UnloadFileManagerExtension()) return 0;

    ParseCommandLine(commandLine);
    if (SetupSession.packagePath[0])
        Trace("Setup install file is %s", SetupSession.packagePath);
    else
        Trace("Did not find setup install file in arg list.");

    Trace("Determining source directory");
    char* sourceDir = SetupSession.sourceDir;
    SysModuleFileName(instance, sourceDir, sizeof SetupSession.sourceDir);
    ProbeFile(sourceDir, &SetupSession.findData);
    SetupSession.setupTime = SetupSession.findData.lastWriteTime;
    int lastBackslash = -1;
    for (int i = 0; sourceDir[i]; ++i)
        if (sourceDir[i] == '\\') lastBackslash = i;
    if (lastBackslash >= 0) sourceDir[lastBackslash + 1] = 0;
    Trace("Source Directory is: %s", sourceDir);

    SuggestInstallFolder();
    Trace("registering control class");
    RegisterMeterClass(instance);

    Trace("Displaying Welcome Dialog");
    intptr_t choice = SysDialogBox(instance, IDD_FOLDER, 0, FolderDialogProc);
    // -1 means the dialog could not be shown at all: nothing was chosen, so
    // it counts as giving up rather than as "go on".
    if (choice == ID_FAILED || choice == -1) {
        ReportNotInstalled(MB_TASKMODAL | MB_ICONINFORMATION);
        return 0;
    }
    if (choice == 0) return 0;

    Win progress = SysCreateDialog(instance, IDD_PROGRESS, 0, ProgressDialogProc);
    SetupSession.progressDialog = progress;
    SysShowWindow(progress, SW_SHOW);
    SetupSession.cursor = SysLoadCursor(IDC_WAIT);
    SetupSession.savedCursor = SysSetCursor(SetupSession.cursor);
    SysUpdateWindow(progress);
    SendMeter(MTR_SETPOS, 0);
    SendMeter(MTR_SETRANGE, SetupSession.totalSize / 10);

    int ok = ProcessCompanionFiles(progress, 1);
    if (ok) ok = ExtractPayload(progress);

    SetupSession.cursor = SetupSession.savedCursor;
    SysSetCursor(SetupSession.cursor);
    SendMeter(MTR_SETPOS, SetupSession.totalSize / 10);

    if (ok && !RenameMainExecutable(progress, SetupSession.installDirSlash, SetupSession.mainExeName)) {
        ReportNotInstalled(MB_ICONINFORMATION);  // over the still visible progress dialog
        return 0;
    }
    SysShowWindow(progress, SW_HIDE);
    SysDestroyWindow(progress);
    SetupSession.progressDialog = 0;
    if (!ok) {
        ReportNotInstalled(MB_TASKMODAL | MB_ICONINFORMATION);
        return 0;
    }
    LaunchInstalledProgram();
    return 0;
}
