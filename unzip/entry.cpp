// The entry data path: one entry's bytes from the archive, through the input
// buffer (refilled within the entry's data, decrypted in place), a stored
// copy or the DEFLATE decoder, the window and the output buffer (CRC-32,
// written when full), into its output file with the entry's date and time.
#include <cstring>

#include "platform/text.h"
#include "messages/messages.h"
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
        // back afterwards (FinishEntry). A short read is the end of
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
    const int32_t got = SysRead(job.archiveFile, job.inBuf, n);
    if (got != int32_t(n)) ShortRead(got);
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
    if (result == -1 || uint32_t(result) != job.outCount) EngineFail(MSG_DISK_FULL, job.entryName);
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
    // The decoder's output begins behind the window's history.
    const uint8_t* source = job.window + WINDOW_HISTORY;
    // Nothing to write: the CRC straight from the window, without the copy
    // into outBuf (host `tvunzip -t` of the bench corpus: 0 to 3 % faster,
    // 9 % fewer instructions counted by callgrind).
    if (!job.writeOutput && job.outCount == 0) {
        Crc32Update(source, n);
        return;
    }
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
    FileHandle (*create)(const char*) = job.request->createOutput;
    if (!create) create = SysCreate;
    if (!creating || creating(job.createdName)) job.outputFile = create(job.createdName);
    if (job.outputFile == FILE_ERROR) EngineFail(MSG_CANNOT_CREATE_OUTPUT, job.entryName);
}

