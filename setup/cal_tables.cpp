/*
 * Keeps calibration and setup tables as small text files under fixed roots, and moves them between
 * those files and dispatcher messages. A static array of thirty entries, indexed by table number
 * minus one, gives each table its folder, record layout, kind, reply destination and options. Save
 * and Recall look up the entry, take the object's mutex, and pass to SaveLocked or RecallLocked,
 * which switch on the kind. Saves turn big-endian request words into tab-separated text, replace
 * the data file atomically and, for most kinds, then write a statistics file with the date, time
 * and count. Recalls parse the file with NumberReader and reply. The due date is also cached in
 * g_CalDueText under its own lock, and backlight and contrast values are cached in members that
 * later saves use as their statistics count.
 */
#include "setup/cal_tables.h"

#include <errno.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "platform/file_io.h"
#include "platform/platform.h"

// Shared due-date text; in this file it is written only by SetCalDueText and read by CalDueText,
// both under g_calDueLock.
char g_CalDueText[kCalDueTextBytes] = "";

namespace {

constexpr const char* kDatabaseRoot = "/opt/kova/database";
constexpr const char* kNormalizeRoot = "/opt/kova/normalize";
constexpr const char* kActiveTimeFile = "/opt/kova/statistics/active_time.txt";

// A table file is small (the longest reply holds 3745 numbers); more than this
// is never read.
constexpr size_t kMaxTableFileBytes = 1 << 20;
// The longest due-date token a recall takes.
constexpr size_t kCalDueTokenChars = 31;

// Guards g_CalDueText so a reader never copies a date while it is being overwritten.
std::mutex g_calDueLock;

// Copies the line into the shared buffer, bounded by the buffer's size, while holding the lock.
void SetCalDueText(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_calDueLock);
  pstrncpy(g_CalDueText, line.c_str(), static_cast<int>(kCalDueTextBytes));
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte stack buffer first; vsnprintf returns the full length it needed, so a
// 300-character result gives n = 300, and a second pass writes into a string of n + 1 bytes (room
// for the terminator) that is then trimmed to n. The va_list is restarted because the first pass
// used it up.
std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A negative count is an encoding error, and the result is empty.
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// memcpy reinterprets the four bytes without breaking aliasing rules; floats and table words are
// both taken as 32 bits.
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
uint32_t BitsOfFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Reads the numbers of a table file as the stream of whitespace-separated
// tokens it is: line ends carry no meaning. A token must be a whole number of
// its kind; anything else is reported by the caller as a malformed file.
class NumberReader {
 public:
  // kEnd means no token is left; kBad means a token is present but is not a whole valid number.
  enum Status { kOk, kEnd, kBad };

  explicit NumberReader(const std::string& text) : text_(text) {}

  // Skips whitespace, then takes the run of non-space characters and leaves pos_ after it, so
  // repeated calls walk through the text. The result is false only when nothing but whitespace
  // remains.
  bool Token(std::string* token) {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= text_.size()) return false;
    size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    *token = text_.substr(start, pos_ - start);
    return true;
  }

  // The whole token must parse as base 10: "12abc" fails the *end test. errno is cleared first so
  // that a stale ERANGE is not taken as this call's. The range test matters where long is 64 bits:
  // "3000000000" parses but exceeds INT32_MAX, so it gives kBad.
  Status Int(int32_t* value) {
    std::string token;
    if (!Token(&token)) return kEnd;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return kBad;
    *value = static_cast<int32_t>(v);
    return kOk;
  }

  Status Float(float* value) {
    std::string token;
    if (!Token(&token)) return kEnd;
    char* end = nullptr;
    float v = std::strtof(token.c_str(), &end);
    // "nan", "inf" and numbers beyond a float (read as infinity) are no table value.
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return kBad;
    *value = v;
    return kOk;
  }

  // Reads `records` records laid out as `fields` ('f' float, 'i' integer) and
  // appends them as payload words. On failure `failed` is the 0-based record.
  bool Records(const char* fields, int records, std::vector<uint32_t>* words, int* failed) {
    // Floats are stored as their bit pattern and integers as two's-complement words; any layout
    // character other than 'f' is read as an integer. For example, "fii" and two records give six
    // words. On failure, words already appended stay in the vector.
    for (int r = 0; r < records; ++r) {
      for (const char* f = fields; *f != '\0'; ++f) {
        if (*f == 'f') {
          float v;
          // The comma expression records the failing record index and then returns false.
          if (Float(&v) != kOk) return *failed = r, false;
          words->push_back(BitsOfFloat(v));
        } else {
          int32_t v;
          if (Int(&v) != kOk) return *failed = r, false;
          words->push_back(static_cast<uint32_t>(v));
        }
      }
    }
    return true;
  }

