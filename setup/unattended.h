// Unattended installs: the switches read in front of the command line, the
// answer every message box gets under /S, the exit codes of a silent run,
// and the observer through which every box of the setup passes (it logs the
// box with its answer and, under /S, answers instead of showing it).
//
// The switches are read by switches/switches.h, the grammar's one reader
// (the package reads its own line with it too); this file puts what it read
// into SetupSession.
#pragma once
#include "platform/platform.h"

// Exit codes of a run under /S; without /S the process always ends with 0.
enum SetupExitCode {
    EXIT_INSTALLED = 0,         // installed and handed over to TOVRIN32.EXE
    EXIT_CANCELLED = 1,         // the user confirmed Cancel (interactive runs only)
    EXIT_BAD_COMMAND_LINE = 2,  // a switch cannot be read, or the log cannot be opened
    // Refused before anything was installed:
    EXIT_WINDOWS_VERSION = 10,      // 1052
    EXIT_PRODUCT_RUNNING = 11,      // 1025: a Tovrin window is open
    EXIT_FILE_MANAGER = 12,         // 1044: File Manager keeps the old extension
    EXIT_FOLDER_REFUSED = 13,       // 1024, 1016, 1050, 1049/1051, 1004
    EXIT_SOURCE_INCOMPLETE = 14,    // 1013, 1023, setup.tv missing
    EXIT_LIBRARIES_IN_USE = 15,     // 1039: the old shell-extension libraries stay locked
    EXIT_STUB_LIBRARY = 16,         // 1053, 1054: the stub library cannot be had or written
    EXIT_SHELL_EXTENSION_OFF = 17,  // Yes to 1039 (interactive runs only): restart Windows
    EXIT_KEEP_UNTRUSTED = 18,       // 1081: a keep folder ~TVKEEP that Setup did not make is in the folder
    EXIT_ANOTHER_RUN = 19,          // 1082: another Setup is installing into the folder now
    // Failed after files were installed:
    EXIT_COMPANION_COPY = 20,  // a companion file could not be copied
    EXIT_EXTRACTION = 21,      // the engine reported an error in setup.tv
    EXIT_RENAME = 22,          // TOVRIN32.EX_ could not be moved to TOVRIN32.EXE, or the update marked complete
    EXIT_LAUNCH = 23,          // the installed TOVRIN32.EXE could not be started
};

// Reads the switches at the front of `commandLine` into SetupSession
// (silent, logPath, givenDir, showSwitches) and returns what ParseCommandLine
// reads for -argv0: the line, or from -argv0 on without a /D=folder after
// the package path. Returns null when the switches cannot be read; *problem
// then points at the first character that could not. A first word that
// starts with /S or -S and is not /S is refused with silent set.
const char* ReadSwitches(const char* commandLine, const char** problem);

// True when the log file names one of the source folder's files (setup.exe,
// setup.tv, a companion file), as the system tells files apart.
bool LogIsSourceFile(const char* logPath);

// The answer a box gets under /S: the one that changes nothing that cannot
// be undone (Cancel, No), OK where OK is all there is.
int SilentAnswer(unsigned message, unsigned style);

// The exit code that follows when the install-folder step ends the run, from
// the latest box it showed (SetupSession.lastBox).
int FolderStepExitCode(unsigned lastBox);

// What an exit code means, for the log's last lines.
const char* ExitCodeText(int code);

// The box observer of messages/messages.h: logs the box and its answer; under /S
// answers it without showing it.
int ObserveBox(Win owner, unsigned message, const char* text, const char* title, unsigned style);
