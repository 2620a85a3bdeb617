// Traditional decryption: the key operations against an independent bitwise
// model, both check-byte forms, wrong, empty, missing and high-byte
// passwords, headers cut short, and the password staying in force.
#include <gtest/gtest.h>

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

// Bitwise model of the key schedule, independent of the engine's tables.
struct Keys {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    static uint32_t Step(uint32_t v, uint8_t b) {
        v ^= b;
        for (int i = 0; i < 8; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        return v;
    }
    void Update(uint8_t p) {
        k0 = Step(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Step(k2, uint8_t(k1 >> 24));
    }
    uint8_t Byte() const {
        const uint32_t t = (k2 | 2) & 0xFFFF;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
};

class Crypt : public EngineTest {
protected:
    static EngineRun Run(const std::string& zip, const char* password, bool testMode = false) {
        HostWriteFile("C:\\SRC\\c.zip", zip);
        ExtractRequest r{};
        r.reportBadCrc = 1;
        r.archivePath = "C:\\SRC\\c.zip";
        r.destDir = testMode ? nullptr : "D:\\DEST";
        r.ownerWindow = EngineOwnerWindow();
        r.usePassword = password ? 1 : 0;
        r.password = password;
        return RunEngine(&r);
    }
};

ZipTestEntry EncryptedEntry(const std::string& name, const std::string& data, const std::string& password,
                            int method = 8) {
    ZipTestEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.encrypt = true;
    e.password = password;
    return e;
}

TEST_F(Crypt, KeyOperationsMatchTheBitwiseModel) {
    const std::string passwords[] = {
        "", "a", "secret", std::string("\xE9\xFC\x80\xFF", 4), std::string(44, 'Q'), "Tovrin test 42"};
    for (const std::string& pw : passwords) {
        SCOPED_TRACE(pw);
        Keys model;
        for (char c : pw) model.Update(uint8_t(c));
        InitKeys(pw.c_str());
        EXPECT_EQ(ExtractJob.key0, model.k0);
        EXPECT_EQ(ExtractJob.key1, model.k1);
        EXPECT_EQ(ExtractJob.key2, model.k2);
        // The decryption step over a block equals the per-byte operations.
        const std::string cipher = RandomBytes(1000, 3);
        std::string block = cipher;
        DecryptBuffer(reinterpret_cast<uint8_t*>(&block[0]), uint32_t(block.size()));
        for (size_t i = 0; i < cipher.size(); ++i) {
            const uint8_t plain = uint8_t(uint8_t(cipher[i]) ^ model.Byte());
            model.Update(plain);
            ASSERT_EQ(uint8_t(block[i]), plain) << i;
        }
        EXPECT_EQ(ExtractJob.key2, model.k2);
    }
    // With an empty password the keys stay at their initial values.
    InitKeys("");
    EXPECT_EQ(ExtractJob.key0, 305419896u);
    EXPECT_EQ(ExtractJob.key1, 591751049u);
    EXPECT_EQ(ExtractJob.key2, 878082192u);
}

TEST_F(Crypt, BothCheckByteForms) {
    const std::string data = TextLike(50000, 1);
    // The CRC's high byte and the time's high byte differ, so each form is
    // tested against its own byte only.
    ZipTestEntry byCrc = EncryptedEntry("crc.txt", data, "pw");
    byCrc.dosTime = 0x1234;
    ASSERT_NE(uint8_t(ZlibCrc(data) >> 24), 0x12);
    ZipTestEntry byTime = EncryptedEntry("time.txt", data, "pw", 0);
    byTime.descriptor = true;
    byTime.zeroSizesInHeader = false;
    byTime.dosTime = 0x5678;
    EngineRun run = Run(BuildZip({byCrc, byTime}), "pw");
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(Out("crc.txt") == data);
    EXPECT_TRUE(Out("time.txt") == data);

    // A descriptor entry is tested against the time whatever crc32 holds:
    // built with the CRC's byte as check byte, it is refused.
    ZipTestEntry wrongForm;
    wrongForm.name = "w.txt";
    wrongForm.data = "abc";
    wrongForm.flags = 1;  // encrypted by hand below
    wrongForm.descriptor = true;
    wrongForm.zeroSizesInHeader = false;
    wrongForm.dosTime = 0x0100;
    ASSERT_NE(uint8_t(ZlibCrc("abc") >> 24), 0x01);
    wrongForm.rawData = EncryptTraditional("pw", "abc", uint8_t(ZlibCrc("abc") >> 24), 5);
    EXPECT_EQ(Run(BuildZip({wrongForm}), "pw").boxes, (std::vector<std::string>{"INCORRECT PASSWORD"}));
}

TEST_F(Crypt, WrongMissingAndEmptyPasswords) {
    const std::string zip = BuildZip({EncryptedEntry("a.txt", TextLike(3000, 2), "right")});
    EngineRun run = Run(zip, "wrong");
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"INCORRECT PASSWORD"}));
    EXPECT_EQ(HostOs.faults[HOST_OP_CREATE].calls, 0);  // refused before the output exists

