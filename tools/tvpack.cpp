// tvpack: makes a source folder ready to ship from a product folder and the
// seven companion texts: setup.exe, the encrypted payload setup.tv and the
// companion files, every one stamped with the last-write time of setup.exe.
//
// The archive is written with libzip (deflated entries, traditional PKWARE
// encryption) and then tested with the setup's own engine. The password is
// read from the build's password file, compared with the check value that
// setup.exe carries, and never printed. With a certificate, setup.exe is
// signed (osslsigncode, Authenticode) before the files are stamped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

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
#include <vector>

#include "platform/host/host_os.h"
#include "tools/setup_image.h"
#include "unzip/extract.h"
#include "unzip/job.h"

#ifndef TV_VERSION
#define TV_VERSION "unknown"
#endif
#ifndef TVPACK_DEFAULT_PASSWORD_FILE
#define TVPACK_DEFAULT_PASSWORD_FILE ""
#endif

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 64;
constexpr size_t PASSWORD_LENGTH = 44;

const char USAGE[] =
    "usage: tvpack --setup FILE --product DIR --companions DIR --out DIR\n"
    "              [--password-file FILE] [-q]\n"
    "              [--sign-pkcs12 FILE | --sign-cert FILE --sign-key FILE]\n"
    "              [--sign-password-file FILE] [--timestamp-url URL]\n"
    "\n"
    "Makes the source folder DIR (new, or empty) that Tovrin Setup installs from:\n"
    "  setup.exe   a copy of FILE (signed, with --sign-*)\n"
    "  setup.tv    every file of the product folder, deflated and encrypted with\n"
    "              the payload password; TOVRIN32.EXE is stored as TOVRIN32.EX_\n"
    "  README.TXT TOVRIN.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ\n"
    "  ORDER.TXT   copied from the companions folder\n"
    "All of them get the last-write time of FILE, to the nanosecond.\n"
    "\n"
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
    "  -q, --quiet           print nothing but errors\n"
    "  --version             print the version\n"
    "\n"
    "Without --sign-*, setup.exe is copied as given (signed or not). With them,\n"
    "a setup.exe that is already signed is refused. The signing comes before\n"
    "the stamping, so the times still match. Last, setup.tv is tested with the\n"
    "setup's own engine; a payload that fails is removed with everything else.\n"
    "\n"
    "The setup writes every payload entry under its base name into one folder,\n"
    "so the product folder may hold only files, with names that differ from\n"
    "each other, from the companion files and from TVSHLSTB.DLL (which the\n"
    "setup writes itself) other than in letter case.\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (the reason on standard error);\n"
    "64 a usage error.\n";

const char* const COMPANION_NAMES[] = {
    "README.TXT", "TOVRIN.TXT", "LICENSE.TXT", "VENDOR.TXT", "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",
};
const char MAIN_EXE[] = "TOVRIN32.EXE";
const char MAIN_EXE_STORED[] = "TOVRIN32.EX_";
const char STUB_NAME[] = "TVSHLSTB.DLL";

