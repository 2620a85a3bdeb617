// The payload archive: see payload_writer.h.
#include "tools/payload_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr int STRONGEST_LEVEL = 12;
constexpr uint16_t VERSION_NEEDED = 20;  // deflate and traditional encryption
// Encrypted, deflated at the strongest setting, and a signed data
// descriptor behind the data (the sizes and CRC-32 are in the local header
// as well): the layout the setup has always been given, which a reader may
// take either way.
constexpr uint16_t FLAGS = 0x0001 | 0x0002 | 0x0008;
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50u;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr size_t ENCRYPTION_HEADER = 12;

void Put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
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

struct DosTime {
    uint16_t time, date;
};

DosTime ToDos(time_t when) {
    struct tm t;
    localtime_r(&when, &t);
    if (t.tm_year < 80) return {0, (1 << 5) | 1};  // before 1980: 1980-01-01 00:00
    return {uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2),
            uint16_t((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday)};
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

// The encryption header's first 11 bytes only need to differ between
// entries and archives; derived from the password, the name and the data's
// CRC and size, they are the same for the same input, so that a package
// built twice is the same file (they are encrypted like the rest).
void HeaderSeed(uint8_t seed[ENCRYPTION_HEADER - 1], const std::string& password, const std::string& name,
                uint32_t crc, size_t size) {
    std::string material = password;
    material += '\0';
    material += name;
    Put32(material, crc);
    Put32(material, uint32_t(size));
    uint32_t state = libdeflate_crc32(0, material.data(), material.size());
    for (size_t i = 0; i < ENCRYPTION_HEADER - 1; ++i) {
        state = libdeflate_crc32(state, material.data(), material.size());
        seed[i] = uint8_t(state >> 13);
    }
}

}  // namespace

std::string WritePayloadArchive(const std::string& path, const std::vector<PayloadFile>& files,
                                const std::string& password, PayloadProgressFn progress, void* state) {
    if (files.size() > 0xFFFF) return "more than 65,535 files";
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(STRONGEST_LEVEL);
    if (!compressor) return "out of memory";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) {
        libdeflate_free_compressor(compressor);
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    std::string why, data, packed, directory;
    uint64_t offset = 0;
    unsigned long long done = 0;
    for (const PayloadFile& file : files) {
        if (!ReadAll(file.path, &data, &why)) break;
        packed.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
        const size_t size =
            libdeflate_deflate_compress(compressor, data.data(), data.size(), &packed[0], packed.size());
        if (size == 0) {
            why = "cannot compress " + file.path;
            break;
        }
        packed.resize(size);
        const uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
        const uint64_t stored = uint64_t(size) + ENCRYPTION_HEADER;
        if (data.size() > 0xFFFFFFFFu || stored > 0xFFFFFFFFu || offset > 0xFFFFFFFFu) {
            why = "the product is too large for an archive without ZIP64 (at " + file.path + ")";
            break;
        }

        Cipher cipher;
        for (char c : password) cipher.Update(uint8_t(c));
        uint8_t header[ENCRYPTION_HEADER];
        HeaderSeed(header, password, file.storedName, crc, data.size());
        std::string record;
        const DosTime when = ToDos(file.mtime);
        // The check byte readers compare: with a descriptor, the time's high byte.
        header[ENCRYPTION_HEADER - 1] = uint8_t(when.time >> 8);
        auto common = [&](std::string& r) {
            Put16(r, VERSION_NEEDED);
            Put16(r, FLAGS);
            Put16(r, METHOD_DEFLATED);
            Put16(r, when.time);
            Put16(r, when.date);
            Put32(r, crc);
            Put32(r, uint32_t(stored));
            Put32(r, uint32_t(data.size()));
            Put16(r, unsigned(file.storedName.size()));
            Put16(r, 0);  // no extra field
        };
        Put32(record, 0x04034b50u);
        common(record);
        record += file.storedName;
        for (uint8_t b : header) record += char(cipher.Encrypt(b));
        for (char& c : packed) c = char(cipher.Encrypt(uint8_t(c)));
        record += packed;
        Put32(record, SIG_DESCRIPTOR);
        Put32(record, crc);
        Put32(record, uint32_t(stored));
        Put32(record, uint32_t(data.size()));
        if (!WriteAll(out, record)) {
            why = "cannot write " + path + ": " + std::strerror(errno);
            break;
        }

        Put32(directory, 0x02014b50u);
        Put16(directory, VERSION_NEEDED);  // made by: MS-DOS, 2.0
        common(directory);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, uint32_t(offset));
        directory += file.storedName;
        offset += record.size();
        done += data.size();
        if (progress) progress(done, state);
    }
    libdeflate_free_compressor(compressor);
    if (why.empty()) {
        if (offset > 0xFFFFFFFFu) {
            why = "the product is too large for an archive without ZIP64";
        } else {
            std::string end;
            Put32(end, 0x06054b50u);
            Put16(end, 0);
            Put16(end, 0);
            Put16(end, unsigned(files.size()));
            Put16(end, unsigned(files.size()));
            Put32(end, uint32_t(directory.size()));
            Put32(end, uint32_t(offset));
            Put16(end, 0);
            if (!WriteAll(out, directory + end)) why = "cannot write " + path + ": " + std::strerror(errno);
        }
    }
    if (close(out) != 0 && why.empty()) why = "cannot write " + path + ": " + std::strerror(errno);
    return why;
}
