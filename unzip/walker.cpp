// The archive record walker: reads the archive front to back as a stream of
// ZIP records. Each local header's entry is extracted or passed over by the
// local header alone; each central directory header is read for its name
// and CRC, and the end record ends the walk with the verdict (JudgeWalk)
// that the local and the central records agree with it and stand where it
// says. Bytes that are no
// record are searched through for the next signature. It also decides which
// entries are extracted and under which output path.
#include <cstring>

#include "platform/text.h"
#include "messages/messages.h"
#include "unzip/crc32.h"
#include "unzip/device_names.h"
#include "unzip/job.h"

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void ReadError() { EngineFail(MSG_READ_ERROR, ExtractJob.request->archivePath); }

void CutShort() { EngineFail(MSG_ARCHIVE_CUT, ExtractJob.request->archivePath); }

// Where the walk stands; a system that cannot say is a read error.
static uint32_t Position() {
    const int32_t at = SysSeek(ExtractJob.archiveFile, 0, FILE_CURRENT);
    if (at == -1) ReadError();
    return uint32_t(at);
}

void ShortRead(int32_t got) {
    if (got >= 0 && Position() >= ExtractJob.archiveSize) CutShort();
    ReadError();
}

static void ReadRecord(void* buffer, uint32_t count) {
    const int32_t got = SysRead(ExtractJob.archiveFile, buffer, count);
    if (got != int32_t(count)) ShortRead(got);
}

// The fixed part of a record whose signature has been read: into `image`
// (the record's size) behind the signature's place, so that the format's
// offsets hold.
static void ReadRecordBody(uint8_t* image, uint32_t recordSize) {
    ReadRecord(image + SIGNATURE_SIZE, recordSize - SIGNATURE_SIZE);
}

// Every move forward stays inside the file: one past its end is damage at
// once, whatever record asks for it, so that no size can keep the walk
// busy. A move that fails is a read error, never a walk from elsewhere.
// The move takes a signed count: 2 GiB and more go in steps, checked
// against the file's length before the first. Positions are the system's
// 32-bit ones, as the archive's own offsets are.
void SkipForward(uint64_t count) {
    ExtractJobRecord& job = ExtractJob;
    if (count == 0) return;
    if (count > 0x7FFFFFFFu && count > job.archiveSize - Position()) CutShort();
    int32_t at = 0;
    for (uint64_t left = count; left;) {
        const int32_t step = left > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(left);
        at = SysSeek(job.archiveFile, step, FILE_CURRENT);
        if (at == -1) ReadError();
        left -= uint32_t(step);
    }
    if (uint32_t(at) > job.archiveSize) CutShort();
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
        EngineFail(MSG_CANNOT_CREATE_OUTPUT, job.entryName);
    const char* dir = request->destDir;
    const size_t dirLength = TextLength(dir);
    const bool addSlash = dirLength > 0 && !IsSeparator(dir[dirLength - 1]);
    if (dirLength + (addSlash ? 1 : 0) + TextLength(name) > size_t(MAX_PATH_CHARS))
        EngineFail(MSG_CANNOT_CREATE_OUTPUT, job.entryName);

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
        EngineFail(MSG_UNSUPPORTED_ENCRYPTION, job.entryName);
    EngineFail(MSG_UNSUPPORTED_METHOD, job.entryName, unsigned(h.method), MethodName(h.method));
}

