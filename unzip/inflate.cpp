// The DEFLATE decoder (RFC 1951): Inflate turns one entry's compressed data,
// taken from NextInputByte, into bytes in the sliding window, which it hands
// to FlushWindow 32768 bytes at a time.
//
// Input timing is part of the engine's behaviour: a refill of the input
// buffer (a read of the archive and, with it, a progress report) happens
// exactly when a step needs a bit beyond the bytes already loaded. The
// decoder keeps that timing while working faster than one byte per request:
// while the current input block holds at least FAST_INPUT_MARGIN more bytes,
// its bit buffer is topped up a machine word at a time straight from inBuf.
// Bytes taken that way are bytes NextInputByte would have handed out without
// a refill; near the end of a block every request goes through
// NextInputByte. Either way only whole bytes are counted as taken, so
// bitCount / 8 is always the number of loaded bytes not yet used.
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
// stream bits; longer codes go on through sub-tables. The builder narrows
// a width to the set's longest code and widens it to its shortest. They are
// part of the input timing, not only of speed: the exact path asks for
// this many bits before each symbol (and for a sub-table's width when it
// gets there), so they decide when a refill falls due. Wider tables would
// take fewer sub-table steps but cost more to build per block (each table
// is filled entry by entry) and more heap.
constexpr unsigned LITERAL_LOOKUP_BITS = 9;   // literal/length codes of a dynamic block
constexpr unsigned DISTANCE_LOOKUP_BITS = 6;  // distance codes of a dynamic block
constexpr unsigned FIXED_LITERAL_BITS = 7;    // the fixed code: its 7-bit codes end on top
constexpr unsigned FIXED_DISTANCE_BITS = 5;   // the fixed code: all distance codes are 5 bits
constexpr unsigned LENGTH_CODE_BITS = 7;      // code-length codes are at most 7 bits: one table
// A stream can only send lengths 0..15; the builder's count arrays reach 16
// and it treats anything longer as no code.
constexpr unsigned MAX_CODE_LENGTH = 16;

static inline uint64_t LowMask(unsigned n) { return (uint64_t(1) << n) - 1; }

// Below this window position one pass of the fast loop (a run of at most six
// literals or pairs, 12 bytes, or one match of 258) cannot reach the
// window's end.
constexpr unsigned TIGHT_LIMIT = WINDOW_SIZE - 259;
// The fast path runs while the input block holds this many bytes: every
// top-up reads a whole word, so one pass of its loop needs the bytes it may
// take (up to four top-ups of 3 bytes, or two of 7) plus that word.
constexpr uint32_t FAST_INPUT_MARGIN = 16;

// ============================================================================
// Decode tables
// ============================================================================
//
// A table set is a top table of 2^m entries plus sub-tables for codes longer
// than m bits. Each table is one heap block of 2^j + 1 entries whose hidden
// first entry chains to the table allocated after it, so the set can be
// released by walking the chain from the top table, whatever its shape.

static DecodeEntry* NewTable(unsigned width, DecodeEntry** head, DecodeEntry** lastHidden) {
    const size_t entries = (size_t(1) << width) + 1;
    auto* block = static_cast<DecodeEntry*>(SysAlloc(entries * sizeof(DecodeEntry), false));
    if (!block) return nullptr;
    block[0].op = 0;
    block[0].bits = 0;
    block[0].next = nullptr;
    if (*lastHidden)
        (*lastHidden)->next = block + 1;
    else
        *head = block + 1;
    *lastHidden = block;
    return block + 1;
}

void FreeDecodeTables(DecodeEntry* set) {
    while (set) {
        DecodeEntry* hidden = set - 1;
        DecodeEntry* following = hidden->next;
        SysFree(hidden);
        set = following;
    }
}

static void ReleaseSet(DecodeEntry** set) {
    FreeDecodeTables(*set);
    *set = nullptr;
}

void ReleaseDecoderTables() {
    ReleaseSet(&ExtractJob.lengthCodeSet);
    ReleaseSet(&ExtractJob.literalSet);
    ReleaseSet(&ExtractJob.distanceSet);
}

