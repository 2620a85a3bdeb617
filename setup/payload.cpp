// The payload request of the install sequence: what the installer asks of
// the extraction engine, and how it reads the outcome.
#include "setup/payload.h"

#include "platform/text.h"
#include "setup/session.h"
#include "unzip/extract.h"

int ExtractPayload(Win owner) {
    ExtractRequest request{};
    char path[SYS_FORMAT_LIMIT];  // the formatter's own limit: a long folder is never cut
    FormatText(path, "%ssetup.tv", SetupSession.sourceDir);
    request.archivePath = path;
    request.destDir = SetupSession.installDir;
    request.ownerWindow = owner;
    // A damaged entry must not be installed as a success: a CRC mismatch
    // (damage, a cut-off stream, or a wrong password that passed the
    // one-byte check) ends the job with its message.
    request.reportBadCrc = 1;
    // The progress dialog records the user's confirmed Cancel here.
    request.cancelFlag = &SetupSession.cancelled;
    if (!RunExtraction(&request)) return 0;
    return request.result == EXTRACT_OK ? 1 : 0;
}
