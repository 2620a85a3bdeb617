// File Manager extension release: the winfile.ini entry, the File Manager
// window, message 1543 and the 2000 ms wait for the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/session.h"
#include "shellext/fmx.h"
#include "messages/messages.h"

namespace {

// SetUp creates a file at this path. A test that wants the extension in use also writes the path
// as the value of the Tovrin entry.
const char* const LIBRARY = "C:\\TOVRIN\\TVFMX32.DLL";

// Every test starts with the library file in place but no winfile.ini entry and no File Manager
// window; a test adds whichever of these its case needs.
class FmxTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreshSession("fmx");
        HostWriteFile(LIBRARY, "extension");
    }
    // The wait for the library opens the file, so a handle still counted here would mean that one
    // of the tries was not closed.
    void TearDown() override { EXPECT_EQ(HostOs.openFiles, 0); }

    // Answers only whether the Tovrin entry exists. The value is read because HostProfileGet needs
    // somewhere to put it, and is then dropped.
    static bool KeyPresent() {
        std::string value;
        return HostProfileGet("winfile.ini", "AddOns", "Tovrin", &value);
    }
};

TEST_F(FmxTest, NoEntryGoesOnWithoutLookingForFileManager) {
    HostProfileSet("winfile.ini", "AddOns", "Other", "other.dll");
    HostAddForeignWindow("WFS_Frame");
    // This is a copy, not a reference, so the comparison after the call catches a change to any
    // entry, including the unrelated one.
    auto profiles = HostOs.profiles;
    EXPECT_EQ(UnloadFileManagerExtension(), 1);
    EXPECT_EQ(HostOs.profiles, profiles);
    EXPECT_TRUE(HostOs.posted.empty());
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(HostTraced("Inside unload FMX"));
    EXPECT_TRUE(HostTraced("FMX not being used"));
    EXPECT_FALSE(HostTraced("see if it is running"));
}

TEST_F(FmxTest, FileManagerNotRunningKeepsTheEntry) {
    HostProfileSet("winfile.ini", "AddOns", "Tovrin", LIBRARY);
    HostHoldFile(LIBRARY, true);  // irrelevant: nobody is asked
    EXPECT_EQ(UnloadFileManagerExtension(), 1);
    EXPECT_TRUE(KeyPresent());
    EXPECT_TRUE(HostOs.posted.empty());
    // WaitExclusive takes messages before each try, so a pump count of 0 shows that no wait was
    // begun.
    EXPECT_EQ(HostOs.pumps, 0);
    EXPECT_TRUE(HostTraced("FMX being used, see if it is running"));
    EXPECT_TRUE(HostTraced("FMX is not running"));
}

TEST_F(FmxTest, LibraryReleasedWithinTheLimit) {
    // 0: already free; otherwise File Manager lets go that many ms after the message.
    for (uint32_t releaseAfter : {0u, 1u, 1500u, 1990u}) {
        SCOPED_TRACE(releaseAfter);
        // The framework runs SetUp once per test, not once per pass. Without this call the message
        // posted in one pass would still be counted in the next, and the check for exactly one
        // would fail.
        SetUp();
        HostProfileSet("winfile.ini", "AddOns", "Tovrin", LIBRARY);
        HostProfileSet("winfile.ini", "AddOns", "Other", "other.dll");
        Win fileManager = HostAddForeignWindow("WFS_Frame");
        if (releaseAfter) HostHoldFile(LIBRARY, true);
        bool entryGoneAtPost = false;
        uint32_t releaseAt = 0;
        // The hook runs at the moment of posting, so it can prove an order that the end state
        // cannot show: the entry is already gone when File Manager gets the message. The release
        // time counts from here as well.
        HostWindowRecord(fileManager)->onPosted = [&](const HostPosted&) {
            entryGoneAtPost = !KeyPresent();
            releaseAt = HostOs.tick + releaseAfter;
        };
        // releaseAt is 0 until the message is posted, so a pump before that would free the library
        // at once. With 1990 the file comes free 10 ms before the 2000 ms limit.
        HostOs.onPump = [&] {
            if (HostOs.tick >= releaseAt) HostHoldFile(LIBRARY, false);
        };
        EXPECT_EQ(UnloadFileManagerExtension(), 1);
        ASSERT_EQ(HostOs.posted.size(), 1u);
        EXPECT_EQ(HostOs.posted[0].window, fileManager);
        EXPECT_EQ(HostOs.posted[0].message, 1543u);
        EXPECT_EQ(HostOs.posted[0].wParam, 0u);
        EXPECT_EQ(HostOs.posted[0].lParam, 0);
        EXPECT_TRUE(entryGoneAtPost);
        EXPECT_FALSE(KeyPresent());
        // Removing the entry must not take the rest of the AddOns section with it.
        std::string other;
        EXPECT_TRUE(HostProfileGet("winfile.ini", "AddOns", "Other", &other));
        EXPECT_TRUE(HostOs.boxes.empty());
        EXPECT_TRUE(HostTraced("FMX needs to be unloaded"));
        EXPECT_TRUE(HostTraced("FMX has been unloaded"));
    }
}

TEST_F(FmxTest, LibraryStillHeldOrMissingAfterTwoSeconds) {
    // A file that does not exist cannot be opened either, so the wait treats it like a locked one
    // and both passes expect the same result. LIBRARY is held in both, but in the second pass the
    // entry names another file.
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "named file does not exist" : "library held");
        SetUp();
        const char* named = missing ? "C:\\TOVRIN\\GONE.DLL" : LIBRARY;
        HostProfileSet("winfile.ini", "AddOns", "Tovrin", named);
        Win fileManager = HostAddForeignWindow("WFS_Frame");
        HostHoldFile(LIBRARY, true);
        uint32_t start = HostOs.tick;
        EXPECT_EQ(UnloadFileManagerExtension(), 0);
        // The lower bound proves that the full limit was used. The upper one leaves 100 ms for the
        // ticks that polling itself uses up.
        EXPECT_GE(HostOs.tick - start, 2000u);
        EXPECT_LT(HostOs.tick - start, 2100u);
        EXPECT_GT(HostOs.pumps, 0);
        EXPECT_FALSE(KeyPresent());  // stays removed
        ASSERT_EQ(HostOs.posted.size(), 1u);
        EXPECT_EQ(HostOs.posted[0].window, fileManager);
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        const HostMessageBox& box = HostOs.boxes[0];
        EXPECT_EQ(box.owner, 0u);
        EXPECT_EQ(box.title, "Tovrin Setup");
        EXPECT_EQ(box.style, MB_OK | MB_ICONERROR);
        EXPECT_EQ(box.text, MessageText(MSG_FMX_LOCKED));
        // The exact length pins the whole message, while the two searches below check its
        // beginning and a later step.
        EXPECT_EQ(box.text.size(), 329u);
        EXPECT_EQ(box.text.find("The Tovrin installation procedure can not close"), 0u);
        EXPECT_NE(box.text.find("2) Run the Tovrin installation procedure again"), std::string::npos);
        EXPECT_TRUE(HostTraced("FMX could not be unloaded"));
    }
}

}  // namespace
