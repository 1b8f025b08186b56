// Whole-file reads and crash-safe replacement of small stored files.
//
// A stored table is never rewritten in place: the new contents go to a
// temporary file in the same folder, which is flushed and synced to the disk
// and then renamed over the old file. A crash, a full disk or a failing write
// at any point leaves either the old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Results of ReplaceFileAtomically.
enum ReplaceResult : int {
  kReplaceDone = 0,
  kReplaceOpenFailed = -1,    // the temporary file could not be created (folder missing, no permission)
  kReplaceWriteFailed = -2,   // writing, flushing or syncing it failed (disk full, I/O error)
  kReplaceRenameFailed = -3,  // it could not be renamed over the old file
};

// Replaces the file at `path` with `contents`. On any failure the temporary
// file is removed and the old file (if any) is left as it was.
int ReplaceFileAtomically(const std::string& path, const std::string& contents);

// Removes what ReplaceFileAtomically leaves behind when the process dies
// between creating its temporary file and renaming it: files named
// "NAME.tmp.PID.N" (PID and N decimal) in `folder` and the folders below it,
// whose process PID no longer runs or is the calling process (which has not
// saved anything yet when it calls this at start). Other files, symbolic
// links and the files of a running process are left alone. Returns the
// number of files removed.
int RemoveStaleReplacementFiles(const std::string& folder);

// Results of ReadRegularFile.
enum ReadResult : int {
  kReadDone = 0,
  kReadMissing = -1,     // no such file
  kReadNotRegular = -2,  // a folder, FIFO, device or socket: never read
  kReadTooLong = -3,     // longer than the limit: `contents` holds its first `limit` bytes
  kReadFailed = -4,      // it could not be opened or read (permission, I/O error)
};

// Reads the regular file at `path` into `contents` when it holds at most
// `limit` bytes. Anything but a regular file is refused without waiting for
// it (a FIFO does not block the caller).
int ReadRegularFile(const std::string& path, std::string* contents, size_t limit);

// ReadRegularFile for readers that take the first `limit` bytes of a longer
// file as they are: true when the file was read (whole, or cut at `limit`).
bool ReadFileText(const std::string& path, std::string* contents, size_t limit);

// Test seam: consulted before each step of ReplaceFileAtomically (the step's
// name: "open", "write", "rename") with the target path; a true result makes
// that step fail as a full disk or a read-only folder would. An empty hook
// (the default) fails nothing.
using ReplaceFaultHook = std::function<bool(const char* step, const std::string& path)>;
void SetReplaceFaultHookForTest(ReplaceFaultHook hook);

}  // namespace platform
