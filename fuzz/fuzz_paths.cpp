// Fuzz target: path inputs for the long-name builder, over a small fake tree
// of long and short names, and arbitrary bytes for the version-block scan.
// Input: byte 0 picks the output capacity, byte 1 the version-part bound,
// then the path up to the first zero byte, then the bytes to scan.
//
// Checks: the output buffer is exactly capacity + 1 bytes on the heap (the
// address sanitizer sees any byte beyond it); a non-zero length is the
// output's length, at most the capacity, and keeps the input's root as
// written; ExpandLongPath leaves a terminated path of at most 259
// characters, changed only when the long form fits; the scan agrees with a
// plain reading of its rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/harness.h"
#include "platform/host/host_os.h"
#include "setup/longpath.h"
#include "setup/handover.h"

namespace {

void MakeTree() {
    HostMakeDir("C:\\Program Files\\Tovrin Archiver\\Shell Extensions");
    HostMakeDir("C:\\Programs Old\\Tovrin");
    HostMakeDir("C:\\Windows\\System");
    HostWriteFile("C:\\Program Files\\Tovrin Archiver\\Read me first.txt", "x");
    HostWriteFile("C:\\Program Files\\Tovrin Archiver\\TOVRIN32.EXE", "x");
    HostWriteFile("C:\\Program Files\\Tovrin Archiver\\Shell Extensions\\tvshlex1.dll", "x");
    // Names long enough that a capacity below 261 runs out part way.
    const std::string deep = "C:\\" + std::string(120, 'L') + "\\" + std::string(120, 'M');
    HostWriteFile(deep.c_str(), "x");
    HostMakeDir("\\\\srv\\share\\Long Folder\\Deeper Still");
    HostMakeDir("D:\\Setup");
}

// The first block at any offset whose signature is right and whose eight
// 16-bit version parts at +8..+23 are all at most the bound.
int ReferenceScan(const uint8_t* bytes, size_t size, unsigned bound, uint8_t* out) {
    for (size_t p = 0; p + 52 <= size; ++p) {
        static const uint8_t signature[4] = {0xBD, 0x04, 0xEF, 0xFE};
        if (memcmp(bytes + p, signature, 4) != 0) continue;
        bool small = true;
        for (size_t q = p + 8; q < p + 24; q += 2)
            small = small && (bytes[q] | bytes[q + 1] << 8) <= int(bound);
        if (!small) continue;
        memcpy(out, bytes + p, 52);
        return 1;
    }
    return 0;
}

size_t RootLength(const std::string& path) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && sep(path[2]) ? 3 : 2;
    if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
        size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos) return path.size();
        size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    return 0;
}

void CheckLongPath(const std::string& input, int capacity) {
    std::unique_ptr<char[]> output(new char[size_t(capacity) + 1]);
    memset(output.get(), 'Z', size_t(capacity) + 1);
    const int length = BuildLongPath(input.c_str(), output.get(), capacity);
    HostOs.traces.clear();
    if (length < 0 || length > capacity)
        FuzzFail("BuildLongPath gave %d for capacity %d", length, capacity);
    if (length == 0) return;
    if (int(strnlen(output.get(), size_t(capacity) + 1)) != length)
        FuzzFail("BuildLongPath gave %d but the output holds %zu characters", length,
                 strnlen(output.get(), size_t(capacity) + 1));
    const size_t root = RootLength(input);
    if (input.size() > 259) FuzzFail("a %zu-character input was expanded", input.size());
    if (strncmp(output.get(), input.c_str(), root) != 0)
        FuzzFail("the root of \"%s\" was not kept: \"%s\"", input.c_str(), output.get());
}

void CheckExpand(const std::string& input) {
    if (input.size() > 259) return;  // the caller's buffer holds 259 characters
    std::unique_ptr<char[]> path(new char[260]);
    memcpy(path.get(), input.c_str(), input.size() + 1);
    char* returned = ExpandLongPath(path.get());
    HostOs.traces.clear();
    if (returned != path.get()) FuzzFail("ExpandLongPath returned another buffer");
    const size_t length = strnlen(path.get(), 260);
    if (length > 259) FuzzFail("ExpandLongPath left an unterminated path");

    char expected[262];
    const int built = BuildLongPath(input.c_str(), expected, 261);
    HostOs.traces.clear();
    const std::string want = built > 0 && built <= 259 ? std::string(expected) : input;
    if (want != path.get())
        FuzzFail("ExpandLongPath(\"%s\") gave \"%s\", expected \"%s\"", input.c_str(), path.get(),
                 want.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_paths");
    MakeTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Small capacities make every append in turn the one that does not
    // fit; 261 is ExpandLongPath's own.
    const int capacity = data[0] + (data[0] > 250 ? 6 : 0);  // 0..250, 257..261
    const unsigned bound = data[1] < 128    ? VERSION_PART_BOUND
                           : data[1] == 255 ? 65535u
                                            : data[1] - 128u;
    const uint8_t* rest = data + 2;
    const size_t restSize = size - 2;
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(rest, 0, restSize));
    const size_t pathLength = zero ? size_t(zero - rest) : restSize;
    const std::string path(reinterpret_cast<const char*>(rest), pathLength);
    // The fake OS matches patterns by plain backtracking, which takes
    // exponential time on many asterisks; the long-name builder only ever
    // tests for a wildcard, so a few of them cover it.
    if (pathLength <= 400 && std::count(path.begin(), path.end(), '*') <= 3) {
        CheckLongPath(path, capacity);
        CheckExpand(path);
    }

    // The scan gets its bytes in a block of their own exact size.
    const size_t scanSize = zero ? restSize - pathLength - 1 : 0;
    std::unique_ptr<uint8_t[]> scan(new uint8_t[scanSize ? scanSize : 1]);
    if (scanSize) memcpy(scan.get(), zero + 1, scanSize);
    uint8_t found[FIXED_FILE_INFO_SIZE], expected[FIXED_FILE_INFO_SIZE];
    const int got = FindFixedFileInfo(scan.get(), uint32_t(scanSize), bound, found);
    const int want = ReferenceScan(scan.get(), scanSize, bound, expected);
    if (got != want) FuzzFail("FindFixedFileInfo gave %d, expected %d", got, want);
    if (got && memcmp(found, expected, FIXED_FILE_INFO_SIZE) != 0)
        FuzzFail("FindFixedFileInfo copied another block");
    return 0;
}
