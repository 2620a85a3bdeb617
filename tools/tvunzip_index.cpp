// tvunzip's index of an archive: the local headers front to back, helped by
// the central directory for what the local headers leave out.
#include "tools/tvunzip_index.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "unzip/zip_format.h"

namespace {

// Positioned reads on one open stream. Both methods take absolute file offsets, so callers never
// depend on where the previous read left off. The size member has to be set before the first read,
// because the bounds check uses it.
struct Reader {
    std::ifstream file;
    uint64_t size = 0;

    bool Read(uint64_t at, void* buffer, size_t count) {
        // Comparing count with size - at, after at is known to be within the file, avoids the sum
        // at + count, which could wrap for offsets taken from a damaged header.
        if (at > size || count > size - at) return false;
        // A short read leaves the stream in a failed state, and seekg would then do nothing;
        // clearing first keeps one failure from spoiling later reads.
        file.clear();
        file.seekg(std::streamoff(at));
        file.read(static_cast<char*>(buffer), std::streamsize(count));
        return size_t(file.gcount()) == count;
    }
    bool ReadBytes(uint64_t at, size_t count, std::string* out) {
        // The string has its full length even when the read fails, so only the return value tells
        // whether its bytes came from the file. A count of 0 succeeds without looking at the
        // offset.
        out->assign(count, '\0');
        return count == 0 || Read(at, &(*out)[0], count);
    }
};

// The ZIP64 extra field holds, in this order, only the values whose 32-bit
// field is 0xFFFFFFFF: uncompressed size, compressed size, header offset.
struct Zip64Values {
    bool present = false;
    uint64_t size = 0, packed = 0, offset = 0;
};

// The three 32-bit arguments decide which values are taken from the block. With size32 at
// 0xFFFFFFFF and packed32 at 1000, the first 8 bytes become size, and packed stays 0; callers must
// then keep their own 1000.
Zip64Values ParseZip64(const std::string& extra, uint32_t size32, uint32_t packed32, uint32_t offset32) {
    Zip64Values v;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t at = 0;
    while (at + EXTRA_BLOCK_HEADER_SIZE <= extra.size()) {
        const uint16_t id = Le16(p + at), length = Le16(p + at + 2);
        // A block that claims more bytes than the extra field holds ends the parse, so nothing is
        // read past the string.
        if (at + EXTRA_BLOCK_HEADER_SIZE + length > extra.size()) break;
        if (id == EXTRA_ZIP64) {
            v.present = true;
            const uint8_t* q = p + at + EXTRA_BLOCK_HEADER_SIZE;
            size_t left = length;
            auto take = [&](uint64_t* value) {
                // A block too short for a value leaves that value at 0, although present is
                // already true.
                if (left < 8) return;
                *value = Le64(q);
                q += 8;
                left -= 8;
            };
            if (size32 == SIZE_IN_ZIP64) take(&v.size);
            if (packed32 == SIZE_IN_ZIP64) take(&v.packed);
            if (offset32 == SIZE_IN_ZIP64) take(&v.offset);
            break;
        }
        at += EXTRA_BLOCK_HEADER_SIZE + length;
    }
    return v;
}

// The records are built by position, so the order of these fields must match the initializer in
// ReadCentralDirectory.
struct CentralRecord {
    uint32_t crc;
    uint64_t packed, size;
    bool zip64;
};

// The central directory by local-header offset, shifted by the bytes that
// precede the archive proper (a self-extractor's program) when its recorded
// offsets do not count them.
std::map<uint64_t, CentralRecord> ReadCentralDirectory(Reader& r) {
    // Every early return hands back this map as it stands, empty or partly filled. The caller gets
    // no error and simply finds no record for an offset.
    std::map<uint64_t, CentralRecord> central;
    const uint64_t from = r.size > END_SEARCH_SPAN ? r.size - END_SEARCH_SPAN : 0;
    std::string tail;
    if (r.size < END_RECORD_SIZE || !r.ReadBytes(from, size_t(r.size - from), &tail)) return central;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(tail.data());
    size_t endAt = std::string::npos;
    // Searches backwards from the last place where a whole end record fits, since an archive
    // comment may follow it. With a 22-byte record and a 100-byte tail, i runs from 78 down to 0.
    for (size_t i = tail.size() - END_RECORD_SIZE + 1; i-- > 0;)
        if (Le32(t + i) == SIG_END) {
            endAt = i;
            break;
        }
    if (endAt == std::string::npos) return central;
    const uint8_t* e = t + endAt;
    const uint64_t endPos = from + endAt;
    uint64_t count = Le16(e + END_TOTAL_ENTRIES), dirSize = Le32(e + END_DIRECTORY_SIZE),
             dirOffset = Le32(e + END_DIRECTORY_OFFSET);
    uint64_t dirEnd = endPos;  // where the directory really ends
    uint8_t loc[ZIP64_LOCATOR_SIZE];
    if (endPos >= ZIP64_LOCATOR_SIZE && r.Read(endPos - ZIP64_LOCATOR_SIZE, loc, ZIP64_LOCATOR_SIZE) &&
        Le32(loc) == SIG_ZIP64_LOCATOR) {
        uint8_t z[ZIP64_END_SIZE];
        const uint64_t recorded = Le64(loc + ZIP64_LOCATOR_END_OFFSET);
        // The ZIP64 end record sits right before its locator when nothing
        // was added in between.
        const uint64_t actual = endPos - ZIP64_LOCATOR_SIZE - ZIP64_END_SIZE;
        // The recorded offset is tried first and fails when bytes were put in front of the
        // archive; the computed one covers that case. If the computed one wrapped below zero, it
        // is a huge number that Read refuses.
        for (uint64_t at : {recorded, actual}) {
            if (r.Read(at, z, ZIP64_END_SIZE) && Le32(z) == SIG_ZIP64_END) {
                count = Le64(z + ZIP64_END_TOTAL_ENTRIES);
                dirSize = Le64(z + ZIP64_END_DIRECTORY_SIZE);
                dirOffset = Le64(z + ZIP64_END_DIRECTORY_OFFSET);
                dirEnd = at;
                break;
            }
        }
    }
    if (dirSize > dirEnd) return central;
    // The start is counted back from the directory's end rather than taken from the recorded
    // offset. A 200-byte directory ending at 5200 starts at 5000; if 4000 was recorded, shift is
    // 1000, and an entry recorded at 0 is keyed at 1000. A recorded offset beyond the start gives
    // a shift of 0.
    const uint64_t dirStart = dirEnd - dirSize;
    const uint64_t shift = dirStart - (dirOffset <= dirStart ? dirOffset : dirStart);
    std::string dir;
    if (!r.ReadBytes(dirStart, size_t(dirSize), &dir)) return central;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(dir.data());
    size_t at = 0;
    // The recorded count is only an upper limit: the loop also ends where the bytes run out or no
    // longer carry the central signature.
    for (uint64_t n = 0; n < count && at + CENTRAL_HEADER_SIZE <= dir.size() && Le32(d + at) == SIG_CENTRAL; ++n) {
        const uint8_t* c = d + at;
        const uint16_t nameLength = Le16(c + CENTRAL_NAME_LENGTH), extraLength = Le16(c + CENTRAL_EXTRA_LENGTH),
                       commentLength = Le16(c + CENTRAL_COMMENT_LENGTH);
        const size_t recordSize = CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength;
        if (at + recordSize > dir.size()) break;
        const std::string extra = dir.substr(at + CENTRAL_HEADER_SIZE + nameLength, extraLength);
        const uint32_t packed32 = Le32(c + CENTRAL_COMPRESSED), size32 = Le32(c + CENTRAL_UNCOMPRESSED),
                       offset32 = Le32(c + CENTRAL_LOCAL_OFFSET);
        const Zip64Values z = ParseZip64(extra, size32, packed32, offset32);
        CentralRecord record{Le32(c + CENTRAL_CRC), packed32 == SIZE_IN_ZIP64 && z.present ? z.packed : packed32,
                             size32 == SIZE_IN_ZIP64 && z.present ? z.size : size32, z.present};
        const uint64_t offset = offset32 == SIZE_IN_ZIP64 && z.present ? z.offset : offset32;
        // Keys are real file positions, which lets the walk look up an entry by its own position.
        // A later record with the same offset replaces the earlier one.
        central[offset + shift] = record;
        at += recordSize;
    }
    return central;
}

// The records the index walks by: entries, then the directory that ends them.
bool IsHeaderOrEndSignature(uint32_t sig) { return sig == SIG_LOCAL || sig == SIG_CENTRAL || sig == SIG_END; }

// The next record signature at or after `from`, as the engine searches for
// one after anything it does not recognise; r.size when there is none.
uint64_t NextSignature(Reader& r, uint64_t from) {
    std::string block;
    for (uint64_t at = from; at + SIGNATURE_SIZE <= r.size;) {
        const size_t n = size_t(std::min<uint64_t>(r.size - at, 1 << 16));
        if (!r.ReadBytes(at, n, &block)) return r.size;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(block.data());
        for (size_t i = 0; i + SIGNATURE_SIZE <= n; ++i)
            if (IsHeaderOrEndSignature(Le32(b + i))) return at + i;
        if (n < SIGNATURE_SIZE) break;
        // Blocks overlap by three bytes so that a signature across a boundary is still found.
        // After a 65536-byte block at 0 the next starts at 65533, which catches a signature at
        // 65534.
        at += n - (SIGNATURE_SIZE - 1);
    }
    return r.size;
}

}  // namespace

