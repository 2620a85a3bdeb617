// Fuzz target: an arbitrary byte string as the raw DEFLATE data of a
// one-entry method-8 archive, decoded in test mode through the engine's own
// data path (NextInputByte, Inflate, FlushWindow, CRC). zlib is the oracle:
// whenever it decodes the bytes to a complete stream, the engine must give
// the same output (its CRC-32 is put in the entry's header and reportBadCrc
// is 1, so any difference ends the job with MSG_BAD_CRC).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The CRC-32 of zlib's output when it decodes `data` to the end of its last
// block within `limit` output bytes; false otherwise.
bool ZlibCrc(const uint8_t* data, size_t size, size_t limit, uint32_t* crc) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    static std::vector<uint8_t> out(1 << 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    uLong c = crc32(0, nullptr, 0);
    int status = Z_OK;
    size_t total = 0;
    while (status == Z_OK && total <= limit) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = out.size() - z.avail_out;
        c = crc32(c, out.data(), uInt(produced));
        total += produced;
        if (status == Z_OK && produced == 0 && z.avail_in == 0) break;  // cut off
    }
    inflateEnd(&z);
    *crc = uint32_t(c);
    return status == Z_STREAM_END && total <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_inflate");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    const bool zlibDecodes = ZlibCrc(data, size, 16u << 20, &crc);

    std::string zip = "PK\x03\x04";
    Put16(zip, 20);      // version needed
    Put16(zip, 0);       // flags
    Put16(zip, 8);       // deflated
    Put16(zip, 0x6000);  // 12:00:00
    Put16(zip, 0x5A21);  // 2025-01-01
    Put32(zip, crc);
    Put32(zip, uint32_t(size));
    Put32(zip, 1);       // uncompressed size: only tested for 0
    Put16(zip, 1);       // name length
    Put16(zip, 0);       // extra length
    zip += 'x';
    zip.append(reinterpret_cast<const char*>(data), size);
    zip += "PK\x05\x06";
    zip.append(18, '\0');

    FuzzJobOptions options;
    options.reportBadCrc = 1;
    const FuzzJobOutcome outcome =
        FuzzRunJob(reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), options);
    if (zlibDecodes && outcome.result != EXTRACT_OK)
        FuzzFail("zlib decodes this stream (CRC %08x) but the engine said: %s", crc,
                 outcome.box.c_str());
    return 0;
}
