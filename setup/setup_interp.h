// setup_interp: the setup service, through which the engine reads and sets the
// peer's housekeeping values (clock, battery, temperatures, light sensor, FTP
// settings, ...), reports its own versions, moves the stored calibration data
// to and from the peer and keeps the key log.
//
// Its worker SETUP is a value store. For every item the peer answers on
// request it holds the last answer and one counting semaphore: a getter sends
// the request and waits on the semaphore; the command thread stores the answer
// and posts it. Because the semaphore counts, an answer that arrived while
// nobody waited (an unsolicited report) lets the next getter of that item
// return at once with the value then stored. Getters wait at most
// NeedSemTimeoutMs(); on the command thread itself they never wait (only that
// thread stores answers), they send the request and return what is stored.
// Reported items (versions, identification, preset list) are stored as they
// come and read without a request.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "framework/service.h"

// The answered items, one semaphore each; the four FTP items share one.
enum SetupItem : int {
  ITEM_CF_VERSION,
  ITEM_FTP,
  ITEM_STRRCL_LIST,
  ITEM_TEMPERATURE,
  ITEM_BATTERY_TEMPERATURE,
  ITEM_BATTERY_STATUS,
  ITEM_BATTERY_REMAINING,
  ITEM_LED,
  ITEM_RTC,
  ITEM_EEPROM,
  ITEM_SENSOR_TEMPERATURE,
  ITEM_BATTERY_REGISTER,
  ITEM_CLOCK,
  ITEM_LSENSOR_LUX,
  ITEM_LSENSOR_MODE,
  ITEM_LSENSOR_MAX,
  ITEM_LSENSOR_MIN,
  ITEM_LSENSOR_BKLT,
  ITEM_LSENSOR_CTRS,
  kSetupItemCount  // 19
};

// Sizes of the text fields.
constexpr size_t kSetupTextBytes = 40;
constexpr size_t kStrrclListBytes = 1024;
constexpr size_t kPresetListBytes = 4096;

// Archives of the stored data, by index.
constexpr int kArchiveCount = 2;
const char* ArchivePath(int index);    // "/var/database.tar", "/var/normalize.tar"
const char* ArchiveFolder(int index);  // "/opt/kova/database/", "/opt/kova/normalize/"
constexpr uint32_t kChunkWords = 240;

// Results of the archive operations.
enum ArchiveResult : int {
  kArchiveDone = 0,
  kArchiveNoFile = -1,      // the archive or folder could not be opened
  kArchiveToolFailed = -2,  // tar could not be started or reported a failure
  kArchiveRefused = -3,     // a member outside the two folders, a link, "..", ...
  kArchiveBadIndex = -4,
  kArchiveBusy = -5,
  kArchiveStopped = -6,     // the service stopped before the transfer ended
};

class SETUP {
 public:
  SETUP();
  ~SETUP();
  SETUP(const SETUP&) = delete;
  SETUP& operator=(const SETUP&) = delete;

  // ---- answered items (request to the peer, bounded wait) ----
  std::string get_cf_version();
  std::string get_ftp_server();
  std::string get_ftp_user();
  std::string get_ftp_password();
  std::string get_ftp_file_path();
  std::string get_strrcl_list();
  float get_temperature(int selector);  // 0 remote, 1 internal
  float get_battery_temperature();
  uint32_t get_battery_status();
  int32_t get_battery_remaining();
  uint32_t read_led(int32_t a);
  uint32_t read_rtc(int32_t a);
  uint32_t read_eeprom(uint32_t a, uint32_t b);
  int32_t read_sensor_temperature(int32_t a);
  uint32_t read_battery(int32_t a);
  uint32_t read_clock(int32_t a);
  int32_t lsensorGetLux();
  int32_t lsensorGetMode();
  int32_t lsensorGetMax();
  int32_t lsensorGetMin();
  int32_t lsensorGetBklt();
  int32_t lsensorGetCtrs();

  // ---- stores of the command thread ----
  // A text answer or report: copied into its field, cut to the field's size.
  void StoreText(uint32_t code, const std::string& text);
  // Stores a value answer (word or float bits) and posts its item.
  void StoreWord(SetupItem item, uint32_t word);
  void Post(SetupItem item);
  void set_screen_save_status(int32_t v) { screen_save_status_ = v; }
  void set_power_down_time(int32_t v) { power_down_time_ = v; }
  void set_sleep_time(int32_t v) { sleep_time_ = v; }
  void store_configuration(int32_t v) { configuration_ = v; }
  // Sends the temperature requests without waiting (the command thread's own
  // requests: their answers come back to it).
  void request_temperature(int selector);
  void request_battery_temperature();

