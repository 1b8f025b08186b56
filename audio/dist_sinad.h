// DIST_SINAD: the SINAD and distortion meters of the three audio sources.
//
// Six meters: one SINAD meter and one distortion meter for each of the
// external audio input (source 0), the demodulator's audio (1) and the audio
// function generator (2). Each SINAD meter owns a processing thread that takes
// 1024-sample blocks of its source's capture (every 12th block), aligns the
// block to whole periods of the tone, applies a Hann window, runs the 64-bit
// fixed-point FFT and sums the bins around the tone (fundamental band) and of
// the audio band (total band). Both sums feed the averaging windows of the
// SINAD meter and of its partner, the distortion meter of the same source;
// the readings come from the averaged sums.
//
// What the six meters share lives in DistSinadGroup: the two range tables,
// the block each source's service announced (ids; only whether one is there
// matters), the processing-time words, and one lock that guards the records,
// the averaging windows and the range tables of all six.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/auto_range.h"
#include "dsp/fft_int_long.h"
#include "framework/spool_data.h"
#include "meters/meter_base.h"

class PARAMETRIC_THREAD;

constexpr int GATE_DIST_SINAD = 59;

namespace sinad_cmd {
constexpr uint32_t kSinadReading = 0x2000002;
constexpr uint32_t kSinadClear = 0x2000008;
constexpr uint32_t kSinadDisplay = 0x2000009;
constexpr uint32_t kSinadGetParams = 0x200000A;
constexpr uint32_t kSinadSource = 0x200000B;
constexpr uint32_t kSinadSourceEcho = 0x200000C;
constexpr uint32_t kSinadInput = 0x200000D;
constexpr uint32_t kLevelReport = 0x200000E;
constexpr uint32_t kDistReading = 0x2000012;
constexpr uint32_t kDistClear = 0x2000018;
constexpr uint32_t kDistDisplay = 0x2000019;
constexpr uint32_t kDistGetParams = 0x200001A;
constexpr uint32_t kDistSource = 0x200001B;
constexpr uint32_t kDistSourceEcho = 0x200001C;
constexpr uint32_t kDistInput = 0x200001D;
constexpr uint32_t kDemodCapture = 0x2000025;
constexpr uint32_t kExtInCapture = 0x2000026;
constexpr uint32_t kFgenCapture = 0x2000027;
constexpr uint32_t kSourcesReport = 0x2000030;
constexpr uint32_t kStoreFilter = 0x2000031;
constexpr uint32_t kFilterEcho = 0x2000032;
constexpr uint32_t kSetNotch = 0x2000033;
constexpr uint32_t kNotchEcho = 0x2000034;
constexpr uint32_t kSnrSwitch = 0x18409;
}  // namespace sinad_cmd

// Source numbers.
enum : uint32_t { SINAD_SRC_EXT_AUD_IN = 0, SINAD_SRC_DEMOD = 1, SINAD_SRC_FGEN = 2, SINAD_SOURCES = 3 };

// The six meters, in the order they are created.
enum DistSinadMeter : int {
  DIST_DEMOD = 0,
  DIST_EXT_AUD_IN = 1,
  DIST_FGEN = 2,
  SINAD_DEMOD = 3,
  SINAD_EXT_AUD_IN = 4,
  SINAD_FGEN = 5,
  DIST_SINAD_METERS = 6,
};

// The readings from a total band power a and a fundamental band power b.
float SinadReading(float a, float b);
float DistortionReading(float a, float b);

class DIST_SINAD;

struct DistSinadGroup {
  DistSinadGroup();
  DistSinadGroup(const DistSinadGroup&) = delete;
  DistSinadGroup& operator=(const DistSinadGroup&) = delete;

  // The meter of a kind (sinad true/false) and source; null for a bad source.
  DIST_SINAD* Meter(bool sinad, uint32_t source) const;

  std::mutex lock;         // records, windows and range tables of all six
  AUTO_RANGE distRanges;   // percent
  AUTO_RANGE sinadRanges;  // dB
  std::atomic<uint32_t> sourceBlocks[SINAD_SOURCES] = {};
  // Processing time, in FPGA time counter ticks, over all three threads.
  std::atomic<uint32_t> procStart{0}, procEnd{0}, procPreviousEnd{0}, procTotal{0};
  // Debug values the commands store; nothing measures with them.
  std::atomic<int32_t> debugShift{0}, debugMagLow{0}, debugMagHigh{0};
  DIST_SINAD* meters[DIST_SINAD_METERS] = {};
};

