// ExtractJob: the engine's one process-wide job record, and the operations
// that its parts (job control, record walker, entry data path, DEFLATE
// decoder, decryption) call in one another. Only the engine and its tests
// include this header; callers use unzip/extract.h.
//
// Calling order of one job: RunExtraction sets the recovery point and
// allocates the buffers; ProcessArchive opens the archive and runs
// WalkArchive; each extracted entry goes through ExtractEntry, which takes
// its bytes through NextInputByte (stored) or Inflate (deflated) and hands
// output to FlushWindow / FlushOutput. Any failure calls AbandonJob, which
// jumps back to RunExtraction's recovery point; the clean-up there releases
// whatever the job still holds, decoder tables included.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "unzip/extract.h"

// ---- Sizes ---------------------------------------------------------------------

constexpr uint32_t BUFFER_ALLOC = 28692;  // inBuf and outBuf are allocated this large
constexpr uint32_t BUFFER_USED = 0x7000;  // 28,672: the part of each that is used
constexpr uint32_t WINDOW_ALLOC = 32776;  // sliding window allocation, zero-filled
constexpr uint32_t WINDOW_SIZE = 0x8000;  // 32,768: the part the decoder uses
constexpr int NAME_CAPACITY = 264;        // entryName, createdName: 263 characters
constexpr int ARCHIVE_NAME_CAPACITY = 288;
constexpr int MESSAGE_CAPACITY = 1024;

constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_ZIP64_END = 0x06064b50;
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;

// General-purpose flag bits of a local header.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;          // traditional encryption
constexpr uint16_t FLAG_DESCRIPTOR = 0x0008;         // CRC and sizes follow the data
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;  // not readable here

// Compression methods the engine reads; 99 only marks AES encryption.
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t METHOD_AES = 99;

// A data descriptor: CRC and two 32-bit sizes (12 bytes) or two ZIP64
// sizes (20), each with or without a 4-byte signature in front.
constexpr uint32_t SIGNATURE_SIZE = 4;
constexpr uint32_t DESCRIPTOR_SIZE = 12;
constexpr uint32_t DESCRIPTOR_ZIP64_SIZE = 20;
constexpr uint32_t SIGNED_DESCRIPTOR_SIZE = SIGNATURE_SIZE + DESCRIPTOR_SIZE;              // 16
constexpr uint32_t SIGNED_DESCRIPTOR_ZIP64_SIZE = SIGNATURE_SIZE + DESCRIPTOR_ZIP64_SIZE;  // 24

// The traditional encryption header in front of an encrypted entry's data.
constexpr uint32_t ENCRYPTION_HEADER_SIZE = 12;

// ---- Records -------------------------------------------------------------------

// The current entry's local header, decoded from its 26-byte little-endian
// image. compressedSize counts down while the entry's data is read.
struct LocalHeader {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

// One entry of a decode table, 32 bits: what one lookup needs in one load.
//   bits 0..4   stream bits this entry accounts for at its level (a link: the
//               width of the top table; two literals: both codes)
//   bits 8..11  extra bits of a length or distance code; a link: the width
//               of its sub-table
//   bit 8       (literals) a second literal follows in bits 24..31
//   bits 12..15 the kind: ENTRY_LITERAL (a code-length symbol too), ENTRY_LINK,
//               ENTRY_END, ENTRY_INVALID; none of them for a length or distance
//   bits 16..31 the literal byte(s), the base length or distance, the
//               code-length symbol, or a link's sub-table offset
constexpr uint32_t ENTRY_BITS_MASK = 0x1F;
constexpr unsigned ENTRY_EXTRA_SHIFT = 8;
constexpr uint32_t ENTRY_EXTRA_MASK = 0xF;
constexpr uint32_t ENTRY_SECOND_LITERAL = 0x100;
constexpr uint32_t ENTRY_INVALID = 0x1000;
constexpr uint32_t ENTRY_END = 0x2000;
constexpr uint32_t ENTRY_LINK = 0x4000;
constexpr uint32_t ENTRY_LITERAL = 0x8000;
constexpr unsigned ENTRY_VALUE_SHIFT = 16;

// Entries per table of each code: the top table and every sub-table the
// builder can make for it (the bound for complete codes of that many symbols
// and lengths up to 15 under the builder's sub-table widths; an incomplete
// code needs no more).
constexpr unsigned LITERAL_TABLE_ENTRIES = 1332;  // 10-bit top table, 288 symbols
constexpr unsigned DISTANCE_TABLE_ENTRIES = 402;  // 8-bit top table, 30 symbols
constexpr unsigned LENGTH_CODE_TABLE_ENTRIES = 128;  // 7 bits: every code-length code ends on top

struct ExtractJobRecord {
    // Job control: set up by RunExtraction (extract.cpp) unless said otherwise.
    ExtractRequest* request;                  // the running job's request
    int busy;                                 // a job is running; RunExtraction refuses a second
    jmp_buf recovery;                         // where AbandonJob jumps back to
    int testMode;                             // the request had no destDir: nothing is written
    char archiveName[ARCHIVE_NAME_CAPACITY];  // archivePath, ".ZIP" added when it has no dot
    int archiveNameTooLong;                   // archivePath (with ".ZIP") does not fit archiveName
    // FILE_ERROR when none (OpenArchive, closed by job clean-up).
    FileHandle archiveFile;
    // FILE_ERROR when none (CreateOutput in entry.cpp, closed there or by job clean-up).
    FileHandle outputFile;
    // Null: no password in force (also ProcessArchive, ResetExtractEngine).
    const char* activePassword;
    // Heap copy behind activePassword, when a request gave one (ProcessArchive,
    // released by ResetExtractEngine).
    char* passwordCopy;
    int passwordStarted;  // activePassword has been given its first value

