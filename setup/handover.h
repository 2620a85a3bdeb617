// Hand-over of the shell-extension libraries in the install folder: waits
// until an older copy's stub and worker libraries are no longer in use, writes
// the stub library carried in the program's resources, and offers to turn the
// shell extension off when the libraries stay locked.
//
// HandOverShellExtension is the last step of the install-folder dialog's OK
// handling; the dialog ends with its result. The other operations are its steps,
// exposed for the tests. SetupSession.stubData/stubSize are written by
// LoadStubResource and point into the resources (never copied, never freed);
// skipStub is written by CheckStubVersion.
#pragma once
#include <cstdint>

#include "platform/platform.h"

constexpr int FIXED_FILE_INFO_SIZE = 52;  // VS_FIXEDFILEINFO
constexpr uint32_t FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BDu;
constexpr unsigned VERSION_PART_BOUND = 20;  // largest version part the scan accepts
constexpr int LIBRARY_PATH_SIZE = 273;       // installDirSlash plus a 12-character name

struct FileVersion {  // dwFileVersionMS and dwFileVersionLS of VS_FIXEDFILEINFO
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
};

// Waits for the libraries, writes the stub library and returns IDOK (go on),
// ID_FAILED (setup cannot go on) or 0 (the extension was turned off and the
// user told to restart Windows): the result with which the folder dialog,
// `dialog` (the owner of its boxes), is to end. It does not end the dialog.
int HandOverShellExtension(Win dialog);

// Finds the stub library resource; 1 with stubData and stubSize set, else 0.
int LoadStubResource();

// Writes the carried bytes to installDirSlash + "TVSHLSTB.DLL", stamped with
// setupTime; 1 when written whole, else 0 (a partial file stays).
int WriteStubLibrary();
// Sets the shell-extension switch "shlExt" to `value`; an empty one removes it.
void SetShellSwitch(const char* value);

// When the installed stub library at `path` has the carried library's file
// version, empties `path` and sets skipStub; otherwise changes nothing.
void CheckStubVersion(char* path);

// Scans `bytes` at every offset for the first VS_FIXEDFILEINFO signature
// whose eight version parts (file and product version) are all at most
// `bound`, and copies its 52 bytes to `output`. 1 when found, else 0.
int FindFixedFileInfo(const uint8_t* bytes, uint32_t size, unsigned bound,
                      uint8_t output[FIXED_FILE_INFO_SIZE]);

// The file version from the file's version resource; 1, or 0 with both words 0.
int ReadFileVersion(const char* path, FileVersion* version);

int SameVersion(FileVersion a, FileVersion b);
