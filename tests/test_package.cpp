// The package program's run on the host platform: a fake PE image with a
// ZIP archive appended (and a certificate table after it), unpacked into a
// fresh folder under the temporary folder, stamped alike, the setup "run"
// with the command line the package composes, the folder removed. Then the
// same against cut, bit-flipped, oversized and hostile archives, and with
// every call of the platform made to fail in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/host/host_os.h"
#include "switches/switches.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/root.h"
#include "tests/support/zip_builder.h"
#include "messages/messages.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const char* const PACKAGE = "C:\\Downloads\\tovrin80.exe";
const char* const TEMP = "C:\\TEMP";

std::string Content(int i) {
    std::string text = "file " + std::to_string(i) + " of the package\r\n";
    for (int k = 0; k < 40 * (i + 1); ++k) text += char('a' + (k * 7 + i) % 26);
    return text;
}

std::vector<ZipTestEntry> NineFiles() {
    std::vector<ZipTestEntry> entries;
    for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
        // setup.tv travels stored, as tvpack writes it; the rest deflated.
        entries.push_back(i == 1 ? Stored(PACKAGE_FILES[i], Content(i)) : Deflated(PACKAGE_FILES[i], Content(i)));
        entries.back().dosTime = static_cast<uint16_t>(0x6000 + i);  // times that differ on purpose
    }
    return entries;
}

// Where the fixture's optional header starts.
constexpr size_t OPTIONAL_AT = DOS_HEADER_SIZE + PE_SIGNATURE_SIZE + FILE_HEADER_SIZE;

// The certificate table's entry in the fixture's optional header.
void PointCertificate(std::string& image, uint32_t offset, uint32_t size) {
    const size_t at = OPTIONAL_AT + DirectoryAt(PE_CERTIFICATES);
    for (int k = 0; k < 4; ++k) {
        image[at + k] = char(offset >> (8 * k));
        image[at + 4 + k] = char(size >> (8 * k));
    }
}

std::string Image() {
    PeFixture pe;
    pe.data = "program";
    return BuildPe(pe);
}

// The package file: image, archive, and a signature's table when asked.
std::string PackageBytes(const std::string& archive, bool signedToo = false) {
    std::string bytes = Image() + archive;
    if (signedToo) {
        bytes.resize((bytes.size() + 7) & ~size_t(7), '\0');
        const std::string certificate(1200, '\x30');
        PointCertificate(bytes, uint32_t(bytes.size()), uint32_t(certificate.size()));
        bytes += certificate;
    }
    return bytes;
}

struct PackageRun {
    int exitCode = -1;
    bool started = false;
    std::string commandLine;
    std::vector<std::string> unpacked;    // the folder's names while the setup ran
    bool contentsRight = false;           // each of the nine as packed
    bool timesAlike = false;              // all nine with setup.exe's time
    std::vector<HostMessageBox> boxes;
};

