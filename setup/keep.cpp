// The keep folder of an update: see setup/keep.h.
#include "setup/keep.h"

#include <cstring>

#include "platform/text.h"
#include "res/message_ids.h"
#include "setup/handover.h"
#include "setup/session.h"
#include "shellext/registrations.h"
#include "messages/messages.h"

static const char KEEP_DIR[] = "~TVKEEP";
static const char JOURNAL[] = "~JOURNAL";
// The header's text starts with this, then the install folder with its
// separator: a stray file, or the journal of another folder, is not obeyed.
static const char JOURNAL_MARK[] = "Tovrin Setup keep journal 2|";

// The journal holds records one after the other, each a kind letter, a
// text and a terminating zero, written before the change it announces.
enum : char {
    HEADER = 'H',         // the first record: JOURNAL_MARK and the install folder
    KEPT = 'K',           // a file moved into the keep folder under its own name
    CREATED = 'C',        // a file the run writes where there was none
    FOLDER = 'D',         // the run created the install folder: every file in it is the run's
    SWITCH = 'S',         // the shell-extension switch's old value; empty: none
    REGISTRATIONS = 'R',  // the shell registrations go once the run is complete
    DONE = 'X',           // the run is complete: what is kept may go
};
constexpr int RECORD_TEXT = 300;  // the longest text of a record, terminator included
// FormatText's bound; a path longer than the system takes fails its call.
constexpr int PATH_SIZE = SYS_FORMAT_LIMIT;

// The names of the old folder, listed once when the run begins, so that a
// file needs no lookup of its own: under Wine each find-first in a large
// folder searches it. Each entry in the pool is the offset + 1 of the next
// entry of its bucket (4 bytes), its state (1) and the name as the folder
// spells it, with its terminator.
enum : uint8_t {
    NAME_OLD,      // an old file, still in its place
    NAME_KEPT,     // moved into the keep folder: the file under its name now is the run's
    NAME_NEW,      // written by the run where there was none (kept track of only without a listing)
    NAME_BLOCKED,  // a folder or a read-only file: not replaced
};
constexpr uint32_t ENTRY_HEAD = 5;

// Kept files are spread over subfolders of the keep folder, one per low
// byte of their name's hash ("~TVKEEP\\3f\\name"): under Wine each rename
// into a folder where the name is not yet reads the whole folder, and one
// keep folder of 20,000 names would be read once per file.
constexpr unsigned KEEP_BUCKETS = 256;

static struct {
    char folder[PATH_SIZE];     // the install folder with its separator; empty: nothing is kept
    bool made;                  // the keep folder exists, and its journal is held
    bool fresh;                 // the run created the install folder: nothing in it is older
    bool listed;                // the old folder's names are all in the table
    bool removeRegistrations;   // the shell registrations go at MarkComplete
    bool reposition;            // a write failed: the next one starts at journalEnd again
    FileHandle journal;         // held, shared with nobody, from BeginChanges to the end
    int32_t journalEnd;
    uint8_t* pool;
    uint32_t poolUsed, poolSize, names;
    uint32_t* buckets;  // bucketCount heads, a power of two; 0: empty
    uint32_t bucketCount;
    uint8_t keptFolders[KEEP_BUCKETS / 8];  // the keep folder's subfolders made (or, found: may be there)
} Keeper;

// The record starts zero-filled (an initialiser would put it into the
// file): no file handle is ever 0, so 0 and FILE_ERROR both mean none.
static void CloseJournal() {
    if (Keeper.journal > 0) SysClose(Keeper.journal);
    Keeper.journal = FILE_ERROR;
}

