// The installer's starting state for a test: an empty fake-drive folder of
// its own, a fresh SetupSession with its caption, and the message buffers'
// rotation at its start.
#pragma once
#include "platform/platform.h"

// `suite` names the folder (see root.h); call RemoveRoot(suite) at the end.
void FreshSession(const char* suite);

// The seven companion files every source folder holds.
extern const char* const COMPANION_NAMES[7];

// A source folder D:\SRC as the self-extractor leaves it: SETUP.EXE (the
// running program) and the seven companion files, each stamped setupTime.
void WriteSourceFolder(FileTime setupTime);
