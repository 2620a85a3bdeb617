// The engine on archives made by other tools (Info-ZIP zip, Python's
// zipfile, libzip; see tests/unzip_fixtures/make_fixtures.py), and the
// tvunzip command-line verifier run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "tests/support/engine_test.h"
#include "tests/unzip_support.h"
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
    // Python's stored entries of unknown size have no end a front-to-back
    // reader could find: refused by name, not written as 0 bytes.
    SysDeleteFile("D:\\DEST\\guide.txt");
    for (bool testMode : {true, false}) {
        SCOPED_TRACE(testMode);
        run = Run("python_stream.zip", nullptr, 0, testMode);
        EXPECT_EQ(run.result, EXTRACT_ERROR);
        EXPECT_EQ(run.boxes, (std::vector<std::string>{std::string("Can't extract ") +
                                                       (testMode ? "docs/guide.txt" : "D:\\DEST\\guide.txt") +
                                                       ": stored data of unknown size"}));
        EXPECT_FALSE(HostFileExists("D:\\DEST\\guide.txt"));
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
    const std::string command =
        "cd '" + dir + "' && '" + tool + "' " + arguments + " >'" + outFile + "' 2>'" + errFile + "'";
    ToolRun run;
    const int raw = system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadWhole(outFile);
    run.err = ReadWhole(errFile);
    return run;
}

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

TEST_F(TvUnzip, TestsAndExtracts) {
    ToolRun run = RunTool("-t '" + FIXTURES + "infozip.zip'", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");  // no bar: standard error is not a terminal
    run = RunTool("-d out '" + FIXTURES + "python.zip'", dir);
    EXPECT_EQ(run.status, 0);
    for (const FixtureFile& f : FILES)
        EXPECT_TRUE(ReadWhole(dir + "/out/" + f.baseName) == FixtureContent(f.baseName, f.size)) << f.baseName;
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

    std::ofstream(dir + "/pw.txt", std::ios::binary) << FIXTURE_PASSWORD << "\r\nsecond line\n";
    run = RunTool("-t -P pw.txt '" + FIXTURES + "libzip_crypt.zip'", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    run = RunTool("-t '" + FIXTURES + "libzip_crypt.zip'", dir);  // the built-in password does not fit
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tvunzip: INCORRECT PASSWORD\n");
}

TEST_F(TvUnzip, ErrorsGoToStandardErrorWithTheirStatus) {
    ToolRun run = RunTool("-t missing.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tvunzip: Can't open input file: missing.zip\n");

    // Bad CRCs are reported by default; -n lets them pass as the setup's own
    // request would.
    std::string zip = ReadWhole(FIXTURES + "infozip.zip");
    zip[zip.find("readme.txt") - 16] ^= 1;  // the local header's CRC of readme.txt
    std::ofstream(dir + "/bad.zip", std::ios::binary) << zip;
    run = RunTool("-t bad.zip", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("tvunzip: ZIP damaged: file readme.txt: Bad CRC ", 0), 0u) << run.err;
    EXPECT_EQ(RunTool("-t -n bad.zip", dir).status, 0);
}

TEST_F(TvUnzip, UsageAndHelp) {
    ToolRun run = RunTool("--help", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: tvunzip"), std::string::npos);
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    for (const char* bad : {"", "-x a.zip", "-d", "-o -1 a.zip", "-o 12x a.zip", "-t a.zip name"}) {
        SCOPED_TRACE(bad);
        run = RunTool(bad, dir);
        EXPECT_EQ(run.status, 64);
        EXPECT_NE(run.err.find("usage: tvunzip"), std::string::npos);
    }
}

}  // namespace
