// The end-to-end scenarios: each one prepares the Wine prefix as a user's
// machine would be, runs the real setup.exe through its windows and checks
// what it left behind. The runner gives each scenario a fresh prefix and a
// fresh copy of the source folder named by the scenario's pack.
#include <algorithm>
#include <cstring>

#include "e2e/driver.h"
#include "res/message_ids.h"
#include "res/resource.h"

namespace {

const char CAPTION[] = "Tovrin Setup";
// The title the system gives a message box that has none of its own.
const char DEFAULT_TITLE[] = "Error";
const std::vector<int> OK_ONLY{IDOK};
const std::vector<int> YES_NO{IDYES, IDNO};
const std::vector<int> RETRY_CANCEL{IDCANCEL, IDRETRY};

const uint64_t TICKS_PER_SECOND = 10000000;  // file times count 100 ns

// ---- The dialog templates, from their single source ------------------------------

struct TemplateItem {
    int dialog, id;
    const char* text;
};
#define DIALOG_BEGIN(id, x, y, w, h) {-1, id, ""},
#define DIALOG_ITEM(id, cls, text, style, x, y, w, h) {0, id, text},
#define DIALOG_END()
const TemplateItem TEMPLATE_ROWS[] = {
#include "res/dialogs.def"
};
#undef DIALOG_BEGIN
#undef DIALOG_ITEM
#undef DIALOG_END

std::string TemplateText(int dialog, int id) {
    int current = 0;
    for (const TemplateItem& row : TEMPLATE_ROWS) {
        if (row.dialog == -1)
            current = row.id;
        else if (current == dialog && row.id == id)
            return row.text;
    }
    Abort("dialog %d has no control %d", dialog, id);
}

// ---- The product's shell registrations --------------------------------------------

const char* const CLASS_IDS[8] = {
    "{3f91c274-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c275-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c276-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c277-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c270-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c271-6a05-11cf-8d34-0f2b7c5e9a10}",
    "{3f91c272-6a05-11cf-8d34-0f2b7c5e9a10}", "{3f91c273-6a05-11cf-8d34-0f2b7c5e9a10}",
};
const char* const HANDLER_KEYS[8] = {
    "Tovrin\\shellex\\DropHandler",
    "Directory\\shellex\\DragDropHandlers\\Tovrin",
    "Drive\\shellex\\DragDropHandlers\\Tovrin",
    "Folder\\shellex\\DragDropHandlers\\Tovrin",
    "*\\shellex\\ContextMenuHandlers\\Tovrin",
    "Folder\\shellex\\ContextMenuHandlers\\Tovrin",
    "Directory\\shellex\\ContextMenuHandlers\\Tovrin",
    ".ZIP\\ShellEx\\{00021500-0000-0000-c000-000000000046}",
};
// Keys beside and above them that are not the product's to remove.
const char* const NEIGHBOUR_KEYS[] = {
    "Directory\\shellex\\DragDropHandlers\\OtherArchiver",
    "*\\shellex\\ContextMenuHandlers\\OtherArchiver",
    "Tovrin\\shell\\open\\command",
    "CLSID\\{3f91c278-6a05-11cf-8d34-0f2b7c5e9a10}",
};
const char SWITCH_KEY[] = "Software\\Brellcorp\\Tovrin\\fm";

// An older copy's registrations, two levels deep with values, as its
// installation left them.
void PlantShellRegistrations() {
    for (const char* id : CLASS_IDS) {
        std::string key = std::string("CLSID\\") + id;
        MakeKey(HKEY_CLASSES_ROOT, key, "Tovrin shell extension");
        MakeKey(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "C:\\Old\\TVSHLSTB.DLL");
    }
    for (const char* key : HANDLER_KEYS) MakeKey(HKEY_CLASSES_ROOT, key, CLASS_IDS[0]);
    for (const char* key : NEIGHBOUR_KEYS) MakeKey(HKEY_CLASSES_ROOT, key, "keep");
}

void CheckShellRegistrations(bool removed) {
    for (const char* id : CLASS_IDS) {
        std::string key = std::string("CLSID\\") + id;
        Check(KeyExists(HKEY_CLASSES_ROOT, key) != removed, "HKCR\\%s %s", key.c_str(),
              removed ? "is still there" : "was removed");
    }
    for (const char* key : HANDLER_KEYS)
        Check(KeyExists(HKEY_CLASSES_ROOT, key) != removed, "HKCR\\%s %s", key,
              removed ? "is still there" : "was removed");
    for (const char* key : NEIGHBOUR_KEYS) Check(KeyExists(HKEY_CLASSES_ROOT, key), "HKCR\\%s was removed", key);
}

// ---- Common steps ---------------------------------------------------------------------

std::string DefaultFolder() { return ProgramFilesDir() + "\\Tovrin"; }
uint64_t SetupTime() { return LastWriteTime(Config.sourceDir + "setup.exe"); }

HWND ExpectFolderDialog(const std::string& suggestion) {
    HWND dialog = WaitFolderDialog();
    CheckText(WindowText(dialog), CAPTION, "the folder dialog's title");
    CheckText(ItemText(dialog, IDC_FOLDER_EDIT), suggestion, "the suggested folder");
    CheckText(ItemText(dialog, IDC_INTRO1), TemplateText(IDD_FOLDER, IDC_INTRO1), "the first line of the dialog");
    CheckText(ItemText(dialog, IDC_INTRO2), TemplateText(IDD_FOLDER, IDC_INTRO2), "the second line of the dialog");
    Check(ItemEnabled(dialog, IDOK) == !suggestion.empty(), "OK is %s with the suggestion \"%s\"",
          ItemEnabled(dialog, IDOK) ? "enabled" : "disabled", suggestion.c_str());
    Check(ItemEnabled(dialog, IDCANCEL), "Cancel is disabled");
    Check(FocusedItem(dialog) == IDC_FOLDER_EDIT, "the folder field is not focused (control %d is)",
          FocusedItem(dialog));
    return dialog;
}

// A refusal of the folder dialog: the box owned by it, then the dialog is
// back as the user left it.
void ExpectRefusal(HWND dialog, const std::string& text, const std::string& typed) {
    HWND box = ExpectBox(text, CAPTION, dialog, OK_ONLY);
    Answer(box, IDOK);
    Idle(50);
    Check(IsWindowVisible(dialog), "the folder dialog closed after the refusal");
    CheckText(ItemText(dialog, IDC_FOLDER_EDIT), typed, "the folder box after the refusal");
    Check(ItemEnabled(dialog, IDC_FOLDER_EDIT) && ItemEnabled(dialog, IDOK) && ItemEnabled(dialog, IDCANCEL),
          "the folder dialog's controls are not all enabled after the refusal");
}

// Cancel in the folder dialog: message 1006, and the program ends.
void CancelFolderDialog(HWND dialog) {
    Press(dialog, IDCANCEL);
    ExpectNotInstalledEnd();
}

std::string InstalledPath(const std::string& folder, const std::string& name) { return Slash(folder) + name; }

bool SameBytes(const std::string& a, const std::string& b, std::string* why = nullptr) {
    std::string x, y, reason;
    if (!ReadWholeFile(a, x)) {
        reason = "cannot read " + a;
    } else if (!ReadWholeFile(b, y)) {
        reason = "cannot read " + b;
    } else if (x != y) {
        reason = Format("%s has %u bytes, %s has %u, and they differ", a.c_str(), static_cast<unsigned>(x.size()),
                        b.c_str(), static_cast<unsigned>(y.size()));
    } else {
        return true;
    }
    if (why) *why = reason;
    return false;
}

void CheckSameFile(const std::string& installed, const std::string& original) {
    std::string why;
    if (!SameBytes(installed, original, &why)) Fail("%s", why.c_str());
}

// The hand-over: the stand-in records how it was started in started.txt.
void CheckHandOver(const std::string& folder) {
    std::string record, path = InstalledPath(folder, "started.txt");
    DWORD deadline = GetTickCount() + 20000;
    while (!ReadWholeFile(path, record) || record.find("\r\nother arguments:") == std::string::npos) {
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) {
            Fail("the installed TOVRIN32.EXE did not record its start in %s", path.c_str());
            return;
        }
        Idle(50);
    }
    auto field = [&](const char* name) {
        std::string key = std::string("\r\n") + name + ": ";
        size_t at = record.find(key);
        if (at == std::string::npos) return std::string("(missing)");
        at += key.size();
        return record.substr(at, record.find("\r\n", at) - at);
    };
    std::string expected = "\"" + InstalledPath(folder, "TOVRIN32.EXE") + "\" /installn /f:\"" + Config.package + "\"";
    Note("TOVRIN32.EXE was started with: %s", field("command line").c_str());
    CheckText(field("command line"), expected, "the hand-over command line");
    CheckText(field("current folder"), folder, "the current folder of the started program");
    CheckText(field("install switch"), "/installn", "the install switch the started program saw");
    CheckText(field("package"), Config.package.empty() ? "(empty)" : Config.package,
              "the package path the started program saw");
}

struct InstallExpectation {
    // Installed from a package: setup.exe ran from the package's own folder,
    // so the companions carry the time the package gave its setup.exe (one
    // time for all, to the tick), not the source folder's.
    bool fromPackage = false;
    bool stubWritten = true;         // TVSHLSTB.DLL comes from setup.exe, with its time
    uint64_t keptStubTime = 0;       // else: the time the old one keeps
    std::vector<std::string> extra;  // other names the folder may hold
};

// A complete install: every product file byte for byte (TOVRIN32.EXE in
// place, no TOVRIN32.EX_ left), the companion files with setup.exe's time,
// the stub library, the registrations gone and the program started.
void CheckInstalled(const std::string& folder, const InstallExpectation& expect = {}) {
    uint64_t setupTime =
        expect.fromPackage ? LastWriteTime(InstalledPath(folder, COMPANION_NAMES[0])) : SetupTime();
    std::vector<std::string> expected = {"TVSHLSTB.DLL", "started.txt"};
    for (const std::string& name : ProductNames()) {
        expected.push_back(name);
        std::string installed = InstalledPath(folder, name);
        CheckSameFile(installed, InstalledPath(Config.productDir, name));
        // The payload keeps each file's time to the DOS clock's two seconds.
        uint64_t original = LastWriteTime(InstalledPath(Config.productDir, name));
        uint64_t got = LastWriteTime(installed);
        Check(got <= original && original - got < 2 * TICKS_PER_SECOND,
              "%s has the time %llu, the product file %llu (more than 2 s apart)", name.c_str(),
              static_cast<unsigned long long>(got), static_cast<unsigned long long>(original));
    }
    for (const char* name : COMPANION_NAMES) {
        expected.push_back(name);
        std::string installed = InstalledPath(folder, name);
        CheckSameFile(installed, Config.sourceDir + name);
        Check(LastWriteTime(installed) == setupTime, "%s has the time %llu, setup.exe %llu", name,
              static_cast<unsigned long long>(LastWriteTime(installed)), static_cast<unsigned long long>(setupTime));
    }
    std::string stub = InstalledPath(folder, "TVSHLSTB.DLL");
    if (expect.stubWritten) {
        CheckSameFile(stub, Config.stubFile);
        Check(LastWriteTime(stub) == setupTime, "TVSHLSTB.DLL does not have setup.exe's time");
    } else {
        Check(LastWriteTime(stub) == expect.keptStubTime, "TVSHLSTB.DLL was rewritten");
    }
    for (const std::string& name : expect.extra) expected.push_back(name);
    std::vector<std::string> got = FolderNames(folder);
    auto upper = [](std::vector<std::string> names) {
        for (std::string& name : names) CharUpperA(&name[0]);
        std::sort(names.begin(), names.end());
        return names;
    };
    if (upper(got) != upper(expected)) {
        std::string list;
        for (const std::string& name : got) list += " " + name;
        Fail("the install folder holds:%s", list.c_str());
    }
    CheckHandOver(folder);
    CheckShellRegistrations(true);
    Check(!KeyExists(HKEY_CURRENT_USER, SWITCH_KEY), "HKCU\\%s was written", SWITCH_KEY);
}

// OK in the folder dialog and the whole work phase, to the program's end
// without any message.
void InstallFrom(HWND dialog) {
    Press(dialog, IDOK);
    WaitSetupExit(120000);
}

// Nothing of the payload arrived (or only complete files); TOVRIN32.EXE is
// not in place and the program was not started.
void CheckNoHandOver(const std::string& folder) {
    Check(!FileExists(InstalledPath(folder, "TOVRIN32.EXE")), "TOVRIN32.EXE is in place after a failed install");
    Check(!FileExists(InstalledPath(folder, "started.txt")),
          "the installed program was started after a failed install");
}

