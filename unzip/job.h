// ExtractJob: the engine's one process-wide job record, and the operations
// that its parts (job control, record walker, entry data path, DEFLATE
// decoder, decryption) call in one another. Only the engine and its tests
// include this header; callers use unzip/extract.h.
//
// Calling order of one job: RunExtraction sets the recovery point and
// allocates the buffers; ProcessArchive opens the archive and runs
// WalkArchive; each extracted entry goes through ExtractEntry, which takes
// its bytes through NextInputByte (stored) or Inflate (deflated) and hands
// output to FlushWindow / FlushOutput. Every failure goes through
// EngineFail, which says what happened and jumps back to RunExtraction's
// recovery point (a cancel jumps there from ReportProgress); the clean-up
// there releases whatever the job still holds, decoder tables included.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "unzip/extract.h"
#include "unzip/zip_format.h"

// ---- Sizes ---------------------------------------------------------------------

constexpr uint32_t BUFFER_ALLOC = 28692;  // inBuf and outBuf are allocated this large
constexpr uint32_t BUFFER_USED = 0x7000;  // 28,672: the part of each that is used
// The decoder's window is linear: 32 KiB of history, then the area it
// decodes into, then slack that the fast loop may write past a match's or
// a literal's end (never output). When the decode area is full it is
// flushed and moved to the front, where it becomes the history.
// 32,768: the farthest a match reaches back; decoding starts here.
constexpr uint32_t WINDOW_HISTORY = 0x8000;
constexpr uint32_t WINDOW_DECODE = 0x8000;    // flushed 32,768 bytes at a time, as always
constexpr uint32_t WINDOW_FULL = WINDOW_HISTORY + WINDOW_DECODE;
constexpr uint32_t WINDOW_SLACK = 320;        // a 258-byte match from just below WINDOW_FULL, in whole words
constexpr uint32_t WINDOW_USED = WINDOW_FULL + WINDOW_SLACK;
constexpr uint32_t WINDOW_ALLOC = WINDOW_USED + 8;  // allocation, zero-filled
constexpr int NAME_CAPACITY = 264;        // entryName, createdName: 263 characters
constexpr int ARCHIVE_NAME_CAPACITY = 288;
constexpr int MESSAGE_CAPACITY = 1024;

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
//   bits 0..4   stream bits the entry takes at its level: a literal's code
//               (two literals: both codes), a length or distance code with
//               its extra bits, a link: the width of the top table
//   bit 5       always 0, so that a shift by the low byte takes bits 0..4
//   bit 6       ENTRY_LINK (with ENTRY_SPECIAL): go on in a sub-table
//   bit 7       ENTRY_SPECIAL: a link, the end of block or an invalid code
//   bit 31      ENTRY_LITERAL: bits 8..15 the literal (or code-length
//               symbol), bits 16..23 a second literal when bit 30
//               (ENTRY_SECOND_LITERAL) is set
//   otherwise   bits 8..11 the code's own length (a link: its sub-table's
//               width), bits 12..15 the extra bits, bits 16..30 the base
//               length or distance (a link: its sub-table's offset); bit 8
//               with ENTRY_SPECIAL and no link is ENTRY_END
constexpr uint32_t ENTRY_BITS_MASK = 0x1F;
constexpr uint32_t ENTRY_LINK = 0x40;
constexpr uint32_t ENTRY_SPECIAL = 0x80;
constexpr uint32_t ENTRY_END = 0x100;
constexpr uint32_t ENTRY_SECOND_LITERAL = 0x40000000u;
constexpr uint32_t ENTRY_LITERAL = 0x80000000u;
constexpr unsigned ENTRY_CODE_SHIFT = 8;
constexpr unsigned ENTRY_EXTRA_SHIFT = 12;
constexpr unsigned ENTRY_VALUE_SHIFT = 16;

