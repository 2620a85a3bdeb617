// Start-up steps of the install sequence: the Windows version check, the
// command line, and the folder suggestion from the registry and win.ini.
#include "setup/startup.h"

#include "platform/text.h"
#include "setup/helpers.h"
#include "setup/longpath.h"
#include "setup/session.h"
#include "messages/messages.h"

// Turns away an unsuitable Windows, takes the package path from the command line and works out the
// folder to propose. The proposal is built in place in SetupSession.suggestedDir: C:\Tovrin first,
// then the Program Files folder with this suffix, then perhaps 32 behind it, and last the folder
// of the program win.ini names for zip. A stage that finds nothing leaves the earlier result
// standing, so a later stage wins over an earlier one.
static const char PRODUCT_FOLDER[] = "\\Tovrin";
static const char CURRENT_VERSION_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr uint32_t PROGRAM_FILES_VALUE_BYTES = 200;
constexpr uint32_t ASSOCIATION_CHARS = 300;

int CheckWindowsVersion(Win owner) {
    uint32_t platformId = 0, major = 0;
    bool known = SysGetWindowsVersion(&platformId, &major);
    // A version that cannot be read is refused like Win32s. The major number counts on NT alone:
    // NT 3.51 (major 3) is refused, NT 4 passes, and Windows 95 passes on its platform.
    if (known && platformId != VER_PLATFORM_WIN32s &&
        !(platformId == VER_PLATFORM_WIN32_NT && major < 4))
        return 1;
    ShowBox(owner, MSG_WRONG_WINDOWS, MessageText(MSG_WRONG_WINDOWS), MessageSource.caption,
            MB_ICONERROR);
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
    // With size 17 (C:\Program Files and its terminator) the zero lands at value[17]; with the
    // full 200 it lands at value[200], the extra byte.
    value[size < PROGRAM_FILES_VALUE_BYTES ? size : PROGRAM_FILES_VALUE_BYTES] = 0;
    // The output is first written here, after every failure has returned, so SuggestInstallFolder
    // keeps C:\Tovrin when the lookup fails.
    CopyText(output, 260, value);
    Trace("Program Files Directory is: %s", output);
    return 1;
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
    // All that follows is the path, inner blanks included: -ARGV0 C:\my files\a.zip gives C:\my
    // files\a.zip.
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
    // Drops the argument, so C:\TOVRIN\TOVRIN32.EXE ^.zip becomes C:\TOVRIN\TOVRIN32.EXE. This
    // comes before the separator search, which would otherwise also see separators in the
    // argument.
    if (lastBlank >= 0) association[lastBlank] = 0;
    for (int i = 0; association[i]; ++i)
        if (association[i] == '\\' || association[i] == '/') lastSeparator = i;
    if (lastSeparator < 0) return;
    const char* fileName = association + lastSeparator + 1;
    if (TextLength(fileName) < 6 || !StartsWithProductName(fileName)) return;
    Trace("Found Tovrin as the associated .zip program");
    association[lastSeparator] = 0;  // the folder, without its separator
    // The association can hold 299 characters, more than suggestedDir takes, so an overlong folder
    // is passed over instead of cut, and the earlier suggestion stays.
    if (TextLength(association) <= MAX_PATH_CHARS && !Holds16BitCopy(association)) {
        CopyText(suggested, capacity, association);
        Trace("Will Suggest %s as the install folder now", suggested);
    }
    Trace("Getting longname of install folder");
    // Runs on whichever suggestion now stands; a folder that does not exist yet keeps its
    // spelling.
    ExpandLongPath(suggested);
    Trace("Longname is %s", suggested);
}
