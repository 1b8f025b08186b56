#include "meters/rf_error.h"

#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/queue.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/demod.h"
#include "rf/receiver.h"

std::atomic<RfError*> g_RfError{nullptr};

namespace {

constexpr uint64_t kOneSecond = 1000000;

MeterConfig RfErrorConfig() {
  MeterConfig c{};
  c.name = "RfError";
  c.displayCode = rferr::kDisplay;
  c.readingCode = rferr::kReading;
  c.limitMin = -rferr::kLimit;
  c.limitMax = rferr::kLimit;
  c.symmetricRange = true;
  c.rangeFieldsEveryStep = true;
  c.waitPollMicros = 20000;
  return c;
}

// {lower, upper, move-down threshold, move-up threshold}
constexpr float kKhzRanges[8][4] = {{0, 1, 0, 1},     {0, 2, 0.9f, 2},   {0, 5, 1.8f, 5},   {0, 10, 4.5f, 10},
                                    {0, 20, 9, 20},   {0, 50, 18, 50},   {0, 100, 45, 100}, {0, 200, 90, 200}};
constexpr float kPpmRanges[4][4] = {{0, 1, 0, 1}, {0, 10, 0.9f, 10}, {0, 100, 9, 100}, {0, 1000, 90, 1000}};

}  // namespace

RfError::RfError(bool startTask) : MeterBase(RfErrorConfig()) {
  // The record is ready before anything can send it; the reading task no
  // longer fills it (nor switches the meter off) after its start delay.
  SetRecord(0, MakeMeterDisplay({"RF-Error", "kHz", "%3.3f", -rferr::kLimit, rferr::kLimit, -rferr::kLimit,
                                 rferr::kLimit, -1}));
  for (const auto& r : kKhzRanges) khzRanges_.AddRange(r[0], r[1], r[2], r[3]);
  for (const auto& r : kPpmRanges) ppmRanges_.AddRange(r[0], r[1], r[2], r[3]);
  device_ = platform::OpenSpiPort();
  if (!device_) ERR_PRINT("RfError::RfError err: %s not opened\n", platform::kSpiDevicePath);
  if (g_Receiver.load() == nullptr) ASSERT_ERR("RFERROR");
  if (startTask) {
    if (StartThread(&thread_, ReadingTaskEntry, this, kPriorityService) == 0)
      threadStarted_ = true;
    else
      ASSERT_ERR("RFERROR");
  }
}

RfError::~RfError() {
  // The task stops by itself: a wait in the device ends, a closed run gate
  // lets it through once, and its sleeps see the stop within one slice.
  stopping_.store(true);
  if (device_) device_->Interrupt();
  if (!threadStarted_) return;
  const bool parked = IsThreadRunning(GATE_RFERROR_READING) == 0;
  if (parked) sem_post(RunGateSemaphore(GATE_RFERROR_READING));
  pthread_join(thread_, nullptr);
  if (parked) DrainRunGate(RunGateSemaphore(GATE_RFERROR_READING));
}

void RfError::Sleep(uint64_t micros) { platform::SleepMicrosUnlessStopped(micros, stopping_); }

int RfError::SetState(int on) {
  on = clamp(0, 1, on);
  state_.store(on);
  if (on != 0) {
    if (device_) device_->Control(platform::XSPI_RF_ERROR_START);
    SendDisplay();
  } else {
    if (device_) device_->Control(platform::XSPI_RF_ERROR_STOP);
    SendReading();
  }
  return on;
}

int RfError::SetInterval(float seconds) {
  // Zero (or less, or not a number) would make the rate infinite and the gate word wrap.
  if (!(seconds > 0.0f)) {
    ERR_PRINT("RfError::SetInterval err: interval %f refused\n", static_cast<double>(seconds));
    return -1;
  }
  const float used = seconds > rferr::kMaxInterval ? rferr::kMaxInterval : seconds;
  interval_.store(used);
  rate_.store(1.0f / used);
  // 2^32 cycles less one do not fit the register: the longest gate is all ones.
  const double cycles = std::floor(static_cast<double>(used) * rferr::kClockHz);
  const uint64_t whole = cycles < 1.0 ? 1 : static_cast<uint64_t>(cycles);
  const uint64_t gate = whole - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : whole - 1;
  gateCount_.store(static_cast<uint32_t>(gate));
  FpgaWrite(rferr::kGateRegister, static_cast<uint32_t>(gate));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1float(rferr::kInterval, seconds);
  return 0;
}