 private:
  // Held by reference, so the text must outlive the reader; every use here builds the reader from
  // a string that lives for the reader's whole life.
  const std::string& text_;
  size_t pos_ = 0;
};

// Reads a table file; false when it is missing, unreadable or not a regular
// file (reported: a FIFO or a device there is never waited on). A file longer
// than the limit is cut after its last whole token. `result` (optional) gets
// the platform's read result.
bool ReadTableFile(const std::string& path, std::string* text, int* result = nullptr) {
  // Only kReadDone and kReadTooLong count as success; kReadNotRegular is logged here, and every
  // other failure returns false silently.
  int r = platform::ReadRegularFile(path, text, kMaxTableFileBytes);
  if (result != nullptr) *result = r;
  if (r == platform::kReadNotRegular) ERR_PRINT("DATABASE: %s is not a regular file; not read\n", path.c_str());
  if (r == platform::kReadTooLong) {
    // Trims back to the last whitespace so that a token cut at the limit is not parsed as a
    // shorter number: a text ending in "12 3.1" where the file went on with more digits keeps only
    // "12 ".
    size_t cut = text->size();
    while (cut > 0 && !std::isspace(static_cast<unsigned char>((*text)[cut - 1]))) --cut;
    text->resize(cut);
    return true;
  }
  return r == platform::kReadDone;
}

// Sends a reply assembled directly: header and payload words, no spare word.
bool SendWords(uint8_t destination, uint32_t code, const std::vector<uint32_t>& payload) {
  // The length is in words: the header words plus one word per payload entry. It is narrowed to 16
  // bits in the header.
  uint32_t length = kMsgHeaderWords + static_cast<uint32_t>(payload.size());
  // A missing dispatcher or buffer returns false, so the Counted recall then skips sending the
  // save date.
  DispatcherMessage* m = g_Dispatcher != nullptr ? g_Dispatcher->dispatcher_client_malloc(length, 1) : nullptr;
  if (m == nullptr) {
    ERR_PRINT("DATABASE: no message buffer for the reply 0x%X; nothing sent\n", code);
    return false;
  }
  MsgSetHeader(m, static_cast<uint16_t>(length), destination, code);
  for (size_t i = 0; i < payload.size(); ++i) MsgSetPayloadWord(m, static_cast<uint32_t>(i), payload[i]);
  g_Dispatcher->dispatcher_client_send(m);  // a refused send reports itself
  return true;
}

// Formats one record of `fields` from the request's big-endian words.
std::string FormatRecord(const char* fields, const uint8_t* words) {
  // Each field uses four request bytes read big-endian. Floats print with %f (six decimals) and
  // integers as signed, so a word of all ones prints -1. Fields are tab-separated and the line
  // ends with a newline.
  std::string line;
  for (const char* f = fields; *f != '\0'; ++f, words += 4) {
    if (f != fields) line += '\t';
    uint32_t w = LoadBe32(words);
    line += *f == 'f' ? Format("%f", static_cast<double>(FloatFromBits(w))) : Format("%d", static_cast<int32_t>(w));
  }
  line += '\n';
  return line;
}

// Only write and rename failures are reported here; any other result, such as a failed open, is
// left to the caller's own text.
void ReportKept(const std::string& path, int result) {
  if (result == platform::kReplaceWriteFailed || result == platform::kReplaceRenameFailed)
    ERR_PRINT("DATABASE: %s could not be written (%s); the previous file is kept\n", path.c_str(),
              result == platform::kReplaceWriteFailed ? "write failed" : "rename failed");
}

// True only for an existing directory; a plain file of that name counts as no folder.
bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Spelling of the month in a saved due date, indexed by month minus one.
const char* const kMonthNames[12] = {"Jan",  "Feb", "Mar", "April", "May", "June",
                                     "July", "Aug", "Sept", "Oct",  "Nov", "Dec"};

}  // namespace

// What each table is: where it lives, how its records look, who answers.
enum class TableRoot { Database, Normalize, Statistics };
enum class TableKind { Counted, OneInt, DateText, Serial, Network, Lines, FloatLine, ActiveAdd, ActiveReset };

struct DATABASE::Table {
  // Equals the entry's position in kTables plus one; FindTable relies on this and does not check
  // it.
  int number;
  const char* name;     // folder; null for the active-time tables
  TableRoot root;
  TableKind kind;
  const char* fields;   // record layout ('f' float, 'i' integer)
  const char* writer;   // the writer's name in its texts
  const char* reader;   // the reader's name in its texts
  uint8_t destination;  // where the reply goes
  bool saveDate;        // a recall also sends the save date to the peer
  bool createsFolder;   // a save creates a missing table folder
  int readRecords;      // records a recall of a Lines table reads
};

