// The modeless progress dialog: the receiving end of the engine's reports and
// the place where a cancel is asked for and recorded.
#pragma once
#include "platform/platform.h"

constexpr unsigned WM_SETUP_FILENAME = 1302;  // lParam: file name being written
constexpr unsigned WM_SETUP_PROGRESS = 1304;  // wParam: progress in 10 KiB units; answer: cancelled

intptr_t ProgressDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
