// The companion files: check mode (presence, exact stamp, SZDD sizes) and
// copy mode (byte-for-byte copies with times, meter steps, cancel, every
// failure reported and nothing left open).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/companion.h"
#include "setup/progress_dialog.h"
#include "setup/session.h"
#include "tests/support/session.h"
#include "tests/support/root.h"
#include "ui/meter.h"

namespace {

// Runs the companion file code against the fake host, with sources in C:\SRC and copies in
// D:\DEST. Prepare builds a known starting point, and `contents` keeps the bytes that each source
// file should hold. A test then changes a file, the table or the outcome of one host call, runs
// the walk and judges it by the result, the message boxes, the session's counters and the
// installed bytes. Host, session and table are global, so tests with several cases call Prepare
// again for each one.
const FileTime SETUP_TIME = 0x01D5A1B2C3D4E5F6ull;
// In the table's order: tests use the index both as the row and to say which files come before a
// failure.
const char* const NAMES[] = {"README.TXT",   "TOVRIN.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                             "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};
const int ROWS = 7;

std::string Bytes(size_t size, int seed) {
    std::string s(size, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes, and a copy block of 15360 is 60
    // times that, so a repeated or swapped block would go unseen. The seed makes the files differ
    // from each other.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return s;
}

std::string Source(const char* name) { return std::string("C:\\SRC\\") + name; }
std::string Destination(const char* name) { return std::string("D:\\DEST\\") + name; }

std::string Szdd(uint32_t length, size_t totalSize) {
    // The literal is split because \x33A would be read as one hex escape. The explicit length of
    // 10 keeps the zero byte at its end.
    std::string s(
        "SZDD\x88\xF0\x27\x33"
        "A\0",
        10);
    // The expanded length, low byte first: 123456 is 0x0001E240 and gives 40 E2 01 00. The header
    // is then 14 bytes long.
    s.push_back(static_cast<char>(length & 0xFF));
    s.push_back(static_cast<char>(length >> 8 & 0xFF));
    s.push_back(static_cast<char>(length >> 16 & 0xFF));
    s.push_back(static_cast<char>(length >> 24 & 0xFF));
    // This can also shorten: a total of 13 cuts off the last byte of the length.
    s.resize(totalSize, 'z');
    return s;
}

class Companion : public ::testing::Test {
protected:
    std::string contents[ROWS];

    void SetUp() override { Prepare(); }
    void TearDown() override {
        // Tests point the table at arrays of their own, which are gone once the test returns.
        CompanionTable = COMPANION_FILES;
        RemoveRoot("Companion");
    }

    // FreshSession has to come first: it empties the drives and resets the session that the lines
    // after it fill.
    void Prepare() {
        FreshSession("Companion");
        CompanionTable = COMPANION_FILES;
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
        CopyText(SetupSession.installDir, sizeof SetupSession.installDir, "D:\\DEST");
        CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, "D:\\DEST\\");
        SetupSession.setupTime = SETUP_TIME;
        SetupSession.cursor = SysLoadCursor(IDC_WAIT);
        HostMakeDir("C:\\SRC");
        HostMakeDir("D:\\DEST");
        // The sizes surround the copy block of 15360 bytes: exactly one block (row 2), exactly two
        // (row 3), two and a rest of 9280 (row 6), a single byte and an empty file.
        const size_t sizes[ROWS] = {25600, 100, 15360, 30720, 1, 0, 40000};
        for (int i = 0; i < ROWS; ++i) Put(i, Bytes(sizes[i], i));
    }

    // Replaces a source file and keeps `contents` in step, which SizeSum and the comparisons rely
    // on. The stamp is set after the write so that it is the one that stays.
    void Put(int row, const std::string& bytes) {
        contents[row] = bytes;
        HostWriteFile(Source(NAMES[row]).c_str(), bytes);
        HostSetFileTime(Source(NAMES[row]).c_str(), SETUP_TIME);
    }

    // The progress dialog that copy mode writes to.
    Win OpenProgress() {
        // The window class must exist before the dialog is created, because the dialog has a
        // control of that class.
        RegisterMeterClass(0);
        Win dialog = SysCreateDialog(0, IDD_PROGRESS, 0, ProgressDialogProc);
        // The copy code is not handed this window in every test, so it has to be found through the
        // session.
        SetupSession.progressDialog = dialog;
        SysShowWindow(dialog, SW_SHOW);
        SysSendDlgItemMessage(dialog, IDC_METER, MTR_SETPOS, 0, 0);
        SysSendDlgItemMessage(dialog, IDC_METER, MTR_SETRANGE, 100, 0);
        return dialog;
    }

    uint32_t SizeSum(int rows) {
        uint32_t sum = 0;
        for (int i = 0; i < rows; ++i) sum += static_cast<uint32_t>(contents[i].size());
        return sum;
    }

    std::string Installed(const char* name) {
        std::string bytes;
        // The marker keeps a missing file apart from an empty one, which FILE_ID.DIZ is by
        // default.
        if (!HostReadFile(Destination(name).c_str(), &bytes)) return "<missing>";
        return bytes;
    }

    void ExpectNothingLeftOpen() {
        EXPECT_EQ(HostOs.openFiles, 0);
        EXPECT_EQ(HostOs.liveBlocks, 0);
    }
};

// ---- Check mode ------------------------------------------------------------------

TEST_F(Companion, CheckModeAddsUpEverySize) {
    // Starts above zero to show that the walk adds to the total and does not set it.
    SetupSession.companionBytes = 5;
    EXPECT_EQ(ProcessCompanionFiles(0, false), 1);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_EQ(SetupSession.companionBytes, 5 + SizeSum(ROWS));
    EXPECT_EQ(HostOs.pumps, 0);
    ExpectNothingLeftOpen();
}

TEST_F(Companion, CheckModeCountsSzddFilesExpanded) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t counted;
    };
    // Only a file of at least 14 bytes with both magic parts intact counts with its stated length;
    // the others count with their size on disk. 0xFEDCBA98 has its top bit set, so a length
    // handled as signed would show.
    const Case cases[] = {
        {"compressed", Szdd(123456, 40), 123456},
        {"header alone", Szdd(0xFEDCBA98u, 14), 0xFEDCBA98u},
        {"shorter than the header", Szdd(123456, 13), 13},
        {"second magic differs",
         [] {
             std::string s = Szdd(123456, 40);
             s[7] = 0x34;
             return s;
         }(),
         40},
        {"first magic differs",
         [] {
             std::string s = Szdd(123456, 40);
             s[0] = 's';
             return s;
         }(),
         40},
        {"plain text", std::string("hello, world, more than fourteen"), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        Put(3, c.bytes);
        SetupSession.companionBytes = 0;
        EXPECT_EQ(ProcessCompanionFiles(0, false), 1);
        // Takes row 3's size on disk out of the sum and puts the expected one in. Even the largest
        // case, 81061 + 0xFEDCBA98, still fits in 32 bits.
        EXPECT_EQ(SetupSession.companionBytes, SizeSum(ROWS) - c.bytes.size() + c.counted);
        ExpectNothingLeftOpen();
    }
}

