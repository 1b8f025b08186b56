#include "hardware/tdm_dwn_cnvtr.h"

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sleeper.h"

TDM_DWN_CNVTR_DEF::TDM_DWN_CNVTR_DEF(uint32_t channel, int outputSlot)
    : TDM_RESOURCES_DEF(TDM_DOWN_CONVERTER),
      channel_(channel),
      channelAddr_(channel <= 3 ? kChannelBase + kChannelStride * channel : 0),
      outputSlot_(outputSlot) {
  // A negative slot drives nothing and claims no entry.
  claimSlot_ = outputSlot < 0 ? kTdmNoOutputSlot : static_cast<uint32_t>(outputSlot);
  if (channel > 3) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "TDM_DWN_CNVTR_DEF", 65);
}

void TDM_DWN_CNVTR_DEF::GlobalStrobe() { FpgaWrite(kGlobalStrobeAddr, 1); }

void TDM_DWN_CNVTR_DEF::Enable216() {
  TRACE_PRINT("TDM_DWN_CNVTR_DEF::Enable216 \n");
  std::lock_guard<std::mutex> lock(mutex_);
  for (int attempt = 1; attempt <= kEnableTries; ++attempt) {
    if ((attempt - 1) % 4 == 0) GlobalStrobe();
    platform::SleepMicros(kEnableWaitMicros);
    uint32_t monitor = FpgaRead(kBusMonitor1Addr);
    TRACE_PRINT("TDM_DWN_CNVTR_DEF::Enable216 retry %d, %x\n", attempt, (monitor >> 27) & 3u);
    if (monitor & kBusMonitor1Running) return;
  }
}

int TDM_DWN_CNVTR_DEF::ActiveHw() {
  if (channel_ == 1 && outputSlot_ >= 0) Enable216();
  return 0;
}

int TDM_DWN_CNVTR_DEF::InActiveHw() { return 0; }

int TDM_DWN_CNVTR_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DWN_CNVTR_DEF::Report() {
  TRACE_PRINT("\t\tFPGA_CONTROL_STATUS    0x%8x  0x%8x \n", kFpgaControlStatusAddr, FpgaRead(kFpgaControlStatusAddr));
  TRACE_PRINT("\t\tChannelAddr            0x%8x \n", channelAddr_);
  TRACE_PRINT("\t\tRefclock                 %f\n", static_cast<double>(refclock_));
  TRACE_PRINT("\t\tChannel                  %d\n", static_cast<int>(channel_));
}
