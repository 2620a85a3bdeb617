// One fake-drive folder per suite and process: ctest runs each test in a
// process of its own, many at a time, in the same build tree.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::string TestRootPath(const char* suite) {
    return std::string(TV_BINARY_DIR) + "/host_root/" + suite + "-" + std::to_string(getpid());
}

// An empty folder for the suite, ready for HostReset.
inline std::string FreshRoot(const char* suite) {
    std::string root = TestRootPath(suite);
    std::filesystem::remove_all(root);
    return root;
}

inline void RemoveRoot(const char* suite) { std::filesystem::remove_all(TestRootPath(suite)); }
