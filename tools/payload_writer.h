// The payload archive that tvpack writes: every file deflated by
// libdeflate at its strongest level (and, when asked, by zopfli as well, the
// smaller stream kept; stored when no stream is smaller than the file); a
// file of more than 8 MiB is streamed through zlib's strongest level
// instead, so that memory stays bounded whatever its size; and
// encrypted with the traditional PKWARE method, sizes and CRC-32 in the local header and again in a signed
// data descriptor behind the data, the names as given (code page 437), the
// last-write times as MS-DOS local times. The same files and password give
// the same bytes.
#pragma once
#include <ctime>
#include <string>
#include <vector>

struct PayloadFile {
    std::string path;        // on this machine
    std::string storedName;  // in the archive
    time_t mtime;
};

struct PayloadOptions {
    bool best = false;  // zopfli too, per file: some 0.6 % smaller, some 40 times slower
    unsigned jobs = 1;  // files compressed side by side; the bytes written do not depend on it
};

// Called after each file with the bytes of the product read so far.
using PayloadProgressFn = void (*)(unsigned long long done, void* state);

// Writes the archive to path (which must not exist). Returns an empty text
// on success, else what went wrong; a partly written file is left for the
// caller to remove.
std::string WritePayloadArchive(const std::string& path, const std::vector<PayloadFile>& files,
                                const std::string& password, const PayloadOptions& options,
                                PayloadProgressFn progress, void* state);
