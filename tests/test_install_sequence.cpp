// The whole install sequence through WinMain, against the host platform: the
// start-up checks, the dialog results, the work phase, the rename and the
// hand-over, with the user played by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/root.h"
#include "platform/host/host_os.h"
#include "platform/text.h"
#include "res/resource.h"
#include "setup/install.h"
#include "setup/session.h"
#include "tests/support/data.h"
#include "tests/support/session.h"
#include "tests/support/zip_builder.h"
#include "messages/messages.h"

namespace {

// Stamp given to the source folder. The installed companion files must carry it too, and one unit
// more is already enough for Setup to refuse one of them.
constexpr FileTime SETUP_TIME = 133000000001234567ULL;

// Fixture for runs of WinMain against the shared state in HostOs. HostReset has to come before the
// steps that fill the host for the new root. Only C:\Apps is made here; the Tovrin folder below it
// is left for the install to create.
class Sequence : public ::testing::Test {
protected:
    void SetUp() override {
        root = FreshRoot("sequence");
        HostReset(root);
        ResetMessageText();
        WriteSourceFolder(SETUP_TIME);
        // These 64 bytes are what the install writes out as TVSHLSTB.DLL.
        HostOs.stubResource = std::vector<uint8_t>(64, 0x5A);
        HostMakeDir("C:\\Apps");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void WritePayload(const std::vector<ZipTestEntry>& entries) {
        HostWriteFile("D:\\SRC\\setup.tv", BuildZip(entries));
    }

    // The user accepts `folder` in the install-folder dialog.
    void ChooseFolder(const char* folder) {
        // The handler keeps the bare pointer and runs later, inside Run, so folder must still be
        // valid then; string literals are.
        HostOs.onDialog = [folder](Win dialog, int templateId) {
            ASSERT_EQ(templateId, IDD_FOLDER);
            HostTypeText(dialog, IDC_FOLDER_EDIT, folder);
            HostClick(dialog, IDOK);
        };
    }

    int Run(const char* commandLine = "") {
        std::vector<char> line(commandLine, commandLine + strlen(commandLine) + 1);
        return WinMain(1, 0, line.data(), SW_SHOW);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const HostMessageBox& b : HostOs.boxes) texts.push_back(b.text);
        return texts;
    }

    std::string root;
};

// Called message 1006 further down. The tests compare it whole and use it to tell the closing box
// from the one that names the cause.
const char NOT_INSTALLED[] =
    "The software has not been successfully installed.\nYou must run Setup again before using the software.";

TEST_F(Sequence, RefusedWindowsVersionStopsWithItsMessageOnly) {
    HostOs.platformId = VER_PLATFORM_WIN32_NT;
    HostOs.majorVersion = 3;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Tovrin cannot be installed under this version of Windows"});
    EXPECT_EQ(HostOs.boxes[0].title, "Tovrin Setup");
}

TEST_F(Sequence, RunningProductAsksUntilClosedOrCancelled) {
    Win product = HostAddForeignWindow("TovrinWClass", "Tovrin");
    int asked = 0;
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        // With position 0, rfind can match only at the start, so this is a prefix test.
        if (box.text.rfind("Setup cannot install Tovrin now", 0) == 0) {
            EXPECT_EQ(box.style, MB_RETRYCANCEL | MB_ICONERROR);
            EXPECT_EQ(box.owner, 0u);
            // The first answer is Retry with the window still open, so Setup asks again. The
            // second time the window is closed before the answer, so the next look finds nothing
            // and asked stays at 2.
            if (++asked == 2) HostCloseWindow(product);
            return IDRETRY;
        }
        return IDOK;
    };
    Run();
    EXPECT_EQ(asked, 2);
    // It went on to the folder dialog, which the absent user cancelled.
    EXPECT_EQ(BoxTexts().back(), NOT_INSTALLED);
    EXPECT_TRUE(HostTraced("Displaying Welcome Dialog"));

    HostOs.boxes.clear();
    HostOs.onMessageBox = nullptr;
    // A window of this second class counts as the running product as well.
    HostAddForeignWindow("Tovrin2WClass");
    Run();  // the default answer is Cancel
    EXPECT_EQ(BoxTexts().size(), 1u);
    EXPECT_FALSE(HostTraced("Calling unload fmx") && HostOs.boxes.size() > 1);
}

