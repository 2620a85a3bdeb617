// The install sequence, step by step from start-up to the hand-over to the
// installed program. The steps themselves live in startup.cpp (checks,
// command line, folder suggestion), the dialogs' own files, and handoff.cpp.
#include "setup/install.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/companion.h"
#include "setup/folder_dialog.h"
#include "setup/handoff.h"
#include "setup/helpers.h"
#include "setup/install_log.h"
#include "setup/keep.h"
#include "setup/longpath.h"
#include "setup/payload.h"
#include "setup/progress_dialog.h"
#include "setup/session.h"
#include "setup/startup.h"
#include "setup/unattended.h"
#include "shellext/fmx.h"
#include "shellext/registrations.h"
#include "messages/messages.h"
#include "ui/meter.h"
#include "unzip/extract.h"

// ---- The log's first and last lines ---------------------------------------------------------

static const char* PlatformName(uint32_t platformId) {
    switch (platformId) {
    case VER_PLATFORM_WIN32s: return "Win32s";
    case VER_PLATFORM_WIN32_WINDOWS: return "Windows 95 family";
    case VER_PLATFORM_WIN32_NT: return "Windows NT family";
    default: return "unknown platform";
    }
}

static void LogStartOfRun(const char* commandLine) {
    LocalTime now;
    SysGetLocalTime(&now);
    char when[20];
    FormatLocalTime(when, now);
    char program[260];
    SysModuleFileName(SetupSession.instance, program, sizeof program);
    LogLine("==== %s: install log", MessageSource.caption);
    LogLine("Started: %s", when);
    LogLine("Program: %s", program);
    LogLine("Command line: %s", commandLine ? commandLine : "");
    uint32_t platformId = 0, major = 0, minor = 0, build = 0;
    if (SysGetWindowsVersion(&platformId, &major) && SysGetWindowsBuild(&minor, &build))
        LogLine("Windows: %s, version %lu.%lu, build %lu", PlatformName(platformId),
                (unsigned long)major, (unsigned long)minor, (unsigned long)build);
    else
        LogLine("Windows: the version cannot be read");
    LogLine("Mode: %s",
            SetupSession.silent ? "silent (/S): no dialog, no message box" : "interactive");
}

// Every end of the run comes through here. Without /S the exit code is 0
// whatever happened: programs that start the setup may rely on it.
static int EndRun(int code) {
    LogLine("Result: %s (%d)", ExitCodeText(code), code);
    int exitCode = SetupSession.silent ? code : 0;
    LogLine("Exit code: %d%s", exitCode, SetupSession.silent ? "" : " (always 0 without /S)");
    CloseInstallLog();
    return exitCode;
}

// ---- The sequence ----------------------------------------------------------------------------

// The meter counts in the engine's unit of progress (10 KiB), in which the
// extraction reports and the companion copy counts; totalSize is in KiB.
constexpr uint32_t KIB_PER_METER_UNIT = PROGRESS_UNIT / 1024;

static void SendMeter(unsigned message, uint32_t value) {
    SysSendDlgItemMessage(SetupSession.progressDialog, IDC_METER, message, value, 0);
}

// The folder dialog's "go no further" result is the number of the message that says so.
static_assert(ID_FAILED == MSG_NOT_INSTALLED, "ID_FAILED and its message");

static void ReportNotInstalled(unsigned style) { ShowMessage(0, MSG_NOT_INSTALLED, style); }

