// Checks the built Windows program and the stub library it carries, by
// reading their PE images: what setup.exe imports, its kind of image, every
// resource against the single sources in res/, and the stub library's
// exports and version block (tools/pe_image.h reads them). Skipped until the
// win32 preset has been built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "res/resource.h"
#include "setup/handover.h"
#include "tools/pe_image.h"
#include "tools/setup_image.h"

namespace {

const std::string WIN32_BUILD = std::string(TV_SOURCE_DIR) + "/build/win32";
const std::string SETUP_EXE = WIN32_BUILD + "/bin/setup.exe";
const std::string STUB_DLL = WIN32_BUILD + "/stub/tvshlstb.dll";
const std::string PACKAGE_EXE = WIN32_BUILD + "/bin/tvsfx.exe";

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Libraries every Windows takes from its own folder, whatever lies beside the program.
const std::set<std::string> SYSTEM_FOLDER_LIBRARIES = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                                                       "msvcrt.dll"};

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

bool LoadPe(const std::string& path, PeImage* image) { return ReadPeImage(ReadFileBytes(path), image); }

// Little-endian reads over one resource's bytes, bounds-checked like PeImage.
struct Reader {
    const std::vector<uint8_t>& data;
    size_t at = 0;
    bool bad = false;
    uint32_t U16() {
        if (at + 2 > data.size()) return bad = true, 0;
        uint32_t v = data[at] | data[at + 1] << 8;
        at += 2;
        return v;
    }
    uint32_t U32() { return U16() | U16() << 16; }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    // A zero-terminated UTF-16 text of ASCII characters.
    std::string Text() {
        std::string text;
        for (uint32_t c; !bad && (c = U16()) != 0;) text += c < 128 ? static_cast<char>(c) : '?';
        return text;
    }
    // A name-or-ordinal field of a dialog template: 0xFFFF and a number, or a text.
    std::string NameOrOrdinal() {
        if (at + 2 <= data.size() && data[at] == 0xFF && data[at + 1] == 0xFF) {
            U16();
            return "#" + std::to_string(U16());
        }
        return Text();
    }
    void AlignDword() { at = (at + 3) & ~size_t(3); }
};

// ---- The single sources, read by the compiler ------------------------------------

struct ExpectedString {
    unsigned id;
    const char* text;
};
const ExpectedString EXPECTED_STRINGS[] = {
#define STRING_ITEM(id, name, text) {id, text},
#include "res/strings.def"
#undef STRING_ITEM
};

// Which texts each program carries: setup.exe all but the package
// program's (1100 and up); the package program its own, the caption and the
// engine's messages.
bool CarriedBySetup(unsigned id) { return id < 1100; }
bool CarriedByPackage(unsigned id) {
    return id == 1021 || (id >= 1030 && id <= 1037) || (id >= 1060 && id <= 1199);
}

struct ExpectedDialogLine {
    bool begin;  // a DIALOG_BEGIN line; otherwise a control
    int id;
    const char* className;
    const char* text;
    uint32_t style;
    int x, y, width, height;
};
const ExpectedDialogLine EXPECTED_DIALOGS[] = {
#define DIALOG_BEGIN(id, x, y, width, height) {true, id, "", "", 0, x, y, width, height},
#define DIALOG_ITEM(id, cls, text, style, x, y, width, height) {false, id, cls, text, style, x, y, width, height},
#define DIALOG_END()
#include "res/dialogs.def"
#undef DIALOG_BEGIN
#undef DIALOG_ITEM
#undef DIALOG_END
};

// A control's class as a template may hold it: the predefined classes as an
// atom or by name, any class in any case (the system compares class names
// without regard to case; windres writes them in capitals).
bool SameClass(const std::string& field, const char* className) {
    static const std::map<std::string, std::string> atoms = {{"button", "#128"},    {"edit", "#129"},
                                                             {"static", "#130"},    {"listbox", "#131"},
                                                             {"scrollbar", "#132"}, {"combobox", "#133"}};
    auto it = atoms.find(Lower(className));
    if (it != atoms.end() && field == it->second) return true;
    return Lower(field) == Lower(className);
}