// Every payload file in the folder is whole: a half-written one never stays.
void CheckNoHalfWrittenPayload(const std::string& folder) {
    for (const std::string& name : ProductNames()) {
        std::string stored = _stricmp(name.c_str(), "TOVRIN32.EXE") == 0 ? "TOVRIN32.EX_" : name;
        std::string installed = InstalledPath(folder, stored);
        if (!FileExists(installed)) continue;
        std::string why;
        if (!SameBytes(installed, InstalledPath(Config.productDir, name), &why)) Fail("half-written: %s", why.c_str());
    }
}

// Every name in a folder with its bytes, last-write time and attributes.
struct FileState {
    std::string name, bytes;
    uint64_t time;
    DWORD attributes;
    bool operator==(const FileState& o) const {
        return name == o.name && bytes == o.bytes && time == o.time && attributes == o.attributes;
    }
};

std::vector<FileState> FolderState(const std::string& folder) {
    std::vector<FileState> state;
    for (const std::string& name : FolderNames(folder)) {
        std::string path = InstalledPath(folder, name), bytes;
        ReadWholeFile(path, bytes);
        state.push_back({name, bytes, LastWriteTime(path), GetFileAttributesA(path.c_str())});
    }
    return state;
}

// An older copy in `folder`: every product file, a companion file, the stub
// library and a file of its own, each with a time of its own; the help file
// hidden. Returns what the folder then holds.
std::vector<FileState> PlantOlderCopy(const std::string& folder) {
    MakeFolders(folder);
    std::vector<std::string> names = ProductNames();
    for (const char* name : {"README.TXT", "TVSHLSTB.DLL", "OLDONLY.DAT"}) names.push_back(name);
    uint64_t time = 131000000000000000ull;
    for (const std::string& name : names) {
        std::string path = InstalledPath(folder, name);
        WriteWholeFile(path, "the older copy's " + name);
        SetLastWriteTime(path, time += 3 * TICKS_PER_SECOND);
    }
    SetFileAttributesA(InstalledPath(folder, "tovrin.hlp").c_str(), FILE_ATTRIBUTE_HIDDEN);
    return FolderState(folder);
}

// The folder holds exactly what it held before (`older`), and nothing else.
void CheckOlderCopy(const std::string& folder, const std::vector<FileState>& older) {
    std::vector<FileState> now = FolderState(folder);
    if (now == older) {
        Note("the folder is back as it was: %zu names", now.size());
        return;
    }
    for (const FileState& f : now) {
        auto same = std::find(older.begin(), older.end(), f);
        if (same == older.end())
            Fail("%s is not the older copy's (%zu bytes, time %llu, attributes %lx)", f.name.c_str(), f.bytes.size(),
                 static_cast<unsigned long long>(f.time), static_cast<unsigned long>(f.attributes));
    }
    for (const FileState& f : older)
        if (std::find(now.begin(), now.end(), f) == now.end()) Fail("the older copy's %s is gone", f.name.c_str());
}

// ---- Scenarios ----------------------------------------------------------------------------

void Smoke() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    CancelFolderDialog(dialog);
    Check(!FolderExists(DefaultFolder()), "the suggested folder was created although the user cancelled");
}

void InstallNew() {
    PlantShellRegistrations();
    Check(!FolderExists(DefaultFolder()), "%s exists before the install", DefaultFolder().c_str());
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    InstallFrom(dialog);
    CheckInstalled(DefaultFolder());
}

// Cancel while the companion files are copied: what was copied is removed
// again, with the folder the run created.
void CancelDuringCopy() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    Press(progress, IDCANCEL);
    Note("pressed Cancel in the progress dialog");
    CheckText(WindowText(progress), CAPTION, "the progress dialog's title");
    HWND box = ExpectBox(StringText(MSG_CANCEL_QUESTION), CAPTION, progress, YES_NO);
    Answer(box, IDYES);
    ExpectNotInstalledEnd();

    // The run created the folder: undoing it leaves nothing, the folder
    // itself included.
    std::string folder = DefaultFolder();
    Check(!FolderExists(folder), "%s, created by the cancelled run, is still there", folder.c_str());
    CheckNoHandOver(folder);
}

bool IsCompanionName(const std::string& name) {
    for (const char* companion : COMPANION_NAMES)
        if (name == companion) return true;
    return false;
}

// Cancel while the payload is extracted: everything written is removed
// again, with the folder the run created; nothing is renamed or started.
void CancelDuringExtraction() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    CheckText(WindowText(progress), CAPTION, "the progress dialog's title");
    CheckText(ItemText(progress, IDC_ACTION), TemplateText(IDD_PROGRESS, IDC_ACTION),
              "the progress dialog's first line");
    Check(ItemEnabled(progress, IDCANCEL), "the progress dialog's Cancel is disabled");
    HWND meter = GetDlgItem(progress, IDC_METER);
    // The meter counts 10 KiB units over the companion files and the payload.
    uint64_t total = 0;
    for (const char* name : COMPANION_NAMES) {
        std::string bytes;
        ReadWholeFile(Config.sourceDir + name, bytes);
        total += bytes.size();
    }
    std::string payload;
    ReadWholeFile(Config.sourceDir + "setup.tv", payload);
    total += payload.size();
    DWORD_PTR range = 0;
    SendMessageTimeoutA(meter, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, 5000, &range);
    Check(range == ((total >> 10) / 10 & 0xFFFF), "the meter's range is %lu, expected %llu",
          static_cast<unsigned long>(range), static_cast<unsigned long long>((total >> 10) / 10));

    std::string current;
    DWORD deadline = GetTickCount() + 60000;
    for (;;) {
        current = ItemText(progress, IDC_FILENAME);
        if (!current.empty() && !IsCompanionName(current)) break;
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0 || !IsWindowVisible(progress))
            Abort("the progress dialog never named a payload file (last: \"%s\")", current.c_str());
        Sleep(2);
    }
    Press(progress, IDCANCEL);
    Note("pressed Cancel while \"%s\" was extracted", current.c_str());
    HWND box = ExpectBox(StringText(MSG_CANCEL_QUESTION), CAPTION, progress, YES_NO);
    DWORD_PTR position = 0;
    SendMessageTimeoutA(meter, WM_USER + 3, 0, 0, SMTO_ABORTIFHUNG, 5000, &position);
    Note("the meter stands at %lu of %lu", static_cast<unsigned long>(position), static_cast<unsigned long>(range));
    Check(position > 0 && position < range, "the meter stands at %lu of %lu during the extraction",
          static_cast<unsigned long>(position), static_cast<unsigned long>(range));
    Answer(box, IDYES);
    ExpectNotInstalledEnd();

    std::string folder = DefaultFolder();
    Check(!FolderExists(folder), "%s, created by the cancelled run, is still there", folder.c_str());
    CheckNoHandOver(folder);
}

// Cancel during the extraction, then No: the install goes on to the end.
void CancelAnsweredNo() {
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    Idle(100);
    Press(progress, IDCANCEL);
    Note("pressed Cancel while \"%s\" was written", ItemText(progress, IDC_FILENAME).c_str());
    HWND box = ExpectBox(StringText(MSG_CANCEL_QUESTION), CAPTION, progress, YES_NO);
    Answer(box, IDNO);
    Check(ItemEnabled(progress, IDCANCEL) || !IsWindow(progress), "Cancel is disabled after No");
    WaitSetupExit(120000);
    CheckInstalled(DefaultFolder());
}

void CompanionMissing() {
    DeleteFileA((Config.sourceDir + "ORDER.TXT").c_str());
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    ExpectRefusal(dialog, Format(StringText(MSG_COMPANION_MISSING).c_str(), "ORDER.TXT"), DefaultFolder());
    Check(!FolderExists(DefaultFolder()), "the folder was created although a companion file is missing");
    CancelFolderDialog(dialog);
}

// A companion file one tick (100 ns) off setup.exe's time is refused; with
// the time put right, the same dialog goes on to a complete install.
void CompanionMisstamped() {
    PlantShellRegistrations();
    std::string license = Config.sourceDir + "LICENSE.TXT";
    uint64_t setupTime = SetupTime();
    if (!SetLastWriteTime(license, setupTime + 1)) Abort("cannot change the time of %s", license.c_str());
    Check(LastWriteTime(license) == setupTime + 1, "the file system did not keep a time 100 ns off");
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    ExpectRefusal(dialog, Format(StringText(MSG_STAMP_MISMATCH).c_str(), "LICENSE.TXT"), DefaultFolder());
    SetLastWriteTime(license, setupTime);
    Note("put the time of LICENSE.TXT right and pressed OK again");
    InstallFrom(dialog);
    CheckInstalled(DefaultFolder());
}

void PayloadMissing() {
    DeleteFileA((Config.sourceDir + "setup.tv").c_str());
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    // A plain box with no owner and the system's title.
    HWND box = ExpectBox("setup.tv is missing", DEFAULT_TITLE, nullptr, OK_ONLY);
    Answer(box, IDOK);
    Idle(50);
    Check(IsWindowVisible(dialog) && ItemEnabled(dialog, IDOK), "the folder dialog is not open for another try");
    Check(!FolderExists(DefaultFolder()), "the folder was created although setup.tv is missing");
    CancelFolderDialog(dialog);
}

void FolderInvalid() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    SetItemText(dialog, IDC_FOLDER_EDIT, "");
    Idle(50);
    Check(!ItemEnabled(dialog, IDOK), "OK is enabled with an empty folder box");
    SetItemText(dialog, IDC_FOLDER_EDIT, "Apps\\Tovrin");
    Idle(50);
    Check(ItemEnabled(dialog, IDOK), "OK is disabled with a folder typed");
    Press(dialog, IDOK);
    ExpectRefusal(dialog, StringText(MSG_INVALID_FOLDER), "Apps\\Tovrin");
    // Two levels below an existing folder: the setup creates one level only.
    SetItemText(dialog, IDC_FOLDER_EDIT, "C:\\New\\Tovrin");
    Press(dialog, IDOK);
    ExpectRefusal(dialog, Format(StringText(MSG_FOLDER_NOT_CREATED).c_str(), "C:\\New\\Tovrin"), "C:\\New\\Tovrin");
    Check(!FolderExists("C:\\New"), "C:\\New was created");
    CancelFolderDialog(dialog);
}

void FolderSameAsSource() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    std::string source = Config.sourceDir;  // C:\src\ .
    std::string shouted = source;
    CharUpperA(&shouted[0]);
    for (const std::string& typed : {source.substr(0, source.size() - 1), shouted}) {
        SetItemText(dialog, IDC_FOLDER_EDIT, typed);
        Press(dialog, IDOK);
        ExpectRefusal(dialog, StringText(MSG_SAME_AS_SOURCE), typed);
    }
    CancelFolderDialog(dialog);
    Check(FileExists(Config.sourceDir + "setup.tv"), "the source folder lost setup.tv");
}

// The source folder's companion files, as they are before setup runs.
std::vector<std::string> CompanionBytes() {
    std::vector<std::string> all;
    for (const char* name : COMPANION_NAMES) {
        std::string bytes;
        if (!ReadWholeFile(Config.sourceDir + name, bytes)) Abort("cannot read %s%s", Config.sourceDir.c_str(), name);
        all.push_back(bytes);
    }
    return all;
}

// Every other name of the source folder is refused like its own; then
// Cancel, and the source folder is as it was.
void RefuseSourceFolderNames(const std::vector<std::string>& names) {
    std::vector<std::string> before = CompanionBytes();
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    for (const std::string& typed : names) {
        Note("typing %s", typed.c_str());
        SetItemText(dialog, IDC_FOLDER_EDIT, typed);
        Press(dialog, IDOK);
        ExpectRefusal(dialog, StringText(1016), typed);
    }
    CancelFolderDialog(dialog);
    for (size_t i = 0; i < before.size(); ++i) {
        std::string after;
        Check(ReadWholeFile(Config.sourceDir + COMPANION_NAMES[i], after) && after == before[i],
              "%s%s changed (%u bytes now, %u before)", Config.sourceDir.c_str(), COMPANION_NAMES[i],
              static_cast<unsigned>(after.size()), static_cast<unsigned>(before[i].size()));
    }
    Check(FileExists(Config.sourceDir + "setup.tv"), "the source folder lost setup.tv");
}

