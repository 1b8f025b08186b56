// TDM_FILTER_DEF: one of the twelve audio filter blocks (slots 15 to 26).
//
// A filter listens to one slot and runs seven second-order sections whose 35
// coefficients come from a FilterDef. A filter without a definition cannot be
// activated: it stays claimed and silent (SourceSlot 63).
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

struct FilterDef;

class TDM_FILTER_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint64_t kInputSwitchWaitMicros = 41000;

  TDM_FILTER_DEF();
  // Silences the block when the node still holds one.
  ~TDM_FILTER_DEF() override;

  // -1 while no definition is set.
  int ActiveHw() override;
  int InActiveHw() override;
  // Stores the slot; a held filter is switched through 63, 41 ms, then the slot.
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  uint32_t InputSlot();

 protected:
  uint32_t SourceSlotRegister() const { return resource_->Registers[0]; }
  uint32_t CoefficientRegister() const { return resource_->Registers[1]; }

  const FilterDef* definition_ = nullptr;  // guarded by the node mutex
  uint32_t inputSlot_ = kTdmSlotNotConnected;
};
