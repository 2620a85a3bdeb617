// The meter control: its layout arithmetic as one table, and the window
// procedure driven through the host's window table and paint record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "tests/support/root.h"
#include "platform/host/host_os.h"
#include "res/resource.h"
#include "ui/meter.h"

namespace {

// One call of LayOutMeter: the inputs, then the expected text, the edge between the two parts and
// the text position.
struct LayoutCase {
    const char* what;
    uint16_t range, position;
    int width, height, textHeight;
    const char* text;
    // Expected both as the right edge of the filled part and as the left edge of the rest. It is
    // not clamped to the width: 150 of 100 in a client 100 wide gives 150.
    int fillRight;
    // textX is the middle of the client, not a left edge worked out from the text's width, which
    // LayOutMeter is never given.
    int textX, textY;
};

// The edge is width * position / range, cut toward zero: 312 * 37 / 100 = 115.44 gives 115. The
// percentage is cut the same way, so 2 of 3 shows 66%. textY is (height - textHeight) / 2, here
// (24 - 16) / 2 = 4. A range of zero must not reach the division; it yields 0% and an empty bar
// whatever the position.
const LayoutCase LAYOUT_CASES[] = {
    {"typical", 100, 37, 312, 24, 16, "37%", 115, 156, 4},
    {"range zero shows an empty bar", 0, 40, 100, 20, 16, "0%", 0, 50, 2},
    {"above the range", 100, 150, 100, 20, 16, "150%", 150, 50, 2},
    {"position equal to range", 250, 250, 100, 20, 16, "100%", 100, 50, 2},
    {"position zero", 250, 0, 100, 20, 16, "0%", 0, 50, 2},
    {"truncating division", 3, 2, 100, 20, 16, "66%", 66, 50, 2},
    {"odd client size halves toward zero", 100, 50, 101, 21, 16, "50%", 50, 50, 2},
    {"text taller than the bar", 100, 10, 100, 9, 16, "10%", 10, 50, -3},  // -7 / 2 toward zero
    {"largest percentage", 1, 65535, 10, 10, 8, "6553500%", 655350, 5, 1},
    {"largest range", 65535, 65535, 100, 20, 16, "100%", 100, 50, 2},
    // 65534 * 40000 does not fit in 31 bits.
    {"wide client", 65535, 65534, 40000, 20, 16, "99%", 39999, 20000, 2},
    {"never set", 100, 50, 312, 24, 16, "50%", 156, 156, 4},
};

TEST(MeterLayout, TableOfCases) {
    for (const LayoutCase& c : LAYOUT_CASES) {
        SCOPED_TRACE(c.what);
        MeterLayout layout;
        LayOutMeter(c.range, c.position, Rect{0, 0, c.width, c.height}, c.textHeight, &layout);
        EXPECT_STREQ(layout.text, c.text);
        EXPECT_EQ(layout.filled.left, 0);
        EXPECT_EQ(layout.filled.top, 0);
        EXPECT_EQ(layout.filled.right, c.fillRight);
        EXPECT_EQ(layout.filled.bottom, c.height);
        // Above the range the rest comes out inverted, for example left 150 and right 100, and the
        // table expects exactly that.
        EXPECT_EQ(layout.rest.left, c.fillRight);
        EXPECT_EQ(layout.rest.top, 0);
        EXPECT_EQ(layout.rest.right, c.width);
        EXPECT_EQ(layout.rest.bottom, c.height);
        EXPECT_EQ(layout.textX, c.textX);
        EXPECT_EQ(layout.textY, c.textY);
    }
}

// Returning 1 for WM_INITDIALOG lets the dialog set the default focus; 0 for other messages leaves
// them to the default handling.
intptr_t PlainDialogProc(Win, unsigned message, uintptr_t, intptr_t) { return message == WM_INITDIALOG ? 1 : 0; }

class MeterWindow : public ::testing::Test {
protected:
    // The name must be the one SetUp gives FreshRoot, or the folder made there stays behind.
    void TearDown() override { RemoveRoot("MeterWindow"); }
    Win dialog = 0;
    Win meter = 0;
    int width = 0, height = 0;

    void SetUp() override {
        HostReset(FreshRoot("MeterWindow"));
        // Registered before the dialog is created, because a dialog creates its controls at once
        // and each needs its window class by then.
        RegisterMeterClass(0);
        dialog = SysCreateDialog(0, IDD_PROGRESS, 0, PlainDialogProc);
        meter = SysGetDlgItem(dialog, IDC_METER);
        ASSERT_NE(meter, 0u);
        Rect client;
        SysGetClientRect(meter, &client);
        width = client.right;
        height = client.bottom;
        // With a width of zero, comparisons such as clip.right against width / 2 would hold
        // without proving anything.
        ASSERT_GT(width, 0);
    }

    intptr_t Send(unsigned message, uintptr_t wParam) { return SysSendMessage(meter, message, wParam, 0); }

