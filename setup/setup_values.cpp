// The operations of SETUP that do more than store an answer: version texts,
// the clock and dates, the active time, one-way settings to the peer, memory
// and flash figures and the CPU-load report.
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "framework/build_stamp.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "setup/cal_tables.h"
#include "setup/setup_codes.h"
#include "setup/setup_interp.h"

using namespace setup_code;

// PpcVersionText splits this tag at spaces and keeps only its second token, so the leading
// "$Name:" and the closing "$" never reach the version text.
const char kReleaseTag[] = "$Name: Release-1_0_7Q50 $";

namespace {

// These three values are the only ones passed to DISPATCHERTOOL by the sends below.
constexpr int kToPeer = 1;
constexpr int kLocal = 0;
constexpr int kBoth = 2;
constexpr uint32_t kFpgaVersionRegister = 0x29000004u;
constexpr uint32_t kFpgaDateRegister = 0x29000008u;

// Index 0 covers a month field of 0. FpgaVersionText holds decoded months above 12 at 12, so every
// index it uses stays within the 13 names.
const char* const kMonthNames[13] = {"????", "Jan", "Feb",  "Mar", "April", "May", "June",
                                     "July", "Aug", "Sept", "Oct", "Nov",   "Dec"};

// The two version texts of this processor, rebuilt at every call.
std::mutex g_versionLock;
// Both buffers are guarded by g_versionLock. A failed rebuild leaves the last good text in place,
// and the getter returns that text.
char g_PpcVersionText[kSetupTextBytes] = "";
char g_FpgaVersionText[kSetupTextBytes] = "";

// Local time now; false when it cannot be read.
bool LocalNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  // A failed time() or localtime_r both give false, and the callers then leave their text or clock
  // request untouched.
  return now != static_cast<std::time_t>(-1) && localtime_r(&now, out) != nullptr;
}

// Bytes become whole KB, rounded down: 1048576 gives 1024, and 1023 gives 0.
int64_t Kb(uint64_t bytes) { return static_cast<int64_t>(bytes >> 10); }

