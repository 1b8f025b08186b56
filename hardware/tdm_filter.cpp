#include "hardware/tdm_filter.h"

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sleeper.h"

TDM_FILTER_DEF::TDM_FILTER_DEF() : TDM_RESOURCES_DEF(TDM_AUDIO_FILTER) {}

TDM_FILTER_DEF::~TDM_FILTER_DEF() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(SourceSlotRegister(), kTdmSlotNotConnected);
}

int TDM_FILTER_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!definition_) {
    TRACE_PRINT("TDM_FILTER_DEF::ActiveHw FilterDef err\n");
    return -1;
  }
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
  for (uint32_t i = 0; i < 35; ++i) {
    if (i % 5 == 0) TRACE_PRINT("\n\t\t");
    TRACE_PRINT("0x%08x ", FpgaRead(CoefficientRegister() + 4 * i));
  }
  TRACE_PRINT("\n");
}
