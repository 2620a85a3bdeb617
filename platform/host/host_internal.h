// Shared between the host platform's source files; not for tests.
#pragma once
#include <string>

#include "platform/host/host_os.h"
#include "platform/text.h"

bool HostInjectFault(HostOp op, long* shortBy);
void HostCloseAllFiles();
unsigned char HostFoldCase(unsigned char c);  // code page 1252
// The text in lower case as HostFoldCase gives it: how the host compares file
// names, registry keys and values, profile sections and keys, window classes.
std::string HostLower(const std::string& text);
void HostResetWindows();
void HostResetRegistry();
void HostResetMisc();
FileTime HostGetCreationTime(const char* windowsPath);
