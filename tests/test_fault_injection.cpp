// Fault injection into whole extraction jobs through the host platform: every
// read, write, create, open, seek, allocation and time stamp of a job made to
// fail in turn (SQLite style: call 1, 2, 3 ... until a run gets through), plus
// a cancel at every progress report. Each run must end with the message and
// result its failure point calls for, keep every entry completed before it
// exactly, leave no half-written output file, and hold no handle or block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "setup/session.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/engine_test.h"
#include "tests/support/zip_builder.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const char* const ARCHIVE = "C:\\SRC\\job.zip";
const char* const DEST = "D:\\DEST";
const char* const PASSWORD = "fault pw";
const std::string READ_ERROR = "Error reading C:\\SRC\\job.zip.  Possible cause: bad disk";

std::string OutPath(const std::string& name) { return std::string(DEST) + "\\" + name; }

// One job's archive: the points the failures aim at are all in it. Entry
// sizes sit on and around the 28,672-byte buffers and the 32 KiB window.
struct JobEntry {
    ZipTestEntry zip;
    uint32_t dataSize = 0;  // compressed bytes behind the encryption header
};

ZipTestEntry Entry(const std::string& name, const std::string& data, int method) {
    ZipTestEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

ZipTestEntry Encrypted(ZipTestEntry e, bool descriptor) {
    e.encrypt = true;
    e.password = PASSWORD;
    // With a descriptor the check byte is the time's high byte; the sizes
    // stay in the local header so that the entry can be read front to back.
    e.descriptor = descriptor;
    e.zeroSizesInHeader = false;
    return e;
}

std::vector<JobEntry> JobEntries() {
    ZipTestEntry first = Entry("first.txt", TextLike(1000, 1), 0);
    first.extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);  // passed over by a seek
    std::vector<ZipTestEntry> members = {
        first, Entry("edge.bin", RandomBytes(28673, 2), 0),  // two refills: 28,672 bytes and the last one
        // The window moves nine times; refills, reports and writes fall inside
        // Huffman blocks, while their decode tables are held.
        Entry("big.txt", TextLike(320000, 3), 8), Encrypted(Entry("secret.bin", RandomBytes(5000, 4), 0), true),
        Encrypted(Entry("secret.txt", TextLike(40000, 5), 8), false), Entry("empty.txt", "", 0),
        Entry("last.bin", RandomBytes(30000, 6), 8),  // stored blocks inside DEFLATE
    };
    std::vector<JobEntry> entries;
    for (const ZipTestEntry& s : members) entries.push_back(JobEntry{s, 0});
    return entries;
}

uint32_t Le32(const std::string& s, size_t at) { return ::Le32(reinterpret_cast<const uint8_t*>(s.data()) + at); }
uint16_t Le16(const std::string& s, size_t at) { return ::Le16(reinterpret_cast<const uint8_t*>(s.data()) + at); }

// Where the job's reads go, in the order the walker and the data path make
// them: per local entry its signature, header, name, encryption header and
// data refills; then three reads per central header; then the end record.
struct ReadPoint {
    int entry;  // the local entry being read, -1 for the central directory and end record
    const char* what;
};

// Expected from a failure: its message and how many entries stay complete
// (the ones after them must be absent).
struct Expected {
    std::string box;
    size_t complete;
};

class FaultInjection : public EngineTest {
protected:
    std::vector<JobEntry> entries;
    std::string zip;
    std::vector<ReadPoint> reads;
    std::vector<int> writeEntry;  // entry of each write call, in order

    void SetUp() override {
        EngineTest::SetUp();
        entries = JobEntries();
        std::vector<ZipTestEntry> members;
        for (const JobEntry& e : entries) members.push_back(e.zip);
        zip = BuildZip(members);
        HostWriteFile(ARCHIVE, zip);
        MapCalls();
    }

