// The DEFLATE decoder: round trips against zlib over every level and
// strategy, hand-built streams for each result code and edge case, cut-off
// streams, input timing at refill edges, and the decode tables checked
// against independently computed canonical codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "tests/support/bits.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/engine_test.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/job.h"

namespace {

class Inflate : public EngineTest {
protected:
    // Inflate must give zlib's own output and leave no table behind.
    void ExpectRoundTrip(const std::string& data, const std::string& stream) {
        bool ok = false;
        ASSERT_EQ(RawInflateOracle(stream, &ok), data);
        ASSERT_TRUE(ok);
        const long blocks = HostOs.liveBlocks;
        InflateRun run = RunInflate(stream);
        EXPECT_EQ(run.result, 0);
        EXPECT_FALSE(run.abandoned);
        EXPECT_EQ(run.output.size(), data.size());
        EXPECT_TRUE(run.output == data);
        EXPECT_EQ(HostOs.liveBlocks, blocks);
    }
};

// ---- Canonical codes for hand-built dynamic blocks ------------------------------

// RFC 1951 3.2.2: codes (most significant bit first) from lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
    unsigned count[17] = {};
    for (unsigned l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

struct LengthItem {
    unsigned symbol;  // 0..18 of the code-length alphabet
    unsigned extra;   // repeat count bits for 16, 17, 18
};

// A complete code-length code: symbols 0..12 of length 4, 13..18 of length 5.
const std::vector<unsigned> CL_LENGTHS = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

void PutLengthItems(BitWriter& w, const std::vector<LengthItem>& items,
                    const std::vector<unsigned>& clLengths = CL_LENGTHS) {
    const std::vector<uint32_t> codes = CanonicalCodes(clLengths);
    for (const LengthItem& it : items) {
        w.PutCode(codes[it.symbol], clLengths[it.symbol]);
        if (it.symbol == 16) w.Put(it.extra, 2);
        if (it.symbol == 17) w.Put(it.extra, 3);
        if (it.symbol == 18) w.Put(it.extra, 7);
    }
}

void PutDynamicHeader(BitWriter& w, bool last, unsigned hlit, unsigned hdist,
                      const std::vector<unsigned>& clLengths = CL_LENGTHS) {
    static const unsigned ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put(last ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(hlit - 257, 5);
    w.Put(hdist - 1, 5);
    w.Put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) w.Put(clLengths[ORDER[i]], 3);
}

// Lengths written one symbol each (no repeats).
std::vector<LengthItem> Plain(const std::vector<unsigned>& lengths) {
    std::vector<LengthItem> items;
    for (unsigned l : lengths) items.push_back({l, 0});
    return items;
}

struct DynamicCode {
    std::vector<unsigned> lit;   // hlit lengths
    std::vector<unsigned> dist;  // hdist lengths
    std::vector<uint32_t> litCodes, distCodes;
};

DynamicCode MakeCode(std::vector<unsigned> lit, std::vector<unsigned> dist) {
    DynamicCode c{lit, dist, CanonicalCodes(lit), CanonicalCodes(dist)};
    return c;
}

void PutDynamicBlock(BitWriter& w, bool last, const DynamicCode& c) {
    PutDynamicHeader(w, last, unsigned(c.lit.size()), unsigned(c.dist.size()));
    std::vector<unsigned> all = c.lit;
    all.insert(all.end(), c.dist.begin(), c.dist.end());
    PutLengthItems(w, Plain(all));
}

void PutSymbol(BitWriter& w, const DynamicCode& c, unsigned symbol) {
    ASSERT_NE(c.lit[symbol], 0u) << symbol;
    w.PutCode(c.litCodes[symbol], c.lit[symbol]);
}

// Literals 'A'..'D', end of block, length symbol 257 (3) and one more
// (distance lengths given separately).
std::vector<unsigned> SmallLiteralLengths() {
    std::vector<unsigned> lit(258, 0);
    lit['A'] = 2;
    lit['B'] = 3;
    lit['C'] = 3;
    lit[256] = 2;
    lit[257] = 2;
    return lit;  // 1/4*3 + 1/8*2 = complete
}

// ---- Round trips ------------------------------------------------------------------

TEST_F(Inflate, RoundTripsEveryLevelAndStrategy) {
    const size_t SIZES[] = {0, 1, 258, 28672, 32767, 32768, 32769, 65536, 98304, 150001};
    for (size_t size : SIZES) {
        const std::string kinds[] = {RandomBytes(size, 11), TextLike(size, 12), Repetitive(size, 13)};
        for (int k = 0; k < 3; ++k) {
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(k) + " level " +
                             std::to_string(level));
                ExpectRoundTrip(kinds[k], RawDeflate(kinds[k], level));
            }
            const int STRATEGIES[] = {1 /*filtered*/, 2 /*huffman only*/, 3 /*rle*/, 4 /*fixed*/};
            for (int strategy : STRATEGIES) {
                SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(k) + " strategy " +
                             std::to_string(strategy));
                ExpectRoundTrip(kinds[k], RawDeflate(kinds[k], 6, strategy));
                ExpectRoundTrip(kinds[k], RawDeflate(kinds[k], 9, strategy));
            }
        }
    }
}