// A source folder with accented letters (code page 1252) and a space, so
// that its short name differs: its lower-case form, the short name and a
// path through ".." all name it.
void FolderSameAsSourceAccented() {
    const std::string folder = "C:\\\xC4rger Quelle";  // "Ärger Quelle"
    if (!MoveFileA("C:\\src", folder.c_str())) Abort("cannot rename C:\\src to %s", folder.c_str());
    Config.sourceDir = folder + "\\";
    char shortName[MAX_PATH];
    DWORD length = GetShortPathNameA(folder.c_str(), shortName, sizeof shortName);
    if (length == 0 || length >= sizeof shortName) Abort("no short name for %s", folder.c_str());
    Note("short name: %s", shortName);
    Check(folder != shortName, "the short name is the long one");
    std::string lower = folder;
    CharLowerA(&lower[0]);
    RefuseSourceFolderNames({lower, shortName, folder + "\\..\\" + folder.substr(3)});
}

// Drive M: is mapped (a dosdevices link) to the source folder itself.
void FolderSameAsSourceMapped() {
    if (!FolderExists("M:\\") || !FileExists("M:\\setup.tv")) Abort("drive M: does not show the source folder");
    RefuseSourceFolderNames({"M:\\", "m:"});
}

// The meter as it is on the screen, part-filled: the filled part in the
// highlight colour, the rest in the highlight-text colour, the edge where
// position and range put it; its class repaints on every change of size.
// Cancel's question holds the extraction still while the screen is read;
// the question is moved off the meter first.
void MeterPaintsOnTheScreen() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    HWND meter = GetDlgItem(progress, IDC_METER);
    if (!meter) Abort("the progress dialog has no meter");
    DWORD classStyle = static_cast<DWORD>(GetClassLongA(meter, GCL_STYLE));
    Check((classStyle & (CS_HREDRAW | CS_VREDRAW)) == (CS_HREDRAW | CS_VREDRAW),
          "the meter's class style is %#lx, without CS_HREDRAW and CS_VREDRAW", static_cast<unsigned long>(classStyle));
    auto query = [&](UINT message) {
        DWORD_PTR value = 0;
        SendMessageTimeoutA(meter, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &value);
        return static_cast<long>(value);
    };
    // Cancel once a tenth of the bar is filled.
    DWORD deadline = GetTickCount() + 60000;
    for (;;) {
        long range = query(WM_USER + 1);
        if (range > 0 && query(WM_USER + 3) * 10 >= range) break;
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0 || !IsWindowVisible(progress))
            Abort("the meter never reached a tenth of its range");
    }
    Press(progress, IDCANCEL);
    HWND box = ExpectBox(StringText(1005), CAPTION, progress, YES_NO);
    SetWindowPos(box, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Idle(500);  // the meter repaints where the question was
    const long range = query(WM_USER + 1), position = query(WM_USER + 3);
    RECT client, boxRect, meterRect;
    GetClientRect(meter, &client);
    GetWindowRect(box, &boxRect);
    GetWindowRect(meter, &meterRect);
    RECT overlap;
    Check(!IntersectRect(&overlap, &boxRect, &meterRect), "the question still covers the meter");
    POINT origin{0, 0};
    ClientToScreen(meter, &origin);
    const long width = client.right;
    const long edge = range > 0 ? width * position / range : 0;
    Note("meter at %ld of %ld, %ld pixels wide: filled to %ld", position, range, width, edge);
    Check(edge >= 8 && edge <= width - 8, "the meter is not part-filled enough to be read (%ld of %ld)", position,
          range);
    Shot(progress, "meter");

    const COLORREF filled = GetSysColor(COLOR_HIGHLIGHT), rest = GetSysColor(COLOR_HIGHLIGHTTEXT);
    // The top row of the client area, away from the centred percentage text.
    struct Sample {
        long x;
        COLORREF expected;
        const char* what;
    } samples[] = {
        {2, filled, "the filled end"},
        {edge - 3, filled, "3 pixels inside the fill"},
        {edge + 3, rest, "3 pixels past the fill"},
        {width - 3, rest, "the empty end"},
    };
    HDC screen = GetDC(nullptr);
    for (const Sample& sample : samples) {
        if (sample.x < 2 || sample.x > width - 3 || (sample.x > width / 2 - 30 && sample.x < width / 2 + 30)) continue;
        COLORREF got = GetPixel(screen, origin.x + sample.x, origin.y);
        Check(got == sample.expected, "%s of the meter (x %ld) is %06lx, expected %06lx", sample.what, sample.x,
              static_cast<unsigned long>(got), static_cast<unsigned long>(sample.expected));
    }
    ReleaseDC(nullptr, screen);
    Answer(box, IDYES);
    ExpectNotInstalledEnd();
}

std::string Plant16BitCopy() {
    std::string folder = DefaultFolder();
    MakeFolders(folder);
    if (!WriteWholeFile(InstalledPath(folder, "tovrin.exe"), "MZ 16-bit Tovrin")) Abort("cannot plant tovrin.exe");
    return folder;
}

// A folder with a 16-bit copy: the suggestion moves to Tovrin32; choosing
// the old folder asks twice, and No to either question keeps everything.
void SixteenBitKeep() {
    std::string folder = Plant16BitCopy();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder + "32");
    SetItemText(dialog, IDC_FOLDER_EDIT, folder);
    Press(dialog, IDOK);
    HWND box = ExpectBox(StringText(MSG_16BIT_DELETE), CAPTION, dialog, YES_NO);
    Answer(box, IDNO);
    Check(FileExists(InstalledPath(folder, "tovrin.exe")), "tovrin.exe was deleted after No");
    Press(dialog, IDOK);
    box = ExpectBox(StringText(MSG_16BIT_DELETE), CAPTION, dialog, YES_NO);
    Answer(box, IDYES);
    box = ExpectBox(Format(StringText(MSG_16BIT_CONFIRM).c_str(), folder.c_str()), CAPTION, dialog, YES_NO);
    Answer(box, IDNO);
    Idle(50);
    Check(FileExists(InstalledPath(folder, "tovrin.exe")), "tovrin.exe was deleted after Yes and No");
    Check(IsWindowVisible(dialog), "the folder dialog closed");
    CancelFolderDialog(dialog);
}

void SixteenBitDelete() {
    std::string folder = Plant16BitCopy();
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder + "32");
    SetItemText(dialog, IDC_FOLDER_EDIT, folder);
    Press(dialog, IDOK);
    Answer(ExpectBox(StringText(MSG_16BIT_DELETE), CAPTION, dialog, YES_NO), IDYES);
    Answer(ExpectBox(Format(StringText(MSG_16BIT_CONFIRM).c_str(), folder.c_str()), CAPTION, dialog, YES_NO), IDYES);
    WaitSetupExit(120000);
    Check(!FileExists(InstalledPath(folder, "tovrin.exe")), "tovrin.exe is still there");
    CheckInstalled(folder);
}

// A running product: message 1025 until its window is gone.
void ProductRunningRetry() {
    HWND product = OpenPlayWindow("TovrinWClass", "Tovrin");
    StartSetup();
    HWND box = ExpectBox(StringText(MSG_PRODUCT_RUNNING), CAPTION, nullptr, RETRY_CANCEL);
    Answer(box, IDRETRY);
    box = ExpectBox(StringText(MSG_PRODUCT_RUNNING), CAPTION, nullptr, RETRY_CANCEL);
    ClosePlayWindow(product);
    Answer(box, IDRETRY);
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    CancelFolderDialog(dialog);
}

void ProductRunningCancel() {
    HWND product = OpenPlayWindow("Tovrin2WClass", "Tovrin");
    StartSetup();
    HWND box = ExpectBox(StringText(MSG_PRODUCT_RUNNING), CAPTION, nullptr, RETRY_CANCEL);
    Answer(box, IDCANCEL);
    WaitSetupExit(20000);
    ClosePlayWindow(product);
}

// An older copy in the install folder: a stub library without version
// information and the worker library; the driver holds one of them open,
// as the shell of the older copy would.
HANDLE PlantLockedLibraries(const std::string& folder, const char* held) {
    MakeFolders(folder);
    if (!WriteWholeFile(InstalledPath(folder, "TVSHLSTB.DLL"), "old stub without a version") ||
        !WriteWholeFile(InstalledPath(folder, "tvshlex1.dll"), "old worker")) {
        Abort("cannot plant the old libraries");
    }
    return HoldFile(InstalledPath(folder, held));
}

// Waits until the folder dialog shows the waiting text, with its controls
// disabled.
void ExpectWaitingText(HWND dialog) {
    DWORD deadline = GetTickCount() + 5000;
    while (ItemText(dialog, IDC_INTRO1) != StringText(MSG_WAITING_FOR_LIBRARIES)) {
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0)
            Abort("the folder dialog never showed \"%s\"", StringText(MSG_WAITING_FOR_LIBRARIES).c_str());
        Idle(20);
    }
    Note("the dialog shows the waiting text");
    Check(!ItemEnabled(dialog, IDC_FOLDER_EDIT) && !ItemEnabled(dialog, IDOK) && !ItemEnabled(dialog, IDCANCEL),
          "the folder dialog's controls are enabled while it waits");
}

void StubLockedReleased() {
    std::string folder = DefaultFolder();
    HANDLE stub = PlantLockedLibraries(folder, "TVSHLSTB.DLL");
    HANDLE worker = HoldFile(InstalledPath(folder, "tvshlex1.dll"));
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Press(dialog, IDOK);
    ExpectWaitingText(dialog);
    Idle(3500);
    std::string stars = ItemText(dialog, IDC_INTRO2);
    Note("after 3.5 s the second line is \"%s\"", stars.c_str());
    Check(stars.size() >= 2 && stars.size() <= 4 && stars.find_first_not_of('*') == std::string::npos,
          "the second line is \"%s\", expected 2 to 4 asterisks", stars.c_str());
    ReleaseFile(stub);
    ReleaseFile(worker);
    WaitSetupExit(60000);
    CheckInstalled(folder);
}

// The worker library never comes free: 15 asterisks, then the question.
HWND WaitForShellExtensionQuestion(HWND dialog) {
    Press(dialog, IDOK);
    ExpectWaitingText(dialog);
    HWND box = ExpectBox(ChainText(MSG_STILL_LOCKED), CAPTION, dialog, YES_NO, 30000);
    CheckText(ItemText(dialog, IDC_INTRO2), std::string(15, '*'), "the second line when the question comes");
    return box;
}

void StubLockedRefuse() {
    std::string folder = DefaultFolder();
    HANDLE stub = PlantLockedLibraries(folder, "TVSHLSTB.DLL");
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Answer(WaitForShellExtensionQuestion(dialog), IDNO);
    ExpectNotInstalledEnd();
    ReleaseFile(stub);
    Check(!KeyExists(HKEY_CURRENT_USER, SWITCH_KEY), "HKCU\\%s was written after No", SWITCH_KEY);
    CheckShellRegistrations(false);
    std::string stubBytes;
    ReadWholeFile(InstalledPath(folder, "TVSHLSTB.DLL"), stubBytes);
    CheckText(stubBytes, "old stub without a version", "TVSHLSTB.DLL after No");
    CheckNoHandOver(folder);
}

void StubLockedTurnOff() {
    std::string folder = DefaultFolder();
    HANDLE worker = PlantLockedLibraries(folder, "tvshlex1.dll");
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Answer(WaitForShellExtensionQuestion(dialog), IDYES);
    HWND box = ExpectBox(ChainText(MSG_TURNED_OFF), CAPTION, dialog, OK_ONLY);
    Answer(box, IDOK);
    // Restart Windows and run setup again: no further message.
    WaitSetupExit(20000);
    ReleaseFile(worker);
    std::string value;
    DWORD type = 0;
    Check(ReadRegText(HKEY_CURRENT_USER, SWITCH_KEY, "shlExt", value, &type), "HKCU\\%s shlExt is not there",
          SWITCH_KEY);
    Check(type == REG_SZ && value == std::string("0", 2), "shlExt is not the text \"0\" (type %lu, %zu bytes)", type,
          value.size());
    CheckShellRegistrations(true);
    CheckNoHandOver(folder);
}

// The same stub version already installed: nothing to wait for, and the
// stub library is left as it is.
void StubSameVersion() {
    std::string folder = DefaultFolder();
    MakeFolders(folder);
    std::string stub = InstalledPath(folder, "TVSHLSTB.DLL"), bytes;
    if (!ReadWholeFile(Config.stubFile, bytes) || !WriteWholeFile(stub, bytes)) Abort("cannot plant the stub library");
    const uint64_t OLD_TIME = 125911584000000000ull;  // 2000-01-01
    SetLastWriteTime(stub, OLD_TIME);
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Press(dialog, IDOK);
    WaitSetupExit(60000);
    InstallExpectation expect;
    expect.stubWritten = false;
    expect.keptStubTime = OLD_TIME;
    CheckSameFile(stub, Config.stubFile);
    CheckInstalled(folder, expect);
}

