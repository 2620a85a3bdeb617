// The installer's starting state for a test (see session.h).
#include "tests/support/session.h"

#include "platform/host/host_os.h"
#include "setup/session.h"
#include "tests/support/root.h"
#include "ui/messages.h"

void FreshSession(const char* suite) {
    HostReset(FreshRoot(suite));
    ResetSetupSession();
    ResetMessageText();
    SysLoadString(0, MSG_CAPTION, SetupSession.caption, sizeof SetupSession.caption);
}
