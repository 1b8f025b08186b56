// Export and import of the stored data: the calibration and normalisation
// folders travel to and from the peer as two tar archives in chunks of up to
// 240 words between a begin and an end message.
//
// Export packs a folder with tar (run through the process runner, its exit
// status checked: a failed run streams nothing). Import writes the chunks the
// peer sends into the archive files; unpacking checks every member of an
// archive first (a plain tar archive, only regular files and folders under
// opt/kova/database/ and opt/kova/normalize/, no absolute names, no "..", no
// links, no file over 64 MB, a bounded total), extracts exactly that archive
// (tar reads it as uncompressed from its standard input, takes no owner or
// special mode bits, and may write no file past the file bound) into a fresh
// staging folder under the root, checks every extracted entry again, and only
// then moves the files into place. An archive failing any check is refused
// whole and reported to the peer.
#include <dirent.h>
#include <ftw.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "setup/setup_archive.h"
#include "setup/setup_interp.h"

namespace {

constexpr int kToPeer = 1;
constexpr const char* kTar = "/bin/tar";
constexpr const char* kArchives[kArchiveCount] = {"/var/database.tar", "/var/normalize.tar"};
constexpr const char* kFolders[kArchiveCount] = {"/opt/kova/database/", "/opt/kova/normalize/"};
constexpr int32_t kStatusUsbExport = 5;
constexpr int32_t kStatusImportUnpacked = 8;
constexpr size_t kLongNameLimit = 4096;

std::atomic<uint64_t> g_importSizeLimit{kDefaultImportSizeLimit};

void Pause1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The root folder with a trailing "/".
std::string RootFolder() { return platform::RootPath("/"); }

// A refused or failed import: on this processor's console and the peer's.
void ReportImport(const std::string& text) {
  ERR_PRINT("%s\n", text.c_str());
  DISPATCHERTOOL(kToPeer).SendMsg_1string(cmd::GENERAL_PRINT, (text + "\n").c_str());
}

uint64_t Octal(const uint8_t* field, size_t size, bool* ok) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < size && (field[i] == ' ' || field[i] == '\0')) ++i;
  if (i == size) return 0;  // an empty field reads as 0
  if (field[i] & 0x80) {
    *ok = false;  // base-256 numbers only serve sizes no table file has
    return 0;
  }
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  for (; i < size; ++i)
    if (field[i] != ' ' && field[i] != '\0') *ok = false;
  return value;
}

std::string Field(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

bool ZeroBlock(const uint8_t* block) {
  for (int i = 0; i < 512; ++i)
    if (block[i] != 0) return false;
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Creates a folder and its parents under the root (relative path).
bool MakeFolders(const std::string& relative) {
  std::string path = RootFolder();
  size_t start = 0;
  while (start < relative.size()) {
    size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? relative.size() : slash + 1;
    if (part.empty()) continue;
    path += part;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
    } else if (::mkdir(path.c_str(), 0755) != 0) {
      return false;
    }
    path += '/';
  }
  return true;
}

// The entries of a staging folder, without "." and "..".
bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  ::closedir(d);
  return true;
}

std::string SizeText(uint64_t bytes) {
  return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

// Looks at everything tar extracted in `staging` before anything moves:
// entries are looked at without following links; only folders on the way to
// or inside the two folders and regular files inside them, without set-id or
// sticky bits, each within the file bound and all within `sizeLimit`, pass.
bool CheckTree(const std::string& staging, const std::string& relative, uint64_t sizeLimit, uint64_t* total,
               std::string* problem) {
  std::vector<std::string> names;
  if (!ListFolder(relative.empty() ? staging : staging + "/" + relative, &names)) {
    *problem = "cannot read the staging folder";
    return false;
  }
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (::lstat((staging + "/" + rel).c_str(), &st) != 0) {
      *problem = "cannot read " + rel;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      bool onTheWay = rel == "opt" || rel == "opt/kova";
      if (!onTheWay && !ArchiveMemberAllowed(rel + "/")) {
        *problem = "unexpected folder " + rel;
        return false;
      }
      if (!CheckTree(staging, rel, sizeLimit, total, problem)) return false;
    } else if (S_ISREG(st.st_mode) && ArchiveMemberAllowed(rel)) {
      if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
        *problem = "the file " + rel + " has special mode bits";
        return false;
      }
      uint64_t size = static_cast<uint64_t>(st.st_size);
      if (size > kImportFileLimit) {
        *problem = "the file " + rel + " is larger than " + SizeText(kImportFileLimit);
        return false;
      }
      *total += size;
      if (*total > sizeLimit) {
        *problem = "it unpacks to more than " + SizeText(sizeLimit);
        return false;
      }
    } else {
      *problem = "unexpected entry " + rel;
      return false;
    }
  }
  return true;
}

