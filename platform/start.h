// The program's portable start, the one call from the real entry point up
// into a program: each program defines it once, in its own folder
// (setup/start.cpp, package/start.cpp), and platform/win32/entry/winmain.cpp
// calls it after making the process safe to run. Only the type of sysapi.h is
// needed, so that the entry can include this beside <windows.h>.
#pragma once
#include "platform/sysapi.h"

// Runs the whole program once; the result is the process's exit code. The
// command line is what follows the program's name.
int StartProgram(Instance instance, Instance previous, char* commandLine, int showState);
