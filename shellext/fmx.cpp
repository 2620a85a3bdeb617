// Release of an older copy's File Manager extension.
#include "shellext/fmx.h"

#include "platform/platform.h"
#include "shellext/shellext.h"
#include "messages/messages.h"

static const char PROFILE_FILE[] = "winfile.ini";
static const char SECTION[] = "AddOns";
static const char KEY[] = "Tovrin";

constexpr unsigned WM_FM_RELEASE_EXTENSION = 1543;  // File Manager lets go of its add-on
constexpr uint32_t RELEASE_WAIT_MS = 2000;

int UnloadFileManagerExtension() {
    ShellExtHost.trace("Inside unload FMX");
    char library[260];
    library[0] = 0;
    SysGetPrivateProfileString(SECTION, KEY, "", library, sizeof library, PROFILE_FILE);
    if (!library[0]) {
        ShellExtHost.trace("FMX not being used");
        return 1;
    }

    ShellExtHost.trace("FMX being used, see if it is running");
    Win fileManager = SysFindWindow("WFS_Frame");
    if (!fileManager) {
        // Not loaded now; File Manager may keep the entry for its next start.
        ShellExtHost.trace("FMX is not running");
        return 1;
    }

    // File Manager frees the library only once the entry is gone and the
    // message has arrived; neither call's result tells anything, the wait does.
    if (SysWritePrivateProfileString(SECTION, KEY, nullptr, PROFILE_FILE))
        ShellExtHost.trace("Profile entry removed: %s [%s] %s=%s", PROFILE_FILE, SECTION, KEY, library);
    ShellExtHost.trace("FMX needs to be unloaded");
    SysPostMessage(fileManager, WM_FM_RELEASE_EXTENSION, 0, 0);

    if (ShellExtHost.waitExclusive(library, RELEASE_WAIT_MS, nullptr)) {
        ShellExtHost.trace("FMX has been unloaded");
        return 1;
    }
    ShellExtHost.trace("FMX could not be unloaded");
    ShowBox(0, MSG_FMX_LOCKED, MessageText(MSG_FMX_LOCKED), MessageSource.caption,
            MB_OK | MB_ICONERROR);
    return 0;
}
