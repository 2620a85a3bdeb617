// The DEFLATE decoder (RFC 1951): Inflate turns one entry's compressed data,
// taken from the input buffer that FillInput loads, into bytes in the
// window, which it hands to FlushWindow 32768 bytes at a time.
//
// While the current input block holds at least FAST_INPUT_MARGIN more
// bytes, the bit buffer is topped up a machine word at a time straight from
// inBuf; near the end of a block every request goes through NextInputByte,
// which refills the buffer only when a bit beyond the loaded bytes is
// needed. Input is never read beyond the entry's data (FillInput's bound),
// and only whole bytes are counted as taken, so bitCount / 8 is always the
// number of loaded bytes not yet used: what a streamed entry hands back.
//
// The window is linear (job.h): output goes from WINDOW_HISTORY up; once
// WINDOW_FULL is reached the decode area is flushed and moved down over the
// history, so a match never wraps and the fast loop may copy whole words
// past its end into bytes that nothing reads before they are written again.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "unzip/job.h"

// ============================================================================
// Constant tables (RFC 1951 3.2.5, 3.2.7)
// ============================================================================

// Literal/length symbols 257..287. 286 and 287 never occur in valid data;
// base 0 with 99 extra bits makes them decode as invalid codes.
const uint16_t LENGTH_BASES[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                   17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                   99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t LENGTH_EXTRAS[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DISTANCE_BASES[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DISTANCE_EXTRAS[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Block types (the two header bits after the last-block bit).
constexpr unsigned BLOCK_STORED = 0;
constexpr unsigned BLOCK_FIXED = 1;
constexpr unsigned BLOCK_DYNAMIC = 2;

// Alphabets: literals 0..255, end of block, lengths from 257; a dynamic
// header may declare at most 286 literal/length and 30 distance codes, the
// fixed code has 288 and 30 (the last two of each never valid in data).
constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned FIRST_LENGTH_SYMBOL = 257;
constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned FIXED_DISTANCE_CODES = 30;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
// Code-length symbols above 15 repeat: the previous length 3..6 times
// (2 extra bits), a zero 3..10 times (3) or 11..138 times (7).
constexpr unsigned REPEAT_PREVIOUS = 16;
constexpr unsigned REPEAT_ZERO = 17;
constexpr unsigned REPEAT_ZERO_LONG = 18;

// The order in which a dynamic block sends the code-length code's lengths.
static const uint8_t LENGTH_CODE_ORDER[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Widths of the top tables: a lookup indexes the top table with this many
// stream bits; longer codes go on through one sub-table. Every table of a
// kind has the same width, however short its codes, so that the fast path
// masks with a constant. Wider tables take fewer sub-table steps but cost
// more to fill per block and more heap.
constexpr unsigned LITERAL_LOOKUP_BITS = 10;
constexpr unsigned DISTANCE_LOOKUP_BITS = 8;
constexpr unsigned LENGTH_CODE_BITS = 7;  // code-length codes are at most 7 bits: one table
// The most extra bits a length or distance code carries.
constexpr unsigned MAX_EXTRA_BITS = 13;
// The longest code a stream can describe (code lengths are 0..15); the
// builder takes a longer length as no code.
constexpr unsigned MAX_CODE_LENGTH = 15;

static inline uint64_t LowMask(unsigned n) { return (uint64_t(1) << n) - 1; }

// The fast path runs while the input block holds this many bytes: every
// refill reads a whole word, so one pass of its loop needs the bytes it may
// take (up to three refills of 3 bytes, or one of 7) plus that word.
constexpr uint32_t FAST_INPUT_MARGIN = 16;

// ============================================================================
// Decode tables
// ============================================================================
//
// A code's table is one array of 32-bit entries: a top table indexed by the
// next m stream bits, then the sub-tables of the codes longer than m bits,
// each reached through a link entry in the top table. One load gives a
// code's length, kind and value; a top-table literal slot whose bits also
// hold the next literal's whole code gives both literals at once.

static inline uint32_t LiteralEntry(unsigned symbol, unsigned bits) {
    return ENTRY_LITERAL | symbol << ENTRY_CODE_SHIFT | bits;
}
constexpr uint32_t INVALID_ENTRY = ENTRY_SPECIAL;

// A code's entry: bits is its length at this table's level.
static uint32_t SymbolEntry(unsigned symbol, unsigned s, const uint16_t* bases, const uint8_t* extras,
                            unsigned bits) {
    if (symbol < s)  // a literal (or a code-length symbol) or the end of block
        return symbol < END_OF_BLOCK ? LiteralEntry(symbol, bits) : ENTRY_SPECIAL | ENTRY_END | bits;
    const unsigned extra = extras[symbol - s];
    if (extra > MAX_EXTRA_BITS) return INVALID_ENTRY;  // symbols 286, 287
    return uint32_t(bases[symbol - s]) << ENTRY_VALUE_SHIFT | extra << ENTRY_EXTRA_SHIFT |
           bits << ENTRY_CODE_SHIFT | (bits + extra);
}

// Fills every slot of a table of 2^width entries whose low `bits` bits are
// `code`: the bits above are look-ahead the entry does not use.
static inline void FillSlots(uint32_t* table, unsigned width, unsigned code, unsigned bits, uint32_t entry) {
    const unsigned size = 1u << width;
    for (unsigned slot = code; slot < size; slot += 1u << bits) table[slot] = entry;
}

// The second literal of a pair is read from the slot of the bits after the
// first code; it is right whatever bits lie beyond the table's width as
// long as its own code fits into the bits that are known. Going down from
// the top, that slot (a lower index) is still a single literal.
static void PairLiterals(uint32_t* top, unsigned m) {
    for (unsigned i = (1u << m); i-- > 0;) {
        const uint32_t e = top[i];  // the first literal, k1 bits
        if (!(e & ENTRY_LITERAL)) continue;
        const unsigned k1 = e & ENTRY_BITS_MASK;
        const uint32_t f = top[i >> k1];  // what the bits after it decode to, k2 bits
        const unsigned k2 = f & ENTRY_BITS_MASK;
        if (!(f & ENTRY_LITERAL) || k1 + k2 > m) continue;
        top[i] = (e & 0xFF00u) | (f & 0xFF00u) << 8 | ENTRY_LITERAL | ENTRY_SECOND_LITERAL | (k1 + k2);
    }
}

CodeTableResult BuildDecodeTable(const unsigned* lengths, unsigned n, unsigned s,
                                 const uint16_t* bases, const uint8_t* extras, uint32_t* table,
                                 unsigned capacity, unsigned width) {
    // count[k]: how many symbols have a code of k bits (count[0]: no code,
    // lengths beyond 15 included). The fill loop below counts it down as it
    // places each code, so there it means the codes of k bits still to come.
    // kmax: the longest code's length, 0 when there is no code at all.
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned i = 0; i < n; ++i) count[lengths[i] <= MAX_CODE_LENGTH ? lengths[i] : 0]++;
    unsigned kmax = MAX_CODE_LENGTH;
    while (kmax > 0 && count[kmax] == 0) --kmax;

    // left: after round k, the codes of k bits still free once every code of
    // k bits or fewer is handed out (each free code of k bits makes two of
    // k + 1). Below 0: more codes than a prefix code can hold. Above 0 at the
    // end: code space no symbol uses, an incomplete code.
    int left = 1;
    for (unsigned k = 1; k <= MAX_CODE_LENGTH; ++k) {
        left = 2 * left - int(count[k]);
        if (left < 0) return CODE_OVERSUBSCRIBED;
    }

    // sorted: the symbols that have a code, by increasing length and equal
    // lengths by increasing symbol, the order in which canonical codes are
    // handed out. offset[k]: first the index in sorted where the codes of k
    // bits begin (the first loop); the second loop moves it along as it
    // places them, ending where the codes of k + 1 bits begin.
    // codes: how many symbols have a code.
    uint16_t sorted[FIXED_LITERAL_CODES];
    unsigned offset[MAX_CODE_LENGTH + 2] = {};
    for (unsigned k = 1; k <= MAX_CODE_LENGTH; ++k) offset[k + 1] = offset[k] + count[k];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] && lengths[i] <= MAX_CODE_LENGTH) sorted[offset[lengths[i]]++] = uint16_t(i);
    const unsigned codes = n - count[0];

    // Every slot starts invalid: what an incomplete code leaves unused stays
    // so. A complete code writes every top slot itself, as a code of at
    // most `width` bits or a link (callgrind: 0.5 % fewer instructions in
    // host test mode without the fill).
    if (left > 0)
        for (unsigned i = 0; i < (1u << width); ++i) table[i] = INVALID_ENTRY;
    unsigned used = 1u << width;  // entries taken, sub-tables included
    unsigned code = 0;            // next code, bit-reversed: its first stream bit in bit 0
    unsigned subPrefix = ~0u;     // the top-table bits of the current sub-table (none yet)
    unsigned subStart = 0;        // where the current sub-table begins in table
    unsigned subWidth = 0;        // and how many stream bits beyond the top's index it takes
    const unsigned topMask = (1u << width) - 1;
    // Each round places sorted[index] under `code`, its canonical code: in
    // every top slot whose low k bits are the code, or, for a code longer
    // than the top's width, in the sub-table of its first `width` bits.
    // Codes sharing those bits come one after another (canonical order), so
    // a sub-table is complete once the prefix changes.
    for (unsigned index = 0; index < codes; ++index) {
        const unsigned symbol = sorted[index];
        const unsigned k = lengths[symbol];
        if (k <= width) {
            FillSlots(table, width, code, k, SymbolEntry(symbol, s, bases, extras, k));
        } else {
            if ((code & topMask) != subPrefix) {
                // A new sub-table: as wide as this code needs, widened while
                // the codes still to come would leave a wider one's slots free.
                subPrefix = code & topMask;
                // room: the codes of l bits a sub-table of l - width bits
                // would have free after every code of k..l bits still to
                // come. Canonical order fills this prefix's space before a
                // later prefix's, so above 0 all those codes are in it and
                // longer ones fill the rest (widen); at 0 or below it is
                // full by l bits.
                subWidth = k - width;
                int room = 1 << subWidth;
                for (unsigned l = k; l < kmax; ++l) {
                    room -= int(count[l]);
                    if (room <= 0) break;
                    ++subWidth;
                    room <<= 1;
                }
                subStart = used;
                used += 1u << subWidth;
                if (used > capacity) return CODE_TABLE_FULL;  // not within job.h's sizes
                for (unsigned i = subStart; i < used; ++i) table[i] = INVALID_ENTRY;
                table[subPrefix] = subStart << ENTRY_VALUE_SHIFT | subWidth << ENTRY_CODE_SHIFT |
                                   ENTRY_SPECIAL | ENTRY_LINK | width;
            }
            FillSlots(table + subStart, subWidth, code >> width, k - width,
                      SymbolEntry(symbol, s, bases, extras, k - width));
        }
        --count[k];
        // Next canonical code: count up in reversed bit order, from bit k-1.
        unsigned bit = 1u << (k - 1);
        while (code & bit) bit >>= 1;
        code = bit ? (code & (bit - 1)) | bit : 0;
    }
    if (s == FIRST_LENGTH_SYMBOL) PairLiterals(table, width);
    return left > 0 ? CODE_INCOMPLETE : CODE_COMPLETE;
}

// Tables live on the heap for one Huffman block.
static uint32_t* NewTable(unsigned entries) {
    auto* t = static_cast<uint32_t*>(SysAlloc(entries * sizeof(uint32_t), false));
    if (!t) fputs("\n*** inflate out of memory *** ", stderr);
    return t;
}

static void ReleaseTable(uint32_t** table) {
    if (*table) SysFree(*table);
    *table = nullptr;
}

void ReleaseDecoderTables() {
    ReleaseTable(&ExtractJob.lengthCodeSet);
    ReleaseTable(&ExtractJob.literalSet);
    ReleaseTable(&ExtractJob.distanceSet);
}

// ============================================================================
// Bit input and window output
// ============================================================================
//
// Need(n) loads bytes until n bits are held; Drop(n) consumes them. Past the
// end of the entry's data NextInputByte delivers nothing and the old cell
// value is loaded again; those "phantom" bits may be looked at (a table
// lookup may look further than the code it finds) but never consumed: a
// step that would consume one ends the stream with result 1. Without that
// rule a cut-off stream would decode the same stale byte without end.

static inline void Need(unsigned n) {
    ExtractJobRecord& job = ExtractJob;
    while (job.bitCount < n) {
        if (NextInputByte(&job.inputCell) == 0) job.phantomBits += 8;
        job.bitBuffer |= uint64_t(job.inputCell & 0xFF) << job.bitCount;
        job.bitCount += 8;
    }
}

// False when the bits lie past the end of the data.
static inline bool Drop(unsigned n) {
    ExtractJobRecord& job = ExtractJob;
    if (n > job.bitCount - job.phantomBits) return false;
    job.bitBuffer >>= n;
    job.bitCount -= n;
    return true;
}

static inline unsigned Peek(unsigned n) { return unsigned(ExtractJob.bitBuffer & LowMask(n)); }

#define DROP_OR_FAIL(n)                        \
    do {                                       \
        if (!Drop(n)) return INFLATE_BAD_DATA; \
    } while (0)

// Once the decode area is full: hand it to the output and move it, with
// whatever lies beyond it, down over the history. Bytes flushed are always
// whole 32 KiB of the entry's output, as a circular window would flush them.
static void SlideWindow() {
    ExtractJobRecord& job = ExtractJob;
    FlushWindow(WINDOW_DECODE);
    memmove(job.window, job.window + WINDOW_DECODE, job.windowPos - WINDOW_DECODE);
    job.windowPos -= WINDOW_DECODE;
    job.windowLow = 0;  // the history is this entry's own output now
}

static inline void SettleWindow() {
    if (ExtractJob.windowPos >= WINDOW_FULL) SlideWindow();
}

// A match may reach back only into this entry's own output (the window still
// holds the previous entry's bytes): before that, the stream is damaged.
static inline bool ReachesBeforeEntry(unsigned distance, unsigned pos) {
    return distance > pos - ExtractJob.windowLow;
}

// Copies length (3..258) bytes from distance back to out, with the result of
// a front-to-back byte copy, in whole 8-byte words: up to 29 bytes past the
// match's end are written too, into bytes that lie ahead of the output (in
// the decode area or its slack) and are written again before anything
// reads them.
static inline void CopyMatchFast(uint8_t* out, unsigned distance, unsigned length) {
    uint8_t* const end = out + length;
    const uint8_t* src = out - distance;
    if (distance >= 16) {
        // Each piece reads bytes written before it. On a 64-bit machine the
        // first 32 bytes go whatever the length: most matches end within
        // them, and the loop's exit is then a branch that is rarely taken
        // (host test mode 3-4 % faster than a loop from the first piece; 48
        // bytes gained no more). On i686, where a piece is four word moves,
        // the second piece cost more than it saved (whole-process
        // `tvunzip.exe -t` under Wine 5 % slower in two runs of 21 turns).
        memcpy(out, src, 16);
        out += 16;
        src += 16;
        if (sizeof(void*) >= 8) {
            memcpy(out, src, 16);
            out += 16;
            src += 16;
        }
        while (out < end) {
            memcpy(out, src, 16);
            out += 16;
            src += 16;
        }
        return;
    }
    if (distance >= 8) {
        // Each word reads bytes written at least 8 bytes before.
        do {
            memcpy(out, src, 8);
            memcpy(out + 8, src + 8, 8);
            out += 16;
            src += 16;
        } while (out < end);
        return;
    }
    if (distance == 1) {
        const uint64_t fill = out[-1] * 0x0101010101010101ull;
        do {
            memcpy(out, &fill, 8);
            memcpy(out + 8, &fill, 8);
            out += 16;
        } while (out < end);
        return;
    }
    // A short period: after its first bytes the output repeats every
    // `step` bytes, a whole number of periods no shorter than a word, so
    // from there every word copies bytes at least 8 behind.
    static const uint8_t STEPS[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    const unsigned step = STEPS[distance];
    uint8_t* const bytewise = out + (step - distance);
    while (out < bytewise && out < end) *out++ = *src++;
    while (out < end) {
        memcpy(out, out - step, 8);
        out += 8;
    }
}

// ============================================================================
// Huffman symbol decoding
// ============================================================================

static inline unsigned EntryBits(uint32_t e) { return e & ENTRY_BITS_MASK; }
static inline unsigned EntryCode(uint32_t e) { return (e >> ENTRY_CODE_SHIFT) & 0xF; }
static inline unsigned EntryValue(uint32_t e) { return e >> ENTRY_VALUE_SHIFT; }
static inline unsigned EntryLiteral(uint32_t e) { return (e >> ENTRY_CODE_SHIFT) & 0xFF; }
// A length or distance entry's extra bits, from the bits that held its code.
template <typename Word>
static inline unsigned ExtraValue(Word bits, uint32_t e) {
    return unsigned(bits >> EntryCode(e)) & ((1u << ((e >> ENTRY_EXTRA_SHIFT) & 0xF)) - 1);
}
// A sub-table entry, reached through a link with the link's bits consumed.
static inline unsigned SubIndex(uint32_t link, unsigned bits) {
    return EntryValue(link) + (bits & ((1u << EntryCode(link)) - 1));
}

// The fast path: decodes symbols while the current input block holds enough
// bytes that none of the symbol's bits can lie beyond it, taking them
// straight from inBuf into a bit buffer of the machine's word. Returns the
// block's result, or -1 when the input margin ran out (the exact path then
// takes over with the state left in the job).
//
// A refill loads a whole word and counts the whole bytes of it that fit:
// afterwards at least WORD_BITS - 8 bits are counted and all WORD_BITS are
// stream bits. The next literal/length entry is looked up as soon as the
// current one's bits are consumed, before its output is written.
//
// With a 64-bit word one refill per pass holds a whole length/distance
// pair with links and extra bits (10 + 10 + 8 + 20 = 48 <= 56) or five top
// entries of literals (50), and the entry looked up after them still sees
// 10 stream bits. On a 32-bit machine a 64-bit buffer costs register pairs
// and double shifts, so the buffer is 32 bits there: 24 counted bits hold
// two literal entries or a length code with its extra bits (20), and the
// distance takes another refill (two behind a link).
//
// bitCount is only right in its low bits (the width of the word): entries
// are subtracted whole, and only those bits of it are ever used.
template <typename Word>
[[gnu::noinline]] static int DecodeFast(const uint32_t* literals, const uint32_t* distances) {
    constexpr bool WIDE = sizeof(Word) >= 8;
    constexpr unsigned WORD_BITS = 8 * sizeof(Word);
    constexpr unsigned COUNT_MASK = WORD_BITS - 1;
    constexpr unsigned LITERAL_MASK = (1u << LITERAL_LOOKUP_BITS) - 1;
    constexpr unsigned DISTANCE_MASK = (1u << DISTANCE_LOOKUP_BITS) - 1;
    // Top-table entries one refill surely holds (each takes at most the
    // table's width): 2 with a 32-bit buffer, 5 with a 64-bit one.
    constexpr unsigned RUN = (WORD_BITS - 8) / LITERAL_LOOKUP_BITS;
    static_assert(RUN >= 2 && RUN <= 5, "the run below takes 2 to 5 entries");
    ExtractJobRecord& job = ExtractJob;
    uint8_t* const window = job.window;
    uint8_t* out = window + job.windowPos;
    uint8_t* const full = window + WINDOW_FULL;
    Word bitBuffer = Word(job.bitBuffer);
    // On a 32-bit machine there are not registers enough for the whole
    // state: the count and the input pointer, needed only by refills, stay
    // in the job, so that the bit buffer, the output pointer and the entry
    // keep theirs.
    unsigned wideCount = job.bitCount;
    uint8_t* wideIn = job.inPtr;
    unsigned& bitCount = WIDE ? wideCount : job.bitCount;
    uint8_t*& in = WIDE ? wideIn : job.inPtr;
    // The loop runs while FAST_INPUT_MARGIN bytes are left (the caller makes
    // sure there are that many at the start); inCount follows from in.
    uint8_t* const inEnd = job.inPtr + job.inCount;
    uint8_t* const inLimit = inEnd - FAST_INPUT_MARGIN;
    int result = -1;

    // Bits above the count already hold the following stream bits or
    // zeros, so OR-ing them in again is safe.
    auto refill = [&] {
        Word next;
        memcpy(&next, in, sizeof next);  // the stream is little-endian, as is x86
        bitBuffer |= next << (bitCount & COUNT_MASK);
        in += (~bitCount & COUNT_MASK) >> 3;
        bitCount |= WORD_BITS - 8;  // the same as adding the whole bytes taken
    };
    // Bit 5 of an entry is 0, so the machine's shift takes its bits 0..4.
    auto consume = [&](uint32_t entry) {
        bitBuffer >>= entry & COUNT_MASK;
        bitCount -= entry;
    };
    auto skip = [&](unsigned n) {
        bitBuffer >>= n;
        bitCount -= n;
    };
    auto lookUpLiteral = [&] { return literals[unsigned(bitBuffer) & LITERAL_MASK]; };

    refill();
    uint32_t e = lookUpLiteral();
    for (;;) {
        if (out >= full) {
            job.inPtr = in;
            job.inCount = uint32_t(inEnd - in);
            job.windowPos = unsigned(out - window);
            SlideWindow();
            out = window + job.windowPos;
        }
        if (in > inLimit) break;
        refill();
        if (e & ENTRY_LITERAL) {
            // One or two literals per entry, as many entries as the refill
            // holds; the second byte is written either way (it is ahead of
            // the output, or the second literal).
            auto literal = [&] {
                consume(e);
                const uint16_t two = uint16_t(e >> ENTRY_CODE_SHIFT);
                memcpy(out, &two, 2);
                out += (e >> 30) - 1;  // 2: one literal, 3: two
                e = lookUpLiteral();
                return (e & ENTRY_LITERAL) != 0;
            };
            if (literal() && literal() && (RUN < 3 || literal()) && (RUN < 4 || literal()))
                if (RUN >= 5) literal();
            continue;
        }
        if (e & ENTRY_SPECIAL) {
            if (e & ENTRY_LINK) {
                skip(LITERAL_LOOKUP_BITS);
                e = literals[SubIndex(e, unsigned(bitBuffer))];
                if (e & ENTRY_LITERAL) {
                    consume(e);
                    *out++ = uint8_t(EntryLiteral(e));
                    e = lookUpLiteral();
                    continue;
                }
            }
            if (e & ENTRY_SPECIAL) {
                if (e & ENTRY_END) {
                    consume(e);
                    result = INFLATE_OK;
                } else {
                    result = INFLATE_BAD_DATA;
                }
                break;
            }
        }
        // A length: its code and extra bits go in one shift.
        Word held = bitBuffer;
        consume(e);
        const unsigned length = EntryValue(e) + ExtraValue(held, e);
        if (!WIDE) refill();
        uint32_t d = distances[unsigned(bitBuffer) & DISTANCE_MASK];
        if (d & ENTRY_SPECIAL) {
            if (!(d & ENTRY_LINK)) {
                result = INFLATE_BAD_DATA;
                break;
            }
            skip(DISTANCE_LOOKUP_BITS);
            if (!WIDE) refill();
            d = distances[SubIndex(d, unsigned(bitBuffer))];
            if (d & ENTRY_SPECIAL) {
                result = INFLATE_BAD_DATA;
                break;
            }
        }
        held = bitBuffer;
        consume(d);
        const unsigned distance = EntryValue(d) + ExtraValue(held, d);
        // The next entry before the copy where registers allow it; on a
        // 32-bit machine it would cost the bit buffer its register.
        if (WIDE) e = lookUpLiteral();
        if (ReachesBeforeEntry(distance, unsigned(out - window))) {
            result = INFLATE_BAD_DATA;
            break;
        }
        CopyMatchFast(out, distance, length);
        out += length;
        if (!WIDE) e = lookUpLiteral();
    }
    job.bitBuffer = bitBuffer;
    job.bitCount = bitCount & COUNT_MASK;
    job.inPtr = in;
    job.inCount = uint32_t(inEnd - in);
    job.windowPos = unsigned(out - window);
    return result;
}

// The fast path's bit buffer: as wide as a pointer, 32 or 64 bits.
using FastWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;

// The exact path's output: a symbol starts below WINDOW_FULL (SettleWindow)
// and writes at most 258 bytes, which the slack holds.
static inline void PutByte(unsigned byte) {
    ExtractJobRecord& job = ExtractJob;
    job.window[job.windowPos++] = uint8_t(byte);
}

// One lookup through a table near the input's edges, every bit through
// Need: the top table, then a sub-table if the entry links to one.
// The entry's own bits are not dropped yet. False for an invalid code.
static bool LookUp(const uint32_t* table, unsigned width, uint32_t* entry) {
    Need(width);
    uint32_t e = table[Peek(width)];
    if (e & ENTRY_LINK) {
        if (!Drop(width)) return false;
        Need(EntryCode(e));
        e = table[SubIndex(e, Peek(EntryCode(e)))];
    }
    *entry = e;
    return !(e & ENTRY_SPECIAL) || (e & ENTRY_END);
}

// A length's or distance's value near the input's edges: its code and
// extra bits together.
static bool TakeValue(uint32_t e, unsigned* value) {
    Need(EntryBits(e));
    *value = EntryValue(e) + (Peek(EntryBits(e)) >> EntryCode(e));
    return Drop(EntryBits(e));
}

// Decodes literals and length/distance pairs up to the end-of-block code.
// 0 at the end of the block, 1 on an invalid code or on data cut off.
static int DecodeSymbols(const uint32_t* literals, const uint32_t* distances) {
    ExtractJobRecord& job = ExtractJob;
    for (;;) {
        // The fast path while the input block has margin (it leaves the bit
        // buffer with fewer bits than its word; the exact path's Need tops
        // it up a byte at a time).
        if (job.inCount >= FAST_INPUT_MARGIN) {
            const int r = DecodeFast<FastWord>(literals, distances);
            if (r >= 0) return r;
        }

        // ---- Exact path: one symbol, every bit through Need, at the edges. ----
        SettleWindow();
        uint32_t e;
        if (!LookUp(literals, LITERAL_LOOKUP_BITS, &e)) return INFLATE_BAD_DATA;
        if (e & ENTRY_LITERAL) {
            DROP_OR_FAIL(EntryBits(e));
            PutByte(EntryLiteral(e));
            if (e & ENTRY_SECOND_LITERAL) PutByte(EntryLiteral(e >> 8));
            continue;
        }
        if (e & ENTRY_SPECIAL) {  // the end of block (LookUp refused the invalid)
            DROP_OR_FAIL(EntryBits(e));
            return INFLATE_OK;
        }
        unsigned length, distance;
        if (!TakeValue(e, &length)) return INFLATE_BAD_DATA;
        if (!LookUp(distances, DISTANCE_LOOKUP_BITS, &e) || (e & ENTRY_SPECIAL) || !TakeValue(e, &distance))
            return INFLATE_BAD_DATA;
        if (ReachesBeforeEntry(distance, job.windowPos)) return INFLATE_BAD_DATA;
        uint8_t* d = job.window + job.windowPos;
        const uint8_t* src = d - distance;
        for (unsigned i = 0; i < length; ++i) d[i] = src[i];  // front to back: short periods repeat
        job.windowPos += length;
    }
}

// ============================================================================
// Blocks
// ============================================================================

static int CopyStoredBlock() {
    ExtractJobRecord& job = ExtractJob;
    DROP_OR_FAIL(job.bitCount % 8);
    Need(16);
    const unsigned len = Peek(16);
    DROP_OR_FAIL(16);
    Need(16);
    if (len != (~Peek(16) & 0xFFFF)) return INFLATE_BAD_DATA;
    DROP_OR_FAIL(16);

    unsigned left = len;
    // Whole bytes still in the bit buffer come first.
    while (left && job.bitCount >= 8) {
        if (job.bitCount - job.phantomBits < 8) return INFLATE_BAD_DATA;  // cut off
        SettleWindow();
        PutByte(unsigned(job.bitBuffer & 0xFF));
        Drop(8);
        --left;
    }
    if (!left) return INFLATE_OK;
    // The buffer is empty now; its stale look-ahead bits must not survive the
    // bytes taken below without it.
    job.bitBuffer = 0;
    while (left) {
        SettleWindow();
        if (job.inCount == 0 && FillInput() == 0) return INFLATE_BAD_DATA;  // cut off
        unsigned k = left;
        if (k > job.inCount) k = job.inCount;
        if (k > WINDOW_FULL - job.windowPos) k = WINDOW_FULL - job.windowPos;
        memcpy(job.window + job.windowPos, job.inPtr, k);
        job.inPtr += k;
        job.inCount -= k;
        job.windowPos += k;
        left -= k;
    }
    return INFLATE_OK;
}

// The longest code among n lengths.
static unsigned LongestCode(const unsigned* lengths, unsigned n) {
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] > k) k = lengths[i];
    return k;
}

// Allocates a table of `entries`, builds the code into it and says what the
// decoder makes of the code. An incomplete code is taken where the caller
// expects one (the fixed distance code: thirty 5-bit codes leave two slots
// free) and as no code at all or one code of one bit, which is how a
// block with at most one distance sends its distance code; any other is
// damage.
static int BuildTable(uint32_t** table, unsigned entries, const unsigned* lengths, unsigned n,
                      unsigned s, const uint16_t* bases, const uint8_t* extras, unsigned width,
                      bool incompleteExpected) {
    *table = NewTable(entries);
    if (!*table) return INFLATE_NO_MEMORY;
    switch (BuildDecodeTable(lengths, n, s, bases, extras, *table, entries, width)) {
    case CODE_COMPLETE: return INFLATE_OK;
    case CODE_INCOMPLETE:
        return incompleteExpected || LongestCode(lengths, n) <= 1 ? INFLATE_OK : INFLATE_BAD_DATA;
    case CODE_OVERSUBSCRIBED: return INFLATE_BAD_CODE;
    default: return INFLATE_BAD_DATA;  // CODE_TABLE_FULL
    }
}

// Decodes a Huffman block's symbols with the two codes and releases the
// tables (on failure as well).
static int DecodeWithCodes(const unsigned* literalLengths, unsigned literalCodes,
                           const unsigned* distanceLengths, unsigned distanceCodes, bool fixed) {
    ExtractJobRecord& job = ExtractJob;
    int r =
        BuildTable(&job.literalSet, LITERAL_TABLE_ENTRIES, literalLengths, literalCodes,
                   FIRST_LENGTH_SYMBOL, LENGTH_BASES, LENGTH_EXTRAS, LITERAL_LOOKUP_BITS, false);
    if (r == INFLATE_OK)
        r = BuildTable(&job.distanceSet, DISTANCE_TABLE_ENTRIES, distanceLengths, distanceCodes, 0,
                       DISTANCE_BASES, DISTANCE_EXTRAS, DISTANCE_LOOKUP_BITS, fixed);
    if (r == INFLATE_OK)
        r = DecodeSymbols(job.literalSet, job.distanceSet) ? INFLATE_BAD_DATA : INFLATE_OK;
    ReleaseTable(&job.literalSet);
    ReleaseTable(&job.distanceSet);
    return r;
}

static int DecodeFixedBlock() {
    unsigned lengths[FIXED_LITERAL_CODES];
    unsigned i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < FIXED_LITERAL_CODES; ++i) lengths[i] = 8;
    unsigned distanceLengths[FIXED_DISTANCE_CODES];
    for (i = 0; i < FIXED_DISTANCE_CODES; ++i) distanceLengths[i] = 5;
    return DecodeWithCodes(lengths, FIXED_LITERAL_CODES, distanceLengths, FIXED_DISTANCE_CODES, true);
}

