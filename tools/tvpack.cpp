// tvpack: makes a source folder ready to ship from a product folder and the
// seven companion texts: setup.exe, the encrypted payload setup.tv and the
// companion files, every one stamped with the last-write time of setup.exe.
//
// The archive is written by payload_writer.cpp (entries deflated by
// libdeflate at level 12, with --best by zopfli as well, traditional PKWARE
// encryption, the same bytes for the same input) and then tested with the setup's own engine. The password is
// read from the build's password file, compared with the check value that
// setup.exe carries, and never printed. With a certificate, setup.exe is
// signed (osslsigncode, Authenticode) before the files are stamped.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "package/package.h"
#include "platform/host/host_os.h"
#include "tools/payload_writer.h"
#include "tools/setup_image.h"
#include "tools/tvpack_package.h"
#include "unzip/device_names.h"
#include "unzip/extract.h"

#ifndef TV_VERSION
#define TV_VERSION "unknown"
#endif
#ifndef TVPACK_DEFAULT_PASSWORD_FILE
#define TVPACK_DEFAULT_PASSWORD_FILE ""
#endif

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_PASSWORD_FILE = 66;
constexpr size_t PASSWORD_LENGTH = 44;

// The longest install folder the setup suggests by itself: a Program Files
// folder of up to 200 characters (as much of the registry value as it
// reads) with "\Tovrin32" behind it. Every product file must still fit
// there within the path limit of 259 characters, separator included.
constexpr size_t LONGEST_SUGGESTED_FOLDER = 200 + 9;
constexpr size_t PATH_LIMIT = 259;
constexpr size_t LONGEST_NAME = PATH_LIMIT - LONGEST_SUGGESTED_FOLDER - 1;
// A 32-bit size field holds up to 4 GiB less one byte, and that last value
// is the format's mark for "see the ZIP64 field", which the payload has not.
constexpr unsigned long long LARGEST_FILE = 0xFFFFFFFEull;

const char USAGE[] =
    "usage: tvpack --setup FILE --product DIR --companions DIR\n"
    "              (--out DIR | --package FILE | both) [--package-program FILE]\n"
    "              [--password-file FILE] [--follow-links] [--best] [--jobs N] [-q]\n"
    "              [--time TIME] [--sign-pkcs12 FILE | --sign-cert FILE --sign-key FILE]\n"
    "              [--sign-password-file FILE] [--timestamp-url URL] [@OPTIONS-FILE]\n"
    "\n"
    "Makes the source folder DIR (new, or empty) that Tovrin Setup installs from:\n"
    "  setup.exe   a copy of FILE (signed, with --sign-*)\n"
    "  setup.tv    every file of the product folder, deflated and encrypted with\n"
    "              the payload password; TOVRIN32.EXE is stored as TOVRIN32.EX_\n"
    "  README.TXT TOVRIN.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ\n"
    "  ORDER.TXT   copied from the companions folder\n"
    "All of them get the last-write time of FILE, to the nanosecond, or the\n"
    "time of --time or of $SOURCE_DATE_EPOCH.\n"
    "\n"
    "  --package FILE        also (or, without --out, only) write the one-file\n"
    "                        package: the package program with those nine files\n"
    "                        appended; with --sign-*, signed after the setup.exe\n"
    "                        inside it. Tested with the setup's engine like setup.tv\n"
    "  --package-program FILE  the package program (tvsfx.exe as built, nothing\n"
    "                        appended); default: tvsfx.exe beside the --setup FILE\n"
    "  --time TIME           the time stamp of every file in the folder and the\n"
    "                        package, and the latest a product file's time may\n"
    "                        be (later ones are set to it): seconds since\n"
    "                        1970-01-01 UTC, or YYYY-MM-DDTHH:MM:SSZ. Without it,\n"
    "                        $SOURCE_DATE_EPOCH (seconds) does the same; without\n"
    "                        either, the last-write time of the --setup FILE\n"
    "  --password-file FILE  the payload password is the first line of FILE\n"
    "                        (exactly 44 characters); default: the file the\n"
    "                        build was configured with. It must be the password\n"
    "                        that the --setup program was built with: that\n"
    "                        program carries a check value of it, and one\n"
    "                        without a check value is refused\n"
    "  --sign-pkcs12 FILE    sign setup.exe (Authenticode, SHA-256, through\n"
    "                        osslsigncode) with the certificate and key in FILE\n"
    "  --sign-cert FILE --sign-key FILE   the same from a PEM or DER certificate\n"
    "                        (chain) and its private key\n"
    "  --sign-password-file FILE  the password of the key, first line of FILE\n"
    "  --timestamp-url URL   have the signature counter-signed by this RFC 3161\n"
    "                        time-stamping server\n"
    "  --follow-links        pack the file a symbolic link in the product\n"
    "                        folder points to (without it, a link is refused)\n"
    "  --best                also compress every file with zopfli and keep the\n"
    "                        smaller stream: some 0.6 % smaller, some 40 times\n"
    "                        slower (for releases)\n"
    "  --jobs N              compress N files at a time (default: one per\n"
    "                        processor); the bytes written are the same for any N\n"
    "  -q, --quiet           print nothing but errors\n"
    "  @FILE                 read options from FILE, one per line (--name,\n"
    "                        --name=value or --name value; the value is the rest\n"
    "                        of the line, blanks included); blank lines and lines\n"
    "                        starting with # are passed over\n"
    "  -h, --help            this text; --version: print the version\n"
    "\n"
    "Without --sign-*, setup.exe is copied as given (signed or not). With them,\n"
    "a setup.exe that is already signed is refused. The signing comes before\n"
    "the stamping, so the times still match. Last, setup.tv is tested with the\n"
    "setup's own engine; a payload that fails is removed with everything else.\n"
    "\n"
    "The setup writes every payload entry under its base name into one folder,\n"
    "so the product folder may hold only files, with names that differ from\n"
    "each other, from the companion files, from TVSHLSTB.DLL (which the setup\n"
    "writes itself) and from ~TVKEEP (its folder for the files an update\n"
    "replaces) other than in letter case. Refused as well, before\n"
    "anything is compressed: a name that Windows reads as a device (CON, PRN,\n"
    "AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, CLOCK$, with any extension), a\n"
    "name of more than 49 characters (the longest that fits the path limit in\n"
    "the longest folder the setup suggests), a file of 4 GiB less one byte or\n"
    "more, and a TOVRIN32.EXE that is no 32-bit Windows program.\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (the reason on standard error);\n"
    "64 a usage error; 66 a password file cannot be read.\n";