TEST_F(Inflate, RoundTripsSmallWindowsAndMemoryLevels) {
    const std::string data = TextLike(200000, 5) + Repetitive(70000, 6) + RandomBytes(20000, 7);
    for (int windowBits = 9; windowBits <= 15; ++windowBits)
        for (int memLevel : {1, 8, 9}) {
            SCOPED_TRACE(std::to_string(windowBits) + "/" + std::to_string(memLevel));
            ExpectRoundTrip(data, RawDeflate(data, 9, 0, windowBits, memLevel));
        }
}

TEST_F(Inflate, RoundTripsStoredAndHuffmanBlocksInOneStream) {
    // Stored blocks after Huffman blocks start at arbitrary bit positions,
    // and Huffman blocks resume after byte-aligned stored data.
    const std::string data = TextLike(300000, 21) + RandomBytes(70000, 22) + Repetitive(100000, 23);
    for (size_t step : {size_t(777), size_t(10000), size_t(40000)})
        ExpectRoundTrip(data, RawDeflateMixed(data, {0, 9, 1, 0, 4}, step));
}

TEST_F(Inflate, OutputOfExactWindowMultiples) {
    for (size_t windows : {1, 2, 3, 7}) {
        const std::string data = TextLike(windows * 32768, uint32_t(windows));
        SCOPED_TRACE(windows);
        ExpectRoundTrip(data, RawDeflate(data, 6));
        ExpectRoundTrip(data, RawDeflate(data, 0));
    }
    // 32768 bytes leave the window as one full window and an empty final
    // flush: one full output buffer write and the 4096-byte rest.
    const std::string data = RandomBytes(32768, 3);
    InflateRun run = RunInflate(RawDeflate(data, 9));
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.output == data);
    EXPECT_EQ(run.writes, 2);
}

// ---- Hand-built streams: one per result code and edge case ---------------------

// A length/distance pair as fixed-Huffman symbols with their extra bits.
void PutFixedMatch(BitWriter& w, unsigned length, unsigned distance) {
    unsigned s = 0;
    while (s + 1 < 29 && LENGTH_BASES[s + 1] <= length) ++s;
    PutFixedLiteral(w, 257 + s);
    w.Put(length - LENGTH_BASES[s], LENGTH_EXTRAS[s]);
    unsigned d = 0;
    while (d + 1 < 30 && DISTANCE_BASES[d + 1] <= distance) ++d;
    PutFixedDistance(w, d);
    w.Put(distance - DISTANCE_BASES[d], DISTANCE_EXTRAS[d]);
}

TEST_F(Inflate, MatchesWriteOnlyTheirOwnBytes) {
    // Every short length at short and long distances, each match followed
    // by one reaching back the whole window: the bytes a word copy writes
    // past a match's end must never reach the output or the history.
    std::string out = RandomBytes(33000, 9);
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 2);
    w.AlignToByte();
    w.Put(33000, 16);
    w.Put(0xFFFF ^ 33000, 16);
    w.PutBytes(out);
    w.Put(1, 1);
    w.Put(1, 2);  // the last block: fixed Huffman
    auto match = [&](unsigned length, unsigned distance) {
        PutFixedMatch(w, length, distance);
        for (unsigned i = 0; i < length; ++i) out += out[out.size() - distance];
    };
    for (unsigned length = 3; length <= 40; ++length)
        for (unsigned distance : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 300u, 32768u - 40u}) {
            match(length, distance);
            match(11, 32768);
        }
    match(258, 1);
    match(258, 32768);
    PutFixedLiteral(w, 256);
    ExpectRoundTrip(out, w.Finish());
}

// Stored blocks of the given bytes (any length), not the last block.
void PutStored(BitWriter& w, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 65535) {
        const std::string part = data.substr(at, 65535);
        w.Put(0, 1);
        w.Put(0, 2);
        w.AlignToByte();
        w.Put(unsigned(part.size()), 16);
        w.Put(0xFFFF ^ unsigned(part.size()), 16);
        w.PutBytes(part);
    }
}