int BuildDecodeTables(const unsigned* lengths, unsigned n, unsigned s, const uint16_t* bases,
                      const uint8_t* extras, DecodeEntry** set, unsigned* m) {
    *set = nullptr;

    // Codes per length. A set of all-zero lengths has no tables at all.
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned i = 0; i < n; ++i) count[lengths[i] <= MAX_CODE_LENGTH ? lengths[i] : 0]++;
    if (count[0] == n) {
        *m = 0;
        return INFLATE_OK;
    }
    unsigned kmin = 1, kmax = MAX_CODE_LENGTH;
    while (count[kmin] == 0) ++kmin;
    while (count[kmax] == 0) --kmax;
    unsigned width = *m;
    if (width < kmin) width = kmin;
    if (width > kmax) width = kmax;
    *m = width;

    // Fullness: y tracks the code space still free at each length. Going
    // negative means more codes than a prefix code can hold. Whatever is
    // free at kmax becomes filler codes, so that every table slot is filled.
    int y = 1 << kmin;
    for (unsigned k = kmin; k < kmax; ++k) {
        y -= int(count[k]);
        if (y < 0) return INFLATE_BAD_CODE;
        y <<= 1;
    }
    y -= int(count[kmax]);
    if (y < 0) return INFLATE_BAD_CODE;
    const unsigned fillers = unsigned(y);

    // Symbols by increasing length, equal lengths by increasing symbol: the
    // order in which canonical codes are handed out.
    uint16_t sorted[320];
    unsigned offset[MAX_CODE_LENGTH + 2] = {};
    for (unsigned k = 1; k <= MAX_CODE_LENGTH; ++k) offset[k + 1] = offset[k] + count[k];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] && lengths[i] <= MAX_CODE_LENGTH) sorted[offset[lengths[i]]++] = uint16_t(i);
    const unsigned realCodes = n - count[0];

    // Codes still to be placed per length, fillers included: the table-width
    // choice below looks ahead at them.
    unsigned remaining[MAX_CODE_LENGTH + 1];
    for (unsigned k = 0; k <= MAX_CODE_LENGTH; ++k) remaining[k] = count[k];
    remaining[kmax] += fillers;

    DecodeEntry* head = nullptr;
    DecodeEntry* lastHidden = nullptr;
    DecodeEntry* table[MAX_CODE_LENGTH + 1];  // current table at each level
    unsigned tableWidth[MAX_CODE_LENGTH + 1];
    unsigned prefix[MAX_CODE_LENGTH + 1];  // code bits below w when the level was opened
    int level = -1;
    int w = -int(width);  // stream bits consumed by the tables above the current one
    unsigned code = 0;    // next code, bit-reversed: its first stream bit in bit 0

    for (unsigned index = 0; index < realCodes + fillers; ++index) {
        const bool filler = index >= realCodes;
        const unsigned symbol = filler ? 0 : sorted[index];
        const unsigned k = filler ? kmax : lengths[symbol];

        // Open deeper tables until this code ends inside the current one.
        while (int(k) > w + int(width)) {
            w += int(width);
            ++level;
            // Width: a table that this code only passes through is m wide.
            // Otherwise start with what the code needs and widen while the
            // codes of the next lengths would leave slots of a wider table
            // free, never beyond m or the longest code. A table narrower
            // than m is therefore exactly filled by codes that end in it,
            // and only m-wide tables ever link to deeper ones.
            const unsigned limit = width < kmax - unsigned(w) ? width : kmax - unsigned(w);
            unsigned j = k - unsigned(w) > width ? width : k - unsigned(w);
            long free = (long(1) << j) - long(remaining[k]);
            while (free > 0 && j < limit) {
                ++j;
                if (j == limit) break;
                free <<= 1;
                if (long(remaining[unsigned(w) + j]) >= free) break;
                free -= long(remaining[unsigned(w) + j]);
            }
            DecodeEntry* t = NewTable(j, &head, &lastHidden);
            if (!t) {
                FreeDecodeTables(head);
                fputs("\n*** inflate out of memory *** ", stderr);
                return INFLATE_NO_MEMORY;
            }
            table[level] = t;
            tableWidth[level] = j;
            prefix[level] = code & unsigned(LowMask(unsigned(w)));
            if (level > 0) {
                // Link from the parent (always m wide) at the code's bits w-m..w-1.
                DecodeEntry& link =
                    table[level - 1][(code >> (unsigned(w) - width)) & LowMask(width)];
                link.op = uint8_t(OP_LINK_BASE + j);
                link.bits = uint8_t(width);
                link.next = t;
            }
        }

        DecodeEntry entry;
        entry.bits = uint8_t(k - unsigned(w));
        if (filler) {
            entry.op = OP_INVALID;
            entry.value = 0;
        } else if (symbol < s) {
            entry.op = symbol < END_OF_BLOCK ? OP_LITERAL : OP_END_OF_BLOCK;
            entry.value = uint16_t(symbol);
        } else {
            entry.op = extras[symbol - s];
            entry.value = bases[symbol - s];
        }
        // The entry fills every slot whose low k - w bits are this code's
        // bits w..k-1; the bits above are the look-ahead it does not use.
        const unsigned size = 1u << tableWidth[level];
        for (unsigned slot = code >> unsigned(w); slot < size; slot += 1u << (k - unsigned(w)))
            table[level][slot] = entry;
        --remaining[k];

        // Next canonical code: count up in reversed bit order, from bit k-1.
        unsigned bit = 1u << (k - 1);
        while (code & bit) bit >>= 1;
        code = bit ? (code & (bit - 1)) | bit : 0;
        // Leave the tables whose prefix the new code no longer shares.
        while (level > 0 && (code & unsigned(LowMask(unsigned(w)))) != prefix[level]) {
            --level;
            w -= int(width);
        }
    }

    *set = head;
    return (fillers > 0 && kmax != 1) ? INFLATE_BAD_DATA : INFLATE_OK;
}

