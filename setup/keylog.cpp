// The key log: the front-panel keys that the peer reports, one line each, in
// /var/Scripts/keylog.txt after a header naming the instrument and its
// software. Logging is switched by the peer (0x100F8) or by
// ":setup:logkeys:state".
#include "setup/keylog.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/platform.h"
#include "setup/identity.h"
#include "setup/setup_interp.h"

FILE* g_KeyLogFile = nullptr;
uint32_t g_LastKeyTime = 0;

namespace {

// The switch runs on the RCI thread or the command thread, the keys on the
// command thread: the file is opened, written and closed under this lock.
std::mutex g_keyLogLock;

constexpr uint32_t kAcceptedKeys[] = {1,      3,      0x810,  0x820,  0x840,  0x880,  0x1010, 0x1020,
                                      0x1040, 0x1080, 0x2010, 0x2020, 0x2040, 0x2080, 0x4010, 0x4020,
                                      0x4040, 0x4080, 0x8010, 0x8020, 0x8040, 0x8080, 0x8100};

// Used and total KB of the file system holding /opt/kova; 0 when unknown.
void FlashUsage(long* used, long* total) {
  struct statvfs fs {};
  *used = *total = 0;
  if (statvfs(platform::RootPath("/opt/kova").c_str(), &fs) != 0) return;
  uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *total = static_cast<long>((static_cast<uint64_t>(fs.f_blocks) * block) >> 10);
  *used = static_cast<long>((static_cast<uint64_t>(fs.f_blocks - fs.f_bfree) * block) >> 10);
}

}  // namespace

bool IsLoggedKey(int32_t code) {
  for (uint32_t key : kAcceptedKeys)
    if (static_cast<uint32_t>(code) == key) return true;
  return false;
}

std::string KeyLogLine(const std::tm& t, uint32_t elapsed, int32_t code) {
  char line[96];
  std::snprintf(line, sizeof line, "%04d/%02d/%02d,%02d:%02d:%02d,%u,0x%x\n", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, elapsed, static_cast<unsigned>(code));
  return line;
}

std::string KeyLogPath() { return platform::RootPath(kKeyLogFile); }

void SETUP::keylog_state(int32_t on) {
  if (on == log_keys_.load()) return;
  if (on == 0) {
    log_keys_ = 0;
    {
      std::lock_guard<std::mutex> hold(g_keyLogLock);
      if (g_KeyLogFile != nullptr) {
        std::fflush(g_KeyLogFile);
        std::fclose(g_KeyLogFile);
        g_KeyLogFile = nullptr;
      }
      g_LastKeyTime = GetFpgaTime();
    }
    TRACE_PRINT("Disable Logging \n");
    return;
  }
  log_keys_ = 1;
  TRACE_PRINT("Logging Started\n");
  {
    std::lock_guard<std::mutex> hold(g_keyLogLock);
    if (g_KeyLogFile != nullptr) return;
  }
  // The header's values are gathered first: the peer's version may take a
  // while to come, and no lock is held meanwhile. On the command thread the
  // version is the one last reported (that thread stores the answer).
  const std::string lines[] = {
      "Date: " + get_date_text() + "\n",
      "Time: " + get_time_text() + "\n",
      "CF: " + get_cf_version() + "\n",
      "PPC: " + get_ppc_version() + "\n",
      "FPGA: " + get_fpga_version() + "\n",
      "MFIO: " + get_mfio_version() + "\n",
      "RF: " + get_rf_version() + "\n",
      "Digital CPLD: " + get_digital_cpld_version() + "\n",
      "RF CPLD: " + get_rf_cpld_version() + "\n",
      "S/N: " + GetSerialNumber() + "\n",
      std::string("Model: ") + GetModelName() + "\n",
  };
  long used = 0, total = 0;
  FlashUsage(&used, &total);
  char flash[64];
  std::snprintf(flash, sizeof flash, "Flash Used: %ld/%ld\n", used, total);

  std::lock_guard<std::mutex> hold(g_keyLogLock);
  if (g_KeyLogFile != nullptr || log_keys_.load() == 0) return;  // switched meanwhile
  g_KeyLogFile = std::fopen(KeyLogPath().c_str(), "w");
  if (g_KeyLogFile == nullptr) {
    ERR_PRINT("SETUP::keylog_state cannot open %s; keys go to the console only\n", KeyLogPath().c_str());
    return;
  }
  for (const std::string& line : lines) {
    std::fputs(line.c_str(), g_KeyLogFile);
    std::fflush(g_KeyLogFile);
  }
  std::fputs(flash, g_KeyLogFile);
  std::fflush(g_KeyLogFile);
  TRACE_PRINT("Logging Enabled\n");
  g_LastKeyTime = GetFpgaTime();
}

void SETUP::keylog_key(int32_t code) {
  if (log_keys_.load() == 0 || !IsLoggedKey(code)) return;
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::lock_guard<std::mutex> hold(g_keyLogLock);
  uint32_t elapsed = (GetFpgaTime() - g_LastKeyTime) / 50000u;
  std::string line = KeyLogLine(t, elapsed, code);
  TRACE_PRINT("%s", line.c_str());
  if (g_KeyLogFile != nullptr) {
    std::fputs(line.c_str(), g_KeyLogFile);
    std::fflush(g_KeyLogFile);
  }
  g_LastKeyTime = GetFpgaTime();
}