// An old File Manager extension, registered in winfile.ini and held open
// by a running File Manager.
void PlantFileManagerExtension(bool releaseOnUnload) {
    std::string library = "C:\\Old\\TVFMX.DLL";
    MakeFolders("C:\\Old");
    WriteWholeFile(library, "old File Manager extension");
    WritePrivateProfileStringA("AddOns", "Tovrin", library.c_str(), "winfile.ini");
    WritePrivateProfileStringA("AddOns", "Other", "C:\\Other\\other.dll", "winfile.ini");
    FileManager.heldFile = HoldFile(library);
    FileManager.releaseOnUnload = releaseOnUnload;
    FileManager.window = OpenPlayWindow("WFS_Frame", "File Manager");
}

void CheckFileManagerProfile() {
    char value[300];
    GetPrivateProfileStringA("AddOns", "Tovrin", "(none)", value, sizeof value, "winfile.ini");
    CheckText(value, "(none)", "winfile.ini [AddOns] Tovrin");
    GetPrivateProfileStringA("AddOns", "Other", "(none)", value, sizeof value, "winfile.ini");
    CheckText(value, "C:\\Other\\other.dll", "winfile.ini [AddOns] Other");
    Check(FileManager.unloadMessages == 1, "File Manager got message 1543 %d times, expected once",
          FileManager.unloadMessages);
}

void FileManagerReleased() {
    PlantFileManagerExtension(true);
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    CheckFileManagerProfile();
    CancelFolderDialog(dialog);
}

void FileManagerHeld() {
    PlantFileManagerExtension(false);
    StartSetup();
    HWND box = ExpectBox(ChainText(MSG_FMX_LOCKED), CAPTION, nullptr, OK_ONLY);
    Answer(box, IDOK);
    WaitSetupExit(20000);
    CheckFileManagerProfile();
    Check(!FolderExists(DefaultFolder()), "the install folder was created");
}

// A payload that fails inside the engine: the engine's own untitled box,
// owned by the progress dialog, then message 1006; no half-written file.
// A failed run undoes itself: the folder is as it was before, and gone
// again when the run created it.
void ExpectEngineFailure(const std::string& text, const std::string& arguments = "") {
    std::string folder = DefaultFolder();
    bool existed = FolderExists(folder);
    std::vector<FileState> before = FolderState(folder);
    StartSetup(arguments);
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND box = WaitWindow(WindowKind::BOX, 120000, "the engine's message");
    HWND progress = nullptr;
    for (const SetupWindow& w : SetupWindows())
        if (w.kind == WindowKind::PROGRESS) progress = w.window;
    Check(progress != nullptr, "the progress dialog is not on the screen with the engine's message");
    box = ExpectBox(text, DEFAULT_TITLE, progress, OK_ONLY);
    Answer(box, IDOK);
    ExpectNotInstalledEnd();
    CheckOlderCopy(folder, before);
    Check(FolderExists(folder) == existed, "the run left %s %s", folder.c_str(), existed ? "removed" : "behind");
    CheckNoHandOver(folder);
}

void PayloadWrongPassword() { ExpectEngineFailure("INCORRECT PASSWORD"); }

// Cut short is damage, said as such: never a bad disk.
void PayloadTruncated() {
    ExpectEngineFailure(Format(StringText(MSG_ARCHIVE_CUT).c_str(), (Config.sourceDir + "setup.tv").c_str()));
}

void PayloadBadHeader() {
    MakeFolders("C:\\logs");
    ExpectEngineFailure(StringText(MSG_INVALID_HEADER), "/LOG=C:\\logs\\header.log -argv0 " + Config.package);
    // Every entry came before the damage: all of them were written whole
    // (and removed again with the rest).
    std::string log;
    ReadWholeFile("C:\\logs\\header.log", log);
    for (const std::string& name : ProductNames()) {
        std::string stored = _stricmp(name.c_str(), "TOVRIN32.EXE") == 0 ? "TOVRIN32.EX_" : name;
        Check(log.find("File written: " + InstalledPath(DefaultFolder(), stored) + ",") != std::string::npos,
              "%s did not arrive", stored.c_str());
    }
}

// The first entry's method made 6: refused by name before its file is
// created.
void PayloadBadMethod() {
    const std::string first = Config.expectCrc.substr(0, Config.expectCrc.find_first_of("\r\n"));
    ExpectEngineFailure(Format(StringText(MSG_UNSUPPORTED_METHOD).c_str(),
                               InstalledPath(DefaultFolder(), first).c_str(), 6u, "Imploded"));
}

void PayloadBadCrc() {
    std::string folder = DefaultFolder();
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Press(dialog, IDOK);
    HWND box = WaitWindow(WindowKind::BOX, 120000, "the engine's message");
    Idle(100);
    std::string text = BoxText(box);
    Note("the engine's message: \"%s\"", text.c_str());
    // The computed CRC of damaged data cannot be known beforehand; the
    // rest of the text can.
    std::string head = "ZIP damaged: file " + InstalledPath(folder, "TOVRIN32.EX_") + ": Bad CRC ";
    std::string tail = " (should be " + Config.expectCrc + ")";
    Check(text.size() == head.size() + 8 + tail.size() && text.compare(0, head.size(), head) == 0 &&
              text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
          "the engine's message is \"%s\", expected \"%sXXXXXXXX%s\"", text.c_str(), head.c_str(), tail.c_str());
    Answer(box, IDOK);
    ExpectNotInstalledEnd();
    CheckNoHandOver(folder);
}

// setup.tv held open by another program: the engine cannot open it.
void PayloadLocked() {
    HANDLE payload = HoldFile(Config.sourceDir + "setup.tv");
    ExpectEngineFailure(Format(StringText(MSG_CANNOT_OPEN_INPUT).c_str(), (Config.sourceDir + "setup.tv").c_str()));
    ReleaseFile(payload);
}

// A folder in the way of an entry: the output file cannot be created.
void PayloadOutputBlocked() {
    MakeFolders(InstalledPath(DefaultFolder(), "TOVRIN32.EX_"));
    ExpectEngineFailure(
        Format(StringText(MSG_CANNOT_CREATE_OUTPUT).c_str(), InstalledPath(DefaultFolder(), "TOVRIN32.EX_").c_str()));
}

// Drive D: is a small file system: the payload's big entry does not fit.
void PayloadDiskFull() {
    if (!FolderExists("D:\\")) Abort("there is no drive D: (the runner maps it to a small file system)");
    std::string folder = "D:\\Tovrin";
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    SetItemText(dialog, IDC_FOLDER_EDIT, folder);
    Press(dialog, IDOK);
    HWND box = WaitWindow(WindowKind::BOX, 120000, "the engine's message");
    Idle(100);
    std::string text = BoxText(box);
    Note("the engine's message: \"%s\"", text.c_str());
    std::string head = "Error writing to " + Slash(folder), tail = ".  Possible cause: disk full";
    Check(text.compare(0, head.size(), head) == 0 && text.size() > head.size() + tail.size() &&
              text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
          "the engine's message is \"%s\"", text.c_str());
    std::string entry = text.substr(head.size(), text.size() - head.size() - tail.size());
    Answer(box, IDOK);
    ExpectNotInstalledEnd();
    Check(!FileExists(InstalledPath(folder, entry)), "the half-written %s stays on the full drive", entry.c_str());
    CheckNoHalfWrittenPayload(folder);
    CheckNoHandOver(folder);
}

// An older copy found through a short-form .zip association: the folder is
// suggested in its long form.
void ZipAssociation() {
    std::string folder = ProgramFilesDir() + "\\Old Tovrin Copy";
    MakeFolders(folder);
    std::string program = InstalledPath(folder, "TOVRIN32.EXE");
    WriteWholeFile(program, "MZ older Tovrin");
    char shortForm[MAX_PATH] = "";
    GetShortPathNameA(program.c_str(), shortForm, sizeof shortForm);
    Note("the short form of %s is %s", program.c_str(), shortForm);
    Check(shortForm[0] && _stricmp(shortForm, program.c_str()) != 0, "the system gives no short form");
    WriteProfileStringA("extensions", "zip", (std::string(shortForm) + " ^.zip").c_str());
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    CancelFolderDialog(dialog);
}

// ---- Unattended installs: /S, /D= and /LOG= -------------------------------------------------

// CRC-32 of ZIP, bit by bit: the driver's own, to check the log's figures.
uint32_t Crc32Of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::string ReadLog(const std::string& path) {
    std::string log;
    if (!ReadWholeFile(path, log)) Fail("there is no install log %s", path.c_str());
    return log;
}

// A message box's text as the log writes it: each further line indented
// under the first.
std::string Logged(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n             | ";
        else
            out += c;
    }
    return out;
}

void CheckLogHas(const std::string& log, const std::string& text) {
    if (log.find(text) == std::string::npos) Fail("the install log lacks \"%s\"", Visible(text).c_str());
}

// The last lines of every log: the result with its code, and the exit code.
void CheckLogEnd(const std::string& log, int code, const char* result) {
    CheckLogHas(log, Format("Result: %s (%d)\r\n", result, code));
    CheckLogHas(log, Format("Exit code: %d\r\n", code));
}

// Runs setup.exe under /S with `arguments` after "/S /LOG=<log> " and waits
// for it to end with `exitCode` without a window; returns the log.
std::string RunSilent(const std::string& log, const std::string& arguments, DWORD exitCode,
                      DWORD milliseconds = 120000) {
    MakeFolders("C:\\logs");
    StartSetup("/S /LOG=\"" + log + "\" " + arguments);
    WaitSilentExit(milliseconds, exitCode);
    std::string text = ReadLog(log);
    Check(text.find("Mode: silent (/S)") != std::string::npos, "the log does not say the run was silent");
    return text;
}

// A whole silent install into the suggested folder, and a log that lists
// every file with its size and CRC-32, the registry keys removed, the
// phases and the result.
void SilentInstallDefault() {
    PlantShellRegistrations();
    std::string logPath = "C:\\logs\\silent.log";
    std::string log = RunSilent(logPath, "-argv0 " + Config.package, 0);
    std::string folder = DefaultFolder();
    CheckInstalled(folder);
    CheckLogHas(log, "Command line: /S /LOG=\"" + logPath + "\" -argv0 " + Config.package + "\r\n");
    CheckLogHas(log, "Windows: Windows NT family, version ");
    CheckLogHas(log, "Install folder accepted: " + folder);
    std::vector<std::string> names(COMPANION_NAMES, COMPANION_NAMES + 7);
    for (const std::string& name : ProductNames())
        names.push_back(_stricmp(name.c_str(), "TOVRIN32.EXE") == 0 ? "TOVRIN32.EX_" : name);
    names.push_back("TVSHLSTB.DLL");
    for (const std::string& name : names) {
        std::string bytes,
            installed = InstalledPath(folder, _stricmp(name.c_str(), "TOVRIN32.EX_") == 0 ? "TOVRIN32.EXE" : name);
        ReadWholeFile(installed, bytes);
        CheckLogHas(log, Format("File written: %s, %zu bytes, CRC-32 %08x, ", InstalledPath(folder, name).c_str(),
                                bytes.size(), Crc32Of(bytes)));
    }
    CheckLogHas(
        log, "File moved: " + InstalledPath(folder, "TOVRIN32.EX_") + " to " + InstalledPath(folder, "TOVRIN32.EXE"));
    CheckLogHas(log, std::string("Registry key deleted: HKEY_CLASSES_ROOT\\CLSID\\") + CLASS_IDS[0]);
    CheckLogHas(log, std::string("Registry key deleted: HKEY_CLASSES_ROOT\\") + HANDLER_KEYS[7]);
    for (const char* phase : {"start-up checks", "preparation", "install folder", "companion files and setup.tv",
                              "completion", "hand-over"})
        CheckLogHas(log, Format("Phase \"%s\" took ", phase));
    Check(log.find("Message") == std::string::npos, "a message appears in the log of a clean install");
    CheckLogEnd(log, 0, "installed and handed over to the installed program");
}

// /D= with blanks and no quotes, as the last switch; a log path in quotes.
// Without -argv0 the installed program gets an empty package path.
void SilentInstallFolderWithBlanks() {
    PlantShellRegistrations();
    std::string folder = "C:\\Deploy Target\\Tovrin 8 Silent";
    MakeFolders("C:\\Deploy Target");
    std::string log = RunSilent("C:\\logs\\log with blanks.txt", "/D=" + folder, 0);
    Config.package = "";
    CheckInstalled(folder);
    Check(!FolderExists(DefaultFolder()), "the suggested folder was created too");
    CheckLogHas(log, "Install folder given with /D=: " + folder + "\r\n");
    CheckLogEnd(log, 0, "installed and handed over to the installed program");
}