// The end of an undo or a commit: the records are done with. The folder
// stays chosen.
static void ForgetRecords() {
    CloseJournal();
    SysFree(Keeper.pool);
    SysFree(Keeper.buckets);
    Keeper.pool = nullptr;
    Keeper.buckets = nullptr;
    Keeper.poolUsed = Keeper.poolSize = Keeper.names = Keeper.bucketCount = 0;
    Keeper.made = Keeper.fresh = Keeper.listed = Keeper.removeRegistrations = Keeper.reposition = false;
    Keeper.journalEnd = 0;
    memset(Keeper.keptFolders, 0, sizeof Keeper.keptFolders);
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

// ---- The old folder's names -----------------------------------------------------------------

static unsigned char FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

static uint32_t NameHash(const char* name) {
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        hash = (hash ^ FoldAscii(*p)) * 16777619u;
    return hash;
}

static char* KeptFolder(char* out, unsigned folder) {
    FormatText(out, "%s~TVKEEP\\%02x", Keeper.folder, folder);
    return out;
}

static char* KeptPath(char* out, const char* name) {
    FormatText(out, "%s~TVKEEP\\%02x\\%s", Keeper.folder, unsigned(NameHash(name) % KEEP_BUCKETS), name);
    return out;
}

// Names the table compares as the system does: ASCII letters in either
// case. A name with other letters, a short-name tilde or a trailing dot or
// blank may stand for an old file under another spelling: the system is
// asked which one.
static bool IsEverydayName(const char* name) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (; *p; ++p)
        if (*p >= 0x80 || *p == '~') return false;
    return p[-1] != '.' && p[-1] != ' ';
}

static const char* EntryName(uint8_t* entry) { return reinterpret_cast<const char*>(entry + ENTRY_HEAD); }

static void Link(uint32_t offset) {
    uint32_t* head = &Keeper.buckets[NameHash(EntryName(Keeper.pool + offset)) & (Keeper.bucketCount - 1)];
    memcpy(Keeper.pool + offset, head, 4);
    *head = offset + 1;
}

// Twice as many buckets as names at least; every entry linked anew.
static bool Rehash() {
    uint32_t count = Keeper.bucketCount ? Keeper.bucketCount : 64;
    while (count < 2 * Keeper.names) count *= 2;
    if (count == Keeper.bucketCount) return true;
    uint32_t* buckets = static_cast<uint32_t*>(SysAlloc(count * sizeof(uint32_t), true));
    if (!buckets) return false;
    SysFree(Keeper.buckets);
    Keeper.buckets = buckets;
    Keeper.bucketCount = count;
    for (uint32_t at = 0; at < Keeper.poolUsed; at += ENTRY_HEAD + uint32_t(TextLength(EntryName(Keeper.pool + at))) + 1)
        Link(at);
    return true;
}

static uint8_t* AddName(const char* name, uint8_t state) {
    uint32_t length = uint32_t(TextLength(name)) + 1;
    uint32_t need = Keeper.poolUsed + ENTRY_HEAD + length;
    if (need > Keeper.poolSize) {
        uint32_t size = Keeper.poolSize ? Keeper.poolSize : 16384;
        while (size < need) size *= 2;
        uint8_t* pool = static_cast<uint8_t*>(SysAlloc(size, false));
        if (!pool) return nullptr;
        if (Keeper.poolUsed) memcpy(pool, Keeper.pool, Keeper.poolUsed);
        SysFree(Keeper.pool);
        Keeper.pool = pool;
        Keeper.poolSize = size;
    }
    uint32_t at = Keeper.poolUsed;
    Keeper.pool[at + 4] = state;
    memcpy(Keeper.pool + at + ENTRY_HEAD, name, length);
    Keeper.poolUsed = need;
    ++Keeper.names;
    if (2 * Keeper.names > Keeper.bucketCount) {
        if (!Rehash()) return nullptr;
    } else {
        Link(at);
    }
    return Keeper.pool + at;
}

static uint8_t* FindName(const char* name) {
    if (!Keeper.buckets) return nullptr;
    uint32_t link = Keeper.buckets[NameHash(name) & (Keeper.bucketCount - 1)];
    while (link) {
        uint8_t* entry = Keeper.pool + link - 1;
        if (EqualNoCase(EntryName(entry), name)) return entry;
        memcpy(&link, entry, 4);
    }
    return nullptr;
}

static uint8_t StateOf(const FindData& found) {
    // A folder in the way is no file of an older copy; a read-only file
    // could be kept but not deleted afterwards: both fail as before.
    return found.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY) ? NAME_BLOCKED : NAME_OLD;
}

