// The meter control: a horizontal bar with its percentage written across the
// middle, the text two-coloured so it stays readable where the fill edge runs
// through it.
#include "ui/meter.h"

#include "platform/platform.h"

static const int RANGE_SLOT = 0;
static const int POSITION_SLOT = 4;

// "%d%%" for a value that is never negative (16-bit position times 100).
static void FormatPercent(char* out, uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int n = 0;
    while (count > 0) out[n++] = digits[--count];
    out[n++] = '%';
    out[n] = 0;
}

void LayOutMeter(uint16_t range, uint16_t position, const Rect& client, int textHeight,
                 MeterLayout* layout) {
    uint32_t r = range;
    uint32_t p = position;
    if (r == 0) {  // nothing to measure against: show an empty bar
        r = 1;
        p = 0;
    }
    FormatPercent(layout->text, p * 100 / r);

    // 64-bit product: a wide client times a large position must not wrap.
    int fillRight =
        static_cast<int>(static_cast<int64_t>(p) * client.right / static_cast<int64_t>(r));
    layout->filled = Rect{0, 0, fillRight, client.bottom};
    // Past 100 % this is empty (its left lies at or beyond its right).
    layout->rest = Rect{fillRight, 0, client.right, client.bottom};
    layout->textX = client.right / 2;
    layout->textY = (client.bottom - textHeight) / 2;
}

static void PaintMeter(Win window) {
    uint16_t range = static_cast<uint16_t>(SysSendMessage(window, MTR_GETRANGE, 0, 0));
    uint16_t position = static_cast<uint16_t>(SysSendMessage(window, MTR_GETPOS, 0, 0));

    PaintContext dc = SysBeginPaint(window);
    SysSetTextAlignCenter(dc);
    SysSetTextColor(dc, SysGetSysColor(COLOR_HIGHLIGHTTEXT));
    SysSetBkColor(dc, SysGetSysColor(COLOR_HIGHLIGHT));

    Rect client;
    SysGetClientRect(window, &client);
    MeterLayout layout;
    LayOutMeter(range, position, client, SysTextHeight(dc, "X"), &layout);

    // Opaque and clipped: each pass fills its rectangle and draws only the
    // piece of the text inside it.
    SysTextOutOpaqueClipped(dc, layout.textX, layout.textY, &layout.filled, layout.text);
    uint32_t formerText = SysSetTextColor(dc, SysGetBkColor(dc));
    SysSetBkColor(dc, formerText);
    SysTextOutOpaqueClipped(dc, layout.textX, layout.textY, &layout.rest, layout.text);

    SysEndPaint(window, dc);
}

// Repaint at once: the owner is busy copying and pumps messages only now and
// then, yet the bar must follow every step.
static void StoreAndRepaint(Win window, int slot, uintptr_t value) {
    SysSetWindowLong(window, slot, static_cast<int32_t>(value));
    SysInvalidate(window);
    SysUpdateWindow(window);
}

intptr_t MeterWndProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_CREATE:
        SysSendMessage(window, MTR_SETRANGE, 100, 0);
        SysSendMessage(window, MTR_SETPOS, 50, 0);
        return 0;
    case WM_PAINT: PaintMeter(window); return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;  // like a static text: no keyboard input
    case MTR_SETRANGE: StoreAndRepaint(window, RANGE_SLOT, wParam); return 0;
    case MTR_GETRANGE: return SysGetWindowWord(window, RANGE_SLOT);
    case MTR_SETPOS: StoreAndRepaint(window, POSITION_SLOT, wParam); return 0;
    case MTR_GETPOS: return SysGetWindowWord(window, POSITION_SLOT);
    default: return SysDefWindowProc(window, message, wParam, lParam);
    }
}

void RegisterMeterClass(Instance instance) {
    // No background brush: the paint pass covers the whole client area.
    SysRegisterClass(instance, "Meter", MeterWndProc, CS_HREDRAW | CS_VREDRAW, 8, IDC_ARROW);
}