// Moves what CheckTree passed into place under the root.
bool InstallTree(const std::string& staging, const std::string& relative, std::string* problem) {
  std::vector<std::string> names;
  if (!ListFolder(relative.empty() ? staging : staging + "/" + relative, &names)) {
    *problem = "cannot read the staging folder";
    return false;
  }
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string path = staging + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      *problem = "cannot read " + rel;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      // The parents of the two folders are walked through; only the folders
      // themselves and what they hold are created.
      if (ArchiveMemberAllowed(rel + "/") && !MakeFolders(rel)) {
        *problem = "cannot create the folder " + rel;
        return false;
      }
      if (!InstallTree(staging, rel, problem)) return false;
    } else if (S_ISREG(st.st_mode) && ArchiveMemberAllowed(rel)) {
      std::string contents;
      int read = platform::ReadRegularFile(path, &contents, kImportFileLimit);
      if (read == platform::kReadTooLong) {
        *problem = "the file " + rel + " is larger than " + SizeText(kImportFileLimit);
        return false;
      }
      if (read != platform::kReadDone) {
        *problem = "cannot read " + rel;
        return false;
      }
      size_t slash = rel.rfind('/');
      if (slash != std::string::npos && !MakeFolders(rel.substr(0, slash))) {
        *problem = "cannot create the folder of " + rel;
        return false;
      }
      if (platform::ReplaceFileAtomically(platform::RootPath("/" + rel), contents) != platform::kReplaceDone) {
        *problem = "cannot write " + rel;
        return false;
      }
    } else {
      *problem = "unexpected entry " + rel;
      return false;
    }
  }
  return true;
}

}  // namespace

void SetImportSizeLimit(uint64_t bytes) { g_importSizeLimit.store(bytes); }
uint64_t ImportSizeLimit() { return g_importSizeLimit.load(); }

const char* ArchivePath(int index) { return index >= 0 && index < kArchiveCount ? kArchives[index] : nullptr; }
const char* ArchiveFolder(int index) { return index >= 0 && index < kArchiveCount ? kFolders[index] : nullptr; }

bool ArchiveMemberAllowed(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == ".." || part == ".") return false;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts.size() >= 3 && parts[0] == "opt" && parts[1] == "kova" &&
         (parts[2] == "database" || parts[2] == "normalize");
}

// True when tar takes the block for an uncompressed archive's first header:
// a valid checksum and the POSIX or the GNU magic. Anything else it would
// probe for a compressed stream.
bool PlainTarStart(const uint8_t* block) {
  if (std::memcmp(block + 257, "ustar\0", 6) != 0 && std::memcmp(block + 257, "ustar  \0", 8) != 0) return false;
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  bool ok = true;
  return Octal(block + 148, 8, &ok) == sum && ok;
}