// Without /S, /D= replaces the suggestion in the dialog.
void DirSwitchInteractive() {
    StartSetup("/D=C:\\Other Place\\Tovrin");
    HWND dialog = ExpectFolderDialog("C:\\Other Place\\Tovrin");
    CancelFolderDialog(dialog);
}

// The plain command line of the package, without any switch and without a
// log: an interactive install, with the dialogs and no log file.
void PlainCommandLine() {
    PlantShellRegistrations();
    StartSetup("-argv0 " + Config.package);
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    InstallFrom(dialog);
    CheckInstalled(DefaultFolder());
    Check(Config.logFile.empty() || !FileExists(Config.logFile), "a log was written without /LOG=");
}

void SilentWindowsVersion() {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\setup.exe", &key) != ERROR_SUCCESS)
        Abort("cannot create Wine's AppDefaults key");
    RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("nt351"), 6);
    RegCloseKey(key);
    Note("Wine tells setup.exe it runs on Windows NT 3.51");
    std::string log = RunSilent("C:\\logs\\version.log", "-argv0 " + Config.package, 10);
    CheckLogHas(log, "Windows: Windows NT family, version 3.51");
    CheckLogHas(log, "Message 1052 (OK):\r\n             | " + StringText(1052));
    CheckLogHas(log, "Answer: OK (/S: not shown)");
    CheckLogEnd(log, 10, "refused: this version of Windows");
    Check(!FolderExists(DefaultFolder()), "the install folder was created");
}

// A running product: Cancel at once, nothing waits for a person.
void SilentProductRunning() {
    HWND product = OpenPlayWindow("TovrinWClass", "Tovrin");
    std::string log = RunSilent("C:\\logs\\running.log", "-argv0 " + Config.package, 11, 20000);
    ClosePlayWindow(product);
    CheckLogHas(log, "Message 1025 (Retry/Cancel):\r\n             | " + Logged(StringText(1025)));
    CheckLogHas(log, "Answer: Cancel (/S: not shown)");
    CheckLogEnd(log, 11, "refused: Tovrin is running");
    Check(!FolderExists(DefaultFolder()), "the install folder was created");
}

void SilentFileManagerHeld() {
    PlantFileManagerExtension(false);
    std::string log = RunSilent("C:\\logs\\fmx.log", "-argv0 " + Config.package, 12, 20000);
    CheckFileManagerProfile();
    CheckLogHas(log, "Profile entry removed: winfile.ini [AddOns] Tovrin=C:\\Old\\TVFMX.DLL");
    CheckLogHas(log, "Message 1044 (OK):\r\n             | " + Logged(ChainText(1044)));
    CheckLogEnd(log, 12, "refused: File Manager keeps the old File Manager extension");
}

// Every check of the folder dialog applies under /S; each refusal ends the
// run with 13 and the text that would have been shown.
void SilentFolderRefused() {
    struct Case {
        const char* what;
        std::string folder;
        std::string message;
    };
    std::string sixteen = DefaultFolder() + " Old";
    MakeFolders(sixteen);
    WriteWholeFile(InstalledPath(sixteen, "tovrin.exe"), "MZ 16-bit Tovrin");
    std::string readOnly = "C:\\ReadOnly Target";
    MakeFolders(readOnly);
    WriteWholeFile(InstalledPath(readOnly, "tovrin.hlp"), "help");
    HANDLE help = HoldFile(InstalledPath(readOnly, "tovrin.hlp"));
    const Case cases[] = {
        {"no drive", "Apps\\Tovrin", "Message 1024 (OK):\r\n             | " + StringText(1024)},
        {"the source folder", "C:\\SRC", "Message 1016 (OK):\r\n             | " + StringText(1016)},
        {"two new levels", "C:\\New\\Tovrin",
         "Message 1004 (OK):\r\n             | " + Logged(Format(StringText(1004).c_str(), "C:\\New\\Tovrin"))},
        {"a 16-bit copy", sixteen, "Message 1049 (Yes/No):\r\n             | " + Logged(StringText(1049))},
        {"a help file held open", readOnly, "Message 1050 (OK):\r\n             | " + StringText(1050)},
    };
    int n = 0;
    for (const Case& c : cases) {
        Note("case: %s", c.what);
        std::string log = RunSilent(Format("C:\\logs\\refused-%d.log", ++n), "/D=" + c.folder, 13, 30000);
        CheckLogHas(log, c.message);
        CheckLogEnd(log, 13, "refused: the install folder");
    }
    ReleaseFile(help);
    Check(FileExists(InstalledPath(sixteen, "tovrin.exe")), "the 16-bit copy was deleted under /S");
    Check(!FolderExists("C:\\New"), "C:\\New was created");
    Check(!FileExists(InstalledPath(readOnly, "TVSHLSTB.DLL")), "the read-only folder got files");
}

void SilentSourceIncomplete() {
    std::string order = Config.sourceDir + "ORDER.TXT", payload = Config.sourceDir + "setup.tv";
    MoveFileA(order.c_str(), (order + ".away").c_str());
    std::string log = RunSilent("C:\\logs\\companion.log", "-argv0 " + Config.package, 14);
    CheckLogHas(log, "Message 1013 (OK):\r\n             | " + Format(StringText(1013).c_str(), "ORDER.TXT"));
    CheckLogEnd(log, 14, "refused: the source folder is incomplete");
    MoveFileA((order + ".away").c_str(), order.c_str());
    MoveFileA(payload.c_str(), (payload + ".away").c_str());
    log = RunSilent("C:\\logs\\payload.log", "-argv0 " + Config.package, 14);
    CheckLogHas(log, "Message (OK):\r\n             | setup.tv is missing\r\n");
    CheckLogEnd(log, 14, "refused: the source folder is incomplete");
    Check(!FolderExists(DefaultFolder()), "the install folder was created");
}

// The old worker library stays locked: the usual 16.5 s wait, then No,
// which leaves the old libraries, the registrations and the switch alone.
void SilentLibrariesLocked() {
    PlantShellRegistrations();
    std::string folder = DefaultFolder();
    HANDLE held = PlantLockedLibraries(folder, "tvshlex1.dll");
    DWORD start = GetTickCount();
    std::string log = RunSilent("C:\\logs\\locked.log", "-argv0 " + Config.package, 15, 60000);
    DWORD took = GetTickCount() - start;
    ReleaseFile(held);
    Note("the silent run took %lu ms", took);
    Check(took >= 16500, "the run ended after %lu ms, before the usual wait of 16.5 s", took);
    CheckLogHas(log, "The shell-extension libraries are still in use after 16.5 s.");
    CheckLogHas(log, "Message 1039 (Yes/No):\r\n             | " + Logged(ChainText(1039)));
    CheckLogHas(log, "Answer: No (/S: not shown)");
    CheckLogEnd(log, 15, "refused: the shell-extension libraries stay in use");
    std::string bytes;
    ReadWholeFile(InstalledPath(folder, "TVSHLSTB.DLL"), bytes);
    CheckText(bytes, "old stub without a version", "the old stub library");
    CheckShellRegistrations(false);
    Check(!KeyExists(HKEY_CURRENT_USER, SWITCH_KEY), "HKCU\\%s was written", SWITCH_KEY);
}

// A folder in the way of a companion file: copying fails after changes.
void SilentCompanionCopyFails() {
    std::string folder = DefaultFolder();
    MakeFolders(InstalledPath(folder, "README.TXT"));
    std::string log = RunSilent("C:\\logs\\copy.log", "-argv0 " + Config.package, 20);
    CheckLogHas(log, "Message 1018 (OK):\r\n             | " +
                         Format(StringText(1018).c_str(), InstalledPath(folder, "README.TXT").c_str()));
    CheckLogEnd(log, 20, "failed: a companion file could not be copied");
    CheckNoHandOver(folder);
}

// A damaged entry: the log names it, with the engine's text.
void SilentPayloadDamaged() {
    std::string folder = DefaultFolder();
    std::string log = RunSilent("C:\\logs\\damaged.log", "-argv0 " + Config.package, 21);
    CheckLogHas(log, "Extracting TOVRIN32.EX_\r\n");
    CheckLogHas(log, "Message (OK):\r\n             | ZIP damaged: file " + InstalledPath(folder, "TOVRIN32.EX_") +
                         ": Bad CRC ");
    CheckLogHas(log, "(should be " + Config.expectCrc + ")\r\n");
    CheckLogEnd(log, 21, "failed: setup.tv could not be extracted");
    Check(!FileExists(InstalledPath(folder, "TOVRIN32.EX_")), "the damaged TOVRIN32.EX_ stays");
    CheckNoHalfWrittenPayload(folder);
    CheckNoHandOver(folder);
}

// TOVRIN32.EXE held open by another program: the move into place fails.
void SilentRenameFails() {
    std::string folder = DefaultFolder();
    MakeFolders(folder);
    WriteWholeFile(InstalledPath(folder, "TOVRIN32.EXE"), "old program, in use");
    HANDLE held = HoldFile(InstalledPath(folder, "TOVRIN32.EXE"));
    std::string log = RunSilent("C:\\logs\\rename.log", "-argv0 " + Config.package, 22);
    ReleaseFile(held);
    CheckLogHas(log, "Message 1018 (OK):\r\n             | " +
                         Format(StringText(1018).c_str(), InstalledPath(folder, "TOVRIN32.EXE").c_str()));
    CheckLogEnd(log, 22, "failed: TOVRIN32.EXE could not be moved into place");
    Check(!FileExists(InstalledPath(folder, "started.txt")), "a program was started");
}

// A payload whose TOVRIN32.EXE is no program: both command lines fail.
void SilentLaunchFails() {
    std::string folder = DefaultFolder();
    std::string log = RunSilent("C:\\logs\\launch.log", "-argv0 " + Config.package, 23);
    CheckLogHas(log, "Message (OK):\r\n             | Error running " + InstalledPath(folder, "TOVRIN32.EXE") + "\r\n");
    CheckLogEnd(log, 23, "failed: the installed TOVRIN32.EXE could not be started");
    CheckSameFile(InstalledPath(folder, "TOVRIN32.EXE"), InstalledPath(Config.productDir, "TOVRIN32.EXE"));
}

// A mistyped switch and a log that cannot be created: refused, nothing done.
void SilentBadCommandLine() {
    std::string log = RunSilent("C:\\logs\\usage.log", "/DIR=C:\\Elsewhere", 2, 20000);
    CheckLogHas(
        log, "Message 1055 (OK):\r\n             | " + Logged(Format(StringText(1055).c_str(), "/DIR=C:\\Elsewhere")));
    CheckLogEnd(log, 2, "the command line cannot be read");
    StartSetup("/S /LOG=C:\\no such folder\\setup.log -argv0 " + Config.package);
    WaitSilentExit(20000, 2);
    // A mistyped silent switch: refused without a window, not a dialog
    // waiting for nobody.
    for (const char* line : {"/S/D=C:\\Elsewhere", "/SILENT", "-S"}) {
        StartSetup(line);
        WaitSilentExit(20000, 2);
    }
    // A log that is one of the source folder's files is not written to.
    std::string payload;
    ReadWholeFile(Config.sourceDir + "setup.tv", payload);
    const uint64_t stamp = LastWriteTime(Config.sourceDir + "setup.tv");
    StartSetup("/S /LOG=" + Config.sourceDir + "setup.tv -argv0 " + Config.package);
    WaitSilentExit(20000, 2);
    std::string after;
    ReadWholeFile(Config.sourceDir + "setup.tv", after);
    Check(after == payload && LastWriteTime(Config.sourceDir + "setup.tv") == stamp, "setup.tv was written to");
    Check(!FolderExists(DefaultFolder()) && !FolderExists("C:\\Elsewhere"), "an install folder was created");
}