// Registers read as 0 while the FPGA window is not open.
uint32_t Register(uint32_t address) { return FpgaIsOpen() ? FpgaRead(address) : 0; }
// Returns 0 while the FPGA window is closed, so get_mfio_version then reports "0".
uint32_t MfioRevision() { return FpgaIsOpen() ? GetMfioRev() : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers without state

uint32_t decode_bcd(uint32_t word) {
  uint32_t value = 0, scale = 1;
  // Nibble i is weighted by 10 to the power i, with no check that a nibble is below 10. 0x1234
  // gives 4 + 30 + 200 + 1000 = 1234, and 0xA gives 10.
  for (int i = 0; i < 8; ++i, scale *= 10) value += ((word >> (4 * i)) & 0xFu) * scale;
  return value;
}

std::string FpgaVersionText(uint32_t v, uint32_t d) {
  // The month is the BCD byte in bits 16 to 23: 0x12 decodes to 12 and 0x13 to 13. Anything above
  // 12 is then held at 12.
  uint32_t month = decode_bcd((d >> 16) & 0xFFu);
  if (month > 12) month = 12;
  char text[64];
  std::snprintf(text, sizeof text, "%X.%X.%02x:%02x-%s-%02x", (v >> 12) & 0xFu, (v >> 8) & 0xFu, v & 0xFFu,
                (d >> 24) & 0xFFu, kMonthNames[month], d & 0xFFu);
  return text;
}

bool PpcVersionText(const char* releaseTag, const char* buildDate, std::string* out) {
  char tag[64], date[64];
  pstrncpy(tag, releaseTag, sizeof tag);
  pstrncpy(date, buildDate, sizeof date);
  char* save = nullptr;
  const char* release = nullptr;
  // With a tag holding no second token, release stays null and the text shows "(null)" in its
  // place.
  if (strtok_r(tag, " ", &save) != nullptr) release = strtok_r(nullptr, " ", &save);
  save = nullptr;
  char* month = strtok_r(date, " ", &save);
  char* day = month != nullptr ? strtok_r(nullptr, " ", &save) : nullptr;
  char* year = day != nullptr ? strtok_r(nullptr, " ", &save) : nullptr;
  int century = 0, yy = 0;
  // Only the century needs to scan. "2022" gives century 20 and yy 22, while a two-digit year such
  // as "22" is read as the century, leaving yy at 0.
  if (year == nullptr || std::sscanf(year, "%02d%02d", &century, &yy) < 1) return false;
  // Only the first three letters are raised. "Jun" becomes "JUN", and the full text for "Jun 29
  // 2022" is "Release-1_0_7Q50:29-JUN-22".
  for (int i = 0; i < 3 && month[i] != '\0'; ++i)
    if (month[i] >= 'a' && month[i] <= 'z') month[i] = static_cast<char>(month[i] - 'a' + 'A');
  char text[128];
  std::snprintf(text, sizeof text, "%s:%s-%s-%02d", release != nullptr ? release : "(null)", day, month, yy);
  *out = text;
  return true;
}

std::string ActiveTimeText(uint32_t count) {
  // The count is in 10 s units. A count of 9000 gives 90000 s, which prints as 1 day, 1 hr, 0 min,
  // 0 sec.
  uint32_t s = count * 10u;
  char text[64];
  std::snprintf(text, sizeof text, "%5u Days,  %2u Hr,  %2u Min,  %2u Sec", s / 86400u, (s / 3600u) % 24u,
                (s / 60u) % 60u, s % 60u);
  return text;
}

bool ParseCpuLine(const char* line, uint32_t counters[4]) {
  const char* p = line;
  for (int i = 0; i < 4; ++i) {
    // Each counter starts after the next space, so the leading label (such as "cpu0") is skipped.
    // Runs of spaces are skipped too.
    p = std::strchr(p, ' ');
    if (p == nullptr) return false;
    while (*p == ' ') ++p;
    char* end = nullptr;
    // Base 0 also accepts 0x and leading-zero prefixes. A token with no digits ends the parse with
    // false.
    unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) return false;
    // Values beyond 32 bits are held at 0xFFFFFFFF, the marker that CpuLoadPercent skips.
    counters[i] = static_cast<uint32_t>(v > 0xFFFFFFFFul ? 0xFFFFFFFFul : v);
    p = end;
  }
  return true;
}

int CpuLoadPercent(const uint32_t previous[4], const uint32_t current[4]) {
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // A counter held at the 0xFFFFFFFF marker is left out of the busy sum.
    if (current[i] == 0xFFFFFFFFu) {
      TRACE_PRINT("Cpu status readings are too large!\n");
      continue;
    }
    // The subtraction is unsigned 32-bit, so a counter that wrapped between the two samples still
    // gives the right difference.
    sum += static_cast<float>(current[i] - previous[i]);
  }
  float idle = static_cast<float>(current[3] - previous[3]);
  sum += idle;
  if (sum <= 0.0f) return -1;
  // Example: previous {100,0,50,850} and current {130,0,70,900} give busy 30+0+20 = 50 and idle
  // 50. The sum is 100, so the load is 50.
  return static_cast<int>((1.0f - idle / sum) * 100.0f);
}

// ---------------------------------------------------------------------------
// Versions

std::string SETUP::get_ppc_version() {
  std::string text;
  std::lock_guard<std::mutex> hold(g_versionLock);
  // On a parse failure nothing is sent, and the last stored text is returned, which is empty if no
  // rebuild has succeeded yet.
  if (!PpcVersionText(kReleaseTag, kBuildDate, &text)) {
    TRACE_PRINT("get_ppc_version error %s %s\n", kReleaseTag, kBuildDate);
    return g_PpcVersionText;
  }
  pstrncpy(g_PpcVersionText, text.c_str(), sizeof g_PpcVersionText);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kPpcVersion, g_PpcVersionText);
  return g_PpcVersionText;
}

