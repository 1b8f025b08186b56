/*
 * Three audio endpoints, each owning its own TDM route and mutex: the speaker (chosen source →
 * gain filter → DAC), the external audio output (chosen source → DAC, cut while squelched) and the
 * external audio input (ADC → two filters → FIFO capture). The speaker and external output keep
 * one announced block id per audio source, set through RouteInput, and answer each announcement
 * with an input report. Turning the external input on sends its second filter's block word to the
 * speaker, external output, AF counter, distortion, SINAD and digitizer input codes, and its
 * capture id to the capture consumers; turning it off sends zero words to them. Every route change
 * disables the route before changing connections and enables it afterwards.
 */
#include "audio/speaker.h"

#include <algorithm>

#include "audio/audio_codes.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_filter.h"

namespace {

// Only logs the class and a fixed number; constructors carry on with the null block, and later
// code tests each block pointer before using it.
void AssertAt(const char* cls, int line) { LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", cls, line); }

// The source id in an announcement: true with *id set (0 withdraws), false
// for an id that names no block (printed by the lookup).
bool AnnouncedId(uint32_t word, const char* who, uint32_t* id) {
  // A nonzero lookup result makes the caller return at once, with nothing changed and no report
  // sent; a word whose lookup finds no node gives id 0.
  TDM_RESOURCES_DEF* node = nullptr;
  if (TdmSourceFromWord(word, who, &node) != 0) return false;
  *id = node != nullptr ? word : 0;
  return true;
}

// Sent on dispatcher 1 from a copy of the inputs, so callers can send it after releasing their
// lock.
void SendInputReport(uint32_t code, const uint32_t inputs[4]) {
  uint32_t w[6];
  InputReport(inputs, w);
  DISPATCHERTOOL(1).SendMsg_6uint(code, w[0], w[1], w[2], w[3], w[4], w[5]);
}

// Position of the speaker gain word in the gain record: the third coefficient
// of the first section.
constexpr int kGainCoefficient = 2;

}  // namespace

// Word 0 is the count of announced sources and the next words are their source numbers in
// ascending order; the rest stay 0. For example, inputs {0, 7, 0, 9} give {2, 1, 3, 0, 0, 0}.
void InputReport(const uint32_t inputs[4], uint32_t words[6]) {
  std::fill(words, words + 6, 0u);
  uint32_t n = 0;
  for (uint32_t s = 0; s < AUDIO_SOURCES; ++s)
    if (inputs[s] != 0) words[1 + n++] = s;
  words[0] = n;
}

// --- SPEAKER -------------------------------------------------------------------

SPEAKER::SPEAKER() {
  // The gain record starts as a copy of filter definition 0 when it exists. Volume(100) at the end
  // writes the first gain word into the filter before the route is ever enabled.
  if (const FilterDef* flat = FindFilterDef(0)) gainRecord_ = *flat;
  filter_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (filter_ == nullptr) AssertAt("SPEAKER", 46);
  dac_ = route_.ManageSet<TDM_AUD_DAC_DEF, TDM_SPEAKER_OUT>();
  if (dac_ == nullptr) AssertAt("SPEAKER", 47);
  if (filter_ != nullptr && dac_ != nullptr) route_.Connect(filter_, dac_);
  Volume(100);
}

SPEAKER::~SPEAKER() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != 0) route_.Disable();
}

// The product is truncated to an integer before the division by 100, then capped at kMaxGainWord.
// For example, scale 1.5 at volume 50 gives 4 × 1.5 × 50 = 300 and the word 3. A product of zero,
// a negative one or NaN fails the > 0 test and gives 0.
uint32_t SPEAKER::GainWord(int volume, float scale) {
  float product = 4.0f * scale * static_cast<float>(volume);
  uint32_t word = product > 0.0f ? static_cast<uint32_t>(product) / 100u : 0u;
  return std::min(word, kMaxGainWord);
}

