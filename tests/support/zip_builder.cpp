// The test ZIP writer (see zip_builder.h).
#include "tests/support/zip_builder.h"

#include "tests/support/data.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/zip_format.h"

// Appends `size` bytes to `s` and returns a cursor at the first of them.
static LeCursor Append(std::string& s, size_t size) {
    // The cursor points into the string's own buffer, so it holds only until the string grows
    // again. Callers finish the Puts of one record before they append anything more to the same
    // string.
    const size_t at = s.size();
    s.resize(at + size);
    return LeCursor{reinterpret_cast<uint8_t*>(&s[at])};
}

// The password stirs the three keys first; then 11 random bytes, the check byte and the data are
// encrypted as one run. The result is therefore 12 bytes longer than the data: 5 bytes become 17.
std::string EncryptTraditional(const std::string& password, const std::string& data, uint8_t checkByte, uint32_t seed) {
    uint32_t k0 = 305419896u, k1 = 591751049u, k2 = 878082192u;
    // One byte of the reflected CRC-32, bit by bit, without the inversions that a complete CRC has
    // at its start and end.
    auto crcStep = [](uint32_t v, uint8_t b) {
        v ^= b;
        for (int i = 0; i < 8; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        return v;
    };
    // The order matters: k1 takes the low byte of the new k0, and k2 the top byte of the new k1.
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
        // The cast keeps the product unsigned: 65535 * 65534 does not fit in a signed 32-bit int.
        const uint8_t key = uint8_t((uint32_t(t) * (t ^ 1)) >> 8);
        out[i] = char(uint8_t(plain[i]) ^ key);
        // The keys advance on the plain byte, not the encrypted one. A reader has to decrypt a
        // byte before it can take the same step.
        update(uint8_t(plain[i]));
    }
    return out;
}

// After the signature come 12 bytes, or 20 when wide. Without `wide` the sizes are cut to their
// low 32 bits.
std::string DataDescriptor(uint32_t crc, uint64_t compressed, uint64_t uncompressed, bool signature, bool wide) {
    std::string d;
    if (signature) Append(d, SIGNATURE_SIZE).Put32(SIG_DESCRIPTOR);
    LeCursor c = Append(d, wide ? DESCRIPTOR_ZIP64_SIZE : DESCRIPTOR_SIZE);
    c.Put32(crc);
    if (wide) {
        c.Put64(compressed);
        c.Put64(uncompressed);
    } else {
        c.Put32(uint32_t(compressed));
        c.Put32(uint32_t(uncompressed));
    }
    return d;
}

