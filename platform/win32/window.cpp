// Windows, dialogs, message boxes, the message pump, window classes and the
// painting calls of the meter, through user32 and gdi32.
//
// Our dialog and window procedures are plain functions with the portable
// signature; the system calls stdcall procedures with its own handle types.
// Thin thunks sit between the two.
#include "platform/win32/win32_layer.h"

#include "platform/text.h"

// ---- Windows and messages -----------------------------------------------------

Win SysFindWindow(const char* className) { return FromHwnd(FindWindowA(className, nullptr)); }

bool SysPostMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return PostMessageA(ToHwnd(window), message, wParam, lParam) != 0;
}

intptr_t SysSendMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return static_cast<intptr_t>(SendMessageA(ToHwnd(window), message, wParam, lParam));
}

intptr_t SysSendDlgItemMessage(Win dialog, int id, unsigned message, uintptr_t wParam,
                               intptr_t lParam) {
    return static_cast<intptr_t>(SendDlgItemMessageA(ToHwnd(dialog), id, message, wParam, lParam));
}

Win SysGetDlgItem(Win dialog, int id) { return FromHwnd(GetDlgItem(ToHwnd(dialog), id)); }

bool SysSetDlgItemText(Win dialog, int id, const char* text) {
    return SetDlgItemTextA(ToHwnd(dialog), id, text) != 0;
}

uint32_t SysGetDlgItemText(Win dialog, int id, char* buffer, int size) {
    return GetDlgItemTextA(ToHwnd(dialog), id, buffer, size);
}

bool SysSetWindowText(Win window, const char* text) {
    return SetWindowTextA(ToHwnd(window), text) != 0;
}

// Both answer what the system answers: the window's earlier state (was it
// disabled; was it visible), not whether the call worked.
bool SysEnableWindow(Win window, bool enable) { return EnableWindow(ToHwnd(window), enable) != 0; }

bool SysShowWindow(Win window, int command) { return ShowWindow(ToHwnd(window), command) != 0; }

void SysUpdateWindow(Win window) { UpdateWindow(ToHwnd(window)); }

void SysDestroyWindow(Win window) { DestroyWindow(ToHwnd(window)); }

bool SysGetWindowRect(Win window, Rect* rect) {
    RECT r;
    if (!GetWindowRect(ToHwnd(window), &r)) return false;
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

void SysGetScreenSize(int* width, int* height) {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
}

void SysMoveWindow(Win window, int x, int y) {
    SetWindowPos(ToHwnd(window), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

int SysMessageBox(Win owner, const char* text, const char* title, unsigned style) {
    return MessageBoxA(ToHwnd(owner), text, title, style);
}

void SysDispatchPending(bool translate) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (translate) TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

Cursor SysLoadCursor(int systemCursorId) {
    return reinterpret_cast<Cursor>(LoadCursorA(nullptr, MAKEINTRESOURCEA(systemCursorId)));
}

Cursor SysSetCursor(Cursor cursor) {
    return reinterpret_cast<Cursor>(SetCursor(reinterpret_cast<HCURSOR>(cursor)));
}

// ---- Dialogs ------------------------------------------------------------------

// One thunk serves every dialog. The portable procedure arrives as the
// creation parameter with WM_INITDIALOG and is kept in the dialog's DWLP_USER
// slot; messages that come before it (WM_SETFONT) are left to the system.
static INT_PTR CALLBACK DialogThunk(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        lParam = 0;  // the portable procedure gets no creation parameter
    }
    DialogProc proc = reinterpret_cast<DialogProc>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!proc) return FALSE;
    return proc(FromHwnd(dialog), message, wParam, lParam);
}

intptr_t SysDialogBox(Instance instance, int templateId, Win owner, DialogProc proc) {
    return DialogBoxParamA(ToHinstance(instance), MAKEINTRESOURCEA(templateId), ToHwnd(owner),
                           DialogThunk, reinterpret_cast<LPARAM>(proc));
}

Win SysCreateDialog(Instance instance, int templateId, Win owner, DialogProc proc) {
    return FromHwnd(CreateDialogParamA(ToHinstance(instance), MAKEINTRESOURCEA(templateId),
                                       ToHwnd(owner), DialogThunk, reinterpret_cast<LPARAM>(proc)));
}

bool SysEndDialog(Win dialog, intptr_t result) { return EndDialog(ToHwnd(dialog), result) != 0; }

void SysSetDialogAnswer(Win dialog, intptr_t answer) {
    SetWindowLongPtrA(ToHwnd(dialog), DWLP_MSGRESULT, answer);
}

// ---- Window classes -------------------------------------------------------------

// A window class gets a stdcall procedure that knows which portable procedure
// to call without asking the window: one thunk per slot of a small table. The
// program registers one class; the table leaves room for a few more.
constexpr int CLASS_SLOTS = 4;
struct ClassSlot {
    char name[64];  // empty when the slot is free
    WindowProc proc;
};
static ClassSlot classSlots[CLASS_SLOTS];

template <int SLOT>
static LRESULT CALLBACK WindowThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return classSlots[SLOT].proc(FromHwnd(window), message, wParam, lParam);
}
static const WNDPROC slotThunks[CLASS_SLOTS] = {WindowThunk<0>, WindowThunk<1>, WindowThunk<2>,
                                                WindowThunk<3>};

