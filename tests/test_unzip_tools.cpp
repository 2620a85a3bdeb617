// The engine on archives made by other tools (Info-ZIP zip, Python's
// zipfile, libzip; see tests/unzip_fixtures/make_fixtures.py), and the
// tvunzip command-line verifier run as a program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "tests/support/engine_test.h"
#include "tests/support/data.h"
#include "tests/support/engine.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_oracle.h"
#include "unzip/extract.h"
#include "unzip/job.h"

namespace {

const std::string FIXTURES = std::string(TV_SOURCE_DIR) + "/tests/unzip_fixtures/";
const std::string FIXTURE_PASSWORD = "Tovrin test \xE9\xFC 42";  // two bytes above 127

// The generator's recipe for an entry's content (make_fixtures.py).
std::string FixtureContent(const std::string& baseName, size_t size) {
    std::string out;
    uint32_t state = 0;
    for (unsigned char c : baseName) state += c;
    const bool text = baseName.size() > 4 && baseName.compare(baseName.size() - 4, 4, ".txt") == 0;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        if (text)
            out += "line " + std::to_string(state % 1000) + " of " + baseName + "\n";
        else
            out += char((state >> 16) & 0xFF);
    }
    out.resize(size);
    return out;
}

struct FixtureFile {
    const char* baseName;
    size_t size;
};
const FixtureFile FILES[] = {{"readme.txt", 5000}, {"guide.txt", 70000}, {"data.bin", 40000},
                             {"empty.txt", 0},     {"exact.bin", 28672}, {"window.txt", 32768}};

std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ToolArchives : public EngineTest {
protected:
    static EngineRun Run(const char* fixture, const char* password = nullptr, uint32_t offset = 0,
                         bool testMode = false) {
        HostWriteFile("C:\\SRC\\f.zip", ReadWhole(FIXTURES + fixture));
        // Each extraction into an empty folder: files of an earlier run must
        // not stand in for entries that this one passed over.
        if (!testMode) {
            std::filesystem::remove_all(HostPosixPath("D:\\DEST"));
            HostMakeDir("D:\\DEST");
        }
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = "C:\\SRC\\f.zip";
        r.destDir = testMode ? nullptr : "D:\\DEST";
        r.ownerWindow = EngineOwnerWindow();
        r.startOffset = offset;
        r.usePassword = password ? 1 : 0;
        r.password = password;
        return RunEngine(&r);
    }
    static void ExpectAllFiles() {
        for (const FixtureFile& f : FILES) {
            std::string got;
            ASSERT_TRUE(HostReadFile((std::string("D:\\DEST\\") + f.baseName).c_str(), &got)) << f.baseName;
            EXPECT_TRUE(got == FixtureContent(f.baseName, f.size)) << f.baseName;
        }
    }
};

TEST_F(ToolArchives, ArchivesOfOtherToolsExtract) {
    for (const char* fixture : {"infozip.zip", "python.zip", "libzip.zip", "prefixed.zip"}) {
        SCOPED_TRACE(fixture);
        EngineRun run = Run(fixture);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
        EXPECT_EQ(run.names.size(), 6u);  // folders are passed over
        ExpectAllFiles();
        EXPECT_EQ(Run(fixture, nullptr, 0, true).result, EXTRACT_OK);
    }
    // The self-extractor's prefix can also be stepped over by offset.
    EXPECT_EQ(Run("prefixed.zip", nullptr, 3002).result, EXTRACT_OK);
}

TEST_F(ToolArchives, EncryptedArchivesOfOtherTools) {
    for (const char* fixture : {"infozip_crypt.zip", "libzip_crypt.zip"}) {
        SCOPED_TRACE(fixture);
        EngineRun run = Run(fixture, FIXTURE_PASSWORD.c_str());
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty());
        ExpectAllFiles();
        ResetExtractEngine();
        run = Run(fixture, "Tovrin test 42");
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{"INCORRECT PASSWORD"}));
    }
}

TEST_F(ToolArchives, StreamedArchivesAreReadOrRefusedNeverInstalledEmpty) {
    // Written to a pipe, these carry sizes and CRCs only in descriptors after
    // the data. Deflated entries end where their stream ends, and Info-ZIP's
    // empty stored one where its descriptor follows at once: every entry is
    // read and checked against its descriptor.
    EngineRun run = Run("infozip_stream.zip");
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
    ExpectAllFiles();
    EXPECT_EQ(Run("infozip_stream.zip", nullptr, 0, true).result, EXTRACT_OK);
    // Python's stored entries of unknown size end at the descriptor that
    // states the CRC and size of the bytes in front of it.
    for (bool testMode : {true, false}) {
        SCOPED_TRACE(testMode);
        SysDeleteFile("D:\\DEST\\guide.txt");
        run = Run("python_stream.zip", nullptr, 0, testMode);
        EXPECT_EQ(run.result, EXTRACT_OK);
        EXPECT_TRUE(run.boxes.empty()) << (run.boxes.empty() ? "" : run.boxes[0]);
        if (!testMode) ExpectAllFiles();
    }
}

// ---- tvunzip as a program -----------------------------------------------------------

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun RunTool(const std::string& arguments, const std::string& dir) {
    const std::string tool = std::string(TV_BINARY_DIR) + "/bin/tvunzip";
    const std::string outFile = dir + "/stdout.txt", errFile = dir + "/stderr.txt";
    // A run that hangs fails (status 124) instead of stopping the tests.
    const std::string command =
        "cd '" + dir + "' && timeout 60 '" + tool + "' " + arguments + " >'" + outFile + "' 2>'" + errFile + "'";
    ToolRun run;
    const int raw = system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadWhole(outFile);
    run.err = ReadWhole(errFile);
    return run;
}

// TMPDIR set to `path` for as long as it lives: where tvunzip makes its
// private folders.
struct TemporaryFolder {
    explicit TemporaryFolder(const std::string& path) { setenv("TMPDIR", path.c_str(), 1); }
    ~TemporaryFolder() { unsetenv("TMPDIR"); }
};

class TvUnzip : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = std::string(TV_BINARY_DIR) + "/host_root/TvUnzip_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/out");
        ASSERT_TRUE(std::filesystem::exists(std::string(TV_BINARY_DIR) + "/bin/tvunzip"));
    }
};

// Writes `bytes` as `name` in the test's folder.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

