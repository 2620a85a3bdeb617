// The archive record walker: reads the archive front to back as a stream of
// ZIP records, trusting the local headers alone, passes over the central
// directory, ends at the end record, and searches forward byte by byte after
// anything it does not recognise. It also decides which entries are
// extracted and under which output path.
#include "platform/text.h"
#include "ui/messages.h"
#include "unzip/job.h"

static uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void ReadError() {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(MSG_READ_ERROR), job.request->archivePath);
    EngineErrorBox(job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

static void ReadRecord(void* buffer, uint32_t count) {
    if (SysRead(ExtractJob.archiveFile, buffer, count) != int32_t(count)) ReadError();
}

// Moves are not checked: one past the end shows up as a short read at the
// next record. Sizes of 2 GiB and more go in steps, so that a huge size
// never turns into a move backwards (and an endless walk).
static void SkipForward(uint32_t count) {
    while (count > 0x7FFFFFFFu) {
        SysSeek(ExtractJob.archiveFile, 0x7FFFFFFF, FILE_CURRENT);
        count -= 0x7FFFFFFFu;
    }
    if (count) SysSeek(ExtractJob.archiveFile, int32_t(count), FILE_CURRENT);
}

// ============================================================================
// Names
// ============================================================================

void ReadEntryName(uint32_t length) {
    ExtractJobRecord& job = ExtractJob;
    const uint32_t kept = length < uint32_t(NAME_CAPACITY - 1) ? length : uint32_t(NAME_CAPACITY - 1);
    ReadRecord(job.entryName, kept);
    job.entryName[kept] = 0;
    job.nameTooLong = length > kept;
    job.nameLastChar = kept ? job.entryName[kept - 1] : 0;
    // The rest of a name too long for the buffer is read (a short read is
    // still a read error) and only its last character is kept.
    uint32_t rest = length - kept;
    while (rest) {
        char scratch[128];
        const uint32_t n = rest < sizeof scratch ? rest : uint32_t(sizeof scratch);
        ReadRecord(scratch, n);
        job.nameLastChar = scratch[n - 1];
        rest -= n;
    }
}

const char* BaseName(const char* path) {
    // The first character is never taken as a separator.
    for (size_t i = TextLength(path); i-- > 1;)
        if (IsSeparator(path[i])) return path + i + 1;
    return path;
}

int MatchNameFilter() {
    ExtractJobRecord& job = ExtractJob;
    const NameFilterNode* node = job.request->nameFilter;
    if (!node) return 1;
    // A cut name must not pass for the shorter name it begins with.
    if (job.nameTooLong) return 0;
    for (char* p = job.entryName; *p; ++p)
        if (*p == '\\') *p = '/';
    for (; node; node = node->next)
        if (CompareNoCase(node->name, job.entryName) == 0) return 1;
    return 0;
}

// A name that could reach outside the destination folder: a drive letter or
// any other colon, a component of dots alone ("..", and "..." which Windows
// trims to ".."), and, for a kept path, a second leading separator (a UNC
// or root path once the one allowed separator is removed).
static bool EscapesFolder(const char* name, bool keptPath) {
    if (keptPath && IsSeparator(name[0])) return true;
    unsigned dots = 0;
    bool onlyDots = true;
    for (const char* p = name;; ++p) {
        if (*p == ':') return true;
        if (*p == 0 || IsSeparator(*p)) {
            if (onlyDots && dots >= 2) return true;
            if (*p == 0) return false;
            dots = 0;
            onlyDots = true;
        } else if (*p == '.') {
            ++dots;
        } else if (*p != ' ') {
            onlyDots = false;
        }
    }
}

// A component that Windows reads as a device (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9), with or without an extension: creating it would open
// the device instead of a file in the folder.
static bool IsDeviceComponent(const char* start, const char* end) {
    const char* stop = start;
    while (stop < end && *stop != '.') ++stop;
    while (stop > start && stop[-1] == ' ') --stop;
    char stem[5] = {};
    const size_t length = size_t(stop - start);
    if (length < 3 || length > 4) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = start[i];
        stem[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    if (length == 3)
        return CompareNoCase(stem, "CON") == 0 || CompareNoCase(stem, "PRN") == 0 ||
               CompareNoCase(stem, "AUX") == 0 || CompareNoCase(stem, "NUL") == 0;
    const bool port = (stem[0] == 'C' && stem[1] == 'O' && stem[2] == 'M') ||
                      (stem[0] == 'L' && stem[1] == 'P' && stem[2] == 'T');
    return port && stem[3] >= '1' && stem[3] <= '9';
}

static bool NamesDevice(const char* name) {
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == 0 || IsSeparator(*p)) {
            if (IsDeviceComponent(start, p)) return true;
            if (*p == 0) return false;
            start = p + 1;
        }
    }
}

