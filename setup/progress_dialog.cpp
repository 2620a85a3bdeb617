// The progress dialog's procedure: shows the file being written and the
// meter, asks before a cancel and records the answer in SetupSession.cancelled.
#include "setup/progress_dialog.h"

#include "res/resource.h"
#include "setup/helpers.h"
#include "setup/session.h"
#include "messages/messages.h"
#include "ui/meter.h"
#include "unzip/extract.h"

static void EnableCancel(Win dialog, bool enable) {
    SysEnableWindow(SysGetDlgItem(dialog, IDCANCEL), enable);
}

// Asked again on every request: the flag is only ever set, so a second Yes
// changes nothing but is harmless.
static void AskToCancel(Win dialog) {
    if (ShowMessage(dialog, MSG_CANCEL_QUESTION, MB_ICONQUESTION | MB_YESNO) == IDYES) {
        EnableCancel(dialog, false);
        SetupSession.cancelled = 1;
    }
}

intptr_t ProgressDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SysSetWindowText(dialog, MessageSource.caption);
        CenterWindow(dialog);
        return 1;
    case WM_SHOWWINDOW:
        if (wParam != 0) {
            EnableCancel(dialog, true);
            SysSetDlgItemText(dialog, IDC_FILENAME, "");
        }
        return 0;
    case WM_COMMAND:
        // Only a plain click (or Enter/Escape): identifier 1 or 2, notification 0.
        if (wParam == IDOK || wParam == IDCANCEL) AskToCancel(dialog);
        return 1;
    case WM_SETUP_FILENAME: {
        const char* name = reinterpret_cast<const char*>(lParam);
        Trace("Extracting %s", name ? name : "");
        SysSetDlgItemText(SetupSession.progressDialog, IDC_FILENAME, name ? name : "");
        return 1;
    }
    case WM_SETUP_PROGRESS: {
        // The engine counts the payload only; the companion files came first.
        uint32_t position =
            static_cast<uint32_t>(wParam) + SetupSession.bytesCopied / PROGRESS_UNIT;
        SysSendDlgItemMessage(SetupSession.progressDialog, IDC_METER, MTR_SETPOS, position, 0);
        // The sender reads this, not the procedure's result. It starts as 0,
        // and the flag is only ever set.
        if (SetupSession.cancelled) SysSetDialogAnswer(dialog, SetupSession.cancelled);
        return 1;
    }
    default: return 0;
    }
}

// Nobody sees the dialog under /S, but a request to close the run (WM_CLOSE,
// as a task list or a shutdown sends it) must still reach the Cancel
// question. Under Wine a dialog built from its template cost some 430 round
// trips to the server (its font, four controls, the input method's window
// with the COM set-up that comes with it); this bare window costs some 130.
// Windows of a class with CS_IME (meant for input methods' own windows) get
// no input-method window from the system: this one never takes a key. The
// engine's reports change nothing on the screen here: nobody would see it,
// and every change to a window is a call into the system.
static intptr_t SilentWindowProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_CLOSE:  // what a dialog turns into Cancel; the default would destroy the window
        AskToCancel(window);
        return 0;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) AskToCancel(window);
        return 0;
    case WM_SETUP_FILENAME: {
        const char* name = reinterpret_cast<const char*>(lParam);
        Trace("Extracting %s", name ? name : "");
        return 1;
    }
    case WM_SETUP_PROGRESS: return SetupSession.cancelled;
    default: return SysDefWindowProc(window, message, wParam, lParam);
    }
}

Win CreateSilentWindow(Instance instance) {
    SysRegisterClass(instance, SILENT_WINDOW_CLASS, SilentWindowProc, CS_IME, 0, IDC_ARROW);
    return SysCreateHiddenWindow(instance, SILENT_WINDOW_CLASS, MessageSource.caption);
}