TEST_F(Inflate, MatchesAroundTheMoveOfTheDecodeArea) {
    // The decoder writes ahead of its output and moves every 32 KiB: a
    // match that ends just before, at or just after a 32 KiB mark, from
    // near and far, then matches that reach back the whole 32 KiB across
    // the move. With a tail of literals the symbols decode in the fast
    // path; without one, at the end of the input, in the exact path.
    for (size_t mark : {size_t(32768), size_t(65536)})
        for (unsigned length : {3u, 16u, 17u, 258u})
            for (int shift : {-17, -16, -1, 0, 1, 15})
                for (unsigned distance : {1u, 7u, 8u, 300u})
                    for (unsigned tail : {0u, 40u}) {
                        SCOPED_TRACE("mark " + std::to_string(mark) + " length " + std::to_string(length) +
                                     " shift " + std::to_string(shift) + " distance " +
                                     std::to_string(distance) + " tail " + std::to_string(tail));
                        std::string out = RandomBytes(mark - length + size_t(shift), length + unsigned(shift));
                        BitWriter w;
                        PutStored(w, out);
                        w.Put(1, 1);
                        w.Put(1, 2);
                        auto match = [&](unsigned l, unsigned d) {
                            PutFixedMatch(w, l, d);
                            for (unsigned i = 0; i < l; ++i) out += out[out.size() - d];
                        };
                        // As far back as the window goes.
                        auto far = [&](unsigned l) { match(l, unsigned(std::min<size_t>(32768, out.size()))); };
                        match(length, distance);
                        far(258);
                        far(40);
                        match(40, 32767);
                        far(3);
                        for (unsigned i = 0; i < tail; ++i) {
                            PutFixedLiteral(w, 'a' + i % 26);
                            out += char('a' + i % 26);
                        }
                        PutFixedLiteral(w, 256);
                        ExpectRoundTrip(out, w.Finish());
                    }
}

TEST_F(Inflate, DamageKeepsTheWhole32KiBDecodedBeforeIt) {
    // What reaches the output before a decoding failure is every whole
    // 32 KiB decoded, however far the decoder had written beyond them.
    struct Case {
        size_t before;    // output decoded in front of the damage
        size_t written;   // what reaches the output
    };
    const Case cases[] = {{32767, 0}, {32768, 32768}, {32769, 32768}, {32768 + 250, 32768}, {65535, 32768},
                          {65536, 65536}};
    for (const Case& c : cases)
        for (bool fast : {false, true}) {
            SCOPED_TRACE(std::to_string(c.before) + (fast ? " fast" : " exact"));
            // Bytes up to 10 short of the mark stored, then a match of 10 and
            // literals to `before`, then a literal/length symbol no stream may send.
            const size_t stored = c.before >= 10 + 20 ? c.before - 10 - 20 : 0;
            std::string out = RandomBytes(stored, 77);
            BitWriter w;
            PutStored(w, out);
            w.Put(1, 1);
            w.Put(1, 2);
            PutFixedMatch(w, 10, 1);
            out += std::string(10, out.back());
            while (out.size() < c.before) {
                PutFixedLiteral(w, 'k');
                out += 'k';
            }
            PutFixedLiteral(w, 286);
            if (fast)
                for (int i = 0; i < 40; ++i) PutFixedLiteral(w, 'z');  // margin behind it
            InflateRun run = RunInflate(w.Finish());
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.output.size(), c.written);
            EXPECT_TRUE(out.compare(0, run.output.size(), run.output) == 0);
        }
}

TEST_F(Inflate, FinalEmptyStoredBlockGivesNoOutput) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(0, 2);
    w.AlignToByte();
    w.Put(0, 16);
    w.Put(0xFFFF, 16);
    InflateRun run = RunInflate(w.Finish());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.writes, 0);
}

TEST_F(Inflate, StoredBlocksTakeBufferedBytesFirst) {
    // A fixed block leaves bits in the buffer; the stored block that
    // follows must drop the partial byte and read on from the next one.
    BitWriter w;
    w.Put(0, 1);
    w.Put(1, 2);
    PutFixedLiteral(w, 'x');
    PutFixedLiteral(w, 256);
    w.Put(1, 1);
    w.Put(0, 2);
    w.AlignToByte();
    w.Put(5, 16);
    w.Put(0xFFFA, 16);
    w.PutBytes("hello");
    InflateRun run = RunInflate(w.Finish());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "xhello");
}

struct BadStream {
    const char* name;
    std::string stream;
    int result;
    std::string output;  // what reached the output before the failure
};

