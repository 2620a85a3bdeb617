// The install sequence from start-up to hand-over. The driver's small
// helpers that the dialogs and the handover share are in setup/helpers.h.
#pragma once
#include <cstddef>

#include "platform/platform.h"
#include "setup/helpers.h"

// The program's entry: runs the whole sequence once and returns 0.
int WinMain(Instance instance, Instance previous, char* commandLine, int showState);

// 1 to go on, 0 after the refusal has been shown.
int CheckWindowsVersion(Win owner);
// 1 with the Program Files folder in `output` (260 bytes), 0 leaving it alone.
int GetProgramFilesDir(char* output);
// Moves folderSlash + name_ (the payload's name for it) to folderSlash + name.
int RenameMainExecutable(Win owner, const char* folderSlash, const char* exeName);

// Pieces of the sequence, exposed for tests.
void ParseCommandLine(const char* commandLine);
void SuggestInstallFolder();
// Composes `"<installDirSlash><exe>" /install<suffix> /f:"<packagePath>"` (or
// the bare executable name when `withFolder` is false) into `out`.
void ComposeLaunchCommand(char* out, size_t capacity, bool withFolder);
// 1 when one of the two command lines started, 0 after the "Error running" box.
int LaunchInstalledProgram();

// The one-letter suffix of the install switch that the installed program expects.
constexpr char INSTALL_SWITCH_SUFFIX = 'n';
constexpr size_t LAUNCH_COMMAND_CAPACITY = 2 * 260 + 64;