    // The read and write points of the archive as built.
    void MapCalls() {
        size_t at = 0;
        for (size_t k = 0; k < entries.size(); ++k) {
            ASSERT_EQ(Le32(zip, at), SIG_LOCAL);
            const uint32_t compressed = Le32(zip, at + LOCAL_COMPRESSED);
            const uint32_t nameLength = Le16(zip, at + LOCAL_NAME_LENGTH);
            const uint32_t extraLength = Le16(zip, at + LOCAL_EXTRA_LENGTH);
            JobEntry& e = entries[k];
            e.dataSize = compressed - (e.zip.encrypt ? ENCRYPTION_HEADER_SIZE : 0);
            const int entry = int(k);
            reads.push_back({entry, "local signature"});
            reads.push_back({entry, "local header"});
            reads.push_back({entry, "name"});
            if (e.zip.encrypt) reads.push_back({entry, "encryption header"});
            for (uint32_t left = e.dataSize; left > 0; left -= left < BUFFER_USED ? left : BUFFER_USED)
                reads.push_back({entry, "data refill"});
            if (e.zip.descriptor) reads.push_back({entry, "descriptor"});
            for (size_t n = (e.zip.data.size() + BUFFER_USED - 1) / BUFFER_USED; n > 0; --n)
                writeEntry.push_back(entry);
            at += LOCAL_HEADER_SIZE + nameLength + extraLength + compressed +
                  (e.zip.descriptor ? SIGNED_DESCRIPTOR_SIZE : 0);
        }
        for (size_t k = 0; k < entries.size(); ++k) {
            reads.push_back({-1, "central signature"});
            reads.push_back({-1, "central header"});
            reads.push_back({-1, "central name"});
        }
        reads.push_back({-1, "end signature"});
        reads.push_back({-1, "end record"});
    }

    static ExtractRequest Request() {
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = ARCHIVE;
        r.destDir = DEST;
        r.ownerWindow = EngineOwnerWindow();
        r.usePassword = 1;
        r.password = PASSWORD;
        return r;
    }

    // One job with `op`'s nth call failing (shortBy as HostFailCall takes it).
    EngineRun RunWithFault(HostOp op, long nth, bool sticky, long shortBy, bool* faulted) {
        for (const JobEntry& e : entries) SysDeleteFile(OutPath(e.zip.name).c_str());
        ResetExtractEngine();
        HostOs.faults[op] = HostFault{};
        HostFailCall(op, nth, sticky, shortBy);
        EngineRun run = Run();
        *faulted = HostOs.faults[op].failures > 0;
        HostOs.faults[op] = HostFault{};
        return run;
    }

    // One job; the request's password copy, which stays in force after the
    // job by design, is released before the blocks are counted.
    static EngineRun Run() {
        ExtractRequest r = Request();
        EngineRun run = RunEngine(&r);
        ResetExtractEngine();
        run.liveBlocks = HostOs.liveBlocks;
        return run;
    }

    std::string Out(const std::string& name) {
        std::string bytes;
        return HostReadFile(OutPath(name).c_str(), &bytes) ? bytes : "<missing>";
    }

    // The first `complete` entries are there, byte for byte; none after them
    // exists (except `stays`, an entry the failure leaves as decoded).
    void ExpectEntries(size_t complete, int stays = -1) {
        for (size_t k = 0; k < entries.size(); ++k) {
            const std::string& name = entries[k].zip.name;
            if (k < complete)
                EXPECT_TRUE(Out(name) == entries[k].zip.data) << name << " is not complete";
            else if (int(k) != stays)
                EXPECT_FALSE(HostFileExists(OutPath(name).c_str())) << name << " was left behind";
        }
    }

    static void ExpectClean(const EngineRun& run) {
        EXPECT_EQ(run.returned, 1);
        EXPECT_EQ(run.openFiles, 0) << "handles left open";
        EXPECT_EQ(run.liveBlocks, 0) << "blocks left allocated";
        EXPECT_EQ(ExtractJob.busy, 0);
        EXPECT_EQ(ExtractJob.literalSet, nullptr);
        EXPECT_EQ(ExtractJob.distanceSet, nullptr);
        EXPECT_EQ(ExtractJob.lengthCodeSet, nullptr);
    }

    void ExpectOutcome(const EngineRun& run, const Expected& expected) {
        ExpectClean(run);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, std::vector<std::string>{expected.box});
        ExpectEntries(expected.complete);
    }

    void ExpectCompleteJob(const EngineRun& run) {
        ExpectClean(run);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty());
        ExpectEntries(entries.size());
    }

    Expected ForRead(long nth) const {
        const ReadPoint& p = reads[size_t(nth - 1)];
        return {READ_ERROR, p.entry < 0 ? entries.size() : size_t(p.entry)};
    }
    Expected ForWrite(long nth) const {
        const int k = writeEntry[size_t(nth - 1)];
        return {"Error writing to " + OutPath(entries[size_t(k)].zip.name) + ".  Possible cause: disk full", size_t(k)};
    }
    Expected ForCreate(long nth) const {
        return {"Can't create output file: " + OutPath(entries[size_t(nth - 1)].zip.name), size_t(nth - 1)};
    }

    long ReadIndex(int entry, const char* what, int occurrence = 1) const {
        for (size_t i = 0; i < reads.size(); ++i)
            if (reads[i].entry == entry && std::string(reads[i].what) == what && --occurrence == 0) return long(i + 1);
        ADD_FAILURE() << "no read " << what << " for entry " << entry;
        return 0;
    }
};