  // ---- reported texts ----
  std::string get_rf_version();
  std::string get_digital_cpld_version();
  std::string get_rf_cpld_version();
  std::string get_ppc_mac_address();
  std::string get_cf_mac_address();
  std::string get_preset_list();
  std::string get_serial_number();
  int32_t screen_save_status() const { return screen_save_status_; }
  int32_t configuration() const { return configuration_; }

  // ---- versions ----
  std::string get_ppc_version();
  std::string get_fpga_version();
  std::string get_mfio_version();
  void send_mfio_version();
  void fill_in_mfio_version(const std::string& text);
  void fill_in_rf_version(uint32_t statusWord);
  void fill_in_rf_cpld_version(uint32_t word);
  void report_versions();
  void set_ppc_mac_address(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void set_cf_mac_address(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

  // ---- clock, dates, active time ----
  void fill_in_current_time(uint32_t secondsSince1970);
  void set_date(int day, int month, int year);
  void set_time(int hour, int minute, int second);
  std::string get_date_text();
  std::string get_time_text();
  std::string get_cal_due_date();
  void set_cal_due_date(uint32_t day, uint32_t month, uint32_t year);
  std::string get_active_time();
  std::string format_active_time(uint32_t count);
  void send_active_time(uint32_t count);

  // ---- one-way settings ----
  void lsensorSetMode(int32_t v);
  void lsensorSetMax(int32_t v);
  void lsensorSetMin(int32_t v);
  void lsensorSetBklt(int32_t v);
  void lsensorSetCtrs(int32_t v);
  void lsensorDebug(int32_t v);
  int32_t set_freeze_screen(int32_t v);
  int32_t set_freeze_reading(int32_t v);
  void set_configuration(int32_t v);
  void SaveSystemSettings(const char* name);
  void RecallSystemSettings(const char* name);
  void load_preset(const char* name);
  void set_ftp_server(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void set_ftp_user(const char* text);
  void set_ftp_password(const char* text);
  void set_ftp_file_path(const char* text);
  void write_led(int32_t a, int32_t b);
  void write_rtc(int32_t a, int32_t b);
  void write_eeprom(uint32_t a, uint32_t b, uint32_t c);
  void write_sensor_temperature(int32_t a, int32_t b);
  void write_battery(int32_t a, int32_t b);
  void write_clock(int32_t a, int32_t b);
  void set_keyclick(int32_t v) { keyclick_ = v; }
  int32_t get_keyclick() const { return keyclick_; }
  int32_t get_power_down_time();
  int32_t get_sleep_time();

  // ---- memory and flash figures in KB (0, or negative with *out = 0) ----
  int get_total_ram(int64_t* out);
  int get_used_ram(int64_t* out);
  int get_free_ram(int64_t* out);
  int get_total_disk(const char* path, int64_t* out);
  int get_used_disk(const char* path, int64_t* out);
  int get_free_disk(const char* path, int64_t* out);
  void report_disk_usage(const char* path);
  void report_ram_usage();

  // ---- export and import of the stored data (setup_archive.cpp) ----
  int export_db(int index);
  void export_for_usb();
  void export_for_ftp(int32_t n);
  void request_import();
  void import_begin(uint32_t index);
  void import_chunk(const uint8_t* data, uint32_t words);
  void import_end();
  void unpack_archives();
  int untar_db(int index);
  void remove_tar_files();
  // Ends a running export or unpack at its next chunk or step and makes later
  // ones return at once (the service is being stopped).
  void StopTransfers() { stopping_.store(true); }
  uint32_t import_chunks() const { return import_chunks_; }
  bool import_open() const { return import_file_ != nullptr; }

  // ---- key log (keylog.cpp) ----
  void keylog_state(int32_t on);
  void keylog_key(int32_t code);
  int32_t log_keys() const { return log_keys_; }

  // The command thread, recorded when it starts: its getters do not wait.
  void SetCommandThread(pthread_t thread);
  bool OnCommandThread() const;

 private:
  // Sends a request (unless `send` is empty) and waits for the item's answer.
  template <typename Send>
  void Ask(SetupItem item, const char* what, Send send);
  bool WaitAnswer(SetupItem item, const char* what);
  std::string Text(const char* field);
  void CpuUsage();
  static void* cpu_usage_thread(void* setup);
  int ExportLocked(int index);

  sem_t sems_[kSetupItemCount];
  mutable std::mutex lock_;  // the text fields
  char cf_version_[kSetupTextBytes] = "";
  char mfio_version_[kSetupTextBytes] = "";
  char rf_version_[kSetupTextBytes] = "";
  char digital_cpld_version_[kSetupTextBytes] = "";
  char rf_cpld_version_[kSetupTextBytes] = "";
  char date_text_[kSetupTextBytes] = "";
  char time_text_[kSetupTextBytes] = "";
  char serial_number_[kSetupTextBytes] = "";
  char active_time_[kSetupTextBytes] = "";
  char ppc_mac_address_[kSetupTextBytes] = "";
  char cf_mac_address_[kSetupTextBytes] = "";
  char ftp_server_[kSetupTextBytes] = "";
  char strrcl_list_[kStrrclListBytes] = "";
  char ftp_user_[kSetupTextBytes] = "";
  char ftp_password_[kSetupTextBytes] = "";
  char ftp_file_path_[kSetupTextBytes] = "";
  char preset_list_[kPresetListBytes] = "";
  FILE* import_file_ = nullptr;
  uint32_t import_chunks_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<float> temperature_{0};
  std::atomic<float> battery_temperature_{0};
  std::atomic<uint32_t> battery_status_{0};
  std::atomic<int32_t> battery_remaining_{0};
  std::atomic<uint32_t> led_value_{0};
  std::atomic<uint32_t> rtc_value_{0};
  std::atomic<uint32_t> eeprom_value_{0};
  std::atomic<float> sensor_temperature_{0};
  std::atomic<uint32_t> battery_register_{0};
  std::atomic<uint32_t> clock_value_{0};
  std::atomic<int32_t> lsensor_[6] = {};
  std::atomic<int32_t> keyclick_{0};
  std::atomic<int32_t> screen_save_status_{0};
  std::atomic<int32_t> power_down_time_{0};
  std::atomic<int32_t> sleep_time_{0};
  std::atomic<int32_t> log_keys_{0};
  pthread_t cpu_thread_{};
  bool cpuThreadStarted_ = false;
  std::mutex cpuLock_;
  std::condition_variable cpuWake_;
  bool cpuStop_ = false;
  std::atomic<int32_t> configuration_{0};
  std::atomic<bool> commandThreadKnown_{false};
  pthread_t commandThread_{};
  std::mutex exportLock_;  // one export (or unpack) at a time
};

extern SETUP* g_Setup;

class setup_interp : public Service<setup_interp> {
 public:
  setup_interp();
  ~setup_interp() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
  void OnThreadStart() override;
};

extern setup_interp* g_SetupInterp;

// The two identity reports of the peer (see setup/setup_codes.h for the rest).
constexpr uint32_t kSetupSerialNumber = 0x10022;
constexpr uint32_t kSetupIdnText = 0x100FA;

// ---- helpers with no state, shared with the tests ----

// The value of an 8-digit packed BCD word (nibble i counts 10 to the power i).
uint32_t decode_bcd(uint32_t word);
// "%X.%X.%02x:%02x-%s-%02x" of the FPGA version and build-date registers.
std::string FpgaVersionText(uint32_t versionRegister, uint32_t dateRegister);
// "<release>:<day>-<MON>-<yy>" of a release tag ("$Name: Release-1_0_7Q50 $")
// and a build date ("Jun 29 2022"); false when the date has no year.
bool PpcVersionText(const char* releaseTag, const char* buildDate, std::string* text);
// "%5u Days,  %2u Hr,  %2u Min,  %2u Sec" of an active-time count (10 s units).
std::string ActiveTimeText(uint32_t count);
// CPU load in percent between two samples of (user, nice, system, idle);
// -1 when no time passed.
int CpuLoadPercent(const uint32_t previous[4], const uint32_t current[4]);
// The four counters of a "/proc/stat" processor line; false when it has fewer.
bool ParseCpuLine(const char* line, uint32_t counters[4]);
// The fixed release tag of this software.
extern const char kReleaseTag[];
