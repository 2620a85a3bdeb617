// zlib-unzip ARCHIVE: the baseline of the whole-process row of
// bench/run-installers. Reads the archive into memory, then inflates each
// entry with zlib in 64 KiB pieces and checks its CRC-32, as `tvunzip -t`
// does with the engine. Only what the benchmark's archives hold: sized
// entries, stored or deflated, one after another from the start.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

static uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
static unsigned Le16(const unsigned char* p) { return p[0] | p[1] << 8; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: zlib-unzip ARCHIVE\n", stderr);
        return 64;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> zip;
    unsigned char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;) zip.insert(zip.end(), chunk, chunk + got);
    fclose(f);

    static unsigned char out[65536];
    size_t at = 0, entries = 0, bad = 0;
    while (at + 30 <= zip.size() && Le32(&zip[at]) == 0x04034b50) {
        const unsigned char* h = &zip[at];
        const unsigned method = Le16(h + 8);
        const uint32_t crc = Le32(h + 14), size = Le32(h + 18);
        const size_t data = at + 30 + Le16(h + 26) + Le16(h + 28);
        if (data + size > zip.size() || (method != 0 && method != 8)) return 2;
        uint32_t c = crc32(0, nullptr, 0);
        if (method == 0) {
            c = crc32(c, &zip[data], size);
        } else {
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = &zip[data];
            z.avail_in = size;
            int r;
            do {
                z.next_out = out;
                z.avail_out = sizeof out;
                r = inflate(&z, Z_NO_FLUSH);
                c = crc32(c, out, unsigned(sizeof out - z.avail_out));
            } while (r == Z_OK);
            inflateEnd(&z);
            if (r != Z_STREAM_END) ++bad;
        }
        if (c != crc) ++bad;
        ++entries;
        at = data + size;
    }
    printf("%zu entries, %zu bad\n", entries, bad);
    return bad ? 1 : 0;
}