namespace {

using TK = TableKind;
using TR = TableRoot;

// Entries must stay in number order. Every Counted and Lines entry has a non-empty layout, which
// SaveLocked divides by. Entries with a null name are the two active-time tables.
const DATABASE::Table kTables[kCalTableCount] = {
    {1, "rfgen_ant_data", TR::Database, TK::Counted, "fii", "wr_rfgen", "rd_rfgen", DEST_BOTH, false, false, 0},
    {2, "rfgen_vswr_data", TR::Database, TK::Counted, "fii", "wr_rfgen", "rd_rfgen", DEST_BOTH, false, false, 0},
    {3, "rfgen_tr_data", TR::Database, TK::Counted, "fii", "wr_rfgen", "rd_rfgen", DEST_BOTH, false, false, 0},
    {4, "tcxo_data", TR::Database, TK::OneInt, "i", "wr_tcxo", "rd_tcxo", DEST_BOTH, false, false, 0},
    {5, "backlight_data", TR::Database, TK::OneInt, "i", "wr_backlight", "rd_backlight", DEST_BOTH, false, false, 0},
    {6, "contrast_data", TR::Database, TK::OneInt, "i", "wr_contrast", "rd_contrast", DEST_BOTH, false, false, 0},
    {7, "volume_data", TR::Database, TK::OneInt, "i", "wr_volume", "rd_volume", DEST_BOTH, false, false, 0},
    {8, "vswr_open_data", TR::Database, TK::Counted, "fff", "wr_vswr", "rd_vswr", DEST_LOCAL, true, false, 0},
    {9, "vswr_short_data", TR::Database, TK::Counted, "fff", "wr_vswr", "rd_vswr", DEST_LOCAL, true, false, 0},
    {10, "vswr_fifty_data", TR::Database, TK::Counted, "fff", "wr_vswr", "rd_vswr", DEST_LOCAL, true, false, 0},
    {11, "vswr_load_data", TR::Database, TK::Counted, "fff", "wr_vswr", "rd_vswr", DEST_LOCAL, true, false, 0},
    {12, "pt_response", TR::Database, TK::Counted, "ff", "wr_pt_response", "rd_pt_response", DEST_BOTH, false, false,
     0},
    {13, "pt_range_low", TR::Database, TK::Counted, "fi", "wr_pt_range", "pt_range", DEST_BOTH, false, false, 0},
    {14, "pt_range_high", TR::Database, TK::Counted, "fi", "wr_pt_range", "pt_range", DEST_BOTH, false, false, 0},
    {15, "cal_due", TR::Database, TK::DateText, "", "wr_cal_due_date", "RD_cal_due_date", DEST_PEER, false, false,
     0},
    {16, "rfrec_ant_without_amp", TR::Database, TK::Counted, "ff", "wr_rfrec", "rd_rfrec", DEST_BOTH, false, false,
     0},
    {17, "rfrec_ant_with_amp", TR::Database, TK::Counted, "ff", "wr_rfrec", "rd_rfrec", DEST_BOTH, false, false, 0},
    {18, "rfrec_tr_without_amp", TR::Database, TK::Counted, "ff", "wr_rfrec", "rd_rfrec", DEST_BOTH, false, false,
     0},
    {19, "rfrec_tr_with_amp", TR::Database, TK::Counted, "ff", "wr_rfrec", "rd_rfrec", DEST_BOTH, false, false, 0},
    {20, "rs232_data", TR::Database, TK::Serial, "iiiiii", "WR_rs232_config", "rd_rs232_config", DEST_BOTH, false,
     false, 0},
    {21, "ethernet_data", TR::Database, TK::Network, "iiiiiiiiiiii", "WR_ethernet_config", "rd_ethernet_config",
     DEST_BOTH, false, false, 0},
    {22, "factory", TR::Normalize, TK::Lines, "ff", "nml_wr_normalize", "nml_rd_normalize", DEST_BOTH, false, false,
     1},
    {23, "current", TR::Normalize, TK::Lines, "iff", "nml_wr_normalize", "nml_rd_normalize", DEST_BOTH, false, false,
     2},
    {24, nullptr, TR::Statistics, TK::ActiveAdd, "i", "active_time", "active_time", DEST_LOCAL, false, false, 0},
    {25, nullptr, TR::Statistics, TK::ActiveReset, "", "active_time", "active_time", DEST_LOCAL, false, false, 0},
    {26, "vswr_pd_max", TR::Database, TK::Counted, "ff", "WR_vswr_pd", "RD_vswr_pd", DEST_LOCAL, true, true, 0},
    {27, "vswr_pd_min", TR::Database, TK::Counted, "ff", "WR_vswr_pd", "RD_vswr_pd", DEST_LOCAL, true, true, 0},
    {28, "swr_pd_data", TR::Database, TK::FloatLine, "ffff", "WR_swr_phase_detector", "RD_swr_phase_detector",
     DEST_LOCAL, false, true, 0},
    {29, "swr_pd_freq_data", TR::Database, TK::FloatLine, "ffff", "WR_swr_phase_detector", "RD_swr_pd_freq",
     DEST_LOCAL, false, true, 0},
    {30, "audio_in_data", TR::Database, TK::FloatLine, "fffff", "WR_audio_in", "RD_audio_in", DEST_LOCAL, false, true,
     0},
};

// Numbers outside 1..kCalTableCount give null, and each caller logs the number and returns.
const DATABASE::Table* FindTable(int table) {
  if (table < 1 || table > kCalTableCount) return nullptr;
  return &kTables[table - 1];
}

// Active-time tables fall under the database root here, but their data path comes from
// ActiveTimePath instead.
std::string RootOf(const DATABASE::Table& t) {
  return platform::RootPath(t.root == TableRoot::Normalize ? kNormalizeRoot : kDatabaseRoot);
}
std::string FolderOf(const DATABASE::Table& t) { return Format("%s/%s", RootOf(t).c_str(), t.name); }
// For example, table 4 gives "<database root>/tcxo_data/data.txt".
std::string DataPathOf(const DATABASE::Table& t) {
  if (t.name == nullptr) return ActiveTimePath();
  return Format("%s/%s/data.txt", RootOf(t).c_str(), t.name);
}
// Takes a named table; the active-time tables never reach here, because their saves write no
// statistics and none of them sets saveDate.
std::string StatisticsPathOf(const DATABASE::Table& t) {
  return Format("%s/%s/statistics.txt", RootOf(t).c_str(), t.name);
}

// Only the ethernet table's error text also names the root folder.
void WriterError(const DATABASE::Table& t) {
  if (t.number == CAL_TABLE_ETHERNET)
    TRACE_PRINT("%s err %s %s\n", t.writer, RootOf(t).c_str(), t.name);
  else
    TRACE_PRINT("%s err %s\n", t.writer, t.name);
}

// Replaces the table's data file; the folder-creating tables make a missing
// folder first. False (after the writer's text) when the table was not written.
bool WriteTable(const DATABASE::Table& t, const std::string& contents) {
  // Tries the write first. Only an open failure on a folder-creating table whose folder is missing
  // leads to mkdir and one retry. Any other failure goes to WriterError and ReportKept.
  std::string path = DataPathOf(t);
  int result = platform::ReplaceFileAtomically(path, contents);
  if (result == platform::kReplaceOpenFailed && t.createsFolder && !FolderExists(FolderOf(t))) {
    // mkdir creates only the last level, so a missing root still fails here.
    if (::mkdir(FolderOf(t).c_str(), 0755) != 0) {
      TRACE_PRINT("%s: fail to create %s\n", t.writer, t.name);
      return false;
    }
    result = platform::ReplaceFileAtomically(path, contents);
  }
  if (result != platform::kReplaceDone) {
    WriterError(t);
    ReportKept(path, result);
    return false;
  }
  return true;
}

// The save record beside the data file: date, time and count of this save.
void WriteStatistics(const DATABASE::Table& t, int32_t count) {
  // Uses local time. A failure here is logged but leaves the new data file in place, so the
  // statistics can lag the data.
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::string text = Format("Date %04d/%02d/%02d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                     Format("Time %02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec) +
                     Format("Count %d\n", count);
  std::string path = StatisticsPathOf(t);
  int result = platform::ReplaceFileAtomically(path, text);
  if (result != platform::kReplaceDone) {
    TRACE_PRINT("wr_statistics err %s\n", path.c_str());
    ReportKept(path, result);
  }
}

// Sends the date and time of the table's last save to the peer.
void SendSaveDate(const DATABASE::Table& t) {
  // Reads back the statistics file written by WriteStatistics and sends only its date and time.
  std::string path = StatisticsPathOf(t);
  std::string text;
  if (!ReadTableFile(path, &text)) {
    TRACE_PRINT(" Stat file failed to open %s\n", path.c_str());
    return;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, count = 0;
  // Spaces in the format match any whitespace, newlines included, so the three-line statistics
  // file parses in one call. Count is optional: six matches are enough and count stays 0.
  int got = std::sscanf(text.c_str(), "Date %d/%d/%d Time %d:%d:%d Count %d", &year, &month, &day, &hour, &minute,
                        &second, &count);
  if (got < 6) {
    ERR_PRINT("rd_statistics format err %s: no date and time; nothing sent\n", path.c_str());
    return;
  }
  TRACE_PRINT("Date %04d/%02d/%02d\n", year, month, day);
  TRACE_PRINT("Time %02d:%02d:%02d\n", hour, minute, second);
  TRACE_PRINT("Count %d\n", count);
  DISPATCHERTOOL(DEST_PEER)
      .SendMsg_6uint(kCalSaveDateCode, static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                     static_cast<uint32_t>(day), static_cast<uint32_t>(hour), static_cast<uint32_t>(minute),
                     static_cast<uint32_t>(second));
}

void ReportMalformed(const DATABASE::Table& t, const std::string& path, const char* what) {
  ERR_PRINT("%s format err %s: %s; nothing sent\n", t.reader, path.c_str(), what);
}

// Returns true, after logging, when the request carries fewer bytes than needed; each caller
// returns on true. For example, a due-date save needs 8 bytes for the month and year words.
bool RefuseShortRequest(const DATABASE::Table& t, uint32_t recordBytes, uint32_t needed) {
  if (recordBytes >= needed) return false;
  ERR_PRINT("%s: the save request carries %u record bytes, %u needed; nothing written\n", t.writer,
            static_cast<unsigned>(recordBytes), static_cast<unsigned>(needed));
  return true;
}

}  // namespace

// Returns a copy taken under the lock, so the caller's text cannot change afterwards.
std::string CalDueText() {
  std::lock_guard<std::mutex> hold(g_calDueLock);
  return std::string(g_CalDueText);
}

const char* CalTableName(int table) {
  const DATABASE::Table* t = FindTable(table);
  return t != nullptr ? t->name : nullptr;
}

std::string CalTableDataPath(int table) {
  const DATABASE::Table* t = FindTable(table);
  return t != nullptr ? DataPathOf(*t) : std::string();
}

std::string CalTableStatisticsPath(int table) {
  const DATABASE::Table* t = FindTable(table);
  // Active-time tables have no statistics file, so they get an empty path.
  return t != nullptr && t->name != nullptr ? StatisticsPathOf(*t) : std::string();
}

std::string ActiveTimePath() { return platform::RootPath(kActiveTimeFile); }

// mutex_ serialises every save and recall on this object.
DATABASE::DATABASE() { pthread_mutex_init(&mutex_, nullptr); }

DATABASE::~DATABASE() { pthread_mutex_destroy(&mutex_); }

// Null records count as zero bytes. Kinds that need data then refuse the save, and Counted or
// Lines tables write zero records: a Counted file then holds just "0".
void DATABASE::Save(int table, int count, const void* records, uint32_t recordBytes) {
  const Table* t = FindTable(table);
  if (t == nullptr) {
    TRACE_PRINT("DATABASE::Save table err %d\n", table);
    return;
  }
  if (records == nullptr) recordBytes = 0;
  // A save or recall stays whole when the command thread is stopped meanwhile:
  // the lock is always released and a temporary file never left behind.
  CancelOffScope keep;
  pthread_mutex_lock(&mutex_);
  SaveLocked(*t, count, static_cast<const uint8_t*>(records), recordBytes);
  pthread_mutex_unlock(&mutex_);
}

// The reset table has nothing to read, so it is refused here like an unknown number.
void DATABASE::Recall(int table, uint32_t replyCode) {
  const Table* t = FindTable(table);
  if (t == nullptr || t->kind == TableKind::ActiveReset) {
    TRACE_PRINT("DATABASE::Recall table err %d\n", table);
    return;
  }
  CancelOffScope keep;
  pthread_mutex_lock(&mutex_);
  RecallLocked(*t, replyCode);
  pthread_mutex_unlock(&mutex_);
}

// Statistics are written only after the data file was replaced; the caller gets false if it was
// not.
bool DATABASE::WriteOneInt(const Table& t, int32_t value, int32_t statisticsCount) {
  if (!WriteTable(t, Format("%d\n", value))) return false;
  WriteStatistics(t, statisticsCount);
  return true;
}

void DATABASE::SaveLocked(const Table& t, int count, const uint8_t* records, uint32_t recordBytes) {
  // Reads the i-th big-endian word of the request.
  auto word = [&](uint32_t i) { return LoadBe32(records + 4 * i); };
  const uint32_t fieldCount = static_cast<uint32_t>(std::strlen(t.fields));

  switch (t.kind) {
    case TableKind::Counted:
    case TableKind::Lines: {
      // The records written are those the request both counts and carries.
      uint32_t carried = recordBytes / (4 * fieldCount);
      uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
      if (n > carried) {
        ERR_PRINT("%s: the save request counts %d records of %s but carries %u; %u written\n", t.writer, count,
                  t.name, static_cast<unsigned>(carried), static_cast<unsigned>(carried));
        n = carried;
      }
      if (t.number == 26 || t.number == 27) TRACE_PRINT("%s:%d dirname: %s \n", "WR_vswr_pd", 1615, t.name);
      // Counted files start with their record count. Lines files hold only records, and their
      // recall reads the fixed number in readRecords.
      std::string text = t.kind == TableKind::Counted ? Format("%d\n", static_cast<int>(n)) : std::string();
      for (uint32_t r = 0; r < n; ++r) {
        const uint8_t* record = records + 4 * fieldCount * r;
        if (t.number == 13 || t.number == 14)
          TRACE_PRINT("wr_pt_range %s %f %d\n", t.name, static_cast<double>(FloatFromBits(LoadBe32(record))),
                      static_cast<int32_t>(LoadBe32(record + 4)));
        text += FormatRecord(t.fields, record);
      }
      // The statistics count is the number of records actually written, not the count requested.
      if (WriteTable(t, text)) WriteStatistics(t, static_cast<int32_t>(n));
      return;
    }
    case TableKind::OneInt: {
      if (RefuseShortRequest(t, recordBytes, 4)) return;
      int32_t value = static_cast<int32_t>(word(0));
      // The request's count becomes the statistics count for tcxo and volume.
      int32_t statisticsCount = count;
      switch (t.number) {
        case CAL_TABLE_TCXO:
          TRACE_PRINT("wr_tcxo data->DAC %d \n", value);
          break;
        case CAL_TABLE_BACKLIGHT:
          TRACE_PRINT("backlight %d\n", value);
          statisticsCount = backlight_.load();  // the value last read, not the one saved now
          break;
        case CAL_TABLE_CONTRAST:
          TRACE_PRINT("WR_contrast %d\n", value);
          statisticsCount = contrast_.load();
          break;
        default:
          TRACE_PRINT("WR_volume %d\n", value);
          break;
      }
      // The result is not needed; a failure has already been reported by WriteTable.
      WriteOneInt(t, value, statisticsCount);
      return;
    }
    case TableKind::DateText: {
      // The day travels as the count word, then month and year.
      if (RefuseShortRequest(t, recordBytes, 8)) return;
      // A month word of 3 picks "Mar"; 0 or 13 is written as the number itself. The day is printed
      // with two digits and the year with four.
      int32_t month = static_cast<int32_t>(word(0));
      int32_t year = static_cast<int32_t>(word(1));
      std::string text = month >= 1 && month <= 12 ? Format("%02d-%s-%04d", count, kMonthNames[month - 1], year)
                                                   : Format("%02d-%d-%04d", count, month, year);
      if (!WriteTable(t, text + "\n")) return;  // the due date in memory keeps its old text
      // The cache is updated only after the file write succeeded, so the two agree.
      SetCalDueText(text + "\n");
      WriteStatistics(t, count);
      return;
    }
    case TableKind::Serial: {
      if (RefuseShortRequest(t, recordBytes, 4)) return;
      // Six fields are packed in the top of one word: bits 31–28, 27–26 and 25–24, then single
      // bits 23, 22 and 21; the lower bits are dropped. A recall sends the six numbers back as
      // separate words, not repacked.
      uint32_t w = word(0);
      std::string text = Format("%d\t%d\t%d\t%d\t%d\t%d", static_cast<int>((w >> 28) & 0xF),
                                static_cast<int>((w >> 26) & 0x3), static_cast<int>((w >> 24) & 0x3),
                                static_cast<int>((w >> 23) & 1), static_cast<int>((w >> 22) & 1),
                                static_cast<int>((w >> 21) & 1));
      if (WriteTable(t, text)) WriteStatistics(t, count);
      return;
    }
    case TableKind::Network: {
      // Twelve bytes in the order they travelled: three groups of four.
      if (RefuseShortRequest(t, recordBytes, 12)) return;
      std::string text;
      // Bytes are printed as unsigned 0–255 values in the order they were received, not read as
      // big-endian words. A recall sends each line of four numbers as its own message.
      for (int g = 0; g < 3; ++g)
        text += Format("%d\t%d\t%d\t%d\n", records[4 * g], records[4 * g + 1], records[4 * g + 2],
                       records[4 * g + 3]);
      if (WriteTable(t, text)) WriteStatistics(t, count);
      return;
    }
    case TableKind::FloatLine: {
      // Needs one whole record, 16 bytes for the four-float layouts or 20 for audio_in, and writes
      // it as a single line.
      if (RefuseShortRequest(t, recordBytes, 4 * fieldCount)) return;
      if (t.number == 28 || t.number == 29)
        TRACE_PRINT(t.number == 28 ? "phase_detector %d %f %f %f %f\n" : "phase_detector freq %d %f %f %f %f\n",
                    count, static_cast<double>(FloatFromBits(word(0))), static_cast<double>(FloatFromBits(word(1))),
                    static_cast<double>(FloatFromBits(word(2))), static_cast<double>(FloatFromBits(word(3))));
      if (WriteTable(t, FormatRecord(t.fields, records))) WriteStatistics(t, count);
      return;
    }
    case TableKind::ActiveAdd: {
      // Adds the request word divided by eight (shifted right by three) to the stored total: a
      // file holding 100 and a word of 80 give 110. A missing file aborts the save; an unreadable
      // number counts as 0.
      if (RefuseShortRequest(t, recordBytes, 4)) return;
      std::string path = ActiveTimePath();
      std::string text;
      if (!ReadTableFile(path, &text)) return;  // no active-time file: nothing to add to
      int32_t old = 0;
      if (NumberReader(text).Int(&old) != NumberReader::kOk) old = 0;
      // The addition is done unsigned, so it wraps rather than overflowing a signed value, and the
      // sum is then stored as signed. No statistics file is written.
      uint32_t sum = static_cast<uint32_t>(old) + (word(0) >> 3);
      ReportKept(path, platform::ReplaceFileAtomically(path, Format("%d\n", static_cast<int32_t>(sum))));
      return;
    }
    case TableKind::ActiveReset: {
      std::string path = ActiveTimePath();
      // Writes zero whatever the request carries.
      ReportKept(path, platform::ReplaceFileAtomically(path, "0\n"));
      return;
    }
  }
}

// Reads the table's file, checks it, and replies. Any read or parse failure sends nothing, except
// for the default answers of the panel, volume and audio_in tables.
void DATABASE::RecallLocked(const Table& t, uint32_t replyCode) {
  const std::string path = DataPathOf(t);
  const int fieldCount = static_cast<int>(std::strlen(t.fields));
  std::string text;

  switch (t.kind) {
    case TableKind::Counted: {
      if (t.number == 26 || t.number == 27) TRACE_PRINT("%s:%d name: %s \n", "RD_vswr_pd", 1917, t.name);
      if (!ReadTableFile(path, &text)) return;
      NumberReader reader(text);
      int32_t n = 0;
      NumberReader::Status status = reader.Int(&n);
      if (status == NumberReader::kBad) return ReportMalformed(t, path, "the count line is not a number");
      // An empty file or a count of 0 sends no reply and leaves only a trace.
      if (status == NumberReader::kEnd || n == 0) {
        TRACE_PRINT("%s len err  %d\n", t.reader, 0);
        return;
      }
      // The upper bound is what MaxRecallRecords allows for this layout, so a reply never goes
      // past it.
      if (n < 0 || n > MaxRecallRecords(fieldCount)) {
        ERR_PRINT("%s count err %d in %s: a reply holds 1 to %d records; nothing sent\n", t.reader, n, path.c_str(),
                  MaxRecallRecords(fieldCount));
        return;
      }
      // The payload matches the file: the count word first, then the records.
      std::vector<uint32_t> payload{static_cast<uint32_t>(n)};
      int failed = 0;
      if (!reader.Records(t.fields, n, &payload, &failed))
        return ReportMalformed(t, path, Format("record %d of %d is missing or not a number", failed + 1, n).c_str());
      // The save date follows only after the reply was handed to the dispatcher, and only for
      // tables marked saveDate.
      if (SendWords(t.destination, replyCode, payload) && t.saveDate) SendSaveDate(t);
      return;
    }
    case TableKind::OneInt: {
      // ReadTableFile always sets read, so on failure it holds the real result.
      int read = platform::kReadDone;
      if (!ReadTableFile(path, &text, &read)) {
        // A missing panel table is recreated; nothing is sent. Something
        // other than a file in its place is left for the user to look at.
        if (read == platform::kReadNotRegular) return;
        // Backlight and contrast get kRecreatedPanelValue in both the cache and the file; volume
        // is rewritten with kRecreatedVolume and a count of 1. A missing tcxo file is not
        // recreated.
        if (t.number == CAL_TABLE_BACKLIGHT || t.number == CAL_TABLE_CONTRAST) {
          (t.number == CAL_TABLE_BACKLIGHT ? backlight_ : contrast_).store(kRecreatedPanelValue);
          WriteOneInt(t, kRecreatedPanelValue, kRecreatedPanelValue);
        } else if (t.number == CAL_TABLE_VOLUME) {
          WriteOneInt(t, kRecreatedVolume, 1);
        }
        return;
      }
      int32_t value = 0;
      if (NumberReader(text).Int(&value) != NumberReader::kOk)
        return ReportMalformed(t, path, "no number in the file");
      switch (t.number) {
        case CAL_TABLE_TCXO:
          // Tcxo replies as a single raw payload word through SendWords; the other three tables
          // use SendMsg_1int.
          SendWords(DEST_BOTH, replyCode, {static_cast<uint32_t>(value)});
          return;
        case CAL_TABLE_BACKLIGHT:
          backlight_.store(value);
          DISPATCHERTOOL(DEST_BOTH).SendMsg_1int(replyCode, backlight_.load());
          return;
        case CAL_TABLE_CONTRAST:
          contrast_.store(value);
          DISPATCHERTOOL(DEST_BOTH).SendMsg_1int(replyCode, contrast_.load());
          return;
        default:
          // Volume always replies with kCalVolumeReplyCode rather than the requested code.
          DISPATCHERTOOL(DEST_BOTH).SendMsg_1int(kCalVolumeReplyCode, value);
          return;
      }
    }
    case TableKind::DateText: {
      if (!ReadTableFile(path, &text)) return;
      std::string token;
      // A saved date contains no spaces, so the first token is the whole date.
      if (!NumberReader(text).Token(&token)) return ReportMalformed(t, path, "no date in the file");
      // The token is cut to kCalDueTokenChars before it is cached and sent.
      if (token.size() > kCalDueTokenChars) token.resize(kCalDueTokenChars);
      SetCalDueText(token + "\n");
      TRACE_PRINT("RD_cal_due_date %s\n", token.c_str());
      DISPATCHERTOOL(DEST_PEER).SendMsg_1string(replyCode, token.c_str());
      return;
    }
    case TableKind::Serial:
    case TableKind::Network:
    case TableKind::Lines:
    case TableKind::FloatLine: {
      if (!ReadTableFile(path, &text)) {
        // A missing phase-detector table is only traced. A missing audio_in table still gets an
        // answer of five unit gains.
        if (t.number == 28 || t.number == 29) {
          TRACE_PRINT("%s err %s, (Need to cal SWR Phase Scale)\n", t.reader, t.name);
        } else if (t.number == CAL_TABLE_AUDIO_IN) {
          // The digitizer waits for this answer: unit gains until calibrated.
          TRACE_PRINT("RD_audio_in err %s, (Need to cal audio in port)\n", "audio_in_data");
          DISPATCHERTOOL(DEST_LOCAL).SendMsg_5float(replyCode, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        }
        return;
      }
      // Non-Lines kinds read one record of their layout. Network reads twelve integers spread over
      // three lines, which works because line ends carry no meaning. Lines reads 1 record for
      // factory and 2 for current.
      int records = t.kind == TableKind::Lines ? t.readRecords : 1;
      std::vector<uint32_t> w;
      int failed = 0;
      if (!NumberReader(text).Records(t.fields, records, &w, &failed))
        return ReportMalformed(
            t, path, Format("line %d of %d is missing or holds something other than numbers", failed + 1, records)
                         .c_str());
      switch (t.kind) {
        case TableKind::Serial:
          // Records succeeded for "iiiiii", so w holds exactly six words.
          DISPATCHERTOOL(DEST_BOTH).SendMsg_6uint(kCalRs232ReplyCode, w[0], w[1], w[2], w[3], w[4], w[5]);
          return;
        case TableKind::Network:
          // Sends three messages, one per group of four numbers, with codes kCalEthernetReplyCode0
          // plus 0 to 2 and two trailing zero words each.
          for (uint32_t g = 0; g < 3; ++g)
            DISPATCHERTOOL(DEST_BOTH)
                .SendMsg_6uint(kCalEthernetReplyCode0 + g, w[4 * g], w[4 * g + 1], w[4 * g + 2], w[4 * g + 3], 0, 0);
          return;
        case TableKind::Lines:
          SendWords(DEST_BOTH, replyCode, w);
          return;
        default:
          // FloatLine layouts have four or five fields: four send four floats, and anything else
          // sends five.
          if (fieldCount == 4)
            DISPATCHERTOOL(DEST_LOCAL)
                .SendMsg_4float(replyCode, FloatFromBits(w[0]), FloatFromBits(w[1]), FloatFromBits(w[2]),
                                FloatFromBits(w[3]));
          else
            DISPATCHERTOOL(DEST_LOCAL)
                .SendMsg_5float(replyCode, FloatFromBits(w[0]), FloatFromBits(w[1]), FloatFromBits(w[2]),
                                FloatFromBits(w[3]), FloatFromBits(w[4]));
          return;
      }
    }
    case TableKind::ActiveAdd: {
      if (!ReadTableFile(path, &text)) return;
      int32_t value = 0;
      // Replies with the stored active time; an unreadable number is sent as 0.
      if (NumberReader(text).Int(&value) != NumberReader::kOk) value = 0;
      DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(replyCode, value);
      return;
    }
    // Recall refuses this kind before the lock is taken, so this case only completes the switch.
    case TableKind::ActiveReset:
      return;
  }
}
