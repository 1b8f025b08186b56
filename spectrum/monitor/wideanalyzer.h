// WIDEANALYZER: the wide-band spectrum monitor.
//
// The sweep thread steps the receiver alone over one of fourteen spans,
// measures p points of the span's row (each held over m = 400 / p trace
// points), settles each reading as the tracking generator does, and after
// every sweep sends the 400-point trace (live or max-hold) to the peer as
// display coordinates: the x record while fewer than 20 have gone since the
// last reset of its counter, then the y record. A new span index has the
// down-converter reconfigured for the span (DEMOD_CONFIG216) before the
// sweep starts again.
//
// The mutex guards the frequencies, the point settings and the traces; the
// restart flag, peak hold, running, the geometry and the x-record counter are
// atomic words written without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dsp/fft_int.h"
#include "spectrum/trackgen/sweep_control.h"

namespace wideanalyzer {
constexpr uint32_t kState = 0x4002;
constexpr uint32_t kScale = 0x4006;
constexpr uint32_t kFreq = 0x400B;
constexpr uint32_t kStart = 0x400F;
constexpr uint32_t kStop = 0x4013;
constexpr uint32_t kSpan = 0x4017;
constexpr uint32_t kDisplay = 0x401B;
constexpr uint32_t kPoints = 0x401E;
constexpr uint32_t kPeakHold = 0x4020;
constexpr uint32_t kProgress = 0x4021;

constexpr int kTracePoints = 2048;
constexpr int kSweptPoints = 400;
constexpr int kMaxDisplay = 801;
constexpr uint32_t kSpans = 14;

struct SpanRow {
  double mhz;
  int points;
  int config;
};
extern const SpanRow kSpanTable[kSpans];
// Trace points per measured point of a row.
int PointsPerMeasure(uint32_t index);
}  // namespace wideanalyzer

class WIDEANALYZER : public fft_int {
 public:
  WIDEANALYZER();
  ~WIDEANALYZER();

  void InitHardware();

  void set_wideanalyzer_state(int on);
  void set_wideanalyzer_span(uint32_t index);
  void set_wideanalyzer_freq(double c);
  void set_wideanalyzer_start(double s);
  void set_wideanalyzer_stop(double e);
  void set_wideanalyzer_display_points(int n);
  void set_wideanalyzer_trace_length(int n);
  int get_wideanalyzer_level(float* out);
  void send_wideanalyzer_display(const float* trace);

  void SetScale(uint32_t scale, bool echo);
  // The echo carries `argument` itself.
  void SetPeakHold(int argument, bool echo);
  void SetGeometry(const float g[8]);
  void SetConfigIndex(uint32_t k) { config_.store(k); }
  void SetDebug(int on) { debug_.store(on != 0 ? 1 : 0); }
  void SetSleep(int32_t micros);
  void ResetPeak();
  void ReceivePortChanged() { restart_.store(1); }

  int Running() const { return sweep_.Running(); }
  uint32_t Scale() const { return scale_.load(); }
  int PeakHold() const { return peakHold_.load(); }
  uint32_t SpanIndex() const { return spanIndex_.load(); }
  uint32_t ConfigIndex() const { return config_.load(); }
  int32_t Sleep() const { return sleep_.load(); }
  int DisplayPoints();
  int TraceLength();
  int DisplayCount();
  double Centre();
  double Start();
  double Stop();
  void CopyLive(float* out, int count);

  // One sweep (the sweep thread's step; tests call it).
  void Sweep();

 private:
  static void* wideanalyzer_thread(void* self);
  void ThreadLoop();
  void ClearMaxHold();
  void MoveEdge(double v, bool isStart);
  double SpanMHz() const;
  double InCentreBounds(double c) const;

  std::atomic<int> debug_{0};
  std::mutex mutex_;
  int displayPoints_ = 800;
  int traceLength_ = 800;
  std::atomic<int32_t> sleep_{0};
  std::atomic<uint32_t> scale_{0};
  double centre_ = 100.0, centreHigh_ = 997.5, centreLow_ = 4.5;
  double start_ = 2.0, stop_ = 100.0;
  std::atomic<uint32_t> spanIndex_{0};
  std::atomic<uint32_t> restart_{0};
  float live_[wideanalyzer::kTracePoints] = {};
  float maxHold_[wideanalyzer::kTracePoints];
  std::atomic<int> peakHold_{0};
  std::atomic<uint32_t> config_{5};
  int32_t x_[wideanalyzer::kMaxDisplay] = {};
  int32_t y_[wideanalyzer::kMaxDisplay] = {};
  int displayCount_ = 800;
  std::atomic<float> g_[8] = {100.0f, 35.0f, 50.0f, 50.0f, 0.0f, 175.0f, 0.0f, 800.0f};
  std::atomic<int> xRecords_{0};
  uint32_t configured_ = 0;  // the span index the down-converter was last set for (sweep thread)
  SweepControl sweep_{65};  // last: its thread stops first
};

extern std::atomic<WIDEANALYZER*> g_WideAnalyzer;
