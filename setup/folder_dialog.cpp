// The install-folder dialog and its checks.
#include "setup/folder_dialog.h"

#include "platform/text.h"
#include "res/resource.h"
#include "setup/companion.h"
#include "setup/helpers.h"
#include "setup/keep.h"
#include "setup/session.h"
#include "setup/handover.h"
#include "messages/messages.h"

static const int FOLDER_TEXT_LIMIT = 259;
static const uint32_t READ_ONLY_WAIT = 250;

// A folder (with its separator, up to 260 characters) plus a file name.
static const size_t FOLDER_FILE_SIZE = 261 + 32;

bool IsFolderReadOnly(const char* folder) {
    Trace("In folder read only");
    char path[FOLDER_FILE_SIZE];
    CopyText(path, sizeof path, folder);
    bool fits = AppendText(path, sizeof path, "tovrin.hlp");
    Trace("Check if the dest folder contains tovrin.hlp");
    FindData found;
    if (!fits || !SysFindFirst(path, &found)) {
        Trace("Failed to find the file");
        return false;  // no help file: never counts as read-only
    }
    Trace("File exists");
    Trace("Check if tovrin.hlp is read only");
    return WaitExclusive(path, READ_ONLY_WAIT) == 0;
}

// Accepted forms: \\server\..., //..., or X:... (the drive letter itself is
// not examined).
static bool HasFolderForm(const char* text) {
    if (text[0] == '\\' && text[1] == '\\') return true;
    if (text[0] == '/' && text[1] == '/') return true;
    return text[0] != 0 && text[1] == ':';
}

// A bare drive gets its root backslash (D: -> D:\); anything else loses one
// trailing backslash (D:\ -> D:, D:\Apps\ -> D:\Apps). A trailing slash stays.
static void NormaliseFolder(char* text, size_t capacity) {
    size_t length = TextLength(text);
    if (text[1] == ':' && length == 2) {
        AppendText(text, capacity, "\\");
    } else if (length > 0 && text[length - 1] == '\\') {
        text[length - 1] = 0;
    }
}

static void DisableItem(Win dialog, int id) { SysEnableWindow(SysGetDlgItem(dialog, id), false); }

// Both questions must be answered Yes before tovrin.exe is deleted; nothing
// else of the 16-bit copy is touched. False keeps the dialog open.
static bool RemoveSixteenBitCopy(Win dialog) {
    if (ShowMessage(dialog, MSG_16BIT_DELETE, MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2) != IDYES)
        return false;
    if (ShowMessage(dialog, MSG_16BIT_CONFIRM, MB_YESNO | MB_ICONQUESTION,
                    SetupSession.installDir) != IDYES)
        return false;
    return true;
}

// Moved aside once the run records its changes, and deleted when the update
// is complete; failure ignored.
static void MoveSixteenBitCopyAside() {
    char path[FOLDER_FILE_SIZE];
    CopyText(path, sizeof path, SetupSession.installDirSlash);
    if (AppendText(path, sizeof path, "tovrin.exe") && KeepBefore(path))
        Trace("16-bit copy moved aside, to be deleted when the update is complete: %s", path);
}

// The current directory becomes the install folder; only its last level may
// be missing. 0 after the message that says why not.
static int EnterInstallFolder(Win dialog) {
    bool existed = SysSetCurrentDir(SetupSession.installDir);
    if (!existed && (!SysCreateDir(SetupSession.installDir) || !SysSetCurrentDir(SetupSession.installDir))) {
        ShowMessage(dialog, MSG_FOLDER_NOT_CREATED, MB_ICONINFORMATION, SetupSession.installDir);
        return 0;
    }
    if (!existed) Trace("Folder created: %s", SetupSession.installDir);
    // From here on every change is recorded before it is made.
    return BeginChanges(!existed);
}

// The source folder by its own spelling in any letter case, or by another
// name that the system resolves to the same folder (a short name, "..", a
// second drive letter). A folder that does not exist yet cannot be it.
static bool IsSourceFolder(const char* folderSlash) {
    if (SysEqualTextNoCase(folderSlash, SetupSession.sourceDir)) return true;
    FileIdentity folder, source;
    return SysGetPathIdentity(folderSlash, &folder) &&
           SysGetPathIdentity(SetupSession.sourceDir, &source) && SameFileIdentity(folder, source);
}

