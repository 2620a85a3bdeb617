// The install-folder dialog: OK's enabling, the checks of AcceptInstallFolder
// in their order with each refusal's message, style and owner, the folder
// creation, and WaitExclusive's polling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>
#include <vector>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/folder_dialog.h"
#include "setup/helpers.h"
#include "setup/session.h"

namespace {

// Prepare gives this time to the session and PutSourceMaterial stamps it on the companion files,
// so the two agree wherever a test places them.
const FileTime SETUP_TIME = 0x01D5A1B2C3D4E5F6ull;
// README.TXT has to stay first, because FIRST_MISSING names it as the file reported when none is
// there. The expected totals count seven files of 1000 bytes, so a change to this list changes
// them too.
const char* const COMPANIONS[] = {"README.TXT",   "TOVRIN.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                  "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

// The refusals are written out here instead of being fetched from the program's message table, so
// a change of wording there makes a test fail.
const char INVALID_FOLDER[] = "Invalid destination folder";
const char SAME_AS_SOURCE[] =
    "\"Install To\" folder must be different than \"Install From\" folder.  Please specify a "
    "different folder.";
const char READ_ONLY[] =
    "\"Install To\" folder appears to be read-only or write protected.  Please specify a different "
    "folder.";
// Many tests place no source material and use this message as a marker: seeing it means that the
// form, same-folder, read-only and 16-bit checks have all let the folder through.
const char FIRST_MISSING[] =
    "Cannot find required file README.TXT.  Please verify that the file exists on the "
    "installation disk.";

// Each test gets an open folder dialog on a fresh fake OS. Tests that loop over cases call Prepare
// again for each case, which replaces the session, the files and the dialog together.
class FolderDialog : public ::testing::Test {
protected:
    void TearDown() override { RemoveRoot("FolderDialog"); }
    // Set by Prepare. A handle kept from before another Prepare must not be used afterwards.
    Win dialog = 0;

    void SetUp() override { Prepare("C:\\Tovrin"); }

    // The order matters: FreshSession comes first because it starts the session anew, and the
    // dialog comes last because it takes its opening text from suggestedDir while it is being
    // created.
    void Prepare(const char* suggestion) {
        FreshSession("FolderDialog");
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, "C:\\SRC\\");
        CopyText(SetupSession.suggestedDir, sizeof SetupSession.suggestedDir, suggestion);
        SetupSession.setupTime = SETUP_TIME;
        HostMakeDir("C:\\SRC");
        // The root of D: has to exist, since creating the install folder adds just the last level
        // of the path.
        HostMakeDir("D:\\");
        dialog = SysCreateDialog(0, IDD_FOLDER, 0, FolderDialogProc);
    }

    // Companion files of 1000 bytes each and a payload of `payloadSize`.
    void PutSourceMaterial(bool withPayload = true, size_t payloadSize = 50000, const char* source = "C:\\SRC\\") {
        for (const char* name : COMPANIONS) {
            std::string path = std::string(source) + name;
            HostWriteFile(path.c_str(), std::string(1000, 'c'));
            HostSetFileTime(path.c_str(), SETUP_TIME);
        }
        // Leaving the payload out lets all seven companion files pass, so that the missing
        // setup.tv is what stops the checks.
        if (withPayload) HostWriteFile((std::string(source) + "setup.tv").c_str(), std::string(payloadSize, 'p'));
    }

    // The user types the folder and presses OK.
    void Accept(const char* text) {
        HostTypeText(dialog, IDC_FOLDER_EDIT, text);
        // Calls the handler directly instead of clicking OK. That lets a test pass an empty text,
        // for which the button would be disabled and a click would do nothing.
        AcceptInstallFolder(dialog);
    }

    // The control must exist in the dialog, because the pointer is used without a test for null.
    bool Enabled(int id) { return HostFindControl(dialog, id)->enabled; }
    bool Ended() { return HostWindowRecord(dialog)->ended; }
    // Needs at least one box, as back() on an empty vector is undefined. Callers check the number
    // of boxes first.
    const HostMessageBox& LastBox() { return HostOs.boxes.back(); }

    // What each refusal must leave behind: a dialog that is open, with its field and Cancel
    // working. OK is left out because its state depends on the text; after an empty text it is
    // rightly disabled. An accepted folder ends with all three controls disabled.
    void ExpectStillOpenAndUsable() {
        EXPECT_FALSE(Ended());
        EXPECT_TRUE(Enabled(IDC_FOLDER_EDIT));
        EXPECT_TRUE(Enabled(IDCANCEL));
    }
};

// ---- The dialog procedure -----------------------------------------------------------

TEST_F(FolderDialog, OpensWithTheSuggestion) {
    // Describes the first dialog only. The Prepare further down builds another one, so this
    // pointer is not used after it.
    HostWindow* d = HostWindowRecord(dialog);
    EXPECT_EQ(d->text, "Tovrin Setup");
    int w = d->rect.right - d->rect.left, h = d->rect.bottom - d->rect.top;
    // Centred on the screen with integer division: a dialog 300 wide on a screen 1025 wide would
    // start at 725 / 2 = 362.
    EXPECT_EQ(d->rect.left, (HostOs.screenWidth - w) / 2);
    EXPECT_EQ(d->rect.top, (HostOs.screenHeight - h) / 2);
    EXPECT_EQ(HostFindControl(dialog, IDC_FOLDER_EDIT)->text, "C:\\Tovrin");
    // One less than the 260 characters of MAX_PATH, which leaves room for the terminator.
    // FoldersThatCannotBeMadeLeaveTheDialogUsable tries a text of exactly this length.
    EXPECT_EQ(HostFindControl(dialog, IDC_FOLDER_EDIT)->textLimit, 259);
    EXPECT_TRUE(Enabled(IDOK));

    // With no suggestion the field opens empty, so OK has to be disabled from the start and not
    // just after the first edit.
    Prepare("");
    EXPECT_FALSE(Enabled(IDOK));
}

// The user types at once: the folder field, the first control with a tab
// stop, takes the focus because WM_INITDIALOG answers nonzero.
TEST_F(FolderDialog, OpensWithTheFolderFieldFocused) {
    // Stops here if nothing has the focus, so that the comparison below is made with a real
    // window.
    ASSERT_NE(HostOs.focus, 0u);
    EXPECT_EQ(HostOs.focus, HostFindControl(dialog, IDC_FOLDER_EDIT)->window);
}

TEST_F(FolderDialog, OkIsEnabledExactlyWhileTheBoxHoldsText) {
    HostTypeText(dialog, IDC_FOLDER_EDIT, "");
    EXPECT_FALSE(Enabled(IDOK));
    EXPECT_EQ(HostClick(dialog, IDOK), 0);  // cannot be pressed
    // The empty field would have brought up the invalid-folder message if the click had reached
    // the handler, so no box means it did not.
    EXPECT_TRUE(HostOs.boxes.empty());
    HostTypeText(dialog, IDC_FOLDER_EDIT, "D");
    EXPECT_TRUE(Enabled(IDOK));
}

TEST_F(FolderDialog, CancelEndsWithFailed) {
    HostClick(dialog, IDCANCEL);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(HostWindowRecord(dialog)->endResult, ID_FAILED);
    EXPECT_TRUE(HostOs.boxes.empty());
}

TEST_F(FolderDialog, RunModallyWithoutAnswerGivesFailed) {
    // No click is arranged, so the modal loop ends without a choice. The caller must then see the
    // same result as after Cancel, not a value that could pass for OK.
    EXPECT_EQ(SysDialogBox(0, IDD_FOLDER, 0, FolderDialogProc), ID_FAILED);
}

TEST_F(FolderDialog, OtherCommandsAndMessagesChangeNothing) {
    // An unknown command answers 1 and an unrelated message 0. OK itself also answers 0, as
    // AcceptedFolderIsCreatedEnteredAndHandedOver shows, so the answer does not tell whether a
    // folder was accepted.
    EXPECT_EQ(FolderDialogProc(dialog, WM_COMMAND, 999, 0), 1);
    EXPECT_EQ(FolderDialogProc(dialog, WM_PAINT, 0, 0), 0);
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(HostOs.boxes.empty());
}

// ---- Form and normalisation -----------------------------------------------------------

TEST_F(FolderDialog, FolderWithoutDriveOrNetworkPrefixIsRefused) {
    // Accepted forms have a colon as the second character or begin with two equal separators. "D"
    // is too short for a colon, "D\:" has it in third place, "\Apps" has a single separator, and
    // "\/srv" mixes the two kinds, although "//srv/share" is accepted in the next test.
    const char* texts[] = {"Apps\\Tovrin", "", "D", "\\Apps", "/Apps", "D\\:", "\\/srv"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Prepare("C:\\Tovrin");
        // A marker that proves the form is checked before anything is stored: a refused text must
        // leave the previous folder in the session.
        CopyText(SetupSession.installDir, sizeof SetupSession.installDir, "untouched");
        // With the source complete, a text that slipped through would go on to other results, so
        // the one message expected below can come only from the form check.
        PutSourceMaterial();
        Accept(text);
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(LastBox().text, INVALID_FOLDER);
        EXPECT_EQ(LastBox().owner, dialog);
        EXPECT_EQ(LastBox().style, MB_ICONERROR);
        EXPECT_EQ(LastBox().title, "Tovrin Setup");
        EXPECT_STREQ(SetupSession.installDir, "untouched");
        ExpectStillOpenAndUsable();
    }
}

// installDir loses one trailing backslash and installDirSlash is sure to end in a separator.
// "D:\Apps\\" loses one of its two and "D:\Apps\" then serves for both forms. A forward slash is
// not removed, yet it counts as an ending, so "D:\Apps/" gets nothing added. A bare "D:" gains a
// backslash in both forms, whereas "D:\" is stored as "D:".
TEST_F(FolderDialog, FolderIsNormalisedIntoBothForms) {
    struct Case {
        const char* typed;
        const char* installDir;
        const char* installDirSlash;
    };
    const Case cases[] = {
        {"D:", "D:\\", "D:\\"},
        {"D:\\", "D:", "D:\\"},
        {"D:\\Apps\\Tovrin\\", "D:\\Apps\\Tovrin", "D:\\Apps\\Tovrin\\"},
        {"D:\\Apps\\Tovrin", "D:\\Apps\\Tovrin", "D:\\Apps\\Tovrin\\"},
        {"D:\\Apps/", "D:\\Apps/", "D:\\Apps/"},
        {"D:\\Apps\\\\", "D:\\Apps\\", "D:\\Apps\\"},
        {"D:Apps", "D:Apps", "D:Apps\\"},
        {"\\\\srv\\share\\", "\\\\srv\\share", "\\\\srv\\share\\"},
        {"//srv/share", "//srv/share", "//srv/share\\"},
        {"1:\\x", "1:\\x", "1:\\x\\"},  // the drive letter is not examined
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Prepare("C:\\Tovrin");
        Accept(c.typed);  // no source material: stops at the first companion file
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(LastBox().text, FIRST_MISSING);
        EXPECT_EQ(LastBox().owner, dialog);
        EXPECT_STREQ(SetupSession.installDir, c.installDir);
        EXPECT_STREQ(SetupSession.installDirSlash, c.installDirSlash);
        ExpectStillOpenAndUsable();
    }
}

// ---- The checks ----------------------------------------------------------------------------

// The source folder is refused by any name the system resolves to it; texts
// are in code page 1252. Folders that merely look alike pass on to the size.
TEST_F(FolderDialog, SourceFolderByAnyNameIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* source;  // with its separator
        const char* typed;
        const char* link;  // fake-drive folder made a link to the source folder, or none
        bool refused;
    };
    // In code page 1252 most capitals lie 0x20 below their small letters, as C4 and E4 do, but 8A
    // pairs with 9A and 9F with FF. D7 and F7 are also 0x20 apart and yet are the signs for times
    // and divide, so folding case by arithmetic alone would wrongly match them. Their literals are
    // split because "b" is a hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"lower case", "C:\\SRC\\", "c:\\src", nullptr, true},
        {"mixed case, separator", "C:\\SRC\\", "C:\\Src\\", nullptr, true},
        {"same spelling", "C:\\SRC\\", "C:\\SRC", nullptr, true},
        {"trailing slash", "C:\\SRC\\", "C:\\SRC/", nullptr, true},
        {"dot-dot", "C:\\SRC\\", "C:\\SRC\\sub\\..", nullptr, true},
        {"dot", "C:\\SRC\\", "C:\\.\\SRC", nullptr, true},
        {"short name", "C:\\Source Files\\", "C:\\SOURCE~1", nullptr, true},
        {"A umlaut", "C:\\\xC4rger\\", "c:\\\xE4rger", nullptr, true},
        {"AE, O slash, A ring", "C:\\\xC6\xD8\xC5\\", "c:\\\xE6\xF8\xE5", nullptr, true},
        {"S and Z caron, OE, Y diaeresis", "C:\\\x8A\x8E\x8C\x9F\\", "c:\\\x9A\x9E\x9C\xFF", nullptr, true},
        {"another drive letter", "C:\\SRC\\", "E:\\", "e", true},
        {"a network share", "C:\\SRC\\", "\\\\server\\share\\", "unc/server/share", true},
        {"longer name", "C:\\SRC\\", "C:\\SRCX", nullptr, false},
        {"subfolder", "C:\\SRC\\", "C:\\SRC\\sub", nullptr, false},
        {"other accent", "C:\\\xC4rger\\", "c:\\\xE0rger", nullptr, false},
        {"times is no capital of divide",
         "C:\\a\xD7"
         "b\\",
         "c:\\a\xF7"
         "b",
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("C:\\Tovrin");
        // Replaces the folder set by Prepare. This has to happen before Accept, which compares the
        // typed folder with it.
        CopyText(SetupSession.sourceDir, sizeof SetupSession.sourceDir, c.source);
        HostMakeDir(c.source);
        // Made in every pass, so that the folder named in the dot-dot and subfolder cases really
        // exists.
        HostMakeDir("C:\\SRC\\sub");
        PutSourceMaterial(true, 50000, c.source);
        if (c.link) {
            // The fake drives are folders below rootDir: "e" stands for E:, and "unc/server/share"
            // for the share. Making one of them a link to the source gives the same folder a
            // second name that no comparison of spelling could detect.
            fs::path link = HostOs.rootDir + "/" + c.link;
            // Creating a link does not create the folders above it, which the share's path needs.
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(HostPosixPath(c.source), link);
        }
        Accept(c.typed);
        bool sameAsSource = false;
        // Searches all boxes, because a folder that passes may bring up another message or none at
        // all.
        for (const HostMessageBox& box : HostOs.boxes) sameAsSource |= box.text == SAME_AS_SOURCE;
        EXPECT_EQ(sameAsSource, c.refused);
        if (c.refused) {
            EXPECT_EQ(HostOs.boxes.size(), 1u);
            // The expectation above does not end the test on failure, so this keeps LastBox from
            // reading an empty list.
            if (!HostOs.boxes.empty()) {
                EXPECT_EQ(LastBox().owner, dialog);
                EXPECT_EQ(LastBox().style, MB_ICONERROR);
            }
            EXPECT_EQ(SetupSession.companionBytes, 0u);  // stopped before the companion files
            ExpectStillOpenAndUsable();
        } else {
            // 57000 bytes shifted right by 10 give 55: the total is in whole KiB, rounded down.
            EXPECT_EQ(SetupSession.totalSize, (7u * 1000 + 50000) >> 10);  // went on to the size
        }
        std::string bytes;
        // Whether refused or accepted, the run must leave the source files as they were. Had a
        // second name for the source been accepted, setup would be installing over its own files.
        EXPECT_TRUE(HostReadFile((std::string(c.source) + COMPANIONS[0]).c_str(), &bytes));
        EXPECT_EQ(bytes.size(), 1000u);
    }
}

