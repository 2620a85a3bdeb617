// Shell-extension libraries: the version scan, the waits for locked
// libraries, writing the stub library and turning the extension off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/session.h"
#include "setup/helpers.h"
#include "setup/handover.h"
#include "messages/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the word with its low byte first, as it lies in a Windows file: 0xFEEF04BD becomes BD 04
// EF FE. The caller must leave four bytes from `at` on, because nothing checks the end.
void PutWord(Bytes& b, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(w >> (8 * i));
}

// A VS_FIXEDFILEINFO with the given file and product versions; the fields
// after them hold bytes the scan must not look at.
Bytes FixedInfo(uint32_t fileMS, uint32_t fileLS, uint32_t productMS, uint32_t productLS) {
    // The four version words fill bytes 8 to 23. All that follows keeps the filler 0xEE, which
    // would be far above the bound if the scan took it for a version part.
    Bytes b(FIXED_FILE_INFO_SIZE, 0xEE);
    PutWord(b, 0, FIXED_FILE_INFO_SIGNATURE);
    PutWord(b, 4, 0x00010000);
    PutWord(b, 8, fileMS);
    PutWord(b, 12, fileLS);
    PutWord(b, 16, productMS);
    PutWord(b, 20, productLS);
    return b;
}

// Packs two 16-bit parts into one word, the higher in front: Ver(8, 1) is 0x00080001. `low` must
// stay below 65536 or it spills into the other part.
uint32_t Ver(unsigned high, unsigned low) { return uint32_t(high) << 16 | low; }

// `size` filler bytes with each block laid over them at its offset.
Bytes Layout(size_t size, const std::vector<std::pair<size_t, Bytes>>& blocks) {
    // A block that runs past the end is clipped, which is how the cases make truncated ones: at
    // offset 96 of 100 just the four signature bytes remain. Where blocks overlap, the later one
    // wins.
    Bytes b(size, 0x11);
    for (const auto& [at, block] : blocks)
        for (size_t i = 0; i < block.size() && at + i < size; ++i) b[at + i] = block[i];
    return b;
}

// One resource image and what the scan must make of it. foundAt has a meaning only where found is
// 1.
struct ScanCase {
    const char* name;
    Bytes bytes;
    int found;       // expected result
    size_t foundAt;  // where the copied block starts when found
};

TEST(HandoverVersionScan, FindsFirstPlausibleBlock) {
    // Contains a part of exactly 20, the highest that is accepted, so each case that finds it
    // tests the bound as well.
    const Bytes good = FixedInfo(Ver(3, 1), Ver(0, 20), Ver(3, 1), Ver(0, 0));
    const Bytes part21File = FixedInfo(Ver(21, 0), 0, 0, 0);
    // Puts the 21 in the very last of the eight parts, where a scan that looked at the file
    // version alone would miss it.
    const Bytes part21Product = FixedInfo(Ver(1, 0), 0, Ver(0, 0), Ver(0, 21));
    const Bytes highByte = FixedInfo(Ver(0x0100, 0), 0, 0, 0);  // 256: both bytes count
    Bytes badSignature = good;
    badSignature[3] = 0xFF;  // 0xFFEF04BD
    // The other three signature bytes are intact, so the scan must compare the whole word.
    Bytes noLeadByte = good;
    noLeadByte[0] = 0xBC;

    // A block needs 52 bytes, so in a resource of 100 the last possible start is 48; 49 is one too
    // far. In the passed-over cases the scan must go on after a rejected block and find the next,
    // even at an odd offset such as 101.
    const std::vector<ScanCase> cases = {
        {"block at the start", Layout(52, {{0, good}}), 1, 0},
        {"unaligned block", Layout(200, {{7, good}}), 1, 7},
        {"file version part of 21 passed over", Layout(200, {{0, part21File}, {60, good}}), 1, 60},
        {"product version part of 21 passed over", Layout(200, {{3, part21Product}, {101, good}}), 1, 101},
        {"part above the bound in its high byte", Layout(120, {{0, highByte}}), 0, 0},
        {"block ending exactly at the end", Layout(100, {{48, good}}), 1, 48},
        {"block starting within the last 51 bytes", Layout(100, {{49, good}}), 0, 0},
        {"block of which only the signature remains", Layout(100, {{96, good}}), 0, 0},
        {"resource shorter than a block", Layout(51, {{0, good}}), 0, 0},
        {"empty resource", Bytes(), 0, 0},
        {"wrong signature", Layout(120, {{0, badSignature}}), 0, 0},
        {"signature word without its first byte", Layout(120, {{0, noLeadByte}}), 0, 0},
        {"no signature", Bytes(4096, 0x00), 0, 0},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[FIXED_FILE_INFO_SIZE];
        // Filled beforehand so that a scan that reports success without copying anything cannot
        // match by chance.
        std::memset(out, 0xA5, sizeof out);
        // For the empty resource data() may be null, so with a size of 0 the bytes must not be
        // read.
        int result = FindFixedFileInfo(c.bytes.data(), uint32_t(c.bytes.size()), VERSION_PART_BOUND, out);
        EXPECT_EQ(result, c.found);
        // Both must agree before foundAt is used, because it is merely a placeholder where no
        // block is expected.
        if (result && c.found) {
            EXPECT_EQ(0, std::memcmp(out, c.bytes.data() + c.foundAt, FIXED_FILE_INFO_SIZE));
        }
    }
}

