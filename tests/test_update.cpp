// An update over an older copy, through the whole install sequence: a run
// that fails anywhere, is cancelled anywhere or dies anywhere leaves either
// the complete new copy or the old copy byte for byte with its times, and
// nothing else in the folder (after the next run, for one that died).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_os.h"
#include "res/message_ids.h"
#include "res/resource.h"
#include "setup/install.h"
#include "setup/session.h"
#include "setup/handover.h"
#include "tests/support/root.h"
#include "tests/support/session.h"
#include "tests/support/zip_builder.h"
#include "messages/messages.h"

namespace fs = std::filesystem;

namespace {

constexpr FileTime SETUP_TIME = 133000000001234567ULL;
constexpr FileTime OLD_TIME = 131000000000000000ULL;
const char SUITE[] = "update";
const char FOLDER[] = "C:\\Apps\\Tovrin";
const char LOG[] = "C:\\LOGS\\setup.log";

std::string Noise(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

std::string InFolder(const std::string& name) { return std::string(FOLDER) + "\\" + name; }

// Every file and folder under the install folder: bytes and time.
struct Entry {
    std::string bytes;
    long long time;
    bool operator==(const Entry& o) const { return bytes == o.bytes && time == o.time; }
};
using Tree = std::map<std::string, Entry>;

Tree Snapshot(bool withTimes = true) {
    Tree tree;
    const fs::path top = HostPosixPath(FOLDER);
    if (!fs::exists(top)) return tree;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
        std::string name = fs::relative(e.path(), top).string();
        Entry entry{"<folder>", 0};
        if (e.is_regular_file()) {
            HostReadFile(InFolder(name).c_str(), &entry.bytes);
            entry.time = withTimes ? e.last_write_time().time_since_epoch().count() : 0;
        }
        tree[name] = entry;
    }
    return tree;
}

std::string Describe(const Tree& tree) {
    std::string text;
    for (const auto& e : tree) text += e.first + " (" + std::to_string(e.second.bytes.size()) + ")\n";
    return text;
}

// The first record of a journal of FOLDER.
const std::string OUR_JOURNAL_HEADER = std::string("HTovrin Setup keep journal 2|") + FOLDER + "\\" + '\0';

// Where the keep folder holds a kept file: in one of its subfolders.
std::string KeptFile(const std::string& name) {
    const fs::path keep = HostPosixPath(InFolder("~TVKEEP").c_str());
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(keep))
        if (e.path().filename() == name && e.path().parent_path() != keep)
            return InFolder("~TVKEEP\\" + e.path().parent_path().filename().string() + "\\" + name);
    return InFolder("~TVKEEP\\(" + name + " is not kept)");
}

// A copy of the install folder with its times: what a run killed now leaves.
void CopyFolder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from))
        if (e.is_regular_file()) fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
}

class Update : public ::testing::Test {
protected:
    Tree oldCopy, newCopy;

    void SetUp() override {
        Prepare();
        // The two outcomes that count: the new copy of a clean run, and the old one.
        ASSERT_EQ(RunSilent(), 0) << Log();
        newCopy = Snapshot();
        Prepare();
    }
    void TearDown() override { RemoveRoot(SUITE); }

    void Prepare() {
        FreshSession(SUITE);
        WriteSourceFolder(SETUP_TIME);
        HostOs.stubResource = std::vector<uint8_t>(64, 0x5A);
        // Stored entries of several 10 KiB each, so that the engine reports
        // progress inside them; one entry the old copy does not have.
        HostWriteFile("D:\\SRC\\setup.tv",
                      BuildZip({Stored("tvshlex1.dll", Noise(23000, 1)), Deflated("tovrin.hlp", Noise(15000, 2)),
                                Stored("TOVRIN.CNT", "new contents"), Stored("NEWFILE.TXT", "only new"),
                                Stored("TOVRIN32.EX_", Noise(31000, 3))}));
        HostMakeDir(FOLDER);
        const char* const OLD[] = {"TOVRIN32.EXE", "tvshlex1.dll", "tovrin.hlp", "TOVRIN.CNT",
                                   "README.TXT",   "TVSHLSTB.DLL", "OLDONLY.DAT"};
        unsigned n = 0;
        for (const char* name : OLD) {
            HostWriteFile(InFolder(name).c_str(), std::string("old ") + name + Noise(n * 900, n));
            HostSetFileTime(InFolder(name).c_str(), OLD_TIME + ++n * 10000000ull);
        }
        HostMakeDir("C:\\LOGS");
        oldCopy = Snapshot();
    }

    int Run(const std::string& commandLine) {
        ResetSetupSession();
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        return WinMain(1, 0, line.data(), SW_SHOW);
    }
    int RunSilent() { return Run(std::string("/S /LOG=") + LOG + " /D=" + FOLDER); }
    // The system calls of one clean silent run: each is a moment at which a
    // run may die or a second run may start.
    void CountCallsOfACleanRun(long* calls) {
        *calls = 0;
        HostOs.onCall = [calls](HostOp) { ++*calls; };
        const int code = RunSilent();
        HostOs.onCall = nullptr;
        ASSERT_EQ(code, 0) << Log();
    }
    // A silent run killed just before its system call number `at`: the
    // folder is left as it was at that moment. False when the run made
    // fewer calls.
    bool RunKilledBefore(long at) {
        const fs::path folder = HostPosixPath(FOLDER);
        const fs::path left = folder.parent_path() / "left-behind";
        long seen = 0;
        HostOs.onCall = [&](HostOp) {
            if (++seen == at) CopyFolder(folder, left);
        };
        RunSilent();
        HostOs.onCall = nullptr;
        if (!fs::exists(left)) return false;
        fs::remove_all(folder);
        fs::rename(left, folder);
        return true;
    }
    // Interactive: the user takes the folder and answers every box with `answer`.
    int RunInteractive(int answer) {
        HostOs.onDialog = [](Win dialog, int templateId) {
            if (templateId != IDD_FOLDER) return;
            HostTypeText(dialog, IDC_FOLDER_EDIT, FOLDER);
            HostClick(dialog, IDOK);
        };
        HostOs.onMessageBox = [answer](const HostMessageBox&) { return answer; };
        return Run(std::string("/LOG=") + LOG);
    }