TEST_F(FolderDialog, HelpFileThatCannotBeOpenedExclusivelyMeansReadOnly) {
    // The state the help file is put in before OK is pressed. The first two make an exclusive open
    // fail, the other two must not count as read-only.
    enum Lock { NONE, HELD, READ_ONLY_FLAG, NO_HELP_FILE };
    struct Case {
        const char* what;
        Lock lock;
        bool refused;
    };
    const Case cases[] = {
        {"held open by another program", HELD, true},
        {"read-only attribute", READ_ONLY_FLAG, true},
        {"free help file", NONE, false},
        {"no help file", NO_HELP_FILE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("C:\\Tovrin");
        // The folder must exist beforehand, since the check looks for a help file left there by an
        // earlier installation.
        HostMakeDir("D:\\Tovrin");
        if (c.lock != NO_HELP_FILE) HostWriteFile("D:\\Tovrin\\tovrin.hlp", "help");
        if (c.lock == HELD) HostHoldFile("D:\\Tovrin\\tovrin.hlp", true);
        if (c.lock == READ_ONLY_FLAG) HostSetReadOnly("D:\\Tovrin\\tovrin.hlp", true);
        Accept("D:\\Tovrin");
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(LastBox().text, c.refused ? READ_ONLY : FIRST_MISSING);
        EXPECT_EQ(LastBox().style, MB_ICONERROR);
        // The trace depends on whether the file exists, not on whether it can be opened, so the
        // three cases with a file share one text.
        EXPECT_EQ(HostTraced(c.lock == NO_HELP_FILE ? "Failed to find the file" : "File exists"), true);
        ExpectStillOpenAndUsable();
    }
}

TEST_F(FolderDialog, ReadOnlyTestWaitsAQuarterSecond) {
    HostMakeDir("D:\\Tovrin");
    HostWriteFile("D:\\Tovrin\\tovrin.hlp", "help");
    HostHoldFile("D:\\Tovrin\\tovrin.hlp", true);
    // Time moves in steps of 10, so the 250 ms wait may run over by a step or two; the upper bound
    // of 270 allows for that.
    HostOs.tickStep = 10;
    uint32_t start = HostOs.tick;
    // The function gets the folder with its separator, as the file name is to follow directly.
    EXPECT_TRUE(IsFolderReadOnly("D:\\Tovrin\\"));
    EXPECT_GE(HostOs.tick - start, 250u);
    EXPECT_LE(HostOs.tick - start, 270u);
    EXPECT_TRUE(HostTraced("In folder read only"));
    EXPECT_TRUE(HostTraced("Check if the dest folder contains tovrin.hlp"));
    EXPECT_TRUE(HostTraced("Check if tovrin.hlp is read only"));
}

// Any answer but Yes ends the attempt at once: after a first No or Cancel the second question is
// not asked, and no later check runs.
TEST_F(FolderDialog, SixteenBitCopyIsDeletedOnlyAfterTwoYes) {
    struct Case {
        std::vector<int> answers;
        size_t questions;
        // True where both answers are Yes and the checks go on. The file itself is still there in
        // every case, as the end of the loop verifies.
        bool deleted;
    };
    const Case cases[] = {
        {{IDNO}, 1, false},
        {{IDCANCEL}, 1, false},
        {{IDYES, IDNO}, 2, false},
        {{IDYES, IDYES}, 2, true},
    };
    for (const Case& c : cases) {
        // Gives 10, 10, 20 and 21, so the first two cases share a number in a failure report.
        SCOPED_TRACE(c.questions * 10 + c.deleted);
        Prepare("C:\\Tovrin");
        HostMakeDir("D:\\Old");
        HostWriteFile("D:\\Old\\tovrin.exe", "MZ16");
        HostWriteFile("D:\\Old\\tovrin.ini", "keep");
        // The answers are used up in the order in which the questions appear.
        HostOs.answers = c.answers;
        Accept("D:\\Old\\");

        ASSERT_GE(HostOs.boxes.size(), c.questions);
        EXPECT_NE(HostOs.boxes[0].text.find("16-bit Windows 3.1 version of Tovrin"), std::string::npos);
        // No is the default button, so pressing Enter without reading does not agree to the
        // deletion.
        EXPECT_EQ(HostOs.boxes[0].style, MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        if (c.questions == 2) {
            // The folder was typed with a backslash at the end but is shown without it, so the
            // text comes from the form kept in installDir.
            EXPECT_NE(HostOs.boxes[1].text.find("from the folder\n\n\tD:\\Old\n\n"), std::string::npos);
            EXPECT_EQ(HostOs.boxes[1].style, MB_YESNO | MB_ICONQUESTION);
            EXPECT_EQ(HostOs.boxes[1].owner, dialog);
        }
        if (c.deleted) {
            // Goes on to the next check: no source material here.
            ASSERT_EQ(HostOs.boxes.size(), 3u);
            EXPECT_EQ(LastBox().text, FIRST_MISSING);
        } else {
            EXPECT_EQ(HostOs.boxes.size(), c.questions);
        }
        // The copy is moved aside only once the folder has passed every
        // check, and deleted once the install is complete: a folder refused
        // after the two Yes still has it, untouched.
        EXPECT_FALSE(HostTraced("16-bit copy moved aside"));
        EXPECT_FALSE(HostTraced("File deleted: D:\\Old\\tovrin.exe"));
        EXPECT_TRUE(HostFileExists("D:\\Old\\tovrin.exe"));
        EXPECT_FALSE(HostFileExists("D:\\Old\\~TVKEEP"));
        EXPECT_TRUE(HostFileExists("D:\\Old\\tovrin.ini"));
        ExpectStillOpenAndUsable();
    }
}

TEST_F(FolderDialog, MissingPayloadGivesTheUntitledBox) {
    PutSourceMaterial(false);
    Accept("D:\\Tovrin");
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(LastBox().text, "setup.tv is missing");
    EXPECT_EQ(LastBox().owner, 0u);
    EXPECT_FALSE(LastBox().hasTitle);
    EXPECT_EQ(LastBox().style, MB_OK);
    // The payload is looked for before the folder is created, so a failed attempt leaves no empty
    // folder behind.
    EXPECT_FALSE(HostFileExists("D:\\Tovrin"));
    ExpectStillOpenAndUsable();
}

TEST_F(FolderDialog, TotalIsWorkedOutAfreshOnEveryOk) {
    // 57334 bytes: 10 short of 56 KiB, so a total left over from the first
    // press would show in the second.
    PutSourceMaterial(true, 50334);
    // 7000 + 50334 = 57334 bytes, and 57334 >> 10 is 55 with 1014 bytes left over. Counting the
    // companion files twice would give 64334 >> 10 = 62.
    const uint32_t expected = 55;
    const char* folder = "D:\\No\\Such\\Place";  // two levels missing
    // A stale count of 1 MiB. If OK added to it instead of starting from zero, the total would be
    // 1024 KiB too high.
    SetupSession.companionBytes = 1u << 20;
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        // Clears the message of the previous press so that each pass can expect exactly one.
        HostOs.boxes.clear();
        Accept(folder);
        EXPECT_EQ(SetupSession.totalSize, expected);
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(LastBox().text,
                  "The D:\\No\\Such\\Place folder cannot be created.\nEnter another folder or try "
                  "another drive.");
        EXPECT_EQ(LastBox().style, MB_ICONINFORMATION);
        EXPECT_EQ(LastBox().owner, dialog);
        ExpectStillOpenAndUsable();
    }
    // Only the last level of a path is ever created. Since D:\No\Such is missing, the attempt
    // fails and must not leave the upper levels behind.
    EXPECT_FALSE(HostFileExists("D:\\No"));
}

TEST_F(FolderDialog, FoldersThatCannotBeMadeLeaveTheDialogUsable) {
    // The text fits the field's limit, but its single name of 256 characters exceeds the 255 that
    // file systems commonly allow. It therefore passes the form check and fails when the folder is
    // to be made.
    const std::string longest = "D:\\" + std::string(256, 'L');  // 259 characters
    ASSERT_EQ(longest.size(), 259u);
    // Q: has no folder on the fake OS, so there the drive is what is missing.
    const char* texts[] = {"Q:\\Tovrin", longest.c_str()};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Prepare("C:\\Tovrin");
        PutSourceMaterial();
        Accept(text);
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_NE(LastBox().text.find("folder cannot be created"), std::string::npos);
        EXPECT_NE(LastBox().text.find(text), std::string::npos);
        EXPECT_STREQ(SetupSession.installDir, text);
        // For the longest text the separator makes 260 characters, so installDirSlash must hold
        // 261 with the terminator. A smaller buffer would cut the path short.
        EXPECT_EQ(TextLength(SetupSession.installDirSlash), TextLength(text) + 1);
        ExpectStillOpenAndUsable();
        // The text is still in the field, so the user can correct it and press OK again.
        EXPECT_TRUE(Enabled(IDOK));
    }
}

