// Stand-in for the installed Tovrin program, so that an install can be tried
// and checked end to end: it records how it was started (its command line,
// the install switch and package it was given, its folder and current folder)
// in started.txt beside itself, shows the same in a small window, and closes
// by itself after a few seconds when asked to.
//
//   TOVRIN32.EXE [/installn] [/f:"package"] [/autoexit[:seconds]]
//
// The environment variable TOVRIN_DEMO_AUTOEXIT=seconds asks for the same as
// /autoexit; it reaches us through setup.exe, which passes its environment on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The suffix of the install switch that setup.exe hands over with.
const char INSTALL_SWITCH[] = "/installn";
const char WINDOW_CLASS[] = "TovrinWClass";
const UINT_PTR EXIT_TIMER = 1;

char report[4096];

void Append(const char* format, ...) {
    size_t used = strlen(report);
    va_list args;
    va_start(args, format);
    vsnprintf(report + used, sizeof report - used, format, args);
    va_end(args);
}

// Reads one argument from `at` by the C runtime's rules: blanks separate,
// double quotes group and vanish, and backslashes are literal except before
// a quote (2n backslashes and a quote: n backslashes, the quote groups;
// 2n+1: n backslashes and a literal quote).
const char* NextArgument(const char* at, char* out, size_t capacity) {
    while (*at == ' ' || *at == '\t') ++at;
    size_t n = 0;
    bool quoted = false;
    auto put = [&](char c) {
        if (n + 1 < capacity) out[n++] = c;
    };
    while (*at && (quoted || (*at != ' ' && *at != '\t'))) {
        if (*at == '\\') {
            size_t slashes = 0;
            while (*at == '\\') ++slashes, ++at;
            if (*at == '"') {
                for (size_t i = 0; i < slashes / 2; ++i) put('\\');
                if (slashes % 2) put(*at++);
            } else {
                for (size_t i = 0; i < slashes; ++i) put('\\');
            }
            continue;
        }
        if (*at == '"') {
            quoted = !quoted;
        } else {
            put(*at);
        }
        ++at;
    }
    out[n] = 0;
    return at;
}

int autoExitSeconds = 0;

void DescribeStart(const char* arguments, int showState) {
    char program[MAX_PATH] = "";
    char current[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, sizeof program);
    GetCurrentDirectoryA(sizeof current, current);

    bool installSwitch = false;
    char otherSwitches[512] = "";
    char package[MAX_PATH + 8] = "";
    bool packageGiven = false;
    char argument[1024];
    for (const char* at = arguments; *at;) {
        at = NextArgument(at, argument, sizeof argument);
        if (!argument[0]) continue;
        if (lstrcmpiA(argument, INSTALL_SWITCH) == 0) {
            installSwitch = true;
        } else if (_strnicmp(argument, "/f:", 3) == 0) {
            packageGiven = true;
            lstrcpynA(package, argument + 3, sizeof package);
        } else if (_strnicmp(argument, "/autoexit", 9) == 0) {
            autoExitSeconds = argument[9] == ':' ? atoi(argument + 10) : 5;
        } else {
            size_t used = strlen(otherSwitches);
            snprintf(otherSwitches + used, sizeof otherSwitches - used, "%s%s", used ? " " : "", argument);
        }
    }
    const char* fromEnvironment = getenv("TOVRIN_DEMO_AUTOEXIT");
    if (!autoExitSeconds && fromEnvironment && atoi(fromEnvironment) > 0) autoExitSeconds = atoi(fromEnvironment);

    Append("Tovrin stand-in started\r\n");
    Append("command line: %s\r\n", GetCommandLineA());
    Append("arguments: %s\r\n", arguments);
    Append("program: %s\r\n", program);
    Append("current folder: %s\r\n", current);
    Append("show state: %d\r\n", showState);
    Append("install switch: %s\r\n", installSwitch ? INSTALL_SWITCH : "none");
    Append("package: %s\r\n", packageGiven ? (package[0] ? package : "(empty)") : "none");
    Append("other arguments: %s\r\n", otherSwitches[0] ? otherSwitches : "none");
    Append("%s\r\n", installSwitch ? "Started by Tovrin Setup to complete the installation."
                                   : "Started without the install switch.");
}

// started.txt beside the program; a failure to write it is shown in the window.
void RecordStart() {
    char path[MAX_PATH + 16];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* slash = strrchr(path, '\\');
    strcpy(slash ? slash + 1 : path, "started.txt");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, report, strlen(report), &written, nullptr) &&
              written == strlen(report);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    Append(ok ? "Recorded in %s\r\n" : "Could not write %s\r\n", path);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        InflateRect(&area, -10, -10);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextA(dc, report, -1, &area, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        if (wParam == EXIT_TIMER) DestroyWindow(window);
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int showState) {
    DescribeStart(arguments, showState);
    RecordStart();
    if (autoExitSeconds > 0) Append("This window closes by itself in %d seconds.\r\n", autoExitSeconds);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowA(WINDOW_CLASS, "Tovrin (stand-in)", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 640, 300, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, showState);
    UpdateWindow(window);
    if (autoExitSeconds > 0) SetTimer(window, EXIT_TIMER, static_cast<UINT>(autoExitSeconds) * 1000, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
