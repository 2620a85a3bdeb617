// Fuzz target: an arbitrary byte string as an archive. The first byte picks
// the request (test or normal mode, kept paths, skipping empty entries, a
// name filter, CRC reporting, the password); the rest is the archive file.
// Every job must end with result 0 and no box, or result 2 and exactly one
// engine message, with nothing left open or allocated and nothing written
// outside the output folder.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_archive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    FuzzJobOptions options = FuzzOptionsFromFlags(flags);
    // The seeds' encrypted archives use "fuzz"; an empty password keeps the
    // keys at their initial values.
    switch (flags >> 5 & 3) {
    case 1: options.password = "fuzz"; break;
    case 2: options.password = ""; break;
    default: break;  // the built-in password
    }
    FuzzRunJob(data + 1, size - 1, options);
    return 0;
}
