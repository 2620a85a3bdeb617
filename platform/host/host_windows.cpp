// Host platform: a window table with dialogs built from the program's own
// templates, standard controls that keep their text, registered classes,
// message boxes answered by the test, and paint calls recorded.
#include <cstring>

#include "platform/host/host_internal.h"
#include "res/resource.h"

// ---- Templates ---------------------------------------------------------------------

struct TemplateItem {
    // Filled in the row that opens a dialog; control rows carry 0 here and belong to the nearest
    // opening row above them.
    int dialog;
    int id;
    // Null marks the row that opens a dialog, which is how BuildDialog tells the two kinds of row
    // apart.
    const char* className;
    const char* text;
    uint32_t style;
    // In dialog units; BuildDialog doubles them into pixels.
    int x, y, width, height;
};

// Row order carries the structure: DIALOG_END expands to nothing, so a dialog's controls run until
// the next DIALOG_BEGIN row.
static const TemplateItem TEMPLATE_ITEMS[] = {
#define DIALOG_BEGIN(id, x, y, w, h) {id, 0, nullptr, nullptr, 0, x, y, w, h},
#define DIALOG_ITEM(id, cls, text, style, x, y, w, h) {0, id, cls, text, style, x, y, w, h},
#define DIALOG_END()
#include "res/dialogs.def"
#undef DIALOG_BEGIN
#undef DIALOG_ITEM
#undef DIALOG_END
};

// ---- Window table --------------------------------------------------------------------

void HostResetWindows() {
    HostOs.windows.clear();
    HostOs.windows.emplace_back();  // handle 0 is "none"
}

// Null for handle 0, a handle past the table and a destroyed window alike. Fetch the record again
// after a call that may create windows, since growth can move it.
HostWindow* HostWindowRecord(Win window) {
    if (window == 0 || window >= HostOs.windows.size()) return nullptr;
    HostWindow* w = &HostOs.windows[window];
    return w->alive ? w : nullptr;
}

static Win NewWindow(const std::string& className, Win parent) {
    HostOs.windows.emplace_back();
    HostWindow& w = HostOs.windows.back();
    w.alive = true;
    // The handle is the record's index. Destroying a window keeps its slot, so a stale handle
    // finds a dead record and not a newer window.
    w.window = HostOs.windows.size() - 1;
    w.className = className;
    w.parent = parent;
    return w.window;
}

// The test against parent 0 keeps a zero dialog handle from matching top-level windows. If two
// live controls share an id, the one created first is returned.
HostControl* HostFindControl(Win dialog, int id) {
    for (HostWindow& w : HostOs.windows)
        if (w.alive && w.parent == dialog && w.parent != 0 && w.id == id) return &w;
    return nullptr;
}

Win HostAddForeignWindow(const char* className, const char* title) {
    Win w = NewWindow(className, 0);
    HostOs.windows[w].text = title;
    HostOs.windows[w].visible = true;
    return w;
}

void HostCloseWindow(Win window) { SysDestroyWindow(window); }

// Matches top-level windows, hidden ones included, without regard to case; the oldest live match
// wins.
Win SysFindWindow(const char* className) {
    std::string want = HostLower(className);
    for (HostWindow& w : HostOs.windows)
        if (w.alive && w.parent == 0 && HostLower(w.className.c_str()) == want) return w.window;
    return 0;
}

static void NotifyEditChange(HostWindow* control) {
    if (control->className != "edit" || control->parent == 0) return;
    // The control id goes in the low word and the notification in the high one: EN_CHANGE (0x0300)
    // from control 1001 (0x3E9) gives 0x030003E9.
    SysSendMessage(control->parent, WM_COMMAND,
                   static_cast<uintptr_t>((EN_CHANGE << 16) | (control->id & 0xFFFF)),
                   static_cast<intptr_t>(control->window));
}

static void SetText(HostWindow* w, const char* text) {
    // Stored before the notification, so a dialog procedure that reads the control while handling
    // EN_CHANGE gets the new text. The text limit is not applied here, just as Windows applies it
    // to typing and not to text set by the program.
    w->text = text ? text : "";
    NotifyEditChange(w);
}