    ExtractJob.activePassword = nullptr;  // no password in force at all
    run = Run(zip, nullptr);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"NO PASSWORD"}));

    run = Run(BuildZip({EncryptedEntry("e.txt", "empty password", "")}), "");
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("e.txt"), "empty password");
}

TEST_F(Crypt, PasswordBytesAbove127AreUnsigned) {
    const std::string pw("caf\xE9 \xFC\xFF", 7);
    const std::string data = RandomBytes(20000, 4);
    EngineRun run = Run(BuildZip({EncryptedEntry("h.bin", data, pw)}), pw.c_str());
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(Out("h.bin") == data);
}

TEST_F(Crypt, AWrongPasswordThatPassesTheCheckIsCaughtByTheCrc) {
    // About one wrong password in 256 agrees on the check byte; the data
    // then decrypts to garbage, which the CRC must catch.
    const std::string data = TextLike(4000, 5);
    ZipTestEntry e = EncryptedEntry("g.txt", data, "right", 0);
    const std::string zip = BuildZip({e});
    const std::string header = zip.substr(30 + 5, 12);
    std::string lucky;
    for (int i = 0; i < 100000 && lucky.empty(); ++i) {
        const std::string candidate = "wrong" + std::to_string(i);
        Keys k;
        for (char c : candidate) k.Update(uint8_t(c));
        uint8_t last = 0;
        for (char c : header) {
            last = uint8_t(uint8_t(c) ^ k.Byte());
            k.Update(last);
        }
        if (last == uint8_t(ZlibCrc(data) >> 24)) lucky = candidate;
    }
    ASSERT_FALSE(lucky.empty());
    EngineRun run = Run(zip, lucky.c_str());
    EXPECT_EQ(run.result, EXTRACT_ERROR);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].rfind("ZIP damaged: file D:\\DEST\\g.txt: Bad CRC ", 0), 0u);
}

TEST_F(Crypt, HeaderCutShortOrLongerThanTheEntry) {
    const std::string zip =
        BuildZip({EncryptedEntry("a.txt", "abc", "pw", 0)}, ZipLayout{"", "", false, false, "", ""});
    // The archive ends inside the encryption header: a read error, not a
    // password failure.
    EngineRun run = Run(zip.substr(0, 30 + 5 + 7), "pw");
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Error reading C:\\SRC\\c.zip.  Possible cause: bad disk"}));

    // An entry of exactly 12 bytes has no data behind its header.
    run = Run(BuildZip({EncryptedEntry("empty.txt", "", "pw", 0)}), "pw");
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(Out("empty.txt"), "");

    // A declared size below 12 cannot hold the header: the entry is named
    // as damaged, rather than read on into the following records.
    ZipTestEntry tiny = EncryptedEntry("t.txt", "abc", "pw", 0);
    tiny.compressedSize = 5;
    run = Run(BuildZip({tiny, EncryptedEntry("next.txt", "n", "pw", 0)}), "pw");
    EXPECT_EQ(run.boxes,
              (std::vector<std::string>{"ZIP damaged: file D:\\DEST\\t.txt: shorter than its encryption header"}));
}

TEST_F(Crypt, ARequestsPasswordStaysInForce) {
    const std::string zip = BuildZip({EncryptedEntry("a.txt", "first", "later jobs too", 0)});
    EXPECT_EQ(Run(zip, "later jobs too").result, EXTRACT_OK);
    EngineRun run = Run(zip, nullptr, true);  // no password of its own
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_EQ(HostOs.liveBlocks, 1);  // the copy behind the password in force
    ResetExtractEngine();
    run = Run(zip, nullptr);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"INCORRECT PASSWORD"}));
}

TEST_F(Crypt, EncryptedEntriesDecodeInTestModeAndAcrossRefills) {
    const std::string big = TextLike(300000, 6), raw = RandomBytes(70000, 7);
    EngineRun run =
        Run(BuildZip({EncryptedEntry("big.txt", big, "k"), EncryptedEntry("raw.bin", raw, "k", 0)}), "k", true);
    EXPECT_EQ(run.result, EXTRACT_OK);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.names, (std::vector<std::string>{"big.txt", "raw.bin"}));
}

}  // namespace
