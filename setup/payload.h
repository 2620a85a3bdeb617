// The install sequence's one extraction request: the payload setup.tv from
// the source folder into the install folder, reported to the progress dialog.
#pragma once
#include "platform/platform.h"

// Extracts sourceDir\setup.tv into installDir; 1 when complete and without error.
int ExtractPayload(Win owner);
