// CRC-32 tables, the sliced block update and the choice between it and
// the folding one of crc32_fold.cpp.
#include "unzip/crc32.h"

constexpr CrcByteTable CRC_TABLE = MakeCrcByteTable();

static_assert(MakeCrcByteTable().entry[1] == 0x77073096u, "byte table entry 1");
static_assert(MakeCrcByteTable().entry[255] == 0x2D02EF8Du, "byte table entry 255");

// slice[k][i] is the register contribution of byte i followed by k zero
// bytes, which lets the block update fold eight bytes with eight independent
// lookups. Built from the byte table on first use instead of stored: 8 KiB
// that the program file need not carry.
constexpr int CRC_SLICES = 8;
static uint32_t crcSlices[CRC_SLICES][256];
static bool crcSlicesBuilt;

static void BuildCrcSlices() {
    for (uint32_t i = 0; i < 256; ++i) crcSlices[0][i] = CRC_TABLE.entry[i];
    for (int k = 1; k < CRC_SLICES; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = crcSlices[k - 1][i];
            crcSlices[k][i] = (prev >> 8) ^ CRC_TABLE.entry[prev & 0xFF];
        }
    crcSlicesBuilt = true;
}

// Eight bytes into the register: the first four are XORed into it, the
// other four only need their zero-padded contributions.
static inline uint32_t SliceStep(uint32_t crc, const uint8_t* d) {
    const auto& t = crcSlices;
    const uint32_t a =
        crc ^ (uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
    const uint32_t b =
        uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    return t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
           t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
}

// Slice-by-8 over one run of bytes (the tables are built).
static uint32_t CrcSliced(uint32_t crc, const uint8_t* data, size_t length) {
    for (; length >= 8; length -= 8, data += 8) crc = SliceStep(crc, data);
    while (length--) crc = CrcStep(crc, *data++);
    return crc;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected
// bit order of the register (bit 31 is the x^0 coefficient).
static uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1) ? (b >> 1) ^ CRC_POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8n) modulo P: what n zero bytes do to a register.
static uint32_t ZeroBytesOperator(size_t n) {
    uint32_t result = 0x80000000u;  // x^0
    uint32_t square = 0x00800000u;  // x^8: one byte
    for (; n; n >>= 1) {
        if (n & 1) result = MultiplyModP(result, square);
        square = MultiplyModP(square, square);
    }
    return result;
}

uint32_t CrcBlockSliced(uint32_t crc, const uint8_t* data, size_t length) {
    // The register update is linear: the register after A then B equals the
    // register after B from 0, XOR the register after A shifted over
    // B's length of zero bytes. So a long block is folded as four
    // independent lanes, whose lookups overlap in time, and the lanes are
    // joined by three polynomial products.
    constexpr size_t LANE_MINIMUM = 4096;
    if (!crcSlicesBuilt) BuildCrcSlices();
    if (length < 4 * LANE_MINIMUM) return CrcSliced(crc, data, length);
    const size_t lane = length / 4;
    static size_t shiftLane = 0;
    static uint32_t shift[3];  // over 1, 2 and 3 lanes of zero bytes
    if (shiftLane != lane) {
        shift[0] = ZeroBytesOperator(lane);
        shift[1] = MultiplyModP(shift[0], shift[0]);
        shift[2] = MultiplyModP(shift[1], shift[0]);
        shiftLane = lane;
    }
    const uint8_t* p0 = data;
    const uint8_t* p1 = data + lane;
    const uint8_t* p2 = data + 2 * lane;
    const uint8_t* p3 = data + 3 * lane;
    uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
    for (size_t left = lane / 8; left; --left) {
        c0 = SliceStep(c0, p0);
        c1 = SliceStep(c1, p1);
        c2 = SliceStep(c2, p2);
        c3 = SliceStep(c3, p3);
        p0 += 8;
        p1 += 8;
        p2 += 8;
        p3 += 8;
    }
    const size_t rest = lane % 8;
    uint32_t c[4] = {CrcSliced(c0, p0, rest), CrcSliced(c1, p1, rest), CrcSliced(c2, p2, rest),
                     CrcSliced(c3, p3, rest)};
    const uint32_t joined = MultiplyModP(c[0], shift[2]) ^ MultiplyModP(c[1], shift[1]) ^
                            MultiplyModP(c[2], shift[0]) ^ c[3];
    return CrcSliced(joined, data + 4 * lane, length - 4 * lane);
}

uint32_t CrcBlock(uint32_t crc, const uint8_t* data, size_t length) {
    // Short runs are not worth the set-up of the folding loop.
    if (length >= 256 && CrcFoldingAvailable())
        return CrcWideFoldingAvailable() ? CrcBlockFoldedWide(crc, data, length)
                                         : CrcBlockFolded(crc, data, length);
    return CrcBlockSliced(crc, data, length);
}
