// Unattended installs: switch grammar, silent answers, exit codes, and the
// box observer that logs every box.
#include "setup/unattended.h"

#include "platform/text.h"
#include "setup/companion.h"
#include "setup/install_log.h"
#include "setup/session.h"
#include "ui/messages.h"

// ---- Switches ---------------------------------------------------------------------------

static bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text) {
        char c = *text;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        char p = *prefix;
        if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 32);
        if (c != p) return false;  // also stops at the text's end
    }
    return true;
}

static bool EndsWord(char c) { return c == 0 || c == ' '; }

static const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Copies [from, to) into a 260-byte field; false when it is empty or longer
// than a path may be, which the setup would otherwise cut without saying so.
static bool TakeValue(char* field, const char* from, const char* to) {
    size_t length = static_cast<size_t>(to - from);
    if (length == 0 || length > size_t(MAX_PATH_CHARS)) return false;
    for (size_t i = 0; i < length; ++i) field[i] = from[i];
    field[length] = 0;
    return true;
}

// The package path after -argv0 is the rest of the line, but a word /D=
// after it is the folder switch: a Windows path holds no '/', so no package
// path ever ended that way. Returns the line for ParseCommandLine: `rest`
// itself, or "-argv0 path" without the folder; null when the folder cannot
// be read (*problem points at it).
static const char* SplitFolderFromPackage(const char* rest, const char** problem) {
    static char packagePart[8 + MAX_PATH_CHARS + 1];
    const char* value = SkipBlanks(rest);
    if (!StartsWithNoCase(value, "-argv0")) return rest;
    value = SkipBlanks(value + 6);
    const char* folder = value;
    while (*folder && !(StartsWithNoCase(folder, "/D=") && (folder == value || folder[-1] == ' ')))
        ++folder;
    if (!*folder) return rest;
    *problem = folder;
    const char* from = folder + 3;
    const char* to = from + TextLength(from);
    while (to > from && to[-1] == ' ') --to;
    if (!TakeValue(SetupSession.givenDir, from, to)) return nullptr;
    const char* end = folder;
    while (end > value && end[-1] == ' ') --end;
    CopyText(packagePart, sizeof packagePart, "-argv0 ");
    size_t used = TextLength(packagePart);
    for (const char* c = value; c < end && used < sizeof packagePart - 1; ++c) packagePart[used++] = *c;
    packagePart[used] = 0;
    return packagePart;
}

const char* ReadSwitches(const char* commandLine, const char** problem) {
    const char* line = commandLine ? commandLine : "";
    const char* p = SkipBlanks(line);
    *problem = p;
    if (p[0] == '/' && p[1] == '?' && EndsWord(p[2])) {
        SetupSession.showSwitches = 1;
        return p;
    }
    // A first word that starts /S or -S was meant to be silent: whatever it
    // gets wrong, nobody is there to answer a window (/S/D=C:\x, /SILENT, -S).
    if ((StartsWithNoCase(p, "/S") || StartsWithNoCase(p, "-S")) && !(p[0] == '/' && EndsWord(p[2]))) {
        SetupSession.silent = 1;
        return nullptr;
    }
    bool anySwitch = false;
    for (;;) {
        *problem = p;
        if (StartsWithNoCase(p, "/D=")) {
            // The folder runs to the end of the line, blanks and all; blanks
            // at its end cannot belong to a Windows folder name.
            const char* from = p + 3;
            const char* to = from + TextLength(from);
            while (to > from && to[-1] == ' ') --to;
            if (!TakeValue(SetupSession.givenDir, from, to)) return nullptr;
            return to;  // the terminator or trailing blanks: nothing more to read
        }
        if (StartsWithNoCase(p, "/S") && EndsWord(p[2])) {
            SetupSession.silent = 1;
            anySwitch = true;
            p = SkipBlanks(p + 2);
            continue;
        }
        if (StartsWithNoCase(p, "/LOG=")) {
            const char* from = p + 5;
            const char* to;
            if (*from == '"') {
                ++from;
                to = from;
                while (*to && *to != '"') ++to;
                if (*to != '"' || !EndsWord(to[1]))
                    return nullptr;  // unclosed, or text after the quote
                p = to + 1;
            } else {
                to = from;
                while (!EndsWord(*to)) ++to;
                p = to;
            }
            if (!TakeValue(SetupSession.logPath, from, to)) return nullptr;
            anySwitch = true;
            p = SkipBlanks(p);
            continue;
        }
        break;
    }
    // A word that is neither a switch nor -argv0 after switches is most
    // likely a mistyped switch: better refused than ignored under /S.
    if (anySwitch && *p && !StartsWithNoCase(p, "-argv0")) return nullptr;
    return SplitFolderFromPackage(anySwitch ? p : line, problem);
}

bool LogIsSourceFile(const char* logPath) {
    FileIdentity log, source;
    if (!SysGetPathIdentity(logPath, &log)) return false;  // a new file is none of them
    char path[260 + 16];
    SysModuleFileName(SetupSession.instance, path, 260);
    if (SysGetPathIdentity(path, &source) && SameFileIdentity(log, source)) return true;
    size_t folder = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '\\') folder = i + 1;
    for (int row = -1; row < 0 || COMPANION_FILES[row].name; ++row) {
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

int SilentAnswer(unsigned message, unsigned style) {
    for (const SilentAnswerRow& row : SILENT_ANSWERS)
        if (row.message == message) return row.answer;
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;  // Retry/Cancel, OK/Cancel: give up
    }
}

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

int ObserveBox(Win owner, unsigned message, const char* text, const char* title, unsigned style) {
    SetupSession.lastBox = message;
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