class Package : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        root = FreshRoot("Package");
        HostReset(root);
        ResetExtractEngine();
        ResetMessageText();
        HostOs.modulePath = PACKAGE;
        HostMakeDir("C:\\Downloads");
        HostMakeDir(TEMP);
        Write(PackageBytes(BuildZip(NineFiles())));
    }
    void TearDown() override {
        ResetExtractEngine();
        EXPECT_EQ(HostOs.openFiles, 0);
        EXPECT_EQ(HostOs.liveBlocks, 0);
        RemoveRoot("Package");
    }

    void Write(const std::string& bytes) { HostWriteFile(PACKAGE, bytes); }

    std::vector<std::string> TempNames() {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(HostPosixPath(TEMP)))
            names.push_back(item.path().filename().string());
        return names;
    }

    PackageRun Run(const char* commandLine = "") {
        PackageRun run;
        HostOs.onRun = [&](const HostOsState::Run& child) {
            run.started = true;
            run.commandLine = child.commandLine;
            std::string folder = child.program.substr(0, child.program.rfind('\\'));
            for (const auto& item : std::filesystem::directory_iterator(HostPosixPath(folder.c_str())))
                run.unpacked.push_back(item.path().filename().string());
            run.contentsRight = run.timesAlike = true;
            FileTime setupTime = HostGetFileTime(child.program.c_str());
            for (int i = 0; i < PACKAGE_FILE_COUNT; ++i) {
                std::string path = folder + "\\" + PACKAGE_FILES[i], bytes;
                run.contentsRight = run.contentsRight && HostReadFile(path.c_str(), &bytes) && bytes == Content(i);
                run.timesAlike = run.timesAlike && HostGetFileTime(path.c_str()) == setupTime;
            }
        };
        run.exitCode = RunPackage(1, commandLine);
        run.boxes = HostOs.boxes;
        HostOs.boxes.clear();
        HostOs.onRun = nullptr;
        return run;
    }

    // What every refused run must show: nothing started, nothing left.
    void ExpectRefused(const PackageRun& run, int code) {
        EXPECT_EQ(run.exitCode, code);
        EXPECT_FALSE(run.started);
        EXPECT_TRUE(TempNames().empty()) << "the package's folder stays behind";
    }
};

TEST_F(Package, UnpacksTheNineFilesStampsThemAlikeRunsTheSetupAndCleansUp) {
    HostOs.runExitCodes = {13};
    PackageRun run = Run("/S /LOG=C:\\logs\\setup.log /D=C:\\Program Files\\Tovrin");
    EXPECT_EQ(run.exitCode, 13) << "the setup's exit code is the package's";
    ASSERT_TRUE(run.started);
    std::vector<std::string> expected(PACKAGE_FILES, PACKAGE_FILES + PACKAGE_FILE_COUNT);
    expected.push_back("~package.lck");  // the run's lock file
    std::sort(expected.begin(), expected.end());
    std::sort(run.unpacked.begin(), run.unpacked.end());
    EXPECT_EQ(run.unpacked, expected);
    EXPECT_TRUE(run.contentsRight);
    EXPECT_TRUE(run.timesAlike) << "every file gets setup.exe's time, to the tick";
    ASSERT_EQ(HostOs.runs.size(), 1u);
    const std::string program = HostOs.runs[0].program;
    EXPECT_EQ(program.rfind("C:\\TEMP\\TovrinSetup-", 0), 0u) << program;
    EXPECT_EQ(program.size(), std::string("C:\\TEMP\\TovrinSetup-0123456789abcdef\\setup.exe").size());
    EXPECT_EQ(run.commandLine, "\"" + program +
                                   "\" /S /LOG=C:\\logs\\setup.log -argv0 C:\\Downloads\\tovrin80.exe"
                                   " /D=C:\\Program Files\\Tovrin");
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(TempNames().empty()) << "the folder is removed with everything in it";
}

