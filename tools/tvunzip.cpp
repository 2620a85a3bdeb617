// tvunzip: the setup's own extraction engine as a verifier on the command
// line, on Linux and as tvunzip.exe on Windows. It lists an archive from its
// headers, tests every entry (one line each, and a summary), or extracts
// entries without overwriting files silently. The engine runs exactly as the
// installer runs it, one request per job; its messages come back through the
// request's error sink instead of boxes. What differs between the systems
// lives in tvunzip_host.cpp and tvunzip_win32.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "res/message_ids.h"
#include "tools/setup_image.h"
#include "tools/tvunzip_index.h"
#include "tools/tvunzip_os.h"
#include "unzip/extract.h"

namespace {

constexpr int EXIT_DAMAGED = 2;
constexpr int EXIT_OUTPUT = 3;
constexpr int EXIT_NO_ARCHIVE = 9;
constexpr int EXIT_NOT_MATCHED = 11;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_INPUT = 66;  // the password file or the setup program
constexpr int EXIT_UNSUPPORTED = 81;
constexpr int EXIT_PASSWORD = 82;
constexpr int EXIT_CANCELLED = 99;

const char USAGE[] =
    "usage: tvunzip [-t | -l | -v | -p] [-q] [-f] [-d DIR] [-k] [-e] [-n] [-P FILE]\n"
    "               [-o OFFSET] [--setup EXE] ARCHIVE [NAME...]\n"
    "\n"
    "Reads ARCHIVE front to back with the Tovrin Setup extraction engine, as\n"
    "setup.exe does, and extracts its entries, tests them or lists them.\n"
    "\n"
    "  -t         test: decode every entry and check its CRC, write nothing;\n"
    "             one line per entry (OK, or the reason), then a summary\n"
    "  -l         list the entries without decoding them: size, packed size,\n"
    "             method, date and time, CRC and name, then a total line\n"
    "  -v         list as -l does, with the flags: E encrypted, S streamed\n"
    "             (sizes and CRC follow the data), Z sizes in ZIP64 form\n"
    "  -p         extract to standard output: the entries' data one after the\n"
    "             other, each once its CRC has been checked, and nothing else\n"
    "  -q         quiet: only errors and the summary\n"
    "  -d DIR     extract into DIR (default: the current folder)\n"
    "  -f         overwrite files that already exist in DIR\n"
    "  -k         keep the folder paths stored with the entries (the folders\n"
    "             must exist)\n"
    "  -e         skip entries whose size is 0\n"
    "  -n         do not report CRC mismatches\n"
    "  -P FILE    the password is the first line of FILE (default: the\n"
    "             payload password built into this program)\n"
    "  -o OFFSET  the first record starts OFFSET bytes into ARCHIVE\n"
    "             (decimal, or hexadecimal with 0x)\n"
    "  --setup EXE  first check the password against the one built into the\n"
    "             setup program EXE (exit status 82 when they differ)\n"
    "  NAME...    extract only these entries: full stored names with '/'\n"
    "             between folders, without regard to case (not with -t)\n"
    "  -h, --help   this text;  --version  the version\n"
    "Short options may be bundled (-tq); they all come before ARCHIVE.\n"
    "\n"
    "ARCHIVE is tried as given, then with \".ZIP\" and \".zip\" appended. It\n"
    "must be a regular file: a folder, a FIFO or a device is refused.\n"
    "\n"
    "Archives it reads: ZIP archives read from the front, with or without a\n"
    "program before them (a self-extractor), whose entries are stored\n"
    "(method 0) or deflated (method 8), plain or encrypted with the\n"
    "traditional PKWARE scheme; entries streamed with their sizes and CRC\n"
    "in a descriptor after the data (written to a pipe: jars, wheels, zip -),\n"
    "stored ones included, and sizes in ZIP64 form (below 4 GiB).\n"
    "Archives it refuses, naming the entry and the reason: other compression\n"
    "methods (Deflate64, bzip2, LZMA, Zstandard and others), AES and strong\n"
    "encryption, and entries of 4 GiB or more. An archive whose entries do not all appear\n"
    "front to back as its central directory lists them is damaged.\n"
    "\n"
    "Files are never overwritten silently: an existing file is refused (and\n"
    "nothing is extracted) unless -f is given; with -f it is replaced by a new\n"
    "file, so that a hard link to it keeps its bytes. Only regular files are\n"
    "written: a FIFO, a device or a folder in the way is refused, and nothing\n"
    "is created through a symbolic link already in DIR, with or without -f.\n"
    "\n"
    "In a test an entry's failure is given on its line; every other error\n"
    "goes to standard error. While standard error is a terminal, a progress\n"
    "bar shows the file being read. Ctrl-C (and SIGTERM, SIGHUP) cancels the\n"
    "run the way the setup's Cancel button does, removing what it was writing.\n"
    "\n"
    "Exit status:\n"
    "   0  every entry extracted (or tested) and the end record reached\n"
    "   2  the archive is damaged or cannot be read\n"
    "   3  an output file was refused (it exists, or is a symbolic link, a FIFO\n"
    "      or anything else but a regular file) or could not be created or\n"
    "      written; with -p, standard output could not be written\n"
    "   9  the archive is missing, cannot be opened or is not a regular file\n"
    "  11  a NAME matched no entry (the others were extracted)\n"
    "  64  usage error\n"
    "  66  the password file, or the setup program of --setup, cannot be read\n"
    "  81  an entry this program cannot read (method, encryption, size)\n"
    "  82  the password is missing or wrong\n"
    "  99  cancelled (whatever happened before)\n"
    "When several apply, the status is that of the first problem met.\n";

enum class Mode { EXTRACT, TEST, LIST };

struct Options {
    Mode mode = Mode::EXTRACT;
    bool verbose = false, quiet = false, force = false;
    bool keepPaths = false, skipEmpty = false, reportBadCrc = true;
    bool toStandardOutput = false;  // -p
    std::string destDir = ".";
    bool destGiven = false;
    const char* passwordFile = nullptr;
    const char* setupFile = nullptr;  // --setup: check the password against this setup.exe
    uint32_t offset = 0;
    std::string archive;             // as typed
    std::vector<std::string> names;  // to extract
};

enum class Outcome { PENDING, OK, FAILED };

// What is known about each entry of the index during the run.
struct EntryState {
    bool processed = false;  // the engine will decode it (not passed over)
    Outcome outcome = Outcome::PENDING;
    std::string shown;  // name in the lines: stored name, or output path
};

struct Run {
    Options options;
    ArchiveIndex index;
    std::vector<EntryState> states;
    std::string shownArchive;  // the archive's path as found
    std::string enginePath;    // what the engine is given to open

