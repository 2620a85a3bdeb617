// Host platform: files and folders on the real file system under
// HostOs.rootDir, with Windows path forms, case-insensitive lookup, share
// modes, read-only files and injectable failures.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/host/host_internal.h"

// ---- Path mapping ---------------------------------------------------------------

static bool IsSep(char c) { return c == '\\' || c == '/'; }

// Runs of separators and leading or trailing ones leave no empty parts: "a\\\\b/" gives {a, b}.
// Text that is empty or all separators gives an empty list, so a caller must test for that before
// taking back().
static std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (IsSep(c)) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// An absolute Windows location: "c" (a drive) or "unc", then components.
struct WinLocation {
    // A drive letter is kept in lower case. This text becomes the first folder below
    // HostOs.rootDir, so C:\x and c:\x land in the same place.
    std::string top;
    // Spelled as the caller wrote them; the spelling on disk is looked up later, in Resolve.
    std::vector<std::string> parts;
};

// Applies one component purely by text, without looking at the disk. `floor` is the number of
// leading parts that ".." cannot remove; at the floor a ".." is dropped silently, so a path cannot
// climb above its drive or share.
static void Push(WinLocation* loc, const std::string& part, size_t floor) {
    if (part == ".") return;
    if (part == "..") {
        if (loc->parts.size() > floor) loc->parts.pop_back();
        return;
    }
    loc->parts.push_back(part);
}

// Declared ahead because CurrentLocation and ParseAbsolute call each other. The recursion ends
// only if HostOs.currentDir is a complete path, with a separator after the drive's colon or two in
// front, since those forms never ask for the current folder.
static WinLocation ParseAbsolute(const std::string& path);

static WinLocation CurrentLocation() { return ParseAbsolute(HostOs.currentDir); }

// With C:\work as the current folder, "sub\..\x.txt" gives c and {work, x.txt}, "\x.txt" gives c
// and {x.txt}, and "D:x.txt" gives d and {x.txt}, because the current folder is on another drive.
static WinLocation ParseAbsolute(const std::string& path) {
    WinLocation loc;
    std::string rest;
    if (path.size() >= 2 && path[1] == ':') {
        loc.top = HostLower(path.substr(0, 1));
        rest = path.substr(2);
        if (rest.empty() || !IsSep(rest[0])) {
            // Drive-relative: the current folder when it is on that drive.
            WinLocation cur = CurrentLocation();
            if (cur.top == loc.top) loc = cur;
        }
    } else if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        loc.top = "unc";
        rest = path.substr(2);
    } else if (!path.empty() && IsSep(path[0])) {
        loc.top = CurrentLocation().top;
        rest = path;
    } else {
        loc = CurrentLocation();
        rest = path;
    }
    // On a network path the first two parts, server and share, form the root. This is worked out
    // after `top` is settled, so that a relative path started from a network folder gets the same
    // floor.
    size_t floor = loc.top == "unc" ? 2 : 0;
    for (const std::string& part : Split(rest)) Push(&loc, part, floor);
    return loc;
}

// The name the fake gives an entry as its short form: six letters or digits,
// "~" and its place among the entries sharing that stem.
static std::vector<std::string> SortedEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir promises no order. Sorting by folded name makes wildcard searches and the numbers
    // after "~" come out the same on each run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return HostLower(a) < HostLower(b);
    });
    return names;
}

// Takes the first six ASCII letters or digits before the first dot, in upper case, and skips other
// characters: "Program Files" gives PROGRA, "My-App.v2.exe" gives MYAPP.
static std::string ShortStem(const std::string& name) {
    std::string stem;
    for (char c : name) {
        if (c == '.') break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            stem += static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
            if (stem.size() == 6) break;
        }
    }
    return stem;
}

// Both texts must end together; a mere prefix is not equal.
static bool SameFolded(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (HostFoldCase(static_cast<unsigned char>(a[i])) != HostFoldCase(static_cast<unsigned char>(b[i])))
            return false;
    return !a[i] && i == b.size();
}

// Finds the spelling on disk for one component: first exactly as written, then without regard to
// case, then as a short name. When nothing matches, the component comes back unchanged, so a file
// about to be created gets the name the caller gave it.
static std::string MatchEntry(const std::string& dir, const std::string& part) {
    struct stat st;
    // lstat, so that a symbolic link counts as present even when its target is missing.
    if (lstat((dir + "/" + part).c_str(), &st) == 0 || HostOs.namesAsWritten) return part;
    // One pass without sorting or copying: a missing name is looked for in
    // every folder of many files (a product of 20,000 being installed).
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!SameFolded(e->d_name, part) || !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string name = e->d_name;
            closedir(d);
            return name;
        }
        closedir(d);
    }
    // Short names are not stored anywhere; they are worked out from the whole listing each time.
    // With "Program Data" and "Program Files" in the folder, both stems are PROGRA and the sorted
    // order numbers them 1 and 2, so "progra~2" finds "Program Files". Adding or removing an entry
    // can therefore change what a short name means.
    size_t tilde = part.find('~');
    if (tilde != std::string::npos) {
        std::vector<std::string> names = SortedEntries(dir);
        std::string want = HostLower(part);
        std::map<std::string, int> seen;
        for (const std::string& n : names) {
            std::string stem = ShortStem(n);
            // Counted for each entry passed, matching or not, since the number is the entry's
            // place among those with its stem.
            int k = ++seen[stem];
            std::string shortName = stem + "~" + std::to_string(k);
            // The extension is up to three characters after the last dot. Both forms are accepted:
            // "readme.html" is found as "readme~1" and as "readme~1.htm".
            size_t dot = n.rfind('.');
            std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1, 3);
            if (HostLower(shortName) == want ||
                (!ext.empty() && HostLower(shortName + "." + ext) == want))
                return n;
        }
    }
    return part;
}

