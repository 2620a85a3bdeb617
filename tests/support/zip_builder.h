// The one ZIP writer of the tests, the bench and the fuzzers: stored or
// deflated entries (raw deflate from zlib) with the knobs the walker tests
// turn (descriptors, encryption, junk, wrong sizes). Test scaffolding only;
// the product never writes archives.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Each optional value, when set, replaces what the writer would put there.
struct ZipTestEntry {
    std::string name;
    std::string data;  // uncompressed content
    int method = 0;    // 0 stored, 8 deflated; anything else is stored as is
    std::optional<std::string> rawData;  // written as the entry's data instead of compressing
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
    std::optional<uint32_t> crc;               // everywhere the entry's CRC is stated
    std::optional<uint32_t> localCrc;          // the local header's CRC field alone
    std::optional<uint32_t> compressedSize;    // everywhere
    std::optional<uint32_t> uncompressedSize;  // everywhere
    // ZIP64: local sizes 0xFFFFFFFF and the real ones (0 when streamed) in a
    // ZIP64 extra block; a descriptor then has 64-bit sizes.
    bool zip64 = false;
    std::optional<uint64_t> zip64Compressed;    // in the extra block
    std::optional<uint64_t> zip64Uncompressed;  // in the extra block
    std::optional<std::string> rawDescriptor;   // in place of the descriptor ("" for none)
    std::optional<std::string> centralName;     // the central header names it so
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
