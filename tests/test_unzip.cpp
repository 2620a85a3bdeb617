// The extraction engine as a whole: job control (suffix, re-entry, memory,
// cancel, progress, clean-up), the record walker (folders, filters, paths,
// descriptors, junk, resync, long and unsafe names) and the entry data path
// (buffers, CRC, dates, OEM names, every failure with its exact message).
#include <gtest/gtest.h>
#include <cpuid.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/message_ids.h"
#include "tests/support/engine_test.h"
#include "tests/support/bits.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/crc32.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const char* const ARCHIVE = "C:\\SRC\\test.zip";
const char* const DEST = "D:\\DEST";

class Unzip : public EngineTest {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        EXPECT_EQ(ExtractJob.busy, 0);
    }

    static ExtractRequest Request() {
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = ARCHIVE;
        r.destDir = DEST;
        r.ownerWindow = EngineOwnerWindow();
        return r;
    }
    static EngineRun Run(const std::string& zip, ExtractRequest r = Request()) {
        HostWriteFile(r.archivePath, zip);
        return RunEngine(&r);
    }
    static bool Exists(const std::string& name) { return HostFileExists((std::string(DEST) + "\\" + name).c_str()); }
};

// ---- CRC-32 ---------------------------------------------------------------------------

TEST(UnzipCrc, BlockUpdateEqualsTheByteWiseTable) {
    // The register after CrcBlock equals the classic byte-at-a-time update
    // (zlib's crc32 with its inversions taken off) for every length, start
    // register and alignment, the four-lane path of long blocks included,
    // and so do both ways on their own (folding where the CPU has it).
    const std::string data = RandomBytes(120000, 77);
    uint32_t seed = 5;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        size_t length = seed % 70000;
        if (i < 40) length = size_t(i);
        if (i % 9 == 0) length = 28672;
        if (i % 11 == 0) length = 16384 + i;
        const size_t offset = (seed >> 20) % 64;
        const uint32_t start = seed * 2654435761u;
        const uint32_t expected =
            ~uint32_t(crc32(~start, reinterpret_cast<const Bytef*>(data.data() + offset), uInt(length)));
        const uint8_t* at = reinterpret_cast<const uint8_t*>(data.data() + offset);
        ASSERT_EQ(CrcBlock(start, at, length), expected) << "length " << length;
        ASSERT_EQ(CrcBlockSliced(start, at, length), expected) << "length " << length;
        if (CrcFoldingAvailable()) ASSERT_EQ(CrcBlockFolded(start, at, length), expected) << "length " << length;
        if (CrcWideFoldingAvailable())
            ASSERT_EQ(CrcBlockFoldedWide(start, at, length), expected) << "length " << length;
    }
    EXPECT_EQ(CrcStep(0xFFFFFFFFu, 'a'), ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>("a"), 1)));
}

// The folding instructions run only where the processor has them and the
// system saves their registers; elsewhere they would stop the program.
TEST(Crc32, FoldsExactlyWhereProcessorAndSystemAllowIt) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool cpu = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved);
        HostOs.vectorRegistersSaved = saved;
        ResetCrcFolding();
        EXPECT_EQ(CrcFoldingAvailable(), cpu && saved);
        if (!saved) EXPECT_FALSE(CrcWideFoldingAvailable());
    }
    HostOs.vectorRegistersSaved = true;
    ResetCrcFolding();
}

// ---- Job control --------------------------------------------------------------------

TEST_F(Unzip, ExtractsStoredAndDeflatedEntries) {
    const std::string a = TextLike(100000, 1), b = RandomBytes(40000, 2), c = Repetitive(70000, 3);
    EngineRun run = Run(BuildZip({Stored("a.txt", a), Deflated("b.bin", b), Deflated("c.dat", c)}));
    EXPECT_EQ(run.returned, 1);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(Out("a.txt") == a);
    EXPECT_TRUE(Out("b.bin") == b);
    EXPECT_TRUE(Out("c.dat") == c);
    EXPECT_EQ(run.names, (std::vector<std::string>{"a.txt", "b.bin", "c.dat"}));
}

TEST_F(Unzip, ArchiveNameGetsZipOnlyWithoutAnyDot) {
    HostMakeDir("C:\\PAY.LOAD");
    const std::string zip = BuildZip({Stored("x.txt", "x")});
    HostWriteFile("C:\\SRC\\PAYLOAD.ZIP", zip);
    ExtractRequest r = Request();
    r.archivePath = "C:\\SRC\\PAYLOAD";
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("x.txt"), "x");

    // A dot in a folder name is enough to suppress the suffix.
    HostWriteFile("C:\\PAY.LOAD\\SETUP.ZIP", zip);
    r = Request();
    r.archivePath = "C:\\PAY.LOAD\\SETUP";
    run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Can't open input file: C:\\PAY.LOAD\\SETUP"}));
}

TEST_F(Unzip, OpenFailureNamesTheArchiveInTheOemCodePage) {
    ExtractRequest r = Request();
    r.archivePath = "C:\\SRC\\M\xFCLL";  // 0xFC is u-umlaut in 1252, 0x81 in 437
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Can't open input file: C:\\SRC\\M\x81LL.ZIP");
    EXPECT_FALSE(HostOs.boxes.back().hasTitle);
    EXPECT_EQ(HostOs.boxes.back().style, MB_ICONERROR);
    EXPECT_EQ(HostOs.boxes.back().owner, EngineOwnerWindow());
}

TEST_F(Unzip, SecondRunWhileBusyIsRefused) {
    // A window procedure reached through the message pump asks for another
    // job while one runs.
    const std::string data = RandomBytes(60000, 4);
    HostWriteFile(ARCHIVE, BuildZip({Stored("a.bin", data), Stored("b.bin", "bee")}));
    static ExtractRequest inner;
    inner = Request();
    inner.result = 55;
    static int innerReturned;
    innerReturned = -1;
    long pumps = 0;
    HostOs.onPump = [&pumps] {
        if (++pumps == 2) innerReturned = RunExtraction(&inner);
    };
    ExtractRequest outer = Request();
    const int returned = RunExtraction(&outer);
    HostOs.onPump = nullptr;
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(outer.result, EXTRACT_OK);
    EXPECT_EQ(innerReturned, 0);
    EXPECT_EQ(inner.result, 55u);  // untouched
    EXPECT_TRUE(Out("a.bin") == data);
    EXPECT_EQ(Out("b.bin"), "bee");
}

