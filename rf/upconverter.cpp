/*
 * Builds and drives the transmit modulation chain: four tone generators, a microphone input and a
 * DCS generator with its filter feed a summer, which feeds the digital up-converter (DUC). The
 * constructor claims each block through route_ and wires the graph; Enable switches the route on
 * or off and points the local audio consumers at the summer or away from it. Setters write the
 * hardware block first, then record the setting under values_ in the AM or FM record for the
 * current modulation type. The Notify variants repeat the setter and echo the value to the peer.
 */
#include "rf/upconverter.h"

#include <cmath>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/stop_request.h"
#include "hardware/filter_defs.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "platform/sleeper.h"
#include "rf/mod_hooks.h"

// The one upconverter object; it stays null until it is stored here.
std::atomic<UPCONVERTER*> g_Upconverter{nullptr};

namespace up {

// Maps a local modulation protocol to the peer's type code. The mapped values 1, 3, 4 and 10
// round-trip through ProtocolOfPeerModType, for example 3 maps to 1 and 1 maps back to 3; other
// values pass through unchanged.
int32_t PeerModType(int32_t protocol) {
  switch (protocol) {
    case 3: return 1;
    case 1: return 4;
    case 4: return 3;
    case 10: return 8;
    default: return protocol;
  }
}

// Inverse of PeerModType for the mapped codes: 3 gives 4, 1 gives 3, 4 gives 1 and 8 gives 10; any
// other code is returned as it is.
int32_t ProtocolOfPeerModType(int32_t type) {
  switch (type) {
    case 3: return 4;
    case 1: return 3;
    case 4: return 1;
    case 8: return 10;
    default: return type;
  }
}

}  // namespace up

namespace {

using namespace up;

// Position of the two microphone-select bits in the FPGA control register, read by GetMicSelect.
constexpr uint32_t kMicSelectShift = 24;
// 2^23 - 1, the largest level a DCS logic word holds; DcsLevel scales 100 % to this.
constexpr double kDcsFullScale = 8388607.0;
constexpr uint32_t kDcsLevelMask = 0x7FFFFF;
// The DCS words are 24 bits wide; the FM logic-0 level is the 24-bit negation of logic 1.
constexpr uint32_t kDcsWordMask = 0xFFFFFF;
constexpr uint64_t kAfGenModPauseMicros = 100;

// Microphone scale tables, indexed by the microphone select.
constexpr float kMicAmSlope[4] = {0.022751173f, 0.022892212f, 0.023077006f, 0.022751173f};
constexpr float kMicAmOffset[4] = {-0.003008181f, -0.0034801695f, -0.0032958633f, -0.003008181f};
constexpr float kMicFmSlope[4] = {0.022993783f, 0.023131477f, 0.023417506f, 0.022993783f};
constexpr float kMicFmOffset[4] = {-0.0046673114f, -0.004021738f, -0.002269298f, -0.0046673114f};

// DCS filter ids that have a definition to load.
bool DcsFilterIdValid(uint32_t id) { return id <= 7 || id == 10 || id == 19 || id == 24; }

// Revisions above 1 select the newer AM and FM level curves and skip the microphone range setting
// in the constructor.
bool NewRevision() { return GetMfioRev() > 1; }

// A fresh dispatcher on each call; Peer carries the echoes, Local reaches services on this
// processor.
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }
DISPATCHERTOOL Local() { return DISPATCHERTOOL(DEST_LOCAL); }

// Logs the given number for a block that route_ could not supply; construction carries on without
// that block.
void Missing(int line) { LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "UPCONVERTER", line); }

}  // namespace

