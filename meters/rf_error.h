// RfError: the RF frequency error meter.
//
// An FPGA counter counts the cycles of the receiver's IF (nominally 13 MHz)
// over a programmable gate of the 80 MHz clock. The reading task waits for the
// end of each gate (the SPI device's event 26), reads the count and, while the
// meter is on, turns it into the error of the received signal against the
// tuned frequency (relative, kHz), the received frequency itself (absolute,
// kHz) or the error in parts per million, then averages, auto-ranges and
// reports it (display record 0x109, reading report 0x102).
//
// Sign: a signal above the tuned frequency gives a positive reading.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/auto_range.h"
#include "meters/meter_base.h"
#include "platform/spi_port.h"

constexpr int GATE_RFERROR_READING = 40;

namespace rferr {
constexpr uint32_t kState = 0x101;
constexpr uint32_t kReading = 0x102;
constexpr uint32_t kClear = 0x108;
constexpr uint32_t kDisplay = 0x109;
constexpr uint32_t kSendDisplay = 0x10A;
constexpr uint32_t kInterval = 0x10B;
constexpr uint32_t kRelative = 0x10C;
constexpr uint32_t kUnits = 0x10D;
constexpr uint32_t kUnitsEcho = 0x10E;
constexpr uint32_t kCounterRegister = 0x290000C0u;  // cycles counted in the last gate
constexpr uint32_t kGateRegister = 0x290000D0u;     // gate length in 80 MHz cycles, minus 1
constexpr double kClockHz = 80000000.0;
constexpr float kMaxInterval = 53.687092f;          // 2^32 cycles of the clock
constexpr double kNominalIfHz = 13000000.0;
constexpr double kErrorClampHz = 500000.0;
constexpr float kLimit = 200.0f;                    // alarm limits, kHz
}  // namespace rferr

class RfError : public MeterBase {
 public:
  // `startTask`: false only in tests that drive the meter by hand.
  explicit RfError(bool startTask = true);
  ~RfError() override;

  int SetState(int on);
  int State() const { return state_.load(); }
  // 0, or -1 for an interval that is not a positive number (nothing changes).
  int SetInterval(float seconds);
  float Interval() const { return interval_.load(); }
  float Rate() const { return rate_.load(); }
  uint32_t GateCount() const { return gateCount_.load(); }
  void SendReading();
  void SetRelative(int relative) { relative_.store(relative); }
  int Relative() const { return relative_.load(); }
  // The flag only; the RCI command also echoes it to the peer (SetUnitsNotify).
  void SetUnits(int mode) { units_.store(mode); }
  void SetUnitsNotify(int mode);
  int GetUnits() const { return units_.load(); }
  float LastReading() const { return lastReading_.load(); }

  // One count of the counter (the reading task's step; tests call it).
  void ProcessCount(uint32_t count);

  // Queries, in display units (kHz, or ppm in ppm mode).
  float GetReading() { return Display(Mean()); }
  float GetMaxReading() const { return Display(Maximum()); }
  float GetMinReading() const { return Display(Minimum()); }
  // Restarts the window and waits until it is full again; -1.0 when it does not fill in time.
  float GetAverageReading() { return WaitAverage(); }

  AUTO_RANGE& KhzRanges() { return khzRanges_; }
  AUTO_RANGE& PpmRanges() { return ppmRanges_; }

 protected:
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {CurrentRanges()}; }
  int32_t WaitPolls(int32_t n) const override;
  // Counts become readings only while the meter is on.
  bool TakingReadings() const override { return state_.load() != 0; }
  float WaitResult() override { return Display(WindowLocked(0).Mean()); }

 private:
  static void* ReadingTaskEntry(void* self);
  void ReadingTask();
  // Sleeps in slices that end early once the meter stops.
  void Sleep(uint64_t micros);
  // What is added to the window's values in absolute mode (the tuned frequency, Hz), else 0.
  double AbsoluteOffsetHz() const;
  // A window value in display units.
  float Display(float stored) const;
  AUTO_RANGE* CurrentRanges() { return units_.load() != 0 ? &ppmRanges_ : &khzRanges_; }

  std::atomic<int> state_{0};
  std::atomic<float> lastReading_{0.0f};
  std::atomic<int> relative_{1};
  std::atomic<int> startDelaySeconds_{2};
  std::atomic<float> initialInterval_{1.0f};
  std::atomic<float> interval_{1.0f};
  std::atomic<float> rate_{0.0f};
  std::atomic<uint32_t> gateCount_{0};
  std::atomic<int> units_{0};
  std::unique_ptr<platform::SpiPort> device_;

  AUTO_RANGE khzRanges_;
  AUTO_RANGE ppmRanges_;

  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool threadStarted_ = false;
};

extern std::atomic<RfError*> g_RfError;
