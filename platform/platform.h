// The one door from the installer's logic to the operating system.
//
// Logic files (setup/, shellext/, unzip/, ui/, messages/, package/) include
// this header and nothing system-specific. The build links exactly one
// implementation:
//   platform/win32/  the real Win32 calls, for setup.exe;
//   platform/host/   a small scriptable fake OS for the Linux unit tests and
//                    host tools (see platform/host/host_os.h).
// Each operation mirrors one Win32 call (named in its comment) closely enough
// that the logic reads like the program it is; the names carry a Sys prefix
// so that they never collide with the system headers' own.
#pragma once
// The declarations live in sysapi.h so that the win32 implementation can
// include them next to <windows.h>; the constants come from sysconst.h.
#include "platform/sysapi.h"
#include "platform/sysconst.h"
