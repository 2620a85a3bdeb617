// The progress dialog: the cancel question, the engine's two messages and
// the answer its sender reads, and what each showing resets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/support/root.h"
#include "tests/support/session.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/progress_dialog.h"
#include "setup/session.h"
#include "ui/meter.h"

namespace {

const char CANCEL_QUESTION[] = "Setup has not completed installing the software.\nAre you sure you want to cancel?";

// The tests reach the dialog in two ways. A direct call to ProgressDialogProc returns whether the
// message was handled, 1 or 0. SysSendMessage returns the answer the sender gets, which for a
// progress report is the cancelled state. The two values must not be confused: a handled report
// can still answer 0.
class ProgressDialog : public ::testing::Test {
protected:
    void TearDown() override { RemoveRoot("ProgressDialog"); }
    Win dialog = 0;

    // The meter's window class is registered before the dialog is created, because a dialog cannot
    // create a control of an unknown class. The dialog is also stored in the session and shown
    // once, so each test starts with a visible dialog. CancelQuestionDecidesTheFlag calls this
    // again for every case.
    void SetUp() override {
        FreshSession("ProgressDialog");
        RegisterMeterClass(0);
        dialog = SysCreateDialog(0, IDD_PROGRESS, 0, ProgressDialogProc);
        SetupSession.progressDialog = dialog;
        SysShowWindow(dialog, SW_SHOW);
        // Leaves ample room for the largest position used below, 300.
        SysSendDlgItemMessage(dialog, IDC_METER, MTR_SETRANGE, 1000, 0);
    }