std::string SETUP::get_fpga_version() {
  // The registers are read before the lock is taken. The text is rebuilt and sent to the peer on
  // every call.
  std::string text = FpgaVersionText(Register(kFpgaVersionRegister), Register(kFpgaDateRegister));
  std::lock_guard<std::mutex> hold(g_versionLock);
  pstrncpy(g_FpgaVersionText, text.c_str(), sizeof g_FpgaVersionText);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kFpgaVersion, g_FpgaVersionText);
  return g_FpgaVersionText;
}

std::string SETUP::get_mfio_version() {
  char text[16];
  // The text is rebuilt from the revision register at each call, overwriting any text stored by
  // fill_in_mfio_version.
  std::snprintf(text, sizeof text, "%d", static_cast<int>(MfioRevision()));
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(mfio_version_, text, sizeof mfio_version_);
  return mfio_version_;
}

void SETUP::send_mfio_version() {
  DISPATCHERTOOL(kToPeer).SendMsg_1int(kMfioVersion, static_cast<int32_t>(MfioRevision()));
}

void SETUP::fill_in_mfio_version(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The text is cut to 39 bytes so the terminating zero always fits in the field.
    size_t n = text.size() < kSetupTextBytes - 1 ? text.size() : kSetupTextBytes - 1;
    std::memcpy(mfio_version_, text.data(), n);
    mfio_version_[n] = '\0';
  }
  // No getter waits for this text, so no item's count is raised for it.
}

void SETUP::fill_in_rf_version(uint32_t statusWord) {
  TRACE_PRINT("SETUP::fill_in_rf_version 0x%X\n", statusWord);
  char text[kSetupTextBytes];
  // Only bits 12 to 15 of the status word are kept: 0x5A3F gives "0x5".
  std::snprintf(text, sizeof text, "0x%X", (statusWord >> 12) & 0xFu);
  {
    std::lock_guard<std::mutex> hold(lock_);
    pstrncpy(rf_version_, text, sizeof rf_version_);
  }
  // Unlike the CPLD text, this one goes to kBoth rather than only to the peer.
  DISPATCHERTOOL(kBoth).SendMsg_1string(cmd::SETUP_SET_RF_VERSION, text);
}

void SETUP::fill_in_rf_cpld_version(uint32_t word) {
  char text[kSetupTextBytes];
  std::snprintf(text, sizeof text, "0x%X", word);
  {
    std::lock_guard<std::mutex> hold(lock_);
    pstrncpy(rf_cpld_version_, text, sizeof rf_cpld_version_);
  }
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kRfCpldVersion, text);
}

void SETUP::report_versions() {
  DISPATCHERTOOL local(kLocal);
  // Two local scheduling requests are sent first. The PPC and FPGA texts are then rebuilt, and
  // each of them is sent to the peer inside its getter.
  local.SendMsg_2uint(kSpiScheduleRfVersion, 1, 0);
  local.SendMsg_2uint(kSpiScheduleVersionRegister, 1, 0);
  get_ppc_version();
  get_fpga_version();
}

void SETUP::set_ppc_mac_address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  DISPATCHERTOOL(kToPeer).SendMsg_4uint(kSetPpcMacAddress, a, b, c, d);
}
void SETUP::set_cf_mac_address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  DISPATCHERTOOL(kToPeer).SendMsg_4uint(kSetCfMacAddress, a, b, c, d);
}

// ---------------------------------------------------------------------------
// Clock, dates, active time

void SETUP::fill_in_current_time(uint32_t secondsSince1970) {
  int result = platform::SetSystemClock(secondsSince1970);
  // Failing to set the clock, or leaving a simulated host's clock as it is, is only logged. The
  // time is traced either way.
  if (result == platform::kClockFailed)
    ERR_PRINT("SETUP::fill_in_current_time cannot set the system clock to %u\n", secondsSince1970);
  else if (result == platform::kClockSimulated)
    TRACE_PRINT("SETUP::fill_in_current_time simulated instrument: host clock left as it is\n");
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  // asctime_r ends its text with a newline, so the trace format has none. The "?\n" fallback keeps
  // that shape when the conversion fails.
  char text[64] = "?\n";
  if (localtime_r(&t, &local) != nullptr) asctime_r(&local, text);
  TRACE_PRINT("SETUP::fill_in_current_time, CF Ti Sync, %s", text);
}

