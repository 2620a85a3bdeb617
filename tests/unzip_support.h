// Test scaffolding for the extraction engine: a bit writer for hand-built
// DEFLATE streams, zlib as an independent compressor and CRC oracle, a ZIP
// builder with the knobs the walker tests turn (descriptors, encryption,
// junk, wrong sizes), a harness that runs Inflate alone on a stream, and
// one that runs a whole job and records what the engine said and sent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// ---- Bits ------------------------------------------------------------------------

struct BitWriter {
    std::string bytes;
    uint64_t acc = 0;
    unsigned count = 0;
    // value's low `bits` bits, least significant first (header fields, extras).
    void Put(uint32_t value, unsigned bits);
    // A Huffman code given most significant bit first, as RFC 1951 writes it.
    void PutCode(uint32_t code, unsigned length);
    void AlignToByte();
    void PutBytes(const std::string& data);  // after AlignToByte
    std::string Finish();                    // pads the last byte with zeros
};

// Fixed-Huffman symbols.
void PutFixedLiteral(BitWriter& w, unsigned symbol);   // 0..287
void PutFixedDistance(BitWriter& w, unsigned symbol);  // 0..31

// ---- zlib as a black box ---------------------------------------------------------

std::string RawDeflate(const std::string& data, int level = 6, int strategy = 0,
                       int windowBits = 15, int memLevel = 8);
// One stream whose blocks alternate between the given levels every `step`
// bytes (deflateParams), so stored and Huffman blocks meet in one stream.
std::string RawDeflateMixed(const std::string& data, const std::vector<int>& levels, size_t step);
std::string RawInflateOracle(const std::string& stream, bool* ok);
uint32_t ZlibCrc(const std::string& data);

// ---- Data ------------------------------------------------------------------------

std::string RandomBytes(size_t size, uint32_t seed);
std::string TextLike(size_t size, uint32_t seed);    // words, spaces and lines
std::string Repetitive(size_t size, uint32_t seed);  // long runs and short periods

// ---- Archives --------------------------------------------------------------------

struct ZipEntrySpec {
    std::string name;
    std::string data;          // uncompressed content
    int method = 0;            // 0 stored, 8 deflated; anything else is stored as is
    std::string rawData;       // when set, written as the entry's data instead of compressing
    bool useRaw = false;
    int level = 6;
    uint16_t flags = 0;        // bit 0 and bit 3 are added as the knobs below say
    uint16_t dosTime = 0x6000; // 12:00:00
    uint16_t dosDate = 0x5A21; // 2025-01-01
    std::string extra;
    bool descriptor = false;           // bit 3 and a data descriptor after the data
    bool descriptorSignature = true;   // PK\7\8 in front of the descriptor
    bool zeroSizesInHeader = true;     // with a descriptor: local sizes and CRC 0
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
    bool overrideZip64Sizes = false;   // these in the extra block instead
    uint64_t zip64Compressed = 0;
    uint64_t zip64Uncompressed = 0;
    bool useRawDescriptor = false;     // these bytes in place of the descriptor
    std::string rawDescriptor;
    bool useCentralName = false;       // the central header names it differently
    std::string centralName;
};

struct ZipLayout {
    std::string prefix;     // bytes before the first record
    std::string between;    // junk written after every entry
    bool centralDirectory = true;
    bool endRecord = true;
    std::string comment;
    std::string trailer;    // after the end record
    int endRecordEntries = -1;  // the count the end record gives, when not -1
    bool zip64End = false;      // a ZIP64 end record and locator; the end record says 0xFFFF
};

// The descriptor of an entry as a writer makes it: signature or not, 32-bit
// or 64-bit sizes.
std::string DataDescriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool signature, bool wide);

std::string BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipLayout& layout = {});

// The traditional scheme's encryption side, for building test archives only.
std::string EncryptTraditional(const std::string& password, const std::string& data,
                               uint8_t checkByte, uint32_t seed);

// ---- Running the engine ----------------------------------------------------------

struct InflateRun {
    int result = -1;
    bool abandoned = false;  // the job's recovery point was reached
    std::string output;
    long reads = 0;
    long writes = 0;
};

// Runs Inflate alone over `stream`, declared as compressedSize bytes (the
// stream's own length when 0), with a fresh job around it.
InflateRun RunInflate(const std::string& stream, uint32_t compressedSize = 0);

// What one RunExtraction did.
struct EngineEvent {
    unsigned message;   // WM_SETUP_FILENAME or WM_SETUP_PROGRESS, or 0 for a box
    uintptr_t wParam;
    std::string text;   // file name, or the box text
};

struct EngineRun {
    int returned = -1;
    uint32_t result = 0;
    std::vector<EngineEvent> events;
    std::vector<std::string> boxes;
    std::vector<std::string> names;      // announced file names, in order
    std::vector<uintptr_t> progress;     // WM_SETUP_PROGRESS wParams, in order
    long liveBlocks = 0;                 // after the job
    long openFiles = 0;
};

// The owner window that receives the engine's messages; progress answers
// come from cancelAfterProgress (cancel at the Nth report, 0 never).
extern long EngineCancelAfterProgress;
extern long EngineCancelAtPump;  // set SetupSession.cancelled at the Nth pump
Win EngineOwnerWindow();

// A fresh fake OS rooted in the build tree for the named test.
void FreshEngineRoot(const std::string& testName);
EngineRun RunEngine(struct ExtractRequest* request);
