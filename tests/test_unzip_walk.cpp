// The walk against what the archive says of itself: a stored entry of
// unknown size whose own bytes hold records (the steered walk), the
// descriptor search's look-alikes, slack behind a stream, the end record's
// comment, each decoder failure's message, creating through a folder that
// becomes a link, and moves of 2 GiB and more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/payload.h"
#include "setup/session.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/engine_test.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const char* const ARCHIVE = "C:\\SRC\\w.zip";
const char* const DEST = "D:\\DEST";
const std::string CUT = "ZIP damaged: C:\\SRC\\w.zip ends early: it is cut short, or a size runs past its end";
const std::string STEERED =
    "ZIP damaged: the walk met an end record before the archive's own: an entry's data holds records";
const std::string MOVED = "ZIP damaged: its central directory is not where its end record says";

ZipTestEntry Streamed(ZipTestEntry e) {
    e.descriptor = true;
    return e;
}

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

class Walk : public EngineTest {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        EXPECT_EQ(ExtractJob.busy, 0);
    }
    static ExtractRequest Request(bool testMode) {
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = ARCHIVE;
        r.destDir = testMode ? nullptr : DEST;
        r.ownerWindow = EngineOwnerWindow();
        return r;
    }
    static EngineRun Run(const std::string& zip, bool testMode) {
        HostWriteFile(ARCHIVE, zip);
        ExtractRequest r = Request(testMode);
        return RunEngine(&r);
    }
    // What the installer's own request makes of the archive as setup.tv.
    static int Installs(const std::string& zip) {
        ResetSetupSession();
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
        CopyText(SetupSession.installDir, sizeof SetupSession.installDir, DEST);
        HostWriteFile("C:\\SRC\\setup.tv", zip);
        return ExtractPayload(EngineOwnerWindow());
    }
};

// ---- The steered walk ------------------------------------------------------------------

// A stored entry of unknown size, as a writer to a pipe makes it, whose
// data is the rest of `fake` (an archive whose first entry has the same
// local header: its descriptor states the bytes in front of it and records
// follow) and `tail`; behind it the real next entry. The walk meets the
// fake archive's records exactly as they would stand in a file of their
// own, offsets and sizes included.
std::string Steered(const std::string& fake, const std::string& tail) {
    const size_t dataAt = LOCAL_HEADER_SIZE + std::string("payload.bin").size();
    const std::string real = BuildZip({Streamed(Stored("payload.bin", fake.substr(dataAt) + tail)),
                                       Stored("after.txt", "the real second entry")});
    EXPECT_EQ(real.compare(0, dataAt, fake, 0, dataAt), 0) << "the local headers must be the same";
    return real;
}

const std::string HEAD = TextLike(1040, 1), TAIL = TextLike(400, 2);

TEST_F(Walk, AnEntrysOwnRecordsNeverEndTheWalkAsASuccess) {
    // Its records agree with one another: two entries, a directory where its
    // end record says, names and CRCs that match. Only the archive's own end
    // record, behind them, tells.
    const std::string fake =
        BuildZip({Streamed(Stored("payload.bin", HEAD)), Stored("SMUGGLED.txt", "not in the real directory")});
    ZipLayout noEnd;
    noEnd.endRecord = false;
    const std::string fakeWithoutEnd =
        BuildZip({Streamed(Stored("payload.bin", HEAD)), Stored("SMUGGLED.txt", "not in the real directory")}, noEnd);
    // Or a record that no count sees (a digital signature) behind the
    // descriptor, so that every count and name agrees: the CRCs then tell,
    // and where they are not compared, where the directory stands.
    const std::string signature = std::string("PK\x05\x05\x03\x00sig", 9);
    const std::string header = BuildZip({Streamed(Stored("payload.bin", HEAD))}).substr(0, LOCAL_HEADER_SIZE + 11);
    const std::string unseen = Steered(
        header + HEAD + DataDescriptor(ZlibCrc(HEAD), HEAD.size(), HEAD.size(), true, false) + signature, TAIL);
    // Its end record's comment length, which nothing reads, may take in the
    // archive's own directory and end record: the walk's end record then
    // holds the archive's in its comment, as an archive whose comment is a
    // ZIP's tail does, and is refused all the same.
    std::string covering = fake;
    const size_t commentLengthAt = covering.size() - 2;
    const uint16_t rest = uint16_t(Steered(fake, TAIL).size() - covering.size());
    covering[commentLengthAt] = char(rest & 0xFF);
    covering[commentLengthAt + 1] = char(rest >> 8);
    const std::string steeredCovering = Steered(covering, TAIL);
    EXPECT_EQ(steeredCovering.size(), covering.size() + rest);
    struct Case {
        const char* what;
        std::string zip;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"a fake end record", Steered(fake, TAIL), STEERED},
        {"a fake end record whose comment takes in the archive's own", steeredCovering, STEERED},
        {"no fake end record", Steered(fakeWithoutEnd, TAIL), "ZIP damaged: 3 files found, but the archive lists 2"},
        {"a record no count sees", unseen,
         "ZIP damaged: the names or CRCs of its files differ from its central directory"},
    };
    for (const Case& c : cases) {
        for (bool testMode : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (testMode ? " (test mode)" : " (extraction)"));
            ClearDest();
            const EngineRun run = Run(c.zip, testMode);
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            EXPECT_EQ(run.boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(run.openFiles, 0);
        }
        SCOPED_TRACE(std::string(c.what) + " (installer)");
        ClearDest();
        EXPECT_EQ(Installs(c.zip), 0);
    }
    HostWriteFile(ARCHIVE, unseen);
    ExtractRequest r = Request(true);
    r.reportBadCrc = 0;
    EXPECT_EQ(RunEngine(&r).boxes, std::vector<std::string>{MOVED});
}

