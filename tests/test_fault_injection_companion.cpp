// Fault injection into the companion copy through the host platform: every
// read and write of the seven-file copy failing or coming up short in turn,
// and every time stamp. A failure must give the message that names the file
// it hit (the source for a read, the destination for a write), keep the
// files copied before it, leave in the file it hit exactly the bytes written
// before the failure, touch nothing after it, and hold no handle or block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

const FileTime SETUP_TIME = 0x01D5A1B2C3D4E5F6ull;
const char* const SUITE = "CompanionFaults";

std::string Bytes(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + size_t(seed) * 17 + i / 509) & 0xFF);
    return s;
}

std::string Source(const char* name) { return std::string("C:\\SRC\\") + name; }
std::string Destination(const char* name) { return std::string("D:\\DEST\\") + name; }

// Where each read (and the write of what it read) of the whole copy goes.
struct Block {
    int row;
    size_t before;  // bytes of the row copied before this block
    size_t size;    // bytes this block reads
};

class CompanionFaults : public ::testing::Test {
protected:
    std::vector<std::string> contents;
    std::vector<Block> blocks;
    Win dialog = 0;

    void SetUp() override { Prepare(); }
    void TearDown() override { RemoveRoot(SUITE); }

    void Prepare() {
        FreshSession(SUITE);
        CompanionTable = COMPANION_FILES;
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
        CopyText(SetupSession.installDir, sizeof SetupSession.installDir, "D:\\DEST");
        CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, "D:\\DEST\\");
        SetupSession.setupTime = SETUP_TIME;
        HostMakeDir("C:\\SRC");
        HostMakeDir("D:\\DEST");
        // Sizes on, around and between the 15,360-byte copy blocks.
        const size_t sizes[] = {25600, 100, 15360, 30721, 1, 0, 15359};
        contents.clear();
        blocks.clear();
        for (int row = 0; COMPANION_FILES[row].name; ++row) {
            contents.push_back(Bytes(sizes[row], row));
            const char* name = COMPANION_FILES[row].name;
            HostWriteFile(Source(name).c_str(), contents[size_t(row)]);
            HostSetFileTime(Source(name).c_str(), SETUP_TIME);
            // Full blocks, then the short (possibly empty) one that ends the source.
            size_t at = 0;
            for (; at + COPY_BUFFER_SIZE <= sizes[row]; at += COPY_BUFFER_SIZE)
                blocks.push_back({row, at, COPY_BUFFER_SIZE});
            blocks.push_back({row, at, sizes[row] - at});
        }
        RegisterMeterClass(0);
        dialog = SysCreateDialog(0, IDD_PROGRESS, 0, ProgressDialogProc);
        SetupSession.progressDialog = dialog;
        SysShowWindow(dialog, SW_SHOW);
    }

    std::string Installed(int row) {
        std::string bytes;
        return HostReadFile(Destination(COMPANION_FILES[row].name).c_str(), &bytes) ? bytes : "<missing>";
    }

    // Rows before `row` complete, `row` holding `kept` bytes (a prefix of its
    // source), rows after it not there at all.
    void ExpectRows(int row, size_t kept) {
        for (int r = 0; COMPANION_FILES[r].name; ++r) {
            SCOPED_TRACE(COMPANION_FILES[r].name);
            if (r < row)
                EXPECT_TRUE(Installed(r) == contents[size_t(r)]);
            else if (r == row)
                EXPECT_TRUE(Installed(r) == contents[size_t(r)].substr(0, kept));
            else
                EXPECT_EQ(Installed(r), "<missing>");
        }
    }

    void ExpectNothingHeld() {
        EXPECT_EQ(HostOs.openFiles, 0);
        EXPECT_EQ(HostOs.liveBlocks, 0);
    }

    void ExpectOneBox(const std::string& text) {
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].text, text);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        EXPECT_EQ(HostOs.boxes[0].style & MB_ICONMASK, MB_ICONERROR);
    }
};

TEST_F(CompanionFaults, TheCopyReadsAndWritesOneBlockAtATime) {
    EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
    EXPECT_EQ(HostOs.faults[HOST_OP_READ].calls, long(blocks.size()));
    EXPECT_EQ(HostOs.faults[HOST_OP_WRITE].calls, long(blocks.size()));
    ExpectRows(7, 0);
    ExpectNothingHeld();
}

// Every read failing in turn: the copy stops at once with the message that
// names the source, and nothing is written for the failed read.
TEST_F(CompanionFaults, EveryReadFailingInTurn) {
    for (bool sticky : {false, true}) {
        for (size_t nth = 1; nth <= blocks.size(); ++nth) {
            SCOPED_TRACE(testing::Message() << (sticky ? "sticky " : "") << "read " << nth);
            Prepare();
            HostFailCall(HOST_OP_READ, long(nth), sticky);
            const Block& b = blocks[nth - 1];
            EXPECT_EQ(ProcessCompanionFiles(dialog, true), 0);
            ExpectOneBox("Cannot open " + Source(COMPANION_FILES[b.row].name) + " for writing");
            ExpectRows(b.row, b.before);
            ExpectNothingHeld();
        }
    }
}

