// SetupSession: the installer's process-wide state, one record for the whole
// run. Each field names its writer; everybody else only reads it.
#pragma once
#include <cstdint>

#include "platform/platform.h"

struct SetupSessionRecord {
    Instance instance;        // the program's own module (install sequence)
    Cursor cursor;            // the cursor the program wants shown (install sequence)
    Cursor savedCursor;       // cursor before the hourglass (install sequence)
    char sourceDir[260];      // folder of setup.exe, ending in a backslash (install sequence)
    char packagePath[260];    // text after -argv0; empty when absent (install sequence)
    char suggestedDir[260];   // folder proposed in the folder dialog (install sequence)
    const char* mainExeName;  // "TOVRIN32.EXE"
    char installDir[260];     // chosen folder, normally without trailing backslash (folder dialog)
    char installDirSlash[261];  // the same ending in a separator (folder dialog)
    Win progressDialog;         // modeless progress dialog (install sequence)
    int cancelled;              // 1 once the user confirmed Cancel (progress dialog)
    FindData findData;          // result of the latest ProbeFile
    FileTime setupTime;         // last-write time of setup.exe (install sequence)
    uint32_t bytesCopied;       // companion bytes copied so far (companion files)
    int skipStub;               // stub library already present in this version (shell handover)
    uint32_t companionBytes;    // bytes of the companion files, counted on OK (companion files)
    uint32_t totalSize;         // KiB to install, companion files and setup.tv (folder dialog)
    uint32_t lastReported;      // bytesCopied at the latest meter update (companion files)
    const uint8_t* stubData;    // the stub library inside the resources (shell handover)
    uint32_t stubSize;
    // Unattended runs (setup/unattended.h).
    int silent;          // /S: no dialog is shown and no box (command line)
    char logPath[260];   // /LOG= value; empty: no log (command line)
    char givenDir[260];  // /D= value; empty: none (command line)
    int showSwitches;    // /?: show the switches and end (command line)
    unsigned lastBox;    // the latest box shown or answered (ObserveBox)
};

extern SetupSessionRecord SetupSession;

// Puts the record back to its start-of-process state (tests run many sessions).
void ResetSetupSession();

// One line of the install log in printf style (setup/install_log.h); lines
// have no effect on behaviour.
void Trace(const char* format, ...);
