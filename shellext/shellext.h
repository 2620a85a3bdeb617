// What the shell-extension layer (the File Manager extension's release and
// the removal of the shell registrations) needs of the installer above it.
// The installer fills the record in before its first call into this layer
// (ResetSetupSession); this layer reads it and never names the installer.
#pragma once
#include <cstdint>

struct ShellExtHooks {
    // One line of the install log, in printf style.
    void (*trace)(const char* format, ...);
    // Waits up to `milliseconds` until `path` (and `otherPath`, when given)
    // opens exclusively: 1 when it did, 0 when the time ran out.
    int (*waitExclusive)(const char* path, uint32_t milliseconds, const char* otherPath);
};

extern ShellExtHooks ShellExtHost;