// One pass over the old folder. A listing that finds nothing at all is not
// relied on (it may have failed): each name is then looked up as it comes.
static bool ListOldFolder() {
    char pattern[PATH_SIZE];
    FormatText(pattern, "%s*", Keeper.folder);
    FindData found;
    FindHandle search = SysFindOpen(pattern, &found);
    bool ok = true;
    for (bool more = search != 0; more && ok; more = SysFindNextFile(search, &found))
        if (IsPlainName(found.fileName)) ok = AddName(found.fileName, StateOf(found)) != nullptr;
    if (search) SysFindEnd(search);
    Keeper.listed = ok && Keeper.names != 0;
    return ok;
}

// ---- The journal ----------------------------------------------------------------------------

// Appends one record. One write each; a record cut short by a failed write
// is overwritten by the next one.
static int Note(char kind, const char* text, const char* more = "") {
    if (!Keeper.folder[0]) return 1;  // not an install: nothing to keep
    char record[1 + RECORD_TEXT];
    size_t length = TextLength(text), extra = TextLength(more);
    if (!Keeper.made || length + extra >= size_t(RECORD_TEXT)) return 0;
    record[0] = kind;
    memcpy(record + 1, text, length);
    memcpy(record + 1 + length, more, extra + 1);
    int32_t size = int32_t(length + extra + 2);
    if (Keeper.reposition && SysSeek(Keeper.journal, Keeper.journalEnd, FILE_BEGIN) != Keeper.journalEnd) return 0;
    Keeper.reposition = SysWrite(Keeper.journal, record, uint32_t(size)) != size;
    if (Keeper.reposition) return 0;
    Keeper.journalEnd += size;
    return 1;
}

// Reads the records front to back through a small buffer.
struct JournalReader {
    int32_t have, at;
    bool tooLong;  // a record longer than any this program writes
    char buffer[2048];
};

// have < 0 after a failed seek or read: what follows was not read. A
// journal that was never made holds nothing.
static void StartReading(JournalReader* reader) {
    reader->have = reader->at = 0;
    reader->tooLong = false;
    if (Keeper.journal > 0 && SysSeek(Keeper.journal, 0, FILE_BEGIN) != 0) reader->have = -1;
}

// False at the end, at a record cut short (the end of a run that died), and
// at one longer than any this program writes (tooLong).
static bool NextRecord(JournalReader* reader, char* kind, char* text) {
    for (int n = -1;; ++n) {
        if (reader->at >= reader->have) {
            if (reader->have < 0 || Keeper.journal <= 0) return false;
            reader->have = SysRead(Keeper.journal, reader->buffer, sizeof reader->buffer);
            reader->at = 0;
            if (reader->have <= 0) return false;
        }
        char c = reader->buffer[reader->at++];
        if (n < 0) {
            *kind = c;
            continue;
        }
        if (n == RECORD_TEXT) {
            reader->tooLong = true;
            return false;
        }
        text[n] = c;
        if (!c) return true;
    }
}

// What a journal found in a keep folder is.
enum JournalVerdict { JOURNAL_OURS, JOURNAL_EMPTY, JOURNAL_FOREIGN, JOURNAL_UNREADABLE };

// Ours: a header for this folder, then records of the kinds this program
// writes, each file name a plain one. Empty: not even a whole header, as
// when the run died before its first record (nothing was changed then).
static JournalVerdict ReadJournal(bool* done) {
    JournalReader reader;
    StartReading(&reader);
    char kind, text[RECORD_TEXT];
    size_t mark = TextLength(JOURNAL_MARK);
    if (!NextRecord(&reader, &kind, text))
        return reader.have < 0 ? JOURNAL_UNREADABLE : reader.tooLong ? JOURNAL_FOREIGN : JOURNAL_EMPTY;
    if (kind != HEADER || memcmp(text, JOURNAL_MARK, mark) != 0 || !SysEqualTextNoCase(text + mark, Keeper.folder))
        return JOURNAL_FOREIGN;
    *done = false;
    while (NextRecord(&reader, &kind, text)) {
        if (kind == KEPT || kind == CREATED) {
            if (!IsPlainName(text)) return JOURNAL_FOREIGN;
        } else if (kind == REGISTRATIONS) {
            Keeper.removeRegistrations = true;
        } else if (kind != FOLDER && kind != SWITCH && kind != DONE) {
            return JOURNAL_FOREIGN;
        }
        *done = kind == DONE;
    }
    return reader.have < 0 ? JOURNAL_UNREADABLE : reader.tooLong ? JOURNAL_FOREIGN : JOURNAL_OURS;
}

