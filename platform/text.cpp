// Bounded text helpers shared by every layer.
#include "platform/text.h"

#include "platform/platform.h"

bool CopyText(char* target, size_t capacity, const char* source) {
    if (capacity == 0) return false;
    // Ending the target here makes the append start at offset 0, whatever the buffer held before.
    // It also means that a source equal to the target is read as empty.
    target[0] = 0;
    return AppendText(target, capacity, source);
}

bool AppendText(char* target, size_t capacity, const char* source) {
    if (capacity == 0) return false;
    size_t used = TextLength(target);
    if (used >= capacity) {  // not terminated within bounds: repair, report the cut
        target[capacity - 1] = 0;
        return false;
    }
    while (*source) {
        // One byte stays reserved for the terminator. With capacity 4, "abc" fits and returns
        // true, while "abcd" stops at used 3, leaves "abc" and returns false.
        if (used + 1 >= capacity) {
            target[used] = 0;
            return false;
        }
        target[used++] = *source++;
    }
    target[used] = 0;
    return true;
}

size_t TextLength(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

static unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = Fold(static_cast<unsigned char>(*a));
        unsigned char y = Fold(static_cast<unsigned char>(*b));
        // The bytes are compared unsigned, so those above 127 sort after ASCII. A text that ends
        // first sorts first: "ab" against "ABC" meets 0 against 'c' and gives -1.
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

bool EqualNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

int FormatText(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = SysFormatV(out, format, args);
    va_end(args);
    return n;
}