TEST_F(Companion, SizeOfAnUnreadableFileIsTheDefault) {
    EXPECT_EQ(CompanionSize("C:\\SRC\\NOSUCH.TXT", 4321), 4321u);
    // The header is valid and says 99, so a result of 20 can only be the default used after the
    // failed read.
    Put(0, Szdd(99, 20));
    HostFailCall(HOST_OP_READ, 1);
    EXPECT_EQ(CompanionSize(Source(NAMES[0]).c_str(), 20), 20u);
    ExpectNothingLeftOpen();
}

TEST_F(Companion, MissingFileStopsTheWalkWith1013) {
    // LICENSE.TXT is row 2, so exactly two files are counted before the walk stops.
    std::filesystem::remove(HostPosixPath(Source("LICENSE.TXT").c_str()));
    Win owner = HostAddForeignWindow("Owner");
    SetupSession.companionBytes = 0;
    EXPECT_EQ(ProcessCompanionFiles(owner, false), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text,
              "Cannot find required file LICENSE.TXT.  Please verify that the file exists on the "
              "installation disk.");
    EXPECT_EQ(HostOs.boxes[0].owner, owner);
    EXPECT_EQ(HostOs.boxes[0].style & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(SetupSession.companionBytes, SizeSum(2));  // the rows before it
}

TEST_F(Companion, StampMustMatchToTheHundredNanoseconds) {
    // In units of 100 ns: one unit either way, one second, and a difference in the upper 32 bits
    // alone, which a comparison of the low halves would miss.
    const int64_t offsets[] = {1, -1, 10000000, int64_t(1) << 32};
    for (int64_t offset : offsets) {
        SCOPED_TRACE(offset);
        for (bool copyMode : {false, true}) {
            Prepare();
            if (copyMode) OpenProgress();
            HostSetFileTime(Source("VENDOR.TXT").c_str(), SETUP_TIME + offset);
            EXPECT_EQ(ProcessCompanionFiles(0, copyMode), 0);
            ASSERT_EQ(HostOs.boxes.size(), 1u);
            EXPECT_EQ(HostOs.boxes[0].text,
                      "Date/time stamp on the file VENDOR.TXT does not match the date/time stamp on "
                      "SETUP.EXE.");
            EXPECT_EQ(HostOs.boxes[0].style & MB_ICONMASK, MB_ICONERROR);
            // In copy mode this shows that the stamp is checked before the destination is created.
            EXPECT_EQ(Installed("VENDOR.TXT"), "<missing>");
        }
    }
}

TEST_F(Companion, EmptyTablePassesAtOnce) {
    const CompanionFile none[] = {{nullptr, 0}};
    CompanionTable = none;
    // With the source folder gone, any attempt to open a file would end in a message.
    std::filesystem::remove_all(HostPosixPath("C:\\SRC"));
    EXPECT_EQ(ProcessCompanionFiles(0, false), 1);
    EXPECT_EQ(ProcessCompanionFiles(0, true), 1);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_EQ(HostOs.pumps, 0);
}

// ---- Copy mode ---------------------------------------------------------------------

TEST_F(Companion, CopyModeCopiesEveryFileWithItsTimes) {
    Put(4, Szdd(5000, 300));  // copied as it is, not expanded
    Win dialog = OpenProgress();
    // Cleared so that the check below proves that the walk itself sets the wait cursor.
    HostOs.currentCursor = 0;
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
    EXPECT_TRUE(HostOs.boxes.empty());
    for (int i = 0; i < ROWS; ++i) {
        SCOPED_TRACE(NAMES[i]);
        EXPECT_EQ(Installed(NAMES[i]), contents[i]);
        EXPECT_EQ(HostGetFileTime(Destination(NAMES[i]).c_str()), SETUP_TIME);
        EXPECT_EQ(HostGetCreationTime(Destination(NAMES[i]).c_str()), SETUP_TIME);
    }
    // Row 4 counts with its 300 bytes on disk here, not with the 5000 its header states.
    EXPECT_EQ(SetupSession.bytesCopied, SizeSum(ROWS));
    EXPECT_EQ(HostOs.pumps, ROWS);  // once before each file
    EXPECT_EQ(HostOs.currentCursor, SetupSession.cursor);
    EXPECT_EQ(HostFindControl(dialog, IDC_FILENAME)->text, "ORDER.TXT");
    // The meter stands at whole steps of 10240 bytes: 25600 reported bytes, for instance, give
    // position 2.
    EXPECT_EQ(SysSendDlgItemMessage(dialog, IDC_METER, MTR_GETPOS, 0, 0),
              static_cast<intptr_t>(SetupSession.lastReported / 10240));
    ExpectNothingLeftOpen();
}

TEST_F(Companion, MeterMovesPerTenKiBCopied) {
    // README.TXT is 25600 bytes: blocks of 15360 and 10240.
    const CompanionFile first[] = {{"README.TXT", 0}, {"TOVRIN.TXT", 0}, {nullptr, 0}};
    CompanionTable = first;
    Win dialog = OpenProgress();
    // Opening the dialog has already set the meter, so its paints are dropped first.
    HostOs.paints.clear();
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
    // Each MTR_SETPOS repaints at once: two text calls per position.
    ASSERT_EQ(HostOs.paints.size(), 4u);
    // After the first block 15360 / 10240 gives 1, after the second 25600 / 10240 gives 2. Entries
    // 0 and 2 are the first text call of each pair.
    EXPECT_EQ(HostOs.paints[0].text, "1%");
    EXPECT_EQ(HostOs.paints[2].text, "2%");
    // The 100 bytes of TOVRIN.TXT do not reach the next step.
    EXPECT_EQ(SetupSession.lastReported, 25600u);
    EXPECT_EQ(SetupSession.bytesCopied, 25700u);
}

TEST_F(Companion, SourceOfWholeBlocksEndsWithAnEmptyRead) {
    const CompanionFile one[] = {{"VENDOR.TXT", 0}, {nullptr, 0}};  // 30720 bytes
    CompanionTable = one;
    OpenProgress();
    EXPECT_EQ(ProcessCompanionFiles(SetupSession.progressDialog, true), 1);
    EXPECT_EQ(Installed("VENDOR.TXT"), contents[3]);
    // Two full blocks take three reads, because only the empty third one shows the end. A third
    // write call is expected as well.
    EXPECT_EQ(HostOs.faults[HOST_OP_READ].calls, 3);
    EXPECT_EQ(HostOs.faults[HOST_OP_WRITE].calls, 3);
}

TEST_F(Companion, ReplacementCharacterEndsTheDestinationName) {
    HostWriteFile("C:\\SRC\\TOVRIN32.EXE", "MZ...");
    HostSetFileTime("C:\\SRC\\TOVRIN32.EXE", SETUP_TIME);
    // The character replaces the last one of the name in the destination only; 0 in the other
    // tables keeps the name.
    const CompanionFile renamed[] = {{"TOVRIN32.EXE", '_'}, {nullptr, 0}};
    CompanionTable = renamed;
    Win dialog = OpenProgress();
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
    EXPECT_EQ(Installed("TOVRIN32.EX_"), "MZ...");
    EXPECT_EQ(Installed("TOVRIN32.EXE"), "<missing>");
    EXPECT_EQ(HostFindControl(dialog, IDC_FILENAME)->text, "TOVRIN32.EX_");
}

TEST_F(Companion, CancelBeforeTheThirdFileStopsAfterOneBlock) {
    // The default 15360 bytes would be one whole block, and a copy stopped after it would look
    // complete.
    Put(2, Bytes(40000, 2));
    Win dialog = OpenProgress();
    // The answer to the question that the click brings up.
    HostOs.answers = {IDYES};
    HostOs.onPump = [dialog] {
        // The walk pumps once before each file, so the third pump comes just before row 2 is
        // copied.
        if (HostOs.pumps == 3) HostClick(dialog, IDCANCEL);  // the user clicks Cancel
    };
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);  // the question, and no message of the copy
    EXPECT_EQ(SetupSession.cancelled, 1);
    EXPECT_EQ(Installed(NAMES[0]), contents[0]);
    EXPECT_EQ(Installed(NAMES[1]), contents[1]);
    // The partial file stays in the destination, and it still gets the source's times.
    EXPECT_EQ(Installed(NAMES[2]), contents[2].substr(0, 15360));
    EXPECT_EQ(HostGetFileTime(Destination(NAMES[2]).c_str()), SETUP_TIME);
    for (int i = 3; i < ROWS; ++i) EXPECT_EQ(Installed(NAMES[i]), "<missing>") << NAMES[i];
    EXPECT_EQ(HostOs.pumps, 3);
    ExpectNothingLeftOpen();
}

