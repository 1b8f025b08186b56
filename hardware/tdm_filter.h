// TDM_FILTER_DEF: one of the twelve audio filter blocks (slots 15 to 26).
//
// A filter listens to one slot and runs seven second-order sections whose 35
// coefficients come from a FilterDef. A filter without a definition cannot be
// activated: it stays claimed and silent (SourceSlot 63).
//
// New coefficients would meet stale values in the delay lines of a running
// filter, so a full load first runs the filter for 82 ms on its input with
// all-zero coefficients (the flush) and only then loads the definition; a raw
// load, for gain stages that change often, writes the coefficients in place.
#pragma once

#include <cstdint>

#include "hardware/tdm_resources.h"

struct FilterDef;

class TDM_FILTER_DEF : public TDM_RESOURCES_DEF {
 public:
  static constexpr uint64_t kInputSwitchWaitMicros = 41000;
  static constexpr uint64_t kFlushWaitMicros = 82000;

  TDM_FILTER_DEF();
  // Silences the block when the node still holds one.
  ~TDM_FILTER_DEF() override;

  // Stores the definition; a held filter gets the full load. -1 (definition
  // not stored) for a null definition or an id above 29.
  int Definition(const FilterDef* def);
  // As Definition, but a held filter gets the raw load.
  int DefinitionRaw(const FilterDef* def);
  const FilterDef* CurrentDefinition();

  // The full load of the definition; -1 while no definition is set.
  int ActiveHw() override;
  int InActiveHw() override;
  // Stores the slot; a held filter is switched through 63, 41 ms, then the slot.
  int SetInputSigSlot(uint32_t slot) override;
  void Report() override;

  uint32_t InputSlot();

 protected:
  uint32_t SourceSlotRegister() const { return resource_->Registers[0]; }
  uint32_t CoefficientRegister() const { return resource_->Registers[1]; }
  bool Acceptable(const FilterDef* def) const;
  // The caller holds the node mutex and the node holds the block.
  void WriteCoefficientsLocked(const uint32_t* words);
  void FullLoadLocked();

  const FilterDef* definition_ = nullptr;  // guarded by the node mutex
  uint32_t inputSlot_ = kTdmSlotNotConnected;
};