// Every block pointer may be null after ManageSet, so each connection and setter below checks for
// the block it uses.
UPCONVERTER::UPCONVERTER() {
  summer_ = route_.ManageSet<TDM_SUMMER_DEF>();
  duc_ = route_.ManageSet<TDM_DUC_DEF>();
  for (TDM_FGEN_DEF*& tone : tones_) tone = route_.ManageSet<TDM_FGEN_DEF>();
  mic_ = route_.ManageSet<TDM_AUD_ADC_DEF, TDM_MIC_IN>();
  dcs_ = route_.ManageSet<TDM_DCS_DEF>();
  dcsFilter_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (duc_ == nullptr) Missing(63);
  for (int i = 0; i < 4; ++i)
    if (tones_[i] == nullptr) Missing(64 + i);
  if (mic_ == nullptr) Missing(69);
  if (dcsFilter_ == nullptr) Missing(70);
  if (dcs_ == nullptr) Missing(71);
  if (summer_ == nullptr) Missing(72);

  for (TDM_FGEN_DEF* tone : tones_) {
    if (tone == nullptr) continue;
    // The four generator blocks are shared with the audio function generator.
    tone->SetClaimWhenSounding(true);
    // Each tone generator feeds the summer directly.
    if (summer_ != nullptr) route_.Connect(tone, summer_);
  }
  if (mic_ != nullptr && summer_ != nullptr) route_.Connect(mic_, summer_);
  SetAfBw(kDefaultAfBw);
  if (summer_ != nullptr && duc_ != nullptr) route_.Connect(summer_, duc_);
  // DCS reaches the summer only through its filter, so its bandwidth is set by SetAfBw.
  if (dcs_ != nullptr && dcsFilter_ != nullptr) route_.Connect(dcs_, dcsFilter_);
  if (dcsFilter_ != nullptr && summer_ != nullptr) route_.Connect(dcsFilter_, summer_);

  // These CIC defaults match SetSdeState(0): 2 stages, interpolation rate 1600, output select 18.
  SetCicNoStages(2);
  SetCicInterpRate(1600);
  SetCicOutputSelect(18);

  for (int i = 0; i < kMicScaleEntries; ++i) {
    micAmSlope_[i] = kMicAmSlope[i];
    micAmOffset_[i] = kMicAmOffset[i];
    micFmSlope_[i] = kMicFmSlope[i];
    micFmOffset_[i] = kMicFmOffset[i];
  }
  // Older MFIO revisions get an explicit microphone range.
  if (!NewRevision() && mic_ != nullptr) mic_->SetRange(6.0f);
}

UPCONVERTER::~UPCONVERTER() {
  // While tonesAttached_ is false, generators 3 and 4 sit outside route_ since EnableTwoTones
  // removed them, so they are deleted here; otherwise the route keeps them.
  route_.Disable();
  // Tone generators 3 and 4 out of the route belong to this object.
  std::lock_guard<std::mutex> hold(values_);
  if (!tonesAttached_) {
    delete tones_[2];
    delete tones_[3];
  }
}

// ---- the route ----------------------------------------------------------------------------

void UPCONVERTER::Enable(int on) {
  // switching_ serialises enable and disable, so concurrent calls cannot interleave the route and
  // consumer updates.
  std::lock_guard<std::mutex> serial(switching_);
  const int present = enabled_.load();
  TRACE_PRINT("UPCONVERTER::Enable %d %d\n", present, on);
  const int wanted = on != 0 ? 1 : 0;
  // A repeated request with the same state does nothing, and any non-zero value counts as on.
  if (wanted == present) return;
  if (wanted) {
    // enabled_ is set before the route comes up because DoRawState below does nothing while it is
    // 0.
    enabled_.store(1);
    Local().SendMsg_2int(GEN_SIGNAL_TYPE, 0, 0);
    DigitalModOff();
    // The digital modulation's pause ends early when the process stops. The
    // chain is not switched on then: the services it would announce its
    // summer to may already have left the bus.
    if (StopRequested()) {
      enabled_.store(0);
      return;
    }
    route_.Enable();
    const uint32_t summer = AnnounceTdmSource(summer_);
    // Speaker, external audio out and the AF counter are each given the summer as their modulation
    // source.
    for (uint32_t code : {SPEAKER_INPUT, EXT_AUDIO_OUT_INPUT, AFCTR_INPUT})
      Local().SendMsg_2uint(code, summer, kModulationSource);
    if (summer_ != nullptr) summer_->SetRawSlot(kExtAudioRawSlot);
    DoRawState();
    if (duc_ != nullptr) duc_->SetDmrEnableBurst(0);
    ReloadAfFilter();
    return;
  }
  // On disable the consumers get source 0 before the route goes down, so none is left reading the
  // summer.
  enabled_.store(0);
  for (uint32_t code : {SPEAKER_INPUT, EXT_AUDIO_OUT_INPUT, AFCTR_INPUT})
    Local().SendMsg_2uint(code, 0, kModulationSource);
  route_.Disable();
  std::lock_guard<std::mutex> hold(values_);
  // Generators 3 and 4 rejoin the route and the summer after a two-tone session, which restores
  // the wiring the constructor made.
  if (!tonesAttached_) {
    for (int i = 2; i < 4; ++i) {
      route_.ManageSet(tones_[i]);
      if (summer_ != nullptr) route_.Connect(tones_[i], summer_);
    }
    tonesAttached_ = true;
  }
}

