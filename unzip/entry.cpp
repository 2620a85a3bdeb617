// The entry data path: one entry's bytes from the archive, through the input
// buffer (refilled within the entry's data, decrypted in place), a stored
// copy or the DEFLATE decoder, the window and the output buffer (CRC-32,
// written when full), into its output file with the entry's date and time.
#include <cstring>

#include "platform/text.h"
#include "ui/messages.h"
#include "unzip/crc32.h"
#include "unzip/job.h"

// ============================================================================
// Input
// ============================================================================

uint32_t FillInput() {
    ExtractJobRecord& job = ExtractJob;
    if (job.streamed) {
        // The entry's end is where its compressed stream ends: read ahead
        // as far as the file goes. What the stream does not use is given
        // back afterwards (FinishStreamedEntry). A short read is the end of
        // the file, not a fault; -1 is.
        const int32_t got = SysRead(job.archiveFile, job.inBuf, BUFFER_USED);
        if (got < 0) ReadError();
        if (got == 0) {
            job.inCount = 0;
            return 0;
        }
        const uint32_t n = uint32_t(got);
        ReportProgress(0, n);
        job.streamInput += n;
        job.inPtr = job.inBuf;
        job.inCount = n;
        if (job.encrypted) DecryptBuffer(job.inBuf, n);
        return n;
    }
    if (job.header.compressedSize == 0) {
        job.inCount = 0;
        return 0;
    }
    // Never past the entry's data: after the last refill the archive stands
    // right behind it.
    uint32_t n = job.header.compressedSize < BUFFER_USED ? job.header.compressedSize : BUFFER_USED;
    if (SysRead(job.archiveFile, job.inBuf, n) != int32_t(n)) ReadError();
    ReportProgress(0, n);
    job.header.compressedSize -= n;
    job.inPtr = job.inBuf;
    job.inCount = n;
    if (job.encrypted) DecryptBuffer(job.inBuf, n);
    return n;
}

int NextInputByte(uint16_t* cell) {
    ExtractJobRecord& job = ExtractJob;
    if (job.inCount == 0 && FillInput() == 0) return 0;
    *cell = *job.inPtr++;
    --job.inCount;
    return 8;
}

// ============================================================================
// Output
// ============================================================================

static void Crc32Update(const uint8_t* data, uint32_t length) {
    ExtractJob.crc = CrcBlock(ExtractJob.crc, data, length);
    ExtractJob.outputBytes += length;
}