// The extra field: passed over, unless a local size is the ZIP64 marker;
// then the sizes are taken from its ZIP64 block (header id 1).
static void ReadExtraField(uint32_t length) {
    ExtractJobRecord& job = ExtractJob;
    LocalHeader& h = job.header;
    job.zip64Sizes = 0;
    const bool wantUncompressed = h.uncompressedSize == SIZE_IN_ZIP64;
    const bool wantCompressed = h.compressedSize == SIZE_IN_ZIP64;
    if (!wantUncompressed && !wantCompressed) {
        SkipForward(length);
        return;
    }
    uint64_t uncompressed = h.uncompressedSize, compressed = h.compressedSize;
    while (length >= EXTRA_BLOCK_HEADER_SIZE) {
        uint8_t block[EXTRA_BLOCK_HEADER_SIZE];
        ReadRecord(block, sizeof block);
        length -= EXTRA_BLOCK_HEADER_SIZE;
        uint32_t size = Le16(block + 2);
        if (size > length) size = length;
        length -= size;
        if (Le16(block) != EXTRA_ZIP64 || job.zip64Sizes) {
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
    if (compressed > 0xFFFFFFFFu || uncompressed > 0xFFFFFFFFu)
        EngineFail(MSG_TOO_LARGE, job.entryName);
    h.compressedSize = uint32_t(compressed);
    h.uncompressedSize = uint32_t(uncompressed);
}

// Stored and deflated, without strong encryption: the methods read here.
static bool Readable(const LocalHeader& h) {
    return (h.method == METHOD_STORED || h.method == METHOD_DEFLATED) &&
           !(h.flags & FLAG_STRONG_ENCRYPTION);
}

// A streamed entry that is not extracted still has to be read to its end.
static void PassOverStreamed() {
    ExtractJobRecord& job = ExtractJob;
    if (!Readable(job.header)) RefuseUnreadable();
    if (job.encrypted) CheckPassword();
    job.passingOver = 1;
    ExtractEntry();
    job.passingOver = 0;
}

// One entry's share of a tally. Plain sums of CRC-32s let two changed
// entries cancel (a top byte one up in one and one down in another, which a
// fuzzer found within a minute); each value is spread over 64 bits by
// multiply-and-shift rounds first, so that a change in any bit of it changes
// about half of the bits summed. The sums stay independent of the order in
// which the two kinds of record list the entries.
static uint64_t MixedTally(uint32_t nameCrc, uint32_t crc) {
    uint64_t x = uint64_t(nameCrc) << 32 | crc;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ x >> 33;
}

static void ProcessLocalHeader() {
    ExtractJobRecord& job = ExtractJob;
    WalkTally& t = job.tally;
    uint8_t image[LOCAL_HEADER_SIZE];
    ReadRecordBody(image, LOCAL_HEADER_SIZE);
    LocalHeader& h = job.header;
    LeReader r{image + LOCAL_VERSION_NEEDED};
    h.versionNeeded = r.Take16();
    h.flags = r.Take16();
    h.method = r.Take16();
    h.modTime = r.Take16();
    h.modDate = r.Take16();
    h.crc32 = r.Take32();
    h.compressedSize = r.Take32();
    h.uncompressedSize = r.Take32();
    h.nameLength = r.Take16();
    h.extraLength = r.Take16();
    job.hasDescriptor = (h.flags & FLAG_DESCRIPTOR) != 0;
    job.encrypted = (h.flags & FLAG_ENCRYPTED) != 0;
    job.passingOver = 0;
    job.streamed = 0;

    ReadEntryName(h.nameLength);
    const uint32_t markedSize = h.compressedSize;
    ReadExtraField(h.extraLength);
    job.declaredCompressed = h.compressedSize;
    // Sizes 0 (or the ZIP64 marker without its block) in front of a data
    // descriptor: the writer did not know them yet, and the data runs to
    // where its stream, or for stored data its descriptor, says it ends.
    job.streamed = job.hasDescriptor &&
                   (h.compressedSize == 0 || (markedSize == SIZE_IN_ZIP64 && !job.zip64Sizes));

    const bool folder = h.nameLength > 0 && IsSeparator(job.nameLastChar);
    // A streamed entry's header size 0 is no size at all.
    const bool passOver = folder ||
                          (h.uncompressedSize == 0 && job.request->skipEmpty && !job.streamed) ||
                          (!job.testMode && !MatchNameFilter());
    if (passOver && job.streamed) {
        PassOverStreamed();
    } else if (passOver) {
        SkipForward(h.compressedSize);
        // Its CRC is the descriptor's, for the comparison with the central
        // directory.
        const DescriptorValues stated = {h.crc32, h.compressedSize, h.uncompressedSize};
        if (job.hasDescriptor) h.crc32 = ReadDescriptor(stated, true).crc;
    } else {
        if (!job.testMode) BuildOutputPath();
        // Refused before anything is created: an older file of that name stays.
        if (!Readable(h)) RefuseUnreadable();
        if (job.encrypted) CheckPassword();
        ExtractEntry();
    }
    ++t.localCount;
    t.localNames += MixedTally(job.nameCrc, 0);
    t.localEntries += MixedTally(job.nameCrc, h.crc32);
}

static void SkipCentralHeader() {
    ExtractJobRecord& job = ExtractJob;
    WalkTally& t = job.tally;
    uint8_t image[CENTRAL_HEADER_SIZE];
    ReadRecordBody(image, CENTRAL_HEADER_SIZE);
    if (t.centralCount == 0) {
        t.centralAt = Position() - CENTRAL_HEADER_SIZE;
        if (!t.formatRecordBytes) t.directoryAt = t.centralAt;
    }
    ReadEntryName(Le16(image + CENTRAL_NAME_LENGTH));
    SkipForward(Le16(image + CENTRAL_EXTRA_LENGTH));
    SkipForward(Le16(image + CENTRAL_COMMENT_LENGTH));
    ++t.centralCount;
    t.centralNames += MixedTally(job.nameCrc, 0);
    t.centralEntries += MixedTally(job.nameCrc, Le32(image + CENTRAL_CRC));
}

static void ReadZip64EndRecord() {
    ExtractJobRecord& job = ExtractJob;
    WalkTally& t = job.tally;
    uint8_t image[ZIP64_END_SIZE];
    ReadRecordBody(image, ZIP64_END_SIZE);
    t.zip64EndAt = Position() - ZIP64_END_SIZE;
    // The record's own length counts its fixed fields and any extensible
    // data, which is passed over (within the file).
    const uint64_t rest = Le64(image + ZIP64_END_RECORD_LENGTH);
    constexpr uint32_t fixedRest = ZIP64_END_SIZE - ZIP64_END_LENGTH_BASE;
    if (rest < fixedRest) ReadError();
    SkipForward(rest - fixedRest);
    t.zip64Entries = Le64(image + ZIP64_END_TOTAL_ENTRIES);
    t.zip64DirectorySize = Le64(image + ZIP64_END_DIRECTORY_SIZE);
    t.zip64DirectoryOffset = Le64(image + ZIP64_END_DIRECTORY_OFFSET);
    t.zip64EndSeen = 1;
}

// The digital signature (2-byte length) and the archive extra data record
// (4-byte length): records of the format, passed over. They belong to the
// central directory, which its end record may or may not count them in.
static void PassRecord(uint32_t fixedSize, uint32_t lengthAt, uint32_t lengthWidth) {
    WalkTally& t = ExtractJob.tally;
    uint8_t image[ARCHIVE_EXTRA_FIXED_SIZE];
    ReadRecordBody(image, fixedSize);
    if (t.centralCount == 0 && t.formatRecordBytes == 0) t.directoryAt = Position() - fixedSize;
    const uint32_t length = lengthWidth == 2 ? Le16(image + lengthAt) : Le32(image + lengthAt);
    SkipForward(length);
    t.formatRecordBytes += fixedSize + length;
}

// ---- The verdict at the end record ----------------------------------------------------

// Whether another end record stands after the one at `endAt` and reaches
// exactly to the end of the file, as the archive's own end record does:
// then the walk ended early, at records that an entry's data carried (a
// stored entry of unknown size that holds a descriptor of its own first
// bytes, then a header, a directory and an end record). Looked for from
// the file's end backwards over the span an end record and its longest
// comment take, through inBuf; a comment or trailer of another kind
// stays as harmless as it always was. One inside the comment of the record
// at `endAt` counts too: that comment's length is never read, and an
// entry's own end record may claim one that takes in the archive's tail.
static bool EndRecordBeyond(uint32_t endAt) {
    ExtractJobRecord& job = ExtractJob;
    const uint32_t size = job.archiveSize;
    if (size == 0xFFFFFFFFu) return false;  // the system cannot say where the file ends
    uint32_t floor = endAt + END_RECORD_SIZE;
    if (size - floor > END_SEARCH_SPAN) floor = size - END_SEARCH_SPAN;
    uint8_t* const buf = job.inBuf;
    // Windows of inBuf from the end backwards, each overlapping the next by
    // a record, so that every candidate is seen whole once.
    for (uint32_t top = size; top >= floor + END_RECORD_SIZE;) {
        const uint32_t from = top - floor > BUFFER_USED ? top - BUFFER_USED : floor;
        const uint32_t n = top - from;
        // From the end: the span is short, the file may be 2 GiB and more.
        if (SysSeek(job.archiveFile, -int32_t(size - from), FILE_END) == -1) ReadError();
        ReadRecord(buf, n);
        for (uint32_t i = n - END_RECORD_SIZE + 1; i-- > 0;)
            if (Le32(buf + i) == SIG_END &&
                from + i + END_RECORD_SIZE + Le16(buf + i + END_COMMENT_LENGTH) == size)
                return true;
        if (from == floor) break;
        top = from + END_RECORD_SIZE - 1;
    }
    return false;
}

// The walk's verdict. While walking, the walker counts the local headers it
// met and the central headers, and sums their names' CRC-32s and each
// name's CRC-32 paired with its entry's, each mixed first (WalkTally,
// MixedTally). At the end record, its entry count (16 bits, or the ZIP64
// end record's when that gave it) must equal both counts, and the local
// sums the central ones (the pairs only when mismatches are reported). So an entry lost to damage (a flipped
// signature, a size that led the walk past a header) can never end the job
// as a success: the rescan passes over bytes without a message, and this is
// what tells a lost entry from junk.
//
// Then where the records were: the central directory must span the size
// the end record says, from its first header up to the (ZIP64) end record,
// and begin no earlier than its offset says (junk passed over or a program
// in front that the offsets do not count make it begin later); and no end
// record may follow that reaches the file's end. So a walk that an entry's own bytes steered
// onto records of their own never ends as a success, even when those
// records agree with one another.
static void JudgeWalk(const uint8_t* end, uint32_t endAt) {
    ExtractJobRecord& job = ExtractJob;
    WalkTally& t = job.tally;
    const uint32_t listed16 = Le16(end + END_TOTAL_ENTRIES);
    t.listed = listed16;
    bool full = false;
    if (t.zip64EndSeen && (listed16 == ZIP64_COUNT_MARKER || t.zip64Entries == listed16)) {
        t.listed = t.zip64Entries;
        full = true;
    }
    const uint64_t mask = full ? ~uint64_t(0) : 0xFFFF;
    const uint32_t counts[2] = {t.localCount, t.centralCount};
    for (uint32_t found : counts)
        if ((uint64_t(found) & mask) != t.listed)
            EngineFail(MSG_ENTRIES_MISSING, (unsigned long)found, (unsigned long)t.listed);
    if (t.localNames != t.centralNames ||
        (job.request->reportBadCrc == 1 && t.localEntries != t.centralEntries))
        EngineFail(MSG_DIRECTORY_MISMATCH);

    if (t.centralCount) {
        uint64_t size = Le32(end + END_DIRECTORY_SIZE), offset = Le32(end + END_DIRECTORY_OFFSET);
        if (t.zip64EndSeen && size == SIZE_IN_ZIP64) size = t.zip64DirectorySize;
        if (t.zip64EndSeen && offset == SIZE_IN_ZIP64) offset = t.zip64DirectoryOffset;
        const uint32_t span = (t.zip64EndSeen ? t.zip64EndAt : endAt) - t.directoryAt;
        const bool sized = size == span || size == span - t.formatRecordBytes;
        // Junk passed over between the entries, or a program in front,
        // that the offsets do not count puts the directory later than its
        // offset says, never earlier. Its first header is its latest
        // possible start (a format record in front of it starts earlier).
        const bool placed = offset <= t.centralAt;
        if (!sized || !placed) EngineFail(MSG_DIRECTORY_MOVED);
    }
    if (EndRecordBeyond(endAt)) EngineFail(MSG_END_BEFORE_END);
}

// The comment is never read, nor moved past: the walk is over, and a
// comment cut short is no reason to fail it.
static void ReadEndRecord() {
    uint8_t image[END_RECORD_SIZE];
    ReadRecordBody(image, END_RECORD_SIZE);
    JudgeWalk(image, Position() - END_RECORD_SIZE);
}

// Looks for the next record signature from P + 1 on (P the position of the
// unrecognised 4 bytes), through inBuf (free between entries), reporting
// progress as it goes so that the dialog stays alive and Cancel is heard.
// It lands exactly where a byte-wise search lands.
int Resync() {
    ExtractJobRecord& job = ExtractJob;
    const FileHandle file = job.archiveFile;
    // Back over the unrecognised signature, less its first byte.
    if (SysSeek(file, -int32_t(SIGNATURE_SIZE - 1), FILE_CURRENT) == -1) return 0;
    uint8_t* const buf = job.inBuf;
    uint32_t have = 0;
    for (;;) {
        const int32_t got = SysRead(file, buf + have, BUFFER_USED - have);
        if (got <= 0) return 0;  // fewer than 4 bytes from the last candidate on
        have += uint32_t(got);
        uint32_t i = 0;
        while (i + SIGNATURE_SIZE <= have) {
            const void* hit = memchr(buf + i, 'P', have - (SIGNATURE_SIZE - 1) - i);
            if (!hit) {
                i = have - (SIGNATURE_SIZE - 1);
                break;
            }
            i = uint32_t(static_cast<const uint8_t*>(hit) - buf);
            if (IsRecordSignature(Le32(buf + i))) {
                if (SysSeek(file, -int32_t(have - i), FILE_CURRENT) == -1) return 0;
                ReportProgress(0, i);
                return 1;
            }
            ++i;
        }
        // Keep the last bytes, which do not yet make a whole candidate.
        const uint32_t keep = have - i;
        memmove(buf, buf + i, keep);
        have = keep;
        ReportProgress(0, i);
    }
}

// Bytes that are no record are passed over one at a time, and the walk
// goes on at the next signature without a message: in front of the first
// record (a self-extractor's program) as between two records. What the
// walk may have lost that way the verdict at the end record catches.
void WalkArchive() {
    ExtractJobRecord& job = ExtractJob;
    job.tally = WalkTally{};
    job.zip64Sizes = 0;
    bool recordSeen = false;  // the ZIP64 and signature records come after one
    for (;;) {
        uint8_t image[SIGNATURE_SIZE];
        ReadRecord(image, sizeof image);
        const uint32_t sig = Le32(image);
        if (sig == SIG_LOCAL) {
            ProcessLocalHeader();
        } else if (sig == SIG_CENTRAL) {
            SkipCentralHeader();
        } else if (sig == SIG_END) {
            ReadEndRecord();
            return;
        } else if (sig == SIG_ZIP64_END && recordSeen) {
            ReadZip64EndRecord();
        } else if (sig == SIG_ZIP64_LOCATOR && recordSeen) {
            uint8_t locator[ZIP64_LOCATOR_SIZE];
            ReadRecordBody(locator, ZIP64_LOCATOR_SIZE);
        } else if (sig == SIG_DIGITAL_SIGNATURE && recordSeen) {
            PassRecord(DIGITAL_SIGNATURE_FIXED_SIZE, DIGITAL_SIGNATURE_LENGTH, 2);
        } else if (sig == SIG_ARCHIVE_EXTRA && recordSeen) {
            PassRecord(ARCHIVE_EXTRA_FIXED_SIZE, ARCHIVE_EXTRA_LENGTH, 4);
        } else {
            if (!Resync()) EngineFail(MSG_INVALID_HEADER);
            continue;
        }
        recordSeen = true;
    }
}