    std::string Log() const {
        std::string text;
        HostReadFile(LOG, &text);
        return text;
    }
    bool Shown(const char* start) const {
        for (const HostMessageBox& b : HostOs.boxes)
            if (b.text.rfind(start, 0) == 0) return true;
        return false;
    }

    // The folder holds the old copy or the new one, and nothing else.
    ::testing::AssertionResult OldOrNew(bool timesOfNew = true) {
        Tree now = Snapshot();
        if (now == oldCopy) return ::testing::AssertionSuccess() << "old";
        if (timesOfNew ? now == newCopy : Snapshot(false) == NoTimes(newCopy))
            return ::testing::AssertionSuccess() << "new";
        return ::testing::AssertionFailure() << "neither copy:\n" << Describe(now);
    }
    static Tree NoTimes(Tree tree) {
        for (auto& e : tree) e.second.time = 0;
        return tree;
    }

    // The next run over a folder a run left: it must find the keep folder
    // before anything else and leave one of the two copies. A companion
    // missing from the source makes it stop right after that.
    void NextRunPutsBack(const char* where) {
        SCOPED_TRACE(where);
        fs::rename(HostPosixPath("D:\\SRC\\ORDER.TXT"), HostPosixPath("D:\\SRC\\ORDER.OFF"));
        HostOs.boxes.clear();
        fs::remove(HostPosixPath(LOG));
        const bool kept = fs::exists(HostPosixPath(InFolder("~TVKEEP").c_str()));
        EXPECT_EQ(RunSilent(), 14);
        EXPECT_EQ(Log().find("Found the keep folder of a run that did not finish") != std::string::npos, kept);
        EXPECT_TRUE(OldOrNew());
        fs::rename(HostPosixPath("D:\\SRC\\ORDER.OFF"), HostPosixPath("D:\\SRC\\ORDER.TXT"));
    }
};

TEST_F(Update, CompleteUpdateReplacesEverythingAndLeavesNoKeepFolder) {
    EXPECT_EQ(RunSilent(), 0);
    EXPECT_EQ(Snapshot(), newCopy);
    EXPECT_EQ(newCopy.count("~TVKEEP"), 0u);
    EXPECT_EQ(newCopy.count("OLDONLY.DAT"), 1u);  // what the update does not replace stays
    std::string bytes;
    ASSERT_TRUE(HostReadFile(InFolder("TOVRIN.CNT").c_str(), &bytes));
    EXPECT_EQ(bytes, "new contents");
    const std::string log = Log();
    EXPECT_NE(log.find("File kept: C:\\Apps\\Tovrin\\tovrin.hlp"), std::string::npos) << log;
    EXPECT_NE(log.find("Keep folder deleted: C:\\Apps\\Tovrin\\~TVKEEP"), std::string::npos) << log;
}

TEST_F(Update, DamagedThirdEntryPutsTheOldCopyBack) {
    // The stored TOVRIN.CNT with a wrong CRC: found after two entries are written.
    ZipTestEntry damaged = Stored("TOVRIN.CNT", "new contents");
    damaged.crc = 0x12345678;
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip({Stored("tvshlex1.dll", "new dll"), Stored("tovrin.hlp", "new help"),
                                                damaged, Stored("TOVRIN32.EX_", "new exe")}));
    for (int answer : {IDOK, 0}) {
        SCOPED_TRACE(answer ? "interactive" : "/S");
        HostOs.boxes.clear();
        fs::remove(HostPosixPath(LOG));
        EXPECT_EQ(answer ? RunInteractive(answer) : RunSilent(), answer ? 0 : 21);
        EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot());
        const std::string log = Log();
        for (const char* name : {"tvshlex1.dll", "tovrin.hlp", "TOVRIN.CNT", "README.TXT", "TVSHLSTB.DLL"})
            EXPECT_NE(log.find(std::string("File restored: ") + InFolder(name) + "\r\n"), std::string::npos) << name;
        EXPECT_NE(log.find("Message 1006"), std::string::npos);
        EXPECT_TRUE(HostOs.started.empty());
    }
}

TEST_F(Update, EverySystemCallFailingInTurn) {
    const HostOp ops[] = {HOST_OP_OPEN,    HOST_OP_CREATE, HOST_OP_READ,   HOST_OP_WRITE, HOST_OP_SEEK, HOST_OP_ALLOC,
                          HOST_OP_SETTIME, HOST_OP_MOVE,   HOST_OP_DELETE, HOST_OP_MKDIR, HOST_OP_RMDIR,
                          HOST_OP_MKDIR_PRIVATE, HOST_OP_CHECK_FOLDER};
    // Calls of each kind in a clean run.
    long calls[HOST_OP_COUNT];
    ASSERT_EQ(RunSilent(), 0);
    for (HostOp op : ops) calls[op] = HostOs.faults[op].calls;
    for (HostOp op : ops) {
        for (long nth = 1; nth <= calls[op]; ++nth) {
            SCOPED_TRACE("op " + std::to_string(op) + ", call " + std::to_string(nth));
            Prepare();
            HostFailCall(op, nth);
            int code = RunSilent();
            HostOs.faults[op] = HostFault{};
            // A time stamp that cannot be set costs the new copy its time, as always.
            ::testing::AssertionResult outcome = OldOrNew(op != HOST_OP_SETTIME);
            if (!outcome && fs::exists(HostPosixPath(InFolder("~TVKEEP").c_str()))) {
                // Cleaning up failed after all was put back or installed: the
                // log says so, and the next run finishes it.
                const std::string log = Log();
                EXPECT_TRUE(log.find("Keep folder stays until the next run") != std::string::npos ||
                            log.find("Message 1080") != std::string::npos)
                    << log;
                NextRunPutsBack("after the keep folder stayed");
                continue;
            }
            ASSERT_TRUE(outcome) << "exit code " << code << "\n" << Log();
            EXPECT_EQ(Snapshot() == oldCopy, code != 0) << Log();
            EXPECT_EQ(HostOs.openFiles, 0);
        }
    }
}

