// Long path names: root forms, component lookup, wildcards, capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/root.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "setup/longpath.h"
#include "setup/session.h"

namespace {

class LongPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string root = FreshRoot("longpath");
        HostReset(root);
        ResetSetupSession();
        HostMakeDir("C:\\Program Files\\Tovrin Archiver");
        HostMakeDir("C:\\Programs Old");
        HostWriteFile("C:\\Program Files\\Tovrin Archiver\\Read me first.txt", "x");
        HostMakeDir("\\\\srv\\share\\Long Folder");
    }

    static std::string Expand(const char* path) {
        char buffer[MAX_PATH_CHARS + 1];
        CopyText(buffer, sizeof buffer, path);
        EXPECT_EQ(ExpandLongPath(buffer), buffer);
        return buffer;
    }
};

struct ExpandCase {
    const char* input;
    const char* expected;  // what ExpandLongPath leaves in the buffer
};

TEST_F(LongPathTest, ExpandsOrLeavesAlone) {
    const ExpandCase cases[] = {
        {"C:\\PROGRA~1\\TOVRIN~1", "C:\\Program Files\\Tovrin Archiver"},
        {"c:\\progra~1\\tovrin~1", "c:\\Program Files\\Tovrin Archiver"},  // root as written
        {"C:\\Program Files\\Tovrin Archiver", "C:\\Program Files\\Tovrin Archiver"},
        {"C:\\PROGRA~1\\TOVRIN~1\\README~1.TXT", "C:\\Program Files\\Tovrin Archiver\\Read me first.txt"},
        {"C:\\", "C:\\"},                      // the root itself finds nothing
        {"C:\\PROGRA~1\\", "C:\\PROGRA~1\\"},  // nor does a trailing backslash
        {"C:\\PROGRA~1\\.", "C:\\Program Files\\"},
        {"C:\\PROGRA~1\\TOVRIN~1\\*.txt", "C:\\Program Files\\Tovrin Archiver\\*.txt"},
        {"C:\\PROGRA~1\\TOV?IN*", "C:\\Program Files\\TOV?IN*"},
        {"C:\\PROG*\\*.txt", "C:\\Program Files\\*.txt"},  // first match of the pattern
        // The whole path is searched last, and a pattern in a folder finds nothing.
        {"C:\\PROG*\\TOVRIN~1", "C:\\PROG*\\TOVRIN~1"},
        {"C:\\NOPE\\TOVRIN~1", "C:\\NOPE\\TOVRIN~1"},
        {"C:\\PROGRA~1\\NOPE", "C:\\PROGRA~1\\NOPE"},
        {"\\PROGRA~1", "\\PROGRA~1"},  // single leading backslash
        {"C:NOPE", "C:NOPE"},
        {"PROGRA~1\\TOVRIN~1", "Program Files\\Tovrin Archiver"},  // relative to C:\, stays relative
        {"\\\\srv\\share\\LONGFO~1", "\\\\srv\\share\\Long Folder"},
        {"\\\\SRV\\Share\\LONGFO~1", "\\\\SRV\\Share\\Long Folder"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},
        {"\\\\srv", "\\\\srv"},
        {"", ""},
        // Forward slashes separate components too, and stay as written.
        {"C:/PROGRA~1/TOVRIN~1", "C:/Program Files/Tovrin Archiver"},
        {"C:\\PROGRA~1/TOVRIN~1", "C:\\Program Files/Tovrin Archiver"},
        {"//srv/share/LONGFO~1", "//srv/share/Long Folder"},
        {"C:/PROGRA~1/", "C:/PROGRA~1/"},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Expand(c.input), c.expected);
    }
}

