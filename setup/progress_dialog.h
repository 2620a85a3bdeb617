// The modeless progress dialog: the receiving end of the engine's reports and
// the place where a cancel is asked for and recorded.
#pragma once
#include "platform/platform.h"
// WM_SETUP_FILENAME and WM_SETUP_PROGRESS: the engine's protocol, declared there.
#include "unzip/extract.h"

intptr_t ProgressDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Under /S, in place of the dialog: a hidden top-level window (class
// SILENT_WINDOW_CLASS, titled with the caption) that takes the engine's
// reports and hears a close request (WM_CLOSE, or a Cancel command) as the
// dialog's Cancel. 0 when it cannot be made.
Win CreateSilentWindow(Instance instance);