    // Buffers: allocated once per job by RunExtraction, released by its clean-up.
    uint8_t* inBuf;
    uint8_t* inPtr;    // next unread input byte (entry.cpp's input path; the decoder)
    uint32_t inCount;  // unread bytes at inPtr (the same writers)
    uint8_t* outBuf;
    uint8_t* outPtr;    // next free output byte (entry.cpp)
    uint32_t outCount;  // bytes waiting in outBuf (entry.cpp)
    uint8_t* window;    // its contents are the decoder's

    // The current entry.
    // Decoded by ProcessLocalHeader (walker.cpp); compressedSize counted down
    // by FillInput and CheckEncryptionHeader, crc32 taken from a streamed
    // entry's descriptor (entry.cpp).
    LocalHeader header;
    // The stored name (ReadEntryName), then the output path (BuildOutputPath), walker.cpp.
    char entryName[NAME_CAPACITY];
    char createdName[NAME_CAPACITY];  // the file name created (CreateOutput, entry.cpp)
    int encrypted;                    // FLAG_ENCRYPTED of header.flags (walker.cpp)
    int hasDescriptor;                // FLAG_DESCRIPTOR of header.flags (walker.cpp)
    int nameTooLong;    // the stored name had more than 263 characters (kept cut) (walker.cpp)
    char nameLastChar;  // last character of the whole stored name, 0 for an empty one (walker.cpp)
    uint32_t nameCrc;   // CRC-32 of the stored name as read (local or central) (walker.cpp)
    int zip64Sizes;     // the local sizes came from a ZIP64 extra field (walker.cpp)
    int streamed;       // sizes unknown in front: the data runs to its stream's end (walker.cpp)
    // The entry's data descriptor has been read and passed (walker.cpp;
    // entry.cpp after a streamed entry).
    int descriptorRead;
    // The entry is decoded only to find its end: no output, no announcement (walker.cpp).
    int passingOver;
    int writeOutput;       // the entry's bytes go to outputFile (ExtractEntry, entry.cpp)
    uint32_t crc;          // CRC-32 register of the entry's output (entry.cpp)
    uint64_t streamInput;  // bytes of a streamed entry loaded into inBuf (entry.cpp)
    uint64_t outputBytes;  // bytes of the current entry folded into its CRC (entry.cpp)

    // The walk as a whole: what the end record and the central directory are
    // checked against, so that no entry can be lost unnoticed. All written by
    // the walker (walker.cpp), reset by WalkArchive.
    int recordSeen;         // a record has been recognised (junk in front of it is allowed)
    uint32_t localCount;    // local headers walked
    uint32_t centralCount;  // central headers walked
    uint32_t localNames, centralNames;  // sums of the names' CRC-32s
    uint32_t localCrcs, centralCrcs;    // sums of the entries' CRC-32s
    int zip64EndSeen;
    uint64_t zip64Entries;    // total entries of the ZIP64 end record
    uint64_t endEntries;      // total entries of the end record that ended the walk
    uint32_t resyncDistance;  // where Resync landed, counted from its first candidate
    int resyncBackStep;       // Resync began 16 bytes back, where a descriptor skip began

