/*
 * Drives the audio function generator: four tone nodes summed by one summer node inside a route,
 * with a recursive mutex guarding units, load, levels, enable state and the capture handle. Levels
 * in volts become gains through piecewise-linear calibration lines chosen by hardware revision and
 * load, and values convert between volts, millivolts and dBm. Enabling announces the summer to the
 * speaker, external output and AF counter, and tone 1 to the digitizer. SelftestRoute adds a
 * FIFO-read node with a capture handle, and two-tone mode takes tones 3 and 4 out of the route
 * until the next disable. EnableLocked expects the caller to hold the mutex.
 */
#include "audio/fgen.h"

#include <cmath>

#include "audio/audio_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_fifo_read.h"

namespace {

void AssertAt(int line) { LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "FGEN", line); }

// Tones are numbered 1..kTones outside this file and stored at index which - 1.
bool ValidTone(int which) { return which >= 1 && which <= FGEN::kTones; }

// One calibration line: gain = slope x V + offset.
struct Line {
  double slope, offset;
};
// Upper and lower segments and where they meet. upperFromKnee: the knee
// itself belongs to the upper segment.
struct Segments {
  double knee;
  bool upperFromKnee;
  Line upper, lower;
};

// By revision group (index 0..2 for groups 1..3) and load code 0, 1, 2.
constexpr Segments kGroup1 = {0.1, true, {0.50853, 0.00021}, {0.509, 0.00037}};
// Each of these tables is indexed by the load code 0..2.
constexpr Segments kGroup2[3] = {
    {0.15, false, {0.5876903, 0.0002249}, {0.5976903, -0.0002526}},
    {0.11, false, {0.8553894, 0.0001573}, {0.85984014, -0.00023186}},
    {0.18, true, {0.5102253, -0.0000661}, {0.5118461, -0.0002305}},
};
constexpr Segments kGroup3[3] = {
    {0.15, false, {0.608365, 0.0002281}, {0.6111069, -0.0001994}},
    {0.11, false, {0.8762535, 0.0001947}, {0.8796042, -0.0001594}},
    {0.18, false, {0.5195405, -0.0001155}, {0.5203816, -0.0002862}},
};

}  // namespace

// The summer and the tones are owned by the route, and a tone is connected to the summer only if
// both nodes were created.
FGEN::FGEN() {
  summer_ = route_.ManageSet<TDM_SUMMER_DEF>();
  for (int i = 0; i < kTones; ++i) {
    tones_[i] = route_.ManageSet<TDM_FGEN_DEF>();
    if (tones_[i] == nullptr) AssertAt(44 + i);
  }
  if (summer_ == nullptr) AssertAt(48);
  for (TDM_FGEN_DEF* tone : tones_)
    if (tone != nullptr && summer_ != nullptr) route_.Connect(tone, summer_);
  struct Start {
    float hz, gain;
    uint32_t mute;
  };
  // Tone 1 starts at 1000 Hz with gain 1, tone 2 at 2800 Hz with a near-zero gain, and tones 3 and
  // 4 muted.
  const Start start[kTones] = {{1000.0f, 1.0f, 0}, {2800.0f, 1e-07f, 0}, {0.0f, 0.0f, 1}, {0.0f, 0.0f, 1}};
  for (int i = 0; i < kTones; ++i) {
    if (tones_[i] == nullptr) continue;
    // The four generator blocks are shared with the modulation chain.
    tones_[i]->SetClaimWhenSounding(true);
    tones_[i]->SetFreq(start[i].hz);
    tones_[i]->SetGain(start[i].gain);
    tones_[i]->SetMute(start[i].mute);
  }
}

// Takes the lock so no other call changes the route or the handle while it is torn down.
FGEN::~FGEN() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  route_.Disable();
  if (handle_ != nullptr && g_ParametricMaster != nullptr) g_ParametricMaster->Release(handle_);
  handle_ = nullptr;
  // Generators 3 and 4 out of the route (two-tone mode) belong to no route.
  if (!tonesAttached_) {
    // Only nodes that were removed from the route are deleted here, which avoids freeing them
    // twice.
    delete tones_[2];
    delete tones_[3];
  }
  // The route deletes the nodes it holds.
}

// Revisions 0 and 1 map to group 3, revisions 2..6 and 10 to group 2, and every other revision (7,
// 8, 9, 11 and up) to group 1.
int FGEN::RevisionGroup(uint32_t revision) {
  if (revision <= 1) return 3;
  if (revision <= 6 || revision == 10) return 2;
  return 1;
}

// Load code 1 is 150 ohms, 2 is 10 kilohms, and any other code, 0 included, is 600 ohms.
double FGEN::LoadOhms(uint32_t load) {
  if (load == 1) return 150.0;
  if (load == 2) return 10000.0;
  return 600.0;
}

