// The little of a C runtime that setup.exe and the package program use, so
// that they import no runtime library: the first Windows 95 release has no
// msvcrt.dll, and its loader refuses a program that imports one it lacks.
// The programs start at WinMainCRTStartup (winmain.cpp) and are linked
// without the compiler's start-up files and default libraries (libgcc stays,
// for 64-bit division and stack probes).
//
// What is here: the memory and string functions the compiler calls or the
// code names, and the engine's setjmp/longjmp in the form the system
// headers declare for 32-bit x86 (_setjmp3 and an imported longjmp).
#include <cstddef>
#include <cstdint>

// Without this the compiler may see the loops below as the very functions
// they implement and call them.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

extern "C" {

// The copies and the fill are the string instructions, a word at a time
// where they can: the engine copies whole buffers and its window with them.
void* memcpy(void* target, const void* source, size_t count) {
    void* t = target;
    const void* s = source;
    size_t words = count >> 2;
    __asm__ volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                     : "+D"(t), "+S"(s), "+c"(words)
                     : "r"(count & 3)
                     : "memory");
    return target;
}

// Forward (a word at a time) unless the target overlaps the source's end.
void* memmove(void* target, const void* source, size_t count) {
    auto* t = static_cast<unsigned char*>(target);
    auto* s = static_cast<const unsigned char*>(source);
    if (t <= s || t >= s + count) return memcpy(target, source, count);
    t += count - 1;
    s += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(t), "+S"(s), "+c"(count) : : "memory");
    return target;
}

void* memset(void* target, int value, size_t count) {
    void* t = target;
    __asm__ volatile("rep stosb" : "+D"(t), "+c"(count) : "a"(value) : "memory");
    return target;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (; count; --count, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

// Four bytes at a time over the aligned middle (the search for a record
// signature runs through whole buffers with it): a word holds the byte when
// the word XOR the byte repeated has a zero byte.
void* memchr(const void* block, int value, size_t count) {
    auto* p = static_cast<const unsigned char*>(block);
    const unsigned char byte = static_cast<unsigned char>(value);
    for (; count && (reinterpret_cast<uintptr_t>(p) & 3); --count, ++p)
        if (*p == byte) return const_cast<unsigned char*>(p);
    const uint32_t repeated = byte * 0x01010101u;
    for (; count >= 4; count -= 4, p += 4) {
        uint32_t word;
        __builtin_memcpy(&word, p, 4);
        word ^= repeated;
        if ((word - 0x01010101u) & ~word & 0x80808080u) break;
    }
    for (; count; --count, ++p)
        if (*p == byte) return const_cast<unsigned char*>(p);
    return nullptr;
}

size_t strlen(const char* text) {
    const char* end = text;
    while (*end) ++end;
    return static_cast<size_t>(end - text);
}

int strncmp(const char* a, const char* b, size_t count) {
    for (; count; --count, ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y) return x - y;
        if (x == 0) break;
    }
    return 0;
}

int strcmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
}

// setjmp saves what a call must preserve (ebp, ebx, edi, esi), the stack
// pointer as it is after the return, the return address and the head of
// the thread's exception-handler chain (fs:[0]); longjmp puts them back and
// returns from setjmp again with the value (1 for 0). Restoring the chain
// keeps it from pointing into frames the jump left, should a handler have
// been registered below setjmp's frame.
[[noreturn]] void TvLongjmp(int* buffer, int value) __asm__("_TvLongjmp");
__asm__(
    ".text\n"
    ".globl __setjmp3\n"
    "__setjmp3:\n"
    "    movl 4(%esp), %edx\n"
    "    movl %ebp, 0(%edx)\n"
    "    movl %ebx, 4(%edx)\n"
    "    movl %edi, 8(%edx)\n"
    "    movl %esi, 12(%edx)\n"
    "    leal 4(%esp), %ecx\n"
    "    movl %ecx, 16(%edx)\n"
    "    movl (%esp), %ecx\n"
    "    movl %ecx, 20(%edx)\n"
    "    movl %fs:0, %ecx\n"
    "    movl %ecx, 24(%edx)\n"
    "    xorl %eax, %eax\n"
    "    ret\n"
    ".globl _TvLongjmp\n"
    "_TvLongjmp:\n"
    "    movl 4(%esp), %edx\n"
    "    movl 8(%esp), %eax\n"
    "    testl %eax, %eax\n"
    "    jnz 1f\n"
    "    incl %eax\n"
    "1:  movl 24(%edx), %ecx\n"
    "    movl %ecx, %fs:0\n"
    "    movl 0(%edx), %ebp\n"
    "    movl 4(%edx), %ebx\n"
    "    movl 8(%edx), %edi\n"
    "    movl 12(%edx), %esi\n"
    "    movl 16(%edx), %esp\n"
    "    jmp *20(%edx)\n");

// The headers declare longjmp as imported from the runtime library: calls go
// through this pointer.
void (*TvLongjmpPointer)(int*, int) __asm__("__imp__longjmp") = TvLongjmp;

// A program without a console has no standard error; what the engine's
// diagnostics write there goes nowhere, as it would with the runtime library.
static void* NoStandardStream(unsigned) { return nullptr; }
void* (*NoStandardStreamPointer)(unsigned)__asm__("__imp____acrt_iob_func") = NoStandardStream;
size_t fwrite(const void*, size_t, size_t, void*) { return 0; }

}  // extern "C"
