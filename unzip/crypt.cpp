// Traditional PKWARE decryption: the three-key stream cipher of the ZIP
// format, the password test on an entry's 12-byte encryption header, and
// the in-place decryption of each input block. Nothing is ever encrypted.
#include "unzip/crc32.h"
#include "res/message_ids.h"
#include "unzip/job.h"

// ============================================================================
// Keys
// ============================================================================

static void UpdateKeys(uint8_t plain) {
    ExtractJobRecord& job = ExtractJob;
    job.key0 = CrcStep(job.key0, plain);
    job.key1 = (job.key1 + (job.key0 & 0xFF)) * 134775813u + 1;
    job.key2 = CrcStep(job.key2, uint8_t(job.key1 >> 24));
}

static uint8_t DecryptByte() {
    const uint16_t t = uint16_t(ExtractJob.key2 | 2);
    return uint8_t((uint32_t(t) * uint32_t(t ^ 1)) >> 8);
}

void InitKeys(const char* password) {
    ExtractJobRecord& job = ExtractJob;
    job.key0 = 305419896u;
    job.key1 = 591751049u;
    job.key2 = 878082192u;
    for (const char* p = password; *p; ++p)
        UpdateKeys(uint8_t(*p));  // bytes above 127 stay positive
}

// The decryption step over a block, in stream order, with the keys in locals.
void DecryptBuffer(uint8_t* data, uint32_t length) {
    ExtractJobRecord& job = ExtractJob;
    uint32_t k0 = job.key0, k1 = job.key1, k2 = job.key2;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t t = uint16_t(k2 | 2);
        const uint8_t plain = uint8_t(data[i] ^ uint8_t((uint32_t(t) * uint32_t(t ^ 1)) >> 8));
        data[i] = plain;
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcStep(k2, uint8_t(k1 >> 24));
    }
    job.key0 = k0;
    job.key1 = k1;
    job.key2 = k2;
}

// ============================================================================
// Header test
// ============================================================================

static int TestPassword(const uint8_t* header12) {
    ExtractJobRecord& job = ExtractJob;
    InitKeys(job.activePassword);
    uint8_t plain[ENCRYPTION_HEADER_SIZE];
    for (uint32_t i = 0; i < ENCRYPTION_HEADER_SIZE; ++i) {
        plain[i] = uint8_t(header12[i] ^ DecryptByte());
        UpdateKeys(plain[i]);
    }
    // With a data descriptor the CRC was not known when the header was made,
    // so the check byte is the high byte of the time instead.
    const uint8_t check =
        job.hasDescriptor ? uint8_t(job.header.modTime >> 8) : uint8_t(job.header.crc32 >> 24);
    return plain[ENCRYPTION_HEADER_SIZE - 1] == check ? 0 : -1;
}

void CheckPassword() {
    ExtractJobRecord& job = ExtractJob;
    uint8_t header12[ENCRYPTION_HEADER_SIZE];
    if (SysRead(job.archiveFile, header12, ENCRYPTION_HEADER_SIZE) !=
        int32_t(ENCRYPTION_HEADER_SIZE))
        ReadError();
    // An entry too short to hold its own encryption header is damaged; taking
    // 12 off its size would wrap the count and read on into later records.
    // A streamed entry has no size to take it from: its stream runs to its end.
    if (!job.streamed) {
        if (job.header.compressedSize < ENCRYPTION_HEADER_SIZE)
            EngineFail(MSG_SHORT_FOR_ENCRYPTION, job.entryName);
        job.header.compressedSize -= ENCRYPTION_HEADER_SIZE;
    }
    if (!job.activePassword) EngineFail(ENGINE_MSG_NO_PASSWORD);
    if (TestPassword(header12) != 0) EngineFail(ENGINE_MSG_INCORRECT_PASSWORD);
}
