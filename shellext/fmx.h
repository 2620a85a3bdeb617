// Release of an older copy's File Manager extension before anything of the
// install folder is touched. The install sequence calls it once, early; when
// it returns 0 the user has been told and the setup ends.
#pragma once

// 1 when setup may go on (no extension listed in winfile.ini, File Manager
// not running, or the library was let go within 2000 ms); 0 when the library
// stayed in use (MSG_FMX_LOCKED shown).
int UnloadFileManagerExtension();
