// The test bit writer (see bits.h).
#include "tests/support/bits.h"

// Bits gather in acc from the lowest position up and move to bytes at every eighth, so fields,
// codes and raw bytes can follow one another at any bit offset; Finish comes last, because a
// partial byte stays in acc until then.
void BitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        acc |= uint64_t((value >> i) & 1) << count;
        if (++count == 8) {
            bytes.push_back(char(acc));
            acc = 0;
            count = 0;
        }
    }
}

void BitWriter::PutCode(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Put((code >> i) & 1, 1);
}

void BitWriter::AlignToByte() {
    if (count) Put(0, 8 - count);
}

void BitWriter::PutBytes(const std::string& data) {
    for (char c : data) Put(uint8_t(c), 8);
}

std::string BitWriter::Finish() {
    AlignToByte();
    return bytes;
}

// Symbol 144 becomes 0x190 in nine bits; 256 becomes seven zero bits.
void PutFixedLiteral(BitWriter& w, unsigned symbol) {
    if (symbol < 144)
        w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.PutCode(symbol - 256, 7);
    else
        w.PutCode(0xC0 + symbol - 280, 8);
}

void PutFixedDistance(BitWriter& w, unsigned symbol) { w.PutCode(symbol, 5); }
