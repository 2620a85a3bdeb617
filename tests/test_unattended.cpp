// Unattended installs against the host platform: the switch grammar, the
// answer every box gets under /S, the exit code of each refusal and failure,
// the install log's content, and the engine's two optional hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/install.h"
#include "setup/install_log.h"
#include "setup/session.h"
#include "setup/startup.h"
#include "setup/unattended.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/root.h"
#include "tests/support/session.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "messages/messages.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

// ---- The switch grammar -----------------------------------------------------------------------

TEST(Switches, Grammar) {
    // Three characters of drive and 257 of name make 260. The cases use it both whole and cut to
    // 259: 259 characters are accepted as a folder or package path, 260 are refused, so the pair
    // pins the limit from both sides.
    const std::string longFolder = "C:\\" + std::string(257, 'f');  // 260 characters
    struct Case {
        const char* name;
        std::string line;
        bool readable;
        // Compared even when the line is not readable. "/LOG=x /Silent" must leave 0, since the
        // bad word comes second, while "/SILENT" as the first word must leave 1 so that its
        // refusal shows no box.
        int silent;
        // Also compared when the line is not readable: a log named before the problem is kept, so
        // the refusal can still be written to it. "/LOG=x /Silent" keeps "x", and "/S /LOG=\"C:\\a
        // b" keeps nothing.
        const char* log;
        std::string dir;
        std::string packagePath;  // what ParseCommandLine makes of the rest
        // Counted from the start of the whole line, blanks included. In "/S -argv0 p /D= " the
        // empty folder switch starts at 3 + 7 + 2 = 12; for a package path that is too long the
        // offset is that of the path, not of -argv0.
        int problemAt;            // offset of the problem when not readable
    } cases[] = {
        {"no switch: only -argv0 is read", "-argv0 D:\\pkg.exe", true, 0, "", "", "D:\\pkg.exe", 0},
        {"an unknown word first: no switch at all", "/X /S -argv0 p", true, 0, "", "", "", 0},
        {"-argv0 first keeps a /S after it", "-argv0 p /S", true, 0, "", "", "p /S", 0},
        {"silent", "/S", true, 1, "", "", "", 0},
        {"silent in small letters, blanks around", "   /s   -argv0  p ", true, 1, "", "", "p ", 0},
        {"silent, log, package", "/S /LOG=C:\\l.txt -argv0 D:\\a b\\p.exe", true, 1, "C:\\l.txt", "", "D:\\a b\\p.exe",
         0},
        {"log in quotes with blanks", "/LOG=\"C:\\my logs\\x y.log\" /S", true, 1, "C:\\my logs\\x y.log", "", "", 0},
        {"folder with blanks runs to the end", "/S /D=C:\\Program Files\\Tovrin -argv0 x", true, 1, "",
         "C:\\Program Files\\Tovrin -argv0 x", "", 0},
        {"folder's trailing blanks dropped", "/D=D:\\Apps\\Tovrin   ", true, 0, "", "D:\\Apps\\Tovrin", "", 0},
        {"folder alone, without /S", "/d=E:\\T", true, 0, "", "E:\\T", "", 0},
        {"later log wins", "/LOG=a /LOG=b", true, 0, "b", "", "", 0},
        {"folder of 259 characters", "/D=" + longFolder.substr(0, 259), true, 0, "", longFolder.substr(0, 259), "", 0},
        {"mistyped switch after /S", "/S /DIR=C:\\x", false, 1, "", "", "", 3},
        {"/S followed by letters", "/LOG=x /Silent", false, 0, "x", "", "", 7},
        {"unclosed quote", "/S /LOG=\"C:\\a b", false, 1, "", "", "", 3},
        {"text after the closing quote", "/LOG=\"a\"b", false, 0, "", "", "", 0},
        {"empty log", "/LOG= /S", false, 0, "", "", "", 0},
        {"empty quoted log", "/LOG=\"\"", false, 0, "", "", "", 0},
        {"empty folder", "/S /D=   ", false, 1, "", "", "", 3},
        {"folder longer than a path", "/D=" + longFolder, false, 0, "", "", "", 0},
        // A /D= word after the package path is the folder: a path holds no '/'.
        {"package path, then the folder", "/S /LOG=x -argv0 C:\\pkg\\x.exe /D=C:\\y", true, 1, "x", "C:\\y",
         "C:\\pkg\\x.exe", 0},
        {"folder after a package path with blanks", "-argv0 D:\\a b\\p.exe   /d=D:\\Apps\\T  ", true, 0, "",
         "D:\\Apps\\T", "D:\\a b\\p.exe", 0},
        {"folder right after -argv0", "-argv0 /D=C:\\y", true, 0, "", "C:\\y", "", 0},
        {"/D= inside a word is no switch", "-argv0 p/D=x", true, 0, "", "", "p/D=x", 0},
        {"empty folder after the package", "/S -argv0 p /D= ", false, 1, "", "", "", 12},
        // A package path is a path: longer, it is refused, not cut into another file's name.
        {"package path of 259 characters, many blanks before, then the folder",
         "-argv0" + std::string(20, ' ') + longFolder.substr(0, 259) + " /D=C:\\y", true, 0, "", "C:\\y",
         longFolder.substr(0, 259), 0},
        {"package path longer than a path, then the folder", "/S -argv0  " + longFolder + " /D=C:\\y", false, 1,
         "", "", "", 11},
        {"package path longer than a path", "-argv0 " + longFolder, false, 0, "", "", "", 7},
        // Launchers and Wine quote a word with blanks whole.
        {"whole-quoted folder", "/S \"/D=C:\\Apps\\Tovrin Silent\"", true, 1, "", "C:\\Apps\\Tovrin Silent", "", 0},
        {"whole-quoted folder, blanks after", "\"/d=C:\\Apps\\T S\"  ", true, 0, "", "C:\\Apps\\T S", "", 0},
        {"whole-quoted folder after the package", "-argv0 C:\\p.exe \"/D=C:\\a b\"", true, 0, "", "C:\\a b",
         "C:\\p.exe", 0},
        {"unclosed quoted folder", "/S \"/D=C:\\a b", false, 1, "", "", "", 3},
        {"text after the folder's closing quote", "\"/D=C:\\a\" x", false, 0, "", "", "", 0},
        {"empty whole-quoted folder", "/S \"/D=\"", false, 1, "", "", "", 3},
        {"unclosed whole-quoted folder after the package", "-argv0 p \"/D=C:\\a", false, 0, "", "", "", 9},
        // A first word that starts /S or -S means silent: what it gets wrong is refused, silently.
        {"/S glued to /D=", "/S/D=C:\\x", false, 1, "", "", "", 0},
        {"/SILENT", "  /SILENT", false, 1, "", "", "", 2},
        {"-S", "-S", false, 1, "", "", "", 0},
        {"-s with a folder", "-s /D=C:\\x", false, 1, "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadSwitches leaves its results in the global SetupSession. Without the reset a case
        // would inherit the silent flag, log or folder of the one before it.
        ResetSetupSession();
        const char* problem = nullptr;
        // A pointer to what is left for ParseCommandLine means the line was readable; null means
        // it was not, and then problem points into the same string.
        const char* rest = ReadSwitches(c.line.c_str(), &problem);
        // Fatal on purpose: the branches below follow rest, and a wrong kind of answer would make
        // either of them compare meaningless values.
        ASSERT_EQ(rest != nullptr, c.readable);
        EXPECT_EQ(SetupSession.silent, c.silent);
        EXPECT_STREQ(SetupSession.logPath, c.log);
        EXPECT_EQ(SetupSession.givenDir, c.dir);
        if (rest) {
            // The second half of reading a line. The package path is known only after this call,
            // so it is compared here and not with the other fields.
            ParseCommandLine(rest);
            EXPECT_EQ(SetupSession.packagePath, c.packagePath);
        } else {
            // Both pointers lie in the buffer of c.line, which the cases array keeps alive, so
            // their difference is the offset.
            EXPECT_EQ(problem - c.line.c_str(), c.problemAt);
        }
    }
}

// ---- Silent answers -----------------------------------------------------------------------------

TEST(SilentAnswers, EachBoxGetsTheAnswerThatChangesNothing) {
    struct Case {
        unsigned message;
        // The flags as a caller would pass them to a message box. MB_OK is 0, so a style with only
        // an icon, such as that of 1052, is an OK box and must get IDOK.
        unsigned style;
        int answer;
    } cases[] = {
        {1025, MB_RETRYCANCEL | MB_ICONERROR, IDCANCEL},
        {1005, MB_YESNO | MB_ICONQUESTION, IDNO},
        {1049, MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2, IDNO},
        {1051, MB_YESNO | MB_ICONQUESTION, IDNO},
        {1039, MB_YESNO | MB_ICONERROR, IDNO},
        {1052, MB_ICONERROR, IDOK},
        {1044, MB_OK | MB_ICONERROR, IDOK},
        {1024, MB_ICONERROR, IDOK},
        {BOX_PAYLOAD_MISSING, MB_OK, IDOK},
        {BOX_ENGINE_ERROR, MB_ICONERROR, IDOK},
        {BOX_LAUNCH_FAILED, MB_OK, IDOK},
        // A box without a row of its own gives up by its buttons.
        {1999, MB_YESNO, IDNO},
        {1999, MB_RETRYCANCEL, IDCANCEL},
        {1999, MB_OKCANCEL, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The answer does not follow the default button: 1039 has Yes as its default and 1049 has
        // No by MB_DEFBUTTON2, yet both must get IDNO.
        EXPECT_EQ(SilentAnswer(c.message, c.style), c.answer);
    }
}

// ---- Whole runs -----------------------------------------------------------------------------------

constexpr FileTime SETUP_TIME = 133000000001234567ULL;
// Lies outside the install folder, so checks that C:\Apps\Tovrin was not created are not upset by
// the log. It holds no blank and needs no quotes in /LOG=.
const char LOG[] = "C:\\LOGS\\setup.log";

// Runs the real WinMain inside the test process against the host platform, whose drives lie below
// root. A test prepares files, registry and hooks in HostOs, calls Run or RunSilent, then looks at
// the exit code, the log and what HostOs recorded.
class Unattended : public ::testing::Test {
protected:
    // Several tests call this again in the middle of their body to start from a fresh machine.
    // Whatever a test sets in HostOs or writes to the drives has to come after that call, or it is
    // lost or overwritten.
    void SetUp() override {
        root = FreshRoot("unattended");
        // Must come before the files, folders and registry values below, which are placed in the
        // host that this sets up on the new root.
        HostReset(root);
        ResetMessageText();
        // The source files get one known time, which the log must later show for the companion
        // files and the stub library.
        WriteSourceFolder(SETUP_TIME);
        // Stands for the stub library in setup.exe's resources: 64 equal bytes that the run writes
        // out as TVSHLSTB.DLL, so its size and CRC-32 in the log can be computed by the test.
        HostOs.stubResource = std::vector<uint8_t>(64, 0x5A);
        // The parent has to exist: setup creates one new folder level and refuses two, as the case
        // C:\New\Tovrin shows. With it, C:\Apps\Tovrin can be created.
        HostMakeDir("C:\\Apps");
        // A log in a folder that does not exist ends the run, so RunSilent depends on this one.
        HostMakeDir("C:\\LOGS");
        // The suggested install folder is built from this value, which is why runs without /D= end
        // up in C:\Apps\Tovrin.
        HostRegSet("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Apps");
        // The program entry is needed for a run to succeed, since it is moved to TOVRIN32.EXE at
        // the end; without it the run stops with EXIT_RENAME. One entry is stored and one
        // deflated, so both ways of unpacking are used.
        WritePayload({Stored("TOVRIN32.EX_", "main program"), Deflated("tovrin.hlp", TextLike(3000, 1))});
    }
    void TearDown() override {
        // The observer is set through a free function and so is not tied to this object; left in
        // place it would outlive the test.
        SetBoxObserver(nullptr);
        std::filesystem::remove_all(root);
    }

    // Replaces the payload from SetUp, so a test that calls it after SetUp installs exactly these
    // entries.
    void WritePayload(const std::vector<ZipTestEntry>& entries) {
        HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    }

    // Returns WinMain's result, which is the exit code of the process. The line is passed as
    // Windows does it, without the program's name in front.
    int Run(const std::string& commandLine) {
        // WinMain takes a char* it may write to, so it gets a copy of its own and not the string's
        // buffer. The range copies no terminator; the next line adds it.
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        return WinMain(1, 0, line.data(), SW_SHOW);
    }
    // The extra text goes behind /LOG=, so a /D= in it must be the last thing there, because a
    // folder runs to the end of the line. With nothing to add, a trailing blank remains, which the
    // switch grammar accepts.
    int RunSilent(const std::string& more = "") { return Run(std::string("/S /LOG=") + LOG + " " + more); }

    // Reads the file anew at each call, so it shows the log as it is at that moment. A test that
    // needs it several times keeps a copy.
    std::string Log() const {
        std::string text;
        HostReadFile(LOG, &text);
        return text;
    }
    // Finds the text anywhere in the log. It proves neither order nor number; where those matter a
    // test compares the text around it as well.
    bool Logged(const std::string& part) const { return Log().find(part) != std::string::npos; }

    std::string root;
};

TEST_F(Unattended, SilentInstallShowsNothingAndLogsEveryFile) {
    EXPECT_EQ(RunSilent("-argv0 D:\\dl\\tv80.exe"), 0);
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_TRUE(HostOs.systemErrorBoxesSuppressed);
    // #32770 is the window class Windows gives to dialogs. A hidden one would pass here;
    // CancelQuestionIsAnsweredNo is stricter and allows none at all.
    for (const HostWindow& w : HostOs.windows) EXPECT_FALSE(w.className == "#32770" && w.visible);
    ASSERT_EQ(HostOs.started.size(), 1u);
    // The path given after -argv0 must reach the installed program as /f:, in quotes because such
    // a path may hold blanks.
    EXPECT_EQ(HostOs.started[0], "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"D:\\dl\\tv80.exe\"");
    EXPECT_EQ(HostOs.openFiles, 0);  // the log is closed too
    EXPECT_EQ(HostOs.liveBlocks, 0);

    const std::string log = Log();
    SCOPED_TRACE(log);
    // rfind with position 0 can match only at the start, so this asks whether the log begins with
    // the text. The host's clock gives the fixed time 13:37:51.250.
    EXPECT_EQ(log.rfind("13:37:51.250 ==== Tovrin Setup: install log\r\n", 0), 0u);
    // The time stamp is left out, and lines whose end varies, such as the duration of a phase, are
    // given only up to that point.
    for (const char* line : {
             "Started: 2026-12-18 13:37:51\r\n",
             "Program: D:\\SRC\\SETUP.EXE\r\n",
             "Command line: /S /LOG=C:\\LOGS\\setup.log -argv0 D:\\dl\\tv80.exe\r\n",
             "Windows: Windows NT family, version 10.0, build 19045\r\n",
             "Mode: silent (/S): no dialog, no message box\r\n",
             "Install folder accepted: C:\\Apps\\Tovrin",
             "Folder created: C:\\Apps\\Tovrin\r\n",
             "File moved: C:\\Apps\\Tovrin\\TOVRIN32.EX_ to C:\\Apps\\Tovrin\\TOVRIN32.EXE\r\n",
             "Phase \"start-up checks\" took ",
             "Phase \"hand-over\" took ",
             "Result: installed and handed over to the installed program (0)\r\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // "Exit code: 0" is 12 characters and the line end 2, which makes 14. Comparing the tail shows
    // that nothing is logged after the exit code.
    EXPECT_EQ(log.substr(log.size() - 14), "Exit code: 0\r\n");
    // Every file written, with its size, its CRC-32 and its time.
    auto fileLine = [](const std::string& path, const std::string& bytes, const char* when) {
        char text[600];
        // The expected CRC-32 comes from ZlibCrc over the known contents, not from the installer's
        // own sum, so a mistake in the latter cannot confirm itself.
        snprintf(text, sizeof text, "File written: %s, %zu bytes, CRC-32 %08x, %s\r\n", path.c_str(), bytes.size(),
                 ZlibCrc(bytes), when);
        return std::string(text);
    };
    // setup.exe's time, 133000000001234567, is 2022-06-18 04:26:40 UTC.
    for (const char* name : COMPANION_NAMES) {
        std::string path = std::string("C:\\Apps\\Tovrin\\") + name;
        EXPECT_NE(log.find(fileLine(path, std::string("text of ") + name, "2022-06-18 04:26:40")), std::string::npos)
            << name;
    }
    // The stub library comes from a resource, which has no file time of its own; it is expected to
    // carry setup.exe's.
    EXPECT_NE(log.find(fileLine("C:\\Apps\\Tovrin\\TVSHLSTB.DLL", std::string(64, 0x5A), "2022-06-18 04:26:40")),
              std::string::npos);
    // Payload entries carry their DOS time, 2025-01-01 12:00:00.
    EXPECT_NE(log.find(fileLine("C:\\Apps\\Tovrin\\TOVRIN32.EX_", "main program", "2025-01-01 12:00:00")),
              std::string::npos);
    // A deflated entry is logged with its unpacked size and the CRC-32 of the unpacked bytes, not
    // with what it takes up in the archive.
    EXPECT_NE(log.find(fileLine("C:\\Apps\\Tovrin\\tovrin.hlp", TextLike(3000, 1), "2025-01-01 12:00:00")),
              std::string::npos);
}

// A new folder holds nothing older to keep, and the engine knows each
// file's size and time: no file is looked for per payload entry, yet the
// log still says what a look at the disk would.
TEST_F(Unattended, NewFolderIsNotSearchedPerPayloadFile) {
    HostOs.localOffsetMinutes = 90;  // the DOS times are local; the log shows local time
    // The number of directory searches of each run: [0] for the payload of 2 entries, [1] for that
    // of 12.
    long probes[2];
    for (int entries : {2, 12}) {
        SCOPED_TRACE(entries);
        SetUp();
        // Has to be set again here, because SetUp has just reset the host.
        HostOs.localOffsetMinutes = 90;
        std::vector<ZipTestEntry> payload = {Stored("TOVRIN32.EX_", "main program")};
        // Starts at 1 because the program is already entry 0; entries is thus the size of the
        // whole payload. Each file gets its own length and contents, so a log line with another
        // file's values would not match.
        for (int i = 1; i < entries; ++i)
            payload.push_back(Deflated("file" + std::to_string(i) + ".txt", TextLike(2000 + i, i)));
        WritePayload(payload);
        // Set to zero after the preparations, so that only the searches of the run itself are
        // counted.
        HostOs.findFirstCalls = 0;
        ASSERT_EQ(RunSilent("/D=C:\\Apps\\Fresh"), 0) << Log();
        // The comparison serves as the index: false is 0 for the run with 2 entries, true is 1 for
        // the one with 12.
        probes[entries == 12] = HostOs.findFirstCalls;
        const std::string log = Log();
        for (int i = 1; i < entries; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt", path = "C:\\Apps\\Fresh\\" + name;
            FindData found;
            // The test's own look at the disk is the yardstick for the log line. It comes after
            // the count was saved and so does not disturb it.
            ASSERT_TRUE(SysFindFirst(path.c_str(), &found));
            LocalTime t;
            ASSERT_TRUE(SysFileTimeToLocalTime(found.lastWriteTime, &t));
            char when[20];
            FormatLocalTime(when, t);
            // The entry's DOS time is local. It is stored as UTC, 90 minutes away, and must come
            // back as 12:00 when shown as local time; a conversion left out on one side would show
            // up here.
            EXPECT_EQ(std::string(when), "2025-01-01 12:00:00");
            char line[600];
            snprintf(line, sizeof line, "File written: %s, %lu bytes, CRC-32 %08x, %s\r\n", path.c_str(),
                     (unsigned long)found.sizeLow, ZlibCrc(TextLike(2000 + i, i)), when);
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
        }
    }
    // Ten more payload files must not cost a single search more. The number itself is left open,
    // since the other steps of a run may search too.
    EXPECT_EQ(probes[0], probes[1]);
}

// No file the run has written is looked up for its log line: the writers
// hand over its size and time, the companion copy and the stub library's
// writer as well as the engine. When the system refuses to set a time, the
// line has the one the file got from it, read from the open file.
TEST_F(Unattended, WrittenFilesAreLoggedWithoutLookingThemUp) {
    for (bool timesRefused : {false, true}) {
        SCOPED_TRACE(timesRefused ? "times refused" : "times set");
        SetUp();
        // Comes after SetUp, which would clear the failure again, and before the run whose files
        // it concerns.
        if (timesRefused) HostFailCall(HOST_OP_SETTIME, 1, true);
        std::vector<std::string> lookedUp;
        HostOs.onFindFirst = [&](const char* path) {
            // Notes only files that are already there: asking for a name before it is written is
            // allowed, asking for it afterwards is what the test forbids.
            if (std::string(path).rfind("C:\\Apps\\Fresh\\", 0) == 0 && HostFileExists(path))
                lookedUp.push_back(path);
        };
        ASSERT_EQ(RunSilent("/D=C:\\Apps\\Fresh"), 0) << Log();
        // The hook refers to lookedUp, which ends with this pass of the loop, so it must not stay
        // set.
        HostOs.onFindFirst = nullptr;
        EXPECT_EQ(lookedUp, std::vector<std::string>{});
        const std::string log = Log();
        std::vector<std::string> names(std::begin(COMPANION_NAMES), std::end(COMPANION_NAMES));
        // TOVRIN32.EX_ is left out because it no longer has that name after the run; the loop
        // reads each file back from disk.
        names.insert(names.end(), {"TVSHLSTB.DLL", "tovrin.hlp"});
        for (const std::string& name : names) {
            const std::string path = "C:\\Apps\\Fresh\\" + name;
            std::string bytes;
            ASSERT_TRUE(HostReadFile(path.c_str(), &bytes)) << name;
            LocalTime t;
            // The expected time is read from the file, not written down as a constant: when
            // setting times is refused, the file keeps whatever the system gave it, and the log
            // must agree with that.
            ASSERT_TRUE(SysFileTimeToLocalTime(HostGetFileTime(path.c_str()), &t));
            char when[20];
            FormatLocalTime(when, t);
            char line[600];
            snprintf(line, sizeof line, "File written: %s, %zu bytes, CRC-32 %08x, %s\r\n", path.c_str(),
                     bytes.size(), ZlibCrc(bytes), when);
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
        }
    }
}

TEST_F(Unattended, LogIsWrittenAsTheRunGoes) {
    // While the folder dialog is up, everything before it is in the file.
    std::string seen;
    // Copies the log while the dialog is still open. This finds the text only if each line reaches
    // the file at once and the file can be read while setup has it open.
    HostOs.onDialog = [&](Win, int) { HostReadFile(LOG, &seen); };
    EXPECT_EQ(Run(std::string("/LOG=") + LOG), 0);
    EXPECT_NE(seen.find("Displaying Welcome Dialog\r\n"), std::string::npos) << seen;
    // Shows that the copy was taken before the run ended. It means something only together with
    // the check above, since an empty copy would pass it too.
    EXPECT_EQ(seen.find("Result:"), std::string::npos);
}

TEST_F(Unattended, LogAppendsToAnEarlierRun) {
    HostWriteFile(LOG, "an earlier line\r\n");
    RunSilent();
    // The header must follow directly on the old text, so the earlier run is neither cut nor
    // separated by anything.
    EXPECT_EQ(Log().rfind("an earlier line\r\n13:37:51.250 ==== Tovrin Setup", 0), 0u);
}

// Each class of refusal and failure under /S: its exit code and the log line
// with the text that would have been shown.
TEST_F(Unattended, ExitCodeAndLogLineOfEachClass) {
    struct Case {
        const char* name;
        // Called after SetUp has built a machine on which the install would succeed; it brings in
        // the one thing that makes this case fail.
        std::function<void()> prepare;
        std::string more;  // after /S /LOG=...
        int exitCode;
        std::string logged;  // a part of the log
        // True where the run gets as far as launching the program. Both launch attempts are then
        // recorded, even though they fail.
        bool started;
    } cases[] = {
        {"Windows NT 3", [] { HostOs.majorVersion = 3; }, "", EXIT_WINDOWS_VERSION,
         "Message 1052 (OK):\r\n             | Tovrin cannot be installed under this version of Windows\r\n", false},
        {"a Tovrin window", [] { HostAddForeignWindow("TovrinWClass"); }, "", EXIT_PRODUCT_RUNNING,
         "Message 1025 (Retry/Cancel):\r\n             | Setup cannot install Tovrin now", false},
        {"File Manager holds the extension",
         [] {
             HostWriteFile("C:\\OLD\\TVFMX.DLL", "x");
             HostHoldFile("C:\\OLD\\TVFMX.DLL", true);
             HostProfileSet("winfile.ini", "AddOns", "Tovrin", "C:\\OLD\\TVFMX.DLL");
             HostAddForeignWindow("WFS_Frame");
             // Lets the host's tick count advance, so that the wait for the file to be released
             // reaches its end.
             HostOs.tickStep = 50;
         },
         "", EXIT_FILE_MANAGER, "Profile entry removed: winfile.ini [AddOns] Tovrin=C:\\OLD\\TVFMX.DLL\r\n", false},
        {"a folder without a drive", [] {}, "/D=Apps\\Tovrin", EXIT_FOLDER_REFUSED,
         "Message 1024 (OK):\r\n             | Invalid destination folder\r\n", false},
        {"the source folder", [] {}, "/D=d:\\src", EXIT_FOLDER_REFUSED, "Message 1016 (OK):", false},
        {"two new levels", [] {}, "/D=C:\\New\\Tovrin", EXIT_FOLDER_REFUSED,
         "Message 1004 (OK):\r\n             | The C:\\New\\Tovrin folder cannot be created.\r\n             | Enter",
         false},
        {"a 16-bit copy is never deleted", [] { HostWriteFile("C:\\Apps\\Tovrin\\tovrin.exe", "16"); },
         "/D=C:\\Apps\\Tovrin", EXIT_FOLDER_REFUSED, "Message 1049 (Yes/No):", false},
        {"a companion file missing", [] { std::filesystem::remove(HostPosixPath("D:\\SRC\\ORDER.TXT")); }, "",
         EXIT_SOURCE_INCOMPLETE, "Message 1013 (OK):\r\n             | Cannot find required file ORDER.TXT.", false},
        {"setup.tv missing", [] { std::filesystem::remove(HostPosixPath("D:\\SRC\\setup.tv")); }, "",
         EXIT_SOURCE_INCOMPLETE, "Message (OK):\r\n             | setup.tv is missing\r\n", false},
        {"libraries locked",
         [] {
             HostWriteFile("C:\\Apps\\Tovrin\\tvshlex1.dll", "old");
             HostHoldFile("C:\\Apps\\Tovrin\\tvshlex1.dll", true);
             HostOs.tickStep = 100;
         },
         "", EXIT_LIBRARIES_IN_USE, "Message 1039 (Yes/No):\r\n             | Setup can not close", false},
        {"no stub resource", [] { HostOs.stubMissing = true; }, "", EXIT_STUB_LIBRARY, "Message 1053 (OK):", false},
        {"a companion file cannot be written", [] { HostMakeDir("C:\\Apps\\Tovrin\\README.TXT"); }, "",
         EXIT_COMPANION_COPY,
         "Message 1018 (OK):\r\n             | Cannot open C:\\Apps\\Tovrin\\README.TXT for writing", false},
        {"a damaged entry",
         [] {
             ZipTestEntry damaged = Stored("TOVRIN32.EX_", "main program");
             // The data stays whole and only the recorded CRC-32 is changed, so the entry unpacks
             // fully and fails at the final comparison.
             damaged.crc = 0x12345678;
             HostWriteFile("D:\\SRC\\setup.tv", BuildZip({damaged}));
         },
         "", EXIT_EXTRACTION,
         "Extracting TOVRIN32.EX_\r\n13:37:51.250 Message (OK):\r\n             | ZIP damaged: file "
         "C:\\Apps\\Tovrin\\TOVRIN32.EX_: Bad CRC ",
         false},
        {"no TOVRIN32.EX_ to move", [] { HostWriteFile("D:\\SRC\\setup.tv", BuildZip({Stored("a.txt", "a")})); }, "",
         EXIT_RENAME, "Message 1018 (OK):\r\n             | Cannot open C:\\Apps\\Tovrin\\TOVRIN32.EXE for writing",
         false},
        {"nothing starts",
         [] {
             // One result for each of the two launch attempts, both of them failures; with a
             // single one the second attempt would not be covered.
             HostOs.execResults = {2, 2};
         },
         "", EXIT_LAUNCH, "Message (OK):\r\n             | Error running C:\\Apps\\Tovrin\\TOVRIN32.EXE\r\n", true},
        {"a mistyped switch", [] {}, "/DIR=C:\\x", EXIT_BAD_COMMAND_LINE,
         "Message 1055 (OK):\r\n             | Setup cannot read its command line from:\r\n             | \r\n"
         "             | /DIR=C:\\x\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on empty drives, since files left by the previous one, such as a held
        // library, would change which check stops the run.
        std::filesystem::remove_all(root);
        SetUp();
        // After SetUp, because some cases remove or replace files that SetUp has just written.
        c.prepare();
        EXPECT_EQ(RunSilent(c.more), c.exitCode);
        // The text behind << is evaluated only when the check fails, that is when there is at
        // least one box, so boxes[0] exists whenever it is read.
        EXPECT_TRUE(HostOs.boxes.empty()) << HostOs.boxes[0].text;
        EXPECT_EQ(HostOs.started.size(), c.started ? 2u : 0u);
        std::string log = Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        char end[200];
        // Both lines as one text, so they must be neighbours and carry the same number. The time
        // of day is the same in all cases, also in those that let the tick count run.
        snprintf(end, sizeof end, "Result: %s (%d)\r\n13:37:51.250 Exit code: %d\r\n", ExitCodeText(c.exitCode),
                 c.exitCode, c.exitCode);
        EXPECT_NE(log.find(end), std::string::npos) << log;
        // A refusal has to close the log and the source files just as a complete install does.
        EXPECT_EQ(HostOs.openFiles, 0);
    }
}

TEST_F(Unattended, RefusalsEndWithoutChangingWhatCannotBeUndone) {
    HostWriteFile("C:\\Apps\\Tovrin\\tovrin.exe", "16");
    EXPECT_EQ(RunSilent("/D=C:\\Apps\\Tovrin"), EXIT_FOLDER_REFUSED);
    EXPECT_TRUE(HostFileExists("C:\\Apps\\Tovrin\\tovrin.exe"));
    EXPECT_TRUE(Logged("Answer: No (/S: not shown)\r\n"));

    std::filesystem::remove_all(root);
    SetUp();
    HostWriteFile("C:\\Apps\\Tovrin\\tvshlex1.dll", "old");
    HostHoldFile("C:\\Apps\\Tovrin\\tvshlex1.dll", true);
    // The registration of the shell extension. Removing it belongs to the answer Yes, so it must
    // survive the No that /S gives.
    HostRegAddKey("HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}");
    HostOs.tickStep = 100;
    uint32_t start = HostOs.tick;
    EXPECT_EQ(RunSilent(), EXIT_LIBRARIES_IN_USE);
    // 165 steps of 100 ms make 16500. The difference of two unsigned tick counts stays right even
    // if the counter wraps in between.
    EXPECT_GE(HostOs.tick - start, 16500u);  // the usual wait before the answer
    EXPECT_TRUE(Logged("The shell-extension libraries are still in use after 16.5 s.\r\n"));
    EXPECT_TRUE(HostRegKeyExists("HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}"));
    // This key would hold the switch that turns the extension off. Together with the key kept
    // above and the stub library not written below, it shows that the run stopped before its first
    // lasting change.
    EXPECT_FALSE(HostRegKeyExists("HKCU\\Software\\Brellcorp\\Tovrin\\fm"));
    EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin\\TVSHLSTB.DLL"));
}

// Under /S no dialog is built: a hidden window of its own class, titled
// with the caption, hears a close request (WM_CLOSE, as a task list sends
// it, or a Cancel click) as the dialog's Cancel, which /S answers No, so the
// install goes on; it answers the engine's progress reports with the flag.
TEST_F(Unattended, CancelQuestionIsAnsweredNo) {
    for (bool closeRequest : {false, true}) {
        SCOPED_TRACE(closeRequest ? "WM_CLOSE" : "Cancel");
        SetUp();
        WritePayload({Stored("TOVRIN32.EX_", RandomBytes(200000, 4))});
        bool asked = false;
        // Starts at a value the window is not expected to return, so the 0 checked later must
        // really have come from the message.
        intptr_t progressAnswer = -1;
        HostOs.onPump = [&]() {
            const Win silent = SetupSession.progressDialog;
            // The hook runs at each turn of the message loop: it waits until the window exists and
            // then acts once.
            if (asked || !silent || !HostWindowRecord(silent)) return;
            // Set before the messages are sent, because handling them may turn the message loop
            // again and enter this hook a second time.
            asked = true;
            EXPECT_EQ(HostWindowRecord(silent)->className, SILENT_WINDOW_CLASS);
            EXPECT_EQ(HostWindowRecord(silent)->text, "Tovrin Setup");
            EXPECT_FALSE(HostWindowRecord(silent)->visible);
            if (closeRequest)
                SysSendMessage(silent, WM_CLOSE, 0, 0);
            else
                HostClick(silent, IDCANCEL);
            // Sent after the question was answered: 0 tells the engine to go on, and a flag left
            // set by the cancel request would stop the extraction.
            progressAnswer = SysSendMessage(silent, WM_SETUP_PROGRESS, 0, 0);
        };
        EXPECT_EQ(RunSilent(), 0);
        // The hook holds references to asked and progressAnswer, which end with this pass of the
        // loop.
        HostOs.onPump = nullptr;
        EXPECT_TRUE(asked);
        EXPECT_EQ(progressAnswer, 0);
        // No dialog may exist at all, not even a hidden one, since the silent window has a class
        // of its own.
        for (const HostWindow& w : HostOs.windows) EXPECT_NE(w.className, "#32770");
        EXPECT_TRUE(Logged("Message 1005 (Yes/No):"));
        EXPECT_TRUE(Logged("Answer: No (/S: not shown)\r\n"));
        EXPECT_TRUE(HostFileExists("C:\\Apps\\Tovrin\\TOVRIN32.EXE"));
    }
}

// Without /S the exit code stays 0 whatever happens; the log still says why.
TEST_F(Unattended, InteractiveRunsEndWithZero) {
    // Answers whatever box comes up with OK, so that the run can go on without a person.
    HostOs.onMessageBox = [](const HostMessageBox&) { return IDOK; };
    // OK on a folder the dialog refuses, then Cancel: the run was cancelled.
    HostOs.onDialog = [](Win dialog, int) { HostClick(dialog, IDOK); };
    // The folder has no drive and is refused with message 1024, so the click on OK does not close
    // the dialog; the log below shows that it then ended with Cancel.
    EXPECT_EQ(Run(std::string("/LOG=") + LOG + " /D=Apps\\Tovrin"), 0);
    HostOs.onDialog = nullptr;
    EXPECT_FALSE(HostOs.systemErrorBoxesSuppressed);
    EXPECT_TRUE(Logged("Install folder given with /D=: Apps\\Tovrin\r\n"));
    EXPECT_TRUE(Logged("Message 1024 (OK):"));
    EXPECT_TRUE(Logged("Install-folder dialog: Cancel\r\n"));
    EXPECT_TRUE(Logged("Message 1006 (OK):"));
    EXPECT_TRUE(Logged("Answer: OK\r\n"));
    // The log keeps the real outcome, 1, while the process returns 0. Whoever needs the reason of
    // an interactive run has to read it here.
    EXPECT_TRUE(Logged("Result: cancelled by the user (1)\r\n"));
    EXPECT_TRUE(Logged("Exit code: 0 (always 0 without /S)\r\n"));

    // A refusal by the Windows version and a log that cannot be opened would give codes of their
    // own under /S; here both must end with 0.
    HostOs.majorVersion = 3;
    EXPECT_EQ(Run("-argv0 x"), 0);
    EXPECT_EQ(Run("/LOG=C:\\nofolder\\x.log"), 0);
}

// Yes to 1039 is a person's answer only: the switch written to the registry
// and the removed keys are in the log.
TEST_F(Unattended, TurningTheShellExtensionOffIsLogged) {
    HostWriteFile("C:\\Apps\\Tovrin\\tvshlex1.dll", "old");
    HostHoldFile("C:\\Apps\\Tovrin\\tvshlex1.dll", true);
    HostRegAddKey("HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}");
    HostOs.tickStep = 100;
    HostOs.onDialog = [](Win dialog, int) { HostClick(dialog, IDOK); };
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        // Message 1039 is known by how its text begins. It alone gets Yes; IDOK is the right
        // answer for the plain notices that follow.
        return box.text.rfind("Setup can not close", 0) == 0 ? IDYES : IDOK;
    };
    EXPECT_EQ(Run(std::string("/LOG=") + LOG), 0);
    EXPECT_TRUE(Logged("Answer: Yes\r\n"));
    EXPECT_TRUE(Logged("Registry key deleted: HKEY_CLASSES_ROOT\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}\r\n"));
    EXPECT_TRUE(Logged("Registry value set: HKEY_CURRENT_USER\\Software\\Brellcorp\\Tovrin\\fm shlExt = \"0\"\r\n"));
    EXPECT_TRUE(Logged("Message 1046 (OK):"));
    // The run ends here on purpose, since the libraries are released only by a restart. The result
    // is 17, yet Run returned 0 because /S was not given.
    EXPECT_TRUE(Logged("Result: stopped: the shell extension was turned off; restart Windows (17)\r\n"));
}

// The folder from /D= gets the dialog's own normalisation: a bare drive
// becomes its root, one trailing backslash goes.
TEST_F(Unattended, FolderSwitchIsNormalisedAsTheDialogWould) {
    struct Case {
        const char* given;
        const char* installDir;
        // The form that names are appended to. For a drive's root it equals installDir, because
        // "D:\\" already ends in a backslash and must not get a second one.
        const char* installDirSlash;
    } cases[] = {{"D:", "D:\\", "D:\\"}, {"C:\\Apps\\T8\\", "C:\\Apps\\T8", "C:\\Apps\\T8\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::filesystem::remove_all(root);
        SetUp();
        EXPECT_EQ(RunSilent(std::string("/D=") + c.given), 0);
        EXPECT_STREQ(SetupSession.installDir, c.installDir);
        EXPECT_STREQ(SetupSession.installDirSlash, c.installDirSlash);
        // Simple joining must give the right path in both cases: "D:\\" gives D:\TOVRIN32.EXE and
        // "C:\\Apps\\T8\\" gives C:\Apps\T8\TOVRIN32.EXE.
        EXPECT_TRUE(HostFileExists((std::string(c.installDirSlash) + "TOVRIN32.EXE").c_str()));
    }
}

// /D= without /S puts the folder into the dialog instead of the suggestion.
TEST_F(Unattended, FolderSwitchReplacesTheSuggestion) {
    std::string shown;
    HostOs.onDialog = [&](Win dialog, int) {
        // Read before the click, while the dialog and its controls still exist.
        shown = HostFindControl(dialog, IDC_FOLDER_EDIT)->text;
        HostClick(dialog, IDOK);
    };
    // The folder holds a blank and stands without quotes: it runs to the end of the line.
    EXPECT_EQ(Run("/D=C:\\Apps\\Elsewhere Else"), 0);
    EXPECT_EQ(shown, "C:\\Apps\\Elsewhere Else");
    EXPECT_TRUE(HostFileExists("C:\\Apps\\Elsewhere Else\\TOVRIN32.EXE"));
}

TEST_F(Unattended, LogThatCannotBeOpenedEndsTheRun) {
    EXPECT_EQ(Run("/S /LOG=C:\\nofolder\\x.log -argv0 p"), EXIT_BAD_COMMAND_LINE);
    EXPECT_TRUE(HostOs.boxes.empty());
    // The log is opened before the install begins, so a run that was asked for a log and cannot
    // have one leaves no folder behind.
    EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin"));
    // Interactive: the person is told.
    EXPECT_EQ(Run("/LOG=C:\\nofolder\\x.log"), 0);
    // Exactly one box: the silent run before it added none, so this one belongs to the interactive
    // run.
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text, "Cannot open C:\\nofolder\\x.log for writing");
}

TEST_F(Unattended, LogNamingASourceFileIsRefusedBeforeAnythingIsWritten) {
    // The counterpart for the end of the test: it lies in the source folder but is no part of the
    // install set, so it may serve as a log.
    HostWriteFile("D:\\SRC\\LOGS.TXT", "not one of them");
    const std::string payload = [] {
        std::string bytes;
        HostReadFile("D:\\SRC\\setup.tv", &bytes);
        return bytes;
    }();
    // The names differ from the real ones in case and by a "." step, so a plain comparison of text
    // would let them through. Among them are the payload, companion files and setup.exe itself.
    for (const char* log : {"D:\\SRC\\setup.tv", "d:\\src\\.\\README.TXT", "D:\\SRC\\SETUP.EXE",
                            "D:\\SRC\\order.txt"}) {
        SCOPED_TRACE(log);
        FileTime before = HostGetFileTime(log);
        EXPECT_EQ(Run(std::string("/S /LOG=") + log + " -argv0 p"), EXIT_BAD_COMMAND_LINE);
        EXPECT_TRUE(HostOs.boxes.empty());
        // Opening the log to append and writing its header would damage a file that is needed for
        // the install; an unchanged time shows that it did not come to that.
        EXPECT_EQ(HostGetFileTime(log), before) << "not even opened for writing";
        EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin"));
    }
    std::string after;
    HostReadFile("D:\\SRC\\setup.tv", &after);
    // The time alone could be misleading, so the payload is also compared byte by byte.
    EXPECT_EQ(after, payload);
    // Interactive: the person is told why.
    EXPECT_EQ(Run("/LOG=D:\\SRC\\setup.tv"), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text, "Cannot open D:\\SRC\\setup.tv for writing");
    // A new file in the source folder, or another one there, is a log like any other.
    HostOs.boxes.clear();
    EXPECT_EQ(Run("/S /LOG=D:\\SRC\\LOGS.TXT"), 0);
    std::string log;
    HostReadFile("D:\\SRC\\LOGS.TXT", &log);
    // The old contents stay in front: this log too is appended to, not started anew.
    EXPECT_EQ(log.rfind("not one of them", 0), 0u);
    EXPECT_NE(log.find("Exit code: 0"), std::string::npos);
}

TEST_F(Unattended, AMistypedSilentSwitchIsRefusedWithoutAWindow) {
    // In the last line the log switch is well formed, but the word before it is already refused,
    // and the run must end in the same way.
    for (const char* line : {"/S/D=C:\\x", "/SILENT", "-S", "/silent /LOG=C:\\LOGS\\setup.log"}) {
        SCOPED_TRACE(line);
        HostOs.boxes.clear();
        // The passes share one machine without a new SetUp: a refused line must leave nothing
        // behind, and the checks below confirm that for each.
        EXPECT_EQ(Run(line), EXIT_BAD_COMMAND_LINE);
        EXPECT_TRUE(HostOs.boxes.empty());
        for (const HostWindow& w : HostOs.windows) EXPECT_FALSE(w.className == "#32770" && w.visible);
        EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin"));
        EXPECT_TRUE(HostOs.started.empty());
    }
}

TEST_F(Unattended, QuestionMarkShowsTheSwitches) {
    EXPECT_EQ(Run("/?"), 0);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    // Only the beginning is compared, and below it one switch, so the wording of the help can
    // change without touching this test.
    EXPECT_EQ(HostOs.boxes[0].text.rfind("Setup understands, in front of everything else:", 0), 0u) << HostOs.boxes[0].text;
    EXPECT_NE(HostOs.boxes[0].text.find("/D=folder"), std::string::npos);
    EXPECT_TRUE(HostOs.started.empty());
    EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin"));
}

TEST_F(Unattended, SilentInstallFromAPackageWithAFolder) {
    // The folder stands behind the package path and both are unquoted. The path must end before
    // /D=, and the folder must keep its blank.
    EXPECT_EQ(RunSilent("-argv0 C:\\Downloads\\tovrin80.exe /D=C:\\Apps\\Other Tovrin"), 0);
    ASSERT_EQ(HostOs.started.size(), 1u);
    EXPECT_EQ(HostOs.started[0],
              "\"C:\\Apps\\Other Tovrin\\TOVRIN32.EXE\" /installn /f:\"C:\\Downloads\\tovrin80.exe\"");
}

TEST_F(Unattended, LogLinesShowMessageTextsLineByLine) {
    // Uses the log directly, without a run of setup, so the file holds just the lines written
    // here.
    ASSERT_TRUE(OpenInstallLog(LOG));
    // The number is filled in first and the text is split afterwards. Both \n and \r\n end a line,
    // and the tab is kept as it is.
    LogLine("first\nsecond\r\n\tthird %d", 3);
    LogLine("%s", std::string(3000, 'x').c_str());  // longer than a line may be: cut, still one line
    // Closed before the file is read, so that the comparison sees the finished log.
    CloseInstallLog();
    std::string log = Log();
    // The first three lines take 20 + 23 + 25 = 68 characters, and the stamp with one x takes 14,
    // which makes 82. Continuation lines are indented by 13, the width of the stamp and its blank,
    // so the texts stand in one column.
    EXPECT_EQ(log.substr(0, 82),
              "13:37:51.250 first\r\n             | second\r\n             | \tthird 3\r\n13:37:51.250 x");
    EXPECT_EQ(log.substr(log.size() - 3), "x\r\n");
    // Three lines from the first call and one from the second: the long text was neither wrapped
    // nor left without its line end.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
}

TEST(LocalTimes, FileTimeAndDosTimeAgree) {
    // No files are used, only the host's time conversion, so an empty root will do.
    HostReset("");
    struct Case {
        // The packed DOS form: the date is years since 1980, month and day in 7, 4 and 5 bits, the
        // time is hours, minutes and half seconds in 5, 6 and 5. The value 25 therefore means 50
        // seconds; an odd second cannot be written.
        uint16_t date, time;
        int offsetMinutes;
        const char* text;
    } cases[] = {
        {0x5A21, 0x6000, 0, "2025-01-01 12:00:00"},
        {(46 << 9) | (12 << 5) | 18, (13 << 11) | (37 << 5) | 25, 0, "2026-12-18 13:37:50"},
        {(20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, 60, "2000-02-29 23:59:58"},
        {(0 << 9) | (1 << 5) | 1, 0, -120, "1980-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HostOs.localOffsetMinutes = c.offsetMinutes;
        FileTime local = 0, utc = 0;
        ASSERT_TRUE(SysDosDateTimeToFileTime(c.date, c.time, &local));
        // The way a payload entry's time takes to disk: DOS time to local file time, then to UTC.
        // The call below goes back to local time, so the text must match whatever the offset is.
        ASSERT_TRUE(SysLocalFileTimeToFileTime(&local, &utc));
        LocalTime back;
        ASSERT_TRUE(SysFileTimeToLocalTime(utc, &back));
        // 19 characters for a time such as 2025-01-01 12:00:00, and the terminator.
        char text[20];
        FormatLocalTime(text, back);
        EXPECT_STREQ(text, c.text);
    }
}

// ---- The engine's optional hooks ------------------------------------------------------------------

std::vector<std::string> g_errors, g_written;
// The recorders keep what they are told in globals, so each test has to clear the lists it reads
// before it runs the engine.
void RecordError(void*, unsigned, const char* text) { g_errors.push_back(text); }
// Keeps path and CRC-32; size and time are not needed here, as the log tests above cover them.
void RecordWritten(const char* path, uint32_t crc, uint64_t, const FileTime*) {
    char line[300];
    snprintf(line, sizeof line, "%s %08x", path, crc);
    g_written.push_back(line);
}

TEST(EngineHooks, ErrorTextsAndWrittenFilesReachTheCaller) {
    FreshEngineRoot("EngineHooks_ErrorTexts");  // a drive of its own: ctest runs tests side by side
    g_errors.clear();
    g_written.clear();
    ZipTestEntry good;
    good.name = "a.txt";
    good.data = "alpha";
    ZipTestEntry bad = good;
    bad.name = "b.txt";
    // A method the engine does not unpack. The rest is copied from the good entry, so the method
    // is the one reason for it to fail.
    bad.method = 6;
    HostWriteFile("C:\\IN\\hooks.zip", BuildZip({good, bad}));
    HostMakeDir("C:\\OUT");
    // The braces set all fields to zero, so hooks that are not assigned below, such as
    // fileCreating, are absent and the engine has to do without them.
    ExtractRequest request{};
    request.archivePath = "C:\\IN\\hooks.zip";
    request.destDir = "C:\\OUT";
    request.reportBadCrc = 1;
    request.ownerWindow = EngineOwnerWindow();
    request.errorSink = RecordError;
    request.fileWritten = RecordWritten;
    HostOs.boxes.clear();
    // 1 although an entry fails: the return value does not tell the outcome, which stands in
    // request.result.
    ASSERT_EQ(RunExtraction(&request), 1);
    EXPECT_EQ(request.result, EXTRACT_ERROR);
    EXPECT_TRUE(HostOs.boxes.empty());  // the text went to the caller instead
    EXPECT_EQ(g_errors, std::vector<std::string>{
                            "Can't extract C:\\OUT\\b.txt: compression method 6 (Imploded) is not supported"});
    char expected[64];
    snprintf(expected, sizeof expected, "C:\\OUT\\a.txt %08x", ZlibCrc("alpha"));
    // The entry that failed must not be reported as written, while the one before it keeps its
    // report.
    EXPECT_EQ(g_written, std::vector<std::string>{expected});
    ResetExtractEngine();
}

// Each output path reaches the caller before its file exists; a refusal
// ends the job as a file that cannot be created, and nothing more is written.
std::vector<std::string> g_announced;
// Returns 0 to refuse and nonzero to let the engine create the file. A path that already exists is
// marked, which shows whether the call came before or after the creation.
int RefuseB(const char* path) {
    g_announced.push_back(std::string(path) + (HostFileExists(path) ? " (exists)" : ""));
    return std::string(path) != "C:\\OUT\\b.txt";
}

TEST(EngineHooks, EachOutputIsAnnouncedBeforeItIsCreated) {
    FreshEngineRoot("EngineHooks_Announced");
    g_errors.clear();
    g_announced.clear();
    HostWriteFile("C:\\IN\\hooks.zip",
                  BuildZip({Stored("a.txt", "alpha"), Deflated("b.txt", "beta"), Stored("c.txt", "gamma")}));
    HostMakeDir("C:\\OUT");
    // Makes the refused output a file that is already there, so the test can see whether it was
    // cut or replaced in spite of the refusal.
    HostWriteFile("C:\\OUT\\b.txt", "old beta");
    ExtractRequest request{};
    request.archivePath = "C:\\IN\\hooks.zip";
    request.destDir = "C:\\OUT";
    request.reportBadCrc = 1;
    request.ownerWindow = EngineOwnerWindow();
    request.errorSink = RecordError;
    request.fileCreating = RefuseB;
    ASSERT_EQ(RunExtraction(&request), 1);
    EXPECT_EQ(request.result, EXTRACT_ERROR);
    // a.txt without the mark proves that it was announced before it was created; b.txt has it
    // because of the old file. c.txt is missing, since the job ends at the refusal.
    EXPECT_EQ(g_announced, (std::vector<std::string>{"C:\\OUT\\a.txt", "C:\\OUT\\b.txt (exists)"}));
    EXPECT_EQ(g_errors, std::vector<std::string>{"Can't create output file: C:\\OUT\\b.txt"});
    std::string bytes;
    ASSERT_TRUE(HostReadFile("C:\\OUT\\b.txt", &bytes));
    EXPECT_EQ(bytes, "old beta");  // refused: never created over
    // What was finished before the refusal stays: ending the job does not take back earlier files.
    EXPECT_TRUE(HostFileExists("C:\\OUT\\a.txt"));
    EXPECT_FALSE(HostFileExists("C:\\OUT\\c.txt"));
    ResetExtractEngine();
}

}  // namespace