TEST_F(Unzip, ResultLeftNonZeroByTheCallerStays) {
    ExtractRequest r = Request();
    r.result = 7;
    EngineRun run = Run(BuildZip({Stored("x.txt", "x")}), r);
    EXPECT_EQ(run.result, 7u);
    EXPECT_EQ(Out("x.txt"), "x");
}

TEST_F(Unzip, NoMemoryForBuffersOrPassword) {
    const std::string zip = BuildZip({Stored("x.txt", "x")});
    for (long nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        ExtractRequest r = Request();
        r.usePassword = 1;  // the fourth allocation is the password copy
        r.password = "secret";
        HostFailCall(HOST_OP_ALLOC, nth);
        EngineRun run = Run(zip, r);
        HostOs.faults[HOST_OP_ALLOC] = HostFault{};
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{"Insufficient memory"}));
        EXPECT_EQ(run.liveBlocks, 0);
        EXPECT_EQ(run.openFiles, 0);
        EXPECT_FALSE(Exists("x.txt"));
    }
}

TEST_F(Unzip, ProgressIsReportedPerTenKibOfInputAndPerEntry) {
    ZipTestEntry enc = Stored("c.bin", RandomBytes(5000, 9));
    enc.encrypt = true;
    enc.password = "pw";
    ExtractRequest r = Request();
    r.usePassword = 1;
    r.password = "pw";
    EngineRun run = Run(BuildZip({Stored("a.bin", RandomBytes(50000, 5)), Stored("b.bin", ""), enc}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    // a: announced at 0, refills of 28672 (total 28672: 2 units) and 21328
    // (50000: 4); b: announced at 4; c: its 12-byte header is not counted,
    // its 5000 bytes are below the 10 KiB step.
    std::vector<std::pair<unsigned, uintptr_t>> expected = {
        {WM_SETUP_FILENAME, 0}, {WM_SETUP_PROGRESS, 0}, {WM_SETUP_PROGRESS, 2}, {WM_SETUP_PROGRESS, 4},
        {WM_SETUP_FILENAME, 0}, {WM_SETUP_PROGRESS, 4}, {WM_SETUP_FILENAME, 0}, {WM_SETUP_PROGRESS, 4}};
    std::vector<std::pair<unsigned, uintptr_t>> got;
    for (const EngineEvent& e : run.events) got.push_back({e.message, e.wParam});
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ExtractJob.bytesRead, 55000u);
}

// Deflated entries report at the same points as stored ones: every refill
// of an entry's data is read, in blocks of 28,672 bytes, whatever the
// decoder takes from each.
TEST_F(Unzip, DeflatedEntriesReportAtEachRefillOfTheirData) {
    const std::string zip = BuildZip({Deflated("a.txt", TextLike(300000, 1)), Deflated("b.bin", RandomBytes(50000, 2)),
                                      Deflated("c.txt", TextLike(2000, 3))});
    auto le = [&zip](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(zip[at + size_t(i)]);
        return v;
    };
    std::vector<std::pair<unsigned, uintptr_t>> expected;
    uint32_t bytes = 0, reported = 0;
    for (size_t at = 0; le(at, 4) == 0x04034b50u;) {
        const uint32_t size = le(at + 18, 4);
        expected.push_back({WM_SETUP_FILENAME, 0});
        expected.push_back({WM_SETUP_PROGRESS, bytes / 10240});
        reported = bytes;
        for (uint32_t left = size; left;) {
            const uint32_t n = left < 28672 ? left : 28672;
            bytes += n;
            left -= n;
            if (bytes >= reported + 10240) {
                expected.push_back({WM_SETUP_PROGRESS, bytes / 10240});
                reported = bytes;
            }
        }
        at += 30 + le(at + 26, 2) + le(at + 28, 2) + size;
    }
    ASSERT_EQ(std::count(expected.begin(), expected.end(), std::make_pair(WM_SETUP_FILENAME, uintptr_t(0))), 3);
    EngineRun run = Run(zip);
    EXPECT_EQ(run.result, EXTRACT_OK);
    std::vector<std::pair<unsigned, uintptr_t>> got;
    for (const EngineEvent& e : run.events) got.push_back({e.message, e.wParam});
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ExtractJob.bytesRead, bytes);
}

// Progress counts the kept entry's compressed bytes in whole steps of 10240;
// entries passed over as folders ("/" among them) are neither counted nor
// checked against the password, though theirs is another.
TEST_F(Unzip, ProgressStepsAtExactly10KiBAndPassedOverEntriesDoNotCount) {
    for (uint32_t size : {10239u, 10240u, 20479u, 20480u}) {
        SCOPED_TRACE(size);
        ZipTestEntry root = Stored("/", RandomBytes(30000, 1)), folder = Deflated("docs/", TextLike(30000, 2));
        ZipTestEntry kept = Stored("k.bin", RandomBytes(size, 3));
        for (ZipTestEntry* e : {&root, &folder, &kept}) {
            e->encrypt = true;
            e->password = e == &kept ? "pw" : "another";
        }
        ExtractRequest r = Request();
        r.usePassword = 1;
        r.password = "pw";
        EngineRun run = Run(BuildZip({root, folder, kept}), r);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
        EXPECT_EQ(run.names, (std::vector<std::string>{"k.bin"}));
        std::vector<std::pair<unsigned, uintptr_t>> expected = {{WM_SETUP_FILENAME, 0}, {WM_SETUP_PROGRESS, 0}};
        if (size >= 10240) expected.push_back({WM_SETUP_PROGRESS, size / 10240});
        std::vector<std::pair<unsigned, uintptr_t>> got;
        for (const EngineEvent& e : run.events) got.push_back({e.message, e.wParam});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(ExtractJob.bytesRead, size);
        ResetExtractEngine();
    }
}

TEST_F(Unzip, CancelDeletesTheOpenOutputAndKeepsFinishedEntries) {
    const std::string zip =
        BuildZip({Stored("first.bin", RandomBytes(1000, 1)), Stored("second.bin", RandomBytes(90000, 2))});
    // Reports: first at 0, second at its start, second after 28672 bytes.
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        HostWriteFile("D:\\DEST\\second.bin", "old");
        if (how == 0)
            EngineCancelAfterProgress = 3;  // the dialog answers "cancelled"
        else
            EngineCancelAtPump = 3;  // the user confirmed Cancel while messages were pumped
        EngineRun run = Run(zip);
        EngineCancelAfterProgress = EngineCancelAtPump = 0;
        EngineCancelled = 0;
        EXPECT_EQ(run.result, EXTRACT_CANCELLED);
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(Out("first.bin").size(), 1000u);
        EXPECT_FALSE(Exists("second.bin"));
        EXPECT_EQ(run.openFiles, 0);
        EXPECT_EQ(run.liveBlocks, 0);
    }
}

