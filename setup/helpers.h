// The setup driver's small path, file and window helpers. The install
// sequence and its steps, the folder and progress dialogs, the companion
// files and the shell-extension handover share them; they read nothing but
// their arguments and the system.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// 0 when something is found (the record holds the first match), non-zero when not.
int ProbeFile(const char* path, FindData* found);

// Appends a backslash unless the path already ends in one or a slash.
void AppendSlash(char* path, size_t capacity);

// True when the folder holds tovrin.exe, the mark of a 16-bit copy.
bool Holds16BitCopy(const char* folder);

// Moves the window to the middle of the screen, keeping its size.
void CenterWindow(Win window);

// 1 when `path` is empty or null, or the file opens exclusively for reading
// and writing (closed again at once); 0 otherwise, a missing file included.
int IsFileFree(const char* path);

// Retries exclusive read/write opens of `path` and, when given, `otherPath`
// (each closed again at once), dispatching the thread's messages before
// every attempt and never pausing, until both are free in the sense of
// IsFileFree (1) or `milliseconds` have passed (0). `otherPath` is tried
// only while `path` is free. A limit of 0 gives 0 without any attempt.
int WaitExclusive(const char* path, uint32_t milliseconds, const char* otherPath = nullptr);