TEST(HandoverVersionScan, PartEqualToBoundIsAccepted) {
    for (int part = 0; part < 8; ++part) {
        SCOPED_TRACE(part);
        Bytes block = FixedInfo(0, 0, 0, 0);
        // The eight parts are two bytes each from offset 8 on, so part 0 lies at 8 and part 7 at
        // 22. This sets the low byte and the high one stays 0. The same place then gets 21, which
        // shows that each part is tested on its own.
        block[8 + 2 * part] = 20;
        uint8_t out[FIXED_FILE_INFO_SIZE];
        EXPECT_EQ(1, FindFixedFileInfo(block.data(), uint32_t(block.size()), 20, out));
        block[8 + 2 * part] = 21;
        EXPECT_EQ(0, FindFixedFileInfo(block.data(), uint32_t(block.size()), 20, out));
    }
}

// Two versions match only if both words are equal in their places. The cases differ in one word at
// a time, and the swapped pair would fool a comparison that ignored the order.
TEST(HandoverVersionScan, SameVersionComparesBothWords) {
    struct Case {
        FileVersion a, b;
        int same;
    } cases[] = {
        {{Ver(3, 1), Ver(0, 7)}, {Ver(3, 1), Ver(0, 7)}, 1}, {{0, 0}, {0, 0}, 1},
        {{Ver(3, 1), Ver(0, 7)}, {Ver(3, 2), Ver(0, 7)}, 0}, {{Ver(3, 1), Ver(0, 7)}, {Ver(3, 1), Ver(0, 8)}, 0},
        {{Ver(0, 7), Ver(3, 1)}, {Ver(3, 1), Ver(0, 7)}, 0},  // words swapped
    };
    for (const Case& c : cases) EXPECT_EQ(SameVersion(c.a, c.b), c.same);
}

// ---- The hand-over on the fake OS ---------------------------------------------

const char* const INSTALL_DIR = "C:\\Apps\\Tovrin\\";
const char* const STUB_PATH = "C:\\Apps\\Tovrin\\TVSHLSTB.DLL";
const char* const WORKER_PATH = "C:\\Apps\\Tovrin\\tvshlex1.dll";
// The tests take the existence of this key as the sign that the extension was turned off; its
// value shlExt is examined in one of them.
const char* const SWITCH_KEY = "HKCU\\Software\\Brellcorp\\Tovrin\\fm";
const char* const FIRST_CLASS_KEY = "HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}";
const FileTime SETUP_TIME = 131000000000000000ull;  // whole seconds
// Differs from SETUP_TIME, so the time on the stub tells whether it was written again or left
// alone.
const FileTime OLD_TIME = 129000000000000000ull;
const uint32_t CARRIED_MS = Ver(8, 0), CARRIED_LS = Ver(1, 3);