// A request to close the silent run's hidden window, as a task list or a
// shutdown sends it: the Cancel question is answered No and the install
// completes. The session's end is allowed without a question, as a dialog
// would allow it.
void SilentCloseRequest() {
    PlantShellRegistrations();
    MakeFolders("C:\\logs");
    std::string logPath = "C:\\logs\\close.log";
    StartSetup("/S /LOG=\"" + logPath + "\" -argv0 " + Config.package);
    HWND progress = nullptr;
    DWORD deadline = GetTickCount() + 60000;
    while (!progress && static_cast<int32_t>(GetTickCount() - deadline) < 0 &&
           WaitForSingleObject(Setup.process.hProcess, 0) != WAIT_OBJECT_0) {
        for (HWND w = FindWindowExA(nullptr, nullptr, SILENT_WINDOW_CLASS, nullptr); w;
             w = FindWindowExA(nullptr, w, SILENT_WINDOW_CLASS, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == Setup.process.dwProcessId) progress = w;
        }
        Sleep(1);
    }
    if (!progress) Abort("the silent run's hidden window never existed");
    Check(!IsWindowVisible(progress), "the silent run's window is visible");
    CheckText(WindowText(progress), CAPTION, "the silent run's window title");
    DWORD_PTR allowed = 0;
    Check(SendMessageTimeoutA(progress, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &allowed) && allowed,
          "the silent run refuses the end of the session");
    PostMessageA(progress, WM_CLOSE, 0, 0);
    Note("posted WM_CLOSE to the silent run's hidden window");
    WaitSilentExit(120000, 0);
    std::string log = ReadLog(logPath);
    CheckLogHas(log, "Message 1005 (Yes/No):\r\n             | " + Logged(StringText(1005)));
    CheckLogHas(log, "Answer: No (/S: not shown)");
    CheckLogEnd(log, 0, "installed and handed over to the installed program");
    CheckInstalled(DefaultFolder());
}

// ---- Updates over an older copy ----------------------------------------------------------------

// The files in the keep folder and in its subfolders, where the kept files are.
size_t KeptCount(const std::string& folder) {
    std::string keep = InstalledPath(folder, "~TVKEEP");
    size_t count = 0;
    for (const std::string& name : FolderNames(keep)) {
        std::vector<std::string> inside = FolderNames(InstalledPath(keep, name));
        count += FolderExists(InstalledPath(keep, name)) ? inside.size() : 1;
    }
    return count;
}

// Until the first payload file has replaced its older one: the keep folder
// then holds the journal, README.TXT, TVSHLSTB.DLL and that file.
void WaitForAKeptPayloadFile(const std::string& folder) {
    DWORD deadline = GetTickCount() + 60000;
    while (KeptCount(folder) < 4) {
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) Abort("nothing was kept within 60 s");
        Sleep(1);
    }
}

void UpdateFailed() {
    std::string folder = DefaultFolder();
    std::vector<FileState> older = PlantOlderCopy(folder);
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Press(dialog, IDOK);
    HWND box = WaitWindow(WindowKind::BOX, 120000, "the engine's message");
    Idle(100);
    Note("the engine's message: \"%s\"", BoxText(box).c_str());
    Answer(box, IDOK);
    ExpectNotInstalledEnd();
    CheckOlderCopy(folder, older);
}

void UpdateCancelled() {
    std::string folder = DefaultFolder();
    std::vector<FileState> older = PlantOlderCopy(folder);
    StartSetup();
    HWND dialog = ExpectFolderDialog(folder);
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    WaitForAKeptPayloadFile(folder);
    Press(progress, IDCANCEL);
    Note("pressed Cancel while \"%s\" was written", ItemText(progress, IDC_FILENAME).c_str());
    Answer(ExpectBox(StringText(MSG_CANCEL_QUESTION), CAPTION, progress, YES_NO), IDYES);
    ExpectNotInstalledEnd();
    CheckOlderCopy(folder, older);
}

void SilentUpdateFailed() {
    std::string folder = DefaultFolder();
    std::vector<FileState> older = PlantOlderCopy(folder);
    std::string log = RunSilent("C:\\logs\\update.log", "-argv0 " + Config.package, 21);
    CheckLogEnd(log, 21, "failed: setup.tv could not be extracted");
    for (const char* name : {"README.TXT", "TVSHLSTB.DLL"})
        CheckLogHas(log, "File restored: " + InstalledPath(folder, name) + "\r\n");
    CheckOlderCopy(folder, older);
}

// A silent update killed in the middle of the payload: the next run puts
// the older copy back before anything else (here it then stops, a
// companion file being missing from the source).
void SilentUpdateKilled() {
    std::string folder = DefaultFolder();
    std::vector<FileState> older = PlantOlderCopy(folder);
    MakeFolders("C:\\logs");
    StartSetup("/S /LOG=C:\\logs\\killed.log -argv0 " + Config.package);
    WaitForAKeptPayloadFile(folder);
    KillSetup();
    Note("killed setup.exe with %zu files in the keep folder", KeptCount(folder));
    Check(FolderExists(InstalledPath(folder, "~TVKEEP")), "the killed run left no keep folder");
    DeleteFileA((Config.sourceDir + "ORDER.TXT").c_str());
    std::string log = RunSilent("C:\\logs\\next.log", "-argv0 " + Config.package, 14);
    CheckLogHas(log, "Found the keep folder of a run that did not finish: " + InstalledPath(folder, "~TVKEEP"));
    CheckLogHas(log, "File restored: " + InstalledPath(folder, "README.TXT") + "\r\n");
    CheckOlderCopy(folder, older);
}

void UpdateSucceeds() {
    std::string folder = DefaultFolder();
    std::vector<FileState> older = PlantOlderCopy(folder);
    PlantShellRegistrations();
    StartSetup();
    InstallFrom(ExpectFolderDialog(folder));
    // The folder's names are checked too: no keep folder is left.
    InstallExpectation expect;
    expect.extra = {"OLDONLY.DAT"};
    CheckInstalled(folder, expect);
    std::vector<FileState> now = FolderState(folder);
    for (const FileState& f : older)
        if (f.name == "OLDONLY.DAT")
            Check(std::find(now.begin(), now.end(), f) != now.end(), "OLDONLY.DAT, not the update's, changed");
}

// ---- The keep folder: only setup's own, one run at a time, any number of files ---------------

// A keep folder and a journal that setup did not write, with a file of the
// user's that the journal would delete and a library it would put in place:
// nothing is acted on, and the log says what was found.
void PlantedJournal() {
    std::string folder = DefaultFolder();
    PlantOlderCopy(folder);
    WriteWholeFile(InstalledPath(folder, "user.dat"), "the user's own");
    std::string keep = InstalledPath(folder, "~TVKEEP");
    MakeFolders(keep);
    WriteWholeFile(InstalledPath(keep, "tvshlex1.dll"), "planted library, 26 bytes");
    WriteWholeFile(InstalledPath(keep, "~JOURNAL"), std::string("Cuser.dat\0Ktvshlex1.dll\0S0\0", 27));
    std::vector<FileState> older = FolderState(folder), keptBefore = FolderState(keep);
    std::string log = RunSilent("C:\\logs\\planted.log", "-argv0 " + Config.package, 18);
    CheckLogHas(log, "Message 1081 (OK):");
    CheckLogHas(log, keep);
    CheckLogEnd(log, 18, "refused: a keep folder that Setup cannot trust is in the install folder");
    CheckOlderCopy(folder, older);
    Check(FolderState(keep) == keptBefore, "the planted keep folder was changed");
}

// Run B into the folder that run A is installing into: refused with 19,
// and A ends with the whole new copy.
void TwoSilentRuns() {
    std::string folder = DefaultFolder();
    PlantOlderCopy(folder);
    PlantShellRegistrations();
    MakeFolders("C:\\logs");
    StartSetup("/S /LOG=C:\\logs\\first.log -argv0 " + Config.package);
    WaitForAKeptPayloadFile(folder);
    SetupRun first = Setup;
    std::string log = RunSilent("C:\\logs\\second.log", "-argv0 " + Config.package, 19);
    CheckLogHas(log, "Message 1082 (OK):");
    CheckLogEnd(log, 19, "refused: another Setup is installing into the folder");
    Check(log.find("File restored") == std::string::npos && log.find("File kept") == std::string::npos,
          "the second run changed something");
    Setup = first;
    WaitSilentExit(120000, 0);
    std::string firstLog = ReadLog("C:\\logs\\first.log");
    CheckLogEnd(firstLog, 0, "installed and handed over to the installed program");
    InstallExpectation expect;
    expect.extra = {"OLDONLY.DAT"};
    CheckInstalled(folder, expect);
}

// A product of 2,000 files and more, installed and then updated in place.
void ManyFiles() {
    std::string folder = DefaultFolder();
    for (const char* round : {"install", "update"}) {
        Note("the %s", round);
        // The stand-in started by the first round must be gone, or the
        // setup would wait for it.
        DWORD deadline = GetTickCount() + 30000;
        while (FindWindowA("TovrinWClass", nullptr)) {
            if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) Abort("the stand-in does not close");
            Idle(50);
        }
        PlantShellRegistrations();
        std::string log = RunSilent(Format("C:\\logs\\%s.log", round), "-argv0 " + Config.package, 0, 600000);
        CheckLogEnd(log, 0, "installed and handed over to the installed program");
        CheckInstalled(folder);
        Check(ProductNames().size() > 2000, "the product has only %zu files", ProductNames().size());
    }
}

// An update whose payload writes README.TXT and TVSHLSTB.DLL a second time
// (after the companion copy and the stub library): the later output wins.
void UpdateNamesWrittenTwice() {
    std::string folder = DefaultFolder();
    PlantOlderCopy(folder);
    PlantShellRegistrations();
    std::string log = RunSilent("C:\\logs\\twice.log", "-argv0 " + Config.package, 0);
    CheckLogEnd(log, 0, "installed and handed over to the installed program");
    CheckSameFile(InstalledPath(folder, "README.TXT"), InstalledPath(Config.productDir, "tovrin.hlp"));
    CheckSameFile(InstalledPath(folder, "TVSHLSTB.DLL"), InstalledPath(Config.productDir, "tvshlex1.dll"));
    Check(!FolderExists(InstalledPath(folder, "~TVKEEP")), "the keep folder was left");
}

// ---- The demo and the measurements -----------------------------------------------------

// The demo install: screenshots of every dialog passed. In "click" mode the
// driver takes the default path; in "watch" mode the user clicks. Ends with
// a line "INSTALLED <folder>" when the installed program was started.
void Demo() {
    bool click = Config.demoMode != "watch";
    if (Config.demoFromPackage)
        StartPackage(Config.package, Config.logFile.empty() ? "" : "/LOG=\"" + Config.logFile + "\"");
    else
        StartSetup();
    std::vector<HWND> seen;
    HWND dialog = nullptr;
    std::string folder;
    DWORD lastChange = GetTickCount();
    while (Setup.running) {
        Pump();
        if (WaitForSingleObject(Setup.process.hProcess, 0) == WAIT_OBJECT_0) {
            WaitSetupExit(0, false);
            break;
        }
        for (const SetupWindow& w : SetupWindows()) {
            std::string typed;  // what the user has typed so far
            if (w.kind == WindowKind::FOLDER && ItemEnabled(w.window, IDC_FOLDER_EDIT) &&
                TryItemText(w.window, IDC_FOLDER_EDIT, typed)) {
                folder = typed;
            }
            if (std::find(seen.begin(), seen.end(), w.window) != seen.end()) continue;
            seen.push_back(w.window);
            lastChange = GetTickCount();
            const char* name = w.kind == WindowKind::FOLDER     ? "install-folder-dialog"
                               : w.kind == WindowKind::PROGRESS ? "progress-dialog"
                               : w.kind == WindowKind::BOX      ? "message-box"
                                                                : "window";
            // The progress dialog is on the screen for a moment only.
            if (w.kind == WindowKind::PROGRESS) {
                ShotWhilePainted(w.window, name);
            } else {
                Idle(400);  // painted
                Shot(w.window, name);
            }
            std::string text;
            if (w.kind == WindowKind::BOX && TryItemText(w.window, 0xFFFF, text))
                Note("message box: \"%s\"", text.c_str());
            if (w.kind == WindowKind::FOLDER) {
                dialog = w.window;
                TryItemText(dialog, IDC_FOLDER_EDIT, folder);
                Note("the folder dialog suggests %s", folder.c_str());
                if (click) {
                    Note("pressing OK");
                    Press(dialog, IDOK);
                }
            }
        }
        if (click && GetTickCount() - lastChange > 120000) Abort("the demo install is stuck");
        Sleep(1);
    }
    // The installed program's window.
    DWORD deadline = GetTickCount() + 20000;
    while (static_cast<int32_t>(GetTickCount() - deadline) < 0) {
        if (HWND product = FindWindowA("TovrinWClass", nullptr)) {
            Idle(600);
            Shot(product, "installed-tovrin");
            break;
        }
        Idle(50);
    }
    // The folder as the setup normalises it: without a trailing backslash.
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    if (!folder.empty() && FileExists(InstalledPath(folder, "started.txt"))) {
        Note("INSTALLED %s", folder.c_str());
    } else {
        Fail("the demo product was not installed");
    }
}

