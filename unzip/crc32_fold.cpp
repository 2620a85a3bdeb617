// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), for CPUs
// that have it. Only this file is compiled for those instructions, through
// the target attribute of its functions; CrcBlock calls it only after
// CrcFoldingAvailable has seen the instruction in CPUID and the system has
// said that it saves the SSE registers.
//
// How it works. Taken as a polynomial over GF(2), the message M gives the
// register M(x) * x^32 mod P, so any 16-byte piece may be replaced by
// another of the same residue once it is multiplied forward to where it
// would end. A 16-byte piece holds two 64-bit halves, lo (the earlier
// bytes) and hi; moved forward by T bits it contributes
//     lo * x^(64+T) + hi * x^T   (mod P).
// In the reflected bit order of ZIP's CRC a carry-less product of two
// 64-bit halves carries one extra factor x, so the constants are
// x^(64+T-1) mod P and x^(T-1) mod P, each in the top 32 bits of a
// 64-bit half. Four pieces are folded forward by 64 bytes at a time, then
// joined into one, and the last 16 bytes of residue go through the
// lookup tables from a zero register: that is exactly the register the
// whole prefix would have given.
//
// Where the processor multiplies 256-bit registers (VPCLMULQDQ with AVX2)
// and the system saves them, four of those fold 128 bytes at a time: two
// 16-byte pieces per register, moved forward by 128 bytes. On the host
// that doubles the speed of the block update (26 against 13 GB/s over a
// 32 KiB window, where the loop of 16-byte registers waits on the
// multiplier's latency).
#include <cpuid.h>
#include <immintrin.h>

#include "platform/platform.h"
#include "unzip/crc32.h"

// x^e mod P in the register's reflected form (bit 31 is x^0).
static constexpr uint32_t PowerModP(unsigned e) {
    uint32_t v = 0x80000000u;
    for (unsigned i = 0; i < e; ++i) v = (v & 1) ? (v >> 1) ^ CRC_POLYNOMIAL : v >> 1;
    return v;
}

// The 64-bit half that multiplies by x^(e-1): the register form, read as
// the top 32 bits of a reflected 64-bit polynomial.
static constexpr uint64_t FoldConstant(unsigned e) { return uint64_t(PowerModP(e - 1)) << 32; }

// -1 until the processor and the system have been asked, then 0 (no
// folding), 1 (16-byte registers) or 2 (256-bit registers as well).
static int foldingKnown = -1;

void ResetCrcFolding() { foldingKnown = -1; }

// The system has enabled the 256-bit register state (XCR0 bits 1 and 2):
// only then does it save those registers.
static bool WideRegistersEnabled() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
}

static int FoldingLevel() {
    int& known = foldingKnown;
    if (known < 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool cpu = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
        known = cpu && SysVectorRegistersSaved() ? 1 : 0;
        if (known && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) &&
            (c & bit_VPCLMULQDQ) && WideRegistersEnabled())
            known = 2;
    }
    return known;
}

bool CrcFoldingAvailable() { return FoldingLevel() >= 1; }
bool CrcWideFoldingAvailable() { return FoldingLevel() == 2; }

__attribute__((target("sse2,pclmul"))) static inline __m128i Fold(__m128i piece, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(piece, k, 0x00),
                         _mm_clmulepi64_si128(piece, k, 0x11));
}

__attribute__((target("sse2,pclmul"))) uint32_t CrcBlockFolded(uint32_t crc, const uint8_t* data,
                                                               size_t length) {
    if (length < 64) return CrcBlockSliced(crc, data, length);
    const __m128i k512 =
        _mm_set_epi64x(int64_t(FoldConstant(512)), int64_t(FoldConstant(512 + 64)));
    const __m128i k128 =
        _mm_set_epi64x(int64_t(FoldConstant(128)), int64_t(FoldConstant(128 + 64)));
    const __m128i* p = reinterpret_cast<const __m128i*>(data);
    // The register starts as the first four message bytes XORed with it.
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = _mm_loadu_si128(p + 1);
    __m128i x2 = _mm_loadu_si128(p + 2);
    __m128i x3 = _mm_loadu_si128(p + 3);
    p += 4;
    size_t left = length - 64;
    for (; left >= 64; left -= 64, p += 4) {
        x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(p));
        x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(p + 1));
        x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(p + 2));
        x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(p + 3));
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    for (; left >= 16; left -= 16, ++p) x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(p));
    alignas(16) uint8_t residue[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(residue), x);
    const uint32_t joined = CrcBlockSliced(0, residue, 16);
    return CrcBlockSliced(joined, reinterpret_cast<const uint8_t*>(p), left);
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) static inline __m256i FoldWide(__m256i pieces,
                                                                                 __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(pieces, k, 0x00),
                            _mm256_clmulepi64_epi128(pieces, k, 0x11));
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) uint32_t CrcBlockFoldedWide(uint32_t crc,
                                                                              const uint8_t* data,
                                                                              size_t length) {
    if (length < 128) return CrcBlockFolded(crc, data, length);
    const __m256i k1024 =
        _mm256_set_epi64x(int64_t(FoldConstant(1024)), int64_t(FoldConstant(1024 + 64)),
                          int64_t(FoldConstant(1024)), int64_t(FoldConstant(1024 + 64)));
    const __m128i k128 =
        _mm_set_epi64x(int64_t(FoldConstant(128)), int64_t(FoldConstant(128 + 64)));
    const __m256i* p = reinterpret_cast<const __m256i*>(data);
    __m256i y0 = _mm256_xor_si256(_mm256_loadu_si256(p),
                                  _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
    __m256i y1 = _mm256_loadu_si256(p + 1);
    __m256i y2 = _mm256_loadu_si256(p + 2);
    __m256i y3 = _mm256_loadu_si256(p + 3);
    p += 4;
    size_t left = length - 128;
    for (; left >= 128; left -= 128, p += 4) {
        y0 = _mm256_xor_si256(FoldWide(y0, k1024), _mm256_loadu_si256(p));
        y1 = _mm256_xor_si256(FoldWide(y1, k1024), _mm256_loadu_si256(p + 1));
        y2 = _mm256_xor_si256(FoldWide(y2, k1024), _mm256_loadu_si256(p + 2));
        y3 = _mm256_xor_si256(FoldWide(y3, k1024), _mm256_loadu_si256(p + 3));
    }
    // The eight 16-byte pieces in the order of their bytes, joined into one.
    const __m128i pieces[8] = {_mm256_castsi256_si128(y0), _mm256_extracti128_si256(y0, 1),
                               _mm256_castsi256_si128(y1), _mm256_extracti128_si256(y1, 1),
                               _mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1),
                               _mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1)};
    __m128i x = pieces[0];
    for (int i = 1; i < 8; ++i) x = _mm_xor_si128(Fold(x, k128), pieces[i]);
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    for (; left >= 16; left -= 16, ++q) x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(q));
    alignas(16) uint8_t residue[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(residue), x);
    const uint32_t joined = CrcBlockSliced(0, residue, 16);
    return CrcBlockSliced(joined, reinterpret_cast<const uint8_t*>(q), left);
}
