// The installer's starting state for a test: an empty fake-drive folder of
// its own, a fresh SetupSession with its caption, and the message buffers'
// rotation at its start.
#pragma once

// `suite` names the folder (see root.h); call RemoveRoot(suite) at the end.
void FreshSession(const char* suite);