std::vector<BadStream> BadStreams() {
    std::vector<BadStream> cases;
    // A distance before the entry's first byte would copy what the window
    // still holds of the entry before: damaged. Short streams take the
    // exact path, longer ones the fast path.
    for (unsigned tail : {0u, 40u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'q');
        PutFixedLiteral(w, 257);
        PutFixedDistance(w, 1);  // distance 2, one byte written so far
        for (unsigned i = 0; i < tail; ++i) PutFixedLiteral(w, 'z');
        PutFixedLiteral(w, 256);
        cases.push_back(
            {tail ? "distance before the start (fast path)" : "distance before the start", w.Finish(), 1, ""});
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(0, 2);
        w.AlignToByte();
        w.Put(5, 16);
        w.Put(5, 16);
        w.PutBytes("abcde");
        cases.push_back({"stored length check fails", w.Finish(), 1, ""});
    }
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(3, 2);
        w.PutBytes("zzzz");
        cases.push_back({"block type 3", w.Finish(), 2, ""});
    }
    for (unsigned symbol : {286u, 287u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'A');
        PutFixedLiteral(w, symbol);
        PutFixedDistance(w, 0);
        PutFixedLiteral(w, 256);
        cases.push_back({symbol == 286 ? "fixed symbol 286" : "fixed symbol 287", w.Finish(), 1, ""});
    }
    for (unsigned symbol : {30u, 31u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'A');
        PutFixedLiteral(w, 257);
        PutFixedDistance(w, symbol);
        PutFixedLiteral(w, 256);
        cases.push_back({symbol == 30 ? "fixed distance 30" : "fixed distance 31", w.Finish(), 1, ""});
        // The same with a whole valid stream after it: refused for the code
        // itself, not because the data ran out.
        BitWriter v;
        v.Put(1, 1);
        v.Put(1, 2);
        for (int i = 0; i < 1000; ++i) PutFixedLiteral(v, 'A');
        PutFixedLiteral(v, 257);
        PutFixedDistance(v, symbol);
        for (int i = 0; i < 200; ++i) PutFixedLiteral(v, 'B');
        PutFixedLiteral(v, 256);
        v.PutBytes(std::string(64, '\0'));
        cases.push_back({symbol == 30 ? "fixed distance 30, data after it" : "fixed distance 31, data after it",
                         v.Finish(), 1, ""});
    }
    for (unsigned hlit : {287u, 288u}) {
        BitWriter w;
        PutDynamicHeader(w, true, hlit, 1);
        w.PutBytes(std::string(60, '\0'));
        cases.push_back({hlit == 287 ? "HLIT 287" : "HLIT 288", w.Finish(), 1, ""});
    }
    for (unsigned hdist : {31u, 32u}) {
        BitWriter w;
        PutDynamicHeader(w, true, 257, hdist);
        w.PutBytes(std::string(60, '\0'));
        cases.push_back({hdist == 31 ? "HDIST 31" : "HDIST 32", w.Finish(), 1, ""});
    }
    {
        // 258 + 1 lengths; a zero run of 138 at 200 would reach 338.
        BitWriter w;
        PutDynamicHeader(w, true, 258, 1);
        std::vector<LengthItem> items;
        for (int i = 0; i < 200; ++i) items.push_back({0, 0});
        items.push_back({18, 127});
        PutLengthItems(w, items);
        w.PutBytes(std::string(8, '\0'));
        cases.push_back({"repeat past the declared lengths", w.Finish(), 1, ""});
    }
    {
        // Literal 'A' and end of block of length 1 each... plus a distance
        // code that is a single code of length 2: incomplete.
        std::vector<unsigned> lit = SmallLiteralLengths();
        DynamicCode c = MakeCode(lit, {2});
        BitWriter w;
        PutDynamicBlock(w, true, c);
        PutSymbol(w, c, 'A');
        PutSymbol(w, c, 256);
        cases.push_back({"single distance code of length 2", w.Finish(), 1, ""});
    }
    {
        std::vector<unsigned> lit(257, 0);
        lit['A'] = 1;
        lit['B'] = 1;
        lit[256] = 1;
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1);
        std::vector<unsigned> all = lit;
        all.push_back(1);
        PutLengthItems(w, Plain(all));
        w.PutBytes(std::string(4, '\0'));
        cases.push_back({"over-subscribed literal code", w.Finish(), 2, ""});
    }
    {
        // Every code-length symbol of length 1: 19 codes in a space of 2.
        std::vector<unsigned> cl(19, 1);
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1, cl);
        w.PutBytes(std::string(40, '\0'));
        cases.push_back({"over-subscribed code-length code", w.Finish(), 2, ""});
    }
    {
        // Code-length code with only two codes of length 2: incomplete.
        std::vector<unsigned> cl(19, 0);
        cl[0] = 2;
        cl[1] = 2;
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1, cl);
        w.PutBytes(std::string(80, '\0'));
        cases.push_back({"incomplete code-length code", w.Finish(), 1, ""});
    }
    {
        std::vector<unsigned> lit(257, 0);
        lit['A'] = 2;
        lit[256] = 2;
        DynamicCode c = MakeCode(lit, {1});
        BitWriter w;
        PutDynamicBlock(w, true, c);
        PutSymbol(w, c, 'A');
        PutSymbol(w, c, 256);
        cases.push_back({"incomplete literal code", w.Finish(), 1, ""});
    }
    {
        // Distance lengths all zero: literals decode, the first pair fails.
        std::vector<unsigned> lit = SmallLiteralLengths();
        DynamicCode c = MakeCode(lit, {0});
        BitWriter w;
        PutDynamicBlock(w, true, c);
        PutSymbol(w, c, 'A');
        PutSymbol(w, c, 'B');
        PutSymbol(w, c, 257);
        w.Put(0, 1);
        PutSymbol(w, c, 256);
        cases.push_back({"pair without distance codes", w.Finish(), 1, ""});
    }
    {
        // Every literal/length length zero: the first symbol is invalid.
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1);
        const std::vector<LengthItem> items = {{18, 127}, {18, 108}, {1, 0}};  // 138 + 119 zeros, one distance
        PutLengthItems(w, items);
        w.PutBytes(std::string(4, '\0'));
        cases.push_back({"empty literal code", w.Finish(), 1, ""});
    }
    return cases;
}

