// The templates' style names (res/resource.h) against the system's own
// values; compiled only, in the win32 build.
#include <windows.h>

#include "res/resource.h"

// Stops the build when a template style differs from its windows.h counterpart, giving the style's
// name as the error text.
static_assert(STYLE_POPUP == WS_POPUP, "STYLE_POPUP");
static_assert(STYLE_CHILD == WS_CHILD, "STYLE_CHILD");
// STYLE_CONTROL is STYLE_CHILD | STYLE_VISIBLE, so this check and the one above cover it too.
static_assert(STYLE_VISIBLE == WS_VISIBLE, "STYLE_VISIBLE");
static_assert(STYLE_CAPTION == WS_CAPTION, "STYLE_CAPTION");
static_assert(STYLE_BORDER == WS_BORDER, "STYLE_BORDER");
static_assert(STYLE_SYSMENU == WS_SYSMENU, "STYLE_SYSMENU");
static_assert(STYLE_TABSTOP == WS_TABSTOP, "STYLE_TABSTOP");
static_assert(STYLE_DIALOG_MODALFRAME == DS_MODALFRAME, "STYLE_DIALOG_MODALFRAME");
static_assert(STYLE_DIALOG_SETFONT == DS_SETFONT, "STYLE_DIALOG_SETFONT");
static_assert(STYLE_DIALOG_3DLOOK == DS_3DLOOK, "STYLE_DIALOG_3DLOOK");
static_assert(STYLE_STATIC_CENTER == SS_CENTER, "STYLE_STATIC_CENTER");
static_assert(STYLE_EDIT_OEMCONVERT == ES_OEMCONVERT, "STYLE_EDIT_OEMCONVERT");
// Low style bits are read per window class, so 0x80 here does not clash with
// STYLE_DIALOG_MODALFRAME, which is also 0x80.
static_assert(STYLE_EDIT_AUTOHSCROLL == ES_AUTOHSCROLL, "STYLE_EDIT_AUTOHSCROLL");
static_assert(STYLE_BUTTON_DEFAULT == BS_DEFPUSHBUTTON, "STYLE_BUTTON_DEFAULT");
