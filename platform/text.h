// Bounded text helpers shared by every layer. Each takes the capacity of its
// target in bytes (terminator included), always leaves the target
// terminated, and returns false when the text had to be cut.
#pragma once
#include <cstddef>

bool CopyText(char* target, size_t capacity, const char* source);
bool AppendText(char* target, size_t capacity, const char* source);
size_t TextLength(const char* text);
// ASCII case-insensitive comparison, as lstrcmpiA treats the installer's texts.
int CompareNoCase(const char* a, const char* b);
bool EqualNoCase(const char* a, const char* b);
// Formats into a buffer of SYS_FORMAT_LIMIT bytes or more (wsprintfA).
int FormatText(char* out, const char* format, ...);