static intptr_t StandardWindowMessage(HostWindow* w, unsigned message, uintptr_t wParam,
                                      intptr_t lParam) {
    switch (message) {
    case WM_SETTEXT: SetText(w, reinterpret_cast<const char*>(lParam)); return 1;
    case WM_GETTEXT: {
        if (wParam == 0) return 0;
        char* out = reinterpret_cast<char*>(lParam);
        CopyText(out, wParam, w->text.c_str());
        // Measured in the caller's buffer after the copy, so the answer describes what was
        // delivered and not the control's full text.
        return static_cast<intptr_t>(TextLength(out));
    }
    // Only remembered here; HostTypeText enforces it.
    case EM_LIMITTEXT: w->textLimit = static_cast<int>(wParam); return 0;
    case EM_LINELENGTH: return static_cast<intptr_t>(w->text.size());
    default: return 0;
    }
}

intptr_t SysSendMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return 0;
    // A dialog procedure gets the message first and the standard handling follows if it returns 0.
    // A window procedure's answer is final.
    if (w->dialogProc) {
        DialogProc proc = w->dialogProc;
        intptr_t handled = proc(window, message, wParam, lParam);
        w = HostWindowRecord(window);  // the table may have grown meanwhile
        if (!w) return 0;
        // The procedure's own return value must pass through, because BuildDialog decides from it
        // whether to set the focus. For other handled messages the sender gets what
        // SysSetDialogAnswer stored.
        if (message == WM_INITDIALOG) return handled;
        if (handled) return w->dialogAnswer;
        return StandardWindowMessage(w, message, wParam, lParam);
    }
    if (w->windowProc) return w->windowProc(window, message, wParam, lParam);
    return StandardWindowMessage(w, message, wParam, lParam);
}

bool SysPostMessage(Win window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return false;
    HostPosted p{window, message, wParam, lParam};
    // Recorded before the hook runs, so the hook already finds the message in the list. Posting
    // does not call the window's procedure, and SysDispatchPending does not deliver the list
    // either.
    HostOs.posted.push_back(p);
    if (w->onPosted) {
        auto hook = w->onPosted;
        hook(p);
    }
    return true;
}

intptr_t SysSendDlgItemMessage(Win dialog, int id, unsigned message, uintptr_t wParam,
                               intptr_t lParam) {
    HostWindow* c = HostFindControl(dialog, id);
    return c ? SysSendMessage(c->window, message, wParam, lParam) : 0;
}

Win SysGetDlgItem(Win dialog, int id) {
    HostWindow* c = HostFindControl(dialog, id);
    return c ? c->window : 0;
}

bool SysSetDlgItemText(Win dialog, int id, const char* text) {
    HostWindow* c = HostFindControl(dialog, id);
    if (!c) return false;
    SetText(c, text);
    return true;
}

uint32_t SysGetDlgItemText(Win dialog, int id, char* buffer, int size) {
    HostWindow* c = HostFindControl(dialog, id);
    if (size <= 0) return 0;
    // Terminated before the control is checked, so a missing control leaves an empty string
    // instead of old buffer contents.
    buffer[0] = 0;
    if (!c) return 0;
    CopyText(buffer, static_cast<size_t>(size), c->text.c_str());
    return static_cast<uint32_t>(TextLength(buffer));
}

bool SysSetWindowText(Win window, const char* text) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return false;
    SetText(w, text);
    return true;
}

bool SysEnableWindow(Win window, bool enable) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return false;
    // Like EnableWindow, the result tells whether the window was disabled before: enabling an
    // already enabled window returns false.
    bool wasDisabled = !w->enabled;
    w->enabled = enable;
    return wasDisabled;
}

bool SysShowWindow(Win window, int command) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return false;
    bool was = w->visible;
    bool now = command != SW_HIDE;
    w->visible = now;
    // Sent only on a real change, so showing a visible dialog again is silent. The new state is
    // already stored when the procedure runs.
    if (was != now && w->dialogProc) SysSendMessage(window, WM_SHOWWINDOW, now ? 1 : 0, 0);
    return was;
}