// Times for bench/README.md: start to the folder dialog, OK to the program's end
// (copy, extraction, hand-over), each install into a fresh folder.
void Measure() {
    const int RUNS = 5;
    for (int run = 1; run <= RUNS; ++run) {
        DWORD start = GetTickCount();
        StartSetup();
        HWND dialog = WaitFolderDialog(60000);
        DWORD shown = GetTickCount();
        std::string folder = Format("C:\\Bench%d", run);
        SetItemText(dialog, IDC_FOLDER_EDIT, folder);
        DWORD pressed = GetTickCount();
        Press(dialog, IDOK);
        WaitSetupExit(300000);
        DWORD ended = GetTickCount();
        Note("MEASURE run %d: start to folder dialog %lu ms, OK to end of setup.exe %lu ms", run, shown - start,
             ended - pressed);
        CheckHandOver(folder);
        // The stand-in's window must be gone before the next run, or the
        // setup would wait for it.
        DWORD deadline = GetTickCount() + 30000;
        while (FindWindowA("TovrinWClass", nullptr)) {
            if (static_cast<int32_t>(GetTickCount() - deadline) >= 0) Abort("the stand-in does not close");
            Idle(50);
        }
    }
}

// Every entry streamed (sizes and CRC only in the descriptors behind the
// data): each is decoded to its stream's end, checked against its
// descriptor, and the install completes.
void PayloadStreamed() {
    PlantShellRegistrations();
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    InstallFrom(dialog);
    CheckInstalled(DefaultFolder());
}

// The two numbers and the name the damaging fixture printed ("N NAME").
void ExpectedDamage(unsigned long* count, std::string* name) {
    char entry[MAX_PATH] = "";
    *count = 0;
    if (sscanf(Config.expectCrc.c_str(), "%lu %259s", count, entry) != 2)
        Abort("the fixture's note \"%s\" is not \"COUNT NAME\"", Config.expectCrc.c_str());
    *name = entry;
}

// A stored entry whose sizes are left to a descriptor that is not there:
// its end is where a descriptor states the CRC and size of the bytes in
// front of it, and none does. Refused by name, never installed as 0 bytes.
void PayloadStreamedStored() {
    std::string name = Config.expectCrc;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    ExpectEngineFailure(Format(StringText(MSG_NO_DESCRIPTOR).c_str(), InstalledPath(DefaultFolder(), name).c_str()));
    Check(!FileExists(InstalledPath(DefaultFolder(), name)), "%s was installed", name.c_str());
}

// One flipped bit in an entry's signature: the rescan passes over that
// entry without a word, and the end record's count tells that one is
// missing: damage, not a success without it.
void PayloadFlippedSignature() {
    unsigned long count = 0;
    std::string first;
    ExpectedDamage(&count, &first);
    ExpectEngineFailure(Format(StringText(MSG_ENTRIES_MISSING).c_str(), count - 1, count));
}

// 10 MiB of junk between two entries: scanned through quickly and passed
// over without a message, as bytes between records are; every entry is
// there, so the install completes.
void PayloadJunkInTheMiddle() {
    DWORD start = GetTickCount();
    PayloadStreamed();
    Note("from the start to the end of setup.exe: %lu ms", GetTickCount() - start);
}

// Cancel while the engine scans a long stub in front of the first record:
// the confirmation comes at once, and after Yes the job ends at once, with
// nothing of the payload written.
void CancelDuringRescan() {
    StartSetup();
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    Press(dialog, IDOK);
    HWND progress = WaitWindow(WindowKind::PROGRESS, 60000, "the progress dialog");
    HWND meter = GetDlgItem(progress, IDC_METER);
    uint64_t companions = 0;
    for (const char* name : COMPANION_NAMES) {
        std::string bytes;
        ReadWholeFile(Config.sourceDir + name, bytes);
        companions += bytes.size();
    }
    // A few MiB into the payload: the engine is scanning the stub.
    const DWORD_PTR mark = DWORD_PTR((companions >> 10) / 10 + 400);
    DWORD deadline = GetTickCount() + 60000;
    DWORD_PTR position = 0;
    for (;;) {
        SendMessageTimeoutA(meter, WM_USER + 3, 0, 0, SMTO_ABORTIFHUNG, 5000, &position);
        if (position >= mark) break;
        if (static_cast<int32_t>(GetTickCount() - deadline) >= 0 || !IsWindowVisible(progress))
            Abort("the meter never passed %lu (it stands at %lu)", static_cast<unsigned long>(mark),
                  static_cast<unsigned long>(position));
        Sleep(2);
    }
    Check(ItemText(progress, IDC_FILENAME).empty() || IsCompanionName(ItemText(progress, IDC_FILENAME)),
          "a payload file (%s) was named before the stub was scanned", ItemText(progress, IDC_FILENAME).c_str());
    DWORD pressed = GetTickCount();
    Press(progress, IDCANCEL);
    Note("pressed Cancel with the meter at %lu", static_cast<unsigned long>(position));
    HWND box = ExpectBox(StringText(MSG_CANCEL_QUESTION), CAPTION, progress, YES_NO, 1000);
    DWORD answered = GetTickCount() - pressed;
    Note("the confirmation came %lu ms after Cancel", answered);
    Check(answered < 1000, "the confirmation took %lu ms", answered);
    DWORD_PTR at = 0;
    SendMessageTimeoutA(meter, WM_USER + 3, 0, 0, SMTO_ABORTIFHUNG, 5000, &at);
    DWORD_PTR range = 0;
    SendMessageTimeoutA(meter, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, 5000, &range);
    Check(at < range, "the meter is at its end (%lu of %lu): the scan was over before Cancel",
          static_cast<unsigned long>(at), static_cast<unsigned long>(range));
    Answer(box, IDYES);
    // Between the job's end and message 1006 the run is undone; the install
    // log's times show when the job itself ended.
    Answer(ExpectBox(StringText(MSG_NOT_INSTALLED), CAPTION, nullptr, OK_ONLY, 10000), IDOK);
    WaitSetupExit(20000);
    if (Config.logFile.empty()) Abort("the run has no install log (TV_E2E_LOG)");
    std::string log;
    ReadWholeFile(Config.logFile, log);
    auto msOfDay = [&](const char* line) {
        size_t at = log.find(line);
        unsigned h = 0, m = 0, sec = 0, ms = 0;
        if (at == std::string::npos) Abort("the log lacks \"%s\"", line);
        at = log.rfind('\n', at) + 1;  // npos + 1: the first line
        if (sscanf(log.c_str() + at, "%u:%u:%u.%u", &h, &m, &sec, &ms) != 4) Abort("no time before \"%s\"", line);
        return ((h * 60 + m) * 60 + sec) * 1000 + ms;
    };
    unsigned ended = msOfDay("setup.tv not extracted") - msOfDay("Answer: Yes");
    Note("the job ended %u ms after Yes", ended);
    Check(ended < 1000, "the job ended %u ms after Yes", ended);
    std::string folder = DefaultFolder();
    for (const std::string& name : ProductNames()) {
        std::string stored = _stricmp(name.c_str(), "TOVRIN32.EXE") == 0 ? "TOVRIN32.EX_" : name;
        Check(!FileExists(InstalledPath(folder, stored)), "%s was written although the stub was still scanned",
              stored.c_str());
    }
    CheckNoHandOver(folder);
}

}  // namespace

// ---- The one-file package -------------------------------------------------------------

const char DOWNLOADED[] = "C:\\Downloads\\tovrin80.exe";

// The package of the source folder, where a downloading user has put it.
void DownloadPackage() {
    MakeFolders("C:\\Downloads");
    if (!CopyFileA((Config.sourceDir + "tovrin80.exe").c_str(), DOWNLOADED, FALSE))
        Abort("cannot copy the package to %s", DOWNLOADED);
}

void CheckNoPackageFolderLeft() {
    for (const std::string& folder : PackageFoldersLeft()) Fail("the package left %s behind", folder.c_str());
}

InstallExpectation FromPackage() {
    InstallExpectation expect;
    expect.fromPackage = true;
    return expect;
}

// Double-clicked in the downloads folder: the folder dialog of the setup it
// unpacked, the install, the package path handed over, nothing left in the
// temporary folder, and the setup's exit code (0 without /S) as its own.
void PackageInstall() {
    PlantShellRegistrations();
    DownloadPackage();
    StartPackage(DOWNLOADED, "");
    HWND dialog = ExpectFolderDialog(DefaultFolder());
    InstallFrom(dialog);
    CheckInstalled(DefaultFolder(), FromPackage());
    CheckNoPackageFolderLeft();
}

// /S /LOG= /D= given to the package reach the setup, with -argv0 and the
// package's path between them.
void PackageSilent() {
    PlantShellRegistrations();
    DownloadPackage();
    MakeFolders("C:\\logs");
    MakeFolders("C:\\Package Target");
    const std::string folder = "C:\\Package Target\\Tovrin 8";
    StartPackage(DOWNLOADED, "/S /LOG=C:\\logs\\package.log /D=" + folder);
    WaitSilentExit(120000, 0);
    CheckInstalled(folder, FromPackage());
    Check(!FolderExists(DefaultFolder()), "the suggested folder was created too");
    std::string log = ReadLog("C:\\logs\\package.log");
    CheckLogHas(log, std::string("Command line: /S /LOG=C:\\logs\\package.log -argv0 ") + DOWNLOADED + " /D=" +
                         folder + "\r\n");
    CheckLogHas(log, "\\TovrinSetup-");
    CheckLogEnd(log, 0, "installed and handed over to the installed program");
    CheckNoPackageFolderLeft();
}

// The setup's exit code is the package's: a folder the setup refuses (13).
void PackageExitCode() {
    DownloadPackage();
    StartPackage(DOWNLOADED, "/S /D=Apps\\Tovrin");
    WaitSilentExit(60000, 13);
    CheckNoPackageFolderLeft();
    CheckNoHandOver(DefaultFolder());
}

// A damaged package: a box naming it (none under /S), its own exit code,
// no setup started, nothing left.
void PackageDamaged() {
    DownloadPackage();
    StartPackage(DOWNLOADED, "/S /LOG=C:\\logs\\damaged.log");
    WaitSilentExit(60000, 40);
    Check(!FileExists("C:\\logs\\damaged.log"), "a setup was started from a damaged package");
    CheckNoPackageFolderLeft();
    StartPackage(DOWNLOADED, "");
    Setup.expectedExit = 40;
    HWND box = WaitWindow(WindowKind::BOX, 30000, "the damaged package's box");
    std::string text = BoxText(box);
    Check(text.rfind(Format("The package %s is damaged or incomplete", DOWNLOADED), 0) == 0,
          "the box says \"%s\"", Visible(text).c_str());
    CheckText(WindowText(box), CAPTION, "the box's title");
    Answer(box, IDOK);
    WaitSetupExit(30000);
    CheckNoPackageFolderLeft();
    CheckNoHandOver(DefaultFolder());
}

// Libraries planted beside the package under the names of the system
// libraries a program commonly loads: none of them is loaded.
void PackagePlantedLibraries() {
    PlantShellRegistrations();
    DownloadPackage();
    const char* const NAMES[] = {"version.dll", "dwmapi.dll",  "uxtheme.dll",  "cryptbase.dll", "userenv.dll",
                                 "winmm.dll",   "msimg32.dll", "comctl32.dll", "shell32.dll",   "profapi.dll",
                                 "propsys.dll", "wtsapi32.dll", "secur32.dll", "rsaenh.dll",    "cryptsp.dll"};
    std::string planted;
    if (!ReadWholeFile(Config.sourceDir + "planted.dll", planted)) Abort("no planted.dll in the source folder");
    for (const char* name : NAMES) WriteWholeFile(std::string("C:\\Downloads\\") + name, planted);
    // The planted library does leave its mark when it is loaded.
    HMODULE probe = LoadLibraryA("C:\\Downloads\\dwmapi.dll");
    Check(probe != nullptr && FileExists("C:\\Downloads\\dwmapi.dll.loaded"), "the planted library leaves no mark");
    if (probe) FreeLibrary(probe);
    DeleteFileA("C:\\Downloads\\dwmapi.dll.loaded");
    StartPackage(DOWNLOADED, "/S");
    WaitSilentExit(120000, 0);
    CheckInstalled(DefaultFolder(), FromPackage());
    for (const char* name : NAMES) {
        std::string marker = std::string("C:\\Downloads\\") + name + ".loaded", by;
        if (ReadWholeFile(marker, by)) Fail("the planted %s was loaded by %s", name, by.c_str());
    }
    CheckNoPackageFolderLeft();
}

