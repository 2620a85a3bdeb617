// tvunzip: runs one extraction request with the setup's own engine on the
// host, so that a payload can be checked before it ships and the engine can
// be measured. The engine's message boxes go to standard error; on a
// terminal a progress bar shows the current file.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/host/host_os.h"
#include "setup/session.h"
#include "tools/setup_image.h"
#include "ui/progress_dialog.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

constexpr int EXIT_USAGE = 64;

const char USAGE[] =
    "usage: tvunzip [-t] [-d DIR] [-k] [-e] [-n] [-P FILE] [-o OFFSET] [--setup EXE] ARCHIVE [NAME...]\n"
    "\n"
    "Reads ARCHIVE front to back with the Tovrin Setup extraction engine and\n"
    "extracts its entries, or only checks them.\n"
    "\n"
    "  -t         test: decode every entry and check its CRC, write nothing\n"
    "  -d DIR     extract into DIR (default: the current folder)\n"
    "  -k         keep the folder paths stored with the entries (the folders\n"
    "             must exist)\n"
    "  -e         skip entries whose size is 0\n"
    "  -n         do not report CRC mismatches\n"
    "  -P FILE    the password is the first line of FILE (default: the\n"
    "             payload password built into this program)\n"
    "  -o OFFSET  the first record starts OFFSET bytes into ARCHIVE\n"
    "             (decimal, or hexadecimal with 0x)\n"
    "  --setup EXE  first check the password against the one built into the\n"
    "             setup program EXE (exit status 2 when they differ)\n"
    "  NAME...    extract only these entries: full stored names with '/'\n"
    "             between folders, without regard to case (not with -t)\n"
    "  --help     this text; --version: the version\n"
    "\n"
    "The engine's messages are written to standard error. While standard\n"
    "error is a terminal, a progress bar shows the file being written.\n"
    "Ctrl-C cancels the run the way the setup's Cancel button does.\n"
    "\n"
    "Exit status: 0 every entry extracted (or tested) and the end record\n"
    "reached; 2 an error, reported on standard error; 99 cancelled; 64 a\n"
    "usage error.\n";

struct ToolState {
    bool bar = false;
    bool barShown = false;
    uint32_t totalUnits = 1;  // archive size in progress units (10 KiB)
    std::string currentName;
};
ToolState Tool;
volatile sig_atomic_t Interrupted = 0;

void OnInterrupt(int) { Interrupted = 1; }

void ClearBar() {
    if (Tool.barShown) {
        fputs("\r\033[K", stderr);
        Tool.barShown = false;
    }
}

void DrawBar(unsigned units) {
    unsigned percent = Tool.totalUnits ? unsigned(uint64_t(units) * 100 / Tool.totalUnits) : 0;
    if (percent > 100) percent = 100;
    const int WIDTH = 30;
    char cells[WIDTH + 1];
    const int filled = int(percent) * WIDTH / 100;
    for (int i = 0; i < WIDTH; ++i) cells[i] = i < filled ? '#' : '.';
    cells[WIDTH] = 0;
    std::string name = Tool.currentName;
    if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
    fprintf(stderr, "\r[%s] %3u%% %s\033[K", cells, percent, name.c_str());
    fflush(stderr);
    Tool.barShown = true;
}

// The owner window: what the progress dialog would show.
intptr_t OwnerProc(Win, unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The message's 16-bit units wrap beyond 640 MiB; the tool reads the
    // job's own count instead.
    (void)wParam;
    if (message == WM_SETUP_FILENAME) {
        Tool.currentName = reinterpret_cast<const char*>(lParam);
        if (Tool.bar) DrawBar(ExtractJob.bytesRead / 10240);
        return 0;
    }
    if (message == WM_SETUP_PROGRESS) {
        if (Tool.bar) DrawBar(ExtractJob.bytesRead / 10240);
        return 0;
    }
    return 0;
}

int Usage(const char* problem) {
    fprintf(stderr, "tvunzip: %s\n%s", problem, USAGE);
    return EXIT_USAGE;
}

