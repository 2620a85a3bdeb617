// Hands the arguments of the real entry point to the portable install
// sequence. A file of its own because the portable WinMain and the system's
// WinMain cannot both be declared in one file: <windows.h> gives the name C
// linkage.
#include "setup/install.h"

int StartProgram(Instance instance, Instance previous, char* commandLine, int showState) {
    return WinMain(instance, previous, commandLine, showState);
}
