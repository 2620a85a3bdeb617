// tvpack: makes a source folder ready to ship from a product folder and the
// seven companion texts: setup.exe, the encrypted payload setup.tv and the
// companion files, every one stamped with the last-write time of setup.exe.
//
// The archive is written with libzip (deflated entries, traditional PKWARE
// encryption); this tool never reads archives. The password is read from the
// build's password file and is never printed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifndef TVPACK_DEFAULT_PASSWORD_FILE
#define TVPACK_DEFAULT_PASSWORD_FILE ""
#endif

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 64;
constexpr size_t PASSWORD_LENGTH = 44;

const char USAGE[] =
    "usage: tvpack --setup FILE --product DIR --companions DIR --out DIR\n"
    "              [--password-file FILE]\n"
    "\n"
    "Makes the source folder DIR (new, or empty) that Tovrin Setup installs from:\n"
    "  setup.exe   a copy of FILE\n"
    "  setup.tv    every file of the product folder, deflated and encrypted with\n"
    "              the payload password; TOVRIN32.EXE is stored as TOVRIN32.EX_\n"
    "  README.TXT TOVRIN.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ\n"
    "  ORDER.TXT   copied from the companions folder\n"
    "All of them get the last-write time of FILE, to the nanosecond.\n"
    "\n"
    "  --password-file FILE  the payload password is the first line of FILE\n"
    "                        (exactly 44 characters); default: the file the\n"
    "                        build was configured with\n"
    "\n"
    "The setup writes every payload entry under its base name into one folder,\n"
    "so the product folder may hold only files, with names that differ from\n"
    "each other, from the companion files and from TVSHLSTB.DLL (which the\n"
    "setup writes itself) other than in letter case.\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (the reason on standard error);\n"
    "64 a usage error.\n";

const char* const COMPANION_NAMES[] = {
    "README.TXT", "TOVRIN.TXT", "LICENSE.TXT", "VENDOR.TXT",
    "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};
const char MAIN_EXE[] = "TOVRIN32.EXE";
const char MAIN_EXE_STORED[] = "TOVRIN32.EX_";
const char STUB_NAME[] = "TVSHLSTB.DLL";

struct Options {
    std::string setup, product, companions, out;
    std::string passwordFile = TVPACK_DEFAULT_PASSWORD_FILE;
};

struct ProductFile {
    std::string path;        // on this machine
    std::string storedName;  // in the archive
    time_t mtime;
};

// Every refusal ends here: one line on standard error, exit status 1.
[[noreturn]] void Refuse(const std::string& text) {
    std::fprintf(stderr, "tvpack: %s\n", text.c_str());
    std::exit(EXIT_REFUSED);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::map<std::string, std::string*> slots = {
        {"--setup", &options.setup},           {"--product", &options.product},
        {"--companions", &options.companions}, {"--out", &options.out},
        {"--password-file", &options.passwordFile},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        std::string value;
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (slots.count(arg) && i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "tvpack: unknown or incomplete option %s\n", argv[i]);
            return false;
        }
        auto slot = slots.find(arg);
        if (slot == slots.end()) {
            std::fprintf(stderr, "tvpack: unknown option %s\n", arg.c_str());
            return false;
        }
        *slot->second = value;
    }
    for (const auto& [name, slot] : slots) {
        if (slot->empty()) {
            std::fprintf(stderr, "tvpack: %s is required\n", name.c_str());
            return false;
        }
    }
    return true;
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
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Refuse("cannot read the password file " + path + ": " + std::strerror(errno));
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() != PASSWORD_LENGTH || line.find('\0') != std::string::npos) {
        // The length alone says what is wrong; the text itself stays unsaid.
        Refuse("the first line of the password file " + path + " must be exactly 44 characters; it has " +
               std::to_string(line.size()));
    }
    return line;
}

