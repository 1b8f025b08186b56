/*
 * Parses a scene text of key = value lines into a SimScene. Each problem is recorded with its line
 * number. A number beyond its key's span also sets *refused. LoopLossDb derives the loop's loss at
 * a frequency from the parsed settings, and SimSceneOverLimit checks the size of every list.
 */
#include "platform/sim/sim_scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "platform/sim/sim_cal_paths.h"

namespace platform {

namespace {

// Strips spaces, tabs and carriage returns from both ends; a line that is all blanks gives an
// empty string.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Base 0 accepts a 0x prefix for hex and a leading 0 for octal. A leading '-' is refused because
// strtoull would wrap it to a huge value. Trailing characters and overflow (caught through errno)
// also fail.
bool Unsigned(const std::string& s, uint64_t* out) {
  if (s.empty() || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// Any other spelling returns false and leaves *out unchanged.
bool Switch(const std::string& s, bool* out) {
  if (s == "on" || s == "1" || s == "yes") {
    *out = true;
    return true;
  }
  if (s == "off" || s == "0" || s == "no") {
    *out = false;
    return true;
  }
  return false;
}

// The span of each kind of number in a scene: far beyond any bench, and
// within what the model's arithmetic carries (powers in mW, sample values).
// Which sign a key takes is its own check.
struct Span {
  double limit;  // -limit..limit
  const char* unit;
};
constexpr Span kCelsius{1000.0, "degrees C"};
constexpr Span kDbm{400.0, "dBm"};
constexpr Span kDb{400.0, "dB"};
constexpr Span kDbPerGhz{400.0, "dB/GHz"};
constexpr Span kMhz{100000.0, "MHz"};
constexpr Span kHz{1e7, "Hz"};
constexpr Span kPercent{1000.0, "%"};
constexpr Span kMs{1e7, "ms"};
constexpr Span kVolts{1000.0, "V"};
constexpr Span kOhms{1e9, "ohms"};
constexpr Span kRevision{1e9, ""};

enum class Value { kOk, kMalformed, kOutOfSpan };

std::string Shown(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Reads exactly one number from each of `words` (from `first` on), each
// within its span; `why` says which one is not.
Value Numbers(const std::vector<std::string>& words, size_t first, std::initializer_list<Span> spans, double* out,
              std::string* why) {
  // The word count must match the span count exactly. For example, "loop_bandpass = 100" has one
  // word against two spans, so it is malformed.
  if (words.size() != first + spans.size()) return Value::kMalformed;
  size_t i = 0;
  for (const Span& span : spans) {
    const std::string& word = words[first + i];
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // Words are checked left to right, so an out-of-span word ends the read before any later word
    // is parsed.
    if (end == word.c_str() || *end != '\0') return Value::kMalformed;
    // Infinity, NaN and numbers too large for a double (read as infinity) included.
    if (!(std::fabs(v) <= span.limit)) {
      *why = word + " is beyond " + Shown(-span.limit) + ".." + Shown(span.limit) + (*span.unit ? " " : "") + span.unit;
      return Value::kOutOfSpan;
    }
    out[i++] = v;
  }
  return Value::kOk;
}

Value Numbers(const std::string& value, std::initializer_list<Span> spans, double* out, std::string* why) {
  return Numbers(Words(value), 0, spans, out, why);
}

}  // namespace

double SimScene::LoopLossDb(double mhz) const {
  const double loss = loopLossDb + bench_model::LoopResponseDb(*this, mhz);
  // A width of zero or less means no band-pass stage.
  if (loopBandpassWidthMHz <= 0) return loss;
  // A band-pass from a 2nd-order low-pass prototype: |H|^2 = 1 / (1 + x^4).
  const double x = (mhz - loopBandpassMHz) / (loopBandpassWidthMHz / 2.0);
  // The centre frequency adds 0 dB. Half the width away, x = 1 adds 10 log10(2) ≈ 3.01 dB, and a
  // full width away, x = 2 adds 10 log10(17) ≈ 12.3 dB.
  return loss + 10.0 * std::log10(1.0 + x * x * x * x);
}

SimScene ParseSimScene(const std::string& text, std::vector<std::string>* problems, bool* refused) {
  SimScene scene;
  if (refused != nullptr) *refused = false;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  auto problem = [&](const std::string& what) {
    if (problems) problems->push_back(std::to_string(lineNo) + ": " + what);
  };
  auto refuse = [&](const std::string& what) {
    problem(what + ": scene refused, the previous scene stays");
    if (refused != nullptr) *refused = true;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    // Text ends at a NUL for the number readers: the rest of the line would
    // go unseen.
    if (raw.find('\0') != std::string::npos) {
      refuse("a NUL byte in the line");
      continue;
    }
    // Everything from the first '#' on is dropped, including a '#' inside a value.
    std::string line = raw.substr(0, raw.find('#'));
    line = Trim(line);
    if (line.empty()) continue;
    // The line splits at the first '=', so later '=' signs stay in the value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problem("not a key = value line: " + line);
      continue;
    }
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    double v[1 + kSimAudioLoads];
    uint64_t u = 0;
    bool ok = true;
    // The read result is reset for each line, so only the current line's out-of-span number
    // triggers a refusal.
    Value read = Value::kOk;
    std::string why;
    auto numbers = [&](std::initializer_list<Span> spans) {
      read = Numbers(value, spans, v, &why);
      return read == Value::kOk;
    };
    if (key == "seed") {
      ok = Unsigned(value, &u);
      if (ok) scene.seed = u;
    } else if (key == "temperature") {
      ok = numbers({kCelsius});
      if (ok) scene.temperatureC = v[0];
    } else if (key == "rf_status") {
      ok = Unsigned(value, &u) && u <= 0xFFFF;
      if (ok) scene.rfStatus = static_cast<uint16_t>(u);
    } else if (key == "board_version") {
      ok = Unsigned(value, &u) && u <= 15;
      // Only the top four bits are replaced. For example, board_version = 3 turns 0x0123 into
      // 0x3123. An rf_status line that comes later overwrites the version.
      if (ok) scene.rfStatus = static_cast<uint16_t>((scene.rfStatus & 0x0FFFu) | (u << 12));
    } else if (key == "noise_floor") {
      ok = numbers({kDbm});
      if (ok) scene.noiseFloorDbm = v[0];
    } else if (key == "generator_loop") {
      ok = Switch(value, &scene.generatorLoop);
    } else if (key == "audio_loop") {
      ok = Switch(value, &scene.audioLoop);
    } else if (key == "loop_loss") {
      ok = numbers({kDb});
      if (ok) scene.loopLossDb = v[0];
    } else if (key == "loop_bandpass") {
      ok = numbers({kMhz, kMhz}) && v[1] > 0;
      if (ok) {
        scene.loopBandpassMHz = v[0];
        scene.loopBandpassWidthMHz = v[1];
      }
    } else if (key == "loop_response") {
      ok = numbers({kDbPerGhz, kDb, kMhz}) && v[2] >= 0;
      if (ok) {
        scene.loopSlopeDbPerGHz = v[0];
        scene.loopRippleDb = v[1];
        scene.loopRipplePeriodMHz = v[2];
      }
    } else if (key == "preamp_gain") {
      ok = numbers({kDb, kDbPerGhz}) && v[0] >= 10.0 && v[0] <= 30.0;
      if (ok) {
        scene.preampGainDb = v[0];
        scene.preampSlopeDbPerGHz = v[1];
      }
    } else if (key == "audio_reference") {
      ok = numbers({kHz, kVolts, kVolts, kVolts, kVolts, kVolts}) && v[0] > 0 &&
           std::all_of(v + 1, v + 1 + kSimAudioLoads, [](double x) { return x >= 0; });
      if (ok) {
        scene.audioReferenceHz = v[0];
        std::copy(v + 1, v + 1 + kSimAudioLoads, scene.audioReferenceVrms);
      }
    } else if (key == "transmitter") {
      std::vector<std::string> w = Words(value);
      ok = w.size() == 3 && (w[0] == "tr" || w[0] == "ant") &&
           (read = Numbers(w, 1, {kMhz, kDbm}, v, &why)) == Value::kOk;
      if (ok) {
        SimTransmitter t;
        t.port = w[0] == "tr" ? SimPort::Tr : SimPort::Ant;
        t.mhz = v[0];
        t.dbm = v[1];
        scene.transmitters.push_back(t);
      }
    } else if (key == "fm" || key == "am" || key == "burst") {
      ok = !scene.transmitters.empty() &&
           numbers({key == "burst" ? kMs : kHz, key == "fm" ? kHz : key == "am" ? kPercent : kMs});
      if (ok) {
        SimTransmitter& t = scene.transmitters.back();
        if (key == "fm") t.fm.push_back({v[0], v[1]});
        if (key == "am") t.am.push_back({v[0], v[1]});
        if (key == "burst") {
          // A burst needs a positive on time and a period at least as long as the on time.
          ok = v[0] > 0 && v[1] >= v[0];
          if (ok) {
            t.burstOnMs = v[0];
            t.burstPeriodMs = v[1];
          }
        }
      } else if (scene.transmitters.empty()) {
        problem(key + " before any transmitter");
        continue;
      }
    } else if (key == "audio_tone") {
      ok = numbers({kHz, kVolts});
      if (ok) scene.audioTones.push_back({v[0], v[1]});
    } else if (key == "audio_dc") {
      ok = numbers({kVolts});
      if (ok) scene.audioDcV = v[0];
    } else if (key == "audio_noise") {
      ok = numbers({kVolts}) && v[0] >= 0;
      if (ok) scene.audioNoiseVrms = v[0];
    } else if (key == "audio_out_load") {
      ok = numbers({kOhms}) && v[0] > 0;
      if (ok) scene.audioOutLoadOhms = v[0];
    } else if (key == "dvm") {
      ok = numbers({kVolts});
      if (ok) scene.dvmVolts = v[0];
    } else if (key == "dvm_tone") {
      ok = numbers({kHz, kVolts}) && v[0] > 0 && v[1] >= 0;
      if (ok) scene.dvmTones.push_back({v[0], v[1]});
    } else if (key == "mfio_revision") {
      ok = numbers({kRevision}) && v[0] >= 0 && v[0] <= 15;
      // The cast drops any fraction, so 3.7 becomes revision 3.
      if (ok) scene.mfioRevision = static_cast<int>(v[0]);
    } else if (key == "kind") {
      std::vector<std::string> w = Words(value);
      ok = !w.empty();
      // The first word names the source and the remaining words go with it. An empty value is
      // reported as a bad value.
      if (ok) scene.extras.push_back({w[0], std::vector<std::string>(w.begin() + 1, w.end())});
    } else if (key == "dump_state") {
      ok = Switch(value, &scene.dumpState);
    } else {
      problem("unknown key " + key);
      continue;
    }
    // A number out of span refuses the scene even when ok is also false, so the refusal takes
    // precedence over the bad-value report.
    if (read == Value::kOutOfSpan)
      refuse(key + " " + why);
    else if (!ok)
      problem("bad value for " + key + ": " + value);
  }
  return scene;
}

std::string SimSceneOverLimit(const SimScene& scene) {
  size_t tones = 0;
  // Fm and am tones are counted together across every transmitter.
  for (const SimTransmitter& t : scene.transmitters) tones += t.fm.size() + t.am.size();
  const struct {
    size_t count;
    const char* what;
  } lists[] = {{scene.transmitters.size(), "transmitters"},
               {tones, "fm/am tones"},
               {scene.audioTones.size(), "audio tones"},
               {scene.dvmTones.size(), "DVM tones"},
               {scene.extras.size(), "kind sources"}};
  // The first list over the limit is reported, for example "N+1 transmitters, at most N". The
  // empty string returned below means every list fits.
  for (const auto& list : lists)
    if (list.count > kSimSceneMaxSources)
      return std::to_string(list.count) + " " + list.what + ", at most " + std::to_string(kSimSceneMaxSources);
  return "";
}

}  // namespace platform