// Group 1 ignores the load. Groups 2 and 3 index by load, and a code above 2 falls back to 0.
// Example for group 2, load 0 (knee 0.15, knee belongs to the lower segment): 0.15 V gives
// 0.5976903 x 0.15 - 0.0002526 = 0.0894, while 0.2 V gives 0.5876903 x 0.2 + 0.0002249 = 0.1178.
float FGEN::ToneGain(float volts, uint32_t load, uint32_t revision) {
  const double v = volts;
  int group = RevisionGroup(revision);
  const Segments* s = &kGroup1;
  if (group != 1) {
    if (load > 2) {
      TRACE_PRINT("FGEN::Level load warning %d\n", static_cast<int>(load));
      load = 0;
    }
    s = group == 2 ? &kGroup2[load] : &kGroup3[load];
  }
  // The knee is compared as the level is given (single precision), so that a
  // level typed as the knee's value lies at the knee.
  const float knee = static_cast<float>(s->knee);
  bool upper = s->upperFromKnee ? volts >= knee : volts > knee;
  const Line& line = upper ? s->upper : s->lower;
  return static_cast<float>(line.slope * v + line.offset);
}

// Units 1 is millivolts. Units 2 is dBm into the load: 10 log10(V^2 / R x 1000), so 0.7746 V into
// 600 ohms gives 0 dBm. Any other code stays in volts.
float FGEN::VoltsToUnits(float volts, uint32_t units, uint32_t load) {
  if (units == 1) return volts * 1000.0f;
  if (units == 2) {
    double v = volts;
    return static_cast<float>(10.0 * std::log10(v * v / LoadOhms(load) * 1000.0));
  }
  return volts;
}

// The inverse of VoltsToUnits for the same unit and load codes; the millivolt case divides in
// single precision.
double FGEN::UnitsToVolts(float value, uint32_t units, uint32_t load) {
  if (units == 1) return value / 1000.0f;
  if (units == 2) return std::sqrt(LoadOhms(load) * std::pow(10.0, value / 10.0) / 1000.0);
  return value;
}

// The gain uses the current load and revision. The level is stored only for a valid tone, and
// SetGain ignores an invalid one.
void FGEN::Level(int which, float volts) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SetGain(which, ToneGain(volts, load_, GetMfioRev()));
  if (ValidTone(which)) level_[which - 1] = volts;
}

// Units and load are read under the lock and then converted; Level takes the lock again itself.
void FGEN::LevelInUnits(int which, float value) {
  uint32_t units, load;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    units = units_;
    load = load_;
  }
  Level(which, static_cast<float>(UnitsToVolts(value, units, load)));
}

// Converts every stored level to the new units inside the lock, then reports each one to the peer
// as tone 1..kTones outside the lock.
void FGEN::SetUnits(uint32_t units) {
  float report[kTones];
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    units_ = units;
    for (int i = 0; i < kTones; ++i) report[i] = VoltsToUnits(static_cast<float>(level_[i]), units_, load_);
  }
  DISPATCHERTOOL peer(1);
  for (int i = 0; i < kTones; ++i) peer.SendMsg_1int_1float(audio_cmd::kFgenLevelInUnits, i + 1, report[i]);
}

void FGEN::SetGain(int which, float gain) {
  if (!ValidTone(which) || tones_[which - 1] == nullptr) return;
  // A NaN fails the comparison, so it becomes kMinGain as well.
  if (!(gain >= kMinGain)) gain = kMinGain;  // NaN too
  if (gain > kMaxGain) gain = kMaxGain;
  tones_[which - 1]->SetGain(gain);
  route_.ClaimSounding(tones_[which - 1]);
}

// The frequency is clamped to 0..kMaxHz, and the message is sent even when the tone number is
// invalid or its node is missing.
void FGEN::Freq(int which, float hz) {
  if (hz > kMaxHz) hz = kMaxHz;
  if (hz < 0.0f) hz = 0.0f;
  if (ValidTone(which) && tones_[which - 1] != nullptr) tones_[which - 1]->SetFreq(hz);
  DISPATCHERTOOL(1).SendMsg_1int_1float(audio_cmd::kFgenFreq, which, hz);
}

void FGEN::State(int which, int on) {
  if (!ValidTone(which) || tones_[which - 1] == nullptr) return;
  // Any nonzero on unmutes the tone; 0 mutes it.
  tones_[which - 1]->SetMute(on == 0 ? 1 : 0);
  route_.ClaimSounding(tones_[which - 1]);
}

// Only stores the code; gains already set stay as they are until the next Level call.
void FGEN::SetLoad(uint32_t load) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  load_ = load;
}

void FGEN::Enable(int on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnableLocked(on);
}

