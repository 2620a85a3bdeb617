// The host fake OS itself, where tests of everything else lean on it:
// wildcard searches, short names, share modes and read-only files.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_os.h"
#include "tests/support/root.h"

namespace {

class HostFake : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset(FreshRoot("host_fake"));
        HostWriteFile("C:\\Docs\\Read Me.txt", "a");
        HostWriteFile("C:\\Docs\\notes.TXT", "b");
        HostWriteFile("C:\\Docs\\abc", "c");
    }
    void TearDown() override { RemoveRoot("host_fake"); }
};

TEST_F(HostFake, WildcardSearchFindsTheFirstMatchInNameOrder) {
    struct Case {
        const char* pattern;
        const char* found;  // nullptr: nothing
    } cases[] = {
        {"C:\\Docs\\*.txt", "notes.TXT"}, {"C:\\Docs\\a?c", "abc"},
        {"C:\\DOCS\\R*", "Read Me.txt"},  {"C:\\Docs\\*e*", "notes.TXT"},
        {"C:\\Docs\\**c", "abc"},         {"C:\\Docs\\?", nullptr},
        {"C:\\Docs\\*.doc", nullptr},     {"C:\\Docs\\README~1.TXT", "Read Me.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        FindData found;
        bool hit = SysFindFirst(c.pattern, &found);
        EXPECT_EQ(hit, c.found != nullptr);
        if (hit && c.found) EXPECT_STREQ(found.fileName, c.found);
    }
}

TEST_F(HostFake, PatternsFullOfStarsStayFast) {
    std::string name(200, 'a');
    HostWriteFile(("C:\\Docs\\" + name).c_str(), "x");
    std::string pattern = "C:\\Docs\\";
    for (int i = 0; i < 60; ++i) pattern += "*a";
    pattern += "b";  // never matches: a backtracking matcher would take for ever
    FindData found;
    EXPECT_FALSE(SysFindFirst(pattern.c_str(), &found));
}

TEST_F(HostFake, ShareModesAndReadOnlyFiles) {
    FileHandle reader = SysOpen("C:\\Docs\\abc", OF_READ);
    ASSERT_NE(reader, FILE_ERROR);
    EXPECT_EQ(SysOpen("C:\\Docs\\abc", OF_READWRITE | OF_SHARE_EXCLUSIVE), FILE_ERROR);
    FileHandle second = SysOpen("C:\\Docs\\abc", OF_READ);
    EXPECT_NE(second, FILE_ERROR);
    SysClose(second);
    SysClose(reader);
    FileHandle exclusive = SysOpen("C:\\Docs\\abc", OF_READWRITE | OF_SHARE_EXCLUSIVE);
    ASSERT_NE(exclusive, FILE_ERROR);
    SysClose(exclusive);

    HostHoldFile("C:\\Docs\\abc", true);
    EXPECT_EQ(SysOpen("C:\\Docs\\abc", OF_READWRITE | OF_SHARE_EXCLUSIVE), FILE_ERROR);
    EXPECT_FALSE(SysDeleteFile("C:\\Docs\\abc"));
    HostHoldFile("C:\\Docs\\abc", false);

    HostSetReadOnly("C:\\Docs\\abc", true);  // refused even to root
    EXPECT_EQ(SysCreate("C:\\Docs\\abc"), FILE_ERROR);
    EXPECT_FALSE(SysDeleteFile("C:\\Docs\\abc"));
    EXPECT_EQ(HostOs.openFiles, 0);
}

}  // namespace

namespace {

// The fake compares and looks names up ignoring case as the system does for
// code page 1252: every letter pair, and nothing that only looks alike.
TEST_F(HostFake, CaseIsIgnoredForTheLettersOfCodePage1252) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"SRC", "src", true},
        {"\xC0\xC9\xCE\xD5\xDC\xDE", "\xE0\xE9\xEE\xF5\xFC\xFE", true},
        {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},
        {"\xD7", "\xF7", false},  // times and divide are no letter pair
        {"\xC4", "\xE0", false},
        {"\xDF", "ss", false},
        {"abc", "abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SysEqualTextNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(SysEqualTextNoCase(c.b, c.a), c.equal);
        std::string path = std::string("C:\\Docs\\") + c.a;
        HostWriteFile(path.c_str(), "x");
        FindData found;
        EXPECT_EQ(SysFindFirst((std::string("C:\\Docs\\") + c.b).c_str(), &found), c.equal);
        HostReset(HostOs.rootDir);
    }
}

}  // namespace
