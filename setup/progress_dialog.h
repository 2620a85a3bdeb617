// The modeless progress dialog: the receiving end of the engine's reports and
// the place where a cancel is asked for and recorded.
#pragma once
#include "platform/platform.h"
// WM_SETUP_FILENAME and WM_SETUP_PROGRESS: the engine's protocol, declared there.
#include "unzip/extract.h"

intptr_t ProgressDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
