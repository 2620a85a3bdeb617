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

// The engine's outgoing messages, sent to request.ownerWindow.
constexpr unsigned WM_SETUP_FILENAME = 1302;  // lParam: base name of the entry being written; answer ignored
constexpr unsigned WM_SETUP_PROGRESS = 1304;  // wParam: compressed bytes read / 10240, cut to 16 bits;
                                              // a non-zero answer cancels the job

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

struct ExtractRequest {
    uint16_t reportBadCrc;   // exactly 1: a CRC mismatch is reported and ends the job
    const char* archivePath;
    const char* destDir;     // null selects test mode
    NameFilterNode* nameFilter;  // null: every entry
    uint32_t keepPaths;
    uint32_t startOffset;
    Win ownerWindow;         // owner of the boxes, receiver of the progress messages
    uint32_t result;         // written only when a job is abandoned; the caller sets 0
    uint32_t skipEmpty;
    uint32_t usePassword;
    const char* password;

    // ---- Cancel and errors ----
    // The caller's cancel flag, read each time the engine has pumped the
    // thread's messages: non-zero means the user has confirmed Cancel and
    // the job ends with EXTRACT_CANCELLED. It may be set from a signal or
    // console handler. Null: only the answer to WM_SETUP_PROGRESS cancels.
    const volatile int* cancelFlag;
    // Null: each error message is shown in a box owned by ownerWindow (the
    // installer). Set: the message goes to errorSink with errorContext,
    // and no box is shown (tools on a console).
    EngineErrorSink errorSink;
    void* errorContext;
};

// The build's payload password (a build setting, generated into the build tree).
extern const char PayloadPassword[];

// 0 when refused because a job is running; 1 otherwise (outcome in request->result).
int RunExtraction(ExtractRequest* request);
