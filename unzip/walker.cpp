// The archive record walker: reads the archive front to back as a stream of
// ZIP records, trusting the local headers alone, passes over the central
// directory, ends at the end record, and searches forward byte by byte after
// anything it does not recognise. It also decides which entries are
// extracted and under which output path.
#include <cstring>

#include "platform/text.h"
#include "ui/messages.h"
#include "unzip/crc32.h"
#include "unzip/device_names.h"
#include "unzip/job.h"

static uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Fixed parts of the records, after their signatures.
constexpr uint32_t LOCAL_HEADER_SIZE = 26;
constexpr uint32_t CENTRAL_HEADER_SIZE = 42;
constexpr uint32_t END_RECORD_SIZE = 18;
constexpr uint32_t ZIP64_END_FIXED_SIZE = 44;  // counted by the record's own size field
constexpr uint32_t ZIP64_END_READ_SIZE =
    8 + ZIP64_END_FIXED_SIZE;  // that size field, then the fixed part
constexpr uint32_t ZIP64_LOCATOR_SIZE = 16;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;  // the extra block that holds ZIP64 sizes

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void ReadError() {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(MSG_READ_ERROR), job.request->archivePath);
    EngineErrorBox(MSG_READ_ERROR, job.messageBuf);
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

static void ReadEntryName(uint32_t length) {
    ExtractJobRecord& job = ExtractJob;
    const uint32_t kept =
        length < uint32_t(NAME_CAPACITY - 1) ? length : uint32_t(NAME_CAPACITY - 1);
    ReadRecord(job.entryName, kept);
    job.entryName[kept] = 0;
    job.nameTooLong = length > kept;
    job.nameLastChar = kept ? job.entryName[kept - 1] : 0;
    // Names are compared with the central directory's as read, before the
    // filter or the output path rewrite them.
    uint32_t crc = CrcBlock(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(job.entryName), kept);
    // The rest of a name too long for the buffer is read (a short read is
    // still a read error) and only its last character is kept.
    uint32_t rest = length - kept;
    while (rest) {
        char scratch[128];
        const uint32_t n = rest < sizeof scratch ? rest : uint32_t(sizeof scratch);
        ReadRecord(scratch, n);
        crc = CrcBlock(crc, reinterpret_cast<const uint8_t*>(scratch), n);
        job.nameLastChar = scratch[n - 1];
        rest -= n;
    }
    job.nameCrc = ~crc;
}

const char* BaseName(const char* path) {
    // The first character is never taken as a separator.
    for (size_t i = TextLength(path); i-- > 1;)
        if (IsSeparator(path[i])) return path + i + 1;
    return path;
}