TEST_F(Inflate, EachMalformedStreamGivesItsResult) {
    for (const BadStream& c : BadStreams()) {
        SCOPED_TRACE(c.name);
        const long blocks = HostOs.liveBlocks;
        InflateRun run = RunInflate(c.stream);
        EXPECT_EQ(run.result, c.result);
        EXPECT_FALSE(run.abandoned);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(HostOs.liveBlocks, blocks) << "tables left behind";
    }
}

TEST_F(Inflate, AcceptedOddCodes) {
    struct Case {
        const char* name;
        std::string stream;
        std::string output;
    };
    std::vector<Case> cases;
    {
        // A single distance code of length 1 is accepted and usable.
        DynamicCode c = MakeCode(SmallLiteralLengths(), {1});
        BitWriter w;
        PutDynamicBlock(w, true, c);
        PutSymbol(w, c, 'A');
        PutSymbol(w, c, 'B');
        PutSymbol(w, c, 257);  // length 3
        w.PutCode(0, 1);       // distance symbol 0: distance 1
        PutSymbol(w, c, 256);
        cases.push_back({"single distance code of length 1", w.Finish(), "ABBBB"});
    }
    {
        // Distance lengths all zero and no pair: fine.
        DynamicCode c = MakeCode(SmallLiteralLengths(), {0});
        BitWriter w;
        PutDynamicBlock(w, true, c);
        PutSymbol(w, c, 'C');
        PutSymbol(w, c, 'A');
        PutSymbol(w, c, 256);
        cases.push_back({"no distance codes, no pairs", w.Finish(), "CA"});
    }
    {
        // A repeat code 16 as the very first length repeats length 0, and
        // a zero run crosses from the literal lengths into the distances.
        std::vector<unsigned> lit(260, 0);
        lit['A'] = 2;
        lit['B'] = 2;
        lit[256] = 2;
        lit[257] = 2;
        std::vector<unsigned> dist = {0, 0, 0, 1};  // one code: distance symbol 3 (distance 4)
        DynamicCode c = MakeCode(lit, dist);
        std::vector<LengthItem> items = {{16, 0}};  // symbols 0..2: length 0
        for (int i = 3; i < 'A'; ++i) items.push_back({0, 0});
        items.push_back({2, 0});     // 'A'
        items.push_back({2, 0});     // 'B'
        items.push_back({18, 127});  // 67..204
        items.push_back({18, 40});   // 205..255
        items.push_back({2, 0});     // 256
        items.push_back({2, 0});     // 257
        items.push_back({17, 2});    // 258, 259 and distances 0..2: five zeros across the seam
        items.push_back({1, 0});     // distance symbol 3 (distance 4, no extra bits)
        BitWriter w;
        PutDynamicHeader(w, true, 260, 4);
        PutLengthItems(w, items);
        for (unsigned symbol : {65u, 66u, 65u, 66u, 257u}) PutSymbol(w, c, symbol);
        w.PutCode(c.distCodes[3], 1);
        PutSymbol(w, c, 256);
        cases.push_back({"repeat first and across the seam", w.Finish(), "ABABABA"});
    }
    {
        // A match of 258 at distance 1 repeats one byte 258 times.
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'x');
        PutFixedLiteral(w, 285);
        PutFixedDistance(w, 0);
        PutFixedLiteral(w, 256);
        cases.push_back({"258 at distance 1", w.Finish(), std::string(259, 'x')});
    }
    {
        // A distance that reaches exactly the entry's first byte is fine.
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'a');
        PutFixedLiteral(w, 'b');
        PutFixedLiteral(w, 257);
        PutFixedDistance(w, 1);  // distance 2
        PutFixedLiteral(w, 256);
        cases.push_back({"distance to the first byte", w.Finish(), "ababa"});
    }
    {
        // Bits after the last block's end code are ignored, to the end of
        // the entry's data.
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'o');
        PutFixedLiteral(w, 'k');
        PutFixedLiteral(w, 256);
        w.Put(0x5, 3);  // junk in the last byte's padding
        cases.push_back({"junk after the last block", w.Finish() + RandomBytes(50, 1), "ok"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InflateRun run = RunInflate(c.stream);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST_F(Inflate, LookAheadPastTheEndIsAllowed) {
    // The end-of-block code is 2 bits long but the lookup asks for 3: when
    // it sits in the last bits of the data, the look-ahead bits lie past the
    // end, which a valid stream is allowed.
    DynamicCode c = MakeCode(SmallLiteralLengths(), {1});
    bool found = false;
    for (int extra = 0; extra < 8 && !found; ++extra) {
        BitWriter w;
        PutDynamicBlock(w, true, c);
        for (int i = 0; i < extra; ++i) PutSymbol(w, c, 'A');
        const size_t endAt = w.bytes.size() * 8 + w.count;
        PutSymbol(w, c, 256);
        const std::string stream = w.Finish();
        if (endAt + 3 <= stream.size() * 8) continue;
        found = true;
        InflateRun run = RunInflate(stream);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, std::string(size_t(extra), 'A'));
    }
    EXPECT_TRUE(found);
}

// ---- Cut-off streams --------------------------------------------------------------

TEST_F(Inflate, CutOffStreamsStopWithResultOne) {
    // A stream that ends before its last block must stop, not decode stale
    // bits without end. A cut that leaves every needed bit gives the full
    // output; any other gives 1 and never more output than the full one.
    const std::string data = TextLike(100000, 31) + RandomBytes(3000, 32);
    const std::string streams[] = {RawDeflate(data, 9), RawDeflate(data, 1, 4), RawDeflate(data, 0),
                                   RawDeflateMixed(data, {0, 6}, 20000)};
    for (const std::string& stream : streams) {
        std::vector<size_t> cuts;
        for (size_t cut = 0; cut < 64 && cut < stream.size(); ++cut) cuts.push_back(cut);
        for (size_t cut = 64; cut < stream.size(); cut += 997) cuts.push_back(cut);
        for (size_t back = 1; back <= 8; ++back) cuts.push_back(stream.size() - back);
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(stream.size()));
            InflateRun run = RunInflate(stream.substr(0, cut));
            if (run.result == 0) {
                EXPECT_TRUE(run.output == data);
            } else {
                EXPECT_EQ(run.result, 1);
                EXPECT_LE(run.output.size(), data.size());
                EXPECT_TRUE(data.compare(0, run.output.size(), run.output) == 0);
            }
        }
    }
}

