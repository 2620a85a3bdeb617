// deflate-sizes: what each DEFLATE encoder makes of a set of files, each
// file as a stream of its own (as the payload holds them), and what one
// stream of all of them would be (the room that per-file streams leave).
//
//   deflate-sizes [--iterations N,N,...] [--jobs N] FILE...
//
// Rows: zlib level 9 (what NSIS and libzip use), libdeflate levels 9 to 12,
// zopfli with each number of iterations given (default 15), the smaller of
// libdeflate 12 and each zopfli per file (what tvpack --best keeps), and
// zlib 9 and libdeflate 12 over all files run together. Each row shows the
// compressed bytes, the ratio to zlib 9 per file, and the processor seconds
// its encoder took over all files. All encoders are libraries called
// through their public interfaces.
#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
    std::string what;
    unsigned long long bytes = 0;
    double seconds = 0;
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t Zlib9(const std::string& data) {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) {
        std::fprintf(stderr, "deflate-sizes: zlib failed\n");
        std::exit(1);
    }
    return size;
}

size_t Libdeflate(const std::string& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    const size_t size = libdeflate_deflate_compress(c, data.data(), data.size(), &out[0], out.size());
    libdeflate_free_compressor(c);
    return size;
}

size_t Zopfli(const std::string& data, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    unsigned char* out = nullptr;
    size_t size = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size(), &out, &size);
    std::free(out);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> iterations;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc) {
            for (char* p = argv[++i]; *p;) {
                iterations.push_back(int(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
                else if (*p) break;
            }
        } else if (!std::strcmp(argv[i], "--jobs") && i + 1 < argc) {
            jobs = unsigned(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: deflate-sizes [--iterations N,N,...] [--jobs N] FILE...\n");
            return 64;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: deflate-sizes [--iterations N,N,...] [--jobs N] FILE...\n");
        return 64;
    }
    if (iterations.empty()) iterations.push_back(15);

    std::vector<std::string> files(paths.size());
    unsigned long long raw = 0;
    std::string all;
    for (size_t n = 0; n < paths.size(); ++n) {
        std::ifstream in(paths[n], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "deflate-sizes: cannot read %s\n", paths[n].c_str());
            return 1;
        }
        files[n].assign(std::istreambuf_iterator<char>(in), {});
        raw += files[n].size();
        all += files[n];
    }

    // Per file: [0] zlib 9, [1..4] libdeflate 9..12, then one per zopfli
    // setting; each with the processor time it took.
    const size_t columns = 5 + iterations.size();
    std::vector<std::vector<size_t>> sizes(files.size(), std::vector<size_t>(columns));
    std::vector<double> seconds(columns);
    std::mutex lock;
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<double> mine(columns);
        for (size_t n; (n = next++) < files.size();) {
            for (size_t k = 0; k < columns; ++k) {
                const double start = Now();
                sizes[n][k] = k == 0 ? Zlib9(files[n])
                              : k < 5 ? Libdeflate(files[n], int(8 + k))
                                      : Zopfli(files[n], iterations[k - 5]);
                mine[k] += Now() - start;
            }
        }
        std::lock_guard<std::mutex> hold(lock);
        for (size_t k = 0; k < columns; ++k) seconds[k] += mine[k];
    };
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    std::vector<Row> rows;
    auto column = [&](const std::string& what, size_t k) {
        Row row{what, 0, seconds[k]};
        for (const auto& s : sizes) row.bytes += s[k];
        rows.push_back(row);
    };
    column("zlib 9, per file", 0);
    for (size_t k = 1; k < 5; ++k) column("libdeflate " + std::to_string(8 + k) + ", per file", k);
    for (size_t z = 0; z < iterations.size(); ++z)
        column("zopfli " + std::to_string(iterations[z]) + " iterations, per file", 5 + z);
    for (size_t z = 0; z < iterations.size(); ++z) {
        Row row{"smaller of libdeflate 12 and zopfli " + std::to_string(iterations[z]), 0,
                seconds[4] + seconds[5 + z]};
        for (const auto& s : sizes) row.bytes += std::min(s[4], s[5 + z]);
        rows.push_back(row);
    }
    double start = Now();
    rows.push_back({"zlib 9, all files as one stream", Zlib9(all), Now() - start});
    start = Now();
    rows.push_back({"libdeflate 12, all files as one stream", Libdeflate(all, 12), Now() - start});

    std::printf("%zu files, %llu bytes\n", files.size(), raw);
    std::printf("%-48s %13s %9s %10s\n", "", "bytes", "/ zlib 9", "cpu s");
    for (const Row& row : rows)
        std::printf("%-48s %13llu %9.4f %10.1f\n", row.what.c_str(), row.bytes,
                    double(row.bytes) / double(rows[0].bytes), row.seconds);
    return 0;
}
