// The tools' reader of setup.exe: SHA-256 against known values and against
// Python's hashlib, the PE walk over well-formed, foreign and damaged images,
// and the password check as tvunzip --setup reports it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/pe_fixture.h"
#include "tools/setup_image.h"

namespace fs = std::filesystem;

namespace {

const char PASSWORD[] = "Zq4mT8vL2xN6pR0sW3yB7dF1hJ5kM9cV4gH8jK2lP6qS";  // 44 characters

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(Sha256, KnownValues) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

// Every length around the block and padding boundaries, with bytes of every
// value, against hashlib.
TEST(Sha256, MatchesHashlibAtEveryLengthUpTo200) {
    FILE* pipe = popen(
        "python3 -c \"import hashlib\n"
        "for n in range(201): print(hashlib.sha256(bytes((i * 37 + 11) % 256 for i in range(n))).hexdigest())\"",
        "r");
    ASSERT_NE(pipe, nullptr);
    char line[128];
    for (int n = 0; n <= 200; ++n) {
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr) << n;
        std::string input;
        for (int i = 0; i < n; ++i) input += char((i * 37 + 11) % 256);
        EXPECT_EQ(Sha256Hex(input) + "\n", line) << n << " bytes";
    }
    EXPECT_EQ(pclose(pipe), 0);
}

TEST(SetupImage, ReadsTheCheckValueTheVersionAndTheSignature) {
    PeFixture f;
    f.data = CheckValueText(PASSWORD);
    SetupImageInfo info = ReadSetupImage(Bytes(BuildPe(f)));
    EXPECT_TRUE(info.pe);
    EXPECT_TRUE(info.hasCheck);
    EXPECT_EQ(info.salt, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(info.hash, PayloadCheckHash(info.salt, PASSWORD));
    EXPECT_EQ(info.signatureSize, 0u);

    f.certificate = std::string(1234, 'c');
    EXPECT_EQ(ReadSetupImage(Bytes(BuildPe(f))).signatureSize, 1234u);

    // The fixed block of a version resource: signature, structure version,
    // file version 8.0 / 0.1, product version 8.1 / 2.3.
    PeFixture v;
    v.type = "#16";
    v.name = "#1";
    std::string fixed(52, '\0');
    const uint8_t head[] = {0xBD, 0x04, 0xEF, 0xFE, 0, 0, 1, 0, 0, 0, 8, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3, 0, 2, 0};
    fixed.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
    v.data = std::string(40, 'x') + fixed;
    EXPECT_EQ(ReadSetupImage(Bytes(BuildPe(v))).productVersion, "8.1.2.3");
}

// Foreign and damaged files are told apart from ours, and never crash the reader.
TEST(SetupImage, ForeignAndDamagedImages) {
    struct Case {
        const char* what;
        std::string bytes;
        bool pe, hasCheck;
    };
    PeFixture good;
    good.data = CheckValueText(PASSWORD);
    const std::string image = BuildPe(good);
    auto bent = [&](auto change) {
        PeFixture f = good;
        change(f);
        return BuildPe(f);
    };
    std::string farHeader = image;
    farHeader[0x3C] = '\xF0';
    farHeader[0x3F] = '\x7F';
    const Case cases[] = {
        {"empty", "", false, false},
        {"a text file", "tovrin\n", false, false},
        {"MZ and nothing else", "MZ" + std::string(62, '\0'), false, false},
        {"the PE header beyond the end", farHeader, false, false},
        {"cut short in the section table", image.substr(0, 0x140), false, false},
        {"a 64-bit image", bent([](PeFixture& f) { f.magic = 0x20B; }), false, false},
        {"no resources", bent([](PeFixture& f) { f.withResources = false; }), true, false},
        {"another resource type", bent([](PeFixture& f) { f.type = "TVSHLEXT"; }), true, false},
        {"another resource name", bent([](PeFixture& f) { f.name = "TV_SHL"; }), true, false},
        {"the check value's data outside the image", bent([](PeFixture& f) { f.resourceAddressShift = 0x100000; }),
         true, false},
        {"a check value cut short", bent([](PeFixture& f) { f.data.pop_back(); }), true, false},
        {"a check value one byte too long", bent([](PeFixture& f) { f.data += "0"; }), true, false},
        {"capital hexadecimal digits",
         bent([](PeFixture& f) { f.data = "TVPC1 00112233445566778899AABBCCDDEEFF" + f.data.substr(38); }), true,
         false},
        {"another format", bent([](PeFixture& f) { f.data[4] = '2'; }), true, false},
        {"the image cut after the headers", image.substr(0, 0x200), true, false},
    };
    for (const Case& c : cases) {
        SetupImageInfo info = ReadSetupImage(Bytes(c.bytes));
        EXPECT_EQ(info.pe, c.pe) << c.what;
        EXPECT_EQ(info.hasCheck, c.hasCheck) << c.what;
    }
    PeFixture lying = good;
    lying.certificate = "x";
    std::string cut = BuildPe(lying);
    cut.pop_back();
    EXPECT_EQ(ReadSetupImage(Bytes(cut)).signatureSize, 0u) << "a certificate table beyond the end";
}

// tvunzip --setup: the password it tests with must be the one the setup was
// built with; the payload is not read when it is not.
TEST(TvunzipSetupOption, ChecksThePasswordAgainstTheSetup) {
    char pattern[] = "/tmp/tvunzip-setup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    auto spit = [](const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    PeFixture f;
    f.data = CheckValueText(PASSWORD);
    spit(root / "setup.exe", BuildPe(f));
    spit(root / "text.exe", "not a program");
    spit(root / "right.txt", std::string(PASSWORD) + "\n");
    spit(root / "wrong.txt", std::string(PASSWORD).substr(1) + "x\n");
    // An empty archive: a test run of it ends at once with 0, so only the
    // password check decides.
    spit(root / "empty.zip", std::string("PK\5\6", 4) + std::string(18, '\0'));
    struct Case {
        const char* what;
        const char* setup;
        const char* passwordFile;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"the right password", "setup.exe", "right.txt", 0, ""},
        // A wrong password has the verifier's password status; a --setup that
        // is no setup program is a usage error, one that cannot be read an
        // input that cannot be read (as an unreadable password file).
        {"another password", "setup.exe", "wrong.txt", 82, "does not match the one built into"},
        {"the built-in password", "setup.exe", nullptr, 82, "does not match"},
        {"not a program", "text.exe", "right.txt", 64, "not a 32-bit Windows program"},
        {"no such file", "missing.exe", "right.txt", 66, "cannot read the setup program"},
    };
    for (const Case& c : cases) {
        std::string command = std::string(TV_BINARY_DIR) + "/bin/tvunzip -t --setup '" + (root / c.setup).string() +
                              "'" + (c.passwordFile ? " -P '" + (root / c.passwordFile).string() + "'" : "") + " '" +
                              (root / "empty.zip").string() + "'";
        CommandRun run = RunCommand(command);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << ": " << run.output;
        EXPECT_EQ(run.output.find(PASSWORD), std::string::npos) << c.what;
    }
    fs::remove_all(root);
}

}  // namespace
