// See command.h.
#include "tests/support/command.h"

#include <sys/wait.h>

#include <cstdio>

// Runs the command through the shell with popen, drains its output to the end, and only then takes
// the exit status from pclose.
CommandRun RunCommand(const std::string& command) {
    CommandRun run{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}
