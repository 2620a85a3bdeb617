// Stand-in for Tovrin's shell-extension worker library, which the payload
// delivers as tvshlex1.dll: a DLL with a version and one export, enough for
// the setup to find it, wait for it and replace it. Built without the C runtime.
#include <windows.h>

extern "C" BOOL WINAPI WorkerEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// Lets a caller tell the stand-in from a real worker.
extern "C" __declspec(dllexport) DWORD WINAPI TovrinWorkerStandIn() { return 1; }
