// The message catalogue: chains joined by the "!" rule, the rotating result
// buffers, the two internal-error boxes and the length limit, and
// ShowMessage's formatting and title.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "setup/session.h"
#include "messages/messages.h"

namespace {

// No TearDown undoes the string overrides, recorded boxes or queued answers that the tests leave
// in HostOs, so each test depends on the fresh session made here.
class Messages : public ::testing::Test {
protected:
    void SetUp() override { FreshSession("messages"); }
};

// Reads one raw resource string, leading "!" included, without MessageText's joining, so that a
// test can build its expected text independently. The 600 bytes leave room for more than the 512
// characters a chain may reach.
std::string LoadOne(unsigned id) {
    char buf[600];
    SysLoadString(0, id, buf, sizeof buf);
    return buf;
}

TEST_F(Messages, ChainsHaveTheirDocumentedLengthsAndEnds) {
    struct Case {
        unsigned id;
        size_t length;
        const char* begins;
        const char* ends;
    } cases[] = {
        {1039, 402, "Setup can not close", "existing version of Tovrin."},
        {1044, 329, "The Tovrin installation procedure", "Run the Tovrin installation procedure again"},
        {1046, 266, "\nTovrin's Shell Extension", "when you are done.\n"},
    };
    for (const Case& c : cases) {
        // Copied into a std::string at once, because MessageText hands out a buffer that later
        // calls reuse.
        std::string text = MessageText(c.id);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text.size(), c.length);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(text.rfind(c.begins, 0), 0u);
        EXPECT_EQ(text.substr(text.size() - std::string(c.ends).size()), c.ends);
        EXPECT_EQ(text.find('!'), std::string::npos);
    }
    EXPECT_TRUE(HostOs.boxes.empty());
}

TEST_F(Messages, ChainIsThePiecesWithoutTheirMarks) {
    // substr(1) drops the leading "!" that says another piece follows. 1042 ends the chain and
    // carries no mark, so it is taken whole.
    std::string expected = LoadOne(1039).substr(1) + LoadOne(1040).substr(1) + LoadOne(1041).substr(1) + LoadOne(1042);
    EXPECT_EQ(MessageText(1039), expected);
    // Entering the chain in the middle works too.
    EXPECT_EQ(MessageText(1040), LoadOne(1040).substr(1) + LoadOne(1041).substr(1) + LoadOne(1042));
}

TEST_F(Messages, UncontinuedTextStandsAloneAndKeepsInnerMarks) {
    HostOs.stringOverrides[1052] = "Look! here";
    // The following id is given a text so that a wrong join would show, as "Look! herenext". Only
    // a "!" in first place continues a chain.
    HostOs.stringOverrides[1053] = "next";
    EXPECT_STREQ(MessageText(1052), "Look! here");
}

// The text gathered before the failure is still returned, and the box names the piece that failed
// rather than the id asked for. In the last case 300 + 213 = 513 characters pass the limit of 512,
// so 1042 is left out whole instead of being cut to fit.
TEST_F(Messages, MissingPiecesAreReportedWithTheirOwnId) {
    struct Case {
        const char* name;
        unsigned asked;
        std::map<unsigned, std::string> texts;
        std::set<unsigned> removed;
        std::string result;
        std::string box;
    } cases[] = {
        {"next piece missing",
         1041,
         {},
         {1042},
         "Would you like to continue?\n\n",
         "Internal error: string resource not found: 1042"},
        {"id without text", 1043, {}, {}, "", "Internal error: string resource not found: 1043"},
        {"chain over the limit",
         1041,
         {{1041, "!" + std::string(300, 'a')}, {1042, std::string(213, 'b')}},
         {},
         std::string(300, 'a'),
         "Internal error: string resource too long: 1042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOs.boxes.clear();
        // Assigning replaces the whole map, so no override from the previous case carries over.
        HostOs.stringOverrides = c.texts;
        HostOs.removedStrings = c.removed;
        EXPECT_EQ(MessageText(c.asked), c.result);
        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].text, c.box);
        EXPECT_FALSE(HostOs.boxes[0].hasTitle);
        EXPECT_EQ(HostOs.boxes[0].owner, 0u);
        EXPECT_EQ(HostOs.boxes[0].style, MB_ICONERROR | MB_OK);
    }
}

TEST_F(Messages, ExactlyTheLimitIsAccepted) {
    // 511 characters after the mark of the first piece plus one: 512 in all.
    HostOs.stringOverrides[1041] = "!" + std::string(300, 'a');
    HostOs.stringOverrides[1042] = std::string(211, 'b');
    EXPECT_EQ(std::string(MessageText(1041)).size(), 511u);
    // 300 + 212 = 512 is the longest chain accepted; one character more is the refused case in the
    // table above.
    HostOs.stringOverrides[1042] = std::string(212, 'b');
    EXPECT_EQ(std::string(MessageText(1041)).size(), 512u);
    EXPECT_TRUE(HostOs.boxes.empty());
}

TEST_F(Messages, ThreeBuffersRotate) {
    // The raw pointers are kept on purpose, since the test is about which buffer each call
    // returns.
    const char* a = MessageText(1032);
    const char* b = MessageText(1034);
    const char* c = MessageText(1035);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
    EXPECT_STREQ(a, "unknown compression");
    // The fourth call comes back to the first buffer, so the text behind a changes while b still
    // holds its own. A caller can therefore rely on a result only until the third call after it.
    const char* d = MessageText(1052);
    EXPECT_EQ(d, a);
    EXPECT_STREQ(a, "Tovrin cannot be installed under this version of Windows");
    EXPECT_STREQ(b, "Invalid Zipfile Header");
}

TEST_F(Messages, ShowMessageFormatsAndUsesTheCaption) {
    std::string folder(259, 'x');
    int answer = ShowMessage(7, 1051, MB_YESNO | MB_ICONQUESTION, folder.c_str());
    // No answer was queued, and the host then answers this yes/no box with IDNO.
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    const HostMessageBox& box = HostOs.boxes[0];
    // The formatted text may be longer than the 512 characters allowed to a chain, so that limit
    // must not be applied to the result of formatting.
    EXPECT_EQ(box.text.size(), 661u);
    EXPECT_NE(box.text.find("\n\n\t" + folder + "\n\n"), std::string::npos);
    EXPECT_TRUE(box.hasTitle);
    EXPECT_EQ(box.title, "Tovrin Setup");
    EXPECT_EQ(box.owner, 7u);
    EXPECT_EQ(box.style, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(Messages, ShowMessageReturnsTheButtonPressed) {
    // The single queued answer is used up by the first box; the second finds none and gets
    // IDCANCEL.
    HostOs.answers = {IDRETRY};
    EXPECT_EQ(ShowMessage(0, 1025, MB_RETRYCANCEL | MB_ICONERROR), IDRETRY);
    EXPECT_EQ(ShowMessage(0, 1025, MB_RETRYCANCEL | MB_ICONERROR), IDCANCEL);
}

}  // namespace