// The journal, then the keep folder itself, which must then be empty.
static bool RemoveKeepFolder() {
    char path[PATH_SIZE];
    CloseJournal();
    SysDeleteFile(PathOf(path, JOURNAL, true));
    for (unsigned folder = 0; folder < KEEP_BUCKETS; ++folder)
        if (Keeper.keptFolders[folder / 8] & 1 << folder % 8) SysRemoveDir(KeptFolder(path, folder));
    return SysRemoveDir(PathOf(path, KEEP_DIR));
}

static int ReportKeepFolder(const char* left) {
    ShowMessage(0, MSG_KEEP_FOLDER_LEFT, MB_ICONERROR, Keeper.folder, left);
    ForgetRecords();
    return 0;
}

// ---- Beginning ------------------------------------------------------------------------------

int BeginChanges(bool createdFolder) {
    if (!Keeper.folder[0] || Keeper.made) return 1;
    char path[PATH_SIZE];
    Keeper.fresh = createdFolder;
    bool listed = createdFolder || ListOldFolder();
    Keeper.made = listed && SysCreatePrivateFolder(PathOf(path, KEEP_DIR));
    // A keep folder made since the folder was chosen is another run's.
    bool another = listed && !Keeper.made && Exists(path);
    if (Keeper.made) Keeper.journal = SysCreateUnshared(PathOf(path, JOURNAL, true));
    if (Keeper.journal != FILE_ERROR && Note(HEADER, JOURNAL_MARK, Keeper.folder) &&
        (!createdFolder || Note(FOLDER, "")))
        return 1;
    // Nothing has changed: what was made goes again, a new install folder too.
    UndoChanges();
    if (createdFolder) SysRemoveDir(SetupSession.installDir);
    ShowMessage(0, another ? MSG_ANOTHER_RUN : MSG_KEEP_NOT_STARTED, MB_ICONERROR,
                another ? SetupSession.installDir : Keeper.folder);
    return 0;
}

// ---- During the run -------------------------------------------------------------------------

int KeepBefore(const char* path) {
    size_t length = TextLength(Keeper.folder);
    if (!length) return 1;  // not an install: nothing to keep
    if (!Keeper.made || TextLength(path) <= length) return 0;
    const char* name = path + length;  // every path is the folder's, then a name
    if (SysEqualTextNoCase(name, KEEP_DIR)) return 0;
    // In a folder the run created there is nothing to keep: each file in it
    // is the run's own, and the one record of the folder stands for them all.
    if (Keeper.fresh) return 1;
    uint8_t* entry = nullptr;
    if (Keeper.listed && IsEverydayName(name)) {
        entry = FindName(name);
    } else {
        FindData found;
        if (SysFindFirst(path, &found)) {
            entry = FindName(found.fileName);
            // Without a listing, what is found and unknown is old.
            if (!entry && !Keeper.listed && !(entry = AddName(found.fileName, StateOf(found)))) return 0;
        }
    }
    if (!entry) {
        if (!Keeper.listed && !AddName(name, NAME_NEW)) return 0;
        return Note(CREATED, name);
    }
    if (entry[4] == NAME_BLOCKED) return 0;
    if (entry[4] != NAME_OLD) return 1;  // the run's own file: the later output replaces it
    // The old file is kept under its own name, as the folder spells it; a
    // run's file under another spelling of it (a short name) is recorded too.
    const char* oldName = EntryName(entry);
    char from[PATH_SIZE], kept[PATH_SIZE];
    unsigned folder = NameHash(oldName) % KEEP_BUCKETS;
    uint8_t& made = Keeper.keptFolders[folder / 8];
    if (!(made & 1 << folder % 8)) {
        if (!SysCreateDir(KeptFolder(kept, folder))) return 0;
        made |= uint8_t(1 << folder % 8);
    }
    if ((!EqualNoCase(oldName, name) && !Note(CREATED, name)) || !Note(KEPT, oldName) ||
        !SysMoveFile(PathOf(from, oldName), KeptPath(kept, oldName)))
        return 0;
    entry[4] = NAME_KEPT;
    Trace("File kept: %s", from);
    return 1;
}

