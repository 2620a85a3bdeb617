// Host platform: memory, the string table, the carried stub resource, file
// versions, the Windows version, time, program start, formatting and traces;
// and the state record with its reset.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/host/host_internal.h"

// Answers the platform's memory, string, resource, version, time, process, random and format calls
// out of one global record, HostOs, which tests fill beforehand and read afterwards. HostReset
// starts afresh by replacing that record and then calling the reset of each other part. Scripted
// results wait in queues in HostOs and are used up from the front, with a fixed answer once a
// queue is empty. File versions take three calls in order: the size, the bytes into the caller's
// buffer, then the block inside that buffer, which g_versionInfo knows by its address.
HostOsState HostOs;

void HostReset(const std::string& rootDir) {
    HostCloseAllFiles();
    // Everything a test set is lost here, so scripting belongs after HostReset. The part resets
    // below run on the new record, and what they write into it stays.
    HostOs = HostOsState{};
    HostOs.rootDir = rootDir;
    HostResetWindows();
    HostResetRegistry();
    HostResetMisc();
    if (!rootDir.empty()) {
        // Makes each folder of the path in turn, as mkdir makes one level only: "/tmp/a" gives
        // "/tmp" at i = 4 and "/tmp/a" at i = 6. Starting at 1 skips the empty name before a
        // leading slash. Results are ignored because a folder may already exist.
        for (size_t i = 1; i <= rootDir.size(); ++i)
            if (i == rootDir.size() || rootDir[i] == '/') mkdir(rootDir.substr(0, i).c_str(), 0755);
        mkdir((rootDir + "/c").c_str(), 0755);
    }
}

void HostUsePassThrough() {
    HostReset("");
    // Set after HostReset, which would put it back to false. The empty root also keeps HostReset
    // from making folders.
    HostOs.passThrough = true;
}

// ---- Memory -----------------------------------------------------------------------

void* SysAlloc(size_t size, bool zeroFill) {
    // An injected failure returns before the counters change, so only blocks really handed out are
    // counted.
    if (HostInjectFault(HOST_OP_ALLOC, nullptr)) return nullptr;
    // A request for 0 bytes still takes 1, so that null means failure and nothing else. blockSizes
    // keeps the 0 that was asked for, and liveBytes does not grow.
    void* p = zeroFill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (p) {
        ++HostOs.liveBlocks;
        HostOs.blockSizes[p] = size;
        HostOs.liveBytes += size;
        if (HostOs.liveBytes > HostOs.peakBytes) HostOs.peakBytes = HostOs.liveBytes;
    }
    return p;
}

void SysFree(void* block) {
    if (!block) return;
    --HostOs.liveBlocks;
    // A block from before the last reset is not in the map.
    auto known = HostOs.blockSizes.find(block);
    // Only blocks of the present record have a size to take off; subtracting for an older one
    // would wrap the unsigned liveBytes.
    if (known != HostOs.blockSizes.end()) {
        HostOs.liveBytes -= known->second;
        HostOs.blockSizes.erase(known);
    }
    free(block);
}

// ---- Strings and resources -----------------------------------------------------------

struct StringItem {
    unsigned id;
    const char* text;
};

// Each entry of strings.def becomes an id and its text; the macro drops the name.
static const StringItem STRING_TABLE[] = {
#define STRING_ITEM(id, name, text) {id, text},
#include "res/strings.def"
#undef STRING_ITEM
};

int SysLoadString(Instance, unsigned id, char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = 0;
    // Removal wins over both an override and the table. The buffer is already an empty string by
    // now, so a caller that ignores the 0 still reads valid text.
    if (HostOs.removedStrings.count(id)) return 0;
    const char* text = nullptr;
    auto o = HostOs.stringOverrides.find(id);
    if (o != HostOs.stringOverrides.end()) text = o->second.c_str();
    // The !text test lets an override win, and otherwise the first table entry with the id.
    for (const StringItem& s : STRING_TABLE)
        if (!text && s.id == id) text = s.text;
    if (!text) return 0;
    CopyText(buffer, static_cast<size_t>(size), text);
    // Measured on the buffer, so the result is the length of what was stored there and not of the
    // source text.
    return static_cast<int>(TextLength(buffer));
}