TEST_F(Sequence, CancelInTheFolderDialogEndsWithTaskModalMessage) {
    // No dialog handler is set, so the folder dialog ends as cancelled. The path after -argv0 goes
    // to packagePath and does not change sourceDir.
    Run("-argv0 D:\\dl\\tv.exe");
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{NOT_INSTALLED});
    EXPECT_EQ(HostOs.boxes[0].style, MB_TASKMODAL | MB_ICONINFORMATION);
    EXPECT_EQ(HostOs.boxes[0].owner, 0u);
    EXPECT_STREQ(SetupSession.packagePath, "D:\\dl\\tv.exe");
    EXPECT_STREQ(SetupSession.sourceDir, "D:\\SRC\\");
    EXPECT_EQ(SetupSession.setupTime, SETUP_TIME);
    EXPECT_TRUE(HostOs.started.empty());
}

TEST_F(Sequence, FileManagerExtensionStillHeldStopsWithoutFurtherMessage) {
    HostWriteFile("C:\\OLD\\TVFMX.DLL", "x");
    HostHoldFile("C:\\OLD\\TVFMX.DLL", true);
    HostProfileSet("winfile.ini", "AddOns", "Tovrin", "C:\\OLD\\TVFMX.DLL");
    HostAddForeignWindow("WFS_Frame");
    HostOs.tickStep = 50;
    Run();
    // One box only: unlike a cancel in the folder dialog, this stop is not followed by
    // NOT_INSTALLED.
    ASSERT_EQ(HostOs.boxes.size(), 1u);
    EXPECT_EQ(HostOs.boxes[0].text.rfind("The Tovrin installation procedure can not close", 0), 0u);
    EXPECT_FALSE(HostTraced("Displaying Welcome Dialog"));
}

TEST_F(Sequence, WholeInstallHandsOverToTheInstalledProgram) {
    // TOVRIN32.EX_ is extracted under that name and gets its .EXE name by a later rename, which is
    // why both names are checked below.
    WritePayload({{"TOVRIN32.EX_", "main program"}, {"tovrin.hlp", "help"}, {"tvshlex1.dll", "worker"}});
    ChooseFolder("C:\\Apps\\Tovrin");
    Run("-argv0 D:\\dl\\tv80.exe");
    EXPECT_TRUE(HostOs.boxes.empty()) << (HostOs.boxes.empty() ? "" : HostOs.boxes[0].text);
    std::string bytes;
    ASSERT_TRUE(HostReadFile("C:\\Apps\\Tovrin\\TOVRIN32.EXE", &bytes));
    EXPECT_EQ(bytes, "main program");
    EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin\\TOVRIN32.EX_"));
    // None of these are in the payload: they are copied from the source folder, and their time
    // stamp is kept.
    for (const char* name : COMPANION_NAMES) {
        std::string path = std::string("C:\\Apps\\Tovrin\\") + name;
        ASSERT_TRUE(HostReadFile(path.c_str(), &bytes)) << name;
        EXPECT_EQ(bytes, std::string("text of ") + name);
        EXPECT_EQ(HostGetFileTime(path.c_str()), SETUP_TIME) << name;
    }
    ASSERT_TRUE(HostReadFile("C:\\Apps\\Tovrin\\TVSHLSTB.DLL", &bytes));
    EXPECT_EQ(bytes, std::string(64, 0x5A));
    ASSERT_EQ(HostOs.started.size(), 1u);
    EXPECT_EQ(HostOs.started[0], "\"C:\\Apps\\Tovrin\\TOVRIN32.EXE\" /installn /f:\"D:\\dl\\tv80.exe\"");
    EXPECT_EQ(HostOs.currentDir, "C:\\Apps\\Tovrin");
    // The progress dialog is gone, the cursor restored, nothing left open.
    EXPECT_FALSE(HostWindowRecord(SetupSession.progressDialog));
    EXPECT_EQ(HostOs.currentCursor, static_cast<Cursor>(IDC_ARROW));
    EXPECT_EQ(HostOs.openFiles, 0);
    EXPECT_EQ(HostOs.liveBlocks, 0);
    EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(Sequence, MissingMainExecutableIsReportedOverTheProgressDialog) {
    // The payload itself unpacks without complaint, so the missing program shows only when
    // TOVRIN32.EXE is to be opened.
    WritePayload({{"tovrin.hlp", "help"}});
    ChooseFolder("C:\\Apps\\Tovrin");
    Win progressAtSecondBox = 0;
    bool visibleAtSecondBox = false;
    HostOs.onMessageBox = [&](const HostMessageBox& box) {
        if (box.text == NOT_INSTALLED) {
            // Noted while the box is up, because the owner and the visibility have to be those of
            // that moment. In the failures during the work the dialog is already gone by this box;
            // here it has to be still on the screen.
            progressAtSecondBox = SetupSession.progressDialog;
            HostWindow* w = HostWindowRecord(progressAtSecondBox);
            visibleAtSecondBox = w && w->visible;
        }
        return IDOK;
    };
    Run();
    ASSERT_EQ(BoxTexts(),
              (std::vector<std::string>{"Cannot open C:\\Apps\\Tovrin\\TOVRIN32.EXE for writing", NOT_INSTALLED}));
    EXPECT_EQ(HostOs.boxes[0].owner, progressAtSecondBox);
    EXPECT_EQ(HostOs.boxes[1].style, MB_ICONINFORMATION);  // not task-modal
    EXPECT_TRUE(visibleAtSecondBox);
    EXPECT_TRUE(HostOs.started.empty());
}

TEST_F(Sequence, DamagedPayloadIsNotInstalledAsSuccess) {
    std::vector<ZipTestEntry> entries = {{"TOVRIN32.EX_", "main program"}};
    std::string zip = BuildZip(entries);
    // The text can be found in the archive only because the entry is stored uncompressed. Changing
    // one letter leaves the lengths and offsets right, so it is the CRC check that fails.
    size_t at = zip.find("main program");
    zip[at] = 'M';  // data no longer matches its CRC
    HostWriteFile("D:\\SRC\\setup.tv", zip);
    ChooseFolder("C:\\Apps\\Tovrin");
    Run();
    std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("ZIP damaged: file C:\\Apps\\Tovrin\\TOVRIN32.EX_: Bad CRC", 0), 0u);
    EXPECT_EQ(texts[1], NOT_INSTALLED);
    EXPECT_EQ(HostOs.boxes[1].style, MB_TASKMODAL | MB_ICONINFORMATION);
    EXPECT_TRUE(HostOs.started.empty());
}

