// The keep folder of an update: see setup/keep.h.
#include "setup/keep.h"

#include <cstring>

#include "platform/text.h"
#include "res/message_ids.h"
#include "setup/helpers.h"
#include "setup/session.h"
#include "shellext/handover.h"
#include "ui/messages.h"

static const char KEEP_NAME[] = "~TVKEEP";
static const char JOURNAL_NAME[] = "\\~JOURNAL";

// What one journal record says; written before the change it announces.
enum : char {
    KEPT = 'K',         // text: a file moved into the keep folder under its own name
    CREATED = 'C',      // text: a file the run writes where there was none
    FOLDER = 'D',       // text: a folder the run created
    SWITCH_OLD = 'S',   // text: the shell-extension switch's old value
    SWITCH_NONE = 'Z',  // the switch had no value
    DONE = 'X',         // the update is complete: what is kept may go
};

struct KeepRecord {
    char kind;
    char text[263];  // a path of up to 259 characters, terminated
};

// Far more files than the product has; a payload beyond it fails, undone.
constexpr int KEEP_RECORDS = 512;

static struct {
    char dir[MAX_PATH_CHARS + 1];  // the keep folder; empty: nothing is kept (not an install)
    bool made;                     // the keep folder and its journal exist
    int count;
    KeepRecord records[KEEP_RECORDS];
} Keeper;

void ResetKeeper() {
    Keeper.dir[0] = 0;
    Keeper.made = false;
    Keeper.count = 0;
}

// The last separator of a path, or null.
static const char* LastSeparator(const char* path) {
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    return last;
}

// The keep folder of the folder `path` is in (up to its last separator).
static bool KeepDirOf(const char* path, char* dir) {
    const char* slash = LastSeparator(path);
    size_t n = slash ? size_t(slash - path) + 1 : 0;
    if (n > MAX_PATH_CHARS) return false;
    memcpy(dir, path, n);
    dir[n] = 0;
    return AppendText(dir, MAX_PATH_CHARS + 1, KEEP_NAME);
}

static bool JournalPath(char* out) {
    CopyText(out, MAX_PATH_CHARS + 1, Keeper.dir);
    return AppendText(out, MAX_PATH_CHARS + 1, JOURNAL_NAME);
}

// Where the file `path` is kept.
static bool KeptPath(const char* path, char* out) {
    const char* slash = LastSeparator(path);
    CopyText(out, MAX_PATH_CHARS + 1, Keeper.dir);
    return slash && AppendText(out, MAX_PATH_CHARS + 1, "\\") &&
           AppendText(out, MAX_PATH_CHARS + 1, slash + 1);
}

static bool Exists(const char* path) {
    FindData found;
    return SysFindFirst(path, &found);
}

// Appends one record, making the keep folder and its journal at the first.
// The journal is open only while a record is written.
static int Note(char kind, const char* text) {
    char journal[MAX_PATH_CHARS + 1];
    if (!JournalPath(journal)) return 0;
    FileHandle file = FILE_ERROR;
    if (!Keeper.made) {
        if (!SysCreateDir(Keeper.dir)) return 0;
        file = SysCreate(journal);
        if (file == FILE_ERROR) {
            SysRemoveDir(Keeper.dir);
            return 0;
        }
        Keeper.made = true;
        Trace("Keep folder for the earlier copy: %s", Keeper.dir);
    } else if ((file = SysOpen(journal, OF_WRITE)) == FILE_ERROR) {
        return 0;
    }
    KeepRecord& record = Keeper.records[Keeper.count];
    memset(&record, 0, sizeof record);
    record.kind = kind;
    CopyText(record.text, sizeof record.text, text ? text : "");
    // Each record at its own place: a short write before it cannot shift it.
    int ok = Keeper.count < KEEP_RECORDS &&
             SysSeek(file, int32_t(Keeper.count * sizeof record), FILE_BEGIN) >= 0 &&
             SysWrite(file, &record, sizeof record) == int32_t(sizeof record);
    SysClose(file);
    Keeper.count += ok;
    return ok;
}