// The second literal of a pair is read from the slot of the bits after the
// first code: its entry is right whatever bits lie beyond the table's
// width as long as its own code fits into the bits that are known. Slots
// before i may already hold pairs; their first literal is the one needed.
void PairLiterals(DecodeEntry* top, unsigned m) {
    if (!top) return;
    const unsigned size = 1u << m;
    for (unsigned i = 0; i < size; ++i) {
        DecodeEntry& e = top[i];
        if (e.op != OP_LITERAL) continue;
        const unsigned k1 = e.bits;
        const DecodeEntry& f = top[i >> k1];
        unsigned k2, second;
        if (f.op == OP_LITERAL) {
            k2 = f.bits;
            second = f.value;
        } else if (f.op > OP_INVALID) {
            k2 = f.op - OP_PAIR;
            second = f.value & 0xFFu;
        } else {
            continue;
        }
        if (k1 + k2 > m) continue;
        e.op = uint8_t(OP_PAIR + k1);
        e.bits = uint8_t(k1 + k2);
        e.value = uint16_t(e.value | second << 8);
    }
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

// A match may reach back only into this entry's own output (the window still
// holds the previous entry's bytes): before that, the stream is damaged.
static inline bool ReachesBeforeEntry(unsigned distance, unsigned pos) {
    return distance > pos && distance - pos > ExtractJob.entryOutput;
}

#define NEED_DROP_OR_FAIL(n)                   \
    do {                                       \
        if (!Drop(n)) return INFLATE_BAD_DATA; \
    } while (0)

// Copies length bytes inside the window (no wrap on either side) with the
// result of a front-to-back byte copy. gap is how far the source lies behind
// (sourceBehind) or ahead of the destination.
static inline void CopyWithin(uint8_t* d, const uint8_t* a, unsigned length, bool sourceBehind,
                              unsigned gap) {
    if (gap >= 8) {
        // Each 8-byte word reads only bytes that are final before it writes:
        // behind, they were written at least 8 bytes earlier; ahead, they are
        // not written at all before being read. The last word may overlap the
        // one before it and rewrite bytes with the same values.
        if (length > 16) {
            unsigned i = 0;
            for (; i + 8 <= length; i += 8) memcpy(d + i, a + i, 8);
            if (i < length) memcpy(d + length - 8, a + length - 8, 8);
        } else if (length >= 8) {
            memcpy(d, a, 8);
            memcpy(d + length - 8, a + length - 8, 8);
        } else if (length >= 4) {
            memcpy(d, a, 4);
            memcpy(d + length - 4, a + length - 4, 4);
        } else {
            for (unsigned i = 0; i < length; ++i) d[i] = a[i];
        }
    } else if (sourceBehind && gap == 1) {
        memset(d, *a, length);
    } else {
        // A short period repeats the last gap bytes; ahead, a forward byte
        // copy is a plain move.
        for (unsigned i = 0; i < length; ++i) d[i] = a[i];
    }
}

// Copies length (3..258) bytes from distance bytes behind d, with the result
// of a front-to-back byte copy; source and destination lie inside the
// window.
static inline void CopyBehind(uint8_t* d, unsigned distance, unsigned length) {
    const uint8_t* a = d - distance;
    if (distance >= 8) {
        // Every word reads bytes written at least 8 bytes earlier; the last
        // one ends exactly at the match's end, rewriting equal bytes. Not a
        // byte more may be written: the window bytes after the match are
        // still the oldest ones a later match may reach back to.
        if (length >= 8) {
            unsigned i = 0;
            do {
                memcpy(d + i, a + i, 8);
                i += 8;
            } while (i + 8 <= length);
            if (i < length) memcpy(d + length - 8, a + length - 8, 8);
        } else if (length >= 4) {
            memcpy(d, a, 4);
            memcpy(d + length - 4, a + length - 4, 4);
        } else {
            d[0] = a[0];
            d[1] = a[1];
            d[2] = a[2];
        }
        return;
    }
    if (distance == 1) {
        memset(d, *a, length);
        return;
    }
    // A short period: the first bytes by hand, then ever longer runs of
    // whole periods, each copied from bytes already final.
    unsigned done = distance < length ? distance : length;
    for (unsigned i = 0; i < done; ++i) d[i] = a[i];
    while (done < length) {
        const unsigned span = done - done % distance;  // whole periods written so far
        unsigned k = length - done < span ? length - done : span;
        memcpy(d + done, d + done - span, k);
        done += k;
    }
}

// Copies a match of length bytes from distance back, exactly as if one byte
// at a time from front to back, flushing each time the window fills. The
// copy goes in pieces that end where the source or the destination reaches
// the end of the window.
static void CopyMatch(unsigned* position, unsigned distance, unsigned length) {
    uint8_t* window = ExtractJob.window;
    unsigned pos = *position;
    unsigned src = (pos - distance) & (WINDOW_SIZE - 1);
    while (length) {
        unsigned piece = WINDOW_SIZE - (src > pos ? src : pos);
        if (piece > length) piece = length;
        if (src == pos)
            ;  // distance 32768: every byte is copied onto itself
        else if (src < pos)
            CopyWithin(window + pos, window + src, piece, true, pos - src);
        else
            CopyWithin(window + pos, window + src, piece, false, src - pos);
        pos += piece;
        src += piece;
        length -= piece;
        if (pos == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            pos = 0;
        }
        src &= WINDOW_SIZE - 1;
    }
    *position = pos;
}

// ============================================================================
// Huffman symbol decoding
// ============================================================================

// The fast path: decodes symbols while the current input block holds enough
// bytes that none of the symbol's bits can lie beyond it, taking them
// straight from inBuf into a bit buffer of the machine's word. Returns the
// block's result, or -1 when the input margin ran out (the exact path then
// takes over with the state left in the job).
//
// Word is 64 bits where registers are: one top-up gives 56 bits, enough for
// a run of top-table literals or a whole length/distance pair
// (15 + 5 + 15 + 13 = 48).
// On a 32-bit machine a 64-bit buffer costs register pairs and double
// shifts, so the buffer is 32 bits there: a top-up gives 24 bits, enough
// for one code with its extra bits, and a pair is topped up twice more.
template <typename Word>
static int DecodeFast(const DecodeEntry* literalSet, const DecodeEntry* distanceSet,
                      unsigned literalBits, unsigned distanceBits) {
    constexpr bool WIDE = sizeof(Word) >= 8;
    constexpr unsigned WORD_BITS = 8 * sizeof(Word);
    constexpr uint32_t INPUT_MARGIN = FAST_INPUT_MARGIN;
    ExtractJobRecord& job = ExtractJob;
    uint8_t* const window = job.window;
    const Word literalMask = Word((Word(1) << literalBits) - 1);
    const Word distanceMask = Word((Word(1) << distanceBits) - 1);
    Word bitBuffer = Word(job.bitBuffer);
    unsigned bitCount = job.bitCount;
    const uint8_t* inPtr = job.inPtr;
    // The loop runs while INPUT_MARGIN bytes are left (the caller makes
    // sure there are that many at the start); inCount follows from inPtr.
    const uint8_t* const inEnd = job.inPtr + job.inCount;
    const uint8_t* const inLimit = inEnd - INPUT_MARGIN;
    unsigned pos = job.windowPos;
    int result = -1;

    // Top up to WORD_BITS - 8 or more. Bits above bitCount already hold the
    // following stream bits or zeros, so OR-ing them again is safe; only
    // whole bytes are counted as taken.
    auto topUp = [&] {
        Word next;
        memcpy(&next, inPtr, sizeof next);  // the stream is little-endian, as is x86
        bitBuffer |= next << bitCount;
        const unsigned take = (WORD_BITS - 1 - bitCount) >> 3;
        inPtr += take;
        bitCount |= WORD_BITS - 8;  // the same as adding take whole bytes
    };
    auto consume = [&](unsigned n) {
        bitBuffer >>= n;
        bitCount -= n;
    };
    auto low = [&](unsigned n) { return unsigned(bitBuffer & Word((Word(1) << n) - 1)); };
    // Follows links to sub-tables; null on an invalid code.
    auto resolve = [&](const DecodeEntry* e) -> const DecodeEntry* {
        while (e->op > OP_LITERAL) {
            if (e->op == OP_INVALID) return nullptr;
            consume(e->bits);
            e = e->next + low(e->op - OP_LINK_BASE);
        }
        return e;
    };

    // Top-table literals one top-up surely holds (each takes at most the
    // table's width).
    const unsigned topRun = (WORD_BITS - 8) / literalBits;
    while (inPtr <= inLimit) {
        topUp();
        const DecodeEntry* e = literalSet + (bitBuffer & literalMask);
        if (pos <= TIGHT_LIMIT) {
            // Away from the window's end no flush can fall due: literals and
            // literal pairs of the top table go in a run, as many as one
            // top-up surely holds (each takes at most the table's 9 bits).
            for (unsigned step = 0;;) {
                if (e->op == OP_LITERAL) {
                    consume(e->bits);
                    window[pos++] = uint8_t(e->value);
                } else if (e->op > OP_INVALID) {
                    consume(e->bits);
                    window[pos] = uint8_t(e->value);
                    window[pos + 1] = uint8_t(e->value >> 8);
                    pos += 2;
                } else {
                    break;
                }
                if (++step == topRun) break;
                e = literalSet + (bitBuffer & literalMask);
            }
            if (e->op == OP_LITERAL || e->op > OP_INVALID)
                continue;  // the run's length was reached
            // The symbol after the run is already looked up; a second
            // top-up gives it the bits of a whole pair (the index bits stay
            // as they are: only bits above bitCount are added).
            topUp();
        }
        if (e->op > OP_INVALID) {
            // A pair near the window's end: only its first literal.
            consume(e->op - OP_PAIR);
            window[pos++] = uint8_t(e->value);
            if (pos == WINDOW_SIZE) {
                job.inPtr = const_cast<uint8_t*>(inPtr);
                job.inCount = uint32_t(inEnd - inPtr);
                FlushWindow(WINDOW_SIZE);
                pos = 0;
            }
            continue;
        }
        e = resolve(e);
        if (!e) {
            result = INFLATE_BAD_DATA;
            break;
        }
        consume(e->bits);
        if (e->op == OP_LITERAL) {
            window[pos++] = uint8_t(e->value);
            if (pos == WINDOW_SIZE) {
                job.inPtr = const_cast<uint8_t*>(inPtr);
                job.inCount = uint32_t(inEnd - inPtr);
                FlushWindow(WINDOW_SIZE);
                pos = 0;
            }
            continue;
        }
        if (e->op == OP_END_OF_BLOCK) {
            result = INFLATE_OK;
            break;
        }
        const unsigned length = e->value + low(e->op);
        consume(e->op);
        if (!distanceSet) {
            result = INFLATE_BAD_DATA;
            break;
        }
        if (!WIDE) topUp();
        e = resolve(distanceSet + (bitBuffer & distanceMask));
        if (!e) {
            result = INFLATE_BAD_DATA;
            break;
        }
        consume(e->bits);
        if (!WIDE) topUp();
        const unsigned distance = e->value + low(e->op);
        consume(e->op);

        if (pos <= TIGHT_LIMIT && distance <= pos) {
            // The common case: the source lies behind inside the window (so
            // within this entry's output) and the destination ends before
            // the window's end.
            CopyBehind(window + pos, distance, length);
            pos += length;
            continue;
        }
        if (ReachesBeforeEntry(distance, pos)) {
            result = INFLATE_BAD_DATA;
            break;
        }
        const unsigned src = (pos - distance) & (WINDOW_SIZE - 1);
        if (pos + length < WINDOW_SIZE && src + length <= WINDOW_SIZE && src != pos) {
            if (src < pos)
                CopyWithin(window + pos, window + src, length, true, pos - src);
            else
                CopyWithin(window + pos, window + src, length, false, src - pos);
            pos += length;
        } else {
            job.inPtr = const_cast<uint8_t*>(inPtr);
            job.inCount = uint32_t(inEnd - inPtr);
            CopyMatch(&pos, distance, length);
        }
    }
    job.bitBuffer = bitBuffer;
    job.bitCount = bitCount;
    job.inPtr = const_cast<uint8_t*>(inPtr);
    job.inCount = uint32_t(inEnd - inPtr);
    job.windowPos = pos;
    return result;
}

// The fast path's bit buffer: as wide as a pointer, 32 or 64 bits.
using FastWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;

// Decodes literals and length/distance pairs up to the end-of-block code.
// 0 at the end of the block, 1 on an invalid code or on data cut off.
static int DecodeSymbols(const DecodeEntry* literalSet, const DecodeEntry* distanceSet,
                         unsigned literalBits, unsigned distanceBits) {
    ExtractJobRecord& job = ExtractJob;
    uint8_t* const window = job.window;
    if (!literalSet) return INFLATE_BAD_DATA;  // a lookup in an empty set

    for (;;) {
        // The fast path while the input block has margin (it leaves the bit
        // buffer with fewer than 64 bits; the exact path's Need tops it up
        // a byte at a time).
        if (job.inCount >= FAST_INPUT_MARGIN) {
            const int r = DecodeFast<FastWord>(literalSet, distanceSet, literalBits, distanceBits);
            if (r >= 0) return r;
        }

        // ---- Exact path: every request through Need, at the block edges. ----
        Need(literalBits);
        const DecodeEntry* e = literalSet + Peek(literalBits);
        if (e->op > OP_INVALID) {
            // A literal pair: here only its first literal, so that every
            // lookup asks for its bits as one symbol at a time would.
            NEED_DROP_OR_FAIL(e->op - OP_PAIR);
            window[job.windowPos++] = uint8_t(e->value);
            if (job.windowPos == WINDOW_SIZE) {
                FlushWindow(WINDOW_SIZE);
                job.windowPos = 0;
            }
            continue;
        }
        while (e->op > OP_LITERAL) {
            if (e->op == OP_INVALID) return INFLATE_BAD_DATA;
            NEED_DROP_OR_FAIL(e->bits);
            const unsigned sub = e->op - OP_LINK_BASE;
            Need(sub);
            e = e->next + Peek(sub);
        }
        NEED_DROP_OR_FAIL(e->bits);
        if (e->op == OP_LITERAL) {
            window[job.windowPos++] = uint8_t(e->value);
            if (job.windowPos == WINDOW_SIZE) {
                FlushWindow(WINDOW_SIZE);
                job.windowPos = 0;
            }
            continue;
        }
        if (e->op == OP_END_OF_BLOCK) return INFLATE_OK;
        Need(e->op);
        const unsigned length = e->value + Peek(e->op);
        NEED_DROP_OR_FAIL(e->op);

        if (!distanceSet) return INFLATE_BAD_DATA;
        Need(distanceBits);
        e = distanceSet + Peek(distanceBits);
        while (e->op > OP_LITERAL) {
            if (e->op == OP_INVALID) return INFLATE_BAD_DATA;
            NEED_DROP_OR_FAIL(e->bits);
            const unsigned sub = e->op - OP_LINK_BASE;
            Need(sub);
            e = e->next + Peek(sub);
        }
        NEED_DROP_OR_FAIL(e->bits);
        Need(e->op);
        const unsigned distance = e->value + Peek(e->op);
        NEED_DROP_OR_FAIL(e->op);
        unsigned pos = job.windowPos;
        if (ReachesBeforeEntry(distance, pos)) return INFLATE_BAD_DATA;
        CopyMatch(&pos, distance, length);
        job.windowPos = pos;
    }
}

// ============================================================================
// Blocks
// ============================================================================

static int CopyStoredBlock() {
    ExtractJobRecord& job = ExtractJob;
    NEED_DROP_OR_FAIL(job.bitCount % 8);
    Need(16);
    const unsigned len = Peek(16);
    NEED_DROP_OR_FAIL(16);
    Need(16);
    if (len != (~Peek(16) & 0xFFFF)) return INFLATE_BAD_DATA;
    NEED_DROP_OR_FAIL(16);

    unsigned left = len;
    // Whole bytes still in the bit buffer come first.
    while (left && job.bitCount >= 8) {
        if (job.bitCount - job.phantomBits < 8) return INFLATE_BAD_DATA;  // cut off
        job.window[job.windowPos++] = uint8_t(job.bitBuffer);
        if (job.windowPos == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            job.windowPos = 0;
        }
        Drop(8);
        --left;
    }
    if (!left) return INFLATE_OK;
    // The buffer is empty now; its stale look-ahead bits must not survive the
    // bytes taken below without it.
    job.bitBuffer = 0;
    while (left) {
        if (job.inCount == 0 && FillInput() == 0) return INFLATE_BAD_DATA;  // cut off
        unsigned k = left;
        if (k > job.inCount) k = job.inCount;
        if (k > WINDOW_SIZE - job.windowPos) k = WINDOW_SIZE - job.windowPos;
        memcpy(job.window + job.windowPos, job.inPtr, k);
        job.inPtr += k;
        job.inCount -= k;
        job.windowPos += k;
        left -= k;
        if (job.windowPos == WINDOW_SIZE) {
            FlushWindow(WINDOW_SIZE);
            job.windowPos = 0;
        }
    }
    return INFLATE_OK;
}

static int DecodeFixedBlock() {
    ExtractJobRecord& job = ExtractJob;
    unsigned lengths[FIXED_LITERAL_CODES];
    unsigned i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < FIXED_LITERAL_CODES; ++i) lengths[i] = 8;
    unsigned literalBits = FIXED_LITERAL_BITS;
    int r = BuildDecodeTables(lengths, FIXED_LITERAL_CODES, FIRST_LENGTH_SYMBOL, LENGTH_BASES,
                              LENGTH_EXTRAS, &job.literalSet, &literalBits);
    if (r != INFLATE_OK) {
        ReleaseSet(&job.literalSet);
        return r;
    }
    for (i = 0; i < FIXED_DISTANCE_CODES; ++i) lengths[i] = 5;
    unsigned distanceBits = FIXED_DISTANCE_BITS;
    r = BuildDecodeTables(lengths, FIXED_DISTANCE_CODES, 0, DISTANCE_BASES, DISTANCE_EXTRAS,
                          &job.distanceSet, &distanceBits);
    // Thirty 5-bit codes leave two slots free: always "incomplete", accepted.
    if (r > INFLATE_BAD_DATA) {
        ReleaseSet(&job.literalSet);
        return r;
    }
    PairLiterals(job.literalSet, literalBits);
    r = DecodeSymbols(job.literalSet, job.distanceSet, literalBits, distanceBits);
    ReleaseSet(&job.literalSet);
    ReleaseSet(&job.distanceSet);
    return r ? INFLATE_BAD_DATA : INFLATE_OK;
}

