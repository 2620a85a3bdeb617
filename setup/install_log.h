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

// One line in printf style. Line breaks inside the text become indented
// continuation lines, so that a message box's text reads as it was shown.
void LogLine(const char* format, ...);
void LogLineV(const char* format, va_list args);

// A file the setup has just written, from what the writer knows: the CRC-32
// and the size of what it wrote and the file's last-write time (null: it
// could not be had). The file is not looked up: under Wine a look at one
// file is a search of its folder through the server, and per payload file
// it cost about as much as writing the file.
void LogFileWritten(const char* path, uint32_t crc32, uint64_t size, const FileTime* lastWrite);

// Ends a phase of the run: logs the milliseconds since the previous mark.
void LogPhase(const char* name);

// "2026-12-18 13:37:51" into a buffer of at least 20 bytes.
void FormatLocalTime(char* out, const LocalTime& time);
