// Node classes of the measuring and coding blocks: the AF counter, the DVM
// (oscilloscope and voltmeter input) and the DCS code generator.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

// The AF counter: measures the frequency of the audio on one slot.
class TDM_AFCTR_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kControlStart = 0x00008000u;
  static constexpr uint32_t kCounting = 0x00004000u;

  TDM_AFCTR_DEF();

  int ActiveHw() override;    // counting on
  int InActiveHw() override;  // counting off
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // 1 -> resolution code 00, 2 -> 01; any other value is reported and changes nothing.
  void SetResolution(int res);
  // The count (0 when no block is held).
  uint32_t ReadResult();

  uint32_t ControlShadow();

 protected:
  uint32_t control_ = kControlStart;  // guarded by the node mutex
};

// The DVM and oscilloscope input block (drives slot 14).
class TDM_DVM_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kParam8Value = 5;      // 0x29204050 at activation
  static constexpr uint32_t kParam16Value = 2499;  // 0x29204054
  static constexpr uint32_t kParam14Value = 130;   // 0x29204058

  TDM_DVM_DEF();

  // CodeCtrl rebuilt from the register and the shadow's input select.
  int ActiveHw() override;
  int InActiveHw() override;  // ADC off
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // CodeCtrl bit setters (shadow, written when held).
  void SetAdc(uint32_t on);           // bit 0
  void SetFifo(uint32_t on);          // bit 1
  void SetInterface(uint32_t on);     // bit 2
  void SetInputSelect(uint32_t sel);  // bits 4-5
  void SetDivBy20(uint32_t on);       // bit 6
  void SetInt(uint32_t on);           // bit 8
  void SetThreshold(uint32_t code);   // bits 10-11
  void SetBit12(uint32_t on);
  void SetBit14(uint32_t on);
  // One-shot commands: the bit is written once, then cleared in the shadow.
  void ResetOverload();       // bit 15
  void ClearOverloadEvent();  // bit 13 (write 1 to clear)
  // Status bits of CodeCtrl (0 when no block is held).
  uint32_t GetOverloadRemoved();  // bit 15
  uint32_t GetOverloadEvent();    // bit 13
  uint32_t GetFifoInterrupt();    // bit 9
  uint32_t GetBit20();
  // Shadow := CodeCtrl without the event bits 9, 13 and 15 (held block only).
  void ReadControl();
  // Gain codes: CIC 0 -> 0, 1 -> 13107, 2 -> 26214, 3 -> 32768, other -> 52428;
  // FIFO and down-sample 0 -> 0, 1 -> 8192, 2 -> 16384, 4 -> 0xFFFF, other -> 0x8000.
  void SetCicGain(uint32_t code);
  void SetFifoGain(uint32_t code);
  void SetDwnSmplGain(uint32_t code);
  // Spare: the three parameter registers, a rewrite of CodeCtrl and a read of it.
  void SetParam8(uint32_t v);
  void SetParam16(uint32_t v);
  void SetParam14(uint32_t v);
  void RewriteCodeCtrl();
  // False (word untouched) when no block is held.
  bool ReadCodeCtrl(uint32_t* word);

  uint32_t CodeCtrlShadow();
  uint16_t CicGainWord();
  uint16_t FifoGainWord();
  uint16_t DwnSmplGainWord();

 protected:
  uint32_t Address(int position) const { return resource_->Registers[position]; }
  void SetCodeCtrlBits(uint32_t mask, uint32_t bits);
  void OneShot(uint32_t bit);
  uint32_t CodeCtrlBit(int bit);
  void SetGainWord(uint16_t& field, int position, uint16_t word);

  uint32_t codeCtrl_ = 0;  // guarded by the node mutex
  uint16_t cicGain_ = 0;
  uint16_t fifoGain_ = 0;
  uint16_t dwnSmplGain_ = 0;
};

// The DCS code generator (drives slot 12).
class TDM_DCS_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint32_t kLogic0Start = 0x00E00000u;
  static constexpr uint32_t kLogic1Start = 0x00200000u;
  static constexpr uint32_t kCodeCtrlStart = 0x01000419u;

  TDM_DCS_DEF();

  int ActiveHw() override;    // CodeCtrl, Logic_0, Logic_1 from their shadows
  int InActiveHw() override;  // CodeCtrl := 0, the shadow kept
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // Levels are 24 bits.
  int SetLogic0(uint32_t level);
  int SetLogic1(uint32_t level);
  // Bit 28 (running), written when held; PresetState sets the shadow only.
  int SetState(uint32_t on);
  void PresetState(uint32_t on);
  int SetDisable(uint32_t bit);  // bit 29
  // A new code stops the generator for 1 ms, loads the code, waits 1 ms and
  // restarts it as it was; the code already set changes nothing.
  int SetCode(uint32_t code);
  // Bit 25; its sense depends on the RF hardware version.
  int SetPolarity(int p);
  uint32_t GetCode();
  uint32_t GetPolarity();
  uint32_t GetState();
  // Spare setters: bit 28 inverted, bits 9-11, 12-22, 24 and a rewrite.
  int SetStateInverted(uint32_t bit);
  int SetBits9to11(uint32_t v);
  int SetBits12to22(uint32_t v);
  int SetBit24(uint32_t bit);
  int RewriteCodeCtrl();

  uint32_t CodeCtrlShadow();
  uint32_t Logic0Word();
  uint32_t Logic1Word();

  // The message telling the DCS encoder whether the block is routed (payload 1 or 0).
  static constexpr uint32_t kRoutedMessage = 0x1000009u;
  static constexpr uint64_t kCodeSwitchWaitMicros = 1000;

 protected:
  int SetCodeCtrlBits(uint32_t mask, uint32_t bits);
  static void SendRouted(int routed);

  uint32_t logic0_ = kLogic0Start;  // guarded by the node mutex
  uint32_t logic1_ = kLogic1Start;
  uint32_t codeCtrl_ = kCodeCtrlStart;
};