static int DecodeDynamicBlock() {
    ExtractJobRecord& job = ExtractJob;
    Need(5);
    const unsigned hlit = FIRST_LENGTH_SYMBOL + Peek(5);
    DROP_OR_FAIL(5);
    Need(5);
    const unsigned hdist = 1 + Peek(5);
    DROP_OR_FAIL(5);
    Need(4);
    const unsigned hclen = 4 + Peek(4);
    DROP_OR_FAIL(4);
    if (hlit > MAX_LITERAL_CODES || hdist > MAX_DISTANCE_CODES) return INFLATE_BAD_DATA;

    unsigned lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    for (unsigned i = 0; i < CODE_LENGTH_SYMBOLS; ++i) lengths[LENGTH_CODE_ORDER[i]] = 0;
    for (unsigned i = 0; i < hclen; ++i) {
        Need(3);
        lengths[LENGTH_CODE_ORDER[i]] = Peek(3);
        DROP_OR_FAIL(3);
    }
    int r = BuildTable(&job.lengthCodeSet, LENGTH_CODE_TABLE_ENTRIES, lengths, CODE_LENGTH_SYMBOLS,
                       CODE_LENGTH_SYMBOLS, nullptr, nullptr, LENGTH_CODE_BITS, false);

    // Literal/length and distance lengths form one sequence: a repeat may
    // run from the one into the other. A code without codes makes every
    // lookup invalid.
    const unsigned total = hlit + hdist;
    unsigned have = 0;
    unsigned previous = 0;
    while (r == INFLATE_OK && have < total) {
        r = INFLATE_BAD_DATA;
        uint32_t e;
        if (!LookUp(job.lengthCodeSet, LENGTH_CODE_BITS, &e) || !Drop(EntryBits(e))) break;
        const unsigned symbol = EntryLiteral(e);
        if (symbol < REPEAT_PREVIOUS) {
            lengths[have++] = symbol;
            previous = symbol;
        } else {
            const unsigned extraBits = symbol == REPEAT_PREVIOUS ? 2 : symbol == REPEAT_ZERO ? 3 : 7;
            const unsigned base = symbol == REPEAT_ZERO_LONG ? 11 : 3;
            Need(extraBits);
            const unsigned repeat = base + Peek(extraBits);
            if (!Drop(extraBits) || have + repeat > total) break;
            const unsigned fill = symbol == REPEAT_PREVIOUS ? previous : 0;
            for (unsigned i = 0; i < repeat; ++i) lengths[have++] = fill;
            previous = fill;
        }
        r = INFLATE_OK;
    }
    ReleaseTable(&job.lengthCodeSet);
    if (r != INFLATE_OK) return r;
    return DecodeWithCodes(lengths, hlit, lengths + hlit, hdist, false);
}

