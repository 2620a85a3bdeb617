// Names that Windows reads as devices: the engine refuses to create them,
// and the package maker refuses to pack them.
#include "unzip/device_names.h"

#include <cstring>

#include "platform/platform.h"

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A component that Windows reads as a device, with or without an extension
// and trailing spaces: creating it would open the device instead of a file
// in the folder. CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, COM and
// LPT with a superscript 1, 2 or 3 (which Windows reserves too), CONIN$,
// CONOUT$ and CLOCK$.
static bool IsDeviceStem(const char* stem, size_t length) {
    char up[8] = {};
    for (size_t i = 0; i < length; ++i) {
        const char c = stem[i];
        up[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    if (length == 3)
        return memcmp(up, "CON", 3) == 0 || memcmp(up, "PRN", 3) == 0 ||
               memcmp(up, "AUX", 3) == 0 || memcmp(up, "NUL", 3) == 0;
    if (length == 4) {
        const bool port = memcmp(up, "COM", 3) == 0 || memcmp(up, "LPT", 3) == 0;
        const unsigned char d = static_cast<unsigned char>(up[3]);
        // 0xB9, 0xB2, 0xB3: superscript one, two, three in the ANSI code page.
        return port && ((d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3);
    }
    if (length == 6) return memcmp(up, "CONIN$", 6) == 0 || memcmp(up, "CLOCK$", 6) == 0;
    if (length == 7) return memcmp(up, "CONOUT$", 7) == 0;
    return false;
}

static bool IsDeviceComponent(const char* start, const char* end) {
    const char* stop = start;
    while (stop < end && *stop != '.') ++stop;
    while (stop > start && stop[-1] == ' ') --stop;
    const size_t length = size_t(stop - start);
    if (length < 3 || length > 7) return false;
    if (IsDeviceStem(start, length)) return true;
    // The last component is created in its ANSI form; folders are used as
    // stored. Both readings are refused, so that an OEM superscript digit
    // cannot slip through either way.
    char converted[8] = {};
    memcpy(converted, start, length);
    SysOemToChar(converted);
    return IsDeviceStem(converted, length);
}

bool NamesDevice(const char* name) {
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == 0 || IsSeparator(*p)) {
            if (IsDeviceComponent(start, p)) return true;
            if (*p == 0) return false;
            start = p + 1;
        }
    }
}