struct Options {
    std::string setup, product, companions, out;
    std::string passwordFile = TVPACK_DEFAULT_PASSWORD_FILE;
    std::string signPkcs12, signCert, signKey, signPasswordFile, timestampUrl;
    bool quiet = false;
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
[[noreturn]] void Refuse(const std::string& text) {
    std::fprintf(stderr, "tvpack: %s\n", text.c_str());
    for (const std::string& path : Written) unlink(path.c_str());
    if (!MadeFolder.empty()) rmdir(MadeFolder.c_str());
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
        {"--setup", &options.setup},
        {"--product", &options.product},
        {"--companions", &options.companions},
        {"--out", &options.out},
        {"--password-file", &options.passwordFile},
    };
    const std::map<std::string, std::string*> optional = {
        {"--sign-pkcs12", &options.signPkcs12},     {"--sign-cert", &options.signCert},
        {"--sign-key", &options.signKey},           {"--sign-password-file", &options.signPasswordFile},
        {"--timestamp-url", &options.timestampUrl},
    };
    slots.insert(optional.begin(), optional.end());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::puts("tvpack " TV_VERSION);
            std::exit(0);
        }
        if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
            continue;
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
        if (slot->empty() && !optional.count(name)) {
            std::fprintf(stderr, "tvpack: %s is required\n", name.c_str());
            return false;
        }
    }
    if (!options.signPkcs12.empty() && (!options.signCert.empty() || !options.signKey.empty())) {
        std::fputs("tvpack: --sign-pkcs12 and --sign-cert/--sign-key exclude each other\n", stderr);
        return false;
    }
    if (options.signPkcs12.empty() && options.signCert.empty() != options.signKey.empty()) {
        std::fputs("tvpack: --sign-cert and --sign-key go together\n", stderr);
        return false;
    }
    if (!options.Signing() && (!options.signPasswordFile.empty() || !options.timestampUrl.empty())) {
        std::fputs("tvpack: --sign-password-file and --timestamp-url need --sign-pkcs12 or --sign-cert\n", stderr);
        return false;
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

// A name that Windows reads as a device (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, with any extension): the setup refuses to create it (message
// 1030) and the install stops there, so the package is refused instead.
bool IsDeviceName(const std::string& name) {
    std::string stem = Upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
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
        if (IsDeviceName(name)) {
            Refuse("the product file name \"" + name +
                   "\" names a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), which the setup cannot "
                   "create");
        }
        std::string stored = Upper(name) == MAIN_EXE ? MAIN_EXE_STORED : name;
        files.push_back({path, stored, info.st_mtim.tv_sec, static_cast<unsigned long long>(info.st_size)});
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

[[noreturn]] void RefuseZip(zip_t* archive, const std::string& what) {
    std::string reason = zip_strerror(archive);
    zip_discard(archive);
    Refuse(what + ": " + reason);
}

// The running total while libzip compresses, encrypts and writes (all in
// zip_close): a line per quarter, or one line redrawn on a terminal.
struct PayloadProgress {
    unsigned long long total;
    int shown;  // last quarter (or percent on a terminal) shown
    bool terminal;
};

void OnPayloadProgress(zip_t*, double done, void* state) {
    PayloadProgress& p = *static_cast<PayloadProgress*>(state);
    if (Quiet) return;
    int step = p.terminal ? int(done * 100) : int(done * 4);
    if (step <= p.shown) return;
    p.shown = step;
    unsigned long long bytes = static_cast<unsigned long long>(done * double(p.total));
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
                  unsigned long long totalBytes) {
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
    PayloadProgress progress{totalBytes, 0, isatty(STDOUT_FILENO) != 0};
    zip_register_progress_callback_with_state(archive, 0.01, OnPayloadProgress, nullptr, &progress);
    Written.push_back(path);
    if (zip_close(archive) != 0) RefuseZip(archive, "cannot write " + path);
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
struct EngineTest {
    uint32_t result = 0;
    unsigned entries = 0;  // entries announced to the progress window
    std::string messages;  // the engine's message boxes, one per line
};
EngineTest Tested;

intptr_t CountEntries(Win, unsigned message, uintptr_t, intptr_t) {
    if (message == WM_SETUP_FILENAME) ++Tested.entries;
    return 0;
}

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
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        Tested.messages += box.text + "\n";
        return IDOK;
    };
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

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    Quiet = options.quiet;

    // Every check comes before the first write, so a refusal leaves nothing behind.
    struct stat setupInfo;
    if (stat(options.setup.c_str(), &setupInfo) != 0 || !S_ISREG(setupInfo.st_mode)) {
        Refuse("the setup program " + options.setup + " is not a readable file");
    }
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
    std::vector<ProductFile> files = ScanProduct(options.product);
    std::vector<std::string> companions = FindCompanions(options.companions);
    unsigned long long productBytes = 0;
    for (const ProductFile& file : files) productBytes += file.size;
    Say("read %s: %zu files, %s bytes; %s: the %zu companion files", options.product.c_str(), files.size(),
        Grouped(productBytes).c_str(), options.companions.c_str(), companions.size());
    if (options.Signing()) {
        if (setupImage.signatureSize) {
            Refuse(options.setup + " is signed already; give tvpack the unsigned setup.exe to sign, or no --sign-*");
        }
        for (const std::string* file :
             {&options.signPkcs12, &options.signCert, &options.signKey, &options.signPasswordFile}) {
            if (!file->empty() && !Readable(*file)) Refuse("cannot read " + *file);
        }
        std::string probe;
        if (RunProgram({"osslsigncode", "--version"}, &probe) != 0) {
            Refuse("signing needs osslsigncode, which cannot be run (Debian package osslsigncode)");
        }
    }

    PrepareOutFolder(options.out);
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
    Say("compressing (deflate, level 9), encrypting (traditional PKWARE) and writing %zu entries into setup.tv",
        files.size());
    WritePayload(payload, files, password, productBytes);
    struct stat payloadInfo;
    if (stat(payload.c_str(), &payloadInfo) != 0) Refuse("cannot read " + payload + ": " + std::strerror(errno));
    Say("wrote setup.tv: %s bytes", Grouped(static_cast<unsigned long long>(payloadInfo.st_size)).c_str());
    Say("copying the %zu companion files", companions.size());
    for (size_t i = 0; i < companions.size(); ++i) CopyFile(companions[i], JoinPath(options.out, COMPANION_NAMES[i]));

    // The setup compares all 64 bits of the file times, so every file gets
    // the very time of setup.exe, nanoseconds included. Signing has already
    // rewritten setup.exe, so this time is the last one it gets.
    Say("stamping %zu files with the last-write time of %s: %s", Written.size(), options.setup.c_str(),
        TimeText(setupInfo.st_mtim).c_str());
    for (const std::string& path : Written) Stamp(path, setupInfo.st_mtim);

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
        if (stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec != setupInfo.st_mtim.tv_sec ||
            info.st_mtim.tv_nsec != setupInfo.st_mtim.tv_nsec) {
            Refuse("the time of " + path + " differs from that of setup.exe after stamping");
        }
    }

    struct stat shippedInfo;
    stat(setupCopy.c_str(), &shippedInfo);
    double ratio = productBytes ? 100.0 * double(payloadInfo.st_size) / double(productBytes) : 0.0;
    Say("done: %s", options.out.c_str());
    Say("  setup.exe   %s bytes, %s", Grouped(static_cast<unsigned long long>(shippedInfo.st_size)).c_str(),
        shipped.signatureSize ? ("signed (signature of " + Grouped(shipped.signatureSize) + " bytes)").c_str()
                              : "unsigned");
    Say("  setup.tv    %zu entries, %s bytes packed into %s (%.1f %%); engine test passed, every entry", files.size(),
        Grouped(productBytes).c_str(), Grouped(static_cast<unsigned long long>(payloadInfo.st_size)).c_str(), ratio);
    Say("  companions  %zu files; all %zu files stamped %s", companions.size(), Written.size(),
        TimeText(setupInfo.st_mtim).c_str());
    return 0;
}