// Works from left to right, because each component has to be looked up in the folder's real
// spelling found so far. It does not fail on missing components; the caller's own system call
// finds that out.
static std::string Resolve(const WinLocation& loc) {
    std::string p = HostOs.rootDir + "/" + loc.top;
    for (const std::string& part : loc.parts) p += "/" + MatchEntry(p, part);
    return p;
}

// The text returned here is also the key of g_files, g_creation, HostOs.heldFiles and
// HostOs.folderSecurity. A path that reaches those tables another way would miss its entry. In
// pass-through mode only the separators change: no root folder is put in front and no case or
// short-name lookup is done.
std::string HostPosixPath(const char* windowsPath) {
    if (HostOs.passThrough) {
        std::string p = windowsPath;
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    }
    return Resolve(ParseAbsolute(windowsPath));
}

// ---- Handles -----------------------------------------------------------------------

struct OpenFile {
    // The descriptor doubles as the FileHandle given to callers and as the key in g_files.
    int fd;
    // The path as resolved at opening. Sharing and in-use checks compare this text, not the inode,
    // so two hard links to one file count as two files.
    std::string path;
    bool write;
    bool exclusive;
    // Other handles may read the file but not write it while this one is open.
    bool denyWrite;
};

// The handles given out by Register and not yet closed. The Windows share rules are played out on
// this table, since POSIX opens do not enforce them.
static std::map<int, OpenFile> g_files;
// Creation times set through SysSetFileTimes, by resolved path. POSIX has no call to set one on
// the file itself, so they live only as long as this table.
static std::map<std::string, FileTime> g_creation;

void HostCloseAllFiles() {
    for (auto& f : g_files) close(f.second.fd);
    g_files.clear();
    g_creation.clear();
}

// Called first by the operations that can be made to fail, so that each attempt is counted. A
// countdown of 3 goes to 2 and 1 on the first two calls, which proceed; the third brings it to 0
// and fails. After that the fault is off, unless it is sticky: then the countdown returns to 1 and
// each later call fails too.
bool HostInjectFault(HostOp op, long* shortBy) {
    HostFault& f = HostOs.faults[op];
    ++f.calls;
    // The hook runs before the countdown is read, so a fault it arms for this operation can strike
    // the very call that triggered it.
    if (HostOs.onCall) HostOs.onCall(op);
    // -1 stands for an outright failure; SysRead and SysWrite take zero or more as the number of
    // bytes to fall short by.
    if (shortBy) *shortBy = -1;
    if (f.countdown <= 0) return false;
    if (--f.countdown > 0) return false;
    if (f.sticky) f.countdown = 1;
    ++f.failures;
    if (shortBy) *shortBy = f.shortBy;
    return true;
}

// The owner's write bit plays the read-only attribute. It is tested here rather than left to
// open() because a process running as root would be let through regardless of the mode.
static bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Sharing has to hold in both directions: what the new open wants against what existing handles
// forbid, and what it forbids against what they already do. A file being written under denyWrite
// can thus still be opened for plain reading, but not by a reader that itself denies writing. An
// entry in heldFiles acts like another program's open file and tolerates plain readers.
static bool SharingAllows(const std::string& path, bool write, bool exclusive, bool denyWrite) {
    if (HostOs.heldFiles.count(path) && (write || exclusive)) return false;
    for (auto& f : g_files) {
        const OpenFile& o = f.second;
        if (o.path != path) continue;
        if (exclusive || o.exclusive) return false;
        if (o.denyWrite && write) return false;
        if (denyWrite && o.write) return false;
    }
    return true;
}

// Does no sharing check of its own; that is up to the caller, before the file is opened.
static FileHandle Register(int fd, const std::string& path, bool write, bool exclusive,
                           bool denyWrite) {
    g_files[fd] = OpenFile{fd, path, write, exclusive, denyWrite};
    ++HostOs.openFiles;
    return fd;
}

FileHandle SysOpen(const char* path, int ofMode) {
    if (HostInjectFault(HOST_OP_OPEN, nullptr)) return FILE_ERROR;
    std::string p = HostPosixPath(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FILE_ERROR;
    // The low two bits of the mode select the access. Anything but OF_READ opens for reading and
    // writing, so a handle opened for writing can be read from as well.
    bool write = (ofMode & 3) != OF_READ;
    bool exclusive = (ofMode & 0x70) == OF_SHARE_EXCLUSIVE;
    bool denyWrite = (ofMode & 0x70) == OF_SHARE_DENY_WRITE;
    if (write && IsReadOnly(st)) return FILE_ERROR;
    if (!SharingAllows(p, write, exclusive, denyWrite)) return FILE_ERROR;
    int fd = open(p.c_str(), write ? O_RDWR : O_RDONLY);
    if (fd < 0) return FILE_ERROR;
    return Register(fd, p, write, exclusive, denyWrite);
}

// A tool's output on the real file system is always a new regular file: a
// regular file in the way is unlinked first, so that a hard link to it (or
// a file opened elsewhere) keeps its bytes; anything else there (a FIFO, a
// device, a socket, a symbolic link) is refused, since opening it would send
// the data somewhere else or wait for a reader. O_EXCL with O_NOFOLLOW
// closes the gap between the check and the open: whatever appears there in
// between makes the open fail.
static int CreateFreshFileAt(int folder, const char* name) {
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode) || unlinkat(folder, name, 0) != 0) return -1;
    }
    return openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Below HostOs.createBelow every folder of the path is opened relative to
