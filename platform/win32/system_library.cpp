// Libraries loaded from the system folder by full path (win32_layer.h). A
// file of its own, without the text helpers, so that the test driver can
// compile the security calls with it.
#include "platform/win32/win32_layer.h"

HMODULE LoadSystemLibrary(const char* name) {
    char path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    if (path[length - 1] != '\\') path[length++] = '\\';
    for (const char* c = name; *c; ++c) {
        if (length + 1 >= sizeof path) return nullptr;
        path[length++] = *c;
    }
    path[length] = 0;
    return LoadLibraryA(path);
}