void SysUpdateWindow(Win window) {
    HostWindow* w = HostWindowRecord(window);
    if (!w || !w->needsPaint) return;
    // Cleared before painting, so an invalidation made after SysEndPaint inside the procedure
    // stays pending for the next update.
    w->needsPaint = false;
    if (w->windowProc) w->windowProc(window, WM_PAINT, 0, 0);
}

void SysDestroyWindow(Win window) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return;
    // Marked dead before its children are visited. No message is sent, and dialogs owned by this
    // window survive because BuildDialog gives them parent 0.
    w->alive = false;
    for (HostWindow& child : HostOs.windows)
        if (child.alive && child.parent == window) SysDestroyWindow(child.window);
}

bool SysGetWindowRect(Win window, Rect* rect) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return false;
    *rect = w->rect;
    return true;
}

void SysGetScreenSize(int* width, int* height) {
    *width = HostOs.screenWidth;
    *height = HostOs.screenHeight;
}

void SysMoveWindow(Win window, int x, int y) {
    HostWindow* w = HostWindowRecord(window);
    if (!w) return;
    // The size is kept and only the corner moves: {10, 20, 110, 70} moved to 0, 0 becomes {0, 0,
    // 100, 50}.
    int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->rect = Rect{x, y, x + width, y + height};
}

// ---- Dialogs -------------------------------------------------------------------------------

static Win BuildDialog(int templateId, Win owner, DialogProc proc) {
    // Handle of the first control in template order with STYLE_TABSTOP; 0 means there is none, and
    // the focus is then left alone.
    Win firstTabStop = 0;
    Win dialog = NewWindow("#32770", owner);
    HostWindow* d = &HostOs.windows[dialog];
    d->templateId = templateId;
    d->dialogProc = proc;
    // A dialog owned by another window is still a top-level window here;
    // only controls carry an id.
    d->parent = 0;
    bool inside = false;
    for (const TemplateItem& item : TEMPLATE_ITEMS) {
        if (item.className == nullptr) {
            // Recomputed at every opening row, so the row of the next dialog also ends the wanted
            // one.
            inside = item.dialog == templateId;
            // For example, a dialog at 10, 20 sized 100 by 50 gets {20, 40, 220, 140}.
            if (inside) {
                // Two pixels per dialog unit is close enough for layout arithmetic.
                HostOs.windows[dialog].rect = Rect{
                    item.x * 2, item.y * 2, (item.x + item.width) * 2, (item.y + item.height) * 2};
            }
            continue;
        }
        if (!inside) continue;
        Win c = NewWindow(item.className, dialog);
        HostWindow& control = HostOs.windows[c];
        control.id = item.id;
        // Assigned directly and not through SetText, so building a dialog raises no EN_CHANGE.
        control.text = item.text;
        control.style = item.style;
        if ((item.style & STYLE_TABSTOP) && !firstTabStop) firstTabStop = c;
        control.visible = true;
        // Only the size is kept; the template position of a control is not carried over.
        control.rect = Rect{0, 0, item.width * 2, item.height * 2};
        // A class must be registered before the dialog is built for its procedure to be attached;
        // otherwise the control gets the standard handling. The lookup comes after the fields are
        // filled, so WM_CREATE finds id, text and size in place.
        auto cls = HostOs.classes.find(HostLower(item.className));
        if (cls != HostOs.classes.end()) {
            control.windowProc = cls->second.first;
            control.windowProc(c, WM_CREATE, 0, 0);
        }
    }
    // As the dialog manager does: the first control with a tab stop is
    // offered in wParam, and takes the focus when the procedure returns
    // nonzero.
    if (SysSendMessage(dialog, WM_INITDIALOG, firstTabStop, 0) && firstTabStop)
        HostOs.focus = firstTabStop;
    return dialog;
}