// A library image: some bytes, the fixed-info block at a 4-byte boundary
// (where the system's version reader finds it), some more bytes.
std::string Library(const Bytes& fixedInfo, char fill) {
    // 2 + 62 puts the block at offset 64, and its 52 bytes end at 116. Tests that cut an image
    // short count from these numbers, so a change here shifts them as well.
    std::string image = "MZ" + std::string(62, fill);
    image.append(fixedInfo.begin(), fixedInfo.end());
    image += std::string(40, fill);
    return image;
}

// Gives the file and the product the same version. `fill` makes two libraries of equal version
// differ in their bytes, so a test can tell which one is on the disk.
std::string Library(uint32_t ms, uint32_t ls, char fill) { return Library(FixedInfo(ms, ls, ms, ls), fill); }

std::string Carried() { return Library(CARRIED_MS, CARRIED_LS, 'c'); }

// A dialog procedure that handles nothing, so any text that changes in the dialog was set by the
// hand-over itself.
intptr_t IgnoreAll(Win, unsigned, uintptr_t, intptr_t) { return 0; }

// Runs the hand-over against a dialog that serves as a place for its texts and as owner of its
// boxes. SetUp leaves an empty install folder and a valid carried library; each test then adds
// installed files, locks or faults.
class HandoverTest : public ::testing::Test {
protected:
    Win dialog = 0;
    uint32_t startTick = 0;

    void SetUp() override {
        FreshSession("handover");
        CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, INSTALL_DIR);
        SetupSession.setupTime = SETUP_TIME;
        HostMakeDir("C:\\Apps\\Tovrin");
        std::string carried = Carried();
        HostOs.stubResource.assign(carried.begin(), carried.end());
        dialog = SysCreateDialog(0, IDD_FOLDER, 0, IgnoreAll);
        // Taken last, so that the times in the tests count from the start of the hand-over and not
        // from the preparation.
        startTick = HostOs.tick;
    }

    std::string Text(int id) {
        HostControl* c = HostFindControl(dialog, id);
        // A missing control gives a text that matches no expectation, so the test fails instead of
        // crashing.
        return c ? c->text : "<no control>";
    }

    // Wraps every hand-over with checks that hold whatever its outcome: the dialog is left for the
    // caller to end, and no file or memory block stays open.
    intptr_t Run() {
        int result = HandOverShellExtension(dialog);
        // The folder dialog ends where it was opened, with this result.
        EXPECT_FALSE(HostWindowRecord(dialog)->ended);
        EXPECT_EQ(HostOs.openFiles, 0);
        EXPECT_EQ(HostOs.liveBlocks, 0);
        return result;
    }

    // Releases every held file once the tick count reaches `tick`.
    void ReleaseAt(uint32_t tick) {
        // The tick is captured by value because the hook runs long after this function has
        // returned. It clears every lock at once, so a test in which one file must stay held needs
        // a hook of its own.
        HostOs.onPump = [tick] {
            if (HostOs.tick >= tick) HostOs.heldFiles.clear();
        };
    }

    void PutStub(const std::string& bytes) {
        HostWriteFile(STUB_PATH, bytes);
        // The old time is set after writing, since writing the file would set a time of its own.
        HostSetFileTime(STUB_PATH, OLD_TIME);
    }

    std::string FileBytes(const char* path) {
        std::string bytes;
        // This function returns a value, and ASSERT macros work only in functions that return
        // void. A failed read is therefore recorded and the empty text goes back to the caller.
        EXPECT_TRUE(HostReadFile(path, &bytes)) << path;
        return bytes;
    }
};

TEST_F(HandoverTest, NoLibrariesWritesStubWithSetupTimes) {
    // Read before the run, because with nothing to wait for the texts must stay as the template
    // has them.
    std::string intro1 = Text(IDC_INTRO1), intro2 = Text(IDC_INTRO2);
    EXPECT_EQ(Run(), IDOK);
    EXPECT_EQ(FileBytes(STUB_PATH), Carried());
    EXPECT_EQ(HostGetFileTime(STUB_PATH), SETUP_TIME);
    EXPECT_EQ(HostGetCreationTime(STUB_PATH), SETUP_TIME);
    EXPECT_EQ(HostOs.pumps, 0);  // nothing waited for
    EXPECT_EQ(Text(IDC_INTRO1), intro1);
    EXPECT_EQ(Text(IDC_INTRO2), intro2);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(HostTraced("Stub DLL does not already exist."));
    EXPECT_TRUE(HostTraced("Worker DLL does not already exist."));
    EXPECT_TRUE(HostTraced("No exclusive access check required for shell extension DLLs."));
    EXPECT_TRUE(HostTraced("Extracting stub DLL to C:\\Apps\\Tovrin\\TVSHLSTB.DLL"));
}