// Local records go straight into the archive while the central headers collect in a string of
// their own, which is added after the last entry. The end records come last because they state the
// directory's place and size.
std::string BuildZip(const std::vector<ZipTestEntry>& entries, const ZipLayout& layout,
                     std::vector<uint32_t>* dataOffsets) {
    std::string zip = layout.prefix;
    if (dataOffsets) dataOffsets->clear();
    std::string central;
    for (const ZipTestEntry& e : entries) {
        // Counted from the first byte of the output, prefix included, so the stated offsets stay
        // true behind a prefix.
        const uint32_t offset = uint32_t(zip.size());
        std::string body = e.rawData ? *e.rawData : e.method == METHOD_DEFLATED ? RawDeflate(e.data, e.level) : e.data;
        // Taken from the plain data even when rawData replaces the body. A test whose rawData
        // decodes to something else sets `crc` itself.
        const uint32_t crc = e.crc ? *e.crc : ZlibCrc(e.data);
        uint16_t flags = e.flags;
        if (e.descriptor) flags |= FLAG_DESCRIPTOR;
        if (e.encrypt) {
            flags |= FLAG_ENCRYPTED;
            // A writer that streams does not know the CRC when it encrypts, so the scheme checks
            // the time's high byte instead: 0x60 for the default 0x6000.
            const uint8_t check = e.descriptor ? uint8_t(e.dosTime >> 8) : uint8_t(crc >> 24);
            body = EncryptTraditional(e.password, body, check, uint32_t(offset + 7));
        }
        // Measured after encryption, so it includes the 12 bytes in front of the data.
        const uint32_t compressed = e.compressedSize ? *e.compressedSize : uint32_t(body.size());
        const uint32_t uncompressed = e.uncompressedSize ? *e.uncompressedSize : uint32_t(e.data.size());
        const bool zeroHeader = e.descriptor && e.zeroSizesInHeader;
        std::string extra = e.extra;
        if (e.zip64) {
            LeCursor x = Append(extra, EXTRA_BLOCK_HEADER_SIZE + 16);
            x.Put16(EXTRA_ZIP64);
            x.Put16(16);
            // The extra block gives the uncompressed size first; the local header below has the
            // two the other way round.
            x.Put64(e.zip64Uncompressed ? *e.zip64Uncompressed : zeroHeader ? 0 : uncompressed);
            x.Put64(e.zip64Compressed ? *e.zip64Compressed : zeroHeader ? 0 : compressed);
        }
        LeCursor local = Append(zip, LOCAL_HEADER_SIZE);
        local.Put32(SIG_LOCAL);
        local.Put16(20);
        local.Put16(flags);
        local.Put16(uint32_t(e.method));
        local.Put16(e.dosTime);
        local.Put16(e.dosDate);
        // localCrc wins over the zeroing, so the local header can disagree with the central one in
        // any layout.
        local.Put32(e.localCrc ? *e.localCrc : zeroHeader || (e.descriptor && e.zeroCrcInHeader) ? 0 : crc);
        local.Put32(e.zip64 ? SIZE_IN_ZIP64 : zeroHeader ? 0 : compressed);
        local.Put32(e.zip64 ? SIZE_IN_ZIP64 : zeroHeader ? 0 : uncompressed);
        local.Put16(uint32_t(e.name.size()));
        local.Put16(uint32_t(extra.size()));
        zip += e.name + extra;
        // For an encrypted entry this is the start of the 12-byte encryption header.
        if (dataOffsets) dataOffsets->push_back(uint32_t(zip.size()));
        zip += body;
        // Written even when `descriptor` is off, in which case it does not set flag bit 3.
        if (e.rawDescriptor)
            zip += *e.rawDescriptor;
        else if (e.descriptor)
            zip += DataDescriptor(crc, compressed, uncompressed, e.descriptorSignature, e.zip64);
        zip += layout.between;

        LeCursor c = Append(central, CENTRAL_HEADER_SIZE);
        c.Put32(SIG_CENTRAL);
        c.Put16(20);
        c.Put16(20);
        c.Put16(flags);
        c.Put16(uint32_t(e.method));
        c.Put16(e.dosTime);
        c.Put16(e.dosDate);
        // The central header states the CRC and the 32-bit sizes even where the local header has
        // zeros or ZIP64 markers.
        c.Put32(crc);
        c.Put32(compressed);
        c.Put32(uncompressed);
        const std::string& centralName = e.centralName ? *e.centralName : e.name;
        c.Put16(uint32_t(centralName.size()));
        c.Put16(0);  // extra field
        c.Put16(0);  // comment
        c.Put16(0);  // disk
        c.Put16(0);  // internal attributes
        c.Put32(0);  // external attributes
        c.Put32(offset);
        central += centralName;
    }
    // The end records give this offset and the directory's size even when the directory itself is
    // left out.
    const uint32_t centralOffset = uint32_t(zip.size());
    if (layout.centralDirectory) zip += central;
    const uint32_t listed = layout.endRecordEntries >= 0 ? uint32_t(layout.endRecordEntries) : uint32_t(entries.size());
    if (layout.zip64End) {
        const uint32_t recordOffset = uint32_t(zip.size());
        LeCursor z = Append(zip, ZIP64_END_SIZE);
        z.Put32(SIG_ZIP64_END);
        // The length field counts only the bytes that follow it.
        z.Put64(ZIP64_END_SIZE - ZIP64_END_LENGTH_BASE);
        z.Put16(45);
        z.Put16(45);
        z.Put32(0);
        z.Put32(0);
        z.Put64(listed);
        z.Put64(listed);
        z.Put64(central.size());
        z.Put64(centralOffset);
        LeCursor l = Append(zip, ZIP64_LOCATOR_SIZE);
        l.Put32(SIG_ZIP64_LOCATOR);
        l.Put32(0);
        l.Put64(recordOffset);
        l.Put32(1);
    }
    if (layout.endRecord) {
        LeCursor c = Append(zip, END_RECORD_SIZE);
        c.Put32(SIG_END);
        c.Put16(0);
        c.Put16(0);
        // Only the counts become markers; the size and offset below stay real.
        c.Put16(layout.zip64End ? ZIP64_COUNT_MARKER : listed);
        c.Put16(layout.zip64End ? ZIP64_COUNT_MARKER : listed);
        c.Put32(uint32_t(central.size()));
        c.Put32(centralOffset);
        c.Put16(uint32_t(layout.comment.size()));
        zip += layout.comment;
    }
    // Not counted in the comment's length, so a reader finds these bytes beyond the stated end.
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
    e.method = METHOD_DEFLATED;
    return e;
}
