// Reproducible test data of three kinds: noise, text and long repeats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::string RandomBytes(size_t size, uint32_t seed);
std::string TextLike(size_t size, uint32_t seed);    // words, spaces and lines
std::string Repetitive(size_t size, uint32_t seed);  // long runs and short periods
