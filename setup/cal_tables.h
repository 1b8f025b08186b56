// DATABASE: the calibration and settings tables of the instrument.
//
// Thirty numbered tables live as small text files, one folder per table under
// /opt/kova/database (or /opt/kova/normalize for the two normalisation
// tables), each with a data.txt and a statistics.txt naming the date, time and
// count of its last save; the active time has a file of its own under
// /opt/kova/statistics. Save writes a table from the records of a save
// request; Recall reads a table and sends it as one bus message under the
// code the requester chose (a fixed code for a few tables).
//
// Every file is replaced whole (platform/file_io.h): a failed or interrupted
// save leaves the previous table as it was. A table file that does not hold
// what its kind needs (text in place of a number, fewer records than its
// count line, a count no reply can carry) is reported and nothing is sent.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/message.h"

constexpr int kCalTableCount = 30;

// Table numbers that the services use by name.
enum CalTable : int {
  CAL_TABLE_TCXO = 4,
  CAL_TABLE_BACKLIGHT = 5,
  CAL_TABLE_CONTRAST = 6,
  CAL_TABLE_VOLUME = 7,
  CAL_TABLE_CAL_DUE = 15,
  CAL_TABLE_RS232 = 20,
  CAL_TABLE_ETHERNET = 21,
  CAL_TABLE_NORMALIZE_FACTORY = 22,
  CAL_TABLE_NORMALIZE_CURRENT = 23,
  CAL_TABLE_ACTIVE_TIME_ADD = 24,
  CAL_TABLE_ACTIVE_TIME_RESET = 25,
  CAL_TABLE_AUDIO_IN = 30,
};

// Fixed reply codes of the tables that do not answer under the requester's code.
constexpr uint32_t kCalVolumeReplyCode = 0x100E6;
constexpr uint32_t kCalRs232ReplyCode = 0x100E8;
constexpr uint32_t kCalEthernetReplyCode0 = 0x100D0;  // then 0x100D1, 0x100D2
constexpr uint32_t kCalSaveDateCode = 0x8042;

// Values of the backlight and contrast fields before anything was read, and
// the value a missing backlight or contrast table is recreated with.
constexpr int32_t kInitialBacklight = 1365;
constexpr int32_t kInitialContrast = 1016;
constexpr int32_t kRecreatedPanelValue = 1000;
// The value a missing volume table is recreated with: the loudspeaker's own
// starting volume.
constexpr int32_t kRecreatedVolume = 100;

// The calibration due date as text with a line end ("05-Sept-2007\n"); empty
// until table 15 is first saved or recalled. Written under the DATABASE lock.
constexpr size_t kCalDueTextBytes = 64;
extern char g_CalDueText[kCalDueTextBytes];
// A consistent copy of g_CalDueText, for readers on other threads.
std::string CalDueText();

// The folder name of a table; null for the active-time tables and numbers
// that name no table.
const char* CalTableName(int table);
// Files of a table under the root folder; empty for a number that has none.
std::string CalTableDataPath(int table);
std::string CalTableStatisticsPath(int table);
std::string ActiveTimePath();

// Largest record count a recall reply can carry for records of `words` words.
constexpr int MaxRecallRecords(int words) { return static_cast<int>(kMsgPoolWords - kMsgHeaderWords - 1) / words; }

class DATABASE {
 public:
  DATABASE();
  ~DATABASE();
  DATABASE(const DATABASE&) = delete;
  DATABASE& operator=(const DATABASE&) = delete;

  // Writes table `table` from the save request's count word and records.
  // `records` points at the first record word of the request (big-endian
  // words as they travelled) and `recordBytes` is how many bytes of records
  // the request carries: no writer reads beyond them.
  void Save(int table, int count, const void* records, uint32_t recordBytes);
  // Reads table `table` and sends its contents under `replyCode` (or the
  // table's fixed code). Nothing is sent when the table cannot be read.
  void Recall(int table, uint32_t replyCode);

  int32_t BacklightValue() const { return backlight_.load(); }
  int32_t ContrastValue() const { return contrast_.load(); }

  struct Table;  // what one numbered table is (cal_tables.cpp)

 private:
  void SaveLocked(const Table& t, int count, const uint8_t* records, uint32_t recordBytes);
  void RecallLocked(const Table& t, uint32_t replyCode);
  bool WriteOneInt(const Table& t, int32_t value, int32_t statisticsCount);

  std::atomic<int32_t> backlight_{kInitialBacklight};
  std::atomic<int32_t> contrast_{kInitialContrast};
  pthread_mutex_t mutex_;
};
