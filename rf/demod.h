// DEMOD: the analog demodulator control.
//
// Owns the FPGA receive chain that turns the receiver's IF into demodulated
// audio and data: down-converter channels 0 (slot 28, not connected: the RSSI
// meter reads its detector) and 1 (slot 27), the input filter, the AF filter
// and HPFilter in front of the audio FIFO-read, data filters 1 and 2 in front
// of the data FIFO-read, all in one TDM_ROUTE. One object, created by the
// demodulator service (demod_interp) and reached through g_Demod.
//
// API for the services that read demodulated samples
// - The demodulator tells its consumers by local message which capture or
//   block to use. Every such word is a source id (hardware/source_ids.h):
//   capture words resolve with CaptureFromWord, block words with
//   TdmSourceFromWord; 0 detaches / withdraws.
//   Switched on (types other than 27..30): one word, the audio capture, to
//   0x80D (modulation meter), 0x2000025 (SINAD/distortion), 0x800002D
//   (digitizer), 0x1000033 (DTMF decoder), 0x1000052 (two-tone sequential
//   decoder), 0x1000058 (tone remote decoder); the data capture to 0x1000039
//   (DCS decoder); then {HPFilter block, 1} (source number 1, demodulated
//   audio) to 0x421, 0x433, 0x2000E, 0x200001D, 0x200000D, 0x8000003.
//   Switched on with a burst type (27..30): only 0x12001 {audio capture}.
//   Switched off: the same one-word codes with 0 and the two-word codes with
//   {0, 1}; 0x12001 is not sent.
// - Type changes: Config216 hands the type's full-scale factor to the
//   modulation meter and the digitizer, the speaker scale to the speaker and
//   the type to the RSSI meter through the hooks of demod_neighbours.h, which
//   those services install when they exist.
// - Capture block lengths: the audio capture runs with 2048-word blocks (1860
//   for the burst types), the data capture with 1860.
// - demod_mutex is held while the state changes; the digital receive front
//   end holds it while it switches its protocol and while it hands a block on.
// - A type load and an IF hand-off from the receiver exclude each other (the
//   IF passed last stays on channel 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class PARAMETRIC_THREAD;
class TDM_DWN_CNVTR_DEF;
class TDM_FIFO_READ_DEF;
class TDM_FILTER_DEF;
class TDM_ROUTE;
struct FilterDef;

// Codes of the block that have no name in the shared catalog
// (framework/command_codes.h names 0x80004, 0x80005, 0x80006, 0x8000B, 0x8000F).
namespace demod {
constexpr uint32_t DEMOD_RESTORE_TYPE = 0x80007;
constexpr uint32_t DEMOD_SET_AFBW = 0x80009;
constexpr uint32_t DEMOD_AFBW_ECHO = 0x8000A;
constexpr uint32_t DEMOD_SWITCH_OFF = 0x8000E;
constexpr uint32_t SIGSTRENGTH_CAPTURE = 0x12001;

// One-word capture consumers, in the order they are told.
constexpr uint32_t kCaptureConsumers[7] = {0x80D, 0x2000025, 0x800002D, 0x1000033, 0x1000039, 0x1000052, 0x1000058};
constexpr uint32_t kDataCaptureConsumer = 0x1000039;
// Audio source block consumers: the order of the withdrawal, and of the hand-out.
constexpr uint32_t kBlockConsumersOff[6] = {0x433, 0x421, 0x2000E, 0x200001D, 0x200000D, 0x8000003};
constexpr uint32_t kBlockConsumersOn[6] = {0x421, 0x433, 0x2000E, 0x200001D, 0x200000D, 0x8000003};
constexpr uint32_t kDemodSourceNumber = 1;

constexpr uint32_t kDataBlockWords = 1860;
constexpr uint32_t kAudioBlockWords = 2048;
constexpr uint64_t kSwitchOffWaitMicros = 1000000;
constexpr int kTypeNone = 20;

// One row of the type table.
struct TypeInfo {
  float scale;         // modulation meter and digitizer full scale
  float speakerScale;
  bool gainInput;      // input filter: the id-25 gain record (else flat)
  int32_t index;       // sent with 0x80006
  int group;           // 1 or 2
};
// The row of an accepted type (0..17, 27..30), else null.
const TypeInfo* FindType(int32_t type);
// The AF filter and HPFilter of an AF bandwidth index; false (both flat)
// for an index outside the table.
bool AfBwFilters(int32_t index, const FilterDef** af, const FilterDef** hp);
}  // namespace demod

// Held while the analog state changes and by the digital receive front end.
extern std::mutex demod_mutex;

class DEMOD {
 public:
  DEMOD();
  ~DEMOD();
  DEMOD(const DEMOD&) = delete;
  DEMOD& operator=(const DEMOD&) = delete;