bool SysRegisterClass(Instance instance, const char* className, WindowProc proc,
                      unsigned classStyle, int windowExtraBytes, int cursorId) {
    // A name already in the table keeps its slot: the system refuses to
    // register the class twice and the slot's procedure is put back below.
    int slot = -1;
    for (int i = 0; i < CLASS_SLOTS && slot < 0; ++i)
        if (classSlots[i].name[0] && EqualNoCase(classSlots[i].name, className)) slot = i;
    for (int i = 0; i < CLASS_SLOTS && slot < 0; ++i)
        if (!classSlots[i].name[0]) slot = i;
    if (slot < 0 || TextLength(className) >= sizeof classSlots[slot].name) return false;

    ClassSlot saved = classSlots[slot];
    CopyText(classSlots[slot].name, sizeof classSlots[slot].name, className);
    classSlots[slot].proc = proc;

    WNDCLASSA windowClass = {};
    windowClass.style = classStyle;
    windowClass.lpfnWndProc = slotThunks[slot];
    windowClass.cbWndExtra = windowExtraBytes;
    windowClass.hInstance = ToHinstance(instance);
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(cursorId));
    windowClass.hbrBackground = nullptr;  // the control paints all of itself
    windowClass.lpszClassName = className;
    if (RegisterClassA(&windowClass)) return true;
    classSlots[slot] = saved;
    return false;
}

Win SysCreateHiddenWindow(Instance instance, const char* className, const char* title) {
    return FromHwnd(CreateWindowExA(0, className, title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ToHinstance(instance), nullptr));
}

intptr_t SysDefWindowProc(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return static_cast<intptr_t>(DefWindowProcA(ToHwnd(window), message, wParam, lParam));
}

void SysSetWindowLong(Win window, int offset, int32_t value) {
    SetWindowLongA(ToHwnd(window), offset, value);
}

uint16_t SysGetWindowWord(Win window, int offset) { return GetWindowWord(ToHwnd(window), offset); }

void SysInvalidate(Win window) { InvalidateRect(ToHwnd(window), nullptr, FALSE); }

// ---- Painting -------------------------------------------------------------------

// EndPaint needs the PAINTSTRUCT that BeginPaint filled; the portable side
// holds only the device context, so the records wait here, found again by it.
// Paint handlers do not pump messages, so passes hardly nest; a few slots
// cover a paint that sends a message to another window that paints.
constexpr int PAINT_SLOTS = 4;
static PAINTSTRUCT paintSlots[PAINT_SLOTS];
static bool paintSlotUsed[PAINT_SLOTS];

PaintContext SysBeginPaint(Win window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(ToHwnd(window), &paint);
    for (int i = 0; i < PAINT_SLOTS; ++i) {
        if (!paintSlotUsed[i]) {
            paintSlots[i] = paint;
            paintSlotUsed[i] = true;
            return reinterpret_cast<PaintContext>(dc);
        }
    }
    EndPaint(ToHwnd(window), &paint);  // no room to remember it: give the pass back
    return 0;
}

void SysEndPaint(Win window, PaintContext dc) {
    for (int i = 0; i < PAINT_SLOTS; ++i) {
        if (paintSlotUsed[i] && paintSlots[i].hdc == ToHdc(dc)) {
            paintSlotUsed[i] = false;
            EndPaint(ToHwnd(window), &paintSlots[i]);
            return;
        }
    }
}

void SysGetClientRect(Win window, Rect* rect) {
    RECT r = {};
    GetClientRect(ToHwnd(window), &r);
    *rect = Rect{r.left, r.top, r.right, r.bottom};
}

int SysTextHeight(PaintContext dc, const char* sample) {
    SIZE size = {};
    GetTextExtentPointA(ToHdc(dc), sample, lstrlenA(sample), &size);
    return size.cy;
}

void SysSetTextAlignCenter(PaintContext dc) { SetTextAlign(ToHdc(dc), TA_CENTER | TA_TOP); }

uint32_t SysGetSysColor(int index) { return GetSysColor(index); }

uint32_t SysSetTextColor(PaintContext dc, uint32_t color) { return SetTextColor(ToHdc(dc), color); }

uint32_t SysSetBkColor(PaintContext dc, uint32_t color) { return SetBkColor(ToHdc(dc), color); }

uint32_t SysGetBkColor(PaintContext dc) { return GetBkColor(ToHdc(dc)); }

void SysTextOutOpaqueClipped(PaintContext dc, int x, int y, const Rect* clip, const char* text) {
    RECT r = {clip->left, clip->top, clip->right, clip->bottom};
    ExtTextOutA(ToHdc(dc), x, y, ETO_OPAQUE | ETO_CLIPPED, &r, text, lstrlenA(text), nullptr);
}
