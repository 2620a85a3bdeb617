// Unattended installs: switch grammar, silent answers, exit codes, and the
// box observer that logs every box.
#include "setup/unattended.h"

#include "platform/text.h"
#include "setup/companion.h"
#include "setup/install_log.h"
#include "setup/session.h"
#include "messages/messages.h"
#include "switches/switches.h"

// ---- Switches ---------------------------------------------------------------------------

const char* ReadSwitches(const char* commandLine, const char** problem) {
    static SwitchLine read;
    // The reader gets SetupSession's own buffers for the log path and the folder, so only the
    // flags are copied over afterwards.
    read.logPath = SetupSession.logPath;
    read.folder = SetupSession.givenDir;
    const bool readable = ReadSwitchLine(commandLine, &read);
    // Copied before the outcome is looked at, so that a refused line still tells whether the run
    // is silent.
    SetupSession.showSwitches = read.help;
    SetupSession.silent = read.silent;
    *problem = read.problem;
    return readable ? read.rest : nullptr;
}

// Compares file identities, not spellings, so a short name for the same file is recognised. The
// path of setup.exe is checked first and then reused to reach its neighbours.
bool LogIsSourceFile(const char* logPath) {
    FileIdentity log, source;
    if (!SysGetPathIdentity(logPath, &log)) return false;  // a new file is none of them
    char path[260 + 16];
    SysModuleFileName(SetupSession.instance, path, 260);
    if (SysGetPathIdentity(path, &source) && SameFileIdentity(log, source)) return true;
    size_t folder = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '\\') folder = i + 1;
    // Row -1 stands for setup.tv; from row 0 on, a null name ends COMPANION_FILES. The row < 0
    // test must come first, or the table would be read at index -1.
    for (int row = -1; row < 0 || COMPANION_FILES[row].name; ++row) {
        // Cuts back to the folder each round, since the previous file name is still attached.
        path[folder] = 0;
        AppendText(path, sizeof path, row < 0 ? "setup.tv" : COMPANION_FILES[row].name);
        if (SysGetPathIdentity(path, &source) && SameFileIdentity(log, source)) return true;
    }
    return false;
}

// ---- Silent answers and exit codes -----------------------------------------------------------

struct SilentAnswerRow {
    unsigned message;
    int answer;
};

// Boxes with more than one button. Every other box of the setup has OK only.
static const SilentAnswerRow SILENT_ANSWERS[] = {
    {MSG_PRODUCT_RUNNING, IDCANCEL},  // a Tovrin window is open: nobody is there to close it
    {MSG_CANCEL_QUESTION, IDNO},      // "Are you sure you want to cancel?": the install goes on
    {MSG_16BIT_DELETE, IDNO},         // delete the 16-bit copy: never without a person deciding
    {MSG_16BIT_CONFIRM, IDNO},        // (its confirmation)
    {MSG_STILL_LOCKED,
     IDNO},  // libraries still locked after the usual wait: leave the old ones alone
};

// A row for the message decides before the style does; a box without a row gets the answer that
// fits its buttons.
int SilentAnswer(unsigned message, unsigned style) {
    for (const SilentAnswerRow& row : SILENT_ANSWERS)
        if (row.message == message) return row.answer;
    // The mask strips the icon bits: MB_ICONQUESTION | MB_YESNO is 0x24, and the mask leaves 4,
    // MB_YESNO.
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;  // Retry/Cancel, OK/Cancel: give up
    }
}

// Relies on ObserveBox having recorded the box, which it does under /S as well. A box without a
// case here, or 0 when none was shown, ends as EXIT_FOLDER_REFUSED.
int FolderStepExitCode(unsigned lastBox) {
    switch (lastBox) {
    case MSG_COMPANION_MISSING:
    case MSG_STAMP_MISMATCH:
    case BOX_PAYLOAD_MISSING: return EXIT_SOURCE_INCOMPLETE;
    case MSG_STILL_LOCKED: return EXIT_LIBRARIES_IN_USE;
    case MSG_NO_STUB_RESOURCE:
    case MSG_CANNOT_WRITE_STUB: return EXIT_STUB_LIBRARY;
    case MSG_KEEP_UNTRUSTED: return EXIT_KEEP_UNTRUSTED;
    case MSG_ANOTHER_RUN: return EXIT_ANOTHER_RUN;
    default: return EXIT_FOLDER_REFUSED;
    }
}