TEST_F(Unzip, CancelDuringDecodingReleasesTheTables) {
    const std::string zip = BuildZip({Deflated("big.txt", TextLike(400000, 3))});
    EngineCancelAfterProgress = 2;
    EngineRun run = Run(zip);
    EXPECT_EQ(run.result, EXTRACT_CANCELLED);
    EXPECT_EQ(run.liveBlocks, 0);
    EXPECT_FALSE(Exists("big.txt"));
}

// Every failing call, one at a time, from the first until a run gets
// through: each ends with one of the engine's messages, holds nothing,
// and leaves no half-written file.
TEST_F(Unzip, EveryFailingCallEndsCleanly) {
    const std::string a = TextLike(70000, 11), b = RandomBytes(30000, 12);
    const std::string zip = BuildZip({Deflated("a.txt", a), Stored("b.bin", b), Deflated("c.txt", "")});
    const HostOp ops[] = {HOST_OP_OPEN, HOST_OP_CREATE, HOST_OP_READ, HOST_OP_WRITE, HOST_OP_ALLOC};
    ::testing::internal::CaptureStderr();  // the decoder's out-of-memory text
    for (HostOp op : ops) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("op " + std::to_string(op) + " call " + std::to_string(nth));
            for (const char* n : {"a.txt", "b.bin", "c.txt"}) SysDeleteFile((std::string(DEST) + "\\" + n).c_str());
            HostWriteFile(ARCHIVE, zip);
            HostFailCall(op, nth, false, op == HOST_OP_READ || op == HOST_OP_WRITE ? 1 : -1);
            ExtractRequest r = Request();
            EngineRun run = RunEngine(&r);
            const bool faulted = HostOs.faults[op].failures > 0;
            HostOs.faults[op] = HostFault{};
            EXPECT_EQ(run.liveBlocks, 0);
            EXPECT_EQ(run.openFiles, 0);
            // A decoder that ran out of table memory leaves the entry as far
            // as it decoded, reported as damaged.
            const bool damaged = !run.boxes.empty() && run.boxes[0].rfind("ZIP damaged: file ", 0) == 0;
            if (Exists("a.txt") && !damaged) EXPECT_TRUE(Out("a.txt") == a);
            if (Exists("b.bin")) EXPECT_TRUE(Out("b.bin") == b);
            if (!faulted) {
                EXPECT_EQ(run.result, EXTRACT_OK);
                break;
            }
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            ASSERT_EQ(run.boxes.size(), 1u);
            const std::string& box = run.boxes[0];
            EXPECT_TRUE(box == "Insufficient memory" || box.rfind("Can't open input file: ", 0) == 0 ||
                        box.rfind("Can't create output file: ", 0) == 0 ||
                        box.rfind("Error reading C:\\SRC\\test.zip.", 0) == 0 ||
                        box.rfind("Error writing to D:\\DEST\\", 0) == 0 || (op == HOST_OP_ALLOC && damaged))
                << box;
            ASSERT_LT(nth, 200);
        }
    }
    ::testing::internal::GetCapturedStderr();
}

// ---- The request's error sink and cancel flag ----------------------------------------

struct SinkCall {
    unsigned id;
    std::string text;
};

static void RecordSink(void* context, unsigned id, const char* text) {
    static_cast<std::vector<SinkCall>*>(context)->push_back({id, text});
}

// With a sink, every error message reaches it with its id and the text the
// box would have shown, and no box is shown; the job ends the same way.
TEST_F(Unzip, ErrorSinkGetsTheMessageInPlaceOfTheBox) {
    ZipTestEntry badCrc = Deflated("b.txt", TextLike(3000, 2));
    badCrc.crc = 0x1234;
    ZipTestEntry locked = Stored("c.txt", "secret");
    locked.encrypt = true;
    locked.password = "not the payload's";
    struct Case {
        const char* what;
        std::string zip;  // empty: no archive at all
        unsigned id;
    };
    const Case cases[] = {
        {"bad CRC", BuildZip({Stored("a.txt", "a"), badCrc}), MSG_BAD_CRC},
        {"unknown method", BuildZip({Stored("a.txt", "a"), Stored("m.bin", "m")}), MSG_UNSUPPORTED_METHOD},
        {"password", BuildZip({locked}), ENGINE_MSG_INCORRECT_PASSWORD},
        {"not an archive", std::string(100, 'x'), MSG_INVALID_HEADER},
        {"cut off", BuildZip({Stored("a.txt", TextLike(900, 1))}).substr(0, 60), MSG_ARCHIVE_CUT},
        {"missing", "", MSG_CANNOT_OPEN_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = c.zip;
        if (c.id == MSG_UNSUPPORTED_METHOD) zip[zip.find("m.bin") - 22] = 12;  // method of the second entry
        ExtractRequest boxed = Request();
        if (zip.empty()) boxed.archivePath = "C:\\SRC\\absent.zip";
        const EngineRun shown = zip.empty() ? RunEngine(&boxed) : Run(zip, boxed);
        ASSERT_EQ(shown.boxes.size(), 1u);

        ExtractRequest r = boxed;
        r.result = 0;
        std::vector<SinkCall> calls;
        r.errorSink = RecordSink;
        r.errorContext = &calls;
        const EngineRun sunk = zip.empty() ? RunEngine(&r) : Run(zip, r);
        EXPECT_EQ(sunk.result, EXTRACT_ERROR);
        EXPECT_TRUE(sunk.boxes.empty());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].id, c.id);
        EXPECT_EQ(calls[0].text, shown.boxes[0]);
        EXPECT_EQ(sunk.openFiles, 0);
        EXPECT_EQ(sunk.liveBlocks, 0);
        ResetExtractEngine();
    }
}

