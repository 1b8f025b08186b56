// ANALYZER: the spectrum analyzer worker.
//
// The FPGA's analyzer block mixes the 80 MHz IF to baseband with its NCO,
// decimates by R with a five-stage CIC and writes I and Q into a 4096-sample
// capture RAM. The worker reads the newest block out of that RAM, filters it
// (221-tap decimate-by-3 FIR), windows it, takes a 1024-point 64-bit FFT and
// condenses the central 768 bins into a trace in dB (measure_trace), or
// streams the filtered samples to the peer as raw frames (send_raw_data).
// It also owns the block's control word, the NCO programming, the run state,
// the reading thread and the peak search of the frequency finder.
//
// Locks: mutex_ (recursive) serialises the set-up, the frequency setters and
// the raw pass; chainLock_ guards the process-wide sample buffers for one
// pass at a time (the reading thread and the peak search share them); the
// stored trace and the two list texts have a lock of their own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/fft_int_long.h"
#include "rf/analyzer_access.h"

namespace analyzer {

// Bus addresses of the analyzer block.
constexpr uint32_t kControlRegister = 0x29300000u;
constexpr uint32_t kWriteIndexRegister = 0x29304000u;
constexpr uint32_t kNcoRegister = 0x29308000u;
constexpr uint32_t kSecondNcoRegister = 0x29308010u;
constexpr uint32_t kCaptureI = 0x29310000u;
constexpr uint32_t kCaptureQ = 0x29318000u;
constexpr uint32_t kCaptureLength = 4096;

// Control word bits.
constexpr uint32_t kRunBit = 1u << 31;
constexpr uint32_t kMixerBit = 1u << 30;
constexpr uint32_t kCaptureBit = 1u << 29;
constexpr uint32_t kNcoNegativeBit = 1u << 28;
constexpr uint32_t kAdcDisableBit = 1u << 18;
constexpr uint32_t kShiftMask = 0x3Fu << 12;
constexpr uint32_t kDecimationMask = 0x7FFu;

constexpr int kGateReading = 4;
constexpr int kFftPoints = 1024;
constexpr int kTaps = 221;
constexpr int kMaxFirInput = 3 * kFftPoints + kTaps;  // 3293
constexpr int kTraceArray = 2048;                      // floats the callers pass

// Debug-mask bits of the analyzer's prints.
constexpr uint32_t kLogTiming = 1;
constexpr uint32_t kLogErrors = 4;
constexpr uint32_t kLogSetup = 8;

// Messages of the analyzer.
constexpr uint32_t ANALYZER_RBWE = 0x10000011;
constexpr uint32_t ANALYZER_WIDE_SPAN = 0x1000001B;
constexpr uint32_t ANALYZER_PEAK = 0x1000001E;
constexpr uint32_t ANALYZER_RAW_DATA = 0x1000002A;

struct SpanRow {
  int span;
  int r;
  int n;
  int segments;
};
// The set-up of a span (clamped first); spans outside the table take R 2000.
SpanRow SpanSetup(int hz);

// A trace layout: bins per inner and per edge point, inner points, edge
// points (both sides together), and the trace points.
struct TraceLayout {
  uint16_t innerBins;
  uint16_t edgeBins;
  uint16_t innerPoints;
  uint16_t edgePoints;
  uint16_t points;
};
TraceLayout LayoutOf(int code);

}  // namespace analyzer

// The frequency finder reaches the analyzer through AnalyzerAccess (its
// running and hold flags, the peak search and the run state).
class ANALYZER : public fft_int_long, public AnalyzerAccess {
 public:
  ANALYZER();
  ~ANALYZER() override;

  // Signal chain.
  int measure_trace(float* trace);
  int send_raw_data();
  void set_span(int hz);
  // The wide-span rule's narrowing, for a narrow IF filter: a 2 or 5 MHz span
  // becomes 1 MHz. Nothing changes while a peak search owns the chain (it
  // selects the wide filter itself and puts span and filter back when done).
  // True when the span changed.
  bool NarrowSpanUnlessSearching();
  void set_window(int w);
  void set_power_spectral_density(int on);
  void set_gain();
  void set_RBWe();
  int condense_fft(const uint64_t* power, float* trace, float ref, float levelCorrection, float extPad);

  // Control and tuning.
  void InitHardware();
  void set_analyzer_state(int on) override;
  void set_mixer_state(int on);
  void set_gain(int shift);
  void disable_adc_input(int off);
  void set_center_frequency(double mhz);
  void set_rf_frequency(double mhz);
  void set_frequency_iffreq(double mhz);
  void set_dds_frequency();
  void set_raw_freq(float mhz);
  void set_in_frequency(float mhz);
  void set_trace_length(int code);
  int get_trace_length() const;
  void set_read_mode(int mode) { readMode_.store(mode); }
  void set_sleep(int us);
  void set_analyzer_debug_state(int v);
  void set_debug_mode(int v) { debugMode_.store(v != 0); }
  void report_peak(const float* trace);
  int find_peak_frequency(double* mhz, int spanHz) override;

