// The payload archive: see payload_writer.h.
#include "tools/payload_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/dos_time.h"
#include "tools/setup_image.h"
#include "unzip/zip_format.h"

namespace {

constexpr int STRONGEST_LEVEL = 12;
// Zopfli's passes over a file: its own default. On the benchmark's product
// 5 passes took 12 % less time for 0.025 % more bytes, 3 passes 0.06 %.
constexpr int ZOPFLI_ITERATIONS = 15;
// Encrypted, and a signed data descriptor behind the data (the sizes and
// CRC-32 are in the local header as well): the layout the setup has always
// been given, which a reader may take either way. Deflated entries say they
// were deflated at the strongest setting.
constexpr uint16_t FLAGS = FLAG_ENCRYPTED | FLAG_DESCRIPTOR;

// Files up to this size are read whole and compressed in memory (libdeflate
// works on whole buffers): their bytes are what they have always been.
// Larger files are streamed, so that memory stays bounded whatever a file's
// size: read in blocks, deflated by zlib at its strongest level into a
// temporary file, then encrypted block by block into the archive. zlib's
// stream for the same input is the same whatever the blocks it is fed in.
constexpr uint64_t STREAM_ABOVE = 8u << 20;
constexpr size_t STREAM_BLOCK = 1u << 20;

// The local and the central header share a run of fields, from the version
// needed to the extra field's length.
static_assert(LOCAL_HEADER_SIZE - LOCAL_VERSION_NEEDED == CENTRAL_COMMENT_LENGTH - CENTRAL_VERSION_NEEDED,
              "the fields both headers carry");

// One file made ready for its record: read, its CRC-32 taken, compressed.
struct Packed {
    bool ready = false;
    std::string why;   // not empty: this file failed, and the archive with it
    std::string body;  // the entry's data, not yet encrypted (a file read whole)
    // A streamed file's data: the temporary file of its deflated stream, or
    // (stored) -1 and the product file itself, bodySize bytes either way.
    bool streamed = false;
    int bodyFile = -1;
    uint64_t bodySize = 0;
    uint16_t method = METHOD_DEFLATED;
    uint32_t crc = 0;
    uint64_t size = 0;
};

void Append(std::string& out, const uint8_t* bytes, size_t size) {
    out.append(reinterpret_cast<const char*>(bytes), size);
}

// The traditional PKWARE cipher: three keys stirred by each plain byte.
struct Cipher {
    uint32_t key[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    static uint32_t CrcByte(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void Update(uint8_t plain) {
        key[0] = CrcByte(key[0], plain);
        key[1] = (key[1] + (key[0] & 0xFF)) * 134775813u + 1;
        key[2] = CrcByte(key[2], uint8_t(key[1] >> 24));
    }
    uint8_t Encrypt(uint8_t plain) {
        const uint32_t t = key[2] | 2;
        const uint8_t c = uint8_t(plain ^ ((t * (t ^ 1)) >> 8));
        Update(plain);
        return c;
    }
};

DosTime ToDos(time_t when) {
    struct tm t;
    localtime_r(&when, &t);
    return ToDosFields(t);
}

bool ReadAll(const std::string& path, std::string* data, std::string* why) {
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    data->clear();
    char buffer[1 << 16];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) data->append(buffer, size_t(n));
    const int readErrno = errno;
    close(in);
    if (n < 0) {
        *why = "cannot read " + path + ": " + std::strerror(readErrno);
        return false;
    }
    return true;
}

bool WriteAll(int out, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = write(out, bytes.data() + done, bytes.size() - done);
        if (w < 0) return false;
        done += size_t(w);
    }
    return true;
}

// The encryption header's first 11 bytes must differ between entries and
// archives and be the same for the same input, so that a package built
// twice is the same file. They are the start of a SHA-256 digest of the
// password, the name and the data's CRC and size, under a label of their
// own: no function of the password an attacker could undo or combine with
// the cipher's known-plaintext weakness (a CRC of it would be linear in its
// bits). The lengths go first, so that no two inputs run together.
void HeaderSeed(uint8_t seed[ENCRYPTION_HEADER_SIZE - 1], const std::string& password, const std::string& name,
                uint32_t crc, size_t size) {
    static const char LABEL[] = "Tovrin payload encryption header 1";
    uint8_t numbers[20];
    LeCursor n{numbers};
    n.Put32(uint32_t(password.size()));
    n.Put32(uint32_t(name.size()));
    n.Put32(crc);
    n.Put64(size);
    std::string material(LABEL, sizeof LABEL);  // with its NUL
    Append(material, numbers, sizeof numbers);
    material += password;
    material += name;
    uint8_t digest[SHA256_SIZE];
    Sha256(material, digest);
    std::memcpy(seed, digest, ENCRYPTION_HEADER_SIZE - 1);
}

// The smallest form of data: libdeflate's strongest level, or (with best)
// zopfli's stream when that is smaller, or the data itself (stored) when no
// stream is smaller than it. The file and its streams are held in memory.
bool Compress(const std::string& data, bool best, libdeflate_compressor* compressor, Packed* packed) {
    packed->method = METHOD_STORED;
    if (data.empty()) return true;
    std::string deflated(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
    const size_t size =
        libdeflate_deflate_compress(compressor, data.data(), data.size(), &deflated[0], deflated.size());
    if (size == 0) return false;
    deflated.resize(size);
    if (best) {
        ZopfliOptions options;
        ZopfliInitOptions(&options);
        options.numiterations = ZOPFLI_ITERATIONS;
        unsigned char* out = nullptr;
        size_t outSize = 0;
        ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), &out, &outSize);
        if (!out) return false;
        if (outSize < deflated.size()) deflated.assign(reinterpret_cast<const char*>(out), outSize);
        std::free(out);
    }
    if (deflated.size() < data.size()) {
        packed->method = METHOD_DEFLATED;
        packed->body.swap(deflated);
    } else {
        packed->body = data;
    }
    return true;
}

