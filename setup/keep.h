// The earlier copy of an update, kept until the new one is complete.
//
// Before the run replaces or removes a file of the install folder, the old
// file is moved (renamed, on the same volume) into the keep folder
// ~TVKEEP inside the install folder. Every change is first written to the
// journal in that folder, one fixed-size record each, so that a run that
// dies can be undone by the next one. A failed run puts everything back; a
// complete one deletes the keep folder.
#pragma once

// 1 when `path` (a file directly in the install folder) may be written or
// removed now: the file there, if any, has been moved into the keep folder,
// or there is none and the run's new file is recorded. 0: it must not be
// touched (the keep folder, the journal or the move failed).
int KeepBefore(const char* path);
// Records that the run has just created the install folder; undo removes
// it when empty. Until the run's records are done with, every file in it
// counts as the run's own: nothing there is looked for or kept.
int KeepCreatedFolder();
// Records the old value of the shell-extension switch before it changes
// (empty: the switch had no value).
int KeepSwitchValue(const char* oldValue);

// Puts back everything the run changed, newest first: its files removed,
// the kept ones back under their names, the install folder removed when
// the run created it and it is empty, the switch's old value. 1 when all
// went back (or nothing had changed); 0 after the message that names the
// keep folder and what is still in it, which then stays with its journal.
int UndoChanges();
// What the run did stands (the update is complete, or the user asked for
// it): the kept files and the keep folder are deleted, marked done first,
// so that a run dying here is finished, not undone. 0 when the keep folder
// stays (a kept file in use): the next run finishes.
int CommitChanges();
// The install folder is chosen (`folderSlash`): from now on the run keeps
// what it replaces there. Before anything else in the folder, finishes or
// undoes what the keep folder of an earlier run holds. 1 when the folder
// may be used; 0 after the message of UndoChanges (nothing is kept then).
// Without this call (tests, tools) nothing is kept and nothing recorded.
int StartKeeping(const char* folderSlash);

// Forgets the run's records (tests run many sessions).
void ResetKeeper();