// Entries per table of each code: the top table and every sub-table the
// builder can make for it (the bound for complete codes of that many symbols
// and lengths up to 15 under the builder's sub-table widths; an incomplete
// code needs no more).
constexpr unsigned LITERAL_TABLE_ENTRIES = 1332;  // 10-bit top table, 288 symbols
constexpr unsigned DISTANCE_TABLE_ENTRIES = 402;  // 8-bit top table, 30 symbols
constexpr unsigned LENGTH_CODE_TABLE_ENTRIES = 128;  // 7 bits: every code-length code ends on top

// What the walker counts and where it met the records, for the verdict at
// the end record (JudgeWalk in walker.cpp says what is compared and why).
struct WalkTally {
    uint32_t localCount, centralCount;  // local and central headers walked
    uint64_t localNames, centralNames;      // sums of their names' CRC-32s, each mixed (MixedTally)
    uint64_t localEntries, centralEntries;  // sums of each name's CRC-32 with its entry's, mixed
    int zip64EndSeen;                   // a ZIP64 end record gave the zip64 values
    uint64_t zip64Entries;
    uint64_t zip64DirectorySize, zip64DirectoryOffset;
    uint32_t zip64EndAt;                // where that record begins
    uint32_t centralAt;                 // where the first central header begins
    uint32_t directoryAt;               // the first central header or archive extra data record
    uint32_t formatRecordBytes;         // of archive extra data and digital signature records
    uint64_t listed;  // the entries the end record lists (set at the end record)
};

// The CRC and sizes of an entry: what its data gave, or what a record states.
struct DescriptorValues {
    uint32_t crc;
    uint64_t compressed;
    uint64_t uncompressed;
};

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
    // Its length (OpenArchive); 0xFFFFFFFF when the system cannot say.
    uint32_t archiveSize;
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
    // by FillInput and CheckPassword, crc32 taken from the entry's
    // descriptor (entry.cpp).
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
    uint32_t declaredCompressed;  // the compressed size the local header gave (walker.cpp)
    int streamed;       // sizes unknown in front: the data runs to its stream's end (walker.cpp)
    // The entry is decoded only to find its end: no output, no announcement (walker.cpp).
    int passingOver;
    int writeOutput;       // the entry's bytes go to outputFile (ExtractEntry, entry.cpp)
    uint32_t crc;          // CRC-32 register of the entry's output (entry.cpp)
    uint64_t streamInput;  // bytes of a streamed entry loaded into inBuf (entry.cpp)
    uint64_t outputBytes;  // bytes of the current entry folded into its CRC (entry.cpp)

    WalkTally tally;  // what the walker counted, judged at the end record (walker.cpp)

    // Progress: reset by RunExtraction, counted by ReportProgress
    // (extract.cpp).
    uint32_t bytesRead;      // compressed input read
    uint32_t reportedBytes;  // bytesRead at the latest progress message
    uint32_t recountCredit;  // bytes read ahead past a streamed entry and given back
                             // (entry.cpp): read again, they are not counted again
    int pumped;              // the thread's messages have been pumped in this job
    uint32_t lastPump;       // SysTickCount at that pump

    char messageBuf[MESSAGE_CAPACITY];  // whoever formats a message, right before showing it

    // DEFLATE decoder state, reset per entry by Inflate and written only by
    // the decoder; the entry data path reads bitCount and phantomBits
    // through InflateUnusedInput, and job clean-up releases the tables.
    uint64_t bitBuffer;    // next stream bit in bit 0
    unsigned bitCount;     // valid bits in bitBuffer
    unsigned windowPos;    // next write position in window, WINDOW_HISTORY up to WINDOW_USED
    unsigned phantomBits;  // bits at the top of bitBuffer that lie past the entry's data
    unsigned windowLow;    // the first window byte of this entry: WINDOW_HISTORY, 0 once moved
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

// The one way out after an error: formats message `id` (a string resource,
// or one of the ENGINE_MSG_ texts) with the arguments into messageBuf, shows
// it in the engine's box or hands it to the request's error sink, and
// abandons the job with EXTRACT_ERROR.
[[noreturn]] void EngineFail(unsigned id, ...);
void ReportProgress(int force, uint32_t bytes);
void AnnounceEntry();

