// Reproducible test data (see data.h).
#include "tests/support/data.h"

// One linear congruential step, advancing the caller's state through the reference, feeds the
// three generators, so equal size and seed give equal bytes.
static uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // With a power-of-two modulus the low bits repeat after short periods, so the lowest eight are
    // dropped.
    return state >> 8;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (auto& c : s) c = char(Next(seed));
    return s;
}

std::string TextLike(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {"the", "archive", "entry", "window", "setup", "of",    "and",   "folder", "is",
                                        "a",   "Tovrin",  "file",  "data",   "to",    "which", "block", "code",   "in"};
    std::string s;
    while (s.size() < size) {
        s += WORDS[Next(seed) % 18];
        s += (Next(seed) % 11 == 0) ? ".\n" : " ";
    }
    s.resize(size);
    return s;
}

std::string Repetitive(size_t size, uint32_t seed) {
    std::string s;
    while (s.size() < size) {
        const uint32_t kind = Next(seed) % 4;
        const size_t run = 1 + Next(seed) % 700;
        if (kind == 0) {
            s.append(run, char(Next(seed)));
        } else {
            const size_t period = 1 + Next(seed) % 9;
            // The unit has its own sequence, seeded by one draw, so the outer state moves one step
            // here whatever the period.
            std::string unit = RandomBytes(period, Next(seed));
            for (size_t i = 0; i < run; ++i) s += unit[i % period];
        }
    }
    s.resize(size);
    return s;
}