// False when the file keeps the time the system gave it.
static bool SetOutputTime(FileTime* utc) {
    ExtractJobRecord& job = ExtractJob;
    FileTime local = 0;
    // An impossible date leaves the time the system gave the file.
    return SysDosDateTimeToFileTime(job.header.modDate, job.header.modTime, &local) &&
           SysLocalFileTimeToFileTime(&local, utc) &&
           SysSetFileTimes(job.outputFile, nullptr, nullptr, utc);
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

// One way a descriptor may be written: with or without its signature, with
// 32-bit or ZIP64 (64-bit) sizes. 12, 16, 20 or 24 bytes.
struct DescriptorForm {
    bool signature;
    bool wide;
    uint32_t Length() const {
        return (signature ? SIGNATURE_SIZE : 0u) + (wide ? DESCRIPTOR_ZIP64_SIZE : DESCRIPTOR_SIZE);
    }
};

static DescriptorValues ReadForm(const uint8_t* p, DescriptorForm f) {
    LeReader r{p};
    if (f.signature) r.Skip(SIGNATURE_SIZE);
    DescriptorValues v;
    v.crc = r.Take32();
    v.compressed = f.wide ? r.Take64() : r.Take32();
    v.uncompressed = f.wide ? r.Take64() : r.Take32();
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

// Finds the form in the `have` bytes at p whose values are these (all three,
// or with `sizeOnly` the compressed size alone), preferring one that a
// record signature follows; with `confirmed`, only such a one counts. Its
// length, 0 for none; *found receives its values.
static uint32_t MatchDescriptor(const uint8_t* p, uint32_t have, const DescriptorValues& want,
                                bool sizeOnly, bool confirmed, DescriptorValues* found) {
    DescriptorForm forms[4];
    DescriptorForms(forms);
    uint32_t best = 0;
    for (const DescriptorForm& f : forms) {
        const uint32_t length = f.Length();
        if (length > have) continue;
        if (f.signature && Le32(p) != SIG_DESCRIPTOR) continue;
        const DescriptorValues v = ReadForm(p, f);
        if (v.compressed != want.compressed ||
            (!sizeOnly && (v.crc != want.crc || v.uncompressed != want.uncompressed)))
            continue;
        const bool followed =
            length + SIGNATURE_SIZE <= have && IsRecordSignature(Le32(p + length));
        if (followed || (!best && !confirmed)) {
            best = length;
            *found = v;
            if (followed) break;
        }
    }
    return best;
}

// The longest descriptor and the signature of the record behind it.
constexpr uint32_t DESCRIPTOR_PEEK_SIZE = SIGNED_DESCRIPTOR_ZIP64_SIZE + SIGNATURE_SIZE;  // 28

// A move by `offset` from the current position; one that fails is a read
// error, never a walk from somewhere else.
static void MoveBy(int32_t offset) {
    if (offset && SysSeek(ExtractJob.archiveFile, offset, FILE_CURRENT) == -1) ReadError();
}

// The sizes the data gave against those the archive states.
[[noreturn]] static void FailSizes(const DescriptorValues& real, const DescriptorValues& stated) {
    EngineFail(MSG_BAD_SIZES, ExtractJob.entryName, (unsigned long)real.compressed,
               (unsigned long)real.uncompressed, (unsigned long)stated.compressed,
               (unsigned long)stated.uncompressed);
}

DescriptorValues ReadDescriptor(const DescriptorValues& real, bool sizeOnly) {
    ExtractJobRecord& job = ExtractJob;
    uint8_t bytes[DESCRIPTOR_PEEK_SIZE];
    const int32_t got = SysRead(job.archiveFile, bytes, DESCRIPTOR_PEEK_SIZE);
    if (got < 0) ReadError();
    const uint32_t have = uint32_t(got);
    DescriptorValues stated = real;
    uint32_t length = MatchDescriptor(bytes, have, real, sizeOnly, false, &stated);
    if (!length && !sizeOnly) length = MatchDescriptor(bytes, have, real, true, false, &stated);
    if (!length) {
        if (have >= SIGNATURE_SIZE && IsRecordSignature(Le32(bytes))) {
            // No descriptor at all: a streamed entry then has no values,
            // one with sizes in front keeps its local header's.
            if (job.streamed) EngineFail(MSG_NO_DESCRIPTOR, job.entryName);
            MoveBy(-got);
            const LocalHeader& h = job.header;
            return DescriptorValues{h.crc32, job.declaredCompressed, h.uncompressedSize};
        }
        // The form it most likely has, for the message.
        DescriptorForm forms[4];
        DescriptorForms(forms);
        const DescriptorForm f =
            (have >= SIGNATURE_SIZE && Le32(bytes) == SIG_DESCRIPTOR) ? forms[0] : forms[2];
        length = f.Length();
        if (length > have) ShortRead(got);  // the archive may end inside the descriptor
        stated = ReadForm(bytes, f);
    }
    // Back to right behind the descriptor. With bit 3 the descriptor's
    // values are the entry's: what the local header's fields hold besides
    // its sizes in front is whatever the writer left there (Info-ZIP puts
    // its check value in the CRC field when it encrypts to a pipe).
    MoveBy(int32_t(length) - got);
    if (stated.compressed != real.compressed ||
        (!sizeOnly && stated.uncompressed != real.uncompressed))
        FailSizes(real, stated);
    return stated;
}

// ============================================================================
// A stored entry of unknown size
// ============================================================================

// Its data ends where a descriptor stands whose CRC and sizes are those of
// the bytes in front of it and that a record follows: looked for at every
// byte in one pass through inBuf, with the descriptor's longest form and
// the next signature always in view. Bytes are decrypted one by one, as they
// are known to be data. Afterwards the archive stands at the descriptor.
static void CopyStoredStreamed() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t* const buf = job.inBuf;
    uint32_t have = 0, at = 0;
    uint32_t crc = 0xFFFFFFFFu;  // of the bytes before `at`
    uint64_t count = 0;
    bool end = false;
    const uint32_t extra = job.encrypted ? ENCRYPTION_HEADER_SIZE : 0;
    for (;;) {
        if (have - at < DESCRIPTOR_PEEK_SIZE && !end) {
            memmove(buf, buf + at, have - at);
            have -= at;
            at = 0;
            const int32_t got = SysRead(job.archiveFile, buf + have, BUFFER_USED - have);
            if (got < 0) ReadError();
            if (got == 0) end = true;
            have += uint32_t(got);
            ReportProgress(0, uint32_t(got));
            continue;
        }
        if (at == have) EngineFail(MSG_NO_DESCRIPTOR, job.entryName);
        const uint32_t word = have - at >= SIGNATURE_SIZE ? Le32(buf + at) : 0;
        if (word == SIG_DESCRIPTOR || word == ~crc) {
            const DescriptorValues real = {~crc, count + extra, count};
            DescriptorValues found;
            if (MatchDescriptor(buf + at, have - at, real, false, true, &found)) break;
        }
        if (count >= 0xFFFFFFFFu) EngineFail(MSG_TOO_LARGE, job.entryName);
        if (job.encrypted) DecryptBuffer(buf + at, 1);
        const uint8_t b = buf[at++];
        crc = CrcStep(crc, b);
        ++count;
        *job.outPtr++ = b;
        if (++job.outCount == BUFFER_USED) FlushOutput();
    }
    MoveBy(-int32_t(have - at));
    // Read again as the descriptor and the next records: counted once.
    job.recountCredit += have - at;
    job.inCount = 0;
    job.streamInput = count;
}

// ============================================================================
// One entry's end
// ============================================================================

// After the entry's data: what it gave against what the archive states (its
// descriptor, or its local header), and the archive standing at the next
// record. The output file is still open, so any failure here deletes it.
// When mismatches are not reported, a damaged entry stays as far as it
// decoded; a streamed one's sizes are checked all the same, since they say
// where the next record begins.
static void FinishEntry(bool deflated, bool decodeFailed) {
    ExtractJobRecord& job = ExtractJob;
    const bool report = job.request->reportBadCrc == 1;
    // Input read but not used by the stream: read again as the next
    // records, or, in front of a declared size, slack.
    const uint32_t unused = job.inCount + (deflated ? InflateUnusedInput() : 0);
    job.inCount = 0;
    DescriptorValues real;
    real.crc = job.crc;
    real.uncompressed = job.outputBytes;
    bool sizeOnly = false;
    if (job.streamed) {
        MoveBy(-int32_t(unused));
        // Those bytes were counted once already.
        job.recountCredit += unused;
        real.compressed = job.streamInput - unused + (job.encrypted ? ENCRYPTION_HEADER_SIZE : 0);
    } else {
        // A stream that ends before its declared size leaves slack, which
        // is no damage: the rest of the entry's declared data is passed
        // over, and the entry's data is what it declares. (A stream that
        // needs more than its declared size fails to decode; a declared
        // size that runs past the file is the archive cut short.)
        SkipForward(job.header.compressedSize);
        job.header.compressedSize = 0;
        real.compressed = job.declaredCompressed;
        sizeOnly = decodeFailed || !report;
    }
    DescriptorValues stated = {job.header.crc32, job.declaredCompressed,
                               job.header.uncompressedSize};
    if (job.hasDescriptor) stated = ReadDescriptor(real, sizeOnly);
    job.header.crc32 = stated.crc;
    if (!report) return;
    // A stream that did not decode to its end is named as such, never as
    // the CRC of what it gave before it failed.
    if (decodeFailed) EngineFail(MSG_BAD_STREAM, job.entryName);
    if (real.crc != stated.crc)
        EngineFail(MSG_BAD_CRC, job.entryName, (unsigned long)real.crc, (unsigned long)stated.crc);
    if (real.uncompressed != stated.uncompressed) FailSizes(real, stated);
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
    const bool deflated = job.header.method == METHOD_DEFLATED;
    if (!deflated && job.header.method != METHOD_STORED) RefuseUnreadable();
    if (job.writeOutput) CreateOutput();
    if (!job.passingOver) AnnounceEntry();
    if (deflated) {
        const int inflated = Inflate();
        // Out of memory is no damage of the entry's: said as what it is.
        if (inflated == INFLATE_NO_MEMORY) EngineFail(MSG_NO_MEMORY);
        decodeFailed = inflated != INFLATE_OK;  // the entry ends with what was decoded
    } else if (job.streamed) {
        CopyStoredStreamed();
    } else {
        CopyStored();
    }
    if (job.outCount > 0) {
        Crc32Update(job.outBuf, job.outCount);
        if (job.writeOutput) CheckWrite(SysWrite(job.outputFile, job.outBuf, job.outCount));
    }
    job.crc = ~job.crc;
    // Without a stream's end there is no telling where a streamed entry's
    // descriptor begins: reported whatever reportBadCrc says. The output is
    // still open: the job's clean-up deletes it, so that a damaged file
    // never stays among the good ones.
    if (decodeFailed && job.streamed) EngineFail(MSG_BAD_STREAM, job.entryName);
    FinishEntry(deflated, decodeFailed);
    int (*decoded)(uint32_t, uint64_t) = job.request->entryDecoded;
    if (!job.passingOver && decoded && !decoded(job.crc, job.outputBytes))
        EngineFail(MSG_NOT_AS_LISTED, job.entryName);
    FileTime stamp = 0;
    bool stamped = false;
    if (job.writeOutput) {
        stamped = SetOutputTime(&stamp) || SysGetFileTime(job.outputFile, &stamp);
        SysClose(job.outputFile);
    }
    job.outputFile = FILE_ERROR;
    if (!job.writeOutput) return;
    if (job.request->fileWritten)
        job.request->fileWritten(job.createdName, job.crc, job.outputBytes, stamped ? &stamp : nullptr);
}