const char* const COMPANION_NAMES[] = {
    "README.TXT", "TOVRIN.TXT", "LICENSE.TXT", "VENDOR.TXT", "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};
const char MAIN_EXE[] = "TOVRIN32.EXE";
const char MAIN_EXE_STORED[] = "TOVRIN32.EX_";
const char STUB_NAME[] = "TVSHLSTB.DLL";
// The folder in which an update keeps the files it replaces until it has succeeded.
const char KEEP_FOLDER[] = "~TVKEEP";

struct Options {
    std::string setup, product, companions, out, package, packageProgram;
    std::string passwordFile = TVPACK_DEFAULT_PASSWORD_FILE;
    std::string signPkcs12, signCert, signKey, signPasswordFile, timestampUrl;
    bool quiet = false;
    bool followLinks = false;
    bool best = false;
    unsigned jobs = 0;  // 0: one per processor
    std::string time;   // --time as given
    // The time every written file gets, and whether it was given (--time or
    // SOURCE_DATE_EPOCH) rather than taken from the setup program.
    timespec stamp = {};
    bool stampGiven = false;
    bool Signing() const { return !signPkcs12.empty() || !signCert.empty() || !signKey.empty(); }
};
bool Quiet = false;
// Files and the folder written so far, removed again when a later step fails.
std::vector<std::string> Written;
std::string MadeFolder;

// One line per stage on standard output, unless -q.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    if (Quiet) return;
    va_list args;
    va_start(args, format);
    std::fputs("tvpack: ", stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    va_end(args);
    std::fflush(stdout);
}

// 1234567 as "1,234,567".
std::string Grouped(unsigned long long value) {
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct ProductFile {
    std::string path;        // on this machine
    std::string storedName;  // in the archive
    time_t mtime;
    unsigned long long size;
};

// Every refusal ends here: one line on standard error, exit status 1, and
// nothing of this run left in the output folder.
[[noreturn]] void RefuseWith(int status, const std::string& text) {
    std::fprintf(stderr, "tvpack: %s\n", text.c_str());
    for (const std::string& path : Written) unlink(path.c_str());
    if (!MadeFolder.empty()) rmdir(MadeFolder.c_str());
    std::exit(status);
}

[[noreturn]] void Refuse(const std::string& text) { RefuseWith(EXIT_REFUSED, text); }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A usage error: one line saying what is wrong, and where to look.
bool UsageError(const std::string& problem) {
    std::fprintf(stderr, "tvpack: %s\nTry 'tvpack --help' for more information.\n", problem.c_str());
    return false;
}

// Seconds since 1970 in digits only, as SOURCE_DATE_EPOCH is written.
bool ParseSeconds(const std::string& text, time_t* seconds) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *seconds = static_cast<time_t>(std::stoll(text));
    return true;
}

// YYYY-MM-DDTHH:MM:SSZ, in UTC.
bool ParseUtcTime(const std::string& text, time_t* seconds) {
    struct tm parts = {};
    int used = 0;
    if (text.size() != 20 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon,
                                         &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &used) != 6 ||
        used != 20)
        return false;
    // timegm normalises the fields it is given, so the time of day is judged
    // before it (12:60 would pass as 13:00), the date after it.
    if (parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59) return false;
    const int year = parts.tm_year, month = parts.tm_mon, day = parts.tm_mday;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    *seconds = timegm(&parts);
    struct tm back;
    gmtime_r(seconds, &back);  // 2026-02-30 comes back as March: refused
    return back.tm_year + 1900 == year && back.tm_mon + 1 == month && back.tm_mday == day;
}

