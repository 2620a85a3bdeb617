// tvunzip on Linux: POSIX file types and links, the signals that end a
// run, and the engine on the host platform with real paths.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <csignal>
#include <type_traits>

#include <sys/stat.h>

#include "platform/host/host_os.h"
#include "tools/tvunzip_os.h"

PathKind KindOfPath(const std::string& path, bool followLinks) {
    struct stat st;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return PathKind::MISSING;
    if (S_ISLNK(st.st_mode)) return PathKind::LINK;
    if (S_ISREG(st.st_mode)) return PathKind::FILE;
    if (S_ISDIR(st.st_mode)) return PathKind::FOLDER;
    return PathKind::OTHER;
}

void PrepareEngine() {
    // Real POSIX paths; the engine's backslashes are read as slashes, and
    // output files are never created through a symbolic link.
    HostUsePassThrough();
}

Win MakeOwnerWindow(WindowProc proc) {
    const Win owner = HostAddForeignWindow("TvUnzipOwner");
    HostWindowRecord(owner)->windowProc = proc;
    return owner;
}

static volatile int* g_interruptFlag = nullptr;
static_assert(std::is_same<sig_atomic_t, int>::value, "the flag is written from a signal handler");

static void OnInterrupt(int) {
    if (g_interruptFlag) *g_interruptFlag = 1;
}

void WatchInterrupt(volatile int* flag) {
    g_interruptFlag = flag;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, OnInterrupt);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool MakePrivateFolder(std::string* path) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvunzip-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) return false;  // made with mode 0700
    *path = buffer.data();
    return true;
}

void RemoveEmptyFolder(const std::string& path) { rmdir(path.c_str()); }

// The host layer opens each folder below this one relative to the one
// before it, never through a link (O_NOFOLLOW | O_DIRECTORY at every level).
void GuardOutputFolder(const std::string& folder) { HostOs.createBelow = folder.empty() ? "." : folder; }

bool HoldFoldersOf(const std::string&) { return true; }

void UseStandardOutputForData() { signal(SIGPIPE, SIG_IGN); }

char PathSeparator() { return '/'; }

std::string ShownPath(const std::string& text) {
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}
