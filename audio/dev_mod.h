// DEV_MOD: the modulation meter.
//
// Measures the modulation of the received signal from the analog
// demodulator's audio: FM deviation in kHz or AM depth in percent. The
// processing thread takes blocks of 2048 demodulator samples from the FIFO
// capture the demodulator hands over (0x80D), finds each block's positive and
// negative peak about the block's mean, scales them by the demodulation
// type's full-scale factor and feeds two windows (positive and negative
// peaks). The readings are P, N and H (half peak-to-peak), as window means or
// (peak hold) extremes, linear or in dB against captured references.
//
// Four display records: (AM, linear), (AM, relative), (FM, linear),
// (FM, relative); the current one follows `type` and `relative`. Every block
// is reported under 0x803 to both processors (word 0 the selected value,
// 1 P, 2 N, 5 input present, 8 the last block's half peak-to-peak, which the
// RSSI meter reads); the record goes to the peer under 0x80A.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dsp/auto_range.h"
#include "framework/spool_data.h"
#include "meters/meter_base.h"

class PARAMETRIC_THREAD;

constexpr int GATE_DEV_MOD_PROC = 58;

namespace devmod {
constexpr uint32_t kSetType = 0x801;
constexpr uint32_t kTypeEcho = 0x802;
constexpr uint32_t kReading = 0x803;
constexpr uint32_t kDisplayUpdates = 0x807;
constexpr uint32_t kClear = 0x808;
constexpr uint32_t kReadingType = 0x809;
constexpr uint32_t kDisplay = 0x80A;
constexpr uint32_t kSendDisplay = 0x80B;
constexpr uint32_t kPeakHold = 0x80C;
constexpr uint32_t kBindInput = 0x80D;
constexpr uint32_t kRelative = 0x80E;
constexpr uint32_t kRelativeEcho = 0x80F;
constexpr uint32_t kCaptureReferences = 0x810;

constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kPoolBuffers = 15;
constexpr uint32_t kHeaderWords = 1;
constexpr uint32_t kDecimation = 12;
constexpr uint32_t kWaitPollMicros = 40000;
constexpr int32_t kWaitPollsPerReading = 18;
constexpr float kClampLimit = 100.0f;

// The peaks of one block about its mean, in full-scale units times `scale`.
struct BlockPeaks {
  float pos;
  float neg;
  int32_t counted;  // samples that went into the mean
};
// The block analysis: zero samples and samples outside +-(2^23 - 1) are
// skipped; the mean is the 64-bit sum over the count, truncated.
BlockPeaks AnalyseBlock(const int32_t* samples, uint32_t n, float scale);
}  // namespace devmod

class DEV_MOD : public MeterBase {
 public:
  // Records in their stored order.
  enum : int { kAmLinear = 0, kAmRelative = 1, kFmLinear = 2, kFmRelative = 3 };
  enum : int { kWindowPos = 0, kWindowNeg = 1 };

  // `startThread`: false only in tests that hand the meter blocks themselves.
  explicit DEV_MOD(bool startThread = true);
  ~DEV_MOD() override;

  void SetDemodScale(float scale) { demodScale_.store(scale); }
  float DemodScale() const { return demodScale_.load(); }
  void SetType(int32_t t);
  uint32_t Type() const { return type_.load(); }
  void SetReadingType(int32_t r);
  int32_t ReadingType() const { return readingType_.load(); }
  void SetPeakHold(int32_t v) { peakHold_.store(v != 0 ? 1 : 0); }
  int PeakHold() const { return peakHold_.load(); }
  void SetRelative(int32_t on);
  uint32_t Relative() const { return relative_.load(); }
  void CaptureReferences();
  // `captureId`: the source id of a capture, 0 to detach. -1 (nothing
  // changed) for an id that names no live capture.
  int BindInput(uint32_t captureId);
  uint32_t InputId() const { return inputId_.load(); }
  void SetDisplayUpdates(uint32_t on) { displayUpdates_.store(on); }
  uint32_t DisplayUpdates() const { return displayUpdates_.load(); }

  float GetPositivePeak();
  float GetNegativePeak();
  float GetHalfPeakToPeak();
  float LastHalfPeakToPeak() const { return lastHalfPp_.load(); }
  void References(float* pos, float* neg, float* pp) const;

  // The peer's settings record (0x80A); -1 for one shorter than nine words.
  int ApplyDisplay(const uint8_t* payload, uint32_t payloadWords) { return ApplySettings(payload, payloadWords); }
  void SendReading();

  // One filled buffer (header word, then the block's samples): the analysis,
  // then Feed.
  void ProcessBlock(const uint32_t* buffer);
  // The peaks of one block (in display units) into the windows, the report and the ranging.
  void Feed(float pos, float neg);

  // The range tables (linear AM, linear FM, relative AM, relative FM).
  AUTO_RANGE& AmLinearTable() { return tables_[0]; }
  AUTO_RANGE& FmLinearTable() { return tables_[1]; }
  AUTO_RANGE& RelativeTable(uint32_t type) { return tables_[type == 0 ? 2 : 3]; }
  SPOOL_DATA& Pool() { return pool_; }
  // A linear table (AM or FM) under the meter's lock, for the range commands.
  template <class F>
  auto WithLinearTable(bool fm, F&& f) {
    std::lock_guard<std::mutex> lock(Mutex());
    return f(fm ? FmLinearTable() : AmLinearTable());
  }

 protected:
  std::vector<AUTO_RANGE*> SettingsRangeTables() override { return {CurrentTable()}; }
  float WaitResult() override;
  // Without an input no block comes.
  bool TakingReadings() const override { return inputId_.load() != 0; }

 private:
  struct Values {
    float p, n, h;
  };
  static void* ThreadEntry(void* self);
  void ProcessingLoop();
  // P, N and H from the windows (lock held), linear or relative as `relative`.
  Values ValuesLocked(bool relative);
  void CaptureReferencesLocked();
  int CurrentRecordIndex() const;
  AUTO_RANGE* CurrentTable();
  void ApplyDisplayRange();
  void Range();
  void SelectCurrentRecord() { SelectRecord(CurrentRecordIndex()); }

  std::atomic<uint32_t> type_{1};
  std::atomic<int32_t> readingType_{2};
  std::atomic<float> demodScale_{1.0f};
  std::atomic<int> peakHold_{0};
  std::atomic<uint32_t> relative_{0};
  std::atomic<uint32_t> displayUpdates_{0};
  std::atomic<float> lastHalfPp_{0.0f};
  float refPos_ = 1.0f, refNeg_ = 1.0f, refPp_ = 1.0f;  // under the meter's lock
  // The limits of the current range of each display (under the meter's lock).
  float amUpper_ = 100.0f, amLower_ = 0.0f;
  float fmUpper_ = 100.0f, fmLower_ = 0.0f;
  float relUpper_ = 0.0f, relLower_ = -100.0f;
  int32_t lastReadingType_ = 0;
  bool rangedOnce_ = false;  // the first block always counts as a change

  AUTO_RANGE tables_[4];
  SPOOL_DATA pool_;
  std::atomic<uint32_t> inputId_{0};
  PARAMETRIC_THREAD* input_ = nullptr;  // under bindMutex_
  std::mutex bindMutex_;
  pthread_t thread_{};
  bool threadStarted_ = false;
};

// The meter; set while the service exists.
extern std::atomic<DEV_MOD*> g_DevMod;