// Works only while the chain is off: it detaches generators 3 and 4 from the summer and the route,
// then switches the chain on with them left out.
void UPCONVERTER::EnableTwoTones() {
  {
    std::lock_guard<std::mutex> serial(switching_);
    if (enabled_.load() != 0) return;
    std::lock_guard<std::mutex> hold(values_);
    if (tonesAttached_) {
      tonesAttached_ = false;
      for (int i = 2; i < 4; ++i) {
        if (tones_[i] == nullptr) continue;
        if (summer_ != nullptr) route_.Disconnect(tones_[i], summer_);
        route_.Remove(tones_[i]);
      }
    }
  }
  // Called after switching_ is released, because Enable takes the same mutex.
  Enable(1);
}

bool UPCONVERTER::TwoTonesAttached() {
  std::lock_guard<std::mutex> hold(values_);
  return tonesAttached_;
}

void UPCONVERTER::ConfigDcs() {
  if (dcs_ == nullptr) return;
  Local().SendMsg_1int(DCS_ENCODE_GENERATOR, static_cast<int32_t>(AnnounceTdmSource(dcs_)));
}

void UPCONVERTER::Report() { route_.Report(); }

// ---- type, carrier, level -----------------------------------------------------------------

uint32_t UPCONVERTER::GetType() {
  // The modulation type is bits 8 and 9 of the DUC's ModControl shadow; a shadow of 0x0200, for
  // example, gives type 2. Without a DUC the type is 0.
  return duc_ != nullptr ? (duc_->Shadow(TDM_DUC_DEF::ModControl) >> 8) & 3u : 0;
}

void UPCONVERTER::SetType(uint32_t type) {
  if (duc_ == nullptr) return;
  duc_->SetModType(type);
  // After the type changes, the carrier state and output level are rewritten for the new type.
  duc_->SetCarrierState(duc_->GetCarrierState());
  duc_->UpdateOutputLevel();
}

void UPCONVERTER::SetTypeNotify(uint32_t type) {
  SetType(type);
  Peer().SendMsg_1int(MOD_TYPE_ECHO, static_cast<int32_t>(type));
}

void UPCONVERTER::SetCarrierState(int on) {
  if (duc_ == nullptr) return;
  if (on == 0) {
    duc_->SetCarrierState(0);
    return;
  }
  duc_->SetCarrierState(1);
  ReloadAfFilter();
}

int UPCONVERTER::GetCarrierState() {
  // Bit 14 of ModControl set means the carrier is off, so this returns 1 only when that bit is
  // clear.
  return duc_ != nullptr && (duc_->Shadow(TDM_DUC_DEF::ModControl) & (1u << 14)) == 0 ? 1 : 0;
}

void UPCONVERTER::SetModInhibit(int inhibit) {
  if (duc_ == nullptr) return;
  duc_->SetModInhibit(inhibit);
  if (inhibit != 0) ReloadAfFilter();
}

int UPCONVERTER::GetModInhibit() {
  // Bit 11 of ModControl is the modulation-inhibit flag.
  return duc_ != nullptr && (duc_->Shadow(TDM_DUC_DEF::ModControl) & (1u << 11)) != 0 ? 1 : 0;
}

void UPCONVERTER::SetIfFreq(double mhz) {
  if (duc_ != nullptr) duc_->SetCarrierFreq(mhz);
}

double UPCONVERTER::GetIfFreq() { return duc_ != nullptr ? duc_->GetCarrierFreq() : 0.0; }

void UPCONVERTER::SetIfLevelOffset(float db) {
  if (duc_ != nullptr) duc_->SetIfLevelOffset(db);
}

void UPCONVERTER::SetOutputLevel(float db) {
  if (duc_ != nullptr) duc_->SetOutputLevel(db);
}