TEST_F(FolderDialog, AcceptedFolderIsCreatedEnteredAndHandedOver) {
    PutSourceMaterial(true, 50000);
    // The hand-over needs a library to write and fails without one. Any bytes will do here, as the
    // new folder holds no installed stub to compare versions with.
    HostOs.stubResource = std::vector<uint8_t>(64, 0x4D);
    // Starts somewhere else, so that the later comparison proves that setup moved into the new
    // folder.
    HostOs.currentDir = "C:\\";
    HostMakeDir("D:\\Apps");
    HostTypeText(dialog, IDC_FOLDER_EDIT, "D:\\Apps\\Tovrin\\");
    // OK's own result is 0 whatever the hand-over did; the dialog ends through it.
    EXPECT_EQ(FolderDialogProc(dialog, WM_COMMAND, IDOK, 0), 0);

    EXPECT_TRUE(HostFileExists("D:\\Apps\\Tovrin"));
    // Both spellings are accepted because either form of the folder may have been used to enter
    // it.
    EXPECT_TRUE(EqualNoCase(HostOs.currentDir.c_str(), "D:\\Apps\\Tovrin") ||
                EqualNoCase(HostOs.currentDir.c_str(), "D:\\Apps\\Tovrin\\"))
        << HostOs.currentDir;
    EXPECT_EQ(SetupSession.totalSize, (7u * 1000 + 50000) >> 10);
    // After acceptance the controls stay disabled, the opposite of what follows a refusal, so the
    // user cannot start a second attempt.
    EXPECT_FALSE(Enabled(IDC_FOLDER_EDIT));
    EXPECT_FALSE(Enabled(IDOK));
    EXPECT_FALSE(Enabled(IDCANCEL));
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(Ended());
    EXPECT_EQ(HostWindowRecord(dialog)->endResult, IDOK);
}

