// The end of the install sequence (handoff.cpp): the main executable moved
// into place and the installed program started with the install switch.
#pragma once
#include <cstddef>

#include "platform/platform.h"

// The one-letter suffix of the install switch that the installed program expects.
constexpr char INSTALL_SWITCH_SUFFIX = 'n';
constexpr size_t LAUNCH_COMMAND_CAPACITY = 2 * 260 + 64;

// Moves folderSlash + name_ (the payload's name for it) to folderSlash + name.
int RenameMainExecutable(Win owner, const char* folderSlash, const char* exeName);
// Composes `"<installDirSlash><exe>" /install<suffix> /f:"<packagePath>"` (or
// the bare executable name when `withFolder` is false) into `out`.
void ComposeLaunchCommand(char* out, size_t capacity, bool withFolder);
// 1 when one of the two command lines started, 0 after the "Error running" box.
int LaunchInstalledProgram();