TEST_F(Update, CancelAtEachProgressReport) {
    // The pumps of a clean interactive run: before each companion file and
    // at each progress report of the engine (the engine pumps by elapsed
    // time: here every report finds enough of it gone, 31 ms a tick).
    HostOs.tickStep = 31;
    long pumps = 0;
    HostOs.onPump = [&] {
        if (SetupSession.progressDialog) ++pumps;
    };
    ASSERT_EQ(RunInteractive(IDOK), 0);
    ASSERT_GT(pumps, 10);
    for (long at = 1; at <= pumps; ++at) {
        SCOPED_TRACE("cancel at pump " + std::to_string(at));
        Prepare();
        HostOs.tickStep = 31;
        long seen = 0;
        HostOs.onPump = [&] {
            if (SetupSession.progressDialog && HostWindowRecord(SetupSession.progressDialog) && ++seen == at)
                HostClick(SetupSession.progressDialog, IDCANCEL);
        };
        RunInteractive(IDYES);  // Yes to "are you sure", OK to the rest
        EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot()) << Log();
        EXPECT_TRUE(HostOs.started.empty());
    }
}

TEST_F(Update, RunKilledAnywhereIsPutRightByTheNextRun) {
    // Every moment a clean run calls the system is a moment it may die.
    long moments;
    ASSERT_NO_FATAL_FAILURE(CountCallsOfACleanRun(&moments));
    for (long at = 1; at <= moments; at += 1) {
        SCOPED_TRACE("killed before call " + std::to_string(at));
        Prepare();
        ASSERT_TRUE(RunKilledBefore(at));
        NextRunPutsBack("the next run");
    }
}

TEST_F(Update, UndoThatCannotFinishKeepsEverythingAndSaysWhere) {
    ZipTestEntry damaged = Stored("TOVRIN.CNT", "new contents");
    damaged.crc = 0x12345678;
    HostWriteFile("D:\\SRC\\setup.tv",
                  BuildZip({Stored("tvshlex1.dll", "new dll"), Stored("tovrin.hlp", "new help"), damaged}));
    // Another program takes hold of the new library while the damage is reported.
    std::string undoBox;
    HostOs.onDialog = [](Win dialog, int templateId) {
        if (templateId != IDD_FOLDER) return;
        HostTypeText(dialog, IDC_FOLDER_EDIT, FOLDER);
        HostClick(dialog, IDOK);
    };
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        if (box.text.rfind("ZIP damaged", 0) == 0) HostHoldFile(InFolder("tvshlex1.dll").c_str(), true);
        if (box.text.rfind("Some files of your earlier version", 0) == 0) undoBox = box.text;
        return IDOK;
    };
    Run(std::string("/LOG=") + LOG);
    SCOPED_TRACE(Log());
    // Nothing kept is deleted: the old library stays in the keep folder with
    // the journal, and the message names the folder and the file.
    EXPECT_NE(undoBox.find("\n\n\tC:\\Apps\\Tovrin\\~TVKEEP\n\n"), std::string::npos) << undoBox;
    EXPECT_NE(undoBox.find("\ttvshlex1.dll\n"), std::string::npos) << undoBox;
    EXPECT_EQ(undoBox.find("tovrin.hlp"), std::string::npos) << undoBox;
    EXPECT_TRUE(Shown("The software has not been successfully installed."));
    std::string bytes;
    ASSERT_TRUE(HostReadFile(KeptFile("tvshlex1.dll").c_str(), &bytes));
    EXPECT_EQ(bytes.rfind("old tvshlex1.dll", 0), 0u);
    EXPECT_TRUE(HostFileExists(InFolder("~TVKEEP\\~JOURNAL").c_str()));
    EXPECT_NE(Log().find("File restored: C:\\Apps\\Tovrin\\tovrin.hlp"), std::string::npos);

    // Once the other program lets go, the next run puts the rest back.
    HostHoldFile(InFolder("tvshlex1.dll").c_str(), false);
    HostOs.onMessageBox = nullptr;
    HostOs.onDialog = nullptr;
    NextRunPutsBack("released");
    EXPECT_EQ(Snapshot(), oldCopy);
}

