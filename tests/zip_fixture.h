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
    std::vector<ZipTestEntry> members;
    for (const ZipFixtureEntry& e : entries) {
        ZipTestEntry member;
        member.name = e.name;
        member.data = e.data;
        member.method = e.deflate ? 8 : 0;
        member.level = 9;
        member.dosTime = e.dosTime;
        member.dosDate = e.dosDate;
        members.push_back(member);
    }
    return BuildZip(members);
}