void SETUP::set_date(int day, int month, int year) {
  std::tm t{};
  // The date is changed within the current local time, so the time of day is kept. Nothing is sent
  // when local time cannot be read.
  if (!LocalNow(&t)) return;
  t.tm_mday = day;
  // The month is stored in tm_mon exactly as given.
  t.tm_mon = month;
  // The year comes from a client: -1900 is taken in 64 bits and held to int
  // (mktime then refuses what no clock can hold).
  t.tm_year = static_cast<int>(std::clamp<int64_t>(int64_t{year} - 1900, INT32_MIN, INT32_MAX));
  // With -1, mktime decides daylight saving itself, and it normalises out-of-range fields before
  // the seconds are sent.
  t.tm_isdst = -1;
  std::time_t seconds = std::mktime(&t);
  // The seconds, as returned by mktime, are narrowed to 32 bits for the message.
  DISPATCHERTOOL(kToPeer).SendMsg_1int(kSetClock, static_cast<int32_t>(seconds));
}

void SETUP::set_time(int hour, int minute, int second) {
  std::tm t{};
  if (!LocalNow(&t)) return;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  std::time_t seconds = std::mktime(&t);
  DISPATCHERTOOL(kToPeer).SendMsg_1int(kSetClock, static_cast<int32_t>(seconds));
}

std::string SETUP::get_date_text() {
  std::tm t{};
  std::lock_guard<std::mutex> hold(lock_);
  // When local time cannot be read, the previous text is returned unchanged.
  if (LocalNow(&t)) std::strftime(date_text_, sizeof date_text_, "%d-%b-%Y", &t);
  return date_text_;
}

std::string SETUP::get_time_text() {
  std::tm t{};
  std::lock_guard<std::mutex> hold(lock_);
  if (LocalNow(&t)) std::strftime(time_text_, sizeof time_text_, "%H:%M:%S", &t);
  return time_text_;
}

std::string SETUP::get_cal_due_date() {
  std::string text = CalDueText();
  TRACE_PRINT("SETUP::get_cal_due_date %s\n", text.c_str());
  return text;
}

void SETUP::set_cal_due_date(uint32_t day, uint32_t month, uint32_t year) {
  TRACE_PRINT("SETUP::set_cal_due_date %d %d %d\n", static_cast<int>(day), static_cast<int>(month),
              static_cast<int>(year));
  // The due date is not sent to the peer. It goes to the local database as a save request for the
  // CAL_DUE table.
  DISPATCHERTOOL(kLocal).SendMsg_4uint(cmd::DATABASE_SAVE, CAL_TABLE_CAL_DUE, day, month, year);
}

std::string SETUP::get_active_time() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The field is cleared first, so that the polling below waits for a fresh text rather than an
    // old one.
    active_time_[0] = '\0';
  }
  DISPATCHERTOOL(kLocal).SendMsg_2uint(cmd::DATABASE_RECALL, CAL_TABLE_ACTIVE_TIME_ADD, kActiveTimeRecalled);
  // Polls up to 100 times at 50 ms, about 5 s in all, for the field to become non-empty, as
  // format_active_time makes it.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (active_time_[0] != '\0') return active_time_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Text(active_time_);
}

std::string SETUP::format_active_time(uint32_t count) {
  std::string text = ActiveTimeText(count);
  std::lock_guard<std::mutex> hold(lock_);
  pstrncpy(active_time_, text.c_str(), sizeof active_time_);
  return active_time_;
}

void SETUP::send_active_time(uint32_t count) {
  std::string text = format_active_time(count);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kActiveTimeText, text.c_str());
}

// ---------------------------------------------------------------------------
// One-way settings