TEST_F(Update, KeepFolderWithoutJournalIsNeverEmptiedUnread) {
    HostMakeDir(InFolder("~TVKEEP").c_str());
    HostWriteFile(InFolder("~TVKEEP\\tovrin.hlp").c_str(), "whose?");
    const Tree planted = Snapshot();
    EXPECT_EQ(RunSilent(), 18);
    EXPECT_NE(Log().find("Message 1081"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Message 1080"), std::string::npos) << Log();  // no program holds anything
    EXPECT_EQ(Snapshot(), planted);
    std::string bytes;
    ASSERT_TRUE(HostReadFile(InFolder("~TVKEEP\\tovrin.hlp").c_str(), &bytes));
    EXPECT_EQ(bytes, "whose?");
    // Empty, it is simply removed and the install goes on.
    fs::remove(HostPosixPath(InFolder("~TVKEEP\\tovrin.hlp").c_str()));
    EXPECT_EQ(RunSilent(), 0);
    EXPECT_EQ(Snapshot(), newCopy);
}

TEST_F(Update, JournalNamesThatLeadOutOfTheFolderAreRefused) {
    // Anyone who can write into the folder can write a journal; setup runs
    // with more rights than they may have.
    HostWriteFile("C:\\victim.txt", "keep me");
    HostWriteFile("C:\\Apps\\victim.txt", "keep me");
    for (const char* name : {"..\\victim.txt", "C:\\victim.txt", "..", ". .", "x/../../victim.txt", ""}) {
        SCOPED_TRACE(name);
        for (char kind : {'C', 'K'}) {
            // With the header of a journal of this folder: only the name is wrong.
            std::string header = std::string("HTovrin Setup keep journal 2|") + FOLDER + "\\";
            std::string record = header + '\0' + kind + name + '\0';
            HostMakeDir(InFolder("~TVKEEP").c_str());
            HostWriteFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), record);
            fs::remove(HostPosixPath(LOG));
            EXPECT_EQ(RunSilent(), 18);
            EXPECT_NE(Log().find("Message 1081"), std::string::npos) << Log();
            EXPECT_TRUE(HostFileExists("C:\\victim.txt"));
            EXPECT_TRUE(HostFileExists("C:\\Apps\\victim.txt"));
            EXPECT_TRUE(HostFileExists(InFolder("~TVKEEP\\~JOURNAL").c_str()));  // left for a person to look at
        }
    }
}

TEST_F(Update, TurningTheShellExtensionOffKeepsWhatTheUserSaidYesTo) {
    HostRegSet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", std::string("1", 2));
    HostHoldFile(InFolder("tvshlex1.dll").c_str(), true);
    HostOs.tickStep = 100;
    // Yes to deleting the 16-bit copy (twice) and to turning the extension
    // off: both stand, and nothing else changed.
    HostWriteFile(InFolder("tovrin.exe").c_str(), "16-bit");
    EXPECT_EQ(RunInteractive(IDYES), 0);
    EXPECT_TRUE(Shown("\nTovrin's Shell Extension has been temporarily turned off."));
    std::string value;
    ASSERT_TRUE(HostRegGet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", &value));
    EXPECT_EQ(value, std::string("0", 2));  // what the restart needs
    EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot());
    HostWriteFile(InFolder("tovrin.exe").c_str(), "16-bit");
    oldCopy = Snapshot();

    // A run that dies while it says so gets the old value (or none) back
    // with the old copy from the next run: nobody was told to restart.
    const fs::path folder = HostPosixPath(FOLDER);
    const fs::path left = folder.parent_path() / "left-behind";
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        if (box.text.rfind("\nTovrin's Shell Extension", 0) == 0) CopyFolder(folder, left);
        return IDYES;
    };
    for (bool had : {true, false}) {
        SCOPED_TRACE(had ? "with an old value" : "without one");
        if (had) HostRegSet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", std::string("1", 2));
        if (!had) SetShellSwitch("");
        ASSERT_FALSE(!had && HostRegGet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", &value));
        Run(std::string("/LOG=") + LOG);
        fs::remove_all(folder);
        fs::rename(left, folder);
        ASSERT_TRUE(fs::exists(folder / "~TVKEEP"));
        fs::remove(HostPosixPath(LOG));
        EXPECT_EQ(RunSilent(), 13);  // the 16-bit copy is back, and /S never deletes it
        EXPECT_NE(Log().find("Found the keep folder of a run that did not finish"), std::string::npos) << Log();
        EXPECT_EQ(HostRegGet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", &value), had);
        if (had) EXPECT_EQ(value, std::string("1", 2));
        EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot());
    }
}

// ---- Names written twice, spelling, registrations ------------------------------------------

ZipTestEntry Damaged(const std::string& name, const std::string& data) {
    ZipTestEntry e = Stored(name, data);
    e.crc = 0x12345678;
    return e;
}

TEST_F(Update, NamesWrittenTwiceReplaceTheRunsOwnAndUndoStillRestoresTheOld) {
    // Two entries with one base name, one named like a companion file and
    // one like the stub library: the later output wins over the run's own.
    const std::vector<ZipTestEntry> twice = {
        Stored("x/tovrin.hlp", "first help"), Stored("y/tovrin.hlp", "second help"),
        Stored("README.TXT", "payload readme"), Stored("TVSHLSTB.DLL", "payload stub"),
        Stored("NEWFILE.TXT", "first new"),    Stored("z/NEWFILE.TXT", "second new"),
    };
    std::vector<ZipTestEntry> entries = twice;
    entries.push_back(Stored("TOVRIN32.EX_", "new exe"));
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    ASSERT_EQ(RunSilent(), 0) << Log();
    const std::pair<const char*, const char*> expected[] = {
        {"tovrin.hlp", "second help"}, {"README.TXT", "payload readme"}, {"TVSHLSTB.DLL", "payload stub"},
        {"NEWFILE.TXT", "second new"}, {"TOVRIN32.EXE", "new exe"}};
    for (const auto& e : expected) {
        std::string bytes;
        EXPECT_TRUE(HostReadFile(InFolder(e.first).c_str(), &bytes)) << e.first;
        EXPECT_EQ(bytes, e.second) << e.first;
    }
    EXPECT_FALSE(fs::exists(HostPosixPath(InFolder("~TVKEEP").c_str())));

    // The same payload failing at its end: the old copy, byte for byte.
    Prepare();
    entries = twice;
    entries.push_back(Damaged("TOVRIN.CNT", "new contents"));
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    EXPECT_EQ(RunSilent(), 21);
    EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot()) << Log();
}

