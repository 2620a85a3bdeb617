// tvbench on Windows (build/win32/bin/tvbench.exe, run by bench/run-win32):
// the engine on the real system calls, no libdeflate, no heap counter. A
// failing row's message comes back through the request's error sink, so no
// box waits for an answer.
#include <windows.h>

#include "bench/bench_platform.h"

void BenchStart() {}

const char* BenchEngineBuild() {
    return "i686-w64-mingw32-g++, the objects of setup.exe (options as in res/ and unzip/CMakeLists.txt)";
}

void BenchHeapMark() {}
size_t BenchHeapPeak() { return 0; }

bool BenchHaveLibdeflate() { return false; }
bool BenchLibdeflate(const uint8_t*, size_t, uint8_t*, size_t, uint32_t) { return false; }

long BenchToolPeakKiB(const char*, const std::string&) { return -1; }