float UPCONVERTER::GetOutputLevel() { return duc_ != nullptr ? duc_->GetOutputLevel() : 0.0f; }

// ---- tone generators ----------------------------------------------------------------------

ModRecord* UPCONVERTER::CurrentRecordLocked(uint32_t type) {
  // Only AM and FM have a record; any other type yields null and the setting goes unrecorded. The
  // caller must hold values_.
  if (type == kTypeAm) return &am_;
  if (type == kTypeFm) return &fm_;
  return nullptr;
}

int UPCONVERTER::SetFgenFreq(int which, float hz) {
  // A NaN frequency is refused with -2 before any block is touched.
  if (std::isnan(hz)) {
    ERR_PRINT("UPCONVERTER::SetFgenFreq err: no frequency\n");
    return -2;
  }
  const int i = Index(which);
  // The frequency is clamped to 0..kToneHzMax, and the clamped value is both set and recorded.
  const float limited = hz > kToneHzMax ? kToneHzMax : (hz < 0.0f ? 0.0f : hz);
  const int result = tones_[i] != nullptr ? tones_[i]->SetFreq(limited) : 0;
  std::lock_guard<std::mutex> hold(values_);
  if (ModRecord* r = CurrentRecordLocked(GetType())) r->toneHz[i] = limited;
  return result;
}

void UPCONVERTER::SetFgenFreqNotify(int which, float hz) {
  SetFgenFreq(which, hz);
  Peer().SendMsg_2uint_1float(MOD_FGEN_FREQ_ECHO, static_cast<uint32_t>(Index(which) + 1), GetType(), hz);
}

int UPCONVERTER::SetFgenState(int which, int on) {
  const int i = Index(which);
  if (tones_[i] != nullptr) {
    // The block takes a mute flag, so on is inverted.
    tones_[i]->SetMute(on == 0 ? 1 : 0);
    route_.ClaimSounding(tones_[i]);
  }
  std::lock_guard<std::mutex> hold(values_);
  if (ModRecord* r = CurrentRecordLocked(GetType())) r->toneState[i] = on != 0 ? 1 : 0;
  return 0;
}

void UPCONVERTER::SetFgenStateNotify(int which, int on) {
  SetFgenState(which, on);
  Peer().SendMsg_3int(MOD_FGEN_STATE_ECHO, Index(which) + 1, static_cast<int32_t>(GetType()), on != 0 ? 1 : 0);
}

int UPCONVERTER::SetFgenLevel(int which, float gain) {
  TDM_FGEN_DEF* tone = tones_[Index(which)];
  // With no generator block this returns 0 before the NaN check.
  if (tone == nullptr) return 0;
  if (std::isnan(gain)) {
    ERR_PRINT("UPCONVERTER::SetFgenLevel err: no gain\n");
    return -2;
  }
  // The gain is clamped to kToneGainMin..kToneGainMax.
  const float limited = gain > kToneGainMax ? kToneGainMax : (gain < kToneGainMin ? kToneGainMin : gain);
  const int result = tone->SetGain(limited);
  route_.ClaimSounding(tone);
  return result;
}

// Converts an AM depth in percent to a generator level with two straight lines split at 40 %,
// whose coefficients depend on the revision. For example, on a new revision 50 % gives
// 0.0099404*50 - 0.0025845 = 0.4944.
int UPCONVERTER::SetFgenAmMod(int which, float percent) {
  const double p = percent;
  double level;
  if (NewRevision())
    level = p < 40.0 ? 0.0098881 * p - 0.0000859 : 0.0099404 * p - 0.0025845;
  else
    level = p < 40.0 ? 0.0098217 * p - 0.0001163 : 0.0098743 * p - 0.0028725;
  float f = static_cast<float>(level);
  // The level is capped at kAmLevelMax here; SetFgenLevel clamps it again to the gain range.
  if (f > kAmLevelMax) f = kAmLevelMax;
  TRACE_PRINT("SetFgenAmMod which: %d percent: %f level: %f \n", which, p, static_cast<double>(f));
  const int result = SetFgenLevel(which, f);
  std::lock_guard<std::mutex> hold(values_);
  // The capped level is recorded even when SetFgenLevel refused it.
  amLevels_[Index(which)] = f;
  return result;
}