TEST_F(Update, UndoGivesEachKeptFileBackUnderItsOwnSpelling) {
    // The old copy spells the help file in capitals, the payload does not.
    fs::rename(HostPosixPath(InFolder("tovrin.hlp").c_str()), HostPosixPath(FOLDER) + "/TOVRIN.HLP");
    fs::rename(HostPosixPath(InFolder("README.TXT").c_str()), HostPosixPath(FOLDER) + "/ReadMe.Txt");
    oldCopy = Snapshot();
    ASSERT_EQ(oldCopy.count("TOVRIN.HLP"), 1u);
    HostWriteFile("D:\\SRC\\setup.tv",
                  BuildZip({Stored("tovrin.hlp", "new help"), Damaged("TOVRIN.CNT", "new contents")}));
    EXPECT_EQ(RunSilent(), 21);
    EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot());
    EXPECT_NE(Log().find("File restored: C:\\Apps\\Tovrin\\TOVRIN.HLP\r\n"), std::string::npos) << Log();
}

const char* const REGISTRATION_KEYS[] = {
    "HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}\\InprocServer32",
    "HKCR\\*\\shellex\\ContextMenuHandlers\\Tovrin",
};

TEST_F(Update, RegistrationsGoOnlyWithARunThatStands) {
    for (const char* key : REGISTRATION_KEYS) HostRegSet(key, "", "registered");
    HostHoldFile(InFolder("tvshlex1.dll").c_str(), true);
    HostOs.tickStep = 100;
    // Yes to turning the extension off, and the run dies while it says so:
    // the next run puts everything back, the registrations included.
    const fs::path folder = HostPosixPath(FOLDER);
    const fs::path left = folder.parent_path() / "left-behind";
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        if (box.text.rfind("\nTovrin's Shell Extension", 0) == 0) {
            CopyFolder(folder, left);
            for (const char* key : REGISTRATION_KEYS) EXPECT_TRUE(HostRegKeyExists(key)) << key;
        }
        return IDYES;
    };
    HostOs.onDialog = [](Win dialog, int templateId) {
        if (templateId != IDD_FOLDER) return;
        HostTypeText(dialog, IDC_FOLDER_EDIT, FOLDER);
        HostClick(dialog, IDOK);
    };
    ASSERT_EQ(Run(std::string("/LOG=") + LOG), 0);
    // The run that stood (it ended with 17) has removed them.
    for (const char* key : REGISTRATION_KEYS) EXPECT_FALSE(HostRegKeyExists(key)) << key;
    // The run that died is undone by the next one, and they are back as they were.
    for (const char* key : REGISTRATION_KEYS) HostRegSet(key, "", "registered");
    fs::remove_all(folder);
    fs::rename(left, folder);
    HostHoldFile(InFolder("tvshlex1.dll").c_str(), false);
    HostOs.onMessageBox = nullptr;
    HostOs.onDialog = nullptr;
    NextRunPutsBack("after the run died");
    for (const char* key : REGISTRATION_KEYS) EXPECT_TRUE(HostRegKeyExists(key)) << key;
    EXPECT_EQ(Snapshot(), oldCopy);
}

// ---- A first install ----------------------------------------------------------------------

TEST_F(Update, FirstInstallThatFailsLeavesNoFolderBehind) {
    fs::remove_all(HostPosixPath(FOLDER));
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip({Stored("a.txt", "a"), Damaged("b.txt", "b")}));
    EXPECT_EQ(RunSilent(), 21) << Log();
    EXPECT_FALSE(fs::exists(HostPosixPath(FOLDER))) << Describe(Snapshot());
    EXPECT_TRUE(fs::exists(HostPosixPath("C:\\Apps")));
}

TEST_F(Update, FirstInstallWithEverySystemCallFailingInTurn) {
    const HostOp ops[] = {HOST_OP_OPEN,   HOST_OP_CREATE, HOST_OP_READ,  HOST_OP_WRITE,        HOST_OP_SEEK,
                          HOST_OP_ALLOC,  HOST_OP_MOVE,   HOST_OP_DELETE, HOST_OP_MKDIR,       HOST_OP_RMDIR,
                          HOST_OP_MKDIR_PRIVATE, HOST_OP_CHECK_FOLDER};
    const fs::path folder = HostPosixPath(FOLDER);
    fs::remove_all(folder);
    ASSERT_EQ(RunSilent(), 0);
    const Tree installed = Snapshot();
    long calls[HOST_OP_COUNT];
    for (HostOp op : ops) calls[op] = HostOs.faults[op].calls;
    for (HostOp op : ops) {
        for (long nth = 1; nth <= calls[op]; ++nth) {
            SCOPED_TRACE("op " + std::to_string(op) + ", call " + std::to_string(nth));
            Prepare();
            fs::remove_all(folder);
            HostFailCall(op, nth);
            int code = RunSilent();
            HostOs.faults[op] = HostFault{};
            // Installed, or no folder at all; a keep folder that could not be
            // removed stays for the next run, which finishes it or undoes it.
            if (fs::exists(folder / "~TVKEEP")) {
                fs::rename(HostPosixPath("D:\\SRC\\ORDER.TXT"), HostPosixPath("D:\\SRC\\ORDER.OFF"));
                EXPECT_EQ(RunSilent(), 14);
                fs::rename(HostPosixPath("D:\\SRC\\ORDER.OFF"), HostPosixPath("D:\\SRC\\ORDER.TXT"));
                EXPECT_TRUE(!fs::exists(folder) || Snapshot() == installed) << Describe(Snapshot()) << Log();
                continue;
            }
            if (code == 0) {
                EXPECT_EQ(Snapshot(), installed) << Log();
            } else {
                EXPECT_FALSE(fs::exists(folder)) << "exit code " << code << "\n" << Describe(Snapshot()) << Log();
            }
            EXPECT_EQ(HostOs.openFiles, 0);
        }
    }
}