TEST_F(Companion, ReadOnlyDestinationIsReportedWithItsPath) {
    HostWriteFile("D:\\DEST\\TOVRIN.TXT", "old");
    // The existing file can't be opened for writing, so the walk fails at row 1 with row 0 already
    // copied.
    HostSetReadOnly("D:\\DEST\\TOVRIN.TXT", true);
    Win dialog = OpenProgress();
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text, "Cannot open D:\\DEST\\TOVRIN.TXT for writing");
    EXPECT_EQ(HostOs.boxes[0].owner, dialog);
    EXPECT_EQ(HostOs.boxes[0].style & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(Installed(NAMES[0]), contents[0]);  // copied before it stays
    EXPECT_EQ(Installed(NAMES[2]), "<missing>");
    ExpectNothingLeftOpen();
}

// An install folder that is the source folder by another name must never get
// its files created over themselves: creating truncates the file being read.
TEST_F(Companion, SourceFileIsNeverCreatedOverItself) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* installDirSlash;
        const char* link;  // fake-drive folder made a link to the source folder, or none
    };
    // Each folder leads to C:\SRC. The last one shares no text with it, so comparing the paths as
    // strings could not find it out.
    const Case cases[] = {
        {"same spelling", "C:\\SRC\\", nullptr}, {"other case", "c:\\src\\", nullptr},
        {"short name", "C:\\SRC~1\\", nullptr},  {"dot-dot", "C:\\SRC\\..\\SRC\\", nullptr},
        {"another drive letter", "E:\\", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // Made after Prepare, which would have emptied the drives again.
        if (c.link) fs::create_directory_symlink(HostPosixPath("C:\\SRC"), HostOs.rootDir + "/" + c.link);
        CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, c.installDirSlash);
        Win dialog = OpenProgress();
        EXPECT_EQ(ProcessCompanionFiles(dialog, true), 0);
        EXPECT_EQ(HostOs.boxes.size(), 1u);
        // A plain check in place of an ASSERT, so that the source file is still examined when the
        // message is missing.
        if (!HostOs.boxes.empty())
            EXPECT_EQ(HostOs.boxes[0].text, std::string("Cannot open ") + c.installDirSlash + "README.TXT for writing");
        std::string bytes;
        EXPECT_TRUE(HostReadFile(Source(NAMES[0]).c_str(), &bytes));
        // Compares inside EXPECT_TRUE so that a failure prints two sizes and not 25600 bytes.
        EXPECT_TRUE(bytes == contents[0]) << bytes.size() << " bytes left of " << contents[0].size();
        EXPECT_EQ(HostGetFileTime(Source(NAMES[0]).c_str()), SETUP_TIME);
        ExpectNothingLeftOpen();
    }
}