TEST_F(Inflate, CutInsideAStoredBlockStops) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(0, 2);
    w.AlignToByte();
    w.Put(40000, 16);
    w.Put(0xFFFF ^ 40000, 16);
    w.PutBytes(RandomBytes(35000, 4));  // 5000 bytes short
    InflateRun run = RunInflate(w.Finish());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output.size(), 32768u);  // the full window that was flushed
}

// ---- Input timing -----------------------------------------------------------------

TEST_F(Inflate, InputEndsWithTheEntrysDataAndWhatIsLeftIsHandedBack) {
    // Whatever follows the stream inside the entry's declared data may be
    // loaded but is handed back: loaded less unused is the stream's own
    // length to the byte. Beyond the declared data nothing is read at all.
    const std::string data = TextLike(200000, 41) + RandomBytes(40000, 42);
    for (int level : {0, 1, 6, 9}) {
        const std::string stream = RawDeflate(data, level);
        for (size_t tail : {size_t(0), size_t(1), size_t(7), size_t(100), size_t(BUFFER_USED) + 5}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", tail " + std::to_string(tail));
            const std::string file = stream + RandomBytes(tail + 50000, 2);
            InflateRun inside = RunInflate(file, uint32_t(stream.size() + tail));
            EXPECT_EQ(inside.result, 0);
            EXPECT_TRUE(inside.output == data);
            EXPECT_LE(inside.loaded, stream.size() + tail);
            EXPECT_EQ(inside.loaded - inside.unused, stream.size());
        }
        InflateRun exact = RunInflate(stream + RandomBytes(1000, 3), uint32_t(stream.size()));
        EXPECT_EQ(exact.result, 0);
        EXPECT_EQ(exact.loaded, stream.size());
        EXPECT_EQ(exact.unused, 0u);
    }
}

