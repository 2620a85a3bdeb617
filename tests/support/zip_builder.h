// The one ZIP writer of the tests, the bench and the fuzzers: stored or
// deflated entries (raw deflate from zlib) with the knobs the walker tests
// turn (descriptors, encryption, junk, wrong sizes). Test scaffolding only;
// the product never writes archives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZipTestEntry {
    std::string name;
    std::string data;     // uncompressed content
    int method = 0;       // 0 stored, 8 deflated; anything else is stored as is
    std::string rawData;  // when set, written as the entry's data instead of compressing
    bool useRaw = false;
    int level = 6;
    uint16_t flags = 0;         // bit 0 and bit 3 are added as the knobs below say
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
    std::string extra;
    bool descriptor = false;          // bit 3 and a data descriptor after the data
    bool descriptorSignature = true;  // PK\7\8 in front of the descriptor
    bool zeroSizesInHeader = true;    // with a descriptor: local sizes and CRC 0
    bool zeroCrcInHeader = false;     // with a descriptor: local CRC 0 (sizes as they are)
    bool encrypt = false;
    std::string password;
    bool overrideCrc = false;
    uint32_t crc = 0;
    bool overrideCompressedSize = false;
    uint32_t compressedSize = 0;
    bool overrideUncompressedSize = false;
    uint32_t uncompressedSize = 0;
    // ZIP64: local sizes 0xFFFFFFFF and the real ones (0 when streamed) in a
    // ZIP64 extra block; a descriptor then has 64-bit sizes.
    bool zip64 = false;
    bool overrideZip64Sizes = false;  // these in the extra block instead
    uint64_t zip64Compressed = 0;
    uint64_t zip64Uncompressed = 0;
    bool useRawDescriptor = false;  // these bytes in place of the descriptor
    std::string rawDescriptor;
    bool useCentralName = false;  // the central header names it differently
    std::string centralName;
};

struct ZipLayout {
    std::string prefix;   // bytes before the first record
    std::string between;  // junk written after every entry
    bool centralDirectory = true;
    bool endRecord = true;
    std::string comment;
    std::string trailer;        // after the end record
    int endRecordEntries = -1;  // the count the end record gives, when not -1
    bool zip64End = false;      // a ZIP64 end record and locator; the end record says 0xFFFF
};

// The descriptor of an entry as a writer makes it: signature or not, 32-bit
// or 64-bit sizes.
std::string DataDescriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool signature, bool wide);

// When `dataOffsets` is given, it receives where each entry's data begins
// (after its local header, name and extra field), for readers that decode
// the data in place.
// The two plain entries most tests are made of: stored, and deflated by zlib.
ZipTestEntry Stored(const std::string& name, const std::string& data);
ZipTestEntry Deflated(const std::string& name, const std::string& data);

std::string BuildZip(const std::vector<ZipTestEntry>& entries, const ZipLayout& layout = {},
                     std::vector<uint32_t>* dataOffsets = nullptr);

// The traditional scheme's encryption side, for building test archives only.
std::string EncryptTraditional(const std::string& password, const std::string& data, uint8_t checkByte, uint32_t seed);