void RfError::SetUnitsNotify(int mode) {
  SetUnits(mode);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rferr::kUnitsEcho, mode);
}

int32_t RfError::WaitPolls(int32_t n) const {
  const float rate = rate_.load();
  if (rate == 0.0f) return 250;
  return static_cast<int32_t>(rate * 50.0f * static_cast<float>(n));
}

double RfError::AbsoluteOffsetHz() const {
  if (units_.load() != 0 || relative_.load() != 0) return 0.0;
  RECEIVER* receiver = g_Receiver.load();
  return receiver != nullptr ? receiver->TunedFreq() * 1000000.0 : 0.0;
}

float RfError::Display(float stored) const {
  return static_cast<float>((static_cast<double>(stored) + AbsoluteOffsetHz()) / 1000.0);
}

void RfError::ProcessCount(uint32_t count) {
  if (count == 0) return;
  RECEIVER* receiver = g_Receiver.load();
  const double ifMHz = receiver != nullptr ? receiver->GetIfFreq() : 0.0;
  const double tunedHz = receiver != nullptr ? receiver->TunedFreq() * 1000000.0 : 0.0;
  double e = static_cast<double>(rate_.load()) * count - rferr::kNominalIfHz + 1000000.0 * ifMHz;
  e = clamp(-rferr::kErrorClampHz, rferr::kErrorClampHz, e);
  // The window holds the reading in Hz (ppm x 1000 in ppm mode). The counter
  // sees the IF, which lies below 13 MHz for a signal above the tuned
  // frequency, so the error of the signal is -e. In absolute mode the reading
  // is the received frequency, the tuned one less e: the window keeps -e and
  // the tuned frequency is added when a reading is given out, since a float
  // cannot hold a frequency of some hundred MHz to the hertz.
  double stored;
  if (units_.load() != 0) {
    if (tunedHz <= 0.0) return;  // no tuned frequency to refer to
    stored = -(e / tunedHz * 1000000.0 * 1000.0);
  } else {
    stored = -e;
  }
  AddReading(static_cast<float>(stored));
  const float d = static_cast<float>(std::fabs(Mean() + AbsoluteOffsetHz()) / 1000.0);
  AutoRange(0, CurrentRanges(), d);
  SendReading();
}

void RfError::SendReading() {
  const WindowFigures f = Figures();
  METER_READING r;
  const float value = Display(f.mean);
  r.SetFloat(METER_READING::VALUE, value);
  r.SetFloat(METER_READING::MAXIMUM, Display(f.maximum));
  r.SetFloat(METER_READING::MINIMUM, Display(f.minimum));
  DEMOD* demod = g_Demod.load();
  const bool demodOn = demod != nullptr && demod->State() != 0;
  r.SetInt(METER_READING::INDICATOR, state_.load() != 0 && demodOn ? 1 : 0);
  lastReading_.store(value);
  MeterBase::SendReading(r);
}

void* RfError::ReadingTaskEntry(void* self) {
  static_cast<RfError*>(self)->ReadingTask();
  return nullptr;
}

void RfError::ReadingTask() {
  (void)FpgaRead(rferr::kCounterRegister);  // a count left from before is of no use
  Sleep(static_cast<uint64_t>(startDelaySeconds_.load()) * kOneSecond);
  if (stopping_.load()) return;
  SetInterval(initialInterval_.load());
  while (WaitWhileStopped(GATE_RFERROR_READING) && !stopping_.load()) {
    if (device_) {
      if (device_->WaitEvent(platform::XSPI_BLOCK_FOR_RF_ERROR_A) < 0) {
        Sleep(kOneSecond);
        continue;
      }
    } else {
      Sleep(kOneSecond);  // no device to pace the task: one look per second
    }
    if (stopping_.load()) break;
    const uint32_t count = FpgaRead(rferr::kCounterRegister);
    if (state_.load() != 0) ProcessCount(count);
  }
}