int WinMain(Instance instance, Instance, char* commandLine, int) {
    ResetSetupSession();
    SetBoxObserver(ObserveBox);
    SetupSession.instance = instance;
    SetMessageModule(instance);
    const char* problem = nullptr;
    const char* rest = ReadSwitches(commandLine, &problem);
    if (SetupSession.showSwitches) {
        ShowMessage(0, MSG_SWITCHES, MB_ICONINFORMATION);
        return 0;
    }
    // Nobody is there to answer the system's own boxes either: a drive
    // without its disk must fail the step, not wait for a person.
    if (SetupSession.silent) SysSuppressSystemErrorBoxes();
    // A log appended to setup.tv or a companion file would damage the very
    // files the install reads: refused before anything is written.
    if (SetupSession.logPath[0] &&
        (LogIsSourceFile(SetupSession.logPath) || !OpenInstallLog(SetupSession.logPath))) {
        ShowMessage(0, MSG_CANNOT_WRITE, MB_ICONERROR, SetupSession.logPath);
        return EndRun(EXIT_BAD_COMMAND_LINE);
    }
    LogStartOfRun(commandLine);
    if (!rest) {
        ShowMessage(0, MSG_BAD_COMMAND_LINE, MB_ICONERROR, problem);
        return EndRun(EXIT_BAD_COMMAND_LINE);
    }
    Trace("Setup has been started");
    SetupSession.cursor = SysLoadCursor(IDC_ARROW);
    SysSetCursor(SetupSession.cursor);

    if (!CheckWindowsVersion(0)) return EndRun(EXIT_WINDOWS_VERSION);
    Trace("Windows version accepted");
    while (SysFindWindow("Tovrin2WClass") || SysFindWindow("TovrinWClass")) {
        Trace("Setup detected that Tovrin is runnning");
        if (ShowMessage(0, MSG_PRODUCT_RUNNING, MB_RETRYCANCEL | MB_ICONERROR) == IDCANCEL)
            return EndRun(EXIT_PRODUCT_RUNNING);
    }
    Trace("Calling unload fmx");
    if (!UnloadFileManagerExtension()) return EndRun(EXIT_FILE_MANAGER);
    LogPhase("start-up checks");

    ParseCommandLine(rest);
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

    if (SetupSession.givenDir[0]) {
        CopyText(SetupSession.suggestedDir, sizeof SetupSession.suggestedDir,
                 SetupSession.givenDir);
        Trace("Install folder given with /D=: %s", SetupSession.suggestedDir);
    } else {
        SuggestInstallFolder();
    }
    Trace("registering control class");
    RegisterMeterClass(instance);
    LogPhase("preparation");

    intptr_t choice;
    if (SetupSession.silent) {
        choice = AcceptFolderUnattended(SetupSession.suggestedDir);
    } else {
        Trace("Displaying Welcome Dialog");
        choice = SysDialogBox(instance, IDD_FOLDER, 0, FolderDialogProc);
    }
    LogPhase("install folder");
    // -1 means the dialog could not be shown at all: nothing was chosen, so
    // it counts as giving up rather than as "go on".
    if (choice == ID_FAILED || choice == -1) {
        unsigned lastBox = SetupSession.lastBox;
        UndoChanges();
        ReportNotInstalled(MB_TASKMODAL | MB_ICONINFORMATION);
        // Under /S the latest box is the refusal. A person ends the dialog
        // with Cancel, whatever was refused before, unless the handover's
        // own box ended it.
        int code = FolderStepExitCode(lastBox);
        if (!SetupSession.silent && code != EXIT_LIBRARIES_IN_USE && code != EXIT_STUB_LIBRARY)
            code = EXIT_CANCELLED;
        return EndRun(code);
    }
    if (choice == 0) {
        // What the user said Yes to stands: the switch stays off, as the
        // restart needs, and a 16-bit copy they chose to delete is deleted.
        CommitChanges();
        return EndRun(EXIT_SHELL_EXTENSION_OFF);
    }

    // Under /S a hidden window stands in for the progress dialog: the engine
    // and the copy report to it as always, and a request to close it (as a
    // system shutting programs down sends) reaches the Cancel question.
    Win progress = SetupSession.silent ? CreateSilentWindow(instance)
                                       : SysCreateDialog(instance, IDD_PROGRESS, 0, ProgressDialogProc);
    SetupSession.progressDialog = progress;
    if (!SetupSession.silent) SysShowWindow(progress, SW_SHOW);
    SetupSession.cursor = SysLoadCursor(IDC_WAIT);
    SetupSession.savedCursor = SysSetCursor(SetupSession.cursor);
    if (!SetupSession.silent) SysUpdateWindow(progress);
    SendMeter(MTR_SETPOS, 0);
    SendMeter(MTR_SETRANGE, SetupSession.totalSize / KIB_PER_METER_UNIT);

    int code = EXIT_INSTALLED;
    int ok = ProcessCompanionFiles(progress, 1);
    if (!ok) code = EXIT_COMPANION_COPY;
    Trace(ok ? "Companion files copied" : "Companion files not copied");
    if (ok) {
        ok = ExtractPayload(progress);
        if (!ok) code = EXIT_EXTRACTION;
        Trace(ok ? "setup.tv extracted" : "setup.tv not extracted");
    }
    if (SetupSession.cancelled) code = EXIT_CANCELLED;

    SetupSession.cursor = SetupSession.savedCursor;
    SysSetCursor(SetupSession.cursor);
    SendMeter(MTR_SETPOS, SetupSession.totalSize / KIB_PER_METER_UNIT);
    LogPhase("companion files and setup.tv");

    if (ok &&
        !RenameMainExecutable(progress, SetupSession.installDirSlash, SetupSession.mainExeName)) {
        UndoChanges();
        ReportNotInstalled(MB_ICONINFORMATION);  // over the still visible progress dialog
        return EndRun(EXIT_RENAME);
    }
    // The new copy is complete: from here on a run that dies is finished by
    // the next one, not undone. The kept files go after the hand-over.
    if (ok && !MarkComplete()) {
        UndoChanges();
        ReportNotInstalled(MB_ICONINFORMATION);
        return EndRun(EXIT_RENAME);
    }
    SysShowWindow(progress, SW_HIDE);
    SysDestroyWindow(progress);
    SetupSession.progressDialog = 0;
    if (!ok) {
        UndoChanges();
        ReportNotInstalled(MB_TASKMODAL | MB_ICONINFORMATION);
        return EndRun(code);
    }
    LogPhase("completion");
    int started = LaunchInstalledProgram();
    DropKeptFiles();
    LogPhase("hand-over");
    return EndRun(started ? EXIT_INSTALLED : EXIT_LAUNCH);
}