TEST_F(Companion, CopyFailuresGiveTheirResultAndReleaseEverything) {
    struct Case {
        const char* what;
        HostOp op;
        long nth;
        long shortBy;
        int result;
        size_t written;  // bytes of the 40000-byte source in the destination; -1: none
    };
    const size_t NONE = size_t(-1);
    // The order of the steps shows in the third column from the right and the last one: source and
    // buffer come before the destination, so a failure there leaves no file. Later failures leave
    // what was written: one block after the second read fails, and 30719 bytes when the second
    // write is one byte short.
    const Case cases[] = {
        {"source cannot be opened", HOST_OP_OPEN, 1, -1, 1017, NONE},
        {"no copy buffer", HOST_OP_ALLOC, 1, -1, 1017, NONE},
        {"destination cannot be created", HOST_OP_CREATE, 1, -1, 1018, NONE},
        {"first read fails", HOST_OP_READ, 1, -1, 1017, 0},
        {"second read fails", HOST_OP_READ, 2, -1, 1017, 15360},
        {"first write fails", HOST_OP_WRITE, 1, -1, 1019, 0},
        {"second write comes up short", HOST_OP_WRITE, 2, 1, 1019, 2 * 15360 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        OpenProgress();
        // Set after the dialog is open, so that the fault is kept for the copy. A shortBy of -1
        // makes the call fail outright; 1 makes it handle one byte less than asked.
        HostFailCall(c.op, c.nth, false, c.shortBy);
        // Called directly to see the result number, which the walk would already have turned into
        // a message.
        EXPECT_EQ(CopyFileData(Source("ORDER.TXT").c_str(), Destination("ORDER.TXT").c_str()), c.result);
        if (c.written == NONE)
            EXPECT_EQ(Installed("ORDER.TXT"), "<missing>");
        else
            EXPECT_EQ(Installed("ORDER.TXT"), contents[6].substr(0, c.written));
        ExpectNothingLeftOpen();
    }
}

TEST_F(Companion, EachCopyResultHasItsMessage) {
    struct Case {
        int result;
        const char* text;  // null: nothing shown
    };
    const Case cases[] = {
        {1017, "Cannot open C:\\SRC\\A.TXT for writing"},
        {1018, "Cannot open D:\\DEST\\A.TXT for writing"},
        {1019, "Error writing to D:\\DEST\\A.TXT"},
        {0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Prepare();
        Win dialog = OpenProgress();
        // Returns 0 once a message has been shown and 1 when there was nothing to report.
        EXPECT_EQ(ReportCopyResult(c.result, "C:\\SRC\\A.TXT", "D:\\DEST\\A.TXT"), c.text ? 0 : 1);
        if (!c.text) {
            EXPECT_TRUE(HostOs.boxes.empty());
            continue;
        }
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].text, c.text);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        EXPECT_EQ(HostOs.boxes[0].style & MB_ICONMASK, MB_ICONERROR);
        EXPECT_EQ(HostOs.boxes[0].title, "Tovrin Setup");
    }
}