TEST_F(Package, TheFilesCannotBeReplacedWhileTheSetupRuns) {
    bool refused = false, readable = false;
    HostOs.onRun = [&](const HostOsState::Run& child) {
        FileHandle reader = SysOpen(child.program.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
        readable = reader != FILE_ERROR;
        if (readable) SysClose(reader);
        std::string payload = child.program.substr(0, child.program.rfind('\\')) + "\\setup.tv";
        refused = SysCreate(payload.c_str()) == FILE_ERROR && SysOpen(payload.c_str(), OF_WRITE) == FILE_ERROR &&
                  !SysDeleteFile(child.program.c_str());
    };
    EXPECT_EQ(RunPackage(1, "/S"), 0);
    EXPECT_TRUE(readable) << "the setup can read its files";
    EXPECT_TRUE(refused) << "nobody can write or delete them meanwhile";
    EXPECT_TRUE(TempNames().empty());
}

// The folder admits only the administrators and the system (and the user
// when the package does not run as an administrator); where the system has
// no file security it is a plain folder, and the run is the same.
TEST_F(Package, TheFolderIsPrivateWhereTheSystemHasFileSecurity) {
    struct Case {
        const char* what;
        bool fileSecurity, administrator;
    };
    const Case cases[] = {
        {"elevated", true, true},
        {"not an administrator", true, false},
        {"Windows 95 family", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostOs.fileSecurity = c.fileSecurity;
        HostOs.administrator = c.administrator;
        bool seen = false;
        HostOsState::Run child;
        HostOs.onRun = [&](const HostOsState::Run& started) {
            child = started;
            const std::string folder = started.program.substr(0, started.program.rfind('\\'));
            const HostFolderSecurity* security = HostFolderSecurityOf(folder.c_str());
            if (!c.fileSecurity) {
                seen = security == nullptr || !security->madePrivate;
            } else {
                seen = security && security->madePrivate && security->userAdmitted == !c.administrator;
            }
        };
        EXPECT_EQ(RunPackage(1, "/S"), 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(TempNames().empty());
    }
}

// From the moment each of the nine exists, another program can neither
// rewrite, replace, rename nor remove it, nor put a file of its name there
// first: the files are created exclusively and held, never reopened by name.
TEST_F(Package, NoFileCanBeSwappedAtAnyMomentOfTheRun) {
    HostOs.randomScript = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::string folder = "C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa";
    bool attacking = false;
    std::vector<std::string> swapped;
    long attempts = 0;
    // "Another program" tries at every call the run makes until the setup
    // has ended (then the package removes the files itself).
    HostOs.onCall = [&](HostOp) {
        if (attacking || !HostOs.runs.empty() || !HostFileExists(folder.c_str())) return;
        attacking = true;
        for (const char* name : PACKAGE_FILES) {
            const std::string path = folder + "\\" + name;
            if (!HostFileExists(path.c_str())) continue;
            ++attempts;
            FileHandle writer = SysOpen(path.c_str(), OF_WRITE);
            if (writer != FILE_ERROR) SysClose(writer);
            FileHandle creator = SysCreate(path.c_str());
            if (creator != FILE_ERROR) SysClose(creator);
            if (writer != FILE_ERROR || creator != FILE_ERROR || SysDeleteFile(path.c_str()) ||
                SysMoveFile(path.c_str(), (path + ".old").c_str()))
                swapped.push_back(name);
        }
        attacking = false;
    };
    PackageRun run = Run("/S");
    HostOs.onCall = nullptr;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.contentsRight && run.timesAlike);
    EXPECT_GT(attempts, 9 * 10) << "the attacker had its chances";
    EXPECT_TRUE(swapped.empty()) << swapped.front();
    EXPECT_EQ(HostOs.exclusiveCreates, PACKAGE_FILE_COUNT + 1) << "the nine and the lock file, each created new";
}

TEST_F(Package, AFilePlantedBeforeItsCreationIsNeverRun) {
    HostOs.randomScript = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const std::string setup = "C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa\\setup.exe";
    bool planted = false;
    HostOs.onCall = [&](HostOp op) {
        if (planted || op != HOST_OP_CREATE || !HostFileExists("C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa\\~package.lck"))
            return;
        planted = true;
        HostWriteFile(setup.c_str(), "planted");
    };
    PackageRun run = Run();
    HostOs.onCall = nullptr;
    EXPECT_TRUE(planted);
    ExpectRefused(run, PACKAGE_EXIT_TEMP_FOLDER);
}

// What a run ended from outside leaves (its folder, lock file and files, a
// subfolder planted in it) is removed by the next run; a folder whose lock a
// live run holds, and every folder this program did not make, stay.
TEST_F(Package, TheFoldersOfRunsEndedFromOutsideAreRemovedByTheNextRun) {
    auto makeRunFolder = [](const std::string& folder, bool withLock) {
        HostMakeDir(folder.c_str());
        for (const char* name : PACKAGE_FILES) HostWriteFile((folder + "\\" + name).c_str(), "left behind");
        if (withLock) HostWriteFile((folder + "\\~package.lck").c_str(), "");
    };
    const std::string killed = "C:\\TEMP\\TovrinSetup-0123456789abcdef";
    makeRunFolder(killed, true);
    HostMakeDir((killed + "\\sub\\deeper").c_str());
    HostWriteFile((killed + "\\sub\\deeper\\x.txt").c_str(), "planted");
    // A link in it to a folder elsewhere is removed, what it points to stays.
    HostMakeDir("C:\\Keep");
    HostWriteFile("C:\\Keep\\precious.txt", "keep me");
    std::filesystem::create_directory_symlink(HostPosixPath("C:\\Keep"), HostPosixPath(killed.c_str()) + "/link");

    const std::string live = "C:\\TEMP\\TovrinSetup-1111111111111111";
    makeRunFolder(live, true);
    HostHoldFile((live + "\\~package.lck").c_str(), true);  // its run goes on
    const std::string noLock = "C:\\TEMP\\TovrinSetup-2222222222222222";
    makeRunFolder(noLock, false);
    const std::string foreign = "C:\\TEMP\\TovrinSetup-3333333333333333";
    makeRunFolder(foreign, true);
    HostFolderSecurity someoneElses;
    someoneElses.owner = HOST_OWNER_OTHER_USER;
    HostSetFolderSecurity(foreign.c_str(), someoneElses);
    const std::string open = "C:\\TEMP\\TovrinSetup-4444444444444444";
    makeRunFolder(open, true);
    HostFolderSecurity widened;
    widened.openToOthers = true;
    HostSetFolderSecurity(open.c_str(), widened);
    const std::string otherName = "C:\\TEMP\\TovrinSetup-12345";
    makeRunFolder(otherName, true);
    // A link named like a run's folder is never followed.
    HostMakeDir("C:\\Elsewhere");
    HostWriteFile("C:\\Elsewhere\\~package.lck", "");
    HostWriteFile("C:\\Elsewhere\\precious.txt", "keep me");
    std::filesystem::create_directory_symlink(HostPosixPath("C:\\Elsewhere"),
                                              HostPosixPath(TEMP) + "/TovrinSetup-5555555555555555");

    PackageRun run = Run("/S");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(HostFileExists(killed.c_str())) << "the killed run's folder, subfolders included";
    EXPECT_TRUE(HostFileExists("C:\\Keep\\precious.txt"));
    for (const std::string& stays : {live, noLock, foreign, open, otherName})
        EXPECT_TRUE(HostFileExists((stays + "\\setup.exe").c_str())) << stays;
    EXPECT_TRUE(HostFileExists("C:\\Elsewhere\\~package.lck"));
    EXPECT_TRUE(HostFileExists("C:\\Elsewhere\\precious.txt"));
    HostHoldFile((live + "\\~package.lck").c_str(), false);

    // Once the live run has ended (its lock no longer held), the next run removes its folder too.
    run = Run("/S");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(HostFileExists(live.c_str()));
}

TEST_F(Package, HandsItsSwitchesOnBeforeTheArgv0AndTheFolderLast) {
    struct Case {
        const char* given;
        const char* handedOn;  // after the setup's quoted path
    };
    const Case cases[] = {
        {"", "-argv0 C:\\Downloads\\tovrin80.exe"},
        {"/S", "/S -argv0 C:\\Downloads\\tovrin80.exe"},
        {"   /s   ", "/s -argv0 C:\\Downloads\\tovrin80.exe"},
        {"/D=D:\\Apps\\Tovrin", "-argv0 C:\\Downloads\\tovrin80.exe /D=D:\\Apps\\Tovrin"},
        {"/S /d=C:\\a b /D=c", "/S -argv0 C:\\Downloads\\tovrin80.exe /d=C:\\a b /D=c"},
        // A quoted log name may hold " /D=": it is not the folder switch.
        {"/LOG=\"C:\\x /D=y.log\" /D=C:\\z", "/LOG=\"C:\\x /D=y.log\" -argv0 C:\\Downloads\\tovrin80.exe /D=C:\\z"},
        // Quoted whole, as Wine and launchers quote a word with blanks.
        {"/S \"/D=C:\\Apps\\Tovrin Silent\"  ", "/S -argv0 C:\\Downloads\\tovrin80.exe \"/D=C:\\Apps\\Tovrin Silent\""},
        // A user's own -argv0 is dropped: the setup gets the package's path once.
        {"-argv0 X", "-argv0 C:\\Downloads\\tovrin80.exe"},
        {"/S -argv0 C:\\elsewhere.exe /D=C:\\y", "/S -argv0 C:\\Downloads\\tovrin80.exe /D=C:\\y"},
        // What the setup reads as no switch at all, it ignores; so does the package.
        {"/X /S /D=C:\\y", "-argv0 C:\\Downloads\\tovrin80.exe"},
        // What the setup cannot read, or /?, it gets as given: it refuses or answers it itself.
        {"/S /BOGUS /D=C:\\y", "/S /BOGUS /D=C:\\y"},
        {"/S /D=   ", "/S /D=   "},
        {"/? /S", "/? /S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        PackageRun run = Run(c.given);
        ASSERT_TRUE(run.started);
        const std::string program = HostOs.runs.back().program;
        ASSERT_EQ(run.commandLine, "\"" + program + "\" " + c.handedOn);
        // The setup reads from it what it would read from the line given, and the package's path.
        char givenLog[SWITCH_VALUE_CAPACITY] = "", givenFolder[SWITCH_VALUE_CAPACITY] = "";
        char handedLog[SWITCH_VALUE_CAPACITY] = "", handedFolder[SWITCH_VALUE_CAPACITY] = "";
        SwitchLine given{}, handed{};
        given.logPath = givenLog;
        given.folder = givenFolder;
        handed.logPath = handedLog;
        handed.folder = handedFolder;
        const bool readable = ReadSwitchLine(c.given, &given);
        EXPECT_EQ(ReadSwitchLine(run.commandLine.c_str() + program.size() + 3, &handed), readable);
        EXPECT_EQ(handed.silent, given.silent);
        EXPECT_EQ(handed.help, given.help);
        EXPECT_STREQ(handedLog, givenLog);
        EXPECT_STREQ(handedFolder, givenFolder);
        if (readable && !given.help) EXPECT_STREQ(handed.rest, "-argv0 C:\\Downloads\\tovrin80.exe");
    }
}

TEST_F(Package, ASignatureAfterTheArchiveDoesNotDisturbIt) {
    Write(PackageBytes(BuildZip(NineFiles()), true));
    PackageRun run = Run("/S");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.started && run.contentsRight && run.timesAlike);
}

TEST_F(Package, FindsTheArchiveWhereTheImageEnds) {
    const std::string archive = BuildZip(NineFiles());
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
    };
    std::string image = Image();
    std::string signedPackage = PackageBytes(archive, true);
    std::string certificateInside = image + archive;
    PointCertificate(certificateInside, uint32_t(image.size() - 16), 32);  // overlaps the image
    std::string certificatePastEnd = image + archive;
    PointCertificate(certificatePastEnd, uint32_t(image.size() + 100), uint32_t(archive.size()));
    std::string wide = image + archive;
    wide[OPTIONAL_AT + OPTIONAL_MAGIC] = 0x0B;
    wide[OPTIONAL_AT + OPTIONAL_MAGIC + 1] = 0x02;  // PE32+
    const Case cases[] = {
        {"plain", image + archive, true},
        {"signed", signedPackage, true},
        {"nothing appended", image, false},
        {"too little appended", image + archive.substr(0, 21), false},
        {"no archive appended", image + std::string(400, 'x'), false},
        {"no MZ", "ZM" + (image + archive).substr(2), false},
        {"a 64-bit image", wide, false},
        {"certificate table inside the image", certificateInside, false},
        {"certificate table past the end", certificatePastEnd, false},
        {"a few bytes", "MZ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWriteFile("C:\\x.exe", c.bytes);
        FileHandle file = SysOpen("C:\\x.exe", OF_READ);
        ASSERT_NE(file, FILE_ERROR);
        AppendedArchive found{};
        EXPECT_EQ(FindAppendedArchive(file, &found), c.found);
        SysClose(file);
        if (c.found) {
            EXPECT_EQ(found.start, image.size());
            EXPECT_EQ(found.end, image.size() + archive.size() + (c.bytes.size() > image.size() + archive.size()
                                                                        ? (8 - (image.size() + archive.size()) % 8) % 8
                                                                        : 0));
        }
    }
}

// The real package program holds the bytes PK 3 4 in its image: the engine
// must start where the archive does, not at the file's first byte, where
// its walk would take the image's bytes for an entry.
TEST_F(Package, TheArchiveIsReadFromItsStartNotFromTheImagesSignatureBytes) {
    PeFixture pe;
    pe.data = "program " + std::string("PK\3\4", 4) + std::string(60, '\x7f') + " more program";
    const std::string image = BuildPe(pe);
    Write(image + BuildZip(NineFiles()));
    PackageRun run = Run("/S");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.started && run.contentsRight && run.timesAlike);

    // The same file read from byte 0 fails: the image's bytes are no entry.
    ExtractRequest request = {};
    request.reportBadCrc = 1;
    request.archivePath = PACKAGE;
    request.usePassword = 1;
    request.password = "";
    request.errorSink = [](void*, unsigned, const char*) {};
    request.startOffset = 0;
    RunExtraction(&request);
    EXPECT_NE(request.result, EXTRACT_OK) << "the fixture no longer shows what a missing start would do";
    request.result = 0;
    request.startOffset = uint32_t(image.size());
    RunExtraction(&request);
    EXPECT_EQ(request.result, EXTRACT_OK);
}

TEST_F(Package, ADamagedPackageIsRefusedWithItsNameAndNothingStarted) {
    const std::string archive = BuildZip(NineFiles());
    std::vector<ZipTestEntry> eight = NineFiles();
    eight.erase(eight.begin() + 4);
    std::vector<ZipTestEntry> encrypted = NineFiles();
    encrypted[0].encrypt = true;
    encrypted[0].password = "pw";
    std::vector<ZipTestEntry> twice = NineFiles();
    twice.push_back(Deflated("setup.tv", std::string(8u << 20, '\0')));
    std::vector<ZipTestEntry> badCrc = NineFiles();
    badCrc[2].crc = 0x12345678;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"no archive", Image()},
        {"cut in the middle", PackageBytes(archive.substr(0, archive.size() / 2))},
        {"cut before the end record", PackageBytes(archive.substr(0, archive.size() - 10))},
        {"a file missing", PackageBytes(BuildZip(eight))},
        {"an encrypted entry", PackageBytes(BuildZip(encrypted))},
        {"a wrong CRC", PackageBytes(BuildZip(badCrc))},
        // The files are created exclusively: a second one of a name is damage, not a replacement.
        {"a file twice", PackageBytes(BuildZip(twice))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.bytes);
        PackageRun run = Run();
        ExpectRefused(run, PACKAGE_EXIT_DAMAGED);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_NE(run.boxes[0].text.find("The package C:\\Downloads\\tovrin80.exe is damaged"), std::string::npos)
            << run.boxes[0].text;
        EXPECT_EQ(run.boxes[0].title, "Tovrin Setup");
        // Under /S the same refusal shows nothing.
        run = Run("/S /D=C:\\x");
        ExpectRefused(run, PACKAGE_EXIT_DAMAGED);
        EXPECT_TRUE(run.boxes.empty());
    }
}

