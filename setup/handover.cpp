// Hand-over of the shell-extension libraries: wait until they are free, write
// the carried stub library, or turn the shell extension off.
#include "setup/handover.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/helpers.h"
#include "setup/session.h"
#include "setup/install_log.h"
#include "setup/keep.h"
#include "shellext/registrations.h"
#include "messages/messages.h"
#include "unzip/crc32.h"

// Replaces the stub library in the install folder with the copy carried in the resources, once
// neither it nor the worker library is in use. HandOverShellExtension drives the rest: it loads
// the resource, probes for both libraries, compares stub versions, waits, and then writes. An
// emptied path means there is nothing to wait for, and the local path buffers carry that state
// from step to step. stubData, stubSize and skipStub in SetupSession link the steps, so
// LoadStubResource must succeed before CheckStubVersion or WriteStubLibrary runs. If the wait runs
// out, nothing is written and the user is offered the registry switch instead.
static const char STUB_NAME[] = "TVSHLSTB.DLL";
static const char WORKER_NAME[] = "tvshlex1.dll";
static const char SWITCH_KEY[] = "Software\\Brellcorp\\Tovrin\\fm";

// The total is one first wait, up to fifteen loop waits and a closing wait of loop length: 500 +
// 15 * 1000 + 1000 = 16500 ms. The trace text in HandOverShellExtension repeats this figure, so
// change them together.
constexpr uint32_t FIRST_WAIT_MS = 500;
constexpr uint32_t LOOP_WAIT_MS = 1000;
constexpr int LOOP_WAITS = 15;

// Puts the word together byte by byte, lowest first, so `p` needs no alignment; FindFixedFileInfo
// calls it at odd offsets too. The bytes BD 04 EF FE give 0xFEEF04BD. Four bytes must be readable
// at `p`.
static uint32_t ReadWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each word holds two parts, the upper 16 bits first: fileVersionMS 0x00020005 prints as 2.5.
static void TraceVersion(const char* format, FileVersion v) {
    Trace(format, int(v.fileVersionMS >> 16), int(v.fileVersionMS & 0xFFFF),
          int(v.fileVersionLS >> 16), int(v.fileVersionLS & 0xFFFF));
}

int LoadStubResource() {
    ResourceRef resource = SysFindResource(SetupSession.instance, "TV_SHL", "TVSHLEXT");
    if (!resource) {
        Trace("Failed to find resource for stub DLL.");
        return 0;
    }
    SetupSession.stubSize = SysSizeofResource(SetupSession.instance, resource);
    const void* bytes = SysLoadResourceBytes(SetupSession.instance, resource);
    if (!bytes) {
        Trace("Failed to load resource for stub DLL.");
        return 0;
    }
    SetupSession.stubData = static_cast<const uint8_t*>(bytes);
    return 1;
}

int WriteStubLibrary() {
    char path[LIBRARY_PATH_SIZE];
    CopyText(path, sizeof path, SetupSession.installDirSlash);
    AppendText(path, sizeof path, STUB_NAME);
    Trace("Extracting stub DLL to %s", path);

    FileHandle file = KeepBefore(path) ? SysCreate(path) : FILE_ERROR;
    if (file == FILE_ERROR) {
        Trace("Failed to create file for stub DLL.");
        return 0;
    }
    int32_t written = SysWrite(file, SetupSession.stubData, SetupSession.stubSize);
    // The sign is tested before the cast, because a negative result cast to unsigned would become
    // a huge count. A short write counts as failure too.
    if (written < 0 || uint32_t(written) != SetupSession.stubSize) {
        Trace("Failed to write to file for stub DLL.");
        SysClose(file);
        return 0;
    }
    FileTime stamp = SetupSession.setupTime;
    // If the stamp cannot be set, `stamp` is refilled with the time the file really has, so the
    // log states the true one. Only when both calls fail does the log get null and print "time
    // unknown".
    bool timeKnown = SysSetFileTimes(file, &stamp, &stamp, &stamp) || SysGetFileTime(file, &stamp);
    SysClose(file);
    // The CRC starts from all ones and is inverted at the end, as CRC-32 requires. It is taken
    // from the bytes in memory; the file is not read back.
    LogFileWritten(path, ~CrcBlock(0xFFFFFFFFu, SetupSession.stubData, SetupSession.stubSize),
                   SetupSession.stubSize, timeKnown ? &stamp : nullptr);
    return 1;
}

