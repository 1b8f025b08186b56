/*
 * Keeps the values the peer processor reports, such as versions, FTP settings, temperatures,
 * battery data, register reads and light-sensor readings, and lets callers ask for them by sending
 * a query and waiting for the answer. setup_interp is a Service that creates g_Setup and receives
 * the peer's messages on its command thread. HandleCommand passes text answers to StoreText, which
 * copies them under lock_, and word answers to StoreWord, which stores an atomic; both post the
 * item's semaphore. Getters on other threads wait for that post with a timeout, while on the
 * command thread they only try, because that thread is the one that stores the answers. Shutdown
 * stops transfers, then the service thread, and only then deletes SETUP, which joins its CPU-load
 * thread.
 */
#include "setup/setup_interp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "rci/common_commands.h"
#include "rci/completion.h"
#include "rci/screen_commands.h"
#include "setup/setup_codes.h"

// Both are created in the setup_interp constructor and cleared in its destructor; HandleCommand
// does nothing while g_Setup is null.
SETUP* g_Setup = nullptr;
setup_interp* g_SetupInterp = nullptr;

using namespace setup_code;

namespace {

// The destination given to every DISPATCHERTOOL in this file, so each query and request goes to
// the peer.
constexpr int kToPeer = 1;

// Takes the 32 bits of a message word as a float bit for bit instead of converting the integer
// value, so 0x3F800000 gives 1.0f, not 1065353216.0f.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The names of the light-sensor answers, by item.
const char* const kLsensorAnswerNames[6] = {"SETUP_LSENSOR_LUX_RTN",  "SETUP_LSENSOR_MODE_RTN",
                                            "SETUP_LSENSOR_MAX_RTN",  "SETUP_LSENSOR_MIN_RTN",
                                            "SETUP_LSENSOR_BKLT_RTN", "SETUP_LSENSOR_CTRS_RTN"};
// Indexed like lsensor_ and kLsensorAnswerNames, by item minus ITEM_LSENSOR_LUX.
const char* const kLsensorFillNames[6] = {"fill_in_lsensor_lux",  "fill_in_lsensor_mode", "fill_in_lsensor_max",
                                          "fill_in_lsensor_min",  "fill_in_lsensor_bklt", "fill_in_lsensor_ctrs"};

// Copies a secret into its field without ever printing it: a text that is too
// long is cut like any other, but only its length is reported.
void CopySecret(char* field, size_t size, const std::string& text) {
  // size must be at least 1, or size - 1 wraps around; with size 16, a 20-character text keeps 15
  // characters and field[15] becomes the terminator.
  size_t n = text.size();
  if (n > size - 1) {
    ERR_PRINT("SETUP: secret text of %zu characters cut to %zu\n", n, size - 1);
    n = size - 1;
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// SETUP: construction and the answered items

SETUP::SETUP() {
  // Each item's semaphore starts at 0, so a waiter gets through only after a Post; pshared 0 keeps
  // them within this process.
  for (sem_t& s : sems_) sem_init(&s, 0, 0);
  // cpuThreadStarted_ tells the destructor whether there is a thread to stop and join.
  if (StartThread(&cpu_thread_, cpu_usage_thread, this, kPriorityService) == 0)
    cpuThreadStarted_ = true;
  else
    ASSERT_ERR("SETUP");
}

SETUP::~SETUP() {
  // The CPU-load thread reads nothing of this object but its stop flag; it
  // ends here rather than outliving the object it was started for.
  if (cpuThreadStarted_) {
    {
      std::lock_guard<std::mutex> hold(cpuLock_);
      cpuStop_ = true;
    }
    cpuWake_.notify_all();
    // The join returns only after the thread has ended, so the flag, lock and condition it uses
    // are still alive while it finishes.
    pthread_join(cpu_thread_, nullptr);
  }
  // An import that began but never reached import_end leaves its file open; it is flushed and
  // closed here.
  if (import_file_ != nullptr) {
    std::fflush(import_file_);
    std::fclose(import_file_);
    import_file_ = nullptr;
  }
  // The semaphores are destroyed last, after the thread that could touch this object has been
  // joined.
  for (sem_t& s : sems_) sem_destroy(&s);
}

// Called from OnThreadStart; until then commandThreadKnown_ is false and OnCommandThread reports
// false on every thread.
void SETUP::SetCommandThread(pthread_t thread) {
  commandThread_ = thread;
  commandThreadKnown_ = true;
}

bool SETUP::OnCommandThread() const {
  // The flag is read first, so commandThread_ is compared only after SetCommandThread has set it.
  return commandThreadKnown_.load() && pthread_equal(commandThread_, pthread_self()) != 0;
}

// True means one answer counted for the item was consumed; false means the caller reads whatever
// was stored before, from an earlier answer or the field's starting value.
bool SETUP::WaitAnswer(SetupItem item, const char* what) {
  sem_t* sem = &sems_[item];
  if (OnCommandThread()) {
    // Only this thread stores answers: take an answer already counted, never wait.
    if (sem_trywait(sem) == 0) return true;
    TRACE_PRINT("SETUP::%s on the command thread: no answer yet, the stored value is used\n", what);
    return false;
  }
  // When waits are abandoned, it returns false at once and never blocks.
  if (NeedSemWaitsAbandoned()) return false;
  // A nonzero result is a timeout; the message reports the limit NeedSemTimeoutMs gives.
  if (WaitPeerAnswer(sem) != 0) {
    ERR_PRINT("SETUP::%s no answer from the peer within %d ms; the stored value is used\n", what,
              NeedSemTimeoutMs());
    return false;
  }
  return true;
}

// Sends through a fresh DISPATCHERTOOL and then waits; the result of WaitAnswer is dropped, so
// each getter returns the stored value whether or not an answer came.
template <typename Send>
void SETUP::Ask(SetupItem item, const char* what, Send send) {
  DISPATCHERTOOL tool(kToPeer);
  send(tool);
  WaitAnswer(item, what);
}

// Copies the field into a std::string while holding lock_, so StoreText cannot rewrite it in the
// middle of the copy.
std::string SETUP::Text(const char* field) {
  std::lock_guard<std::mutex> hold(lock_);
  return field;
}

std::string SETUP::get_cf_version() {
  Ask(ITEM_CF_VERSION, "get_cf_version", [](DISPATCHERTOOL& t) { t.SendMsg(kCfVersionQuery); });
  return Text(cf_version_);
}
// The four FTP getters share ITEM_FTP, and each of the four FTP answers posts it, so one getter's
// wait can be ended by the answer to another's query.
std::string SETUP::get_ftp_server() {
  Ask(ITEM_FTP, "get_ftp_server", [](DISPATCHERTOOL& t) { t.SendMsg(kFtpServerQuery); });
  return Text(ftp_server_);
}
std::string SETUP::get_ftp_user() {
  Ask(ITEM_FTP, "get_ftp_user", [](DISPATCHERTOOL& t) { t.SendMsg(kFtpUserQuery); });
  return Text(ftp_user_);
}
std::string SETUP::get_ftp_password() {
  Ask(ITEM_FTP, "get_ftp_password", [](DISPATCHERTOOL& t) { t.SendMsg(kFtpPasswordQuery); });
  return Text(ftp_password_);
}
std::string SETUP::get_ftp_file_path() {
  Ask(ITEM_FTP, "get_ftp_file_path", [](DISPATCHERTOOL& t) { t.SendMsg(kFtpFilePathQuery); });
  return Text(ftp_file_path_);
}
std::string SETUP::get_strrcl_list() {
  Ask(ITEM_STRRCL_LIST, "get_strrcl_list", [](DISPATCHERTOOL& t) { t.SendMsg(kStrrclListQuery); });
  return Text(strrcl_list_);
}

// Sends only and does not wait; it also serves kAskTemperature, whose answer later comes back as
// SETUP_TEMP_RTN.
void SETUP::request_temperature(int selector) {
  DISPATCHERTOOL(kToPeer).SendMsg_1int(cmd::SETUP_TEMP_QRY, selector);
}
void SETUP::request_battery_temperature() { DISPATCHERTOOL(kToPeer).SendMsg(cmd::SETUP_BATTERY_TEMP_QRY); }

// The wait comes after the request, so a timely SETUP_TEMP_RTN has already been stored by the time
// temperature_ is read.
float SETUP::get_temperature(int selector) {
  request_temperature(selector);
  WaitAnswer(ITEM_TEMPERATURE, "get_temperature");
  return temperature_.load();
}
float SETUP::get_battery_temperature() {
  request_battery_temperature();
  WaitAnswer(ITEM_BATTERY_TEMPERATURE, "get_battery_temperature");
  return battery_temperature_.load();
}
uint32_t SETUP::get_battery_status() {
  Ask(ITEM_BATTERY_STATUS, "get_battery_status", [](DISPATCHERTOOL& t) { t.SendMsg(kBatteryStatusQuery); });
  return battery_status_.load();
}
int32_t SETUP::get_battery_remaining() {
  Ask(ITEM_BATTERY_REMAINING, "get_battery_remaining",
      [](DISPATCHERTOOL& t) { t.SendMsg(kBatteryRemainingQuery); });
  return battery_remaining_.load();
}
// The argument goes to the peer with the query; the answer lands in one shared value per item, and
// the last answer stored is the one returned.
uint32_t SETUP::read_led(int32_t a) {
  Ask(ITEM_LED, "read_led", [a](DISPATCHERTOOL& t) { t.SendMsg_1int(kLedRead, a); });
  return led_value_.load();
}
uint32_t SETUP::read_rtc(int32_t a) {
  Ask(ITEM_RTC, "read_rtc", [a](DISPATCHERTOOL& t) { t.SendMsg_1int(kRtcRead, a); });
  return rtc_value_.load();
}
uint32_t SETUP::read_eeprom(uint32_t a, uint32_t b) {
  Ask(ITEM_EEPROM, "read_eeprom", [a, b](DISPATCHERTOOL& t) { t.SendMsg_2uint(kEepromRead, a, b); });
  return eeprom_value_.load();
}
int32_t SETUP::read_sensor_temperature(int32_t a) {
  Ask(ITEM_SENSOR_TEMPERATURE, "read_sensor_temperature",
      [a](DISPATCHERTOOL& t) { t.SendMsg_1int(kSensorRead, a); });
  // StoreWord kept the signed word as a float, so the word 0xFFFFFFF6 is stored as -10.0f and
  // comes back as -10.
  return static_cast<int32_t>(sensor_temperature_.load());
}
uint32_t SETUP::read_battery(int32_t a) {
  Ask(ITEM_BATTERY_REGISTER, "read_battery", [a](DISPATCHERTOOL& t) { t.SendMsg_1int(kBatteryRead, a); });
  return battery_register_.load();
}
uint32_t SETUP::read_clock(int32_t a) {
  Ask(ITEM_CLOCK, "read_clock", [a](DISPATCHERTOOL& t) { t.SendMsg_1int(kClockRead, a); });
  return clock_value_.load();
}

// Defines six getters; INDEX must match item minus ITEM_LSENSOR_LUX, because that is the slot
// StoreWord writes.
#define LSENSOR_GETTER(NAME, ITEM, INDEX, CODE)                                      \
  int32_t SETUP::NAME() {                                                             \
    TRACE_PRINT("%s:%d\n", #NAME, __LINE__);                                          \
    Ask(ITEM, #NAME, [](DISPATCHERTOOL& t) { t.SendMsg(CODE); });                     \
    int32_t value = lsensor_[INDEX].load();                                           \
    TRACE_PRINT("%s:%d returning value[%d]\n", #NAME, __LINE__, static_cast<int>(value)); \
    return value;                                                                     \
  }
LSENSOR_GETTER(lsensorGetLux, ITEM_LSENSOR_LUX, 0, kLsensorGetLux)
LSENSOR_GETTER(lsensorGetMode, ITEM_LSENSOR_MODE, 1, kLsensorGetMode)
LSENSOR_GETTER(lsensorGetMax, ITEM_LSENSOR_MAX, 2, kLsensorGetMax)
LSENSOR_GETTER(lsensorGetMin, ITEM_LSENSOR_MIN, 3, kLsensorGetMin)
LSENSOR_GETTER(lsensorGetBklt, ITEM_LSENSOR_BKLT, 4, kLsensorGetBklt)
LSENSOR_GETTER(lsensorGetCtrs, ITEM_LSENSOR_CTRS, 5, kLsensorGetCtrs)
#undef LSENSOR_GETTER

// ---------------------------------------------------------------------------
// Stores of the command thread

void SETUP::Post(SetupItem item) { sem_post(&sems_[item]); }

// Stores only word items and then posts their semaphore; every other item returns without a post.
void SETUP::StoreWord(SetupItem item, uint32_t word) {
  switch (item) {
    // Both temperatures arrive as float bits, while the sensor temperature arrives as a signed
    // integer.
    case ITEM_TEMPERATURE: temperature_ = FloatOf(word); break;
    case ITEM_BATTERY_TEMPERATURE: battery_temperature_ = FloatOf(word); break;
    case ITEM_BATTERY_STATUS: battery_status_ = word; break;
    case ITEM_BATTERY_REMAINING: battery_remaining_ = static_cast<int32_t>(word); break;
    case ITEM_LED: led_value_ = word; break;
    case ITEM_RTC: rtc_value_ = word; break;
    case ITEM_EEPROM: eeprom_value_ = word; break;
    case ITEM_SENSOR_TEMPERATURE: sensor_temperature_ = static_cast<float>(static_cast<int32_t>(word)); break;
    case ITEM_BATTERY_REGISTER: battery_register_ = word; break;
    case ITEM_CLOCK: clock_value_ = word; break;
    case ITEM_LSENSOR_LUX:
    case ITEM_LSENSOR_MODE:
    case ITEM_LSENSOR_MAX:
    case ITEM_LSENSOR_MIN:
    case ITEM_LSENSOR_BKLT:
    case ITEM_LSENSOR_CTRS: {
      // For example, ITEM_LSENSOR_MAX gives i = 2, the same slot lsensorGetMax reads; this depends
      // on the six items being consecutive in this order.
      int i = item - ITEM_LSENSOR_LUX;
      lsensor_[i] = static_cast<int32_t>(word);
      TRACE_PRINT("%s:%d value[%d]\n", kLsensorFillNames[i], __LINE__, static_cast<int>(word));
      break;
    }
    default:
      return;  // text items are stored by StoreText
  }
  // The post comes after the store, so a woken waiter reads the new value.
  Post(item);
}

void SETUP::StoreText(uint32_t code, const std::string& text) {
  // lock_ is released before each Post, so a woken getter can take it at once in Text.
  std::unique_lock<std::mutex> hold(lock_);
  auto copy = [&](char* field, size_t size) { pstrncpy(field, text.c_str(), static_cast<int>(size)); };
  switch (code) {
    case kCfVersion:
      copy(cf_version_, sizeof cf_version_);
      hold.unlock();
      Post(ITEM_CF_VERSION);
      return;
    // The CPLD version is stored without a post; get_digital_cpld_version reads it and never sends
    // a query.
    case cmd::SETUP_DIGITAL_CPLD_VERSION:
      copy(digital_cpld_version_, sizeof digital_cpld_version_);
      hold.unlock();
      TRACE_PRINT("SETUP_DIGITAL_CPLD_VERSION %s \n", text.c_str());
      return;
    // These four have no waiting getter: no post, and lock_ is released when hold goes out of
    // scope.
    case kSerialNumber: copy(serial_number_, sizeof serial_number_); return;
    case kPpcMacAddress: copy(ppc_mac_address_, sizeof ppc_mac_address_); return;
    case kCfMacAddress: copy(cf_mac_address_, sizeof cf_mac_address_); return;
    case kPresetList: copy(preset_list_, sizeof preset_list_); return;
    case kFtpServer:
      copy(ftp_server_, sizeof ftp_server_);
      hold.unlock();
      Post(ITEM_FTP);
      return;
    case kFtpUser:
      copy(ftp_user_, sizeof ftp_user_);
      hold.unlock();
      Post(ITEM_FTP);
      return;
    case kFtpPassword:
      // The password goes through CopySecret, so only its length ever reaches the log.
      CopySecret(ftp_password_, sizeof ftp_password_, text);
      hold.unlock();
      Post(ITEM_FTP);
      return;
    case kFtpFilePath:
      copy(ftp_file_path_, sizeof ftp_file_path_);
      hold.unlock();
      Post(ITEM_FTP);
      return;
    case cmd::GENERAL_STRRCL_LIST_RESP:
      copy(strrcl_list_, sizeof strrcl_list_);
      hold.unlock();
      Post(ITEM_STRRCL_LIST);
      return;
    default:
      return;
  }
}

// These getters send no query and return whatever the last handled message stored.
std::string SETUP::get_rf_version() { return Text(rf_version_); }
std::string SETUP::get_digital_cpld_version() { return Text(digital_cpld_version_); }
std::string SETUP::get_rf_cpld_version() { return Text(rf_cpld_version_); }
std::string SETUP::get_ppc_mac_address() { return Text(ppc_mac_address_); }
std::string SETUP::get_cf_mac_address() { return Text(cf_mac_address_); }
std::string SETUP::get_preset_list() { return Text(preset_list_); }
std::string SETUP::get_serial_number() { return Text(serial_number_); }

// ---------------------------------------------------------------------------
// The service

setup_interp::setup_interp()
    : Service(ServiceConfig{"setup_interp", "setup_interp:callback", GATE_SETUP_INTERP}) {
  // SETUP is created before Start, so the first message handled on the new thread already finds
  // g_Setup.
  g_Setup = new SETUP;
  Start({RegisterBlock(0x10000), RegisterCode(cmd::GENERAL_FILL_IN_RF_VERSION), RegisterCode(kRfCpldVersionWord),
         RegisterMasked(0x20000000, 0x3FFFFFD0), RegisterBlock(0x800000)});
}

// The order matters: transfers are stopped, then the thread is stopped, then SETUP is deleted, so
// no handler runs on a deleted object.
setup_interp::~setup_interp() {
  // An export or unpack on the command thread ends at its next step and the
  // thread is then stopped in its queue wait, never in the middle of one.
  if (g_Setup != nullptr) g_Setup->StopTransfers();
  Stop();
  delete g_Setup;
  g_Setup = nullptr;
}

// Runs on the command thread, so WaitAnswer can tell that thread apart and never block the thread
// that posts answers.
void setup_interp::OnThreadStart() {
  if (g_Setup != nullptr) g_Setup->SetCommandThread(pthread_self());
}

// Returns true for every code, whether it was handled, only logged or ignored.
bool setup_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  SETUP* s = g_Setup;
  if (s == nullptr) return true;
  // length counts the header words. With three payload words, length is kMsgHeaderWords + 3 and
  // payloadWords is 3; when length is no larger than the header, it is 0.
  const uint32_t payloadWords = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // Payload word i, 0 when the message is shorter.
  auto word = [&](uint32_t i) { return i < payloadWords ? DISPATCHER_CALLBACK::GetMessageWord(slot, i) : 0u; };
  auto text = [&] { return MsgPeerText(data, length); };
  switch (code) {
    // These six codes are only logged with their first payload word, and nothing is stored.
    case cmd::SETUP_SLEEP_TIME:
      TRACE_PRINT("SETUP_SLEEP_TIME not implemented %d\n", static_cast<int>(word(0)));
      return true;
    case cmd::SETUP_POW_DWN:
      TRACE_PRINT("SETUP_POW_DWN not implemented %d\n", static_cast<int>(word(0)));
      return true;
    case cmd::SETUP_KEY_CLICK:
      TRACE_PRINT("SETUP_KEY_CLICK not implemented %d\n", static_cast<int>(word(0)));
      return true;
    case cmd::SETUP_KEY_DELAY:
      TRACE_PRINT("SETUP_KEY_DELAY not implemented %d\n", static_cast<int>(word(0)));
      return true;
    case cmd::SETUP_KEY_REPEAT:
      TRACE_PRINT("SETUP_KEY_REPEAT not implemented %d\n", static_cast<int>(word(0)));
      return true;
    case cmd::SETUP_RELOAD_PORT:
      TRACE_PRINT("SETUP_RELOAD_PORT not implemented %d\n", static_cast<int>(word(0)));
      return true;
    // Every one of these goes to StoreText; which of them post a semaphore is decided there.
    case kCfVersion:
    case cmd::SETUP_DIGITAL_CPLD_VERSION:
    case kPpcMacAddress:
    case kCfMacAddress:
    case kPresetList:
    case kFtpServer:
    case kFtpUser:
    case kFtpPassword:
    case kFtpFilePath:
      s->StoreText(code, text());
      return true;
    case cmd::GENERAL_STRRCL_LIST_RESP: {
      std::string t = text();
      TRACE_PRINT("setup_interp::CmdTask GENERAL_STRRCL_LIST_RESP %s\n", t.c_str());
      s->StoreText(code, t);
      return true;
    }
    case kSendMfioVersion:
      s->send_mfio_version();
      return true;
    case kFindScreenPath:
      // The screen's command text from payload byte 4, within the message.
      FindScreenPath(text().c_str());
      return true;
    // The serial number is stored and also handed to SetIdnSerialNumber.
    case kSerialNumber: {
      std::string t = text();
      s->StoreText(code, t);
      SetIdnSerialNumber(t.c_str());
      return true;
    }
    case kPeerPrint:
      TRACE_PRINT("%s\n", text().c_str());
      return true;
    case kCurrentTime:
      s->fill_in_current_time(word(0));
      return true;
    case kSendActiveTime:
      s->send_active_time(word(0));
      return true;
    case kActiveTimeRecalled:
      s->format_active_time(word(0));
      return true;
    case cmd::SETUP_TEMP_RTN:
      s->StoreWord(ITEM_TEMPERATURE, word(0));
      return true;
    // A battery temperature of 53.0 or above only adds a warning trace and is stored like any
    // other.
    case cmd::SETUP_BATTERY_TEMP_RTN: {
      float t = FloatOf(word(0));
      if (t >= 53.0f) TRACE_PRINT("WARNING::Battery Temp temp=%f\n", static_cast<double>(t));
      s->StoreWord(ITEM_BATTERY_TEMPERATURE, word(0));
      return true;
    }
    case kBatteryStatus:
      TRACE_PRINT("Smart Battery PS331 Status: 0x%x\n", word(0));
      s->StoreWord(ITEM_BATTERY_STATUS, word(0));
      return true;
    case kBatteryRemaining: s->StoreWord(ITEM_BATTERY_REMAINING, word(0)); return true;
    // The peer asks this processor to ask it: the request goes out, the
    // answer is stored when it comes back to this thread.
    case kAskTemperature: s->request_temperature(static_cast<int>(word(0))); return true;
    case kAskBatteryTemperature: s->request_battery_temperature(); return true;
    case kLedValue: s->StoreWord(ITEM_LED, word(0)); return true;
    case kRtcValue: s->StoreWord(ITEM_RTC, word(0)); return true;
    case kEepromValue: s->StoreWord(ITEM_EEPROM, word(0)); return true;
    case kSensorValue: s->StoreWord(ITEM_SENSOR_TEMPERATURE, word(0)); return true;
    case kBatteryValue: s->StoreWord(ITEM_BATTERY_REGISTER, word(0)); return true;
    case kClockValue: s->StoreWord(ITEM_CLOCK, word(0)); return true;
    case kSleepTimeValue: s->set_sleep_time(static_cast<int32_t>(word(0))); return true;
    case kPowerDownValue: s->set_power_down_time(static_cast<int32_t>(word(0))); return true;
    case kShutdownTimerError:
      TRACE_PRINT("SHUTDOWN TIMEOUT TIMER ERROR\n");
      return true;
    case kReportDiskUsage:
      s->report_disk_usage(text().c_str());
      return true;
    case kReportVersions:
      s->report_versions();
      return true;
    case cmd::SETUP_START_DIAG:
      TRACE_PRINT("SETUP_START_DIAG not implemented \n");
      return true;
    // The database import comes as SETUP_DB_BEGIN, chunks and SETUP_DB_END. A chunk passes the raw
    // message and its payload word count rather than single words. Each step runs whole inside a
    // CancelOffScope.
    case cmd::SETUP_DB_CHUNK: {
      CancelOffScope whole;
      s->import_chunk(data, payloadWords);
      return true;
    }
    case cmd::SETUP_DB_BEGIN: {
      CancelOffScope whole;
      s->import_begin(word(0));
      return true;
    }
    case cmd::SETUP_DB_END: {
      CancelOffScope whole;
      s->import_end();
      return true;
    }
    case cmd::SETUP_DB_UNPACK: {
      CancelOffScope whole;
      s->unpack_archives();
      return true;
    }
    case cmd::SETUP_LSENSOR_LUX_RTN:
    case cmd::SETUP_LSENSOR_MODE_RTN:
    case cmd::SETUP_LSENSOR_MAX_RTN:
    case cmd::SETUP_LSENSOR_MIN_RTN:
    case cmd::SETUP_LSENSOR_BKLT_RTN:
    case cmd::SETUP_LSENSOR_CTRS_RTN: {
      // The index is the offset from SETUP_LSENSOR_LUX_RTN, so the six answer codes must be
      // consecutive in item order; SETUP_LSENSOR_MIN_RTN gives i = 3 and stores into
      // ITEM_LSENSOR_MIN.
      int i = static_cast<int>(code - cmd::SETUP_LSENSOR_LUX_RTN);
      TRACE_PRINT("%s: %s\n", "CmdTask", kLsensorAnswerNames[i]);
      s->StoreWord(static_cast<SetupItem>(ITEM_LSENSOR_LUX + i), word(0));
      return true;
    }
    case kKeyPressed:
      s->keylog_key(static_cast<int32_t>(word(0)));
      return true;
    case kKeyLogState:
      s->keylog_state(static_cast<int32_t>(word(0)));
      return true;
    case kIdnText:
      SetIdnText(text());
      return true;
    case kConfigurationReport:
      s->store_configuration(static_cast<int32_t>(word(0)));
      return true;
    case cmd::GENERAL_FILL_IN_RF_VERSION:
      s->fill_in_rf_version(word(0));
      return true;
    case kRfCpldVersionWord:
      s->fill_in_rf_cpld_version(word(0));
      return true;
    case kScreenSaveStatus:
      s->set_screen_save_status(static_cast<int32_t>(word(0)));
      return true;
    // The USB export runs whole under a CancelOffScope, like the import steps.
    case cmd::DATABASE_USB_SAVE: {
      CancelOffScope whole;
      s->export_for_usb();
      return true;
    }
    // A USB recall only calls request_import, with no CancelOffScope.
    case cmd::DATABASE_USB_RECALL:
      s->request_import();
      return true;
    default:
      return true;  // codes of its registrations that are not its own
  }
}
