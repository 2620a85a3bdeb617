// The install log (/LOG=file): plain text for an administrator, one line per
// event with the time of day in front. Each line is written to the file at
// once, in one write, so that the log of a run that died ends at the step
// that died. Every line also goes to SysTraceLine, whether a log is open or
// not. The install sequence opens the log first thing and closes it last.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// Opens `path` for appending, creating it when it is missing; false when it
// can be neither opened nor created. The path is resolved against the
// current folder at the start, before the setup changes it.
bool OpenInstallLog(const char* path);
void CloseInstallLog();
bool InstallLogIsOpen();

// One line in printf style. Line breaks inside the text become indented
// continuation lines, so that a message box's text reads as it was shown.
void LogLine(const char* format, ...);
void LogLineV(const char* format, va_list args);

// A file the setup has just written, with the CRC-32 of what it wrote: its
// size and last-write time are taken from the file system afterwards.
void LogFileWritten(const char* path, uint32_t crc32);
// The same line from what the writer knows: the size it wrote and the
// last-write time it gave the file (null: the file is asked after all).
void LogFileWrittenAs(const char* path, uint32_t crc32, uint64_t size, const FileTime* lastWrite);

// Ends a phase of the run: logs the milliseconds since the previous mark.
void LogPhase(const char* name);

// "2026-12-18 13:37:51" into a buffer of at least 20 bytes.
void FormatLocalTime(char* out, const LocalTime& time);
