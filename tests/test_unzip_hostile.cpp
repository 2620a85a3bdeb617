// Archives made to lose an entry, and the engine's answer: every job ends
// either with every entry whole, or with a message that says which entry and
// why. The hostile-archive table (test mode and extraction), the sweeps over
// every truncation and every single-bit flip of a small archive, the
// rescan (where it lands, what it costs, Cancel during it), streamed and
// ZIP64 entries, and the request's plain faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/payload.h"
#include "setup/session.h"
#include "tests/support/bits.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/engine_test.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const char* const ARCHIVE = "C:\\SRC\\h.zip";
const char* const DEST = "D:\\DEST";
const char* const PASSWORD = "pw";
// An archive that ends before its records do: damage, never "bad disk".
const std::string CUT = "ZIP damaged: C:\\SRC\\h.zip ends early: it is cut short, or a size runs past its end";

// As a writer to a pipe makes it: bit 3, sizes and CRC 0 in front, the real
// values in a descriptor behind the data.
ZipTestEntry Streamed(ZipTestEntry e, bool signature = true, bool zip64 = false) {
    e.descriptor = true;
    e.descriptorSignature = signature;
    e.zip64 = zip64;
    return e;
}

uint32_t Crc(const std::string& s) { return ZlibCrc(s); }

std::string Hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Offset of the k-th local header (the fixtures hold no "PK" in their data).
size_t LocalOffset(const std::string& zip, int k) {
    size_t at = 0;
    for (int seen = 0;; ++at) {
        at = zip.find(std::string("PK\x03\x04", 4), at);
        if (at == std::string::npos || seen++ == k) return at;
    }
}
size_t CentralOffset(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

class Hostile : public EngineTest {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        EXPECT_EQ(ExtractJob.busy, 0);
    }

    static EngineRun Run(const std::string& zip, bool testMode, NameFilterNode* filter = nullptr) {
        HostWriteFile(ARCHIVE, zip);
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = ARCHIVE;
        r.destDir = testMode ? nullptr : DEST;
        r.ownerWindow = EngineOwnerWindow();
        r.nameFilter = filter;
        r.usePassword = 1;
        r.password = PASSWORD;
        EngineRun run = RunEngine(&r);
        ResetExtractEngine();  // the request's password copy is not a leak
        run.liveBlocks = HostOs.liveBlocks;
        return run;
    }
    static std::set<std::string> DestNames() {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(HostPosixPath(DEST)))
            names.insert(item.path().filename().string());
        return names;
    }
};

