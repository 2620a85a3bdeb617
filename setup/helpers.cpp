// The driver's small path, file and window helpers (setup/helpers.h says who
// shares them).
#include "setup/helpers.h"

#include "platform/text.h"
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
    SysMoveWindow(window, (screenWidth + r.left - r.right) / 2,
                  (screenHeight + r.top - r.bottom) / 2);
}

int IsFileFree(const char* path) {
    if (!path || !path[0]) return 1;
    FileHandle file = SysOpen(path, OF_READWRITE | OF_SHARE_EXCLUSIVE);
    if (file == FILE_ERROR) return 0;
    SysClose(file);
    return 1;
}

// Signed distance: correct across the tick counter's wrap-around (every 49.7
// days), as long as the limit stays below 2^31 ms.
static bool TickBefore(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) < 0;
}

int WaitExclusive(const char* path, uint32_t milliseconds, const char* otherPath) {
    uint32_t deadline = SysTickCount() + milliseconds;
    if (!TickBefore(SysTickCount(), deadline)) return 0;
    // No pause between attempts; dispatching keeps the thread's windows alive.
    for (;;) {
        SysDispatchPending(false);
        if (IsFileFree(path) && IsFileFree(otherPath)) return 1;
        if (!TickBefore(SysTickCount(), deadline)) return 0;
    }
}