    // The job in progress.
    std::vector<size_t> decoded;            // index positions the run decodes, in order
    size_t firstExpected = 0;               // of `decoded`: the first one the job will announce
    size_t announced = 0;                   // of `expected`
    bool lostTrack = false;                 // an announcement the index did not predict
    std::vector<std::string> unknownNames;  // announced beyond what the index knows
    bool gotError = false;
    unsigned errorId = 0;
    std::string errorText;

    // Progress bar.
    bool bar = false, barShown = false;
    uint32_t lastUnits = 0;
    uint64_t units = 0;  // unwrapped from the 16-bit reports
    uint64_t totalUnits = 1;
    std::string barName;

    std::string dataFolder;         // -p: the private folder each file passes through
    bool dataOutputFailed = false;  // -p: standard output would take no more
    std::string strayPath;          // an output the walk met that the index did not expect

    size_t foldersPassed = 0;  // index positions before this one have had their folder lines (-t)

    bool archiveError = false;  // an error about the archive rather than one entry
    int status = 0;             // the first problem's status
    int failed = 0, ok = 0;
};
Run R;
volatile int Interrupted = 0;

// The entries the job in progress will announce: those the run decodes,
// from the one it started at.
size_t Expected(size_t n) { return R.decoded[R.firstExpected + n]; }
size_t ExpectedCount() { return R.decoded.size() - R.firstExpected; }

void SetStatus(int status) {
    if (R.status == 0) R.status = status;
}

// ---- Output ----------------------------------------------------------------------

void ClearBar() {
    if (!R.barShown) return;
    fprintf(stderr, "\r%79s\r", "");
    R.barShown = false;
}

void DrawBar() {
    uint64_t percent = R.units * 100 / (R.totalUnits ? R.totalUnits : 1);
    if (percent > 100) percent = 100;
    const int WIDTH = 30;
    char cells[WIDTH + 1];
    const int filled = int(percent) * WIDTH / 100;
    for (int i = 0; i < WIDTH; ++i) cells[i] = i < filled ? '#' : '.';
    cells[WIDTH] = 0;
    std::string name = R.barName;
    if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
    fprintf(stderr, "\r[%s] %3u%% %-40s", cells, unsigned(percent), name.c_str());
    fflush(stderr);
    R.barShown = true;
}

void Error(const std::string& text) {
    ClearBar();
    fflush(stdout);
    fprintf(stderr, "tvunzip: %s\n", text.c_str());
}

void Line(const std::string& text) {
    // With -p standard output carries the entries' data and nothing else.
    if (R.options.toStandardOutput) return;
    ClearBar();
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// ---- Paths -------------------------------------------------------------------------

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    if (last == '/' || last == PathSeparator()) return dir + name;
    return dir + PathSeparator() + name;
}

std::string BaseOf(const std::string& name) {
    // As the engine takes it: a first character is never a separator to cut at.
    for (size_t i = name.size(); i-- > 1;)
        if (name[i] == '/' || name[i] == '\\') return name.substr(i + 1);
    return name;
}

std::string Slashed(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The engine appends ".ZIP" to a path without any "."; a path that exists
// as typed gets a "." folder step so that it is opened as it is.
std::string EnginePathFor(const std::string& path) {
    if (path.find('.') != std::string::npos) return path;
    const size_t cut = path.find_last_of(std::string("/") + PathSeparator());
    const std::string step = std::string(".") + PathSeparator();
    if (cut == std::string::npos) return step + path;
    return path.substr(0, cut + 1) + step + path.substr(cut + 1);
}

// Where the engine will write an entry, written as users type paths here:
// the output folder, then the stored path (-k) or the base name, with the
// last component in the ANSI code page as the engine creates it.
std::string OutputPathOf(const IndexEntry& e) {
    std::string name = R.options.keepPaths ? e.name : BaseOf(e.name);
    if (R.options.keepPaths && !name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
    for (char& c : name)
        if (c == '/' || c == '\\') c = PathSeparator();
    const size_t cut = name.find_last_of(PathSeparator());
    const size_t start = cut == std::string::npos ? 0 : cut + 1;
    std::vector<char> last(name.begin() + long(start), name.end());
    last.push_back(0);
    SysOemToChar(last.data());
    return Join(R.options.destDir, name.substr(0, start) + last.data());
}

// ---- The engine's side ---------------------------------------------------------------

void ErrorSink(void*, unsigned id, const char* text) {
    R.gotError = true;
    R.errorId = id;
    std::string shown = text;
    // Messages name the archive by the path the engine was given.
    if (R.enginePath != R.shownArchive)
        for (size_t at = 0; (at = shown.find(R.enginePath, at)) != std::string::npos; at += R.shownArchive.size())
            shown.replace(at, R.enginePath.size(), R.shownArchive);
    // With -p the files pass through a folder of ours: named as stored.
    shown = ShownPath(shown);
    const std::string privatePrefix = R.dataFolder.empty() ? "" : ShownPath(Join(R.dataFolder, ""));
    if (!privatePrefix.empty())
        for (size_t at = 0; (at = shown.find(privatePrefix, at)) != std::string::npos;)
            shown.erase(at, privatePrefix.size());
    R.errorText = shown;
}

void MarkOk(size_t position);

// A test counts folder entries as the listing does. There is nothing in one
// to decode: it has passed once the walk has gone beyond it.
void PassFolders(size_t upTo) {
    if (R.options.mode != Mode::TEST) return;
    for (; R.foldersPassed < upTo && R.foldersPassed < R.index.entries.size(); ++R.foldersPassed)
        if (R.index.entries[R.foldersPassed].folder) MarkOk(R.foldersPassed);
}

void MarkOk(size_t position) {
    PassFolders(position);
    EntryState& s = R.states[position];
    if (s.outcome != Outcome::PENDING) return;
    s.outcome = Outcome::OK;
    ++R.ok;
    if (R.options.mode == Mode::TEST && !R.options.quiet) Line("    testing: " + Padded(s.shown, 40) + " OK");
}

// The entry announced last has been decoded and its CRC checked: the
// engine has gone on to the next one, or to the end.
void FinishCurrent() {
    if (R.announced == 0) return;
    if (!R.lostTrack) {
        MarkOk(Expected(R.announced - 1));
        return;
    }
    ++R.ok;
    if (R.options.mode == Mode::TEST && !R.options.quiet)
        Line("    testing: " + Padded(ShownPath(R.unknownNames.back()), 40) + " OK");
}

void Announce(const std::string& name) {
    FinishCurrent();
    std::string shown = ShownPath(name);
    if (!R.lostTrack && R.announced < ExpectedCount()) {
        const size_t position = Expected(R.announced);
        const IndexEntry& e = R.index.entries[position];
        if (EqualNoCase(BaseOf(e.name).c_str(), name.c_str()) ||
            EqualNoCase(BaseOf(OutputPathOf(e)).c_str(), name.c_str()))
            shown = R.states[position].shown;
        else
            R.lostTrack = true;
    } else {
        R.lostTrack = true;
    }
    // From the first surprise on, entries are named as the engine names them.
    if (R.lostTrack) R.unknownNames.push_back(name);
    ++R.announced;
    R.barName = shown;
    if (R.options.mode == Mode::EXTRACT && !R.options.quiet) Line("  extracting: " + shown);
}

intptr_t OwnerProc(Win, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_SETUP_FILENAME) {
        Announce(reinterpret_cast<const char*>(lParam));
    } else if (message == WM_SETUP_PROGRESS) {
        // 16-bit units that wrap beyond 640 MiB: reports come far more often
        // than every 65,536 units, so the step since the last one is exact.
        const uint32_t now = uint32_t(wParam) & 0xFFFF;
        R.units += (now - R.lastUnits) & 0xFFFF;
        R.lastUnits = now;
    } else {
        return 0;
    }
    if (R.bar) DrawBar();
    return 0;
}

int StatusOfMessage(unsigned id) {
    switch (id) {
    case ENGINE_MSG_NO_PASSWORD:
    case ENGINE_MSG_INCORRECT_PASSWORD: return EXIT_PASSWORD;
    case MSG_UNKNOWN_COMPRESSION:
    case MSG_UNSUPPORTED_METHOD:
    case MSG_UNSUPPORTED_ENCRYPTION:
    case MSG_UNKNOWN_SIZE:
    case MSG_TOO_LARGE: return EXIT_UNSUPPORTED;
    case MSG_CANNOT_CREATE_OUTPUT:
    case MSG_DISK_FULL: return EXIT_OUTPUT;
    case MSG_CANNOT_OPEN_INPUT: return EXIT_NO_ARCHIVE;
    default: return EXIT_DAMAGED;
    }
}

// Messages shown before the engine announces the entry they are about.
bool BeforeAnnouncement(unsigned id) {
    switch (id) {
    case ENGINE_MSG_NO_PASSWORD:
    case ENGINE_MSG_INCORRECT_PASSWORD:
    case MSG_CANNOT_CREATE_OUTPUT:
    case MSG_UNKNOWN_COMPRESSION:
    case MSG_UNSUPPORTED_METHOD:
    case MSG_UNSUPPORTED_ENCRYPTION:
    case MSG_UNKNOWN_SIZE:
    case MSG_SHORT_FOR_ENCRYPTION:
    case MSG_TOO_LARGE: return true;
    default: return false;
    }
}

// Messages about the archive as a whole, shown after the entry announced
// last was complete.
bool AboutArchive(unsigned id) {
    switch (id) {
    case MSG_CANNOT_OPEN_INPUT:
    case MSG_START_PAST_END:
    case MSG_NO_MEMORY:
    case MSG_INVALID_HEADER:
    case MSG_ENTRIES_MISSING:
    case MSG_DIRECTORY_MISMATCH:
    case MSG_DIRECTORY_MOVED:
    case MSG_END_BEFORE_END: return true;
    default: return false;
    }
}

// ---- Options ---------------------------------------------------------------------------

// A usage error: one line saying what is wrong, and where to look.
int Usage(const std::string& problem) {
    fprintf(stderr, "tvunzip: %s\nTry 'tvunzip --help' for more information.\n", problem.c_str());
    return EXIT_USAGE;
}

enum LongOnly { OPT_SETUP = 256, OPT_VERSION };

// 0 to go on, else the exit status. The options come before the archive;
// what follows it is names, even when it begins with '-'.
int ParseOptions(int argc, char** argv, Options* o, bool* help, bool* version) {
    static const option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"setup", required_argument, nullptr, OPT_SETUP},
        {nullptr, 0, nullptr, 0},
    };
    // '+': stop at the first operand; ':': a missing value is told apart.
    const char SHORT_OPTIONS[] = "+:tlvpqfkend:P:o:h";
    char mode = 0;  // the letter that chose the mode: t, l, v or p
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h': *help = true; return 0;
        case OPT_VERSION: *version = true; return 0;
        case 't':
        case 'l':
        case 'v':
        case 'p': {
            const bool listing = c == 'l' || c == 'v';
            const bool wasListing = mode == 'l' || mode == 'v';
            if (mode && mode != c && !(listing && wasListing))
                return Usage(std::string("-") + mode + " and -" + char(c) + " cannot be combined");
            if (!wasListing || c == 'v') mode = char(c);
            o->mode = c == 't' ? Mode::TEST : listing ? Mode::LIST : Mode::EXTRACT;
            if (c == 'v') o->verbose = true;
            if (c == 'p') o->toStandardOutput = true;
            break;
        }
        case 'q': o->quiet = true; break;
        case 'f': o->force = true; break;
        case 'k': o->keepPaths = true; break;
        case 'e': o->skipEmpty = true; break;
        case 'n': o->reportBadCrc = false; break;
        case 'd':
            o->destDir = optarg;
            o->destGiven = true;
            break;
        case 'P': o->passwordFile = optarg; break;
        case OPT_SETUP: o->setupFile = optarg; break;
        case 'o': {
            char* end = nullptr;
            errno = 0;
            const unsigned long long v = strtoull(optarg, &end, 0);
            if (!*optarg || *end || errno || v > 0xFFFFFFFFull || optarg[0] == '-')
                return Usage("-o needs a number from 0 to 4294967295");
            o->offset = uint32_t(v);
            break;
        }
        case ':':
            if (optopt == OPT_SETUP) return Usage("--setup needs a value");
            return Usage(std::string("-") + char(optopt) + " needs a value");
        default:
            // An unknown letter is in optopt; an unknown or ambiguous long
            // option only in the argument itself.
            if (optopt > 0 && optopt < 256 && argv[optind - 1][1] != '-')
                return Usage(std::string("unknown option -") + char(optopt));
            return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    int i = optind;
    if (i >= argc) return Usage("no archive named");
    o->archive = argv[i++];
    for (; i < argc; ++i) o->names.push_back(argv[i]);
    if (o->mode != Mode::EXTRACT && !o->names.empty())
        return Usage(std::string("names to extract make no sense with -") + mode);
    if (o->toStandardOutput && o->destGiven) return Usage("-p writes to standard output; -d makes no sense with it");
    // Data on standard output has no path; each entry passes through the
    // private folder under its base name.
    if (o->toStandardOutput) o->keepPaths = false;
    for (const std::string& n : o->names)
        if (n.size() >= sizeof(NameFilterNode{}.name)) return Usage("a name to extract is too long");
    return 0;
}

