// A bit writer for hand-built DEFLATE streams: one case per malformed
// input, written bit by bit as RFC 1951 lays them out.
#pragma once
#include <cstdint>
#include <string>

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