static int DecodeBlock(int* last) {
    Need(1);
    *last = int(Peek(1));
    DROP_OR_FAIL(1);
    Need(2);
    const unsigned type = Peek(2);
    DROP_OR_FAIL(2);
    switch (type) {
    case BLOCK_STORED: return CopyStoredBlock();
    case BLOCK_FIXED: return DecodeFixedBlock();
    case BLOCK_DYNAMIC: return DecodeDynamicBlock();
    default: return INFLATE_BAD_CODE;
    }
}

int Inflate() {
    ExtractJobRecord& job = ExtractJob;
    job.windowPos = WINDOW_HISTORY;
    job.windowLow = WINDOW_HISTORY;
    job.bitCount = 0;
    job.bitBuffer = 0;
    job.phantomBits = 0;
    int last = 0;
    do {
        const int r = DecodeBlock(&last);
        // A full decode area is flushed before anything else happens, on
        // failure too: the output keeps every whole 32 KiB decoded.
        SettleWindow();
        if (r != INFLATE_OK) return r;
    } while (!last);
    FlushWindow(job.windowPos - WINDOW_HISTORY);
    return INFLATE_OK;
}

uint32_t InflateUnusedInput() {
    const ExtractJobRecord& job = ExtractJob;
    // Bits of the byte that held the last code are not whole bytes; bits
    // loaded from past the data's end are no input at all.
    return job.bitCount > job.phantomBits ? (job.bitCount - job.phantomBits) / 8 : 0;
}