// Only the gain coefficient changes; the whole record is then written to the filter. The caller
// must hold mutex_.
void SPEAKER::WriteGainLocked(int volume) {
  gainRecord_.coefficients[kGainCoefficient] = GainWord(volume, demodScale_);
  if (filter_ != nullptr) filter_->DefinitionRaw(&gainRecord_);
}

// A demod source with the level squelch closed gets gain 0; any other source gets the stored
// volume. SetDemodScale only stores the scale, so a new scale reaches the filter at the next call
// here or in LevelSquelch.
void SPEAKER::ApplyVolumeLocked() {
  bool squelched = source_ == AUDIO_SOURCE_DEMOD && levelSquelchState_ == 0;
  WriteGainLocked(squelched ? 0 : volume_);
}

void SPEAKER::ApplyVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyVolumeLocked();
}

void SPEAKER::ConnectInputLocked() {
  // A source with no announced block leaves the filter without an input while the route still
  // runs.
  if (inputs_[source_] != 0 && filter_ != nullptr) route_.ConnectSource(inputs_[source_], filter_);
}

// Only a change of state acts, so a repeated on or off does nothing. Turning on connects before
// enabling; turning off disables before disconnecting.
void SPEAKER::State(uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on != 0 && state_ == 0) {
    ConnectInputLocked();
    route_.Enable();
    state_ = 1;
  } else if (on == 0 && state_ != 0) {
    route_.Disable();
    if (filter_ != nullptr) route_.Disconnect(nullptr, filter_);
    state_ = 0;
  }
}

void SPEAKER::Source(int s) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Selecting the present source returns early, so it does not rewrite the gain either.
  if (s == static_cast<int>(source_)) return;
  // A negative number is refused like 4 and above: it would index the inputs.
  if (s < 0 || s >= static_cast<int>(AUDIO_SOURCES)) {
    ERR_PRINT("SPEAKER::Source err %d\n", s);
    return;
  }
  if (state_ != 0) {
    route_.Disable();
    if (filter_ != nullptr) route_.Disconnect(nullptr, filter_);
  }
  source_ = static_cast<uint32_t>(s);
  if (state_ != 0) {
    ConnectInputLocked();
    route_.Enable();
  }
  // Rewritten even while off, because the squelch rule in ApplyVolumeLocked depends on the source.
  ApplyVolumeLocked();
}

void SPEAKER::RouteInput(uint32_t word, uint32_t s) {
  // The id is checked before the lock is taken. An out-of-range source changes nothing but still
  // sends a report of the unchanged inputs.
  uint32_t id = 0;
  if (!AnnouncedId(word, "SPEAKER::RouteInput", &id)) return;
  uint32_t inputs[4];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s >= AUDIO_SOURCES) {
      ERR_PRINT("SPEAKER::RouteInput source err %08x %d\n", word, static_cast<int>(s));
    } else {
      bool wasOn = state_ != 0;
      // A running route is rebuilt so that a new id for the present source takes effect at once.
      // An id for any other source only gets stored.
      if (wasOn) {
        route_.Disable();
        if (filter_ != nullptr) route_.Disconnect(nullptr, filter_);
        state_ = 0;
      }
      inputs_[s] = id;
      if (wasOn) {
        ConnectInputLocked();
        route_.Enable();
        state_ = 1;
      }
    }
    std::copy(inputs_, inputs_ + 4, inputs);
  }
  SendInputReport(audio_cmd::kSpeakerInputs, inputs);
}

void SPEAKER::Volume(int v) {
  std::lock_guard<std::mutex> lock(mutex_);
  // kKeepVolume keeps the stored volume and only writes the gain again. Other values are clamped
  // to 0..100, so 150 is stored as 100.
  if (v != kKeepVolume) volume_ = std::clamp(v, 0, 100);
  ApplyVolumeLocked();
}