static void CheckWrite(int32_t result) {
    ExtractJobRecord& job = ExtractJob;
    if (result == -1 || uint32_t(result) != job.outCount) {
        FormatText(job.messageBuf, MessageText(MSG_DISK_FULL), job.entryName);
        EngineErrorBox(MSG_DISK_FULL, job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
}

void FlushOutput() {
    ExtractJobRecord& job = ExtractJob;
    Crc32Update(job.outBuf, job.outCount);
    if (job.writeOutput) CheckWrite(SysWrite(job.outputFile, job.outBuf, job.outCount));
    job.outCount = 0;
    job.outPtr = job.outBuf;
}

void FlushWindow(uint32_t n) {
    ExtractJobRecord& job = ExtractJob;
    const uint8_t* source = job.window;
    // Only "none yet" and "a whole window or more" matter to the decoder's
    // distance check; the count stops there and never wraps.
    if (job.entryOutput < WINDOW_SIZE) job.entryOutput += n;
    while (n > 0) {
        uint32_t k = BUFFER_USED - job.outCount;
        if (k > n) k = n;
        memcpy(job.outPtr, source, k);
        job.outPtr += k;
        job.outCount += k;
        if (job.outCount == BUFFER_USED) FlushOutput();
        source += k;
        n -= k;
    }
}

// ============================================================================
// The output file
// ============================================================================

static void AnsiLastComponent(const char* source, char* target) {
    char work[260];
    CopyText(work, sizeof work, source);
    char* last = work;
    for (char* p = work; *p; ++p)
        if (*p == '\\') last = p + 1;
    SysOemToChar(last);
    CopyText(target, NAME_CAPACITY, work);
}

static void CreateOutput() {
    ExtractJobRecord& job = ExtractJob;
    AnsiLastComponent(job.entryName, job.createdName);
    int (*creating)(const char*) = job.request->fileCreating;
    if (!creating || creating(job.createdName)) job.outputFile = SysCreate(job.createdName);
    if (job.outputFile == FILE_ERROR) {
        FormatText(job.messageBuf, MessageText(MSG_CANNOT_CREATE_OUTPUT), job.entryName);
        EngineErrorBox(MSG_CANNOT_CREATE_OUTPUT, job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
}

static void SetOutputTime() {
    ExtractJobRecord& job = ExtractJob;
    FileTime local = 0, utc = 0;
    // An impossible date leaves the time the system gave the file.
    if (!SysDosDateTimeToFileTime(job.header.modDate, job.header.modTime, &local)) return;
    if (!SysLocalFileTimeToFileTime(&local, &utc)) return;
    SysSetFileTimes(job.outputFile, nullptr, nullptr, &utc);
}

// ============================================================================
// One entry
// ============================================================================

// Stored data goes from the input buffer to the output buffer in runs; the
// reads and writes happen where a byte-at-a-time copy would make them: a
// full output buffer is written before the next refill is asked for.
static void CopyStored() {
    ExtractJobRecord& job = ExtractJob;
    for (;;) {
        if (job.inCount == 0 && FillInput() == 0) return;
        uint32_t k = BUFFER_USED - job.outCount;
        if (k > job.inCount) k = job.inCount;
        memcpy(job.outPtr, job.inPtr, k);
        job.inPtr += k;
        job.inCount -= k;
        job.outPtr += k;
        job.outCount += k;
        if (job.outCount == BUFFER_USED) FlushOutput();
    }
}

// ============================================================================
// Data descriptors
// ============================================================================

static uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
static uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

static bool IsRecordSignature(const uint8_t* p) {
    const uint32_t sig = Le32(p);
    return sig == SIG_LOCAL || sig == SIG_CENTRAL || sig == SIG_END;
}

// One way a descriptor may be written: with or without its signature, with
// 32-bit or ZIP64 (64-bit) sizes. 12, 16, 20 or 24 bytes.
struct DescriptorForm {
    bool signature;
    bool wide;
    uint32_t Length() const {
        return (signature ? SIGNATURE_SIZE : 0u) + (wide ? DESCRIPTOR_ZIP64_SIZE : DESCRIPTOR_SIZE);
    }
};

struct DescriptorValues {
    uint32_t crc;
    uint64_t compressed;
    uint64_t uncompressed;
};

static DescriptorValues ReadForm(const uint8_t* p, DescriptorForm f) {
    const uint8_t* q = p + (f.signature ? SIGNATURE_SIZE : 0);
    DescriptorValues v;
    v.crc = Le32(q);
    v.compressed = f.wide ? Le64(q + 4) : Le32(q + 4);
    v.uncompressed = f.wide ? Le64(q + 12) : Le32(q + 8);
    return v;
}

// The forms in the order they are tried: the ZIP64 ones first when the
// local header had ZIP64 sizes, signed before unsigned.
static void DescriptorForms(DescriptorForm forms[4]) {
    const bool wideFirst = ExtractJob.zip64Sizes != 0;
    forms[0] = {true, wideFirst};
    forms[1] = {true, !wideFirst};
    forms[2] = {false, wideFirst};
    forms[3] = {false, !wideFirst};
}

// Finds the form in the `have` bytes at p whose values are exactly these,
// preferring one that a record signature follows. Its length, 0 for none.
static uint32_t MatchDescriptor(const uint8_t* p, uint32_t have, const DescriptorValues& want) {
    DescriptorForm forms[4];
    DescriptorForms(forms);
    uint32_t found = 0;
    for (const DescriptorForm& f : forms) {
        const uint32_t length = f.Length();
        if (length > have) continue;
        if (f.signature && Le32(p) != SIG_DESCRIPTOR) continue;
        const DescriptorValues v = ReadForm(p, f);
        if (v.crc != want.crc || v.compressed != want.compressed ||
            v.uncompressed != want.uncompressed)
            continue;
        if (length + SIGNATURE_SIZE <= have && IsRecordSignature(p + length)) return length;
        if (!found) found = length;
    }
    return found;
}

// The longest descriptor and the signature of the record behind it.
constexpr uint32_t DESCRIPTOR_PEEK_SIZE = SIGNED_DESCRIPTOR_ZIP64_SIZE + SIGNATURE_SIZE;  // 28

// Reads what may be the descriptor and the next signature at the current
// position, and moves back to where it began. The count read.
static uint32_t PeekDescriptor(uint8_t* bytes) {
    ExtractJobRecord& job = ExtractJob;
    const int32_t got = SysRead(job.archiveFile, bytes, DESCRIPTOR_PEEK_SIZE);
    if (got < 0) ReadError();
    if (got > 0 && SysSeek(job.archiveFile, -got, FILE_CURRENT) == -1) ReadError();
    return uint32_t(got);
}

int EmptyDescriptorFollows() {
    uint8_t bytes[DESCRIPTOR_PEEK_SIZE];
    const uint32_t have = PeekDescriptor(bytes);
    // Whatever follows an entry, an end record (22 bytes) still must: fewer
    // bytes than a descriptor here is an archive cut short.
    if (have < SIGNED_DESCRIPTOR_SIZE) ReadError();
    const DescriptorValues empty = {0, 0, 0};
    return int(MatchDescriptor(bytes, have, empty));
}

[[noreturn]] static void EntryDamaged(MessageId id) {
    ExtractJobRecord& job = ExtractJob;
    FormatText(job.messageBuf, MessageText(id), job.entryName);
    EngineErrorBox(id, job.messageBuf);
    AbandonJob(EXTRACT_ERROR);
}

// After a streamed entry's stream has ended: give back the input the stream
// did not use, read the descriptor right behind the last byte it used and
// check the CRC and both sizes against it. The output file is still open, so
// any failure here deletes it. Afterwards the archive stands behind the
// descriptor.
static void FinishStreamedEntry() {
    ExtractJobRecord& job = ExtractJob;
    const uint32_t unused = job.inCount + InflateUnusedInput();
    if (unused && SysSeek(job.archiveFile, -int32_t(unused), FILE_CURRENT) == -1) ReadError();
    job.inCount = 0;
    // Bytes read ahead are read again as the next records: count them once.
    job.bytesRead -= unused;
    if (job.reportedBytes > job.bytesRead) job.reportedBytes = job.bytesRead;
    DescriptorValues real;
    real.crc = job.crc;
    real.compressed = job.streamInput - unused + (job.encrypted ? ENCRYPTION_HEADER_SIZE : 0);
    real.uncompressed = job.outputBytes;

    uint8_t bytes[DESCRIPTOR_PEEK_SIZE];
    const uint32_t have = PeekDescriptor(bytes);
    uint32_t length = MatchDescriptor(bytes, have, real);
    DescriptorValues stated = real;
    if (!length) {
        if (have >= SIGNATURE_SIZE && IsRecordSignature(bytes))
            EntryDamaged(MSG_NO_DESCRIPTOR);  // no descriptor at all
        // The form it most likely has, for the message and for going on.
        DescriptorForm forms[4];
        DescriptorForms(forms);
        const DescriptorForm f =
            (have >= SIGNATURE_SIZE && Le32(bytes) == SIG_DESCRIPTOR) ? forms[0] : forms[2];
        length = f.Length();
        if (length > have) ReadError();  // the archive ends inside the descriptor
        stated = ReadForm(bytes, f);
        if (stated.compressed != real.compressed || stated.uncompressed != real.uncompressed) {
            FormatText(job.messageBuf, MessageText(MSG_BAD_SIZES), job.entryName,
                       (unsigned long)real.compressed, (unsigned long)real.uncompressed,
                       (unsigned long)stated.compressed, (unsigned long)stated.uncompressed);
            EngineErrorBox(MSG_BAD_SIZES, job.messageBuf);
            AbandonJob(EXTRACT_ERROR);
        }
        if (job.request->reportBadCrc == 1) {
            FormatText(job.messageBuf, MessageText(MSG_BAD_CRC), job.entryName,
                       (unsigned long)real.crc, (unsigned long)stated.crc);
            EngineErrorBox(MSG_BAD_CRC, job.messageBuf);
            AbandonJob(EXTRACT_ERROR);
        }
    }
    if (SysSeek(job.archiveFile, int32_t(length), FILE_CURRENT) == -1) ReadError();
    job.header.crc32 = stated.crc;
    job.descriptorRead = 1;
}

// ============================================================================
// One entry
// ============================================================================

void ExtractEntry() {
    ExtractJobRecord& job = ExtractJob;
    bool decodeFailed = false;
    job.crc = 0xFFFFFFFFu;
    job.inCount = 0;
    job.outCount = 0;
    job.outPtr = job.outBuf;
    job.outputBytes = 0;
    job.streamInput = 0;
    job.writeOutput = !job.testMode && !job.passingOver;
    if (job.header.method != METHOD_STORED && job.header.method != METHOD_DEFLATED)
        RefuseUnreadable();
    if (job.writeOutput) CreateOutput();
    if (!job.passingOver) AnnounceEntry();
    if (job.header.method == METHOD_STORED) {
        CopyStored();
    } else {
        // A decoding failure ends the entry with what was decoded.
        decodeFailed = Inflate() != INFLATE_OK;
    }
    if (job.outCount > 0) {
        Crc32Update(job.outBuf, job.outCount);
        if (job.writeOutput) CheckWrite(SysWrite(job.outputFile, job.outBuf, job.outCount));
    }
    job.crc = ~job.crc;
    if (job.streamed) {
        // Without a stream's end there is no telling where the next record
        // begins: reported whatever reportBadCrc says.
        if (decodeFailed) EntryDamaged(MSG_BAD_STREAM);
        FinishStreamedEntry();
    } else if ((job.crc != job.header.crc32 || decodeFailed) && job.request->reportBadCrc == 1) {
        // When mismatches are reported, an entry that did not decode to its
        // end is reported too, even where the CRC happens to agree. The
        // output is still open: the job's clean-up deletes it, so that a
        // damaged file never stays among the good ones.
        FormatText(job.messageBuf, MessageText(MSG_BAD_CRC), job.entryName, (unsigned long)job.crc,
                   (unsigned long)job.header.crc32);
        EngineErrorBox(MSG_BAD_CRC, job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
    if (job.writeOutput) {
        SetOutputTime();
        SysClose(job.outputFile);
    }
    job.outputFile = FILE_ERROR;
    if (job.writeOutput && job.request->fileWritten)
        job.request->fileWritten(job.createdName, job.crc);
}