// The engine reads the caller's flag after pumping; without one only the
// progress answer cancels.
TEST_F(Unzip, CancelFlagIsTheRequestsOwn) {
    const std::string zip = BuildZip({Stored("a.bin", RandomBytes(40000, 1)), Stored("b.bin", "b")});
    int mine = 0;
    ExtractRequest r = Request();
    r.cancelFlag = &mine;
    EngineCancelAtPump = 2;  // sets the shared flag, which this request does not read
    HostOs.onPump = nullptr;
    EngineRun run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_OK);

    // Set from outside while the job runs (a signal, a console handler).
    static int* flag;
    flag = &mine;
    r = Request();
    r.cancelFlag = &mine;
    SysDeleteFile("D:\\DEST\\b.bin");
    HostWriteFile(ARCHIVE, zip);
    HostOs.onMessageBox = nullptr;
    long pumps = 0;
    HostOs.onPump = [&pumps] {
        if (++pumps == 2) *flag = 1;
    };
    RunExtraction(&r);
    HostOs.onPump = nullptr;
    EXPECT_EQ(r.result, EXTRACT_CANCELLED);
    EXPECT_FALSE(Exists("b.bin"));
}

// Pumping costs a trip through the system's queue: a caller may ask for it
// by elapsed time or not at all. The progress reports stay the same, and
// the cancel flag is read at each of them either way.
TEST_F(Unzip, PumpsAtEveryReportByElapsedTimeOrNever) {
    const std::string zip = BuildZip({Stored("a.bin", RandomBytes(40000, 1)), Stored("b.bin", RandomBytes(40000, 2)),
                                      Stored("c.bin", RandomBytes(40000, 3)), Stored("d.bin", "d")});
    // Each of a, b, c: announced, then two refills; d: announced.
    const long reports = 10;
    struct Case {
        uint32_t interval;
        uint32_t tickStep;  // the host clock's advance per reading
        long pumps;
    } cases[] = {
        {0, 1, reports},           // at every report
        {NO_PUMPING, 1, 0},        // never
        {30, 10, 4},               // reports at 0, 10, ... 90 ms: pumps at 0, 30, 60, 90
        {30, 40, reports},         // the clock is slower than the reports
        {1000000, 1, 1},           // only the first report's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        HostOs.tickStep = c.tickStep;
        ExtractRequest r = Request();
        r.pumpInterval = c.interval;
        EngineRun run = Run(zip, r);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_EQ(long(run.progress.size()), reports);
        EXPECT_EQ(run.pumps, c.pumps);
        ResetExtractEngine();
    }
    int cancelled = 1;
    ExtractRequest r = Request();
    r.pumpInterval = NO_PUMPING;
    r.cancelFlag = &cancelled;
    EngineRun run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_CANCELLED);
    EXPECT_EQ(run.pumps, 0);
    EXPECT_FALSE(Exists("a.bin"));
}

// ---- Walker: records, folders, names ----------------------------------------------------

TEST_F(Unzip, FoldersArePassedOverAndBaseNamesUsed) {
    ZipTestEntry folder = Stored("docs/", "");
    EngineRun run = Run(BuildZip({folder, Stored("docs/readme.txt", "r"), Stored("docs\\sub\\x.txt", "x"),
                                  Stored("a/same.txt", "first"), Stored("b/same.txt", "second")}));
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("readme.txt"), "r");
    EXPECT_EQ(Out("x.txt"), "x");
    EXPECT_EQ(Out("same.txt"), "second");  // the later one overwrites
    EXPECT_EQ(run.names, (std::vector<std::string>{"readme.txt", "x.txt", "same.txt", "same.txt"}));
}

TEST_F(Unzip, JunkCommentsAndTrailersAreIgnored) {
    // Junk in front of the first record (a self-extractor's stub) is
    // passed over; junk between records is damage (the hostile-archive
    // table below).
    ZipLayout layout;
    layout.prefix = "MZ" + RandomBytes(5000, 3);
    layout.comment = "archive comment";
    layout.trailer = "PK\x03\x04 after the end record is never read";
    const std::string a = TextLike(20000, 4);
    EngineRun run = Run(BuildZip({Deflated("a.txt", a), Stored("b.txt", "b")}, layout));
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(Out("a.txt") == a);
    EXPECT_EQ(Out("b.txt"), "b");
}

TEST_F(Unzip, StartOffsetSkipsAPrefix) {
    ZipLayout layout;
    layout.prefix = std::string(777, 'P');
    ExtractRequest r = Request();
    r.startOffset = 777;
    EngineRun run = Run(BuildZip({Stored("x.txt", "x")}, layout), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("x.txt"), "x");
}

