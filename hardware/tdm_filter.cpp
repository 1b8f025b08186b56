/*
 * Loads and routes one audio filter block. Each node stores its input slot and FilterDef pointer
 * under the node mutex, and it touches the SourceSlot and coefficient registers only while it
 * holds a block. Definition and ActiveHw use the full load. The full load disconnects the input
 * (slot 63), flushes with the all-zero set, waits, loads the definition and reconnects, all under
 * the node mutex. DefinitionRaw writes the coefficients in place.
 */
#include "hardware/tdm_filter.h"

#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/filter_defs.h"
#include "platform/sleeper.h"

TDM_FILTER_DEF::TDM_FILTER_DEF() : TDM_RESOURCES_DEF(TDM_AUDIO_FILTER) {}

TDM_FILTER_DEF::~TDM_FILTER_DEF() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
}

bool TDM_FILTER_DEF::Acceptable(const FilterDef* def) const {
  // A null pointer or an id above kFilterDefMaxId is refused before the lock is taken; the trace
  // shows -1 for a null pointer.
  if (def && def->id <= kFilterDefMaxId) return true;
  TRACE_PRINT("TDM_FILTER_DEF::Definition err %d\n", def ? static_cast<int>(def->id) : -1);
  return false;
}

void TDM_FILTER_DEF::WriteCoefficientsLocked(const uint32_t* words) {
  // Coefficient i sits at CoefficientRegister() + 4*i, so the words form one contiguous block.
  for (int i = 0; i < kFilterCoefficients; ++i) FpgaWrite(CoefficientRegister() + 4u * i, words[i]);
}

// Each set of coefficient writes happens with the input at slot 63, so the block never runs on a
// half-written set. The node mutex stays held through the 82 ms wait, so every other call on this
// node waits as well.
void TDM_FILTER_DEF::FullLoadLocked() {
  FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
  WriteCoefficientsLocked(FilterDefFlush().coefficients);
  FpgaWrite(SourceSlotRegister(), inputSlot_);
  // The filter runs on its input with zero coefficients: its delay lines empty.
  platform::SleepMicros(kFlushWaitMicros);
  FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
  WriteCoefficientsLocked(definition_->coefficients);
  FpgaWrite(SourceSlotRegister(), inputSlot_);
}

int TDM_FILTER_DEF::Definition(const FilterDef* def) {
  if (!Acceptable(def)) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  definition_ = def;
  // Without a block the pointer is only stored; ActiveHw loads it later.
  if (resource_) FullLoadLocked();
  return 0;
}

int TDM_FILTER_DEF::DefinitionRaw(const FilterDef* def) {
  if (!Acceptable(def)) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  definition_ = def;
  if (resource_) {
    // There is no flush here, so the delay lines keep their state; the SourceSlot write that
    // follows reconnects the stored input.
    WriteCoefficientsLocked(def->coefficients);
    FpgaWrite(SourceSlotRegister(), inputSlot_);
  }
  return 0;
}

const FilterDef* TDM_FILTER_DEF::CurrentDefinition() {
  std::lock_guard<std::mutex> lock(mutex_);
  return definition_;
}

int TDM_FILTER_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!definition_) {
    TRACE_PRINT("TDM_FILTER_DEF::ActiveHw FilterDef err\n");
    // Claimed but without coefficients of its own: it must not listen.
    if (resource_) FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
    return -1;
  }
  if (resource_) FullLoadLocked();
  return 0;
}

int TDM_FILTER_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
  return 0;
}

int TDM_FILTER_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputSlot_ = slot;
  if (resource_) {
    FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
    // The block hears nothing for 41 ms before the new slot is written.
    platform::SleepMicros(kInputSwitchWaitMicros);
    FpgaWrite(SourceSlotRegister(), slot);
  }
  return 0;
}

uint32_t TDM_FILTER_DEF::InputSlot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputSlot_;
}

void TDM_FILTER_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tSourceSlotAddr   0x%08x  0x%08x \n", SourceSlotRegister(), FpgaRead(SourceSlotRegister()));
  TRACE_PRINT("\t\tCoefficientAddr  0x%08x  0x%08x \n", CoefficientRegister(), FpgaRead(CoefficientRegister()));
  if (definition_) {
    TRACE_PRINT("\t\tFilterDef filter 0x%08x     %2d\n",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(definition_)), static_cast<int>(definition_->id));
  }
  for (uint32_t i = 0; i < kFilterCoefficients; ++i) {
    // Five coefficient words are printed per row.
    if (i % 5 == 0) TRACE_PRINT("\n\t\t");
    TRACE_PRINT("0x%08x ", FpgaRead(CoefficientRegister() + 4 * i));
  }
  TRACE_PRINT("\n");
}
