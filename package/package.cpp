// The package's run: find the appended archive, unpack it with the setup's
// own engine into a fresh folder, stamp, run setup.exe, clean up.
#include "package/package.h"

#include "platform/pe_format.h"
#include "platform/text.h"
#include "res/message_ids.h"
#include "messages/messages.h"
#include "switches/switches.h"
#include "unzip/extract.h"
#include "unzip/zip_format.h"

const char* const PACKAGE_FILES[PACKAGE_FILE_COUNT] = {
    "setup.exe",  "setup.tv",     "README.TXT",  "TOVRIN.TXT", "LICENSE.TXT",
    "VENDOR.TXT", "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};

// ---- The archive after the image ------------------------------------------------------

static bool ReadAt(FileHandle file, uint32_t offset, void* buffer, uint32_t count) {
    if (offset > 0x7FFFFFFFu || SysSeek(file, static_cast<int32_t>(offset), FILE_BEGIN) == -1)
        return false;
    return SysRead(file, buffer, count) == static_cast<int32_t>(count);
}

constexpr uint32_t MAX_HEADER_OFFSET = 0x10000;  // where the PE header may start
constexpr uint16_t MAX_SECTIONS = 96;
// The part of the optional header read: up to the certificate table's entry.
constexpr uint32_t OPTIONAL_READ = DirectoryAt(PE_CERTIFICATES) + DIRECTORY_ENTRY_SIZE;
constexpr uint32_t MIN_ARCHIVE_BYTES = END_RECORD_SIZE;  // an end record alone

bool FindAppendedArchive(FileHandle file, AppendedArchive* found) {
    uint8_t dos[DOS_HEADER_SIZE];
    if (!ReadAt(file, 0, dos, sizeof dos) || Le16(dos) != DOS_SIGNATURE) return false;
    const uint32_t pe = Le32(dos + DOS_PE_OFFSET);
    uint8_t head[PE_SIGNATURE_SIZE + FILE_HEADER_SIZE];
    if (pe > MAX_HEADER_OFFSET || !ReadAt(file, pe, head, sizeof head) ||
        Le32(head) != PE_SIGNATURE)
        return false;
    const uint8_t* fileHeader = head + PE_SIGNATURE_SIZE;
    const uint16_t sections = Le16(fileHeader + FILE_SECTION_COUNT);
    const uint16_t optionalSize = Le16(fileHeader + FILE_OPTIONAL_SIZE);
    const uint32_t optionalAt = pe + sizeof head;
    uint8_t optional[OPTIONAL_READ];
    if (sections == 0 || sections > MAX_SECTIONS || optionalSize < sizeof optional ||
        !ReadAt(file, optionalAt, optional, sizeof optional) ||
        Le16(optional + OPTIONAL_MAGIC) != PE_MAGIC_PE32)
        return false;
    uint32_t certOffset = 0, certSize = 0;
    if (Le32(optional + OPTIONAL_DIRECTORY_COUNT) > PE_CERTIFICATES) {
        const uint8_t* entry = optional + DirectoryAt(PE_CERTIFICATES);
        certOffset = Le32(entry + DIRECTORY_ADDRESS);
        certSize = Le32(entry + DIRECTORY_SIZE);
    }
    uint32_t imageEnd = 0;
    const uint32_t table = optionalAt + optionalSize;
    for (uint16_t i = 0; i < sections; ++i) {
        uint8_t section[SECTION_HEADER_SIZE];
        if (!ReadAt(file, table + i * SECTION_HEADER_SIZE, section, sizeof section)) return false;
        const uint32_t size = Le32(section + SECTION_FILE_SIZE),
                       at = Le32(section + SECTION_FILE_OFFSET);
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
    uint8_t signature[SIGNATURE_SIZE];
    if (!ReadAt(file, imageEnd, signature, sizeof signature) || Le32(signature) != SIG_LOCAL)
        return false;
    found->start = imageEnd;
    found->end = end;
    return true;
}

// ---- The run ----------------------------------------------------------------------------

// What one run knows; process-wide like the setup's session.
static struct {
    Instance instance;
    SwitchLine switches;  // the line given, as the setup reads it
    char logPath[SWITCH_VALUE_CAPACITY], folderSwitch[SWITCH_VALUE_CAPACITY];  // its values
    bool readable;          // ... and the setup can read it
    bool quiet;             // the setup runs silently (or refuses silently): no box
    char packagePath[260];  // this program, as the system names it
    char folder[260];       // the unpacked files' folder, without trailing backslash
    bool folderMade;
    unsigned written;        // bit i: PACKAGE_FILES[i] was written
    unsigned engineMessage;  // id of the engine's message, 0 when none
    char engineText[SYS_FORMAT_LIMIT];
    FileHandle held[PACKAGE_FILE_COUNT];  // the nine, created to the setup's end (0: none)
    FileHandle lock;        // the run's lock file, open while the folder lives (0: none)
    FileHandle folderHold;  // the folder itself, held from its creation to its removal (0: none)
    bool folderWasHeld;     // ... and it was: what is in it may be listed and removed
    bool duplicate;         // the archive names one of the nine twice
    char path[300];         // scratch for one file's path
    char line[32768];       // the setup's command line
} Run;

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

// The handle of PACKAGE_FILES[i]; 0 stays "none" whatever a handle's value.
static FileHandle Held(int i) { return Run.held[i] - 1; }

// The files are held from their creation (see CreateHeld) until the setup
// has ended; once written and stamped, each is traded for a handle that only
// reads, still refusing others write, delete and rename, so that the setup
// can read its files and the system can start setup.exe.
static bool HoldFiles() {
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        PathOf(PACKAGE_FILES[i]);
        FileHandle file = SysHoldForReading(Held(i), Run.path);
        Run.held[i] = file == FILE_ERROR ? 0 : file + 1;
        if (file == FILE_ERROR) return false;
    }
    return true;
}

static void ReleaseFiles() {
    for (FileHandle& held : Run.held) {
        if (held) SysClose(held - 1);
        held = 0;
    }
    if (Run.lock) SysClose(Run.lock - 1);
    Run.lock = 0;
}

static bool IsDotName(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

constexpr int MAX_REMOVED_DEPTH = 4;

// What the folder at `path` holds, then the folder: files, and subfolders
// that pass the private-folder check, each held while it is emptied so that
// nobody can swap it (or a folder above it) for a link meanwhile; a link or
// junction is removed itself, never followed. `hold` is the folder's hold
// when the caller has one (FILE_ERROR: taken here; it is closed either
// way); `own` says the folder is this run's, made private and held since
// its creation, so that it needs no check. `path` is a buffer of `capacity`
// bytes, given back as it came. False when the folder stays.
static bool RemoveTree(char* path, size_t capacity, int depth, FileHandle hold, bool own) {
    const size_t length = TextLength(path);
    if (hold == FILE_ERROR) hold = SysHoldFolder(path);
    if (hold == FILE_ERROR && SysHasFileSecurity()) return false;
    if ((own || SysCheckPrivateFolder(path) == FOLDER_TRUSTED) &&
        AppendText(path, capacity, "\\*")) {
        FindData found;
        FindHandle search = SysFindOpen(path, &found);
        if (search) {
            do {
                path[length] = 0;
                if (IsDotName(found.fileName) || !AppendText(path, capacity, "\\") ||
                    !AppendText(path, capacity, found.fileName))
                    continue;
                if (found.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    if (!SysRemoveDir(path)) SysDeleteFile(path);
                } else if (found.attributes & FILE_ATTRIBUTE_DIRECTORY) {
                    if (depth < MAX_REMOVED_DEPTH)
                        RemoveTree(path, capacity, depth + 1, FILE_ERROR, false);
                } else {
                    SysDeleteFile(path);
                }
            } while (SysFindNextFile(search, &found));
            SysFindEnd(search);
        }
    }
    path[length] = 0;
    if (hold != FILE_ERROR) SysClose(hold);
    return SysRemoveDir(path);
}

// Everything in the folder, then the folder. The setup that just ended may
// still hold its image for a moment, so a failed pass is tried again. A
// folder that was never held is still empty (the hold comes right after its
// creation) and is only removed, never listed.
static void RemoveFolder() {
    ReleaseFiles();
    if (!Run.folderMade) return;
    for (int attempt = 0; attempt < 50; ++attempt) {
        FileHandle hold = Run.folderHold      ? Run.folderHold - 1
                          : Run.folderWasHeld ? SysHoldFolder(Run.folder)
                                              : FILE_ERROR;
        Run.folderHold = 0;
        bool removed;
        if (hold != FILE_ERROR || !SysHasFileSecurity()) {
            CopyText(Run.path, sizeof Run.path, Run.folder);
            removed = RemoveTree(Run.path, sizeof Run.path, 0, hold, true);
        } else {
            removed = SysRemoveDir(Run.folder);
        }
        if (removed) {
            Run.folderMade = false;
            return;
        }
        SysSleep(100);
    }
}

static const char RUN_FOLDER_PREFIX[] = "TovrinSetup-";
// Created first in the run's folder and held, never shared for deleting,
// until the folder is removed: a folder whose lock file can be deleted
// belongs to no live run.
static const char LOCK_FILE[] = "~package.lck";

static bool IsRunFolderName(const char* name) {
    const size_t prefix = sizeof RUN_FOLDER_PREFIX - 1;
    char head[sizeof RUN_FOLDER_PREFIX];
    CopyText(head, sizeof head, name);  // at most the prefix's length
    if (!EqualNoCase(head, RUN_FOLDER_PREFIX)) return false;
    for (size_t i = prefix; i < prefix + 16; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return name[prefix + 16] == 0;
}

// The folders of runs that were ended from outside (a kill leaves the
// folder and its files): only this program's names, only real folders that
// pass the private-folder check, only those holding a lock file that no run
// holds any more (deleting it succeeds), and everything in them.
static void RemoveStaleFolders(const char* temp) {
    char path[300];
    CopyText(path, sizeof path, temp);
    AppendText(path, sizeof path, RUN_FOLDER_PREFIX);
    AppendText(path, sizeof path, "*");
    FindData found;
    FindHandle search = SysFindOpen(path, &found);
    if (!search) return;
    do {
        if (!IsRunFolderName(found.fileName) ||
            (found.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                FILE_ATTRIBUTE_DIRECTORY)
            continue;
        CopyText(path, sizeof path, temp);
        AppendText(path, sizeof path, found.fileName);
        const size_t length = TextLength(path);
        FileHandle hold = SysHoldFolder(path);
        if (hold == FILE_ERROR && SysHasFileSecurity()) continue;
        bool stale = false;
        if (SysCheckPrivateFolder(path) == FOLDER_TRUSTED) {
            AppendText(path, sizeof path, "\\");
            AppendText(path, sizeof path, LOCK_FILE);
            stale = SysDeleteFile(path);
            path[length] = 0;
        }
        if (stale)
            RemoveTree(path, sizeof path, 0, hold, false);  // still held: checked again, emptied
        else if (hold != FILE_ERROR)
            SysClose(hold);
    } while (SysFindNextFile(search, &found));
    SysFindEnd(search);
}

// A folder nobody else made, with a name nobody can guess: created, not
// found, so that no one can plant files in it beforehand, with an access
// list that admits only the administrators and the system (where the
// system has file security), so that the same user's programs that are not
// elevated cannot write there. Its lock file comes first.
static bool MakeFolder(const char* temp, uint32_t length) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint8_t random[8];
        if (!SysRandomBytes(random, sizeof random)) return false;
        CopyText(Run.folder, sizeof Run.folder, temp);
        if (Run.folder[length - 1] != '\\') AppendText(Run.folder, sizeof Run.folder, "\\");
        AppendText(Run.folder, sizeof Run.folder, RUN_FOLDER_PREFIX);
        char digits[17];
        for (int i = 0; i < 8; ++i) {
            digits[2 * i] = "0123456789abcdef"[random[i] >> 4];
            digits[2 * i + 1] = "0123456789abcdef"[random[i] & 15];
        }
        digits[16] = 0;
        AppendText(Run.folder, sizeof Run.folder, digits);
        if (SysCreatePrivateFolder(Run.folder)) {
            Run.folderMade = true;
            FileHandle hold = SysHoldFolder(Run.folder);
            Run.folderHold = hold == FILE_ERROR ? 0 : hold + 1;
            Run.folderWasHeld = hold != FILE_ERROR;
            if (hold == FILE_ERROR && SysHasFileSecurity()) return false;
            PathOf(LOCK_FILE);
            FileHandle lock = SysCreateExclusive(Run.path);
            Run.lock = lock == FILE_ERROR ? 0 : lock + 1;
            return lock != FILE_ERROR;
        }
    }
    return false;
}

// Which of the nine an output path's base name is; PACKAGE_FILE_COUNT: none.
static int PackageFileIndex(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\') name = p + 1;
    int i = 0;
    while (i < PACKAGE_FILE_COUNT && !EqualNoCase(name, PACKAGE_FILES[i])) ++i;
    return i;
}

// Each of the nine is created new and exclusively and kept; the engine
// writes through a second handle of it, which it closes. A name seen twice
// is a damaged archive, not a file to replace.
static FileHandle CreateHeld(const char* path) {
    const int i = PackageFileIndex(path);
    if (i == PACKAGE_FILE_COUNT) return FILE_ERROR;  // the name filter passes the nine only
    if (Run.held[i]) {
        Run.duplicate = true;
        return FILE_ERROR;
    }
    FileHandle file = SysCreateExclusive(path);
    if (file == FILE_ERROR) return FILE_ERROR;
    Run.held[i] = file + 1;
    return SysDuplicateFile(file);
}

static void OnEngineError(void*, unsigned id, const char* text) {
    Run.engineMessage = id;
    CopyText(Run.engineText, sizeof Run.engineText, text);
}

static void OnFileWritten(const char* path, uint32_t, uint64_t, const FileTime*) {
    const int i = PackageFileIndex(path);
    if (i < PACKAGE_FILE_COUNT) Run.written |= 1u << i;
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
    request.createOutput = CreateHeld;
    return RunExtraction(&request) && request.result == EXTRACT_OK;
}

// The companion check compares all 64 bits of the times: every file gets
// the time that setup.exe was given, through the handles held.
static bool Stamp() {
    FileTime time;
    if (!SysGetFileTime(Held(0), &time)) return false;
    for (int i = 1; i < PACKAGE_FILE_COUNT; ++i)
        if (!SysSetFileTimes(Held(i), nullptr, nullptr, &time)) return false;
    return true;
}

static bool AppendRange(char* out, size_t capacity, const char* from, const char* to) {
    size_t used = TextLength(out);
    const size_t count = static_cast<size_t>(to - from);
    if (used + count >= capacity) return false;
    for (size_t i = 0; i < count; ++i) out[used++] = from[i];
    out[used] = 0;
    return true;
}

// "FOLDER\setup.exe" [SWITCHES ]-argv0 PACKAGE[ /D=FOLDER]: the setup reads
// the same switches from it as from the line given, and this package's path
// (a user's own -argv0 is dropped: the package is the one to say where it
// is). A line the setup cannot read, or /?, goes on as it is, so that the
// setup refuses or answers it exactly as if it had been given it.
static bool ComposeLine(const char* line) {
    const SwitchLine& read = Run.switches;
    char* out = Run.line;
    const size_t capacity = sizeof Run.line;
    PathOf(PACKAGE_FILES[0]);
    CopyText(out, capacity, "\"");
    AppendText(out, capacity, Run.path);
    AppendText(out, capacity, "\" ");
    if (!Run.readable || read.help) {
        while (*line == ' ') ++line;
        return AppendRange(out, capacity, line, line + TextLength(line));
    }
    if (read.switchesFrom && !(AppendRange(out, capacity, read.switchesFrom, read.switchesTo) &&
                               AppendText(out, capacity, " ")))
        return false;
    if (!AppendText(out, capacity, "-argv0 ") || !AppendText(out, capacity, Run.packagePath))
        return false;
    if (!read.folderAt) return true;
    const char* end = read.folderAt + TextLength(read.folderAt);
    while (end[-1] == ' ') --end;
    return AppendText(out, capacity, " ") && AppendRange(out, capacity, read.folderAt, end);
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
    Run.switches.logPath = Run.logPath;
    Run.switches.folder = Run.folderSwitch;
    Run.readable = ReadSwitchLine(line, &Run.switches);
    Run.quiet = Run.switches.silent != 0;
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

    char temp[260];
    const uint32_t tempLength = SysTempFolder(temp, sizeof temp);
    if (tempLength && tempLength <= 200) {
        if (temp[tempLength - 1] != '\\') AppendText(temp, sizeof temp, "\\");
        RemoveStaleFolders(temp);
    }
    if (tempLength == 0 || tempLength > 200 || !MakeFolder(temp, TextLength(temp))) {
        SysTempFolder(detail, sizeof detail);
        return Fail(PACKAGE_EXIT_TEMP_FOLDER, MSG_PACKAGE_TEMP_FOLDER, detail, "");
    }
    if (!Unpack(archive.start)) {
        // What the engine could not write is the folder's fault, not the package's.
        unsigned id = Run.engineMessage;
        if (Run.duplicate) id = 0;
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