// the one before it, O_NOFOLLOW: a folder that was checked and then swapped
// for a symbolic link (to anywhere) makes the create fail instead of
// writing through the link. Folders are not made here; a missing one fails.
static int CreateFreshFile(const std::string& p) {
    std::string base = HostOs.createBelow;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t at = std::string::npos;  // where the part below the folder begins
    // The separator after the base is required, so that with a base of "/out" the path "/out/a" is
    // below it and "/output/a" is not.
    if (!base.empty() && p.size() > base.size() + 1 && p.compare(0, base.size(), base) == 0 &&
        p[base.size()] == '/')
        at = base.size() + 1;
    else if (base == "." && !p.empty() && p[0] != '/')
        at = 0;  // a relative path is below the current folder
    // Not below the chosen folder, or none is chosen: the parent is opened by its ordinary path,
    // links in it included, and only the last component gets the strict treatment.
    if (at == std::string::npos) {
        const size_t cut = p.rfind('/');
        if (cut == std::string::npos) return CreateFreshFileAt(AT_FDCWD, p.c_str());
        const int folder = open(cut == 0 ? "/" : p.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
        const int fd = CreateFreshFileAt(folder, p.c_str() + cut + 1);
        close(folder);
        return fd;
    }
    int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On each round `folder` is the open folder for the part of the path before `at`, and it is
    // closed once the next one has been opened inside it. For "out/a/b.txt" below "out", `at`
    // starts at 4, "a" is opened within "out", `at` moves to 6, no separator is left, and "b.txt"
    // is created within "a".
    for (;;) {
        if (folder < 0) return -1;
        while (at < p.size() && p[at] == '/') ++at;
        const size_t next = p.find('/', at);
        if (next == std::string::npos) break;
        const std::string name = p.substr(at, next - at);
        const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = inner;
        at = next + 1;
    }
    // A path that ends in a separator names no file, so nothing is created.
    const int fd = at < p.size() ? CreateFreshFileAt(folder, p.c_str() + at) : -1;
    close(folder);
    return fd;
}

FileHandle SysCreate(const char* path) {
    if (HostInjectFault(HOST_OP_CREATE, nullptr)) return FILE_ERROR;
    std::string p = HostPosixPath(path);
    struct stat st;
    // A missing file is fine here. An existing one must be a writable file, which is tested before
    // the open because opening truncates it, or replaces it in pass-through mode.
    if (stat(p.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnly(st))) return FILE_ERROR;
    // _lcreat shares reading and writing, as a compatible-mode open does.
    if (!SharingAllows(p, true, false, false)) return FILE_ERROR;
    int fd;
    if (HostOs.passThrough) {
        fd = CreateFreshFile(p);
    } else {
        fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    }
    if (fd < 0) return FILE_ERROR;
    // Forget the creation time of an earlier file with this name, or HostGetCreationTime would
    // report it for the new one.
    g_creation.erase(p);
    return Register(fd, p, true, false, false);
}

FileHandle SysCreateUnshared(const char* path) {
    if (HostInjectFault(HOST_OP_CREATE, nullptr)) return FILE_ERROR;
    std::string p = HostPosixPath(path);
    if (HostOs.heldFiles.count(p)) return FILE_ERROR;
    // O_EXCL refuses any name already present, so no open file can be in the way and SharingAllows
    // is not asked. The handle is registered as exclusive: until it is closed, SysOpen refuses the
    // file even for reading.
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return FILE_ERROR;
    g_creation.erase(p);
    return Register(fd, p, true, true, false);
}

// Returns the bytes read, or -1. An injected fault with a shortfall of 30 on a request for 100
// reads 70; a shortfall as large as the request reads 0; a negative one fails without reading.
int32_t SysRead(FileHandle file, void* buffer, uint32_t count) {
    long shortBy;
    bool fault = HostInjectFault(HOST_OP_READ, &shortBy);
    if (fault && shortBy < 0) return -1;
    auto it = g_files.find(file);
    if (it == g_files.end()) return -1;
    uint32_t want = count;
    if (fault)
        want = shortBy >= static_cast<long>(count) ? 0 : count - static_cast<uint32_t>(shortBy);
    uint32_t done = 0;
    // read() may deliver less than asked before the end of the file. Looping means that a short
    // count tells the caller of the end of the file or of an injected shortfall, nothing else.
    while (done < want) {
        ssize_t n = read(it->second.fd, static_cast<char*>(buffer) + done, want - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

// The counterpart of SysRead. With an injected shortfall the leading bytes really are written, as
// on a disk that fills up, so the caller finds a partial file behind the short count.
int32_t SysWrite(FileHandle file, const void* buffer, uint32_t count) {
    long shortBy;
    bool fault = HostInjectFault(HOST_OP_WRITE, &shortBy);
    if (fault && shortBy < 0) return -1;
    auto it = g_files.find(file);
    if (it == g_files.end() || !it->second.write) return -1;
    uint32_t want = count;
    if (fault)
        want = shortBy >= static_cast<long>(count) ? 0 : count - static_cast<uint32_t>(shortBy);
    uint32_t done = 0;
    while (done < want) {
        ssize_t n = write(it->second.fd, static_cast<const char*>(buffer) + done, want - done);
        // Zero counts as failure as well, since otherwise the loop would not end.
        if (n <= 0) return -1;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t SysSeek(FileHandle file, int32_t offset, int origin) {
    if (HostInjectFault(HOST_OP_SEEK, nullptr)) return -1;
    auto it = g_files.find(file);
    if (it == g_files.end()) return -1;
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    // Callers must compare the result with -1 and not test for a negative value: position
    // 3221225472 (3 GiB) comes back as -1073741824.
    off_t r = lseek(it->second.fd, offset, whence);
    if (r < 0) return -1;
    // As _llseek: the new position's low 32 bits, so that a file of 2 GiB
    // and more gives positions up to 4 GiB as unsigned values.
    return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// An unknown handle is ignored. The system reuses descriptor numbers, however, so a handle kept
// after its close may soon mean another file.
void SysClose(FileHandle file) {
    auto it = g_files.find(file);
    if (it == g_files.end()) return;
    close(it->second.fd);
    g_files.erase(it);
    --HostOs.openFiles;
}

// ---- Identities ----------------------------------------------------------------------

// The device and inode stand for the volume and the file index.
static void IdentityOf(const struct stat& st, FileIdentity* identity) {
    uint64_t inode = static_cast<uint64_t>(st.st_ino);
    identity->volume = static_cast<uint32_t>(st.st_dev);
    identity->indexHigh = static_cast<uint32_t>(inode >> 32);
    identity->indexLow = static_cast<uint32_t>(inode);
}

// Asks the open file itself, whereas SysGetPathIdentity asks whatever the path leads to now,
// through links. Equal answers mean that the path still names the file that is open.
bool SysGetFileIdentity(FileHandle file, FileIdentity* identity) {
    auto it = g_files.find(file);
    struct stat st;
    if (it == g_files.end() || fstat(it->second.fd, &st) != 0) return false;
    IdentityOf(st, identity);
    return true;
}

bool SysGetPathIdentity(const char* path, FileIdentity* identity) {
    struct stat st;
    if (stat(HostPosixPath(path).c_str(), &st) != 0) return false;
    IdentityOf(st, identity);
    return true;
}

// Lower case for code page 1252: A-Z, the accented capitals C0-DE but the
// multiplication sign D7, and the pairs S/s, OE/oe, Z/z with caron and Y with
// diaeresis.
unsigned char HostFoldCase(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 16;
    if (c == 0x9F) return 0xFF;
    return c;
}

std::string HostLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(HostFoldCase(static_cast<unsigned char>(c)));
    return lower;
}

bool SysEqualTextNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = HostFoldCase(static_cast<unsigned char>(*a));
        unsigned char y = HostFoldCase(static_cast<unsigned char>(*b));
        // Tested before the end of the text: when one string is shorter, its terminating zero
        // differs from the other's character, so the loop stops there and reads past neither.
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// ---- Times ---------------------------------------------------------------------------

static constexpr uint64_t EPOCH_DIFF = 11644473600ULL;  // seconds from 1601 to 1970

// FileTime counts steps of 100 nanoseconds from 1601, so the start of 1970 is 116444736000000000.
// Anything finer than a step is cut off.
static FileTime FromTimespec(const timespec& t) {
    return (static_cast<uint64_t>(t.tv_sec) + EPOCH_DIFF) * 10000000ULL +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

static timespec ToTimespec(FileTime ft) {
    timespec t;
    // The quotient is made signed before the subtraction, so that times before 1970 give negative
    // seconds instead of wrapping around; a FileTime of 0 gives -11644473600.
    t.tv_sec = static_cast<time_t>(ft / 10000000ULL) - static_cast<time_t>(EPOCH_DIFF);
    t.tv_nsec = static_cast<long>(ft % 10000000ULL) * 100;
    return t;
}

bool SysGetFileTime(FileHandle file, FileTime* lastWrite) {
    auto it = g_files.find(file);
    struct stat st;
    if (it == g_files.end() || fstat(it->second.fd, &st) != 0) return false;
    *lastWrite = FromTimespec(st.st_mtim);
    return true;
}

bool SysSetFileTimes(FileHandle file, const FileTime* creation, const FileTime* lastAccess,
                     const FileTime* lastWrite) {
    if (HostInjectFault(HOST_OP_SETTIME, nullptr)) return false;
    auto it = g_files.find(file);
    if (it == g_files.end() || !it->second.write) return false;
    timespec t[2];
    // Index 0 is the last access and index 1 the last write. UTIME_OMIT leaves a time as it is,
    // which is what a null pointer asks for.
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) t[0] = ToTimespec(*lastAccess);
    if (lastWrite) t[1] = ToTimespec(*lastWrite);
    if (futimens(it->second.fd, t) != 0) return false;
    // Recorded after futimens has succeeded, so a failed call changes none of the three times.
    if (creation) g_creation[it->second.path] = *creation;
    return true;
}

FileTime HostGetCreationTime(const char* windowsPath) {
    auto it = g_creation.find(HostPosixPath(windowsPath));
    return it == g_creation.end() ? 0 : it->second;
}

static bool DaysInMonthOk(int year, int month, int day) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` indexes the table, so it must already be known to lie between 1 and 12. February
    // gets its 29th day in 2000 and 2024 but not in 2100.
    int limit = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= limit;
}

// The date packs the day in 5 bits, the month in 4 and the years since 1980 in 7; the time packs
// two-second steps, minutes and hours. Date 0x5821 with time 0x6000 is 1 January 2024, 12:00:00. A
// date of 0 has month 0 and is refused, and so are the step values 30 and 31, which would be 60
// and 62 seconds.
bool SysDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* local) {
    int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
    int sec = (dosTime & 31) * 2, minute = (dosTime >> 5) & 63, hour = dosTime >> 11;
    if (month < 1 || month > 12 || !DaysInMonthOk(year, month, day)) return false;
    if (hour > 23 || minute > 59 || sec > 59) return false;
    // Days from 1601-01-01 to the date, by the proleptic Gregorian calendar.
    long days = 0;
    for (int y = 1601; y < year; ++y)
        days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
    for (int m = 1; m < month; ++m) {
        // Counts down from 31 to the last valid day, which is the length of that month, leap years
        // included.
        int d = 31;
        while (!DaysInMonthOk(year, m, d)) --d;
        days += d;
    }
    days += day - 1;
    uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + sec;
    *local = seconds * 10000000ULL;
    return true;
}

// The offset is the same for all dates, with no daylight saving rule: at 120 minutes, 12:00 local
// time becomes 10:00 UTC. The step back is signed, so offsets west of Greenwich work too.
bool SysLocalFileTimeToFileTime(const FileTime* local, FileTime* utc) {
    *utc = *local - static_cast<int64_t>(HostOs.localOffsetMinutes) * 60 * 10000000LL;
    return true;
}

// ---- Find, delete, move, folders --------------------------------------------------

static bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Wildcard match without regard to case. Iterative, remembering only the
// latest '*', so that patterns full of stars stay linear in time.
static bool GlobMatch(const char* pattern, const char* name) {
    // On a mismatch the latest '*' takes one more character of the name and matching resumes
    // behind it. For "*.tv" and "a.b.tv" the first dot fits but 'b' is not 't', so the star grows
    // until it covers "a.b". The dot is an ordinary character here: "*.*" needs one in the name.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern &&
                   (*pattern == '?' || HostFoldCase(static_cast<unsigned char>(*pattern)) ==
                                           HostFoldCase(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// A symbolic link on disk, or a folder the test made a reparse point.
static bool IsReparsePoint(const std::string& posix) {
    struct stat st;
    if (lstat(posix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    auto it = HostOs.folderSecurity.find(posix);
    return it != HostOs.folderSecurity.end() && it->second.reparsePoint;
}

// The status comes from stat(), which follows links, while `posix` is examined without following.
// A link to a folder therefore carries both the directory and the reparse point attribute, and a
// caller that walks folders can tell it apart.
static void Fill(FindData* found, const std::string& name, const struct stat& st,
                 const std::string& posix) {
    memset(found, 0, sizeof *found);
    found->lastWriteTime = FromTimespec(st.st_mtim);
    found->sizeLow = static_cast<uint32_t>(st.st_size);
    found->attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0x20;
    if (IsReadOnly(st)) found->attributes |= FILE_ATTRIBUTE_READONLY;
    if (IsReparsePoint(posix)) found->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    CopyText(found->fileName, sizeof found->fileName, name.c_str());
}

bool SysFindFirst(const char* path, FindData* found) {
    ++HostOs.findFirstCalls;
    if (HostOs.onFindFirst) HostOs.onFindFirst(path);
    std::string raw = path;
    // An empty path or one with a trailing separator finds nothing, even when the folder exists.
    if (raw.empty() || IsSep(raw.back())) return false;
    std::vector<std::string> rawParts = Split(raw);
    std::string last = rawParts.empty() ? "" : rawParts.back();
    if (raw.size() == 2 && raw[1] == ':') return false;
    struct stat st;
    if (last == "." || last == "..") {
        std::string dir = HostPosixPath(path);
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        Fill(found, last, st, dir);
        return true;
    }
    if (HasWildcard(last)) {
        // The separator stays on the parent, so "a\*.tv" searches "a\" and "\*.tv" searches the
        // root of the current drive. Wildcards count in the last component only.
        std::string parent = raw.substr(0, raw.size() - last.size());
        if (parent.empty()) parent = ".";
        std::string dir = HostPosixPath(parent.c_str());
        for (const std::string& n : SortedEntries(dir)) {
            if (!GlobMatch(last.c_str(), n.c_str())) continue;
            if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
            Fill(found, n, st, dir + "/" + n);
            return true;
        }
        return false;
    }
    WinLocation loc = HostOs.passThrough ? WinLocation{} : ParseAbsolute(raw);
    // The root of a drive or share has no entry of its own in a parent folder, so it is not found
    // although it exists.
    if (!HostOs.passThrough && loc.parts.size() <= (loc.top == "unc" ? 2u : 0u)) return false;
    std::string p = HostPosixPath(path);
    if (stat(p.c_str(), &st) != 0) return false;
    // The name reported is the one on disk, which may differ from the caller's in case or be the
    // long form of a short name. Without any separator rfind gives npos, and npos + 1 is 0, so the
    // whole text is used.
    Fill(found, p.substr(p.rfind('/') + 1), st, p);
    return true;
}

static bool InUse(const std::string& p) {
    if (HostOs.heldFiles.count(p)) return true;
    for (auto& f : g_files)
        if (f.second.path == p) return true;
    return false;
}

bool SysDeleteFile(const char* path) {
    if (HostInjectFault(HOST_OP_DELETE, nullptr)) return false;
    std::string p = HostPosixPath(path);
    struct stat st;
    // The read-only test has to be made here, because unlink() looks at the folder's permissions
    // and not at the file's.
    if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || IsReadOnly(st) || InUse(p))
        return false;
    return unlink(p.c_str()) == 0;
}

bool SysMoveFile(const char* from, const char* to) {
    if (HostInjectFault(HOST_OP_MOVE, nullptr)) return false;
    std::string a = HostPosixPath(from), b = HostPosixPath(to);
    struct stat st;
    if (stat(a.c_str(), &st) != 0 || InUse(a)) return false;
    // An existing target is refused first, since rename() would replace an existing file without a
    // word.
    if (stat(b.c_str(), &st) == 0) return false;
    if (rename(a.c_str(), b.c_str()) != 0) return false;
    // A folder's security, and that of the folders inside it, moves with it.
    std::map<std::string, HostFolderSecurity> kept;
    for (auto it = HostOs.folderSecurity.begin(); it != HostOs.folderSecurity.end();) {
        const std::string& key = it->first;
        // The added separator keeps neighbours out: moving "/r/c/a" takes "/r/c/a/in" along but
        // not "/r/c/ab". The new keys are gathered in `kept` and inserted after the loop, so that
        // the loop does not come across them.
        if (key == a || key.compare(0, a.size() + 1, a + "/") == 0) {
            kept[b + key.substr(a.size())] = it->second;
            it = HostOs.folderSecurity.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& moved : kept) HostOs.folderSecurity[moved.first] = moved.second;
    return true;
}

bool SysSetCurrentDir(const char* path) {
    if (HostOs.passThrough) return chdir(path) == 0;
    WinLocation loc = ParseAbsolute(path);
    std::string p = Resolve(loc);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string w = loc.top == "unc" ? "\\" : loc.top + ":";
    if (loc.top != "unc") w[0] = static_cast<char>(w[0] - 32);
    for (const std::string& part : loc.parts) w += "\\" + part;
    // A drive root has to be stored as "C:\". A bare "C:" would be taken as relative to the
    // current folder, and ParseAbsolute and CurrentLocation would call each other without end.
    if (loc.parts.empty()) w += "\\";
    HostOs.currentDir = w;
    return true;
}

bool SysCreateDir(const char* path) {
    if (HostInjectFault(HOST_OP_MKDIR, nullptr)) return false;
    std::string p = HostPosixPath(path);
    // Makes the last component only: the parent must exist, and a name already taken is a failure.
    return mkdir(p.c_str(), 0755) == 0;
}

bool SysRemoveDir(const char* path) {
    if (HostInjectFault(HOST_OP_RMDIR, nullptr)) return false;
    std::string p = HostPosixPath(path);
    // RemoveDirectoryA on a symbolic link or junction to a folder removes
    // the link, never what it points to.
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        struct stat target;
        // A link whose target is missing or is not a folder is left in place.
        if (stat(p.c_str(), &target) != 0 || !S_ISDIR(target.st_mode) || unlink(p.c_str()) != 0) return false;
        HostOs.folderSecurity.erase(p);
        return true;
    }
    if (rmdir(p.c_str()) != 0) return false;
    // The record goes with the folder; otherwise a new folder of the same name would take over the
    // old one's owner and rights.
    HostOs.folderSecurity.erase(p);
    return true;
}

// ---- Files created and held --------------------------------------------------------
// Faults: creation is HOST_OP_CREATE, the trade for a reading handle HOST_OP_OPEN.

FileHandle SysCreateExclusive(const char* path) {
    // Like SysCreateUnshared this takes no existing name, but others may read the file while it is
    // being written.
    if (HostInjectFault(HOST_OP_CREATE, nullptr)) return FILE_ERROR;
    std::string p = HostPosixPath(path);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0) return FILE_ERROR;  // anything there, a link too
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return FILE_ERROR;
    g_creation.erase(p);
    ++HostOs.exclusiveCreates;
    return Register(fd, p, true, false, true);  // others may read it only
}

FileHandle SysDuplicateFile(FileHandle file) {
    auto it = g_files.find(file);
    if (it == g_files.end()) return FILE_ERROR;
    const OpenFile o = it->second;
    int fd = dup(o.fd);
    if (fd < 0) return FILE_ERROR;
    // The two handles share one file position, as dup() makes them, and each needs its own
    // SysClose. Sharing is not checked, because an exclusive original would refuse its own copy.
    // The file stays in use until both are closed.
    return Register(fd, o.path, o.write, o.exclusive, o.denyWrite);
}

// Takes over `file` and closes it on success and on failure alike, so the caller must not use or
// close it afterwards. The handle returned refuses SysWrite and keeps others from opening the file
// for writing.
FileHandle SysHoldForReading(FileHandle file, const char* path) {
    auto it = g_files.find(file);
    const bool fault = HostInjectFault(HOST_OP_OPEN, nullptr);
    if (it == g_files.end() || fault) {
        SysClose(file);
        return FILE_ERROR;
    }
    // By the handle: whatever now has the name, the same file stays held.
    const OpenFile o = it->second;
    (void)path;
    // Duplicated before the old handle is closed, so that the file stays open throughout. `o` is a
    // copy because SysClose erases the entry it was read from.
    int fd = dup(o.fd);
    SysClose(file);
    if (fd < 0) return FILE_ERROR;
    return Register(fd, o.path, false, false, true);
}

FileHandle SysHoldFolder(const char* path) {
    if (HostInjectFault(HOST_OP_OPEN, nullptr) || !HostOs.fileSecurity) return FILE_ERROR;
    std::string p = HostPosixPath(path);
    int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FILE_ERROR;
    return Register(fd, p, false, false, false);  // in use: it cannot be moved or deleted
}

// ---- File security ----------------------------------------------------------------

bool SysHasFileSecurity() { return HostOs.fileSecurity; }

bool SysCreatePrivateFolder(const char* path) {
    if (HostInjectFault(HOST_OP_MKDIR_PRIVATE, nullptr)) return false;
    std::string p = HostPosixPath(path);
    // mkdir fails on an existing name, so a folder someone else made beforehand is never taken
    // over as private.
    if (mkdir(p.c_str(), 0755) != 0) return false;
    if (HostOs.fileSecurity) {
        HostFolderSecurity made;
        // An administrator's folder belongs to the Administrators group and the user gets no entry
        // of his own; any other user owns the folder and is admitted by name.
        made.owner = HostOs.administrator ? HOST_OWNER_ADMINISTRATORS : HOST_OWNER_THIS_USER;
        made.madePrivate = true;
        made.userAdmitted = !HostOs.administrator;
        HostOs.folderSecurity[p] = made;
    } else {
        HostOs.folderSecurity.erase(p);  // a plain folder, like any other
    }
    return true;
}

FolderTrust SysCheckPrivateFolder(const char* path) {
    // The fault is drawn at once so that the call is counted, but it shows only further down: a
    // missing folder, a link or a plain file is still reported as such.
    bool unreadable = HostInjectFault(HOST_OP_CHECK_FOLDER, nullptr);
    std::string p = HostPosixPath(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FOLDER_MISSING : FOLDER_UNKNOWN;
    // Asked before the folder test, because lstat does not describe a link as a folder and it
    // would be reported as FOLDER_NOT_A_FOLDER.
    if (IsReparsePoint(p)) return FOLDER_LINK;
    if (!S_ISDIR(st.st_mode)) return FOLDER_NOT_A_FOLDER;
    if (!HostOs.fileSecurity) return FOLDER_TRUSTED;
    auto it = HostOs.folderSecurity.find(p);
    if (unreadable || (it != HostOs.folderSecurity.end() && it->second.unreadable))
        return FOLDER_UNKNOWN;
    // Folders without a record, such as those made by SysCreateDir, count as trusted; a test has
    // to set the security it wants to see refused.
    if (it == HostOs.folderSecurity.end()) return FOLDER_TRUSTED;
    if (it->second.owner == HOST_OWNER_OTHER_USER) return FOLDER_FOREIGN_OWNER;
    if (it->second.openToOthers) return FOLDER_OPEN_TO_OTHERS;
    return FOLDER_TRUSTED;
}

uint32_t SysTempFolder(char* buffer, uint32_t size) {
    const std::string& folder = HostOs.tempFolder;
    // `size` includes the terminating zero: a folder name of 7 characters needs a buffer of 8.
    // When it does not fit, 0 is returned and the buffer is left alone.
    if (folder.empty() || folder.size() >= size) return 0;
    CopyText(buffer, size, folder.c_str());
    return static_cast<uint32_t>(folder.size());
}

// A listing is the sorted names matching the pattern, taken at the first call.
struct HostSearch {
    std::string dir;
    std::vector<std::pair<std::string, struct stat>> found;
    // Index of the entry SysFindNextFile hands out next; SysFindOpen has already delivered entry
    // 0.
    size_t next = 0;
};
static std::map<FindHandle, HostSearch> g_searches;
// Starts at 1 because SysFindOpen returns 0 for a search that found nothing.
static FindHandle g_nextSearch = 1;

FindHandle SysFindOpen(const char* pattern, FindData* found) {
    std::string raw = pattern;
    std::vector<std::string> rawParts = Split(raw);
    if (rawParts.empty()) return 0;
    std::string last = rawParts.back();
    std::string parent = raw.substr(0, raw.size() - last.size());
    std::string dir = HostPosixPath(parent.empty() ? "." : parent.c_str());
    HostSearch search;
    search.dir = dir;
    for (const std::string& n : SortedEntries(dir)) {
        struct stat st;
        if (!GlobMatch(last.c_str(), n.c_str()) || stat((dir + "/" + n).c_str(), &st) != 0) continue;
        // The status is stored with the name, so files made, changed or deleted during the search
        // do not alter the listing. Entries whose status cannot be read, such as links without a
        // target, are left out.
        search.found.push_back({n, st});
    }
    if (search.found.empty()) return 0;
    Fill(found, search.found[0].first, search.found[0].second, dir + "/" + search.found[0].first);
    search.next = 1;
    FindHandle handle = g_nextSearch++;
    g_searches[handle] = search;
    return handle;
}

bool SysFindNextFile(FindHandle handle, FindData* found) {
    auto at = g_searches.find(handle);
    if (at == g_searches.end() || at->second.next >= at->second.found.size()) return false;
    const auto& item = at->second.found[at->second.next++];
    Fill(found, item.first, item.second, at->second.dir + "/" + item.first);
    return true;
}

void SysFindEnd(FindHandle handle) { g_searches.erase(handle); }

uint32_t SysModuleFileName(Instance, char* buffer, uint32_t size) {
    if (size == 0) return 0;
    CopyText(buffer, size, HostOs.modulePath.c_str());
    return static_cast<uint32_t>(TextLength(buffer));
}

// ---- Code pages ---------------------------------------------------------------------
// The upper half of the OEM code page 437 as Latin-1/Windows-1252 bytes; '?'
// where 1252 has no such character (box drawing, Greek).
static const unsigned char OEM_TO_ANSI[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, '?',  0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, '?',  0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  0xDF, '?',  '?',  '?',  '?',  0xB5, '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',
    '?',  0xB1, '?',  '?',  '?',  '?',  0xF7, '?',  0xB0, '?',  0xB7, '?',  '?',  0xB2, '?',  0xA0,
};

// Converts in place, one byte for one, so the length stays the same: 0x81 becomes 0xFC. Characters
// that turn into '?' cannot be brought back by SysCharToOem.
void SysOemToChar(char* text) {
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 0x80) *text = static_cast<char>(OEM_TO_ANSI[c - 0x80]);
    }
}

void SysCharToOem(char* text) {
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x80) continue;
        char out = '?';
        // Searches the same table backwards: 0xFC stands at index 1 and gives 0x81. A character
        // that is not in the table becomes '?'.
        for (int i = 0; i < 128; ++i)
            if (OEM_TO_ANSI[i] == c && c != '?') {
                out = static_cast<char>(0x80 + i);
                break;
            }
        *text = out;
    }
}

// ---- Test helpers --------------------------------------------------------------------

static void MakeDirs(const std::string& posix) {
    std::string cur;
    // Starts behind the leading slash and makes each prefix in turn: "/r", "/r/c", "/r/c/a".
    // Failures are ignored because the upper folders usually exist already.
    for (size_t i = 1; i <= posix.size(); ++i) {
        if (i == posix.size() || posix[i] == '/') {
            cur = posix.substr(0, i);
            mkdir(cur.c_str(), 0755);
        }
    }
}

void HostMakeDir(const char* windowsPath) { MakeDirs(HostPosixPath(windowsPath)); }

// Goes straight to the file system, so that preparing a test uses up no injected fault, meets no
// sharing rule and leaves no handle counted.
void HostWriteFile(const char* windowsPath, const std::string& bytes) {
    std::string p = HostPosixPath(windowsPath);
    MakeDirs(p.substr(0, p.rfind('/')));
    // Lets a file that an earlier step made read-only be overwritten; when there is no such file
    // the call merely fails.
    chmod(p.c_str(), 0644);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

bool HostReadFile(const char* windowsPath, std::string* bytes) {
    int fd = open(HostPosixPath(windowsPath).c_str(), O_RDONLY);
    // When the file cannot be opened, `bytes` keeps its former content.
    if (fd < 0) return false;
    bytes->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes->append(buf, static_cast<size_t>(n));
    close(fd);
    return true;
}

bool HostFileExists(const char* windowsPath) {
    struct stat st;
    return stat(HostPosixPath(windowsPath).c_str(), &st) == 0;
}

void HostSetFileTime(const char* windowsPath, FileTime lastWrite) {
    timespec t[2];
    t[0].tv_nsec = UTIME_OMIT;
    t[1] = ToTimespec(lastWrite);
    utimensat(AT_FDCWD, HostPosixPath(windowsPath).c_str(), t, 0);
}

// 0 stands for a file that does not exist.
FileTime HostGetFileTime(const char* windowsPath) {
    struct stat st;
    if (stat(HostPosixPath(windowsPath).c_str(), &st) != 0) return 0;
    return FromTimespec(st.st_mtim);
}

void HostSetReadOnly(const char* windowsPath, bool readOnly) {
    chmod(HostPosixPath(windowsPath).c_str(), readOnly ? 0444 : 0644);
}

void HostHoldFile(const char* windowsPath, bool held) {
    // The path is resolved now and the file need not exist. Releasing it has to resolve to the
    // same text, or the entry stays.
    std::string p = HostPosixPath(windowsPath);
    if (held)
        HostOs.heldFiles.insert(p);
    else
        HostOs.heldFiles.erase(p);
}

void HostSetFolderSecurity(const char* windowsPath, const HostFolderSecurity& security) {
    HostOs.folderSecurity[HostPosixPath(windowsPath)] = security;
}

// The pointer leads into the table and is valid until the folder's record is erased, for instance
// by SysRemoveDir or SysMoveFile. Null means that no security was recorded.
const HostFolderSecurity* HostFolderSecurityOf(const char* windowsPath) {
    auto it = HostOs.folderSecurity.find(HostPosixPath(windowsPath));
    return it == HostOs.folderSecurity.end() ? nullptr : &it->second;
}

// `nth` counts from now on: 1 fails the next call, and 0 or less switches the fault off. The
// counts of calls and failures so far are kept.
void HostFailCall(HostOp op, long nth, bool sticky, long shortBy) {
    HostFault& f = HostOs.faults[op];
    f.countdown = nth;
    f.sticky = sticky;
    f.shortBy = shortBy;
}
