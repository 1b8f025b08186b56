// TRACKGEN: the tracking generator sweep.
//
// The sweep thread steps the receiver and the RF generator together from the
// start frequency towards the stop frequency in N points, reads the level at
// each point until two readings agree within 0.1 dB, and sends the trace to
// the peer once per sweep: in dBm, or in dB relative to a reference sweep.
// The worker also keeps the display and distance-to-fault settings that the
// peer shows, and writes the spectrum block's control word from its own copy.
//
// The mutex guards the frequencies, the point count and the traces; the flags
// the sweep thread reads at each point (running, restart, reference request,
// type, peak hold, mode) are atomic words written without it.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "spectrum/trackgen/sweep_control.h"

constexpr int GATE_TRACKGEN_SWEEP = 65;

namespace trackgen {
// Messages to the peer.
constexpr uint32_t kState = 0x4000002;
constexpr uint32_t kType = 0x4000004;
constexpr uint32_t kScale = 0x4000006;
constexpr uint32_t kRefLevel = 0x4000009;
constexpr uint32_t kFreq = 0x400000B;
constexpr uint32_t kStart = 0x400000F;
constexpr uint32_t kStop = 0x4000013;
constexpr uint32_t kTrace = 0x400001B;
constexpr uint32_t kPeakHold = 0x4000020;
constexpr uint32_t kProgress = 0x4000021;
constexpr uint32_t kRefValid = 0x4000022;
constexpr uint32_t kSpan = 0x4000024;
constexpr uint32_t kPoints = 0x4000025;
constexpr uint32_t kMode = 0x4000031;
constexpr uint32_t kVelocity = 0x4000033;
constexpr uint32_t kLoss = 0x4000035;
constexpr uint32_t kDistance = 0x4000037;
constexpr uint32_t kUnitX = 0x4000039;
constexpr uint32_t kUnitY = 0x400003B;
constexpr uint32_t kCalDtf = 0x400003C;

constexpr int kMaxPoints = 400;
constexpr int kDtfPoints = 101;
constexpr float kTraceFloor = -160.0f;
constexpr double kMinMHz = 2.0;
constexpr double kMaxMHz = 1000.0;
constexpr double kMinSpanMHz = 0.01;

// The level (dBm) at the receiver's input for a detector word of the
// down-converter channel, under configuration `config` (the receiver's gain
// settings and corrections added); the spectrum monitor reads the same way.
float DetectorLevel(uint32_t word, uint32_t config);

// Prints the value of a point that did not settle.
void ReportUnsettled(float value);

// Settles one point: reads into *point, then re-reads after each pause until
// two readings agree within 0.1 dB, `restart` is set, or 901 re-readings
// have been stored. `read` returns one level.
template <class Read, class Pause>
void SettlePoint(float* point, const std::atomic<uint32_t>& restart, Read read, Pause pause);
}  // namespace trackgen

class TRACKGEN {
 public:
  TRACKGEN();
  ~TRACKGEN();
  TRACKGEN(const TRACKGEN&) = delete;
  TRACKGEN& operator=(const TRACKGEN&) = delete;

  // Writes the control word and starts the sweep thread.
  void InitHardware();

  void set_trackgen_state(int on);
  void set_trackgen_type(int type);
  void set_trackgen_span(double w);
  void set_trackgen_freq(double c);
  void set_trackgen_start(double s);
  void set_trackgen_stop(double e);
  void set_trackgen_points(int n, bool echo);
  void select_trackgen_points(int n);
  void set_trackgen_reference();
  int get_trackgen_level(float* out);

  // Plain settings; `echo` is the RCI form, which also tells the peer.
  void SetScale(uint32_t scale, bool echo);
  void SetRefLevel(float level, bool echo);
  // The echo carries `argument` itself.
  void SetPeakHold(int argument, bool echo);
  void SetMode(int32_t mode, bool echo);
  void SetVelocity(double v, bool echo);
  void SetLoss(double v, bool echo);
  void SetDistance(int32_t v, bool echo);
  void SetUnitX(uint32_t v, bool echo);
  void SetUnitY(uint32_t v, bool echo);
  void SetDtfTrace(const float* values, int count);
  void SetConfigIndex(uint32_t k) { config_.store(k); }
  void SetDebug(int on) { debug_.store(on != 0 ? 1 : 0); }
  void ResetPeak();
  void ReceivePortChanged();