TEST_F(Sequence, CancelDuringTheWorkStopsAndSaysSo) {
    WritePayload({{"TOVRIN32.EX_", std::string(200000, 'x')}});
    ChooseFolder("C:\\Apps\\Tovrin");
    bool clicked = false;
    HostOs.onPump = [&]() {
        // Clicks once, at the first pump where the dialog is known and has a window record.
        // Without the flag, later pumps could click again while Setup is still asking about the
        // first click.
        if (!clicked && SetupSession.progressDialog && HostWindowRecord(SetupSession.progressDialog)) {
            clicked = true;
            HostClick(SetupSession.progressDialog, IDCANCEL);
        }
    };
    HostOs.onMessageBox = [](const HostMessageBox& box) {
        return box.text.rfind("Setup has not completed", 0) == 0 ? IDYES : IDOK;
    };
    Run();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(BoxTexts().back(), NOT_INSTALLED);
    EXPECT_TRUE(HostOs.started.empty());
    EXPECT_FALSE(HostFileExists("C:\\Apps\\Tovrin\\TOVRIN32.EXE"));
    EXPECT_EQ(HostOs.openFiles, 0);
    EXPECT_EQ(HostOs.liveBlocks, 0);
}

TEST_F(Sequence, MeterRangeAndFinalPositionFollowTheTotal) {
    // About 25 KiB in all: range 2, and the bar shows full (2) at the end.
    WritePayload({{"TOVRIN32.EX_", std::string(25 * 1024 + 300, 'y')}});
    ChooseFolder("C:\\Apps\\Tovrin");
    Run();
    ASSERT_TRUE(HostOs.boxes.empty()) << HostOs.boxes[0].text;
    // The payload is 25 * 1024 + 300 = 25900 bytes and totalSize counts whole KiB, so the extra
    // 300 bytes are dropped. The range is a tenth of that, 25 / 10 = 2.
    ASSERT_EQ(SetupSession.totalSize, 25u);
    // HostOs still lists the meter after the run, so its last state can be read here. If there
    // were more than one, the last would win.
    const HostWindow* meter = nullptr;
    for (const HostWindow& w : HostOs.windows)
        if (w.className == "meter") meter = &w;
    ASSERT_NE(meter, nullptr);
    int32_t range, position;
    // The meter keeps two 32-bit numbers in its extra bytes, the range at 0 and the position at 4;
    // memcpy reads them whatever the alignment.
    memcpy(&range, meter->extra, 4);
    memcpy(&position, meter->extra + 4, 4);
    EXPECT_EQ(range, 2);
    EXPECT_EQ(position, 2);
}

