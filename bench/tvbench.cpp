// tvbench: measures the extraction engine against zlib and libdeflate on
// one archive. It makes a corpus of at least 64 MiB (text, binary and
// already-compressed data), deflates each entry with zlib into a ZIP
// archive, then times, in the same run and over the same entries:
//   engine -t      RunExtraction in test mode (read, decode, CRC)
//   engine -d      RunExtraction writing every entry into a folder
//   zlib           raw inflate of each entry into memory, then crc32
//   libdeflate     libdeflate_deflate_decompress, then libdeflate_crc32
// and reports MB/s of uncompressed output, each time against zlib's, and
// the peak resident memory of `tvunzip -t` on the archive.
//
// zlib and libdeflate are only baselines here, called through their
// public interfaces.
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "setup/session.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

struct Entry {
    std::string name;
    std::string data;
    std::string deflated;
    uint32_t crc;
    uint32_t offset;  // of the compressed data in the archive
};

// ---- Corpus --------------------------------------------------------------------

uint64_t RandomState = 0x9E3779B97F4A7C15ull;
uint32_t Random() {
    RandomState ^= RandomState << 13;
    RandomState ^= RandomState >> 7;
    RandomState ^= RandomState << 17;
    return uint32_t(RandomState >> 11);
}

// Prose-like text: a Zipf-weighted vocabulary of made-up words, sentences,
// paragraphs, some numbers and markup.
std::string MakeText(size_t size) {
    static std::vector<std::string> vocabulary;
    if (vocabulary.empty()) {
        const char* syllables[] = {"ta", "ri", "on", "ve", "lo", "mar", "ex", "in", "st", "qu",
                                   "er", "al", "pre", "tion", "ing", "ed", "co", "de", "an", "or"};
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            const int parts = 1 + int(Random() % 4);
            for (int p = 0; p < parts; ++p) w += syllables[Random() % 20];
            vocabulary.push_back(w);
        }
    }
    std::string s;
    s.reserve(size + 64);
    bool capital = true;
    while (s.size() < size) {
        // Zipf-like: small indexes far more often.
        const double u = (Random() % 1000000 + 1) / 1000000.0;
        size_t index = size_t(u * u * u * double(vocabulary.size()));
        if (index >= vocabulary.size()) index = vocabulary.size() - 1;
        std::string w = vocabulary[index];
        if (capital) w[0] = char(w[0] - 32);
        capital = false;
        s += w;
        const uint32_t r = Random() % 100;
        if (r < 6) {
            s += ". ";
            capital = true;
        } else if (r < 9) {
            s += ", ";
        } else if (r < 10) {
            s += " " + std::to_string(Random() % 10000) + " ";
        } else if (r < 11) {
            s += ".\n\n";
            capital = true;
        } else {
            s += ' ';
        }
    }
    s.resize(size);
    return s;
}

// Binary data of the kinds a program directory holds: record tables with
// counters and small fields, code-like byte soup with repeated idioms, and
// sparse regions.
std::string MakeBinary(size_t size) {
    std::string s;
    s.reserve(size + 4096);
    uint32_t counter = 1000;
    std::vector<std::string> idioms;
    for (int i = 0; i < 64; ++i) {
        std::string idiom;
        const int n = 3 + int(Random() % 12);
        for (int k = 0; k < n; ++k) idiom += char(Random());
        idioms.push_back(idiom);
    }
    while (s.size() < size) {
        const uint32_t kind = Random() % 3;
        const size_t run = 256 + Random() % 8192;
        const size_t end = s.size() + run;
        if (kind == 0) {
            while (s.size() < end) {  // 16-byte records
                counter += 1 + Random() % 3;
                const uint32_t fields[4] = {counter, Random() % 256, Random() % 65536 * (Random() % 2),
                                            0x00400000u + (Random() % 4096) * 16};
                s.append(reinterpret_cast<const char*>(fields), sizeof fields);
            }
        } else if (kind == 1) {
            while (s.size() < end) {
                if (Random() % 3)
                    s += idioms[Random() % idioms.size()];
                else
                    s += char(Random());
            }
        } else {
            while (s.size() < end) s += (Random() % 16 == 0) ? char(Random()) : '\0';
        }
    }
    s.resize(size);
    return s;
}

