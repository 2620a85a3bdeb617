// Fuzz target: the package program's whole run over the file it reads,
// elevated, from a downloads folder: its own image, the certificate table
// and the appended archive. Byte 0: bit 0 set wraps the rest in a
// well-formed image (the tests' PE fixture) so that the archive is reached
// at once, bit 1 then adds a certificate table after it; bit 0 clear, the
// rest is the whole file, headers included.
//
// Checks: the reader's archive lies inside the file, behind the image's
// headers; the run ends with the "setup" started on exactly the nine files
// (exit 0), or with 40 or 41 and nothing started; afterwards the temporary
// folder is empty, no handle is open, no block allocated, and no file
// exists anywhere but the package itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "package/package.h"
#include "platform/host/host_os.h"
#include "tests/support/pe_fixture.h"
#include "unzip/job.h"
#include "unzip/zip_format.h"

namespace fs = std::filesystem;

namespace {

const char PACKAGE[] = "C:\\FUZZ\\tovrin80.exe";
const char TEMP[] = "C:\\TEMP";

std::string Image() {
    PeFixture pe;
    pe.data = "package program";
    return BuildPe(pe);
}

// Directory 4 of the fixture's optional header: the certificate table.
void AddCertificate(std::string& bytes) {
    bytes.resize((bytes.size() + 7) & ~size_t(7), '\0');
    const size_t at =
        DOS_HEADER_SIZE + PE_SIGNATURE_SIZE + FILE_HEADER_SIZE + DirectoryAt(PE_CERTIFICATES);
    const uint32_t offset = uint32_t(bytes.size()), size = 64;
    for (int k = 0; k < 4; ++k) {
        bytes[at + k] = char(offset >> (8 * k));
        bytes[at + 4 + k] = char(size >> (8 * k));
    }
    bytes += std::string(size, '\x30');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUpHost("fuzz_package");
    HostMakeDir(TEMP);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 1) {
        bytes = Image() + bytes;
        if (flags & 2) AddCertificate(bytes);
    }
    HostWriteFile(PACKAGE, bytes);
    HostOs.modulePath = PACKAGE;
    HostOs.tempFolder = "C:\\TEMP\\";
    HostOs.runs.clear();

    FileHandle file = SysOpen(PACKAGE, OF_READ);
    AppendedArchive found{};
    if (file != FILE_ERROR && FindAppendedArchive(file, &found)) {
        if (found.start < DOS_HEADER_SIZE || found.start > found.end || found.end > bytes.size() ||
            found.end - found.start < END_RECORD_SIZE)
            FuzzFail("archive at %u..%u in a file of %zu bytes", found.start, found.end,
                     bytes.size());
    }
    if (file != FILE_ERROR) SysClose(file);

    bool nineThere = true;
    HostOs.onRun = [&](const HostOsState::Run& child) {
        const std::string folder = child.program.substr(0, child.program.rfind('\\'));
        for (const char* name : PACKAGE_FILES)
            nineThere = nineThere && HostFileExists((folder + "\\" + name).c_str());
    };
    const int code = RunPackage(1, "/S");
    ResetExtractEngine();
    const bool started = !HostOs.runs.empty();
    if (started ? code != 0 || !nineThere
                : code != PACKAGE_EXIT_DAMAGED && code != PACKAGE_EXIT_TEMP_FOLDER)
        FuzzFail("exit code %d, setup %s", code,
                 started ? "started without its nine files" : "not started");
    if (HostOs.openFiles != 0 || HostOs.liveBlocks != 0)
        FuzzFail("%ld handles and %ld blocks left", HostOs.openFiles, HostOs.liveBlocks);
    const std::string package = fs::canonical(HostPosixPath(PACKAGE)).string();
    for (const auto& item : fs::recursive_directory_iterator(HostOs.rootDir)) {
        if (item.is_directory()) {
            if (item.path().parent_path() == fs::path(HostPosixPath(TEMP)))
                FuzzFail("left in the temporary folder: %s", item.path().c_str());
            continue;
        }
        if (fs::canonical(item.path()).string() != package)
            FuzzFail("written: %s", item.path().c_str());
    }
    return 0;
}
