// Running the extraction engine under the host platform (see engine.h).
#include "tests/support/engine.h"

#include <csetjmp>
#include <filesystem>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "messages/messages.h"
#include "unzip/job.h"

// Drives the extraction engine over the fake OS and records what it does. FreshEngineRoot comes
// first: it resets engine, host and cancel settings and registers the owner window, whose
// OwnerProc writes into the run that g_run points at. RunEngine publishes its run through g_run
// while RunExtraction works and withdraws it before returning. RunInflate takes neither path: it
// fills the global ExtractJob by hand and calls Inflate directly.
long EngineCancelAfterProgress = 0;
long EngineCancelAtPump = 0;
int EngineCancelled = 0;
static EngineRun* g_run = nullptr;
static long g_progressSeen = 0;
static Win g_owner = 0;

static intptr_t OwnerProc(Win, unsigned message, uintptr_t wParam, intptr_t lParam) {
    // A message that arrives while no RunEngine is active has no record to go into.
    if (!g_run) return 0;
    if (message == WM_SETUP_FILENAME) {
        const char* name = reinterpret_cast<const char*>(lParam);
        g_run->events.push_back({message, wParam, name});
        g_run->names.push_back(name);
        return 0;
    }
    if (message == WM_SETUP_PROGRESS) {
        g_run->events.push_back({message, wParam, ""});
        g_run->progress.push_back(wParam);
        ++g_progressSeen;
        // Only the Nth report is answered with 1: with a setting of 3, the third gets 1 and the
        // fourth gets 0 again.
        return (EngineCancelAfterProgress && g_progressSeen == EngineCancelAfterProgress) ? 1 : 0;
    }
    return 0;
}

Win EngineOwnerWindow() { return g_owner; }

void FreshEngineRoot(const std::string& testName) {
    ResetExtractEngine();  // before HostReset: it releases a block the old counters saw
    const std::string root = std::string(TV_BINARY_DIR) + "/host_root/Unzip_" + testName;
    std::filesystem::remove_all(root);
    HostReset(root);
    ResetMessageText();
    EngineCancelAfterProgress = 0;
    EngineCancelAtPump = 0;
    EngineCancelled = 0;
    g_owner = HostAddForeignWindow("TestOwner");
    HostWindowRecord(g_owner)->windowProc = OwnerProc;
}

EngineRun RunEngine(ExtractRequest* request) {
    EngineRun run;
    g_run = &run;
    g_progressSeen = 0;
    // HostOs.boxes may already hold entries from before this run; those from this index on belong
    // to it.
    const size_t boxesBefore = HostOs.boxes.size();
    HostOs.onPump = [&run] {
        // The count is raised before the comparison and so starts at 1, which is why a setting of
        // 0 never cancels.
        if (++run.pumps == EngineCancelAtPump) EngineCancelled = 1;
    };
    // A request of the test's own making gets the shared flag, as the
    // installer's gets its session's.
    if (!request->cancelFlag) request->cancelFlag = &EngineCancelled;
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        if (g_run) g_run->events.push_back({0, 0, box.text});
        return IDOK;
    };
    run.returned = RunExtraction(request);
    run.result = request->result;
    for (size_t i = boxesBefore; i < HostOs.boxes.size(); ++i) run.boxes.push_back(HostOs.boxes[i].text);
    run.liveBlocks = HostOs.liveBlocks;
    run.openFiles = HostOs.openFiles;
    // The pump hook refers to the local run, so it must be gone before this function returns.
    HostOs.onPump = nullptr;
    HostOs.onMessageBox = nullptr;
    g_run = nullptr;
    return run;
}

InflateRun RunInflate(const std::string& stream, uint32_t compressedSize) {
    static InflateRun run;  // static: survives a jump back into this frame
    // Being static, the record still holds the previous call's values until it is replaced here.
    run = InflateRun{};
    HostWriteFile("C:\\stream.bin", stream);
    // ExtractJob still points at this request after the return, so it has to outlive the call.
    static ExtractRequest request;
    request = ExtractRequest{};
    request.destDir = "C:\\";
    ExtractJobRecord& job = ExtractJob;
    job.request = &request;
    job.testMode = 0;
    job.writeOutput = 1;
    job.streamed = 0;
    job.passingOver = 0;
    job.encrypted = 0;
    job.header = LocalHeader{};
    job.header.compressedSize = compressedSize ? compressedSize : uint32_t(stream.size());
    job.archiveFile = SysOpen("C:\\stream.bin", OF_SHARE_DENY_WRITE);
    job.window = static_cast<uint8_t*>(SysAlloc(WINDOW_ALLOC, true));
    job.inBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
    job.outBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
    job.inCount = 0;
    job.outCount = 0;
    job.outPtr = job.outBuf;
    // CRC-32 starts from all ones.
    job.crc = 0xFFFFFFFFu;
    CopyText(job.entryName, sizeof job.entryName, "C:\\out.bin");
    job.outputFile = SysCreate("C:\\out.bin");
    const long readsBefore = HostOs.faults[HOST_OP_READ].calls;
    const long writesBefore = HostOs.faults[HOST_OP_WRITE].calls;
    // The direct call gives 0 and runs the decoder; a jump to job.recovery comes back here with a
    // nonzero value and lands in the else branch.
    if (setjmp(job.recovery) == 0) {
        run.result = Inflate();
        // Output that has not filled the buffer is still in outBuf when Inflate returns.
        if (job.outCount) FlushOutput();
    } else {
        run.abandoned = true;
    }
    // The header's compressedSize counts down as input is read: 100 declared and 40 left means 60
    // loaded.
    run.loaded = (compressedSize ? compressedSize : uint32_t(stream.size())) - uint32_t(job.header.compressedSize);
    run.unused = job.inCount + InflateUnusedInput();
    run.reads = HostOs.faults[HOST_OP_READ].calls - readsBefore;
    run.writes = HostOs.faults[HOST_OP_WRITE].calls - writesBefore;
    SysClose(job.outputFile);
    SysClose(job.archiveFile);
    job.outputFile = job.archiveFile = FILE_ERROR;
    ReleaseDecoderTables();
    SysFree(job.window);
    SysFree(job.inBuf);
    SysFree(job.outBuf);
    // The job is global, so it must not keep pointers to the freed blocks.
    job.window = job.inBuf = job.outBuf = nullptr;
    HostReadFile("C:\\out.bin", &run.output);
    return run;
}