TEST_F(HandoverTest, SameVersionStubIsLeftAlone) {
    // Same version as the carried library but different filler, so overwriting it would show in
    // the bytes.
    const std::string installed = Library(CARRIED_MS, CARRIED_LS, 'i');
    PutStub(installed);
    EXPECT_EQ(Run(), IDOK);
    EXPECT_EQ(SetupSession.skipStub, 1);
    EXPECT_EQ(FileBytes(STUB_PATH), installed);
    EXPECT_EQ(HostGetFileTime(STUB_PATH), OLD_TIME);
    EXPECT_EQ(HostOs.pumps, 0);
    EXPECT_TRUE(HostTraced("Stub DLL exists - checking versions."));
    EXPECT_TRUE(HostTraced("Existing stub version = 8.0.1.3"));
    EXPECT_TRUE(HostTraced("New stub version = 8.0.1.3"));
    EXPECT_TRUE(HostTraced("NOT extracting stub DLL."));
    EXPECT_FALSE(HostTraced("Extracting stub DLL to"));
}

TEST_F(HandoverTest, SameVersionStubIsNotWaitedForButLockedWorkerIs) {
    const std::string installed = Library(CARRIED_MS, CARRIED_LS, 'i');
    PutStub(installed);
    HostWriteFile(WORKER_PATH, "worker");
    HostHoldFile(STUB_PATH, true);  // the shell keeps the current stub: no matter
    HostHoldFile(WORKER_PATH, true);
    // Frees the worker alone. ReleaseAt would free the stub too, and the test could no longer show
    // that nobody waits for it.
    HostOs.onPump = [&] {
        if (HostOs.tick >= startTick + 300) HostHoldFile(WORKER_PATH, false);
    };
    EXPECT_EQ(Run(), IDOK);  // a wait for the stub would have ended in the question
    // The stub is still held at the end, so the run succeeded without needing access to it.
    EXPECT_EQ(HostOs.heldFiles.size(), 1u);
    EXPECT_GE(HostOs.tick - startTick, 300u);
    EXPECT_TRUE(HostTraced("Worker DLL already exists."));
    EXPECT_TRUE(HostTraced("Must wait for exclusive access to worker DLL."));
    EXPECT_FALSE(HostTraced("Must wait for exclusive access to stub DLL."));
    EXPECT_EQ(FileBytes(STUB_PATH), installed);
    EXPECT_EQ(HostGetFileTime(STUB_PATH), OLD_TIME);
}

