// AFCOUNTER: the AF counter.
//
// The selected audio source (external audio input, demodulator, modulation
// audio, function generator) runs through two audio filters into the FPGA's
// counter block. The read task waits for the block's interrupt (the SPI
// device's event 25), turns each result word into a frequency, averages it,
// auto-ranges the counter's resolution and reports to the peer (display record
// 0x20009, reading report 0x20002). The source services announce the blocks
// that carry their audio by id (0x2000E); the counter keeps one per source.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/auto_range.h"
#include "hardware/tdm_route.h"
#include "meters/meter_base.h"
#include "platform/spi_port.h"

class TDM_AFCTR_DEF;
class TDM_FILTER_DEF;

constexpr int GATE_AFCOUNTER_INTERP = 1;
constexpr int GATE_AFCOUNTER_READ = 2;

namespace afctr {
constexpr uint32_t kState = 0x20001;
constexpr uint32_t kReading = 0x20002;
constexpr uint32_t kClear = 0x20008;
constexpr uint32_t kDisplay = 0x20009;
constexpr uint32_t kSendDisplay = 0x2000A;
constexpr uint32_t kSource = 0x2000B;
constexpr uint32_t kSourceEcho = 0x2000C;
constexpr uint32_t kFilter = 0x2000D;
constexpr uint32_t kInput = 0x2000E;
constexpr uint32_t kInputs = 0x2000F;
constexpr int kSources = 4;
constexpr float kLowestHz = 15.0f;
constexpr float kHighestHz = 20000.0f;
constexpr uint32_t kFirstFilter = 0;
constexpr uint32_t kSecondFilter = 25;
constexpr double kClockHz = 1400000.0;
// Result word.
constexpr uint32_t kValid = 0x80000000u;
constexpr uint32_t kInvalid = 0x40000000u;
constexpr uint32_t kUnderRange = 0x20000000u;
// Rejection codes of a result word (the last two add up).
constexpr int kRejectInvalid = 8;
constexpr int kRejectResolution = 2;
constexpr int kRejectNoCount = 4;
// Input periods one result covers, by the word's res (0, 1) and range (0..10).
extern const int kPeriods[2][11];
}  // namespace afctr

class AFCOUNTER : public MeterBase {
 public:
  AFCOUNTER();
  ~AFCOUNTER() override;

  // Starts the read task (once); 0, or the start's error.
  int InitHardware();

  void SetState(int on);
  int Running() const { return running_.load(); }
  // Selects a source 0..3; SetSource also tells the peer (0x2000C).
  void Source(int s);
  void SetSource(int s);
  int GetSource() const { return source_.load(); }
  // A source service's announcement: the block id (0: none) for source s.
  // An id that names no block is refused and nothing changes.
  void RouteInput(uint32_t id, uint32_t s);
  // The id announced for a source (0: none or out of range).
  uint32_t InputId(int s);
  // Filter catalogue ids 0-7, 10, 19 and 24 into the first filter; 0, or -1 (unchanged).
  int SetFilter(uint32_t code);
  void SetResolution(int res);
  void SendClearedReading();
  void Report();
  float LastReading() const { return lastReading_.load(); }

  // One result word of the counter block (the read task's step; tests call
  // it): 0 when a reading was added and reported, the rejection code (8, or 2
  // and 4 added up) with the trace, or -1 for a range field above 10.
  int ProcessResult(uint32_t word);
  // One ranging step: a change sets the resolution and sends the record.
  int32_t RangeStep();
  // Frequency of a valid word in Hz (no checks).
  static float WordFrequency(uint32_t word);

  AUTO_RANGE& Ranges() { return ranges_; }
  TDM_FILTER_DEF* FirstFilter() { return filterA_; }
  TDM_AFCTR_DEF* CounterBlock() { return counter_; }

 protected:
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {&ranges_}; }
  // Results become readings only while the counter runs.
  bool TakingReadings() const override { return running_.load() != 0; }

 private:
  static void* ReadTaskEntry(void* self);
  void ReadTask();
  void Sleep(uint64_t micros);
  void SetStateLocked(int on);
  void SourceLocked(int s, bool* cleared, bool* display);
  void ConnectInputLocked();
  void SendInputs();

  // Route state (route, source, inputs, running); nothing is sent while it is held.
  std::mutex stateMutex_;
  std::atomic<int> running_{0};
  std::atomic<int> source_{0};
  std::atomic<float> lastReading_{0.0f};
  uint32_t inputs_[afctr::kSources] = {};
  bool gateClosed_ = false;
  TDM_ROUTE route_;
  TDM_FILTER_DEF* filterA_ = nullptr;
  TDM_FILTER_DEF* filterB_ = nullptr;
  TDM_AFCTR_DEF* counter_ = nullptr;
  AUTO_RANGE ranges_;

  std::unique_ptr<platform::SpiPort> device_;
  std::atomic<bool> stopping_{false};
  pthread_t thread_{};
  bool threadStarted_ = false;
};

extern std::atomic<AFCOUNTER*> g_Afcounter;
