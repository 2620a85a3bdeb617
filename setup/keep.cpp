// The keep folder of an update: see setup/keep.h.
#include "setup/keep.h"

#include <cstring>

#include "platform/text.h"
#include "res/message_ids.h"
#include "setup/session.h"
#include "setup/handover.h"
#include "ui/messages.h"

static const char KEEP_DIR[] = "~TVKEEP";
static const char JOURNAL[] = "~TVKEEP\\~JOURNAL";

// What one journal record says; written before the change it announces.
enum : char {
    KEPT = 'K',         // a file moved into the keep folder under its own name
    CREATED = 'C',      // a file the run writes where there was none
    FOLDER = 'D',       // the run created the install folder
    SWITCH = 'S',       // the shell-extension switch's old value; empty: none
    DONE = 'X',         // the update is complete: what is kept may go
};

struct KeepRecord {
    char kind;
    char name[263];  // a file name in the install folder, or the switch's value
};

// Far more files than the product has; a payload beyond it fails, undone.
constexpr int KEEP_RECORDS = 512;
// FormatText's bound; a path longer than the system takes fails its call.
constexpr int PATH_SIZE = SYS_FORMAT_LIMIT;

static struct {
    char folder[PATH_SIZE];  // the install folder with its separator; empty: nothing is kept
    bool made;               // the keep folder exists
    bool fresh;              // the run created the install folder: nothing in it is older
    FileHandle journal;      // open from the first record to the end of the update
    int count;
    KeepRecord records[KEEP_RECORDS];
} Keeper;

static void CloseJournal() {
    if (Keeper.made && Keeper.journal != FILE_ERROR) SysClose(Keeper.journal);
    Keeper.journal = FILE_ERROR;
}

// The end of an undo or a commit: the records are done with. The folder
// stays chosen.
static void ForgetRecords() {
    CloseJournal();
    Keeper.made = false;
    Keeper.fresh = false;
    Keeper.count = 0;
}

void ResetKeeper() {
    ForgetRecords();
    Keeper.folder[0] = 0;
}

// `name` in the install folder, or in the keep folder.
static char* PathOf(char* out, const char* name, bool kept = false) {
    FormatText(out, kept ? "%s~TVKEEP\\%s" : "%s%s", Keeper.folder, name);
    return out;
}

static bool Exists(const char* path) {
    FindData found;
    return SysFindFirst(path, &found);
}

// Appends one record, making the keep folder and the journal at the
// first. Each record is written at its own place: one cut short by a
// failed write is overwritten by the next.
static int Note(char kind, const char* name) {
    char path[PATH_SIZE];
    if (!Keeper.folder[0]) return 1;  // not an install: nothing to keep
    if (!Keeper.made) {
        if (!SysCreateDir(PathOf(path, KEEP_DIR))) return 0;
        Keeper.made = true;
        Keeper.journal = SysCreate(PathOf(path, JOURNAL));
    }
    if (Keeper.journal == FILE_ERROR || Keeper.count == KEEP_RECORDS) return 0;
    KeepRecord& record = Keeper.records[Keeper.count];
    record.kind = kind;
    CopyText(record.name, sizeof record.name, name);
    if (SysSeek(Keeper.journal, int32_t(Keeper.count * sizeof record), FILE_BEGIN) < 0 ||
        SysWrite(Keeper.journal, &record, sizeof record) != int32_t(sizeof record))
        return 0;
    ++Keeper.count;
    return 1;
}

int KeepBefore(const char* path) {
    size_t length = TextLength(Keeper.folder);
    if (!length) return 1;  // not an install: nothing to keep
    if (TextLength(path) <= length) return 0;
    const char* name = path + length;  // every path is the folder's, then a name
    // In a folder the run created there is nothing to keep: each file in it
    // is the run's own. That saves a find-first per file, which under Wine
    // is a directory search through its server.
    if (Keeper.fresh) return Note(CREATED, name);
    FindData found;
    if (!SysFindFirst(path, &found)) return Note(CREATED, name);
    // A folder in the way is no file of an older copy; a read-only file
    // could be kept but not deleted afterwards: both fail as before.
    char kept[PATH_SIZE];
    if (found.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY) || !Note(KEPT, name) ||
        !SysMoveFile(path, PathOf(kept, name, true)))
        return 0;
    Trace("File kept: %s", path);
    return 1;
}

int KeepCreatedFolder() {
    Keeper.fresh = Keeper.folder[0] != 0;
    return Note(FOLDER, "");
}

int KeepSwitchValue(const char* oldValue) { return Note(SWITCH, oldValue); }