std::vector<ProductFile> ScanProduct(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) Refuse("cannot read the product folder " + folder + ": " + std::strerror(errno));
    std::vector<ProductFile> files;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        std::string path = JoinPath(folder, name);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) Refuse("cannot read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) {
            Refuse("the product folder holds a subfolder, " + name +
                   "; the setup writes every file into the install folder itself, so the product must be flat");
        }
        if (!S_ISREG(info.st_mode)) Refuse(path + " is not a regular file");
        if (!IsPortableName(name)) {
            Refuse("the product file name \"" + name +
                   "\" is not a plain ASCII Windows file name (no control characters, none of <>:\"/\\|?*, "
                   "no trailing dot or blank)");
        }
        std::string stored = Upper(name) == MAIN_EXE ? MAIN_EXE_STORED : name;
        files.push_back({path, stored, info.st_mtim.tv_sec});
    }
    closedir(dir);

    // One folder on a file system that ignores letter case: every name the
    // install folder will hold must differ from every other one.
    std::map<std::string, std::string> taken;
    for (const char* name : COMPANION_NAMES) taken[name] = std::string("the companion file ") + name;
    taken[STUB_NAME] = std::string("the stub library that the setup writes, ") + STUB_NAME;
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

    std::sort(files.begin(), files.end(), [](const ProductFile& a, const ProductFile& b) {
        return Upper(a.storedName) < Upper(b.storedName);
    });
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
    if (mkdir(folder.c_str(), 0755) == 0) return;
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

[[noreturn]] void RefuseZip(zip_t* archive, const std::string& what) {
    std::string reason = zip_strerror(archive);
    zip_discard(archive);
    Refuse(what + ": " + reason);
}

void WritePayload(const std::string& path, const std::vector<ProductFile>& files, const std::string& password) {
    if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) {
        Refuse("this libzip cannot write the traditional PKWARE encryption");
    }
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        std::string text = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        Refuse("cannot create " + path + ": " + text);
    }
    for (const ProductFile& file : files) {
        zip_source_t* source = zip_source_file(archive, file.path.c_str(), 0, -1);  // -1: the whole file
        if (!source) RefuseZip(archive, "cannot read " + file.path);
        zip_int64_t index = zip_file_add(archive, file.storedName.c_str(), source, ZIP_FL_ENC_CP437);
        if (index < 0) {
            zip_source_free(source);
            RefuseZip(archive, "cannot add " + file.storedName);
        }
        zip_uint64_t at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0 ||
            zip_file_set_mtime(archive, at, file.mtime, 0) != 0) {
            RefuseZip(archive, "cannot set up the entry " + file.storedName);
        }
    }
    if (zip_close(archive) != 0) RefuseZip(archive, "cannot write " + path);
}

void Stamp(const std::string& path, const timespec& when) {
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        Refuse("cannot set the time of " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }

    // Every check comes before the first write, so a refusal leaves nothing behind.
    struct stat setupInfo;
    if (stat(options.setup.c_str(), &setupInfo) != 0 || !S_ISREG(setupInfo.st_mode)) {
        Refuse("the setup program " + options.setup + " is not a readable file");
    }
    std::string password = ReadPassword(options.passwordFile);
    std::vector<ProductFile> files = ScanProduct(options.product);
    std::vector<std::string> companions = FindCompanions(options.companions);

    PrepareOutFolder(options.out);
    std::vector<std::string> written;
    std::string setupCopy = JoinPath(options.out, "setup.exe");
    CopyFile(options.setup, setupCopy);
    written.push_back(setupCopy);
    std::string payload = JoinPath(options.out, "setup.tv");
    WritePayload(payload, files, password);
    written.push_back(payload);
    for (size_t i = 0; i < companions.size(); ++i) {
        std::string target = JoinPath(options.out, COMPANION_NAMES[i]);
        CopyFile(companions[i], target);
        written.push_back(target);
    }
    // The setup compares all 64 bits of the file times, so every file gets
    // the very time of setup.exe, nanoseconds included.
    for (const std::string& path : written) Stamp(path, setupInfo.st_mtim);

    std::printf("tvpack: %s: setup.exe, setup.tv (%zu entries), %zu companion files\n", options.out.c_str(),
                files.size(), companions.size());
    return 0;
}