class DIST_SINAD : public MeterBase {
 public:
  static constexpr uint32_t kFftSize = 1024;
  static constexpr uint32_t kPoolBuffers = 15;
  static constexpr uint32_t kPoolHeaderWords = 1;
  static constexpr uint32_t kDecimation = 12;
  static constexpr float kLimitMax = 100.0f;
  static constexpr int32_t kMaxWindow = 99;

  // `which`: the meter's place in the table (its kind, source and texts).
  // `startThread`: the SINAD meters start their processing thread (false in
  // tests that hand blocks over themselves). The meter enters itself in the group.
  DIST_SINAD(DistSinadGroup& group, DistSinadMeter which, bool startThread = true);
  ~DIST_SINAD() override;

  bool IsSinad() const { return sinad_; }
  uint32_t SourceNumber() const { return source_; }
  DistSinadGroup& Group() { return group_; }
  DIST_SINAD* Partner() const;

  // --- block analysis ---
  // One block of `count` samples (the FFT size): the fundamental and total
  // band powers and the DC estimate.
  void ProcessBlock(const int32_t* samples, uint32_t count, int64_t* fundamental, int64_t* total, int32_t* dc);
  // Steps after the analysis for one block (ranging, windows, reports, the
  // partner); what the processing thread does with each buffer.
  void ProcessSamples(const int32_t* samples);
  // The level report of one block.
  void SendLevel(const int32_t* samples, uint32_t count);

  // --- readings ---
  float GetReading();
  float GetMaxReading();
  float GetMinReading();
  float LastReading() const { return lastReading_.load(); }
  void SendReading();

  // --- control ---
  int State() const { return state_.load(); }
  void SetState(int on);
  void Source(uint32_t source);
  void SetSource(uint32_t source);
  // `block`: the id of the TDM block the source's service announced (0 none).
  void RouteInput(uint32_t block, uint32_t source);
  // `capture`: the id of a FIFO capture handle (0 detaches).
  void BindInput(uint32_t capture);
  PARAMETRIC_THREAD* InputHandle() const { return inputHandle_; }
  // All six meters take the tone frequency (clamped to 1000..5000 Hz).
  void SetNotchFreq(float hz);
  void SetupFFT(int32_t hz, int32_t width);
  void SetFilter(int32_t filter);
  void StoreFilter(int32_t filter);  // the same without the message
  uint32_t Filter() const { return filter_.load(); }
  void SetLevelReport(int32_t flag) { levelReport_.store(flag); }
  int32_t LevelReport() const { return levelReport_.load(); }
  // The settings record from the peer (`words` record words).
  void ApplyDisplay(const uint8_t* record, uint32_t words);
  AUTO_RANGE& Ranges() { return sinad_ ? group_.sinadRanges : group_.distRanges; }

  float ToneFreq() const { return toneFreq_.load(); }
  uint32_t ToneBin() const { return toneBin_.load(); }
  uint32_t BandWidth() const { return bandWidth_.load(); }
  uint32_t HalfWidth() const { return halfWidth_.load(); }
  SPOOL_DATA& Pool() { return pool_; }

  static void* PostProcessTDM(void* meter);

 protected:
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {&Ranges()}; }
  float WaitResult() override;

 private:
  float ReadingOf(float a, float b) const { return sinad_ ? SinadReading(a, b) : DistortionReading(a, b); }
  // Ranging on the meter's own table with its current reading, then the two band powers.
  void TakeBlock(float total, float fundamental);
  void Loop();
  void Detach();

  DistSinadGroup& group_;
  const bool sinad_;
  const uint32_t source_;
  std::atomic<int> state_{0};
  std::atomic<uint32_t> filter_{0};
  std::atomic<float> toneFreq_{1000.0f};
  std::atomic<uint32_t> bandWidth_{9};
  std::atomic<uint32_t> halfWidth_{4};
  std::atomic<uint32_t> toneBin_{20};
  std::atomic<int32_t> levelReport_{0};
  std::atomic<float> lastReading_{0.0f};
  std::unique_ptr<Int64Complex[]> fftData_;  // 2048 entries; the transform uses the first 1024
  fft_int_long fft_;
  SPOOL_DATA pool_;
  PARAMETRIC_THREAD* inputHandle_ = nullptr;  // the command thread's
  pthread_t thread_{};
  bool threadStarted_ = false;
};

// The meters' group of the running service (null when none).
extern std::atomic<DistSinadGroup*> g_DistSinad;