TEST_F(Unzip, DataDescriptorsWithAndWithoutSignature) {
    const std::string a = TextLike(40000, 6), b = RandomBytes(3000, 7);
    for (bool signature : {true, false}) {
        SCOPED_TRACE(signature);
        ZipTestEntry e1 = Deflated("a.txt", a), e2 = Stored("b.bin", b);
        for (ZipTestEntry* e : {&e1, &e2}) {
            e->descriptor = true;
            e->descriptorSignature = signature;
            e->zeroSizesInHeader = false;  // sizes in front, as the walker needs them
        }
        // A fresh folder for each pass: what the pass before left must not
        // stand in for an entry that this one passed over.
        std::filesystem::remove_all(HostPosixPath(DEST));
        HostMakeDir(DEST);
        EngineRun run = Run(BuildZip({e1, e2, Stored("c.txt", "c")}));
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(run.names, (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
        EXPECT_TRUE(Out("a.txt") == a);
        EXPECT_TRUE(Out("b.bin") == b);
        EXPECT_EQ(Out("c.txt"), "c");
    }
}

TEST_F(Unzip, PassedOverStreamedEntryIsDecodedToItsEnd) {
    // Filtered out, a streamed entry (sizes 0 in front) is still decoded, to
    // find where it ends; nothing of it is written or announced.
    ZipTestEntry skipped = Deflated("skip.txt", TextLike(30000, 8));
    skipped.descriptor = true;
    NameFilterNode keep{nullptr, "keep.txt"};
    ExtractRequest r = Request();
    r.nameFilter = &keep;
    EngineRun run = Run(BuildZip({skipped, Stored("keep.txt", "kept")}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("keep.txt"), "kept");
    EXPECT_FALSE(Exists("skip.txt"));
    EXPECT_EQ(run.names, (std::vector<std::string>{"keep.txt"}));
}

TEST_F(Unzip, EmptyEntriesAndSkipEmpty) {
    const std::string zip = BuildZip({Stored("empty.txt", ""), Deflated("empty2.txt", ""), Stored("x.txt", "x")});
    EngineRun run = Run(zip);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("empty.txt"), "");
    EXPECT_EQ(Out("empty2.txt"), "");
    SysDeleteFile("D:\\DEST\\empty.txt");
    SysDeleteFile("D:\\DEST\\empty2.txt");
    ExtractRequest r = Request();
    r.skipEmpty = 1;
    run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_FALSE(Exists("empty.txt"));
    EXPECT_FALSE(Exists("empty2.txt"));
    EXPECT_EQ(run.names, (std::vector<std::string>{"x.txt"}));
}

TEST_F(Unzip, NameFilterComparesWholeNamesWithoutCase) {
    NameFilterNode second{nullptr, "other/none.txt"};
    NameFilterNode first{&second, "docs/readme.txt"};
    NameFilterNode backslashed{nullptr, "docs\\readme.txt"};
    const std::string zip = BuildZip(
        {Stored("Docs\\ReadMe.TXT", "yes"), Stored("readme.txt", "base only"), Stored("docs/other.txt", "no")});
    ExtractRequest r = Request();
    r.nameFilter = &first;
    EngineRun run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("ReadMe.TXT"), "yes");
    EXPECT_FALSE(Exists("other.txt"));
    EXPECT_EQ(run.names, (std::vector<std::string>{"ReadMe.TXT"}));

    r = Request();
    r.nameFilter = &backslashed;  // matches nothing
    run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.names.empty());

    // Test mode consults no filter: every entry is decoded and announced.
    r = Request();
    r.destDir = nullptr;
    r.nameFilter = &backslashed;
    run = Run(zip, r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(run.names, (std::vector<std::string>{"ReadMe.TXT", "readme.txt", "other.txt"}));
}

TEST_F(Unzip, TestModeWritesNothingButChecksEverything) {
    ZipTestEntry bad = Stored("bad.txt", "data");
    bad.crc = 1;
    ExtractRequest r = Request();
    r.destDir = nullptr;
    EngineRun run = Run(BuildZip({Deflated("a.txt", TextLike(9000, 1)), bad}), r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    ASSERT_EQ(run.boxes.size(), 1u);
    // In test mode the name is the stored one.
    EXPECT_EQ(run.boxes[0].rfind("ZIP damaged: file bad.txt: Bad CRC ", 0), 0u);
    EXPECT_NE(run.boxes[0].find(" (should be 00000001)"), std::string::npos);
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_FALSE(Exists("bad.txt"));
    EXPECT_EQ(HostOs.faults[HOST_OP_CREATE].calls, 0);
}

TEST_F(Unzip, TestModeTakesTheCrcOfEveryFlushedWindow) {
    // Two full windows and a part: with nothing to write, each flushed
    // window goes into the CRC straight, without the output buffer.
    const std::string data = TextLike(70000, 3);
    ZipTestEntry e = Deflated("big.txt", data);
    e.crc = ZlibCrc(data) ^ 1;
    ExtractRequest r = Request();
    r.destDir = nullptr;
    EngineRun run = Run(BuildZip({e}), r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    char expected[200];
    snprintf(expected, sizeof expected, "ZIP damaged: file big.txt: Bad CRC %08x (should be %08x)", ZlibCrc(data),
             ZlibCrc(data) ^ 1);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{expected}));
}

TEST_F(Unzip, KeptPathsGoIntoExistingFolders) {
    HostMakeDir("D:\\DEST\\sub\\deeper");
    ExtractRequest r = Request();
    r.keepPaths = 1;
    EngineRun run =
        Run(BuildZip({Stored("sub/deeper/a.txt", "a"), Stored("/sub/b.txt", "b"), Stored("\\c.txt", "c")}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("sub\\deeper\\a.txt"), "a");
    EXPECT_EQ(Out("sub\\b.txt"), "b");
    EXPECT_EQ(Out("c.txt"), "c");

    // Folders are not created: a missing one fails the create.
    r = Request();
    r.keepPaths = 1;
    run = Run(BuildZip({Stored("missing/a.txt", "a")}), r);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Can't create output file: D:\\DEST\\missing\\a.txt"}));
}

TEST_F(Unzip, NamesThatLeaveTheFolderAreRefused) {
    HostMakeDir("D:\\DEST\\a");
    struct Case {
        const char* name;
        bool keepPaths;
    };
    const Case cases[] = {{"../evil.txt", true},
                          {"a/../../evil.txt", true},
                          {"a\\..\\..\\evil.txt", true},
                          {"C:evil.txt", true},
                          {"C:\\evil.txt", true},
                          {"//server/share/evil.txt", true},
                          {"\\\\server\\evil.txt", true},
                          {"a/.../evil.txt", true},
                          {"a/. ./evil.txt", true},
                          {"..", true},
                          {"x:evil.txt", false},
                          {"dir/ev:il.txt", false},
                          {"dir/..", false},
                          {"/..", false},
                          // Device names, with or without an extension, in any letter case.
                          {"CON", false},
                          {"dir/nul.txt", false},
                          {"Lpt1.log", false},
                          {"COM9", false},
                          {"aux .txt", false},
                          {"a/PRN/evil.txt", true},
                          {"COM0", false},
                          {"lpt0.txt", false},
                          {"CONIN$", false},
                          {"conout$.log", false},
                          {"Clock$", false},
                          {"a/CONIN$/evil.txt", true},
                          // Superscript digits: ANSI bytes as stored, or OEM
                          // bytes that become them (0xFD is the OEM superscript two).
                          {"COM\xB9", false},
                          {"lpt\xB2.txt", false},
                          {"COM\xB3", false},
                          {"LPT\xFD", false},
                          {"a/com\xFD/evil.txt", true},
                          {"nul.", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractRequest r = Request();
        r.keepPaths = c.keepPaths ? 1 : 0;
        HostOs.faults[HOST_OP_CREATE] = HostFault{};
        EngineRun run = Run(BuildZip({Stored(c.name, "evil")}), r);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{std::string("Can't create output file: ") + c.name}));
        EXPECT_EQ(HostOs.faults[HOST_OP_CREATE].calls, 0);
    }
    EXPECT_FALSE(HostFileExists("D:\\evil.txt"));
    EXPECT_FALSE(HostFileExists("C:\\evil.txt"));
}

// Dots inside a name part are part of the name; only a part of dots alone
// steps out of the folder.
TEST_F(Unzip, NamesWithDotsInsideAreNames) {
    HostMakeDir("D:\\DEST\\v1.2");
    for (const char* name : {"v1.2.txt", "lib.so.1", "a..b.txt", "..hidden", "v1.2/notes..txt"}) {
        SCOPED_TRACE(name);
        ExtractRequest r = Request();
        r.keepPaths = 1;
        EngineRun run = Run(BuildZip({Stored(name, "data")}), r);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
        EXPECT_EQ(Out(name), "data");
    }
}

// One letter off a device's name is a name: each is written.
TEST_F(Unzip, NamesThatOnlyLookLikeDevicesAreExtracted) {
    for (const char* name : {"CONSOLE.txt", "com10", "LPT", "nul_", "CONIN", "CLOCK$$", "COM\xB4", "LPT\xFC", "COD1.txt",
                             "cot2", "LPX3.log", "CON1", "PRM", "aux_.txt", "NULL", "CONOUT", "CLOCK"}) {
        SCOPED_TRACE(name);
        EngineRun run = Run(BuildZip({Stored(name, std::string("data of ") + name)}));
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty());
        // (An OEM byte in the last name is created in its ANSI form.)
        if (std::string(name).find_first_of("\xB4\xFC") == std::string::npos)
            EXPECT_EQ(Out(name), std::string("data of ") + name);
    }
    EngineRun run = Run(BuildZip({Stored("prn.d/x", "in a folder named like a device")}));
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("x"), "in a folder named like a device");
}

