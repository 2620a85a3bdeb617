// tvpack's package step; see tvpack_package.h.
#include "tools/tvpack_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "package/package.h"
#include "platform/pe_format.h"
#include "platform/host/host_os.h"
#include "tools/dos_time.h"
#include "tools/setup_image.h"
#include "unzip/extract.h"

namespace {

// Adds a slash only where the folder lacks one, so "pkg" and "pkg/" both give "pkg/setup.tv". An
// empty folder gives "/setup.tv", a path at the root.
std::string Join(const std::string& folder, const char* name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Appends to `bytes` without clearing it, so callers pass an empty string. The loop ends on 0 at
// end of file or -1 on a read error, and only the first counts as success; after a failure `bytes`
// may hold part of the file.
bool ReadAll(const std::string& path, std::string* bytes) {
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) return false;
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<size_t>(n));
    close(in);
    return n == 0;
}

// The package reader's answer for a file: where its archive lies, if any.
bool LocateArchive(const std::string& path, AppendedArchive* found) {
    HostUsePassThrough();
    FileHandle file = SysOpen(path.c_str(), OF_READ);
    if (file == FILE_ERROR) return false;
    bool located = FindAppendedArchive(file, found);
    SysClose(file);
    return located;
}

// The nine files in a ZIP archive of its own, written by libzip to `path`.
std::string WriteArchive(const std::string& folder, const std::string& path, time_t when) {
    int error = 0;
    // ZIP_EXCL makes the open fail if `path` already exists. libzip reads the added files and
    // writes the archive only in zip_close, so the files in `folder` must stay in place until
    // then.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) return "cannot create " + path;
    // DOS time from the UTC fields: the same whatever the packing machine's zone.
    struct tm parts;
    gmtime_r(&when, &parts);
    const DosTime dos = ToDosFields(parts);
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        const std::string file = Join(folder, PACKAGE_FILES[i]);
        // Offset 0 with length -1 takes the whole file.
        zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
        zip_int64_t index = source ? zip_file_add(archive, PACKAGE_FILES[i], source, ZIP_FL_ENC_CP437) : -1;
        if (index < 0) {
            // A successful zip_file_add hands the source to the archive, so it is freed here only
            // when the add failed. The message is built before zip_discard because the text from
            // zip_strerror belongs to the archive.
            if (source) zip_source_free(source);
            std::string why = "cannot add " + file + " to the package: " + zip_strerror(archive);
            zip_discard(archive);
            return why;
        }
        const zip_uint64_t at = static_cast<zip_uint64_t>(index);
        // setup.tv goes in uncompressed; the other entries are deflated at level 9.
        const bool stored = std::strcmp(PACKAGE_FILES[i], "setup.tv") == 0;
        if (zip_set_file_compression(archive, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 9) != 0 ||
            zip_file_set_dostime(archive, at, dos.time, dos.date, 0) != 0) {
            std::string why = std::string("cannot set up the package entry ") + PACKAGE_FILES[i] + ": " +
                              zip_strerror(archive);
            zip_discard(archive);
            return why;
        }
    }
    if (zip_close(archive) != 0) {
        std::string why = "cannot write " + path + ": " + zip_strerror(archive);
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        unlink(path.c_str());
        return why;
    }
    return "";
}

// What the engine reported while testing a package.
struct PackageTest {
    std::vector<std::string> names;
    std::string messages;
};
// Shared by the two callbacks below, which add to it, and TestPackageFile, which empties it before
// a run and reads it afterwards. Two tests must therefore not run at once.
PackageTest Tested;

// For WM_SETUP_FILENAME, lParam carries a pointer to the name's text, which is copied into the
// list at once. Other messages are ignored.
intptr_t CollectNames(Win, unsigned message, uintptr_t, intptr_t lParam) {
    if (message == WM_SETUP_FILENAME) Tested.names.push_back(reinterpret_cast<const char*>(lParam));
    return 0;
}

void CollectMessage(void*, unsigned, const char* text) { Tested.messages += std::string(text) + "\n"; }

}  // namespace

// Returns the new folder's path, or an empty string with the reason in `why`. An unset or empty
// TMPDIR falls back to /tmp, so purpose "package" gives the pattern /tmp/tvpack-package-XXXXXX.
// The caller removes the folder.
std::string MakeTemporaryFolder(const char* purpose, std::string* why) {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp");
    if (pattern.back() != '/') pattern += '/';
    pattern += std::string("tvpack-") + purpose + "-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        *why = "cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')) + ": " +
               std::strerror(errno);
        return "";
    }
    return name.data();
}

