// The companion files: verified in check mode, copied with their times in
// copy mode.
#include "setup/companion.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/helpers.h"
#include "setup/install_log.h"
#include "setup/keep.h"
#include "setup/session.h"
#include "messages/messages.h"
#include "ui/meter.h"
#include "unzip/extract.h"
#include "unzip/crc32.h"

const CompanionFile COMPANION_FILES[] = {
    {"README.TXT", 0},   {"TOVRIN.TXT", 0},  {"LICENSE.TXT", 0}, {"VENDOR.TXT", 0},
    {"WHATSNEW.TXT", 0}, {"FILE_ID.DIZ", 0}, {"ORDER.TXT", 0},   {nullptr, 0},
};

const CompanionFile* CompanionTable = COMPANION_FILES;

// A folder of up to 260 characters plus a file name, with room to spare.
static const size_t COMPANION_PATH_SIZE = 261 + 32;

// SZDD (COMPRESS / LZExpand) header: two magics, then the expanded length.
static const int SZDD_HEADER_SIZE = 14;
static const uint8_t SZDD_MAGIC[8] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};
static const int SZDD_LENGTH_OFFSET = 10;

bool StampMatches() { return SetupSession.findData.lastWriteTime == SetupSession.setupTime; }

uint32_t CompanionSize(const char* path, uint32_t defaultSize) {
    FileHandle file = SysOpen(path, OF_READ);
    if (file == FILE_ERROR) return defaultSize;
    uint8_t header[SZDD_HEADER_SIZE];
    int32_t got = SysRead(file, header, SZDD_HEADER_SIZE);
    SysClose(file);
    if (got != SZDD_HEADER_SIZE) return defaultSize;
    for (int i = 0; i < 8; ++i)
        if (header[i] != SZDD_MAGIC[i]) return defaultSize;
    const uint8_t* n = header + SZDD_LENGTH_OFFSET;
    return uint32_t(n[0]) | uint32_t(n[1]) << 8 | uint32_t(n[2]) << 16 | uint32_t(n[3]) << 24;
}

bool CopyFileTimes(FileHandle source, FileHandle destination, FileTime* lastWrite) {
    if (SysGetFileTime(source, lastWrite) &&
        SysSetFileTimes(destination, lastWrite, lastWrite, lastWrite))
        return true;
    return SysGetFileTime(destination, lastWrite);
}

// True when the path names the file that is open, by whatever name. The
// path first: a destination that does not exist yet cannot be the source,
// and the open file's identity asks the system for its volume's serial
// number (under Wine a request to its mount manager).
static bool IsOpenFile(FileHandle file, const char* path) {
    FileIdentity open, named;
    return SysGetPathIdentity(path, &named) && SysGetFileIdentity(file, &open) &&
           SameFileIdentity(open, named);
}

int CopyFileData(const char* sourcePath, const char* destinationPath) {
    FileHandle source = SysOpen(sourcePath, OF_READ);
    if (source == FILE_ERROR) return COPY_SOURCE_FAILED;
    uint8_t* buffer = static_cast<uint8_t*>(SysAlloc(COPY_BUFFER_SIZE, false));
    if (!buffer) {
        SysClose(source);
        return COPY_SOURCE_FAILED;
    }

    int result;
    uint32_t crc = 0xFFFFFFFFu;  // of what was written, for the install log
    uint32_t written = 0;
    FileTime lastWrite = 0;
    bool timeKnown = false;
    // Creating truncates: never create the very file that is being read.
    FileHandle destination =
        IsOpenFile(source, destinationPath) ? FILE_ERROR : SysCreate(destinationPath);
    if (destination == FILE_ERROR) {
        result = COPY_DESTINATION_FAILED;
    } else {
        for (;;) {
            int32_t got = SysRead(source, buffer, COPY_BUFFER_SIZE);
            if (got < 0) {
                // A source that cannot be read counts as one that cannot be
                // opened: reported with MSG_CANNOT_WRITE naming the source, and
                // nothing is written for the failed block.
                result = COPY_SOURCE_FAILED;
                break;
            }
            int32_t put = SysWrite(destination, buffer, static_cast<uint32_t>(got));
            if (put < got) {
                result = COPY_WRITE_SHORT;
                break;
            }
            crc = CrcBlock(crc, buffer, static_cast<uint32_t>(got));
            written += static_cast<uint32_t>(got);
            SetupSession.bytesCopied += static_cast<uint32_t>(got);
            if (SetupSession.bytesCopied >= SetupSession.lastReported + PROGRESS_UNIT) {
                SysSendDlgItemMessage(SetupSession.progressDialog, IDC_METER, MTR_SETPOS,
                                      SetupSession.bytesCopied / PROGRESS_UNIT, 0);
                SetupSession.lastReported = SetupSession.bytesCopied;
            }
            // A short block is the end of the source. After a cancel the part
            // written so far stays and still gets the source's times.
            if (static_cast<uint32_t>(got) < COPY_BUFFER_SIZE || SetupSession.cancelled) {
                timeKnown = CopyFileTimes(source, destination, &lastWrite);
                result = COPY_DONE;
                break;
            }
        }
        SysClose(destination);
        if (result == COPY_DONE)
            LogFileWritten(destinationPath, ~crc, written, timeKnown ? &lastWrite : nullptr);
    }
    SysClose(source);
    SysFree(buffer);
    return result;
}

