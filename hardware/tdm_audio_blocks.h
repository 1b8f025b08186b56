// Node classes of the audio side of the TDM bus: audio ADC inputs, audio DAC
// outputs, function generators and summers.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

// An audio input path (microphone or external audio input) that drives a slot.
// The two inputs share one control register, whose shadow is process-wide.
class TDM_AUD_ADC_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kControlStart = 0x00000004u;

  // kind: TDM_MIC_IN or TDM_EXT_AUDIO_IN; any other is reported and claims nothing.
  explicit TDM_AUD_ADC_DEF(TDM_RESOURCE_TYPE kind);

  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // Gain 0..2.0 (32768 = 1.0). 2.0 or more gives 0xFFFF (-1 above 2.0);
  // below 0 gives the smallest gain, word 1 (-2).
  int SetGain(float g);
  int SetMute(uint32_t m);
  // Input load code 0..4 into bits 4-7 of the shared control; 3 and 4 only on
  // an MF I/O board above revision 1. Returns the load applied.
  uint32_t SetLoad(uint32_t load);
  // 5 < v < 7: range bits 01; -1 < v < 1: 00; other values leave them.
  int SetRange(float v);
  // Bit 13 of the control register (0 when no block is held).
  uint32_t BreakOutBoxStatus();
  // Spare: control bit 12 and a rewrite of the shared shadow.
  void SetControlBit12(uint32_t on);
  void RewriteControl();

  static uint32_t ControlShadow();
  uint16_t GainWord();
  float Gain();

 protected:
  uint32_t GainRegister() const { return resource_->Registers[1]; }
  uint32_t ControlRegister() const { return resource_->Registers[0]; }
  void SetControlBits(uint32_t mask, uint32_t bits);

  uint16_t gainWord_ = 0;
  uint8_t mute_ = 0;
  float gain_ = 0.0f;
};

// An audio output path (external audio output or speaker). Both outputs are
// programmed through one shared control register holding both input slots.
class TDM_AUD_DAC_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kControlStart = 0x00009101u;
  static constexpr uint32_t kControlIdle = 0x00009001u;

  // kind: TDM_EXT_AUDIO_OUT or TDM_SPEAKER_OUT; any other is reported and claims nothing.
  explicit TDM_AUD_DAC_DEF(TDM_RESOURCE_TYPE kind);

  int ActiveHw() override;
  int InActiveHw() override;
  // -1 when no block is held; otherwise the output's slot field, written.
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // Bit 8 of the shared control.
  int SetMute(uint32_t on);
  // Spare setters of the shared control.
  void SetBit0(uint32_t on);
  void SetBit1(uint32_t on);
  void SetBits4to7(uint32_t v);
  void SetBit12(uint32_t on);
  void SetBit14(uint32_t on);  // also clears bit 15
  void RewriteControl();

  static uint32_t ControlShadow();

 protected:
  void SetControlBits(uint32_t mask, uint32_t bits);
};

// One audio function generator (tone source, slots 4 to 7).
class TDM_FGEN_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr double kWordPerHz = 10.48576;  // 2^20 / 100000
  static constexpr float kMaxHz = 20000.0f;

  TDM_FGEN_DEF();

  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // 0..20000 Hz; above: 20000 Hz and -1; below 0: 0 Hz and -2.
  int SetFreq(float hz);
  // As TDM_AUD_ADC_DEF::SetGain.
  int SetGain(float g);
  int SetMute(uint32_t m);

  uint32_t FreqWord();
  uint16_t GainWord();

  // The audio function generator and the modulation chain each route four
  // generators, and the FPGA has four. A generator set to claim when it
  // sounds takes no block while it is silent (muted, or at gain word 0): its
  // route's Enable passes it by, its summer sums it from the time it has one,
  // and TDM_ROUTE::ClaimSounding gives it a block once it sounds. It keeps
  // the block until the route is disabled.
  void SetClaimWhenSounding(bool on);
  // Set to claim when it sounds, and silent.
  bool StandsBy();

 protected:
  uint32_t FreqRegister() const { return resource_->Registers[0]; }
  uint32_t GainRegister() const { return resource_->Registers[1]; }

  float freq_ = 0.0f;
  uint32_t freqWord_ = 0;  // 19-bit phase increment
  float gain_ = 0.0f;
  uint16_t gainWord_ = 0;
  uint8_t mute_ = 0;
  bool claimWhenSounding_ = false;
};

// A summer (slots 35 to 37): adds any set of slots, chosen by three bitmaps
// built at activation from the output slots of its input nodes.
class TDM_SUMMER_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr int kMaxInputs = 38;

  TDM_SUMMER_DEF();
  ~TDM_SUMMER_DEF() override;

  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // Input list (guarded by the TDM mutex; used by the route's Connect and Disconnect).
  // 0 when added or already present; -1 (reported) when the list is full.
  int SetSummerInputSignalPtr(TDM_RESOURCES_DEF* node);
  // 0 when removed; -1 when the node is not in the list.
  int ClrSummerInputSignalPtr(TDM_RESOURCES_DEF* node);
  // The node at a list position (null when empty); the caller holds the TDM mutex.
  TDM_RESOURCES_DEF* InputAt(int position) const;

  // A slot summed without a node (added after enabling with enable_raw_slot).
  int SetRawSlot(uint32_t slot);
  int IsRawSlotValid();
  int enable_raw_slot();
  int disable_raw_slot();
  // Adds the slot of an input that got its block after the summer was
  // activated (the other bits, the raw slot's among them, stay). 0, or a
  // bitmap error code as ChangeSlotBitLocked's (printed).
  int AddInputSlot(uint32_t slot);
  // n = 1, 2, 4, ..., 128 writes the shift code 0..7; any other n is refused (-1).
  int SetScaling(uint32_t n);

 protected:
  int ChangeRawSlot(bool enable);
  // Sets or clears one slot's bit in the enable registers (held block, node
  // mutex held): 0, -1 for a slot above 38, -2..-4 when the bit already is so.
  int ChangeSlotBitLocked(uint32_t slot, bool enable);

  TDM_RESOURCES_DEF** inputs_;  // kMaxInputs positions
  uint32_t rawSlot_ = 0;
};