// Every write failing, or moving one byte less, or nothing at all: message
// 1019 with the destination, and the file keeps what was written.
TEST_F(CompanionFaults, EveryWriteFailingOrShortInTurn) {
    const long modes[] = {-1, 1, long(COPY_BUFFER_SIZE)};
    for (long shortBy : modes) {
        for (size_t nth = 1; nth <= blocks.size(); ++nth) {
            SCOPED_TRACE(testing::Message() << "write " << nth << " shortBy " << shortBy);
            Prepare();
            HostFailCall(HOST_OP_WRITE, long(nth), false, shortBy);
            const Block& b = blocks[nth - 1];
            const int ok = ProcessCompanionFiles(dialog, true);
            ExpectNothingHeld();
            if (shortBy >= 0 && b.size == 0) {
                // Moving "fewer" of zero bytes moves all of them: no failure.
                EXPECT_EQ(ok, 1);
                EXPECT_TRUE(HostOs.boxes.empty());
                ExpectRows(7, 0);
                continue;
            }
            EXPECT_EQ(ok, 0);
            ExpectOneBox("Error writing to " + Destination(COMPANION_FILES[b.row].name));
            const size_t moved = shortBy < 0 || size_t(shortBy) >= b.size ? 0 : b.size - size_t(shortBy);
            ExpectRows(b.row, b.before + moved);
        }
    }
}

// A read that delivers fewer bytes than asked is the end of the source by
// the platform's contract: the copy writes exactly the bytes delivered (no
// stale buffer contents) and moves on to the next file.
TEST_F(CompanionFaults, ShortReadEndsTheFileWithWhatWasRead) {
    for (size_t nth = 1; nth <= blocks.size(); ++nth) {
        const Block& b = blocks[nth - 1];
        if (b.size < COPY_BUFFER_SIZE) continue;  // asks for a block, gets all that is left
        SCOPED_TRACE(testing::Message() << "read " << nth);
        Prepare();
        HostFailCall(HOST_OP_READ, long(nth), false, 1);
        EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
        EXPECT_TRUE(HostOs.boxes.empty());
        for (int r = 0; COMPANION_FILES[r].name; ++r) {
            const size_t expected = r == b.row ? b.before + b.size - 1 : contents[size_t(r)].size();
            EXPECT_TRUE(Installed(r) == contents[size_t(r)].substr(0, expected)) << COMPANION_FILES[r].name;
        }
        EXPECT_EQ(HostGetFileTime(Destination(COMPANION_FILES[b.row].name).c_str()), SETUP_TIME);
        ExpectNothingHeld();
    }
}

// A time stamp that cannot be set is not reported; only that file misses it.
TEST_F(CompanionFaults, EveryTimeStampFailingInTurn) {
    for (int row = 0; COMPANION_FILES[row].name; ++row) {
        SCOPED_TRACE(COMPANION_FILES[row].name);
        Prepare();
        HostFailCall(HOST_OP_SETTIME, row + 1);
        EXPECT_EQ(ProcessCompanionFiles(dialog, true), 1);
        EXPECT_TRUE(HostOs.boxes.empty());
        ExpectRows(7, 0);
        for (int r = 0; COMPANION_FILES[r].name; ++r) {
            const FileTime t = HostGetFileTime(Destination(COMPANION_FILES[r].name).c_str());
            if (r == row)
                EXPECT_NE(t, SETUP_TIME);
            else
                EXPECT_EQ(t, SETUP_TIME);
        }
        ExpectNothingHeld();
    }
}

// CopyFileData alone under each failure, with its result code.
TEST_F(CompanionFaults, CopyFileDataResultForEachFailure) {
    struct Case {
        const char* what;
        HostOp op;
        long nth;
        long shortBy;
        int result;
        size_t kept;  // bytes of the 30,721-byte source in the destination; npos: none
    };
    const size_t NONE = std::string::npos;
    const Case cases[] = {
        {"source cannot be opened", HOST_OP_OPEN, 1, -1, 1017, NONE},
        {"no copy buffer", HOST_OP_ALLOC, 1, -1, 1017, NONE},
        {"destination cannot be created", HOST_OP_CREATE, 1, -1, 1018, NONE},
        {"first read fails", HOST_OP_READ, 1, -1, 1017, 0},
        {"last read (one byte) fails", HOST_OP_READ, 3, -1, 1017, 2 * COPY_BUFFER_SIZE},
        {"first write one byte short", HOST_OP_WRITE, 1, 1, 1019, COPY_BUFFER_SIZE - 1},
        {"last write (one byte) fails", HOST_OP_WRITE, 3, -1, 1019, 2 * COPY_BUFFER_SIZE},
        {"last write moves nothing", HOST_OP_WRITE, 3, 1, 1019, 2 * COPY_BUFFER_SIZE},
    };
    const char* name = COMPANION_FILES[3].name;  // 30,721 bytes: two blocks and one byte
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        HostFailCall(c.op, c.nth, false, c.shortBy);
        EXPECT_EQ(CopyFileData(Source(name).c_str(), Destination(name).c_str()), c.result);
        if (c.kept == NONE)
            EXPECT_EQ(Installed(3), "<missing>");
        else
            EXPECT_TRUE(Installed(3) == contents[3].substr(0, c.kept));
        ExpectNothingHeld();
    }
}

}  // namespace