// ---- Steps -------------------------------------------------------------------------------

int FindArchive() {
    const std::string& typed = R.options.archive;
    const bool zipped = typed.size() >= 4 && EqualNoCase(typed.c_str() + typed.size() - 4, ".zip");
    for (const char* suffix : {"", ".ZIP", ".zip"}) {
        if (*suffix && zipped) break;
        const std::string candidate = typed + suffix;
        const PathKind kind = KindOfPath(candidate, true);
        if (kind == PathKind::MISSING) continue;
        if (kind != PathKind::FILE) {
            Error(candidate + " is not a regular file");
            return EXIT_NO_ARCHIVE;
        }
        R.shownArchive = candidate;
        R.enginePath = EnginePathFor(candidate);
        return 0;
    }
    Error(zipped ? "cannot find " + typed : "cannot find " + typed + ", " + typed + ".ZIP or " + typed + ".zip");
    return EXIT_NO_ARCHIVE;
}

std::string DateTime(uint16_t date, uint16_t time) {
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u,
             time >> 11, (time >> 5) & 63u);
    return text;
}

int List() {
    const bool v = R.options.verbose;
    // size, packed, method, date and time, CRC, [flags,] name
    auto row = [v](const std::string& size, const std::string& packed, const std::string& method,
                   const std::string& when, const std::string& crc, const std::string& flags, const std::string& name) {
        char text[160];
        snprintf(text, sizeof text, "%10s  %10s  %-9s  %-16s  %-8s  ", size.c_str(), packed.c_str(), method.c_str(),
                 when.c_str(), crc.c_str());
        return std::string(text) + (v ? Padded(flags, 5) + "  " : "") + name;
    };
    const std::string rule10(10, '-');
    if (!R.options.quiet) {
        Line("Archive: " + R.shownArchive);
        Line(row("Size", "Packed", "Method", "Date  Time", "CRC-32", "Flags", "Name"));
        Line(row(rule10, rule10, std::string(9, '-'), std::string(16, '-'), std::string(8, '-'), "-----", "----"));
    }
    uint64_t size = 0, packed = 0;
    for (const IndexEntry& e : R.index.entries) {
        char crc[16];
        snprintf(crc, sizeof crc, "%08lx", (unsigned long)e.crc);
        std::string flags;
        flags += e.encrypted ? 'E' : '-';
        flags += e.streamed ? 'S' : '-';
        flags += e.zip64 ? 'Z' : '-';
        Line(row(std::to_string(e.size), std::to_string(e.packed), MethodName(e.method), DateTime(e.dosDate, e.dosTime),
                 crc, flags, ShownPath(e.name)));
        size += e.size;
        packed += e.packed;
    }
    const size_t n = R.index.entries.size();
    if (!R.options.quiet) Line(row(rule10, rule10, "", "", "", "", "-------"));
    Line(row(std::to_string(size), std::to_string(packed), "", "", "", "",
             std::to_string(n) + (n == 1 ? " entry" : " entries")));
    if (!R.index.complete) {
        Error(R.index.problem.empty() ? "the archive ends early" : R.index.problem);
        return EXIT_DAMAGED;
    }
    return 0;
}

