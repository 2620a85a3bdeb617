// The self-extracting package: a small program with an archive appended to
// its image. Started by a user, it unpacks setup.exe, setup.tv and the seven
// companion files into a new folder of its own under the temporary folder,
// stamps them alike, runs the setup with the package's own path after
// -argv0, removes the folder and ends with the setup's exit code.
#pragma once
#include "platform/platform.h"

// Exit codes of the package's own failures; every other code is the setup's.
enum PackageExitCode {
    PACKAGE_EXIT_DAMAGED = 40,       // no archive after the image, or a damaged or incomplete one
    PACKAGE_EXIT_TEMP_FOLDER = 41,   // no folder of its own can be made or written (a full disk)
    PACKAGE_EXIT_NOT_STARTED = 42,   // the unpacked setup.exe could not be started
    PACKAGE_EXIT_COMMAND_LINE = 43,  // the command line is too long to hand on
};

// The archive appended to a PE image: from the end of the last section to
// the certificate table (a signature) or the end of the file.
struct AppendedArchive {
    uint32_t start, end;
};

// Reads the image's headers through `file` (bounds checked; any position is
// fine on entry). False when it is no PE32 image or nothing that can be an
// archive follows the image.
bool FindAppendedArchive(FileHandle file, AppendedArchive* found);

// The number of files the package holds, and their names.
constexpr int PACKAGE_FILE_COUNT = 9;
extern const char* const PACKAGE_FILES[PACKAGE_FILE_COUNT];

// The whole run of the package; returns its exit code. The command line is
// what follows the program's name.
int RunPackage(Instance instance, const char* commandLine);