TEST_F(Update, FullDiskBeforeTheFirstRecordChangesNothingAndSaysSo) {
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "new folder" : "over the old copy");
        Prepare();
        if (fresh) fs::remove_all(HostPosixPath(FOLDER));
        // Without a log the journal's header is the run's first write.
        HostFailCall(HOST_OP_WRITE, 1, true);
        EXPECT_EQ(Run(std::string("/S /D=") + FOLDER), 13);
        HostOs.faults[HOST_OP_WRITE] = HostFault{};
        EXPECT_TRUE(HostTraced("Setup cannot make the folder\n\n\tC:\\Apps\\Tovrin\\~TVKEEP\n"));
        EXPECT_FALSE(HostTraced("Cannot open"));
        EXPECT_FALSE(HostTraced("Message 1080"));
        if (fresh)
            EXPECT_FALSE(fs::exists(HostPosixPath(FOLDER)));
        else
            EXPECT_EQ(Snapshot(), oldCopy) << Describe(Snapshot());
    }
}

// ---- Two runs into one folder -------------------------------------------------------------

TEST_F(Update, SecondRunIntoALiveRunsFolderIsRefusedAtEveryPointOfTheFirst) {
    // Each moment run A calls the system, its folder is copied as B would find
    // it, with A's journal held as A holds it. A itself goes on to the end.
    long moments;
    ASSERT_NO_FATAL_FAILURE(CountCallsOfACleanRun(&moments));
    const fs::path folder = HostPosixPath(FOLDER);
    const fs::path live = folder.parent_path() / "live";
    long refused = 0;
    for (long at = 1; at <= moments; ++at) {
        SCOPED_TRACE("B starts before call " + std::to_string(at) + " of A");
        Prepare();
        long seen = 0;
        HostOs.onCall = [&](HostOp) {
            if (++seen == at) CopyFolder(folder, live);
        };
        EXPECT_EQ(RunSilent(), 0);
        HostOs.onCall = nullptr;
        EXPECT_EQ(Snapshot(), newCopy);  // A is whole
        if (!fs::exists(live / "~TVKEEP" / "~JOURNAL")) continue;  // A had not begun yet
        fs::remove_all(folder);
        fs::rename(live, folder);
        const Tree before = Snapshot();
        HostHoldFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), true);
        HostOs.boxes.clear();
        fs::remove(HostPosixPath(LOG));
        EXPECT_EQ(RunSilent(), 19);
        EXPECT_TRUE(HostTraced("Another Setup is installing into\n\n\tC:\\Apps\\Tovrin\n")) << Log();
        EXPECT_EQ(Snapshot(), before) << Log();
        HostHoldFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), false);
        ++refused;
    }
    EXPECT_GT(refused, 10);
}

TEST_F(Update, SecondRunIntoALiveRunsFolderTellsThePersonInABox) {
    // A live run's keep folder, as a person's run finds it: a box over the
    // folder dialog, which stays open (here the person then gives up).
    HostMakeDir(InFolder("~TVKEEP").c_str());
    HostWriteFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), OUR_JOURNAL_HEADER);
    HostHoldFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), true);
    const Tree before = Snapshot();
    Win folderDialog = 0;
    HostOs.onDialog = [&](Win dialog, int templateId) {
        if (templateId != IDD_FOLDER) return;
        folderDialog = dialog;
        HostTypeText(dialog, IDC_FOLDER_EDIT, FOLDER);
        HostClick(dialog, IDOK);
    };
    EXPECT_EQ(Run(std::string("/LOG=") + LOG), 0);
    ASSERT_FALSE(HostOs.boxes.empty());
    const HostMessageBox& box = HostOs.boxes.front();
    EXPECT_EQ(box.text.rfind("Another Setup is installing into\n\n\tC:\\Apps\\Tovrin\n\n", 0), 0u) << box.text;
    EXPECT_EQ(box.style & MB_ICONERROR, unsigned(MB_ICONERROR));
    EXPECT_NE(folderDialog, 0u);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(HostOs.started.empty());
}

TEST_F(Update, KeepFolderMadeByAnotherRunAfterTheFolderWasChosenStopsThisOne) {
    // Another run begins between this one's choice of the folder and its first change.
    HostOs.onCall = [&](HostOp op) {
        if (op != HOST_OP_MKDIR_PRIVATE || HostOs.faults[op].calls != 1) return;
        HostMakeDir(InFolder("~TVKEEP").c_str());
        HostWriteFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), "");
        HostHoldFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), true);
    };
    EXPECT_EQ(RunSilent(), 19);
    HostOs.onCall = nullptr;
    EXPECT_TRUE(HostTraced("Another Setup is installing into")) << Log();
    Tree now = Snapshot();
    EXPECT_EQ(now.erase("~TVKEEP/~JOURNAL") + now.erase("~TVKEEP"), 2u);
    EXPECT_EQ(now, oldCopy);
}

// ---- Many files ----------------------------------------------------------------------------

std::vector<ZipTestEntry> ManyFiles(int count, const std::string& contents) {
    std::vector<ZipTestEntry> entries;
    for (int i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "part%05d.dat", i);
        entries.push_back(Stored(name, contents + name));
    }
    return entries;
}