std::string MethodName(uint16_t method) {
    switch (method) {
    case 0: return "Stored";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 99: return "AES";
    // An unlisted number stays visible in the listing: 1 gives "Method1".
    default: return "Method" + std::to_string(method);
    }
}

// A damaged or cut-off archive still returns true: complete stays false, problem holds the reason,
// and the entries found up to that point are kept.
bool ReadArchiveIndex(const std::string& path, uint64_t startOffset, ArchiveIndex* index) {
    *index = ArchiveIndex{};
    Reader r;
    r.file.open(path, std::ios::binary);
    if (!r.file) return false;
    r.file.seekg(0, std::ios::end);
    const std::streamoff end = r.file.tellg();
    if (end < 0) return false;
    r.size = uint64_t(end);
    index->fileSize = r.size;
    const std::map<uint64_t, CentralRecord> central = ReadCentralDirectory(r);

    uint64_t pos = startOffset;
    for (;;) {
        uint8_t sigBytes[SIGNATURE_SIZE];
        if (!r.Read(pos, sigBytes, SIGNATURE_SIZE)) {
            index->problem = "the archive ends before its end record";
            return true;
        }
        const uint32_t sig = Le32(sigBytes);
        // An archive without entries has no central record, so the end record must stop the walk
        // too.
        if (sig == SIG_CENTRAL || sig == SIG_END) {
            index->complete = true;
            return true;
        }
        if (sig != SIG_LOCAL) {
            // Starting one byte further keeps the search from returning the same spot. When
            // nothing is found pos becomes the file size, and the next read ends the walk with a
            // problem.
            pos = NextSignature(r, pos + 1);
            continue;
        }
        uint8_t h[LOCAL_HEADER_SIZE];
        IndexEntry e;
        e.offset = pos;
        if (!r.Read(pos, h, LOCAL_HEADER_SIZE)) {
            index->problem = "the archive ends inside a local header";
            return true;
        }
        e.flags = Le16(h + LOCAL_FLAGS);
        e.method = Le16(h + LOCAL_METHOD);
        e.dosTime = Le16(h + LOCAL_TIME);
        e.dosDate = Le16(h + LOCAL_DATE);
        e.crc = Le32(h + LOCAL_CRC);
        const uint32_t packed32 = Le32(h + LOCAL_COMPRESSED), size32 = Le32(h + LOCAL_UNCOMPRESSED);
        const uint16_t nameLength = Le16(h + LOCAL_NAME_LENGTH), extraLength = Le16(h + LOCAL_EXTRA_LENGTH);
        std::string extra;
        if (!r.ReadBytes(pos + LOCAL_HEADER_SIZE, nameLength, &e.name) ||
            !r.ReadBytes(pos + LOCAL_HEADER_SIZE + nameLength, extraLength, &extra)) {
            index->problem = "the archive ends inside a local header";
            return true;
        }
        e.encrypted = (e.flags & FLAG_ENCRYPTED) != 0;
        e.streamed = (e.flags & FLAG_DESCRIPTOR) != 0;
        e.folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // The local header has no offset field, so 0 is passed and no offset is taken from the
        // block.
        const Zip64Values z = ParseZip64(extra, size32, packed32, 0);
        e.zip64 = z.present;
        e.packed = packed32 == SIZE_IN_ZIP64 && z.present ? z.packed : packed32;
        e.size = size32 == SIZE_IN_ZIP64 && z.present ? z.size : size32;
        // Saved before the central directory may overwrite size, so both values remain available.
        e.headerSize = e.size;
        const auto found = central.find(pos);
        // A streamed entry whose local header does give a packed size keeps its local values; the
        // central record is used only when that size is 0.
        if (e.streamed && e.packed == 0) {
            if (found == central.end()) {
                // Only decoding would find where the data ends.
                index->problem = "entry " + e.name + " is streamed and has no central directory record";
                // The entry is still listed, with dataEnd left at 0, because the walk cannot step
                // over data of unknown length.
                index->entries.push_back(e);
                return true;
            }
            e.packed = found->second.packed;
            e.size = found->second.size;
            e.crc = found->second.crc;
            // Either header can mark the entry as ZIP64, and this decides the descriptor's width
            // below.
            e.zip64 = e.zip64 || found->second.zip64;
            e.fromCentral = true;
        }
        const uint64_t dataStart = pos + LOCAL_HEADER_SIZE + nameLength + extraLength;
        e.dataEnd = dataStart + e.packed;
        if (e.streamed) {
            // A descriptor: an optional signature, the CRC, then both sizes
            // in 4 bytes each, or 8 when the entry is in ZIP64 form.
            uint8_t d[SIGNATURE_SIZE];
            const bool signature = r.Read(e.dataEnd, d, SIGNATURE_SIZE) && Le32(d) == SIG_DESCRIPTOR;
            // With data ending at 1000 and a signature present, the entry ends at 1016 in the
            // 4-byte form and at 1024 in the ZIP64 form.
            e.dataEnd += (signature ? SIGNATURE_SIZE : 0) + (e.zip64 ? DESCRIPTOR_ZIP64_SIZE : DESCRIPTOR_SIZE);
        }
        // Added before the size check, so an entry whose data is cut off still appears in the
        // index.
        index->entries.push_back(e);
        if (e.dataEnd > r.size) {
            index->problem = "the archive ends inside the data of " + e.name;
            return true;
        }
        pos = e.dataEnd;
        uint8_t next[SIGNATURE_SIZE];
        // If no known record follows, the descriptor's assumed width may not fit, so the search
        // restarts at the end of the packed data, before the descriptor. A failed read here leaves
        // pos alone, and the top of the loop reports it.
        if (r.Read(pos, next, SIGNATURE_SIZE) && !IsHeaderOrEndSignature(Le32(next)))
            pos = NextSignature(r, dataStart + e.packed);
    }
}