// ---- Record walker (walker.cpp) ------------------------------------------------

void WalkArchive();
int Resync();
// Moves forward within the file, in steps where the count is 2 GiB or more;
// past its end is damage at once (CutShort).
void SkipForward(uint64_t count);
const char* BaseName(const char* path);
// Message 1037 with the archive's path, as the caller gave it: the system
// could not read or move.
[[noreturn]] void ReadError();
// The archive ends before what its records say: cut short, or a size that
// runs past its end. Damage, not a bad disk.
[[noreturn]] void CutShort();
// A read of `count` bytes gave `got`: CutShort at the end of the file,
// ReadError anywhere else.
[[noreturn]] void ShortRead(int32_t got);
// Says why the current entry cannot be read (its method, its encryption, a
// stored entry without sizes) and abandons the job.
[[noreturn]] void RefuseUnreadable();

// ---- Entry data path (entry.cpp) -----------------------------------------------

void ExtractEntry();
int NextInputByte(uint16_t* cell);
uint32_t FillInput();
void FlushOutput();
// Hands the first n decoded bytes of the window (at WINDOW_HISTORY) to the
// output: CRC-32, and the output file whenever outBuf fills.
void FlushWindow(uint32_t n);
// Reads the data descriptor at the current position and moves past it:
// the form (signed or not, 32- or 64-bit sizes) that states `real` (with
// `sizeOnly`, its compressed size alone), preferring one a record follows.
// A descriptor that disagrees with `real` is damage; the local header's CRC
// and uncompressed size count for nothing beside it. Returns what it states.
DescriptorValues ReadDescriptor(const DescriptorValues& real, bool sizeOnly);

// ---- DEFLATE decoder (inflate.cpp) ---------------------------------------------

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;
constexpr int INFLATE_BAD_CODE = 2;
constexpr int INFLATE_NO_MEMORY = 3;

int Inflate();
// Whole bytes the decoder loaded into its bit buffer but did not use when the
// stream ended: with inCount, how far the input ran ahead of the stream.
uint32_t InflateUnusedInput();
// What BuildDecodeTable found the code to be.
enum CodeTableResult {
    CODE_COMPLETE,    // every bit pattern starts a code
    CODE_INCOMPLETE,  // some patterns start none (no code at all included): they decode as invalid
    CODE_OVERSUBSCRIBED,  // more codes than a prefix code can hold: the table is not usable
    CODE_TABLE_FULL,      // the sub-tables did not fit into capacity (not within the sizes above)
};
// Builds the decode table of a code from its n lengths into table (room
// for capacity entries): symbols below s are literals (below 256), the end
// of block (256) or code-length symbols (s = n); symbol s and up take their
// value and extra bits from bases and extras. The top table is `width`
// bits wide (wider than the longest code, too). With s = 257 top-table
// literals whose bits also hold the whole next literal code carry both.
// Which incomplete codes a stream may send is the decoder's business.
CodeTableResult BuildDecodeTable(const unsigned* lengths, unsigned n, unsigned s,
                                 const uint16_t* bases, const uint8_t* extras, uint32_t* table,
                                 unsigned capacity, unsigned width);
// Releases the decoder's live tables (job clean-up).
void ReleaseDecoderTables();

extern const uint16_t LENGTH_BASES[31];
extern const uint8_t LENGTH_EXTRAS[31];
extern const uint16_t DISTANCE_BASES[30];
extern const uint8_t DISTANCE_EXTRAS[30];

// ---- Traditional decryption (crypt.cpp) ----------------------------------------

void InitKeys(const char* password);
// Reads the entry's encryption header and tests the password in force
// against it; abandons the job when there is none or it does not fit.
void CheckPassword();
void DecryptBuffer(uint8_t* data, uint32_t length);