[[noreturn]] static void RefuseOutputName() {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(MSG_CANNOT_CREATE_OUTPUT), job.entryName);
    EngineErrorBox(job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

void BuildOutputPath() {
    ExtractJobRecord& job = ExtractJob;
    const ExtractRequest* request = job.request;
    const char* name;
    if (request->keepPaths) {
        name = job.entryName;
        if (IsSeparator(name[0])) ++name;
    } else {
        name = BaseName(job.entryName);
    }
    // Names that were cut, that would not fit in a path, that lead out of
    // the folder or that name a device are refused rather than written
    // somewhere else.
    if (job.nameTooLong || EscapesFolder(name, request->keepPaths != 0) || NamesDevice(name))
        RefuseOutputName();
    const char* dir = request->destDir;
    const size_t dirLength = TextLength(dir);
    const bool addSlash = dirLength > 0 && !IsSeparator(dir[dirLength - 1]);
    if (dirLength + (addSlash ? 1 : 0) + TextLength(name) > size_t(MAX_PATH_CHARS))
        RefuseOutputName();

    char path[NAME_CAPACITY];
    CopyText(path, sizeof path, dir);
    if (addSlash) AppendText(path, sizeof path, "\\");
    AppendText(path, sizeof path, name);
    CopyText(job.entryName, sizeof job.entryName, path);
    for (char* p = job.entryName; *p; ++p)
        if (*p == '/') *p = '\\';
}

// ============================================================================
// Records
// ============================================================================

void ProcessLocalHeader() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t image[26];
    ReadRecord(image, sizeof image);
    LocalHeader& h = job.header;
    h.versionNeeded = Le16(image + 0);
    h.flags = Le16(image + 2);
    h.method = Le16(image + 4);
    h.modTime = Le16(image + 6);
    h.modDate = Le16(image + 8);
    h.crc32 = Le32(image + 10);
    h.compressedSize = Le32(image + 14);
    h.uncompressedSize = Le32(image + 18);
    h.nameLength = Le16(image + 22);
    h.extraLength = Le16(image + 24);
    job.hasDescriptor = (h.flags & 8) != 0;
    job.encrypted = (h.flags & 1) != 0;

    ReadEntryName(h.nameLength);
    SkipForward(h.extraLength);

    const bool folder = h.nameLength > 0 && IsSeparator(job.nameLastChar);
    const bool passOver = folder || (h.uncompressedSize == 0 && job.request->skipEmpty) ||
                          (!job.testMode && !MatchNameFilter());
    if (passOver) {
        SkipForward(h.compressedSize);
    } else {
        if (!job.testMode) BuildOutputPath();
        if (job.encrypted && !CheckEncryptionHeader()) {
            EngineErrorBox(job.activePassword ? "INCORRECT PASSWORD" : "NO PASSWORD");
            AbandonJob(EXTRACT_ERROR);
        }
        ExtractEntry();
    }
    if (job.hasDescriptor) SkipForward(16);
}

void SkipCentralHeader() {
    uint8_t image[42];
    ReadRecord(image, sizeof image);
    ReadEntryName(Le16(image + 24));
    SkipForward(Le16(image + 26));
    SkipForward(Le16(image + 28));
}

void ReadEndRecord() {
    uint8_t image[18];
    ReadRecord(image, sizeof image);
    SkipForward(Le16(image + 16));
}

int Resync() {
    const FileHandle file = ExtractJob.archiveFile;
    // After an entry with a data descriptor, start where the 16-byte skip
    // began: a descriptor written without its signature is 4 bytes shorter.
    if ((ExtractJob.header.flags & 8) && SysSeek(file, -17, FILE_CURRENT) == -1) return 0;
    for (;;) {
        if (SysSeek(file, -3, FILE_CURRENT) == -1) return 0;
        uint8_t candidate[4];
        if (SysRead(file, candidate, 4) != 4) return 0;
        const uint32_t sig = Le32(candidate);
        if (sig == SIG_LOCAL || sig == SIG_CENTRAL || sig == SIG_END)
            return SysSeek(file, -4, FILE_CURRENT) == -1 ? 0 : 1;
    }
}

void WalkArchive() {
    for (;;) {
        uint8_t image[4];
        ReadRecord(image, sizeof image);
        const uint32_t sig = Le32(image);
        if (sig == SIG_LOCAL) {
            ProcessLocalHeader();
        } else if (sig == SIG_CENTRAL) {
            SkipCentralHeader();
        } else if (sig == SIG_END) {
            ReadEndRecord();
            return;
        } else if (!Resync()) {
            EngineErrorBox(MessageText(MSG_INVALID_HEADER));
            AbandonJob(EXTRACT_ERROR);
        }
    }
}