  // Loads a type: 0, or -2 for a refused type (nothing loaded; a demodulator
  // that was on is off). Always reloads; sends 0x8000F to the peer. While
  // the digital receiver holds the down-converter's program the type is
  // taken (scales, filters, the type itself) but the converter keeps the
  // receiver's program until LoadDeferredType.
  int Config216(int32_t type);
  // The converter load that a type taken while the digital receiver held
  // the program still owes; nothing when none is owed or the program is
  // still held.
  void LoadDeferredType();
  // Config216, then 0x80006 {type, index} to both processors; -1 when refused, else the type.
  int Config216Notify(int32_t type);
  // Config216Notify with the remembered group-1 type (non-zero) or group-2 type (0).
  void RestoreDemodType(int32_t group);
  void SetDemodState(int32_t on);
  // SetDemodState, then 0x80004 {0 or 1} to the peer.
  void SetDemodStateNotify(int32_t on);
  // Returns the stored index (0 for one outside the table).
  int SetAfBw(int32_t index);
  void SetAfBwNotify(int32_t index);
  void SetDcPwr(int32_t on);
  // Channel 0's IF (clamped to 5..15 MHz), stored and returned.
  float SetIfFreq(double mhz);
  void Hold216(int32_t channel, int32_t state);
  int Check(int32_t which);
  void Enable216();
  void debug_route_report();

  int32_t State() const { return state_.load(); }
  int32_t DemodType() const { return demodType_.load(); }
  int32_t AudioFilter() const { return audioFilter_.load(); }
  int32_t DcPower() const { return dcPower_.load(); }
  float IfFreq() const { return ifFreq_.load(); }

  // Source ids of the two captures and of HPFilter (0 when missing).
  uint32_t AudioCaptureId() const;
  uint32_t DataCaptureId() const;
  uint32_t HpFilterId() const { return hpFilterId_; }

  // The nodes (tests and neighbours that read the channels).
  TDM_DWN_CNVTR_DEF* Channel(int n) const { return n == 0 ? ch0_ : n == 1 ? ch1_ : nullptr; }
  TDM_FILTER_DEF* InputFilter() const { return inputFilter_; }
  TDM_FILTER_DEF* AfFilter() const { return afFilter_; }
  TDM_FILTER_DEF* HpFilter() const { return hpFilter_; }
  TDM_FILTER_DEF* DataFilter1() const { return dataFilter1_; }
  TDM_FILTER_DEF* DataFilter2() const { return dataFilter2_; }
  PARAMETRIC_THREAD* AudioCapture() const { return tdmId_; }
  PARAMETRIC_THREAD* DataCapture() const { return tdmIdData_; }

 private:
  void SwitchOff();
  void SwitchOnBurst();
  void SwitchOn();
  // The down-converter's program for the type, the IF put back, and the
  // RSSI meter told the configuration.
  void LoadConverter(int32_t type);
  static void Load(TDM_FILTER_DEF* filter, const FilterDef* def);

  std::atomic<int32_t> lastGroup2_{13};
  std::atomic<int32_t> lastGroup1_{5};
  std::atomic<int32_t> demodType_{demod::kTypeNone};
  // A type was taken while the digital receiver held the converter's program.
  std::atomic<bool> loadOwed_{false};
  PARAMETRIC_THREAD* tdmId_ = nullptr;
  PARAMETRIC_THREAD* tdmIdData_ = nullptr;
  std::atomic<int32_t> dcPower_{0};
  uint32_t dataBlockWords_ = demod::kDataBlockWords;
  std::atomic<int32_t> state_{0};
  std::atomic<float> ifFreq_{13.0f};
  // Held while channel 0's IF is written and while a type load programs the
  // channels and puts the IF back (the receiver's thread against the service's).
  std::mutex tuneMutex_;
  std::atomic<int32_t> audioFilter_{0};
  TDM_ROUTE* route_ = nullptr;
  TDM_DWN_CNVTR_DEF* ch0_ = nullptr;
  TDM_DWN_CNVTR_DEF* ch1_ = nullptr;
  TDM_FILTER_DEF* inputFilter_ = nullptr;
  TDM_FILTER_DEF* dataFilter1_ = nullptr;
  TDM_FILTER_DEF* afFilter_ = nullptr;
  TDM_FILTER_DEF* hpFilter_ = nullptr;
  TDM_FILTER_DEF* dataFilter2_ = nullptr;
  TDM_FIFO_READ_DEF* audioFifo_ = nullptr;
  TDM_FIFO_READ_DEF* dataFifo_ = nullptr;
  uint32_t hpFilterId_ = 0;
};

extern std::atomic<DEMOD*> g_Demod;
