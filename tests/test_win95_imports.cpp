// Both programs must start on the first Windows 95 release (4.00.950). Its
// loader refuses a program outright when the program imports a library the
// system does not have or a function its libraries do not export, and when
// the image asks for a newer subsystem version: calls that arrived later are
// looked up at run time instead (GetProcAddress), never imported. This reads
// the import tables of the built setup.exe and tvsfx.exe and refuses what
// that release lacks.
//
// The lists name only what is certain to be missing from that release's
// kernel32, user32, gdi32, advapi32, shell32 and comctl32, each with the
// release that brought it; they are not complete. advapi32 is held to a
// stricter rule: the first release's advapi32 is the registry and little
// else, so only registry functions (themselves minus the later ones) may be
// imported from it. Skipped until the win32 preset has been built.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/pe_image.h"

namespace {

const std::string WIN32_BIN = std::string(TV_SOURCE_DIR) + "/build/win32/bin/";

struct Lacking {
    const char* library;
    const char* function;  // nullptr: the whole library
    const char* why;
};

const Lacking FIRST_WINDOWS_95_LACKS[] = {
    // Libraries.
    {"msvcrt.dll", nullptr, "came with Windows 95 OSR2 and with programs that installed it"},
    {"crypt32.dll", nullptr, "CryptoAPI 2.0: Internet Explorer 3.02 and later"},
    {"wintrust.dll", nullptr, "Authenticode: Internet Explorer 3 and later"},
    {"shlwapi.dll", nullptr, "Internet Explorer 4"},
    {"shfolder.dll", nullptr, "a redistributable of the Windows 2000 era"},
    {"psapi.dll", nullptr, "Windows NT only"},
    {"userenv.dll", nullptr, "Windows NT only"},
    {"dbghelp.dll", nullptr, "Windows 2000 and later"},
    {"msimg32.dll", nullptr, "Windows 98 and 2000"},
    {"uxtheme.dll", nullptr, "Windows XP"},
    {"dwmapi.dll", nullptr, "Windows Vista"},
    {"bcrypt.dll", nullptr, "Windows Vista"},
    {"ucrtbase.dll", nullptr, "Windows 10 (the universal C runtime)"},
    // kernel32.
    {"kernel32.dll", "IsDebuggerPresent", "Windows 98 and NT 4"},
    {"kernel32.dll", "IsProcessorFeaturePresent", "Windows NT only"},
    {"kernel32.dll", "GetFileAttributesExA", "Windows 98 and NT 4"},
    {"kernel32.dll", "GetDiskFreeSpaceExA", "Windows 95 OSR2"},
    {"kernel32.dll", "GetLongPathNameA", "Windows 98 and 2000"},
    {"kernel32.dll", "InterlockedCompareExchange", "Windows 98 and NT 4"},
    {"kernel32.dll", "TryEnterCriticalSection", "Windows NT 4 only"},
    {"kernel32.dll", "SwitchToThread", "Windows NT 4 only"},
    {"kernel32.dll", "CopyFileExA", "Windows NT 4 only"},
    {"kernel32.dll", "InitializeCriticalSectionAndSpinCount", "Windows 98 and NT 4 SP3"},
    {"kernel32.dll", "CreateHardLinkA", "Windows 2000"},
    {"kernel32.dll", "MoveFileWithProgressA", "Windows 2000"},
    {"kernel32.dll", "ReplaceFileA", "Windows 2000"},
    {"kernel32.dll", "GetSystemWindowsDirectoryA", "Windows 2000"},
    {"kernel32.dll", "GetNativeSystemInfo", "Windows XP"},
    {"kernel32.dll", "GetModuleHandleExA", "Windows XP"},
    {"kernel32.dll", "HeapSetInformation", "Windows XP"},
    {"kernel32.dll", "SetDllDirectoryA", "Windows XP SP1"},
    {"kernel32.dll", "IsWow64Process", "Windows XP SP2"},
    {"kernel32.dll", "GetTickCount64", "Windows Vista"},
    {"kernel32.dll", "CreateSymbolicLinkA", "Windows Vista"},
    {"kernel32.dll", "GetFinalPathNameByHandleA", "Windows Vista"},
    {"kernel32.dll", "SetFileInformationByHandle", "Windows Vista"},
    {"kernel32.dll", "SetDefaultDllDirectories", "Windows 8, or 7 with an update"},
    // user32.
    {"user32.dll", "TrackMouseEvent", "Windows 98 and NT 4"},
    {"user32.dll", "SendInput", "Windows 98 and NT 4 SP3"},
    {"user32.dll", "GetMonitorInfoA", "Windows 98 and 2000"},
    {"user32.dll", "MonitorFromWindow", "Windows 98 and 2000"},
    {"user32.dll", "EnumDisplayMonitors", "Windows 98 and 2000"},
    {"user32.dll", "AnimateWindow", "Windows 98 and 2000"},
    {"user32.dll", "GetAncestor", "Windows 98 and 2000"},
    {"user32.dll", "RegisterDeviceNotificationA", "Windows 98 and 2000"},
    {"user32.dll", "SetLayeredWindowAttributes", "Windows 2000"},
    {"user32.dll", "UpdateLayeredWindow", "Windows 2000"},
    {"user32.dll", "GetLastInputInfo", "Windows 2000"},
    {"user32.dll", "PrintWindow", "Windows XP"},
    {"user32.dll", "SetProcessDPIAware", "Windows Vista"},
    {"user32.dll", "ChangeWindowMessageFilter", "Windows Vista"},
    {"user32.dll", "SetProcessDpiAwarenessContext", "Windows 10"},
    {"user32.dll", "GetDpiForWindow", "Windows 10"},
    // gdi32.
    {"gdi32.dll", "GetCharWidthI", "Windows 2000"},
    {"gdi32.dll", "GetGlyphIndicesA", "Windows 2000"},
    {"gdi32.dll", "GetTextExtentExPointI", "Windows 2000"},
    {"gdi32.dll", "SetDCBrushColor", "Windows 2000"},
    {"gdi32.dll", "SetDCPenColor", "Windows 2000"},
    {"gdi32.dll", "AddFontResourceExA", "Windows 2000"},
    // advapi32, beyond the rule for it below.
    {"advapi32.dll", "CryptAcquireContextA", "the CryptoAPI: Internet Explorer 3.02, Windows 95 OSR2 and NT 4"},
    {"advapi32.dll", "CryptGenRandom", "the CryptoAPI: Internet Explorer 3.02, Windows 95 OSR2 and NT 4"},
    {"advapi32.dll", "CryptReleaseContext", "the CryptoAPI: Internet Explorer 3.02, Windows 95 OSR2 and NT 4"},
    {"advapi32.dll", "RegOpenCurrentUser", "Windows 2000"},
    {"advapi32.dll", "RegOverridePredefKey", "Windows 2000"},
    {"advapi32.dll", "RegDisablePredefinedCache", "Windows 2000"},
    {"advapi32.dll", "RegGetValueA", "Windows Vista and XP x64"},
    {"advapi32.dll", "RegDeleteKeyExA", "Windows Vista and XP x64"},
    {"advapi32.dll", "RegSetKeyValueA", "Windows Vista"},
    // shell32 (4.00 in that release).
    {"shell32.dll", "SHGetSpecialFolderPathA", "shell 4.71: Internet Explorer 4's desktop update"},
    {"shell32.dll", "SHGetFolderPathA", "shell 5.0: Windows 2000 and Me"},
    {"shell32.dll", "SHGetFolderLocation", "shell 5.0: Windows 2000 and Me"},
    {"shell32.dll", "SHCreateDirectoryExA", "shell 5.0: Windows 2000 and Me"},
    {"shell32.dll", "SHParseDisplayName", "shell 6.0: Windows XP"},
    {"shell32.dll", "SHGetKnownFolderPath", "Windows Vista"},
    // comctl32 (4.00 in that release).
    {"comctl32.dll", "InitCommonControlsEx", "comctl32 4.70: Internet Explorer 3"},
    {"comctl32.dll", "_TrackMouseEvent", "comctl32 4.70: Internet Explorer 3"},
    {"comctl32.dll", "DllGetVersion", "comctl32 4.71: Internet Explorer 4"},
    {"comctl32.dll", "TaskDialog", "comctl32 6.1: Windows Vista"},
    {"comctl32.dll", "TaskDialogIndirect", "comctl32 6.1: Windows Vista"},
    {"comctl32.dll", "LoadIconMetric", "Windows Vista"},
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Checks one program; skips the test when it has not been built.
void ExpectStartsOnTheFirstWindows95(const char* program) {
    const std::string path = WIN32_BIN + program;
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << path << " has not been built (cmake --build --preset win32)";
    PeImage image;
    ASSERT_TRUE(ReadPeImage(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), &image)) << path;

    // The optional header's subsystem version: that release runs 4.0 and below.
    const size_t optional = image.header + PE_SIGNATURE_SIZE + FILE_HEADER_SIZE;
    const uint32_t major = image.U16(optional + OPTIONAL_SUBSYSTEM_MAJOR),
                   minor = image.U16(optional + OPTIONAL_SUBSYSTEM_MINOR);
    EXPECT_TRUE(major < 4 || (major == 4 && minor == 0))
        << program << " asks for subsystem version " << major << "." << minor;

    std::vector<PeImport> imports = PeImportedFunctions(image);
    ASSERT_FALSE(image.bad) << program << ": damaged import table";
    bool lookUps = false;  // GetProcAddress: the names were read
    for (const PeImport& import : imports) {
        const std::string library = Lower(import.library);
        lookUps = lookUps || (library == "kernel32.dll" && import.name == "GetProcAddress");
        SCOPED_TRACE(std::string(program) + " imports " + import.library + " " +
                     (import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name));
        // Ordinals of the system's libraries differ from release to release.
        EXPECT_FALSE(import.name.empty()) << "an import by ordinal only";
        for (const Lacking& lacking : FIRST_WINDOWS_95_LACKS) {
            if (library != lacking.library) continue;
            EXPECT_TRUE(lacking.function && import.name != lacking.function)
                << "the first Windows 95 release lacks " << (lacking.function ? lacking.function : lacking.library)
                << ": " << lacking.why;
        }
        if (library == "advapi32.dll")
            EXPECT_EQ(import.name.compare(0, 3, "Reg"), 0)
                << "the first Windows 95 release's advapi32 is the registry: look the call up at run time";
    }
    EXPECT_TRUE(lookUps) << program << ": the import table was not read (no GetProcAddress from kernel32)";
    EXPECT_EQ(image.directorySize[PE_DELAY_IMPORTS], 0u) << program << " has delay-loaded imports";
}

TEST(FirstWindows95, SetupImportsNothingItLacks) { ExpectStartsOnTheFirstWindows95("setup.exe"); }

TEST(FirstWindows95, PackageProgramImportsNothingItLacks) { ExpectStartsOnTheFirstWindows95("tvsfx.exe"); }

}  // namespace