// The checks of OK on `text` (a 260-byte buffer, normalised in place), up to
// the folder's creation; the refusals' boxes are owned by `dialog`, which is
// 0 under /S. 1 when all passed, 0 after a refusal.
static int CheckInstallFolder(Win dialog, char* text) {
    if (!HasFolderForm(text)) {
        ShowMessage(dialog, MSG_INVALID_FOLDER, MB_ICONERROR);
        return 0;
    }
    NormaliseFolder(text, FOLDER_TEXT_LIMIT + 1);
    CopyText(SetupSession.installDir, sizeof SetupSession.installDir, text);
    CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, text);
    AppendSlash(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash);

    if (IsSourceFolder(SetupSession.installDirSlash)) {
        ShowMessage(dialog, MSG_SAME_AS_SOURCE, MB_ICONERROR);
        return 0;
    }
    // What a run that died left in the keep folder comes first.
    if (!StartKeeping(SetupSession.installDirSlash)) return 0;
    if (IsFolderReadOnly(SetupSession.installDirSlash)) {
        ShowMessage(dialog, MSG_READ_ONLY, MB_ICONERROR);
        return 0;
    }
    bool sixteenBit = Holds16BitCopy(SetupSession.installDirSlash);
    if (sixteenBit && !RemoveSixteenBitCopy(dialog)) return 0;

    // Afresh on every OK: an earlier refusal must not leave its count behind.
    SetupSession.companionBytes = 0;
    if (!ProcessCompanionFiles(dialog, false)) return 0;

    char payload[FOLDER_FILE_SIZE];
    CopyText(payload, sizeof payload, SetupSession.sourceDir);
    if (!AppendText(payload, sizeof payload, "setup.tv") ||
        ProbeFile(payload, &SetupSession.findData) != 0) {
        ShowBox(0, BOX_PAYLOAD_MISSING, "setup.tv is missing", nullptr, MB_OK);
        return 0;
    }
    // In whole KiB, rounded down; the sum wraps in 32 bits like the sizes themselves.
    SetupSession.totalSize = (SetupSession.companionBytes + SetupSession.findData.sizeLow) / 1024;

    if (!EnterInstallFolder(dialog)) return 0;
    if (sixteenBit) MoveSixteenBitCopyAside();
    Trace("Install folder accepted: %s (%lu KiB to install)", SetupSession.installDir,
          (unsigned long)SetupSession.totalSize);
    return 1;
}

intptr_t AcceptInstallFolder(Win dialog) {
    char text[FOLDER_TEXT_LIMIT + 1] = {};
    SysGetDlgItemText(dialog, IDC_FOLDER_EDIT, text, sizeof text);
    Trace("Install-folder dialog: OK with %s", text);
    if (!CheckInstallFolder(dialog, text)) {
        UndoChanges();  // a refused folder keeps nothing of the attempt
        return 0;
    }
    DisableItem(dialog, IDC_FOLDER_EDIT);
    DisableItem(dialog, IDOK);
    DisableItem(dialog, IDCANCEL);
    // The dialog opened here is closed here, with the handover's verdict.
    SysEndDialog(dialog, HandOverShellExtension(dialog));
    return 0;
}

int AcceptFolderUnattended(const char* folder) {
    char text[FOLDER_TEXT_LIMIT + 1];
    CopyText(text, sizeof text, folder);
    Trace("Install folder under /S, without the dialog: %s", text);
    if (!CheckInstallFolder(0, text)) {
        UndoChanges();
        return ID_FAILED;
    }
    return HandOverShellExtension(0);
}

// OK is usable exactly while the edit box holds text.
static void UpdateOkButton(Win dialog) {
    intptr_t length = SysSendDlgItemMessage(dialog, IDC_FOLDER_EDIT, EM_LINELENGTH, 0, 0);
    SysEnableWindow(SysGetDlgItem(dialog, IDOK), length != 0);
}

intptr_t FolderDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG) {
        SysSetWindowText(dialog, MessageSource.caption);
        CenterWindow(dialog);
        SysSetDlgItemText(dialog, IDC_FOLDER_EDIT, SetupSession.suggestedDir);
        SysSendDlgItemMessage(dialog, IDC_FOLDER_EDIT, EM_LIMITTEXT, FOLDER_TEXT_LIMIT, 0);
        // Setting the text notifies on Win32 but need not everywhere; OK
        // must start enabled exactly when the suggestion is non-empty.
        UpdateOkButton(dialog);
        return 1;
    }
    if (message != WM_COMMAND) return 0;

    int command = static_cast<int>(wParam & 0xFFFF);
    if (command == IDOK) return AcceptInstallFolder(dialog);
    if (command == IDCANCEL) {
        Trace("Install-folder dialog: Cancel");
        SysEndDialog(dialog, ID_FAILED);
        return 1;
    }
    if (command == IDC_FOLDER_EDIT) UpdateOkButton(dialog);
    return 1;
}
