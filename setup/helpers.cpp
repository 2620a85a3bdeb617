// The driver's small path, file and window helpers, shared by the install
// sequence, the folder dialog and the shell-extension handover.
#include "platform/text.h"
#include "setup/install.h"
#include "setup/session.h"

static const char SIXTEEN_BIT_PROGRAM[] = "tovrin.exe";

int ProbeFile(const char* path, FindData* found) { return SysFindFirst(path, found) ? 0 : 1; }

void AppendSlash(char* path, size_t capacity) {
    size_t n = TextLength(path);
    if (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/')) return;
    AppendText(path, capacity, "\\");
}

bool Holds16BitCopy(const char* folder) {
    // A 259-character folder, a separator, the name and the terminator.
    char path[MAX_PATH_CHARS + 1 + sizeof SIXTEEN_BIT_PROGRAM];
    Trace("Checking for a 16 bit Tovrin file in %s", folder);
    CopyText(path, sizeof path, folder);
    AppendSlash(path, sizeof path);
    AppendText(path, sizeof path, SIXTEEN_BIT_PROGRAM);
    FindData found;
    bool present = SysFindFirst(path, &found);
    Trace(present ? "16 bit Tovrin file found" : "No 16 bit Tovrin file found");
    return present;
}

void CenterWindow(Win window) {
    Rect r;
    if (!SysGetWindowRect(window, &r)) return;
    int screenWidth, screenHeight;
    SysGetScreenSize(&screenWidth, &screenHeight);
    SysMoveWindow(window, (screenWidth + r.left - r.right) / 2, (screenHeight + r.top - r.bottom) / 2);
}

