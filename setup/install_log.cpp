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

bool InstallLogIsOpen() { return g_logFile != FILE_ERROR; }

static void AppendNumber(char* out, size_t capacity, unsigned value, int digits) {
    char text[12];
    int n = 0;
    do {
        text[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 10);
    while (n < digits) text[n++] = '0';
    char reversed[12];
    for (int i = 0; i < n; ++i) reversed[i] = text[n - 1 - i];
    reversed[n] = 0;
    AppendText(out, capacity, reversed);
}

void FormatLocalTime(char* out, const LocalTime& t) {
    out[0] = 0;
    AppendNumber(out, 20, t.year, 4);
    AppendText(out, 20, "-");
    AppendNumber(out, 20, t.month, 2);
    AppendText(out, 20, "-");
    AppendNumber(out, 20, t.day, 2);
    AppendText(out, 20, " ");
    AppendNumber(out, 20, t.hour, 2);
    AppendText(out, 20, ":");
    AppendNumber(out, 20, t.minute, 2);
    AppendText(out, 20, ":");
    AppendNumber(out, 20, t.second, 2);
}

void LogLineV(const char* format, va_list args) {
    char text[SYS_FORMAT_LIMIT];
    SysFormatV(text, format, args);
    SysTraceLine(text);
    if (g_logFile == FILE_ERROR) return;

    LocalTime now;
    SysGetLocalTime(&now);
    char line[LOG_LINE_CAPACITY];
    line[0] = 0;
    AppendNumber(line, sizeof line, now.hour, 2);
    AppendText(line, sizeof line, ":");
    AppendNumber(line, sizeof line, now.minute, 2);
    AppendText(line, sizeof line, ":");
    AppendNumber(line, sizeof line, now.second, 2);
    AppendText(line, sizeof line, ".");
    AppendNumber(line, sizeof line, now.milliseconds, 3);
    AppendText(line, sizeof line, " ");
    size_t used = TextLength(line);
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