#define LSENSOR_SETTER(NAME, CODE, LABEL)                                                 \
  void SETUP::NAME(int32_t v) {                                                           \
    TRACE_PRINT("%s:%d " LABEL "[%d]\n", #NAME, __LINE__, static_cast<int>(v));           \
    DISPATCHERTOOL(kToPeer).SendMsg_1int(CODE, v);                                        \
  }
// Each line expands to one setter that traces the value under its label and sends it to the peer
// as a single int.
LSENSOR_SETTER(lsensorSetMode, kLsensorSetMode, "mode")
LSENSOR_SETTER(lsensorSetMax, kLsensorSetMax, "max")
LSENSOR_SETTER(lsensorSetMin, kLsensorSetMin, "min")
LSENSOR_SETTER(lsensorSetBklt, kLsensorSetBklt, "bklt")
LSENSOR_SETTER(lsensorSetCtrs, kLsensorSetCtrs, "ctrs")
LSENSOR_SETTER(lsensorDebug, kLsensorDebug, "lux")
#undef LSENSOR_SETTER

int32_t SETUP::set_freeze_screen(int32_t v) {
  TRACE_PRINT("%s:%d %d\n", "set_freeze_screen", __LINE__, static_cast<int>(v));
  DISPATCHERTOOL(kToPeer).SendMsg_1int(kFreezeScreen, v);
  // The value passed in is returned as is, whatever the peer does with it.
  return v;
}
int32_t SETUP::set_freeze_reading(int32_t v) {
  TRACE_PRINT("%s:%d %d\n", "set_freeze_reading", __LINE__, static_cast<int>(v));
  DISPATCHERTOOL(kToPeer).SendMsg_1int(kFreezeReading, v);
  return v;
}
void SETUP::set_configuration(int32_t v) { DISPATCHERTOOL(kToPeer).SendMsg_1int(kSetConfiguration, v); }

void SETUP::SaveSystemSettings(const char* name) {
  TRACE_PRINT("SaveSystemSettings FileName: %s\n", name);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kSaveSystemSettings, name);
}
void SETUP::RecallSystemSettings(const char* name) {
  TRACE_PRINT("RecallSystemSettings FileName: %s\n", name);
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kRecallSystemSettings, name);
}
void SETUP::load_preset(const char* name) { DISPATCHERTOOL(kToPeer).SendMsg_1string(kLoadPreset, name); }

void SETUP::set_ftp_server(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  DISPATCHERTOOL(kToPeer).SendMsg_4uint(kSetFtpServer, a, b, c, d);
}
void SETUP::set_ftp_user(const char* text) { DISPATCHERTOOL(kToPeer).SendMsg_1string(kSetFtpUser, text); }
void SETUP::set_ftp_password(const char* text) {
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kSetFtpPassword, text);
}
void SETUP::set_ftp_file_path(const char* text) {
  DISPATCHERTOOL(kToPeer).SendMsg_1string(kSetFtpFilePath, text);
}

void SETUP::write_led(int32_t a, int32_t b) { DISPATCHERTOOL(kToPeer).SendMsg_2uint(kLedWrite, a, b); }
void SETUP::write_rtc(int32_t a, int32_t b) { DISPATCHERTOOL(kToPeer).SendMsg_2uint(kRtcWrite, a, b); }
void SETUP::write_eeprom(uint32_t a, uint32_t b, uint32_t c) {
  DISPATCHERTOOL(kToPeer).SendMsg_3uint(kEepromWrite, a, b, c);
}
void SETUP::write_sensor_temperature(int32_t a, int32_t b) {
  DISPATCHERTOOL(kToPeer).SendMsg_2uint(kSensorWrite, a, b);
}
void SETUP::write_battery(int32_t a, int32_t b) { DISPATCHERTOOL(kToPeer).SendMsg_2uint(kBatteryWrite, a, b); }
void SETUP::write_clock(int32_t a, int32_t b) { DISPATCHERTOOL(kToPeer).SendMsg_2uint(kClockWrite, a, b); }

int32_t SETUP::get_power_down_time() {
  // No request is sent. After one second the value last stored by set_power_down_time is returned.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return power_down_time_.load();
}
int32_t SETUP::get_sleep_time() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return sleep_time_.load();
}

// ---------------------------------------------------------------------------
// Memory and flash figures: byte counts in 64 bits, memory counts scaled by
// the memory unit of sysinfo.