    // The two text calls of the latest paint pass.
    const HostPaintCall& FilledPass() { return HostOs.paints[HostOs.paints.size() - 2]; }
    // A paint records the filled part first and the rest second, so the last two records belong to
    // the latest paint. Call both helpers again after a message that repaints.
    const HostPaintCall& RestPass() { return HostOs.paints.back(); }
};

TEST_F(MeterWindow, ClassIsRegisteredWithTwoSlots) {
    ASSERT_EQ(HostOs.classes.count("meter"), 1u);
    EXPECT_EQ(HostOs.classes["meter"].first, &MeterWndProc);
    EXPECT_EQ(HostOs.classes["meter"].second, 8);
}

TEST_F(MeterWindow, NewMeterShowsHalfFilledInBothColourPairs) {
    // No range or position has been sent yet, so 100 and 50 are the values the control gives
    // itself when created.
    EXPECT_EQ(Send(MTR_GETRANGE, 0), 100);
    EXPECT_EQ(Send(MTR_GETPOS, 0), 50);
    ASSERT_GE(HostOs.paints.size(), 2u);

    const HostPaintCall& filled = FilledPass();
    EXPECT_EQ(filled.window, meter);
    EXPECT_EQ(filled.text, "50%");
    EXPECT_EQ(filled.clip.right, width / 2);
    EXPECT_EQ(filled.clip.bottom, height);
    EXPECT_EQ(filled.x, width / 2);
    EXPECT_EQ(filled.y, (height - HostOs.textHeight) / 2);
    EXPECT_EQ(filled.textColor, SysGetSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(filled.bkColor, SysGetSysColor(COLOR_HIGHLIGHT));

    const HostPaintCall& rest = RestPass();
    EXPECT_EQ(rest.text, "50%");
    // Both passes draw the same text at the same point, with clips that meet at the edge and
    // colours exchanged. A digit lying across the edge thus changes colour partway through.
    EXPECT_EQ(rest.x, filled.x);
    EXPECT_EQ(rest.y, filled.y);
    EXPECT_EQ(rest.clip.left, width / 2);
    EXPECT_EQ(rest.clip.right, width);
    EXPECT_EQ(rest.textColor, SysGetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(rest.bkColor, SysGetSysColor(COLOR_HIGHLIGHTTEXT));
}

TEST_F(MeterWindow, EverySetRepaintsAtOnce) {
    // Drops the paints made while the dialog was created, so the counts below cover only the two
    // messages sent here.
    HostOs.paints.clear();
    EXPECT_EQ(Send(MTR_SETRANGE, 200), 0);
    ASSERT_EQ(HostOs.paints.size(), 2u);
    EXPECT_EQ(RestPass().text, "25%");  // 50 of 200
    EXPECT_EQ(Send(MTR_SETPOS, 200), 0);
    ASSERT_EQ(HostOs.paints.size(), 4u);
    EXPECT_EQ(RestPass().text, "100%");
    EXPECT_EQ(FilledPass().clip.right, width);
    // The paint has already happened inside the message, so none is left pending for later.
    EXPECT_FALSE(HostWindowRecord(meter)->needsPaint);
}

TEST_F(MeterWindow, SlotsAreReadAsSixteenBits) {
    EXPECT_EQ(Send(MTR_SETRANGE, 70000), 0);
    // 70000 - 65536 = 4464, the low sixteen bits of what was set.
    EXPECT_EQ(Send(MTR_GETRANGE, 0), 4464);
    // 2232 is half of 4464; measured against 70000 it would show 3%.
    Send(MTR_SETPOS, 2232);
    EXPECT_EQ(RestPass().text, "50%");  // painted against 4464, not 70000
    // 131071 has all of its low sixteen bits set and so reads back as 65535, while 65536 below has
    // none set and reads back as 0.
    Send(MTR_SETPOS, 65536 + 65535);
    EXPECT_EQ(Send(MTR_GETPOS, 0), 65535);
    Send(MTR_SETPOS, 65536);
    EXPECT_EQ(Send(MTR_GETPOS, 0), 0);
}

TEST_F(MeterWindow, RangeZeroPaintsWholeBarInSecondPair) {
    // The position is still the initial 50, yet the text becomes 0%, since there is no range to
    // measure it against.
    Send(MTR_SETRANGE, 0);
    EXPECT_EQ(FilledPass().text, "0%");
    EXPECT_EQ(FilledPass().clip.right, 0);
    EXPECT_EQ(RestPass().clip.left, 0);
    EXPECT_EQ(RestPass().clip.right, width);
    EXPECT_EQ(RestPass().bkColor, SysGetSysColor(COLOR_HIGHLIGHTTEXT));
}

TEST_F(MeterWindow, PositionPastRangeLeavesNoRest) {
    Send(MTR_SETPOS, 150);
    EXPECT_EQ(RestPass().text, "150%");
    // The filled edge lies at one and a half times the width, so the rest starts beyond its own
    // right edge and covers nothing.
    EXPECT_GE(FilledPass().clip.right, width);
    EXPECT_GE(RestPass().clip.left, RestPass().clip.right);
}

// DLGC_STATIC tells the dialog's keyboard handling that this is a static control.
TEST_F(MeterWindow, TakesNoKeyboardInput) { EXPECT_EQ(Send(WM_GETDLGCODE, 0), DLGC_STATIC); }

}  // namespace