// ---- Memory -----------------------------------------------------------------------

TEST_F(Inflate, OutOfMemoryWhileBuildingTables) {
    const std::string data = TextLike(5000, 51);
    const std::string streams[] = {RawDeflate(data, 6, 4), RawDeflate(data, 9)};
    for (const std::string& stream : streams) {
        // A Huffman block's tables are its first allocations: the fixed
        // code's two, the dynamic code's three (the code-length code's first).
        const long tables = &stream == &streams[0] ? 2 : 3;
        for (long nth = 1; nth <= tables; ++nth) {
            SCOPED_TRACE(nth);
            const long blocks = HostOs.liveBlocks;
            // RunInflate allocates its three buffers first.
            HostFailCall(HOST_OP_ALLOC, 3 + nth);
            ::testing::internal::CaptureStderr();
            InflateRun run = RunInflate(stream);
            const std::string err = ::testing::internal::GetCapturedStderr();
            HostOs.faults[HOST_OP_ALLOC] = HostFault{};
            EXPECT_EQ(run.result, 3);
            EXPECT_EQ(err, "\n*** inflate out of memory *** ");
            EXPECT_EQ(HostOs.liveBlocks, blocks);
        }
    }
}

// ---- Decode tables ------------------------------------------------------------------

// Looks reversed code bits up through a table; returns the entry and the
// code bits consumed up to and including it (a length's extra bits not).
uint32_t Lookup(const uint32_t* table, unsigned m, uint32_t bits, unsigned* used) {
    uint32_t e = table[bits & ((1u << m) - 1)];
    *used = 0;
    if (e & ENTRY_LINK) {
        EXPECT_EQ(e & ENTRY_BITS_MASK, m);
        *used = m;
        bits >>= m;
        e = table[(e >> ENTRY_VALUE_SHIFT) + (bits & ((1u << ((e >> ENTRY_CODE_SHIFT) & 0xF)) - 1))];
        EXPECT_FALSE(e & ENTRY_LINK);
    }
    const bool lengthCode = !(e & ENTRY_LITERAL) && !(e & ENTRY_SPECIAL);
    *used += lengthCode ? (e >> ENTRY_CODE_SHIFT) & 0xF : e & ENTRY_BITS_MASK;
    return e;
}

bool IsInvalid(uint32_t e) { return (e & (ENTRY_LITERAL | ENTRY_SPECIAL | ENTRY_END)) == ENTRY_SPECIAL; }
bool IsEnd(uint32_t e) { return !(e & ENTRY_LITERAL) && (e & (ENTRY_SPECIAL | ENTRY_LINK | ENTRY_END)) == (ENTRY_SPECIAL | ENTRY_END); }