class Win32Image : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(SETUP_EXE)) GTEST_SKIP() << SETUP_EXE << " has not been built (cmake --build --preset win32)";
        ASSERT_TRUE(LoadPe(SETUP_EXE, &exe)) << "not a readable PE32 image: " << SETUP_EXE;
        resources = PeResources(exe);
        ASSERT_FALSE(exe.bad) << "damaged resource section";
    }
    PeImage exe;
    std::vector<PeResource> resources;
};

TEST_F(Win32Image, IsA32BitGuiProgram) {
    EXPECT_EQ(exe.machine, 0x14C);  // i386
    EXPECT_EQ(exe.magic, 0x10B);    // PE32
    EXPECT_EQ(exe.subsystem, 2);    // Windows GUI
    EXPECT_FALSE(exe.characteristics & 0x2000) << "built as a DLL";
}

// Only libraries the system always takes from its own folder may be imported;
// anything else (version.dll above all) is loaded at run time by full path.
TEST_F(Win32Image, ImportsOnlyLibrariesTheSystemLoadsFromItsOwnFolder) {
    const std::set<std::string>& allowed = SYSTEM_FOLDER_LIBRARIES;
    std::vector<std::string> imports = PeImportedLibraries(exe);
    ASSERT_FALSE(exe.bad);
    std::set<std::string> seen;
    for (const std::string& name : imports) {
        seen.insert(Lower(name));
        EXPECT_TRUE(allowed.count(Lower(name))) << "setup.exe imports " << name;
    }
    EXPECT_FALSE(seen.count("version.dll"));
    EXPECT_TRUE(seen.count("kernel32.dll") && seen.count("user32.dll")) << "the import table was not read";
    // Delay-loaded libraries are looked up by name as well.
    EXPECT_EQ(exe.directorySize[13], 0u) << "setup.exe has delay-loaded imports";
}

TEST_F(Win32Image, HoldsExactlyItsResourcesAllInUsEnglish) {
    std::set<std::pair<std::string, std::string>> expected = {{"#5", "#" + std::to_string(IDD_FOLDER)},
                                                              {"#5", "#" + std::to_string(IDD_PROGRESS)},
                                                              {"#14", "#" + std::to_string(IDI_SETUP)},
                                                              {"#3", "#1"},
                                                              {"TVSHLEXT", "TV_SHL"},
                                                              {"TVCHECK", "TV_PAYLOAD"},
                                                              {"#16", "#1"},   // version
                                                              {"#24", "#1"}};  // manifest
    for (const ExpectedString& s : EXPECTED_STRINGS)
        if (CarriedBySetup(s.id)) expected.insert({"#6", "#" + std::to_string(s.id / 16 + 1)});
    std::set<std::pair<std::string, std::string>> actual;
    for (const PeResource& r : resources) {
        actual.insert({r.type, r.name});
        EXPECT_EQ(r.language, 0x409) << r.type << "/" << r.name;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.size(), resources.size()) << "a resource is present in two languages";
}

// A block of type 6 named n holds ids 16(n-1) .. 16(n-1)+15 as counted
// UTF-16 texts; an empty text is no text.
std::map<unsigned, std::string> StringTable(const std::vector<PeResource>& resources) {
    std::map<unsigned, std::string> table;
    for (const PeResource& r : resources) {
        if (r.type != "#6") continue;
        unsigned first = (std::stoul(r.name.substr(1)) - 1) * 16;
        Reader in{r.data};
        for (unsigned i = 0; i < 16; ++i) {
            unsigned length = in.U16();
            std::string text;
            for (unsigned k = 0; k < length; ++k) {
                unsigned c = in.U16();
                EXPECT_LT(c, 128u) << "id " << first + i << " holds a non-ASCII character";
                text += static_cast<char>(c);
            }
            if (length) table[first + i] = text;
        }
        EXPECT_FALSE(in.bad) << "string block " << r.name << " is cut short";
    }
    return table;
}

void ExpectStringTable(const std::vector<PeResource>& resources, bool (*carried)(unsigned)) {
    std::map<unsigned, std::string> table = StringTable(resources);
    std::map<unsigned, std::string> expected;
    for (const ExpectedString& s : EXPECTED_STRINGS)
        if (carried(s.id)) expected[s.id] = s.text;
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [id, text] : expected) {
        ASSERT_TRUE(table.count(id)) << "id " << id << " is missing";
        EXPECT_EQ(table[id], text) << "id " << id;
    }
}