void UPCONVERTER::SetFgenAmModNotify(int which, float percent) {
  SetFgenAmMod(which, percent);
  Peer().SendMsg_2uint_1float(MOD_FGEN_AM_ECHO, static_cast<uint32_t>(Index(which) + 1), GetType(), percent);
}

// Converts an FM deviation in kHz to a generator level. A new revision scales the deviation by
// 1.01 first: 10 kHz becomes 10.1 and gives 0.1016. Older revisions pick one of four lines: up to
// 3, above 3 up to 15, above 15 below 40, and 40 or more; 10 kHz then gives 0.0991.
int UPCONVERTER::SetFgenFmMod(int which, float khz) {
  const double k = khz;
  double level;
  double shown = k;
  if (NewRevision()) {
    const float d = static_cast<float>(k * 1.01);
    shown = d;
    level = 0.01004760411 * d + 0.000114212327;
  } else if (k > 3.0 && k <= 15.0) {
    level = 0.0100457 * k - 0.0013881;
  } else if (k > 15.0 && k < 40.0) {
    level = 0.0100393 * k - 0.0049454;
  } else if (k <= 3.0) {
    // A NaN deviation fails every comparison, lands in the last branch and yields NaN, which
    // SetFgenLevel refuses with -2.
    level = 0.0100503 * k - 0.0002513;
  } else {
    level = 0.0100334 * k - 0.0053512;
  }
  const float f = static_cast<float>(level);
  TRACE_PRINT("SetFgenFmMod which: %d fm: %f level: %f \n", which, shown, static_cast<double>(f));
  const int result = SetFgenLevel(which, f);
  std::lock_guard<std::mutex> hold(values_);
  fmLevels_[Index(which)] = f;
  return result;
}

void UPCONVERTER::SetFgenFmModNotify(int which, float khz) {
  SetFgenFmMod(which, khz);
  Peer().SendMsg_2uint_1float(MOD_FGEN_FM_ECHO, static_cast<uint32_t>(Index(which) + 1), GetType(), khz);
}

// ---- microphone and external audio --------------------------------------------------------

void UPCONVERTER::SetMicState(int on) {
  if (mic_ != nullptr) mic_->SetMute(on == 0 ? 1 : 0);
  {
    std::lock_guard<std::mutex> hold(values_);
    // GetType reads the DUC shadow while values_ is held, so the type and the record it selects
    // are taken together.
    const uint32_t type = GetType();
    if (ModRecord* r = CurrentRecordLocked(type))
      r->micState = on != 0 ? 1 : 0;
    else
      ERR_PRINT("UPCONVERTER::SetMicState modtype err %d %d\n", on, type);
  }
  // Turning the microphone on reloads the AF filter; turning it off leaves the filter alone.
  if (on != 0) ReloadAfFilter();
}

void UPCONVERTER::SetMicStateNotify(int on) {
  SetMicState(on);
  Peer().SendMsg_2int(MOD_MIC_STATE_ECHO, static_cast<int32_t>(GetType()), on != 0 ? 1 : 0);
}

void UPCONVERTER::SetMicGain(float gain) {
  if (mic_ != nullptr) mic_->SetGain(gain);
}

// Bits 24 and 25 of the control register, 0..3, index the microphone scale tables.
uint32_t UPCONVERTER::GetMicSelect() { return (FpgaRead(fpga_reg::kControl) >> kMicSelectShift) & 3u; }

// The gain is x * slope[select] + offset[select], capped at kMicGainMax with no lower bound. With
// select 0 on AM, x = 10 gives 0.2245.
void UPCONVERTER::SetMicScaled(float x, up::MicScale slope, up::MicScale offset) {
  const int i = static_cast<int>(GetMicSelect());
  float g;
  {
    std::lock_guard<std::mutex> hold(values_);
    g = x * MicScaleTable(slope)[i] + MicScaleTable(offset)[i];
  }
  if (g > kMicGainMax) g = kMicGainMax;
  if (mic_ != nullptr) mic_->SetGain(g);
}

void UPCONVERTER::SetMicAm(float x) { SetMicScaled(x, MicScale::AmSlope, MicScale::AmOffset); }

void UPCONVERTER::SetMicAmNotify(float x) {
  SetMicAm(x);
  // The echo's first argument tells the scales apart: 0 for AM, 1 for FM.
  Peer().SendMsg_1int_1float(MOD_MIC_SCALE_ECHO, 0, x);
}

