// The extraction engine's front door: describe one run in an ExtractRequest
// and hand it to RunExtraction. The engine reads the archive front to back,
// shows its own error boxes, and reports progress to request.ownerWindow.
#pragma once
#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t EXTRACT_OK = 0;
constexpr uint32_t EXTRACT_ERROR = 2;
constexpr uint32_t EXTRACT_CANCELLED = 99;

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
    // Optional hooks for a caller that keeps its own record of the job; null:
    // not called. reportError receives each error text in place of the
    // engine's own message box. fileWritten is called for each output file
    // once it is complete and closed, with the CRC-32 of what was written.
    void (*reportError)(const char* text);
    void (*fileWritten)(const char* path, uint32_t crc32);
};

// The build's payload password (a build setting, generated into the build tree).
extern const char PayloadPassword[];

// 0 when refused because a job is running; 1 otherwise (outcome in request->result).
int RunExtraction(ExtractRequest* request);