// Already compressed: deflate output of text, and random bytes.
std::string MakeCompressed(size_t size) {
    std::string s;
    while (s.size() < size) {
        if (Random() % 2) {
            const std::string text = MakeText(1 << 20);
            uLongf n = compressBound(uLong(text.size()));
            std::string out(n, '\0');
            compress2(reinterpret_cast<Bytef*>(&out[0]), &n,
                      reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
            out.resize(n);
            s += out;
        } else {
            for (int i = 0; i < (1 << 18); ++i) {
                const uint32_t r = Random();
                s.append(reinterpret_cast<const char*>(&r), 4);
            }
        }
    }
    s.resize(size);
    return s;
}

// The archive is written by the tests' own ZIP writer from the entries'
// deflated data; the baselines then decode that data where it lies.
// `streamed`: every entry as a writer to a pipe makes it (bit 3, sizes in a
// descriptor behind the data), for the engine alone.
std::string BuildArchive(std::vector<Entry>& entries, bool streamed = false) {
    std::vector<ZipEntrySpec> specs;
    for (const Entry& e : entries) {
        ZipEntrySpec spec;
        spec.name = e.name;
        spec.data = e.data;
        spec.method = 8;
        spec.rawData = e.deflated;
        spec.useRaw = true;
        spec.descriptor = streamed;
        specs.push_back(spec);
    }
    std::vector<uint32_t> offsets;
    const std::string zip = BuildZip(specs, ZipLayout{}, &offsets);
    if (!streamed)
        for (size_t i = 0; i < entries.size(); ++i) entries[i].offset = offsets[i];
    return zip;
}

// ---- Timing --------------------------------------------------------------------

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One timed run of a method; false when it did not give the right result.
template <typename F>
double Time(F f) {
    const double t0 = Now();
    if (!f()) {
        fprintf(stderr, "tvbench: a run failed\n");
        exit(1);
    }
    return Now() - t0;
}

bool EngineRun(const std::string& archive, const char* destDir) {
    ExtractRequest request{};
    request.reportBadCrc = 1;
    request.archivePath = archive.c_str();
    request.destDir = destDir;
    RunExtraction(&request);
    return request.result == EXTRACT_OK;
}

// Peak memory of `tvunzip -t` is measured from a helper forked before the
// corpus exists: a child forked from the large benchmark process would start
// with all of its pages counted as resident.
struct Spawner {
    int request[2];
    int answer[2];
    pid_t pid;
};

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
            struct rusage usage{};
            if (wait4(child, &status, 0, &usage) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                peak = usage.ru_maxrss;
        }
        if (write(s.answer[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    return s;
}

long PeakKiB(Spawner& s, const std::string& tool, const std::string& archive) {
    std::string command = tool + '\0' + archive + '\0';
    long peak = -1;
    if (write(s.request[1], command.data(), command.size()) != ssize_t(command.size()) ||
        read(s.answer[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    waitpid(s.pid, nullptr, 0);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    Spawner spawner = StartSpawner();
    int runs = 7;
    std::string work = std::filesystem::temp_directory_path() / "tvbench";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
            work = argv[++i];
        } else {
            printf("usage: tvbench [--runs N] [--work DIR]\n"
                   "Times the engine, zlib and libdeflate on a 68 MiB corpus (best of N rounds, default 7);\n"
                   "DIR (default %s) receives the archive and the extracted files.\n",
                   work.c_str());
            return strcmp(argv[i], "--help") == 0 ? 0 : 64;
        }
    }
    std::filesystem::create_directories(work + "/out");

    // 32 MiB of text, 24 MiB of binary, 12 MiB already compressed.
    std::vector<Entry> entries;
    const size_t MIB = 1 << 20;
    for (int i = 0; i < 8; ++i) entries.push_back({"text" + std::to_string(i) + ".txt", MakeText(4 * MIB), "", 0, 0});
    for (int i = 0; i < 6; ++i) entries.push_back({"binary" + std::to_string(i) + ".bin", MakeBinary(4 * MIB), "", 0, 0});
    for (int i = 0; i < 3; ++i) entries.push_back({"packed" + std::to_string(i) + ".gz", MakeCompressed(4 * MIB), "", 0, 0});
    size_t total = 0, packed = 0;
    for (Entry& e : entries) {
        e.deflated = RawDeflate(e.data, 6);
        e.crc = ZlibCrc(e.data);
        total += e.data.size();
        packed += e.deflated.size();
    }
    const std::string zip = BuildArchive(entries);
    const std::string archive = work + "/corpus.zip";
    const std::string streamedArchive = work + "/corpus-streamed.zip";
    for (const auto& file : {std::make_pair(archive, zip), std::make_pair(streamedArchive, BuildArchive(entries, true))}) {
        FILE* f = fopen(file.first.c_str(), "wb");
        if (!f || fwrite(file.second.data(), 1, file.second.size(), f) != file.second.size()) {
            fprintf(stderr, "tvbench: cannot write %s\n", file.first.c_str());
            return 1;
        }
        fclose(f);
    }
    printf("corpus: %zu entries, %.1f MiB (text 32, binary 24, already compressed 12), "
           "deflated to %.1f MiB (zlib level 6)\n",
           entries.size(), total / double(MIB), packed / double(MIB));

    HostUsePassThrough();
    ResetSetupSession();
    const std::string outDir = work + "/out";

    std::vector<std::string> output(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) output[i].resize(entries[i].data.size());

    auto engineTest = [&] { return EngineRun(archive, nullptr); };
    auto engineStreamed = [&] { return EngineRun(streamedArchive, nullptr); };
    auto engineFolder = [&] { return EngineRun(archive, outDir.c_str()); };
    auto zlibRun = [&] {
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + e.offset));
            z.avail_in = uInt(e.deflated.size());
            z.next_out = reinterpret_cast<Bytef*>(&output[i][0]);
            z.avail_out = uInt(output[i].size());
            const int r = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (r != Z_STREAM_END) return false;
            if (crc32(0, reinterpret_cast<const Bytef*>(output[i].data()), uInt(output[i].size())) != e.crc)
                return false;
        }
        return true;
    };
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    auto libdeflateRun = [&] {
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            size_t got = 0;
            if (libdeflate_deflate_decompress(d, zip.data() + e.offset, e.deflated.size(), &output[i][0],
                                              output[i].size(), &got) != LIBDEFLATE_SUCCESS)
                return false;
            if (libdeflate_crc32(0, output[i].data(), got) != e.crc) return false;
        }
        return true;
    };
    // The methods take turns within each round, so that a machine busy with
    // other work slows them alike; each keeps its best round.
    double tEngineTest = 1e30, tEngineStreamed = 1e30, tEngineFolder = 1e30, tZlib = 1e30, tLibdeflate = 1e30;
    for (int round = 0; round < runs; ++round) {
        tZlib = std::min(tZlib, Time(zlibRun));
        tEngineTest = std::min(tEngineTest, Time(engineTest));
        tEngineStreamed = std::min(tEngineStreamed, Time(engineStreamed));
        tLibdeflate = std::min(tLibdeflate, Time(libdeflateRun));
        tEngineFolder = std::min(tEngineFolder, Time(engineFolder));
    }
    libdeflate_free_decompressor(d);

    // Every extracted file must be the entry's data.
    for (const Entry& e : entries) {
        std::string got;
        FILE* f = fopen((outDir + "/" + e.name).c_str(), "rb");
        if (f) {
            got.resize(e.data.size() + 1);
            got.resize(fread(&got[0], 1, got.size(), f));
            fclose(f);
        }
        if (got != e.data) {
            fprintf(stderr, "tvbench: %s was not extracted correctly\n", e.name.c_str());
            return 1;
        }
    }

    const double mb = total / 1e6;
    printf("best of %d rounds, MB/s of uncompressed output (1 MB = 10^6 bytes)\n", runs);
    printf("  %-34s %8s %10s %14s\n", "", "seconds", "MB/s", "time vs zlib");
    auto row = [&](const char* name, double t) {
        printf("  %-34s %8.3f %10.1f %13.2fx\n", name, t, mb / t, t / tZlib);
    };
    row("engine, test mode (-t)", tEngineTest);
    row("engine, test mode, streamed entries", tEngineStreamed);
    row("engine, extracting to a folder", tEngineFolder);
    row("zlib inflate + crc32", tZlib);
    row("libdeflate + crc32", tLibdeflate);

    std::string tool = argv[0];
    const size_t slash = tool.rfind('/');
    tool = (slash == std::string::npos ? std::string(".") : tool.substr(0, slash)) + "/tvunzip";
    const long peak = PeakKiB(spawner, tool, archive);
    if (peak < 0)
        printf("peak memory of tvunzip -t: not measured (%s did not run cleanly)\n", tool.c_str());
    else
        printf("peak memory of tvunzip -t: %ld KiB (ru_maxrss)\n", peak);
    return 0;
}
