/*
 * Passes the generator level to a peer through a file in a shared folder. The setter and the
 * publisher share the folder and the last published level under one mutex. Each level is written
 * to a .tmp file and then renamed onto the real file.
 */
#include "platform/sim/sim_meter_channel.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex g_lock;
std::string g_folder;
// NaN means nothing has been published yet. Because NaN never compares equal, the next publish
// always writes.
double g_published = NAN;

}  // namespace

void SetGeneratorLevelChannel(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_folder = folder;
  g_published = NAN;
}

void PublishGeneratorLevel(double dbm) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_folder.empty() || dbm == g_published) return;
  const std::string path = g_folder + "/" + kGeneratorLevelFile;
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return;  // the channel folder is made when the peer link starts
  std::fprintf(f, "%.6f\n", dbm);
  // The level is recorded only after the file is written and renamed, so a failed attempt is
  // retried on the next call.
  if (std::fclose(f) == 0 && std::rename(tmp.c_str(), path.c_str()) == 0) g_published = dbm;
}

bool ReadGeneratorLevel(const std::string& folder, double* dbm) {
  FILE* f = std::fopen((folder + "/" + kGeneratorLevelFile).c_str(), "r");
  if (f == nullptr) return false;
  double value = 0.0;
  // Infinity and NaN count as no level.
  const bool ok = std::fscanf(f, "%lf", &value) == 1 && std::isfinite(value);
  std::fclose(f);
  if (ok) *dbm = value;
  return ok;
}

}  // namespace platform