// An unnamed temporary file in $TMPDIR (or /tmp), gone when closed.
int TemporaryFile(std::string* why) {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent && *parent ? parent : "/tmp") + "/tvpack-stream-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int file = mkstemp(name.data());
    if (file < 0) {
        *why = "cannot make a temporary file in " + pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno);
        return -1;
    }
    unlink(name.data());
    return file;
}

// A large file in one pass of blocks: its CRC-32 and size, and zlib's
// strongest raw deflate stream into a temporary file; stored (the file
// itself, read again when written) when the stream is not smaller.
bool StreamCompress(const std::string& path, Packed* packed) {
    const int in = open(path.c_str(), O_RDONLY);
    if (in < 0) {
        packed->why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const int out = TemporaryFile(&packed->why);
    z_stream z = {};
    if (out < 0 || deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (out >= 0) close(out);
        close(in);
        if (packed->why.empty()) packed->why = "out of memory";
        return false;
    }
    std::vector<uint8_t> input(STREAM_BLOCK), output(STREAM_BLOCK);
    uint32_t crc = 0;
    uint64_t size = 0, deflated = 0;
    bool ok = true;
    for (int flush = Z_NO_FLUSH; ok && flush != Z_FINISH;) {
        const ssize_t n = read(in, input.data(), input.size());
        if (n < 0) {
            packed->why = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        crc = libdeflate_crc32(crc, input.data(), size_t(n));
        size += uint64_t(n);
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = input.data();
        z.avail_in = unsigned(n);
        do {
            z.next_out = output.data();
            z.avail_out = unsigned(output.size());
            deflate(&z, flush);
            const size_t have = output.size() - z.avail_out;
            if (!WriteAll(out, std::string(reinterpret_cast<const char*>(output.data()), have))) {
                packed->why = std::string("cannot write a temporary file: ") + std::strerror(errno);
                ok = false;
            }
            deflated += have;
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    close(in);
    packed->streamed = true;
    packed->crc = crc;
    packed->size = size;
    if (ok && deflated < size) {
        packed->method = METHOD_DEFLATED;
        packed->bodyFile = out;
        packed->bodySize = deflated;
    } else {
        close(out);
        packed->method = METHOD_STORED;
        packed->bodySize = size;
    }
    return ok;
}

// Files are compressed side by side and written in their order: each worker
// takes the next file, at most a few files ahead of the writer, so that
// memory holds only those in flight.
struct Workers {
    const std::vector<PayloadFile>* files;
    bool best;
    size_t ahead;  // files a worker may start beyond the one the writer waits for
    std::mutex lock;
    std::condition_variable changed;
    size_t claimed = 0, written = 0;
    bool stop = false;
    std::vector<Packed> slots;
};

void Work(Workers* w) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(STRONGEST_LEVEL);
    std::string data;
    for (;;) {
        size_t n;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            w->changed.wait(hold, [w] { return w->stop || w->claimed < w->written + w->ahead; });
            if (w->stop || w->claimed == w->files->size()) break;
            n = w->claimed++;
        }
        const PayloadFile& file = (*w->files)[n];
        Packed packed;
        struct stat info;
        if (!compressor) {
            packed.why = "out of memory";
        } else if (stat(file.path.c_str(), &info) == 0 && uint64_t(info.st_size) > STREAM_ABOVE) {
            StreamCompress(file.path, &packed);
        } else if (ReadAll(file.path, &data, &packed.why)) {
            packed.crc = libdeflate_crc32(0, data.data(), data.size());
            packed.size = data.size();
            if (!Compress(data, w->best, compressor, &packed)) packed.why = "cannot compress " + file.path;
        }
        packed.ready = true;
        std::lock_guard<std::mutex> hold(w->lock);
        w->slots[n] = std::move(packed);
        w->changed.notify_all();
    }
    libdeflate_free_compressor(compressor);
}

// The record's headers, then a streamed file's body encrypted block by
// block: from its temporary file (deflated, closed here) or from the product
// file again (stored). "" when done.
std::string WriteStreamedBody(int out, const std::string& headers, Packed& packed, const std::string& path,
                              Cipher& cipher) {
    if (!WriteAll(out, headers)) return std::string("cannot write the payload: ") + std::strerror(errno);
    int in = packed.bodyFile;
    packed.bodyFile = -1;
    if (in >= 0 ? lseek(in, 0, SEEK_SET) != 0 : (in = open(path.c_str(), O_RDONLY)) < 0) {
        if (in >= 0) close(in);
        return "cannot read " + path + " again: " + std::strerror(errno);
    }
    std::string block(STREAM_BLOCK, '\0');
    uint64_t left = packed.bodySize;
    std::string why;
    while (left && why.empty()) {
        const ssize_t n = read(in, &block[0], size_t(std::min<uint64_t>(left, block.size())));
        if (n <= 0) {
            why = "cannot read " + path + " again" + (n < 0 ? std::string(": ") + std::strerror(errno) : ": it shrank");
            break;
        }
        std::string chunk = block.substr(0, size_t(n));
        for (char& c : chunk) c = char(cipher.Encrypt(uint8_t(c)));
        if (!WriteAll(out, chunk)) why = std::string("cannot write the payload: ") + std::strerror(errno);
        left -= uint64_t(n);
    }
    close(in);
    return why;
}

}  // namespace

std::string WritePayloadArchive(const std::string& path, const std::vector<PayloadFile>& files,
                                const std::string& password, const PayloadOptions& options,
                                PayloadProgressFn progress, void* state) {
    if (files.size() > 0xFFFF) return "more than 65,535 files";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) return "cannot create " + path + ": " + std::strerror(errno);
    const unsigned jobs = options.jobs ? options.jobs : 1;
    Workers workers;
    workers.files = &files;
    workers.best = options.best;
    workers.ahead = 2 * size_t(jobs);
    workers.slots.resize(files.size());
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(Work, &workers);

    std::string why, directory;
    uint64_t offset = 0;
    unsigned long long done = 0;
    for (size_t n = 0; n < files.size(); ++n) {
        const PayloadFile& file = files[n];
        Packed packed;
        {
            std::unique_lock<std::mutex> hold(workers.lock);
            workers.changed.wait(hold, [&] { return workers.slots[n].ready; });
            packed = std::move(workers.slots[n]);
            workers.slots[n].bodyFile = -1;  // the stream's file is the writer's now
            workers.written = n + 1;
            workers.changed.notify_all();
        }
        if (!packed.why.empty()) {
            why = packed.why;
            break;
        }
        const uint32_t crc = packed.crc;
        const uint64_t bodySize = packed.streamed ? packed.bodySize : uint64_t(packed.body.size());
        const uint64_t stored = bodySize + ENCRYPTION_HEADER_SIZE;
        if (packed.size > 0xFFFFFFFFu || stored > 0xFFFFFFFFu || offset > 0xFFFFFFFFu) {
            why = "the product is too large for an archive without ZIP64 (at " + file.path + ")";
            if (packed.bodyFile >= 0) close(packed.bodyFile);
            break;
        }
        const uint16_t flags = FLAGS | (packed.method == METHOD_DEFLATED ? FLAG_DEFLATE_MAXIMUM : 0);

        Cipher cipher;
        for (char c : password) cipher.Update(uint8_t(c));
        uint8_t header[ENCRYPTION_HEADER_SIZE];
        HeaderSeed(header, password, file.storedName, crc, size_t(packed.size));
        std::string record;
        const DosTime when = ToDos(file.mtime);
        // The check byte readers compare: with a descriptor, the time's high byte.
        header[ENCRYPTION_HEADER_SIZE - 1] = uint8_t(when.time >> 8);
        auto shared = [&](LeCursor& c) {
            c.Put16(VERSION_NEEDED_DEFLATE);
            c.Put16(flags);
            c.Put16(packed.method);
            c.Put16(when.time);
            c.Put16(when.date);
            c.Put32(crc);
            c.Put32(uint32_t(stored));
            c.Put32(uint32_t(packed.size));
            c.Put16(uint32_t(file.storedName.size()));
            c.Put16(0);  // no extra field
        };
        uint8_t local[LOCAL_HEADER_SIZE];
        LeCursor l{local};
        l.Put32(SIG_LOCAL);
        shared(l);
        Append(record, local, sizeof local);
        record += file.storedName;
        for (uint8_t b : header) record += char(cipher.Encrypt(b));
        for (char& c : packed.body) c = char(cipher.Encrypt(uint8_t(c)));
        record += packed.body;
        uint64_t recordSize = 0;
        if (packed.streamed) {
            // The headers first, then the body block by block.
            const std::string streamWhy = WriteStreamedBody(out, record, packed, file.path, cipher);
            recordSize = record.size() + packed.bodySize;
            record.clear();
            if (!streamWhy.empty()) {
                why = streamWhy;
                break;
            }
        }
        uint8_t descriptor[SIGNED_DESCRIPTOR_SIZE];
        LeCursor d{descriptor};
        d.Put32(SIG_DESCRIPTOR);
        d.Put32(crc);
        d.Put32(uint32_t(stored));
        d.Put32(uint32_t(packed.size));
        Append(record, descriptor, sizeof descriptor);
        recordSize += record.size();
        if (!WriteAll(out, record)) {
            why = "cannot write " + path + ": " + std::strerror(errno);
            break;
        }

        uint8_t central[CENTRAL_HEADER_SIZE];
        LeCursor c{central};
        c.Put32(SIG_CENTRAL);
        c.Put16(VERSION_NEEDED_DEFLATE);  // made by: MS-DOS, 2.0
        shared(c);
        c.Put16(0);  // comment
        c.Put16(0);  // disk
        c.Put16(0);  // internal attributes
        c.Put32(0);  // external attributes
        c.Put32(uint32_t(offset));
        Append(directory, central, sizeof central);
        directory += file.storedName;
        offset += recordSize;
        done += packed.size;
        if (progress) progress(done, state);
    }
    {
        std::lock_guard<std::mutex> hold(workers.lock);
        workers.stop = true;
        workers.changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    for (Packed& left : workers.slots)
        if (left.bodyFile >= 0) close(left.bodyFile);  // streams never written after a failure
    if (why.empty()) {
        if (offset > 0xFFFFFFFFu) {
            why = "the product is too large for an archive without ZIP64";
        } else {
            uint8_t end[END_RECORD_SIZE];
            LeCursor e{end};
            e.Put32(SIG_END);
            e.Put16(0);  // this disk
            e.Put16(0);  // the directory's disk
            e.Put16(uint32_t(files.size()));
            e.Put16(uint32_t(files.size()));
            e.Put32(uint32_t(directory.size()));
            e.Put32(uint32_t(offset));
            e.Put16(0);  // no comment
            Append(directory, end, sizeof end);
            if (!WriteAll(out, directory)) why = "cannot write " + path + ": " + std::strerror(errno);
        }
    }
    if (close(out) != 0 && why.empty()) why = "cannot write " + path + ": " + std::strerror(errno);
    return why;
}