// Paths compared as the engine's file system compares them: ASCII letters
// without regard to case.
std::string FoldedPath(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

// Extraction only: refuses, before anything is written, files that exist
// (without -f), anything in the way that is not a regular file, links in
// the way, and two entries for one file.
int CheckOutputs() {
    bool refused = false;
    // Sorted once, so that an archive of many entries costs n log n here.
    std::vector<std::pair<std::string, size_t>> targets;
    for (size_t k = 0; k < R.index.entries.size(); ++k) {
        if (!R.states[k].processed) continue;
        const std::string path = R.states[k].shown;
        targets.emplace_back(FoldedPath(path), k);
        // Every folder step below the output folder, then the file itself.
        const std::string below = path.substr(std::min(path.size(), R.options.destDir.size()));
        bool linked = false;
        for (size_t at = 1; at <= below.size(); ++at) {
            if (at < below.size() && below[at] != PathSeparator()) continue;
            const std::string step = R.options.destDir + below.substr(0, at);
            if (KindOfPath(step, false) == PathKind::LINK) {
                Error("refusing to write " + path + " through the symbolic link " + step);
                refused = linked = true;
                break;
            }
        }
        if (linked) continue;
        const PathKind kind = KindOfPath(path, false);
        if (kind == PathKind::FILE && !R.options.force) {
            Error(path + " exists; -f overwrites it");
            refused = true;
        } else if (kind == PathKind::FOLDER || kind == PathKind::OTHER) {
            // A FIFO would swallow the data or wait for a reader, a device
            // would receive it: only regular files are ever written.
            Error(path + " exists and is not a regular file; it is never written to");
            refused = true;
        }
    }
    std::stable_sort(targets.begin(), targets.end(),
                     [](const std::pair<std::string, size_t>& a, const std::pair<std::string, size_t>& b) {
                         return a.first < b.first;
                     });
    if (!R.options.force) {
        // Reported in archive order, once for each file written twice.
        std::vector<size_t> twice;
        for (size_t n = 1; n < targets.size(); ++n)
            if (targets[n].first == targets[n - 1].first && (n < 2 || targets[n - 2].first != targets[n].first))
                twice.push_back(targets[n].second);
        std::sort(twice.begin(), twice.end());
        for (size_t k : twice) {
            Error("two entries would be written to " + R.states[k].shown +
                  "; -f lets the later one replace the earlier");
            refused = true;
        }
    }
    return refused ? EXIT_OUTPUT : 0;
}

// The output folder is made when it is missing, with the folders above it;
// a missing folder that the path then leaves again ("new/../out") is not
// made: it would be left behind for nothing, and on Linux the path through
// it means nothing until it exists.
int MakeOutputFolder() {
    const std::string& dir = R.options.destDir;
    const PathKind kind = KindOfPath(dir, true);
    if (kind == PathKind::FOLDER) return 0;
    if (kind != PathKind::MISSING) {
        Error(dir + " is not a folder");
        return EXIT_OUTPUT;
    }
    auto isSeparator = [](char c) { return c == '/' || c == PathSeparator(); };
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && !isSeparator(dir[at])) continue;
        const std::string step = dir.substr(0, at);
        if (KindOfPath(step, true) != PathKind::MISSING) continue;
        for (size_t up = at; up < dir.size(); ++up)
            if (isSeparator(dir[up]) && dir.compare(up + 1, 2, "..") == 0 &&
                (up + 3 == dir.size() || isSeparator(dir[up + 3]))) {
                Error("cannot create the folder " + dir + ": " + step + " does not exist");
                return EXIT_OUTPUT;
            }
        if (!SysCreateDir(step.c_str())) {
            Error("cannot create the folder " + step);
            return EXIT_OUTPUT;
        }
    }
    return 0;
}