TEST_F(FolderDialog, ExistingFolderIsEnteredWithoutCreating) {
    PutSourceMaterial();
    HostOs.stubResource = std::vector<uint8_t>(64, 0x4D);
    HostMakeDir("D:\\Ready");
    // Shows that an existing folder is used as it is and not emptied or made anew.
    HostWriteFile("D:\\Ready\\keep.txt", "x");
    Accept("D:\\Ready");
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(HostFileExists("D:\\Ready\\keep.txt"));
    EXPECT_TRUE(Ended());
}

// The handover decides; the folder dialog ends itself with that verdict.
TEST_F(FolderDialog, HandoverFailureEndsTheDialogWithFailed) {
    PutSourceMaterial();
    // The folder passes every check, and it is the hand-over that fails, for want of its stub
    // library.
    HostOs.stubMissing = true;
    HostMakeDir("D:\\Ready");
    Accept("D:\\Ready");
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(LastBox().text, "Setup cannot access the shell extension file for this version of Tovrin");
    // Unlike a refused folder, this failure closes the dialog, since typing another folder would
    // not help.
    EXPECT_TRUE(Ended());
    EXPECT_EQ(HostWindowRecord(dialog)->endResult, ID_FAILED);
}

// ---- WaitExclusive ------------------------------------------------------------------------