TEST_F(HandoverTest, OtherStubVersionsAreWaitedForAndReplaced) {
    // Any difference leads to replacement, so a newer stub gives way as well, and so does one
    // whose version cannot be read. The last case keeps 40 of the block's 52 bytes. The version
    // words are among them, but an incomplete block does not count.
    struct Case {
        const char* name;
        std::string installed;
        const char* trace;
    } cases[] = {
        {"older", Library(Ver(7, 9), Ver(1, 3), 'i'), "Existing stub version = 7.9.1.3"},
        {"newer", Library(CARRIED_MS, Ver(1, 4), 'i'), "Existing stub version = 8.0.1.4"},
        {"no version information", "MZ plain bytes", "GetVersion failed for existing stub DLL."},
        {"block cut short at the end", Library(CARRIED_MS, CARRIED_LS, 'i').substr(0, 64 + 40),
         "GetVersion failed for existing stub DLL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PutStub(c.installed);
        HostHoldFile(STUB_PATH, true);
        // SetUp has just renewed startTick, so each pass times its release from its own start. 200
        // ms lies within the first half second of waiting.
        ReleaseAt(startTick + 200);
        EXPECT_EQ(Run(), IDOK);
        EXPECT_EQ(SetupSession.skipStub, 0);
        EXPECT_GT(HostOs.pumps, 0);
        EXPECT_TRUE(HostTraced("Must wait for exclusive access to stub DLL."));
        EXPECT_TRUE(HostTraced(c.trace));
        EXPECT_EQ(FileBytes(STUB_PATH), Carried());
        EXPECT_EQ(HostGetFileTime(STUB_PATH), SETUP_TIME);
    }
}

TEST_F(HandoverTest, CarriedBytesWithoutAcceptableBlockNeverMatch) {
    // The first carries a correct signature but has 4 + 40 = 44 bytes, fewer than the 52 of a
    // block. The second is complete, but a part of 21 lies above the bound.
    struct Case {
        const char* name;
        std::string carried;
    } cases[] = {
        {"shorter than a block", std::string("\xBD\x04\xEF\xFE", 4) + std::string(40, 0)},
        {"version part of 21", Library(Ver(21, 0), CARRIED_LS, 'c')},
        {"no block", std::string(500, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HostOs.stubResource.assign(c.carried.begin(), c.carried.end());
        // The installed stub has exactly the version the carried bytes name.
        PutStub(Library(Ver(21, 0), CARRIED_LS, 'i'));
        EXPECT_EQ(Run(), IDOK);
        // If the carried version cannot be established, equality cannot either, so the stub is
        // written even where the installed one has the same numbers.
        EXPECT_EQ(SetupSession.skipStub, 0);
        EXPECT_TRUE(HostTraced("GetVersion failed for new stub DLL in resource."));
        EXPECT_EQ(FileBytes(STUB_PATH), c.carried);
    }
}

TEST_F(HandoverTest, LibrariesFreedDuringFirstHalfSecondKeepTheDialogTexts) {
    std::string intro1 = Text(IDC_INTRO1), intro2 = Text(IDC_INTRO2);
    PutStub("old stub");
    HostHoldFile(STUB_PATH, true);
    // Halfway through the first wait of 500 ms, before the hand-over changes the dialog's texts.
    ReleaseAt(startTick + 250);
    EXPECT_EQ(Run(), IDOK);
    EXPECT_EQ(Text(IDC_INTRO1), intro1);
    EXPECT_EQ(Text(IDC_INTRO2), intro2);
    EXPECT_LT(HostOs.tick - startTick, 500u);
}

TEST_F(HandoverTest, FreedDuringKthWaitShowsKMinusOneAsterisks) {
    for (int k : {1, 2, 7, 15, 16}) {  // 16: the last wait after the loop
        SCOPED_TRACE(k);
        SetUp();
        PutStub("old stub");
        HostWriteFile(WORKER_PATH, "worker");
        HostHoldFile(STUB_PATH, true);
        HostHoldFile(WORKER_PATH, true);
        // The middle of the k-th wait of one second, after the first half second: 1000 ms for k =
        // 1 and 16000 for k = 16. Each wait that runs out adds an asterisk, so success in the k-th
        // shows k - 1 of them, none for k = 1 and 15 for k = 16.
        ReleaseAt(startTick + 500 + (k - 1) * 1000 + 500);
        EXPECT_EQ(Run(), IDOK);
        EXPECT_EQ(Text(IDC_INTRO1), "Please wait a moment while the Tovrin Shell Extension is unloaded.");
        EXPECT_EQ(Text(IDC_INTRO2), std::string(k - 1, '*'));
        EXPECT_TRUE(HostOs.boxes.empty());
        EXPECT_EQ(FileBytes(STUB_PATH), Carried());
    }
}

TEST_F(HandoverTest, OnlyWorkerLockedStillWritesStub) {
    HostWriteFile(WORKER_PATH, "worker");
    HostHoldFile(WORKER_PATH, true);
    // The second long wait runs from 1500 to 2500 ms, so one has run out by then and one asterisk
    // is showing.
    ReleaseAt(startTick + 1800);
    EXPECT_EQ(Run(), IDOK);
    EXPECT_EQ(Text(IDC_INTRO2), "*");
    EXPECT_EQ(FileBytes(STUB_PATH), Carried());
    // The hand-over waits for the worker but writes only the stub, so the worker's bytes must be
    // unchanged.
    EXPECT_EQ(FileBytes(WORKER_PATH), "worker");
}

TEST_F(HandoverTest, NeverFreeAskedAfterSixteenAndAHalfSecondsNoLeavesSetup) {
    PutStub("old stub");
    HostHoldFile(STUB_PATH, true);
    uint32_t askedAt = 0;
    std::string starsWhenAsked;
    // Notes the time and the asterisks at the moment of the question, then answers No. After the
    // run the clock would no longer give the time of asking.
    HostOs.onMessageBox = [&](const HostMessageBox&) {
        askedAt = HostOs.tick;
        starsWhenAsked = Text(IDC_INTRO2);
        return IDNO;
    };
    EXPECT_EQ(Run(), ID_FAILED);
    EXPECT_EQ(starsWhenAsked, std::string(15, '*'));
    // 500 + 16 * 1000 = 16500 ms. The upper bound allows 100 ms for the overrun of the individual
    // waits.
    EXPECT_GE(askedAt - startTick, 16500u);
    EXPECT_LT(askedAt - startTick, 16600u);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    const HostMessageBox& box = HostOs.boxes[0];
    EXPECT_EQ(box.owner, dialog);
    EXPECT_EQ(box.title, "Tovrin Setup");
    EXPECT_EQ(box.style, MB_YESNO | MB_ICONERROR);
    EXPECT_EQ(box.text, MessageText(MSG_STILL_LOCKED));
    EXPECT_EQ(box.text.find("Setup can not close the \"Tovrin Shell Extension\""), 0u);
    EXPECT_NE(box.text.find("Setup will exit and you can continue"), std::string::npos);
    EXPECT_FALSE(HostRegKeyExists(SWITCH_KEY));
    EXPECT_EQ(FileBytes(STUB_PATH), "old stub");
}

TEST_F(HandoverTest, YesTurnsExtensionOffAfterRemovingRegistrations) {
    PutStub("old stub");
    HostHoldFile(STUB_PATH, true);
    HostRegSet(FIRST_CLASS_KEY, "", "Tovrin Shell Extension");
    // A key with a subkey, so the removal has to cope with nested keys and not just with empty
    // ones.
    HostRegSet((std::string(FIRST_CLASS_KEY) + "\\InProcServer32").c_str(), "", "tvshlex1.dll");
    HostRegAddKey("HKCR\\Folder\\shellex\\ContextMenuHandlers\\Tovrin");
    // Each starts with the opposite of what is expected below, so the test also fails if the hook
    // is not called for one of the boxes.
    bool switchBeforeAnswer = true, keysBeforeAnswer = false;
    bool switchAtNotice = false, keysAtNotice = true;
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        bool switchSet = HostRegKeyExists(SWITCH_KEY);
        bool keys =
            HostRegKeyExists(FIRST_CLASS_KEY) || HostRegKeyExists("HKCR\\Folder\\shellex\\ContextMenuHandlers\\Tovrin");
        // The style also holds the icon, so the button bits are masked out before the comparison.
        // This separates the question from the notice that follows.
        if ((box.style & MB_TYPEMASK) == MB_YESNO) {
            switchBeforeAnswer = switchSet;
            keysBeforeAnswer = keys;
            return IDYES;
        }
        switchAtNotice = switchSet;
        keysAtNotice = keys;
        return IDOK;
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(switchBeforeAnswer);
    EXPECT_TRUE(keysBeforeAnswer);
    // By the time the notice says the extension is off, the switch must be written and the
    // registrations removed. The user may act on it while the box is still open.
    EXPECT_TRUE(switchAtNotice);
    EXPECT_FALSE(keysAtNotice);
    std::string value;
    ASSERT_TRUE(HostRegGet(SWITCH_KEY, "shlExt", &value));
    EXPECT_EQ(value, std::string("0", 2));  // REG_SZ "0" with its terminator
    ASSERT_EQ(HostOs.boxes.size(), 2u);
    const HostMessageBox& notice = HostOs.boxes[1];
    EXPECT_EQ(notice.owner, dialog);
    EXPECT_EQ(notice.title, "Tovrin Setup");
    EXPECT_EQ(notice.style, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(notice.text, MessageText(MSG_TURNED_OFF));
    EXPECT_NE(notice.text.find("temporarily turned off"), std::string::npos);
    EXPECT_NE(notice.text.find("automatically be turned on"), std::string::npos);
    EXPECT_EQ(FileBytes(STUB_PATH), "old stub");  // nothing written
    EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(HandoverTest, SwitchKeyThatCannotBeCreatedIsPassedOverSilently) {
    PutStub("old stub");
    HostHoldFile(STUB_PATH, true);
    // Access is denied on a parent of the switch key, so the key cannot be created. The result and
    // the notice must still be the same as in the successful case.
    HostRegDenyAllAccess("HKCU\\Software\\Brellcorp");
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        return (box.style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(HostRegKeyExists(SWITCH_KEY));
    ASSERT_EQ(HostOs.boxes.size(), 2u);
    EXPECT_EQ(HostOs.boxes[1].text, MessageText(MSG_TURNED_OFF));
    EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(HandoverTest, MissingOrUnloadableResourceFails) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "cannot load");
        SetUp();
        // One pass fails at finding the resource and the other at loading it. The traces differ,
        // but the user sees the same message.
        HostOs.stubMissing = missing;
        HostOs.stubLoadFails = !missing;
        EXPECT_EQ(Run(), ID_FAILED);
        EXPECT_TRUE(
            HostTraced(missing ? "Failed to find resource for stub DLL." : "Failed to load resource for stub DLL."));
        EXPECT_TRUE(HostTraced("Access to TVSHLEXT.DLL in resources failed."));
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        EXPECT_EQ(HostOs.boxes[0].text, "Setup cannot access the shell extension file for this version of Tovrin");
        EXPECT_EQ(HostOs.boxes[0].title, "Tovrin Setup");
        EXPECT_EQ(HostOs.boxes[0].style, MB_TASKMODAL | MB_ICONERROR);
        // The resource is fetched before the file is created, so this failure leaves no empty stub
        // behind.
        EXPECT_FALSE(HostFileExists(STUB_PATH));
    }
}

// The file remains if creating it worked and writing it did not, which is why fileLeft differs. A
// write that reports success but stores one byte too few counts as a failure too.
TEST_F(HandoverTest, StubThatCannotBeWrittenWholeFails) {
    struct Case {
        const char* name;
        HostOp op;
        long shortBy;
        const char* trace;
        bool fileLeft;
    } cases[] = {
        {"create fails", HOST_OP_CREATE, -1, "Failed to create file for stub DLL.", false},
        {"write fails", HOST_OP_WRITE, -1, "Failed to write to file for stub DLL.", true},
        {"short write", HOST_OP_WRITE, 1, "Failed to write to file for stub DLL.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set after SetUp, so that the first such call to fail is one made by the hand-over.
        HostFailCall(c.op, 1, false, c.shortBy);
        EXPECT_EQ(Run(), ID_FAILED);
        EXPECT_TRUE(HostTraced(c.trace));
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].text, "Setup cannot create the shell extension file for this version of Tovrin");
        EXPECT_EQ(HostOs.boxes[0].style, MB_TASKMODAL | MB_ICONERROR);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        EXPECT_EQ(HostFileExists(STUB_PATH), c.fileLeft);
    }
}

// ---- The pieces --------------------------------------------------------------

TEST_F(HandoverTest, IsFileFreeOpensExclusivelyAndCloses) {
    HostWriteFile("C:\\free.dll", "x");
    HostWriteFile("C:\\held.dll", "x");
    HostHoldFile("C:\\held.dll", true);
    // No path means that there is nothing to wait for, which lets a caller pass an empty text for
    // a library that needs no wait. A path to a missing file is different: it cannot be opened and
    // so counts as not free.
    EXPECT_EQ(IsFileFree(""), 1);
    EXPECT_EQ(IsFileFree(nullptr), 1);
    EXPECT_EQ(IsFileFree("C:\\free.dll"), 1);
    EXPECT_EQ(IsFileFree("C:\\held.dll"), 0);
    EXPECT_EQ(IsFileFree("C:\\missing.dll"), 0);
    EXPECT_EQ(HostOs.openFiles, 0);
}

TEST_F(HandoverTest, WaitExclusiveOnBothLibrariesLimits) {
    HostWriteFile("C:\\a.dll", "x");
    HostWriteFile("C:\\b.dll", "x");

    // A limit of 0 makes no attempt at all.
    long opens = HostOs.faults[HOST_OP_OPEN].calls;
    EXPECT_EQ(WaitExclusive("C:\\a.dll", 0, "C:\\b.dll"), 0);
    EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls, opens);
    EXPECT_EQ(HostOs.pumps, 0);

    // Both free: at once, messages dispatched first.
    EXPECT_EQ(WaitExclusive("C:\\a.dll", 500, "C:\\b.dll"), 1);
    EXPECT_EQ(HostOs.pumps, 1);

    // The second path is tried only when the first is free.
    HostHoldFile("C:\\a.dll", true);
    opens = HostOs.faults[HOST_OP_OPEN].calls;
    HostOs.pumps = 0;
    uint32_t before = HostOs.tick;
    EXPECT_EQ(WaitExclusive("C:\\a.dll", 100, "C:\\b.dll"), 0);
    EXPECT_GE(HostOs.tick - before, 100u);
    // One open per pump means that just the first path was tried. Trying the second as well would
    // make twice as many.
    EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls - opens, HostOs.pumps);

    // Second path held, first empty.
    HostHoldFile("C:\\a.dll", false);
    HostHoldFile("C:\\b.dll", true);
    // The empty path counts as free, so the held second one decides. In the next line the roles
    // are reversed and the call succeeds, although b.dll is still held.
    EXPECT_EQ(WaitExclusive("", 100, "C:\\b.dll"), 0);
    EXPECT_EQ(WaitExclusive("C:\\a.dll", 100, ""), 1);
    EXPECT_EQ(HostOs.openFiles, 0);
}

TEST_F(HandoverTest, WaitExclusiveOnBothLibrariesRunsItsFullTimeAcrossTickWrap) {
    HostWriteFile("C:\\a.dll", "x");
    HostHoldFile("C:\\a.dll", true);
    HostOs.tick = 0xFFFFFF00u;
    EXPECT_EQ(WaitExclusive("C:\\a.dll", 1000, ""), 0);
    // Unsigned subtraction is right across the wrap: from 0xFFFFFF00 to 744 it gives 256 + 744 =
    // 1000.
    uint32_t elapsed = HostOs.tick - 0xFFFFFF00u;
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 1010u);
}