// -p: the engine writes each entry into a private folder, as files only
// ever are; once the file is complete and its CRC has been checked it is
// copied to standard output and deleted. So damaged data never reaches the
// output, and the folder holds one file at a time.
bool MakeDataFolder() {
    if (!MakePrivateFolder(&R.dataFolder)) {
        Error("cannot create a private folder for the data on its way to standard output");
        SetStatus(EXIT_OUTPUT);
        return false;
    }
    R.options.destDir = R.dataFolder;
    UseStandardOutputForData();
    return true;
}

// Copies a complete, checked file of the private folder to standard output
// and deletes it.
void PassToStandardOutput(const char* path, uint32_t, uint64_t, const FileTime*) {
    // The engine's path, read back through the layer that wrote it.
    const FileHandle file = SysOpen(path, OF_READ);
    bool copied = file != FILE_ERROR;
    char buffer[1 << 15];
    int32_t n = 0;
    while (copied && (n = SysRead(file, buffer, sizeof buffer)) > 0)
        copied = fwrite(buffer, 1, size_t(n), stdout) == size_t(n);
    copied = copied && n == 0;
    if (file != FILE_ERROR) SysClose(file);
    copied = copied && fflush(stdout) == 0;
    SysDeleteFile(path);
    if (copied || R.dataOutputFailed) return;
    // Nothing more can go where nobody reads: the job is stopped as a
    // cancel would stop it.
    R.dataOutputFailed = true;
    Error("cannot write to standard output");
    SetStatus(EXIT_OUTPUT);
    Interrupted = 1;
}

