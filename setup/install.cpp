// The install sequence, step by step from start-up to the hand-over to the
// installed program. The steps themselves live in startup.cpp (checks,
// command line, folder suggestion), the dialogs' own files, and handoff.cpp.
#include "setup/install.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/companion.h"
#include "setup/folder_dialog.h"
#include "setup/longpath.h"
#include "setup/payload.h"
#include "setup/session.h"
#include "shellext/fmx.h"
#include "shellext/registrations.h"
#include "ui/messages.h"
#include "ui/meter.h"
#include "ui/progress_dialog.h"

// ---- The sequence ----------------------------------------------------------------------------

static void SendMeter(unsigned message, uint32_t value) {
    SysSendDlgItemMessage(SetupSession.progressDialog, IDC_METER, message, value, 0);
}

// The folder dialog's "go no further" result is the number of the message that says so.
static_assert(ID_FAILED == MSG_NOT_INSTALLED, "ID_FAILED and its message");

static void ReportNotInstalled(unsigned style) { ShowMessage(0, MSG_NOT_INSTALLED, style); }

int WinMain(Instance instance, Instance, char* commandLine, int) {
    ResetSetupSession();
    Trace("Setup has been started");
    SetupSession.instance = instance;
    SysLoadString(instance, MSG_CAPTION, SetupSession.caption, sizeof SetupSession.caption);
    SetupSession.cursor = SysLoadCursor(IDC_ARROW);
    SysSetCursor(SetupSession.cursor);

    if (!CheckWindowsVersion(0)) return 0;
    while (SysFindWindow("Tovrin2WClass") || SysFindWindow("TovrinWClass")) {
        Trace("Setup detected that Tovrin is runnning");
        if (ShowMessage(0, MSG_PRODUCT_RUNNING, MB_RETRYCANCEL | MB_ICONERROR) == IDCANCEL) return 0;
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
