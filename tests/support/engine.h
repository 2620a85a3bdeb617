// Running the extraction engine under the host platform: Inflate alone on a
// stream with a fresh job around it, and a whole job that records what the
// engine said and sent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct InflateRun {
    int result = -1;
    bool abandoned = false;  // the job's recovery point was reached
    std::string output;
    long reads = 0;
    long writes = 0;
    uint32_t loaded = 0;  // bytes read from the stream's file
    uint32_t unused = 0;  // of those, what the decoder hands back as not part of the stream
};

// Runs Inflate alone over `stream`, declared as compressedSize bytes (the
// stream's own length when 0), with a fresh job around it.
InflateRun RunInflate(const std::string& stream, uint32_t compressedSize = 0);

// What one RunExtraction did.
struct EngineEvent {
    unsigned message;  // WM_SETUP_FILENAME or WM_SETUP_PROGRESS, or 0 for a box
    uintptr_t wParam;
    std::string text;  // file name, or the box text
};

struct EngineRun {
    int returned = -1;
    uint32_t result = 0;
    std::vector<EngineEvent> events;
    std::vector<std::string> boxes;
    std::vector<std::string> names;   // announced file names, in order
    std::vector<uintptr_t> progress;  // WM_SETUP_PROGRESS wParams, in order
    long liveBlocks = 0;              // after the job
    long openFiles = 0;
    long pumps = 0;  // times the engine pumped the thread's messages
};

// The owner window that receives the engine's messages; progress answers
// come from cancelAfterProgress (cancel at the Nth report, 0 never).
extern long EngineCancelAfterProgress;
extern long EngineCancelAtPump;  // set EngineCancelled at the Nth pump
// The cancel flag that RunEngine gives a request without one of its own.
extern int EngineCancelled;
Win EngineOwnerWindow();

// A fresh fake OS rooted in the build tree for the named test.
void FreshEngineRoot(const std::string& testName);
EngineRun RunEngine(struct ExtractRequest* request);