// Stands in for an empty stub, whose vector may give a null data(); null is kept to mean that
// loading failed.
static const uint8_t EMPTY_RESOURCE[1] = {0};

// The one resource has the reference 1, and 0 means not found. Name and type are compared with
// regard to case.
ResourceRef SysFindResource(Instance, const char* name, const char* type) {
    if (HostOs.stubMissing || strcmp(name, "TV_SHL") != 0 || strcmp(type, "TVSHLEXT") != 0)
        return 0;
    return 1;
}

uint32_t SysSizeofResource(Instance, ResourceRef resource) {
    return resource == 1 ? static_cast<uint32_t>(HostOs.stubResource.size()) : 0;
}

// The pointer leads into HostOs.stubResource itself, so it holds only until that vector is changed
// or HostReset runs.
const void* SysLoadResourceBytes(Instance, ResourceRef resource) {
    if (resource != 1 || HostOs.stubLoadFails) return nullptr;
    return HostOs.stubResource.empty() ? EMPTY_RESOURCE : HostOs.stubResource.data();
}

// ---- File versions ------------------------------------------------------------------
// A file's "version information" here is its raw bytes when they hold a
// fixed-file-info block (signature 0xFEEF04BD at a 4-byte boundary); the
// root block is the first such block.

static std::map<const void*, uint32_t> g_versionInfo;

// Returns the offset of the first whole block, or -1. The bound is written as a sum because size()
// - 52 would wrap for short files; 60 bytes allow the offsets 0, 4 and 8. memcpy reads the word
// without needing the data to be aligned.
static long FindSignature(const std::string& bytes) {
    for (size_t p = 0; p + 52 <= bytes.size(); p += 4) {
        uint32_t w;
        memcpy(&w, bytes.data() + p, 4);
        if (w == 0xFEEF04BDu) return static_cast<long>(p);
    }
    return -1;
}

uint32_t SysFileVersionInfoSize(const char* path) {
    std::string bytes;
    if (!HostReadFile(path, &bytes) || FindSignature(bytes) < 0) return 0;
    return static_cast<uint32_t>(bytes.size());
}

// Reads the file again, so it fails if the file has outgrown the size given. It does not look for
// the signature; SysQueryRootVersionBlock does that later.
bool SysFileVersionInfo(const char* path, uint32_t size, void* info) {
    std::string bytes;
    if (!HostReadFile(path, &bytes) || bytes.size() > size) return false;
    memcpy(info, bytes.data(), bytes.size());
    // The later query gets only a pointer, so the length is remembered under the buffer's address.
    g_versionInfo[info] = static_cast<uint32_t>(bytes.size());
    return true;
}

bool SysQueryRootVersionBlock(const void* info, const void** block, uint32_t* length) {
    auto it = g_versionInfo.find(info);
    if (it == g_versionInfo.end()) return false;
    // The search runs on a copy, but the offset found is applied to the caller's buffer, so the
    // block stays valid as long as that buffer does.
    std::string bytes(static_cast<const char*>(info), it->second);
    long p = FindSignature(bytes);
    if (p < 0) return false;
    *block = static_cast<const char*>(info) + p;
    *length = 52;
    return true;
}

bool SysGetWindowsVersion(uint32_t* platformId, uint32_t* majorVersion) {
    if (HostOs.versionCallFails) return false;
    *platformId = HostOs.platformId;
    *majorVersion = HostOs.majorVersion;
    return true;
}

// ---- Time, processes -------------------------------------------------------------------

bool SysGetWindowsBuild(uint32_t* minorVersion, uint32_t* buildNumber) {
    if (HostOs.versionCallFails) return false;
    *minorVersion = HostOs.minorVersion;
    *buildNumber = HostOs.buildNumber;
    return true;
}

void SysGetLocalTime(LocalTime* now) { *now = HostOs.localTime; }

void SysSuppressSystemErrorBoxes() { HostOs.systemErrorBoxesSuppressed = true; }

