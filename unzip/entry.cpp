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

void Crc32Update(const uint8_t* data, uint32_t length) {
    ExtractJob.crc = CrcBlock(ExtractJob.crc, data, length);
}

void CheckWrite(int32_t result) {
    ExtractJobRecord& job = ExtractJob;
    if (result == -1 || uint32_t(result) != job.outCount) {
        FormatText(job.messageBuf, MessageText(MSG_DISK_FULL), job.entryName);
        EngineErrorBox(job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
}

void FlushOutput() {
    ExtractJobRecord& job = ExtractJob;
    Crc32Update(job.outBuf, job.outCount);
    if (!job.testMode) CheckWrite(SysWrite(job.outputFile, job.outBuf, job.outCount));
    job.outCount = 0;
    job.outPtr = job.outBuf;
}

void FlushWindow(uint32_t n) {
    ExtractJobRecord& job = ExtractJob;
    const uint8_t* source = job.window;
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

void AnsiLastComponent(const char* source, char* target) {
    char work[260];
    CopyText(work, sizeof work, source);
    char* last = work;
    for (char* p = work; *p; ++p)
        if (*p == '\\') last = p + 1;
    SysOemToChar(last);
    CopyText(target, NAME_CAPACITY, work);
}

void CreateOutput() {
    ExtractJobRecord& job = ExtractJob;
    AnsiLastComponent(job.entryName, job.createdName);
    job.outputFile = SysCreate(job.createdName);
    if (job.outputFile == FILE_ERROR) {
        FormatText(job.messageBuf, MessageText(MSG_CANNOT_CREATE_OUTPUT), job.entryName);
        EngineErrorBox(job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
}

void SetOutputTime() {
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

void ExtractEntry() {
    ExtractJobRecord& job = ExtractJob;
    bool decodeFailed = false;
    job.crc = 0xFFFFFFFFu;
    job.inCount = 0;
    job.outCount = 0;
    job.outPtr = job.outBuf;
    if (!job.testMode) CreateOutput();
    switch (job.header.method) {
        case 0:
            AnnounceEntry();
            CopyStored();
            break;
        case 8:
            AnnounceEntry();
            // A decoding failure ends the entry with what was decoded.
            decodeFailed = Inflate() != INFLATE_OK;
            break;
        default:
            EngineErrorBox(MessageText(MSG_UNKNOWN_COMPRESSION));
            AbandonJob(EXTRACT_ERROR);
    }
    if (job.outCount > 0) {
        Crc32Update(job.outBuf, job.outCount);
        if (!job.testMode) CheckWrite(SysWrite(job.outputFile, job.outBuf, job.outCount));
    }
    if (!job.testMode) {
        SetOutputTime();
        SysClose(job.outputFile);
    }
    job.outputFile = FILE_ERROR;
    job.crc = ~job.crc;
    // When mismatches are reported, an entry that did not decode to its end
    // is reported too, even where the CRC happens to agree (a cut-off
    // stream whose header carries CRC 0, as streamed archives have): it
    // must never pass as complete.
    if ((job.crc != job.header.crc32 || decodeFailed) && job.request->reportBadCrc == 1) {
        FormatText(job.messageBuf, MessageText(MSG_BAD_CRC), job.entryName, (unsigned long)job.crc,
                   (unsigned long)job.header.crc32);
        EngineErrorBox(job.messageBuf);
        AbandonJob(EXTRACT_ERROR);
    }
    if (!job.testMode && job.request->fileWritten) job.request->fileWritten(job.createdName, job.crc);
}
