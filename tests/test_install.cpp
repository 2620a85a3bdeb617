// The install sequence's decisions: the command line, the folder
// suggestion, the Windows version check, the rename of the main executable
// and the hand-over command lines, against the host platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/handoff.h"
#include "setup/helpers.h"
#include "setup/session.h"
#include "setup/startup.h"
#include "messages/messages.h"

namespace {

// Each test starts from a fresh setup session and a host rooted at one test folder, which is
// deleted afterwards. The code under test works on the globals SetupSession and HostOs, so the
// order of steps inside a test matters: a loop over a table has to reset by itself whatever an
// earlier row could have left there.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        FreshSession("install");
        root = TestRootPath("install");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

// The switch is matched as a six-character prefix without regard to case, not as a separate word:
// "-argv0xyz" yields "xyz". Leading blanks before the switch and blanks right after it are
// dropped, but quotes and trailing blanks in the rest are kept as typed.
TEST_F(Install, CommandLine) {
    std::string longPath(300, 'p');
    struct Case {
        const char* name;
        std::string commandLine;
        std::string packagePath;
    } cases[] = {
        {"capitals and blanks", "   -ARGV0    D:\\pkg\\tovrin.exe", "D:\\pkg\\tovrin.exe"},
        {"rest taken verbatim", "-argv0 \"C:\\a b\\x.exe\" more  ", "\"C:\\a b\\x.exe\" more  "},
        {"switch alone", "-argv0", ""},
        {"switch and blanks only", "-argv0    ", ""},
        {"letters straight after", "-argv0xyz", "xyz"},
        {"other first word", "/argv0 x", ""},
        {"switch not first", "x -argv0 y", ""},
        {"shorter than the switch", "-arg", ""},
        {"empty", "", ""},
        {"cut to 259", "-argv0 " + longPath, std::string(259, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field is filled with non-zero bytes so that the rows expecting an empty path prove
        // that the parser writes a terminator even when it finds no switch. On a zeroed field, a
        // parser that wrote nothing would pass too.
        memset(SetupSession.packagePath, 'z', sizeof SetupSession.packagePath);
        ParseCommandLine(c.commandLine.c_str());
        EXPECT_EQ(SetupSession.packagePath, c.packagePath);
    }
}

// Either kind of slash at the end counts as present, so "D:/x/" stays as it is, and an empty
// string becomes a lone backslash.
TEST_F(Install, AppendSlash) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", "\\"}, {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"D:/x/", "D:/x/"}, {"D:\\x", "D:\\x\\"}};
    for (const Case& c : cases) {
        char buf[16];
        CopyText(buf, sizeof buf, c.in);
        AppendSlash(buf, sizeof buf);
        EXPECT_STREQ(buf, c.out);
    }
}

// The folder suggestion: the Program Files value, a 16-bit copy, and the
// win.ini association of .zip files with its long-name expansion.
TEST_F(Install, FolderSuggestion) {
    // A null value leaves that source unset, which differs from an empty string. The rows show the
    // precedence: a usable association beats the Program Files value, which beats the root of C:.
    // A tovrin.exe in the default or Program Files candidate switches the name to Tovrin32, while
    // one in the association's folder makes that folder be passed over.
    struct Case {
        const char* name;
        const char* programFiles;  // nullptr: no such key
        const char* association;   // nullptr: none
        std::vector<const char*> files;
        const char* suggestion;
    } cases[] = {
        {"default", nullptr, nullptr, {}, "C:\\Tovrin"},
        {"default holds a 16-bit copy", nullptr, nullptr, {"C:\\Tovrin\\tovrin.exe"}, "C:\\Tovrin32"},
        {"program files", "D:\\Programs", nullptr, {}, "D:\\Programs\\Tovrin"},
        {"program files with trailing backslash", "D:\\Programs\\", nullptr, {}, "D:\\Programs\\\\Tovrin"},
        {"program files holds a 16-bit copy",
         "D:\\Programs",
         nullptr,
         {"D:\\Programs\\Tovrin\\TOVRIN.EXE"},
         "D:\\Programs\\Tovrin32"},
        {"short-form association with argument",
         "D:\\Programs",
         "C:\\PROGRA~1\\TOVRIN~2\\TOVRIN32.EXE %1",
         {"C:\\Program Files\\Tovrin Archiver\\TOVRIN32.EXE"},
         "C:\\Program Files\\Tovrin Archiver"},
        {"association with slashes", nullptr, "C:/Apps/tovrin.exe", {"C:\\apps\\x.txt"}, "C:/apps"},
        {"another program",
         "D:\\Programs",
         "C:\\PROGRA~1\\ZIPPER\\ZIPPER.EXE %1",
         {"C:\\Program Files\\Zipper\\ZIPPER.EXE"},
         "D:\\Programs\\Tovrin"},
        {"name shorter than six", nullptr, "C:\\Apps\\tovr.exe", {}, "C:\\Tovrin"},
        {"no separator", nullptr, "TOVRIN32.EXE %1", {}, "C:\\Tovrin"},
        {"association folder holds a 16-bit copy: earlier suggestion kept, still expanded",
         "C:\\PROGRA~1",
         "C:\\OLD\\tovrin.exe",
         {"C:\\Program Files\\x", "C:\\OLD\\tovrin.exe"},
         "C:\\Program Files\\Tovrin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Disk, registry and win.ini start over for each row, because a tovrin.exe or an
        // association left by the row before would change the suggestion. The session is not
        // renewed here, so suggestedDir still holds the previous answer and must be overwritten
        // each time.
        std::filesystem::remove_all(root);
        HostReset(root);
        if (c.programFiles)
            HostRegSet("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", c.programFiles);
        if (c.association) HostProfileSet("win.ini", "extensions", "zip", c.association);
        for (const char* f : c.files) HostWriteFile(f, "x");
        // This folder gives the last row's C:\PROGRA~1\Tovrin something on disk to expand to. It
        // holds no tovrin.exe, so it does not trigger the Tovrin32 name.
        HostMakeDir("C:\\Program Files\\Tovrin");
        SuggestInstallFolder();
        EXPECT_STREQ(SetupSession.suggestedDir, c.suggestion);
        // The registry key must be closed on every route, whether the value was found or the key
        // does not exist.
        EXPECT_EQ(HostOpenKeyCount(), 0);
    }
}

// The limit comes from a 200-byte buffer inside the function, not from the caller's 260 bytes: 250
// characters would fit the caller but are refused. On refusal the output stays untouched, so a
// default placed there beforehand survives.
TEST_F(Install, ProgramFilesValueBeyondItsBufferIsNotTaken) {
    HostRegSet("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", std::string(250, 'q'));
    char out[260] = "untouched";
    EXPECT_EQ(GetProgramFilesDir(out), 0);
    EXPECT_STREQ(out, "untouched");
    // 199 characters and the terminator fill the 200 bytes exactly.
    HostRegSet("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", std::string(199, 'q'));
    EXPECT_EQ(GetProgramFilesDir(out), 1);
    EXPECT_EQ(std::string(out), std::string(199, 'q'));
}

// Win32s and NT below major version 4 are refused. A platform id outside the three named ones
// passes even with major version 1, and a failed version call counts as a refusal although the
// row's NT 10 would have passed.
TEST_F(Install, WindowsVersionCheck) {
    struct Case {
        bool fails;
        uint32_t platformId, major;
        int result;
    } cases[] = {
        {false, VER_PLATFORM_WIN32_WINDOWS, 4, 1},
        {false, VER_PLATFORM_WIN32_NT, 4, 1},
        {false, VER_PLATFORM_WIN32_NT, 3, 0},
        {false, VER_PLATFORM_WIN32s, 3, 0},
        {false, 3, 1, 1},
        {true, VER_PLATFORM_WIN32_NT, 10, 0},
    };
    for (const Case& c : cases) {
        // The boxes pile up in the host, so they are cleared to let the count below speak for this
        // row alone.
        HostOs.boxes.clear();
        HostOs.versionCallFails = c.fails;
        HostOs.platformId = c.platformId;
        HostOs.majorVersion = c.major;
        EXPECT_EQ(CheckWindowsVersion(5), c.result);
        // This has to be an ASSERT: with no box recorded, the test must stop before boxes[0] is
        // read.
        ASSERT_EQ(HostOs.boxes.size(), c.result ? 0u : 1u);
        if (!c.result) {
            EXPECT_EQ(HostOs.boxes[0].text, "Tovrin cannot be installed under this version of Windows");
            EXPECT_EQ(HostOs.boxes[0].title, "Tovrin Setup");
            EXPECT_EQ(HostOs.boxes[0].style, MB_ICONERROR);
            EXPECT_EQ(HostOs.boxes[0].owner, 5u);
        }
    }
}

// The payload is delivered with an underscore as the last letter of its extension, and an
// executable already under the final name is replaced. The differing contents "new" and "old" show
// which of the two files survived.
TEST_F(Install, RenameMovesThePayloadNameIntoPlace) {
    HostWriteFile("C:\\T\\TOVRIN32.EX_", "new");
    HostWriteFile("C:\\T\\TOVRIN32.EXE", "old");
    EXPECT_EQ(RenameMainExecutable(9, "C:\\T\\", "TOVRIN32.EXE"), 1);
    std::string bytes;
    ASSERT_TRUE(HostReadFile("C:\\T\\TOVRIN32.EXE", &bytes));
    EXPECT_EQ(bytes, "new");
    EXPECT_FALSE(HostFileExists("C:\\T\\TOVRIN32.EX_"));
    EXPECT_TRUE(HostOs.boxes.empty());
}

TEST_F(Install, RenameFailureNamesTheNewNameAndRemovesTheOld) {
    // The folder exists but holds no delivered file, so the move itself fails. The message names
    // the destination, not the missing source.
    HostMakeDir("C:\\T");
    EXPECT_EQ(RenameMainExecutable(9, "C:\\T\\", "TOVRIN32.EXE"), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text, "Cannot open C:\\T\\TOVRIN32.EXE for writing");
    EXPECT_EQ(HostOs.boxes[0].owner, 9u);
    EXPECT_EQ(HostOs.boxes[0].style, MB_ICONERROR);

    // The executable under its final name is held: the move fails, the
    // delivered file is removed.
    HostWriteFile("C:\\T\\TOVRIN32.EX_", "new");
    HostWriteFile("C:\\T\\TOVRIN32.EXE", "old");
    // With the target held, the replacement that succeeds in the test above cannot happen here.
    HostHoldFile("C:\\T\\TOVRIN32.EXE", true);
    EXPECT_EQ(RenameMainExecutable(9, "C:\\T\\", "TOVRIN32.EXE"), 0);
    EXPECT_FALSE(HostFileExists("C:\\T\\TOVRIN32.EX_"));
}

TEST_F(Install, LaunchCommandLines) {
    CopyText(SetupSession.installDir, sizeof SetupSession.installDir, "C:\\Apps\\Tovrin");
    CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, "C:\\Apps\\Tovrin\\");
    struct Case {
        const char* name;
        const char* packagePath;
        const char* first;
        const char* second;
    } cases[] = {
        {"plain", "D:\\dl\\tv80.exe", "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"D:\\dl\\tv80.exe\"",
         "TOVRIN32.EXE /installn /f:\"D:\\dl\\tv80.exe\""},
        {"empty", "", "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"\"", "TOVRIN32.EXE /installn /f:\"\""},
        {"quotes cannot add arguments", "x\" /evil \"y",
         "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"x /evil y\"", "TOVRIN32.EXE /installn /f:\"x /evil y\""},
        {"quoted package path", "\"D:\\a b\\p.exe\"",
         "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"D:\\a b\\p.exe\"",
         "TOVRIN32.EXE /installn /f:\"D:\\a b\\p.exe\""},
        {"trailing backslash cannot escape the quote", "D:\\x\\",
         "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"D:\\x\\\\\"", "TOVRIN32.EXE /installn /f:\"D:\\x\\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyText(SetupSession.packagePath, sizeof SetupSession.packagePath, c.packagePath);
        char out[LAUNCH_COMMAND_CAPACITY];
        ComposeLaunchCommand(out, sizeof out, true);
        EXPECT_STREQ(out, c.first);
        ComposeLaunchCommand(out, sizeof out, false);
        EXPECT_STREQ(out, c.second);
    }
}

TEST_F(Install, LongestLaunchCommandFits) {
    // 3 + 255 + 1 gives a folder of 259 characters. With the 12-character program name, a
    // 259-character package path and 18 characters of quotes and switches, the command is 548
    // characters long and needs 549 bytes with its terminator.
    std::string folder = "C:\\" + std::string(255, 'f') + "\\";
    CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, folder.c_str());
    CopyText(SetupSession.packagePath, sizeof SetupSession.packagePath, std::string(259, 'p').c_str());
    char out[LAUNCH_COMMAND_CAPACITY];
    ComposeLaunchCommand(out, sizeof out, true);
    std::string expected = "\"" + folder + "TOVRIN32.EXE\" /installn /f:\"" + std::string(259, 'p') + "\"";
    EXPECT_EQ(out, expected);
}

TEST_F(Install, LaunchTriesTheBareNameThenReports) {
    HostMakeDir("C:\\Apps\\Tovrin");
    CopyText(SetupSession.installDir, sizeof SetupSession.installDir, "C:\\Apps\\Tovrin");
    CopyText(SetupSession.installDirSlash, sizeof SetupSession.installDirSlash, "C:\\Apps\\Tovrin\\");
    // The key is planted first so that its absence after the launch proves a deletion.
    HostRegAddKey("HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}");

    // The results are handed out in call order, and a value above 31 means the program started.
    // Here the full path fails with 2 and the bare name succeeds with 33. The bare name relies on
    // the current directory being the install folder, which is checked below.
    HostOs.execResults = {2, 33};
    LaunchInstalledProgram();
    ASSERT_EQ(HostOs.started.size(), 2u);
    EXPECT_EQ(HostOs.started[1], "TOVRIN32.EXE /installn /f:\"\"");
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_EQ(HostOs.currentDir, "C:\\Apps\\Tovrin");
    EXPECT_FALSE(HostRegKeyExists("HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}"));

    // The earlier starts are cleared so that the count covers only this launch. 31 is the highest
    // value that still means failure, so both attempts fail and a single box reports the full
    // path.
    HostOs.started.clear();
    HostOs.execResults = {31, 0};
    LaunchInstalledProgram();
    EXPECT_EQ(HostOs.started.size(), 2u);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text, "Error running C:\\Apps\\Tovrin\\TOVRIN32.EXE");
    // No title was passed, in which case Windows shows its own default caption.
    EXPECT_FALSE(HostOs.boxes[0].hasTitle);
    EXPECT_EQ(HostOs.boxes[0].style, MB_OK);
    // No owner: by now the progress dialog is gone, and a box owned by a
    // window that no longer exists does not show on Windows.
    EXPECT_EQ(HostOs.boxes[0].owner, 0u);
}

// Both differences are odd, so rounding shows: 723 / 2 gives 361 and 567 / 2 gives 283. The width
// check confirms that the window is moved without being resized.
TEST_F(Install, CenterWindowRoundsTowardZero) {
    Win w = HostAddForeignWindow("X");
    HostWindowRecord(w)->rect = Rect{10, 10, 311, 211};  // 301 x 201
    HostOs.screenWidth = 1024;
    HostOs.screenHeight = 768;
    CenterWindow(w);
    Rect r = HostWindowRecord(w)->rect;
    EXPECT_EQ(r.left, (1024 - 301) / 2);
    EXPECT_EQ(r.top, (768 - 201) / 2);
    EXPECT_EQ(r.right - r.left, 301);
    // Wider than the screen: a negative position, rounded toward zero.
    HostWindowRecord(w)->rect = Rect{0, 0, 1027, 100};
    CenterWindow(w);
    // 1024 - 1027 is -3, and integer division gives -1. Halving with an arithmetic right shift
    // would round down to -2 instead.
    EXPECT_EQ(HostWindowRecord(w)->rect.left, -1);
}

}  // namespace
