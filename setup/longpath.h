// Long path names: rewrites a path written with short 8.3 components (such
// as C:\PROGRA~1\TOVRIN) into the long names the file system reports. Used by
// the install sequence on a folder suggested from the .zip association.
#pragma once

// Builds the long form of `input` (at most MAX_PATH_CHARS characters) into
// `output`, which must hold capacity + 1 bytes. The root (C:\, C:, or
// \\server\share\) is kept as written; each further component is looked up
// and replaced by the name found; a last part with * or ? is kept as written.
// Both '\' and '/' separate components, and each separator stays as written.
// Returns the result's length, or 0 when a component is not found, the
// result would exceed `capacity` characters or the input is too long.
int BuildLongPath(const char* input, char* output, int capacity);

// Replaces `path` (a buffer of MAX_PATH_CHARS + 1 bytes) by its long form
// when that can be built and fits; otherwise leaves it as it was. Returns path.
char* ExpandLongPath(char* path);
