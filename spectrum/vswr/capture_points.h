// CAPTURE_POINTS: one swept capture of the VSWR detector.
//
// DoIt steps the RF generator through a frequency list and takes one
// detector reading per frequency from the SPI service's periodic ReadVswr,
// which it schedules for the duration of the capture. Readings arrive
// through PostPoint onto a small queue; each becomes a linear magnitude and
// an unsigned phase (0..180 degrees) scaled by the phase detector's line.
// At most five captures exist at once (the table of reading queues).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/queue.h"
#include "hardware/a2d_polls.h"

class PD_CAL;

class CAPTURE_POINTS {
 public:
  static constexpr int kMaxCaptures = 5;
  static constexpr uint32_t kDefaultSpiPeriod = 4000;
  // A point of a detector that has given no reading in this capture waits
  // at most this many SPI periods for its reading.
  static constexpr uint32_t kReadingWaitPeriods = 50;
  // The first point, and every point once readings come, waits this long
  // (or the periods above when longer): a reading late on a loaded host
  // still reaches its point.
  static constexpr uint64_t kLateReadingWaitMicros = 2000000;

  CAPTURE_POINTS(uint32_t capacity, PD_CAL* pdCal);
  ~CAPTURE_POINTS();
  CAPTURE_POINTS(const CAPTURE_POINTS&) = delete;
  CAPTURE_POINTS& operator=(const CAPTURE_POINTS&) = delete;

  // Copies a reading onto the queue of every live capture that has room.
  static void PostPoint(const VswrDetectorReading* reading);
  // One capture from start to stop (MHz); returns the captured count, or -1
  // when this capture has no place in the queue table.
  int DoIt(float startMHz, float stopMHz, float stepMHz);
  bool HasUnstablePoints() const;
  // Turns one reading at f MHz into the point's arrays.
  void Convert(uint32_t i, const VswrDetectorReading& reading, float mhz);

  bool Registered() const { return slot_ >= 0; }
  uint32_t Capacity() const { return n_; }
  uint32_t Count() const { return count_; }
  void SetStop(bool stop) { stop_.store(stop ? 1 : 0); }
  bool Stopped() const { return stop_.load() != 0; }
  void SetSpiPeriod(uint32_t micros) { spiPeriod_.store(micros); }
  uint32_t SpiPeriod() const { return spiPeriod_.load(); }

  // The point arrays, n entries each.
  std::vector<uint32_t> magCounts;
  std::vector<uint32_t> phaseCounts;
  std::vector<uint32_t> magRereads;
  std::vector<uint32_t> phaseRereads;
  std::vector<float> phaseDegrees;
  std::vector<float> magnitude;
  std::vector<float> signedPhase;
  std::vector<float> phaseVolts;
  std::vector<float> magCountsFloat;
  std::vector<float> frequency;

 private:
  uint32_t n_;
  std::atomic<uint32_t> spiPeriod_{kDefaultSpiPeriod};
  uint32_t count_ = 0;
  std::unique_ptr<QUEUE> queue_;
  PD_CAL* pdCal_;
  std::atomic<uint8_t> stop_{0};
  int slot_ = -1;
};

// The ReadVswr re-read limit (10 at start; see CAPTURE_POINTS::DoIt).
int GetVswrReadRetryLimit();
// Makes PostPoint and GetVswrReadRetryLimit the A/D poll's VSWR sinks (the
// other sinks are kept); the remove puts the defaults back.
void InstallVswrCaptureSinks();
void RemoveVswrCaptureSinks();
