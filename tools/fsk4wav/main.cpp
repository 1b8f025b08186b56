// fsk4wav: writes captured symbol FIFO words as a 48 kHz 16-bit mono WAV file.
//
//   fsk4wav [--rate SYMBOLS_PER_S] [--map L0,L1,L2,L3] IN.txt OUT.wav
//
// IN.txt holds the 32-bit words in hexadecimal (with or without 0x),
// separated by white space or commas. The map gives the deviation in Hz of
// symbol values 0..3 (default 600,1800,-600,-1800).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/fsk4_word_renderer.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fsk4wav [--rate SYMBOLS_PER_S] [--map L0,L1,L2,L3] IN.txt OUT.wav\n");
  return 2;
}

bool ParseMap(const char* text, std::array<int, 4>& map) {
  std::stringstream ss(text);
  std::string item;
  for (int i = 0; i < 4; ++i) {
    if (!std::getline(ss, item, ',')) return false;
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || v < -32768 || v > 32767) return false;
    map[static_cast<size_t>(i)] = static_cast<int>(v);
  }
  return !std::getline(ss, item, ',');
}

}  // namespace

int main(int argc, char** argv) {
  platform::Fsk4WordSignal sig;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      sig.symbol_rate = std::atoi(argv[++i]);
      if (sig.symbol_rate < 100 || sig.symbol_rate > 100000) return Usage();
    } else if (std::strcmp(argv[i], "--map") == 0 && i + 1 < argc) {
      if (!ParseMap(argv[++i], sig.map_hz)) return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();
  std::ifstream in(files[0]);
  if (!in) {
    std::fprintf(stderr, "fsk4wav: cannot read %s\n", files[0]);
    return 1;
  }
  std::vector<uint32_t> words;
  std::string token;
  while (in >> token) {
    std::stringstream parts(token);
    std::string one;
    while (std::getline(parts, one, ',')) {
      if (one.empty()) continue;
      char* end = nullptr;
      const unsigned long v = std::strtoul(one.c_str(), &end, 16);
      if (end == one.c_str() || *end != '\0' || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "fsk4wav: not a word: %s\n", one.c_str());
        return 1;
      }
      words.push_back(static_cast<uint32_t>(v));
    }
  }
  const std::vector<uint8_t> wav = platform::Fsk4WordsToWav(words.data(), static_cast<int>(words.size()), sig);
  std::ofstream out(files[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  if (!out) {
    std::fprintf(stderr, "fsk4wav: cannot write %s\n", files[1]);
    return 1;
  }
  return 0;
}