// The stamp: --time, else SOURCE_DATE_EPOCH (the reproducible-builds
// convention: a malformed value stops the build), else the setup program's
// time later on. Written files are then a function of the inputs' bytes.
bool ReadStampTime(Options& options) {
    time_t seconds = 0;
    if (!options.time.empty()) {
        if (!ParseSeconds(options.time, &seconds) && !ParseUtcTime(options.time, &seconds))
            return UsageError("--time takes seconds since 1970 or YYYY-MM-DDTHH:MM:SSZ, not '" + options.time + "'");
    } else if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        if (!ParseSeconds(epoch, &seconds))
            return UsageError(std::string("SOURCE_DATE_EPOCH must be seconds since 1970, not '") + epoch + "'");
    } else {
        return true;
    }
    // The DOS times in the archives run from 1980 to 2107 (local times: the
    // last day is left out, so that every time zone holds the stamp).
    if (seconds < 315532800)
        return UsageError("the time stamp " + std::to_string(seconds) + " lies before 1980, which ZIP cannot hold");
    if (seconds >= 4354732800)
        return UsageError("the time stamp " + std::to_string(seconds) + " lies after 2107-12-30, which ZIP cannot hold");
    options.stamp = {seconds, 0};
    options.stampGiven = true;
    return true;
}

// The command line with every @FILE argument replaced by the options in
// FILE: one per line, "--name", "--name=value" or "--name value" (the value
// is the rest of the line, so a path with blanks needs no quotes; blanks at
// the line's ends are dropped, as nobody sees them in an editor). Blank
// lines and lines that start with # are passed over; files do not nest. A
// line longer than the buffer is refused: split, it would be two options.
bool ExpandOptionsFiles(int argc, char** argv, std::vector<std::string>* args) {
    args->push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '@') {
            args->push_back(argv[i]);
            continue;
        }
        const std::string path = argv[i] + 1;
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file) return UsageError("cannot read the options file " + path + ": " + std::strerror(errno));
        char buffer[8192];
        unsigned lineNumber = 0;
        bool ok = true;
        while (ok && std::fgets(buffer, sizeof buffer, file)) {
            ++lineNumber;
            std::string line = buffer;
            if (line.size() == sizeof buffer - 1 && line.back() != '\n') {
                // A full buffer: the line ends here only if its end comes next.
                int next = std::fgetc(file);
                if (next == '\r' && line.back() != '\r') next = std::fgetc(file);
                if (next != '\n' && next != EOF) {
                    ok = UsageError(path + ":" + std::to_string(lineNumber) + ": the line is longer than " +
                                    std::to_string(sizeof buffer - 1) + " characters");
                    break;
                }
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
            const std::string where = path + ":" + std::to_string(lineNumber);
            if (line[0] == '@') {
                ok = UsageError(where + ": options files do not nest");
            } else if (line.compare(0, 1, "-") != 0) {
                ok = UsageError(where + ": '" + line + "' is no option; one option per line");
            } else {
                const size_t blank = line.find_first_of(" \t");
                if (blank == std::string::npos || line.find('=') < blank) {
                    args->push_back(line);
                } else {
                    args->push_back(line.substr(0, blank));
                    args->push_back(line.substr(line.find_first_not_of(" \t", blank)));
                }
            }
        }
        std::fclose(file);
        if (!ok) return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    enum { OPT_VERSION = 256, OPT_FOLLOW_LINKS, OPT_BEST, OPT_JOBS, OPT_VALUE };  // OPT_VALUE + n: the n-th valued option
    struct Valued {
        const char* name;
        std::string* slot;
        bool required;
    };
    const Valued valued[] = {
        {"setup", &options.setup, true},
        {"product", &options.product, true},
        {"companions", &options.companions, true},
        {"out", &options.out, false},  // --out, --package or both
        {"password-file", &options.passwordFile, true},
        {"sign-pkcs12", &options.signPkcs12, false},
        {"sign-cert", &options.signCert, false},
        {"sign-key", &options.signKey, false},
        {"sign-password-file", &options.signPasswordFile, false},
        {"timestamp-url", &options.timestampUrl, false},
        {"package", &options.package, false},
        {"package-program", &options.packageProgram, false},
        {"time", &options.time, false},
    };
    const int valuedCount = int(sizeof valued / sizeof valued[0]);
    std::vector<option> longOptions = {
        {"help", no_argument, nullptr, 'h'},
        {"quiet", no_argument, nullptr, 'q'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"follow-links", no_argument, nullptr, OPT_FOLLOW_LINKS},
        {"best", no_argument, nullptr, OPT_BEST},
        {"jobs", required_argument, nullptr, OPT_JOBS},
    };
    for (int n = 0; n < valuedCount; ++n)
        longOptions.push_back({valued[n].name, required_argument, nullptr, OPT_VALUE + n});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "+:hq", longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == 'h') {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (c == OPT_VERSION) {
            std::puts("tvpack " TV_VERSION);
            std::exit(0);
        }
        if (c == 'q') {
            options.quiet = true;
        } else if (c == OPT_FOLLOW_LINKS) {
            options.followLinks = true;
        } else if (c == OPT_BEST) {
            options.best = true;
        } else if (c == OPT_JOBS) {
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(optarg, &end, 10);
            if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end || errno || n < 1 || n > 256)
                return UsageError(std::string("--jobs takes a number from 1 to 256, not '") + optarg + "'");
            options.jobs = unsigned(n);
        } else if (c >= OPT_VALUE && c < OPT_VALUE + valuedCount) {
            *valued[c - OPT_VALUE].slot = optarg;
        } else if (c == ':') {
            const std::string given = argv[optind - 1];
            return UsageError(given.substr(0, given.find('=')) + " needs a value");
        } else if (optopt > 0 && optopt < 256 && argv[optind - 1][1] != '-') {
            return UsageError(std::string("unknown option -") + char(optopt));
        } else {
            const std::string given = argv[optind - 1];
            return UsageError("unknown option " + given.substr(0, given.find('=')));
        }
    }
    if (optind < argc)
        return UsageError(std::string("unexpected argument ") + argv[optind] + "; every value follows its option");
    for (const Valued& v : valued)
        if (v.required && v.slot->empty()) return UsageError(std::string("--") + v.name + " is required");
    if (options.out.empty() && options.package.empty()) return UsageError("--out or --package is required");
    if (!options.signPkcs12.empty() && (!options.signCert.empty() || !options.signKey.empty()))
        return UsageError("--sign-pkcs12 and --sign-cert/--sign-key exclude each other");
    if (options.signPkcs12.empty() && options.signCert.empty() != options.signKey.empty())
        return UsageError("--sign-cert and --sign-key go together");
    if (!options.Signing() && (!options.signPasswordFile.empty() || !options.timestampUrl.empty()))
        return UsageError("--sign-password-file and --timestamp-url need --sign-pkcs12 or --sign-cert");
    return ReadStampTime(options);
}

