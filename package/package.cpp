// The package's run: find the appended archive, unpack it with the setup's
// own engine into a fresh folder, stamp, run setup.exe, clean up.
#include "package/package.h"

#include "platform/text.h"
#include "res/message_ids.h"
#include "messages/messages.h"
#include "unzip/extract.h"

const char* const PACKAGE_FILES[PACKAGE_FILE_COUNT] = {
    "setup.exe",  "setup.tv",     "README.TXT",  "TOVRIN.TXT", "LICENSE.TXT",
    "VENDOR.TXT", "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};

// ---- The archive after the image ------------------------------------------------------

static uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
static uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static bool ReadAt(FileHandle file, uint32_t offset, void* buffer, uint32_t count) {
    if (offset > 0x7FFFFFFFu || SysSeek(file, static_cast<int32_t>(offset), FILE_BEGIN) == -1)
        return false;
    return SysRead(file, buffer, count) == static_cast<int32_t>(count);
}

constexpr uint32_t MAX_HEADER_OFFSET = 0x10000;  // where the PE header may start
constexpr uint16_t MAX_SECTIONS = 96;
constexpr uint32_t SECTION_BYTES = 40;
constexpr uint32_t OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr uint32_t SECURITY_DIRECTORY = 4;
constexpr uint32_t MIN_ARCHIVE_BYTES = 22;  // an end record alone

bool FindAppendedArchive(FileHandle file, AppendedArchive* found) {
    uint8_t dos[64];
    if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint32_t pe = Le32(dos + 0x3C);
    uint8_t head[24];
    if (pe > MAX_HEADER_OFFSET || !ReadAt(file, pe, head, sizeof head) || Le32(head) != 0x4550)
        return false;
    const uint16_t sections = Le16(head + 6);
    const uint16_t optionalSize = Le16(head + 20);
    uint8_t optional[136];
    if (sections == 0 || sections > MAX_SECTIONS || optionalSize < sizeof optional ||
        !ReadAt(file, pe + 24, optional, sizeof optional) ||
        Le16(optional) != OPTIONAL_MAGIC_PE32)
        return false;
    uint32_t certOffset = 0, certSize = 0;
    if (Le32(optional + 92) > SECURITY_DIRECTORY) {
        certOffset = Le32(optional + 128);
        certSize = Le32(optional + 132);
    }
    uint32_t imageEnd = 0;
    const uint32_t table = pe + 24 + optionalSize;
    for (uint16_t i = 0; i < sections; ++i) {
        uint8_t section[SECTION_BYTES];
        if (!ReadAt(file, table + i * SECTION_BYTES, section, sizeof section)) return false;
        const uint32_t size = Le32(section + 16), at = Le32(section + 20);
        if (size == 0) continue;
        if (at > 0xFFFFFFFFu - size) return false;
        if (at + size > imageEnd) imageEnd = at + size;
    }
    const int32_t fileSize = SysSeek(file, 0, FILE_END);
    if (fileSize < 0) return false;
    uint32_t end = static_cast<uint32_t>(fileSize);
    if (certSize) {
        // A signature lies behind everything it signs, the archive included.
        if (certOffset < imageEnd || certOffset > end || certSize > end - certOffset) return false;
        end = certOffset;
    }
    if (imageEnd > end || end - imageEnd < MIN_ARCHIVE_BYTES) return false;
    uint8_t signature[4];
    if (!ReadAt(file, imageEnd, signature, sizeof signature) || Le32(signature) != 0x04034B50)
        return false;
    found->start = imageEnd;
    found->end = end;
    return true;
}

// ---- The run ----------------------------------------------------------------------------

// What one run knows; process-wide like the setup's session.
static struct {
    Instance instance;
    bool quiet;                // /S (or a mistyped /S...) was given: no box
    char packagePath[260];     // this program, as the system names it
    char folder[260];          // the unpacked files' folder, without trailing backslash
    bool folderMade;
    unsigned written;          // bit i: PACKAGE_FILES[i] was written
    unsigned engineMessage;    // id of the engine's message, 0 when none
    char engineText[SYS_FORMAT_LIMIT];
    FileHandle held[PACKAGE_FILE_COUNT];  // the nine, open while the setup runs (0: none)
    char path[300];            // scratch for one file's path
    char line[32768];          // the setup's command line
} Run;

static bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text) {
        char c = *text, p = *prefix;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 32);
        if (c != p) return false;
    }
    return true;
}

static const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// The word after the leading switches that starts /D= (it runs to the end of
// the line), or the line's end. Quoted /LOG= values are passed over whole.
// Sets quiet when a leading word starts with /S or -S: the setup either runs
// silently or refuses the line without a window, and so must the package.
static const char* FindFolderSwitch(const char* line) {
    const char* p = SkipBlanks(line);
    while (*p) {
        if (StartsWithNoCase(p, "/D=")) return p;
        if (StartsWithNoCase(p, "/S") || StartsWithNoCase(p, "-S")) Run.quiet = true;
        bool quoted = StartsWithNoCase(p, "/LOG=\"");
        p += quoted ? 6 : 0;
        if (quoted)
            while (*p && *p != '"') ++p;
        while (*p && *p != ' ') ++p;
        p = SkipBlanks(p);
    }
    return p;
}