void UPCONVERTER::SetMicFm(float x) { SetMicScaled(x, MicScale::FmSlope, MicScale::FmOffset); }

void UPCONVERTER::SetMicFmNotify(float x) {
  SetMicFm(x);
  Peer().SendMsg_1int_1float(MOD_MIC_SCALE_ECHO, 1, x);
}

void UPCONVERTER::SetExtAudState(int on) {
  const int state = on != 0 ? 1 : 0;
  {
    std::lock_guard<std::mutex> hold(values_);
    const uint32_t type = GetType();
    ModRecord* r = CurrentRecordLocked(type);
    // With no AM or FM record this returns before the raw slot is touched.
    if (r == nullptr) {
      ERR_PRINT("UPCONVERTER::SetExtAudState modtype err %d %d\n", state, type);
      return;
    }
    r->extAudState = state;
  }
  if (summer_ != nullptr) summer_->SetRawSlot(kExtAudioRawSlot);
  DoRawState();
}

void UPCONVERTER::SetExtAudStateNotify(int on) {
  SetExtAudState(on);
  Peer().SendMsg_1int(MOD_EXT_AUD_STATE_ECHO, on != 0 ? 1 : 0);
}

// Keeps the gain for ExtAudGain and echoes it to the peer.
void UPCONVERTER::SetExtAudGainNotify(float gain) {
  {
    std::lock_guard<std::mutex> hold(values_);
    extAudGain_ = gain;
  }
  Peer().SendMsg_1float(MOD_EXT_AUD_GAIN_ECHO, gain);
}

float UPCONVERTER::ExtAudGain() {
  std::lock_guard<std::mutex> hold(values_);
  return extAudGain_;
}

void UPCONVERTER::DoRawState() {
  // Acts only while the chain is enabled and the summer has a valid raw slot; the current type's
  // recorded state then turns the slot on or off.
  if (enabled_.load() == 0 || summer_ == nullptr || !summer_->IsRawSlotValid()) return;
  int state;
  {
    std::lock_guard<std::mutex> hold(values_);
    const uint32_t type = GetType();
    ModRecord* r = CurrentRecordLocked(type);
    if (r == nullptr) {
      ERR_PRINT("UPCONVERTER::DoRawState modtype err %d\n", type);
      return;
    }
    state = r->extAudState;
  }
  if (state != 0)
    summer_->enable_raw_slot();
  else
    summer_->disable_raw_slot();
}

// ---- DCS generator and filter -------------------------------------------------------------

void UPCONVERTER::SetDcsState(int on) {
  if (dcs_ != nullptr) dcs_->SetState(on != 0 ? 1 : 0);
  {
    std::lock_guard<std::mutex> hold(values_);
    const uint32_t type = GetType();
    if (ModRecord* r = CurrentRecordLocked(type))
      r->dcsState = on != 0 ? 1 : 0;
    else
      ERR_PRINT("UPCONVERTER::SetDcsState modtype err %d %d\n", on, type);
  }
  if (on != 0) ReloadAfFilter();
}

void UPCONVERTER::SetDcsStateNotify(int on) {
  SetDcsState(on);
  Peer().SendMsg_1int(MOD_DCS_STATE_ECHO, on != 0 ? 1 : 0);
}

uint32_t UPCONVERTER::DcsLevel(float percent, float* stored) {
  if (percent > 100.0f) {
    *stored = 100.0f;
    return kDcsLevelMask;
  }
  if (!(percent >= 0.0f)) {  // below 0, or no number
    *stored = 0.0f;
    return 0;
  }
  *stored = percent;
  const float v = percent / 100.0f * static_cast<float>(kDcsFullScale) + 0.5f;
  return static_cast<uint32_t>(v) & kDcsLevelMask;
}

void UPCONVERTER::SetDcsLevels(float percent, bool fm) {
  float stored = 0.0f;
  const uint32_t v = DcsLevel(percent, &stored);
  {
    std::lock_guard<std::mutex> hold(values_);
    (fm ? dcsFmPercent_ : dcsAmPercent_) = stored;
  }
  if (dcs_ == nullptr) return;
  dcs_->SetLogic1(v);
  // FM swings between +v and -v in 24 bits: v = 0x400000 gives logic 0 = 0xC00000. AM keys between
  // v and 0.
  dcs_->SetLogic0(fm ? (0u - v) & kDcsWordMask : 0u);
}