// A name the setup can create on every Windows file system it runs on, and
// that reads the same in the OEM and the ANSI code page (plain ASCII).
bool IsPortableName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c > 0x7E || std::strchr("<>:\"/\\|?*", c)) return false;
    }
    return name.back() != '.' && name.back() != ' ';
}

std::string ReadPassword(const std::string& path) {
    std::string line;
    int error = 0;
    if (!ReadPasswordLine(path, &line, &error))
        RefuseWith(EXIT_PASSWORD_FILE, "cannot read the password file " + path + ": " + std::strerror(error));
    if (line.size() != PASSWORD_LENGTH || line.find('\0') != std::string::npos) {
        // The length alone says what is wrong; the text itself stays unsaid.
        Refuse("the first line of the password file " + path + " must be exactly 44 characters; it has " +
               std::to_string(line.size()));
    }
    return line;
}

// TOVRIN32.EXE is started by the setup at the end of the install: a file
// that is no 32-bit Windows program would be installed and then fail.
void CheckMainProgram(const std::string& path) {
    std::vector<uint8_t> head(64 * 1024);
    const int in = open(path.c_str(), O_RDONLY);
    if (in < 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
    size_t have = 0;
    ssize_t n;
    while (have < head.size() && (n = read(in, head.data() + have, head.size() - have)) > 0) have += size_t(n);
    close(in);
    head.resize(have);
    // The headers and the section table are all within the first bytes.
    const SetupImageInfo image = ReadSetupImage(head);
    if (!image.pe || !image.program) {
        Refuse("the product file " + path + " is no 32-bit Windows program" +
               (have == 0 ? std::string(" (it is empty)") : std::string()) +
               "; the setup would install it as TOVRIN32.EXE and fail to start it");
    }
}

// A name the setup can create in the longest folder it suggests, on every
// Windows file system it runs on.
void CheckProductName(const std::string& name) {
    if (!IsPortableName(name)) {
        Refuse("the product file name \"" + name +
               "\" is not a plain ASCII Windows file name (no control characters, none of <>:\"/\\|?*, "
               "no trailing dot or blank)");
    }
    if (NamesDevice(name.c_str())) {
        Refuse("the product file name \"" + name +
               "\" names a device on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, CLOCK$), "
               "which the setup cannot create");
    }
    if (name.size() > LONGEST_NAME) {
        Refuse("the product file name \"" + name + "\" has " + std::to_string(name.size()) + " characters; at most " +
               std::to_string(LONGEST_NAME) + " fit the path limit of " + std::to_string(PATH_LIMIT) +
               " characters in the longest install folder the setup suggests (" +
               std::to_string(LONGEST_SUGGESTED_FOLDER) + " characters)");
    }
}

// A file of the product folder as the setup will install it: a regular
// file (a link only with --follow-links), under a name the setup can create.
ProductFile ReadProductEntry(const std::string& folder, const std::string& name, bool followLinks) {
    const std::string path = JoinPath(folder, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISLNK(info.st_mode)) {
        // A link could bring in any file of this machine: only on request.
        if (!followLinks) {
            std::vector<char> target(4096);
            const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
            const std::string to = length > 0 ? std::string(target.data(), size_t(length)) : "?";
            Refuse("the product file " + name + " is a symbolic link (to " + to +
                   "); --follow-links packs the file it points to");
        }
        if (stat(path.c_str(), &info) != 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        Refuse("the product folder holds a subfolder, " + name +
               "; the setup writes every file into the install folder itself, so the product must be flat");
    }
    if (!S_ISREG(info.st_mode)) Refuse(path + " is not a regular file");
    CheckProductName(name);
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    if (size > LARGEST_FILE) {
        Refuse("the product file " + name + " has " + Grouped(size) + " bytes; the setup installs files of up to " +
               Grouped(LARGEST_FILE) + " bytes");
    }
    const bool main = Upper(name) == MAIN_EXE;
    if (main) CheckMainProgram(path);
    return {path, main ? MAIN_EXE_STORED : name, info.st_mtim.tv_sec, size};
}

// One folder on a file system that ignores letter case: every name the
// install folder will hold must differ from every other one, and the main
// program must be among them.
void CheckInstalledNames(const std::string& folder, const std::vector<ProductFile>& files) {
    std::map<std::string, std::string> taken;
    for (const char* name : COMPANION_NAMES) taken[name] = std::string("the companion file ") + name;
    taken[STUB_NAME] = std::string("the stub library that the setup writes, ") + STUB_NAME;
    taken[KEEP_FOLDER] = std::string("the folder in which the setup keeps the files an update replaces, ") + KEEP_FOLDER;
    bool hasMain = false;
    for (const ProductFile& file : files) {
        std::string key = Upper(file.storedName);
        std::string shown = file.path.substr(file.path.rfind('/') + 1);
        if (file.storedName == MAIN_EXE_STORED) hasMain = true;
        auto [at, fresh] = taken.emplace(key, "the product file " + shown);
        if (!fresh) {
            Refuse("the product file " + shown + " would be installed under the same name as " + at->second +
                   " (names are compared without regard to case" +
                   (key == MAIN_EXE_STORED ? std::string(", and TOVRIN32.EXE travels as TOVRIN32.EX_") : "") + ")");
        }
    }
    if (!hasMain) Refuse("the product folder " + folder + " holds no TOVRIN32.EXE");
}

// Every file of the product folder, checked, in the archive's order.
std::vector<ProductFile> ScanProduct(const std::string& folder, bool followLinks) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) Refuse("cannot read the product folder " + folder + ": " + std::strerror(errno));
    std::vector<ProductFile> files;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        files.push_back(ReadProductEntry(folder, name, followLinks));
    }
    closedir(dir);
    CheckInstalledNames(folder, files);
    std::sort(files.begin(), files.end(),
              [](const ProductFile& a, const ProductFile& b) { return Upper(a.storedName) < Upper(b.storedName); });
    return files;
}

