// tvbench: measures the extraction engine against zlib (and, on the host,
// libdeflate) on one archive. It makes a corpus of at least 64 MiB (text,
// binary and already-compressed data), deflates each entry with zlib into a
// ZIP archive, and a streamed copy of it (data descriptors), then times, in
// the same run, interleaved, over the same entries:
//   engine -t         RunExtraction in test mode (read, decode, CRC)
//   engine -t, streamed   the same on the streamed archive
//   engine -d         RunExtraction writing every entry into a folder
//   zlib              raw inflate of each entry into memory, then crc32
//   libdeflate        libdeflate_deflate_decompress, then libdeflate_crc32
// and reports MB/s of uncompressed output, each time against zlib's, the
// engine's peak heap per job and, on the host, the peak resident memory of
// `tvunzip -t` on the archive.
//
// The same source builds for the host and, linked with the engine exactly
// as setup.exe compiles it, as build/win32/bin/tvbench.exe (bench/run-win32);
// what differs between the two lives in bench_host.cpp / bench_win32.cpp.
//
// zlib and libdeflate are only baselines here, called through their
// public interfaces.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/crc32.h"
#include "unzip/extract.h"
#include "unzip/job.h"  // the sizes of the window and buffers, for the heap figures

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
        const char* syllables[] = {"ta", "ri", "on",  "ve",   "lo",  "mar", "ex", "in", "st", "qu",
                                   "er", "al", "pre", "tion", "ing", "ed",  "co", "de", "an", "or"};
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
            compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size()), 9);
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
// streamed: every entry as a streaming writer makes it, general-purpose
// flag bit 3 with CRC and sizes 0 in the local header and the real values
// in a data descriptor after the data. Sets each entry's offset.
std::string BuildArchive(std::vector<Entry>& entries, bool streamed) {
    std::vector<ZipTestEntry> members;
    for (const Entry& e : entries) {
        ZipTestEntry member;
        member.name = e.name;
        member.data = e.data;
        member.method = 8;
        member.rawData = e.deflated;
        member.descriptor = streamed;
        members.push_back(member);
    }
    std::vector<uint32_t> offsets;
    const std::string zip = BuildZip(members, ZipLayout{}, &offsets);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].offset = offsets[i];
    return zip;
}

// ---- Timing --------------------------------------------------------------------

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A method that is timed: its best round, and whether every round worked.
struct Row {
    const char* name;
    double best = 1e30;
    bool failed = false;
    std::string failure;
};

// One timed run; a failure is recorded and the row's later rounds skipped.
template <typename F>
void Time(Row& row, F f) {
    if (row.failed) return;
    std::string why;
    const double t0 = Now();
    const bool ok = f(&why);
    const double t = Now() - t0;
    if (!ok) {
        row.failed = true;
        row.failure = why;
        return;
    }
    row.best = std::min(row.best, t);
}

bool EngineRun(const std::string& archive, const char* destDir, std::string* why) {
    ExtractRequest request{};
    request.reportBadCrc = 1;
    request.archivePath = archive.c_str();
    request.destDir = destDir;
    // The engine's message comes back as text, on either system, instead of
    // a box that would wait for an answer.
    std::string message;
    request.errorSink = [](void* context, unsigned, const char* text) { *static_cast<std::string*>(context) = text; };
    request.errorContext = &message;
    RunExtraction(&request);
    if (request.result == EXTRACT_OK) return true;
    *why = "result " + std::to_string(request.result);
    if (!message.empty()) *why += ": \"" + message + "\"";
    return false;
}

// Seconds spent inside the engine's SysCreate, SysWrite and SysClose: the
// link wraps them (bench/CMakeLists.txt), so the folder row can tell its
// file work from its decoding.
double FileCallSeconds = 0;

}  // namespace

extern "C" FileHandle __real__Z9SysCreatePKc(const char* path);
extern "C" int32_t __real__Z8SysWriteiPKvj(FileHandle file, const void* buffer, uint32_t count);
extern "C" void __real__Z8SysClosei(FileHandle file);

