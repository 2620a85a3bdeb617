// The installer's process-wide record and its trace lines, which go to the install log.
#include <cstring>

#include "platform/text.h"
#include "setup/install_log.h"
#include "setup/keep.h"
#include "setup/helpers.h"
#include "setup/session.h"
#include "shellext/shellext.h"

SetupSessionRecord SetupSession;

void ResetSetupSession() {
    memset(&SetupSession, 0, sizeof SetupSession);
    ResetKeeper();
    // The layer below reaches the log and the wait through these.
    ShellExtHost.trace = Trace;
    ShellExtHost.waitExclusive = WaitExclusive;
    CopyText(SetupSession.suggestedDir, sizeof SetupSession.suggestedDir, "C:\\Tovrin");
    SetupSession.mainExeName = "TOVRIN32.EXE";
}

// Static initialisation would pull start-up code into setup.exe; the record
// gets its initial values from the first line of WinMain instead.

void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogLineV(format, args);
    va_end(args);
}
