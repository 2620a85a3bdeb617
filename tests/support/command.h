// Running a shell command from a test: its exit status and everything it
// printed, standard output and standard error together.
#pragma once
#include <string>

struct CommandRun {
    int status;  // the exit status, or -1 when it could not run or was killed
    std::string output;
};

CommandRun RunCommand(const std::string& command);
