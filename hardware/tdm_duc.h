// TDM_DUC_DEF: the FPGA's digital up-converter (transmit IF). It takes one TDM
// slot as modulation input (bits 0-5 of ModControl) and keeps its whole
// configuration in shadow registers, written at every activation.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

class TDM_DUC_DEF : public TDM_RESOURCES_DEF {
 public:
  // Positions in the entry's register list.
  enum Reg : int {
    ModControl = 0,
    AmScaling,
    FmScaling,
    SdeScaling,
    CarrierFreq,
    C4FSKScaling,
    C4FSKFifoCtrl,
    C4FSKMapSymbol0,
    C4FSKMapSymbol1,
    C4FSKMapSymbol2,
    C4FSKMapSymbol3,
    OutputLevel,
    Version,
    CICNoStages,
    CICInterpRate,
    CICOutputSelect,
    DmrBurstControl,
    DmrDelayTime,
    DmrDutyCycle,
    DmrPeriodTime,
    CICResamplerCoeff,
  };
  static constexpr uint32_t kModControlIdle = 0x403Fu;  // input slot 63, carrier off
  static constexpr int kCicCoefficients = 130;
  static constexpr int kCicBanks = 13;
  static constexpr uint32_t kCicBankStride = 64;

  TDM_DUC_DEF();

  int ActiveHw() override;
  int InActiveHw() override;
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  // The shadow of a register (diagnostics and tests).
  uint32_t Shadow(Reg reg);

 protected:
  uint32_t Address(int reg) const { return resource_->Registers[reg]; }
  // The coefficient write; the caller holds the node mutex and the node holds the block.
  void WriteCicCoefficientsLocked();

  // Register words, indexed by Reg (only the writable ones are used).
  uint32_t words_[tdm_reg::kDucRegisterCount] = {};
  uint32_t cicCoefficients_[kCicCoefficients] = {};
};