TEST_F(Win32Image, StringTableMatchesStringsDef) { ExpectStringTable(resources, CarriedBySetup); }

TEST_F(Win32Image, DialogTemplatesMatchDialogsDef) {
    const size_t lines = sizeof EXPECTED_DIALOGS / sizeof EXPECTED_DIALOGS[0];
    int dialogs = 0;
    for (size_t i = 0; i < lines;) {
        const ExpectedDialogLine& head = EXPECTED_DIALOGS[i++];
        ASSERT_TRUE(head.begin);
        ++dialogs;
        SCOPED_TRACE("dialog " + std::to_string(head.id));
        size_t firstItem = i;
        while (i < lines && !EXPECTED_DIALOGS[i].begin) ++i;
        const PeResource* r = FindPeResource(resources, "#5", "#" + std::to_string(head.id));
        ASSERT_NE(r, nullptr);

        // DLGTEMPLATE: style, extended style, item count, position and size,
        // then menu, class and title, then the font (DS_SETFONT).
        Reader in{r->data};
        EXPECT_EQ(in.U32(), 0x80C800C4u) << "style";
        EXPECT_EQ(in.U32(), 0u) << "extended style";
        EXPECT_EQ(in.U16(), i - firstItem) << "control count";
        EXPECT_EQ(in.S16(), head.x);
        EXPECT_EQ(in.S16(), head.y);
        EXPECT_EQ(in.S16(), head.width);
        EXPECT_EQ(in.S16(), head.height);
        EXPECT_EQ(in.NameOrOrdinal(), "") << "menu";
        EXPECT_EQ(in.NameOrOrdinal(), "") << "window class";
        EXPECT_EQ(in.Text(), "") << "title";
        EXPECT_EQ(in.U16(), 8u) << "font size";
        EXPECT_EQ(in.Text(), "Helv") << "font";

        for (size_t k = firstItem; k < i; ++k) {
            const ExpectedDialogLine& item = EXPECTED_DIALOGS[k];
            SCOPED_TRACE("control " + std::to_string(item.id));
            // DLGITEMTEMPLATE, on a 4-byte boundary: style, extended style,
            // position and size, 16-bit id, class, text, creation data size.
            in.AlignDword();
            uint32_t style = in.U32();
            EXPECT_EQ(style, item.style);
            EXPECT_EQ(style & 0x50000000u, 0x50000000u) << "WS_CHILD | WS_VISIBLE";
            EXPECT_EQ(in.U32(), 0u) << "extended style";
            EXPECT_EQ(in.S16(), item.x);
            EXPECT_EQ(in.S16(), item.y);
            EXPECT_EQ(in.S16(), item.width);
            EXPECT_EQ(in.S16(), item.height);
            EXPECT_EQ(in.U16(), static_cast<uint16_t>(item.id));
            std::string classField = in.NameOrOrdinal();
            EXPECT_TRUE(SameClass(classField, item.className)) << "class " << classField << ", not " << item.className;
            EXPECT_EQ(in.NameOrOrdinal(), item.text);
            EXPECT_EQ(in.U16(), 0u) << "creation data";
        }
        EXPECT_FALSE(in.bad) << "template cut short";
        EXPECT_LE(r->data.size() - in.at, 3u) << "bytes after the last control";
    }
    EXPECT_EQ(dialogs, 2);
}

TEST_F(Win32Image, IconIsOne32By32ImageInSixteenColours) {
    const PeResource* group = FindPeResource(resources, "#14", "#" + std::to_string(IDI_SETUP));
    const PeResource* image = FindPeResource(resources, "#3", "#1");
    ASSERT_NE(group, nullptr);
    ASSERT_NE(image, nullptr);
    // GRPICONDIR with one 14-byte entry that names icon 1.
    ASSERT_EQ(group->data.size(), 6u + 14u);
    Reader g{group->data};
    EXPECT_EQ(g.U16(), 0u);
    EXPECT_EQ(g.U16(), 1u) << "type: icon";
    EXPECT_EQ(g.U16(), 1u) << "one image";
    const std::vector<uint8_t>& e = group->data;
    EXPECT_EQ(e[6], 32);  // width
    EXPECT_EQ(e[7], 32);  // height
    EXPECT_EQ(e[8], 16);  // colours
    g.at = 10;
    EXPECT_EQ(g.U16(), 1u) << "planes";
    EXPECT_EQ(g.U16(), 4u) << "bits per pixel";
    EXPECT_EQ(g.U32(), image->data.size());
    EXPECT_EQ(g.U16(), 1u) << "icon resource id";

    // The image: BITMAPINFOHEADER (height counts colour and mask bitmaps),
    // 16 palette entries, 32 rows of 16 bytes, 32 mask rows of 4 bytes.
    Reader b{image->data};
    EXPECT_EQ(b.U32(), 40u);
    EXPECT_EQ(b.U32(), 32u);
    EXPECT_EQ(b.U32(), 64u);
    EXPECT_EQ(b.U16(), 1u);
    EXPECT_EQ(b.U16(), 4u);
    EXPECT_EQ(b.U32(), 0u) << "uncompressed";
    EXPECT_EQ(image->data.size(), 40u + 16 * 4 + 32 * 16 + 32 * 4);
}

