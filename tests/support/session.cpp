// The installer's starting state for a test (see session.h).
#include "tests/support/session.h"

#include <string>

#include "platform/host/host_os.h"
#include "setup/session.h"
#include "tests/support/root.h"
#include "messages/messages.h"

// Puts the fake host, the setup session and the message state back to their start before a test,
// and can lay out a source folder whose files all carry one stamp. FreshSession comes first,
// because WriteSourceFolder writes to the fake drives and FreshRoot empties them.
void FreshSession(const char* suite) {
    HostReset(FreshRoot(suite));
    ResetSetupSession();
    ResetMessageText();
    SetMessageModule(0);
}

const char* const COMPANION_NAMES[7] = {"README.TXT",   "TOVRIN.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                        "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

void WriteSourceFolder(FileTime setupTime) {
    HostOs.modulePath = "D:\\SRC\\SETUP.EXE";
    HostWriteFile("D:\\SRC\\SETUP.EXE", "MZ");
    HostSetFileTime("D:\\SRC\\SETUP.EXE", setupTime);
    for (const char* name : COMPANION_NAMES) {
        const std::string path = std::string("D:\\SRC\\") + name;
        HostWriteFile(path.c_str(), std::string("text of ") + name);
        HostSetFileTime(path.c_str(), setupTime);
    }
}
