/*
 * Holds the process-wide settings and what is derived from them. That covers the side, resolved
 * once; the real-time policy; root-relative paths; the folders a fresh root needs; and the console
 * stream. Settings.side must be final before the first ActiveSide call. call_once fixes the side
 * after that, and later changes to the setting are ignored.
 */
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {
Settings g_settings;
std::once_flag g_sideOnce;
// Sim is only the value before the first ActiveSide call; call_once always overwrites it.
Side g_side = Side::Sim;
std::atomic<bool> g_realtimeInUse{false};
}  // namespace

Settings& GetSettings() { return g_settings; }

Side ActiveSide() {
  std::call_once(g_sideOnce, [] {
    if (g_settings.side != Side::Auto) {
      g_side = g_settings.side;
    } else {
      // The probe checks the real /dev/fpga, not a path under the root folder.
      g_side = (access("/dev/fpga", F_OK) == 0) ? Side::Board : Side::Sim;
    }
  });
  return g_side;
}

bool IsSimulated() { return ActiveSide() == Side::Sim; }

Realtime RealtimePolicy() {
  // A side-specific default applies only when no option chose a policy.
  if (g_settings.realtimeChosen) return g_settings.realtime;
  return IsSimulated() ? Realtime::Off : Realtime::Required;
}

bool RealtimeInUse() { return g_realtimeInUse.load(std::memory_order_relaxed); }
// Relaxed ordering fits here: the flag is read on its own and orders no other data.
void SetRealtimeInUse(bool on) { g_realtimeInUse.store(on, std::memory_order_relaxed); }

// For example, root "/tmp/r/" with "/var/run" gives "/tmp/r/var/run", and with "x" it gives
// "/tmp/r/x". A root of "" or "/" returns the path unchanged.
std::string RootPath(const std::string& fixedPath) {
  const std::string& root = g_settings.root;
  if (root.empty() || root == "/") return fixedPath;
  std::string out = root;
  if (out.back() == '/') out.pop_back();
  if (fixedPath.empty() || fixedPath.front() != '/') out += '/';
  out += fixedPath;
  return out;
}

void PrepareRootFolders() {
  const std::string& root = g_settings.root;
  if (root.empty() || root == "/") return;
  for (const char* folder : {"/opt/kova/database", "/var/run"}) {
    const std::string path = RootPath(folder);
    // Parents first: a fresh root folder starts empty.
    for (size_t i = 1; i < path.size(); ++i)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    mkdir(path.c_str(), 0755);
  }
}

FILE* OpenConsoleStream() {
  // The board always uses its serial device, whatever consolePath holds.
  if (!IsSimulated()) return std::fopen("/dev/tts/0", "w");
  if (g_settings.consolePath.empty()) return stdout;
  return std::fopen(g_settings.consolePath.c_str(), "w");
}

}  // namespace platform
