// Numeric constants of the Windows API that the installer's logic uses, under
// their usual names and with the values the system defines. Logic files get
// them through platform.h; the win32 implementation never includes this file
// (it has the system headers), so the two sets of names never meet.
#pragma once
#include <cstdint>

// Window messages.
constexpr unsigned WM_CREATE = 0x0001;
constexpr unsigned WM_SETTEXT = 0x000C;
constexpr unsigned WM_GETTEXT = 0x000D;
constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_SHOWWINDOW = 0x0018;
constexpr unsigned WM_GETDLGCODE = 0x0087;
constexpr unsigned WM_INITDIALOG = 0x0110;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_USER = 0x0400;

// Edit-control messages and notifications.
constexpr unsigned EM_LINELENGTH = 0x00C1;
constexpr unsigned EM_LIMITTEXT = 0x00C5;
constexpr unsigned EN_CHANGE = 0x0300;

constexpr intptr_t DLGC_STATIC = 0x0100;

// Dialog and message-box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message-box styles.
constexpr unsigned MB_OK = 0x0000;
constexpr unsigned MB_OKCANCEL = 0x0001;
constexpr unsigned MB_YESNO = 0x0004;
constexpr unsigned MB_RETRYCANCEL = 0x0005;
constexpr unsigned MB_TYPEMASK = 0x000F;
constexpr unsigned MB_ICONERROR = 0x0010;
constexpr unsigned MB_ICONQUESTION = 0x0020;
constexpr unsigned MB_ICONINFORMATION = 0x0040;
constexpr unsigned MB_ICONMASK = 0x00F0;
constexpr unsigned MB_DEFBUTTON2 = 0x0100;
constexpr unsigned MB_TASKMODAL = 0x2000;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// Class styles.
constexpr unsigned CS_VREDRAW = 0x0001;
constexpr unsigned CS_HREDRAW = 0x0002;

// System cursors (resource ids of the system's own cursors).
constexpr int IDC_ARROW = 32512;
constexpr int IDC_WAIT = 32514;

// _lopen modes.
constexpr int OF_READ = 0x0000;
constexpr int OF_WRITE = 0x0001;
constexpr int OF_READWRITE = 0x0002;
constexpr int OF_SHARE_EXCLUSIVE = 0x0010;
constexpr int OF_SHARE_DENY_WRITE = 0x0020;

// FindData.attributes.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// _llseek origins.
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

// Registry roots and results.
constexpr uintptr_t HKEY_CLASSES_ROOT = 0x80000000u;
constexpr uintptr_t HKEY_CURRENT_USER = 0x80000001u;
constexpr uintptr_t HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_NO_MORE_ITEMS = 259;

// System colours (GetSysColor).
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;

// GetVersionEx platform ids.
constexpr uint32_t VER_PLATFORM_WIN32s = 0;
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// Security identifiers, access lists and security descriptors, as the
// system lays them out (platform/access_list.cpp reads and builds them).
constexpr uint8_t SID_REVISION = 1;
constexpr uint32_t SECURITY_CREATOR_OWNER_RID = 0;
constexpr uint32_t SECURITY_CREATOR_OWNER_RIGHTS_RID = 4;
constexpr uint32_t SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr uint32_t SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr uint32_t DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr uint8_t ACL_REVISION = 2;
constexpr uint8_t SECURITY_DESCRIPTOR_REVISION = 1;
constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;
constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0x0;
constexpr uint8_t ACCESS_ALLOWED_COMPOUND_ACE_TYPE = 0x4;
constexpr uint8_t ACCESS_ALLOWED_OBJECT_ACE_TYPE = 0x5;
constexpr uint8_t ACCESS_ALLOWED_CALLBACK_ACE_TYPE = 0x9;
constexpr uint8_t ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE = 0xB;
constexpr uint8_t OBJECT_INHERIT_ACE = 0x1;
constexpr uint8_t CONTAINER_INHERIT_ACE = 0x2;
constexpr uint8_t INHERIT_ONLY_ACE = 0x8;
// Access rights that change a folder or what is in it.
constexpr uint32_t FILE_WRITE_DATA = 0x0002;        // on a folder: add a file
constexpr uint32_t FILE_APPEND_DATA = 0x0004;       // on a folder: add a subfolder
constexpr uint32_t FILE_WRITE_EA = 0x0010;
constexpr uint32_t FILE_DELETE_CHILD = 0x0040;
constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr uint32_t DELETE = 0x00010000;
constexpr uint32_t WRITE_DAC = 0x00040000;
constexpr uint32_t WRITE_OWNER = 0x00080000;
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t FILE_ALL_ACCESS = 0x001F01FF;