// An empty destination folder is the current folder: names stay relative,
// never rooted at the drive.
TEST_F(Unzip, EmptyDestinationIsTheCurrentFolder) {
    HostOs.currentDir = "C:\\SRC";
    HostMakeDir("C:\\SRC\\docs");
    for (bool keepPaths : {false, true}) {
        SCOPED_TRACE(keepPaths);
        ExtractRequest r = Request();
        r.destDir = "";
        r.keepPaths = keepPaths ? 1 : 0;
        const EngineRun run = Run(BuildZip({Stored("docs/here.txt", "relative")}), r);
        EXPECT_EQ(run.result, EXTRACT_OK);
        const char* const written = keepPaths ? "C:\\SRC\\docs\\here.txt" : "C:\\SRC\\here.txt";
        std::string bytes;
        EXPECT_TRUE(HostReadFile(written, &bytes));
        EXPECT_EQ(bytes, "relative");
        EXPECT_FALSE(HostFileExists("C:\\here.txt"));
        EXPECT_FALSE(HostFileExists("C:\\docs\\here.txt"));
    }
}

TEST_F(Unzip, LongNamesAreRefusedNeverCut) {
    const std::string longName = std::string(300, 'n') + ".txt";
    // Normal mode: refused with the (cut) stored name.
    EngineRun run = Run(BuildZip({Stored("ok.txt", "ok"), Stored(longName, "long")}));
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Can't create output file: " + longName.substr(0, 263));
    EXPECT_EQ(Out("ok.txt"), "ok");

    // A name that fits but whose output path would not: refused as well.
    const std::string fits = std::string(255, 'f');
    run = Run(BuildZip({Stored(fits, "f")}));
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Can't create output file: " + fits}));

    // Test mode decodes it; a filter never matches a cut name.
    ExtractRequest r = Request();
    r.destDir = nullptr;
    run = Run(BuildZip({Deflated(longName, TextLike(3000, 2)), Stored("z.txt", "z")}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    ASSERT_EQ(run.names.size(), 2u);
    EXPECT_EQ(run.names[0], longName.substr(0, 263));

    NameFilterNode node{nullptr, ""};
    CopyText(node.name, sizeof node.name, longName.substr(0, 263).c_str());
    r = Request();
    r.nameFilter = &node;
    run = Run(BuildZip({Stored(longName, "long"), Stored("z.txt", "z")}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.names.empty());

    // Long names of folders (and in the central directory) are read past.
    EXPECT_EQ(Run(BuildZip({Stored(std::string(600, 'd') + "/", "")})).result, EXTRACT_OK);
}

// ---- Walker: failures ---------------------------------------------------------------------

TEST_F(Unzip, ArchivesCutShortOrUnrecognised) {
    const std::string good = BuildZip({Stored("a.txt", TextLike(5000, 1)), Deflated("b.txt", TextLike(5000, 2))});
    // Cut short is damage, said as such: never "bad disk".
    const std::string readError = "ZIP damaged: C:\\SRC\\test.zip ends early: it is cut short, or a size runs past its end";
    struct Case {
        const char* what;
        std::string zip;
        std::string box;
    };
    std::vector<Case> cases = {
        {"empty file", "", readError},
        {"cut in a signature", good.substr(0, 2), readError},
        {"cut in a local header", good.substr(0, 20), readError},
        {"cut in a name", good.substr(0, 32), readError},
        {"cut in the data", good.substr(0, 3000), readError},
        {"no end record", BuildZip({Stored("a.txt", "a")}, ZipLayout{"", "", true, false, "", ""}), readError},
        {"junk to the end", good.substr(0, good.size() - 22) + "junk, no more records", "Invalid Zipfile Header"},
        {"nothing recognisable", std::string(100, 'x'), "Invalid Zipfile Header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRun run = Run(c.zip);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{c.box}));
        EXPECT_EQ(run.openFiles, 0);
    }
    // The half-written entry of the cut-in-data case is gone.
    EXPECT_FALSE(Exists("a.txt") && Out("a.txt").size() != 5000);
}

TEST_F(Unzip, ReadErrorNamesTheArchiveAsGiven) {
    const std::string zip = BuildZip({Stored("x.txt", "x")});
    HostWriteFile("C:\\SRC\\NODOT.ZIP", zip.substr(0, 10));
    ExtractRequest r = Request();
    r.archivePath = "C:\\SRC\\NODOT";
    EngineRun run = RunEngine(&r);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{
                             "ZIP damaged: C:\\SRC\\NODOT ends early: it is cut short, or a size runs past its end"}));
}

TEST_F(Unzip, HugeSizesNeverMoveTheWalkBackwards) {
    // A passed-over entry whose size reads as negative when taken as signed.
    ZipTestEntry folder = Stored("dir/", "");
    folder.compressedSize = 0xFFFFFFE0u;
    EngineRun run = Run(BuildZip({folder, Stored("x.txt", "x")}));
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes.size(), 1u);
}

// ---- Data path ----------------------------------------------------------------------------

TEST_F(Unzip, StoredSizesAroundTheBufferSize) {
    struct Case {
        size_t size;
        long reads;  // data refills (the records take 4 more reads per entry + end)
        long writes;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {28672, 1, 1}, {28673, 2, 2}, {57344, 2, 2}, {100000, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string data = RandomBytes(c.size, uint32_t(c.size));
        HostWriteFile(ARCHIVE, BuildZip({Stored("s.bin", data)}));
        const long reads = HostOs.faults[HOST_OP_READ].calls, writes = HostOs.faults[HOST_OP_WRITE].calls;
        ExtractRequest r = Request();
        EngineRun run = RunEngine(&r);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(Out("s.bin") == data);
        // signature, header, name; the same of the central header; signature
        // and end record.
        EXPECT_EQ(HostOs.faults[HOST_OP_READ].calls - reads, 3 + c.reads + 3 + 2);
        EXPECT_EQ(HostOs.faults[HOST_OP_WRITE].calls - writes, c.writes);
    }
}

TEST_F(Unzip, UnknownMethodIsRefusedBeforeAnythingIsCreated) {
    ZipTestEntry e = Stored("imploded.bin", "xxxx");
    e.method = 6;
    HostWriteFile("D:\\DEST\\imploded.bin", "older copy");
    EngineRun run = Run(BuildZip({e}));
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes,
              (std::vector<std::string>{
                  "Can't extract D:\\DEST\\imploded.bin: compression method 6 (Imploded) is not supported"}));
    EXPECT_EQ(Out("imploded.bin"), "older copy");
    EXPECT_EQ(HostOs.faults[HOST_OP_CREATE].calls, 0);
}

TEST_F(Unzip, CreateWriteAndReadFailuresWithTheirMessages) {
    const std::string data = RandomBytes(60000, 5);
    const std::string zip = BuildZip({Stored("out.bin", data)});
    struct Case {
        HostOp op;
        long nth;
        long shortBy;
        std::string box;
    };
    const Case cases[] = {
        {HOST_OP_CREATE, 1, -1, "Can't create output file: D:\\DEST\\out.bin"},
        {HOST_OP_WRITE, 1, -1, "Error writing to D:\\DEST\\out.bin.  Possible cause: disk full"},
        {HOST_OP_WRITE, 2, 1, "Error writing to D:\\DEST\\out.bin.  Possible cause: disk full"},
        {HOST_OP_READ, 5, 1, "Error reading C:\\SRC\\test.zip.  Possible cause: bad disk"},  // second refill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box + " " + std::to_string(c.nth));
        HostWriteFile(ARCHIVE, zip);
        HostFailCall(c.op, c.nth, false, c.shortBy);
        ExtractRequest r = Request();
        EngineRun run = RunEngine(&r);
        HostOs.faults[c.op] = HostFault{};
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{c.box}));
        EXPECT_FALSE(Exists("out.bin"));
    }
}

