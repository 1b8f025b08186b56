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

  uint32_t CodeCtrlShadow();

 protected:
  uint32_t Address(int position) const { return resource_->Registers[position]; }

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

  uint32_t CodeCtrlShadow();

 protected:
  uint32_t logic0_ = kLogic0Start;  // guarded by the node mutex
  uint32_t logic1_ = kLogic1Start;
  uint32_t codeCtrl_ = kCodeCtrlStart;
};
