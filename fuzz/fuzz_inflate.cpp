// Fuzz target: an arbitrary byte string as the raw DEFLATE data of a
// one-entry method-8 archive, decoded in test mode through the engine's own
// data path (NextInputByte, Inflate, FlushWindow, CRC). zlib is the oracle:
// whenever it decodes the bytes to a complete stream, the engine must give
// the same output (its CRC-32 and size are put in the entry's header and
// reportBadCrc is 1, so any difference ends the job with MSG_BAD_CRC or
// MSG_BAD_SIZES), also when bytes follow the stream's end inside the
// entry's declared data: that is slack, passed over. The same bytes
// run a second time as a streamed entry (bit 3, sizes behind the data): the
// engine must find the stream's end where zlib does and the descriptor
// right behind it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_inflate");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t crc = 0;
    size_t used = 0, produced = 0;
    const bool zlibDecodes = ZlibInflatedCrc(data, size, 16u << 20, &crc, &used, &produced);

    // One entry, its central header and the end record.
    ZipTestEntry entry;
    entry.name = "x";
    entry.method = 8;
    entry.rawData = std::string(reinterpret_cast<const char*>(data), size);
    entry.crc = crc;
    entry.uncompressedSize = uint32_t(produced);
    const std::string zip = BuildZip({entry});

    FuzzJobOptions options;
    options.reportBadCrc = 1;
    const FuzzJobOutcome outcome =
        FuzzRunJob(reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), options);
    if (zlibDecodes && outcome.result != EXTRACT_OK)
        FuzzFail("zlib decodes this stream (%zu of %zu bytes, CRC %08x) but the engine said: %s",
                 used, size, crc, outcome.box.c_str());

    // Streamed: the stream as far as zlib used it, then its descriptor.
    // Undecodable input is run too, for the paths that fail.
    ZipTestEntry streamed = entry;
    streamed.rawData->resize(zlibDecodes ? used : size);
    streamed.descriptor = true;
    const std::string streamedZip = BuildZip({streamed});
    const FuzzJobOutcome streamedOutcome = FuzzRunJob(
        reinterpret_cast<const uint8_t*>(streamedZip.data()), streamedZip.size(), options);
    if (zlibDecodes && streamedOutcome.result != EXTRACT_OK)
        FuzzFail(
            "zlib decodes this stream (%zu of %zu bytes, CRC %08x) but streamed the engine said: "
            "%s",
            used, size, crc, streamedOutcome.box.c_str());
    return 0;
}
