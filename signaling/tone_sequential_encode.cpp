/*
 * Plays a code string as a sequence of tones on the modulation path or the audio path. Set calls
 * store each parameter per path within its bounds and echo the stored value to the peer, while the
 * Quiet variants only store. When a run starts, the TONE_SEQUENCE_ENCODER base calls LoadSteps.
 * LoadSteps snapshots the path's protocol, shift and code, picks a built-in tone set or a user
 * table, and loads one step per character. The code strings are guarded by codeMutex_ and every
 * other setting is atomic, so bus threads and a run can touch them concurrently.
 */
#include "signaling/tone_sequential_encode.h"

#include "framework/dispatcher_tool.h"
#include "framework/message.h"
#include "framework/log.h"
#include "platform/sleeper.h"

std::atomic<TONE_SEQUENTIAL_ENCODE*> g_ToneSequentialEncode{nullptr};

namespace {

// Tone sets by protocol: tones 0..9, A..F, and the duration of each tone.
constexpr ToneSet kToneSets[kBuiltInToneSets] = {
    {{2400, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 2200, 2800, 810, 970, 885, 2600, 680}, 70},
    {{2400, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 2200, 885, 810, 740, 680, 970, 2600}, 70},
    {{2200, 970, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 885, 0, 0, 0, 2400, 0}, 70},
    {{2400, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 2200, 970, 810, 2800, 885, 2600, 680}, 70},
    {{2200, 970, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 825, 740, 2600, 885, 2400, 680}, 70},
    {{2200, 970, 1060, 1160, 1270, 1400, 1530, 1670, 1830, 2000, 825, 886, 2600, 856, 2400, 0}, 70},
    {{1981, 1124, 1197, 1275, 1358, 1446, 1540, 1640, 1747, 1860, 2400, 930, 2247, 991, 2110, 1055}, 100},
    {{1981, 1124, 1197, 1275, 1358, 1446, 1540, 1640, 1747, 1860, 2400, 930, 2247, 991, 2110, 1055}, 70},
    {{1981, 1124, 1197, 1275, 1358, 1446, 1540, 1640, 1747, 1860, 1050, 930, 2400, 991, 2110, 0}, 100},
    {{1981, 1124, 1197, 1275, 1358, 1446, 1540, 1640, 1747, 1860, 1055, 930, 2400, 991, 2110, 2247}, 40},
    {{979.8f, 903.1f, 832.5f, 767.4f, 707.4f, 652, 601, 554, 510.7f, 470.8f, 0, 0, 0, 0, 1062.9f, 0}, 100},
    {{1633, 631, 697, 770, 852, 941, 1040, 1209, 1336, 1477, 1995, 571, 2205, 2437, 1805, 2694}, 70},
    {{600, 741, 882, 1023, 1164, 1305, 1446, 1587, 1728, 1869, 2151, 2433, 2010, 2292, 459, 1091}, 33},
    {{637.5f, 787.5f, 937.5f, 1087.5f, 1237.5f, 1387.5f, 1537.5f, 1687.5f, 1837.5f, 1987.5f, 0, 0, 0, 0, 487.5f, 0},
     40},
};

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

}  // namespace

// Out-of-range protocols, including the user-table protocols 14 and 15, fall back to set 0;
// LoadSteps handles 14 and 15 itself before it would call this.
const ToneSet& BuiltInToneSet(int protocol) {
  return kToneSets[(protocol >= 0 && protocol < kBuiltInToneSets) ? protocol : 0];
}

// Accepts both letter cases, so 'b' and 'B' both give 11.
int ToneIndexOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using namespace tone_sequential_code;

// The two run-state codes are handed to the base, one per path.
TONE_SEQUENTIAL_ENCODE::TONE_SEQUENTIAL_ENCODE() : TONE_SEQUENCE_ENCODER(kModRunState, kAfRunState) {}

TONE_SEQUENTIAL_ENCODE::~TONE_SEQUENTIAL_ENCODE() { Shutdown(); }

// Returns the stored value, so callers echo what was kept rather than what was asked for.
int TONE_SEQUENTIAL_ENCODE::StoreProtocol(Path& path, int protocol) {
  const int v = Limit(protocol, 0, kMaxProtocol);
  path.protocol.store(v);
  return v;
}

// find gives npos when there is no NUL, and substr then keeps the whole string; a 50-character
// code keeps its first 40.
std::string TONE_SEQUENTIAL_ENCODE::StoreCode(Path& path, const std::string& code) {
  // The code ends at its first NUL and keeps at most 40 characters.
  std::string v = code.substr(0, code.find('\0'));
  if (v.size() > kCodeChars) v.resize(kCodeChars);
  // The string is written only under codeMutex_, because LoadSteps and the getters copy it from
  // other threads.
  std::lock_guard<std::mutex> hold(codeMutex_);
  path.code = v;
  return v;
}

