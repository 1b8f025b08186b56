#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex g_hookMutex;
ReplaceFaultHook g_hook;
std::atomic<unsigned> g_tempCounter{0};

bool Fault(const char* step, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_hookMutex);
  return g_hook && g_hook(step, path);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced does not
// undo the replacement, which is already complete for every reader.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SetReplaceFaultHookForTest(ReplaceFaultHook hook) {
  std::lock_guard<std::mutex> hold(g_hookMutex);
  g_hook = std::move(hook);
}

int ReplaceFileAtomically(const std::string& path, const std::string& contents) {
  if (Fault("open", path)) return kReplaceOpenFailed;
  // A name of its own per attempt: O_EXCL never reuses a leftover file.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_tempCounter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return kReplaceOpenFailed;

  bool written = !Fault("write", path) && WriteAll(fd, contents) && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temp.c_str());
    return kReplaceWriteFailed;
  }
  if (Fault("rename", path) || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kReplaceRenameFailed;
  }
  SyncFolder(FolderOf(path));
  return kReplaceDone;
}

int ReadRegularFile(const std::string& path, std::string* contents, size_t limit) {
  contents->clear();
  // Opened without blocking: a FIFO or a device in the place of a stored file
  // must not stall the reader until someone writes to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kReadMissing : kReadFailed;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return kReadFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return kReadNotRegular;
  }
  int result = kReadDone;
  char buffer[4096];
  for (;;) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    size_t want = limit + 1 - contents->size();
    if (want > sizeof buffer) want = sizeof buffer;
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = kReadFailed;
      break;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<size_t>(n));
    if (contents->size() > limit) {
      contents->resize(limit);
      result = kReadTooLong;
      break;
    }
  }
  ::close(fd);
  return result;
}

bool ReadFileText(const std::string& path, std::string* contents, size_t limit) {
  int result = ReadRegularFile(path, contents, limit);
  return result == kReadDone || result == kReadTooLong;
}

}  // namespace platform
