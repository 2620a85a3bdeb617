// tools/install-deps, run against stand-ins for dpkg, apt-get, id and sudo
// on a PATH of their own: what it says, what it asks apt-get for, and when
// it goes through sudo, adds the i386 architecture or stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of its statement, so the script is complete on
// disk before it is made executable. The first line names /bin/sh in full because the cases run
// with a PATH that holds no sh.
void Script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

struct Case {
    const char* what;
    const char* installed;    // packages the stand-in dpkg knows as installed
    const char* uid;          // what id -u says
    bool sudo;                // a sudo on the PATH
    const char* archs;        // dpkg --print-foreign-architectures
    int aptStatus;            // apt-get's exit status
    // Pasted directly in front of PATH= in the command, so a value that is not empty must end with
    // a space.
    const char* environment;  // before the command
    int status;
    // An empty string demands that there be no output at all; it does not skip the check.
    const char* says;   // in the output, in this order, separated by |
    const char* calls;  // the stand-ins' log, exactly
};

// Everything but the packages named, from the script's own list.
std::string AllBut(const std::string& list, const std::string& missing) {
    std::string kept, word;
    for (size_t at = 0; at <= list.size(); ++at) {
        if (at == list.size() || list[at] == '\n') {
            // The spaces on both sides make this a whole-word match: with "osslsigncode cmake"
            // missing, " cmake " is found and dropped, while a package called make would be kept.
            // An empty missing drops nothing.
            if (!word.empty() && (" " + missing + " ").find(" " + word + " ") == std::string::npos) kept += word + " ";
            word.clear();
        } else {
            word += list[at];
        }
    }
    return kept;
}

TEST(InstallDeps, SaysWhatItInstallsAndWhyAndHow) {
    char pattern[] = "/tmp/install-deps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern, bin = root / "bin";
    fs::create_directories(root / "tools");
    fs::create_directories(bin);
    fs::copy_file(std::string(TV_SOURCE_DIR) + "/tools/install-deps", root / "tools/install-deps");
    // The real tools it needs, and nothing else of the system (no sudo).
    for (const char* tool : {"bash", "env", "dirname", "grep", "tr", "tail", "mkdir", "cat"}) {
        // The first directory that has the tool wins. Without the break, a system with both paths
        // would reach create_symlink twice for one name, and the second call would throw.
        for (const char* dir : {"/usr/bin/", "/bin/"}) {
            if (fs::exists(std::string(dir) + tool)) {
                fs::create_symlink(std::string(dir) + tool, bin / tool);
                break;
            }
        }
    }
    const std::string log = (root / "calls").string();
    Script(bin / "dpkg-query",
           "for p in $STUB_INSTALLED; do [ \"$p\" = \"$3\" ] && echo installed && exit 0; done\nexit 1\n");
    // The architecture query is answered but not logged, so the expected calls show what the
    // script changes and not what it asks.
    Script(bin / "dpkg",
           "if [ \"$1\" = --print-foreign-architectures ]; then for a in $STUB_ARCHS; do echo $a; done;"
           " else echo \"dpkg $*\" >>" +
               log + "; fi\n");
    // The error line is printed whatever the status, and the status is the same for update and
    // install. With 100 the update already fails, so the log of that case ends after one line.
    Script(bin / "apt-get", "echo \"apt-get $*\" >>" + log + "\necho 'E: stand-in says no'\nexit $STUB_APT\n");
    Script(bin / "id", "echo $STUB_UID\n");
    // Kept outside bin so that it is not on the PATH until a case copies it there. It logs two
    // arguments and then executes the whole command, so apt-get adds its own line right after the
    // sudo line.
    Script(root / "sudo", "echo \"sudo $1 $2\" >>" + log + "\nexec \"$@\"\n");

    FILE* list = popen((root / "tools/install-deps --list").c_str(), "r");
    ASSERT_NE(list, nullptr);
    std::string packages;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, list)) packages += buffer;
    ASSERT_EQ(pclose(list), 0);
    ASSERT_NE(packages.find("osslsigncode\n"), std::string::npos);
    ASSERT_NE(packages.find("wine32:i386\n"), std::string::npos);
    ASSERT_NE(packages.find("libarchive-tools\n"), std::string::npos);  // bsdtar, a writer the tests use
    ASSERT_NE(packages.find("libzopfli-dev\n"), std::string::npos);    // tvpack links zopfli
    // Case holds bare pointers into these strings, so they must stay alive and unchanged until the
    // loop is over.
    const std::string all = AllBut(packages, "");
    const std::string noSigning = AllBut(packages, "osslsigncode cmake");
    const std::string noWine32 = AllBut(packages, "wine32:i386");

    const Case cases[] = {
        {"everything there", all.c_str(), "0", false, "i386", 0, "", 0, "", ""},
        {"two missing, as root", noSigning.c_str(), "0", false, "i386", 0, "", 0,
         "cmake (for building the host tools and tests)|osslsigncode (for signing setup.exe and its tests)|"
         "apt-get update|apt-get install cmake osslsigncode|done: 2 package(s) installed",
         "apt-get update -q\napt-get install -y -q cmake osslsigncode\n"},
        {"missing, not root, with sudo", noSigning.c_str(), "1000", true, "i386", 0, "", 0,
         "you are not root, so apt-get runs through sudo|done",
         "sudo env DEBIAN_FRONTEND=noninteractive\napt-get update -q\n"
         "sudo env DEBIAN_FRONTEND=noninteractive\napt-get install -y -q cmake osslsigncode\n"},
        {"missing, not root, no sudo", noSigning.c_str(), "1000", false, "i386", 0, "", 1,
         "you are not root and there is no sudo", ""},
        {"the 32-bit Wine without the i386 architecture", noWine32.c_str(), "0", false, "", 0, "", 0,
         "wine32:i386 (for running setup.exe under Wine|adding the i386 architecture",
         "dpkg --add-architecture i386\napt-get update -q\napt-get install -y -q wine32:i386\n"},
        {"apt-get fails", noSigning.c_str(), "0", false, "i386", 100, "", 1,
         "failed: apt-get update|E: stand-in says no|whole log:", "apt-get update -q\n"},
        {"only told", noSigning.c_str(), "0", false, "i386", 0, "TV_NO_INSTALL=1 ", 1,
         "cmake (for|TV_NO_INSTALL is set, so nothing is installed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "calls");
        fs::remove(bin / "sudo");
        if (c.sudo) fs::copy_file(root / "sudo", bin / "sudo");
        const std::string command = "cd '" + root.string() + "' && " + c.environment + "PATH='" + bin.string() +
                                    "' STUB_INSTALLED='" + c.installed + "' STUB_UID=" + c.uid + " STUB_ARCHS='" +
                                    c.archs + "' STUB_APT=" + std::to_string(c.aptStatus) +
                                    " bash tools/install-deps 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        int raw = pclose(pipe);
        // A script killed by a signal gives -1, which no case expects.
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << output;
        std::string says = c.says;
        size_t at = 0;
        for (size_t start = 0; !says.empty() && start <= says.size();) {
            size_t bar = says.find('|', start);
            std::string piece = says.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            // The search resumes at the start of the last match, not behind it, so the order is
            // checked but two pieces may overlap. A piece that is not found leaves at alone, and
            // the later pieces are still looked for.
            size_t found = output.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << output;
            if (found != std::string::npos) at = found;
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        if (!*c.says) EXPECT_EQ(output, "");
        EXPECT_EQ(Slurp(root / "calls"), c.calls) << output;
    }
    fs::remove_all(root);
}

}  // namespace