TEST_F(Win32Image, CarriesTheStubLibraryByteForByte) {
    const PeResource* stub = FindPeResource(resources, "TVSHLEXT", "TV_SHL");
    ASSERT_NE(stub, nullptr);
    std::vector<uint8_t> built = ReadFileBytes(STUB_DLL);
    ASSERT_FALSE(built.empty()) << STUB_DLL;
    EXPECT_TRUE(stub->data == built) << "TV_SHL differs from " << STUB_DLL;
}

// The manifest: administrator rights (the install writes Program Files and
// the classes root), system DPI awareness, every Windows from Vista on.
TEST_F(Win32Image, ManifestAsksForAdministratorAndDeclaresDpiAndSystems) {
    const PeResource* r = FindPeResource(resources, "#24", "#1");
    ASSERT_NE(r, nullptr);
    const std::string manifest(r->data.begin(), r->data.end());
    EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
    const std::string pieces[] = {
        "<assemblyIdentity type=\"win32\" name=\"Brellcorp.Tovrin.Setup\" version=\"" TV_VERSION
        ".0\" processorArchitecture=\"x86\"/>",
        "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">system</dpiAwareness>",
        "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
    };
    for (const std::string& piece : pieces) EXPECT_NE(manifest.find(piece), std::string::npos) << piece;
    // No common controls 6: on Windows XP a dialog whose classes it redirects
    // fails unless comctl32 is loaded first, and setup.exe imports nothing
    // that older systems would look for in the download folder (docs/building.md).
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
    // Each element opened is closed: a manifest the loader cannot parse stops
    // the program before its first line runs.
    for (const char* element : {"assembly", "trustInfo", "security", "requestedPrivileges", "compatibility",
                                "application", "windowsSettings"}) {
        size_t opened = 0, closed = 0;
        for (size_t at = 0; (at = manifest.find(std::string("<") + element + ">", at)) != std::string::npos; ++at)
            ++opened;
        for (size_t at = 0; (at = manifest.find(std::string("<") + element + " ", at)) != std::string::npos; ++at)
            ++opened;
        for (size_t at = 0; (at = manifest.find(std::string("</") + element + ">", at)) != std::string::npos; ++at)
            ++closed;
        EXPECT_EQ(opened, closed) << element;
        EXPECT_GT(opened, 0u) << element;
    }
}

// VS_VERSIONINFO is a tree of blocks: length, value length, type (1: text),
// key, the value, then the children, each on a 4-byte boundary.
void ReadVersionBlock(const std::vector<uint8_t>& data, size_t at, size_t end, const std::string& path,
                      std::map<std::string, std::string>* values, std::vector<uint8_t>* fixed) {
    while (at + 6 <= end) {
        Reader in{data, at};
        size_t length = in.U16(), valueLength = in.U16(), type = in.U16();
        if (length < 6 || at + length > end) {
            ADD_FAILURE() << "bad version block at " << at;
            return;
        }
        std::string key = in.Text();
        in.AlignDword();
        std::string name = path.empty() ? key : path + "/" + key;
        if (type == 1) {
            Reader text{data, in.at};
            (*values)[name] = text.Text();
            in.at += 2 * valueLength;
        } else {
            if (path.empty() && fixed) fixed->assign(data.begin() + in.at, data.begin() + in.at + valueLength);
            in.at += valueLength;
        }
        in.AlignDword();
        if (in.at < at + length) ReadVersionBlock(data, in.at, at + length, name, values, nullptr);
        at = (at + length + 3) & ~size_t(3);
    }
}