TEST_F(FaultInjection, TheJobReadsAndWritesWhereItsRecordsSay) {
    EngineRun run = Run();
    ExpectCompleteJob(run);
    EXPECT_EQ(HostOs.faults[HOST_OP_READ].calls, long(reads.size()));
    EXPECT_EQ(HostOs.faults[HOST_OP_WRITE].calls, long(writeEntry.size()));
    EXPECT_EQ(HostOs.faults[HOST_OP_CREATE].calls, long(entries.size()));
    EXPECT_EQ(HostOs.faults[HOST_OP_SETTIME].calls, long(entries.size()));
    EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls, 1);
    // The file's size, the start offset, the extra field of first.txt, the
    // step back to the end of the one descriptor, and where the central
    // directory and the end record stand.
    EXPECT_EQ(HostOs.faults[HOST_OP_SEEK].calls, 6);
    EXPECT_GT(entries[2].dataSize, 2 * BUFFER_USED) << "big.txt must take refills while decoding";
}

// The named points of a job, each with its exact message.
TEST_F(FaultInjection, EachFailurePointGivesItsMessage) {
    struct Case {
        const char* what;
        HostOp op;
        long nth;
        long shortBy;  // -1: the call fails outright
        Expected expected;
    };
    const int edge = 1, secret = 3;
    const std::vector<Case> cases = {
        {"first byte: the first signature cannot be read", HOST_OP_READ, 1, -1, ForRead(1)},
        {"first signature one byte short", HOST_OP_READ, 1, 1, ForRead(1)},
        {"a local header one byte short", HOST_OP_READ, ReadIndex(edge, "local header"), 1, {READ_ERROR, 1}},
        {"buffer boundary: the first 28,672-byte refill short",
         HOST_OP_READ,
         ReadIndex(edge, "data refill"),
         1,
         {READ_ERROR, 1}},
        {"last byte: the one-byte refill of edge.bin fails",
         HOST_OP_READ,
         ReadIndex(edge, "data refill", 2),
         -1,
         {READ_ERROR, 1}},
        {"last byte: the one-byte refill of edge.bin comes back empty",
         HOST_OP_READ,
         ReadIndex(edge, "data refill", 2),
         1,
         {READ_ERROR, 1}},
        {"the encryption header one byte short",
         HOST_OP_READ,
         ReadIndex(secret, "encryption header"),
         1,
         {READ_ERROR, 3}},
        {"the encryption header cannot be read",
         HOST_OP_READ,
         ReadIndex(secret, "encryption header"),
         -1,
         {READ_ERROR, 3}},
        {"the end record short: every entry is done", HOST_OP_READ, long(reads.size()), 1, {READ_ERROR, 7}},
        {"the first write of a full buffer fails", HOST_OP_WRITE, 2, -1, ForWrite(2)},
        {"the last byte of edge.bin written short", HOST_OP_WRITE, 3, 1, ForWrite(3)},
        {"the output of secret.bin cannot be created", HOST_OP_CREATE, 4, -1, ForCreate(4)},
        {"the archive cannot be opened", HOST_OP_OPEN, 1, -1, {"Can't open input file: C:\\SRC\\job.zip", 0}},
        {"no memory for the window", HOST_OP_ALLOC, 1, -1, {"Insufficient memory", 0}},
        {"no memory for the input buffer", HOST_OP_ALLOC, 2, -1, {"Insufficient memory", 0}},
        {"no memory for the output buffer", HOST_OP_ALLOC, 3, -1, {"Insufficient memory", 0}},
        {"no memory for the password copy", HOST_OP_ALLOC, 4, -1, {"Insufficient memory", 0}},
    };
    EXPECT_EQ(ForWrite(3).box, "Error writing to D:\\DEST\\edge.bin.  Possible cause: disk full");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool faulted = false;
        EngineRun run = RunWithFault(c.op, c.nth, false, c.shortBy, &faulted);
        EXPECT_TRUE(faulted);
        ExpectOutcome(run, c.expected);
        // The password copy is the last allocation before the archive opens.
        if (c.op == HOST_OP_ALLOC) EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls, 0);
    }
}