int ReportCopyResult(int result, const char* sourcePath, const char* destinationPath) {
    Win owner = SetupSession.progressDialog;
    switch (result) {
    case COPY_SOURCE_FAILED:
        ShowMessage(owner, MSG_CANNOT_WRITE, MB_ICONERROR, sourcePath);
        return 0;
    case COPY_DESTINATION_FAILED:
        ShowMessage(owner, MSG_CANNOT_WRITE, MB_ICONERROR, destinationPath);
        return 0;
    case COPY_WRITE_SHORT:
        ShowMessage(owner, MSG_WRITE_ERROR, MB_ICONERROR, destinationPath);
        return 0;
    default: return 1;
    }
}

// The row's name as installed, and its path in the install folder; false
// when the path is too long to hold (it could not be created either).
static bool CompanionDestination(int row, char* name, char* destination) {
    const CompanionFile& file = CompanionTable[row];
    CopyText(name, COMPANION_PATH_SIZE, file.name);
    size_t length = TextLength(name);
    if (file.replacement != 0 && length > 0) name[length - 1] = file.replacement;
    CopyText(destination, COMPANION_PATH_SIZE, SetupSession.installDirSlash);
    return AppendText(destination, COMPANION_PATH_SIZE, name);
}

int CopyCompanionFile(const char* sourcePath, int row) {
    char name[COMPANION_PATH_SIZE];
    char destination[COMPANION_PATH_SIZE];
    bool fits = CompanionDestination(row, name, destination);
    SysSetDlgItemText(SetupSession.progressDialog, IDC_FILENAME, name);
    if (!fits) return ReportCopyResult(COPY_DESTINATION_FAILED, sourcePath, destination);
    return ReportCopyResult(CopyFileData(sourcePath, destination), sourcePath, destination);
}

// Before the first copy, every companion file of an older copy is kept.
static int KeepCompanionFiles() {
    char name[COMPANION_PATH_SIZE];
    char destination[COMPANION_PATH_SIZE];
    for (int row = 0; CompanionTable[row].name; ++row)
        if (CompanionDestination(row, name, destination) && !KeepBefore(destination))
            return ReportCopyResult(COPY_DESTINATION_FAILED, nullptr, destination);
    return 1;
}

int ProcessCompanionFiles(Win owner, bool copyMode) {
    if (copyMode && !KeepCompanionFiles()) return 0;
    for (int row = 0; CompanionTable[row].name; ++row) {
        const char* name = CompanionTable[row].name;
        char source[COMPANION_PATH_SIZE];
        CopyText(source, sizeof source, SetupSession.sourceDir);
        // A path too long to hold names no file that could be found.
        if (!AppendText(source, sizeof source, name) ||
            ProbeFile(source, &SetupSession.findData) != 0) {
            ShowMessage(owner, MSG_COMPANION_MISSING, MB_ICONERROR, name);
            return 0;
        }
        if (!StampMatches()) {
            ShowMessage(owner, MSG_STAMP_MISMATCH, MB_ICONERROR, name);
            return 0;
        }
        if (copyMode) {
            // The only moment the progress dialog can paint and take a Cancel.
            SysDispatchPending(true);
            SysSetCursor(SetupSession.cursor);  // what was dispatched may have changed it
            if (!CopyCompanionFile(source, row)) return 0;
            if (SetupSession.cancelled) return 0;
        } else {
            SetupSession.companionBytes += CompanionSize(source, SetupSession.findData.sizeLow);
        }
    }
    return 1;
}
