// tvunzip's few system-specific needs, one implementation per platform
// (tvunzip_host.cpp on Linux, tvunzip_win32.cpp for tvunzip.exe), chosen by
// the build. The tool's logic in tvunzip.cpp never asks which it runs on.
#pragma once
#include <string>

#include "platform/sysapi.h"  // Win, WindowProc; beside <windows.h> too

enum class PathKind { MISSING, FILE, FOLDER, LINK, OTHER };

// What `path` is. With followLinks false a symbolic link (a reparse point
// on Windows) is LINK; with it true, what the link leads to. OTHER: a
// device, a FIFO, a socket and the like.
PathKind KindOfPath(const std::string& path, bool followLinks);

// Before the first job: how the engine's paths reach this system.
void PrepareEngine();

// The engine's owner window: its progress messages reach `proc` (on Windows
// without a window: a console program does not load the window system).
Win MakeOwnerWindow(WindowProc proc);

// From now on an interrupt (Ctrl-C) sets *flag to 1.
void WatchInterrupt(volatile int* flag);

bool StandardErrorIsTerminal();

// For -p: a new folder that only this user can enter, in the system's place
// for temporary files; and its removal once it is empty again.
bool MakePrivateFolder(std::string* path);
void RemoveEmptyFolder(const std::string& path);
// Standard output takes the entries' bytes as they are (no line-end
// translation), and a reader that goes away is seen as a failed write.
void UseStandardOutputForData();

// The separator users type between folders here, and a text (a path or an
// engine message with paths in it) written the way users type paths here.
char PathSeparator();
std::string ShownPath(const std::string& text);
