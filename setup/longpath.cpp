// Long path names: component-by-component lookup of a path's long form.
#include "setup/longpath.h"

#include "platform/platform.h"
#include "platform/text.h"
#include "setup/session.h"

// Forward slashes count as separators too: the win.ini association may be
// written with them, and looking "C:/PROGRA~1/TOVRIN" up as one last part
// would give "C:" followed by the last name alone, a drive-relative path to
// somewhere else entirely.
static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static int FindSeparator(const char* text, int from) {
    for (int i = from; text[i]; ++i)
        if (IsSeparator(text[i])) return i;
    return -1;
}

static bool HasWildcard(const char* text) {
    for (; *text; ++text)
        if (*text == '*' || *text == '?') return true;
    return false;
}

// Length of the root that is copied unchanged and never looked up.
static int RootLength(const char* input, int length) {
    if (length >= 2 && input[1] == ':') {
        if (IsSeparator(input[2])) {
            Trace("path appears to start with c:\\");
            return 3;
        }
        Trace("path appears to start with c:...");
        return 2;
    }
    if (length >= 2 && IsSeparator(input[0]) && IsSeparator(input[1])) {
        Trace("path appears to start with \\...");
        // Up to and including the separator after the share name; a path that
        // stops at the server or at the share is all root.
        int afterServer = FindSeparator(input, 2);
        if (afterServer < 0) return length;
        int afterShare = FindSeparator(input, afterServer + 1);
        if (afterShare < 0) return length;
        return afterShare + 1;
    }
    return 0;  // relative, or a single leading separator
}

// Callers have checked the room; the terminator is kept after every append.
static void Append(char* output, int* used, const char* text, int count) {
    for (int k = 0; k < count; ++k) output[(*used)++] = text[k];
    output[*used] = 0;
}

int BuildLongPath(const char* input, char* output, int capacity) {
    Trace("zero out memory for storing longname");
    for (int k = 0; k < capacity; ++k) output[k] = 0;
    Trace("zero out memory for short path");
    char prefix[MAX_PATH_CHARS + 1] = {};
    FindData found;

    int length = int(TextLength(input));
    if (length > MAX_PATH_CHARS || capacity < 0) return 0;  // the prefix buffer's bound

    int used = 0;
    int i = RootLength(input, length);
    if (i > capacity) {
        Trace("not enough room to expand the name");
        return 0;
    }
    Append(output, &used, input, i);

    // Middle components: everything before each further separator is looked up.
    for (int j = FindSeparator(input, i); j >= 0; j = FindSeparator(input, i)) {
        for (int k = 0; k < j; ++k) prefix[k] = input[k];
        prefix[j] = 0;
        Trace("expanding %s", prefix);
        if (!SysFindFirst(prefix, &found)) {
            Trace("%s not found", prefix);
            return 0;
        }
        Trace("%s found, expanded to %s", prefix, found.fileName);
        int nameLength = int(TextLength(found.fileName));
        if (used + j > capacity || used + nameLength + 1 > capacity) {
            Trace("not enough room to expand the name");
            return 0;
        }
        Append(output, &used, found.fileName, nameLength);
        Append(output, &used, input + j, 1);
        i = j + 1;
    }

    // Last part: kept as written when it is a pattern, else its long name.
    const char* part = input + i;
    if (!HasWildcard(part)) {
        Trace("get the file's longname");
        if (!SysFindFirst(input, &found)) {
            Trace("Failed to find the file");
            return 0;
        }
        Trace("File exists");
        // "x\." finds the folder's own entry: the result is the folder with its separator.
        part = (found.fileName[0] == '.' && found.fileName[1] == 0) ? "" : found.fileName;
    }
    Trace("Now we need to add the last part: %s", part);
    int partLength = int(TextLength(part));
    if (used + partLength > capacity) {
        Trace("not enough room to expand the name");
        return 0;
    }
    Append(output, &used, part, partLength);
    return used;
}

char* ExpandLongPath(char* path) {
    char longPath[264];
    int length = BuildLongPath(path, longPath, 261);
    if (length > 0 && length <= MAX_PATH_CHARS) CopyText(path, MAX_PATH_CHARS + 1, longPath);
    return path;
}
