// tvbench on Windows (build/win32/bin/tvbench.exe, run by bench/run-win32):
// the engine on the real system calls, no libdeflate, no heap counter.
// A failing row makes the engine show its message box; a hook on this
// thread reads its text and closes it, so the run goes on.
#include <windows.h>

#include "bench/bench_platform.h"

namespace {

HHOOK Hook;
std::string LastBox;

LRESULT CALLBACK CloseBoxes(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char text[1024] = "";
        // The static text of the box: 0xFFFF on Windows, 100 in Wine.
        if (!GetDlgItemTextA(box, 0xFFFF, text, sizeof text)) GetDlgItemTextA(box, 100, text, sizeof text);
        LastBox = text;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(Hook, code, wParam, lParam);
}

}  // namespace

void BenchStart() { Hook = SetWindowsHookExA(WH_CBT, CloseBoxes, nullptr, GetCurrentThreadId()); }

const char* BenchEngineBuild() {
    return "i686-w64-mingw32-g++, the objects of setup.exe (options as in res/ and unzip/CMakeLists.txt)";
}

void BenchForgetBoxes() { LastBox.clear(); }
std::string BenchLastBox() { return LastBox; }

void BenchHeapMark() {}
size_t BenchHeapPeak() { return 0; }

bool BenchHaveLibdeflate() { return false; }
bool BenchLibdeflate(const uint8_t*, size_t, uint8_t*, size_t, uint32_t) { return false; }

long BenchToolPeakKiB(const char*, const std::string&) { return -1; }
