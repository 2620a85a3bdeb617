// The fuzz targets' shared harness: see fuzz/harness.h.
#include "fuzz/harness.h"

#include <sanitizer/asan_interface.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/host/host_os.h"
#include "messages/messages.h"
#include "unzip/job.h"

// ---- Red zones for the engine's slack --------------------------------------------
// The window and the two buffers are allocated a little larger than the
// engine may use (the window 8 bytes beyond its slack; 28,692 for 28,672). The address
// sanitizer would not see a stray access to those spare bytes, so every
// block of those sizes gets its spare bytes poisoned. The fuzz targets link
// with --wrap for SysAlloc and SysFree (fuzz/CMakeLists.txt).
extern "C" void* __real__Z8SysAllocmb(size_t size, bool zeroFill);
extern "C" void __real__Z7SysFreePv(void* block);

static std::map<void*, size_t> g_poisoned;  // block -> its size

extern "C" void* __wrap__Z8SysAllocmb(size_t size, bool zeroFill) {
    void* block = __real__Z8SysAllocmb(size, zeroFill);
    size_t used = size;
    if (size == WINDOW_ALLOC) used = WINDOW_USED;
    if (size == BUFFER_ALLOC) used = BUFFER_USED;
    if (block && used != size) {
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + used, size - used);
        g_poisoned[block] = size;
    }
    return block;
}

extern "C" void __wrap__Z7SysFreePv(void* block) {
    auto it = g_poisoned.find(block);
    if (it != g_poisoned.end()) {
        ASAN_UNPOISON_MEMORY_REGION(block, it->second);
        g_poisoned.erase(it);
    }
    __real__Z7SysFreePv(block);
}

// ---- Host root and jobs --------------------------------------------------------------

const char FUZZ_ARCHIVE[] = "C:\\FUZZ\\A.ZIP";
const char FUZZ_OUTPUT[] = "C:\\OUT";

namespace fs = std::filesystem;

static std::string g_root;  // POSIX folder of the fake drives
static std::string g_archivePosix;
static std::string g_outputPosix;

static void ClearOutput();

void FuzzFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("\n*** fuzz check failed: ", stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    va_end(args);
    abort();
}

static void RemoveRoot() {
    std::error_code ignored;
    if (!g_root.empty()) fs::remove_all(g_root, ignored);
}

void FuzzSetUpHost(const char* targetName) {
    const char* base = getenv("TV_FUZZ_ROOT");
    std::string parent = base && *base ? base : fs::temp_directory_path().string();
    g_root = parent + "/" + targetName + "-" + std::to_string(getpid());
    RemoveRoot();
    HostReset(g_root);
    atexit(RemoveRoot);
    HostMakeDir("C:\\FUZZ");
    HostMakeDir(FUZZ_OUTPUT);
    g_archivePosix = HostPosixPath(FUZZ_ARCHIVE);
    g_outputPosix = HostPosixPath(FUZZ_OUTPUT);
    ClearOutput();
}

// The fixed part of each engine message, up to its first placeholder.
static bool IsEngineMessage(const std::string& text) {
    static const char* const literal[] = {"NO PASSWORD", "INCORRECT PASSWORD"};
    for (const char* l : literal)
        if (text == l) return true;
    static const MessageId engineMessages[] = {MSG_CANNOT_CREATE_OUTPUT,
                                               MSG_CANNOT_OPEN_INPUT,
                                               MSG_UNKNOWN_COMPRESSION,
                                               MSG_BAD_CRC,
                                               MSG_INVALID_HEADER,
                                               MSG_NO_MEMORY,
                                               MSG_DISK_FULL,
                                               MSG_READ_ERROR,
                                               MSG_UNKNOWN_SIZE,
                                               MSG_UNSUPPORTED_METHOD,
                                               MSG_UNSUPPORTED_ENCRYPTION,
                                               MSG_TOO_LARGE,
                                               MSG_BAD_SIZES,
                                               MSG_NO_DESCRIPTOR,
                                               MSG_BAD_STREAM,
                                               MSG_ENTRIES_MISSING,
                                               MSG_DIRECTORY_MISMATCH,
                                               MSG_SHORT_FOR_ENCRYPTION,
                                               MSG_START_PAST_END,
                                               MSG_ARCHIVE_CUT,
                                               MSG_DIRECTORY_MOVED,
                                               MSG_END_BEFORE_END,
                                               MSG_NOT_AS_LISTED};
    for (MessageId id : engineMessages) {
        std::string fixed = MessageText(id);
        const size_t cut = fixed.find('%');
        if (cut == std::string::npos ? text == fixed : text.compare(0, cut, fixed, 0, cut) == 0)
            return true;
    }
    return false;
}

// Every file below the root is the archive or lies in the output folder.
static void CheckNothingOutside() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(g_root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) FuzzFail("cannot list %s: %s", g_root.c_str(), error.message().c_str());
        const std::string path = it->path().string();
        if (it->is_directory()) continue;
        if (path == g_archivePosix) continue;
        if (path.compare(0, g_outputPosix.size() + 1, g_outputPosix + "/") == 0) continue;
        FuzzFail("the job wrote %s, outside %s", path.c_str(), FUZZ_OUTPUT);
    }
}

// The CRCs the archive states for its entries where a reader that trusts
// only what follows the data would find them: in central headers and signed
// descriptors (local headers of streamed entries say 0).
static std::set<uint32_t> StatedCrcs(const uint8_t* bytes, size_t size) {
    std::set<uint32_t> crcs;
    for (size_t at = 0; at + 20 <= size; ++at) {
        if (bytes[at] != 'P' || bytes[at + 1] != 'K') continue;
        const uint32_t sig = Le32(bytes + at);
        if (sig == SIG_CENTRAL) crcs.insert(Le32(bytes + at + CENTRAL_CRC));
        if (sig == SIG_DESCRIPTOR) crcs.insert(Le32(bytes + at + SIGNATURE_SIZE));
    }
    return crcs;
}