// The seven companion files, found without regard to case like the setup
// finds them; each is shipped under the name the setup looks for.
std::vector<std::string> FindCompanions(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) Refuse("cannot read the companions folder " + folder + ": " + std::strerror(errno));
    std::map<std::string, std::vector<std::string>> byKey;
    while (dirent* item = readdir(dir)) byKey[Upper(item->d_name)].push_back(item->d_name);
    closedir(dir);

    std::vector<std::string> paths;
    for (const char* name : COMPANION_NAMES) {
        auto found = byKey.find(name);
        if (found == byKey.end()) Refuse(std::string("the companion file ") + name + " is missing in " + folder);
        if (found->second.size() > 1) Refuse(std::string("the companions folder holds more than one ") + name);
        std::string path = JoinPath(folder, found->second.front());
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) Refuse(path + " is not a regular file");
        paths.push_back(path);
    }
    return paths;
}

void PrepareOutFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0755) == 0) {
        MadeFolder = folder;
        return;
    }
    if (errno != EEXIST) Refuse("cannot create " + folder + ": " + std::strerror(errno));
    DIR* dir = opendir(folder.c_str());
    if (!dir) Refuse(folder + " is not a folder");
    while (dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") && std::strcmp(item->d_name, "..")) {
            closedir(dir);
            Refuse("the output folder " + folder + " is not empty");
        }
    }
    closedir(dir);
}

void CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY);
    if (in < 0) Refuse("cannot read " + from + ": " + std::strerror(errno));
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) Refuse("cannot create " + to + ": " + std::strerror(errno));
    Written.push_back(to);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) Refuse("cannot read " + from + ": " + std::strerror(errno));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) Refuse("cannot write " + to + ": " + std::strerror(errno));
            done += w;
        }
    }
    close(in);
    if (close(out) != 0) Refuse("cannot write " + to + ": " + std::strerror(errno));
}

// The running total while the payload is compressed, encrypted and written:
// a line per quarter, or one line redrawn on a terminal.
struct PayloadProgress {
    unsigned long long total;
    int shown;  // last quarter (or percent on a terminal) shown
    bool terminal;
};