intptr_t SysDialogBox(Instance, int templateId, Win owner, DialogProc proc) {
    Win dialog = BuildDialog(templateId, owner, proc);
    HostWindow* d = HostWindowRecord(dialog);
    // The procedure may have destroyed the dialog during WM_INITDIALOG.
    if (!d) return -1;
    // A dialog that ended itself during WM_INITDIALOG is neither shown nor handed to the hook.
    if (!d->ended) SysShowWindow(dialog, SW_SHOW);
    if (!HostWindowRecord(dialog)->ended) {
        // The hook plays the user. There is no message loop, so whatever it does must happen
        // before it returns.
        if (HostOs.onDialog) {
            auto hook = HostOs.onDialog;
            hook(dialog, templateId);
        }
        // A dialog left open is cancelled so that the call can return. If the procedure does not
        // end the dialog on IDCANCEL, the result is -1.
        if (!HostWindowRecord(dialog)->ended) HostClick(dialog, IDCANCEL);
    }
    // Indexed directly because the slot and its result remain readable even if handling the cancel
    // destroyed the window.
    d = &HostOs.windows[dialog];
    intptr_t result = d->ended ? d->endResult : -1;
    SysDestroyWindow(dialog);
    return result;
}

Win SysCreateDialog(Instance, int templateId, Win owner, DialogProc proc) {
    return BuildDialog(templateId, owner, proc);
}

bool SysEndDialog(Win dialog, intptr_t result) {
    HostWindow* d = HostWindowRecord(dialog);
    if (!d) return false;
    // Only marks the end: the window stays alive until SysDialogBox has read the result and
    // destroys it. A second call replaces the first result.
    d->ended = true;
    d->endResult = result;
    d->visible = false;
    return true;
}

void SysSetDialogAnswer(Win dialog, intptr_t answer) {
    HostWindow* d = HostWindowRecord(dialog);
    if (d) d->dialogAnswer = answer;
}

void HostTypeText(Win dialog, int id, const char* text) {
    HostWindow* c = HostFindControl(dialog, id);
    if (!c) return;
    std::string t = text;
    // Cuts the typed text as an edit control would: with a limit of 3, "abcdef" becomes "abc". A
    // limit of 0 means none.
    if (c->textLimit > 0 && t.size() > static_cast<size_t>(c->textLimit)) t.resize(c->textLimit);
    SetText(c, t.c_str());
}

intptr_t HostClick(Win dialog, int id) {
    HostWindow* c = HostFindControl(dialog, id);
    if (c && !c->enabled) return 0;  // a disabled button cannot be pressed
    // Sent even when the dialog has no such control, with 0 as its handle, so IDCANCEL works
    // without a Cancel button, as the Escape key does in Windows.
    return SysSendMessage(dialog, WM_COMMAND, static_cast<uintptr_t>(id & 0xFFFF),
                          static_cast<intptr_t>(c ? c->window : 0));
}

// ---- Message boxes, pumping, cursors ---------------------------------------------------------

int SysMessageBox(Win owner, const char* text, const char* title, unsigned style) {
    // Whether a title was given is stored apart from its text, so a null title can be told from an
    // empty one.
    HostMessageBox box{owner, text ? text : "", title != nullptr, title ? title : "", style};
    HostOs.boxes.push_back(box);
    // The hook has priority and leaves the queued answers untouched; without it each box consumes
    // one answer, oldest first.
    if (HostOs.onMessageBox) {
        auto hook = HostOs.onMessageBox;
        return hook(box);
    }
    if (!HostOs.answers.empty()) {
        int answer = HostOs.answers.front();
        HostOs.answers.erase(HostOs.answers.begin());
        return answer;
    }
    // With nothing scripted, the reply is the one that declines where the box offers a choice. The
    // mask drops icon bits: 0x24, a yes/no box with a question icon, becomes 4, MB_YESNO, and
    // gives IDNO.
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}

void SysDispatchPending(bool) {
    ++HostOs.pumps;
    if (HostOs.onPump) {
        auto hook = HostOs.onPump;
        hook();
    }
}

Cursor SysLoadCursor(int systemCursorId) { return static_cast<Cursor>(systemCursorId); }

Cursor SysSetCursor(Cursor cursor) {
    Cursor previous = HostOs.currentCursor;
    HostOs.currentCursor = cursor;
    return previous;
}

// ---- Classes and painting ----------------------------------------------------------------------

bool SysRegisterClass(Instance, const char* className, WindowProc proc, unsigned,
                      int windowExtraBytes, int) {
    std::string key = HostLower(className);
    // A second registration is refused and the first procedure stays. Keys are lower case, so
    // names differing only in case count as the same class.
    if (HostOs.classes.count(key)) return false;
    HostOs.classes[key] = {proc, windowExtraBytes};
    return true;
}