TEST_F(Unzip, BadCrcIsReportedOnlyWhenAskedExactlyOnce) {
    ZipTestEntry e = Deflated("c.txt", TextLike(4000, 1));
    e.crc = 0xDEADBEEF;
    const std::string zip = BuildZip({e, Stored("after.txt", "after")});
    for (uint16_t report : {0, 1, 2}) {
        SCOPED_TRACE(report);
        SysDeleteFile("D:\\DEST\\after.txt");
        ExtractRequest r = Request();
        r.reportBadCrc = report;
        EngineRun run = Run(zip, r);
        if (report == 1) {
            EXPECT_FALSE(Exists("c.txt"));  // a damaged file never stays
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            char expected[200];
            snprintf(expected, sizeof expected, "ZIP damaged: file D:\\DEST\\c.txt: Bad CRC %08x (should be deadbeef)",
                     ZlibCrc(TextLike(4000, 1)));
            EXPECT_EQ(run.boxes, (std::vector<std::string>{expected}));
            EXPECT_FALSE(Exists("after.txt"));
        } else {
            EXPECT_EQ(Out("c.txt").size(), 4000u);
            EXPECT_EQ(run.result, EXTRACT_OK);
            EXPECT_TRUE(run.boxes.empty());
            EXPECT_EQ(Out("after.txt"), "after");
        }
    }
}

TEST_F(Unzip, UndecodableEntryIsReportedEvenWhenTheCrcAgrees) {
    // An empty entry whose stream fails at once (block type 3): the CRC of
    // nothing is 0, as its header says, but it did not decode to its end.
    ZipTestEntry e = Deflated("broken.txt", "");
    e.rawData = "\x07";
    EngineRun run = Run(BuildZip({e}));
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    // Said as what it is, never as a CRC that agrees with itself.
    EXPECT_EQ(run.boxes, (std::vector<std::string>{
                             "ZIP damaged: file D:\\DEST\\broken.txt: its compressed data is damaged or cut short"}));
    EXPECT_FALSE(Exists("broken.txt"));
    // Without reporting, the setup's described use, it passes.
    ExtractRequest r = Request();
    r.reportBadCrc = 0;
    run = Run(BuildZip({e}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
}

TEST_F(Unzip, DamagedDeflateDataEndsTheEntryAsFarAsItDecodes) {
    const std::string data = TextLike(200000, 7);
    ZipTestEntry e = Deflated("d.txt", data);
    e.rawData = RawDeflate(data, 6);
    (*e.rawData)[e.rawData->size() / 2] ^= 0x55;
    ExtractRequest r = Request();
    r.reportBadCrc = 0;
    EngineRun run = Run(BuildZip({e, Stored("next.txt", "n")}), r);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("next.txt"), "n");
    EXPECT_TRUE(Exists("d.txt"));
    EXPECT_FALSE(Out("d.txt") == data);
}

TEST_F(Unzip, FileTimeIsTheEntrysDosTimeAsLocalTime) {
    HostOs.localOffsetMinutes = 90;
    ZipTestEntry e = Stored("t.txt", "t");
    e.dosDate = uint16_t((2021 - 1980) << 9 | 7 << 5 | 14);  // 2021-07-14
    e.dosTime = uint16_t(13 << 11 | 45 << 5 | 30 / 2);       // 13:45:30
    ZipTestEntry impossible = Stored("i.txt", "i");
    impossible.dosDate = uint16_t(41 << 9 | 13 << 5 | 1);  // month 13
    EngineRun run = Run(BuildZip({e, impossible}));
    EXPECT_EQ(run.result, EXTRACT_OK);
    FileTime local = 0, utc = 0;
    ASSERT_TRUE(SysDosDateTimeToFileTime(e.dosDate, e.dosTime, &local));
    ASSERT_TRUE(SysLocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(HostGetFileTime("D:\\DEST\\t.txt"), utc);
    EXPECT_EQ(Out("i.txt"), "i");  // kept the time the system gave it
}

TEST_F(Unzip, OemNamesAreCreatedInAnsiAndShownAsStored) {
    ZipTestEntry e = Stored("dir\x81/m\x81ll.txt", "u");
    ZipTestEntry bad = Stored("b\x81se.txt", "b");
    bad.crc = 5;
    EngineRun run = Run(BuildZip({e, bad}));
    EXPECT_EQ(Out("m\xFCll.txt"), "u");
    EXPECT_EQ(run.names[0], "m\x81ll.txt");
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].rfind("ZIP damaged: file D:\\DEST\\b\x81se.txt: ", 0), 0u);
    EXPECT_FALSE(HostFileExists("D:\\DEST\\b\xFCse.txt"));  // deleted under its created name
}

