#include "platform/platform.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {
Settings g_settings;
std::once_flag g_sideOnce;
Side g_side = Side::Sim;
std::atomic<bool> g_realtimeInUse{false};
}  // namespace

Settings& GetSettings() { return g_settings; }

Side ActiveSide() {
  std::call_once(g_sideOnce, [] {
    if (g_settings.side != Side::Auto) {
      g_side = g_settings.side;
    } else {
      g_side = (access("/dev/fpga", F_OK) == 0) ? Side::Board : Side::Sim;
    }
  });
  return g_side;
}

bool IsSimulated() { return ActiveSide() == Side::Sim; }

Realtime RealtimePolicy() {
  if (g_settings.realtimeChosen) return g_settings.realtime;
  return IsSimulated() ? Realtime::Off : Realtime::Required;
}

bool RealtimeInUse() { return g_realtimeInUse.load(std::memory_order_relaxed); }
void SetRealtimeInUse(bool on) { g_realtimeInUse.store(on, std::memory_order_relaxed); }

std::string RootPath(const std::string& fixedPath) {
  const std::string& root = g_settings.root;
  if (root.empty() || root == "/") return fixedPath;
  std::string out = root;
  if (out.back() == '/') out.pop_back();
  if (fixedPath.empty() || fixedPath.front() != '/') out += '/';
  out += fixedPath;
  return out;
}

FILE* OpenConsoleStream() {
  if (!IsSimulated()) return std::fopen("/dev/tts/0", "w");
  if (g_settings.consolePath.empty()) return stdout;
  return std::fopen(g_settings.consolePath.c_str(), "w");
}

}  // namespace platform