ZipTestEntry Entry(const std::string& name, const std::string& data, int method = 8) {
    ZipTestEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

// Three entries, the middle one as the case makes it.
std::string ThreeEntries(const ZipTestEntry& middle) {
    return BuildZip({Entry("a.txt", TextLike(3000, 1)), middle, Entry("docs/c.txt", TextLike(20000, 3))});
}

TEST_F(TvUnzip, TestsAndExtracts) {
    ToolRun run = RunTool("-t '" + FIXTURES + "infozip.zip'", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");  // no bar: standard error is not a terminal
    run = RunTool("-d out '" + FIXTURES + "python.zip'", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const FixtureFile& f : FILES)
        EXPECT_TRUE(ReadWhole(dir + "/out/" + f.baseName) == FixtureContent(f.baseName, f.size)) << f.baseName;
    EXPECT_NE(run.out.find("  extracting: out/guide.txt\n"), std::string::npos) << run.out;
    // A missing output folder is made, with the folders above it.
    run = RunTool("-d new/deeper '" + FIXTURES + "python.zip' docs/guide.txt", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadWhole(dir + "/new/deeper/guide.txt") == FixtureContent("guide.txt", 70000));
    WriteFile(dir + "/plain", "a file");
    run = RunTool("-d plain '" + FIXTURES + "python.zip'", dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tvunzip: plain is not a folder\n");
    // The current folder is the default.
    run = RunTool("'" + FIXTURES + "libzip.zip' docs/guide.txt", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/guide.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/readme.txt"));
}

TEST_F(TvUnzip, KeepPathsOffsetSkipEmptyAndPasswordFile) {
    std::filesystem::create_directories(dir + "/out/docs/deep");
    ToolRun run = RunTool("-k -e -d out -o 3002 '" + FIXTURES + "prefixed.zip' docs/deep/data.bin empty.txt", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadWhole(dir + "/out/docs/deep/data.bin") == FixtureContent("data.bin", 40000));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/empty.txt"));
    // Streamed entries have no size in front: -e passes none of them over,
    // and every one is the entry the directory lists.
    run = RunTool("-e -d streamed '" + FIXTURES + "python_stream.zip'", dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const FixtureFile& f : FILES)
        EXPECT_TRUE(ReadWhole(dir + "/streamed/" + f.baseName) == FixtureContent(f.baseName, f.size)) << f.baseName;

    WriteFile(dir + "/pw.txt", FIXTURE_PASSWORD + "\r\nsecond line\n");
    run = RunTool("-t -P pw.txt '" + FIXTURES + "libzip_crypt.zip'", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    run = RunTool("-t -q '" + FIXTURES + "libzip_crypt.zip'", dir);  // the built-in password does not fit
    EXPECT_EQ(run.status, 82);
    EXPECT_NE(run.out.find("    testing: readme.txt                               INCORRECT PASSWORD\n"),
              std::string::npos)
        << run.out;
}

TEST_F(TvUnzip, ErrorsGoToStandardErrorWithTheirStatus) {
    ToolRun run = RunTool("-t missing.zip", dir);
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.err, "tvunzip: cannot find missing.zip\n");

    // Bad CRCs are reported by default; -n lets them pass as the setup's own
    // request would.
    std::string zip = ReadWhole(FIXTURES + "infozip.zip");
    zip[zip.find("readme.txt") - 16] ^= 1;  // the local header's CRC of readme.txt
    std::ofstream(dir + "/bad.zip", std::ios::binary) << zip;
    run = RunTool("-d out bad.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("tvunzip: ZIP damaged: file out/readme.txt: Bad CRC ", 0), 0u) << run.err;
    EXPECT_EQ(RunTool("-t -n bad.zip", dir).status, 0);
}

// -t: a line per entry, the reason on the failing one, the run going on
// behind it, and a summary; -q keeps the failures and the summary.
TEST_F(TvUnzip, TestLinesAndSummary) {
    ZipTestEntry badCrc = Entry("b.bin", RandomBytes(5000, 2));
    badCrc.crc = 0x12345678;
    ZipTestEntry otherMethod = Entry("b.bin", RandomBytes(500, 2), 12);
    ZipTestEntry encrypted = Entry("b.bin", RandomBytes(500, 2));
    encrypted.encrypt = true;
    encrypted.password = "not the built-in one";
    ZipTestEntry shortEncrypted = encrypted;
    shortEncrypted.compressedSize = 5;
    struct Case {
        const char* what;
        ZipTestEntry middle;
        int status;
        std::string middleLine;
    };
    const Case cases[] = {
        {"fine", Entry("b.bin", RandomBytes(5000, 2)), 0, "OK"},
        {"bad CRC", badCrc, 2, "ZIP damaged: file b.bin: Bad CRC "},
        {"bzip2", otherMethod, 81, "Can't extract b.bin: compression method 12 (bzip2) is not supported"},
        {"wrong password", encrypted, 82, "INCORRECT PASSWORD"},
        // Blamed on itself, not on the entry before it as a bad disk.
        {"encrypted, shorter than its header", shortEncrypted, 2,
         "ZIP damaged: file b.bin: shorter than its encryption header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir + "/t.zip", ThreeEntries(c.middle));
        ToolRun run = RunTool("-t t.zip", dir);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        const std::string failed = c.status ? "1" : "0", ok = c.status ? "2" : "3";
        EXPECT_EQ(run.out.substr(0, run.out.find("    testing: b.bin")),
                  "Archive: t.zip\n    testing: a.txt                                    OK\n");
        EXPECT_NE(run.out.find("    testing: b.bin                                    " + c.middleLine),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("    testing: docs/c.txt                               OK\n"
                               "Tested t.zip: 3 entries, " +
                               ok + " OK, " + failed + " failed.\n"),
                  std::string::npos)
            << run.out;
        run = RunTool("-t -q t.zip", dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.find(" OK\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Tested t.zip: 3 entries"), std::string::npos);
        EXPECT_EQ(run.out.find("    testing: b.bin") != std::string::npos, c.status != 0) << run.out;
    }
}

// Bytes between entries are passed over without a word; an entry lost
// among them is the archive's damage, not the entry's: said on standard
// error, after the entries that were whole.
TEST_F(TvUnzip, DamageBetweenEntriesEndsNoEntry) {
    ZipLayout junk;
    junk.between = "this is no record";
    WriteFile(dir + "/j.zip", BuildZip({Entry("a.txt", TextLike(3000, 1)), Entry("b.txt", TextLike(900, 2))}, junk));
    ToolRun run = RunTool("-t j.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Archive: j.zip\n"
              "    testing: a.txt                                    OK\n"
              "    testing: b.txt                                    OK\n"
              "Tested j.zip: 2 entries, 2 OK, 0 failed.\n");
    ZipLayout lost = junk;
    lost.endRecordEntries = 3;
    WriteFile(dir + "/l.zip", BuildZip({Entry("a.txt", TextLike(3000, 1)), Entry("b.txt", TextLike(900, 2))}, lost));
    run = RunTool("-t l.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tvunzip: ZIP damaged: 2 files found, but the archive lists 3\n");
}

// -l and -v read the headers only; a streamed entry's sizes and CRC come
// from the central directory, a ZIP64 entry's from its extra field.
TEST_F(TvUnzip, ListsWithoutDecoding) {
    ZipTestEntry streamed = Entry("docs/streamed.txt", TextLike(7000, 2));
    streamed.descriptor = true;
    ZipTestEntry big = Entry("big.bin", RandomBytes(300, 3), 0);
    std::string zip64;
    for (uint16_t v : {1, 16}) zip64 += char(v & 0xFF), zip64 += char(v >> 8);
    for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 8; ++b) zip64 += char(b == 0 ? 300 & 0xFF : b == 1 ? 300 >> 8 : 0);
    big.extra = zip64;
    big.compressedSize = big.uncompressedSize = 0xFFFFFFFFu;
    ZipTestEntry secret = Entry("secret.txt", "top secret", 0);
    secret.encrypt = true;
    secret.password = "pw";
    secret.dosDate = (45 << 9) | (7 << 5) | 31;  // 2025-07-31
    secret.dosTime = (23 << 11) | (59 << 5);     // 23:59
    // Damage in the data changes nothing: nothing is decoded.
    ZipTestEntry damaged = Entry("damaged.bin", "x");
    damaged.rawData = "\xff\xff\xff";
    WriteFile(dir + "/l.zip", BuildZip({Entry("docs/", "", 0), streamed, big, secret, damaged}));
    const std::string crc = [&] {
        char text[16];
        snprintf(text, sizeof text, "%08x", ZlibCrc(TextLike(7000, 2)));
        return std::string(text);
    }();
    const std::string packed = std::to_string(RawDeflate(TextLike(7000, 2)).size());

    ToolRun run = RunTool("-l l.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string heading =
        "Archive: l.zip\n"
        "      Size      Packed  Method     Date  Time        CRC-32    Name\n"
        "----------  ----------  ---------  ----------------  --------  ----\n";
    EXPECT_EQ(run.out.substr(0, heading.size()), heading);
    EXPECT_NE(run.out.find("      7000  " + std::string(10 - packed.size(), ' ') + packed +
                           "  Deflate    2025-01-01 12:00  " + crc + "  docs/streamed.txt\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("       300         300  Stored     2025-01-01 12:00  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("        10          22  Stored     2025-07-31 23:59  "), std::string::npos) << run.out;
    const std::string total = std::to_string(7000 + 300 + 10 + 1);
    const std::string totalPacked = std::to_string(std::stoul(packed) + 300 + 22 + 3);
    EXPECT_NE(
        run.out.find("\n" + std::string(10 - total.size(), ' ') + total + "  " +
                     std::string(10 - totalPacked.size(), ' ') + totalPacked + std::string(41, ' ') + "5 entries\n"),
        std::string::npos)
        << run.out;

    run = RunTool("-v l.zip", dir);
    EXPECT_EQ(run.status, 0);
    struct Flags {
        const char* name;
        const char* flags;
    };
    for (const Flags& f : {Flags{"docs/", "---"}, Flags{"docs/streamed.txt", "-S-"}, Flags{"big.bin", "--Z"},
                           Flags{"secret.txt", "E--"}}) {
        SCOPED_TRACE(f.name);
        EXPECT_NE(run.out.find(std::string(f.flags) + "    " + f.name + "\n"), std::string::npos) << run.out;
    }
    // A listing cut short says so.
    const std::string whole = ReadWhole(dir + "/l.zip");
    const std::string sized = BuildZip({Entry("a.txt", "aaa", 0), Entry("big.bin", RandomBytes(3000, 4), 0)});
    struct Cut {
        std::string bytes;
        std::string err;
    };
    for (const Cut& c :
         {Cut{whole.substr(0, 200), "entry docs/streamed.txt is streamed and has no central directory record"},
          Cut{sized.substr(0, 200), "the archive ends inside the data of big.bin"},
          Cut{sized.substr(0, 20), "the archive ends inside a local header"},
          Cut{sized.substr(0, 30 + 5 + 3), "the archive ends before its end record"}}) {
        SCOPED_TRACE(c.err);
        WriteFile(dir + "/cut.zip", c.bytes);
        run = RunTool("-l cut.zip", dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "tvunzip: " + c.err + "\n");
    }
}

// Runs tvunzip with `arguments` in `dir` and presses Ctrl-C (SIGINT, or
// sends `signal`) once `cue` has come on its standard output; gives the
// exit status; with `settleMs`, it waits that long first, so that the
// tool has filled the pipe and waits on it. The test
// stops reading at the cue, so the tool, whose output is longer than the
// pipe holds, is still running (blocked on its output) when the signal
// comes; the rest is drained afterwards.
int InterruptedStatus(const std::vector<std::string>& arguments, const std::string& dir, const std::string& cue,
                      int signal = SIGINT, int settleMs = 0) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string tool = std::string(TV_BINARY_DIR) + "/bin/tvunzip";
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[256];
    ssize_t n;
    while (seen.find(cue) == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) seen.append(buffer, n);
    // Time to fill the pipe and block on it, where that matters.
    if (settleMs) usleep(useconds_t(settleMs) * 1000);
    kill(child, signal);
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Ctrl-C ends the run with 99, also when an entry had failed before it (2
// would say the whole archive had been looked at).
TEST_F(TvUnzip, CtrlCExitsWithNinetyNineWhateverCameBefore) {
    struct Case {
        const char* what;
        bool damagedFirst;
        const char* cue;
    };
    const Case cases[] = {
        {"a clean run", false, "e00010.txt"},
        {"after a damaged entry", true, "Bad CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipTestEntry> entries;
        ZipTestEntry first = Entry("first.bin", RandomBytes(900, 2));
        if (c.damagedFirst) first.crc = 0;
        entries.push_back(first);
        // Lines of about 50 bytes: far more than a pipe holds.
        char name[32];
        for (int i = 0; i < 5000; ++i) {
            snprintf(name, sizeof name, "e%05d.txt", i);
            entries.push_back(Entry(name, TextLike(200, i)));
        }
        WriteFile(dir + "/many.zip", BuildZip(entries));
        EXPECT_EQ(InterruptedStatus({"-t", "many.zip"}, dir, c.cue), 99);
    }
}

// SIGTERM and SIGHUP end a run as Ctrl-C does: 99, and nothing half-done
// left behind: no half-written file of -d, no private folder of -p with
// the entry it held. The tool is stopped while it waits on its full output
// pipe, with a file open (-d: announced once created; -p: being copied).
TEST_F(TvUnzip, EndingSignalsLeaveNothingHalfDone) {
    std::vector<ZipTestEntry> entries;
    std::vector<std::string> contents;
    char name[32];
    for (int i = 0; i < 3000; ++i) {
        snprintf(name, sizeof name, "e%05d.txt", i);
        contents.push_back("entry " + std::string(name) + "\n" + TextLike(3000, i));
        entries.push_back(Entry(name, contents.back()));
    }
    WriteFile(dir + "/many.zip", BuildZip(entries));
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);
    const TemporaryFolder inTmp(tmp);
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove_all(dir + "/out");
        std::filesystem::create_directories(dir + "/out");
        EXPECT_EQ(InterruptedStatus({"-d", "out", "many.zip"}, dir, "extracting: out/e00010.txt", sig, 300), 99);
        size_t files = 0;
        for (const auto& item : std::filesystem::directory_iterator(dir + "/out")) {
            ++files;
            const std::string base = item.path().filename().string();
            const size_t k = size_t(std::stoul(base.substr(1, 5)));
            EXPECT_TRUE(ReadWhole(item.path().string()) == contents[k]) << base << " is not whole";
        }
        EXPECT_GE(files, 10u);  // every one before the cue
        EXPECT_LT(files, entries.size());
        EXPECT_EQ(InterruptedStatus({"-p", "many.zip"}, dir, "entry e00100.txt", sig, 300), 99);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder stayed behind";
    }
}

// Each kind of failure has its own status, documented in --help.
TEST_F(TvUnzip, ExitStatusesAreDistinct) {
    WriteFile(dir + "/good.zip", ThreeEntries(Entry("b.bin", RandomBytes(900, 2))));
    ZipTestEntry badCrc = Entry("b.bin", RandomBytes(900, 2));
    badCrc.crc = 0;
    WriteFile(dir + "/bad.zip", ThreeEntries(badCrc));
    std::filesystem::create_directories(dir + "/folder.zip");
    ASSERT_EQ(system(("mkfifo '" + dir + "/fifo.zip'").c_str()), 0);
    struct Case {
        std::string arguments;
        int status;
        std::string err;  // the start of standard error
    };
    const Case cases[] = {
        {"-t good.zip", 0, ""},
        {"-t bad.zip", 2, ""},
        {"-t missing.zip", 9, "tvunzip: cannot find missing.zip\n"},
        {"-t missing", 9, "tvunzip: cannot find missing, missing.ZIP or missing.zip\n"},
        {"-t folder.zip", 9, "tvunzip: folder.zip is not a regular file\n"},
        {"-t fifo.zip", 9, "tvunzip: fifo.zip is not a regular file\n"},  // at once, no hang
        {"-t /dev/zero", 9, "tvunzip: /dev/zero is not a regular file\n"},
        {"-d out good.zip docs/c.txt nothere.txt", 11, "tvunzip: caution: filename not matched: nothere.txt\n"},
        {"-d out good.zip nothere.txt", 11, "tvunzip: caution: filename not matched: nothere.txt\n"},
        {"-x good.zip", 64, "tvunzip: unknown option -x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::filesystem::remove_all(dir + "/out");
        std::filesystem::create_directories(dir + "/out");
        ToolRun run = RunTool(c.arguments, dir);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        if (c.err.empty()) EXPECT_EQ(run.err, "");
    }
    // The names that matched are extracted all the same.
    ToolRun run = RunTool("-d out good.zip docs/C.TXT nothere.txt", dir);
    EXPECT_EQ(run.status, 11);
    EXPECT_TRUE(ReadWhole(dir + "/out/c.txt") == TextLike(20000, 3));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/a.txt"));

    const std::string help = RunTool("--help", dir).out;
    for (const char* status : {"   2  ", "   3  ", "   9  ", "  11  ", "  64  ", "  81  ", "  82  ", "  99  "})
        EXPECT_NE(help.find(std::string("\n") + status), std::string::npos) << status;
}

// Info-ZIP encrypting to a pipe leaves its check value in the local CRC
// field and its sizes there as it likes: with bit 3 the descriptor's values
// are the entry's. Several entries, one of them empty.
TEST_F(TvUnzip, InfoZipEncryptedToAPipeIsRead) {
    const std::string a = TextLike(3000, 1), b = RandomBytes(70000, 2);
    WriteFile(dir + "/a.txt", a);
    WriteFile(dir + "/b.bin", b);
    WriteFile(dir + "/c.txt", "");
    WriteFile(dir + "/pw.txt", "pw");
    ASSERT_EQ(system(("cd '" + dir + "' && zip -q -P pw - a.txt b.bin c.txt | cat > e.zip").c_str()), 0);
    EXPECT_NE(RunTool("-v e.zip", dir).out.find("ES-    b.bin\n"), std::string::npos);  // encrypted, streamed
    ToolRun run = RunTool("-t -P pw.txt e.zip", dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "Archive: e.zip\n"
              "    testing: a.txt                                    OK\n"
              "    testing: b.bin                                    OK\n"
              "    testing: c.txt                                    OK\n"
              "Tested e.zip: 3 entries, 3 OK, 0 failed.\n");
    run = RunTool("-d out -P pw.txt e.zip", dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nExtracted e.zip: 3 entries, 3 OK, 0 failed.\n"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadWhole(dir + "/out/a.txt") == a);
    EXPECT_TRUE(ReadWhole(dir + "/out/b.bin") == b);
    EXPECT_TRUE(std::filesystem::exists(dir + "/out/c.txt"));
    EXPECT_EQ(ReadWhole(dir + "/out/c.txt"), "");
}

// Python writing to a pipe: a stored entry of unknown size whose data holds
// a descriptor of its own first bytes, then a local header, a directory
// and (or not) an end record of their own. The walk ends that entry early
// and meets the smuggled one; the run must say damage, write neither the
// cut entry nor the smuggled one, and still extract the real second entry.
TEST_F(TvUnzip, AnEntrysOwnRecordsNeverSteerARunToSuccess) {
    const std::string script =
        "import sys, zipfile\n"
        "class Pipe:\n"
        "    def __init__(self): self.b = bytearray()\n"
        "    def write(self, d): self.b += d; return len(d)\n"
        "    def flush(self): pass\n"
        "def archive(entries):\n"
        "    p = Pipe()\n"
        "    with zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED) as z:\n"
        "        for name, data in entries:\n"
        "            z.writestr(zipfile.ZipInfo(name, (2025, 1, 1, 12, 0, 0)), data)\n"
        "    return bytes(p.b)\n"
        "head = b''.join(b'line %04d of the entry\\n' % i for i in range(45))[:1040]\n"
        "fake = archive([('payload.bin', head), ('SMUGGLED.txt', b'not in the real directory\\n')])\n"
        "if sys.argv[1] == 'noend': fake = fake[:fake.rfind(b'PK\\x05\\x06')]\n"
        "at = 30 + len('payload.bin')\n"
        "tail = b'x' * (1556 - len(fake[at:]))\n"
        "real = archive([('payload.bin', fake[at:] + tail), ('after.txt', b'the real second entry\\n')])\n"
        "assert real[:at] == fake[:at]\n"
        "sys.stdout.buffer.write(real)\n";
    WriteFile(dir + "/steer.py", script);
    for (const char* form : {"end", "noend"}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(system(("cd '" + dir + "' && python3 steer.py " + form + " | cat > s.zip").c_str()), 0);
        // The listing knows the truth: two entries.
        ToolRun run = RunTool("-l s.zip", dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("      1556        1556  Stored"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" 2 entries\n"), std::string::npos) << run.out;
        run = RunTool("-t s.zip", dir);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.out.find("    testing: payload.bin                              ZIP damaged: file payload.bin: "
                               "its data is not what its central directory lists\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("    testing: after.txt                                OK\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("SMUGGLED"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Tested s.zip: 2 entries, 1 OK, 1 failed."), std::string::npos) << run.out;
        std::filesystem::remove_all(dir + "/out");
        run = RunTool("-d out s.zip", dir);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.err, "tvunzip: ZIP damaged: file out/payload.bin: its data is not what its central directory lists\n");
        EXPECT_NE(run.out.find("Extracted s.zip: 2 entries, 1 OK, 1 failed."), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir + "/out/SMUGGLED.txt"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/out/payload.bin"));
        EXPECT_EQ(ReadWhole(dir + "/out/after.txt"), "the real second entry\n");
    }
}

// The summary line of an extraction counts what it did: a clean one, and
// one with an entry failed.
TEST_F(TvUnzip, ExtractionSummaryCountsWhatWasDone) {
    WriteFile(dir + "/t.zip", ThreeEntries(Entry("b.bin", RandomBytes(900, 2))));
    ToolRun run = RunTool("-d out t.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Archive: t.zip\n"
              "  extracting: out/a.txt\n"
              "  extracting: out/b.bin\n"
              "  extracting: out/c.txt\n"
              "Extracted t.zip: 3 entries, 3 OK, 0 failed.\n");
    ZipTestEntry bad = Entry("b.bin", RandomBytes(900, 2));
    bad.crc = 0x1234;
    WriteFile(dir + "/bad.zip", ThreeEntries(bad));
    run = RunTool("-q -d bad bad.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Extracted bad.zip: 3 entries, 2 OK, 1 failed.\n");
}

// An empty output folder is the current folder, never the drive's root.
TEST_F(TvUnzip, EmptyOutputFolderIsTheCurrentOne) {
    WriteFile(dir + "/t.zip", BuildZip({Entry("tvunzip-empty-dest-check.txt", "here", 0)}));
    const ToolRun run = RunTool("-d '' t.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir + "/tvunzip-empty-dest-check.txt"), "here");
    EXPECT_FALSE(std::filesystem::exists("/tvunzip-empty-dest-check.txt"));
}

// The archive is looked for as typed first; ".ZIP" (or ".zip") only when
// that is missing. A name without any "." is opened as it is.
TEST_F(TvUnzip, ArchiveNameAsTypedBeforeTheSuffix) {
    WriteFile(dir + "/payload", BuildZip({Entry("plain.txt", "as typed")}));
    WriteFile(dir + "/payload.ZIP", BuildZip({Entry("suffixed.txt", "with the suffix")}));
    WriteFile(dir + "/other.ZIP", BuildZip({Entry("other.txt", "only the suffix")}));
    std::filesystem::create_directories(dir + "/sub");
    WriteFile(dir + "/sub/nodot", BuildZip({Entry("deep.txt", "in a folder")}));
    struct Case {
        const char* typed;
        const char* listed;
    };
    for (const Case& c : {Case{"payload", "plain.txt"}, Case{"other", "other.txt"}, Case{"sub/nodot", "deep.txt"},
                          Case{"./payload", "plain.txt"}}) {
        SCOPED_TRACE(c.typed);
        ToolRun run = RunTool(std::string("-t ") + c.typed, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("testing: ") + c.listed), std::string::npos) << run.out;
        run = RunTool(std::string("-l ") + c.typed, dir);
        EXPECT_NE(run.out.find(c.listed), std::string::npos) << run.out;
    }
    EXPECT_EQ(RunTool("-t other", dir).out.substr(0, 19), "Archive: other.ZIP\n");
    // Messages name it as typed too, not as the engine was given it.
    WriteFile(dir + "/cutpay", BuildZip({Entry("plain.txt", TextLike(5000, 1))}).substr(0, 100));
    ToolRun run = RunTool("-t cutpay", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("ZIP damaged: cutpay ends early: it is cut short, or a size runs past its end\n"),
              std::string::npos)
        << run.out;
}

// Paths in messages are written as typed here: slashes, the output folder
// as given.
TEST_F(TvUnzip, PathsShownAsTyped) {
    ZipTestEntry bad = Entry("docs\\deep\\b.bin", RandomBytes(900, 2));
    bad.crc = 0x1234;
    WriteFile(dir + "/p.zip", BuildZip({bad}));
    std::filesystem::create_directories(dir + "/out/docs/deep");
    ToolRun run = RunTool("-k -d out/ p.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("tvunzip: ZIP damaged: file out/docs/deep/b.bin: Bad CRC ", 0), 0u) << run.err;
    EXPECT_EQ(run.out.find('\\'), std::string::npos) << run.out;
    run = RunTool("-t p.zip", dir);
    EXPECT_NE(run.out.find("testing: docs/deep/b.bin "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ZIP damaged: file docs/deep/b.bin: Bad CRC "), std::string::npos) << run.out;
}

// Existing files are refused by name, with nothing written, unless -f;
// a symbolic link in the output folder is never written through.
TEST_F(TvUnzip, NeverOverwritesSilentlyNorThroughLinks) {
    WriteFile(dir + "/o.zip", ThreeEntries(Entry("b.bin", "new b")));
    WriteFile(dir + "/out/b.bin", "old b");
    ToolRun run = RunTool("-d out o.zip", dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tvunzip: out/b.bin exists; -f overwrites it\n");
    EXPECT_EQ(ReadWhole(dir + "/out/b.bin"), "old b");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/a.txt"));  // nothing at all
    run = RunTool("-f -d out o.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir + "/out/b.bin"), "new b");

    // Two entries for one file are refused the same way.
    WriteFile(dir + "/twice.zip", BuildZip({Entry("x/same.txt", "one"), Entry("y/same.txt", "two")}));
    run = RunTool("-d out twice.zip", dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err,
              "tvunzip: two entries would be written to out/same.txt; -f lets the later one replace the earlier\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/same.txt"));

    // Links: the file itself, and a folder of a kept path.
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directories(dir + "/out");
    std::filesystem::create_directories(dir + "/elsewhere");
    WriteFile(dir + "/elsewhere/target", "keep me");
    std::filesystem::create_symlink(dir + "/elsewhere/target", dir + "/out/b.bin");
    std::filesystem::create_directory_symlink(dir + "/elsewhere", dir + "/out/docs");
    struct Case {
        const char* arguments;
        const char* err;
    };
    for (const Case& c :
         {Case{"-f -d out o.zip b.bin", "tvunzip: refusing to write out/b.bin through the symbolic link out/b.bin\n"},
          Case{"-f -k -d out o.zip docs/c.txt",
               "tvunzip: refusing to write out/docs/c.txt through the symbolic link out/docs\n"}}) {
        SCOPED_TRACE(c.arguments);
        run = RunTool(c.arguments, dir);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(ReadWhole(dir + "/elsewhere/target"), "keep me");
        EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere/c.txt"));
    }
}

// Only regular files are ever written: a FIFO in the way would take the
// data or wait for a reader for ever, a device would receive it. Each is
// refused like an existing file, -f or not, at once and with nothing
// written; a file replaced with -f is a new file, so a hard link to the
// old one (here from outside the output folder) keeps its bytes.
TEST_F(TvUnzip, OnlyRegularFilesAreEverWritten) {
    WriteFile(dir + "/o.zip", ThreeEntries(Entry("b.bin", "new b")));
    struct Case {
        const char* what;
        std::string make;  // a shell command in the test's folder
        std::string err;
    };
    const bool root = geteuid() == 0;
    std::vector<Case> cases = {
        {"FIFO", "mkfifo out/b.bin", "tvunzip: out/b.bin exists and is not a regular file; it is never written to\n"},
        {"folder", "mkdir out/b.bin", "tvunzip: out/b.bin exists and is not a regular file; it is never written to\n"},
    };
    // The numbers of /dev/null: a device node needs root to make.
    if (root)
        cases.push_back({"device node", "mknod out/b.bin c 1 3",
                         "tvunzip: out/b.bin exists and is not a regular file; it is never written to\n"});
    for (const Case& c : cases) {
        for (const char* force : {"", "-f "}) {
            SCOPED_TRACE(std::string(c.what) + " " + force);
            std::filesystem::remove_all(dir + "/out");
            std::filesystem::create_directories(dir + "/out");
            ASSERT_EQ(system(("cd '" + dir + "' && " + c.make).c_str()), 0);
            const ToolRun run = RunTool(std::string(force) + "-d out o.zip", dir);
            EXPECT_EQ(run.status, 3) << run.out << run.err;
            EXPECT_EQ(run.err, c.err);
            EXPECT_FALSE(std::filesystem::exists(dir + "/out/a.txt"));  // nothing at all
            EXPECT_FALSE(std::filesystem::is_regular_file(dir + "/out/b.bin"));
        }
    }

    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directories(dir + "/out");
    std::filesystem::create_directories(dir + "/elsewhere");
    WriteFile(dir + "/elsewhere/target", "keep me");
    std::filesystem::create_hard_link(dir + "/elsewhere/target", dir + "/out/b.bin");
    ToolRun run = RunTool("-d out o.zip", dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tvunzip: out/b.bin exists; -f overwrites it\n");
    run = RunTool("-f -d out o.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir + "/out/b.bin"), "new b");
    EXPECT_EQ(ReadWhole(dir + "/elsewhere/target"), "keep me");
    EXPECT_EQ(std::filesystem::hard_link_count(dir + "/elsewhere/target"), 1u);
}

// The same below the checks of tvunzip: whatever appears in the way after
// them, the host layer itself creates output files only as new regular
// files, refusing the rest at once.
TEST(TvUnzipFiles, OutputFilesAreCreatedNewAndRegular) {
    const std::string dir = std::string(TV_BINARY_DIR) + "/host_root/TvUnzipFiles";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/elsewhere");
    HostUsePassThrough();
    const std::string fifo = dir + "/fifo", linked = dir + "/linked", target = dir + "/elsewhere/target";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(SysCreate(fifo.c_str()), FILE_ERROR);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    WriteFile(target, "keep me");
    std::filesystem::create_hard_link(target, linked);
    const FileHandle file = SysCreate(linked.c_str());
    ASSERT_NE(file, FILE_ERROR);
    EXPECT_EQ(SysWrite(file, "new", 3), 3);
    SysClose(file);
    EXPECT_EQ(ReadWhole(linked), "new");
    EXPECT_EQ(ReadWhole(target), "keep me");
    std::filesystem::create_symlink(target, dir + "/symlink");
    EXPECT_EQ(SysCreate((dir + "/symlink").c_str()), FILE_ERROR);
    EXPECT_EQ(ReadWhole(target), "keep me");
    HostReset("");
}

// A missing folder that the output path leaves again is not made.
TEST_F(TvUnzip, OutputFolderIsNotMadeThroughAFolderItLeaves) {
    WriteFile(dir + "/o.zip", ThreeEntries(Entry("b.bin", "b")));
    std::filesystem::create_directories(dir + "/t");
    ToolRun run = RunTool("-d t/nonexist/../out o.zip", dir);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tvunzip: cannot create the folder t/nonexist/../out: t/nonexist does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/t/nonexist"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/t/out"));
    // Through folders that exist it is made as before.
    run = RunTool("-d t/../made/deeper o.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir + "/made/deeper/b.bin"), "b");
}

// The checks of the output folder cost n log n in the entries, not n
// squared: 65,535 entries are refused for one existing file within seconds
// (about 2 s here, 4 s under the sanitizers), where a pairwise comparison
// of the targets took 30 s.
TEST_F(TvUnzip, ManyEntriesAreCheckedQuickly) {
    std::vector<ZipTestEntry> entries;
    for (int n = 0; n < 65535; ++n) entries.push_back(Entry("f" + std::to_string(n) + ".txt", "", 0));
    WriteFile(dir + "/many.zip", BuildZip(entries));
    WriteFile(dir + "/out/f65534.txt", "in the way");
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = RunTool("-d out many.zip", dir);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "tvunzip: out/f65534.txt exists; -f overwrites it\n");
    EXPECT_LT(seconds, 12.0);
}

// ---- What conventional writers make ------------------------------------------------------

// libzip writes sizes in ZIP64 form when it cannot know them beforehand:
// a read source that does not tell its size.
struct UnsizedSource {
    std::string data;
    size_t at = 0;
};

zip_int64_t UnsizedCallback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    UnsizedSource* source = static_cast<UnsizedSource*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN: source->at = 0; return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(size_t(length), source->data.size() - source->at);
        memcpy(data, source->data.data() + source->at, n);
        source->at += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);  // nothing known, the size included
        return sizeof *st;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(nullptr, data, length);
    case ZIP_SOURCE_FREE: delete source; return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
    }
}

bool WriteLibzipZip64(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const auto& f : files) {
        zip_source_t* source = zip_source_function(archive, UnsizedCallback, new UnsizedSource{f.second, 0});
        if (!source || zip_file_add(archive, f.first.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// The machine's own archives (jars, wheels, zips that packages install) and
// the streaming forms of three writers: `tvunzip -t` must pass every one.
// It relies on the engine reading streamed deflated entries (sizes in a
// descriptor after the data) and ZIP64 sizes in local headers.
TEST_F(TvUnzip, TestsCleanWhatConventionalWritersMake) {
    std::vector<std::string> archives;
    std::set<std::string> seen;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string ext = it->path().extension().string();
        if (ext != ".jar" && ext != ".zip" && ext != ".whl") continue;
        std::error_code e;
        if (!std::filesystem::is_regular_file(it->path(), e)) continue;  // links are followed
        const std::string real = std::filesystem::canonical(it->path(), e).string();
        if (!e && seen.insert(real).second) archives.push_back(real);
    }
    EXPECT_GT(archives.size(), 0u) << "no archive under /usr/share";

    const std::string text = TextLike(150000, 7), binary = RandomBytes(70000, 8);
    WriteFile(dir + "/text.txt", text);
    // Info-ZIP zip from a pipe: one streamed entry named "-".
    ASSERT_EQ(system(("cd '" + dir + "' && cat text.txt | zip -q - - > zip_pipe.zip").c_str()), 0);
    // Python's zipfile on an unseekable stream: descriptors after every
    // entry (deflated, as archives are written to be small; and stored).
    const std::string script =
        "import sys, zipfile\n"
        "if sys.argv[1] == 'stored':\n"
        "    with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:\n"
        "        z.writestr('stored.bin', open('text.txt', 'rb').read()[:5000])\n"
        "    sys.exit(0)\n"
        "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('docs/', b'')\n"
        "z.write('text.txt', 'docs/text.txt')\n"
        "z.writestr('empty.txt', b'')\n"
        "z.close()\n"
        "with zipfile.ZipFile('python_zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name in ('text.txt', 'stream.py'):\n"
        "        with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as out:\n"
        "            out.write(f.read())\n";
    WriteFile(dir + "/stream.py", script);
    ASSERT_EQ(system(("cd '" + dir +
                      "' && python3 stream.py deflated | cat > python_pipe.zip && "
                      "python3 stream.py stored | cat > stored_pipe.zip")
                         .c_str()),
              0);
    ASSERT_TRUE(
        WriteLibzipZip64(dir + "/libzip_zip64.zip", {{"text.txt", text}, {"binary.bin", binary}, {"empty", ""}}));
    // Each of these really is in the form it stands for.
    EXPECT_NE(RunTool("-v zip_pipe.zip", dir).out.find("--Z    -\n"), std::string::npos);  // sizes unknown beforehand
    EXPECT_NE(RunTool("-v python_pipe.zip", dir).out.find("-S-    docs/text.txt\n"), std::string::npos);
    EXPECT_NE(RunTool("-v libzip_zip64.zip", dir).out.find("Z    text.txt\n"), std::string::npos)
        << RunTool("-v libzip_zip64.zip", dir).out;
    EXPECT_NE(RunTool("-v python_zip64.zip", dir).out.find("--Z    text.txt\n"), std::string::npos);
    for (const char* made : {"zip_pipe.zip", "python_pipe.zip", "python_zip64.zip", "libzip_zip64.zip"})
        archives.push_back(dir + "/" + made);

    // A stored entry whose size follows its data ends at the descriptor
    // that states the CRC and size of the bytes in front of it.
    EXPECT_NE(RunTool("-v stored_pipe.zip", dir).out.find("-S-    stored.bin\n"), std::string::npos);
    archives.push_back(dir + "/stored_pipe.zip");
    // Stored entries with descriptors as other writers make them: bsdtar
    // (sizes in front, CRC 0 there), Info-ZIP forced to descriptors, from a
    // pipe, and from a pipe in ZIP64 form. Then encrypted ones: bsdtar's,
    // and Info-ZIP's from a pipe, an empty one among them.
    ASSERT_EQ(system(("cd '" + dir +
                      "' && head -c 70000 text.txt > part.txt"
                      " && bsdtar --format zip --options zip:compression=store -cf bsdtar_store.zip text.txt part.txt"
                      " && bsdtar --format zip -cf bsdtar_deflate.zip text.txt part.txt"
                      " && zip -q -0 -fd zip_fd.zip text.txt part.txt"
                      " && cat text.txt | zip -q -0 - - > zip_store_pipe.zip"
                      " && cat part.txt | zip -q -0 -fz - - > zip_store_zip64.zip"
                      " && bsdtar --format zip --options zip:compression=store,zip:encryption=zipcrypt"
                      " --passphrase pw -cf bsdtar_crypt.zip text.txt part.txt"
                      " && printf '' | zip -q -P pw - - > zip_empty_crypt.zip"
                      " && cat part.txt | zip -q -0 -P pw - - > zip_store_crypt.zip && printf pw > pw.txt")
                         .c_str()),
              0);
    for (const char* made : {"bsdtar_store.zip", "bsdtar_deflate.zip", "zip_fd.zip", "zip_store_pipe.zip",
                             "zip_store_zip64.zip"})
        archives.push_back(dir + "/" + made);
    for (const char* made : {"bsdtar_crypt.zip", "zip_empty_crypt.zip", "zip_store_crypt.zip"}) {
        const ToolRun run = RunTool(std::string("-t -P pw.txt ") + made, dir);
        EXPECT_EQ(run.status, 0) << made << "\n" << run.out << run.err;
    }
    // What -d writes is what was packed.
    std::filesystem::create_directories(dir + "/bsdtar_out");
    ASSERT_EQ(RunTool("-d bsdtar_out bsdtar_store.zip", dir).status, 0);
    EXPECT_TRUE(ReadWhole(dir + "/bsdtar_out/text.txt") == text);

    std::vector<std::string> failures;
    for (const std::string& archive : archives) {
        const ToolRun run = RunTool("-t -q '" + archive + "'", dir);
        if (run.status != 0) failures.push_back(std::to_string(run.status) + " " + archive + "\n" + run.out + run.err);
    }
    std::string report;
    for (const std::string& f : failures) report += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << archives.size() << " archives failed:\n" << report;
}

TEST_F(TvUnzip, UsageAndHelp) {
    ToolRun run = RunTool("--help", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: tvunzip"), std::string::npos);
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    EXPECT_NE(run.out.find("Archives it reads"), std::string::npos);
    EXPECT_NE(run.out.find("Archives it refuses"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(RunTool("-h", dir).out, run.out);
    EXPECT_EQ(RunTool("-h", dir).status, 0);
    // A usage error says what is wrong in one line, and where to look.
    struct Bad {
        const char* arguments;
        const char* problem;
    };
    const Bad bads[] = {
        {"", "no archive named"},
        {"-x a.zip", "unknown option -x"},
        {"-tx a.zip", "unknown option -x"},
        {"--frobnicate a.zip", "unknown option --frobnicate"},
        {"-d", "-d needs a value"},
        {"-t --setup", "--setup needs a value"},
        {"-o -1 a.zip", "-o needs a number from 0 to 4294967295"},
        {"-o 12x a.zip", "-o needs a number from 0 to 4294967295"},
        {"-t a.zip name", "names to extract make no sense with -t"},
        {"-l a.zip name", "names to extract make no sense with -l"},
        {"-t -l a.zip", "-t and -l cannot be combined"},
        {"-tp a.zip", "-t and -p cannot be combined"},
        {"-p -d out a.zip", "-p writes to standard output; -d makes no sense with it"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.arguments);
        run = RunTool(bad.arguments, dir);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err, std::string("tvunzip: ") + bad.problem + "\nTry 'tvunzip --help' for more information.\n");
        EXPECT_EQ(run.out, "");
    }
}

// Short options bundle as they do elsewhere; every spelling that worked
// before still does, and what follows the archive is names, dashes or not.
TEST_F(TvUnzip, OptionsBundleAndKeepTheirMeaning) {
    WriteFile(dir + "/t.zip", BuildZip({Entry("a.txt", TextLike(3000, 1)), Entry("-b.txt", "dash")}));
    const ToolRun apart = RunTool("-t -q t.zip", dir);
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_EQ(apart.out, "Tested t.zip: 2 entries, 2 OK, 0 failed.\n");
    for (const char* same : {"-tq t.zip", "-qt t.zip", "-q -t -- t.zip"}) {
        SCOPED_TRACE(same);
        const ToolRun run = RunTool(same, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, apart.out);
    }
    EXPECT_EQ(RunTool("-vl t.zip", dir).out, RunTool("-v t.zip", dir).out);
    ToolRun run = RunTool("-fdout t.zip -b.txt", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWhole(dir + "/out/-b.txt"), "dash");
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/a.txt"));
    // A setup program that cannot be read is an input that cannot be read
    // (66, as an unreadable password file); a file that is no setup program
    // of ours is a wrong argument (64).
    run = RunTool("-qfd out --setup=" + std::string(TV_BINARY_DIR) + "/no-such-setup.exe t.zip", dir);
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err.rfind("tvunzip: cannot read the setup program ", 0), 0u) << run.err;
    run = RunTool("-qfd out --setup=t.zip t.zip", dir);
    EXPECT_EQ(run.status, 64) << run.err;
}

// A password file that cannot be read is neither a usage error nor a wrong
// password: it has its own status, and the system's reason.
TEST_F(TvUnzip, UnreadablePasswordFileHasItsOwnStatus) {
    WriteFile(dir + "/t.zip", ThreeEntries(Entry("b.bin", RandomBytes(900, 2))));
    std::filesystem::create_directories(dir + "/folder");
    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case& c : {Case{"missing.txt", "No such file or directory"}, Case{"folder", "Is a directory"}}) {
        SCOPED_TRACE(c.file);
        const ToolRun run = RunTool(std::string("-t -P ") + c.file + " t.zip", dir);
        EXPECT_EQ(run.status, 66);
        EXPECT_EQ(run.err, std::string("tvunzip: cannot read the password file ") + c.file + ": " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_NE(RunTool("--help", dir).out.find("\n  66  the password file, or the setup program of --setup, cannot be read\n"),
              std::string::npos);
}

// -p: the data of the selected entries on standard output, one after the
// other, only once each has passed its CRC check; nothing else there, and
// no file left anywhere.
TEST_F(TvUnzip, ExtractsToStandardOutput) {
    const std::string a = TextLike(3000, 1), b = RandomBytes(70000, 2), c = TextLike(20000, 3);
    WriteFile(dir + "/p.zip",
              BuildZip({Entry("a.txt", a), Entry("docs/", "", 0), Entry("deep/b.bin", b, 0), Entry("docs/c.txt", c)}));
    // The files pass through a private folder in TMPDIR: it must be gone again.
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);
    const TemporaryFolder inTmp(tmp);

    ToolRun run = RunTool("-p p.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == a + b + c) << run.out.size();
    run = RunTool("-pq p.zip docs/c.txt A.TXT", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == a + c);
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder stayed behind";

    // A damaged entry gives nothing of itself; the run goes on behind it,
    // and the message names the entry as stored.
    ZipTestEntry bad = Entry("deep/b.bin", b, 0);
    bad.crc = 0x1234;
    WriteFile(dir + "/bad.zip", BuildZip({Entry("a.txt", a), bad, Entry("docs/c.txt", c)}));
    run = RunTool("-p bad.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out == a + c) << run.out.size();
    EXPECT_EQ(run.err.rfind("tvunzip: ZIP damaged: file b.bin: Bad CRC ", 0), 0u) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder stayed behind";

    // A reader that goes away stops the run, and nothing stays behind.
    WriteFile(dir + "/big.zip", BuildZip({Entry("1.bin", RandomBytes(300000, 4), 0), Entry("2.bin", b, 0)}));
    const std::string closed = "cd '" + dir + "' && ('" + TV_BINARY_DIR +
                               "/bin/tvunzip' -p big.zip 2>closed.err; echo $? >closed.status) | head -c 10 >/dev/null";
    ASSERT_EQ(system(closed.c_str()), 0);
    EXPECT_EQ(ReadWhole(dir + "/closed.status"), "3\n") << ReadWhole(dir + "/closed.err");
    EXPECT_EQ(ReadWhole(dir + "/closed.err"), "tvunzip: cannot write to standard output\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the private folder stayed behind";
}

// A test counts the folder entries as the listing does, each on its line.
TEST_F(TvUnzip, TestCountsFoldersAsTheListingDoes) {
    WriteFile(dir + "/f.zip", BuildZip({Entry("docs/", "", 0), Entry("docs/a.txt", TextLike(3000, 1)),
                                        Entry("docs/deep/", "", 0), Entry("b.txt", "bee")}));
    ToolRun run = RunTool("-l f.zip", dir);
    EXPECT_NE(run.out.find(" 4 entries\n"), std::string::npos) << run.out;
    run = RunTool("-t f.zip", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Archive: f.zip\n"
              "    testing: docs/                                    OK\n"
              "    testing: docs/a.txt                               OK\n"
              "    testing: docs/deep/                               OK\n"
              "    testing: b.txt                                    OK\n"
              "Tested f.zip: 4 entries, 4 OK, 0 failed.\n");
}

}  // namespace
