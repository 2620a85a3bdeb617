// The switch reader of switches.h.
#include "switches/switches.h"

// Prefixes are written in capitals.
static bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text) {
        char c = *text;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != *prefix) return false;  // also stops at the text's end
    }
    return true;
}

static bool EndsWord(char c) { return c == 0 || c == ' '; }

static const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

static const char* EndOf(const char* p) {
    while (*p) ++p;
    return p;
}

// Copies [from, to) into a value field; false when it is empty or longer
// than a path may be, which the setup would otherwise cut without saying so.
static bool TakeValue(char* field, const char* from, const char* to) {
    size_t length = static_cast<size_t>(to - from);
    if (length == 0 || length >= SWITCH_VALUE_CAPACITY) return false;
    for (size_t i = 0; i < length; ++i) field[i] = from[i];
    field[length] = 0;
    return true;
}

// /D= or "/D= at p.
static bool IsFolderWord(const char* p) { return StartsWithNoCase(p + (*p == '"'), "/D="); }

// The folder runs to the end of the line, blanks and all; blanks at its end
// cannot belong to a Windows folder name. Quoted whole, the line's last
// character that is not a blank must be the closing quote.
static bool ReadFolder(const char* word, char* field) {
    const bool quoted = *word == '"';
    const char* from = word + 3 + quoted;
    const char* to = EndOf(from);
    while (to > from && to[-1] == ' ') --to;
    if (quoted) {
        if (to == from || to[-1] != '"') return false;
        --to;
    }
    return TakeValue(field, from, to);
}

// The package path after -argv0 is the rest of the line, but a /D= word
// after it is the folder switch: a Windows path holds no '/', so no package
// path ever ended that way. A package path longer than a path may be is
// refused like any other value: cut, it would name another file.
static bool SplitFolderFromPackage(const char* rest, SwitchLine* read) {
    read->rest = rest;
    const char* value = SkipBlanks(rest);
    if (!StartsWithNoCase(value, "-ARGV0")) return true;
    read->packageAt = value;
    value = SkipBlanks(value + 6);
    const char* folder = value;
    while (*folder && !(IsFolderWord(folder) && (folder == value || folder[-1] == ' '))) ++folder;
    const char* end = folder;
    while (end > value && end[-1] == ' ') --end;
    read->problem = value;
    if (static_cast<size_t>(end - value) >= SWITCH_VALUE_CAPACITY) return false;
    if (!*folder) return true;
    read->problem = folder;
    if (!ReadFolder(folder, read->folder)) return false;
    read->folderAt = folder;
    // "-argv0 " and at most 259 characters: the field holds them.
    char* out = read->restWithoutFolder;
    for (const char* c = "-argv0 "; *c; ++c) *out++ = *c;
    for (const char* c = value; c < end; ++c) *out++ = *c;
    *out = 0;
    read->rest = read->restWithoutFolder;
    return true;
}

bool ReadSwitchLine(const char* line, SwitchLine* read) {
    char* const logPath = read->logPath;
    char* const folder = read->folder;
    *read = SwitchLine{};
    read->logPath = logPath;
    read->folder = folder;
    const char* text = line ? line : "";
    const char* p = SkipBlanks(text);
    read->problem = p;
    if (p[0] == '/' && p[1] == '?' && EndsWord(p[2])) {
        read->help = 1;
        read->rest = p;
        return true;
    }
    // A first word that starts /S or -S was meant to be silent: whatever it
    // gets wrong, nobody is there to answer a window (/S/D=C:\x, /SILENT, -S).
    if ((p[0] == '/' || p[0] == '-') && (p[1] == 'S' || p[1] == 's') &&
        !(p[0] == '/' && EndsWord(p[2]))) {
        read->silent = 1;
        return false;
    }
    for (;;) {
        read->problem = p;
        if (IsFolderWord(p)) {
            if (!ReadFolder(p, read->folder)) return false;
            read->folderAt = p;
            read->rest = "";  // nothing more to read
            return true;
        }
        const char* next;
        if (StartsWithNoCase(p, "/S") && EndsWord(p[2])) {
            read->silent = 1;
            next = p + 2;
        } else if (StartsWithNoCase(p, "/LOG=")) {
            const char* from = p + 5;
            const char* to;
            if (*from == '"') {
                ++from;
                to = from;
                while (*to && *to != '"') ++to;
                if (*to != '"' || !EndsWord(to[1]))
                    return false;  // unclosed, or text after the quote
                next = to + 1;
            } else {
                to = from;
                while (!EndsWord(*to)) ++to;
                next = to;
            }
            if (!TakeValue(read->logPath, from, to)) return false;
        } else {
            break;
        }
        if (!read->switchesFrom) read->switchesFrom = p;
        read->switchesTo = next;
        p = SkipBlanks(next);
    }
    // A word that is neither a switch nor -argv0 after switches is most
    // likely a mistyped switch: better refused than ignored under /S.
    if (read->switchesFrom && *p && !StartsWithNoCase(p, "-ARGV0")) return false;
    return SplitFolderFromPackage(read->switchesFrom ? p : text, read);
}
