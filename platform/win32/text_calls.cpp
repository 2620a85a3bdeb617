// The text calls the engine makes of user32: formatting, the ANSI/OEM
// conversions and string resources. They are a file of their own so that a
// console program linking the engine (tvunzip.exe) can bring its own, which
// do without user32: loading it costs a console program more than its work
// on a small archive.
#include "platform/win32/win32_layer.h"

int SysFormatV(char* out, const char* format, va_list args) {
    return wvsprintfA(out, format, args);
}

// Both conversions may work in place for ANSI text.
void SysCharToOem(char* text) { CharToOemA(text, text); }

void SysOemToChar(char* text) { OemToCharA(text, text); }

int SysLoadString(Instance instance, unsigned id, char* buffer, int size) {
    return LoadStringA(ToHinstance(instance), id, buffer, size);
}
