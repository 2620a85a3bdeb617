// The test ZIP writer (see zip_builder.h).
#include "tests/support/zip_builder.h"

#include "tests/support/data.h"
#include "tests/support/zlib_oracle.h"

static void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

static void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

std::string EncryptTraditional(const std::string& password, const std::string& data, uint8_t checkByte, uint32_t seed) {
    uint32_t k0 = 305419896u, k1 = 591751049u, k2 = 878082192u;
    auto crcStep = [](uint32_t v, uint8_t b) {
        v ^= b;
        for (int i = 0; i < 8; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        return v;
    };
    auto update = [&](uint8_t p) {
        k0 = crcStep(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, uint8_t(k1 >> 24));
    };
    for (char c : password) update(uint8_t(c));
    std::string plain = RandomBytes(11, seed);
    plain += char(checkByte);
    plain += data;
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        const uint16_t t = uint16_t(k2 | 2);
        const uint8_t key = uint8_t((uint32_t(t) * (t ^ 1)) >> 8);
        out[i] = char(uint8_t(plain[i]) ^ key);
        update(uint8_t(plain[i]));
    }
    return out;
}

static void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

std::string DataDescriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool signature, bool wide) {
    std::string d;
    if (signature) Put32(d, 0x08074b50);
    Put32(d, crc);
    if (wide) {
        Put64(d, compressed);
        Put64(d, uncompressed);
    } else {
        Put32(d, uint32_t(compressed));
        Put32(d, uint32_t(uncompressed));
    }
    return d;
}

std::string BuildZip(const std::vector<ZipTestEntry>& entries, const ZipLayout& layout,
                     std::vector<uint32_t>* dataOffsets) {
    std::string zip = layout.prefix;
    if (dataOffsets) dataOffsets->clear();
    std::string central;
    for (const ZipTestEntry& e : entries) {
        const uint32_t offset = uint32_t(zip.size());
        std::string body = e.useRaw ? e.rawData : e.method == 8 ? RawDeflate(e.data, e.level) : e.data;
        const uint32_t crc = e.overrideCrc ? e.crc : ZlibCrc(e.data);
        uint16_t flags = e.flags;
        if (e.descriptor) flags |= 8;
        if (e.encrypt) {
            flags |= 1;
            const uint8_t check = e.descriptor ? uint8_t(e.dosTime >> 8) : uint8_t(crc >> 24);
            body = EncryptTraditional(e.password, body, check, uint32_t(offset + 7));
        }
        const uint32_t compressed = e.overrideCompressedSize ? e.compressedSize : uint32_t(body.size());
        const uint32_t uncompressed = e.overrideUncompressedSize ? e.uncompressedSize : uint32_t(e.data.size());
        const bool zeroHeader = e.descriptor && e.zeroSizesInHeader;
        std::string extra = e.extra;
        if (e.zip64) {
            Put16(extra, 1);
            Put16(extra, 16);
            Put64(extra, e.overrideZip64Sizes ? e.zip64Uncompressed : zeroHeader ? 0 : uncompressed);
            Put64(extra, e.overrideZip64Sizes ? e.zip64Compressed : zeroHeader ? 0 : compressed);
        }
        std::string local;
        Put32(local, 0x04034b50);
        Put16(local, 20);
        Put16(local, flags);
        Put16(local, uint32_t(e.method));
        Put16(local, e.dosTime);
        Put16(local, e.dosDate);
        Put32(local, zeroHeader ? 0 : crc);
        Put32(local, e.zip64 ? 0xFFFFFFFFu : zeroHeader ? 0 : compressed);
        Put32(local, e.zip64 ? 0xFFFFFFFFu : zeroHeader ? 0 : uncompressed);
        Put16(local, uint32_t(e.name.size()));
        Put16(local, uint32_t(extra.size()));
        zip += local + e.name + extra;
        if (dataOffsets) dataOffsets->push_back(uint32_t(zip.size()));
        zip += body;
        if (e.useRawDescriptor)
            zip += e.rawDescriptor;
        else if (e.descriptor)
            zip += DataDescriptor(crc, compressed, uncompressed, e.descriptorSignature, e.zip64);
        zip += layout.between;

        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, flags);
        Put16(central, uint32_t(e.method));
        Put16(central, e.dosTime);
        Put16(central, e.dosDate);
        Put32(central, crc);
        Put32(central, compressed);
        Put32(central, uncompressed);
        const std::string& centralName = e.useCentralName ? e.centralName : e.name;
        Put16(central, uint32_t(centralName.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += centralName;
    }
    const uint32_t centralOffset = uint32_t(zip.size());
    if (layout.centralDirectory) zip += central;
    const uint32_t listed = layout.endRecordEntries >= 0 ? uint32_t(layout.endRecordEntries) : uint32_t(entries.size());
    if (layout.zip64End) {
        const uint32_t recordOffset = uint32_t(zip.size());
        Put32(zip, 0x06064b50);
        Put64(zip, 44);
        Put16(zip, 45);
        Put16(zip, 45);
        Put32(zip, 0);
        Put32(zip, 0);
        Put64(zip, listed);
        Put64(zip, listed);
        Put64(zip, central.size());
        Put64(zip, centralOffset);
        Put32(zip, 0x07064b50);
        Put32(zip, 0);
        Put64(zip, recordOffset);
        Put32(zip, 1);
    }
    if (layout.endRecord) {
        Put32(zip, 0x06054b50);
        Put16(zip, 0);
        Put16(zip, 0);
        Put16(zip, layout.zip64End ? 0xFFFF : listed);
        Put16(zip, layout.zip64End ? 0xFFFF : listed);
        Put32(zip, uint32_t(central.size()));
        Put32(zip, centralOffset);
        Put16(zip, uint32_t(layout.comment.size()));
        zip += layout.comment;
    }
    zip += layout.trailer;
    return zip;
}

ZipTestEntry Stored(const std::string& name, const std::string& data) {
    ZipTestEntry e;
    e.name = name;
    e.data = data;
    return e;
}

ZipTestEntry Deflated(const std::string& name, const std::string& data) {
    ZipTestEntry e = Stored(name, data);
    e.method = 8;
    return e;
}