static void Box(unsigned id, const char* argument, const char* detail) {
    if (Run.quiet) return;
    char format[512], text[SYS_FORMAT_LIMIT];
    SysLoadString(Run.instance, id, format, sizeof format);
    FormatText(text, format, argument, detail);
    SysMessageBox(0, text, MessageSource.caption, MB_OK | MB_ICONERROR);
}

static void PathOf(const char* name) {
    CopyText(Run.path, sizeof Run.path, Run.folder);
    AppendText(Run.path, sizeof Run.path, "\\");
    AppendText(Run.path, sizeof Run.path, name);
}

// The nine files stay open, readable by others but neither writable nor
// removable, from their stamping until the setup has ended: another program
// of the user's cannot swap setup.exe or a payload under the elevated setup.
static bool HoldFiles() {
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        PathOf(PACKAGE_FILES[i]);
        FileHandle file = SysOpen(Run.path, OF_READ | OF_SHARE_DENY_WRITE);
        if (file == FILE_ERROR) return false;
        Run.held[i] = file + 1;  // 0 stays "none" whatever the handle's value
    }
    return true;
}

static void ReleaseFiles() {
    for (FileHandle& held : Run.held) {
        if (held) SysClose(held - 1);
        held = 0;
    }
}

// Everything in the folder, then the folder. The setup that just ended may
// still hold its image for a moment, so a failed pass is tried again.
static void RemoveFolder() {
    ReleaseFiles();
    if (!Run.folderMade) return;
    for (int attempt = 0; attempt < 50; ++attempt) {
        PathOf("*");
        FindData found;
        FindHandle search = SysFindOpen(Run.path, &found);
        if (search) {
            do {
                if (found.attributes & 0x10) continue;  // "." and ".."; no folder is made in it
                PathOf(found.fileName);
                SysDeleteFile(Run.path);
            } while (SysFindNextFile(search, &found));
            SysFindEnd(search);
        }
        if (SysRemoveDir(Run.folder)) {
            Run.folderMade = false;
            return;
        }
        SysSleep(100);
    }
}

// A folder nobody else made, with a name nobody can guess: created, not
// found, so that no one can plant files in it beforehand.
static bool MakeFolder() {
    char temp[260];
    uint32_t length = SysTempFolder(temp, sizeof temp);
    if (length == 0 || length > 200) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint8_t random[8];
        if (!SysRandomBytes(random, sizeof random)) return false;
        CopyText(Run.folder, sizeof Run.folder, temp);
        if (Run.folder[length - 1] != '\\') AppendText(Run.folder, sizeof Run.folder, "\\");
        AppendText(Run.folder, sizeof Run.folder, "TovrinSetup-");
        char digits[17];
        for (int i = 0; i < 8; ++i) {
            digits[2 * i] = "0123456789abcdef"[random[i] >> 4];
            digits[2 * i + 1] = "0123456789abcdef"[random[i] & 15];
        }
        digits[16] = 0;
        AppendText(Run.folder, sizeof Run.folder, digits);
        if (SysCreateDir(Run.folder)) {
            Run.folderMade = true;
            return true;
        }
    }
    return false;
}

static void OnEngineError(void*, unsigned id, const char* text) {
    Run.engineMessage = id;
    CopyText(Run.engineText, sizeof Run.engineText, text);
}

static void OnFileWritten(const char* path, uint32_t, uint64_t, const FileTime*) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\') name = p + 1;
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i)
        if (EqualNoCase(name, PACKAGE_FILES[i])) Run.written |= 1u << i;
}

// Unpacks exactly the nine files, under their base names: the name filter
// passes no other entry, and the engine keeps every output in the folder.
static bool Unpack(uint32_t start) {
    static NameFilterNode filter[PACKAGE_FILE_COUNT];
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        CopyText(filter[i].name, sizeof filter[i].name, PACKAGE_FILES[i]);
        filter[i].next = i + 1 < PACKAGE_FILE_COUNT ? &filter[i + 1] : nullptr;
    }
    ExtractRequest request = {};
    request.reportBadCrc = 1;
    request.archivePath = Run.packagePath;
    request.destDir = Run.folder;
    request.nameFilter = filter;
    request.startOffset = start;
    // The package's archive is not encrypted: an entry that is cannot be ours.
    request.usePassword = 1;
    request.password = "";
    request.errorSink = OnEngineError;
    request.fileWritten = OnFileWritten;
    return RunExtraction(&request) && request.result == EXTRACT_OK;
}

// The companion check compares all 64 bits of the times: every file gets
// the time that setup.exe was given.
static bool Stamp() {
    PathOf(PACKAGE_FILES[0]);
    FileHandle setup = SysOpen(Run.path, OF_READ);
    if (setup == FILE_ERROR) return false;
    FileTime time;
    bool known = SysGetFileTime(setup, &time);
    SysClose(setup);
    if (!known) return false;
    for (int i = 1; i < PACKAGE_FILE_COUNT; ++i) {
        PathOf(PACKAGE_FILES[i]);
        FileHandle file = SysOpen(Run.path, OF_WRITE);
        if (file == FILE_ERROR) return false;
        bool set = SysSetFileTimes(file, nullptr, nullptr, &time);
        SysClose(file);
        if (!set) return false;
    }
    return true;
}

