// The install sequence from start-up to hand-over (install.cpp). Its steps
// are declared beside their files: setup/startup.h (checks, command line,
// folder suggestion), the dialogs' headers, setup/handoff.h (the main
// executable and the start of the installed program); the driver's small
// helpers are in setup/helpers.h.
#pragma once
#include "platform/platform.h"

// The program's portable entry, called once by setup/start.cpp: runs the
// whole sequence and returns the process's exit code, which is 0 without /S
// whatever happened and under /S the code of how the run ended
// (SetupExitCode, setup/unattended.h).
int WinMain(Instance instance, Instance previous, char* commandLine, int showState);