int KeepBefore(const char* path) {
    if (!Keeper.dir[0]) return 1;  // not an install: nothing to keep
    // A name the run has already kept or written is the run's own file.
    for (int i = 0; i < Keeper.count; ++i) {
        const KeepRecord& r = Keeper.records[i];
        if ((r.kind == KEPT || r.kind == CREATED) && SysEqualTextNoCase(r.text, path)) return 1;
    }
    FindData found;
    if (!SysFindFirst(path, &found)) return Note(CREATED, path);
    if (found.attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;  // not a file of an older copy
    char kept[MAX_PATH_CHARS + 1];
    if (!KeptPath(path, kept) || !Note(KEPT, path) || !SysMoveFile(path, kept)) return 0;
    Trace("File kept: %s", path);
    return 1;
}

int KeepCreatedFolder(const char* folder) { return !Keeper.dir[0] || Note(FOLDER, folder); }

int KeepSwitchValue(const char* oldValue) {
    return !Keeper.dir[0] || Note(oldValue ? SWITCH_OLD : SWITCH_NONE, oldValue);
}

// Appends the last component of `path` as a line of `list` (cut when full).
static void ListName(char* list, size_t capacity, const char* path) {
    const char* slash = LastSeparator(path);
    AppendText(list, capacity, "\t");
    AppendText(list, capacity, slash ? slash + 1 : path);
    AppendText(list, capacity, "\n");
}

int UndoChanges(bool values) {
    if (!Keeper.made) {
        ResetKeeper();
        return 1;
    }
    Trace("Putting the earlier copy back from %s", Keeper.dir);
    // The current folder may be one to remove.
    SysSetCurrentDir(SetupSession.sourceDir);
    char list[640] = "";
    char kept[MAX_PATH_CHARS + 1];
    for (int i = Keeper.count - 1; i >= 0; --i) {
        const KeepRecord& r = Keeper.records[i];
        if (r.kind == KEPT) {
            // Gone from the keep folder: never moved there, or already back.
            if (!KeptPath(r.text, kept) || !Exists(kept)) continue;
            SysDeleteFile(r.text);  // the run's file under that name, if any
            if (SysMoveFile(kept, r.text)) {
                Trace("File restored: %s", r.text);
                continue;
            }
        } else if (r.kind == CREATED) {
            if (SysDeleteFile(r.text)) Trace("File removed: %s", r.text);
            if (!Exists(r.text)) continue;
        } else {
            if (values && r.kind == SWITCH_OLD) SetShellSwitch(r.text);
            if (values && r.kind == SWITCH_NONE) SetShellSwitch(nullptr);
            continue;
        }
        ListName(list, sizeof list, r.text);
    }
    char journal[MAX_PATH_CHARS + 1];
    if (!list[0] && JournalPath(journal)) SysDeleteFile(journal);
    if (list[0] || !SysRemoveDir(Keeper.dir)) {
        // Nothing kept is deleted: the journal stays for the next run.
        ShowMessage(0, MSG_UNDO_FAILED, MB_ICONERROR, Keeper.dir, list);
        ResetKeeper();
        return 0;
    }
    for (int i = Keeper.count - 1; i >= 0; --i)
        if (Keeper.records[i].kind == FOLDER && SysRemoveDir(Keeper.records[i].text))
            Trace("Folder removed: %s", Keeper.records[i].text);
    Trace("The earlier copy is back");
    ResetKeeper();
    return 1;
}

int CommitChanges() {
    if (!Keeper.made) {
        ResetKeeper();
        return 1;
    }
    // Without the mark the next run would put the old copy back: then
    // nothing may be deleted here.
    bool done = (Keeper.count && Keeper.records[Keeper.count - 1].kind == DONE) ||
                Note(DONE, nullptr);
    char kept[MAX_PATH_CHARS + 1];
    for (int i = 0; done && i < Keeper.count; ++i)
        if (Keeper.records[i].kind == KEPT && KeptPath(Keeper.records[i].text, kept) &&
            Exists(kept) && !SysDeleteFile(kept))
            done = false;
    char journal[MAX_PATH_CHARS + 1];
    done = done && JournalPath(journal) && SysDeleteFile(journal) && SysRemoveDir(Keeper.dir);
    Trace(done ? "Keep folder deleted: %s" : "Keep folder stays until the next run: %s",
          Keeper.dir);
    ResetKeeper();
    return done;
}

int StartKeeping(const char* folderSlash) {
    ResetKeeper();
    if (!KeepDirOf(folderSlash, Keeper.dir)) {
        Keeper.dir[0] = 0;
        return 1;  // a folder this long holds no keep folder: nothing can be kept there
    }
    if (!Exists(Keeper.dir)) return 1;
    Keeper.made = true;
    Trace("Found the keep folder of a run that did not finish: %s", Keeper.dir);
    char journal[MAX_PATH_CHARS + 1];
    FileHandle file = JournalPath(journal) ? SysOpen(journal, OF_READ) : FILE_ERROR;
    // A record cut short by the end of the run is not one.
    while (file != FILE_ERROR && Keeper.count < KEEP_RECORDS &&
           SysRead(file, &Keeper.records[Keeper.count], sizeof(KeepRecord)) ==
               int32_t(sizeof(KeepRecord)))
        ++Keeper.count;
    if (file != FILE_ERROR) SysClose(file);
    char dir[MAX_PATH_CHARS + 1];
    CopyText(dir, sizeof dir, Keeper.dir);
    int ok;
    if (Keeper.count && Keeper.records[Keeper.count - 1].kind == DONE) {
        ok = CommitChanges();
        // Old files still in use: this run could not keep its own beside them.
        if (!ok) ShowMessage(0, MSG_KEEP_FOLDER_BUSY, MB_ICONERROR, dir);
    } else {
        ok = UndoChanges(true);
    }
    if (ok) CopyText(Keeper.dir, sizeof Keeper.dir, dir);  // this run keeps in the same place
    return ok;
}