namespace {
bool Ram(uint64_t* total, uint64_t* free) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  // A mem_unit of 0 is treated as 1, so the counts are still returned in bytes.
  uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  *total = static_cast<uint64_t>(info.totalram) * unit;
  *free = static_cast<uint64_t>(info.freeram) * unit;
  return true;
}
bool Disk(const char* path, uint64_t* total, uint64_t* free) {
  struct statvfs fs {};
  if (path == nullptr || statvfs(platform::RootPath(path).c_str(), &fs) != 0) return false;
  // The fragment size is preferred, and the block size is used only when the fragment size is 0.
  uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *total = static_cast<uint64_t>(fs.f_blocks) * block;
  *free = static_cast<uint64_t>(fs.f_bfree) * block;
  return true;
}
}  // namespace

int SETUP::get_total_ram(int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Ram(&total, &free);
  *out = ok ? Kb(total) : 0;
  return ok ? 0 : -1;
}
int SETUP::get_used_ram(int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Ram(&total, &free);
  *out = ok ? Kb(total - free) : 0;
  return ok ? 0 : -1;
}
int SETUP::get_free_ram(int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Ram(&total, &free);
  *out = ok ? Kb(free) : 0;
  return ok ? 0 : -1;
}
int SETUP::get_total_disk(const char* path, int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Disk(path, &total, &free);
  *out = ok ? Kb(total) : 0;
  return ok ? 0 : -1;
}
int SETUP::get_used_disk(const char* path, int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Disk(path, &total, &free);
  *out = ok ? Kb(total - free) : 0;
  return ok ? 0 : -1;
}
int SETUP::get_free_disk(const char* path, int64_t* out) {
  uint64_t total = 0, free = 0;
  bool ok = Disk(path, &total, &free);
  *out = ok ? Kb(free) : 0;
  return ok ? 0 : -1;
}

void SETUP::report_disk_usage(const char* path) {
  int64_t used = 0, total = 0;
  get_used_disk(path, &used);
  get_total_disk(path, &total);
  // Failed reads leave 0 in both figures. The KB counts are narrowed to 32 bits for the message.
  DISPATCHERTOOL(kBoth).SendMsg_2uint(kDiskUsage, static_cast<uint32_t>(used), static_cast<uint32_t>(total));
}

void SETUP::report_ram_usage() {
  int64_t used = 0, total = 0;
  get_used_ram(&used);
  get_total_ram(&total);
  DISPATCHERTOOL(kBoth).SendMsg_2uint(kRamUsage, static_cast<uint32_t>(used), static_cast<uint32_t>(total));
}

// ---------------------------------------------------------------------------
// CPU load, every 3 s from 8 s after the service starts

void* SETUP::cpu_usage_thread(void* setup) {
  // Given no object, the thread returns at once without sampling.
  if (setup == nullptr) return nullptr;
  static_cast<SETUP*>(setup)->CpuUsage();
  return nullptr;
}

void SETUP::CpuUsage() {
  DISPATCHERTOOL tool(kToPeer);
  uint32_t previous[4] = {}, current[4] = {};
  auto pause = [this](int seconds) {
    std::unique_lock<std::mutex> hold(cpuLock_);
    // pause returns true when the wait timed out, and false as soon as cpuStop_ is set. Stopping
    // thus ends the thread within one wait.
    return !cpuWake_.wait_for(hold, std::chrono::seconds(seconds), [this] { return cpuStop_; });
  };
  // The first wait is 5 s and each loop then waits 3 s, so the first sample comes 8 s after start.
  if (!pause(5)) return;
  while (pause(3)) {
    // current starts at zero, so the first report is the load since the counters began. On a
    // failed read, previous simply equals current again.
    std::memcpy(previous, current, sizeof current);
    FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) {
      TRACE_PRINT("main: cpu_usage: Error Opening File /proc/stat\n");
      continue;
    }
    char line[100] = "";
    // Only the second line of /proc/stat is parsed, so both reads must succeed.
    bool read = std::fgets(line, sizeof line, f) != nullptr && std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read || !ParseCpuLine(line, current)) continue;
    int load = CpuLoadPercent(previous, current);
    // Nothing is sent when no time passed between the two samples (the result is -1).
    if (load >= 0) tool.SendMsg_1int(kCpuLoad, load);
  }
}