// Every read, one at a time, failing or coming up one byte short; then every
// write the same way; then every create.
TEST_F(FaultInjection, EveryReadWriteAndCreateInTurn) {
    struct Sweep {
        HostOp op;
        long shortBy;
    };
    const Sweep sweeps[] = {{HOST_OP_READ, -1},  {HOST_OP_READ, 1},  {HOST_OP_READ, 1L << 20},
                            {HOST_OP_WRITE, -1}, {HOST_OP_WRITE, 1}, {HOST_OP_CREATE, -1}};
    for (const Sweep& s : sweeps) {
        long nth = 1;
        for (;; ++nth) {
            SCOPED_TRACE("op " + std::to_string(s.op) + " shortBy " + std::to_string(s.shortBy) + " call " +
                         std::to_string(nth));
            bool faulted = false;
            EngineRun run = RunWithFault(s.op, nth, false, s.shortBy, &faulted);
            if (!faulted) {
                ExpectCompleteJob(run);
                break;
            }
            // The descriptor is read together with what may follow it: one
            // byte less of that is no loss.
            if (s.op == HOST_OP_READ && s.shortBy == 1 && std::string(reads[size_t(nth - 1)].what) == "descriptor") {
                ExpectCompleteJob(run);
                continue;
            }
            const Expected expected = s.op == HOST_OP_READ    ? ForRead(nth)
                                      : s.op == HOST_OP_WRITE ? ForWrite(nth)
                                                              : ForCreate(nth);
            ExpectOutcome(run, expected);
            ASSERT_LT(nth, 100);
        }
        const size_t calls = s.op == HOST_OP_READ    ? reads.size()
                             : s.op == HOST_OP_WRITE ? writeEntry.size()
                                                     : entries.size();
        EXPECT_EQ(size_t(nth - 1), calls) << "every call was made to fail once";
    }
}

// Allocations: the three job blocks, the password copy and a decode table
// that cannot be had all end the job with "Insufficient memory" (the
// decoder's own line on the error stream). Failing from then on (sticky) must not change that.
TEST_F(FaultInjection, EveryAllocationInTurn) {
    for (bool sticky : {false, true}) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(sticky ? "sticky " : "") + "allocation " + std::to_string(nth));
            ::testing::internal::CaptureStderr();
            bool faulted = false;
            EngineRun run = RunWithFault(HOST_OP_ALLOC, nth, sticky, -1, &faulted);
            const std::string stderrText = ::testing::internal::GetCapturedStderr();
            if (!faulted) {
                ExpectCompleteJob(run);
                break;
            }
            EXPECT_EQ(run.openFiles, 0);
            EXPECT_EQ(run.returned, 1);
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_EQ(run.liveBlocks, 0);
            if (nth <= 4) {
                EXPECT_EQ(run.boxes[0], "Insufficient memory");
                ExpectEntries(0);
                continue;
            }
            EXPECT_NE(stderrText.find("\n*** inflate out of memory *** "), std::string::npos);
            // Said as what it is, never as damage. The entry being decoded
            // is a deflated one; it is deleted like a half-written one, the
            // entries before it are complete and none after it was started.
            EXPECT_EQ(run.boxes[0], "Insufficient memory");
            size_t k = 0;
            while (k < entries.size() && Out(entries[k].zip.name) == entries[k].zip.data) ++k;
            ASSERT_LT(k, entries.size());
            EXPECT_EQ(entries[k].zip.method, 8);
            ExpectEntries(k);
            ASSERT_LT(nth, 500);
        }
    }
}

// A time stamp that cannot be set is not reported: the job completes and
// only that entry keeps the time the system gave it.
TEST_F(FaultInjection, EveryTimeStampInTurn) {
    const uint16_t date = 0x5A21, time = 0x6000;  // the fixture's DOS date and time
    FileTime local = 0, stamped = 0;
    ASSERT_TRUE(SysDosDateTimeToFileTime(date, time, &local));
    ASSERT_TRUE(SysLocalFileTimeToFileTime(&local, &stamped));
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool faulted = false;
        EngineRun run = RunWithFault(HOST_OP_SETTIME, nth, false, -1, &faulted);
        ExpectCompleteJob(run);
        if (!faulted) break;
        for (size_t k = 0; k < entries.size(); ++k) {
            const FileTime t = HostGetFileTime(OutPath(entries[k].zip.name).c_str());
            if (long(k) == nth - 1)
                EXPECT_NE(t, stamped) << entries[k].zip.name;
            else
                EXPECT_EQ(t, stamped) << entries[k].zip.name;
        }
        ASSERT_LT(nth, 20);
    }
}