const char PRODUCT_CLASS_KEY[] = "HKCR\\CLSID\\{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}";

// The texts a window of the meter class painted, in order.
std::vector<std::string> MeterTexts() {
    std::vector<std::string> texts;
    for (const HostPaintCall& p : HostOs.paints) {
        // The window handle serves as an index into HostOs.windows, and one outside the list is
        // skipped instead of read.
        const HostWindow* w = p.window < HostOs.windows.size() ? &HostOs.windows[p.window] : nullptr;
        if (w && w->className == "meter") texts.push_back(p.text);
    }
    return texts;
}

// The work phase as the user sees it: the meter starts from 0 before it
// gets its range, the hourglass stays up while the work runs, the progress
// dialog is destroyed (not just hidden) before the installed program is
// started, shown, after the product's registrations are gone; the meter
// ends full for a total where a wrong divisor would show; every paint that
// began was ended.
TEST_F(Sequence, WorkPhaseInItsOrder) {
    HostRegSet((std::string(PRODUCT_CLASS_KEY) + "\\InprocServer32").c_str(), "", "C:\\Old\\TVSHLSTB.DLL");
    WritePayload({{"TOVRIN32.EX_", RandomBytes(110 * 1024, 7)}});
    ChooseFolder("C:\\Apps\\Tovrin");
    Win progress = 0;
    long workPumps = 0, pumpsWithoutHourglass = 0;
    std::vector<std::string> meterAtFirstPump;
    HostOs.onPump = [&] {
        if (!SetupSession.progressDialog) return;
        progress = SetupSession.progressDialog;
        // Taken again at each pump until the meter has painted something, then left as it is.
        if (meterAtFirstPump.empty()) meterAtFirstPump = MeterTexts();
        ++workPumps;
        if (HostOs.currentCursor != static_cast<Cursor>(IDC_WAIT)) ++pumpsWithoutHourglass;
    };
    bool registrationsGoneAtStart = false, progressGoneAtStart = false;
    // Both facts are taken at the moment the program is started; looked at after Run, they would
    // not tell the order.
    HostOs.onExec = [&](const std::string&) {
        registrationsGoneAtStart = !HostRegKeyExists(PRODUCT_CLASS_KEY);
        progressGoneAtStart = progress != 0 && HostWindowRecord(progress) == nullptr;
    };
    Run();
    ASSERT_TRUE(HostOs.boxes.empty()) << HostOs.boxes[0].text;

    ASSERT_FALSE(meterAtFirstPump.empty());
    // Only the last text must be 0%: 50% followed by 0% passes, 0% followed by 50% fails here.
    EXPECT_EQ(meterAtFirstPump.back(), "0%");
    for (const std::string& text : meterAtFirstPump) EXPECT_TRUE(text == "50%" || text == "0%") << text;
    EXPECT_GT(workPumps, 7);  // before each companion file, and in the extraction
    EXPECT_EQ(pumpsWithoutHourglass, 0);

    ASSERT_EQ(HostOs.started.size(), 1u);
    EXPECT_EQ(HostOs.startedShow, std::vector<int>{SW_SHOW});
    EXPECT_TRUE(registrationsGoneAtStart);
    EXPECT_TRUE(progressGoneAtStart);

    const uint32_t total = SetupSession.totalSize;
    // A total of 110 gives 11 with the divisor 10, 12 with 9 and 10 with 11, so a wrong divisor
    // changes the range. A total of 25 would give 2 for all three.
    ASSERT_NE(total / 10, total / 9);
    ASSERT_NE(total / 10, total / 11);
    const HostWindow* meter = nullptr;
    for (const HostWindow& w : HostOs.windows)
        if (w.className == "meter") meter = &w;
    ASSERT_NE(meter, nullptr);
    int32_t range, position;
    memcpy(&range, meter->extra, 4);
    memcpy(&position, meter->extra + 4, 4);
    EXPECT_EQ(range, static_cast<int32_t>(total / 10));
    EXPECT_EQ(position, range);
    EXPECT_EQ(MeterTexts().back(), "100%");

    EXPECT_GT(HostOs.paintsBegun, 0);
    EXPECT_EQ(HostOs.paintsEnded, HostOs.paintsBegun);
}