// Takes percent and stores a fraction: 25 becomes 0.25, and the two ends map exactly to -1 and 1.
// The current fraction times 100 is the fallback value passed to Limit.
float TONE_SEQUENTIAL_ENCODE::StoreShift(Path& path, float percent) {
  const float kept = path.shift.load() * 100.0f;
  const float p = Limit(percent, -100.0f, 100.0f, kept, "TONE_SEQUENTIAL_ENCODE frequency shift");
  const float v = p <= -100.0f ? -1.0f : (p >= 100.0f ? 1.0f : p / 100.0f);
  path.shift.store(v);
  return v;
}

std::string TONE_SEQUENTIAL_ENCODE::GetModCode() {
  std::lock_guard<std::mutex> hold(codeMutex_);
  return mod_.code;
}

std::string TONE_SEQUENTIAL_ENCODE::GetAfCode() {
  std::lock_guard<std::mutex> hold(codeMutex_);
  return af_.code;
}

void TONE_SEQUENTIAL_ENCODE::SetModProtocol(int protocol) {
  Peer().SendMsg_1int(kModProtocolEcho, StoreProtocol(mod_, protocol));
}
void TONE_SEQUENTIAL_ENCODE::SetAfProtocol(int protocol) {
  Peer().SendMsg_1int(kAfProtocolEcho, StoreProtocol(af_, protocol));
}
void TONE_SEQUENTIAL_ENCODE::SetModCode(const std::string& code) {
  Peer().SendMsg_1string(kModCodeEcho, StoreCode(mod_, code).c_str());
}
void TONE_SEQUENTIAL_ENCODE::SetAfCode(const std::string& code) {
  Peer().SendMsg_1string(kAfCodeEcho, StoreCode(af_, code).c_str());
}
void TONE_SEQUENTIAL_ENCODE::SetModFreqShift(float percent) {
  // The echo turns the stored fraction back into percent.
  Peer().SendMsg_1float(kModShiftEcho, StoreShift(mod_, percent) * 100.0f);
}
void TONE_SEQUENTIAL_ENCODE::SetAfFreqShift(float percent) {
  Peer().SendMsg_1float(kAfShiftEcho, StoreShift(af_, percent) * 100.0f);
}
void TONE_SEQUENTIAL_ENCODE::SetAmLevel(float percent) { Peer().SendMsg_1float(kAmLevelEcho, StoreAmLevel(percent)); }
void TONE_SEQUENTIAL_ENCODE::SetFmLevel(float khz) { Peer().SendMsg_1float(kFmLevelEcho, StoreFmLevel(khz)); }
void TONE_SEQUENTIAL_ENCODE::SetAfLevel(float volts) { Peer().SendMsg_1float(kAfLevelEcho, StoreAudioLevel(volts)); }

// Uses the same layout as the decoder: table 0, path 1, tone 3 gives 0 + 16 + 3 = 19. It prints
// nothing, so the getters stay quiet for any arguments.
int TONE_SEQUENTIAL_ENCODE::UserIndex(int table, int path, int tone) {
  if (table < 0 || table > 1 || path < 0 || path > 1 || tone < 0 || tone > 15) return -1;
  return table * 32 + path * 16 + tone;
}

// Used by the setters, so that a refused write is printed.
int TONE_SEQUENTIAL_ENCODE::CheckedUserIndex(int table, int path, int tone) const {
  const int i = UserIndex(table, path, tone);
  if (i < 0) ERR_PRINT("TONE_SEQUENTIAL_ENCODE user tone table %d path %d tone %d: no such entry\n", table, path, tone);
  return i;
}

bool TONE_SEQUENTIAL_ENCODE::SetUserFreqQuiet(int table, int path, int tone, float hz) {
  const int i = CheckedUserIndex(table, path, tone);
  if (i < 0) return false;
  // The current entry is passed to Limit as its fallback value.
  userHz_[i].store(Limit(hz, 0.0f, kMaxHz, userHz_[i].load(), "TONE_SEQUENTIAL_ENCODE user frequency"));
  return true;
}

bool TONE_SEQUENTIAL_ENCODE::SetUserDurQuiet(int table, int path, int tone, int ms) {
  const int i = CheckedUserIndex(table, path, tone);
  if (i < 0) return false;
  userMs_[i].store(Limit(ms, 0, kMaxUserMs));
  return true;
}

bool TONE_SEQUENTIAL_ENCODE::SetUserPauseQuiet(int table, int path, int tone, int ms) {
  const int i = CheckedUserIndex(table, path, tone);
  if (i < 0) return false;
  userPauseMs_[i].store(Limit(ms, 0, kMaxUserMs));
  return true;
}

