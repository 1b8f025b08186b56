// The DVM front end of DIGITIZER: divide-by-20, coupling and input select,
// the overload watch and the offset normalisation.
#include <cerrno>
#include <cmath>

#include "audio/digitizer.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_meter_blocks.h"
#include "platform/sleeper.h"
#include "platform/spi_port.h"

namespace {
constexpr uint32_t kDivBy20Bit = 6;
constexpr uint32_t kInputSelectShift = 4;
constexpr uint64_t kNormalizeSettleMicros = 1000000;
}  // namespace

int DIGITIZER::SetDivBy20(int value) {
  const int on = value > 0 ? 1 : 0;
  ScopeSource& dvm = sources_[SCOPE_DVM];
  if (GetMfioRev() >= 2) {
    if (dvm_ != nullptr) dvm_->SetDivBy20(static_cast<uint32_t>(on));
    dvm.conversion = on ? kDvmConversionDiv20 : kDvmConversion;
    dvm.range_option = on;
  } else {
    dvm.range_option = 0;
    dvm.conversion = on ? kDvmConversionOldSet : kDvmConversionOld;
  }
  if (current_.load() == SCOPE_DVM) {
    ReportSetting(21);
    ReportSetting(26);
  }
  DISPATCHERTOOL(1).SendMsg_1int(digitizer_cmd::kDivBy20Echo, on);
  return 0;
}

