/*
 * Keeps three tones each for the modulation and audio paths and stores each tone setting, clamped,
 * in its own atomic. The Quiet setters only store; the others also echo the stored value to the
 * peer. On a run, LoadSteps (called by the sequence thread) reads each value with its own load,
 * writes it to generator 3 and loads one sequencer step per tone.
 */
#include "signaling/tone_remote_encode.h"

#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/message.h"
#include "platform/sleeper.h"

std::atomic<TONE_REMOTE_ENCODE*> g_ToneRemoteEncode{nullptr};

namespace {
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }
}  // namespace

TONE_REMOTE_ENCODE::TONE_REMOTE_ENCODE()
    : TONE_SEQUENCE_ENCODER(tone_remote_code::kModRunState, tone_remote_code::kAfRunState) {}

TONE_REMOTE_ENCODE::~TONE_REMOTE_ENCODE() { Shutdown(); }

float TONE_REMOTE_ENCODE::StepLevel(float base, float offsetDb) {
  // E.g. base 50 % with -6 dB gives 50 x 10^-0.3 = 25.06 %; 0 dB leaves the base unchanged, and
  // +20 dB multiplies it by 10.
  return static_cast<float>(static_cast<double>(base) * std::pow(10.0, static_cast<double>(offsetDb) / 20.0));
}

float TONE_REMOTE_ENCODE::StoreFreq(Path& path, int index, float hz) {
  std::atomic<float>& field = path.hz[ToneOf(index)];
  // NaN keeps the tone's current frequency; any other value is clamped to 0..20000 Hz.
  const float v = Limit(hz, 0.0f, kMaxHz, field.load(), "TONE_REMOTE_ENCODE frequency");
  field.store(v);
  return v;
}

int TONE_REMOTE_ENCODE::StoreDur(Path& path, int index, int ms) {
  const int tone = ToneOf(index);
  // Tone 3 (ToneOf 2) allows up to 6000000 ms and tones 1 and 2 up to 500 ms; negative times store
  // 0. The int overload has no NaN fallback.
  const int v = Limit(ms, 0, tone == 2 ? kMaxLongMs : kMaxShortMs);
  path.ms[tone].store(v);
  return v;
}

float TONE_REMOTE_ENCODE::StoreDb(Path& path, int index, float db) {
  std::atomic<float>& field = path.db[ToneOf(index)];
  const float v = Limit(db, -kMaxOffsetDb, kMaxOffsetDb, field.load(), "TONE_REMOTE_ENCODE level offset");
  field.store(v);
  return v;
}

void TONE_REMOTE_ENCODE::SetModFreqQuiet(int index, float hz) { StoreFreq(mod_, index, hz); }
void TONE_REMOTE_ENCODE::SetModFreq(int index, float hz) {
  // The echo carries the index as given, so index 7 stores tone 1 and echoes 7.
  Peer().SendMsg_1int_1float(tone_remote_code::kModFreqEcho, index, StoreFreq(mod_, index, hz));
}
float TONE_REMOTE_ENCODE::GetModFreq(int index) const { return mod_.hz[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetModDurQuiet(int index, int ms) { StoreDur(mod_, index, ms); }
void TONE_REMOTE_ENCODE::SetModDur(int index, int ms) {
  // The stored duration is echoed as a float.
  Peer().SendMsg_1int_1float(tone_remote_code::kModDurEcho, index, static_cast<float>(StoreDur(mod_, index, ms)));
}
int TONE_REMOTE_ENCODE::GetModDur(int index) const { return mod_.ms[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetModDbLevelQuiet(int index, float db) { StoreDb(mod_, index, db); }
void TONE_REMOTE_ENCODE::SetModDbLevel(int index, float db) {
  Peer().SendMsg_1int_1float(tone_remote_code::kModDbEcho, index, StoreDb(mod_, index, db));
}
float TONE_REMOTE_ENCODE::GetModDbLevel(int index) const { return mod_.db[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetAfFreqQuiet(int index, float hz) { StoreFreq(af_, index, hz); }
void TONE_REMOTE_ENCODE::SetAfFreq(int index, float hz) {
  Peer().SendMsg_1int_1float(tone_remote_code::kAfFreqEcho, index, StoreFreq(af_, index, hz));
}
float TONE_REMOTE_ENCODE::GetAfFreq(int index) const { return af_.hz[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetAfDurQuiet(int index, int ms) { StoreDur(af_, index, ms); }
void TONE_REMOTE_ENCODE::SetAfDur(int index, int ms) {
  Peer().SendMsg_1int_1float(tone_remote_code::kAfDurEcho, index, static_cast<float>(StoreDur(af_, index, ms)));
}
int TONE_REMOTE_ENCODE::GetAfDur(int index) const { return af_.ms[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetAfDbLevelQuiet(int index, float db) { StoreDb(af_, index, db); }
void TONE_REMOTE_ENCODE::SetAfDbLevel(int index, float db) {
  Peer().SendMsg_1int_1float(tone_remote_code::kAfDbEcho, index, StoreDb(af_, index, db));
}
float TONE_REMOTE_ENCODE::GetAfDbLevel(int index) const { return af_.db[ToneOf(index)].load(); }

void TONE_REMOTE_ENCODE::SetAmLevel(float percent) {
  // Clamping and storing happen in the shared base; these setters add only the echo.
  Peer().SendMsg_1float(tone_remote_code::kAmLevelEcho, StoreAmLevel(percent));
}
void TONE_REMOTE_ENCODE::SetFmLevel(float khz) {
  Peer().SendMsg_1float(tone_remote_code::kFmLevelEcho, StoreFmLevel(khz));
}
void TONE_REMOTE_ENCODE::SetAfLevel(float volts) {
  Peer().SendMsg_1float(tone_remote_code::kAfLevelEcho, StoreAudioLevel(volts));
}

void TONE_REMOTE_ENCODE::LoadSteps(int runMode) {
  // Any run mode but audio uses the modulation tones, in FM and AM alike.
  const Path& path = runMode == kAudio ? af_ : mod_;
  // This is the path's shared level, which each tone scales by its own dB offset.
  const float base = PathLevel(runMode);
  for (int tone = 0; tone < kTones; ++tone) {
    GenLevel(runMode, kTone, StepLevel(base, path.db[tone].load()));
    GenFreq(runMode, kTone, path.hz[tone].load());
    // Once per sequence, before the first step, generator 4 is silenced and generator 3 is
    // switched on.
    if (tone == 0) {
      ClearGen4(runMode);
      GenState(runMode, kTone, 1);
    }
    // The audio path waits before its long last tone is loaded.
    if (tone == 2 && runMode == kAudio) platform::SleepMicros(kAudioSettleMicros);
    // Each step has a 0 ms gap, so the three tones follow each other directly.
    LoadStep(static_cast<uint32_t>(path.ms[tone].load()), 0);
  }
}
