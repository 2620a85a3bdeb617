// CRC-32 tables and the sliced block update.
#include "unzip/crc32.h"

constexpr CrcTables CRC_TABLES = MakeCrcTables();

static_assert(MakeCrcTables().slice[0][1] == 0x77073096u, "byte table entry 1");
static_assert(MakeCrcTables().slice[0][255] == 0x2D02EF8Du, "byte table entry 255");

uint32_t CrcBlock(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = CRC_TABLES.slice;
    // Eight bytes at a time: the first four are XORed into the register, the
    // other four only need their zero-padded contributions.
    while (length >= 8) {
        uint32_t a = crc ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                            uint32_t(data[3]) << 24);
        uint32_t b = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                     uint32_t(data[7]) << 24;
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
              t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        data += 8;
        length -= 8;
    }
    while (length--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}
