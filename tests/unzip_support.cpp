// Test scaffolding for the extraction engine (see unzip_support.h).
#include "tests/unzip_support.h"

#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/session.h"
#include "ui/messages.h"
#include "ui/progress_dialog.h"
#include "unzip/job.h"

// ---- Bits ------------------------------------------------------------------------

void BitWriter::Put(uint32_t value, unsigned bits) {
    // The low bit of value goes first, into the lowest free bit of acc. Between calls count stays
    // at 0 to 7; the eighth bit moves acc into bytes. On an empty writer, Put(5, 3) leaves acc = 5
    // and count = 3.
    for (unsigned i = 0; i < bits; ++i) {
        acc |= uint64_t((value >> i) & 1) << count;
        if (++count == 8) {
            bytes.push_back(char(acc));
            acc = 0;
            count = 0;
        }
    }
}

// Deflate packs Huffman codes from their top bit down, the reverse of Put's order, so the code
// goes out one bit at a time. Code 6 of length 3 is put as 1, 1, 0 and leaves acc = 3.
void BitWriter::PutCode(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Put((code >> i) & 1, 1);
}

// Zero bits fill the open byte: with count at 3, five are added. At a byte boundary nothing is
// added.
void BitWriter::AlignToByte() {
    if (count) Put(0, 8 - count);
}

// Bytes start at the current bit position, so call AlignToByte first where the format wants whole
// bytes, as in a stored block.
void BitWriter::PutBytes(const std::string& data) {
    for (char c : data) Put(uint8_t(c), 8);
}

std::string BitWriter::Finish() {
    AlignToByte();
    return bytes;
}

// The four ranges of deflate's fixed literal/length code. Symbol 65 becomes 0x71 in 8 bits, 144
// becomes 0x190 in 9, and the end-of-block symbol 256 becomes seven zero bits. Symbols above 287
// have no code here and aren't checked for.
void PutFixedLiteral(BitWriter& w, unsigned symbol) {
    if (symbol < 144)
        w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.PutCode(symbol - 256, 7);
    else
        w.PutCode(0xC0 + symbol - 280, 8);
}

// Fixed distance codes are the symbol itself in five bits, top bit first. The caller adds a
// distance's extra bits with Put.
void PutFixedDistance(BitWriter& w, unsigned symbol) { w.PutCode(symbol, 5); }

// ---- zlib ------------------------------------------------------------------------

std::string RawDeflate(const std::string& data, int level, int strategy, int windowBits,
                       int memLevel) {
    z_stream z{};
    // The negated window size asks zlib for a raw stream without its header and checksum, as ZIP
    // entries hold it.
    deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy);
    // deflateBound covers the worst case, so the single Z_FINISH call below has room to end the
    // stream.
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

// Feeds data in pieces of step bytes and moves to the next level between pieces, starting again
// after the last. With 250 bytes, step 100 and two levels, the pieces of 100, 100 and 50 use
// levels[0], levels[1] and levels[0]. levels must not be empty, and step must not be 0 unless data
// is empty, or offset never reaches the end.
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
        // A full chunk may mean that more output is waiting, so deflate is called until it leaves
        // room.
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
        // Z_BUF_ERROR means that the flush ran out of output space; the call is repeated with an
        // emptied chunk until the new level is in force.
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

// Decodes with zlib to give a reference result. ok is true only when the final block's end is
// reached; a cut or damaged stream sets it to false, and the bytes decoded before that are still
// returned. Bytes behind the end are ignored.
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

// ---- Data ------------------------------------------------------------------------

static uint32_t Next(uint32_t& state) {
    // The state wraps at 32 bits. The lowest bits of such a generator repeat after very few steps,
    // so the low eight are dropped.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The same seed gives the same bytes, and a shorter string is the start of a longer one.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (auto& c : s) c = char(Next(seed));
    return s;
}

std::string TextLike(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {"the",   "archive", "entry", "window", "setup",  "of",
                                        "and",   "folder",  "is",    "a",      "Tovrin", "file",
                                        "data",  "to",      "which", "block",  "code",   "in"};
    std::string s;
    while (s.size() < size) {
        // The 18 must match the number of WORDS.
        s += WORDS[Next(seed) % 18];
        s += (Next(seed) % 11 == 0) ? ".\n" : " ";
    }
    // The last word or separator may run past size and is cut here.
    s.resize(size);
    return s;
}

// Builds runs that favour matches reaching back less than their own length: one byte repeated, or
// a unit of 1 to 9 bytes. A unit ABC with a run of 7 gives ABCABCA.
std::string Repetitive(size_t size, uint32_t seed) {
    std::string s;
    while (s.size() < size) {
        const uint32_t kind = Next(seed) % 4;
        const size_t run = 1 + Next(seed) % 700;
        if (kind == 0) {
            s.append(run, char(Next(seed)));
        } else {
            const size_t period = 1 + Next(seed) % 9;
            std::string unit = RandomBytes(period, Next(seed));
            for (size_t i = 0; i < run; ++i) s += unit[i % period];
        }
    }
    s.resize(size);
    return s;
}