TEST_F(Package, EveryBitFlippedEitherInstallsTheNineFilesOrIsRefused) {
    const std::string archive = BuildZip(NineFiles());
    const std::string image = Image();
    for (size_t at = 0; at < archive.size(); at += 3) {
        SCOPED_TRACE("flipped byte " + std::to_string(at));
        std::string bytes = image + archive;
        bytes[image.size() + at] = char(bytes[image.size() + at] ^ (1 << (at % 8)));
        Write(bytes);
        PackageRun run = Run("/S");
        if (run.started) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.contentsRight) << "a flip that reached the data must be caught";
            EXPECT_TRUE(run.timesAlike);
        } else {
            EXPECT_EQ(run.exitCode, PACKAGE_EXIT_DAMAGED);
        }
        EXPECT_TRUE(TempNames().empty());
    }
}

TEST_F(Package, AHostileArchiveNamesNoTenthFileAndWritesNothingOutsideItsFolder) {
    std::vector<ZipTestEntry> entries = NineFiles();
    entries.insert(entries.begin(), Deflated("version.dll", "planted library"));
    entries.push_back(Stored("..\\..\\Windows\\evil.txt", "escape"));
    entries.push_back(Stored("../../evil2.txt", "escape"));
    entries.push_back(Stored("sub/setup.exe", "a setup.exe in a folder"));
    entries.push_back(Stored("C:\\absolute.txt", "absolute"));
    Write(PackageBytes(BuildZip(entries)));
    PackageRun run = Run("/S");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.unpacked.size(), size_t(PACKAGE_FILE_COUNT + 1)) << "only the nine names and the lock file";
    EXPECT_TRUE(run.contentsRight);
    EXPECT_FALSE(HostFileExists("C:\\Windows\\evil.txt"));
    EXPECT_FALSE(HostFileExists("C:\\evil2.txt"));
    EXPECT_FALSE(HostFileExists("C:\\absolute.txt"));
    EXPECT_FALSE(HostFileExists("C:\\TEMP\\evil2.txt"));
    EXPECT_TRUE(TempNames().empty());
}