// Acts only on a change of state, so repeating the same on value does nothing.
void FGEN::EnableLocked(int on) {
  DISPATCHERTOOL local(0);
  const uint32_t source = AUDIO_SOURCE_FGEN;
  if (on != 0 && enabled_ == 0) {
    enabled_ = 1;
    route_.Enable();
    if (fifo_ != nullptr) {
      // Only four FIFO-read blocks exist: when none was free the capture cannot
      // run, and no consumer is told about it.
      if (!fifo_->HoldsBlock() || g_ParametricMaster == nullptr) {
        ERR_PRINT("FGEN::Enable err: the self-test capture has no FIFO, nothing is captured\n");
      } else {
        // The capture id reaches the SINAD and digitizer consumers before the capture is enabled.
        uint32_t id = CaptureSourceId(handle_);
        local.SendMsg_1int(audio_cmd::kSinadFgenCapture, static_cast<int32_t>(id));
        local.SendMsg_1int(audio_cmd::kDigitizerFgenCapture, static_cast<int32_t>(id));
        g_ParametricMaster->Enable(handle_, kAudioCaptureWords);
      }
    }
    uint32_t summer = AnnounceTdmSource(summer_);
    local.SendMsg_2uint(audio_cmd::kSpeakerInput, summer, source);
    local.SendMsg_2uint(audio_cmd::kExtOutInput, summer, source);
    local.SendMsg_2uint(audio_cmd::kAfCounterInput, summer, source);
    local.SendMsg_2uint(audio_cmd::kDigitizerInput, AnnounceTdmSource(tones_[0]), source);
  } else if (on == 0 && enabled_ != 0) {
    enabled_ = 0;
    local.SendMsg_2uint(audio_cmd::kSpeakerInput, 0, source);
    local.SendMsg_2uint(audio_cmd::kExtOutInput, 0, source);
    local.SendMsg_2uint(audio_cmd::kAfCounterInput, 0, source);
    local.SendMsg_2uint(audio_cmd::kDigitizerInput, 0, source);
    if (fifo_ != nullptr) {
      local.SendMsg_1int(audio_cmd::kDigitizerFgenCapture, 0);
      if (g_ParametricMaster != nullptr) g_ParametricMaster->Disable(handle_);
    }
    route_.Disable();
    // Tones 3 and 4 go back into the route and onto the summer here, so disabling ends two-tone
    // mode.
    if (!tonesAttached_) {
      for (int i = 2; i < kTones; ++i) {
        route_.ManageSet(tones_[i]);
        route_.Connect(tones_[i], summer_);
      }
      tonesAttached_ = true;
    }
  }
}

// Works only while disabled with all four tones attached: it removes tones 3 and 4 and then
// enables, so only tones 1 and 2 are summed.
void FGEN::EnableTwoTones() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (enabled_ != 0 || !tonesAttached_) return;
  tonesAttached_ = false;
  for (int i = 2; i < kTones; ++i) {
    route_.Disconnect(tones_[i], summer_);
    route_.Remove(tones_[i]);
  }
  EnableLocked(1);
}

// With on set and no FIFO yet, it builds the FIFO-read node and the capture slot, undoing the node
// if no slot is free, connects the summer to it and enables. Every other call disables first and
// then tears down any FIFO and handle.
void FGEN::SelftestRoute(int on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (on != 0 && fifo_ == nullptr) {
    TDM_FIFO_READ_DEF* fifo = route_.ManageSet<TDM_FIFO_READ_DEF>();
    if (fifo == nullptr) {
      ERR_PRINT("FGEN::SelftestRoute SetFifoRead err %d\n", on);
      return;
    }
    PARAMETRIC_THREAD* handle = g_ParametricMaster != nullptr ? g_ParametricMaster->Grabe(fifo) : nullptr;
    if (handle == nullptr) {
      ERR_PRINT("FGEN::SelftestRoute err: no capture slot\n");
      route_.RemoveAndDelete(fifo);
      return;
    }
    fifo_ = fifo;
    handle_ = handle;
    route_.Connect(summer_, fifo_);
    EnableLocked(1);
    return;
  }
  EnableLocked(0);
  if (fifo_ == nullptr) {
    ERR_PRINT("FGEN::SelftestRoute SetFifoRead err %d\n", on);
    return;
  }
  route_.Disconnect(summer_, fifo_);
  if (g_ParametricMaster != nullptr) g_ParametricMaster->Release(handle_);
  route_.RemoveAndDelete(fifo_);
  fifo_ = nullptr;
  handle_ = nullptr;
}

// Reads the route head's block and not enabled_, and takes no lock.
int FGEN::IsEnabled() {
  TDM_RESOURCES_DEF* head = route_.Head();
  return head != nullptr && head->HoldsBlock() ? 1 : 0;
}

void FGEN::Report() { route_.Report(); }

uint32_t FGEN::Units() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return units_;
}
uint32_t FGEN::Load() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return load_;
}
double FGEN::StoredLevel(int which) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ValidTone(which) ? level_[which - 1] : 0.0;
}
float FGEN::LevelReport(float volts) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return VoltsToUnits(volts, units_, load_);
}
bool FGEN::Enabled() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return enabled_ != 0;
}
bool FGEN::TonesAttached() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return tonesAttached_;
}
// Returns null for a tone number outside 1..kTones.
TDM_FGEN_DEF* FGEN::Tone(int which) { return ValidTone(which) ? tones_[which - 1] : nullptr; }
PARAMETRIC_THREAD* FGEN::CaptureHandle() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return handle_;
}