TEST_F(LongPathTest, ResultOverMaxPathLeavesPathUnchanged) {
    // Five folders of 50 characters: short form 47 characters, long form 257.
    std::string longForm = "C:", shortForm = "C:";
    for (char c = 'A'; c < 'A' + 5; ++c) {
        longForm += "\\" + std::string(6, c) + std::string(44, 'x');
        shortForm += "\\" + std::string(6, c) + "~1";
    }
    HostMakeDir(longForm.c_str());
    EXPECT_EQ(Expand(shortForm.c_str()), longForm);  // 258 characters: fits

    HostMakeDir((longForm + "\\Q").c_str());
    HostMakeDir((longForm + "\\QQ").c_str());
    EXPECT_EQ(Expand((shortForm + "\\Q").c_str()), longForm + "\\Q");     // 260 - 1 = 259
    EXPECT_EQ(Expand((shortForm + "\\QQ").c_str()), shortForm + "\\QQ");  // 261: too long
}

TEST_F(LongPathTest, CapacityIsNeverExceeded) {
    const char* input = "C:\\PROGRA~1\\TOVRIN~1";
    const std::string full = "C:\\Program Files\\Tovrin Archiver";  // 32 characters
    struct Case {
        int capacity;
        int length;
    } cases[] = {
        {261, 32}, {32, 32}, {31, 0},  // the last part does not fit
        {16, 0},                       // "Program Files\" would end at 17
        {11, 0},                       // output plus the prefix "C:\PROGRA~1" exceeds it
        {2, 0},                        // not even the root
        {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        HostOs.traces.clear();
        char buffer[300];
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(BuildLongPath(input, buffer, c.capacity), c.length);
        if (c.length)
            EXPECT_EQ(std::string(buffer), full);
        else
            EXPECT_TRUE(HostTraced("not enough room to expand the name"));
        // The output holds capacity + 1 bytes; nothing past them is touched.
        for (size_t k = size_t(c.capacity) + 1; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], 0x55) << "byte " << k;
    }
}

TEST_F(LongPathTest, OutputAndPrefixTogetherMustFit) {
    // "C:\A\." gives "C:\A\" (5 characters), yet the lookup of the prefix
    // "C:\A" already asks for room for the output so far plus that prefix (7).
    HostMakeDir("C:\\A");
    char buffer[16];
    EXPECT_EQ(BuildLongPath("C:\\A\\.", buffer, 7), 5);
    EXPECT_EQ(std::string(buffer), "C:\\A\\");
    EXPECT_EQ(BuildLongPath("C:\\A\\.", buffer, 6), 0);
}

TEST_F(LongPathTest, InputOverMaxPathIsRefused) {
    std::string input = "C:\\" + std::string(300, 'a') + "\\b";
    char buffer[600];
    EXPECT_EQ(BuildLongPath(input.c_str(), buffer, 590), 0);
    char path[400];
    CopyText(path, sizeof path, input.c_str());
    ExpandLongPath(path);  // a longer path than promised is left alone
    EXPECT_EQ(std::string(path), input);
}

TEST_F(LongPathTest, TracesFollowTheSteps) {
    char buffer[300];
    EXPECT_GT(BuildLongPath("C:\\PROGRA~1\\TOVRIN~1", buffer, 261), 0);
    for (const char* line :
         {"zero out memory for storing longname", "zero out memory for short path", "path appears to start with c:\\",
          "expanding C:\\PROGRA~1", "C:\\PROGRA~1 found, expanded to Program Files", "get the file's longname",
          "File exists", "Now we need to add the last part: Tovrin Archiver"}) {
        EXPECT_TRUE(HostTraced(line)) << line;
    }
    EXPECT_EQ(BuildLongPath("C:\\NOPE\\X", buffer, 261), 0);
    EXPECT_TRUE(HostTraced("C:\\NOPE not found"));
    EXPECT_EQ(BuildLongPath("C:\\PROGRA~1\\NOPE", buffer, 261), 0);
    EXPECT_TRUE(HostTraced("Failed to find the file"));
    EXPECT_EQ(BuildLongPath("C:NOPE", buffer, 261), 0);
    EXPECT_TRUE(HostTraced("path appears to start with c:..."));
    EXPECT_GT(BuildLongPath("\\\\srv\\share\\LONGFO~1", buffer, 261), 0);
    EXPECT_TRUE(HostTraced("path appears to start with \\..."));
}

}  // namespace
