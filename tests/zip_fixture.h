// The install-sequence tests' archive maker, now a thin front on the one test
// ZIP writer (tests/support/zip_builder.h). Kept so that tests written
// against MakeZip still compile; new tests use BuildZip.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    bool deflate = false;       // method 8 through zlib, else stored
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
};

inline std::string MakeZip(const std::vector<ZipFixtureEntry>& entries) {
    std::vector<ZipEntrySpec> specs;
    for (const ZipFixtureEntry& e : entries) {
        ZipEntrySpec spec;
        spec.name = e.name;
        spec.data = e.data;
        spec.method = e.deflate ? 8 : 0;
        spec.level = 9;
        spec.dosTime = e.dosTime;
        spec.dosDate = e.dosDate;
        specs.push_back(spec);
    }
    return BuildZip(specs);
}
