// The companion files: the seven loose text files of the source folder that
// are installed as they are. Check mode (the folder dialog's OK) verifies them
// and adds their sizes to SetupSession.companionBytes; copy mode (the install
// sequence, under the progress dialog) verifies them again and copies them
// into SetupSession.installDirSlash, moving the meter and honouring Cancel.
#pragma once
#include <cstdint>

#include "platform/platform.h"

struct CompanionFile {
    const char* name;  // in sourceDir, and the destination name; null ends the table
    char replacement;  // when not 0, replaces the destination name's last character
};

// The fixed table, ended by a row without a name.
extern const CompanionFile COMPANION_FILES[];
// The table the walk uses; COMPANION_FILES unless a test points it elsewhere.
extern const CompanionFile* CompanionTable;

constexpr uint32_t COPY_BUFFER_SIZE = 15360;

// 1 when every row passed; 0 when a row failed (its message has been shown
// owned by `owner`) or, in copy mode, when the user cancelled.
int ProcessCompanionFiles(Win owner, bool copyMode);

// The last-write time in SetupSession.findData equals setupTime, all 64 bits.
bool StampMatches();

// The size to count for one file: the uncompressed length of an SZDD file,
// else defaultSize (its size on disk).
uint32_t CompanionSize(const char* path, uint32_t defaultSize);

// Copies row `row` of CompanionTable from `sourcePath`; 1 on success, 0 after
// a reported failure (a cancel during the copy still gives 1).
int CopyCompanionFile(const char* sourcePath, int row);

// CopyFileData's results. The failure codes carry the copy's old numbers,
// which look like message ids but are not: ReportCopyResult picks the
// message (a source that cannot be read is told with MSG_CANNOT_WRITE).
enum CopyResult : int {
    COPY_DONE = 0,                   // copied whole, or stopped by a cancel
    COPY_SOURCE_FAILED = 1017,       // source cannot be opened or read, or no buffer
    COPY_DESTINATION_FAILED = 1018,  // the destination cannot be created
    COPY_WRITE_SHORT = 1019,         // a write came up short
};

// Byte-for-byte copy in COPY_BUFFER_SIZE blocks; one of CopyResult.
int CopyFileData(const char* sourcePath, const char* destinationPath);

// Shows the message for a CopyFileData result (owner progressDialog): 1 when
// there was nothing to report, 0 after showing it.
int ReportCopyResult(int result, const char* sourcePath, const char* destinationPath);

// The destination gets the source's last-write time as all three of its
// times; a failure changes nothing and is not reported. Either way
// *lastWrite is the destination's last-write time as it now stands; false
// when even that cannot be read.
bool CopyFileTimes(FileHandle source, FileHandle destination, FileTime* lastWrite);