struct ExitCodeRow {
    int code;
    const char* text;
};

// ExitCodeText searches this by code, so the order of the rows is free, but a code without a row
// comes out as "unknown".
static const ExitCodeRow EXIT_CODE_TEXTS[] = {
    {EXIT_INSTALLED, "installed and handed over to the installed program"},
    {EXIT_CANCELLED, "cancelled by the user"},
    {EXIT_BAD_COMMAND_LINE, "the command line cannot be read"},
    {EXIT_WINDOWS_VERSION, "refused: this version of Windows"},
    {EXIT_PRODUCT_RUNNING, "refused: Tovrin is running"},
    {EXIT_FILE_MANAGER, "refused: File Manager keeps the old File Manager extension"},
    {EXIT_FOLDER_REFUSED, "refused: the install folder"},
    {EXIT_SOURCE_INCOMPLETE, "refused: the source folder is incomplete"},
    {EXIT_LIBRARIES_IN_USE, "refused: the shell-extension libraries stay in use"},
    {EXIT_STUB_LIBRARY, "refused: the shell-extension stub library cannot be written"},
    {EXIT_SHELL_EXTENSION_OFF, "stopped: the shell extension was turned off; restart Windows"},
    {EXIT_KEEP_UNTRUSTED, "refused: a keep folder that Setup cannot trust is in the install folder"},
    {EXIT_ANOTHER_RUN, "refused: another Setup is installing into the folder"},
    {EXIT_COMPANION_COPY, "failed: a companion file could not be copied"},
    {EXIT_EXTRACTION, "failed: setup.tv could not be extracted"},
    {EXIT_RENAME, "failed: TOVRIN32.EXE could not be moved into place"},
    {EXIT_LAUNCH, "failed: the installed TOVRIN32.EXE could not be started"},
};

const char* ExitCodeText(int code) {
    for (const ExitCodeRow& row : EXIT_CODE_TEXTS)
        if (row.code == code) return row.text;
    return "unknown";
}

// ---- Boxes --------------------------------------------------------------------------------

static const char* ButtonName(int answer) {
    // A result of 0, which the system gives when a message box fails, falls to the default.
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDRETRY: return "Retry";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "none (the box could not be shown)";
    }
}

static const char* ButtonsOf(unsigned style) {
    switch (style & MB_TYPEMASK) {
    case MB_OK: return "OK";
    case MB_OKCANCEL: return "OK/Cancel";
    case MB_YESNO: return "Yes/No";
    case MB_RETRYCANCEL: return "Retry/Cancel";
    default: return "other buttons";
    }
}

// The text is logged before the box is answered, so the log holds it even while the box is still
// open. lastBox is set in both modes, for FolderStepExitCode. Under /S, MSG_CANCEL_QUESTION yields
// IDNO, so AskToCancel leaves the cancel flag alone.
int ObserveBox(Win owner, unsigned message, const char* text, const char* title, unsigned style) {
    SetupSession.lastBox = message;
    // A box below BOX_FIRST_NUMBERED is logged without its identifier; lastBox keeps it all the
    // same.
    if (message >= BOX_FIRST_NUMBERED)
        LogLine("Message %u (%s):\n%s", message, ButtonsOf(style), text);
    else
        LogLine("Message (%s):\n%s", ButtonsOf(style), text);
    if (SetupSession.silent) {
        int answer = SilentAnswer(message, style);
        LogLine("Answer: %s (/S: not shown)", ButtonName(answer));
        return answer;
    }
    int answer = SysMessageBox(owner, text, title, style);
    LogLine("Answer: %s", ButtonName(answer));
    return answer;
}
