// zlib as a black box: an independent compressor for test streams and
// archives, and an independent decoder and CRC-32 to compare the engine with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string RawDeflate(const std::string& data, int level = 6, int strategy = 0, int windowBits = 15, int memLevel = 8);
// One stream whose blocks alternate between the given levels every `step`
// bytes (deflateParams), so stored and Huffman blocks meet in one stream.
std::string RawDeflateMixed(const std::string& data, const std::vector<int>& levels, size_t step);
std::string RawInflateOracle(const std::string& stream, bool* ok);
uint32_t ZlibCrc(const std::string& data);

// Decodes raw DEFLATE `data` with zlib: true when the stream ends within
// `limit` output bytes, with the CRC-32 of that output in `crc`, the input
// bytes the stream used in `used` and the output's length in `produced`.
bool ZlibInflatedCrc(const uint8_t* data, size_t size, size_t limit, uint32_t* crc, size_t* used = nullptr,
                     size_t* produced = nullptr);