// Where the output goes: only the entry's last name is converted from the
// OEM to the ANSI code page (the folder, ours or the entry's, stays as it
// is), one separator joins them, and only the last-write time is set. The
// damaged CRC shows the path as the engine built it.
TEST_F(Unzip, OutputPathsAndTimes) {
    struct Case {
        const char* what;
        const char* destDir;
        bool keepPaths;
        const char* entry;
        const char* folderToMake;  // for kept paths, or nullptr
        const char* created;       // the file that must exist
        const char* shown;         // the path in the box
    };
    const Case cases[] = {
        {"plain folder", "D:\\DEST", false, "m\x81ll.txt", nullptr, "D:\\DEST\\m\xFCll.txt", "D:\\DEST\\m\x81ll.txt"},
        {"folder ending in a separator", "D:\\DEST\\", false, "m\x81ll.txt", nullptr, "D:\\DEST\\m\xFCll.txt",
         "D:\\DEST\\m\x81ll.txt"},
        {"folder ending in a slash", "D:\\DEST/", false, "a.txt", nullptr, "D:\\DEST\\a.txt", "D:\\DEST\\a.txt"},
        {"accented install folder", "D:\\\xC4rger", false, "dir/m\x81ll.txt", "D:\\\xC4rger",
         "D:\\\xC4rger\\m\xFCll.txt", "D:\\\xC4rger\\m\x81ll.txt"},
        {"kept OEM folder", "D:\\DEST", true, "dir\x81/m\x81ll.txt", "D:\\DEST\\dir\x81",
         "D:\\DEST\\dir\x81\\m\xFCll.txt", "D:\\DEST\\dir\x81\\m\x81ll.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshEngineRoot(::testing::UnitTest::GetInstance()->current_test_info()->name());
        HostMakeDir("C:\\SRC");
        HostMakeDir(DEST);
        if (c.folderToMake) HostMakeDir(c.folderToMake);
        ZipTestEntry e = Stored(c.entry, "content");
        ExtractRequest r = Request();
        r.destDir = c.destDir;
        r.keepPaths = c.keepPaths;
        EngineRun run = Run(BuildZip({e}), r);
        EXPECT_TRUE(run.boxes.empty());
        std::string bytes;
        EXPECT_TRUE(HostReadFile(c.created, &bytes));
        EXPECT_EQ(bytes, "content");
        FileTime local = 0, utc = 0;
        ASSERT_TRUE(SysDosDateTimeToFileTime(e.dosDate, e.dosTime, &local));
        ASSERT_TRUE(SysLocalFileTimeToFileTime(&local, &utc));
        EXPECT_EQ(HostGetFileTime(c.created), utc);
        EXPECT_EQ(HostGetCreationTime(c.created), 0u);  // never set
        // A CRC that fails shows the path as stored and deletes the file
        // under the name it was created with.
        e.crc = 5;
        run = Run(BuildZip({e}), r);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].rfind(std::string("ZIP damaged: file ") + c.shown + ": ", 0), 0u) << run.boxes[0];
        EXPECT_FALSE(HostFileExists(c.created));
        ResetExtractEngine();
    }
}

// The window lives across entries: each entry writes from the same place
// again, so a back-reference before the entry's first byte would copy what
// the entry before left there. That is a damaged stream, from any distance up
// to 32768; a reference inside the entry's own output is fine.
TEST_F(Unzip, BackReferencesStayInsideTheEntry) {
    static const uint16_t BASES[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    const std::string first = RandomBytes(40000, 11);
    struct Case {
        unsigned literalsBefore;  // the match comes after these
        unsigned distance;
    };
    const Case cases[] = {{0, 1},    {0, 2},       {0, 300},     {0, 24577},    {0, 32767},   {0, 32768},
                          {1000, 1}, {1000, 2000}, {1000, 8000}, {1000, 32767}, {1000, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.literalsBefore << " literals, distance " << c.distance);
        unsigned code = 29;
        while (BASES[code] > c.distance) --code;
        const unsigned extraBits = code < 4 ? 0 : code / 2 - 1;
        // One final fixed block: literals, a 258-byte match (symbol 285),
        // 1000 literals more (the decoder then has input in hand), the end.
        const std::string before = RandomBytes(c.literalsBefore, 12), after = RandomBytes(1000, 13);
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        for (char b : before) PutFixedLiteral(w, static_cast<unsigned char>(b));
        PutFixedLiteral(w, 285);
        PutFixedDistance(w, code);
        w.Put(c.distance - BASES[code], extraBits);
        for (char b : after) PutFixedLiteral(w, static_cast<unsigned char>(b));
        PutFixedLiteral(w, 256);
        // The window as the first entry left it: its 40000 bytes written
        // from 32768 up and moved down by 32768 once, so they start at 0.
        // This entry is written from 32768, the match front to back: the
        // CRC in its header is that of what a decoder without the check
        // would give, so only the check itself can fail the entry.
        std::string window = first;
        window.resize(65536, '\0');
        unsigned pos = 32768;
        for (char b : before) window[pos++] = b;
        for (int i = 0; i < 258; ++i, ++pos) window[pos] = window[pos - c.distance];
        for (char b : after) window[pos++] = b;
        const std::string expected = window.substr(32768, pos - 32768);
        ZipTestEntry second = Deflated("second.bin", expected);
        second.rawData = w.Finish();
        SysDeleteFile("D:\\DEST\\second.bin");
        EngineRun run = Run(BuildZip({Deflated("first.bin", first), second}));
        if (c.distance <= c.literalsBefore) {
            EXPECT_EQ(run.result, EXTRACT_OK);
            EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
            EXPECT_TRUE(Out("second.bin") == expected);
        } else {
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_EQ(run.boxes[0], "ZIP damaged: file D:\\DEST\\second.bin: its compressed data is damaged or cut short");
            EXPECT_FALSE(Exists("second.bin"));
        }
        EXPECT_TRUE(Out("first.bin") == first);
        ResetExtractEngine();
    }
}

}  // namespace
