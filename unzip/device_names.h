// Whether a name, or any folder step of it, is one that Windows reads as a
// device (CON, COM1, CONOUT$, ... with or without an extension): a file of
// that name cannot be created in a folder.
#pragma once

// Components are separated by slashes or backslashes; each is taken both
// as stored (OEM) and converted to ANSI, as the engine creates the last one.
bool NamesDevice(const char* name);
