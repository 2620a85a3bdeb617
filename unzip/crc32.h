// CRC-32 of ZIP (reflected polynomial 0xEDB88320): the byte table, built at
// compile time, and the block update shared by the data path and the
// decryption keys. The register is neither preset nor inverted here.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

struct CrcByteTable {
    uint32_t entry[256];
};

// The classic byte table: entry i is i after eight steps of "shift right,
// XOR the polynomial when a 1 fell out".
constexpr CrcByteTable MakeCrcByteTable() {
    CrcByteTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int step = 0; step < 8; ++step) v = (v & 1) ? (v >> 1) ^ CRC_POLYNOMIAL : v >> 1;
        t.entry[i] = v;
    }
    return t;
}

extern const CrcByteTable CRC_TABLE;

// One CRC step of register v with byte b (the key schedule uses it too).
// Always inline: built for size, the setup made it a call per byte in the
// decryption loop (testing the benchmark's 8 MB payload under Wine took
// some 8 % longer), and inline it costs no byte anywhere.
[[gnu::always_inline]] inline uint32_t CrcStep(uint32_t v, uint8_t b) {
    return CRC_TABLE.entry[(v ^ b) & 0xFF] ^ (v >> 8);
}

// Folds length bytes into the register and returns it; equal to CrcStep
// over every byte in order. Uses carry-less multiplication where the CPU
// and the system allow it, else slice-by-8 tables.
uint32_t CrcBlock(uint32_t crc, const uint8_t* data, size_t length);
// The three ways, for the tests: slice-by-8 tables (any CPU), folding in
// 16-byte registers (only when CrcFoldingAvailable()) and in 256-bit ones
// (only when CrcWideFoldingAvailable()).
uint32_t CrcBlockSliced(uint32_t crc, const uint8_t* data, size_t length);
uint32_t CrcBlockFolded(uint32_t crc, const uint8_t* data, size_t length);
uint32_t CrcBlockFoldedWide(uint32_t crc, const uint8_t* data, size_t length);
// CPUID reports PCLMULQDQ and SSE2 and the system saves the SSE registers.
// Asked once, then remembered.
bool CrcFoldingAvailable();
// Folding is available, CPUID reports AVX2 and VPCLMULQDQ, and the system
// has enabled the 256-bit registers.
bool CrcWideFoldingAvailable();
// Forgets the answer, so that the next call asks again (tests).
void ResetCrcFolding();