TEST_F(Companion, TimesThatCannotBeSetAreNotReported) {
    const CompanionFile one[] = {{"TOVRIN.TXT", 0}, {nullptr, 0}};
    CompanionTable = one;
    OpenProgress();
    // The data is complete by then, so the walk still succeeds and the file merely keeps another
    // time.
    HostFailCall(HOST_OP_SETTIME, 1);
    EXPECT_EQ(ProcessCompanionFiles(SetupSession.progressDialog, true), 1);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_EQ(Installed("TOVRIN.TXT"), contents[1]);
    EXPECT_NE(HostGetFileTime(Destination("TOVRIN.TXT").c_str()), SETUP_TIME);
}

// Every call of every kind failing in turn: the walk either completes with
// exact copies or stops with one message, and never leaves a handle or a
// block behind.
TEST_F(Companion, FaultSweepOverTheWholeCopy) {
    // Setting the times is left out, because that failure is not reported and would not stop the
    // walk.
    const HostOp ops[] = {HOST_OP_OPEN, HOST_OP_CREATE, HOST_OP_READ, HOST_OP_WRITE, HOST_OP_ALLOC};
    for (HostOp op : ops) {
        // Has no fixed end: once nth is larger than the number of such calls in a walk, no fault
        // strikes, and that run must be a perfect copy. It ends the loop for this kind of call.
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "op " << op << " call " << nth);
            Prepare();
            Win dialog = OpenProgress();
            HostFailCall(op, nth);
            int ok = ProcessCompanionFiles(dialog, true);
            ExpectNothingLeftOpen();
            if (HostOs.faults[op].failures == 0) {
                EXPECT_EQ(ok, 1);
                EXPECT_TRUE(HostOs.boxes.empty());
                for (int i = 0; i < ROWS; ++i) EXPECT_EQ(Installed(NAMES[i]), contents[i]);
                break;
            }
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(HostOs.boxes.size(), 1u);
            // Keeps the loop from running forever if the fault should strike at every nth.
            ASSERT_LT(nth, 200);
        }
    }
}

TEST_F(Companion, LongFoldersNeverOverrunTheirBuffers) {
    // A 256-character component cannot exist: the probe or the create fails.
    std::string longFolder = "D:\\" + std::string(256, 'a') + "\\";
    // 3 for the drive, 256 letters and the closing backslash, without the terminating zero.
    ASSERT_EQ(longFolder.size(), 260u);
    CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, longFolder.c_str());
    Win dialog = OpenProgress();
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    // The message has to repeat the whole folder, so nothing on the way to it may cut the path.
    EXPECT_EQ(HostOs.boxes[0].text, "Cannot open " + longFolder + "README.TXT for writing");

    Prepare();
    // One letter less gives 259 characters, this time for the source side in check mode.
    std::string longSource = "C:\\" + std::string(255, 'b') + "\\";
    CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, longSource.c_str());
    EXPECT_EQ(ProcessCompanionFiles(0, false), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    // Looks only for the file name, which shows that the walk stopped at the first row.
    EXPECT_NE(HostOs.boxes[0].text.find("README.TXT"), std::string::npos);
    ExpectNothingLeftOpen();
}

}  // namespace