TEST_F(Win32Image, VersionResourceNamesTheProductAndItsVersion) {
    const PeResource* r = FindPeResource(resources, "#16", "#1");
    ASSERT_NE(r, nullptr);
    std::map<std::string, std::string> values;
    std::vector<uint8_t> fixed;
    ReadVersionBlock(r->data, 0, r->data.size(), "", &values, &fixed);
    ASSERT_EQ(fixed.size(), FIXED_FILE_INFO_SIZE);
    Reader f{fixed};
    EXPECT_EQ(f.U32(), 0xFEEF04BDu);
    f.U32();
    // TV_VERSION is "major.minor.patch", from project() in CMakeLists.txt.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(TV_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    for (const char* which : {"file", "product"}) {
        EXPECT_EQ(f.U32(), major << 16 | minor) << which;
        EXPECT_EQ(f.U32(), patch << 16) << which;
    }
    const std::string strings = "VS_VERSION_INFO/StringFileInfo/040904E4/";
    const std::map<std::string, std::string> expected = {
        {strings + "CompanyName", "Brellcorp"},      {strings + "FileDescription", "Tovrin Setup"},
        {strings + "FileVersion", TV_VERSION},       {strings + "InternalName", "setup"},
        {strings + "OriginalFilename", "setup.exe"}, {strings + "ProductName", "Tovrin"},
        {strings + "ProductVersion", TV_VERSION},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(values[key], text) << key;
    SetupImageInfo info = ReadSetupImage(exe.bytes);
    EXPECT_EQ(info.productVersion, std::string(TV_VERSION) + ".0") << "as the tools read it";
}

// The check value matches the password the build was configured with, and
// only that one.
TEST_F(Win32Image, CarriesTheCheckValueOfTheBuildPassword) {
    std::ifstream in(TV_PASSWORD_FILE);
    std::string password;
    std::getline(in, password);
    ASSERT_EQ(password.size(), 44u);
    std::string why;
    EXPECT_EQ(CheckSetupPassword(SETUP_EXE, password, &why), SETUP_PASSWORD_MATCHES) << why;
    std::string other = password;
    other[17] = other[17] == 'x' ? 'y' : 'x';
    EXPECT_EQ(CheckSetupPassword(SETUP_EXE, other, &why), SETUP_PASSWORD_DIFFERS);
    // The password itself is nowhere in the resources.
    for (const PeResource& r : resources) {
        std::string bytes(r.data.begin(), r.data.end());
        EXPECT_EQ(bytes.find(password), std::string::npos) << r.type << "/" << r.name;
    }
}

// No link time stamp and no checksum of a particular build: two builds of
// one commit give the same bytes (the whole comparison is
// tools/check-reproducible).
TEST_F(Win32Image, HeaderHoldsNoTimeStamp) {
    EXPECT_EQ(exe.timeStamp, 0u) << "TimeDateStamp";
    EXPECT_EQ(exe.directorySize[4], 0u) << "the build's setup.exe is unsigned; tvpack signs the shipped copy";
}

// A copy signed as tvpack signs it: the certificate table at the end, named
// by directory 4, and everything the setup reads unchanged before it.
TEST_F(Win32Image, SignedCopyKeepsTheImageAndAddsTheCertificateTable) {
    char pattern[] = "/tmp/tv-image-sign-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string command =
        "(cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
        " -subj '/CN=Tovrin Setup test signer' -days 2 && osslsigncode sign -h sha256 -certs cert.pem"
        " -key key.pem -in '" +
        SETUP_EXE + "' -out signed.exe) >'" + dir + "/log' 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << "see " << dir << "/log";
    PeImage signedExe;
    ASSERT_TRUE(LoadPe(dir + "/signed.exe", &signedExe));
    uint32_t at = signedExe.directoryAddress[4], size = signedExe.directorySize[4];
    ASSERT_GT(size, 8u);
    EXPECT_EQ(size_t(at) + size, signedExe.bytes.size()) << "the certificate table ends the file";
    EXPECT_GE(at, exe.bytes.size());
    EXPECT_EQ(signedExe.U32(at), size) << "WIN_CERTIFICATE length";
    EXPECT_EQ(signedExe.U16(at + 4), 0x200u) << "revision 2";
    EXPECT_EQ(signedExe.U16(at + 6), 2u) << "PKCS#7 signed data";
    std::vector<PeResource> signedResources = PeResources(signedExe);
    ASSERT_EQ(signedResources.size(), resources.size());
    for (size_t i = 0; i < resources.size(); ++i) EXPECT_TRUE(signedResources[i].data == resources[i].data);
    EXPECT_EQ(ReadSetupImage(signedExe.bytes).signatureSize, size);
    std::filesystem::remove_all(dir);
}

class StubLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(STUB_DLL)) GTEST_SKIP() << STUB_DLL << " has not been built (cmake --build --preset win32)";
        ASSERT_TRUE(LoadPe(STUB_DLL, &dll));
    }
    PeImage dll;
};

TEST_F(StubLibrary, IsADllWithTheTwoEntriesAndNoImports) {
    EXPECT_EQ(dll.machine, 0x14C);
    EXPECT_TRUE(dll.characteristics & 0x2000) << "not a DLL";
    std::vector<std::string> exports = PeExportedNames(dll);
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
    EXPECT_TRUE(PeImportedLibraries(dll).empty()) << "the stub library needs no other library";
    EXPECT_FALSE(dll.bad);
}

// Setup recognises the carried version as the first VS_FIXEDFILEINFO in the
// bytes whose eight parts are all at most 20: that must be the block of the
// library's own version resource, and no stray signature may come before it.
TEST_F(StubLibrary, VersionBlockIsTheOneSetupFinds) {
    std::vector<PeResource> resources = PeResources(dll);
    const PeResource* version = FindPeResource(resources, "#16", "#1");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->language, 0x409);
    // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO", padding,
    // then the fixed block.
    Reader in{version->data};
    in.U16();
    ASSERT_EQ(in.U16(), FIXED_FILE_INFO_SIZE);
    in.U16();
    ASSERT_EQ(in.Text(), "VS_VERSION_INFO");
    in.AlignDword();
    ASSERT_LE(in.at + FIXED_FILE_INFO_SIZE, version->data.size());
    std::vector<uint8_t> fixed(version->data.begin() + in.at, version->data.begin() + in.at + FIXED_FILE_INFO_SIZE);
    Reader f{fixed};
    EXPECT_EQ(f.U32(), 0xFEEF04BDu);
    f.U32();
    for (int part = 0; part < 8; ++part) EXPECT_LE(f.U16(), 20u) << "version part " << part;

    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    auto first = std::search(dll.bytes.begin(), dll.bytes.end(), std::begin(signature), std::end(signature));
    ASSERT_NE(first, dll.bytes.end());
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), first)) << "a stray signature comes first";

    uint8_t found[FIXED_FILE_INFO_SIZE];
    ASSERT_EQ(FindFixedFileInfo(dll.bytes.data(), static_cast<uint32_t>(dll.bytes.size()), 20, found), 1);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), found));
}

// ---- The package program --------------------------------------------------------------

class PackageImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(PACKAGE_EXE)) GTEST_SKIP() << PACKAGE_EXE << " has not been built (cmake --build --preset win32)";
        ASSERT_TRUE(LoadPe(PACKAGE_EXE, &exe)) << "not a readable PE32 image: " << PACKAGE_EXE;
        resources = PeResources(exe);
        ASSERT_FALSE(exe.bad) << "damaged resource section";
    }
    PeImage exe;
    std::vector<PeResource> resources;
};

TEST_F(PackageImage, IsA32BitGuiProgramWithoutATimeStamp) {
    EXPECT_EQ(exe.machine, 0x14C);
    EXPECT_EQ(exe.magic, 0x10B);
    EXPECT_EQ(exe.subsystem, 2);
    EXPECT_FALSE(exe.characteristics & 0x2000);
    EXPECT_EQ(exe.U32(exe.U32(0x3C) + 8), 0u) << "TimeDateStamp";
    EXPECT_EQ(exe.directorySize[4], 0u) << "tvpack signs the package, not the build";
}