// Seeks ask for the file's size, set the start offset, pass over extra
// fields, step back to a descriptor's end and tell where the central
// directory and the end record stand. A system that
// cannot tell the size leaves the reads to find the end; any other move
// that fails is a read error at once, never a walk from elsewhere ending
// with 0.
TEST_F(FaultInjection, EverySeekInTurn) {
    // The failing seek, and the entries complete before it.
    const size_t completeBefore[] = {entries.size(), 0, 0, 3, entries.size(), entries.size()};
    long nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        bool faulted = false;
        EngineRun run = RunWithFault(HOST_OP_SEEK, nth, false, -1, &faulted);
        if (!faulted) {
            ExpectCompleteJob(run);
            break;
        }
        ASSERT_LE(nth, 6);
        if (nth == 1)
            ExpectCompleteJob(run);
        else
            ExpectOutcome(run, {READ_ERROR, completeBefore[nth - 1]});
    }
    EXPECT_EQ(nth - 1, 6);
}

// The user's Cancel at every progress report: result 99 without a message,
// the entry being written deleted, every entry before it complete.
TEST_F(FaultInjection, CancelAtEveryProgressReport) {
    for (int how = 0; how < 2; ++how) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(how ? "pump " : "progress answer ") + std::to_string(nth));
            for (const JobEntry& e : entries) SysDeleteFile(OutPath(e.zip.name).c_str());
            ResetExtractEngine();
            EngineCancelled = 0;
            (how ? EngineCancelAtPump : EngineCancelAfterProgress) = nth;
            EngineRun run = Run();
            EngineCancelAtPump = EngineCancelAfterProgress = 0;
            const bool cancelled = how ? EngineCancelled != 0 : long(run.progress.size()) >= nth;
            EngineCancelled = 0;
            ExpectClean(run);
            if (!cancelled) {
                EXPECT_EQ(run.result, EXTRACT_OK);
                ExpectEntries(entries.size());
                break;
            }
            EXPECT_EQ(run.result, EXTRACT_CANCELLED);
            EXPECT_TRUE(run.boxes.empty());
            ASSERT_FALSE(run.names.empty());
            ExpectEntries(run.names.size() - 1);
            ASSERT_LT(nth, 100);
        }
    }
}

// An output that cannot be created because a read-only file of that name is
// in the way: the same message, the entries before it kept.
TEST_F(FaultInjection, ReadOnlyFileInTheWayOfAnEntry) {
    for (const JobEntry& e : entries) SysDeleteFile(OutPath(e.zip.name).c_str());
    HostWriteFile(OutPath("big.txt").c_str(), "older, read-only");
    HostSetReadOnly(OutPath("big.txt").c_str(), true);
    EngineRun run = Run();
    ExpectClean(run);
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, std::vector<std::string>{"Can't create output file: D:\\DEST\\big.txt"});
    EXPECT_EQ(Out("big.txt"), "older, read-only");
    for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(Out(entries[k].zip.name) == entries[k].zip.data);
    for (size_t k = 3; k < entries.size(); ++k) EXPECT_FALSE(HostFileExists(OutPath(entries[k].zip.name).c_str()));
    HostSetReadOnly(OutPath("big.txt").c_str(), false);
}

}  // namespace

