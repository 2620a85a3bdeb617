// tvunzip's own look at an archive, without decoding anything: the entries
// in the order of their local headers, as the engine meets them, with the
// sizes and CRC that a streamed entry carries only in the central directory
// (or a ZIP64 extra field). It serves the listing, the names to extract,
// the checks of the output folder, and tells the test lines which entry the
// engine was on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct IndexEntry {
    uint64_t offset = 0;  // of the local header
    std::string name;     // as stored
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    uint64_t packed = 0;       // compressed size (encryption header included)
    uint64_t size = 0;         // uncompressed size
    uint64_t headerSize = 0;   // uncompressed size as the local header gives it (0 when streamed)
    uint64_t dataEnd = 0;      // just behind the data and its descriptor
    bool encrypted = false;    // flag bit 0
    bool streamed = false;     // flag bit 3: sizes and CRC after the data
    bool zip64 = false;        // sizes in a ZIP64 extra field
    bool folder = false;       // the name ends in a separator
    bool fromCentral = false;  // sizes and CRC read from the central directory
};

struct ArchiveIndex {
    std::vector<IndexEntry> entries;
    uint64_t fileSize = 0;
    bool complete = false;  // the walk reached the central directory or end record
    std::string problem;    // why it stopped early, when it did
};

// Reads the archive's local headers from startOffset on. False only when
// the file cannot be read at all.
bool ReadArchiveIndex(const std::string& path, uint64_t startOffset, ArchiveIndex* index);

// The method's name in listings ("Stored", "Deflate", "BZip2", ...).
std::string MethodName(uint16_t method);
