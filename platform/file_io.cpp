#include "platform/file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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
constexpr const char* kTempMark = ".tmp.";
constexpr int kStaleSearchDepth = 8;

std::string TemporaryName(const std::string& path, unsigned counter) {
  return path + kTempMark + std::to_string(::getpid()) + "." + std::to_string(counter);
}

// Reads a run of decimal digits from `text` at `*at`; false when there is none
// or it does not fit.
bool ReadDecimal(const std::string& text, size_t* at, unsigned long long* value) {
  size_t start = *at;
  *value = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (*value > 1000000000000ULL) return false;
    *value = *value * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
  }
  return *at > start;
}

// The process number of a temporary file's name, or 0 when the name is not one.
pid_t TemporaryOwner(const std::string& name) {
  size_t mark = name.rfind(kTempMark);
  if (mark == std::string::npos || mark == 0) return 0;
  size_t at = mark + std::char_traits<char>::length(kTempMark);
  unsigned long long pid = 0, counter = 0;
  if (!ReadDecimal(name, &at, &pid) || at >= name.size() || name[at] != '.') return 0;
  ++at;
  if (!ReadDecimal(name, &at, &counter) || at != name.size()) return 0;
  if (pid == 0 || pid > 0x7FFFFFFFULL) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int RemoveStaleIn(const std::string& folder, int depth) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) removed += RemoveStaleIn(path, depth - 1);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const pid_t owner = TemporaryOwner(name);
    if (owner == 0 || (owner != ::getpid() && ProcessRuns(owner))) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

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
    temp = TemporaryName(path, g_tempCounter.fetch_add(1));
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

int RemoveStaleReplacementFiles(const std::string& folder) { return RemoveStaleIn(folder, kStaleSearchDepth); }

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