// Whatever a stopped job left in the private folder, and the folder.
void RemoveDataFolder() {
    if (R.dataFolder.empty()) return;
    for (size_t k : R.decoded) SysDeleteFile(OutputPathOf(R.index.entries[k]).c_str());
    RemoveEmptyFolder(R.dataFolder);
}

// ---- What the walk meets against what the directory lists --------------------------------
//
// The engine trusts the local records; the index knows the central
// directory too. A stored entry of unknown size ends at the first
// descriptor that fits the bytes in front of it, so its own data can hold
// such a descriptor and records behind it: the walk then ends the entry
// early and meets entries the directory does not list. Files are written
// only for the entries the directory lists, in its order, and each entry
// whose end only the directory knew must be what it lists.

// The entry the job will announce next, or null when the index knows of none.
const IndexEntry* NextExpected() {
    if (R.lostTrack || R.announced >= ExpectedCount()) return nullptr;
    return &R.index.entries[Expected(R.announced)];
}

// Just before the engine creates an output file: only the one the index
// expects next, and only through the folders that were checked (a folder
// swapped for a link since makes the create fail).
int ExpectedFileCreating(const char* path) {
    const IndexEntry* e = NextExpected();
    // Either separator, as typed in the folder or made by the engine.
    if (!e || FoldedPath(Slashed(path)) != FoldedPath(Slashed(OutputPathOf(*e)))) {
        R.strayPath = ShownPath(path);
        return 0;
    }
    return HoldFoldersOf(path) ? 1 : 0;
}

// Each entry the engine decoded, once its own checks have passed: where
// only the directory knew the entry's end, it must be what the directory
// lists, or the engine deletes its file and fails it.
int EntryAsListed(uint32_t crc, uint64_t size) {
    const IndexEntry* e = R.announced && !R.lostTrack ? &R.index.entries[Expected(R.announced - 1)] : nullptr;
    return !e || !e->fromCentral || (e->crc == crc && e->size == size);
}

// ---- The run ---------------------------------------------------------------------------

// Which entries the run decodes (R.decoded, R.states) and the engine's name
// filter: the names asked for, each matched against the index by its folded
// form, so that many names cost no more than one each; without names and
// without a complete index, the entries the index checked. False when none
// of the names asked for matched.
bool SelectEntries(std::vector<NameFilterNode>* filter) {
    const bool test = R.options.mode == Mode::TEST;
    std::vector<bool> matched(R.options.names.size(), false);
    std::vector<std::pair<std::string, size_t>> wantedNames;
    for (size_t n = 0; n < R.options.names.size(); ++n) wantedNames.emplace_back(FoldedPath(R.options.names[n]), n);
    std::sort(wantedNames.begin(), wantedNames.end());
    for (size_t k = 0; k < R.index.entries.size(); ++k) {
        const IndexEntry& e = R.index.entries[k];
        EntryState& s = R.states[k];
        // As the engine passes entries over: a size of 0 in front of a
        // streamed entry's data is no size, and -e does not skip it.
        s.processed = !e.folder && !(R.options.skipEmpty && e.headerSize == 0 && !e.fromCentral);
        if (!test && !R.options.names.empty()) {
            const std::string key = FoldedPath(Slashed(e.name));
            bool wanted = false;
            for (auto at = std::lower_bound(wantedNames.begin(), wantedNames.end(), std::make_pair(key, size_t(0)));
                 at != wantedNames.end() && at->first == key; ++at)
                matched[at->second] = wanted = true;
            s.processed = s.processed && wanted;
        }
        s.shown = test || R.options.toStandardOutput ? ShownPath(e.name) : OutputPathOf(e);
        if (s.processed) R.decoded.push_back(k);
    }
    for (size_t n = 0; n < R.options.names.size(); ++n) {
        if (matched[n]) {
            NameFilterNode node{};
            CopyText(node.name, sizeof node.name, R.options.names[n].c_str());
            filter->push_back(node);
        } else {
            Error("caution: filename not matched: " + R.options.names[n]);
            SetStatus(EXIT_NOT_MATCHED);
        }
    }
    if (!test && !R.options.names.empty() && filter->empty()) return false;
    // Without a complete index the engine could meet entries that were
    // never checked against the output folder: it gets the checked ones as
    // its filter and passes over the rest.
    if (!test && R.options.names.empty() && !R.index.complete)
        for (size_t k = 0; k < R.index.entries.size(); ++k)
            if (R.states[k].processed && R.index.entries[k].name.size() < sizeof(NameFilterNode{}.name)) {
                NameFilterNode node{};
                CopyText(node.name, sizeof node.name, Slashed(R.index.entries[k].name).c_str());
                filter->push_back(node);
            }
    for (size_t n = 0; n + 1 < filter->size(); ++n) (*filter)[n].next = &(*filter)[n + 1];
    return true;
}