int DIGITIZER::SetCoupling(int code) {
  const int stored = code == 0 ? 0 : (code == 2 ? 2 : 1);
  Current().coupling = stored;
  if (current_.load() == SCOPE_DVM) {
    if (GetMfioRev() >= 2) {
      if (dvm_ != nullptr) dvm_->SetInputSelect(static_cast<uint32_t>(stored));
    } else {
      TRACE_PRINT("DIGITIZER::SetInputSelect only supported on MFIO Rev C or greater\n");
    }
  }
  ReportSetting(20);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetInputSelect(uint32_t code) {
  if (GetMfioRev() >= 2) {
    if (dvm_ != nullptr) dvm_->SetInputSelect(code);
  } else {
    TRACE_PRINT("DIGITIZER::SetInputSelect only supported on MFIO Rev C or greater\n");
  }
  return 0;
}

int DIGITIZER::GetDivBy20() {
  return dvm_ != nullptr ? static_cast<int>((dvm_->CodeCtrlShadow() >> kDivBy20Bit) & 1u) : 0;
}

int DIGITIZER::GetInputSelect() {
  return dvm_ != nullptr ? static_cast<int>((dvm_->CodeCtrlShadow() >> kInputSelectShift) & 3u) : 0;
}

int DIGITIZER::RequestNormalize() {
  sem_post(&normalize_);
  return 0;
}

float DIGITIZER::NormalizedOffset(float measured) {
  if (measured > kNormalizeLimit || measured < -kNormalizeLimit) {
    TRACE_PRINT("DIGITIZER::DvmNormalize Warning offset > 100 mv : %f\n", static_cast<double>(measured));
    return 0.0f;
  }
  return measured;
}

// Divide-by-20 set without reports (the normalisation's own switching).
void DIGITIZER::DivBy20Quiet(int value, int line) {
  ScopeSource& dvm = sources_[SCOPE_DVM];
  if (GetMfioRev() >= 2) {
    if (dvm_ != nullptr) dvm_->SetDivBy20(static_cast<uint32_t>(value > 0 ? 1 : 0));
    if (value == 0) {
      dvm.conversion = kDvmConversion;
      dvm.range_option = 0;
    } else if (value == 1) {
      dvm.conversion = kDvmConversionDiv20;
      dvm.range_option = 1;
    } else {
      ERR_PRINT("%s %s:%d input Error\n", "digitizer", "SetDivBy20", line);
    }
    return;
  }
  dvm.range_option = 0;
  if (value == 0) {
    dvm.conversion = kDvmConversionOld;
  } else if (value == 1) {
    dvm.conversion = kDvmConversionOldSet;
  } else {
    ERR_PRINT("%s %s:%d input Error\n", "digitizer", "SetDivBy20", line);
  }
}

void* DIGITIZER::NormalizeEntry(void* self) {
  if (self == nullptr) return nullptr;
  static_cast<DIGITIZER*>(self)->DvmNormalize();
  return nullptr;
}

void DIGITIZER::DvmNormalize() {
  for (;;) {
    // Requests that came meanwhile make one run. The wait comes before the
    // drain, so a request posted while a run is going is not lost.
    sem_wait(&normalize_);
    while (sem_trywait(&normalize_) == 0) {
    }
    if (stopping_.load()) return;
    if (runState_.load() != 1) {
      platform::SleepMicros(kIdleMicros);
    } else {
      dcOffset_.store(0.0f);
      if (current_.load() != SCOPE_DVM) {
        ERR_PRINT("DIGITIZER::DvmNormalize Error source is not DVM\n");
      } else {
        const int savedRange = sources_[SCOPE_DVM].range_option;
        const int savedMode = Current().trigger.mode;
        const int savedCoupling = Current().coupling;
        SetSource(SCOPE_DVM);
        SetCoupling(2);
        Current().trigger.mode = 1;
        ReportSetting(10);
        ReportSetting(26);
        SetState(1);
        DivBy20Quiet(0, 0);
        platform::SleepMicros(kNormalizeSettleMicros);
        const float offset = NormalizedOffset(trace_[1]);
        DivBy20Quiet(savedRange, GetMfioRev() >= 2 ? 2838 : 2813);
        SetSource(SCOPE_DVM);
        SetCoupling(savedCoupling);
        Current().trigger.mode = (savedMode == 0 || savedMode == 2) ? savedMode : 1;
        ReportSetting(10);
        ReportSetting(26);
        SetState(1);
        dcOffset_.store(offset);
        TRACE_PRINT("Dvm_Offset %f\n", static_cast<double>(offset));
      }
    }
    DISPATCHERTOOL(1).SendMsg_1int(digitizer_cmd::kNormalizeDone, 0);
  }
}

void* DIGITIZER::DVMOverloadEntry(void* self) {
  if (self == nullptr) {
    ERR_PRINT("DVMOverloadEntry: Error: _this is NULL!\n");
    return nullptr;
  }
  static_cast<DIGITIZER*>(self)->run_dvm_overload();
  return nullptr;
}

void DIGITIZER::run_dvm_overload() {
  std::unique_ptr<platform::SpiPort> port = platform::OpenSpiPort();
  if (!port) {
    ERR_PRINT("DIGITIZER::run_dvm_overload: FdIrq error: errno %d\n", errno);
    return;
  }
  platform::SpiPort* irq = port.get();
  {
    std::lock_guard<std::mutex> hold(irqMutex_);
    if (stopping_.load()) return;
    irqPort_ = std::move(port);
  }
  overload_.store(0);
  bool reported = false;
  while (!stopping_.load()) {
    // The device is open without blocking: a wait that fails at once is
    // tried again a little later rather than in a spin.
    if (irq->WaitEvent(platform::XSPI_BLOCK_FOR_DVM) != 0) {
      if (stopping_.load()) break;
      platform::SleepMicros(kOverloadRetryMicros);
      continue;
    }
    if (stopping_.load()) break;
    if (dvm_ == nullptr) continue;
    if (dvm_->GetOverloadEvent()) {
      overload_.store(1);
      dvm_->ReadControl();
      const uint32_t copy = dvm_->CodeCtrlShadow();
      SetDivBy20(static_cast<int>((copy >> kDivBy20Bit) & 1u));
      SetCoupling(static_cast<int>((copy >> kInputSelectShift) & 3u));
      TRACE_PRINT("Voltage overload present!!!\n");
      platform::SleepMicros(kOverloadSettleMicros);
      if (!dvm_->GetOverloadRemoved()) {
        if (!reported) {
          DISPATCHERTOOL(1).SendMsg_1int(digitizer_cmd::kOverload, 1);
          reported = true;
        }
      } else if (!reported) {
        TRACE_PRINT("Voltage overload removed1!!!\n");
        overload_.store(0);
        dvm_->ResetOverload();
        DISPATCHERTOOL(1).SendMsg_1int(digitizer_cmd::kOverloadGone, 1);
      } else {
        reported = false;
      }
      dvm_->ClearOverloadEvent();
    }
    if (dvm_->GetOverloadRemoved()) {
      overload_.store(0);
      reported = false;
      dvm_->ResetOverload();
      TRACE_PRINT("Voltage overload removed2!!!\n");
    }
    if (dvm_->GetFifoInterrupt()) TRACE_PRINT("DVM fifo interrupt!!!\n");
  }
}