bool ReadPasswordFile(const char* path, std::string* password) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') line += char(c);
    fclose(f);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *password = line;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool testMode = false, keepPaths = false, skipEmpty = false, reportBadCrc = true;
    const char* destDir = ".";
    const char* passwordFile = nullptr;
    const char* setupFile = nullptr;
    uint32_t offset = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0) return puts("tvunzip " TV_VERSION), 0;
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == 0) break;
        if (strcmp(a, "-t") == 0) {
            testMode = true;
        } else if (strcmp(a, "-k") == 0) {
            keepPaths = true;
        } else if (strcmp(a, "-e") == 0) {
            skipEmpty = true;
        } else if (strcmp(a, "-n") == 0) {
            reportBadCrc = false;
        } else if (strcmp(a, "--setup") == 0 && i + 1 < argc) {
            setupFile = argv[++i];
        } else if (strcmp(a, "-d") == 0 || strcmp(a, "-P") == 0 || strcmp(a, "-o") == 0) {
            if (i + 1 >= argc) return Usage((std::string(a) + " needs a value").c_str());
            const char* value = argv[++i];
            if (a[1] == 'd') {
                destDir = value;
            } else if (a[1] == 'P') {
                passwordFile = value;
            } else {
                char* end = nullptr;
                errno = 0;
                const unsigned long long v = strtoull(value, &end, 0);
                if (!*value || *end || errno || v > 0xFFFFFFFFull || value[0] == '-')
                    return Usage("-o needs a number from 0 to 4294967295");
                offset = uint32_t(v);
            }
        } else {
            return Usage((std::string("unknown option ") + a).c_str());
        }
    }
    if (i >= argc) return Usage("no archive named");
    const char* archive = argv[i++];
    if (testMode && i < argc) return Usage("names to extract make no sense with -t");

    // Paths are the real file system's; the engine's Windows-style output
    // paths have backslashes, which this mode reads as slashes.
    HostUsePassThrough();
    ResetSetupSession();

    std::vector<NameFilterNode> nodes(size_t(argc - i));
    for (size_t n = 0; n < nodes.size(); ++n) {
        const char* name = argv[i + int(n)];
        if (strlen(name) >= sizeof nodes[n].name) return Usage("a name to extract is too long");
        strcpy(nodes[n].name, name);
        nodes[n].next = n + 1 < nodes.size() ? &nodes[n + 1] : nullptr;
    }

    std::string password;
    if (passwordFile && !ReadPasswordFile(passwordFile, &password)) {
        fprintf(stderr, "tvunzip: cannot read the password file %s\n", passwordFile);
        return EXIT_USAGE;
    }
    if (setupFile && !SetupAcceptsPassword("tvunzip", setupFile, passwordFile ? password : PayloadPassword)) return 2;

    ExtractRequest request{};
    request.reportBadCrc = reportBadCrc ? 1 : 0;
    request.archivePath = archive;
    request.destDir = testMode ? nullptr : destDir;
    request.nameFilter = nodes.empty() ? nullptr : &nodes[0];
    request.keepPaths = keepPaths ? 1 : 0;
    request.startOffset = offset;
    request.skipEmpty = skipEmpty ? 1 : 0;
    request.usePassword = passwordFile ? 1 : 0;
    request.password = password.c_str();

    Tool.bar = isatty(STDERR_FILENO) != 0;
    struct stat st;
    if (stat(archive, &st) == 0 && st.st_size > off_t(offset))
        Tool.totalUnits = uint32_t((uint64_t(st.st_size) - offset) / 10240) + 1;

    const Win owner = HostAddForeignWindow("TvUnzipOwner");
    HostWindowRecord(owner)->windowProc = OwnerProc;
    request.ownerWindow = owner;
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        ClearBar();
        fprintf(stderr, "tvunzip: %s\n", box.text.c_str());
        return IDOK;
    };
    // The engine pumps messages after each progress report; that is where
    // a Ctrl-C becomes the user's confirmed Cancel.
    HostOs.onPump = [] {
        if (Interrupted) SetupSession.cancelled = 1;
    };
    signal(SIGINT, OnInterrupt);

    RunExtraction(&request);
    if (Tool.bar && Tool.barShown && request.result == EXTRACT_OK) DrawBar(Tool.totalUnits);
    if (Tool.barShown) fputc('\n', stderr);
    if (request.result == EXTRACT_CANCELLED) fputs("tvunzip: cancelled\n", stderr);
    ResetExtractEngine();
    return int(request.result);
}
