// Fuzz target: an arbitrary byte string as the raw DEFLATE data of a
// one-entry method-8 archive, decoded in test mode through the engine's own
// data path (NextInputByte, Inflate, FlushWindow, CRC). zlib is the oracle:
// whenever it decodes the bytes to a complete stream, the engine must give
// the same output (its CRC-32 is put in the entry's header and reportBadCrc
// is 1, so any difference ends the job with message 1033). The same bytes
// run a second time as a streamed entry (bit 3, sizes behind the data): the
// engine must find the stream's end where zlib does and the descriptor
// right behind it.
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
bool ZlibCrc(const uint8_t* data, size_t size, size_t limit, uint32_t* crc, size_t* used = nullptr,
             size_t* produced = nullptr) {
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
    if (used) *used = size - z.avail_in;
    if (produced) *produced = total;
    inflateEnd(&z);
    *crc = uint32_t(c);
    return status == Z_STREAM_END && total <= limit;
}

// A one-entry archive around `data` with its central header and end record:
// sized (the local header carries CRC and size) or streamed (bit 3, zeros in
// front, a signed descriptor with these values behind the data).
std::string OneEntryArchive(const uint8_t* data, size_t size, bool streamed, uint32_t crc, uint32_t uncompressed) {
    std::string local = "PK\x03\x04";
    Put16(local, 20);                // version needed
    Put16(local, streamed ? 8 : 0);  // flags
    Put16(local, 8);                 // deflated
    Put16(local, 0x6000);            // 12:00:00
    Put16(local, 0x5A21);            // 2025-01-01
    Put32(local, streamed ? 0 : crc);
    Put32(local, streamed ? 0 : uint32_t(size));
    Put32(local, streamed ? 0 : 1);  // uncompressed size: only tested for 0
    Put16(local, 1);                 // name length
    Put16(local, 0);                 // extra length
    local += 'x';
    local.append(reinterpret_cast<const char*>(data), size);
    if (streamed) {
        Put32(local, 0x08074b50);
        Put32(local, crc);
        Put32(local, uint32_t(size));
        Put32(local, uncompressed);
    }
    std::string central = "PK\x01\x02";
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, streamed ? 8 : 0);
    Put16(central, 8);
    Put16(central, 0x6000);
    Put16(central, 0x5A21);
    Put32(central, crc);
    Put32(central, uint32_t(size));
    Put32(central, uncompressed);
    Put16(central, 1);
    central.append(8, '\0');  // extra and comment lengths, disk, internal attributes
    Put32(central, 0);          // external attributes
    Put32(central, 0);          // local header offset
    central += 'x';
    std::string end = "PK\x05\x06";
    Put32(end, 0);
    Put16(end, 1);
    Put16(end, 1);
    Put32(end, uint32_t(central.size()));
    Put32(end, uint32_t(local.size()));
    Put16(end, 0);
    return local + central + end;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_inflate");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    size_t used = 0, produced = 0;
    const bool zlibDecodes = ZlibCrc(data, size, 16u << 20, &crc, &used, &produced);

    FuzzJobOptions options;
    options.reportBadCrc = 1;
    const std::string zip = OneEntryArchive(data, size, false, crc, 1);
    const FuzzJobOutcome outcome =
        FuzzRunJob(reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), options);
    if (zlibDecodes && outcome.result != EXTRACT_OK)
        FuzzFail("zlib decodes this stream (CRC %08x) but the engine said: %s", crc, outcome.box.c_str());

    // Streamed: the engine finds the stream's end itself, where zlib did,
    // and the descriptor right behind it. Undecodable input is run too,
    // for the paths that fail.
    const std::string streamed = OneEntryArchive(data, zlibDecodes ? used : size, true, crc, uint32_t(produced));
    const FuzzJobOutcome streamedOutcome =
        FuzzRunJob(reinterpret_cast<const uint8_t*>(streamed.data()), streamed.size(), options);
    if (zlibDecodes && streamedOutcome.result != EXTRACT_OK)
        FuzzFail("zlib decodes this stream (%zu of %zu bytes, CRC %08x) but streamed the engine said: %s", used, size,
                 crc, streamedOutcome.box.c_str());
    return 0;
}
