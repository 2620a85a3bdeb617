// The ZIP format as the engine, tvunzip's index and the tests' ZIP writer
// spell it: record signatures, record sizes and field offsets (counted from
// the first byte of the signature, as the format's own tables count them),
// flag bits and methods, the set of signatures that begin a record, and one
// little-endian cursor over a record's bytes. No record here knows how it is
// read: that is the walker's, the index's and the writer's.
#pragma once
#include <cstdint>

// ---- Signatures ------------------------------------------------------------------

constexpr uint32_t SIG_LOCAL = 0x04034b50;              // "PK" 3 4: local file header
constexpr uint32_t SIG_CENTRAL = 0x02014b50;            // "PK" 1 2: central directory header
constexpr uint32_t SIG_END = 0x06054b50;                // "PK" 5 6: end of central directory
constexpr uint32_t SIG_DIGITAL_SIGNATURE = 0x05054b50;  // "PK" 5 5: after the central headers
constexpr uint32_t SIG_ARCHIVE_EXTRA = 0x08064b50;      // "PK" 6 8: before the central headers
constexpr uint32_t SIG_ZIP64_END = 0x06064b50;          // "PK" 6 6
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;      // "PK" 6 7
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;         // "PK" 7 8: optional, before a descriptor
constexpr uint32_t SIGNATURE_SIZE = 4;

// ---- Local file header: 30 bytes, then name, extra field, data ----------------------

constexpr uint32_t LOCAL_HEADER_SIZE = 30;
constexpr uint32_t LOCAL_VERSION_NEEDED = 4;
constexpr uint32_t LOCAL_FLAGS = 6;
constexpr uint32_t LOCAL_METHOD = 8;
constexpr uint32_t LOCAL_TIME = 10;
constexpr uint32_t LOCAL_DATE = 12;
constexpr uint32_t LOCAL_CRC = 14;
constexpr uint32_t LOCAL_COMPRESSED = 18;
constexpr uint32_t LOCAL_UNCOMPRESSED = 22;
constexpr uint32_t LOCAL_NAME_LENGTH = 26;
constexpr uint32_t LOCAL_EXTRA_LENGTH = 28;

// ---- Central directory header: 46 bytes, then name, extra field, comment ------------

constexpr uint32_t CENTRAL_HEADER_SIZE = 46;
constexpr uint32_t CENTRAL_VERSION_MADE = 4;
constexpr uint32_t CENTRAL_VERSION_NEEDED = 6;
constexpr uint32_t CENTRAL_FLAGS = 8;
constexpr uint32_t CENTRAL_METHOD = 10;
constexpr uint32_t CENTRAL_TIME = 12;
constexpr uint32_t CENTRAL_DATE = 14;
constexpr uint32_t CENTRAL_CRC = 16;
constexpr uint32_t CENTRAL_COMPRESSED = 20;
constexpr uint32_t CENTRAL_UNCOMPRESSED = 24;
constexpr uint32_t CENTRAL_NAME_LENGTH = 28;
constexpr uint32_t CENTRAL_EXTRA_LENGTH = 30;
constexpr uint32_t CENTRAL_COMMENT_LENGTH = 32;
constexpr uint32_t CENTRAL_LOCAL_OFFSET = 42;

// ---- End of central directory: 22 bytes, then the archive comment -------------------

constexpr uint32_t END_RECORD_SIZE = 22;
constexpr uint32_t END_DISK_ENTRIES = 8;
constexpr uint32_t END_TOTAL_ENTRIES = 10;
constexpr uint32_t END_DIRECTORY_SIZE = 12;
constexpr uint32_t END_DIRECTORY_OFFSET = 16;
constexpr uint32_t END_COMMENT_LENGTH = 20;
constexpr uint32_t END_SEARCH_SPAN = END_RECORD_SIZE + 65535;  // with the longest comment
constexpr uint16_t ZIP64_COUNT_MARKER = 0xFFFF;  // the count is in the ZIP64 end record

// ---- ZIP64 end record: 56 bytes, then extensible data; and its locator: 20 ----------

