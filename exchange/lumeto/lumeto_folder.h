// The Lumeto data folder's lock and the replacement of its three files that a killed process,
// a lost power supply or a second exporter can never leave half done.
//
// Names beside the three files: each file's temporary ("lmtext.dat.new") and its old file moved
// aside ("lmtext.dat.old"), the commit marker "lmexport.commit" and the lock file
// "lmexport.lock". An export holds the lock for its whole run, a read for its whole reading.
//
// The replacement, step by step (each step that changes the folder is one step of the hook):
//   1. write each temporary, created exclusively, and flush it;
//   2. flush the folder;
//   3. move each existing file aside under its old name;
//   4. write and flush the commit marker, then flush the folder: the point of no return;
//   5. rename each temporary to its file's name;
//   6. flush the folder;
//   7. remove the old files;
//   8. remove the marker.
// A failure before step 4 puts the old files back and removes the temporaries. Recovery, run
// under the lock at the start of every read and export: with a complete marker, steps 5 to 8 are
// finished; without one, every old file whose name is free is moved back and the temporaries and
// an incomplete marker are removed. Each of its steps can be repeated, so a recovery that is
// killed is finished by the next one.
#pragma once

#include <string>

#include "exchange/common/exchange_core.h"

inline constexpr char kLumetoLockName[] = "lmexport.lock";
inline constexpr char kLumetoCommitName[] = "lmexport.commit";
// What the commit marker holds: the names of the three files, each with CR LF.
inline constexpr char kLumetoCommitText[] = "clphistry.dat\r\nlmtitle.dat\r\nlmtext.dat\r\n";
// How long a read or an export waits for another one to release the folder.
inline constexpr unsigned kLumetoLockWaitMilliseconds = 30000;

// Every name a replacement uses in one data folder.
struct LumetoPaths {
  std::string folder;  // ends with the folder separator
  std::string target[3], fresh[3], old[3];
  std::string commit, lock;
};

LumetoPaths LumetoPathsIn(const std::string& folder);

// Takes the folder's lock into `lock` and recovers an interrupted replacement; FileError when
// the lock file cannot be opened or stays locked, or when the recovery fails.
void LockLumetoFolder(FolderLock& lock, const LumetoPaths& paths);
// For a read: the same, but a folder where no lock file can be opened (read-only, missing) is
// read as it is, without a lock or a recovery.
void LockLumetoFolderForReading(FolderLock& lock, const LumetoPaths& paths);

// Steps 2 to 8, after the complete temporaries have been written and flushed (step 1). Before
// the commit a failure restores the old files; after it the files are new once a read or an
// export has finished the renames. Raises FileError naming the file that failed.
void CommitLumetoFiles(const LumetoPaths& paths);
// Removes the temporaries and puts the moved old files back: the undoing of steps 1 to 4.
void UndoLumetoReplacement(const LumetoPaths& paths);

// A test seam: when set, called after each step that changes the folder, so that a test can
// stop the process there. Null in the plug-ins.
extern void (*lumetoStepHook)();
void NoteLumetoStep();