// ---- The descriptor search of a stored entry of unknown size -----------------------------

// Its data ends at the first descriptor whose CRC and sizes are those of
// the bytes in front of it and that a record follows: a look-alike that
// fails any of these is data.
TEST_F(Walk, LookAlikeDescriptorsAreData) {
    const std::string head = TextLike(700, 3), rest = TextLike(900, 4);
    const uint32_t crc = ZlibCrc(head), size = uint32_t(head.size());
    const std::string local = std::string("PK\x03\x04", 4);
    struct Case {
        const char* what;
        std::string inside;  // between head and rest
    };
    const Case cases[] = {
        {"wrong CRC, a record after it", DataDescriptor(crc ^ 1, size, size, true, false) + local},
        {"wrong size, a record after it", DataDescriptor(crc, size + 1, size, true, false) + local},
        {"wrong compressed size, unsigned, a record after it", DataDescriptor(crc, size - 1, size, false, false) + local},
        {"right values, no record after it", DataDescriptor(crc, size, size, true, false) + "no record"},
        {"right values, unsigned, no record after it", DataDescriptor(crc, size, size, false, false) + "PK\x03"},
        {"right values, cut at the end of the file", DataDescriptor(crc, size, size, true, false).substr(0, 10)},
    };
    for (const Case& c : cases)
        for (bool testMode : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (testMode ? " (test mode)" : " (extraction)"));
            ClearDest();
            const std::string data = head + c.inside + rest;
            const EngineRun run = Run(BuildZip({Streamed(Stored("s.bin", data)), Stored("after.txt", "after")}), testMode);
            EXPECT_EQ(run.result, EXTRACT_OK);
            EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
            EXPECT_EQ(run.names, (std::vector<std::string>{"s.bin", "after.txt"}));
            if (!testMode) {
                EXPECT_TRUE(Out("s.bin") == data);
                EXPECT_EQ(Out("after.txt"), "after");
            }
        }
}

// The search goes byte by byte; the reads and writes do not: a buffer at a
// time, as for any entry.
TEST_F(Walk, UnknownSizeIsReadAndWrittenABufferAtATime) {
    const std::string data = RandomBytes(300000, 5);
    const long reads = HostOs.faults[HOST_OP_READ].calls, writes = HostOs.faults[HOST_OP_WRITE].calls;
    const EngineRun run = Run(BuildZip({Streamed(Stored("s.bin", data))}), false);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(Out("s.bin") == data);
    const long buffers = long(data.size() / BUFFER_USED) + 1;
    EXPECT_LE(HostOs.faults[HOST_OP_WRITE].calls - writes, buffers);
    EXPECT_LE(HostOs.faults[HOST_OP_READ].calls - reads, buffers + 12);
}

// ---- Slack ---------------------------------------------------------------------------

