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

// From now on an interrupt (Ctrl-C), a request to end (SIGTERM; on Windows
// the console's close, log-off and shut-down events) or the terminal's
// hang-up (SIGHUP) sets *flag to 1, so that the job ends as a cancel does
// and removes what it was writing.
void WatchInterrupt(volatile int* flag);

bool StandardErrorIsTerminal();

// For -p: a new folder that only this user can enter, in the system's place
// for temporary files; and its removal once it is empty again.
bool MakePrivateFolder(std::string* path);
void RemoveEmptyFolder(const std::string& path);
// Standard output takes the entries' bytes as they are (no line-end
// translation), and a reader that goes away is seen as a failed write.
void UseStandardOutputForData();

// Output files below `folder` (the output folder, checked and made) are
// created only through its folders as they are: a folder below it that is
// swapped for a symbolic link (a reparse point) after the checks is never
// followed. Call once before the first job; the folder itself may be a link.
void GuardOutputFolder(const std::string& folder);
// Just before the engine creates `path`: false refuses it (a folder of its
// path below the guarded one is a link). What it holds to keep the folders
// as they are is kept until the next call.
bool HoldFoldersOf(const std::string& path);

// The separator users type between folders here, and a text (a path or an
// engine message with paths in it) written the way users type paths here.
char PathSeparator();
std::string ShownPath(const std::string& text);