int FindFixedFileInfo(const uint8_t* bytes, uint32_t size, unsigned bound,
                      uint8_t output[FIXED_FILE_INFO_SIZE]) {
    // Without this check the unsigned subtraction in the loop condition would wrap for a small
    // size, and the scan would run far past the buffer.
    if (size < uint32_t(FIXED_FILE_INFO_SIZE)) return 0;
    for (uint32_t p = 0; p <= size - FIXED_FILE_INFO_SIZE; ++p) {
        // The single-byte test comes first so that most offsets are dismissed without assembling a
        // word.
        if (bytes[p] != 0xBD || ReadWord(bytes + p) != FIXED_FILE_INFO_SIGNATURE) continue;
        // A real block has small version parts; a stray signature in code or
        // data almost never does, so such a hit is passed over.
        bool plausible = true;
        // The eight 16-bit parts fill offsets 8 to 23 of the block. With a bound of 20, a part of
        // 20 passes and one of 21 rejects the hit, after which the scan resumes at the next byte.
        for (int part = 0; part < 8 && plausible; ++part) {
            const uint8_t* q = bytes + p + 8 + 2 * part;
            plausible = unsigned(q[0] | q[1] << 8) <= bound;
        }
        if (!plausible) continue;
        for (int i = 0; i < FIXED_FILE_INFO_SIZE; ++i) output[i] = bytes[p + i];
        return 1;
    }
    return 0;
}

int ReadFileVersion(const char* path, FileVersion* version) {
    // Cleared first, so every early return leaves both words 0.
    version->fileVersionMS = 0;
    version->fileVersionLS = 0;
    uint32_t size = SysFileVersionInfoSize(path);
    if (size == 0) return 0;
    void* info = SysAlloc(size, false);
    if (!info) return 0;

    int result = 0;
    const void* block = nullptr;
    uint32_t length = 0;
    // A root block shorter than a VS_FIXEDFILEINFO is a damaged resource: its
    // version words may lie beyond what the system handed back.
    if (SysFileVersionInfo(path, size, info) && SysQueryRootVersionBlock(info, &block, &length) &&
        block && length >= uint32_t(FIXED_FILE_INFO_SIZE)) {
        const uint8_t* fixed = static_cast<const uint8_t*>(block);
        version->fileVersionMS = ReadWord(fixed + 8);
        version->fileVersionLS = ReadWord(fixed + 12);
        result = 1;
    }
    SysFree(info);
    return result;
}

int SameVersion(FileVersion a, FileVersion b) {
    return a.fileVersionMS == b.fileVersionMS && a.fileVersionLS == b.fileVersionLS;
}

// If either version cannot be read, `path` stays filled and skipStub is untouched, so the caller
// waits for the installed stub and then overwrites it.
void CheckStubVersion(char* path) {
    FileVersion installed;
    if (!ReadFileVersion(path, &installed)) {
        Trace("GetVersion failed for existing stub DLL.");
        return;
    }
    uint8_t fixed[FIXED_FILE_INFO_SIZE];
    if (!FindFixedFileInfo(SetupSession.stubData, SetupSession.stubSize, VERSION_PART_BOUND,
                           fixed)) {
        Trace("GetVersion failed for new stub DLL in resource.");
        return;
    }
    FileVersion carried = {ReadWord(fixed + 8), ReadWord(fixed + 12)};
    TraceVersion("Existing stub version = %d.%d.%d.%d", installed);
    TraceVersion("New stub version = %d.%d.%d.%d", carried);
    // Only the very same version is left alone; an older or a newer one is replaced.
    if (SameVersion(installed, carried)) {
        // Emptying the caller's buffer drops the stub from the wait, since IsFileFree takes an
        // empty path as free; skipStub separately prevents the write.
        path[0] = 0;
        SetupSession.skipStub = 1;
    }
}

void SetShellSwitch(const char* value) {
    RegKey key = 0;
    if (SysRegCreateKey(HKEY_CURRENT_USER, SWITCH_KEY, &key) != ERROR_SUCCESS) return;
    // The stored size includes the terminator, so "0" is written as 2 bytes. The trace appears
    // only when the registry call succeeded; failures are not reported to the caller.
    if ((value[0] ? SysRegSetString(key, "shlExt", value, uint32_t(TextLength(value) + 1))
                  : SysRegDeleteValue(key, "shlExt")) == ERROR_SUCCESS)
        Trace("Registry value set: HKEY_CURRENT_USER\\%s shlExt = \"%s\"", SWITCH_KEY, value);
    SysRegCloseKey(key);
}

