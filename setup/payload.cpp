// The payload request of the install sequence: what the installer asks of
// the extraction engine (setup.tv from the source folder into the install
// folder), and how it reads the outcome.
#include "setup/payload.h"

#include "platform/text.h"
#include "setup/install_log.h"
#include "setup/keep.h"
#include "setup/session.h"
#include "messages/messages.h"
#include "unzip/extract.h"

// The engine hands its error texts over instead of showing its own box; they
// go through ShowBox like every other box: logged, and not shown under /S.
static void ShowEngineError(void* owner, unsigned, const char* text) {
    ShowBox(reinterpret_cast<Win>(owner), BOX_ENGINE_ERROR, text, nullptr, MB_ICONERROR);
}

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
    // The progress dialog records the user's confirmed Cancel here. Its
    // window stays responsive with a pump every 30 ms; one at every report
    // (each 28 KiB and each file) would cost more than the writing.
    request.cancelFlag = &SetupSession.cancelled;
    request.pumpInterval = 30;
    // The engine's texts reach the install log (and under /S only the log);
    // every file it completes is logged with its CRC-32.
    request.errorSink = ShowEngineError;
    request.errorContext = reinterpret_cast<void*>(owner);
    request.fileWritten = LogFileWritten;
    // The file an entry replaces is kept until the whole update is in place.
    request.fileCreating = KeepBefore;
    if (!RunExtraction(&request)) return 0;
    return request.result == EXTRACT_OK ? 1 : 0;
}
