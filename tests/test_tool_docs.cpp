// The tools' manual pages and bash completions: they name every option
// that --help names, render without a warning, complete what each option
// takes, and are installed with the tools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tests/support/command.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string BIN = std::string(TV_BINARY_DIR) + "/bin";
const std::string TOOLS = std::string(TV_SOURCE_DIR) + "/tools";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Outcome = CommandRun;

// The options of the usage lines at the top of --help, and the three every
// tool has.
std::set<std::string> OptionsOf(const std::string& tool) {
    const std::string help = RunCommand(BIN + "/" + tool + " --help").output;
    const std::string usage = help.substr(0, help.find("\n\n"));
    std::set<std::string> options = {"-h", "--help", "--version"};
    const std::regex option(R"((?:^|[\s\[|])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) options.insert((*it)[1]);
    return options;
}

// What the completion offers for the words typed (the last one being
// completed), with the build's tools first on the path.
std::string Complete(const std::string& tool, const std::string& words, const std::string& dir) {
    const std::string script = "cd '" + dir + "' && PATH='" + BIN + "':$PATH && source '" + TOOLS + "/completion/" +
                               tool + "' && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _" +
                               tool + " && printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::ofstream(dir + "/complete.sh") << script << "\n";
    return RunCommand("bash '" + dir + "/complete.sh'").output;
}

class ToolDocs : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolDocs, ManualAndCompletionNameEveryOption) {
    const std::string tool = GetParam();
    const std::string page = Slurp(TOOLS + "/man/" + tool + ".1");
    ASSERT_FALSE(page.empty());
    const size_t from = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(from, std::string::npos);
    const std::string described = page.substr(from, page.find("\n.SH ", from + 1) - from);
    // A folder of its own: the tests may run side by side.
    const std::string dir = std::string(TV_BINARY_DIR) + "/host_root/ToolDocs_" + tool;
    fs::create_directories(dir);
    const std::string offered = "\n" + Complete(tool, tool + " -", dir);
    const std::set<std::string> options = OptionsOf(tool);
    EXPECT_GT(options.size(), 5u);
    for (const std::string& o : options) {
        SCOPED_TRACE(o);
        // In roff a minus sign is written "\-"; the option as a word of its own.
        const std::string roff = std::regex_replace(o, std::regex("-"), R"(\\-)");
        EXPECT_TRUE(std::regex_search(described, std::regex(R"((^|[\s"]))" + roff + R"(($|[\s",]))")))
            << "the OPTIONS section describes no " << o;
        EXPECT_NE(offered.find("\n" + o + "\n"), std::string::npos) << offered;
    }
}

TEST_P(ToolDocs, ManualRendersWithoutWarnings) {
    if (RunCommand("command -v groff").status != 0) GTEST_SKIP() << "groff is not installed";
    const Outcome run = RunCommand("groff -man -Tutf8 -ww -z '" + TOOLS + "/man/" + GetParam() + ".1'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolDocs, ::testing::Values("tvunzip", "tvpack"));

// What each option takes: folders, files, and after the archive the names
// of its entries (folders left out).
TEST(ToolCompletion, CompletesWhatEachOptionTakes) {
    const std::string dir = std::string(TV_BINARY_DIR) + "/host_root/ToolCompletion";
    fs::remove_all(dir);
    fs::create_directories(dir + "/outdir");
    ZipTestEntry folder, a, b;
    folder.name = "docs/";
    a.name = "docs/alpha.txt";
    a.data = "alpha";
    b.name = "beta.bin";
    b.data = "beta";
    std::ofstream(dir + "/c.zip", std::ios::binary) << BuildZip({folder, a, b});
    EXPECT_EQ(Complete("tvunzip", "tvunzip -d o", dir), "outdir\n");
    EXPECT_EQ(Complete("tvunzip", "tvunzip -P c.", dir), "c.zip\n");
    EXPECT_EQ(Complete("tvunzip", "tvunzip -d outdir c.zip ''", dir), "docs/alpha.txt\nbeta.bin\n");
    EXPECT_EQ(Complete("tvunzip", "tvunzip -q c.zip do", dir), "docs/alpha.txt\n");
    EXPECT_EQ(Complete("tvpack", "tvpack --out o", dir), "outdir\n");
    EXPECT_EQ(Complete("tvpack", "tvpack --setup c.", dir), "c.zip\n");
}

// cmake --install puts the pages and completions where man and bash look.
TEST(ToolInstall, InstallsManualsAndCompletions) {
    const std::string prefix = std::string(TV_BINARY_DIR) + "/host_root/ToolInstall";
    fs::remove_all(prefix);
    const Outcome run = RunCommand("cmake --install '" + std::string(TV_BINARY_DIR) + "' --prefix '" + prefix + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* tool : {"tvunzip", "tvpack"}) {
        SCOPED_TRACE(tool);
        EXPECT_TRUE(fs::exists(prefix + "/bin/" + tool));
        EXPECT_EQ(Slurp(prefix + "/share/man/man1/" + tool + ".1"), Slurp(TOOLS + "/man/" + tool + ".1"));
        EXPECT_EQ(Slurp(prefix + "/share/bash-completion/completions/" + tool), Slurp(TOOLS + "/completion/" + tool));
    }
    fs::remove_all(prefix);
}

}  // namespace
