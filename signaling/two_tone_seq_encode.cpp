/*
 * Stores the two-tone settings per path and loads them into the tone sequencer. The Quiet setters
 * only store. The plain setters also echo the stored value to the peer, so a clamped request
 * reports what was kept. LoadSteps, called by the TONE_SEQUENCE_ENCODER base for a run, programs
 * tone A and tone B as two steps, each followed by the path's space.
 */
#include "signaling/two_tone_seq_encode.h"

#include "framework/dispatcher_tool.h"
#include "framework/message.h"
#include "platform/sleeper.h"

std::atomic<TWO_TONE_SEQ_ENCODE*> g_TwoToneSeqEncode{nullptr};

namespace {
// Every echo goes as a float, including the integer durations.
void Echo(uint32_t code, float value) { DISPATCHERTOOL(DEST_PEER).SendMsg_1float(code, value); }
}  // namespace

TWO_TONE_SEQ_ENCODE::TWO_TONE_SEQ_ENCODE()
    : TONE_SEQUENCE_ENCODER(two_tone_code::kModRunState, two_tone_code::kAfRunState) {}

TWO_TONE_SEQ_ENCODE::~TWO_TONE_SEQ_ENCODE() { Shutdown(); }

// Passes the field's current value and a name to Limit along with the range 0..kMaxHz, then stores
// and returns whatever Limit gives.
float TWO_TONE_SEQ_ENCODE::StoreHz(std::atomic<float>& field, float hz) {
  const float v = Limit(hz, 0.0f, kMaxHz, field.load(), "TWO_TONE_SEQ_ENCODE frequency");
  field.store(v);
  return v;
}

// Bounded to 0..kMaxMs, so a request of 7000 ms is stored and echoed as 5000.
int TWO_TONE_SEQ_ENCODE::StoreMs(std::atomic<int>& field, int ms) {
  const int v = Limit(ms, 0, kMaxMs);
  field.store(v);
  return v;
}

using namespace two_tone_code;

void TWO_TONE_SEQ_ENCODE::SetModAFreq(float hz) { Echo(kModAFreqEcho, StoreHz(mod_.aHz, hz)); }
void TWO_TONE_SEQ_ENCODE::SetModBFreq(float hz) { Echo(kModBFreqEcho, StoreHz(mod_.bHz, hz)); }
void TWO_TONE_SEQ_ENCODE::SetModADur(int ms) { Echo(kModADurEcho, static_cast<float>(StoreMs(mod_.aMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetModBDur(int ms) { Echo(kModBDurEcho, static_cast<float>(StoreMs(mod_.bMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetModSpace(int ms) { Echo(kModSpaceEcho, static_cast<float>(StoreMs(mod_.spaceMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetAfAFreq(float hz) { Echo(kAfAFreqEcho, StoreHz(af_.aHz, hz)); }
void TWO_TONE_SEQ_ENCODE::SetAfBFreq(float hz) { Echo(kAfBFreqEcho, StoreHz(af_.bHz, hz)); }
void TWO_TONE_SEQ_ENCODE::SetAfADur(int ms) { Echo(kAfADurEcho, static_cast<float>(StoreMs(af_.aMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetAfBDur(int ms) { Echo(kAfBDurEcho, static_cast<float>(StoreMs(af_.bMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetAfSpace(int ms) { Echo(kAfSpaceEcho, static_cast<float>(StoreMs(af_.spaceMs, ms))); }
void TWO_TONE_SEQ_ENCODE::SetAmLevel(float percent) { Echo(kAmLevelEcho, StoreAmLevel(percent)); }
void TWO_TONE_SEQ_ENCODE::SetFmLevel(float khz) { Echo(kFmLevelEcho, StoreFmLevel(khz)); }
void TWO_TONE_SEQ_ENCODE::SetAfLevel(float volts) { Echo(kAfLevelEcho, StoreAudioLevel(volts)); }

// Reads the path's atomics once per field. A setter running during loading may therefore mix old
// and new values between the two steps.
void TWO_TONE_SEQ_ENCODE::LoadSteps(int runMode) {
  const Path& path = runMode == kAudio ? af_ : mod_;
  const uint32_t space = static_cast<uint32_t>(path.spaceMs.load());
  // Tone A: generator 4 silenced, generator 3 on.
  GenFreq(runMode, kTone, path.aHz.load());
  // On the audio path, generator 4 is muted by a zero frequency and a zero level. On the
  // modulation path, ClearGen4 is used instead.
  if (runMode == kAudio) {
    GenFreq(runMode, 4, 0.0f);
    GenLevel(runMode, kTone, PathLevel(runMode));
    GenLevel(runMode, 4, 0.0f);
  } else {
    GenLevel(runMode, kTone, PathLevel(runMode));
    ClearGen4(runMode);
  }
  GenState(runMode, kTone, 1);
  LoadStep(static_cast<uint32_t>(path.aMs.load()), space);
  // Tone B: only the frequency changes.
  GenFreq(runMode, kTone, path.bHz.load());
  // Only the audio path waits for the frequency change to settle before tone B's step is loaded.
  if (runMode == kAudio) platform::SleepMicros(kAudioSettleMicros);
  LoadStep(static_cast<uint32_t>(path.bMs.load()), space);
}