class WaitExclusiveTest : public ::testing::Test {
protected:
    void TearDown() override { RemoveRoot("WaitExclusive"); }
    // WaitExclusive uses only the fake OS, so neither a session nor a dialog is set up.
    void SetUp() override {
        HostReset(FreshRoot("WaitExclusive"));
        HostWriteFile("C:\\T\\file.dll", "bytes");
    }
};

TEST_F(WaitExclusiveTest, LimitZeroNeverTries) {
    // The counter runs on from the reset, so the test compares it with its value just before the
    // call.
    long opensBefore = HostOs.faults[HOST_OP_OPEN].calls;
    EXPECT_EQ(WaitExclusive("C:\\T\\file.dll", 0), 0);
    EXPECT_EQ(HostOs.faults[HOST_OP_OPEN].calls, opensBefore);
    EXPECT_EQ(HostOs.pumps, 0);
}

TEST_F(WaitExclusiveTest, FreeFileSucceedsAtTheFirstTryAndIsClosed) {
    EXPECT_EQ(WaitExclusive("C:\\T\\file.dll", 2000), 1);
    EXPECT_EQ(HostOs.pumps, 1);  // messages are taken before the attempt
    EXPECT_EQ(HostOs.openFiles, 0);
}

TEST_F(WaitExclusiveTest, HeldOrMissingFileRunsToTheLimit) {
    HostHoldFile("C:\\T\\file.dll", true);
    // The file stays held for both passes. The missing one fails for a different reason, but must
    // use up the limit in the same way.
    for (const char* path : {"C:\\T\\file.dll", "C:\\T\\missing.dll"}) {
        SCOPED_TRACE(path);
        // With steps of 7 the end may fall up to three steps, 21 ms, after the limit. If each try
        // took one step there would be about 2000 / 7 = 285 tries, which is why more than 200
        // pumps are expected.
        HostOs.tickStep = 7;
        uint32_t start = HostOs.tick;
        // Pumps add up over the two passes, so each pass counts from its own start.
        long pumpsBefore = HostOs.pumps;
        EXPECT_EQ(WaitExclusive(path, 2000), 0);
        EXPECT_GE(HostOs.tick - start, 2000u);
        EXPECT_LE(HostOs.tick - start, 2000u + 3 * 7);
        EXPECT_GT(HostOs.pumps - pumpsBefore, 200);  // no pause: polled as fast as ticks go
        EXPECT_EQ(HostOs.openFiles, 0);
    }
}

