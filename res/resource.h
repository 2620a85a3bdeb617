// Resource, dialog and control identifiers shared by the resource script, the
// dialog procedures and the host's copy of the templates.
#pragma once

#define IDD_FOLDER 100
#define IDD_PROGRESS 300

// Install-folder dialog.
#define IDC_FOLDER_EDIT 101
#define IDC_INTRO1 106
#define IDC_INTRO2 107

// Progress dialog.
#define IDC_METER 100
#define IDC_ACTION 103
#define IDC_FILENAME 104

#define IDI_SETUP 10

// The hidden window that stands in for the progress dialog under /S.
#define SILENT_WINDOW_CLASS "TovrinSetupSilent"

// Window styles of the dialog templates (res/dialogs.def, res/setup.rc),
// under names of their own so that they can stand beside the system's
// headers; the win32 build checks each against the system's value.
#define STYLE_POPUP 0x80000000
#define STYLE_CHILD 0x40000000
#define STYLE_VISIBLE 0x10000000
#define STYLE_CAPTION 0x00C00000
#define STYLE_BORDER 0x00800000
#define STYLE_SYSMENU 0x00080000
#define STYLE_TABSTOP 0x00010000
#define STYLE_DIALOG_MODALFRAME 0x80
#define STYLE_DIALOG_SETFONT 0x40
#define STYLE_DIALOG_3DLOOK 0x04
#define STYLE_STATIC_CENTER 0x01
#define STYLE_EDIT_OEMCONVERT 0x400
#define STYLE_EDIT_AUTOHSCROLL 0x80
#define STYLE_BUTTON_DEFAULT 0x01
// Every control of the templates.
#define STYLE_CONTROL (STYLE_CHILD | STYLE_VISIBLE)

// The folder dialog's "go no further" result: a dialog result, not a message,
// though its number is that of MSG_NOT_INSTALLED, which then says so.
#define ID_FAILED 1006