// A declared size longer than the stream leaves slack, which is passed
// over; a stream that needs more than its declared size, or a size that
// runs past the file, is damage.
TEST_F(Walk, SlackBehindAStreamIsPassedOver) {
    const std::string text = TextLike(5000, 6), stream = RawDeflate(text);
    ZipTestEntry slack = Deflated("s.txt", text);
    slack.rawData = stream + "xyz";  // three bytes of the entry the stream does not use
    ZipTestEntry slackDescribed = slack;
    slackDescribed.descriptor = true;
    slackDescribed.zeroSizesInHeader = false;
    ZipTestEntry tooShort = Deflated("s.txt", text);
    tooShort.compressedSize = uint32_t(stream.size() - 2);
    ZipTestEntry pastTheEnd = Deflated("s.txt", text);
    pastTheEnd.compressedSize = uint32_t(stream.size() + 1000);
    ZipLayout bare;
    bare.centralDirectory = bare.endRecord = false;
    struct Case {
        const char* what;
        std::string zip;
        std::string box;
    };
    const Case cases[] = {
        {"slack", BuildZip({slack, Stored("after.txt", "after")}), ""},
        {"slack, then a descriptor", BuildZip({slackDescribed, Stored("after.txt", "after")}), ""},
        {"a stream that needs more than its size", BuildZip({tooShort, Stored("after.txt", "after")}),
         "ZIP damaged: file {s.txt}: its compressed data is damaged or cut short"},
        {"a size past the end of the file", BuildZip({Stored("after.txt", "after"), pastTheEnd}, bare), CUT},
    };
    for (const Case& c : cases)
        for (bool testMode : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (testMode ? " (test mode)" : " (extraction)"));
            ClearDest();
            const EngineRun run = Run(c.zip, testMode);
            if (c.box.empty()) {
                EXPECT_EQ(run.result, EXTRACT_OK);
                EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
                if (!testMode) EXPECT_TRUE(Out("s.txt") == text);
                if (!testMode) EXPECT_EQ(Out("after.txt"), "after");
            } else {
                std::string box = c.box;
                const size_t at = box.find("{s.txt}");
                if (at != std::string::npos) box.replace(at, 7, testMode ? "s.txt" : std::string(DEST) + "\\s.txt");
                EXPECT_EQ(run.boxes, std::vector<std::string>{box});
                if (!testMode) EXPECT_EQ(Out("s.txt"), "<missing>");
            }
        }
}

// ---- The end record's comment ----------------------------------------------------------

// The walk is over at the end record: a comment cut short is not read, not
// moved past, and fails nothing (the installer's job ends with every file).
TEST_F(Walk, ACommentCutShortEndsTheWalkAsWell) {
    ZipLayout commented;
    commented.comment = "a comment whose length says more";
    std::string zip = BuildZip({Stored("a.txt", "a"), Deflated("b.txt", TextLike(3000, 7))}, commented);
    const size_t lengthAt = zip.size() - commented.comment.size() - 2;
    zip[lengthAt] = char(0xF0);
    zip[lengthAt + 1] = char(0x7F);
    for (bool testMode : {true, false}) {
        SCOPED_TRACE(testMode);
        ClearDest();
        const EngineRun run = Run(zip, testMode);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
    }
    ClearDest();
    EXPECT_EQ(Installs(zip), 1);
    EXPECT_EQ(Out("a.txt"), "a");
    EXPECT_TRUE(Out("b.txt") == TextLike(3000, 7));
}

// ---- What a decoder failure says -----------------------------------------------------------

// Each failure is said as what it is, in an entry of known size as in a
// streamed one: a stream that does not decode is the stream's fault (never
// the CRC of what it gave before it failed), and no memory for the decode
// tables is no memory.
TEST_F(Walk, EachDecoderFailureSaysWhatItIs) {
    const std::string text = TextLike(6000, 8);
    const std::string stream = RawDeflate(text);
    const std::string damaged = "ZIP damaged: file D:\\DEST\\d.txt: its compressed data is damaged or cut short";
    struct Case {
        const char* what;
        std::string raw;   // the entry's stream
        long failAlloc;    // the allocation that fails, 0 none
        std::string box;
    };
    const Case cases[] = {
        {"block type 3", "\x07" + stream.substr(1), 0, damaged},
        {"cut short", stream.substr(0, stream.size() / 2), 0, damaged},
        // The window and the two buffers are the first three.
        {"no memory for a decode table", stream, 4, "Insufficient memory"},
    };
    for (const Case& c : cases)
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", size in front"));
            ClearDest();
            ZipTestEntry e = Deflated("d.txt", text);
            e.rawData = c.raw;
            if (streamed) e = Streamed(e);
            HostWriteFile(ARCHIVE, BuildZip({e}));
            ExtractRequest r = Request(false);
            if (c.failAlloc) HostFailCall(HOST_OP_ALLOC, c.failAlloc);
            ::testing::internal::CaptureStderr();
            const EngineRun run = RunEngine(&r);
            ::testing::internal::GetCapturedStderr();
            HostOs.faults[HOST_OP_ALLOC] = HostFault{};
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            EXPECT_EQ(run.boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(Out("d.txt"), "<missing>");
            EXPECT_EQ(run.liveBlocks, 0);
        }
}

// ---- Kept paths through a folder that becomes a link ---------------------------------------

