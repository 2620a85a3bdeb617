// tvbench on the host: the fake OS in pass-through mode (real files), its
// heap counter and recorded message boxes, libdeflate, and the resident
// memory of tvunzip measured from a helper process.
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bench/bench_platform.h"
#include "platform/host/host_os.h"

namespace {

// Peak memory of `tvunzip -t` is measured from a helper forked before the
// corpus exists: a child forked from the large benchmark process would start
// with all of its pages counted as resident.
struct Spawner {
    int request[2];
    int answer[2];
    pid_t pid;
};
Spawner TheSpawner;

Spawner StartSpawner() {
    Spawner s{};
    if (pipe(s.request) != 0 || pipe(s.answer) != 0) exit(1);
    s.pid = fork();
    if (s.pid == 0) {
        char command[4096];
        ssize_t n = read(s.request[0], command, sizeof command - 1);
        long peak = -1;
        if (n > 0) {
            command[n] = 0;
            const char* tool = command;
            const char* archive = command + strlen(command) + 1;
            const pid_t child = fork();
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                if (null >= 0) dup2(null, STDERR_FILENO);
                execl(tool, tool, "-t", archive, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            struct rusage usage {};
            if (wait4(child, &status, 0, &usage) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                peak = usage.ru_maxrss;
        }
        if (write(s.answer[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    return s;
}

libdeflate_decompressor* Decompressor;

}  // namespace

void BenchStart() {
    TheSpawner = StartSpawner();
    HostUsePassThrough();
}

const char* BenchEngineBuild() { return "host compiler, the host preset's flags (RelWithDebInfo, -O2)"; }

void BenchHeapMark() { HostOs.peakBytes = HostOs.liveBytes; }
size_t BenchHeapPeak() { return HostOs.peakBytes - HostOs.liveBytes; }

bool BenchHaveLibdeflate() { return true; }

bool BenchLibdeflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, uint32_t crc) {
    if (!Decompressor) Decompressor = libdeflate_alloc_decompressor();
    size_t got = 0;
    return libdeflate_deflate_decompress(Decompressor, in, inSize, out, outSize, &got) == LIBDEFLATE_SUCCESS &&
           libdeflate_crc32(0, out, got) == crc;
}

long BenchToolPeakKiB(const char* argv0, const std::string& archive) {
    std::string tool = argv0;
    const size_t slash = tool.rfind('/');
    tool = (slash == std::string::npos ? std::string(".") : tool.substr(0, slash)) + "/tvunzip";
    std::string command = tool + '\0' + archive + '\0';
    long peak = -1;
    if (write(TheSpawner.request[1], command.data(), command.size()) != ssize_t(command.size()) ||
        read(TheSpawner.answer[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    waitpid(TheSpawner.pid, nullptr, 0);
    return peak;
}