TEST_F(Update, TwentyThousandFilesFreshAndAsAnUpdate) {
    const int COUNT = 20000;
    HostOs.namesAsWritten = true;
    fs::remove_all(HostPosixPath(FOLDER));
    std::vector<ZipTestEntry> entries = ManyFiles(COUNT, "first ");
    entries.push_back(Stored("TOVRIN32.EX_", "exe"));
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    HostOs.findFirstCalls = 0;
    ASSERT_EQ(RunSilent(), 0) << Log().substr(0, 4000);
    // In a folder the run created nothing is looked up per file.
    EXPECT_LT(HostOs.findFirstCalls, 100);
    const Tree first = Snapshot(false);
    EXPECT_EQ(first.size(), size_t(COUNT + 1 + 7 + 1));  // the executable, companions, stub
    EXPECT_EQ(first.count("~TVKEEP"), 0u);

    // An update that fails at its very end puts all 20,000 back.
    entries = ManyFiles(COUNT, "second ");
    entries.push_back(Damaged("TOVRIN32.EX_", "exe"));
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    HostOs.findFirstCalls = 0;
    EXPECT_EQ(RunSilent(), 21);
    EXPECT_EQ(Snapshot(false), first);

    // The complete update replaces them all.
    entries.back() = Stored("TOVRIN32.EX_", "exe 2");
    HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    HostOs.findFirstCalls = 0;
    ASSERT_EQ(RunSilent(), 0);
    // One listing of the old folder, not a lookup per file.
    EXPECT_LT(HostOs.findFirstCalls, 100);
    const Tree second = Snapshot(false);
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(second.at("part19999.dat").bytes, "second part19999.dat");
    EXPECT_EQ(second.count("~TVKEEP"), 0u);
}

// The loops of above over a product of more files than the journal once held.
class ManyFilesUpdate : public Update {
protected:
    void SetUp() override {
        PrepareMany();
        ASSERT_EQ(RunSilent(), 0) << Log();
        newCopy = Snapshot();
        PrepareMany();
    }
    void PrepareMany() {
        Prepare();
        HostOs.namesAsWritten = true;
        std::vector<ZipTestEntry> entries = ManyFiles(520, "new ");
        entries.push_back(Stored("tovrin.hlp", "new help"));
        entries.push_back(Stored("TOVRIN32.EX_", "new exe"));
        HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
        // The older copy had half of them.
        for (const ZipTestEntry& e : ManyFiles(260, "old ")) HostWriteFile(InFolder(e.name).c_str(), e.data);
        oldCopy = Snapshot();
    }
};

TEST_F(ManyFilesUpdate, EveryJournalWriteMoveAndCreateFailingInTurn) {
    const HostOp ops[] = {HOST_OP_CREATE, HOST_OP_WRITE, HOST_OP_MOVE, HOST_OP_DELETE, HOST_OP_ALLOC};
    long calls[HOST_OP_COUNT];
    ASSERT_EQ(RunSilent(), 0);
    for (HostOp op : ops) calls[op] = HostOs.faults[op].calls;
    for (HostOp op : ops) {
        // Every one of the first calls, then every 13th, through the 520 files.
        for (long nth = 1; nth <= calls[op]; nth += nth < 60 ? 1 : 13) {
            SCOPED_TRACE("op " + std::to_string(op) + ", call " + std::to_string(nth));
            PrepareMany();
            HostFailCall(op, nth);
            int code = RunSilent();
            HostOs.faults[op] = HostFault{};
            ::testing::AssertionResult outcome = OldOrNew();
            if (!outcome && fs::exists(HostPosixPath(InFolder("~TVKEEP").c_str()))) {
                NextRunPutsBack("after the keep folder stayed");
                continue;
            }
            ASSERT_TRUE(outcome) << "exit code " << code;
            EXPECT_EQ(Snapshot() == oldCopy, code != 0);
            EXPECT_EQ(HostOs.openFiles, 0);
        }
    }
}

TEST_F(ManyFilesUpdate, RunKilledAnywhereIsPutRightByTheNextRun) {
    long moments;
    ASSERT_NO_FATAL_FAILURE(CountCallsOfACleanRun(&moments));
    for (long at = 1; at <= moments; at += at < 60 ? 1 : 61) {
        SCOPED_TRACE("killed before call " + std::to_string(at));
        PrepareMany();
        ASSERT_TRUE(RunKilledBefore(at));
        NextRunPutsBack("the next run");
    }
}

// ---- Keep folders and journals that setup did not make -------------------------------------

std::string Record(char kind, const std::string& text) { return kind + text + std::string(1, '\0'); }
std::string Header(const std::string& folderSlash) { return Record('H', "Tovrin Setup keep journal 2|" + folderSlash); }
const std::string OUR_HEADER = Header(std::string(FOLDER) + "\\");