void OnPayloadProgress(unsigned long long bytes, void* state) {
    PayloadProgress& p = *static_cast<PayloadProgress*>(state);
    if (Quiet) return;
    const double done = p.total ? double(bytes) / double(p.total) : 1.0;
    int step = p.terminal ? int(done * 100) : int(done * 4);
    if (step <= p.shown) return;
    p.shown = step;
    if (p.terminal) {
        std::printf("\rtvpack:   %3d%%  %s of %s bytes read", int(done * 100), Grouped(bytes).c_str(),
                    Grouped(p.total).c_str());
        if (step == 100) std::fputc('\n', stdout);
    } else {
        std::printf("tvpack:   %3d%%  %s of %s bytes read\n", step * 25, Grouped(bytes).c_str(),
                    Grouped(p.total).c_str());
    }
    std::fflush(stdout);
}

void WritePayload(const std::string& path, const std::vector<ProductFile>& files, const std::string& password,
                  unsigned long long totalBytes, const Options& options) {
    std::vector<PayloadFile> entries;
    for (const ProductFile& file : files) entries.push_back({file.path, file.storedName, file.mtime});
    PayloadProgress progress{totalBytes, 0, isatty(STDOUT_FILENO) != 0};
    Written.push_back(path);
    PayloadOptions how;
    how.best = options.best;
    how.jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::string why = WritePayloadArchive(path, entries, password, how, OnPayloadProgress, &progress);
    if (!why.empty()) Refuse(why);
}

void Stamp(const std::string& path, const timespec& when) {
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        Refuse("cannot set the time of " + path + ": " + std::strerror(errno));
    }
}