void SPEAKER::SetDemodScale(float scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  demodScale_ = scale;
}

void SPEAKER::SetDemodType(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Types 9 through 15 give 0; every other type gives 1.
  demodType_ = (type < 9 || type > 15) ? 1 : 0;
}

void SPEAKER::SetSquelchLevel(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  levelSquelchLevel_ = std::clamp(level, -150, 50);
}

void SPEAKER::NoiseSquelch(uint32_t open) {
  std::lock_guard<std::mutex> lock(mutex_);
  noiseSquelchState_ = open != 0 ? 1 : 0;
}

void SPEAKER::LevelSquelch(float rssi) {
  // Hysteresis of 1 around the level: the squelch opens at rssi ≥ level + 1 and closes at ≤ level
  // − 1. With level −100, an rssi of −99 opens it, −101 closes it and −100 changes nothing and
  // sends nothing. The indication is sent after the lock is released on every crossing, even with
  // no change. The gain and state change only while the source is the demod.
  int indication = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const float level = static_cast<float>(levelSquelchLevel_);
    const bool onSource1 = source_ == AUDIO_SOURCE_DEMOD;
    if (rssi >= level + 1.0f) {
      indication = 1;
      if (onSource1 && levelSquelchState_ == 0) {
        WriteGainLocked(volume_);
        levelSquelchState_ = 1;
      }
    } else if (rssi <= level - 1.0f) {
      indication = 0;
      if (onSource1 && levelSquelchState_ == 1) {
        WriteGainLocked(0);
        levelSquelchState_ = 0;
      }
    }
  }
  if (indication >= 0) DISPATCHERTOOL(1).SendMsg_1int(audio_cmd::kSpeakerSquelchOpen, indication);
}

void SPEAKER::SetInternalState(uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  internal_ = on != 0 ? 1 : 0;
  // Turning the internal state off mutes the DAC and turning it on unmutes it; the route is left
  // as it is.
  if (dac_ != nullptr) dac_->SetMute(on == 0 ? 1 : 0);
}

void SPEAKER::SetStoredSetting(float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The integer part, limited to 0..100 (NaN counts as 0).
  storedSetting_ = value >= 100.0f ? 100 : value > 0.0f ? static_cast<int>(value) : 0;
}

void SPEAKER::PrintVars() {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("\n");
  TRACE_PRINT("DemodType %d\n", demodType_);
  TRACE_PRINT("SquelchType %d\n", squelchType_);
  TRACE_PRINT("CurSquelchType %d\n", curSquelchType_);
  TRACE_PRINT("LevelSquelchLevel %d\n", levelSquelchLevel_);
  TRACE_PRINT("NoiseSquelchState %d\n", noiseSquelchState_);
  TRACE_PRINT("LevelSquelchState %d\n", levelSquelchState_);
  TRACE_PRINT("\n");
}

void SPEAKER::Report() { route_.Report(); }

int SPEAKER::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}
int SPEAKER::GetVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_;
}
uint32_t SPEAKER::GetSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}
int SPEAKER::GetLevelSquelchLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return levelSquelchLevel_;
}
int SPEAKER::GetLevelSquelchState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return levelSquelchState_;
}
int SPEAKER::GetInternal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return internal_;
}
int SPEAKER::GetDemodType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return demodType_;
}
int SPEAKER::GetStoredSetting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return storedSetting_;
}
int SPEAKER::GetNoiseSquelchState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return noiseSquelchState_;
}
uint32_t SPEAKER::GetGainWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return gainRecord_.coefficients[kGainCoefficient];
}
uint32_t SPEAKER::InputId(uint32_t s) {
  std::lock_guard<std::mutex> lock(mutex_);
  return s < AUDIO_SOURCES ? inputs_[s] : 0;
}

// --- EXT_AUDIO_OUT ---------------------------------------------------------------