    // Progress: reset by RunExtraction, counted by ReportProgress
    // (extract.cpp); a streamed entry's end gives back what was read ahead
    // (entry.cpp).
    uint32_t bytesRead;      // compressed input read
    uint32_t reportedBytes;  // bytesRead at the latest progress message
    int pumped;              // the thread's messages have been pumped in this job
    uint32_t lastPump;       // SysTickCount at that pump

    char messageBuf[MESSAGE_CAPACITY];  // whoever formats a message, right before showing it

    // DEFLATE decoder state, reset per entry by Inflate and written only by
    // the decoder; the entry data path reads bitCount and phantomBits
    // through InflateUnusedInput, and job clean-up releases the tables.
    uint64_t bitBuffer;    // next stream bit in bit 0
    unsigned bitCount;     // valid bits in bitBuffer
    unsigned windowPos;    // next write position, 0..32767
    unsigned phantomBits;  // bits at the top of bitBuffer that lie past the entry's data
    uint32_t entryOutput;  // bytes the decoder has flushed from the window for this entry
    uint16_t inputCell;    // the cell NextInputByte fills for the decoder
    // Decode tables of the Huffman block being decoded; kept here so that an
    // abandoned job can release them.
    uint32_t* lengthCodeSet;
    uint32_t* literalSet;
    uint32_t* distanceSet;

    // Traditional decryption keys (crypt.cpp).
    uint32_t key0, key1, key2;
};

extern ExtractJobRecord ExtractJob;

// ---- Job control (extract.cpp) -------------------------------------------------

[[noreturn]] void AbandonJob(uint32_t code);
// Shows message `id` (its text already formatted) in the engine's box, or
// hands it to the request's error sink.
void EngineErrorBox(unsigned id, const char* text);
void ReportProgress(int force, uint32_t bytes);
void AnnounceEntry();
// Puts the password in force back to PayloadPassword and releases a request's
// copy (start of a test, end of a host tool).
void ResetExtractEngine();

// ---- Record walker (walker.cpp) ------------------------------------------------

void WalkArchive();
int Resync();
const char* BaseName(const char* path);
[[noreturn]] void ReadError();
// Says why the current entry cannot be read (its method, its encryption, a
// stored entry without sizes) and abandons the job.
[[noreturn]] void RefuseUnreadable();

// ---- Entry data path (entry.cpp) -----------------------------------------------

void ExtractEntry();
int NextInputByte(uint16_t* cell);
uint32_t FillInput();
void FlushOutput();
void FlushWindow(uint32_t n);
// The length of an empty entry's data descriptor (CRC and sizes 0) right at
// the current position, 0 when there is none; the position stays.
int EmptyDescriptorFollows();

// ---- DEFLATE decoder (inflate.cpp) ---------------------------------------------

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;
constexpr int INFLATE_BAD_CODE = 2;
constexpr int INFLATE_NO_MEMORY = 3;

int Inflate();
// Whole bytes the decoder loaded into its bit buffer but did not use when the
// stream ended: with inCount, how far the input ran ahead of the stream.
uint32_t InflateUnusedInput();
// Builds the decode table of a code from its n lengths into table (room
// for capacity entries): symbols below s are literals (below 256), the end
// of block (256) or code-length symbols (s = n); symbol s and up take their
// value and extra bits from bases and extras. The top table is `width`
// bits wide (wider than the longest code, too). With s = 257 top-table literals whose bits also
// hold the whole next literal code carry both. 0: a complete code (or a
// single code of length 1, or none); 1: incomplete (unused slots decode as
// invalid); 2: over-subscribed (nothing built).
int BuildDecodeTable(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                     const uint8_t* extras, uint32_t* table, unsigned capacity, unsigned width);
// Releases the decoder's live tables (job clean-up).
void ReleaseDecoderTables();

extern const uint16_t LENGTH_BASES[31];
extern const uint8_t LENGTH_EXTRAS[31];
extern const uint16_t DISTANCE_BASES[30];
extern const uint8_t DISTANCE_EXTRAS[30];

// ---- Traditional decryption (crypt.cpp) ----------------------------------------

void InitKeys(const char* password);
int CheckEncryptionHeader();
void DecryptBuffer(uint8_t* data, uint32_t length);
