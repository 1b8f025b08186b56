// Writing a bench scene file that a running engine watches.
#pragma once

#include <cstdint>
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

// The line of the bench's state that says it runs the scene `text` (the
// bench reports the text's 64-bit FNV-1a hash).
inline std::string SceneHashLine(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char line[48];
  std::snprintf(line, sizeof line, "scene_hash = %016llx", static_cast<unsigned long long>(hash));
  return line;
}