TEST_F(WaitExclusiveTest, FileLetGoWhileWaitingIsTaken) {
    HostHoldFile("C:\\T\\file.dll", true);
    HostOs.onPump = [] {
        // The file comes free inside the fifth pump and the try that follows it succeeds, so the
        // count stays at 5. A try made before the pump would have needed a sixth.
        if (HostOs.pumps == 5) HostHoldFile("C:\\T\\file.dll", false);
    };
    EXPECT_EQ(WaitExclusive("C:\\T\\file.dll", 2000), 1);
    EXPECT_EQ(HostOs.pumps, 5);
    EXPECT_EQ(HostOs.openFiles, 0);
}

TEST_F(WaitExclusiveTest, DeadlineSurvivesTheTickWrap) {
    HostHoldFile("C:\\T\\file.dll", true);
    // 256 ms before the 32-bit count wraps. The deadline of 1000 ms falls at 744 after the wrap,
    // so a plain "tick < deadline" would be false at once and end the wait without waiting.
    HostOs.tick = 0xFFFFFF00u;
    HostOs.tickStep = 16;
    EXPECT_EQ(WaitExclusive("C:\\T\\file.dll", 1000), 0);
    // 1000 ms in steps of 16 is about 62 steps, while giving up at the wrap would allow only 16.
    EXPECT_GT(HostOs.pumps, 50);  // kept trying past the wrap
    EXPECT_LT(HostOs.tick, 0xFFFFFF00u);
}

}  // namespace
