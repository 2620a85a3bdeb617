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

// The folder dialog's "go no further" result: a dialog result, not a message,
// though its number is that of MSG_NOT_INSTALLED, which then says so.
#define ID_FAILED 1006
