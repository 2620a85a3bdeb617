// Test archives: a small writer of stored or deflated entries (raw deflate
// from zlib), with the few knobs the tests turn. Test scaffolding only; the
// product never writes archives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ZipFixtureEntry {
    std::string name;
    std::string data;
    bool deflate = false;      // method 8 through zlib, else stored
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
};

std::string MakeZip(const std::vector<ZipFixtureEntry>& entries);
