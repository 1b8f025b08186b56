// UPCONVERTER: the transmit modulation chain in front of the RF generator.
//
// One TDM route of nine nodes: a summer, the digital up-converter (DUC),
// tone generators 1-4, the microphone input, the DCS code generator and its
// audio filter. The tones, the microphone and the DCS filter feed the summer,
// the summer feeds the DUC; the external audio input enters the summer as its
// raw slot 11 (no node of its own). The DUC holds the modulation type (AM,
// FM, or 4FSK set by the digital modulator), the carrier and the IF level.
//
// One object, created by the modulation service (MOD_INTERP) and reached
// through g_Upconverter. The generator (IF and level trim), the signaling
// encoders (tone generators 3 and 4, the DCS generator), the digital
// modulator and the normalisation procedures call it directly.
//
// Tone generator numbers 2, 3 and 4 address those generators; any other
// number addresses generator 1. The FPGA's four generator blocks are shared
// with the audio function generator: a tone takes a block only once it
// sounds (unmuted, a gain word above 0) while the chain is on, and keeps it
// until the chain goes off. The "Notify" forms do the same and then tell
// the peer (their codes are below). The node operations take the node locks
// and route operations the TDM mutex; the object's own values are kept under
// its own lock, and switching on or off is serialised.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hardware/tdm_route.h"

class TDM_DUC_DEF;
class TDM_FGEN_DEF;
class TDM_AUD_ADC_DEF;
class TDM_DCS_DEF;
class TDM_FILTER_DEF;
class TDM_SUMMER_DEF;

namespace up {
// Notifications to the peer.
constexpr uint32_t MOD_TYPE_ECHO = 0x40003;
constexpr uint32_t MOD_DCS_FM_ECHO = 0x4000D;
constexpr uint32_t MOD_DCS_AM_ECHO = 0x4000E;
constexpr uint32_t MOD_FGEN_STATE_ECHO = 0x40013;
constexpr uint32_t MOD_FGEN_FREQ_ECHO = 0x40014;
constexpr uint32_t MOD_FGEN_AM_ECHO = 0x40015;
constexpr uint32_t MOD_FGEN_FM_ECHO = 0x40016;
constexpr uint32_t MOD_DCS_STATE_ECHO = 0x40018;
constexpr uint32_t MOD_MIC_STATE_ECHO = 0x40019;
constexpr uint32_t MOD_EXT_AUD_STATE_ECHO = 0x4001A;
constexpr uint32_t MOD_EXT_AUD_GAIN_ECHO = 0x4001B;
constexpr uint32_t MOD_MIC_SCALE_ECHO = 0x4001F;
constexpr uint32_t MOD_GROUP_ECHO = 0x40031;
constexpr uint32_t MOD_GROUP_TYPE_ECHO = 0x40033;
constexpr uint32_t MOD_AFGENMOD_ENABLE = 0x40035;
constexpr uint32_t MOD_AFGENMOD_UNITS = 0x40036;
// Local services told about the chain.
constexpr uint32_t GEN_SIGNAL_TYPE = 0x200D;
constexpr uint32_t SPEAKER_INPUT = 0x421;
constexpr uint32_t EXT_AUDIO_OUT_INPUT = 0x433;
constexpr uint32_t AFCTR_INPUT = 0x2000E;
constexpr uint32_t DCS_ENCODE_GENERATOR = 0x1000008;

constexpr uint32_t kModulationSource = 2;  // audio source number of the summer
constexpr uint32_t kExtAudioRawSlot = 11;
constexpr uint32_t kDefaultAfBw = 1;
constexpr float kAmLevelMax = 0.98f;
constexpr float kMicGainMax = 1.99f;
constexpr float kToneGainMin = 0.0001f;
constexpr float kToneGainMax = 2.0f;
constexpr float kToneHzMax = 24000.0f;
constexpr int kMicScaleEntries = 4;

// Modulation types (bits 8-9 of the DUC's ModControl).
constexpr uint32_t kTypeAm = 0;
constexpr uint32_t kTypeFm = 1;
constexpr uint32_t kTypeInhibit = 2;  // asking for it inhibits and keeps the type
constexpr uint32_t kType4fsk = 3;

// The values recorded while one type (AM or FM) is current.
struct ModRecord {
  float toneHz[4] = {};
  int toneState[4] = {};
  int micState = 0;
  int extAudState = 0;
  int dcsState = 0;
};

// The microphone scale tables.
enum class MicScale { AmSlope, AmOffset, AmSlope20, AmOffset20, FmSlope, FmOffset };

// The digital modulation group numbering (group 1): the peer's type for a
// protocol number, and back; other values are kept.
int32_t PeerModType(int32_t protocol);
int32_t ProtocolOfPeerModType(int32_t type);
}  // namespace up

class UPCONVERTER {
 public:
  UPCONVERTER();
  ~UPCONVERTER();
  UPCONVERTER(const UPCONVERTER&) = delete;
  UPCONVERTER& operator=(const UPCONVERTER&) = delete;

  // ---- the route ----
  void Enable(int on);
  void EnableTwoTones();
  void ConfigDcs();
  int Enabled() const { return enabled_.load(); }
  bool TwoTonesAttached();
  void Report();

  // ---- type, carrier, level ----
  void SetType(uint32_t type);
  void SetTypeNotify(uint32_t type);
  uint32_t GetType();           // ModControl bits 8-9
  void SetCarrierState(int on);
  int GetCarrierState();        // 1 while the carrier is on
  void SetModInhibit(int inhibit);
  int GetModInhibit();          // ModControl bit 11
  void SetIfFreq(double mhz);
  double GetIfFreq();           // the DUC's carrier, MHz
  void SetIfLevelOffset(float db);
  void SetOutputLevel(float db);
  float GetOutputLevel();