EXT_AUDIO_OUT::EXT_AUDIO_OUT() {
  // Only a DAC is managed; the selected source's block is connected straight to it when the output
  // turns on.
  dac_ = route_.ManageSet<TDM_AUD_DAC_DEF, TDM_EXT_AUDIO_OUT>();
  if (dac_ == nullptr) AssertAt("EXT_AUDIO_OUT", 37);
}

EXT_AUDIO_OUT::~EXT_AUDIO_OUT() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != 0) route_.Disable();
}

void EXT_AUDIO_OUT::StateLocked(int on) {
  // While SquelchedOn1Locked() holds, turning on leaves the DAC unconnected and turning off skips
  // the disconnect, so Squelch decides the DAC's connection.
  if (on != 0 && state_ == 0) {
    if (inputs_[source_] != 0 && !SquelchedOn1Locked() && dac_ != nullptr)
      route_.ConnectSource(inputs_[source_], dac_);
    route_.Enable();
    state_ = 1;
  } else if (on == 0 && state_ != 0) {
    route_.Disable();
    if (!SquelchedOn1Locked() && dac_ != nullptr) route_.Disconnect(nullptr, dac_);
    state_ = 0;
  }
}

void EXT_AUDIO_OUT::State(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  StateLocked(on);
}

void EXT_AUDIO_OUT::Source(int s) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (s == static_cast<int>(source_)) return;
  // A negative number is refused like 4 and above: it would index the inputs.
  if (s < 0 || s >= static_cast<int>(AUDIO_SOURCES)) {
    ERR_PRINT("EXT_AUDIO_OUT::Source err %d\n", s);
    return;
  }
  // A source with no announced block is only recorded; the old connection stays until the next
  // state change or announcement.
  if (inputs_[s] == 0) {
    // The route keeps its connection until the next state change or announcement.
    source_ = static_cast<uint32_t>(s);
    return;
  }
  if (state_ != 0) {
    route_.Disable();
    if (!SquelchedOn1Locked() && dac_ != nullptr) route_.Disconnect(nullptr, dac_);
  }
  source_ = static_cast<uint32_t>(s);
  if (state_ != 0) {
    if (!SquelchedOn1Locked() && dac_ != nullptr) route_.ConnectSource(inputs_[source_], dac_);
    route_.Enable();
  }
}

void EXT_AUDIO_OUT::RouteInput(uint32_t word, uint32_t s) {
  uint32_t id = 0;
  if (!AnnouncedId(word, "EXT_AUDIO_OUT::RouteInput", &id)) return;
  uint32_t inputs[4];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s >= AUDIO_SOURCES) {
      ERR_PRINT("EXT_AUDIO_OUT::RouteInput source err %08x %d\n", word, static_cast<int>(s));
    } else {
      bool wasOn = state_ != 0;
      // The running route is rebuilt through StateLocked off and on, so the squelch rule applies
      // to the new id.
      if (wasOn) StateLocked(0);
      inputs_[s] = id;
      if (wasOn) StateLocked(1);
    }
    std::copy(inputs_, inputs_ + 4, inputs);
  }
  SendInputReport(audio_cmd::kExtOutInputs, inputs);
}

void EXT_AUDIO_OUT::Squelch(float rssi, float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the demod source is squelched, with the same ±1 hysteresis as the speaker but with the
  // level passed in. While on, the route is disabled, the DAC's connection changed and the route
  // enabled again. While off, only the flag changes, and StateLocked applies it at the next turn
  // on.
  if (source_ != AUDIO_SOURCE_DEMOD) return;
  if (rssi >= level + 1.0f && squelched_) {
    squelched_ = false;
    if (state_ != 0) {
      route_.Disable();
      if (inputs_[AUDIO_SOURCE_DEMOD] != 0 && dac_ != nullptr)
        route_.ConnectSource(inputs_[AUDIO_SOURCE_DEMOD], dac_);
      route_.Enable();
    }
  } else if (rssi <= level - 1.0f && !squelched_) {
    squelched_ = true;
    if (state_ != 0) {
      route_.Disable();
      if (dac_ != nullptr) route_.Disconnect(nullptr, dac_);
      route_.Enable();
    }
  }
}

