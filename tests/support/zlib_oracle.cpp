// zlib as a black box (see zlib_oracle.h).
#include "tests/support/zlib_oracle.h"

#include <zlib.h>

#include <algorithm>

// Gives the tests zlib's own answer for bare DEFLATE data and CRC-32 values. Negative window bits
// select streams without zlib's header and trailer. RawDeflate compresses in a single call and so
// needs room for the whole result at once, while the other stream helpers loop over a 64 KiB chunk
// until zlib has nothing more to give.
std::string RawDeflate(const std::string& data, int level, int strategy, int windowBits, int memLevel) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy);
    // deflateBound has to follow deflateInit2, since the bound depends on the stream's settings.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// `levels` must not be empty and `step` must be above 0, or the loop would not advance. With 250
// bytes, step 100 and levels {0, 9}, the slices are 100 bytes at level 0, 100 at 9 and 50 at 0.
std::string RawDeflateMixed(const std::string& data, const std::vector<int>& levels, size_t step) {
    z_stream z{};
    deflateInit2(&z, levels[0], Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string chunk(1 << 16, '\0');
    size_t offset = 0;
    size_t turn = 0;
    for (;;) {
        const size_t n = std::min(step, data.size() - offset);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
        z.avail_in = uInt(n);
        offset += n;
        const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled chunk may mean that more output is waiting, so deflate runs again
        // until it leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
            z.avail_out = uInt(chunk.size());
            deflate(&z, flush);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) break;
        ++turn;
        // deflateParams flushes the current block before switching.
        int r;
        // Z_BUF_ERROR means that the flush did not fit into the chunk; the same switch is then
        // repeated with an empty one.
        do {
            z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
            z.avail_out = uInt(chunk.size());
            r = deflateParams(&z, levels[turn % levels.size()], Z_DEFAULT_STRATEGY);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (r == Z_BUF_ERROR);
    }
    deflateEnd(&z);
    return out;
}

// A stream that is cut off or damaged ends the loop with a code other than Z_STREAM_END: `ok` is
// false and the bytes decoded so far are returned.
std::string RawInflateOracle(const std::string& stream, bool* ok) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out;
    std::string chunk(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    int r;
    do {
        z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
        z.avail_out = uInt(chunk.size());
        r = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (r == Z_OK);
    *ok = r == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

uint32_t ZlibCrc(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

bool ZlibInflatedCrc(const uint8_t* data, size_t size, size_t limit, uint32_t* crc, size_t* used, size_t* produced) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    // Shared by all calls, so two threads must not run this function at once.
    static std::string out(1 << 16, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    uLong c = crc32(0, nullptr, 0);
    int status = Z_OK;
    size_t total = 0;
    // The limit is tested between chunks, so decoding can pass it by up to one chunk; the return
    // value tests it again.
    while (status == Z_OK && total <= limit) {
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        // Hides the parameter of the same name inside the loop; the pointer is used again after
        // it.
        const size_t produced = out.size() - z.avail_out;
        c = crc32(c, reinterpret_cast<const Bytef*>(out.data()), uInt(produced));
        total += produced;
        if (status == Z_OK && produced == 0 && z.avail_in == 0) break;  // cut off
    }
    if (used) *used = size - z.avail_in;
    if (produced) *produced = total;
    inflateEnd(&z);
    *crc = uint32_t(c);
    return status == Z_STREAM_END && total <= limit;
}