int KeepSwitchValue(const char* oldValue) { return Note(SWITCH, oldValue); }

int KeepRegistrationsRemoval() {
    // Without a record to undo by, they go at once.
    if (!Keeper.folder[0] || !Note(REGISTRATIONS, "")) return RemoveShellRegistrations();
    Keeper.removeRegistrations = true;
    return 1;
}

// ---- The end --------------------------------------------------------------------------------

// Deletes every file of the install folder, not the keep folder. What stays
// is listed in `left` while it has room.
static void DeleteFilesIn(char* left, size_t room) {
    char pattern[PATH_SIZE], path[PATH_SIZE];
    FindData found;
    FindHandle search = SysFindOpen(PathOf(pattern, "*"), &found);
    for (bool more = search != 0; more; more = SysFindNextFile(search, &found)) {
        if (!IsPlainName(found.fileName) || SysEqualTextNoCase(found.fileName, KEEP_DIR) ||
            SysDeleteFile(PathOf(path, found.fileName)))
            continue;
        size_t at = TextLength(left);
        if (at < room) FormatText(left + at, "\t%s\n", found.fileName);
    }
    if (search) SysFindEnd(search);
}

int UndoChanges() {
    if (!Keeper.made) {
        ForgetRecords();
        return 1;
    }
    SysSetCurrentDir(SetupSession.sourceDir);  // the install folder may have to go
    // The list stays short enough for the message's own bound.
    const size_t room = SYS_FORMAT_LIMIT / 2;
    char left[SYS_FORMAT_LIMIT / 2 + SYS_FORMAT_LIMIT] = "";
    char path[PATH_SIZE], kept[PATH_SIZE], kind, text[RECORD_TEXT];
    bool createdFolder = false, switchBack = false;
    JournalReader reader;
    StartReading(&reader);
    while (NextRecord(&reader, &kind, text)) {
        PathOf(path, text);
        if (kind == CREATED) {
            if (SysDeleteFile(path) || !Exists(path)) continue;
            // A kept file gone from the keep folder was never moved there, or is back.
        } else if (kind == KEPT && Exists(KeptPath(kept, text))) {
            SysDeleteFile(path);  // the run's file under that name, if any
            if (SysMoveFile(kept, path)) {
                Trace("File restored: %s", path);
                continue;
            }
        } else {
            // The first value recorded is the one from before the run.
            if (kind == SWITCH && !switchBack) SetShellSwitch(text);
            switchBack |= kind == SWITCH;
            createdFolder |= kind == FOLDER;
            continue;
        }
        size_t at = TextLength(left);
        if (at < room) FormatText(left + at, "\t%s\n", text);
    }
    // Every file in a folder the run created is the run's own.
    if (createdFolder) DeleteFilesIn(left, room);
    // Nothing kept is deleted: with anything left the journal stays for the next run.
    if (left[0] || reader.have < 0 || !RemoveKeepFolder()) return ReportKeepFolder(left);
    if (createdFolder) SysRemoveDir(SetupSession.installDir);  // when empty
    ForgetRecords();
    return 1;
}

int MarkComplete() {
    if (!Keeper.made) return 1;
    if (!Note(DONE, "")) {
        char path[PATH_SIZE];
        ShowMessage(SetupSession.progressDialog, MSG_DISK_FULL, MB_ICONERROR, PathOf(path, JOURNAL, true));
        return 0;
    }
    if (Keeper.removeRegistrations) RemoveShellRegistrations();
    return 1;
}