bool Readable(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Runs a program with its arguments (no shell), its output collected.
int RunProgram(const std::vector<std::string>& args, std::string* output) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Authenticode signature with SHA-256 digests, written as the output's setup.exe.
void SignSetup(const Options& options, const std::string& from, const std::string& to) {
    std::vector<std::string> args = {"osslsigncode", "sign", "-h", "sha256", "-n", "Tovrin Setup"};
    if (!options.signPkcs12.empty()) {
        args.insert(args.end(), {"-pkcs12", options.signPkcs12});
    } else {
        args.insert(args.end(), {"-certs", options.signCert, "-key", options.signKey});
    }
    if (!options.signPasswordFile.empty()) args.insert(args.end(), {"-readpass", options.signPasswordFile});
    if (!options.timestampUrl.empty()) args.insert(args.end(), {"-ts", options.timestampUrl});
    args.insert(args.end(), {"-in", from, "-out", to});
    std::string output;
    Written.push_back(to);
    int status = RunProgram(args, &output);
    if (status != 0) {
        while (!output.empty() && output.back() == '\n') output.pop_back();
        Refuse("signing setup.exe failed (osslsigncode exit status " + std::to_string(status) + "):\n" + output);
    }
}

// The outcome of the engine's test of a payload: what the setup would see.
struct PayloadTestOutcome {
    uint32_t result = 0;
    unsigned entries = 0;  // entries announced to the progress window
    std::string messages;  // the engine's messages, one per line
};
PayloadTestOutcome Tested;

intptr_t CountEntries(Win, unsigned message, uintptr_t, intptr_t) {
    if (message == WM_SETUP_FILENAME) ++Tested.entries;
    return 0;
}

void CollectEngineMessage(void*, unsigned, const char* text) { Tested.messages += std::string(text) + "\n"; }

// The payload tested with the engine that setup.exe runs (test mode: every
// entry decrypted, inflated and checked against its CRC, nothing written).
void TestPayload(const std::string& path, const std::string& password) {
    HostUsePassThrough();
    ExtractRequest request{};
    request.reportBadCrc = 1;
    request.archivePath = path.c_str();
    request.destDir = nullptr;
    request.usePassword = 1;
    request.password = password.c_str();
    const Win owner = HostAddForeignWindow("TvPackOwner");
    HostWindowRecord(owner)->windowProc = CountEntries;
    request.ownerWindow = owner;
    request.errorSink = CollectEngineMessage;
    RunExtraction(&request);
    Tested.result = request.result;
    ResetExtractEngine();
}

SetupImageInfo ReadImageFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
    uint8_t buffer[1 << 16];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    close(in);
    if (n < 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
    return ReadSetupImage(bytes);
}

std::string TimeText(const timespec& when) {
    char text[64];
    struct tm parts;
    gmtime_r(&when.tv_sec, &parts);
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%09ld UTC", static_cast<long>(when.tv_nsec));
    return text;
}

// The package program (beside the setup program unless named), the package's
// folder and the package's name, all checked before any work: a package that
// cannot be written would otherwise fail after signing, compressing and
// verifying everything else.
void PreparePackage(Options& options) {
    if (options.packageProgram.empty()) {
        size_t slash = options.setup.rfind('/');
        options.packageProgram = (slash == std::string::npos ? "" : options.setup.substr(0, slash + 1)) + "tvsfx.exe";
    }
    if (!Readable(options.packageProgram)) Refuse("cannot read the package program " + options.packageProgram);
    const std::string why = CheckPackageProgram(options.packageProgram);
    if (!why.empty()) Refuse(why);
    const size_t slash = options.package.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : options.package.substr(0, slash);
    struct stat info;
    // A package inside the source folder: that folder is made right after
    // these checks (and refused then, before any work, if it cannot be).
    std::string out = options.out;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (!out.empty() && folder == out && stat(folder.c_str(), &info) != 0) {
        if (lstat(options.package.c_str(), &info) == 0) Refuse("the package " + options.package + " exists already");
        return;
    }
    if (stat(folder.c_str(), &info) != 0)
        Refuse("the package's folder " + folder + " cannot be found: " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) Refuse("the package's folder " + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        Refuse("cannot write into the package's folder " + folder + ": " + std::strerror(errno));
    if (lstat(options.package.c_str(), &info) == 0) Refuse("the package " + options.package + " exists already");
}

// The package from the finished source folder, signed last, read back with
// the engine; the temporary source folder goes when the package is done.
void WriteAndTestPackage(const Options& options, const std::string& temporaryParent) {
    const std::string unsignedPackage = options.Signing() ? options.package + ".unsigned" : options.package;
    Say("writing the package %s: %s with the nine files appended", options.package.c_str(),
        options.packageProgram.c_str());
    PackageSizes sizes;
    std::string why = WritePackageFile(options.packageProgram, options.out, unsignedPackage, &sizes);
    if (!why.empty()) Refuse(why);
    Written.push_back(unsignedPackage);
    if (options.Signing()) {
        Say("signing the package (Authenticode, SHA-256)");
        SignSetup(options, unsignedPackage, options.package);
        unlink(unsignedPackage.c_str());
    }
    Say("verifying: the package reader finds the archive, and the engine tests every file in it");
    why = TestPackageFile(options.package);
    if (!why.empty()) Refuse(why);
    struct stat info;
    stat(options.package.c_str(), &info);
    Say("  package     %s bytes: the %s-byte package program and %s bytes of archive (the folder: %s bytes)%s",
        Grouped(static_cast<unsigned long long>(info.st_size)).c_str(), Grouped(sizes.program).c_str(),
        Grouped(sizes.archive).c_str(), Grouped(sizes.folder).c_str(), options.Signing() ? ", signed" : "");
    if (temporaryParent.empty()) return;
    for (const char* name : PACKAGE_FILES) unlink(JoinPath(options.out, name).c_str());
    rmdir(temporaryParent.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> given;
    if (!ExpandOptionsFiles(argc, argv, &given)) return EXIT_USAGE;
    std::vector<char*> args;
    for (std::string& arg : given) args.push_back(&arg[0]);
    args.push_back(nullptr);
    if (!ParseOptions(int(given.size()), args.data(), options)) return EXIT_USAGE;
    Quiet = options.quiet;

    // Every check comes before the first write, so a refusal leaves nothing behind.
    struct stat setupInfo;
    if (stat(options.setup.c_str(), &setupInfo) != 0 || !S_ISREG(setupInfo.st_mode)) {
        Refuse("the setup program " + options.setup + " is not a readable file");
    }
    if (!options.stampGiven) options.stamp = setupInfo.st_mtim;
    if (!options.package.empty()) PreparePackage(options);
    std::string password = ReadPassword(options.passwordFile);
    std::string why;
    if (CheckSetupPassword(options.setup, password, &why) != SETUP_PASSWORD_MATCHES) {
        if (why.find("does not match") != std::string::npos) why += "; the password file was " + options.passwordFile;
        Refuse(why);
    }
    SetupImageInfo setupImage = ReadImageFile(options.setup);
    Say("checked %s: Tovrin Setup %s, %s; its payload password check matches %s", options.setup.c_str(),
        setupImage.productVersion.empty() ? "(no version)" : setupImage.productVersion.c_str(),
        setupImage.signatureSize ? "signed" : "unsigned", options.passwordFile.c_str());
    std::vector<ProductFile> files = ScanProduct(options.product, options.followLinks);
    // A given time is the latest any written time may be: a checkout's fresh
    // file times do not reach the payload.
    if (options.stampGiven)
        for (ProductFile& file : files) file.mtime = std::min(file.mtime, options.stamp.tv_sec);
    std::vector<std::string> companions = FindCompanions(options.companions);
    unsigned long long productBytes = 0;
    for (const ProductFile& file : files) productBytes += file.size;
    Say("read %s: %zu files, %s bytes; %s: the %zu companion files", options.product.c_str(), files.size(),
        Grouped(productBytes).c_str(), options.companions.c_str(), companions.size());
    if (options.Signing()) {
        if (setupImage.signatureSize) {
            Refuse(options.setup + " is signed already; give tvpack the unsigned setup.exe to sign, or no --sign-*");
        }
        for (const std::string* file : {&options.signPkcs12, &options.signCert, &options.signKey}) {
            if (!file->empty() && !Readable(*file)) Refuse("cannot read " + *file);
        }
        std::string keyPassword;
        int error = 0;
        if (!options.signPasswordFile.empty() && !ReadPasswordLine(options.signPasswordFile, &keyPassword, &error))
            RefuseWith(EXIT_PASSWORD_FILE,
                       "cannot read the password file " + options.signPasswordFile + ": " + std::strerror(error));
        std::string probe;
        if (RunProgram({"osslsigncode", "--version"}, &probe) != 0) {
            Refuse("signing needs osslsigncode, which cannot be run (Debian package osslsigncode)");
        }
    }

    // Without --out the source folder is made in a temporary folder, packed
    // and removed.
    std::string temporaryParent;
    if (options.out.empty()) {
        temporaryParent = MakeTemporaryFolder("source", &why);
        if (temporaryParent.empty()) Refuse(why);
        options.out = temporaryParent;
    }
    PrepareOutFolder(options.out);
    if (!temporaryParent.empty()) MadeFolder = options.out;  // removed on a refusal too
    std::string setupCopy = JoinPath(options.out, "setup.exe");
    if (options.Signing()) {
        const std::string& key = options.signPkcs12.empty() ? options.signCert : options.signPkcs12;
        Say("signing setup.exe (Authenticode, SHA-256) with %s%s%s", key.c_str(),
            options.timestampUrl.empty() ? "" : ", time stamp from ", options.timestampUrl.c_str());
        SignSetup(options, options.setup, setupCopy);
    } else {
        Say("copying setup.exe (%s)", setupImage.signatureSize ? "signed as given" : "unsigned");
        CopyFile(options.setup, setupCopy);
    }
    std::string payload = JoinPath(options.out, "setup.tv");
    Say("compressing (deflate, libdeflate level 12), encrypting (traditional PKWARE) and writing %zu entries into setup.tv",
        files.size());
    WritePayload(payload, files, password, productBytes, options);
    struct stat payloadInfo;
    if (stat(payload.c_str(), &payloadInfo) != 0) Refuse("cannot read " + payload + ": " + std::strerror(errno));
    Say("wrote setup.tv: %s bytes", Grouped(static_cast<unsigned long long>(payloadInfo.st_size)).c_str());
    Say("copying the %zu companion files", companions.size());
    for (size_t i = 0; i < companions.size(); ++i) CopyFile(companions[i], JoinPath(options.out, COMPANION_NAMES[i]));

    // The setup compares all 64 bits of the file times, so every file gets
    // the very same time, nanoseconds included. Signing has already
    // rewritten setup.exe, so this time is the last one it gets.
    const std::string stampSource = !options.time.empty()                    ? std::string("--time")
                                    : options.stampGiven                      ? std::string("SOURCE_DATE_EPOCH")
                                                                              : "the last-write time of " + options.setup;
    Say("stamping %zu files with %s: %s", Written.size(), stampSource.c_str(), TimeText(options.stamp).c_str());
    for (const std::string& path : Written) Stamp(path, options.stamp);

    Say("verifying: the shipped setup.exe accepts the password, and its engine tests setup.tv");
    std::string shippedWhy;
    if (CheckSetupPassword(setupCopy, password, &shippedWhy) != SETUP_PASSWORD_MATCHES) Refuse(shippedWhy);
    SetupImageInfo shipped = ReadImageFile(setupCopy);
    if (options.Signing() && !shipped.signatureSize) Refuse("osslsigncode wrote " + setupCopy + " without a signature");
    TestPayload(payload, password);
    if (Tested.result != EXTRACT_OK || Tested.entries != files.size()) {
        std::string said = Tested.messages;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        Refuse("the payload failed the engine's test (result " + std::to_string(Tested.result) + ", " +
               std::to_string(Tested.entries) + " of " + std::to_string(files.size()) + " entries)" +
               (said.empty() ? std::string() : ": " + said) + "; nothing is kept");
    }
    for (const std::string& path : Written) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec != options.stamp.tv_sec ||
            info.st_mtim.tv_nsec != options.stamp.tv_nsec) {
            Refuse("the time of " + path + " differs from the stamp after stamping");
        }
    }

    struct stat shippedInfo;
    stat(setupCopy.c_str(), &shippedInfo);
    double ratio = productBytes ? 100.0 * double(payloadInfo.st_size) / double(productBytes) : 0.0;
    Say("done: %s", temporaryParent.empty() ? options.out.c_str() : "the source folder of the package");
    Say("  setup.exe   %s bytes, %s", Grouped(static_cast<unsigned long long>(shippedInfo.st_size)).c_str(),
        shipped.signatureSize ? ("signed (signature of " + Grouped(shipped.signatureSize) + " bytes)").c_str()
                              : "unsigned");
    Say("  setup.tv    %zu entries, %s bytes packed into %s (%.1f %%); engine test passed, every entry", files.size(),
        Grouped(productBytes).c_str(), Grouped(static_cast<unsigned long long>(payloadInfo.st_size)).c_str(), ratio);
    Say("  companions  %zu files; all %zu files stamped %s", companions.size(), Written.size(),
        TimeText(options.stamp).c_str());
    if (!options.package.empty()) WriteAndTestPackage(options, temporaryParent);
    return 0;
}
