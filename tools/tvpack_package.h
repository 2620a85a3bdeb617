// tvpack's package step: the package program with the source folder's nine
// files appended as one archive, and the read-back of such a package with
// the package program's own reader and the setup's engine.
#pragma once
#include <string>

struct PackageSizes {
    unsigned long long program = 0, archive = 0, folder = 0;  // bytes
};

// "" when `program` is the package program as built: a 32-bit Windows
// program (not a library) whose version resource names tvsfx.exe, without
// the setup's password check value and with nothing appended yet; else the
// reason.
std::string CheckPackageProgram(const std::string& program);

// A new folder for the tool's temporary files in $TMPDIR (or /tmp), named
// after `purpose`; "" with *why set when it cannot be made.
std::string MakeTemporaryFolder(const char* purpose, std::string* why);

// Checks the package program as CheckPackageProgram does, then
// writes it to `out` (a new file) followed by an archive of the nine files of
// `folder`: setup.exe and the companion files deflated, setup.tv stored (it
// is compressed and encrypted already), all with setup.exe's time in UTC, so
// that the same files give the same bytes. "" when done, else the reason;
// `out` is then removed.
std::string WritePackageFile(const std::string& program, const std::string& folder, const std::string& out,
                             PackageSizes* sizes);

// Reads the package back as the package program does: the archive after the
// image (and before a signature), every entry inflated and checked against
// its CRC by the setup's engine, exactly the nine files in the package's
// order. "" when it passes, else what is wrong.
std::string TestPackageFile(const std::string& path);
