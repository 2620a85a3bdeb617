// tvpack's package step: the package program with the source folder's nine
// files appended as one archive, and the read-back of such a package with
// the package program's own reader and the setup's engine.
#pragma once
#include <string>

struct PackageSizes {
    unsigned long long program = 0, archive = 0, folder = 0;  // bytes
};

// Checks that `program` is a package program with nothing appended yet, then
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