// A package signed by tvpack (with the setup.exe inside signed first) installs.
void PackageSigned() {
    PlantShellRegistrations();
    DownloadPackage();
    StartPackage(DOWNLOADED, "/S");
    WaitSilentExit(120000, 0);
    CheckInstalled(DefaultFolder(), FromPackage());
    CheckNoPackageFolderLeft();
}

// Ended from outside while its setup shows the folder dialog: the folder is
// left; the next run of the package removes it and installs.
void PackageKilled() {
    PlantShellRegistrations();
    DownloadPackage();
    StartPackage(DOWNLOADED, "");
    ExpectFolderDialog(DefaultFolder());
    KillPackageAndSetup();
    const std::vector<std::string> left = PackageFoldersLeft();
    Check(left.size() == 1, "the killed package left %zu folders", left.size());
    for (const std::string& folder : left) Note("left by the killed package: %s", folder.c_str());
    StartPackage(DOWNLOADED, "/S");
    WaitSilentExit(120000, 0);
    CheckInstalled(DefaultFolder(), FromPackage());
    CheckNoPackageFolderLeft();
}

// "/D=folder with blanks" quoted whole, as launchers and Wine pass a word
// with blanks: the package hands it on as given and the setup takes it.
void PackageQuotedFolder() {
    PlantShellRegistrations();
    DownloadPackage();
    MakeFolders("C:\\logs");
    MakeFolders("C:\\Apps");
    const std::string folder = "C:\\Apps\\Tovrin Silent";
    StartPackage(DOWNLOADED, "/S /LOG=C:\\logs\\quoted.log \"/D=" + folder + "\"");
    WaitSilentExit(120000, 0);
    CheckInstalled(folder, FromPackage());
    std::string log = ReadLog("C:\\logs\\quoted.log");
    CheckLogHas(log, std::string("Command line: /S /LOG=C:\\logs\\quoted.log -argv0 ") + DOWNLOADED + " \"/D=" +
                         folder + "\"\r\n");
    CheckNoPackageFolderLeft();
}

// A user's own -argv0 is dropped: the setup gets the package's path once,
// and hands that on to the installed program.
void PackageUserArgv0() {
    PlantShellRegistrations();
    DownloadPackage();
    MakeFolders("C:\\logs");
    StartPackage(DOWNLOADED, "/S /LOG=C:\\logs\\argv0.log -argv0 C:\\Elsewhere\\other.exe");
    WaitSilentExit(120000, 0);
    CheckInstalled(DefaultFolder(), FromPackage());
    std::string log = ReadLog("C:\\logs\\argv0.log");
    CheckLogHas(log, std::string("Command line: /S /LOG=C:\\logs\\argv0.log -argv0 ") + DOWNLOADED + "\r\n");
    Check(log.find("Elsewhere") == std::string::npos, "the user's -argv0 reached the setup");
    CheckNoPackageFolderLeft();
}

void PrivateFolder();  // e2e/security.cpp

const Scenario SCENARIOS[] = {
    {"smoke", "demo", "-", Smoke, "the folder dialog with the suggested folder; Cancel ends with message 1006"},
    {"install_new", "demo", "-", InstallNew, "a whole install into a new folder and the hand-over"},
    {"cancel_during_copy", "bigcompanions", "-", CancelDuringCopy, "Cancel while the companion files are copied"},
    {"cancel_during_extraction", "bigpayload", "-", CancelDuringExtraction, "Cancel while the payload is extracted"},
    {"cancel_answered_no", "bigpayload", "-", CancelAnsweredNo,
     "Cancel during the extraction, No: the install goes on"},
    {"companion_missing", "demo", "-", CompanionMissing, "a companion file is missing: message 1013"},
    {"companion_misstamped", "demo", "-", CompanionMisstamped, "a companion file 100 ns off: message 1023, then fixed"},
    {"payload_missing", "demo", "-", PayloadMissing, "setup.tv is missing"},
    {"folder_invalid", "demo", "-", FolderInvalid, "an empty, an invalid and an uncreatable folder"},
    {"folder_same_as_source", "demo", "-", FolderSameAsSource, "the source folder as the install folder: 1016"},
    {"sixteen_bit_keep", "demo", "-", SixteenBitKeep, "a 16-bit copy in the folder, kept (No to 1049, No to 1051)"},
    {"sixteen_bit_delete", "demo", "-", SixteenBitDelete, "a 16-bit copy in the folder, deleted (Yes, Yes)"},
    {"product_running_retry", "demo", "-", ProductRunningRetry, "a running product window, closed after Retry"},
    {"product_running_cancel", "demo", "-", ProductRunningCancel, "a running product window, Cancel"},
    {"stub_locked_released", "demo", "-", StubLockedReleased, "a locked shell-extension library released after 3.5 s"},
    {"stub_locked_refuse", "demo", "-", StubLockedRefuse, "a shell-extension library never released, No to 1039"},
    {"stub_locked_turn_off", "demo", "-", StubLockedTurnOff, "a shell-extension library never released, Yes to 1039"},
    {"stub_same_version", "demo", "-", StubSameVersion, "the same stub version already installed is left alone"},
    {"fmx_released", "demo", "-", FileManagerReleased, "an old File Manager extension released on message 1543"},
    {"fmx_held", "demo", "-", FileManagerHeld, "an old File Manager extension still held: message 1044"},
    {"payload_wrong_password", "wrongpassword", "-", PayloadWrongPassword, "a payload under another password"},
    {"payload_truncated", "truncated", "-", PayloadTruncated, "a payload cut off inside an entry: 1073"},
    {"payload_bad_header", "badheader", "-", PayloadBadHeader, "a payload ending in bytes that are no record: 1034"},
    {"payload_bad_method", "badmethod", "-", PayloadBadMethod, "an entry with compression method 6, refused by name"},
    {"payload_bad_crc", "badcrc", "-", PayloadBadCrc, "an entry with a damaged byte: 1033"},
    {"payload_locked", "demo", "-", PayloadLocked, "setup.tv held open by another program: 1031"},
    {"payload_output_blocked", "demo", "-", PayloadOutputBlocked, "a folder in the way of an entry: 1030"},
    {"payload_disk_full", "bigpayload", "smalldrive", PayloadDiskFull, "an install onto a full drive: 1036"},
    {"zip_association", "demo", "-", ZipAssociation, "a folder suggested from a short-form .zip association"},
    {"demo", "demo", "demo", Demo, "the demo install, with a screenshot of each dialog"},
    {"measure_demo", "demo", "measure", Measure, "install times of the demo product"},
    {"measure_32mib", "bigpayload", "measure", Measure, "install times of a 32 MiB product"},
    {"folder_source_accented", "demo", "-", FolderSameAsSourceAccented,
     "the source folder with accented letters, typed in lower case, short and through ..: 1016"},
    {"folder_source_mapped", "demo", "mapdrive", FolderSameAsSourceMapped,
     "the source folder through a second drive letter: 1016"},
    {"meter_paints", "bigpayload", "-", MeterPaintsOnTheScreen,
     "the meter's bar on the screen in its two colours while the payload is extracted"},
    {"payload_streamed_stored", "streamedstored", "-", PayloadStreamedStored,
     "a stored entry of unknown size without its descriptor, refused by name"},
    {"payload_flipped_signature", "flipsignature", "-", PayloadFlippedSignature,
     "one bit flipped in an entry's signature: an entry missing, damage"},
    {"payload_junk_middle", "junkmiddle", "-", PayloadJunkInTheMiddle,
     "10 MiB of junk between two entries: passed over, installed"},
    {"payload_streamed", "streamall", "-", PayloadStreamed,
     "every entry streamed: read to its stream's end, installed"},
    {"cancel_during_rescan", "junkprefix", "-", CancelDuringRescan,
     "Cancel while a long stub is scanned, answered at once"},
    {"install_signed", "signed", "-", InstallNew, "a whole install from a setup.exe that tvpack signed"},
    {"plain_command_line", "demo", "-", PlainCommandLine, "-argv0 alone, no switch and no log: an interactive install"},
    {"dir_switch_interactive", "demo", "-", DirSwitchInteractive, "/D= without /S: the dialog suggests that folder"},
    {"package_install", "package", "-", PackageInstall,
     "the package from a downloads folder, interactively: installed, the package path handed over"},
    {"package_silent", "package", "-", PackageSilent, "the package with /S /LOG= /D=: the switches reach the setup"},
    {"package_exit_code", "package", "-", PackageExitCode, "the setup's exit code is the package's"},
    {"package_damaged", "packagedamaged", "-", PackageDamaged, "a damaged package: refused, nothing started"},
    {"package_planted_libraries", "package", "-", PackagePlantedLibraries,
     "libraries planted beside the package are not loaded"},
    {"package_signed", "packagesigned", "-", PackageSigned, "a signed package installs"},
    {"package_without_random", "package", "-", PackageSilent,
     "the package without the system's random generator (run-suite disables it): installed all the same"},
    {"package_killed", "package", "-", PackageKilled,
     "the package killed during the setup: its folder is removed by the next run"},
    {"package_quoted_folder", "package", "-", PackageQuotedFolder,
     "\"/D=folder with blanks\" quoted whole reaches the setup and is taken"},
    {"package_user_argv0", "package", "-", PackageUserArgv0, "a user's -argv0 is dropped: one package path"},
    {"silent_install_default", "demo", "-", SilentInstallDefault,
     "/S: a whole install into the suggested folder, and its log"},
    {"silent_install_folder_blanks", "demo", "-", SilentInstallFolderWithBlanks,
     "/S /D= a folder with blanks, /LOG= in quotes"},
    {"silent_windows_version", "demo", "-", SilentWindowsVersion, "/S on Windows NT 3.51: exit code 10"},
    {"silent_product_running", "demo", "-", SilentProductRunning, "/S with Tovrin running: Cancel, exit code 11"},
    {"silent_fmx_held", "demo", "-", SilentFileManagerHeld, "/S with the File Manager extension held: exit code 12"},
    {"silent_folder_refused", "demo", "-", SilentFolderRefused, "/S with folders the dialog refuses: exit code 13"},
    {"silent_source_incomplete", "demo", "-", SilentSourceIncomplete,
     "/S without a companion file, without setup.tv: 14"},
    {"silent_libraries_locked", "demo", "-", SilentLibrariesLocked,
     "/S with a locked library: 16.5 s, No, exit code 15"},
    {"silent_companion_copy_fails", "demo", "-", SilentCompanionCopyFails,
     "/S, a companion file cannot be written: 20"},
    {"silent_payload_damaged", "badcrc", "-", SilentPayloadDamaged,
     "/S with a damaged entry: exit code 21, named in the log"},
    {"silent_rename_fails", "demo", "-", SilentRenameFails, "/S, TOVRIN32.EXE held open: exit code 22"},
    {"silent_launch_fails", "badexe", "-", SilentLaunchFails, "/S, TOVRIN32.EXE is no program: exit code 23"},
    {"silent_bad_command_line", "demo", "-", SilentBadCommandLine, "/S with a mistyped switch, an impossible log: 2"},
    {"silent_close_request", "bigpayload", "-", SilentCloseRequest,
     "/S, WM_CLOSE to the hidden window: No, installed"},
    {"update_failed", "badcrc", "-", UpdateFailed, "an update with a damaged entry: the older copy as it was"},
    {"update_cancelled", "bigpayload", "-", UpdateCancelled, "an update cancelled: the older copy as it was"},
    {"update_succeeds", "demo", "-", UpdateSucceeds, "an update over an older copy: installed, no keep folder left"},
    {"silent_update_failed", "badcrc", "-", SilentUpdateFailed, "/S, an update with a damaged entry: 21, the older copy"},
    {"silent_update_killed", "bigpayload", "-", SilentUpdateKilled,
     "/S, an update killed halfway: the next run puts the older copy back"},
    {"planted_journal", "demo", "-", PlantedJournal,
     "/S over a keep folder and journal setup did not write: 18, nothing acted on"},
    {"two_silent_runs", "bigpayload", "-", TwoSilentRuns,
     "/S into a folder another /S run is installing into: 19, the first run whole"},
    {"many_files", "many", "-", ManyFiles, "/S, 2,000 files and more: installed, then updated"},
    {"update_names_twice", "twice", "-", UpdateNamesWrittenTwice,
     "/S, an update whose payload writes a companion's and the stub's name again: installed"},
    {"private_folder", "demo", "-", PrivateFolder,
     "a private folder made and checked, then widened, opened and given away"},
};
const size_t SCENARIO_COUNT = sizeof SCENARIOS / sizeof SCENARIOS[0];