// The output folder before anything is written: 0, or the status that
// ends the run.
int PrepareOutputFolder() {
    if (const int refused = CheckOutputs()) return refused;
    return MakeOutputFolder();
}

// One job's request, from `startOffset` on.
ExtractRequest MakeRequest(const std::string& password, uint32_t startOffset, Win owner,
                           std::vector<NameFilterNode>& filter) {
    const bool test = R.options.mode == Mode::TEST;
    ExtractRequest request{};
    request.reportBadCrc = R.options.reportBadCrc ? 1 : 0;
    request.archivePath = R.enginePath.c_str();
    request.destDir = test ? nullptr : R.options.destDir.c_str();
    request.nameFilter = filter.empty() ? nullptr : &filter[0];
    request.keepPaths = R.options.keepPaths ? 1 : 0;
    request.startOffset = startOffset;
    request.skipEmpty = R.options.skipEmpty ? 1 : 0;
    request.usePassword = R.options.passwordFile ? 1 : 0;
    request.password = password.c_str();
    request.ownerWindow = owner;
    request.cancelFlag = &Interrupted;
    request.pumpInterval = NO_PUMPING;  // a console has no window to keep responsive
    request.errorSink = ErrorSink;
    request.fileCreating = ExpectedFileCreating;
    request.entryDecoded = EntryAsListed;
    if (R.options.toStandardOutput) request.fileWritten = PassToStandardOutput;
    return request;
}

// The line of a failed entry: on its test line, or on standard error.
void ReportFailedEntry(const std::string& shown) {
    ++R.failed;
    if (R.options.mode == Mode::TEST)
        Line("    testing: " + Padded(shown, 40) + " " + R.errorText);
    else
        Error(R.errorText);
}

// After a job that ended with an error message: the entry it was about is
// failed and the run goes on behind it (true, with *from its position), or
// it was about the archive and the run ends there (false).
bool ResumeAfterFailure(size_t* from) {
    const unsigned id = R.errorId;
    // A job started behind a failed entry walks only the rest of the
    // archive, so the end record's comparison of the walk with the
    // central directory cannot hold; the run has failed already.
    if (*from > 0 && (id == MSG_ENTRIES_MISSING || id == MSG_DIRECTORY_MISMATCH || id == MSG_DIRECTORY_MOVED)) {
        FinishCurrent();
        return false;
    }
    SetStatus(StatusOfMessage(id));
    const bool known = !R.lostTrack;
    size_t failedAt = 0;
    bool aboutEntry = false;
    if (AboutArchive(id)) {
        FinishCurrent();
    } else if (BeforeAnnouncement(id)) {
        FinishCurrent();
        aboutEntry = known && R.announced < ExpectedCount();
        if (aboutEntry) failedAt = Expected(R.announced);
    } else if (R.announced > 0) {
        // Every other message, a read error included, is about the entry
        // announced last: when in doubt an entry is failed, never passed.
        if (!known) {
            ReportFailedEntry(ShownPath(R.unknownNames.back()));
            return false;
        }
        aboutEntry = true;
        failedAt = Expected(R.announced - 1);
    }
    if (!aboutEntry) {
        R.archiveError = true;
        Error(R.errorText);
        return false;
    }
    PassFolders(failedAt);
    R.states[failedAt].outcome = Outcome::FAILED;
    ReportFailedEntry(R.states[failedAt].shown);
    if (failedAt + 1 >= R.index.entries.size()) return false;
    *from = failedAt + 1;
    return true;
}

// The walk met an entry that the directory does not list (and nothing was
// written for it): the archive's damage, and the run ends there.
bool WalkLedAstray() {
    if (R.strayPath.empty()) return false;
    FinishCurrent();
    Error("ZIP damaged: the walk met " + R.strayPath +
          ", which its central directory does not list; nothing was written for it");
    R.archiveError = true;
    SetStatus(EXIT_DAMAGED);
    return true;
}

// The jobs of a run: the first from the start offset; after an entry's
// failure the next one from the entry behind it.
int RunJobs(const std::string& password, std::vector<NameFilterNode>& filter) {
    const Win owner = MakeOwnerWindow(OwnerProc);
    uint32_t startOffset = R.options.offset;
    size_t from = 0;
    for (;;) {
        R.firstExpected = size_t(std::lower_bound(R.decoded.begin(), R.decoded.end(), from) - R.decoded.begin());
        R.announced = 0;
        R.lostTrack = false;
        R.gotError = false;
        R.lastUnits = 0;
        ExtractRequest request = MakeRequest(password, startOffset, owner, filter);
        RunExtraction(&request);
        if (WalkLedAstray()) return R.status;
        if (request.result == EXTRACT_OK) {
            FinishCurrent();
            PassFolders(R.index.entries.size());
            return R.status;
        }
        // A cancelled run says so whatever went wrong before: the entries
        // behind the cancel were never looked at.
        if (request.result == EXTRACT_CANCELLED) {
            if (R.dataOutputFailed) return R.status;
            Error("cancelled");
            R.status = EXIT_CANCELLED;
            return R.status;
        }
        if (!ResumeAfterFailure(&from)) return R.status;
        startOffset = uint32_t(R.index.entries[from].offset);
    }
}