// Days since 1601-01-01 to the civil date (proleptic Gregorian), by whole
// 400-year cycles of 146097 days and then year by year.
bool SysFileTimeToLocalTime(FileTime utc, LocalTime* local) {
    // A FileTime counts units of 100 nanoseconds, 10000000 to the second. The sum is signed so
    // that an offset reaching back before 1601 shows as negative and is refused.
    int64_t ticks = static_cast<int64_t>(utc) +
                    static_cast<int64_t>(HostOs.localOffsetMinutes) * 60 * 10000000LL;
    if (ticks < 0) return false;
    uint64_t ms = static_cast<uint64_t>(ticks) / 10000;
    uint64_t days = ms / 86400000;
    uint32_t inDay = static_cast<uint32_t>(ms % 86400000);
    // Leap years repeat every 400 years, so whole cycles can be skipped and fewer than 400 years
    // are left to step through. Day 146462 is one cycle and 365 days: 2001, then 2002 with 0 days
    // left, which is 1 January.
    uint32_t year = 1601 + static_cast<uint32_t>(days / 146097) * 400;
    days %= 146097;
    auto leap = [](uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366u : 365u)) days -= leap(year) ? 366 : 365, ++year;
    static const uint8_t LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    // Ends within the twelve months because days is now less than the length of the year. Day 59
    // of a common year loses 31 and 28 and becomes 1 March; in a leap year it stops at 29
    // February.
    for (;; ++month) {
        uint32_t length = LENGTHS[month] + (month == 1 && leap(year) ? 1 : 0);
        if (days < length) break;
        days -= length;
    }
    *local = LocalTime{static_cast<uint16_t>(year),
                       static_cast<uint16_t>(month + 1),
                       static_cast<uint16_t>(days + 1),
                       static_cast<uint16_t>(inDay / 3600000),
                       static_cast<uint16_t>(inDay / 60000 % 60),
                       static_cast<uint16_t>(inDay / 1000 % 60),
                       static_cast<uint16_t>(inDay % 1000)};
    return true;
}

// Linux on x86 always saves the SSE registers.
bool SysVectorRegistersSaved() { return true; }

uint32_t SysTickCount() {
    uint32_t now = HostOs.tick;
    // Time moves on with each reading, so a loop that waits for a later tick ends without real
    // waiting, unless tickStep is 0.
    HostOs.tick += HostOs.tickStep;
    return now;
}

uint32_t SysWinExec(const char* commandLine, int show) {
    HostOs.started.push_back(commandLine);
    HostOs.startedShow.push_back(show);
    // Called after the start is recorded and before its result is taken, so the callback can still
    // queue the result for this very start.
    if (HostOs.onExec) HostOs.onExec(commandLine);
    // WinExec reports success with values above 31, so 33 counts as started.
    if (HostOs.execResults.empty()) return 33;
    uint32_t r = HostOs.execResults.front();
    HostOs.execResults.erase(HostOs.execResults.begin());
    return r;
}

bool SysRandomBytes(void* buffer, uint32_t count) {
    if (HostInjectFault(HOST_OP_RANDOM, nullptr)) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The counter goes up even when the script supplies every byte. The first call gives 1 0 0 0 1
    // 0 0 0 for eight bytes; with a script of just AA it gives AA 0 0 0 0 0 0 0 if the count is
    // eight and the counter is 256.
    uint32_t value = ++HostOs.randomCounter;
    for (uint32_t i = 0; i < count; ++i) {
        if (!HostOs.randomScript.empty()) {
            out[i] = HostOs.randomScript.front();
            HostOs.randomScript.erase(HostOs.randomScript.begin());
        } else {
            out[i] = static_cast<uint8_t>(value >> (8 * (i % 4)));
        }
    }
    return true;
}