void UPCONVERTER::SetDcsFm(float percent) { SetDcsLevels(percent, true); }

void UPCONVERTER::SetDcsFmNotify(float percent) {
  SetDcsFm(percent);
  // The echo carries the clamped percentage, not the one requested.
  Peer().SendMsg_1float(MOD_DCS_FM_ECHO, DcsFmPercent());
}

void UPCONVERTER::SetDcsAm(float percent) { SetDcsLevels(percent, false); }

void UPCONVERTER::SetDcsAmNotify(float percent) {
  SetDcsAm(percent);
  Peer().SendMsg_1float(MOD_DCS_AM_ECHO, DcsAmPercent());
}

void UPCONVERTER::LoadDcsFilter(uint32_t id) {
  if (dcsFilter_ != nullptr) dcsFilter_->Definition(FindFilterDef(id));
}

// Ids without a filter definition are logged and replaced by 0; the id actually stored is returned
// and loaded.
uint32_t UPCONVERTER::SetAfBw(uint32_t id) {
  uint32_t stored = id;
  if (!DcsFilterIdValid(id)) {
    ERR_PRINT("UPCONVERTER::SetAfBw err %d\n", static_cast<int>(id));
    stored = 0;
  }
  afBw_.store(stored);
  LoadDcsFilter(stored);
  return stored;
}

void UPCONVERTER::ReloadAfFilter() {
  // Loads definition 0 and then the stored bandwidth, so the filter ends on the stored definition
  // whatever it held before.
  LoadDcsFilter(0);
  SetAfBw(afBw_.load());
}

void UPCONVERTER::ResetAfFilter() { ReloadAfFilter(); }

// ---- SDE input ----------------------------------------------------------------------------

void UPCONVERTER::SetSdeState(int on) {
  if (duc_ == nullptr) return;
  duc_->SetSdeState(on);
  duc_->SetCicNoStages(2);
  // With SDE on, the CIC runs at rate 500 with output select 16; off restores the constructor's
  // 1600 and 18.
  duc_->SetCicInterpRate(on == 0 ? 1600 : 500);
  duc_->SetCicOutputSelect(on == 0 ? 18 : 16);
}

void UPCONVERTER::SetSdeScaling(float gain) {
  if (duc_ != nullptr) duc_->SetSdeScaling(gain);
}
void UPCONVERTER::SetSdeFm(float percent) {
  if (duc_ != nullptr) duc_->SetSdeFm(percent);
}
void UPCONVERTER::SetSdeAm(float percent) {
  if (duc_ != nullptr) duc_->SetSdeAm(percent);
}

// ---- CIC interpolator ---------------------------------------------------------------------

uint32_t UPCONVERTER::GetCicFilterCoeff(int index) {
  return duc_ != nullptr ? duc_->GetCicFilterCoeff(static_cast<uint32_t>(index)) : 0;
}
void UPCONVERTER::SetCicFilterCoeff(int index, uint32_t value) {
  if (duc_ != nullptr) duc_->SetCicFilterCoeff(static_cast<uint32_t>(index), value);
}
uint32_t UPCONVERTER::GetCicOutputSelect() { return duc_ != nullptr ? duc_->GetCicOutputSelect() : 0; }
void UPCONVERTER::SetCicOutputSelect(int n) {
  if (duc_ != nullptr) duc_->SetCicOutputSelect(n);
}
uint32_t UPCONVERTER::GetCicInterpRate() { return duc_ != nullptr ? duc_->GetCicInterpRate() : 0; }
void UPCONVERTER::SetCicInterpRate(int rate) {
  if (duc_ != nullptr) duc_->SetCicInterpRate(rate);
}
uint32_t UPCONVERTER::GetCicNoStages() { return duc_ != nullptr ? duc_->GetCicNoStages() : 0; }
void UPCONVERTER::SetCicNoStages(int n) {
  if (duc_ != nullptr) duc_->SetCicNoStages(n);
}

// ---- values kept for the peer -------------------------------------------------------------

