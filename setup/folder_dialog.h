// The install-folder dialog (IDD_FOLDER): shows SetupSession.suggestedDir,
// lets the user change it and, on OK, checks the folder, verifies the source
// material, totals the size to install and creates the folder, then hands
// over to HandOverShellExtension, whose verdict (1, ID_FAILED or 0) ends the
// dialog. Cancel ends it with ID_FAILED. A failed check leaves it open.
#pragma once
#include <cstdint>

#include "platform/platform.h"

intptr_t FolderDialogProc(Win dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Runs the OK checks in order; always returns 0 (the OK command's result).
// Sets installDir, installDirSlash and totalSize (in KiB) on the way.
intptr_t AcceptInstallFolder(Win dialog);

// Under /S: the checks of OK on `folder` without a dialog, then the
// shell-extension handover. Returns what the dialog would have ended with:
// 1 (go on), ID_FAILED or 0 (see HandOverShellExtension).
int AcceptFolderUnattended(const char* folder);

// `folder` ends in a separator. True when it holds a tovrin.hlp that cannot
// be opened exclusively for reading and writing within 250 ms.
bool IsFolderReadOnly(const char* folder);
