// The engine's job control: RunExtraction with its re-entry guard, recovery
// point and clean-up, the error messages, message pumping and progress
// reports.
#include <csetjmp>
#include <cstdarg>

#include "platform/text.h"
#include "messages/messages.h"
#include "unzip/job.h"

// Zero-initialised (no image in the program file); the password in force is
// set to the built-in one by the first job.
ExtractJobRecord ExtractJob;

// ============================================================================
// Errors, cancel and progress
// ============================================================================

// setup.exe is built without exceptions: the jump back to RunExtraction
// skips every frame in between, so none of them may own anything that needs
// releasing; what the job holds lives in ExtractJob and the clean-up frees it.
[[noreturn]] static void AbandonJob(uint32_t code) { longjmp(ExtractJob.recovery, int(code)); }

void EngineFail(unsigned id, ...) {
    ExtractJobRecord& job = ExtractJob;
    // The two password texts are the engine's own, not string resources.
    const char* format = id == ENGINE_MSG_NO_PASSWORD          ? "NO PASSWORD"
                         : id == ENGINE_MSG_INCORRECT_PASSWORD ? "INCORRECT PASSWORD"
                                                               : MessageText(id);
    va_list args;
    va_start(args, id);
    SysFormatV(job.messageBuf, format, args);
    va_end(args);
    const ExtractRequest* request = job.request;
    if (request->errorSink)
        request->errorSink(request->errorContext, id, job.messageBuf);
    else
        SysMessageBox(request->ownerWindow, job.messageBuf, nullptr, MB_ICONERROR);
    AbandonJob(EXTRACT_ERROR);
}

// Each pump is a trip through the system's message queue (under Wine a
// round trip to its server): by elapsed time where the caller asks so.
static int PumpMessages() {
    ExtractJobRecord& job = ExtractJob;
    const uint32_t interval = job.request->pumpInterval;
    if (interval != NO_PUMPING) {
        const uint32_t now = interval ? SysTickCount() : 0;
        if (!interval || !job.pumped || now - job.lastPump >= interval) {
            SysDispatchPending(true);
            job.pumped = 1;
            job.lastPump = now;
        }
    }
    const volatile int* flag = job.request->cancelFlag;
    return flag ? *flag : 0;
}

void ReportProgress(int force, uint32_t bytes) {
    ExtractJobRecord& job = ExtractJob;
    // Bytes read a second time after a streamed entry's read-ahead count
    // once: the meter never moves backwards.
    const uint32_t again = bytes < job.recountCredit ? bytes : job.recountCredit;
    job.recountCredit -= again;
    job.bytesRead += bytes - again;
    if (!force && job.bytesRead < job.reportedBytes + PROGRESS_UNIT) return;
    const uintptr_t units = uint16_t(job.bytesRead / PROGRESS_UNIT);
    if (SysSendMessage(job.request->ownerWindow, WM_SETUP_PROGRESS, units, 0) != 0)
        AbandonJob(EXTRACT_CANCELLED);
    if (PumpMessages()) AbandonJob(EXTRACT_CANCELLED);
    job.reportedBytes = job.bytesRead;
}

void AnnounceEntry() {
    char name[NAME_CAPACITY];
    CopyText(name, sizeof name, BaseName(ExtractJob.entryName));
    SysSendMessage(ExtractJob.request->ownerWindow, WM_SETUP_FILENAME, 0,
                   reinterpret_cast<intptr_t>(name));
    ReportProgress(1, 0);
}

// ============================================================================
// The archive
// ============================================================================

static void OpenArchive() {
    ExtractJobRecord& job = ExtractJob;
    if (job.archiveNameTooLong) {
        // A cut path would open another file: refused, shown as far as the
        // message holds it.
        char shown[MESSAGE_CAPACITY];
        CopyText(shown, sizeof shown, job.request->archivePath);
        SysCharToOem(shown);
        EngineFail(MSG_CANNOT_OPEN_INPUT, shown);
    }
    job.archiveFile = SysOpen(job.archiveName, OF_SHARE_DENY_WRITE);
    if (job.archiveFile == FILE_ERROR) {
        SysCharToOem(job.archiveName);
        EngineFail(MSG_CANNOT_OPEN_INPUT, job.archiveName);
    }
    // The file's length bounds every move of the walk; a system that cannot
    // tell it (past 2 GiB) leaves the reads to find the end.
    const int32_t size = SysSeek(job.archiveFile, 0, FILE_END);
    job.archiveSize = uint32_t(size);
    if (size != -1 && job.request->startOffset > job.archiveSize)
        EngineFail(MSG_START_PAST_END, job.request->archivePath, (unsigned long)job.archiveSize,
                   (unsigned long)job.request->startOffset);
    // From the file's start, as far as the walk moves forward.
    if (SysSeek(job.archiveFile, 0, FILE_BEGIN) == -1) ReadError();
    SkipForward(job.request->startOffset);
}

