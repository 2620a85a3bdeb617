// The install sequence's one extraction request (setup/payload.cpp): the
// payload setup.tv from the source folder into the install folder, with the
// built-in password, and 1 only when every entry is complete.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/payload.h"
#include "setup/session.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/engine_test.h"
#include "tests/support/zip_builder.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

// No trailing backslash here, because Exists puts one between this folder and the file name; the
// source folder in SetUp ends in its own.
const char* const DEST = "D:\\DEST";

// Each test builds an archive in memory, and Extract stores it as setup.tv and runs the request.
// What came of it is then read from the return value, the files in the install folder and the
// message boxes recorded in HostOs. SetupSession supplies both folders, so they are filled in
// again after every reset.
class Payload : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ResetSetupSession();
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
        CopyText(SetupSession.installDir, sizeof SetupSession.installDir, DEST);
    }
    // A finished request must leave the busy flag at 0, whatever its result, since a request made
    // while the flag is set returns 0.
    void TearDown() override {
        EngineTest::TearDown();
        EXPECT_EQ(ExtractJob.busy, 0);
    }
    // Works on a copy, so it wraps an entry straight from Stored or Deflated.
    static ZipTestEntry Encrypted(ZipTestEntry e) {
        e.encrypt = true;
        e.password = PayloadPassword;
        return e;
    }
    static int Extract(const std::string& zip) {
        HostWriteFile("C:\\SRC\\setup.tv", zip);
        HostOs.onMessageBox = nullptr;
        return ExtractPayload(EngineOwnerWindow());
    }
    static bool Exists(const std::string& name) { return HostFileExists((std::string(DEST) + "\\" + name).c_str()); }
};

TEST_F(Payload, ExtractsTheEncryptedPayloadWithTheBuiltInPassword) {
    ASSERT_EQ(TextLength(PayloadPassword), 44u);
    const std::string exe = RandomBytes(80000, 1), text = TextLike(30000, 2);
    EXPECT_EQ(Extract(BuildZip({Encrypted(Deflated("TOVRIN32.EX_", exe)), Encrypted(Stored("docs/a.txt", text))})), 1);
    EXPECT_TRUE(Out("TOVRIN32.EX_") == exe);
    // The entry was named docs/a.txt: its folder part is dropped and the file lands directly in
    // the install folder.
    EXPECT_TRUE(Out("a.txt") == text);
    EXPECT_TRUE(HostOs.boxes.empty());
}

TEST_F(Payload, DamagedEntryIsNotInstalledAsASuccess) {
    ZipTestEntry damaged = Encrypted(Deflated("b.txt", TextLike(5000, 3)));
    // Only the recorded CRC is wrong, so the error appears once the computed CRC is compared with
    // it.
    damaged.crc = 0x12345678;
    // The damaged entry sits between two good ones to show both sides of the failure: a.txt,
    // finished earlier, stays on disk although the request as a whole returns 0.
    EXPECT_EQ(Extract(BuildZip({Encrypted(Stored("a.txt", "fine")), damaged, Encrypted(Stored("c.txt", "c"))})), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so the result 0 means "begins
    // with". The computed CRC that follows is left unchecked.
    EXPECT_EQ(HostOs.boxes[0].text.rfind("ZIP damaged: file D:\\DEST\\b.txt: Bad CRC ", 0), 0u);
    EXPECT_NE(HostOs.boxes[0].text.find("(should be 12345678)"), std::string::npos);
    EXPECT_EQ(Out("a.txt"), "fine");
    EXPECT_FALSE(Exists("b.txt"));  // a damaged file never stays
    EXPECT_FALSE(Exists("c.txt"));  // the job ended there
}

TEST_F(Payload, CancelErrorAndBusyAllGiveZero) {
    EXPECT_EQ(Extract("not an archive at all"), 0);  // 1034 or 1037
    EXPECT_EQ(HostOs.boxes.size(), 1u);

    // The cancel arrives while the request is running, through the hook called as messages are
    // pumped.
    HostOs.onPump = [] { SetupSession.cancelled = 1; };
    EXPECT_EQ(Extract(BuildZip({Encrypted(Stored("a.txt", "a"))})), 0);
    // Hook and flag are both put back, so the 0 in the next case can come only from the busy flag.
    HostOs.onPump = nullptr;
    SetupSession.cancelled = 0;

    ExtractJob.busy = 1;
    EXPECT_EQ(Extract(BuildZip({Encrypted(Stored("a.txt", "a"))})), 0);
    ExtractJob.busy = 0;
}

TEST_F(Payload, EmptyEntriesAreInstalledAndFoldersPassedOver) {
    const std::string exe = RandomBytes(3000, 4);
    // With the folder part dropped, "/" leaves no file name. Such an entry is skipped without a
    // box and does not spoil the result of 1.
    ZipTestEntry root = Encrypted(Stored("/", ""));
    EXPECT_EQ(Extract(BuildZip({root, Encrypted(Deflated("TOVRIN32.EX_", exe)), Encrypted(Deflated("empty.dat", "")),
                                Encrypted(Stored("blank.txt", ""))})),
              1);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(Out("TOVRIN32.EX_") == exe);
    EXPECT_EQ(Out("empty.dat"), "");
    EXPECT_EQ(Out("blank.txt"), "");
}

}  // namespace