void UPCONVERTER::SetModGroup(int32_t group, int32_t type) {
  {
    std::lock_guard<std::mutex> hold(values_);
    modGroup_ = group;
    modType_ = type;
  }
  Peer().SendMsg_1int(MOD_GROUP_ECHO, group);
  Peer().SendMsg_1int(MOD_GROUP_TYPE_ECHO, type);
}

void UPCONVERTER::StoreModGroup(int32_t group) {
  std::lock_guard<std::mutex> hold(values_);
  modGroup_ = group;
}

void UPCONVERTER::StoreModType(int32_t type) {
  std::lock_guard<std::mutex> hold(values_);
  modType_ = type;
}

int32_t UPCONVERTER::ModGroup() {
  std::lock_guard<std::mutex> hold(values_);
  return modGroup_;
}

int32_t UPCONVERTER::ModType() {
  std::lock_guard<std::mutex> hold(values_);
  return modType_;
}

void UPCONVERTER::SetAfGenModUnits(int32_t units) { Peer().SendMsg_1int(MOD_AFGENMOD_UNITS, units); }

void UPCONVERTER::SetAfGenModEnable(int32_t v) {
  // Mutes generators 1 and 2 through their Notify setters, each followed by a 100 µs pause, before
  // the enable value goes to the peer.
  SetFgenStateNotify(1, 0);
  platform::SleepMicros(kAfGenModPauseMicros);
  SetFgenStateNotify(2, 0);
  platform::SleepMicros(kAfGenModPauseMicros);
  Peer().SendMsg_1int(MOD_AFGENMOD_ENABLE, v);
}

void UPCONVERTER::SetSpareWord(uint32_t word) {
  std::lock_guard<std::mutex> hold(values_);
  spare_ = word;
}

uint32_t UPCONVERTER::SpareWord() {
  std::lock_guard<std::mutex> hold(values_);
  return spare_;
}

// ---- microphone scale tables --------------------------------------------------------------

float* UPCONVERTER::MicScaleTable(MicScale table) {
  // Maps each scale to its array; a value outside the enumeration falls back to the AM slope
  // table.
  switch (table) {
    case MicScale::AmSlope: return micAmSlope_;
    case MicScale::AmOffset: return micAmOffset_;
    case MicScale::AmSlope20: return micAmSlope20_;
    case MicScale::AmOffset20: return micAmOffset20_;
    case MicScale::FmSlope: return micFmSlope_;
    case MicScale::FmOffset: return micFmOffset_;
  }
  return micAmSlope_;
}

int UPCONVERTER::SetMicScale(MicScale table, int index, float value) {
  // Only indices 0..kMicScaleEntries-1 are accepted; anything else is logged and gives -1.
  if (index < 0 || index >= kMicScaleEntries) {
    ERR_PRINT("UPCONVERTER microphone scale index %d refused (0..3)\n", index);
    return -1;
  }
  std::lock_guard<std::mutex> hold(values_);
  MicScaleTable(table)[index] = value;
  return 0;
}

float UPCONVERTER::MicScaleValue(MicScale table, int index) {
  // An index out of range reads as 0 rather than failing.
  if (index < 0 || index >= kMicScaleEntries) return 0.0f;
  std::lock_guard<std::mutex> hold(values_);
  return MicScaleTable(table)[index];
}

// ---- recorded values ----------------------------------------------------------------------

ModRecord UPCONVERTER::Record(uint32_t type) {
  std::lock_guard<std::mutex> hold(values_);
  // Returns a copy taken under the lock; any type other than FM gives the AM record, unlike
  // CurrentRecordLocked, which gives null.
  return type == kTypeFm ? fm_ : am_;
}

float UPCONVERTER::AmLevel(int which) {
  std::lock_guard<std::mutex> hold(values_);
  // The level recorded by SetFgenAmMod, after the kAmLevelMax cap.
  return amLevels_[Index(which)];
}

float UPCONVERTER::FmLevel(int which) {
  std::lock_guard<std::mutex> hold(values_);
  return fmLevels_[Index(which)];
}

float UPCONVERTER::DcsFmPercent() {
  std::lock_guard<std::mutex> hold(values_);
  // The percentage after DcsLevel clamped it to 0..100.
  return dcsFmPercent_;
}

float UPCONVERTER::DcsAmPercent() {
  std::lock_guard<std::mutex> hold(values_);
  return dcsAmPercent_;
}