static void ProcessOpenArchive() {
    ExtractJobRecord& job = ExtractJob;
    OpenArchive();
    WalkArchive();
    SysClose(job.archiveFile);
    job.archiveFile = FILE_ERROR;
}

static void ReleasePasswordCopy() {
    SysFree(ExtractJob.passwordCopy);
    ExtractJob.passwordCopy = nullptr;
}

static void ProcessArchive() {
    ExtractJobRecord& job = ExtractJob;
    const ExtractRequest* request = job.request;
    if (request->usePassword) {
        // No password text means no password, so that "NO PASSWORD" can
        // be said; an empty text is the empty password.
        if (!request->password) {
            ReleasePasswordCopy();
            job.activePassword = nullptr;
            return ProcessOpenArchive();
        }
        const char* source = request->password;
        const size_t size = TextLength(source) + 1;
        char* copy = static_cast<char*>(SysAlloc(size, false));
        if (!copy) EngineFail(MSG_NO_MEMORY);
        CopyText(copy, size, source);
        // The new password stays in force for later jobs; the copy it
        // replaces is no longer referred to.
        ReleasePasswordCopy();
        job.passwordCopy = copy;
        job.activePassword = copy;
    }
    ProcessOpenArchive();
}

void ResetExtractEngine() {
    ReleasePasswordCopy();
    ExtractJob.activePassword = PayloadPassword;
    ExtractJob.passwordStarted = 1;
}

// ============================================================================
// One job
// ============================================================================

int RunExtraction(ExtractRequest* request) {
    ExtractJobRecord& job = ExtractJob;
    if (job.busy) return 0;
    job.busy = 1;
    if (!job.passwordStarted) {
        job.activePassword = PayloadPassword;
        job.passwordStarted = 1;
    }
    job.archiveFile = FILE_ERROR;
    job.outputFile = FILE_ERROR;
    job.request = request;
    job.testMode = request->destDir == nullptr;
    job.window = nullptr;
    job.inBuf = nullptr;
    job.outBuf = nullptr;
    job.lengthCodeSet = job.literalSet = job.distanceSet = nullptr;
    job.header = LocalHeader{};  // Resync reads the latest flags: none yet

    // ".ZIP" only when there is no "." anywhere, folder names included.
    CopyText(job.archiveName, sizeof job.archiveName, request->archivePath);
    bool hasDot = false;
    for (const char* p = request->archivePath; *p; ++p)
        if (*p == '.') hasDot = true;
    if (!hasDot) AppendText(job.archiveName, sizeof job.archiveName, ".ZIP");
    job.archiveNameTooLong =
        TextLength(request->archivePath) + (hasDot ? 0 : 4) >= size_t(ARCHIVE_NAME_CAPACITY);
    job.bytesRead = 0;
    job.reportedBytes = 0;
    job.recountCredit = 0;
    job.pumped = 0;

    // Everything the code below may change before a jump back lives in
    // ExtractJob, never in locals of this function.
    const int code = setjmp(job.recovery);
    if (code == 0) {
        job.window = static_cast<uint8_t*>(SysAlloc(WINDOW_ALLOC, true));
        if (job.window) {
            job.inBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
            job.outBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
        }
        if (!job.window || !job.inBuf || !job.outBuf) EngineFail(MSG_NO_MEMORY);
        ProcessArchive();
    } else {
        job.request->result = uint32_t(code);
    }

    // Clean-up, on every path. A half-written output never stays on disk.
    if (job.archiveFile != FILE_ERROR) {
        SysClose(job.archiveFile);
        job.archiveFile = FILE_ERROR;
    }
    if (job.outputFile != FILE_ERROR) {
        SysClose(job.outputFile);
        job.outputFile = FILE_ERROR;
        SysDeleteFile(job.createdName);
    }
    ReleaseDecoderTables();
    SysFree(job.window);
    SysFree(job.inBuf);
    SysFree(job.outBuf);
    job.window = nullptr;
    job.inBuf = nullptr;
    job.outBuf = nullptr;
    job.busy = 0;
    return 1;
}