constexpr uint32_t ZIP64_END_SIZE = 56;
constexpr uint32_t ZIP64_END_RECORD_LENGTH = 4;  // 8 bytes: what follows this field
constexpr uint32_t ZIP64_END_LENGTH_BASE = 12;   // signature and that field, not counted in it
constexpr uint32_t ZIP64_END_DISK_ENTRIES = 24;
constexpr uint32_t ZIP64_END_TOTAL_ENTRIES = 32;
constexpr uint32_t ZIP64_END_DIRECTORY_SIZE = 40;
constexpr uint32_t ZIP64_END_DIRECTORY_OFFSET = 48;
constexpr uint32_t ZIP64_LOCATOR_SIZE = 20;
constexpr uint32_t ZIP64_LOCATOR_END_OFFSET = 8;  // 8 bytes: where the ZIP64 end record is

// ---- Digital signature: 6 bytes, then its data; archive extra data: 8, then its data --

constexpr uint32_t DIGITAL_SIGNATURE_FIXED_SIZE = 6;
constexpr uint32_t DIGITAL_SIGNATURE_LENGTH = 4;  // 2 bytes
constexpr uint32_t ARCHIVE_EXTRA_FIXED_SIZE = 8;
constexpr uint32_t ARCHIVE_EXTRA_LENGTH = 4;  // 4 bytes

// ---- Data descriptor: CRC and two sizes, 32-bit (12 bytes) or ZIP64 (20) ------------

constexpr uint32_t DESCRIPTOR_SIZE = 12;
constexpr uint32_t DESCRIPTOR_ZIP64_SIZE = 20;
constexpr uint32_t SIGNED_DESCRIPTOR_SIZE = SIGNATURE_SIZE + DESCRIPTOR_SIZE;              // 16
constexpr uint32_t SIGNED_DESCRIPTOR_ZIP64_SIZE = SIGNATURE_SIZE + DESCRIPTOR_ZIP64_SIZE;  // 24

// ---- Extra field blocks: id and length (2 bytes each), then the data ----------------

constexpr uint32_t EXTRA_BLOCK_HEADER_SIZE = 4;
constexpr uint16_t EXTRA_ZIP64 = 0x0001;         // 64-bit sizes (and offset) of a marked entry
constexpr uint32_t SIZE_IN_ZIP64 = 0xFFFFFFFFu;  // a 32-bit field whose value is in ZIP64

// ---- General-purpose flags, methods, encryption ------------------------------------

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;          // traditional encryption
constexpr uint16_t FLAG_DEFLATE_MAXIMUM = 0x0002;    // deflated at the strongest setting (a hint)
constexpr uint16_t FLAG_DESCRIPTOR = 0x0008;         // CRC and sizes follow the data
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;  // not readable here

// Version 2.0, what deflate and traditional encryption need.
constexpr uint16_t VERSION_NEEDED_DEFLATE = 20;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t METHOD_AES = 99;  // marks AES encryption; the real method is in an extra block

// The traditional encryption header in front of an encrypted entry's data.
constexpr uint32_t ENCRYPTION_HEADER_SIZE = 12;

// ---- Little-endian values ----------------------------------------------------------

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// A record's fields in order, little-endian, over a buffer the caller has
// sized for the record: LeReader reads one in place (a const record too),
// LeCursor also writes one being built.
template <typename Byte>
struct LeCursorOver {
    Byte* at;

    uint16_t Take16() {
        const uint16_t v = Le16(at);
        at += 2;
        return v;
    }
    uint32_t Take32() {
        const uint32_t v = Le32(at);
        at += 4;
        return v;
    }
    uint64_t Take64() {
        const uint64_t v = Le64(at);
        at += 8;
        return v;
    }
    void Skip(uint32_t count) { at += count; }
    void Put16(uint32_t v) {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
        at += 2;
    }
    void Put32(uint32_t v) {
        Put16(v & 0xFFFF);
        Put16(v >> 16);
    }
    void Put64(uint64_t v) {
        Put32(uint32_t(v));
        Put32(uint32_t(v >> 32));
    }
};
using LeCursor = LeCursorOver<uint8_t>;
using LeReader = LeCursorOver<const uint8_t>;

// ---- Which signatures begin a record ---------------------------------------------

// Every record of the format that may stand where a walk expects the next
// one: local and central headers, the end records and the ZIP64 locator,
// the digital signature and the archive extra data. (A data descriptor's
// optional signature is not one: it belongs to the entry before it.)
inline bool IsRecordSignature(uint32_t sig) {
    return sig == SIG_LOCAL || sig == SIG_CENTRAL || sig == SIG_END || sig == SIG_ZIP64_END ||
           sig == SIG_ZIP64_LOCATOR || sig == SIG_DIGITAL_SIGNATURE || sig == SIG_ARCHIVE_EXTRA;
}