std::string BaseOf(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// "{name}" in an expected message: the stored name in test mode, the output
// path in extraction.
std::string Expand(std::string text, bool testMode) {
    for (size_t open; (open = text.find('{')) != std::string::npos;) {
        const size_t close = text.find('}', open);
        const std::string name = text.substr(open + 1, close - open - 1);
        text.replace(open, close - open + 1, testMode ? name : std::string(DEST) + "\\" + BaseOf(name));
    }
    return text;
}

// ---- The hostile-archive table ---------------------------------------------------------

struct HostileCase {
    std::string what;
    std::vector<ZipTestEntry> entries;
    ZipLayout layout;
    std::function<void(std::string&)> damage;  // applied to the archive as built
    std::string box;                           // "" for a job that ends with 0
    std::set<std::string> whole;               // base names complete after extraction
};

std::vector<HostileCase> HostileCases() {
    const std::string a = TextLike(300, 1), b = TextLike(2000, 2), c = TextLike(500, 3);
    const std::vector<ZipTestEntry> three = {Stored("a.txt", a), Deflated("b.txt", b), Stored("c.txt", c)};
    const std::set<std::string> all = {"a.txt", "b.txt", "c.txt"};
    std::vector<HostileCase> cases;
    auto add = [&cases](HostileCase c) { cases.push_back(std::move(c)); };

    // A stored entry whose size is known only from its descriptor ends where
    // the descriptor that states the CRC and size of the bytes in front of
    // it stands, a record behind it.
    for (bool signature : {true, false})
        add({std::string("streamed stored entry, ") + (signature ? "signed" : "unsigned") + " descriptor",
             {Stored("a.txt", a), Streamed(Stored("lib.dll", c), signature), Stored("c.txt", c)},
             {},
             nullptr,
             "",
             {"a.txt", "lib.dll", "c.txt"}});
    {
        ZipTestEntry e = Streamed(Stored("lib.dll", c)), empty = Streamed(Stored("e.txt", ""), false);
        e.encrypt = empty.encrypt = true;
        e.password = empty.password = PASSWORD;
        add({"streamed stored entries, encrypted", {e, empty}, {}, nullptr, "", {"lib.dll", "e.txt"}});
        add({"streamed stored entry whose descriptor is lost",
             {Stored("a.txt", a), Streamed(Stored("lib.dll", c))},
             {},
             [](std::string& z) { z.resize(z.find(std::string("PK\x07\x08", 4)) + 2); },
             "ZIP damaged: file {lib.dll}: no data descriptor after its data",
             {"a.txt"}});
    }
    // Its data an archive of its own: the inner entries must never surface as
    // the outer archive's, nor the inner end record end the walk.
    const std::string inner = BuildZip({Stored("evil.txt", "smuggled")});
    add({"archive smuggled in a streamed stored entry",
         {Streamed(Stored("inner.bin", inner)), Stored("c.txt", c)},
         {},
         nullptr,
         "",
         {"inner.bin", "c.txt"}});
    // Sizes in front, the CRC only in the descriptor (bsdtar, zip -fd): the
    // descriptor's values count, and what the header states must agree.
    for (int method : {0, 8}) {
        ZipTestEntry e = method ? Deflated("d.bin", b) : Stored("d.bin", b);
        e.descriptor = true;
        e.zeroSizesInHeader = false;
        e.zeroCrcInHeader = true;
        const std::string m = method ? "deflated" : "stored";
        add({m + " sizes in front, CRC in the descriptor",
             {Stored("a.txt", a), e, Stored("c.txt", c)},
             {},
             nullptr,
             "",
             {"a.txt", "d.bin", "c.txt"}});
        const uint32_t packed = uint32_t(method ? RawDeflate(b).size() : b.size());
        ZipTestEntry wrong = e;
        wrong.rawDescriptor = DataDescriptor(Crc(b) ^ 1, packed, b.size(), true, false);
        add({m + " sizes in front, wrong CRC in the descriptor",
             {Stored("a.txt", a), wrong, Stored("c.txt", c)},
             {},
             nullptr,
             "ZIP damaged: file {d.bin}: Bad CRC " + Hex(Crc(b)) + " (should be " + Hex(Crc(b) ^ 1) + ")",
             {"a.txt"}});
        // Bit 3 without any descriptor behind the data: the local header's
        // values stand, as a reader that skips descriptors would take them.
        ZipTestEntry none = e;
        none.zeroCrcInHeader = false;
        none.rawDescriptor = "";
        add({m + " sizes in front, no descriptor",
             {Stored("a.txt", a), none, Stored("c.txt", c)},
             {},
             nullptr,
             "",
             {"a.txt", "d.bin", "c.txt"}});
        // With bit 3 the descriptor's values are the entry's, whatever the
        // local header's fields hold: here the data's true CRC, which the
        // descriptor contradicts.
        ZipTestEntry disagree = wrong;
        disagree.zeroCrcInHeader = false;
        add({m + " header and descriptor disagree",
             {Stored("a.txt", a), disagree, Stored("c.txt", c)},
             {},
             nullptr,
             "ZIP damaged: file {d.bin}: Bad CRC " + Hex(Crc(b)) + " (should be " + Hex(Crc(b) ^ 1) + ")",
             {"a.txt"}});
        // And a local header holding other values than the descriptor
        // (Info-ZIP's check value in the CRC field, a size of its own) is
        // no damage when the descriptor states the data.
        ZipTestEntry leftover = e;
        leftover.localCrc = 0xbc580000u;
        leftover.uncompressedSize = 12345;
        leftover.rawDescriptor = DataDescriptor(Crc(b), packed, b.size(), true, false);
        add({m + " local CRC and size other than the descriptor's",
             {Stored("a.txt", a), leftover, Stored("c.txt", c)},
             {},
             nullptr,
             "",
             {"a.txt", "d.bin", "c.txt"}});
    }
    // A declared size the data does not give.
    {
        ZipTestEntry e = Deflated("big.txt", TextLike(1024, 9));
        e.uncompressedSize = 0xFFFFFFFEu;
        const std::string packed = std::to_string(RawDeflate(TextLike(1024, 9)).size());
        add({"declared size 0xFFFFFFFE with 1 KiB of data",
             {Stored("a.txt", a), e},
             {},
             nullptr,
             "ZIP damaged: file {big.txt}: compressed size " + packed + ", size 1024 (should be " + packed +
                 ", 4294967294)",
             {"a.txt"}});
    }
    // One damaged byte.
    // The rescan passes over the lost entry without a word; the count at the
    // end record tells.
    add({"flipped signature of the second entry",
         three,
         {},
         [](std::string& z) { z[LocalOffset(z, 1)] ^= 0x01; },
         "ZIP damaged: 2 files found, but the archive lists 3",
         {"a.txt", "c.txt"}});
    add({"flipped signature of the first entry",
         three,
         {},
         [](std::string& z) { z[LocalOffset(z, 0) + 2] ^= 0x10; },
         "ZIP damaged: 2 files found, but the archive lists 3",
         {"b.txt", "c.txt"}});
    add({"stored size one too large",
         three,
         {},
         [](std::string& z) { z[LocalOffset(z, 0) + 18]++; },
         "ZIP damaged: file {a.txt}: Bad CRC " + Hex(Crc(a + "P")) + " (should be " + Hex(Crc(a)) + ")",
         {}});
    // Slack: the stream ends before its declared size, and the byte it
    // leaves is the entry's. Here that byte is the next header's first:
    // the walk misses that entry, and the count at the end record tells.
    add({"deflated size one too large",
         three,
         {},
         [](std::string& z) { z[LocalOffset(z, 1) + 18]++; },
         "ZIP damaged: 2 files found, but the archive lists 3",
         {"a.txt", "b.txt"}});
    ZipLayout between;
    between.between = "junk!";
    add({"junk between records", three, between, nullptr, "", all});
    // Junk put in later, the directory's offsets not counting it: the
    // directory then stands later than its end record says, never earlier.
    add({"junk between records, not counted by the offsets",
         three,
         {},
         [](std::string& z) { z.insert(LocalOffset(z, 2), "junk the offsets do not count"); },
         "",
         all});
    // Where the end record says the directory is, against where it was met.
    add({"directory offset one too large",
         three,
         {},
         [](std::string& z) { z[z.find(std::string("PK\x05\x06", 4)) + 16]++; },
         "ZIP damaged: its central directory is not where its end record says",
         all});
    add({"directory size one too small",
         three,
         {},
         [](std::string& z) { z[z.find(std::string("PK\x05\x06", 4)) + 12]--; },
         "ZIP damaged: its central directory is not where its end record says",
         all});
    // Records of the format after the entries: a digital signature after
    // the central directory, archive extra data in front of it.
    add({"digital signature record",
         three,
         {},
         [](std::string& z) {
             z.insert(z.find(std::string("PK\x05\x06", 4)), std::string("PK\x05\x05\x03\x00sig", 9));
         },
         "",
         all});
    add({"archive extra data record",
         three,
         {},
         [](std::string& z) {
             z.insert(CentralOffset(z), std::string("PK\x06\x08\x02\x00\x00\x00"
                                                    "ex",
                                                    10));
         },
         "",
         all});
    // A ZIP64 end record that claims exabytes of extensible data: damage at
    // once, never a walk through them.
    {
        ZipLayout huge;
        huge.zip64End = true;
        add({"ZIP64 end record of a huge size", three, huge,
             [](std::string& z) { z.replace(z.find(std::string("PK\x06\x06", 4)) + 4, 8, std::string(8, '\x12')); },
             CUT, all});
    }
    ZipLayout prefix;
    prefix.prefix = "MZ stub " + std::string(3000, 'x');
    add({"junk in front of the first record", three, prefix, nullptr, "", all});
    // A CRC that fails: the damaged file does not stay beside the good ones.
    ZipTestEntry badCrc = Deflated("b.txt", b);
    badCrc.crc = 0x12345678;
    add({"bad CRC",
         {Stored("a.txt", a), badCrc, Stored("c.txt", c)},
         {},
         nullptr,
         "ZIP damaged: file {b.txt}: Bad CRC " + Hex(Crc(b)) + " (should be 12345678)",
         {"a.txt"}});
    // A back-reference before the entry's first byte: what an unchecked copy
    // makes of it carries the header's CRC here, so only the check stops it.
    {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        PutFixedLiteral(w, 'q');
        PutFixedLiteral(w, 257);
        PutFixedDistance(w, 1);  // distance 2 with one byte written
        PutFixedLiteral(w, 256);
        ZipTestEntry e = Deflated("b.txt", std::string("q\0\0\0", 4));
        e.rawData = w.Finish();
        add({"distance before the entry's start",
             {Stored("a.txt", a), e, Stored("c.txt", c)},
             {},
             nullptr,
             "ZIP damaged: file {b.txt}: its compressed data is damaged or cut short",
             {"a.txt"}});
    }
    // The end record and the central directory count and name every entry.
    ZipLayout more;
    more.endRecordEntries = 4;
    add({"end record lists one more", three, more, nullptr, "ZIP damaged: 3 files found, but the archive lists 4",
         all});
    ZipTestEntry renamed = Deflated("b.txt", b);
    renamed.centralName = "x.txt";
    add({"central name differs",
         {Stored("a.txt", a), renamed, Stored("c.txt", c)},
         {},
         nullptr,
         "ZIP damaged: the names or CRCs of its files differ from its central directory",
         all});
    add({"central CRC differs",
         three,
         {},
         [](std::string& z) { z[CentralOffset(z) + 16] ^= 0x40; },
         "ZIP damaged: the names or CRCs of its files differ from its central directory",
         all});
    // Two central CRCs that differ from the local ones by as much up as
    // down: a plain sum of the CRCs does not see it.
    {
        ZipTestEntry up = Stored("a.txt", a), down = Stored("c.txt", c);
        up.crc = Crc(a) + 0x01000000u;
        up.localCrc = Crc(a);
        down.crc = Crc(c) - 0x01000000u;
        down.localCrc = Crc(c);
        add({"two central CRCs that cancel in a sum",
             {up, Deflated("b.txt", b), down},
             {},
             nullptr,
             "ZIP damaged: the names or CRCs of its files differ from its central directory",
             all});
    }
    add({"central header missing",
         three,
         {},
         [](std::string& z) {
             const size_t at = CentralOffset(z);
             z.erase(at, 46 + 5);  // the first central header and its name
         },
         "ZIP damaged: 2 files found, but the archive lists 3",
         all});
    ZipLayout zip64End;
    zip64End.zip64End = true;
    add({"ZIP64 end record", three, zip64End, nullptr, "", all});

    // Streamed deflated entries: decoded to the stream's end, checked against
    // the descriptor behind it in each of its forms.
    const std::string s = TextLike(40000, 4);
    for (bool signature : {true, false})
        for (bool zip64 : {false, true}) {
            ZipTestEntry e = Streamed(Deflated("s.txt", s), signature, zip64);
            add({std::string("streamed deflated, ") + (signature ? "signed " : "unsigned ") +
                     (zip64 ? "ZIP64 descriptor" : "descriptor"),
                 {Stored("a.txt", a), e, Stored("c.txt", c)},
                 {},
                 nullptr,
                 "",
                 {"a.txt", "s.txt", "c.txt"}});
        }
    {
        ZipTestEntry e = Streamed(Deflated("s.txt", s));
        e.encrypt = true;
        e.password = PASSWORD;
        add({"streamed deflated, encrypted", {e, Stored("c.txt", c)}, {}, nullptr, "", {"s.txt", "c.txt"}});
        ZipTestEntry last = Streamed(Deflated("s.txt", s), false);
        add({"streamed deflated last, unsigned descriptor",
             {Stored("a.txt", a), last},
             {},
             nullptr,
             "",
             {"a.txt", "s.txt"}});
        add({"empty streamed entries and a streamed folder",
             {Streamed(Stored("docs/", "")), Streamed(Stored("empty.txt", "")), Streamed(Deflated("e2.txt", "")),
              Streamed(Stored("z.txt", ""), false)},
             {},
             nullptr,
             "",
             {"empty.txt", "e2.txt", "z.txt"}});
    }
    const std::string deflatedS = RawDeflate(s);
    auto streamedWith = [&](std::string descriptor) {
        ZipTestEntry e = Streamed(Deflated("s.txt", s));
        e.rawDescriptor = std::move(descriptor);
        return std::vector<ZipTestEntry>{Stored("a.txt", a), e, Stored("c.txt", c)};
    };
    const uint32_t sizeC = uint32_t(deflatedS.size()), sizeU = uint32_t(s.size());
    add({"streamed, bad CRC in the descriptor",
         streamedWith(DataDescriptor(Crc(s) ^ 1, sizeC, sizeU, true, false)),
         {},
         nullptr,
         "ZIP damaged: file {s.txt}: Bad CRC " + Hex(Crc(s)) + " (should be " + Hex(Crc(s) ^ 1) + ")",
         {"a.txt"}});
    add({"streamed, bad compressed size",
         streamedWith(DataDescriptor(Crc(s), sizeC + 1, sizeU, true, false)),
         {},
         nullptr,
         "ZIP damaged: file {s.txt}: compressed size " + std::to_string(sizeC) + ", size " + std::to_string(sizeU) +
             " (should be " + std::to_string(sizeC + 1) + ", " + std::to_string(sizeU) + ")",
         {"a.txt"}});
    add({"streamed, bad size",
         streamedWith(DataDescriptor(Crc(s), sizeC, sizeU - 1, false, false)),
         {},
         nullptr,
         "ZIP damaged: file {s.txt}: compressed size " + std::to_string(sizeC) + ", size " + std::to_string(sizeU) +
             " (should be " + std::to_string(sizeC) + ", " + std::to_string(sizeU - 1) + ")",
         {"a.txt"}});
    add({"streamed, descriptor missing",
         streamedWith(""),
         {},
         nullptr,
         "ZIP damaged: file {s.txt}: no data descriptor after its data",
         {"a.txt"}});
    {
        std::vector<ZipTestEntry> cut = {Stored("a.txt", a), Streamed(Deflated("s.txt", s))};
        add({"streamed, cut inside the descriptor",
             cut,
             {},
             [](std::string& z) { z.resize(z.find(std::string("PK\x07\x08", 4)) + 7); },
             CUT,
             {"a.txt"}});
        add({"streamed, cut inside the stream",
             cut,
             {},
             [](std::string& z) { z.resize(LocalOffset(z, 1) + 30 + 5 + 900); },
             "ZIP damaged: file {s.txt}: its compressed data is damaged or cut short",
             {"a.txt"}});
    }

    // What the engine cannot read, said by name.
    const struct {
        int method;
        const char* name;
    } methods[] = {{9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"}, {93, "Zstandard"}, {98, "PPMd"}, {77, "unknown"}};
    for (const auto& m : methods) {
        ZipTestEntry e = Stored("m.bin", c);
        e.method = m.method;
        add({"method " + std::to_string(m.method),
             {Stored("a.txt", a), e},
             {},
             nullptr,
             "Can't extract {m.bin}: compression method " + std::to_string(m.method) + " (" + m.name +
                 ") is not supported",
             {"a.txt"}});
    }
    ZipTestEntry aes = Stored("m.bin", c);
    aes.method = 99;
    add({"AES",
         {Stored("a.txt", a), aes},
         {},
         nullptr,
         "Can't extract {m.bin}: AES or strong encryption is not supported",
         {"a.txt"}});
    ZipTestEntry strong = Deflated("m.bin", c);
    strong.flags = 0x41;
    add({"strong encryption",
         {Stored("a.txt", a), strong},
         {},
         nullptr,
         "Can't extract {m.bin}: AES or strong encryption is not supported",
         {"a.txt"}});
    ZipTestEntry streamedOther = Streamed(Stored("m.bin", c));
    streamedOther.method = 12;
    add({"streamed bzip2",
         {streamedOther},
         {},
         nullptr,
         "Can't extract {m.bin}: compression method 12 (bzip2) is not supported",
         {}});

    // ZIP64 sizes in the local header.
    ZipTestEntry z1 = Deflated("z1.txt", b), z2 = Stored("z2.bin", c);
    z1.zip64 = z2.zip64 = true;
    add({"ZIP64 local sizes", {z1, z2, Stored("c.txt", c)}, {}, nullptr, "", {"z1.txt", "z2.bin", "c.txt"}});
    // ZIP64 sizes in front and a ZIP64 descriptor behind (24 bytes, or 20
    // unsigned): the walker steps 16 bytes past the data and the rescan
    // over the rest of the descriptor is no damage.
    for (bool signature : {true, false}) {
        ZipTestEntry sized = Deflated("z1.txt", b);
        sized.zip64 = true;
        sized.descriptor = true;
        sized.zeroSizesInHeader = false;
        sized.descriptorSignature = signature;
        add({std::string("ZIP64 sizes and a ") + (signature ? "signed" : "unsigned") + " ZIP64 descriptor",
             {Stored("a.txt", a), sized, Stored("c.txt", c)},
             {},
             nullptr,
             "",
             {"a.txt", "z1.txt", "c.txt"}});
    }
    ZipTestEntry huge = Deflated("huge.bin", b);
    huge.zip64 = true;
    huge.zip64Compressed = 5000000000ull;
    huge.zip64Uncompressed = 6000000000ull;
    add({"ZIP64 size beyond 4 GB",
         {Stored("a.txt", a), huge},
         {},
         nullptr,
         "Can't extract huge.bin: 4 GB or larger",
         {"a.txt"}});
    // Either size alone refuses it, 4 GiB exactly included: sizes are
    // counted in 32 bits.
    for (uint64_t size : {4294967296ull, 6000000000ull}) {
        ZipTestEntry big = Deflated("huge.bin", b);
        big.zip64 = true;
        big.zip64Compressed = RawDeflate(b).size();
        big.zip64Uncompressed = size;
        add({"ZIP64 uncompressed size alone of " + std::to_string(size),
             {Stored("a.txt", a), big},
             {},
             nullptr,
             "Can't extract huge.bin: 4 GB or larger",
             {"a.txt"}});
    }
    // Cut inside the second entry's name: the archive ends there, and says so.
    add({"cut inside a local header's name",
         three,
         {},
         [](std::string& z) { z.resize(LocalOffset(z, 1) + 30 + 2); },
         CUT,
         {"a.txt"}});

    return cases;
}

TEST_F(Hostile, EveryCaseEndsWholeOrNamesTheEntryAndTheReason) {
    for (const HostileCase& k : HostileCases()) {
        std::string zip = BuildZip(k.entries, k.layout);
        const std::string& box = k.box;
        if (k.damage) k.damage(zip);
        for (bool testMode : {true, false}) {
            SCOPED_TRACE(k.what + (testMode ? " (test mode)" : " (extraction)"));
            ClearDest();
            EngineRun run = Run(zip, testMode);
            EXPECT_EQ(run.openFiles, 0);
            EXPECT_EQ(run.liveBlocks, 0);
            if (box.empty()) {
                EXPECT_EQ(run.result, EXTRACT_OK);
                EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
            } else {
                EXPECT_EQ(run.result, EXTRACT_ERROR);
                EXPECT_EQ(run.boxes, (std::vector<std::string>{Expand(box, testMode)}));
            }
            if (testMode) {
                EXPECT_TRUE(DestNames().empty());
                continue;
            }
            // Exactly the complete ones, and nothing else.
            EXPECT_EQ(DestNames(), k.whole);
            for (const ZipTestEntry& e : k.entries)
                if (k.whole.count(BaseOf(e.name))) EXPECT_TRUE(Out(BaseOf(e.name)) == e.data) << e.name;
        }
    }
}

// The same fault in the setup's own use: ExtractPayload gives 0 and the
// damaged or refused entry is not there.
TEST_F(Hostile, ThePayloadIsNeverReportedCompleteWithAnEntryMissing) {
    ResetSetupSession();
    CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
    CopyText(SetupSession.installDir, sizeof SetupSession.installDir, DEST);
    for (const HostileCase& k : HostileCases()) {
        if (k.box.empty()) continue;
        SCOPED_TRACE(k.what);
        ClearDest();
        std::string zip = BuildZip(k.entries, k.layout);
        if (k.damage) k.damage(zip);
        HostWriteFile("C:\\SRC\\setup.tv", zip);
        const size_t boxes = HostOs.boxes.size();
        EXPECT_EQ(ExtractPayload(EngineOwnerWindow()), 0);
        EXPECT_EQ(HostOs.boxes.size(), boxes + 1);
        for (const std::string& name : DestNames()) EXPECT_TRUE(k.whole.count(name)) << name;
    }
}

// A filtered-out streamed entry is decoded to its end, not rescanned: an
// archive carried in its stored blocks stays inside it.
TEST_F(Hostile, PassedOverStreamedEntryIsReadToItsEndNotScanned) {
    ZipTestEntry carrier = Streamed(Deflated("carrier.bin", BuildZip({Stored("evil.txt", "smuggled")})));
    carrier.level = 0;  // stored blocks: the inner archive's bytes as they are
    NameFilterNode keep{nullptr, "keep.txt"};
    EngineRun run = Run(BuildZip({carrier, Stored("keep.txt", "kept")}), false, &keep);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(DestNames(), (std::set<std::string>{"keep.txt"}));
    EXPECT_EQ(run.names, (std::vector<std::string>{"keep.txt"}));
}

// ---- Sweeps ---------------------------------------------------------------------------------

// Every truncation point and every single-bit flip of a small three-entry
// archive (stored; deflated with an unsigned descriptor behind known sizes;
// streamed deflated), in test mode and extraction: 0 only when every entry
// is whole, one message otherwise.
TEST_F(Hostile, SweepsEndWithZeroOnlyWhenEveryEntryIsWhole) {
    const std::string a = TextLike(60, 5), b = TextLike(300, 6), c = TextLike(300, 7);
    ZipTestEntry sized = Deflated("b.txt", b);
    sized.descriptor = true;
    sized.descriptorSignature = false;
    sized.zeroSizesInHeader = false;
    const std::vector<ZipTestEntry> entries = {Stored("a.txt", a), sized, Streamed(Deflated("c.txt", c))};
    const std::string zip = BuildZip(entries);
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};

    long zeros = 0, errors = 0;
    auto check = [&](const std::string& variant, const std::string& what) {
        for (bool testMode : {true, false}) {
            if (!testMode) ClearDest();
            EngineRun run = Run(variant, testMode);
            if (run.result == EXTRACT_OK) {
                ++zeros;
                ASSERT_TRUE(run.boxes.empty()) << what;
                ASSERT_EQ(run.names, names) << what << (testMode ? " (test mode)" : " (extraction)");
                if (!testMode) {
                    ASSERT_EQ(DestNames(), (std::set<std::string>(names.begin(), names.end()))) << what;
                    for (const ZipTestEntry& e : entries) ASSERT_TRUE(Out(e.name) == e.data) << what << " " << e.name;
                }
            } else {
                ++errors;
                ASSERT_EQ(run.result, EXTRACT_ERROR) << what;
                ASSERT_EQ(run.boxes.size(), 1u) << what;
            }
            ASSERT_EQ(run.openFiles, 0) << what;
            ASSERT_EQ(run.liveBlocks, 0) << what;
        }
    };
    for (size_t cut = 0; cut < zip.size(); ++cut) check(zip.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < zip.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::string variant = zip;
            variant[at] = char(variant[at] ^ (1 << bit));
            check(variant, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
        }
    check(zip, "undamaged");
    // Both ends occur: harmless flips (dates, central attributes, padding
    // bits) and damaging ones.
    EXPECT_GT(zeros, 0);
    EXPECT_GT(errors, 0);
}

// ---- The rescan -------------------------------------------------------------------------

// Where a byte-at-a-time search for the next record lands: the candidates
// from `first` on, each 4 bytes compared with the record signatures; npos
// when fewer than 4 bytes are left.
size_t ByteWiseLanding(const std::string& file, size_t first) {
    const char* const signatures[] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x06\x06",
                                      "PK\x06\x07", "PK\x05\x05", "PK\x06\x08"};
    for (size_t at = first; at + 4 <= file.size(); ++at)
        for (const char* sig : signatures)
            if (file.compare(at, 4, sig, 4) == 0) return at;
    return std::string::npos;
}

TEST_F(Hostile, RescanLandsWhereTheByteWiseSearchLands) {
    // Junk of every awkward kind, around the input buffer's size, with
    // partial signatures that straddle its edges.
    std::vector<std::string> junks = {
        "", "x", "PK", "PK\x03", "PKPK\x01", "PPPK\x05", std::string("PK\x03\x03PK\x01", 7)};
    // Every size from 28,650 to 28,690 and 57,320 to 57,360 puts a record's
    // signature at each position around the first and second edge.
    std::vector<size_t> sizes = {100000};
    for (size_t size = 28650; size <= 28690; ++size) sizes.push_back(size);
    for (size_t size = 57320; size <= 57360; ++size) sizes.push_back(size);
    for (size_t size : sizes) {
        std::string junk = RandomBytes(size, uint32_t(size));
        for (size_t i = 0; i + 1 < junk.size(); ++i)
            if (junk[i] == 'P' && junk[i + 1] == 'K') junk[i + 1] = 'k';
        junks.push_back(junk);
        std::string tail = junk;
        tail.replace(tail.size() - 3, 3, "PK\x05");  // a signature cut by the buffer's edge
        junks.push_back(tail);
    }
    const std::string record = BuildZip({Stored("x.txt", "x")});
    for (const std::string& junk : junks)
        for (bool withRecord : {true, false}) {
            SCOPED_TRACE(std::to_string(junk.size()) + (withRecord ? "" : " no record"));
            const size_t p = 20;  // where the unrecognised 4 bytes begin
            const std::string file = std::string(p, 'h') + "junk" + junk + (withRecord ? record : "");
            HostWriteFile(ARCHIVE, file);
            static ExtractRequest request;
            request = ExtractRequest{};
            request.ownerWindow = EngineOwnerWindow();
            ExtractJobRecord& job = ExtractJob;
            job.request = &request;
            job.header = LocalHeader{};
            job.archiveFile = SysOpen(ARCHIVE, OF_SHARE_DENY_WRITE);
            job.inBuf = static_cast<uint8_t*>(SysAlloc(BUFFER_ALLOC, false));
            SysSeek(job.archiveFile, int32_t(p + 4), FILE_BEGIN);
            const int found = Resync();
            const size_t expected = ByteWiseLanding(file, p + 1);
            EXPECT_EQ(found, expected != std::string::npos ? 1 : 0);
            if (found) EXPECT_EQ(size_t(SysSeek(job.archiveFile, 0, FILE_CURRENT)), expected);
            SysClose(job.archiveFile);
            SysFree(job.inBuf);
            job.archiveFile = FILE_ERROR;
            job.inBuf = nullptr;
        }
}

// The meter counts compressed input once: what a streamed entry read ahead
// of its end is read again as the next records, and never taken back.
TEST_F(Hostile, TheMeterNeverMovesBackwards) {
    std::vector<ZipTestEntry> entries;
    for (int k = 0; k < 6; ++k) {
        const std::string name = "s" + std::to_string(k) + ".bin", data = RandomBytes(25000, uint32_t(k));
        entries.push_back(Streamed(k < 4 ? Deflated(name, data) : Stored(name, data), k % 2 == 0));
    }
    entries.push_back(Stored("last.txt", TextLike(30000, 9)));
    const std::string zip = BuildZip(entries);
    EngineRun run = Run(zip, true);
    EXPECT_EQ(run.result, EXTRACT_OK);
    ASSERT_GT(run.progress.size(), entries.size());
    for (size_t i = 1; i < run.progress.size(); ++i) EXPECT_GE(run.progress[i], run.progress[i - 1]) << "report " << i;
    // No byte of the archive counted twice.
    EXPECT_LE(ExtractJob.bytesRead, zip.size());
}

TEST_F(Hostile, RescanCostsAReadOfTheJunkAndHearsCancel) {
    // Two MiB of junk in front of the first record (allowed: a stub).
    std::string junk = RandomBytes(2 << 20, 9);
    for (size_t i = 0; i + 1 < junk.size(); ++i)
        if (junk[i] == 'P' && junk[i + 1] == 'K') junk[i + 1] = 'k';
    ZipLayout layout;
    layout.prefix = junk;
    const std::string zip = BuildZip({Stored("x.txt", "x")}, layout);
    const long readsBefore = HostOs.faults[HOST_OP_READ].calls;
    EngineRun run = Run(zip, true);
    EXPECT_EQ(run.result, EXTRACT_OK);
    const long reads = HostOs.faults[HOST_OP_READ].calls - readsBefore;
    // One read per 28,672 bytes of junk, not one per byte.
    EXPECT_LE(reads, long(junk.size() / BUFFER_USED) + 12);
    // Progress is reported while scanning: the dialog is serviced.
    EXPECT_GE(run.progress.size(), junk.size() / BUFFER_USED);

    // Cancel confirmed at the third pump: the scan stops there.
    EngineCancelAtPump = 3;
    const long before = HostOs.faults[HOST_OP_READ].calls;
    run = Run(zip, true);
    EngineCancelAtPump = 0;
    EngineCancelled = 0;
    EXPECT_EQ(run.result, EXTRACT_CANCELLED);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_LE(HostOs.faults[HOST_OP_READ].calls - before, 6);
}

// ---- The request's plain faults ---------------------------------------------------------

TEST_F(Hostile, ArchivePathTooLongForItsBufferIsRefusedNotCut) {
    // Cut to 287 characters the path would name another, existing file.
    const std::string dir = "C:\\SRC\\" + std::string(200, 'd') + ".d";
    HostMakeDir(dir.c_str());
    const std::string shortPath = dir + "\\" + std::string(287 - dir.size() - 1, 'f');
    HostWriteFile(shortPath.c_str(), BuildZip({Stored("other.txt", "the wrong archive")}));
    const std::string longPath = shortPath + "zz.zip";
    HostWriteFile(longPath.c_str(), BuildZip({Stored("right.txt", "right")}));
    ExtractRequest r{};
    r.reportBadCrc = 1;
    r.archivePath = longPath.c_str();
    r.destDir = DEST;
    r.ownerWindow = EngineOwnerWindow();
    const long opens = HostOs.faults[HOST_OP_OPEN].calls;
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Can't open input file: " + longPath}));
    EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls, opens);
    EXPECT_TRUE(DestNames().empty());

    // One that fits exactly (287 characters) is opened as it is.
    r.archivePath = shortPath.c_str();
    r.result = 0;
    run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("other.txt"), "the wrong archive");
}