static int DecodeDynamicBlock() {
    ExtractJobRecord& job = ExtractJob;
    Need(5);
    const unsigned hlit = FIRST_LENGTH_SYMBOL + Peek(5);
    NEED_DROP_OR_FAIL(5);
    Need(5);
    const unsigned hdist = 1 + Peek(5);
    NEED_DROP_OR_FAIL(5);
    Need(4);
    const unsigned hclen = 4 + Peek(4);
    NEED_DROP_OR_FAIL(4);
    if (hlit > MAX_LITERAL_CODES || hdist > MAX_DISTANCE_CODES) return INFLATE_BAD_DATA;

    unsigned lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    for (unsigned i = 0; i < CODE_LENGTH_SYMBOLS; ++i) lengths[LENGTH_CODE_ORDER[i]] = 0;
    for (unsigned i = 0; i < hclen; ++i) {
        Need(3);
        lengths[LENGTH_CODE_ORDER[i]] = Peek(3);
        NEED_DROP_OR_FAIL(3);
    }
    unsigned codeBits = LENGTH_CODE_BITS;
    int r = BuildDecodeTables(lengths, CODE_LENGTH_SYMBOLS, CODE_LENGTH_SYMBOLS, nullptr, nullptr,
                              &job.lengthCodeSet, &codeBits);
    if (r != INFLATE_OK) {
        ReleaseSet(&job.lengthCodeSet);
        return r;
    }

    // Literal/length and distance lengths form one sequence: a repeat may
    // run from the one into the other.
    const unsigned total = hlit + hdist;
    unsigned have = 0;
    unsigned previous = 0;
    while (have < total) {
        r = INFLATE_BAD_DATA;
        if (!job.lengthCodeSet) break;  // a lookup in an empty set
        Need(codeBits);
        const DecodeEntry& e = job.lengthCodeSet[Peek(codeBits)];
        if (e.op == OP_INVALID || !Drop(e.bits)) break;
        if (e.value < REPEAT_PREVIOUS) {
            lengths[have++] = e.value;
            previous = e.value;
        } else {
            const unsigned extraBits = e.value == REPEAT_PREVIOUS ? 2
                                       : e.value == REPEAT_ZERO   ? 3
                                                                  : 7;
            const unsigned base = e.value == REPEAT_ZERO_LONG ? 11 : 3;
            Need(extraBits);
            const unsigned repeat = base + Peek(extraBits);
            if (!Drop(extraBits) || have + repeat > total) break;
            const unsigned fill = e.value == REPEAT_PREVIOUS ? previous : 0;
            for (unsigned i = 0; i < repeat; ++i) lengths[have++] = fill;
            previous = fill;
        }
        r = INFLATE_OK;
    }
    if (r != INFLATE_OK) {
        ReleaseSet(&job.lengthCodeSet);
        return r;
    }
    ReleaseSet(&job.lengthCodeSet);

    unsigned literalBits = LITERAL_LOOKUP_BITS;
    r = BuildDecodeTables(lengths, hlit, FIRST_LENGTH_SYMBOL, LENGTH_BASES, LENGTH_EXTRAS,
                          &job.literalSet, &literalBits);
    if (r != INFLATE_OK) {
        ReleaseSet(&job.literalSet);
        return r;
    }
    unsigned distanceBits = DISTANCE_LOOKUP_BITS;
    r = BuildDecodeTables(lengths + hlit, hdist, 0, DISTANCE_BASES, DISTANCE_EXTRAS,
                          &job.distanceSet, &distanceBits);
    if (r != INFLATE_OK) {
        ReleaseSet(&job.distanceSet);
        ReleaseSet(&job.literalSet);
        return r;
    }
    PairLiterals(job.literalSet, literalBits);
    r = DecodeSymbols(job.literalSet, job.distanceSet, literalBits, distanceBits);
    ReleaseSet(&job.literalSet);
    ReleaseSet(&job.distanceSet);
    return r ? INFLATE_BAD_DATA : INFLATE_OK;
}

