// The start-up steps of the install sequence (startup.cpp): the Windows
// version check, the command line after the switches, and the folder
// suggestion from the registry and win.ini.
#pragma once
#include "platform/platform.h"

// 1 to go on, 0 after the refusal has been shown.
int CheckWindowsVersion(Win owner);
// 1 with the Program Files folder in `output` (260 bytes), 0 leaving it alone.
int GetProgramFilesDir(char* output);
// Sets SetupSession.packagePath to what follows -argv0 at the front of the
// line, or empties it when the line does not begin with -argv0.
void ParseCommandLine(const char* commandLine);
// Sets SetupSession.suggestedDir to the folder to propose: an older copy's
// folder that win.ini's .zip association names (in its long form), else
// Tovrin under the Program Files folder or C: (Tovrin32 where a 16-bit copy is).
void SuggestInstallFolder();
