// Writing a bench scene file that a running engine watches.
#pragma once

#include <cstdio>
#include <string>

// Writes `text` aside and renames it over `path`, so the bench never reads
// half a file. False when the file could not be written or renamed.
inline bool WriteSceneFile(const std::string& path, const std::string& text) {
  const std::string aside = path + ".new";
  FILE* f = std::fopen(aside.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fputs(text.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !written) return false;
  return std::rename(aside.c_str(), path.c_str()) == 0;
}
