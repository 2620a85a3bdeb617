// The install log: one file held open for the whole run, a line per write.
#include "setup/install_log.h"

#include <cstdarg>

#include "platform/text.h"

static FileHandle g_logFile = FILE_ERROR;
static uint32_t g_phaseStart;

// Continuation lines start under the text of the first line.
static const char CONTINUATION[] = "\r\n             | ";
// A formatted line, its time and the continuation prefixes of a text with
// a dozen line breaks; what does not fit is cut.
static const size_t LOG_LINE_CAPACITY = SYS_FORMAT_LIMIT * 2;

bool OpenInstallLog(const char* path) {
    CloseInstallLog();
    FileHandle file = SysOpen(path, OF_WRITE | OF_SHARE_DENY_WRITE);
    if (file != FILE_ERROR) {
        if (SysSeek(file, 0, FILE_END) == -1) {
            SysClose(file);
            return false;
        }
    } else {
        file = SysCreate(path);
        if (file == FILE_ERROR) return false;
    }
    g_logFile = file;
    g_phaseStart = SysTickCount();
    return true;
}

void CloseInstallLog() {
    if (g_logFile != FILE_ERROR) SysClose(g_logFile);
    g_logFile = FILE_ERROR;
}

// The formatter wants room for its own limit; the caller's 20 bytes hold
// any year of four digits, and a later one is cut.
void FormatLocalTime(char* out, const LocalTime& t) {
    char text[SYS_FORMAT_LIMIT];
    FormatText(text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
    CopyText(out, 20, text);
}

void LogLineV(const char* format, va_list args) {
    char text[SYS_FORMAT_LIMIT];
    SysFormatV(text, format, args);
    SysTraceLine(text);
    if (g_logFile == FILE_ERROR) return;

    LocalTime now;
    SysGetLocalTime(&now);
    char line[LOG_LINE_CAPACITY];
    static_assert(sizeof line >= SYS_FORMAT_LIMIT, "the formatter's room");
    size_t used = static_cast<size_t>(FormatText(line, "%02u:%02u:%02u.%03u ", now.hour,
                                                 now.minute, now.second, now.milliseconds));
    const size_t room = sizeof line - 3;  // the line end and the terminator
    for (const char* p = text; *p && used < room; ++p) {
        if (*p == '\n') {
            for (const char* c = CONTINUATION; *c && used < room; ++c) line[used++] = *c;
        } else if (*p != '\r') {
            line[used++] = *p;
        }
    }
    line[used++] = '\r';
    line[used++] = '\n';
    line[used] = 0;
    // One write per line: the system has the line as soon as it returns.
    SysWrite(g_logFile, line, static_cast<uint32_t>(used));
}

void LogLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogLineV(format, args);
    va_end(args);
}

void LogFileWritten(const char* path, uint32_t crc32, uint64_t size, const FileTime* lastWrite) {
    if (g_logFile == FILE_ERROR) return;
    char when[20];
    LocalTime stamp;
    if (lastWrite && SysFileTimeToLocalTime(*lastWrite, &stamp))
        FormatLocalTime(when, stamp);
    else
        CopyText(when, sizeof when, "time unknown");
    LogLine("File written: %s, %lu bytes, CRC-32 %08lx, %s", path, (unsigned long)size,
            (unsigned long)crc32, when);
}

void LogPhase(const char* name) {
    uint32_t now = SysTickCount();
    LogLine("Phase \"%s\" took %lu ms", name, (unsigned long)(now - g_phaseStart));
    g_phaseStart = now;
}