// The libraries stayed locked: ask, and on Yes turn the shell extension off
// so that the next start of Windows does not load them.
static int OfferTurnOff(Win dialog) {
    int answer = ShowBox(dialog, MSG_STILL_LOCKED, MessageText(MSG_STILL_LOCKED),
                         MessageSource.caption, MB_YESNO | MB_ICONERROR);
    // ID_FAILED makes WinMain undo the run's changes.
    if (answer != IDYES) return ID_FAILED;

    // They go once the run is complete, so that an undone run still has them.
    KeepRegistrationsRemoval();
    // The old value goes into the journal first, so that undo can give it back.
    char old[64];
    // One byte is held back so that the terminator written below still fits after a value of 63
    // bytes.
    uint32_t size = sizeof old - 1;
    RegKey key = 0;
    bool had = SysRegOpenKey(HKEY_CURRENT_USER, SWITCH_KEY, &key) == ERROR_SUCCESS &&
               SysRegQueryValue(key, "shlExt", old, &size) == ERROR_SUCCESS;
    SysRegCloseKey(key);
    // A value that was not there is journaled as an empty string, the form SetShellSwitch takes as
    // removal.
    old[had ? size : 0] = 0;
    KeepSwitchValue(old);
    SetShellSwitch("0");
    ShowBox(dialog, MSG_TURNED_OFF, MessageText(MSG_TURNED_OFF), MessageSource.caption,
            MB_OK | MB_ICONINFORMATION);
    // WinMain takes 0 as a run to commit and end here, without copying companion files or
    // extracting the payload.
    return 0;
}

// Waits up to 16.5 s in all, showing one more asterisk per failed second.
static int WaitWithProgress(Win dialog, const char* stubPath, const char* workerPath) {
    // Libraries that come free within the first half second leave the dialog's texts unchanged.
    if (WaitExclusive(stubPath, FIRST_WAIT_MS, workerPath)) return 1;

    char text[256];
    text[0] = 0;
    SysLoadString(SetupSession.instance, MSG_WAITING_FOR_LIBRARIES, text, 255);
    SysSetDlgItemText(dialog, IDC_INTRO1, text);
    SysSetDlgItemText(dialog, IDC_INTRO2, "");
    for (int wait = 0; wait < LOOP_WAITS; ++wait) {
        if (WaitExclusive(stubPath, LOOP_WAIT_MS, workerPath)) break;
        char stars[256];
        stars[0] = 0;
        // The asterisks are kept in the control itself: each pass reads them back, adds one and
        // writes them again.
        SysGetDlgItemText(dialog, IDC_INTRO2, stars, sizeof stars);
        AppendText(stars, sizeof stars, "*");
        SysSetDlgItemText(dialog, IDC_INTRO2, stars);
    }
    // Serves both ways out of the loop: after a break it confirms that the files are still free,
    // normally at once, and after fifteen failures it is the last second of waiting.
    return WaitExclusive(stubPath, LOOP_WAIT_MS, workerPath);
}

int HandOverShellExtension(Win dialog) {
    if (!LoadStubResource()) {
        Trace("Access to TVSHLEXT.DLL in resources failed.");
        ShowBox(dialog, MSG_NO_STUB_RESOURCE, MessageText(MSG_NO_STUB_RESOURCE),
                MessageSource.caption, MB_TASKMODAL | MB_ICONERROR);
        return ID_FAILED;
    }

    char stubPath[LIBRARY_PATH_SIZE];
    CopyText(stubPath, sizeof stubPath, SetupSession.installDirSlash);
    AppendText(stubPath, sizeof stubPath, STUB_NAME);
    // ProbeFile gives 0 when the file exists. A missing library's path has to be emptied, because
    // IsFileFree reports a missing file as not free and the wait would run its full length.
    if (ProbeFile(stubPath, &SetupSession.findData) != 0) {
        Trace("Stub DLL does not already exist.");
        stubPath[0] = 0;
    } else {
        Trace("Stub DLL exists - checking versions.");
        CheckStubVersion(stubPath);
    }

    char workerPath[LIBRARY_PATH_SIZE];
    CopyText(workerPath, sizeof workerPath, SetupSession.installDirSlash);
    AppendText(workerPath, sizeof workerPath, WORKER_NAME);
    if (ProbeFile(workerPath, &SetupSession.findData) != 0) {
        Trace("Worker DLL does not already exist.");
        workerPath[0] = 0;
    } else {
        Trace("Worker DLL already exists.");
    }

    if (!stubPath[0] && !workerPath[0]) {
        Trace("No exclusive access check required for shell extension DLLs.");
    } else {
        if (stubPath[0]) Trace("Must wait for exclusive access to stub DLL.");
        if (workerPath[0]) Trace("Must wait for exclusive access to worker DLL.");
        if (!WaitWithProgress(dialog, stubPath, workerPath)) {
            Trace("The shell-extension libraries are still in use after 16.5 s.");
            return OfferTurnOff(dialog);
        }
    }

    // Tested only after the wait, since an unchanged stub may still come with a worker library
    // that is in use.
    if (SetupSession.skipStub) {
        Trace("NOT extracting stub DLL.");
        return IDOK;
    }
    if (WriteStubLibrary()) return IDOK;
    ShowBox(dialog, MSG_CANNOT_WRITE_STUB, MessageText(MSG_CANNOT_WRITE_STUB), MessageSource.caption,
            MB_TASKMODAL | MB_ICONERROR);
    return ID_FAILED;
}