    bool CancelEnabled() { return HostFindControl(dialog, IDCANCEL)->enabled; }
    std::string FileLine() { return HostFindControl(dialog, IDC_FILENAME)->text; }
    intptr_t MeterPosition() { return SysSendDlgItemMessage(dialog, IDC_METER, MTR_GETPOS, 0, 0); }
    // As the engine sends it: the result is what the dialog answered.
    intptr_t Progress(uintptr_t units) { return SysSendMessage(dialog, WM_SETUP_PROGRESS, units, 0); }
};

TEST_F(ProgressDialog, TitledWithCaptionAndCentred) {
    HostWindow* d = HostWindowRecord(dialog);
    EXPECT_EQ(d->text, "Tovrin Setup");
    int w = d->rect.right - d->rect.left, h = d->rect.bottom - d->rect.top;
    // Integer division drops an odd half pixel, so the dialog has to round the same way. For
    // example, a width of 401 on a screen of 640 gives 239 / 2 = 119.
    EXPECT_EQ(d->rect.left, (HostOs.screenWidth - w) / 2);
    EXPECT_EQ(d->rect.top, (HostOs.screenHeight - h) / 2);
    EXPECT_EQ(HostFindControl(dialog, IDC_ACTION)->text, "Installing");
}

TEST_F(ProgressDialog, ShowingReenablesCancelAndBlanksFileName) {
    // Button and file line are put into a used state by hand, so that the reset at the next
    // showing can be seen.
    SysEnableWindow(SysGetDlgItem(dialog, IDCANCEL), false);
    SysSetDlgItemText(dialog, IDC_FILENAME, "README.TXT");

    SysShowWindow(dialog, SW_HIDE);  // hiding changes nothing
    EXPECT_FALSE(CancelEnabled());
    EXPECT_EQ(FileLine(), "README.TXT");

    SysShowWindow(dialog, SW_SHOW);
    EXPECT_TRUE(CancelEnabled());
    EXPECT_EQ(FileLine(), "");
}

TEST_F(ProgressDialog, CancelQuestionDecidesTheFlag) {
    struct Case {
        int command;
        int answer;
        int cancelled;
    };
    // IDCANCEL and IDOK lead to the same question, and only the answer Yes sets the flag.
    const Case cases[] = {{IDCANCEL, IDYES, 1}, {IDCANCEL, IDNO, 0}, {IDOK, IDYES, 1}, {IDOK, IDNO, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " answer " << c.answer);
        // A new session and dialog for each case; otherwise the flag from an earlier Yes and the
        // boxes already recorded would carry over into the checks.
        SetUp();
        HostOs.answers = {c.answer};
        SysSendMessage(dialog, WM_COMMAND, static_cast<uintptr_t>(c.command), 0);

        ASSERT_EQ(HostOs.boxes.size(), 1u);
        EXPECT_EQ(HostOs.boxes[0].text, CANCEL_QUESTION);
        EXPECT_EQ(HostOs.boxes[0].owner, dialog);
        EXPECT_EQ(HostOs.boxes[0].style, MB_ICONQUESTION | MB_YESNO);
        EXPECT_EQ(HostOs.boxes[0].title, "Tovrin Setup");
        EXPECT_EQ(SetupSession.cancelled, c.cancelled);
        EXPECT_EQ(CancelEnabled(), c.cancelled == 0);
        // The flag set by the question is also what the next progress report answers, which is how
        // the engine learns of the cancel.
        EXPECT_EQ(Progress(0), c.cancelled);
    }
}

TEST_F(ProgressDialog, OnlyPlainClicksOfOneOrTwoAsk) {
    // The low word of wParam is the control id and the high word the notification code, 0 for a
    // click. (1 << 16) | IDCANCEL is 0x10002: its low word alone would pass for Cancel, so both
    // halves have to be tested.
    const uintptr_t commands[] = {
        (1u << 16) | IDCANCEL,  // a notification other than a click
        (EN_CHANGE << 16) | IDOK, 0, 3, IDC_METER, IDC_FILENAME,
    };
    // With a Yes waiting, a question asked by mistake would show up in the flag and the button as
    // well as in the box list.
    HostOs.answers = {IDYES};
    for (uintptr_t wParam : commands) {
        SCOPED_TRACE(wParam);
        // Ignored commands still count as handled, hence 1.
        EXPECT_EQ(ProgressDialogProc(dialog, WM_COMMAND, wParam, 0), 1);
    }
    EXPECT_TRUE(HostOs.boxes.empty());
    EXPECT_EQ(SetupSession.cancelled, 0);
    EXPECT_TRUE(CancelEnabled());
}

TEST_F(ProgressDialog, PositionAddsCompanionBytesInTenKiBUnits) {
    struct Case {
        uint32_t bytesCopied;
        uintptr_t units;
        intptr_t position;
    };
    // The position is units + bytesCopied / 10240 with the fraction dropped: 25600 / 10240 gives
    // 2, so 7 + 2 = 9, while 10239 adds nothing and 10240 adds 1. The position is set afresh by
    // each report, not advanced: the third case takes the meter back from 7 to 1.
    const Case cases[] = {{25600, 7, 9}, {10239, 7, 7}, {10240, 0, 1}, {0, 300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesCopied);
        SetupSession.bytesCopied = c.bytesCopied;
        EXPECT_EQ(Progress(c.units), 0);
        EXPECT_EQ(MeterPosition(), c.position);
    }
}

TEST_F(ProgressDialog, AfterYesEveryReportAnswersCancelled) {
    EXPECT_EQ(Progress(1), 0);
    // Answers are used in order: Yes for the click on Cancel, No for the question that IDOK brings
    // up later.
    HostOs.answers = {IDYES, IDNO};
    HostClick(dialog, IDCANCEL);
    EXPECT_FALSE(CancelEnabled());
    for (uintptr_t units = 2; units < 5; ++units) {
        EXPECT_EQ(Progress(units), 1);
        EXPECT_EQ(MeterPosition(), static_cast<intptr_t>(units));  // the meter still moves
    }
    // Asked again (Enter reaches the dialog even with the button disabled);
    // No does not take the cancel back.
    SysSendMessage(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(HostOs.boxes.size(), 2u);
    EXPECT_EQ(SetupSession.cancelled, 1);
    EXPECT_EQ(Progress(5), 1);
    EXPECT_FALSE(CancelEnabled());

    SysShowWindow(dialog, SW_HIDE);
    SysShowWindow(dialog, SW_SHOW);
    EXPECT_TRUE(CancelEnabled());
    // Showing the dialog again enables the button but does not clear SetupSession.cancelled, so
    // reports go on answering 1. Whoever starts a new run has to reset the flag separately.
    EXPECT_EQ(Progress(6), 1);
}

TEST_F(ProgressDialog, FileNameMessageSetsTheLine) {
    std::string name = "TOVRIN32.EX_";
    // The text pointer travels in lParam, and the direct call returns 1 for handled.
    EXPECT_EQ(ProgressDialogProc(dialog, WM_SETUP_FILENAME, 0, reinterpret_cast<intptr_t>(name.c_str())), 1);
    name[0] = 'X';  // the text belongs to the sender: copied at once
    EXPECT_EQ(FileLine(), "TOVRIN32.EX_");
    SysSendMessage(dialog, WM_SETUP_FILENAME, 0, reinterpret_cast<intptr_t>(""));
    EXPECT_EQ(FileLine(), "");
}

TEST_F(ProgressDialog, OtherMessagesAreLeftToTheDefault) {
    EXPECT_EQ(ProgressDialogProc(dialog, WM_PAINT, 0, 0), 0);
    // Showing resets the button and the file line, yet the procedure still returns 0 here, so the
    // default handling goes on as well.
    EXPECT_EQ(ProgressDialogProc(dialog, WM_SHOWWINDOW, 1, 0), 0);
}

}  // namespace