int DropKeptFiles() {
    if (!Keeper.made) {
        ForgetRecords();
        return 1;
    }
    // The journal names every kept file; anything else in the keep folder
    // is not this run's, and the keep folder then stays.
    char path[PATH_SIZE], kind, text[RECORD_TEXT];
    bool done = true;
    JournalReader reader;
    StartReading(&reader);
    while (NextRecord(&reader, &kind, text))
        if (kind == KEPT && !SysDeleteFile(KeptPath(path, text)) && Exists(path)) done = false;
    done = done && reader.have >= 0 && RemoveKeepFolder();
    Trace(done ? "Keep folder deleted: %s%s" : "Keep folder stays until the next run: %s%s", Keeper.folder,
          KEEP_DIR);
    ForgetRecords();
    return done;
}

int CommitChanges() { return MarkComplete() ? DropKeptFiles() : 0; }

// ---- What an earlier run left ---------------------------------------------------------------

// Nothing in the keep folder is touched: the message says what was found.
static int Refuse(unsigned message, unsigned why) {
    char path[PATH_SIZE];
    CloseJournal();
    Keeper.made = false;
    if (message == MSG_ANOTHER_RUN)
        ShowMessage(0, message, MB_ICONERROR, SetupSession.installDir);
    else
        ShowMessage(0, message, MB_ICONERROR, PathOf(path, KEEP_DIR), MessageText(why));
    return 0;
}

// What a keep folder found is, as the text that says why it is not used
// (0: it may be acted on). Only administrators and the system may change
// one this program made, where the system has file security.
static const unsigned DISTRUST[] = {
    0,                   // FOLDER_TRUSTED
    0,                   // FOLDER_MISSING: there is none
    MSG_KEEP_IS_FILE,    // FOLDER_NOT_A_FOLDER
    MSG_KEEP_LINK,       // FOLDER_LINK: never followed, whoever made it
    MSG_KEEP_OWNER,      // FOLDER_FOREIGN_OWNER
    MSG_KEEP_OPEN,       // FOLDER_OPEN_TO_OTHERS
    MSG_KEEP_UNREADABLE, // FOLDER_UNKNOWN
};
static_assert(sizeof DISTRUST / sizeof DISTRUST[0] == FOLDER_UNKNOWN + 1, "a text for each answer");

int StartKeeping(const char* folderSlash) {
    ResetKeeper();
    CopyText(Keeper.folder, sizeof Keeper.folder, folderSlash);
    char path[PATH_SIZE];
    FolderTrust trust = SysCheckPrivateFolder(PathOf(path, KEEP_DIR));
    // A path the system cannot judge, and where nothing is found, holds nothing to act on.
    if (trust == FOLDER_MISSING || (trust == FOLDER_UNKNOWN && !Exists(path))) return 1;
    if (trust != FOLDER_TRUSTED) return Refuse(MSG_KEEP_UNTRUSTED, DISTRUST[trust]);
    memset(Keeper.keptFolders, 0xFF, sizeof Keeper.keptFolders);  // any of them may be there
    Keeper.journal = SysOpen(PathOf(path, JOURNAL, true), OF_READWRITE | OF_SHARE_EXCLUSIVE);
    // Held by another run, which is live: it is left alone.
    if (Keeper.journal == FILE_ERROR && Exists(path)) return Refuse(MSG_ANOTHER_RUN, 0);
    bool done = false;
    JournalVerdict verdict = Keeper.journal == FILE_ERROR ? JOURNAL_EMPTY : ReadJournal(&done);
    if (verdict == JOURNAL_FOREIGN) return Refuse(MSG_KEEP_UNTRUSTED, MSG_KEEP_NOT_OURS);
    // A journal that cannot be read now is left as it is for the next run.
    if (verdict == JOURNAL_UNREADABLE) return ReportKeepFolder("");
    Keeper.made = true;
    Trace("Found the keep folder of a run that did not finish: %s", PathOf(path, KEEP_DIR));
    if (verdict == JOURNAL_EMPTY) {
        // A run that died before its first record changed nothing: its keep
        // folder goes when it holds nothing else.
        if (RemoveKeepFolder()) {
            ForgetRecords();
            return 1;
        }
        return Refuse(MSG_KEEP_UNTRUSTED, MSG_KEEP_NOT_OURS);
    }
    if (!done) return UndoChanges();
    if (Keeper.removeRegistrations) RemoveShellRegistrations();
    // Old files still in use: this run could not keep its own beside them.
    return DropKeptFiles() ? 1 : ReportKeepFolder("");
}
