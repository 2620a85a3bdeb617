// The installer's portable start, reached from the real WinMain. A file of
// its own, compiled into setup.exe rather than into tv_setup, as
// package/start.cpp is into the package program.
#include "platform/start.h"
#include "setup/install.h"

int StartProgram(Instance instance, Instance previous, char* commandLine, int showState) {
    return WinMain(instance, previous, commandLine, showState);
}