  // Trace texts: selector 0 live, 1 reference, 2 normalised, 3 max-hold
  // (every other point); anything else is empty.
  std::string TraceText(int selector);
  std::string DtfText();

  int Running() const { return sweep_.Running(); }
  uint32_t Type() const { return type_.load(); }
  uint32_t Scale() const { return scale_.load(); }
  float RefLevel() const { return refLevel_.load(); }
  int PeakHold() const { return peakHold_.load(); }
  uint32_t Mode() const { return mode_.load(); }
  double Velocity() const { return velocity_.load(); }
  double Loss() const { return loss_.load(); }
  int32_t Distance() const { return distance_.load(); }
  uint32_t UnitX() const { return unitX_.load(); }
  uint32_t UnitY() const { return unitY_.load(); }
  uint32_t ConfigIndex() const { return config_.load(); }
  int Points() const { return points_.load(); }
  uint32_t RefValid() const { return refValid_.load(); }
  double Centre();
  double Start();
  double Stop();
  double Span();
  uint32_t ControlShadow() const { return sweep_.Shadow(); }
  // The frequency of point i of the sweep now set.
  double PointFreq(int i);
  // Copies of the traces' first N points (tests).
  void CopyTrace(int selector, float* out, int count);

  // One sweep from point 0 (the sweep thread's step; tests call it).
  void Sweep();

 private:
  static void* trackgen_thread(void* self);
  void ThreadLoop();
  void ClearMaxHold();  // under the mutex
  void ClearMaxHoldLocked();
  void SendFreqEchoes();  // start, stop, centre, span
  void AfterFrequencyChange();
  void Progress(int i, int n);
  float* TraceOf(int selector);

  std::mutex mutex_;
  float dtf_[trackgen::kDtfPoints] = {};
  std::atomic<int> debug_{0};
  std::atomic<int> points_{200};
  std::atomic<uint32_t> type_{0};
  std::atomic<uint32_t> scale_{0};
  std::atomic<float> refLevel_{0.0f};
  double centre_ = 100.0, start_ = 2.0, stop_ = 100.0, span_ = 10.0;
  std::atomic<uint32_t> restart_{0};
  std::atomic<uint32_t> refValid_{0};
  float live_[trackgen::kMaxPoints] = {};
  float reference_[trackgen::kMaxPoints] = {};
  float normalised_[trackgen::kMaxPoints] = {};
  float maxHold_[trackgen::kMaxPoints] = {};
  std::atomic<uint32_t> setRef_{0};
  std::atomic<int> peakHold_{0};
  std::atomic<uint32_t> mode_{0};
  std::atomic<double> velocity_{0.0};
  std::atomic<double> loss_{0.0};
  std::atomic<int32_t> distance_{0};
  std::atomic<uint32_t> unitX_{0};
  std::atomic<uint32_t> unitY_{0};
  std::atomic<uint32_t> config_{5};
  int nextProgress_ = 0;  // sweep thread only
  SweepControl sweep_{GATE_TRACKGEN_SWEEP};  // last: its thread stops first
};

extern std::atomic<TRACKGEN*> g_Trackgen;

template <class Read, class Pause>
void trackgen::SettlePoint(float* point, const std::atomic<uint32_t>& restart, Read read, Pause pause) {
  *point = read();
  for (int stored = 0;;) {
    pause();
    const float next = read();
    if (restart.load() != 0) return;
    if (*point > next - 0.1f && *point < next + 0.1f) return;
    if (stored >= 901) {
      ReportUnsettled(*point);
      return;
    }
    *point = next;
    ++stored;
  }
}