static int MatchNameFilter() {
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

[[noreturn]] static void RefuseOutputName() {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(MSG_CANNOT_CREATE_OUTPUT), job.entryName);
    EngineErrorBox(MSG_CANNOT_CREATE_OUTPUT, job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

static void BuildOutputPath() {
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

static uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

[[noreturn]] static void Refuse(MessageId id) {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(id), job.entryName);
    EngineErrorBox(id, job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

// Names of the methods met in the wild, for the refusal's text.
static const char* MethodName(unsigned method) {
    switch (method) {
    case 1: return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduced";
    case 6: return "Imploded";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    default: return "unknown";
    }
}

void RefuseUnreadable() {
    ExtractJobRecord& job = ExtractJob;
    const LocalHeader& h = job.header;
    // Method 99 is AES; flag bit 6 is strong encryption.
    if (h.method == METHOD_AES || (h.flags & FLAG_STRONG_ENCRYPTION))
        Refuse(MSG_UNSUPPORTED_ENCRYPTION);
    if (h.method != METHOD_STORED && h.method != METHOD_DEFLATED) {
        FormatText(job.messageBuf, MessageText(MSG_UNSUPPORTED_METHOD), job.entryName,
                   unsigned(h.method), MethodName(h.method));
        EngineErrorBox(MSG_UNSUPPORTED_METHOD, job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
    Refuse(MSG_UNKNOWN_SIZE);  // stored, and its size is not known in front of it
}

// The extra field: passed over, unless a local size is the ZIP64 marker;
// then the sizes are taken from its ZIP64 block (header id 1).
static void ReadExtraField(uint32_t length) {
    ExtractJobRecord& job = ExtractJob;
    LocalHeader& h = job.header;
    job.zip64Sizes = 0;
    const bool wantUncompressed = h.uncompressedSize == 0xFFFFFFFFu;
    const bool wantCompressed = h.compressedSize == 0xFFFFFFFFu;
    if (!wantUncompressed && !wantCompressed) {
        SkipForward(length);
        return;
    }
    uint64_t uncompressed = h.uncompressedSize, compressed = h.compressedSize;
    while (length >= 4) {
        uint8_t block[4];
        ReadRecord(block, 4);
        length -= 4;
        uint32_t size = Le16(block + 2);
        if (size > length) size = length;
        length -= size;
        if (Le16(block) != ZIP64_EXTRA_ID || job.zip64Sizes) {
            SkipForward(size);
            continue;
        }
        uint8_t data[16] = {};
        const uint32_t take = size < 16 ? size : 16;
        ReadRecord(data, take);
        SkipForward(size - take);
        // Both sizes should be there; a writer that put in only the one
        // that overflowed is read too.
        const uint8_t* p = data;
        const uint8_t* const end = data + take;
        if ((wantUncompressed || take >= 16) && p + 8 <= end) {
            uncompressed = Le64(p);
            p += 8;
        }
        if ((wantCompressed || take >= 16) && p + 8 <= end) compressed = Le64(p);
        job.zip64Sizes = 1;
    }
    SkipForward(length);
    if (!job.zip64Sizes) return;  // the marker without its block: taken as it stands
    // The engine counts sizes in 32 bits.
    if (compressed > 0xFFFFFFFFu || uncompressed > 0xFFFFFFFFu) Refuse(MSG_TOO_LARGE);
    h.compressedSize = uint32_t(compressed);
    h.uncompressedSize = uint32_t(uncompressed);
}

// A streamed entry that is not extracted still has to be read to its end.
static void PassOverStreamed() {
    ExtractJobRecord& job = ExtractJob;
    if (job.header.method != METHOD_DEFLATED || (job.header.flags & FLAG_STRONG_ENCRYPTION))
        RefuseUnreadable();
    if (job.encrypted && !CheckEncryptionHeader()) {
        if (job.activePassword)
            EngineErrorBox(ENGINE_MSG_INCORRECT_PASSWORD, "INCORRECT PASSWORD");
        else
            EngineErrorBox(ENGINE_MSG_NO_PASSWORD, "NO PASSWORD");
        AbandonJob(EXTRACT_ERROR);
    }
    job.passingOver = 1;
    ExtractEntry();
    job.passingOver = 0;
}

static void ProcessLocalHeader() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t image[LOCAL_HEADER_SIZE];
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
    job.hasDescriptor = (h.flags & FLAG_DESCRIPTOR) != 0;
    job.encrypted = (h.flags & FLAG_ENCRYPTED) != 0;
    job.descriptorRead = 0;
    job.passingOver = 0;
    job.streamed = 0;

    ReadEntryName(h.nameLength);
    const uint32_t markedSize = h.compressedSize;
    ReadExtraField(h.extraLength);
    // Sizes 0 (or the ZIP64 marker without its block) in front of a data
    // descriptor: the writer did not know them yet.
    const bool unknownSize = job.hasDescriptor && (h.compressedSize == 0 ||
                                                   (markedSize == 0xFFFFFFFFu && !job.zip64Sizes));
    // A stored entry of unknown size can be read only when it is empty: its
    // descriptor then follows at once. Any other has no end a front-to-back
    // reader could find.
    uint32_t emptyDescriptor = 0;
    if (unknownSize && h.method == METHOD_STORED && !job.encrypted)
        emptyDescriptor = uint32_t(EmptyDescriptorFollows());
    job.streamed = unknownSize && !emptyDescriptor;
    if (emptyDescriptor) {
        h.compressedSize = 0;
        h.crc32 = 0;
    }

    const bool folder = h.nameLength > 0 && IsSeparator(job.nameLastChar);
    // A streamed entry's header size 0 is no size at all.
    const bool passOver = folder ||
                          (h.uncompressedSize == 0 && job.request->skipEmpty && !job.streamed) ||
                          (!job.testMode && !MatchNameFilter());
    if (passOver) {
        if (job.streamed)
            PassOverStreamed();
        else
            SkipForward(h.compressedSize);
    } else {
        if (!job.testMode) BuildOutputPath();
        // Refused before anything is created: an older file of that name stays.
        if ((h.method != METHOD_STORED && h.method != METHOD_DEFLATED) ||
            (h.flags & FLAG_STRONG_ENCRYPTION) || (job.streamed && h.method == METHOD_STORED))
            RefuseUnreadable();
        if (job.encrypted && !CheckEncryptionHeader()) {
            if (job.activePassword)
                EngineErrorBox(ENGINE_MSG_INCORRECT_PASSWORD, "INCORRECT PASSWORD");
            else
                EngineErrorBox(ENGINE_MSG_NO_PASSWORD, "NO PASSWORD");
            AbandonJob(EXTRACT_ERROR);
        }
        ExtractEntry();
    }
    if (emptyDescriptor) {
        SkipForward(emptyDescriptor);
        job.descriptorRead = 1;
    }
    if (job.hasDescriptor && !job.descriptorRead) SkipForward(SIGNED_DESCRIPTOR_SIZE);
    job.localNames += job.nameCrc;
    job.localCrcs += h.crc32;
}

static void SkipCentralHeader() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t image[CENTRAL_HEADER_SIZE];
    ReadRecord(image, sizeof image);
    ReadEntryName(Le16(image + 24));
    SkipForward(Le16(image + 26));
    SkipForward(Le16(image + 28));
    job.centralNames += job.nameCrc;
    job.centralCrcs += Le32(image + 12);
}

static void ReadZip64EndRecord() {
    ExtractJobRecord& job = ExtractJob;
    // Size of the rest (8 bytes), then 44 bytes of fixed fields and any
    // extensible data.
    uint8_t image[ZIP64_END_READ_SIZE];
    ReadRecord(image, sizeof image);
    const uint64_t rest = Le64(image);
    job.zip64Entries = Le64(image + 28);
    job.zip64EndSeen = 1;
    if (rest < ZIP64_END_FIXED_SIZE) ReadError();
    uint64_t skip = rest - ZIP64_END_FIXED_SIZE;
    while (skip > 0x7FFFFFFFu) {
        SkipForward(0x7FFFFFFFu);
        skip -= 0x7FFFFFFFu;
    }
    SkipForward(uint32_t(skip));
}

[[noreturn]] static void WalkDamaged(MessageId id) {
    ExtractJobRecord& job = ExtractJob;
    EngineErrorBox(id, job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

static void ReadEndRecord() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t image[END_RECORD_SIZE];
    ReadRecord(image, sizeof image);
    SkipForward(Le16(image + 16));
    // Every entry the archive lists must have been walked, in its local and
    // its central form, under the same names (and, when mismatches are
    // reported, the same CRCs): one that was passed over by a damaged
    // record or a rescan cannot end the job as a success. The count is
    // 16 bits unless a ZIP64 end record gave the full one.
    const uint32_t listed16 = Le16(image + 6);
    uint64_t listed = listed16;
    bool full = false;
    if (job.zip64EndSeen && (listed16 == 0xFFFF || job.zip64Entries == listed16)) {
        listed = job.zip64Entries;
        full = true;
    }
    job.endEntries = listed;
    const uint64_t mask = full ? ~uint64_t(0) : 0xFFFF;
    const uint32_t counts[2] = {job.localCount, job.centralCount};
    for (uint32_t found : counts) {
        if ((uint64_t(found) & mask) != listed) {
            FormatText(job.messageBuf, MessageText(MSG_ENTRIES_MISSING), (unsigned long)found,
                       (unsigned long)listed);
            WalkDamaged(MSG_ENTRIES_MISSING);
        }
    }
    if (job.localNames != job.centralNames ||
        (job.request->reportBadCrc == 1 && job.localCrcs != job.centralCrcs)) {
        CopyText(job.messageBuf, sizeof job.messageBuf, MessageText(MSG_DIRECTORY_MISMATCH));
        WalkDamaged(MSG_DIRECTORY_MISMATCH);
    }
}

// Looks for the next record signature from the first candidate on, through
// inBuf (free between entries), reporting progress as it goes so that the
// dialog stays alive and Cancel is heard. It lands exactly where a byte-wise
// search lands: the candidates are P + 1, P + 2, ... (P the position of the
// unrecognised 4 bytes), or from P - 16 on after an entry whose descriptor
// was passed over as 16 bytes.
int Resync() {
    ExtractJobRecord& job = ExtractJob;
    const FileHandle file = job.archiveFile;
    job.resyncBackStep = (job.header.flags & FLAG_DESCRIPTOR) && !job.descriptorRead;
    job.resyncDistance = 0;
    // Back over the unrecognised signature, less its first byte, or over it
    // and the 16 bytes passed as a descriptor.
    constexpr int32_t BACK_OVER_SIGNATURE = -int32_t(SIGNATURE_SIZE - 1);
    constexpr int32_t BACK_OVER_DESCRIPTOR = -int32_t(SIGNATURE_SIZE + SIGNED_DESCRIPTOR_SIZE);
    if (SysSeek(file, job.resyncBackStep ? BACK_OVER_DESCRIPTOR : BACK_OVER_SIGNATURE,
                FILE_CURRENT) == -1)
        return 0;
    uint8_t* const buf = job.inBuf;
    uint32_t have = 0;
    uint32_t base = 0;  // distance of buf[0] from the first candidate
    for (;;) {
        const int32_t got = SysRead(file, buf + have, BUFFER_USED - have);
        if (got <= 0) return 0;  // fewer than 4 bytes from the last candidate on
        have += uint32_t(got);
        uint32_t i = 0;
        while (i + 4 <= have) {
            const void* hit = memchr(buf + i, 'P', have - 3 - i);
            if (!hit) {
                i = have - 3;
                break;
            }
            i = uint32_t(static_cast<const uint8_t*>(hit) - buf);
            const uint32_t sig = Le32(buf + i);
            if (sig == SIG_LOCAL || sig == SIG_CENTRAL || sig == SIG_END) {
                if (SysSeek(file, -int32_t(have - i), FILE_CURRENT) == -1) return 0;
                job.resyncDistance = base + i;
                ReportProgress(0, i);
                return 1;
            }
            ++i;
        }
        // Keep the last bytes, which do not yet make a whole candidate.
        const uint32_t keep = have - i;
        memmove(buf, buf + i, keep);
        base += i;
        have = keep;
        ReportProgress(0, i);
    }
}

// After Resync: passing over bytes is damage, except in front of the first
// record (a self-extracting stub) and over a descriptor the walker stepped
// 16 bytes past (written unsigned, 12 bytes; 20 or 24 with ZIP64 sizes).
static void CheckResync() {
    ExtractJobRecord& job = ExtractJob;
    if (!job.recordSeen) return;
    const uint32_t d = job.resyncDistance;
    if (job.resyncBackStep) {
        if (d == 0 || d == DESCRIPTOR_SIZE ||
            (job.zip64Sizes && (d == DESCRIPTOR_ZIP64_SIZE || d == SIGNED_DESCRIPTOR_ZIP64_SIZE)))
            return;
    }
    // Counted from where the unrecognised bytes began.
    const uint32_t passed =
        job.resyncBackStep ? (d >= SIGNED_DESCRIPTOR_SIZE ? d - SIGNED_DESCRIPTOR_SIZE : d) : d + 1;
    FormatText(job.messageBuf, MessageText(MSG_NOT_A_RECORD), (unsigned long)passed, job.entryName);
    WalkDamaged(MSG_NOT_A_RECORD);
}

void WalkArchive() {
    ExtractJobRecord& job = ExtractJob;
    job.recordSeen = 0;
    job.localCount = job.centralCount = 0;
    job.localNames = job.centralNames = job.localCrcs = job.centralCrcs = 0;
    job.zip64EndSeen = 0;
    job.zip64Entries = 0;
    job.endEntries = 0;
    job.descriptorRead = 0;
    job.zip64Sizes = 0;
    for (;;) {
        uint8_t image[4];
        ReadRecord(image, sizeof image);
        const uint32_t sig = Le32(image);
        if (sig == SIG_LOCAL) {
            job.recordSeen = 1;
            ++job.localCount;
            ProcessLocalHeader();
        } else if (sig == SIG_CENTRAL) {
            job.recordSeen = 1;
            ++job.centralCount;
            SkipCentralHeader();
        } else if (sig == SIG_END) {
            job.recordSeen = 1;
            ReadEndRecord();
            return;
        } else if (sig == SIG_ZIP64_END && job.recordSeen) {
            ReadZip64EndRecord();
        } else if (sig == SIG_ZIP64_LOCATOR && job.recordSeen) {
            uint8_t locator[ZIP64_LOCATOR_SIZE];
            ReadRecord(locator, sizeof locator);
        } else if (!Resync()) {
            EngineErrorBox(MSG_INVALID_HEADER, MessageText(MSG_INVALID_HEADER));
            AbandonJob(EXTRACT_ERROR);
        } else {
            CheckResync();
        }
    }
}