  // Service settings (mirrors of the peer's display values and texts).
  void set_trace(const uint32_t* words, uint32_t count);
  void set_power_frequency(double mhz);
  void set_pwrbw_span(int hz);
  std::string get_trace_points();
  std::string get_trace_freq();

  // Fields read by the service and the commands.
  bool Running() const { return running.load() != 0; }
  bool Busy() const { return busy_.load(); }
  uint32_t ControlWord() const { return control_.load(); }
  int Span() const { return span_.load(); }
  int Points() const { return n_.load(); }
  int FirInput() const { return firInput_.load(); }
  int UsableBins() const { return usable_.load(); }
  int Segments() const { return segments_.load(); }
  int Window() const { return window_.load(); }
  float Gain() const { return gain_.load(); }
  float WindowGain() const { return windowGain_.load(); }
  float RbwFactor() const { return rbwFactor_.load(); }
  float RBWe() const { return rbwe_.load(); }
  bool Psd() const { return psd_.load(); }
  int TracePoints() const { return Layout().points; }
  analyzer::TraceLayout Layout() const { return analyzer::LayoutOf(layoutCode_.load()); }
  double CenterFreq() const { return center_.load(); }
  double RfFreq() const { return rf_.load(); }
  double IfFreq() const { return if_.load(); }
  double PowerFreq() const { return powerFreq_.load(); }
  int PwrbwSpan() const { return pwrbwSpan_.load(); }
  int SleepMicros() const { return pause_.load(); }
  int ReadMode() const { return readMode_.load(); }
  bool DebugState() const { return debugState_.load(); }
  bool DebugMode() const { return debugMode_.load(); }
  double LowerLimit() const { return 2.0; }
  double UpperLimit() const { return 1000.0; }
  size_t TraceLength();

  // Peer-mirrored display values, stored as they come.
  std::atomic<int> displayTos{0};
  std::atomic<int> vertScale{0};
  std::atomic<int> average{1};
  std::atomic<int> currentAverage{0};
  std::atomic<int> peakHold{0};
  std::atomic<int> obwState{0};
  std::atomic<float> obwPercent{90.0f};
  std::atomic<float> obwPower{0.0f};
  std::atomic<float> obwBandwidth{0.0f};
  std::atomic<int> obwMode{0};
  std::atomic<float> bandPower{0.0f};

  // The reading thread's body (public for the thread entry).
  void run_read_data();

 private:
  void WriteControl(uint32_t word);
  void Strobe();
  void SetControlField(uint32_t mask, uint32_t value);
  void ReadLevels(float* ref, float* levelCorrection, float* extPad);
  void FillInData();
  void FirFilter();
  void ApplyWindow();
  void EmptyTexts();
  void WriteNcoWord(uint32_t address, float mhz, const char* text);
  int R() const { return static_cast<int>(control_.load() & analyzer::kDecimationMask); }

  std::recursive_mutex mutex_;
  std::mutex chainLock_;
  std::atomic<bool> debugState_{false};
  std::atomic<bool> debugMode_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<const int64_t*> windowTable_{nullptr};
  std::atomic<float> gain_{0.0f};
  std::atomic<float> windowGain_{1.0f};
  const float termA_ = -10.89f;
  const float termB_ = -13.0103f;
  std::atomic<double> if_{13.0};
  std::atomic<double> center_{0.0};
  std::atomic<double> rf_{0.0};
  std::atomic<double> powerFreq_{0.0};
  std::atomic<int> layoutCode_{0};
  std::atomic<bool> psd_{false};
  const float ncoScale_ = 1677721.625f;
  std::atomic<int> pwrbwSpan_{0};
  std::atomic<float> rbwe_{0.0f};
  std::atomic<int> span_{0};
  std::atomic<float> rbwFactor_{0.0f};
  std::atomic<int> pause_{500000};
  std::atomic<int> window_{0};
  std::atomic<int> readMode_{0};
  std::atomic<int> n_{1024};
  std::atomic<int> firInput_{3072};
  std::atomic<int> usable_{768};
  std::atomic<int> segments_{1};
  std::atomic<bool> retunePending_{false};
  std::atomic<uint32_t> control_{0};
  uint32_t lastRawStamp_ = 0;

  // The stored trace from the peer and the list texts (under textLock_).
  std::mutex textLock_;
  std::vector<float> trace_;
  std::string traceText_;
  std::string freqText_;
  std::string fftPointsText_;

  pthread_t thread_{};
  bool threadStarted_ = false;
};

// The worker, for the life of the analyzer service.
extern std::atomic<ANALYZER*> g_Analyzer;