static int DecodeBlock(int* last) {
    Need(1);
    *last = int(Peek(1));
    NEED_DROP_OR_FAIL(1);
    Need(2);
    const unsigned type = Peek(2);
    NEED_DROP_OR_FAIL(2);
    switch (type) {
    case BLOCK_STORED: return CopyStoredBlock();
    case BLOCK_FIXED: return DecodeFixedBlock();
    case BLOCK_DYNAMIC: return DecodeDynamicBlock();
    default: return INFLATE_BAD_CODE;
    }
}

int Inflate() {
    ExtractJobRecord& job = ExtractJob;
    job.windowPos = 0;
    job.bitCount = 0;
    job.bitBuffer = 0;
    job.phantomBits = 0;
    job.entryOutput = 0;
    int last = 0;
    do {
        const int r = DecodeBlock(&last);
        if (r != INFLATE_OK) return r;
    } while (!last);
    FlushWindow(job.windowPos);
    return INFLATE_OK;
}

uint32_t InflateUnusedInput() {
    const ExtractJobRecord& job = ExtractJob;
    // Bits of the byte that held the last code are not whole bytes; bits
    // loaded from past the data's end are no input at all.
    return job.bitCount > job.phantomBits ? (job.bitCount - job.phantomBits) / 8 : 0;
}