// A package is started from a downloads folder, where anything may lie.
TEST_F(PackageImage, ImportsOnlyLibrariesTheSystemLoadsFromItsOwnFolder) {
    const std::set<std::string>& allowed = SYSTEM_FOLDER_LIBRARIES;
    std::set<std::string> seen;
    for (const std::string& name : PeImportedLibraries(exe)) {
        seen.insert(Lower(name));
        EXPECT_TRUE(allowed.count(Lower(name))) << "the package program imports " << name;
    }
    ASSERT_FALSE(exe.bad);
    EXPECT_TRUE(seen.count("kernel32.dll")) << "the import table was not read";
    EXPECT_EQ(exe.directorySize[13], 0u) << "delay-loaded imports";
}

TEST_F(PackageImage, HoldsItsTextsTheIconTheManifestAndTheVersion) {
    std::set<std::pair<std::string, std::string>> expected = {
        {"#14", "#" + std::to_string(IDI_SETUP)}, {"#3", "#1"}, {"#16", "#1"}, {"#24", "#1"}};
    for (const ExpectedString& s : EXPECTED_STRINGS)
        if (CarriedByPackage(s.id)) expected.insert({"#6", "#" + std::to_string(s.id / 16 + 1)});
    std::set<std::pair<std::string, std::string>> actual;
    for (const PeResource& r : resources) {
        actual.insert({r.type, r.name});
        EXPECT_EQ(r.language, 0x409) << r.type << "/" << r.name;
    }
    EXPECT_EQ(actual, expected);
    ExpectStringTable(resources, CarriedByPackage);
    // The product icon, the very bytes of setup.exe's.
    PeImage setup;
    ASSERT_TRUE(LoadPe(SETUP_EXE, &setup));
    std::vector<PeResource> setupResources = PeResources(setup);
    const PeResource* icon = FindPeResource(resources, "#3", "#1");
    const PeResource* setupIcon = FindPeResource(setupResources, "#3", "#1");
    ASSERT_TRUE(icon && setupIcon);
    EXPECT_TRUE(icon->data == setupIcon->data);
}

// The same rights, Windows versions and DPI setting as setup.exe: the
// manifests differ only in the program's identity and description.
TEST_F(PackageImage, ManifestIsSetupsButForItsName) {
    PeImage setup;
    ASSERT_TRUE(LoadPe(SETUP_EXE, &setup));
    std::vector<PeResource> setupResources = PeResources(setup);
    const PeResource* mine = FindPeResource(resources, "#24", "#1");
    const PeResource* setups = FindPeResource(setupResources, "#24", "#1");
    ASSERT_TRUE(mine && setups);
    std::string manifest(mine->data.begin(), mine->data.end());
    const std::string setupManifest(setups->data.begin(), setups->data.end());
    EXPECT_NE(manifest.find("requireAdministrator"), std::string::npos);
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = manifest.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        manifest.replace(at, from.size(), to);
    };
    replace("name=\"Brellcorp.Tovrin.SetupPackage\"", "name=\"Brellcorp.Tovrin.Setup\"");
    replace("<description>Tovrin Setup package</description>", "<description>Tovrin Setup</description>");
    EXPECT_EQ(manifest, setupManifest);
}

TEST_F(PackageImage, VersionResourceNamesTheProgramAndItsVersion) {
    const PeResource* r = FindPeResource(resources, "#16", "#1");
    ASSERT_NE(r, nullptr);
    std::map<std::string, std::string> values;
    ReadVersionBlock(r->data, 0, r->data.size(), "", &values, nullptr);
    const std::string strings = "VS_VERSION_INFO/StringFileInfo/040904E4/";
    const std::map<std::string, std::string> expected = {
        {strings + "CompanyName", "Brellcorp"},      {strings + "FileDescription", "Tovrin Setup package"},
        {strings + "FileVersion", TV_VERSION},       {strings + "InternalName", "tvsfx"},
        {strings + "OriginalFilename", "tvsfx.exe"}, {strings + "ProductName", "Tovrin"},
        {strings + "ProductVersion", TV_VERSION},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(values[key], text) << key;
}

// The package program carries no copy of the payload password: its own
// archive is not encrypted, and the setup.exe inside has the password.
TEST_F(PackageImage, HoldsNoPayloadPassword) {
    std::ifstream in(TV_PASSWORD_FILE);
    std::string password;
    std::getline(in, password);
    ASSERT_EQ(password.size(), 44u);
    std::string bytes(exe.bytes.begin(), exe.bytes.end());
    EXPECT_EQ(bytes.find(password), std::string::npos);
}

}  // namespace