TEST_F(Package, AnOversizedEntryDoesNotExhaustMemory) {
    std::vector<ZipTestEntry> entries = NineFiles();
    // 64 MiB of zeros deflate to some 64 KiB: the engine's fixed buffers hold
    // the whole expansion; nothing grows with it.
    entries.push_back(Deflated("bomb.bin", std::string(64u << 20, '\0')));
    Write(PackageBytes(BuildZip(entries)));
    HostOs.peakBytes = HostOs.liveBytes;
    PackageRun run = Run("/S");
    EXPECT_TRUE(run.started && run.contentsRight);
    EXPECT_LT(HostOs.peakBytes, size_t(160 * 1024)) << "the unpacking holds a fixed amount of memory";
    EXPECT_TRUE(TempNames().empty());
}

TEST_F(Package, TheFolderIsAlwaysNewAndItsOwn) {
    // The first name the generator gives exists already, with a file in it:
    // the package takes the next name and leaves that folder alone.
    HostOs.randomScript = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    HostMakeDir("C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa");
    HostWriteFile("C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa\\setup.exe", "planted");
    PackageRun run = Run("/S");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(HostOs.runs[0].program.find("aaaaaaaaaaaaaaaa"), std::string::npos);
    std::string planted;
    EXPECT_TRUE(HostReadFile("C:\\TEMP\\TovrinSetup-aaaaaaaaaaaaaaaa\\setup.exe", &planted));
    EXPECT_EQ(planted, "planted");
}