void EXT_AUDIO_OUT::Report() { route_.Report(); }

int EXT_AUDIO_OUT::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}
uint32_t EXT_AUDIO_OUT::GetSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}
bool EXT_AUDIO_OUT::Squelched() {
  std::lock_guard<std::mutex> lock(mutex_);
  return squelched_;
}
uint32_t EXT_AUDIO_OUT::InputId(uint32_t s) {
  std::lock_guard<std::mutex> lock(mutex_);
  return s < AUDIO_SOURCES ? inputs_[s] : 0;
}

// --- EXT_AUDIO_IN ------------------------------------------------------------------

EXT_AUDIO_IN::EXT_AUDIO_IN() {
  // Chain built in order ADC → filter1 → filter2 → FIFO, with both filters flat and the ADC at
  // gain 1, unmuted. The FIFO's capture handle comes from the parametric master if it exists, and
  // the destructor releases it.
  adc_ = route_.ManageSet<TDM_AUD_ADC_DEF, TDM_EXT_AUDIO_IN>();
  if (adc_ == nullptr) AssertAt("EXT_AUDIO_IN", 37);
  filter1_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (filter1_ == nullptr) AssertAt("EXT_AUDIO_IN", 38);
  filter2_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (filter2_ == nullptr) AssertAt("EXT_AUDIO_IN", 39);
  fifo_ = route_.ManageSet<TDM_FIFO_READ_DEF>();
  if (fifo_ == nullptr) AssertAt("EXT_AUDIO_IN", 40);
  if (adc_ && filter1_) route_.Connect(adc_, filter1_);
  if (filter1_ && filter2_) route_.Connect(filter1_, filter2_);
  if (filter2_ && fifo_) route_.Connect(filter2_, fifo_);
  const FilterDef* flat = FindFilterDef(0);
  if (filter1_) filter1_->Definition(flat);
  if (filter2_) filter2_->Definition(flat);
  if (adc_) {
    adc_->SetGain(1.0f);
    adc_->SetMute(0);
  }
  if (fifo_ != nullptr && g_ParametricMaster != nullptr) handle_ = g_ParametricMaster->Grabe(fifo_);
}

EXT_AUDIO_IN::~EXT_AUDIO_IN() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != 0) route_.Disable();
  if (handle_ != nullptr && g_ParametricMaster != nullptr) g_ParametricMaster->Release(handle_);
}

int EXT_AUDIO_IN::GetState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

uint32_t EXT_AUDIO_IN::GetFilter() {
  std::lock_guard<std::mutex> lock(mutex_);
  return filter_;
}

