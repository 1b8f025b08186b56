#include "hardware/tdm_meter_blocks.h"

#include "framework/fpga.h"
#include "framework/log.h"

// ---- AF counter ----

TDM_AFCTR_DEF::TDM_AFCTR_DEF() : TDM_RESOURCES_DEF(TDM_AF_COUNTER) {}

uint32_t TDM_AFCTR_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_;
}

int TDM_AFCTR_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  control_ |= kCounting | 0x8000u;
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

int TDM_AFCTR_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  control_ &= ~kCounting;
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

int TDM_AFCTR_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  control_ = (control_ & ~0x3Fu) | (slot & 0x3Fu);
  if (resource_) FpgaWrite(tdm_reg::kAfCounterControl, control_);
  return 0;
}

void TDM_AFCTR_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tControl 0x%8x  0x%8x \n", tdm_reg::kAfCounterControl, FpgaRead(tdm_reg::kAfCounterControl));
  TRACE_PRINT("\t\tResult  0x%8x  0x%8x \n", tdm_reg::kAfCounterResult, FpgaRead(tdm_reg::kAfCounterResult));
}

// ---- DVM ----

TDM_DVM_DEF::TDM_DVM_DEF() : TDM_RESOURCES_DEF(TDM_DVM) {}

uint32_t TDM_DVM_DEF::CodeCtrlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codeCtrl_;
}

int TDM_DVM_DEF::ActiveHw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return 0;
    // Event and overload bits (9, 13, 15) are written as 0; ADC on, bits 12
    // and 14 set, the input select taken from the shadow.
    uint32_t v = (FpgaRead(Address(0)) & ~0xA230u) | 0x5001u | (codeCtrl_ & 0x30u);
    codeCtrl_ = v;
    FpgaWrite(Address(0), v);
  }
  const uint32_t params[3][2] = {{8, kParam8Value}, {9, kParam16Value}, {10, kParam14Value}};
  for (const auto& p : params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resource_) FpgaWrite(Address(static_cast<int>(p[0])), p[1]);
  }
  return 0;
}

int TDM_DVM_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  codeCtrl_ &= ~0x1u;
  if (resource_) FpgaWrite(Address(0), codeCtrl_);
  return 0;
}

int TDM_DVM_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DVM_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCodeCtrlAddr 0x%8x  0x%8x \n", Address(0), FpgaRead(Address(0)));
  TRACE_PRINT("\t\tLiveSampleAddr 0x%8x  0x%8x \n", Address(1), FpgaRead(Address(1)));
  TRACE_PRINT("\t\tLiveTdmaAddr 0x%8x  0x%8x \n", Address(2), FpgaRead(Address(2)));
  TRACE_PRINT("\t\tCICGainAddr 0x%8x  0x%8x \n", Address(3), FpgaRead(Address(3)));
  TRACE_PRINT("\t\tFIFOGainAddr 0x%8x  0x%8x \n", Address(4), FpgaRead(Address(4)));
  TRACE_PRINT("\t\tDwnSmplGainAddr 0x%8x  0x%8x \n", Address(6), FpgaRead(Address(6)));
  TRACE_PRINT("\t\tDataFifoAddr 0x%8x  0x%8x \n", Address(7), FpgaRead(Address(7)));
}

// ---- DCS generator ----

TDM_DCS_DEF::TDM_DCS_DEF() : TDM_RESOURCES_DEF(TDM_DCS) {}

uint32_t TDM_DCS_DEF::CodeCtrlShadow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codeCtrl_;
}

int TDM_DCS_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  FpgaWrite(tdm_reg::kDcsCodeCtrl, codeCtrl_);
  FpgaWrite(tdm_reg::kDcsLogic0, logic0_);
  FpgaWrite(tdm_reg::kDcsLogic1, logic1_);
  return 0;
}

int TDM_DCS_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(tdm_reg::kDcsCodeCtrl, 0);
  return 0;
}

int TDM_DCS_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DCS_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCodeCtrlAddr 0x%8x  0x%8x \n", tdm_reg::kDcsCodeCtrl, FpgaRead(tdm_reg::kDcsCodeCtrl));
  TRACE_PRINT("\t\tLogic_0_Addr 0x%8x  0x%8x \n", tdm_reg::kDcsLogic0, FpgaRead(tdm_reg::kDcsLogic0));
  TRACE_PRINT("\t\tLogic_1_Addr 0x%8x  0x%8x \n", tdm_reg::kDcsLogic1, FpgaRead(tdm_reg::kDcsLogic1));
}