uint32_t Reverse(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

TEST_F(Inflate, DecodeTablesMatchCanonicalCodes) {
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int complete = 0, incomplete = 0, over = 0, pairs = 0;
    std::vector<uint32_t> table(1u << 16);
    for (int round = 0; round < 3000; ++round) {
        const unsigned n = 2 + next() % 287;
        const unsigned maxLength = 1 + next() % 15;
        std::vector<unsigned> lengths(n, 0);
        // Mostly sensible lengths: from a random Kraft-respecting fill.
        double kraft = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (next() % 4 == 0) continue;
            unsigned l = 1 + next() % maxLength;
            if (round % 3 != 0) {
                while (l < 15 && kraft + 1.0 / (1u << l) > 1.0) ++l;
                if (kraft + 1.0 / (1u << l) > 1.0) continue;
            }
            lengths[i] = l;
            kraft += 1.0 / (1u << l);
        }
        unsigned kmax = 0;
        for (unsigned l : lengths) kmax = std::max(kmax, l);
        const unsigned s = std::min(n, 257u);
        const unsigned m = 1 + next() % 10;
        const int r = BuildDecodeTable(lengths.data(), n, s, LENGTH_BASES, LENGTH_EXTRAS, table.data(),
                                       unsigned(table.size()), m);
        SCOPED_TRACE("round " + std::to_string(round));
        uint64_t used = 0;  // Kraft in integers at 2^15
        for (unsigned l : lengths)
            if (l) used += uint64_t(1) << (15 - l);
        if (used > (uint64_t(1) << 15)) {
            EXPECT_EQ(r, CODE_OVERSUBSCRIBED);
            ++over;
            continue;
        }
        const bool isComplete = used == (uint64_t(1) << 15);
        EXPECT_EQ(r, isComplete ? CODE_COMPLETE : CODE_INCOMPLETE);
        if (kmax == 0) {
            unsigned consumed = 0;
            EXPECT_TRUE(IsInvalid(Lookup(table.data(), m, next(), &consumed)));
            continue;
        }
        isComplete ? ++complete : ++incomplete;
        // The production widths fit the production tables.
        if (m == 10 || (m == 8 && n <= 30)) {
            std::vector<uint32_t> bounded(m == 10 ? LITERAL_TABLE_ENTRIES : DISTANCE_TABLE_ENTRIES);
            EXPECT_EQ(BuildDecodeTable(lengths.data(), n, s, LENGTH_BASES, LENGTH_EXTRAS, bounded.data(),
                                       unsigned(bounded.size()), m),
                      r);
        }
        // The reference: symbol by (length, reversed code).
        const std::vector<uint32_t> codes = CanonicalCodes(lengths);
        std::vector<std::vector<int>> bySymbolCode(16);
        for (unsigned k = 1; k <= kmax; ++k) bySymbolCode[k].assign(size_t(1) << k, -1);
        for (unsigned sym = 0; sym < n; ++sym)
            if (lengths[sym]) bySymbolCode[lengths[sym]][Reverse(codes[sym], lengths[sym])] = int(sym);
        auto reference = [&](uint32_t bits, unsigned* k) {
            for (*k = 1; *k <= kmax; ++*k) {
                const int sym = bySymbolCode[*k][bits & ((1u << *k) - 1)];
                if (sym >= 0) return sym;
            }
            return -1;
        };
        for (unsigned sym = 0; sym < n; ++sym) {
            if (!lengths[sym]) continue;
            const uint32_t reversed = Reverse(codes[sym], lengths[sym]);
            const uint32_t high = next() << lengths[sym];  // look-ahead bits must not matter
            unsigned consumed = 0;
            const uint32_t e = Lookup(table.data(), m, reversed | high, &consumed);
            if (sym < 256 && (e & ENTRY_SECOND_LITERAL)) {
                // Both literals at once: the first is this symbol, the second
                // whatever code the following bits hold.
                unsigned k2 = 0;
                EXPECT_TRUE(e & ENTRY_LITERAL);
                EXPECT_EQ((e >> ENTRY_CODE_SHIFT) & 0xFF, sym);
                EXPECT_EQ(reference((reversed | high) >> lengths[sym], &k2), int((e >> 16) & 0xFF));
                EXPECT_EQ(consumed, lengths[sym] + k2);
                continue;
            }
            ASSERT_EQ(consumed, lengths[sym]) << "symbol " << sym;
            if (sym < 256) {
                EXPECT_EQ(e & (ENTRY_LITERAL | ENTRY_SPECIAL), ENTRY_LITERAL);
                EXPECT_EQ((e >> ENTRY_CODE_SHIFT) & 0xFF, sym);
            } else if (sym == 256) {
                EXPECT_TRUE(IsEnd(e));
            } else if (LENGTH_EXTRAS[sym - s] > 13) {
                EXPECT_TRUE(IsInvalid(e));
            } else {
                EXPECT_EQ(e & (ENTRY_LITERAL | ENTRY_SPECIAL), 0u);
                EXPECT_EQ((e >> ENTRY_EXTRA_SHIFT) & 0xF, LENGTH_EXTRAS[sym - s]);
                // One shift takes the code and its extra bits.
                EXPECT_EQ(e & ENTRY_BITS_MASK, ((e >> ENTRY_CODE_SHIFT) & 0xF) + LENGTH_EXTRAS[sym - s]);
                EXPECT_EQ(e >> ENTRY_VALUE_SHIFT, LENGTH_BASES[sym - s]);
            }
        }
        // Every pattern of kmax bits ends in a code or an invalid entry; a
        // top-table literal carries a second one exactly when the next
        // literal's code fits into the top table's bits.
        if (kmax <= 12) {
            for (uint32_t pattern = 0; pattern < (1u << kmax); ++pattern) {
                unsigned consumed = 0, k1 = 0, k2 = 0;
                const uint32_t e = Lookup(table.data(), m, pattern, &consumed);
                const int first = reference(pattern, &k1);
                if (first < 0) {
                    EXPECT_TRUE(IsInvalid(e));
                    continue;
                }
                // Only a literal/length code pairs literals.
                const int second = s == 257 && first < 256 && k1 <= m ? reference(pattern >> k1, &k2) : -1;
                const bool pairable = second >= 0 && second < 256 && k1 + k2 <= m;
                EXPECT_EQ(bool(e & ENTRY_SECOND_LITERAL), pairable) << "pattern " << pattern;
                EXPECT_EQ(consumed, pairable ? k1 + k2 : k1);
                if (pairable) ++pairs;
            }
        }
    }
    EXPECT_GT(complete, 100);
    EXPECT_GT(incomplete, 100);
    EXPECT_GT(over, 100);
    EXPECT_GT(pairs, 1000);
}

}  // namespace