TEST_F(Hostile, StartOffsetOfTwoGibOrMoreIsNeverAWalkFromZero) {
    const std::string zip = BuildZip({Stored("x.txt", "x")});
    for (uint32_t offset : {0x80000000u, 0xFFFFFFF0u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(offset);
        HostWriteFile(ARCHIVE, zip);
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = ARCHIVE;
        r.destDir = DEST;
        r.ownerWindow = EngineOwnerWindow();
        r.startOffset = offset;
        EngineRun run = RunEngine(&r);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        // Said as what it is, not as a bad disk.
        EXPECT_EQ(run.boxes,
                  (std::vector<std::string>{"Can't read C:\\SRC\\h.zip: it has " + std::to_string(zip.size()) +
                                            " bytes, and the archive is to start at byte " + std::to_string(offset)}));
        EXPECT_TRUE(DestNames().empty());
    }
    // Up to the end itself the walk begins and meets the end of the file.
    HostWriteFile(ARCHIVE, zip);
    ExtractRequest r{};
    r.archivePath = ARCHIVE;
    r.ownerWindow = EngineOwnerWindow();
    r.startOffset = uint32_t(zip.size());
    EXPECT_EQ(RunEngine(&r).boxes, (std::vector<std::string>{CUT}));
}

TEST_F(Hostile, UsePasswordWithoutTextMeansNoPassword) {
    ZipTestEntry e = Stored("s.txt", "secret");
    e.encrypt = true;
    e.password = "";
    const std::string zip = BuildZip({e});
    HostWriteFile(ARCHIVE, zip);
    ExtractRequest r{};
    r.reportBadCrc = 1;
    r.archivePath = ARCHIVE;
    r.destDir = DEST;
    r.ownerWindow = EngineOwnerWindow();
    r.usePassword = 1;
    r.password = nullptr;
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"NO PASSWORD"}));
    EXPECT_TRUE(DestNames().empty());
    // An empty text is the empty password, and it fits this entry.
    r.password = "";
    r.result = 0;
    run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("s.txt"), "secret");
}

}  // namespace
