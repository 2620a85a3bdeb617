// The setup's command-line switches, read from the front of a line. One
// reader for the two programs that take them: setup.exe reads its own line
// with it, and the package reads the line it is given with it before it
// composes the setup's, so that `tovrin80.exe /S ...` and `setup.exe /S ...`
// cannot be read two ways.
//
// The line, from the front:
//   /?               (the switches in a box), or
//   [/S] [/LOG=file | /LOG="file"] ... then either
//   /D=folder        (the last switch: it runs to the end of the line; also
//                    quoted whole, "/D=folder", as launchers and Wine quote
//                    a word with blanks), or
//   -argv0 package, or anything else, where -argv0 package /D=folder gives
//   both. A package path of more than 259 characters is refused.
// Switch names match without regard to case. A line that carries none of
// the switches in front holds no switch at all (the setup then reads only
// its -argv0); once a switch was read, what follows must be another switch,
// -argv0 or nothing. Platform-free: plain text in, plain fields out.
#pragma once
#include <cstddef>

constexpr size_t SWITCH_VALUE_CAPACITY = 260;  // a path of 259 characters and its terminator

struct SwitchLine {
    int help;    // /? first
    int silent;  // /S, or a first word that starts /S or -S (then refused)
    // The caller's fields of SWITCH_VALUE_CAPACITY bytes, set before the
    // call; the reader writes the values into them when it finds them.
    char* logPath;  // /LOG= value
    char* folder;   // /D= value
    // Where the parts lie in the line read (pointers into it).
    const char* switchesFrom;  // the first switch read; null: none was
    const char* switchesTo;    // the end of the last one read
    const char* packageAt;     // the -argv0 word the setup takes, or null
    const char* folderAt;      // the /D= word (quotes included), or null
    const char* problem;       // the first character that cannot be read
    // What the setup's older reading of -argv0 gets: the line, or from the
    // -argv0 word on, without a /D= after the package path.
    const char* rest;
    char restWithoutFolder[7 + SWITCH_VALUE_CAPACITY];  // "-argv0 package", one blank between
};

// Reads `line` (null: empty) into `read`, whose logPath and folder the
// caller has pointed at fields that hold nothing yet; false when it cannot
// be read, with read->problem pointing at the first character that could
// not. A /? line is read (help set) whatever follows it.
bool ReadSwitchLine(const char* line, SwitchLine* read);