// Result 0 must mean a whole job: every entry the end record counts was
// walked (as a local and a central record), and every file written has the
// CRC the archive states for one of its entries, computed here afresh.
static void CheckWholeJob(const uint8_t* bytes, size_t size, const FuzzJobOptions& options) {
    const WalkTally& v = ExtractJob.tally;
    const uint64_t mask = v.zip64EndSeen ? ~uint64_t(0) : 0xFFFF;
    if ((uint64_t(v.localCount) & mask) != v.listed || (uint64_t(v.centralCount) & mask) != v.listed)
        FuzzFail("result 0 with %u local and %u central records walked, the end record lists %llu",
                 v.localCount, v.centralCount, (unsigned long long)v.listed);
    if (!options.normalMode) return;
    const std::set<uint32_t> stated = StatedCrcs(bytes, size);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(g_outputPosix, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error || it->is_directory()) continue;
        std::ifstream f(it->path(), std::ios::binary);
        std::stringstream content;
        content << f.rdbuf();
        const std::string data = content.str();
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        if (!stated.count(crc))
            FuzzFail("result 0 but %s (%zu bytes, CRC %08x) has no CRC the archive states",
                     it->path().c_str(), data.size(), crc);
    }
}

// An empty output folder with one subfolder, so that kept paths such as
// "dir/b.txt" can be written as well as refused.
static void ClearOutput() {
    std::error_code ignored;
    fs::remove_all(g_outputPosix, ignored);
    fs::create_directories(g_outputPosix + "/dir", ignored);
}

FuzzJobOutcome FuzzRunJob(const uint8_t* bytes, size_t size, const FuzzJobOptions& options) {
    HostWriteFile(FUZZ_ARCHIVE, std::string(reinterpret_cast<const char*>(bytes), size));
    HostOs.boxes.clear();
    HostOs.traces.clear();

    NameFilterNode second{nullptr, "dir/b.txt"};
    NameFilterNode first{&second, "a.txt"};
    ExtractRequest request{};
    request.reportBadCrc = options.reportBadCrc;
    request.archivePath = FUZZ_ARCHIVE;
    request.destDir = options.normalMode ? FUZZ_OUTPUT : nullptr;
    request.nameFilter = options.nameFilter ? &first : nullptr;
    request.keepPaths = options.keepPaths;
    request.skipEmpty = options.skipEmpty;
    request.usePassword = options.password != nullptr;
    request.password = options.password;
    // As the installer's request: a cancel flag, which nobody here sets.
    static int cancelled = 0;
    request.cancelFlag = &cancelled;

    const long blocksBefore = HostOs.liveBlocks;
    if (options.faultNth > 0)
        HostFailCall(HostOp(options.faultOp), options.faultNth, false, options.faultShortBy);
    const int returned = RunExtraction(&request);
    for (HostFault& fault : HostOs.faults) fault = HostFault{};
    if (returned != 1) FuzzFail("RunExtraction refused an idle engine");
    // A request's password stays in force for later jobs; put the built-in
    // one back so that every input starts alike and the block count is even.
    ResetExtractEngine();

    if (ExtractJob.busy) FuzzFail("the engine is still busy after the job");
    if (HostOs.openFiles != 0) FuzzFail("%ld file handle(s) left open", HostOs.openFiles);
    if (HostOs.liveBlocks != blocksBefore)
        FuzzFail("%ld heap block(s) not released", HostOs.liveBlocks - blocksBefore);
    if (ExtractJob.literalSet || ExtractJob.distanceSet || ExtractJob.lengthCodeSet)
        FuzzFail("decode tables still referred to after the job");

    FuzzJobOutcome outcome{request.result, ""};
    if (request.result == EXTRACT_OK) {
        if (!HostOs.boxes.empty())
            FuzzFail("result 0 but a box was shown: %s", HostOs.boxes[0].text.c_str());
        // With mismatches unreported a damaged entry passes by design.
        if (options.reportBadCrc == 1) CheckWholeJob(bytes, size, options);
    } else if (request.result == EXTRACT_ERROR) {
        if (HostOs.boxes.size() != 1)
            FuzzFail("result 2 with %zu boxes shown", HostOs.boxes.size());
        const HostMessageBox& box = HostOs.boxes[0];
        if (box.hasTitle) FuzzFail("an engine box has a title: %s", box.title.c_str());
        if ((box.style & MB_ICONMASK) != MB_ICONERROR)
            FuzzFail("an engine box without the error icon");
        if (!IsEngineMessage(box.text)) FuzzFail("unexpected message: %s", box.text.c_str());
        outcome.box = box.text;
    } else {
        FuzzFail("result %u without a cancel", request.result);
    }

    if (options.normalMode) {
        CheckNothingOutside();
        ClearOutput();
    }
    return outcome;
}

FuzzJobOptions FuzzOptionsFromFlags(uint8_t flags) {
    FuzzJobOptions options;
    options.normalMode = flags & 0x01;
    options.keepPaths = flags & 0x02;
    options.skipEmpty = flags & 0x04;
    options.nameFilter = flags & 0x08;
    // reportBadCrc 1 stops at the first damaged entry; other values let the
    // walk go on to the records behind it.
    options.reportBadCrc = (flags & 0x10) ? 0 : 1;
    return options;
}
