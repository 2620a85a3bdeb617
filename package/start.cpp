// The package program's portable start, reached from the real WinMain.
#include "package/package.h"
#include "platform/start.h"

int StartProgram(Instance instance, Instance, char* commandLine, int) {
    return RunPackage(instance, commandLine);
}

// The engine starts every job with the payload password; the package's own
// archive is not encrypted and it asks for the empty password, so it carries
// an empty one rather than a copy of the setup's (which travels inside the
// setup.exe it unpacks). This definition keeps the build's password file out
// of this program.
extern const char PayloadPassword[] = "";
