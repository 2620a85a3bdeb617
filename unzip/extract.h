// The extraction engine's front door: describe one run in an ExtractRequest
// and hand it to RunExtraction. The request is the whole contract: the
// engine reads the archive front to back, reports progress to
// request.ownerWindow with the two messages below, learns of a cancel
// through request.cancelFlag, and shows its error messages in a box, or
// hands them to request.errorSink when the caller has one. It knows nothing
// of its callers (the installer, tvunzip, the bench, the fuzz targets).
#pragma once
#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t EXTRACT_OK = 0;
constexpr uint32_t EXTRACT_ERROR = 2;
constexpr uint32_t EXTRACT_CANCELLED = 99;

// One unit of progress: 10 KiB of compressed input. The installer's meter
// counts the companion files it copies in the same unit.
constexpr uint32_t PROGRESS_UNIT = 10240;

// The engine's outgoing messages, sent to request.ownerWindow.
// lParam: base name of the entry being written; the answer is ignored.
constexpr unsigned WM_SETUP_FILENAME = 1302;
// wParam: compressed bytes read / PROGRESS_UNIT, cut to 16 bits; a non-zero
// answer cancels the job.
constexpr unsigned WM_SETUP_PROGRESS = 1304;

// Ids that the error sink receives with the engine's two texts that are not
// string resources; every other id is the string resource's.
constexpr unsigned ENGINE_MSG_NO_PASSWORD = 1;         // "NO PASSWORD"
constexpr unsigned ENGINE_MSG_INCORRECT_PASSWORD = 2;  // "INCORRECT PASSWORD"

// Receives one error message in place of the engine's box: the message's id
// and its formatted text (valid during the call only). The job ends with
// EXTRACT_ERROR right after the call.
using EngineErrorSink = void (*)(void* context, unsigned id, const char* text);

struct NameFilterNode {
    NameFilterNode* next;  // null at the end of the list
    char name[264];        // full stored name, slashes as separators
};

constexpr uint32_t NO_PUMPING = 0xFFFFFFFFu;

// Written by the caller before RunExtraction and only read by the engine,
// except result, which the engine writes when it abandons a job.
struct ExtractRequest {
    uint16_t reportBadCrc;       // exactly 1: a CRC mismatch is reported and ends the job
    const char* archivePath;     // ".ZIP" is added when it has no dot at all
    const char* destDir;         // null selects test mode
    NameFilterNode* nameFilter;  // null: every entry
    uint32_t keepPaths;          // non-zero: stored folders are kept under destDir
    uint32_t startOffset;        // where the walk begins in the archive file
    Win ownerWindow;             // owner of the boxes, receiver of the progress messages
    uint32_t result;       // the caller sets 0; the engine writes it only when it abandons a job
    uint32_t skipEmpty;    // non-zero: entries of size 0 are passed over
    uint32_t usePassword;  // non-zero: password replaces the one in force
    const char* password;  // null: no password (with usePassword)

    // ---- Cancel and errors ----
    // The caller's cancel flag, read each time the engine has pumped the
    // thread's messages: non-zero means the user has confirmed Cancel and
    // the job ends with EXTRACT_CANCELLED. It may be set from a signal or
    // console handler. Null: only the answer to WM_SETUP_PROGRESS cancels.
    const volatile int* cancelFlag;
    // How often the thread's messages are pumped at progress reports: 0 at
    // every report; otherwise at most once per that many milliseconds (the
    // first report always pumps); NO_PUMPING never, for a caller without a
    // window to keep responsive. cancelFlag is read at every report.
    uint32_t pumpInterval;
    // Null: each error message is shown in a box owned by ownerWindow (the
    // installer). Set: the message goes to errorSink with errorContext,
    // and no box is shown (tools on a console).
    EngineErrorSink errorSink;
    void* errorContext;
    // Optional, for a caller that keeps its own record of the job (the
    // installer's log); null: not called. Called for each output file once
    // it is complete and closed, with what the engine knows of it, so that
    // a caller need not look the file up: the CRC-32 and the size of what
    // was written, and the file's last-write time: the one the engine gave
    // it, or, when the entry's date is impossible or the system refused it,
    // the one the system gave it, read from the open file (null only when
    // that cannot be read either).
    void (*fileWritten)(const char* path, uint32_t crc32, uint64_t size, const FileTime* lastWrite);
    // Optional; null: not called. Called for each entry the job decodes, in
    // test mode too, once its data has passed the engine's own checks and
    // before its output file is closed, with the CRC-32 and the size the
    // data gave. 0 says the entry is not what the caller knows of it (a
    // caller that has read the central directory): the job ends with
    // MSG_NOT_AS_LISTED, and the output file is deleted.
    int (*entryDecoded)(uint32_t crc32, uint64_t size);
    // Optional; null: not called. Called with each output path just before
    // the file is created (an update keeps the file it replaces); 0 means
    // the path must not be written, and the job ends as if it could not be
    // created.
    int (*fileCreating)(const char* path);
    // Optional; null: SysCreate. Creates each output file in its place (a
    // caller that creates its files exclusively and keeps them open); the
    // engine writes through the handle it returns and closes that handle, so
    // a caller that keeps the file returns a second handle of it.
    // FILE_ERROR: the file cannot be created.
    FileHandle (*createOutput)(const char* path);
};

// The build's payload password (a build setting, generated into the build tree).
extern const char PayloadPassword[];

// 0 when refused because a job is running; 1 otherwise (outcome in request->result).
int RunExtraction(ExtractRequest* request);

// Puts the password in force back to PayloadPassword and releases the copy a
// request's password left behind (a program that runs several jobs with
// their own passwords: at the start of each test, at the end of a host tool).
void ResetExtractEngine();
