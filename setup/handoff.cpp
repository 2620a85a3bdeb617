// The end of the install sequence: the main executable moved into place and
// the installed program started with the install switch.
#include "setup/handoff.h"

#include "platform/text.h"
#include "setup/keep.h"
#include "setup/session.h"
#include "shellext/registrations.h"
#include "messages/messages.h"

int RenameMainExecutable(Win owner, const char* folderSlash, const char* exeName) {
    char newName[MAX_PATH_CHARS + 2 + 16];
    char oldName[sizeof newName];
    CopyText(newName, sizeof newName, folderSlash);
    AppendText(newName, sizeof newName, exeName);
    CopyText(oldName, sizeof oldName, newName);
    size_t n = TextLength(oldName);
    if (n > 0) oldName[n - 1] = '_';
    // The old executable is kept aside (deleted outside an install).
    bool kept = KeepBefore(newName);
    if (kept && SysDeleteFile(newName)) Trace("File deleted: %s", newName);
    if (kept && SysMoveFile(oldName, newName)) {
        Trace("File moved: %s to %s", oldName, newName);
        return 1;
    }
    ShowMessage(owner, MSG_CANNOT_WRITE, MB_ICONERROR, newName);
    SysDeleteFile(oldName);
    return 0;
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
    static const char SWITCH[] = {
        ' ', '/', 'i', 'n', 's', 't', 'a', 'l', 'l', INSTALL_SWITCH_SUFFIX, ' ', '/', 'f', ':', 0};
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

int LaunchInstalledProgram() {
    char command[LAUNCH_COMMAND_CAPACITY];
    ComposeLaunchCommand(command, sizeof command, true);
    SysSetCurrentDir(SetupSession.installDir);
    RemoveShellRegistrations();
    uint32_t result = SysWinExec(command, SW_SHOW);
    Trace("Start of %s: %lu", command, (unsigned long)result);
    if (result >= 32) return 1;
    ComposeLaunchCommand(command, sizeof command, false);
    result = SysWinExec(command, SW_SHOW);
    Trace("Start of %s: %lu", command, (unsigned long)result);
    if (result >= 32) return 1;
    char text[SYS_FORMAT_LIMIT];
    FormatText(text, "Error running %s%s", SetupSession.installDirSlash, SetupSession.mainExeName);
    ShowBox(0, BOX_LAUNCH_FAILED, text, nullptr, MB_OK);
    return 0;
}