TEST_F(Package, ATemporaryFolderThatCannotBeHadOrWrittenIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no temporary folder", [] { HostOs.tempFolder.clear(); }},
        {"folder cannot be created", [] { HostFailCall(HOST_OP_MKDIR_PRIVATE, 1, true); }},
        {"folder cannot be held", [] { HostFailCall(HOST_OP_OPEN, 2, true); }},  // after the package itself
        {"no random bytes", [] { HostFailCall(HOST_OP_RANDOM, 1, true); }},
        {"disk full", [] { HostFailCall(HOST_OP_WRITE, 3, true); }},
        {"files cannot be created", [] { HostFailCall(HOST_OP_CREATE, 2, true); }},
        {"times cannot be set", [] { HostFailCall(HOST_OP_SETTIME, 1, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (HostFault& f : HostOs.faults) f = HostFault{};
        HostOs.tempFolder = "C:\\TEMP\\";
        c.arrange();
        PackageRun run = Run();
        ExpectRefused(run, PACKAGE_EXIT_TEMP_FOLDER);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_NE(run.boxes[0].text.find("Setup cannot unpack its files into the temporary folder"),
                  std::string::npos)
            << run.boxes[0].text;
    }
}

TEST_F(Package, ASetupThatCannotBeStartedIsNamedWithTheSystemsError) {
    HostFailCall(HOST_OP_RUN, 1);
    HostOs.runError = 740;
    PackageRun run = Run();
    EXPECT_EQ(run.exitCode, PACKAGE_EXIT_NOT_STARTED);
    EXPECT_TRUE(TempNames().empty());
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_NE(run.boxes[0].text.find("\\setup.exe (system error 740)"), std::string::npos) << run.boxes[0].text;
}

TEST_F(Package, ATooLongCommandLineIsRefused) {
    std::string line = "/S /LOG=" + std::string(40000, 'x');
    PackageRun run = Run(line.c_str());
    ExpectRefused(run, PACKAGE_EXIT_COMMAND_LINE);
    EXPECT_TRUE(run.boxes.empty()) << "/S: no box";
}

// Every call of the platform fails in turn, once and from then on: each run
// either hands the nine files to the setup exactly, or is refused with one
// of the package's codes with nothing started; the folder never stays and no
// handle or block is held.
TEST_F(Package, EveryCallFailsInTurn) {
    const HostOp ops[] = {HOST_OP_OPEN,    HOST_OP_CREATE,        HOST_OP_READ,   HOST_OP_WRITE,
                          HOST_OP_SEEK,    HOST_OP_ALLOC,         HOST_OP_SETTIME, HOST_OP_MKDIR_PRIVATE,
                          HOST_OP_RANDOM,  HOST_OP_RUN};
    for (HostOp op : ops) {
        for (bool sticky : {false, true}) {
            long nth = 1;
            for (;; ++nth) {
                SCOPED_TRACE("op " + std::to_string(op) + (sticky ? " from" : " at") + " call " + std::to_string(nth));
                for (HostFault& f : HostOs.faults) f = HostFault{};
                ResetExtractEngine();
                HostFailCall(op, nth, sticky);
                PackageRun run = Run("/S");
                const bool faulted = HostOs.faults[op].failures > 0;
                ResetExtractEngine();  // releases the password copy, which stays in force between jobs
                EXPECT_TRUE(TempNames().empty());
                EXPECT_EQ(HostOs.openFiles, 0);
                EXPECT_EQ(HostOs.liveBlocks, 0);
                if (run.started) {
                    EXPECT_EQ(run.exitCode, 0);
                    EXPECT_TRUE(run.contentsRight && run.timesAlike);
                } else {
                    EXPECT_TRUE(run.exitCode == PACKAGE_EXIT_DAMAGED || run.exitCode == PACKAGE_EXIT_TEMP_FOLDER ||
                                run.exitCode == PACKAGE_EXIT_NOT_STARTED)
                        << run.exitCode;
                    EXPECT_TRUE(faulted);
                }
                if (!faulted) break;
                ASSERT_LT(nth, 5000);
            }
            EXPECT_GT(nth, 1) << "op " << op << ": the run makes this call";
        }
    }
}

}  // namespace