// A folder checked before the job and swapped for a symbolic link just
// before the file is created in it: the create fails, nothing reaches the
// link's target. (tvunzip's case: the host layer with real paths.)
TEST(WalkLinks, AKeptFolderSwappedForALinkIsNeverWrittenThrough) {
    const std::string dir = std::string(TV_BINARY_DIR) + "/host_root/WalkLinks";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/out/docs/deep");
    std::filesystem::create_directories(dir + "/elsewhere/deep");
    HostUsePassThrough();
    HostOs.createBelow = dir + "/out";
    const std::string zip = BuildZip({Stored("docs/deep/c.txt", "kept path")});
    std::ofstream(dir + "/k.zip", std::ios::binary) << zip;
    static std::string swapFolder, swapTarget;
    const std::string archive = dir + "/k.zip", dest = dir + "/out";
    auto keptPaths = [&] {
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = archive.c_str();
        r.destDir = dest.c_str();
        r.keepPaths = 1;
        r.ownerWindow = EngineOwnerWindow();
        return r;
    };
    struct Case {
        const char* what;
        std::string folder, target;  // the folder swapped for a link to the target
    };
    const Case cases[] = {{"the first level", dir + "/out/docs", dir + "/elsewhere"},
                          {"the last level", dir + "/out/docs/deep", dir + "/elsewhere/deep"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir + "/out");
        std::filesystem::create_directories(dir + "/out/docs/deep");
        swapFolder = c.folder;
        swapTarget = c.target;
        ExtractRequest r = keptPaths();
        // Called right before the create: the race's worst moment.
        r.fileCreating = [](const char*) {
            std::filesystem::remove_all(swapFolder);
            std::filesystem::create_directory_symlink(swapTarget, swapFolder);
            return 1;
        };
        const EngineRun run = RunEngine(&r);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].rfind("Can't create output file: ", 0), 0u) << run.boxes[0];
        EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere/deep/c.txt"));
    }
    // Without a swap the same path is written.
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directories(dir + "/out/docs/deep");
    ExtractRequest r = keptPaths();
    EXPECT_EQ(RunEngine(&r).result, EXTRACT_OK);
    std::string bytes;
    EXPECT_TRUE(HostReadFile((dir + "/out/docs/deep/c.txt").c_str(), &bytes));
    EXPECT_EQ(bytes, "kept path");
    ResetExtractEngine();
    HostReset("");
}

// ---- Moves of 2 GiB and more -------------------------------------------------------------

constexpr uint32_t GAP = 0x90000000u;  // 2.25 GiB, never written: a sparse file

// Writes `front`, a hole of GAP bytes and `back` as the archive; false when
// the file system does not keep the hole sparse (the test is then skipped).
bool WriteSparse(const std::string& front, const std::string& back) {
    const std::string path = HostPosixPath(ARCHIVE);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, front.data(), front.size()) == ssize_t(front.size()) &&
              lseek(fd, off_t(GAP), SEEK_CUR) >= 0 && write(fd, back.data(), back.size()) == ssize_t(back.size());
    struct stat st;
    ok = fstat(fd, &st) == 0 && ok && st.st_blocks * 512 < (64 << 20);
    close(fd);
    if (!ok) unlink(path.c_str());
    return ok;
}

TEST_F(Walk, MovesOfTwoGibAndMoreInAnArchiveOverTwoGib) {
    // A passed-over entry of 2.25 GiB (stored, its data the hole), then a
    // small one: the move over it goes in steps, and the walk goes on above
    // 2 GiB to the directory and the end record.
    ZipTestEntry big = Stored("big.bin", "");
    big.compressedSize = big.uncompressedSize = GAP;
    big.crc = 0x12345678;
    const std::string headers = BuildZip({big, Stored("small.txt", "small")});
    const size_t dataAt = LOCAL_HEADER_SIZE + big.name.size();
    std::string back = headers.substr(dataAt);
    const size_t central = back.find(std::string("PK\x01\x02", 4));
    const size_t second = back.find(std::string("PK\x01\x02", 4), central + 4);
    Put32(back, second + CENTRAL_LOCAL_OFFSET, GAP + uint32_t(dataAt));
    const size_t end = back.find(std::string("PK\x05\x06", 4));
    Put32(back, end + END_DIRECTORY_OFFSET, GAP + uint32_t(dataAt + central));
    if (!WriteSparse(headers.substr(0, dataAt), back)) GTEST_SKIP() << "no sparse files here";
    NameFilterNode small{nullptr, "small.txt"};
    ExtractRequest r = Request(false);
    r.nameFilter = &small;
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
    EXPECT_EQ(Out("small.txt"), "small");
    EXPECT_EQ(Out("big.bin"), "<missing>");

    // The archive proper 2.25 GiB into the file: the start offset is reached
    // in steps as well.
    const std::string archive = BuildZip({Stored("x.txt", "above 2 GiB")});
    if (!WriteSparse("", archive)) GTEST_SKIP() << "no sparse files here";
    r = Request(false);
    r.startOffset = GAP;
    run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0];
    EXPECT_EQ(Out("x.txt"), "above 2 GiB");
    SysDeleteFile(ARCHIVE);
}

}  // namespace