// The journal, then the keep folder itself, which must then be empty.
static bool RemoveKeepFolder() {
    char path[PATH_SIZE];
    CloseJournal();
    SysDeleteFile(PathOf(path, JOURNAL));
    return SysRemoveDir(PathOf(path, KEEP_DIR));
}

static int ReportKeepFolder(const char* left) {
    ShowMessage(0, MSG_KEEP_FOLDER_LEFT, MB_ICONERROR, Keeper.folder, left);
    ForgetRecords();
    return 0;
}

int UndoChanges() {
    if (!Keeper.made) {
        ForgetRecords();
        return 1;
    }
    SysSetCurrentDir(SetupSession.sourceDir);  // the install folder may have to go
    char left[SYS_FORMAT_LIMIT / 2 + SYS_FORMAT_LIMIT] = "";
    char path[PATH_SIZE], kept[PATH_SIZE];
    bool createdFolder = false;
    for (int i = Keeper.count; i-- > 0;) {
        const KeepRecord& r = Keeper.records[i];
        PathOf(path, r.name);
        createdFolder |= r.kind == FOLDER;
        // A kept file gone from the keep folder was never moved there, or is back.
        if (r.kind == KEPT && Exists(PathOf(kept, r.name, true))) {
            SysDeleteFile(path);  // the run's file under that name, if any
            if (SysMoveFile(kept, path)) {
                Trace("File restored: %s", path);
                continue;
            }
        } else if (r.kind == CREATED) {
            SysDeleteFile(path);
            if (!Exists(path)) continue;
        } else {
            if (r.kind == SWITCH) SetShellSwitch(r.name);
            continue;
        }
        // The list stays short enough for the message's own bound.
        size_t at = TextLength(left);
        if (at < SYS_FORMAT_LIMIT / 2) FormatText(left + at, "\t%s\n", r.name);
    }
    // Nothing kept is deleted: with anything left the journal stays for the next run.
    if (left[0] || !RemoveKeepFolder()) return ReportKeepFolder(left);
    if (createdFolder) SysRemoveDir(SetupSession.installDir);  // when empty
    ForgetRecords();
    return 1;
}

int CommitChanges() {
    if (!Keeper.made) {
        ForgetRecords();
        return 1;
    }
    // Without the mark the next run would put the old copy back: then
    // nothing may be deleted here.
    bool done = Note(DONE, "");
    char kept[PATH_SIZE];
    for (int i = 0; done && i < Keeper.count; ++i) {
        const KeepRecord& r = Keeper.records[i];
        if (r.kind == KEPT && Exists(PathOf(kept, r.name, true)) && !SysDeleteFile(kept)) done = false;
    }
    done = done && RemoveKeepFolder();
    Trace(done ? "Keep folder deleted: %s%s" : "Keep folder stays until the next run: %s%s", Keeper.folder,
          KEEP_DIR);
    ForgetRecords();
    return done;
}

// A name of a file directly in a folder: no separator, no drive, and more
// than dots and blanks (which the system reads as the folder or its parent).
static bool IsPlainName(const char* name) {
    bool something = false;
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') return false;
        something |= *p != '.' && *p != ' ';
    }
    return something;
}

int StartKeeping(const char* folderSlash) {
    ResetKeeper();
    CopyText(Keeper.folder, sizeof Keeper.folder, folderSlash);
    char path[PATH_SIZE];
    if (!Exists(PathOf(path, KEEP_DIR))) return 1;
    Keeper.made = true;
    Trace("Found the keep folder of a run that did not finish: %s", path);
    // A record cut short by the end of the run is not one.
    FileHandle file = Keeper.journal = SysOpen(PathOf(path, JOURNAL), OF_READWRITE);
    bool plain = true;
    while (file != FILE_ERROR && Keeper.count < KEEP_RECORDS &&
           SysRead(file, &Keeper.records[Keeper.count], sizeof(KeepRecord)) == int32_t(sizeof(KeepRecord))) {
        KeepRecord& r = Keeper.records[Keeper.count++];
        r.name[sizeof r.name - 1] = 0;
        // Anyone may write into the folder: a journal with a name that
        // leads out of it is no journal of ours, and nothing is done for it.
        if (r.kind == KEPT || r.kind == CREATED) plain = plain && IsPlainName(r.name);
    }
    bool done = Keeper.count && Keeper.records[Keeper.count - 1].kind == DONE;
    if (!plain) return ReportKeepFolder("");
    int ok = done ? CommitChanges() : UndoChanges();
    // Old files still in use: this run could not keep its own beside them.
    if (!ok && done) ReportKeepFolder("");
    return ok;
}
