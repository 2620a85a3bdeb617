// What tvbench does differently on the host and on Windows: the host links
// the fake OS in pass-through mode and has libdeflate and a forked helper
// for the tool's resident memory; the Windows build has neither.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Called first thing in main (the host forks its memory helper here, before
// the corpus exists).
void BenchStart();
// How the engine in this program was compiled.
const char* BenchEngineBuild();

// The engine's heap: BenchHeapMark starts counting, BenchHeapPeak gives the
// most bytes live at once since then (0 where the platform does not count).
void BenchHeapMark();
size_t BenchHeapPeak();

// libdeflate, where there is one: decodes and checks the CRC.
bool BenchHaveLibdeflate();
bool BenchLibdeflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, uint32_t crc);

// Peak resident memory of `tvunzip -t ARCHIVE` next to this program, -1
// where it is not measured.
long BenchToolPeakKiB(const char* argv0, const std::string& archive);
