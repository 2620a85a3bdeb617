// The shell-extension stub library that setup.exe carries and writes into the
// install folder as TVSHLSTB.DLL. It stands in the shell's registrations until
// the installed application puts the real extension in place: it offers no
// class and may always be unloaded. Built without the C runtime.
#include <windows.h>

extern "C" BOOL WINAPI StubEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetClassObject(REFCLSID, REFIID, LPVOID* object) {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_OK; }