namespace {

// Streamed entries (read ahead of their stream's end, given back, their
// descriptors read straight from the file), ZIP64 sizes, an empty streamed
// entry and a rescan over junk in front: every read, seek, write, create and
// cancel in turn. Each run ends with result 0 and every entry exact, or with
// one engine message (or a cancel without one), the entries before the
// failure complete and no half-written file left.
class StreamedFaults : public FaultInjection {
protected:
    void SetUp() override {
        FaultInjection::SetUp();
        entries.clear();
        ZipTestEntry big = Entry("big.txt", TextLike(100000, 7), 8);  // several refills
        big.descriptor = true;
        ZipTestEntry secret = Entry("secret.txt", TextLike(30000, 8), 8);
        secret.descriptor = true;
        secret.descriptorSignature = false;
        secret.encrypt = true;
        secret.password = PASSWORD;
        ZipTestEntry wide = Entry("wide.bin", RandomBytes(20000, 9), 8);
        wide.descriptor = true;
        wide.zip64 = true;
        ZipTestEntry sized64 = Entry("sized64.txt", TextLike(9000, 10), 0);
        sized64.zip64 = true;
        ZipTestEntry empty = Entry("empty.txt", "", 0);
        empty.descriptor = true;
        std::vector<ZipTestEntry> members = {
            Entry("first.txt", TextLike(500, 6), 0), big, secret, wide, sized64, empty};
        for (const ZipTestEntry& s : members) entries.push_back(JobEntry{s, 0});
        ZipLayout layout;
        layout.prefix = "stub " + std::string(40000, 's');
        zip = BuildZip(members, layout);
        HostWriteFile(ARCHIVE, zip);
    }

    // What a failed run may leave: a prefix of complete entries, nothing else.
    void ExpectPrefixOfEntries() {
        bool missing = false;
        for (const JobEntry& e : entries) {
            const bool there = HostFileExists(OutPath(e.zip.name).c_str());
            if (there) {
                EXPECT_FALSE(missing) << e.zip.name << " exists after a missing entry";
                EXPECT_TRUE(Out(e.zip.name) == e.zip.data) << e.zip.name << " is not complete";
            }
            missing = missing || !there;
        }
    }
};

TEST_F(StreamedFaults, TheUndamagedJobIsComplete) { ExpectCompleteJob(Run()); }

TEST_F(StreamedFaults, EveryCallInTurn) {
    struct Sweep {
        HostOp op;
        long shortBy;
    };
    const Sweep sweeps[] = {{HOST_OP_READ, -1},  {HOST_OP_READ, 1},  {HOST_OP_READ, 1L << 20}, {HOST_OP_SEEK, -1},
                            {HOST_OP_WRITE, -1}, {HOST_OP_WRITE, 1}, {HOST_OP_CREATE, -1},     {HOST_OP_SETTIME, -1}};
    for (const Sweep& s : sweeps) {
        long failures = 0;
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("op " + std::to_string(s.op) + " shortBy " + std::to_string(s.shortBy) + " call " +
                         std::to_string(nth));
            bool faulted = false;
            EngineRun run = RunWithFault(s.op, nth, false, s.shortBy, &faulted);
            ExpectClean(run);
            if (!faulted) break;
            if (run.result == EXTRACT_OK) {
                // A read one byte short ahead of a stream's end is read on;
                // a time stamp is not reported.
                EXPECT_TRUE(run.boxes.empty());
                ExpectEntries(entries.size(), s.op == HOST_OP_SETTIME ? -2 : -1);
                continue;
            }
            ++failures;
            EXPECT_EQ(run.result, EXTRACT_ERROR);
            ASSERT_EQ(run.boxes.size(), 1u);
            const std::string& box = run.boxes[0];
            EXPECT_TRUE(box == READ_ERROR || box.rfind("Error writing to D:\\DEST\\", 0) == 0 ||
                        box.rfind("Can't create output file: D:\\DEST\\", 0) == 0 ||
                        box.rfind("ZIP damaged: ", 0) == 0 || box == "Invalid Zipfile Header")
                << box;
            ExpectPrefixOfEntries();
            ASSERT_LT(nth, 400);
        }
        if (s.op != HOST_OP_SETTIME) EXPECT_GT(failures, 0);
    }
}

TEST_F(StreamedFaults, CancelAtEveryProgressReport) {
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        for (const JobEntry& e : entries) SysDeleteFile(OutPath(e.zip.name).c_str());
        ResetExtractEngine();
        EngineCancelAfterProgress = nth;
        EngineRun run = Run();
        EngineCancelAfterProgress = 0;
        ExpectClean(run);
        if (long(run.progress.size()) < nth) {
            EXPECT_EQ(run.result, EXTRACT_OK);
            ExpectEntries(entries.size());
            break;
        }
        EXPECT_EQ(run.result, EXTRACT_CANCELLED);
        EXPECT_TRUE(run.boxes.empty());
        ExpectPrefixOfEntries();
        ASSERT_LT(nth, 200);
    }
}

}  // namespace