bool VetArchive(const std::string& path, uint64_t sizeLimit, std::string* problem) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *problem = "cannot open the archive";
    return false;
  }
  struct stat st {};
  const uint64_t fileSize = ::fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t block[512];
  std::string longName;
  bool haveLongName = false;
  bool ok = true;
  int members = 0;
  uint64_t total = 0;
  bool first = true;
  while (ok) {
    size_t got = std::fread(block, 1, sizeof block, f);
    if (got == 0) break;
    if (first && (got != sizeof block || !PlainTarStart(block))) {
      *problem = "it does not start with a tar header (compressed or not an archive)";
      ok = false;
      break;
    }
    first = false;
    if (got != sizeof block) {
      *problem = "the archive ends inside a block";
      ok = false;
      break;
    }
    // tar may read on past a zero block: every later header is vetted too.
    if (ZeroBlock(block)) continue;
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    bool fieldsOk = true;
    uint64_t stored = Octal(block + 148, 8, &fieldsOk);
    uint64_t size = Octal(block + 124, 12, &fieldsOk);
    if (!fieldsOk || stored != sum) {
      *problem = "a block that is not a valid tar header";
      ok = false;
      break;
    }
    char type = static_cast<char>(block[156]);
    std::string name = Field(block, 100);
    bool posix = std::memcmp(block + 257, "ustar\0", 6) == 0;
    if (posix && block[345] != 0) name = Field(block + 345, 155) + "/" + name;
    if (haveLongName) {
      name = longName;
      haveLongName = false;
    }
    uint64_t dataBlocks = (size + 511) / 512;
    if (type == 'L') {  // the long name of the next member
      if (size == 0 || size > kLongNameLimit) {
        *problem = "a long name of unusual size";
        ok = false;
        break;
      }
      std::string data(dataBlocks * 512, '\0');
      if (std::fread(data.data(), 1, data.size(), f) != data.size()) {
        *problem = "the archive ends inside a long name";
        ok = false;
        break;
      }
      longName = std::string(data.c_str(), strnlen(data.c_str(), size));
      haveLongName = true;
      continue;
    }
    if (type != '0' && type != '\0' && type != '7' && type != '5') {
      *problem = "the member " + name + " is a link or special entry (type " +
                 (type >= 32 && type < 127 ? std::string(1, type) : std::to_string(static_cast<int>(type))) + ")";
      ok = false;
      break;
    }
    if (!ArchiveMemberAllowed(name)) {
      *problem = "the member " + name + " lies outside opt/kova/database/ and opt/kova/normalize/";
      ok = false;
      break;
    }
    if (type != '5') {
      if (size > kImportFileLimit) {
        *problem = "the member " + name + " is larger than " + SizeText(kImportFileLimit);
        ok = false;
        break;
      }
      total += size;
      if (total > sizeLimit) {
        *problem = "it unpacks to more than " + SizeText(sizeLimit);
        ok = false;
        break;
      }
    }
    ++members;
    // A seek may pass the end of the file without an error: the member's
    // blocks must all be there.
    const long here = std::ftell(f);
    if (dataBlocks > 0 && (here < 0 || dataBlocks * 512 > fileSize - static_cast<uint64_t>(here) ||
                           std::fseek(f, static_cast<long>(dataBlocks * 512), SEEK_CUR) != 0)) {
      *problem = "the archive ends inside a member";
      ok = false;
    }
  }
  std::fclose(f);
  if (ok && members == 0) {
    *problem = "the archive holds no member";
    ok = false;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Export

int SETUP::ExportLocked(int index) {
  const char* folder = ArchiveFolder(index);
  if (folder == nullptr) return kArchiveBadIndex;
  if (stopping_.load()) return kArchiveStopped;
  std::string archive = platform::RootPath(ArchivePath(index));
  // tar packs the folder relative to the root, so the members read
  // "opt/kova/database/..." wherever the root lies.
  int status = platform::RunProgram({kTar, "cvf", archive, "-C", RootFolder(), folder + 1});
  if (status != 0) {
    ERR_PRINT("SETUP::export_db tar err %d [%s]\n", status, folder);
    return kArchiveToolFailed;
  }
  FILE* f = std::fopen(archive.c_str(), "rb");
  if (f == nullptr) {
    ERR_PRINT("SETUP::export_db file err [%s]\n", folder);
    return kArchiveNoFile;
  }
  DISPATCHERTOOL tool(kToPeer);
  tool.SendMsg_1int(cmd::SETUP_DB_BEGIN, index);
  Pause1ms();
  uint8_t bytes[4 * kChunkWords];
  int32_t words[kChunkWords];
  for (int reads = 1;; ++reads) {
    if (stopping_.load()) {
      // The peer learns nothing more: the link is going away with the service.
      std::fclose(f);
      ERR_PRINT("SETUP::export_db stopped [%s]\n", folder);
      return kArchiveStopped;
    }
    size_t n = std::fread(bytes, 4, kChunkWords, f);
    if (n > 0) {
      // The builder writes each word big-endian: reading the bytes as
      // big-endian words keeps them in file order on the link.
      for (size_t i = 0; i < n; ++i) words[i] = static_cast<int32_t>(LoadBe32(bytes + 4 * i));
      tool.SendMsg_1intptr(cmd::SETUP_DB_CHUNK, static_cast<uint32_t>(n), words);
      Pause1ms();
    }
    TRACE_PRINT("SETUP::export_db %d %d\n", reads, static_cast<int>(n));
    if (n == 0) break;
  }
  tool.SendMsg_1int(cmd::SETUP_DB_END, index);
  std::fclose(f);
  TRACE_PRINT("SETUP::export_db parent complete\n");
  return kArchiveDone;
}

int SETUP::export_db(int index) {
  std::lock_guard<std::mutex> hold(exportLock_);
  return ExportLocked(index);
}

void SETUP::export_for_usb() {
  std::lock_guard<std::mutex> hold(exportLock_);
  DISPATCHERTOOL tool(kToPeer);
  tool.SendMsg_1int(cmd::DATABASE_TRANSFER_STATUS, kStatusUsbExport);
  tool.SendMsg_1int(cmd::DATABASE_EXPORT_BEGIN, 0);
  ExportLocked(0);
  ExportLocked(1);
  tool.SendMsg_1int(cmd::DATABASE_USB_SAVE, 0);
}

void SETUP::export_for_ftp(int32_t n) {
  std::lock_guard<std::mutex> hold(exportLock_);
  DISPATCHERTOOL tool(kToPeer);
  tool.SendMsg_1int(cmd::DATABASE_EXPORT_BEGIN, 0);
  ExportLocked(0);
  ExportLocked(1);
  tool.SendMsg_1int(cmd::DATABASE_FTP_SAVE_DONE, n);
}

// ---------------------------------------------------------------------------
// Import

void SETUP::request_import() { DISPATCHERTOOL(kToPeer).SendMsg_1int(cmd::SETUP_DB_IMPORT_REQ, 0); }

void SETUP::import_begin(uint32_t index) {
  if (import_file_ != nullptr) return;
  if (index >= static_cast<uint32_t>(kArchiveCount)) {
    ERR_PRINT("SETUP::import_begin archive index %u refused (0 or 1)\n", index);
    return;
  }
  std::string path = platform::RootPath(ArchivePath(static_cast<int>(index)));
  import_file_ = std::fopen(path.c_str(), "wb");
  import_chunks_ = 0;
  if (import_file_ == nullptr) ERR_PRINT("SETUP::import_begin cannot write %s\n", path.c_str());
}

void SETUP::import_chunk(const uint8_t* data, uint32_t words) {
  ++import_chunks_;
  if (import_file_ != nullptr && words > 0 && std::fwrite(data, 4, words, import_file_) != words)
    ERR_PRINT("SETUP::import_chunk write err, chunk %u\n", import_chunks_);
}

void SETUP::import_end() {
  if (import_file_ == nullptr) return;
  std::fflush(import_file_);
  std::fclose(import_file_);
  import_file_ = nullptr;
}

int SETUP::untar_db(int index) {
  const char* relativeArchive = ArchivePath(index);
  if (relativeArchive == nullptr) return kArchiveBadIndex;
  std::lock_guard<std::mutex> hold(exportLock_);
  if (stopping_.load()) return kArchiveStopped;
  std::string archive = platform::RootPath(relativeArchive);
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) {
    ERR_PRINT("SETUP::untar_db no archive [%s]\n", archive.c_str());
    return kArchiveNoFile;
  }
  std::string problem;
  const uint64_t sizeLimit = ImportSizeLimit();
  if (!VetArchive(archive, sizeLimit, &problem)) {
    ReportImport(std::string("Import of ") + relativeArchive + " refused: " + problem);
    return kArchiveRefused;
  }
  std::string pattern = platform::RootPath("/var/.import-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    ReportImport(std::string("Import of ") + relativeArchive + " failed: no staging folder");
    return kArchiveNoFile;
  }
  std::string staging = name.data();
  int result = kArchiveDone;
  // tar reads the archive from its standard input, where it refuses a
  // compressed stream rather than unpacking what is inside it.
  platform::ProgramLimits limits;
  limits.inputPath = archive;
  limits.maxFileBytes = kImportFileLimit;
  int status = platform::RunProgramWith(
      {kTar, "-x", "-f", "-", "-C", staging, "--no-same-owner", "--no-same-permissions"}, limits);
  uint64_t total = 0;
  if (status != 0) {
    ReportImport(std::string("Import of ") + relativeArchive + " failed: tar status " + std::to_string(status));
    result = kArchiveToolFailed;
  } else if (!CheckTree(staging, "", sizeLimit, &total, &problem)) {
    ReportImport(std::string("Import of ") + relativeArchive + " refused: " + problem);
    result = kArchiveRefused;
  } else if (!InstallTree(staging, "", &problem)) {
    ReportImport(std::string("Import of ") + relativeArchive + " stopped: " + problem);
    result = kArchiveRefused;
  }
  RemoveTree(staging);
  return result;
}

void SETUP::unpack_archives() {
  untar_db(0);
  untar_db(1);
  DISPATCHERTOOL(kToPeer).SendMsg_1int(cmd::DATABASE_TRANSFER_STATUS, kStatusImportUnpacked);
}

void SETUP::remove_tar_files() {
  glob_t found{};
  if (glob(platform::RootPath("/var/*.tar").c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) ::unlink(found.gl_pathv[i]);
  globfree(&found);
}