bool SysRunAndWait(const char* program, const char* commandLine, uint32_t* exitCode,
                   uint32_t* error) {
    // Recorded before the fault check, so a start that fails is listed in runs too. error is
    // written only on failure and exitCode only on success.
    HostOs.runs.push_back({program, commandLine});
    if (HostInjectFault(HOST_OP_RUN, nullptr)) {
        *error = HostOs.runError;
        return false;
    }
    if (HostOs.onRun) HostOs.onRun(HostOs.runs.back());
    *exitCode = 0;
    if (!HostOs.runExitCodes.empty()) {
        *exitCode = HostOs.runExitCodes.front();
        HostOs.runExitCodes.erase(HostOs.runExitCodes.begin());
    }
    return true;
}

void SysSleep(uint32_t milliseconds) {
    HostOs.sleptMilliseconds += milliseconds;
    // No real waiting; the clock jumps, so timeouts measured with SysTickCount run out.
    HostOs.tick += milliseconds;
}

// ---- Formatting ----------------------------------------------------------------------------
// The formatter the program gets on Windows (wvsprintfA): %s %c %d %i %u %x %X
// with the flags '-', '0', a width, a precision for %s, and 'l' meaning 32
// bits, as it does there. Output stops at SYS_FORMAT_LIMIT - 1 characters.

int SysFormatV(char* out, const char* format, va_list args) {
    // The buffer must hold SYS_FORMAT_LIMIT characters. put drops what does not fit but the
    // arguments are still consumed, and n stops at the limit, which leaves room for the
    // terminator.
    int n = 0;
    const int limit = SYS_FORMAT_LIMIT - 1;
    auto put = [&](char c) {
        if (n < limit) out[n++] = c;
    };
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        if (*f == '%') {
            put('%');
            continue;
        }
        bool left = false, zero = false;
        // Flags come before the width: in "%05d" the 0 is a flag and 5 the width, while in "%10d"
        // the 1 ends the flags and the 0 belongs to the width.
        for (;; ++f) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                zero = true;
            else
                break;
        }
        int width = 0, precision = -1;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        if (*f == '.') {
            precision = 0;
            ++f;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        if (*f == 'l' || *f == 'h') ++f;
        char digits[40];
        const char* text = digits;
        int len = 0;
        switch (*f) {
        case 's': {
            text = va_arg(args, const char*);
            // A null string prints as "(null)", and a precision cuts that as well.
            if (!text) text = "(null)";
            while (text[len] && (precision < 0 || len < precision)) ++len;
            zero = false;
            break;
        }
        case 'c':
            digits[0] = static_cast<char>(va_arg(args, int));
            len = 1;
            zero = false;
            break;
        case 'd':
        case 'i':
            len = snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(va_arg(args, int)));
            break;
        case 'u':
            len = snprintf(digits, sizeof digits, "%u",
                           static_cast<uint32_t>(va_arg(args, unsigned)));
            break;
        case 'x':
            len = snprintf(digits, sizeof digits, "%x",
                           static_cast<uint32_t>(va_arg(args, unsigned)));
            break;
        case 'X':
            len = snprintf(digits, sizeof digits, "%X",
                           static_cast<uint32_t>(va_arg(args, unsigned)));
            break;
        // The format ended inside a conversion. Stepping back lets the loop's own ++f land on the
        // terminator again instead of passing it.
        case 0: --f; continue;
        default: put(*f); continue;
        }
        // For the value 42, "%05d" gives "00042" and "%-5d" gives "42" and three blanks. Left
        // alignment pads with blanks even when the 0 flag is set.
        int pad = width > len ? width - len : 0;
        if (!left)
            for (int i = 0; i < pad; ++i) put(zero ? '0' : ' ');
        for (int i = 0; i < len; ++i) put(text[i]);
        if (left)
            for (int i = 0; i < pad; ++i) put(' ');
    }
    out[n] = 0;
    return n;
}

// ---- Traces -----------------------------------------------------------------------------------

void SysTraceLine(const char* line) {
    HostOs.traces.push_back(line);
    if (HostOs.traceToStderr) fprintf(stderr, "trace: %s\n", line);
}

bool HostTraced(const char* part) {
    // Matches part anywhere in a line, with regard to case.
    for (const std::string& t : HostOs.traces)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Old addresses must go, because a new buffer could be given the same one and pass for version
// data.
void HostResetMisc() { g_versionInfo.clear(); }
