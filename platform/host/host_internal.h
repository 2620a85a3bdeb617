// Shared between the host platform's source files; not for tests.
#pragma once
#include "platform/host/host_os.h"
#include "platform/text.h"

bool HostInjectFault(HostOp op, long* shortBy);
void HostCloseAllFiles();
unsigned char HostFoldCase(unsigned char c);  // code page 1252
void HostResetWindows();
void HostResetRegistry();
void HostResetMisc();
FileTime HostGetCreationTime(const char* windowsPath);