extern "C" FileHandle __wrap__Z9SysCreatePKc(const char* path) {
    const double t0 = Now();
    const FileHandle f = __real__Z9SysCreatePKc(path);
    FileCallSeconds += Now() - t0;
    return f;
}
extern "C" int32_t __wrap__Z8SysWriteiPKvj(FileHandle file, const void* buffer, uint32_t count) {
    const double t0 = Now();
    const int32_t n = __real__Z8SysWriteiPKvj(file, buffer, count);
    FileCallSeconds += Now() - t0;
    return n;
}
extern "C" void __wrap__Z8SysClosei(FileHandle file) {
    const double t0 = Now();
    __real__Z8SysClosei(file);
    FileCallSeconds += Now() - t0;
}

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    const bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) fclose(f);
    return ok;
}

// Every file in outDir must be its entry's data.
bool CheckExtracted(const std::vector<Entry>& entries, const std::string& outDir, std::string* why) {
    for (const Entry& e : entries) {
        std::string got;
        FILE* f = fopen((outDir + "/" + e.name).c_str(), "rb");
        if (f) {
            got.resize(e.data.size() + 1);
            got.resize(fread(&got[0], 1, got.size(), f));
            fclose(f);
        }
        if (got != e.data) {
            *why = e.name + " was not extracted correctly";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    BenchStart();
    int runs = 7;
    std::string work = (std::filesystem::temp_directory_path() / "tvbench").string();
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
            work = argv[++i];
        } else {
            printf(
                "usage: tvbench [--runs N] [--work DIR]\n"
                "Times the engine against zlib%s on a 68 MiB corpus (best of N rounds, default 7);\n"
                "DIR (default %s) receives the archives and the extracted files.\n",
                BenchHaveLibdeflate() ? " and libdeflate" : "", work.c_str());
            return strcmp(argv[i], "--help") == 0 ? 0 : 64;
        }
    }
    const std::string outDir = work + "/out";
    std::filesystem::create_directories(outDir);

    // 32 MiB of text, 24 MiB of binary, 12 MiB already compressed.
    std::vector<Entry> entries;
    const size_t MIB = 1 << 20;
    for (int i = 0; i < 8; ++i) entries.push_back({"text" + std::to_string(i) + ".txt", MakeText(4 * MIB), "", 0, 0});
    for (int i = 0; i < 6; ++i)
        entries.push_back({"binary" + std::to_string(i) + ".bin", MakeBinary(4 * MIB), "", 0, 0});
    for (int i = 0; i < 3; ++i)
        entries.push_back({"packed" + std::to_string(i) + ".gz", MakeCompressed(4 * MIB), "", 0, 0});
    size_t total = 0, packed = 0;
    for (Entry& e : entries) {
        e.deflated = RawDeflate(e.data, 6);
        e.crc = ZlibCrc(e.data);
        total += e.data.size();
        packed += e.deflated.size();
    }
    // The streamed copy first: the entries keep their offsets in the plain
    // archive, from which the baselines decode.
    const std::string streamedZip = BuildArchive(entries, true);
    const std::string zip = BuildArchive(entries, false);
    const std::string archive = work + "/corpus.zip";
    const std::string streamedArchive = work + "/corpus-streamed.zip";
    if (!WriteFile(archive, zip) || !WriteFile(streamedArchive, streamedZip)) {
        fprintf(stderr, "tvbench: cannot write the archives into %s\n", work.c_str());
        return 1;
    }
    printf(
        "corpus: %zu entries, %.1f MiB (text 32, binary 24, already compressed 12), "
        "deflated to %.1f MiB (zlib level 6)\n",
        entries.size(), total / double(MIB), packed / double(MIB));
    printf("engine built as: %s\n", BenchEngineBuild());
    printf("engine's CRC-32: %s\n", CrcWideFoldingAvailable() ? "folding by carry-less multiply, 256-bit registers"
                                    : CrcFoldingAvailable()   ? "folding by carry-less multiply, 16-byte registers"
                                                              : "slice-by-8 tables");
    fflush(stdout);

    // The baselines decode each entry into one reused buffer of the largest
    // entry's size, from the archive image in memory: a buffer per entry
    // would make them stream 68 MiB of fresh memory that the engine, working
    // in its window, never touches, and no copy of the input is made.
    size_t largest = 0;
    for (const Entry& e : entries) largest = std::max(largest, e.data.size());
    std::vector<uint8_t> outputBuffer(largest);
    uint8_t* const out = outputBuffer.data();
    const uint8_t* const image = reinterpret_cast<const uint8_t*>(zip.data());

    z_stream z{};
    inflateInit2(&z, -15);
    auto zlibRun = [&](std::string* why) {
        for (const Entry& e : entries) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(image + e.offset);
            z.avail_in = uInt(e.deflated.size());
            z.next_out = out;
            z.avail_out = uInt(e.data.size());
            const int r = inflate(&z, Z_FINISH);
            if (r != Z_STREAM_END || crc32(0, out, uInt(e.data.size())) != e.crc) {
                *why = e.name + " did not decode";
                return false;
            }
        }
        return true;
    };
    auto libdeflateRun = [&](std::string* why) {
        for (const Entry& e : entries)
            if (!BenchLibdeflate(image + e.offset, e.deflated.size(), out, e.data.size(), e.crc)) {
                *why = e.name + " did not decode";
                return false;
            }
        return true;
    };

    // The engine's heap per job, measured on one run of each kind.
    size_t heapTest = 0, heapStreamed = 0;
    {
        std::string why;
        BenchHeapMark();
        EngineRun(archive, nullptr, &why);
        heapTest = BenchHeapPeak();
        BenchHeapMark();
        EngineRun(streamedArchive, nullptr, &why);
        heapStreamed = BenchHeapPeak();
    }

    Row test{"engine, test mode (-t)"}, streamed{"engine, test mode, streamed archive"},
        folder{"engine, extracting to a folder"}, zlibRow{"zlib inflate + crc32"}, libdeflateRow{"libdeflate + crc32"};
    // The folder row's best round, split: the time inside the engine's
    // file creation, writes and closes, and the rest (reading, decoding).
    double folderBest = 1e30, writes = 0;
    // The methods take turns within each round, so that a machine busy with
    // other work slows them alike; each keeps its best round.
    for (int round = 0; round < runs; ++round) {
        Time(zlibRow, zlibRun);
        Time(test, [&](std::string* why) { return EngineRun(archive, nullptr, why); });
        if (BenchHaveLibdeflate()) Time(libdeflateRow, libdeflateRun);
        FileCallSeconds = 0;
        const double t0 = Now();
        Time(folder, [&](std::string* why) { return EngineRun(archive, outDir.c_str(), why); });
        const double folderTime = Now() - t0;
        if (!folder.failed && folderTime < folderBest) {
            folderBest = folderTime;
            writes = FileCallSeconds;
        }
        Time(streamed, [&](std::string* why) { return EngineRun(streamedArchive, nullptr, why); });
    }
    inflateEnd(&z);
    // Every extracted file must be the entry's data (checked once, untimed).
    if (!folder.failed && !CheckExtracted(entries, outDir, &folder.failure)) folder.failed = true;

    const double mb = total / 1e6;
    printf("best of %d rounds, MB/s of uncompressed output (1 MB = 10^6 bytes)\n", runs);
    printf("  %-40s %8s %10s %14s\n", "", "seconds", "MB/s", "time vs zlib");
    auto print = [&](const Row& r) {
        if (r.failed)
            printf("  %-40s failed: %s\n", r.name, r.failure.c_str());
        else
            printf("  %-40s %8.3f %10.1f %13.2fx\n", r.name, r.best, mb / r.best, r.best / zlibRow.best);
    };
    print(test);
    print(streamed);
    print(folder);
    if (!folder.failed) {
        const double decoding = folder.best - writes;
        printf("    %-38s %8.3f %10.1f %13.2fx\n", "of which reading and decoding", decoding, mb / decoding,
               decoding / zlibRow.best);
        printf("    %-38s %8.3f %10s %13.2fx\n", "of which creating and writing files", writes, "",
               writes / zlibRow.best);
    }
    print(zlibRow);
    if (BenchHaveLibdeflate()) {
        print(libdeflateRow);
        if (!test.failed && !libdeflateRow.failed)
            printf("  engine test mode vs libdeflate: %.2fx\n", test.best / libdeflateRow.best);
    }
    printf("engine peak heap per job: %zu bytes (test mode), %zu bytes (streamed)%s\n", heapTest, heapStreamed,
           heapTest ? "" : " (not counted on this platform)");
    if (heapTest)
        printf("  of which window %u, two buffers %u, decode tables and the rest %zu\n", WINDOW_ALLOC, 2 * BUFFER_ALLOC,
               heapTest - WINDOW_ALLOC - 2 * BUFFER_ALLOC);
    const long peak = BenchToolPeakKiB(argv[0], archive);
    if (peak >= 0) printf("peak memory of tvunzip -t: %ld KiB (ru_maxrss)\n", peak);
    return test.failed || folder.failed || zlibRow.failed ? 1 : 0;
}