// ---- Archives --------------------------------------------------------------------

static void Put16(std::string& s, uint32_t v) {
    // Low byte first, as ZIP stores its numbers; bits above the sixteenth are dropped, so 0x12345
    // is written as 45 23.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

static void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Returns 12 bytes more than data: eleven seeded random bytes and checkByte go in front and are
// encrypted with it. A reader compares the last of the twelve to tell a wrong password early.
std::string EncryptTraditional(const std::string& password, const std::string& data,
                               uint8_t checkByte, uint32_t seed) {
    uint32_t k0 = 305419896u, k1 = 591751049u, k2 = 878082192u;
    auto crcStep = [](uint32_t v, uint8_t b) {
        v ^= b;
        for (int i = 0; i < 8; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        return v;
    };
    // The order matters: k1 takes in the new k0, and k2 the new k1.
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
        // The key byte comes from k2 as it was before this byte is stirred in. The product is
        // taken in 32 unsigned bits, since two 16-bit values would overflow int.
        const uint16_t t = uint16_t(k2 | 2);
        const uint8_t key = uint8_t((uint32_t(t) * (t ^ 1)) >> 8);
        out[i] = char(uint8_t(plain[i]) ^ key);
        // The keys take the plain byte, which a decrypter also has once it has undone the XOR.
        update(uint8_t(plain[i]));
    }
    return out;
}

static void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

// Compressed size comes first here, the reverse of the ZIP64 extra field. The length is 16 bytes
// with a signature and 24 when wide; without the signature, four less.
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

// Local records go straight into zip while the central records gather in a string of their own, to
// be added behind the last entry. The overrides change only what the headers claim, not the body,
// so a test can make the two disagree.
std::string BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipLayout& layout) {
    std::string zip = layout.prefix;
    std::string central;
    for (const ZipEntrySpec& e : entries) {
        // The prefix is counted, so offsets run from the start of the whole file.
        const uint32_t offset = uint32_t(zip.size());
        // rawData wins over method. Without it, a method other than 8 leaves the data as it is,
        // though the headers still carry that method's number.
        std::string body = e.useRaw ? e.rawData : e.method == 8 ? RawDeflate(e.data, e.level) : e.data;
        const uint32_t crc = e.overrideCrc ? e.crc : ZlibCrc(e.data);
        uint16_t flags = e.flags;
        if (e.descriptor) flags |= 8;
        if (e.encrypt) {
            flags |= 1;
            // With a descriptor the check byte is the high byte of the time, otherwise that of the
            // CRC-32: time 0x6000 gives 0x60.
            const uint8_t check = e.descriptor ? uint8_t(e.dosTime >> 8) : uint8_t(crc >> 24);
            body = EncryptTraditional(e.password, body, check, uint32_t(offset + 7));
        }
        // Taken after encryption, so the 12 header bytes count.
        const uint32_t compressed = e.overrideCompressedSize ? e.compressedSize : uint32_t(body.size());
        const uint32_t uncompressed =
            e.overrideUncompressedSize ? e.uncompressedSize : uint32_t(e.data.size());
        const bool zeroHeader = e.descriptor && e.zeroSizesInHeader;
        std::string extra = e.extra;
        if (e.zip64) {
            // The ZIP64 field has id 1 and 16 bytes of sizes, uncompressed first. The 0xFFFFFFFF
            // in the local header's size fields sends a reader here.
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
        zip += local + e.name + extra + body;
        // A raw descriptor is written even when descriptor is false, and then flag bit 3 isn't set
        // on its account.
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
        // The central record carries the CRC and sizes even where the local header has zeros.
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
    // A negative endRecordEntries means the true count; 0 or more is written as given.
    const uint32_t listed = layout.endRecordEntries >= 0 ? uint32_t(layout.endRecordEntries) : uint32_t(entries.size());
    if (layout.zip64End) {
        const uint32_t recordOffset = uint32_t(zip.size());
        Put32(zip, 0x06064b50);
        // The size of what follows this field: two 2-byte, two 4-byte and four 8-byte fields make
        // 44.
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
        // 0xFFFF tells a reader to take the count from the ZIP64 record.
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

// ---- Running the engine ----------------------------------------------------------

long EngineCancelAfterProgress = 0;
// Zero turns this off; n sets the session's cancelled flag at the nth pump of a run.
long EngineCancelAtPump = 0;
// Set only while RunEngine is at work; OwnerProc ignores messages when it is null.
static EngineRun* g_run = nullptr;
static long g_progressSeen = 0;
static Win g_owner = 0;

static intptr_t OwnerProc(Win, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (!g_run) return 0;
    if (message == WM_SETUP_FILENAME) {
        const char* name = reinterpret_cast<const char*>(lParam);
        g_run->events.push_back({message, wParam, name});
        g_run->names.push_back(name);
        return 0;
    }
    if (message == WM_SETUP_PROGRESS) {
        g_run->events.push_back({message, wParam, ""});
        g_run->progress.push_back(wParam);
        ++g_progressSeen;
        // Only the one message whose number matches is answered with 1; later ones get 0 again.
        return (EngineCancelAfterProgress && g_progressSeen == EngineCancelAfterProgress) ? 1 : 0;
    }
    return 0;
}

Win EngineOwnerWindow() { return g_owner; }

// Call it before RunEngine, and set the cancel counters after it, since it clears both.
void FreshEngineRoot(const std::string& testName) {
    ResetExtractEngine();  // before HostReset: it releases a block the old counters saw
    const std::string root = std::string(TV_BINARY_DIR) + "/host_root/Unzip_" + testName;
    std::filesystem::remove_all(root);
    HostReset(root);
    ResetSetupSession();
    ResetMessageText();
    EngineCancelAfterProgress = 0;
    EngineCancelAtPump = 0;
    g_owner = HostAddForeignWindow("TestOwner");
    HostWindowRecord(g_owner)->windowProc = OwnerProc;
}

EngineRun RunEngine(ExtractRequest* request) {
    EngineRun run;
    g_run = &run;
    g_progressSeen = 0;
    // Boxes from earlier runs stay in the list, so only those from this index on belong to this
    // run.
    const size_t boxesBefore = HostOs.boxes.size();
    long pumps = 0;
    HostOs.onPump = [&pumps] {
        if (EngineCancelAtPump && ++pumps == EngineCancelAtPump) SetupSession.cancelled = 1;
    };
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        // Boxes are logged as message 0 in the same list as names and progress, which keeps their
        // relative order.
        if (g_run) g_run->events.push_back({0, 0, box.text});
        return IDOK;
    };
    run.returned = RunExtraction(request);
    run.result = request->result;
    for (size_t i = boxesBefore; i < HostOs.boxes.size(); ++i) run.boxes.push_back(HostOs.boxes[i].text);
    run.liveBlocks = HostOs.liveBlocks;
    run.openFiles = HostOs.openFiles;
    // The hooks and g_run refer to locals of this call and must be cleared before it returns.
    HostOs.onPump = nullptr;
    HostOs.onMessageBox = nullptr;
    g_run = nullptr;
    return run;
}

// Runs Inflate alone on a bare deflate stream by filling in the global job by hand. A
// compressedSize of 0 stands for the stream's full length; another value lets the header claim
// more or less than the file holds.
InflateRun RunInflate(const std::string& stream, uint32_t compressedSize) {
    static InflateRun run;  // static: survives a jump back into this frame
    run = InflateRun{};
    HostWriteFile("C:\\stream.bin", stream);
    static ExtractRequest request;
    request = ExtractRequest{};
    request.destDir = "C:\\";
    ExtractJobRecord& job = ExtractJob;
    job.request = &request;
    job.testMode = 0;
    job.encrypted = 0;
    job.header = LocalHeader{};
    job.header.compressedSize = compressedSize ? compressedSize : uint32_t(stream.size());
    job.archiveFile = SysOpen("C:\\stream.bin", OF_SHARE_DENY_WRITE);
    job.window = static_cast<uint8_t*>(SysAlloc(WINDOW_ALLOC, true));
    job.inBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
    job.outBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
    job.inCount = 0;
    job.outCount = 0;
    job.outPtr = job.outBuf;
    job.crc = 0xFFFFFFFFu;
    CopyText(job.entryName, sizeof job.entryName, "C:\\out.bin");
    job.outputFile = SysCreate("C:\\out.bin");
    // These are not changed after setjmp, so their values still hold after a jump back.
    const long readsBefore = HostOs.faults[HOST_OP_READ].calls;
    const long writesBefore = HostOs.faults[HOST_OP_WRITE].calls;
    // A jump to job.recovery lands here with a nonzero value and takes the else branch; both paths
    // then share the cleanup below.
    if (setjmp(job.recovery) == 0) {
        run.result = Inflate();
        // Output still in the buffer must be written before the file is read back. After a jump it
        // is left out.
        if (job.outCount) FlushOutput();
    } else {
        run.abandoned = true;
    }
    run.reads = HostOs.faults[HOST_OP_READ].calls - readsBefore;
    run.writes = HostOs.faults[HOST_OP_WRITE].calls - writesBefore;
    SysClose(job.outputFile);
    SysClose(job.archiveFile);
    // The job is global and outlives this call, so it must not keep closed handles or, below,
    // freed buffers.
    job.outputFile = job.archiveFile = FILE_ERROR;
    ReleaseDecoderTables();
    SysFree(job.window);
    SysFree(job.inBuf);
    SysFree(job.outBuf);
    job.window = job.inBuf = job.outBuf = nullptr;
    HostReadFile("C:\\out.bin", &run.output);
    return run;
}
