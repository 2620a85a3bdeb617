// Test archives: local headers, data, central directory and end record.
#include "tests/zip_fixture.h"

#include <zlib.h>

// Builds a small ZIP archive in memory. MakeZip writes each entry's local header, name and data in
// turn while collecting the matching central records, then adds those and the end record. Numbers
// go in low byte first through Put16 and Put32, and RawDeflate supplies the data of entries marked
// for compression.
static void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

static void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

static std::string RawDeflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a raw stream, without zlib's header and checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string MakeZip(const std::vector<ZipFixtureEntry>& entries) {
    std::string zip, central;
    for (const ZipFixtureEntry& e : entries) {
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        std::string body = e.deflate ? RawDeflate(e.data) : e.data;
        uint16_t method = e.deflate ? 8 : 0;
        // Must be taken before the entry is added, as the central record points at its local
        // header.
        uint32_t offset = static_cast<uint32_t>(zip.size());
        // These 24 bytes, from flags to extra length, are the same in both headers, so they are
        // built once.
        std::string fields;
        Put16(fields, 0);  // flags
        Put16(fields, method);
        Put16(fields, e.dosTime);
        Put16(fields, e.dosDate);
        Put32(fields, crc);
        Put32(fields, static_cast<uint32_t>(body.size()));
        Put32(fields, static_cast<uint32_t>(e.data.size()));
        Put16(fields, static_cast<uint32_t>(e.name.size()));
        Put16(fields, 0);  // extra length
        zip += "PK\x03\x04";
        Put16(zip, 20);
        zip += fields + e.name + body;
        central += "PK\x01\x02";
        // The central record has two version fields, made by and needed; the local header has only
        // the second.
        Put16(central, 20);
        Put16(central, 20);
        central += fields;
        Put16(central, 0);  // comment length
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central += e.name;
    }
    // Taken before the directory is added, so it marks its start.
    uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    zip += "PK\x05\x06";
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);
    return zip;
}