  // ---- tone generators ----
  int SetFgenFreq(int which, float hz);
  void SetFgenFreqNotify(int which, float hz);
  int SetFgenState(int which, int on);
  void SetFgenStateNotify(int which, int on);
  int SetFgenLevel(int which, float gain);
  int SetFgenAmMod(int which, float percent);
  void SetFgenAmModNotify(int which, float percent);
  int SetFgenFmMod(int which, float khz);
  void SetFgenFmModNotify(int which, float khz);

  // ---- microphone and external audio ----
  void SetMicState(int on);
  void SetMicStateNotify(int on);
  void SetMicGain(float gain);
  void SetMicAm(float x);
  void SetMicAmNotify(float x);
  void SetMicFm(float x);
  void SetMicFmNotify(float x);
  uint32_t GetMicSelect();
  void SetExtAudState(int on);
  void SetExtAudStateNotify(int on);
  // The external audio reaches the summer without a gain stage: the value is
  // kept and the peer told (0x4001B).
  void SetExtAudGainNotify(float gain);
  float ExtAudGain();
  void DoRawState();

  // ---- DCS generator and filter ----
  void SetDcsState(int on);
  void SetDcsStateNotify(int on);
  void SetDcsFm(float percent);
  void SetDcsFmNotify(float percent);
  void SetDcsAm(float percent);
  void SetDcsAmNotify(float percent);
  uint32_t SetAfBw(uint32_t id);
  uint32_t AfBw() const { return afBw_.load(); }
  void ResetAfFilter();

  // ---- SDE input of the DUC ----
  void SetSdeState(int on);
  void SetSdeScaling(float gain);
  void SetSdeFm(float percent);
  void SetSdeAm(float percent);

  // ---- CIC interpolator ----
  uint32_t GetCicFilterCoeff(int index);
  void SetCicFilterCoeff(int index, uint32_t value);
  uint32_t GetCicOutputSelect();
  void SetCicOutputSelect(int n);
  uint32_t GetCicInterpRate();
  void SetCicInterpRate(int rate);
  uint32_t GetCicNoStages();
  void SetCicNoStages(int n);

  // ---- values kept for the peer ----
  // Stores both and tells the peer (0x40031 {group}, then 0x40033 {type}).
  void SetModGroup(int32_t group, int32_t type);
  // The same values from the peer: stored only.
  void StoreModGroup(int32_t group);
  void StoreModType(int32_t type);
  int32_t ModGroup();
  int32_t ModType();
  void SetAfGenModUnits(int32_t units);
  void SetAfGenModEnable(int32_t v);
  void SetSpareWord(uint32_t word);
  uint32_t SpareWord();

  // ---- microphone scale tables ----
  // -1 (with a print, nothing changed) for an index outside 0..3.
  int SetMicScale(up::MicScale table, int index, float value);
  float MicScaleValue(up::MicScale table, int index);

  // ---- recorded values ----
  up::ModRecord Record(uint32_t type);  // type 0 AM, 1 FM
  float AmLevel(int which);
  float FmLevel(int which);
  float DcsFmPercent();
  float DcsAmPercent();

  // ---- the nodes (diagnostics and tests) ----
  TDM_DUC_DEF* Duc() const { return duc_; }
  TDM_FGEN_DEF* Tone(int which) const { return tones_[Index(which)]; }
  TDM_AUD_ADC_DEF* Mic() const { return mic_; }
  TDM_DCS_DEF* DcsGenerator() const { return dcs_; }
  TDM_FILTER_DEF* DcsFilter() const { return dcsFilter_; }
  TDM_SUMMER_DEF* Summer() const { return summer_; }

  static int Index(int which) { return (which == 2 || which == 3 || which == 4) ? which - 1 : 0; }

 private:
  // The record of the current type, or null for a type other than AM and FM
  // (the caller holds values_).
  up::ModRecord* CurrentRecordLocked(uint32_t type);
  void ReloadAfFilter();
  // Microphone gain x * slope[select] + offset[select], at most 1.99.
  void SetMicScaled(float x, up::MicScale slope, up::MicScale offset);
  // The DCS generator's two levels for a deviation (fm) or depth.
  void SetDcsLevels(float percent, bool fm);
  void LoadDcsFilter(uint32_t id);
  float* MicScaleTable(up::MicScale table);
  static uint32_t DcsLevel(float percent, float* stored);

  TDM_ROUTE route_;
  TDM_SUMMER_DEF* summer_ = nullptr;
  TDM_DUC_DEF* duc_ = nullptr;
  TDM_FGEN_DEF* tones_[4] = {};
  TDM_AUD_ADC_DEF* mic_ = nullptr;
  TDM_DCS_DEF* dcs_ = nullptr;
  TDM_FILTER_DEF* dcsFilter_ = nullptr;

  std::atomic<int> enabled_{0};
  std::atomic<uint32_t> afBw_{up::kDefaultAfBw};
  std::mutex switching_;  // Enable and EnableTwoTones, one at a time

  std::mutex values_;  // guards what follows
  bool tonesAttached_ = true;
  up::ModRecord am_;
  up::ModRecord fm_;
  float amLevels_[4] = {};
  float fmLevels_[4] = {};
  int32_t modGroup_ = 0;
  int32_t modType_ = 0;
  uint32_t spare_ = 0;
  float extAudGain_ = 0.0f;
  float dcsFmPercent_ = 0.0f;
  float dcsAmPercent_ = 0.0f;
  float micAmSlope_[4] = {};
  float micAmOffset_[4] = {};
  float micAmSlope20_[4] = {};
  float micAmOffset20_[4] = {};
  float micFmSlope_[4] = {};
  float micFmOffset_[4] = {};
};

extern std::atomic<UPCONVERTER*> g_Upconverter;