class Planted : public Update {
protected:
    // What a planted journal would make setup do: delete the user's file,
    // put a planted library in place, write the switch, remove registrations.
    void Plant(const std::string& journal) {
        HostWriteFile(InFolder("user.dat").c_str(), "the user's own");
        HostMakeDir(InFolder("~TVKEEP").c_str());
        HostWriteFile(InFolder("~TVKEEP\\tvshlex1.dll").c_str(), "planted library, 26 bytes");
        HostWriteFile(InFolder("~TVKEEP\\~JOURNAL").c_str(), journal);
        HostRegSet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", std::string("1", 2));
        for (const char* key : REGISTRATION_KEYS) HostRegSet(key, "", "registered");
    }
    // Nothing in the folder, the keep folder or the registry has changed.
    void ExpectActedOnNotAtAll(const Tree& before, const char* why) {
        SCOPED_TRACE(why);
        fs::remove(HostPosixPath(LOG));
        HostOs.boxes.clear();
        std::string value, old;
        HostRegGet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", &old);
        EXPECT_EQ(RunSilent(), 18);
        EXPECT_EQ(Snapshot(), before) << Describe(Snapshot());
        EXPECT_TRUE(HostRegGet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", &value));
        EXPECT_EQ(value, old);
        for (const char* key : REGISTRATION_KEYS) EXPECT_TRUE(HostRegKeyExists(key)) << key;
        const std::string log = Log();
        EXPECT_NE(log.find("Message 1081"), std::string::npos) << log;
        EXPECT_NE(log.find("C:\\Apps\\Tovrin\\~TVKEEP"), std::string::npos) << log;
        EXPECT_NE(log.find(why), std::string::npos) << log;
        EXPECT_EQ(log.find("Message 1080"), std::string::npos) << log;
        EXPECT_NE(log.find("Result: refused: a keep folder that Setup cannot trust"), std::string::npos) << log;
    }
    // The journal used below, planted in a keep folder that passes every check, is obeyed.
    const std::string obeyed = OUR_HEADER + Record('C', "user.dat") + Record('K', "tvshlex1.dll") + Record('S', "0");
};

TEST_F(Planted, JournalsSetupDidNotWriteAreActedOnNotAtAll) {
    const std::string records = Record('C', "user.dat") + Record('C', "TOVRIN32.EXE") + Record('K', "tvshlex1.dll") +
                                Record('S', "0") + Record('R', "") + Record('D', "");
    std::string lastRound(264, '\0');  // a record as the journal once held it
    lastRound[0] = 'C';
    lastRound.replace(1, 8, "user.dat");
    const std::pair<std::string, const char*> journals[] = {
        {records, "no header"},
        {Header("C:\\Apps\\Other\\") + records, "the header of another folder"},
        {Record('H', "Some other program|C:\\Apps\\Tovrin\\") + records, "another program's header"},
        {lastRound + lastRound, "records of another format"},
        {OUR_HEADER + Record('Z', "user.dat"), "a record of a kind setup does not write"},
        {OUR_HEADER + Record('K', std::string(400, 'a')), "a record longer than setup writes"},
    };
    for (const auto& journal : journals) {
        SCOPED_TRACE(journal.second);
        Prepare();
        Plant(journal.first);
        ExpectActedOnNotAtAll(Snapshot(), "Setup did not write what it holds");
    }
}

TEST_F(Planted, KeepFolderThatOthersCouldHaveMadeIsActedOnNotAtAll) {
    struct Case {
        const char* what;
        void (*make)(HostFolderSecurity*);
        const char* why;
    };
    const Case cases[] = {
        {"another owner", [](HostFolderSecurity* s) { s->owner = HOST_OWNER_OTHER_USER; }, "it belongs to another user"},
        {"a wider access list", [](HostFolderSecurity* s) { s->openToOthers = true; },
         "others than the administrators may change it"},
        {"a junction", [](HostFolderSecurity* s) { s->reparsePoint = true; }, "it is a link to another place"},
        {"unreadable security", [](HostFolderSecurity* s) { s->unreadable = true; }, "its security cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        Plant(obeyed);
        HostFolderSecurity security;
        c.make(&security);
        HostSetFolderSecurity(InFolder("~TVKEEP").c_str(), security);
        ExpectActedOnNotAtAll(Snapshot(), c.why);
    }

    // A symbolic link to a folder elsewhere: nothing there or here is touched.
    Prepare();
    Plant(obeyed);
    const fs::path keep = HostPosixPath(InFolder("~TVKEEP").c_str());
    const fs::path elsewhere = HostPosixPath("C:\\Elsewhere");
    fs::rename(keep, elsewhere);
    fs::create_directory_symlink(elsewhere, keep);
    const Tree before = Snapshot();
    std::string target;
    ExpectActedOnNotAtAll(before, "it is a link to another place");
    EXPECT_TRUE(fs::is_symlink(keep));
    ASSERT_TRUE(HostReadFile("C:\\Elsewhere\\~JOURNAL", &target));
    EXPECT_EQ(target, obeyed);
    EXPECT_TRUE(HostFileExists("C:\\Elsewhere\\tvshlex1.dll"));

    // A file in its place.
    Prepare();
    HostWriteFile(InFolder("~TVKEEP").c_str(), "a file");
    HostRegSet("HKCU\\Software\\Brellcorp\\Tovrin\\fm", "shlExt", "1");
    for (const char* key : REGISTRATION_KEYS) HostRegSet(key, "", "registered");
    ExpectActedOnNotAtAll(Snapshot(), "it is a file");

    // The same journal in a keep folder that passes the checks is obeyed:
    // it is only the folder's security that stopped the runs above.
    Prepare();
    Plant(obeyed);
    fs::remove(HostPosixPath(InFolder("~TVKEEP\\tvshlex1.dll").c_str()));  // not where setup keeps files
    fs::remove(HostPosixPath(LOG));
    EXPECT_EQ(RunSilent(), 0);
    EXPECT_NE(Log().find("Found the keep folder of a run that did not finish"), std::string::npos);
    EXPECT_FALSE(HostFileExists(InFolder("user.dat").c_str()));
}

TEST_F(Planted, TheKeepFolderSetupMakesIsPrivate) {
    // Seen at the run's first move, while the keep folder is there.
    bool seen = false;
    HostFolderSecurity made;
    HostOs.onCall = [&](HostOp op) {
        const HostFolderSecurity* now = HostFolderSecurityOf(InFolder("~TVKEEP").c_str());
        if (op != HOST_OP_MOVE || seen || !now) return;
        seen = true;
        made = *now;
    };
    ASSERT_EQ(RunSilent(), 0);
    HostOs.onCall = nullptr;
    ASSERT_TRUE(seen);
    EXPECT_TRUE(made.madePrivate);
}

}  // namespace