// A failure while the work runs: the box of the failure is owned by the
// progress dialog and offers OK only; message 1006 comes after the progress
// dialog is gone, and nothing is started.
TEST_F(Sequence, FailuresDuringTheWorkAndTheirBoxes) {
    // DAMAGE is done to the archive before the run. REMOVE, RESTAMP, FAIL_CREATE and SHORT_WRITE
    // strike at the first pump with a progress dialog, when the start-up checks have already
    // passed, so that the failure falls into the work phase.
    enum Break { NONE, REMOVE, RESTAMP, FAIL_CREATE, SHORT_WRITE, DAMAGE };
    struct Case {
        const char* what;
        Break how;
        const char* text;  // the failure's box, or the start of it
    } cases[] = {
        {"companion gone since the check", REMOVE,
         "Cannot find required file LICENSE.TXT.  Please verify that the file exists on the installation disk."},
        {"companion restamped since the check", RESTAMP,
         "Date/time stamp on the file LICENSE.TXT does not match the date/time stamp on SETUP.EXE."},
        {"destination cannot be created", FAIL_CREATE, "Cannot open C:\\Apps\\Tovrin\\README.TXT for writing"},
        {"short write", SHORT_WRITE, "Error writing to C:\\Apps\\Tovrin\\README.TXT"},
        {"damaged payload", DAMAGE, "ZIP damaged: file C:\\Apps\\Tovrin\\TOVRIN32.EX_: Bad CRC "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh root and host, since the box count below is exact. The test
        // framework still runs SetUp before and TearDown after the whole test, so the pair is
        // called in this order to stay balanced.
        TearDown();
        SetUp();
        std::string zip = BuildZip({{"TOVRIN32.EX_", "main program"}});
        if (c.how == DAMAGE) zip[zip.find("main program")] = 'M';
        HostWriteFile("D:\\SRC\\setup.tv", zip);
        ChooseFolder("C:\\Apps\\Tovrin");
        Win progress = 0;
        HostOs.onPump = [&] {
            // A progress that is not 0 also marks the failure as planted, so that happens once per
            // case.
            if (!SetupSession.progressDialog || progress) return;
            progress = SetupSession.progressDialog;  // the first pump: before the first companion file
            if (c.how == REMOVE) SysDeleteFile("D:\\SRC\\LICENSE.TXT");
            if (c.how == RESTAMP) HostSetFileTime("D:\\SRC\\LICENSE.TXT", SETUP_TIME + 1);
            // The first file created after this pump is README.TXT, which is why the expected box
            // names it.
            if (c.how == FAIL_CREATE) HostFailCall(HOST_OP_CREATE, 1);
            if (c.how == SHORT_WRITE) HostFailCall(HOST_OP_WRITE, 1, false, 1);
        };
        bool progressGoneAt1006 = false;
        HostOs.onMessageBox = [&](const HostMessageBox& box) {
            // The comparison with 0 keeps a run that never showed the dialog from passing as one
            // that destroyed it.
            if (box.text == NOT_INSTALLED) progressGoneAt1006 = progress != 0 && HostWindowRecord(progress) == nullptr;
            return IDOK;
        };
        Run();
        ASSERT_EQ(HostOs.boxes.size(), 2u);
        EXPECT_EQ(HostOs.boxes[0].text.rfind(c.text, 0), 0u) << HostOs.boxes[0].text;
        EXPECT_EQ(HostOs.boxes[0].owner, progress);
        EXPECT_EQ(HostOs.boxes[0].style, MB_ICONERROR);  // OK only
        EXPECT_EQ(HostOs.boxes[1].text, NOT_INSTALLED);
        EXPECT_EQ(HostOs.boxes[1].style, MB_TASKMODAL | MB_ICONINFORMATION);
        EXPECT_TRUE(progressGoneAt1006);
        EXPECT_TRUE(HostOs.started.empty());
        EXPECT_EQ(HostOs.paintsEnded, HostOs.paintsBegun);
    }
}

}  // namespace