TEST_F(HandoverTest, ReadFileVersionCases) {
    HostWriteFile("C:\\v.dll", Library(Ver(8, 1), Ver(2, 3), 'x'));
    HostWriteFile("C:\\none.dll", "no version here at all, not a single block in it......");
    // Keeps 51 of the block's 52 bytes, the longest cut that must still be refused.
    HostWriteFile("C:\\cut.dll", Library(Ver(8, 1), Ver(2, 3), 'x').substr(0, 64 + 51));
    // Preset to 1 so that the zeros expected after a failure prove that the function cleared both
    // words. A caller then does not go on with an old version.
    FileVersion v{1, 1};
    EXPECT_EQ(ReadFileVersion("C:\\v.dll", &v), 1);
    EXPECT_EQ(v.fileVersionMS, Ver(8, 1));
    EXPECT_EQ(v.fileVersionLS, Ver(2, 3));
    for (const char* path : {"C:\\none.dll", "C:\\cut.dll", "C:\\missing.dll"}) {
        SCOPED_TRACE(path);
        v = FileVersion{1, 1};
        EXPECT_EQ(ReadFileVersion(path, &v), 0);
        EXPECT_EQ(v.fileVersionMS, 0u);
        EXPECT_EQ(v.fileVersionLS, 0u);
    }
    // No memory for the version information.
    HostFailCall(HOST_OP_ALLOC, 1);
    v = FileVersion{1, 1};
    EXPECT_EQ(ReadFileVersion("C:\\v.dll", &v), 0);
    EXPECT_EQ(v.fileVersionMS, 0u);
    EXPECT_EQ(HostOs.liveBlocks, 0);
}

}  // namespace