// "FOLDER\setup.exe" SWITCHES -argv0 PACKAGE [/D=FOLDER]
static bool ComposeLine(const char* commandLine) {
    const char* line = commandLine ? commandLine : "";
    const char* folderSwitch = FindFolderSwitch(line);
    const char* from = SkipBlanks(line);
    const char* to = folderSwitch;
    while (to > from && to[-1] == ' ') --to;
    char* out = Run.line;
    const size_t capacity = sizeof Run.line;
    PathOf(PACKAGE_FILES[0]);
    CopyText(out, capacity, "\"");
    AppendText(out, capacity, Run.path);
    AppendText(out, capacity, "\" ");
    size_t used = TextLength(out);
    const size_t switches = static_cast<size_t>(to - from);
    if (used + switches + 1 >= capacity) return false;
    for (size_t i = 0; i < switches; ++i) out[used++] = from[i];
    out[used] = 0;
    if (switches) AppendText(out, capacity, " ");
    AppendText(out, capacity, "-argv0 ");
    AppendText(out, capacity, Run.packagePath);
    if (*folderSwitch) AppendText(out, capacity, " ");
    return AppendText(out, capacity, folderSwitch);
}

static int Fail(int code, unsigned id, const char* argument, const char* detail) {
    RemoveFolder();
    Box(id, argument, detail);
    return code;
}

int RunPackage(Instance instance, const char* commandLine) {
    Run = {};
    Run.instance = instance;
    SetMessageModule(instance);  // the engine's texts and the caption come from this program
    const char* line = commandLine ? commandLine : "";
    FindFolderSwitch(line);
    if (Run.quiet) SysSuppressSystemErrorBoxes();
    char detail[512];

    uint32_t length = SysModuleFileName(instance, Run.packagePath, sizeof Run.packagePath);
    if (length == 0 || length >= sizeof Run.packagePath - 1)
        return Fail(PACKAGE_EXIT_DAMAGED, MSG_PACKAGE_DAMAGED, Run.packagePath, "");

    AppendedArchive archive;
    FileHandle self = SysOpen(Run.packagePath, OF_READ | OF_SHARE_DENY_WRITE);
    bool found = self != FILE_ERROR && FindAppendedArchive(self, &archive);
    if (self != FILE_ERROR) SysClose(self);
    if (!found) {
        SysLoadString(instance, MSG_PACKAGE_NO_ARCHIVE, detail, sizeof detail);
        return Fail(PACKAGE_EXIT_DAMAGED, MSG_PACKAGE_DAMAGED, Run.packagePath, detail);
    }

    if (!MakeFolder()) {
        SysTempFolder(detail, sizeof detail);
        return Fail(PACKAGE_EXIT_TEMP_FOLDER, MSG_PACKAGE_TEMP_FOLDER, detail, "");
    }
    if (!Unpack(archive.start)) {
        // What the engine could not write is the folder's fault, not the package's.
        unsigned id = Run.engineMessage;
        if (id == MSG_CANNOT_CREATE_OUTPUT || id == MSG_DISK_FULL || id == MSG_NO_MEMORY)
            return Fail(PACKAGE_EXIT_TEMP_FOLDER, MSG_PACKAGE_TEMP_FOLDER, Run.folder,
                        Run.engineText);
        return Fail(PACKAGE_EXIT_DAMAGED, MSG_PACKAGE_DAMAGED, Run.packagePath, Run.engineText);
    }
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        if (Run.written & (1u << i)) continue;
        char format[128];
        SysLoadString(instance, MSG_PACKAGE_FILE_MISSING, format, sizeof format);
        FormatText(detail, format, PACKAGE_FILES[i]);
        return Fail(PACKAGE_EXIT_DAMAGED, MSG_PACKAGE_DAMAGED, Run.packagePath, detail);
    }
    if (!Stamp() || !HoldFiles())
        return Fail(PACKAGE_EXIT_TEMP_FOLDER, MSG_PACKAGE_TEMP_FOLDER, Run.folder, "");
    if (!ComposeLine(line))
        return Fail(PACKAGE_EXIT_COMMAND_LINE, MSG_PACKAGE_COMMAND_LINE, "", "");

    char setup[300];
    PathOf(PACKAGE_FILES[0]);
    CopyText(setup, sizeof setup, Run.path);
    uint32_t exitCode = 0, error = 0;
    if (!SysRunAndWait(setup, Run.line, &exitCode, &error)) {
        char number[16];
        FormatText(number, "%lu", static_cast<unsigned long>(error));
        return Fail(PACKAGE_EXIT_NOT_STARTED, MSG_PACKAGE_NOT_STARTED, setup, number);
    }
    RemoveFolder();
    return static_cast<int>(exitCode);
}