// CheckPackageProgram on the program's bytes, read once by the caller.
static std::string CheckPackageImage(const std::string& program, const std::string& image) {
    const SetupImageInfo info = ReadSetupImage(std::vector<uint8_t>(image.begin(), image.end()));
    if (!info.pe) return "the package program " + program + " is no 32-bit Windows program";
    if (!info.program) return "the package program " + program + " is a library, not a program";
    // Tested ahead of the name, so that a setup program gets this more specific message.
    if (info.hasCheck)
        return "the package program " + program + " is a setup program; give tvpack the built tvsfx.exe";
    if (info.originalName != "tvsfx.exe" || info.subsystem != PE_SUBSYSTEM_GUI)
        return "the package program " + program + " is not tvsfx.exe (its version resource names " +
               (info.originalName.empty() ? std::string("no file") : info.originalName) +
               "); give tvpack the built tvsfx.exe";
    AppendedArchive found;
    if (LocateArchive(program, &found))
        return "the package program " + program + " carries an archive already; give tvpack the built tvsfx.exe";
    return "";
}

std::string CheckPackageProgram(const std::string& program) {
    std::string image;
    if (!ReadAll(program, &image)) return "cannot read the package program " + program + ": " + std::strerror(errno);
    return CheckPackageImage(program, image);
}

// Returns an empty string on success, otherwise the reason. The archive is built in a temporary
// folder, read back and joined to the program in memory, so `out` is created only once both halves
// are complete. `sizes` is filled along the way and may be partly set after a failure.
std::string WritePackageFile(const std::string& program, const std::string& folder, const std::string& out,
                             PackageSizes* sizes) {
    std::string image;
    AppendedArchive found;
    if (!ReadAll(program, &image)) return "cannot read the package program " + program + ": " + std::strerror(errno);
    std::string why = CheckPackageImage(program, image);
    if (!why.empty()) return why;
    struct stat setupInfo;
    const std::string setup = Join(folder, PACKAGE_FILES[0]);
    if (stat(setup.c_str(), &setupInfo) != 0) return "cannot read " + setup + ": " + std::strerror(errno);
    sizes->program = image.size();
    sizes->folder = 0;
    for (const char* name : PACKAGE_FILES) {
        struct stat info;
        if (stat(Join(folder, name).c_str(), &info) != 0) return "cannot read " + Join(folder, name);
        sizes->folder += static_cast<unsigned long long>(info.st_size);
    }

    const std::string temporary = MakeTemporaryFolder("package", &why);
    if (temporary.empty()) return why;
    const std::string archivePath = temporary + "/package.zip";
    // One file's modification time stamps every entry, so the entry times do not depend on when
    // the package is made.
    why = WriteArchive(folder, archivePath, setupInfo.st_mtim.tv_sec);
    std::string archive;
    if (why.empty() && !ReadAll(archivePath, &archive)) why = "cannot read back " + archivePath;
    // Runs after success and failure alike, as the archive's bytes are already in memory. The file
    // goes first because rmdir removes only empty folders.
    unlink(archivePath.c_str());
    rmdir(temporary.c_str());
    if (!why.empty()) return why;
    sizes->archive = archive.size();

    // O_EXCL refuses an existing `out`, so the later unlink calls remove only a file made here.
    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    if (file < 0) return "cannot create " + out + ": " + std::strerror(errno);
    const std::string bytes = image + archive;
    size_t done = 0;
    // write may take fewer bytes than asked, so each pass continues from `done`.
    while (done < bytes.size()) {
        ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (close(file) != 0 || done != bytes.size()) {
        unlink(out.c_str());
        return "cannot write " + out + ": " + std::strerror(errno);
    }
    // Reads the finished file back through the package reader. With a program of 300000 bytes, the
    // archive must be found at offset 300000 exactly.
    if (!LocateArchive(out, &found) || found.start != image.size()) {
        unlink(out.c_str());
        return "the package program " + program + " does not find the archive appended to it";
    }
    return "";
}

std::string TestPackageFile(const std::string& path) {
    AppendedArchive found;
    if (!LocateArchive(path, &found)) return "the package " + path + " holds no archive after its program";
    Tested = PackageTest{};
    ExtractRequest request{};
    request.reportBadCrc = 1;
    request.archivePath = path.c_str();
    request.destDir = nullptr;
    request.startOffset = found.start;
    request.usePassword = 1;
    request.password = "";
    request.errorSink = CollectMessage;
    const Win owner = HostAddForeignWindow("TvPackPackageOwner");
    // The window procedure must be in place before RunExtraction, or the names would not be
    // collected.
    HostWindowRecord(owner)->windowProc = CollectNames;
    request.ownerWindow = owner;
    RunExtraction(&request);
    const uint32_t result = request.result;
    ResetExtractEngine();
    if (result != EXTRACT_OK) {
        // CollectMessage ends each message with a newline; the trailing ones are dropped so the
        // returned text ends cleanly.
        std::string said = Tested.messages;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        return "the package " + path + " failed the engine's test" + (said.empty() ? std::string() : ": " + said);
    }
    std::vector<std::string> expected(PACKAGE_FILES, PACKAGE_FILES + PACKAGE_FILE_COUNT);
    // Compares count, spelling and order, so a missing, extra, repeated or reordered name fails.
    // WriteArchive adds the entries in PACKAGE_FILES order, which is the order expected here.
    if (Tested.names != expected) return "the package " + path + " does not hold exactly the nine files";
    return "";
}
