// Fuzz target: hostile archives on a failing disk. Byte 0 picks the request
// as in fuzz_archive; byte 1 the kind of call that fails (open, create,
// read, write, seek, allocation, time stamp, move, delete, folder made or
// removed; its top bit makes a read or write come up one byte short
// instead of failing); byte 2 which call of that kind (1 to 256); the rest
// is the archive. The job must still end with one engine message or none,
// hold nothing afterwards, and write nothing outside the output folder.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "platform/host/host_os.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_faults");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    FuzzJobOptions options = FuzzOptionsFromFlags(flags);
    if ((flags >> 5 & 3) == 1) options.password = "fuzz";
    options.faultOp = (data[1] & 0x7F) % HOST_OP_COUNT;
    options.faultNth = long(data[2]) + 1;
    options.faultShortBy = (data[1] & 0x80) ? 1 : -1;
    FuzzRunJob(data + 3, size - 3, options);
    return 0;
}