// The echo reports the value read back after the store, with table and tone sent as unsigned
// arguments; a refused entry sends nothing.
void TONE_SEQUENTIAL_ENCODE::SetUserFreq(int table, int path, int tone, float hz) {
  if (!SetUserFreqQuiet(table, path, tone, hz)) return;
  Peer().SendMsg_2uint_1float(path == kUserModulation ? kModUserFreqEcho : kAfUserFreqEcho,
                              static_cast<uint32_t>(table), static_cast<uint32_t>(tone),
                              GetUserFreq(table, path, tone));
}

void TONE_SEQUENTIAL_ENCODE::SetUserDur(int table, int path, int tone, int ms) {
  if (!SetUserDurQuiet(table, path, tone, ms)) return;
  Peer().SendMsg_3int(path == kUserModulation ? kModUserDurEcho : kAfUserDurEcho, table, tone,
                      GetUserDur(table, path, tone));
}

void TONE_SEQUENTIAL_ENCODE::SetUserPause(int table, int path, int tone, int ms) {
  if (!SetUserPauseQuiet(table, path, tone, ms)) return;
  Peer().SendMsg_3int(path == kUserModulation ? kModUserPauseEcho : kAfUserPauseEcho, table, tone,
                      GetUserPause(table, path, tone));
}

float TONE_SEQUENTIAL_ENCODE::GetUserFreq(int table, int path, int tone) const {
  const int i = UserIndex(table, path, tone);
  return i < 0 ? 0.0f : userHz_[i].load();
}

int TONE_SEQUENTIAL_ENCODE::GetUserDur(int table, int path, int tone) const {
  const int i = UserIndex(table, path, tone);
  return i < 0 ? 0 : userMs_[i].load();
}

int TONE_SEQUENTIAL_ENCODE::GetUserPause(int table, int path, int tone) const {
  const int i = UserIndex(table, path, tone);
  return i < 0 ? 0 : userPauseMs_[i].load();
}

// Called once per run with the run mode. Example: protocol 0, code "1x", lead-in 200 ms,
// modulation path. Step 1 plays 1060 Hz for 70 + 200 ms with pause 0. Step 2 is silent for 70 ms,
// followed by the modulation gap. An empty code loads no steps.
void TONE_SEQUENTIAL_ENCODE::LoadSteps(int runMode) {
  const bool audio = runMode == kAudio;
  // The audio path waits kAudioSettleMicros before any setting is read or any step is loaded.
  if (audio) platform::SleepMicros(kAudioSettleMicros);
  const Path& path = audio ? af_ : mod_;
  const int protocol = path.protocol.load();
  const double shift = path.shift.load();
  std::string code;
  {
    std::lock_guard<std::mutex> hold(codeMutex_);
    // Copied under the lock, so the loop below runs without holding it.
    code = path.code;
  }
  // The selected table: a built-in set, or user table 0 / 1 of the running path.
  float hz[16];
  uint32_t ms[16];
  // Built-in sets have no pauses, so only user tables fill this array.
  uint32_t pause[16] = {};
  const int userPath = audio ? kUserAudio : kUserModulation;
  for (int tone = 0; tone < 16; ++tone) {
    // Protocols 14 and 15 read user table 0 or 1 of the running path; StoreProtocol keeps the
    // protocol within 0..15.
    if (protocol >= kBuiltInToneSets) {
      const int table = protocol - kBuiltInToneSets;
      hz[tone] = GetUserFreq(table, userPath, tone);
      ms[tone] = static_cast<uint32_t>(GetUserDur(table, userPath, tone));
      pause[tone] = static_cast<uint32_t>(GetUserPause(table, userPath, tone));
    } else {
      hz[tone] = BuiltInToneSet(protocol).hz[tone];
      ms[tone] = static_cast<uint32_t>(BuiltInToneSet(protocol).ms);
    }
  }
  const uint32_t otherGap = static_cast<uint32_t>(audio ? afGapMs_.load() : modGapMs_.load());
  uint32_t leadIn = static_cast<uint32_t>(leadInMs_.load());
  for (char c : code) {
    const int d = ToneIndexOf(c);
    uint32_t duration, gap;
    if (d >= 0) {
      // The shift is a fraction of the tone: 1000 Hz with shift 0.25 plays 1250 Hz, and shift -1
      // gives 0 Hz.
      const double f = static_cast<double>(hz[d]) + static_cast<double>(hz[d]) * shift;
      GenLevel(runMode, kTone, PathLevel(runMode));
      GenFreq(runMode, kTone, static_cast<float>(f));
      GenState(runMode, kTone, 1);
      duration = ms[d];
      gap = pause[d];
    } else {
      // Any other character turns the tone off for tone 0's duration, then uses the path's gap
      // instead of a table pause.
      GenState(runMode, kTone, 0);
      duration = ms[0];
      gap = otherGap;
    }
    // The lead-in lengthens only the first step, even when that step is silent.
    LoadStep(duration + leadIn, gap);
    leadIn = 0;
  }
}
