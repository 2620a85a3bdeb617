// The earlier copy of an update, kept until the new one is complete.
//
// Before the run replaces or removes a file of the install folder, the old
// file is moved (renamed, on the same volume) into the keep folder
// ~TVKEEP inside the install folder. Every change is first written to the
// journal in that folder, so that a run that dies can be undone by the
// next one. A failed run puts everything back; a complete one deletes the
// keep folder.
//
// Calling order: StartKeeping when the folder is chosen (it deals with
// what an earlier run left), BeginChanges before the first change (it
// makes the keep folder and holds its journal until the end of the run),
// then KeepBefore and the other records as the run goes, and at the end
// either UndoChanges, or MarkComplete followed by DropKeptFiles.
#pragma once

// The install folder is chosen (`folderSlash`). Before anything else in
// the folder, finishes or undoes what the keep folder of a run that died
// holds. 1 when the folder may be used; 0 after a message: a keep folder
// that Setup cannot trust, one that a live run holds, or one whose files
// are in use (nothing in it has been acted on in the first two cases).
// Without this call (tests, tools) nothing is kept and nothing recorded.
int StartKeeping(const char* folderSlash);
// Before the run's first change: makes the keep folder (only administrators
// and the system may change it, where the system has file security) and
// starts the journal, which the run holds open, shared with nobody, until
// it ends. `createdFolder`: the run has just created the install folder,
// so every file in it will be the run's own and none is recorded. An
// existing folder is listed once, so that no file needs a lookup of its
// own. 1 to go on; 0 after the message that says why nothing was changed
// (a folder the run created is removed again).
int BeginChanges(bool createdFolder);

// 1 when `path` (a file directly in the install folder) may be written or
// removed now: the old file there, if any, has been moved into the keep
// folder (a later write of the same name in this run replaces the run's
// own file), or there was none and the run's new file is recorded. 0: it
// must not be touched (the keep folder, the journal or the move failed,
// or a folder or a read-only file is in the way).
int KeepBefore(const char* path);
// Records the old value of the shell-extension switch before it changes
// (empty: the switch had no value).
int KeepSwitchValue(const char* oldValue);
// The shell registrations are to go: removed by MarkComplete, so that an
// undone run has them all still.
int KeepRegistrationsRemoval();

// Puts back everything the run changed: its files removed, the kept ones
// back under their own names, the install folder removed when the run
// created it, the switch's old value. 1 when all went back (or nothing had
// changed); 0 after the message that names the keep folder and what is
// still in it, which then stays with its journal.
int UndoChanges();
// What the run did stands (the update is complete, or the user asked for
// it): marked in the journal, so that a run dying after this is finished,
// not undone; the shell registrations go now when they were to go. 0 when
// the mark cannot be written (the keep folder stays as it is).
int MarkComplete();
// After MarkComplete: the kept files and the keep folder are deleted. 0
// when the keep folder stays (a kept file in use): the next run finishes.
int DropKeptFiles();
// MarkComplete, then DropKeptFiles.
int CommitChanges();

// Forgets the run's records and lets go of the journal (tests run many sessions).
void ResetKeeper();