void EXT_AUDIO_IN::State(uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  DISPATCHERTOOL local(0);
  if (on != 0 && state_ == 0) {
    // Turning on first gives the capture id to the SINAD, digitizer and two signaling decoders,
    // then enables the route and the capture. Only after that does it announce filter2's block
    // word as AUDIO_SOURCE_EXT_IN to the other inputs, with the digitizer's own source number.
    const int32_t capture = static_cast<int32_t>(CaptureSourceId(handle_));
    local.SendMsg_1int(audio_cmd::kSinadExtInCapture, capture);
    local.SendMsg_1int(audio_cmd::kDigitizerExtInCapture, capture);
    local.SendMsg_1int(cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, capture);
    local.SendMsg_1int(cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_5D, capture);
    state_ = 1;
    route_.Enable();
    if (g_ParametricMaster != nullptr && handle_ != nullptr)
      g_ParametricMaster->Enable(handle_, kAudioCaptureWords);
    const uint32_t block = AnnounceTdmSource(filter2_);
    const uint32_t source = AUDIO_SOURCE_EXT_IN;
    for (uint32_t code : {audio_cmd::kSpeakerInput, audio_cmd::kExtOutInput, audio_cmd::kAfCounterInput,
                          audio_cmd::kDistortionInput, audio_cmd::kSinadInput})
      local.SendMsg_2uint(code, block, source);
    local.SendMsg_2uint(audio_cmd::kDigitizerInput, block, kDigitizerSourceExtIn);
  } else if (on == 0 && state_ != 0) {
    // Turning off withdraws the announcements with a zero word before disabling the capture and
    // then the route.
    local.SendMsg_1int(audio_cmd::kDigitizerExtInCapture, 0);
    local.SendMsg_1int(cmd::SIGNALING_TWOTONESEQ_DECODE_SOURCE_56, 0);
    local.SendMsg_1int(cmd::SIGNALING_TONEREMOTE_DECODE_SOURCE_5D, 0);
    for (uint32_t code : {audio_cmd::kSpeakerInput, audio_cmd::kExtOutInput, audio_cmd::kAfCounterInput,
                          audio_cmd::kDistortionInput, audio_cmd::kSinadInput})
      local.SendMsg_2uint(code, 0, AUDIO_SOURCE_EXT_IN);
    local.SendMsg_2uint(audio_cmd::kDigitizerInput, 0, kDigitizerSourceExtIn);
    if (g_ParametricMaster != nullptr && handle_ != nullptr) g_ParametricMaster->Disable(handle_);
    route_.Disable();
    state_ = 0;
  }
}

void EXT_AUDIO_IN::Filter(uint32_t sel) {
  std::lock_guard<std::mutex> lock(mutex_);
  const FilterDef* flat = FindFilterDef(0);
  const FilterDef* first = flat;
  const FilterDef* second = flat;
  // Selections 8 and 9 pair filter definition 2 or 3 with definition 7 in the second filter. The
  // listed codes load the definition of the same number into the first filter and keep the second
  // filter flat. Any other code is stored as 0, with both filters flat.
  switch (sel) {
    case 8:
      first = FindFilterDef(2);
      second = FindFilterDef(7);
      break;
    case 9:
      first = FindFilterDef(3);
      second = FindFilterDef(7);
      break;
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 10: case 19: case 24: case 26: case 27: case 28: case 29:
      first = FindFilterDef(sel);
      break;
    default:
      sel = 0;
      break;
  }
  filter_ = sel;
  if (filter2_) filter2_->Definition(second);
  if (filter1_) filter1_->Definition(first);
}

void EXT_AUDIO_IN::Gain(float g) {
  // Limited to 0.0001..2.0; NaN fails the >= test and becomes 0.0001.
  if (!(g >= 0.0001f)) g = 0.0001f;
  if (g > 2.0f) g = 2.0f;
  if (adc_) adc_->SetGain(g);
}

void EXT_AUDIO_IN::Mute(uint32_t m) {
  if (adc_) adc_->SetMute(m != 0 ? 1 : 0);
}

void EXT_AUDIO_IN::Load(uint32_t load) {
  // An out-of-range code is logged and not applied. The report on dispatcher 1 is sent on every
  // call and carries the code as requested.
  if (load <= kMaxLoad) {
    if (adc_) adc_->SetLoad(load);
    // The digitizer scales the input's samples by the load (load 4 divides
    // the input by 10 in the hardware): its copy follows the hardware's.
    DISPATCHERTOOL(0).SendMsg_1int(audio_cmd::kDigitizerInputLoad, static_cast<int32_t>(load));
  } else {
    ERR_PRINT("EXT_AUDIO_IN::Load err %d\n", static_cast<int>(load));
  }
  DISPATCHERTOOL(1).SendMsg_1int(audio_cmd::kExtInLoadReport, static_cast<int32_t>(load));
}

void EXT_AUDIO_IN::Report() { route_.Report(); }