Win SysCreateHiddenWindow(Instance, const char* className, const char* title) {
    auto cls = HostOs.classes.find(HostLower(className));
    if (cls == HostOs.classes.end()) return 0;
    Win window = NewWindow(className, 0);
    HostOs.windows[window].text = title ? title : "";
    // Set before WM_CREATE is sent, so messages the procedure sends to its own window meanwhile
    // already reach it.
    HostOs.windows[window].windowProc = cls->second.first;
    cls->second.first(window, WM_CREATE, 0, 0);
    return window;
}

intptr_t SysDefWindowProc(Win, unsigned, uintptr_t, intptr_t) { return 0; }

void SysSetWindowLong(Win window, int offset, int32_t value) {
    HostWindow* w = HostWindowRecord(window);
    // All four bytes must fit in the record's extra storage; otherwise nothing is written.
    if (!w || offset < 0 || offset + 4 > static_cast<int>(sizeof w->extra)) return;
    memcpy(w->extra + offset, &value, 4);
}

uint16_t SysGetWindowWord(Win window, int offset) {
    HostWindow* w = HostWindowRecord(window);
    if (!w || offset < 0 || offset + 2 > static_cast<int>(sizeof w->extra)) return 0;
    uint16_t v;
    // Copied bytewise because the offset need not be aligned. On a little-endian machine,
    // 0x00050003 stored at offset 0 reads back as 3 at offset 0 and 5 at offset 2.
    memcpy(&v, w->extra + offset, 2);
    return v;
}

void SysInvalidate(Win window) {
    HostWindow* w = HostWindowRecord(window);
    if (w) w->needsPaint = true;
}

// One pair shared by all paint contexts, so the colours belong to the latest SysBeginPaint and not
// to a particular window.
static uint32_t g_textColor, g_bkColor;

PaintContext SysBeginPaint(Win window) {
    ++HostOs.paintsBegun;
    g_textColor = 0;
    g_bkColor = 0xFFFFFF;
    // The context is the window handle itself, which lets SysTextOutOpaqueClipped record the
    // window it painted.
    return static_cast<PaintContext>(window);
}

void SysEndPaint(Win window, PaintContext) {
    ++HostOs.paintsEnded;
    HostWindow* w = HostWindowRecord(window);
    if (w) w->needsPaint = false;
}

void SysGetClientRect(Win window, Rect* rect) {
    HostWindow* w = HostWindowRecord(window);
    *rect = Rect{0, 0, 0, 0};
    // Shifted to start at 0, 0: {20, 40, 220, 140} gives {0, 0, 200, 100}. A missing window yields
    // an empty rectangle.
    if (w) *rect = Rect{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

int SysTextHeight(PaintContext, const char*) { return HostOs.textHeight; }
void SysSetTextAlignCenter(PaintContext) {}

uint32_t SysGetSysColor(int index) {
    // Windows colours hold blue, green, red from the high byte down, so this is red 0, green 0x78,
    // blue 0xD7.
    if (index == COLOR_HIGHLIGHT) return 0x00D77800;
    if (index == COLOR_HIGHLIGHTTEXT) return 0x00FFFFFF;
    return 0;
}

uint32_t SysSetTextColor(PaintContext, uint32_t color) {
    uint32_t old = g_textColor;
    g_textColor = color;
    return old;
}

uint32_t SysSetBkColor(PaintContext, uint32_t color) {
    // The old colour is returned so that a painter can swap the colours and put them back.
    uint32_t old = g_bkColor;
    g_bkColor = color;
    return old;
}

uint32_t SysGetBkColor(PaintContext) { return g_bkColor; }

void SysTextOutOpaqueClipped(PaintContext dc, int x, int y, const Rect* clip, const char* text) {
    // The clip rectangle and both colours are copied at this moment, so later colour changes do
    // not alter calls already recorded.
    HostOs.paints.push_back(
        HostPaintCall{static_cast<Win>(dc), x, y, *clip, text, g_textColor, g_bkColor});
}