int Decode(const std::string& password) {
    std::vector<NameFilterNode> filter;
    if (!SelectEntries(&filter)) return R.status;
    // Standard output takes each file in turn: nothing in a folder of ours
    // can be in the way, and two entries of one name follow each other.
    const bool test = R.options.mode == Mode::TEST;
    if (!test && !R.options.toStandardOutput)
        if (const int refused = PrepareOutputFolder()) return refused;
    if (!R.options.quiet) Line("Archive: " + R.shownArchive);
    if (R.options.toStandardOutput && !MakeDataFolder()) return R.status;
    if (!test) GuardOutputFolder(R.options.destDir);
    WatchInterrupt(&Interrupted);
    R.bar = StandardErrorIsTerminal();
    R.totalUnits =
        (R.index.fileSize > R.options.offset ? (R.index.fileSize - R.options.offset) / PROGRESS_UNIT : 0) + 1;
    return RunJobs(password, filter);
}

// The entries of the run: those it decodes (with the folders in a test),
// and any the walk met that the index did not know; and of those, how many
// it never reached.
size_t EntriesOfRun() {
    size_t processed = R.decoded.size();
    if (R.options.mode == Mode::TEST)
        for (const IndexEntry& e : R.index.entries) processed += e.folder ? 1 : 0;
    return std::max(processed + R.unknownNames.size(), size_t(R.ok + R.failed));
}
size_t NotReached() { return EntriesOfRun() - size_t(R.ok + R.failed); }

void Summary() {
    const size_t total = EntriesOfRun(), notReached = NotReached();
    char line[512];
    snprintf(line, sizeof line, "%s %s: %zu %s, %d OK, %d failed",
             R.options.mode == Mode::TEST ? "Tested" : "Extracted", R.shownArchive.c_str(), total,
             total == 1 ? "entry" : "entries", R.ok, R.failed);
    std::string text = line;
    if (notReached) text += ", " + std::to_string(notReached) + " not reached";
    if (R.archiveError) text += "; the archive itself has an error";
    Line(text + ".");
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false, version = false;
    const int bad = ParseOptions(argc, argv, &R.options, &help, &version);
    if (bad) return bad;
    if (help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (version) {
        puts("tvunzip " TV_VERSION);
        return 0;
    }
    std::string password;
    int error = 0;
    if (R.options.passwordFile && !ReadPasswordLine(R.options.passwordFile, &password, &error)) {
        fprintf(stderr, "tvunzip: cannot read the password file %s: %s\n", R.options.passwordFile, strerror(error));
        return EXIT_NO_INPUT;
    }
    if (R.options.setupFile) {
        std::string why;
        const SetupCheckResult check = CheckSetupPassword(
            R.options.setupFile, R.options.passwordFile ? password : std::string(PayloadPassword), &why);
        if (check != SETUP_PASSWORD_MATCHES) {
            fprintf(stderr, "tvunzip: %s\n", why.c_str());
            // An unreadable file is an input that cannot be read, as for -P;
            // one that is no setup program of ours is a wrong argument.
            return check == SETUP_PASSWORD_DIFFERS ? EXIT_PASSWORD
                   : check == SETUP_UNREADABLE     ? EXIT_NO_INPUT
                                                   : EXIT_USAGE;
        }
    }
    PrepareEngine();
    if (const int missing = FindArchive()) return missing;
    if (!ReadArchiveIndex(R.shownArchive, R.options.offset, &R.index)) {
        Error("cannot open " + R.shownArchive);
        return EXIT_NO_ARCHIVE;
    }
    R.states.assign(R.index.entries.size(), EntryState{});
    if (R.options.mode == Mode::LIST) return List();

    const int status = Decode(password);
    RemoveDataFolder();
    if (status == EXIT_CANCELLED || (status && R.ok + R.failed == 0 && status != EXIT_DAMAGED &&
                                     status != EXIT_PASSWORD && status != EXIT_UNSUPPORTED))
        return status;
    // A run that did not reach every entry, or met one the index does not
    // know, is no success, whatever the engine said of its walk.
    if (R.status == 0 && (NotReached() || !R.unknownNames.empty())) {
        Error(R.unknownNames.empty() ? "ZIP damaged: the walk did not reach every entry its central directory lists"
                                     : "ZIP damaged: the walk met entries its central directory does not list");
        SetStatus(EXIT_DAMAGED);
        R.archiveError = true;
    }
    // Extraction writes only what the index could check; entries it could
    // not reach are not written, and that is no success.
    if (R.options.mode == Mode::EXTRACT && !R.index.complete && R.status == 0) {
        Error((R.index.problem.empty() ? std::string("the archive ends early") : R.index.problem) +
              "; entries behind it were not extracted");
        SetStatus(EXIT_DAMAGED);
        R.archiveError = true;
    }
    Summary();
    return R.status;
}
