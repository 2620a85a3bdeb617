// Shared by the fuzz targets: a private fake-OS root, one extraction job over
// a byte string, and the checks that every job must pass whatever its input
// (result and message agree, nothing left open or allocated, nothing written
// outside the destination folder). A failed check prints what went wrong and
// aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "unzip/extract.h"

// Once per process: the host platform on a fresh root of its own (under
// $TV_FUZZ_ROOT when set, else a temporary folder).
void FuzzSetUpHost(const char* targetName);

// The Windows path of the archive that FuzzRunJob reads, and the output
// folder of normal-mode jobs.
extern const char FUZZ_ARCHIVE[];
extern const char FUZZ_OUTPUT[];

struct FuzzJobOptions {
    bool normalMode = false;  // destDir FUZZ_OUTPUT, else test mode
    bool keepPaths = false;
    bool skipEmpty = false;
    bool nameFilter = false;  // a two-name filter in place of "every entry"
    uint16_t reportBadCrc = 1;
    const char* password = nullptr;  // non-null: usePassword with this text
    // A failing call during the job, as HostFailCall takes it; none when
    // faultNth is 0.
    int faultOp = 0;
    long faultNth = 0;
    long faultShortBy = -1;
};

// Bits 0 to 4 of a target's first input byte: normal mode, kept paths,
// skip empty, a name filter, and (when set) CRC mismatches not reported.
FuzzJobOptions FuzzOptionsFromFlags(uint8_t flags);

struct FuzzJobOutcome {
    uint32_t result;
    std::string box;  // text of the one box shown, "" when none
};

// Writes `bytes` as FUZZ_ARCHIVE, runs one job on it, checks the job's
// invariants (aborting when one fails) and clears what the job left.
FuzzJobOutcome FuzzRunJob(const uint8_t* bytes, size_t size, const FuzzJobOptions& options);

[[noreturn]] void FuzzFail(const char* format, ...);
