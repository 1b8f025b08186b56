// DIGITIZER: the oscilloscope capture, its trace, and the DVM input.
//
// The worker captures 32-bit samples from one of four sources (0 the DVM
// input, whose route and capture slot it owns; 1 demodulator, 2 external
// audio input, 3 function generator, whose capture ids their services send),
// reduces each capture to the trace points while keeping peaks, searches a
// trigger edge, centres the trace on it and sends it to the peer as floats.
// It also owns the DVM front end: divide-by-20, coupling, the overload watch
// and the offset normalisation. The audio level meter that shares this worker
// adds its reading task on the meter pool (MeterPool) later.
//
// Capture handles travel as source ids (hardware/source_ids.h): the entries
// hold the ids, the engine-state packet carries them as the peer's tokens, and
// an id is turned back into a capture slot only when a pool is attached or
// detached.
//
// Threads: the capture task (run gate 18), the normalisation task and the
// overload task. Settings are single 32-bit fields written by the command
// threads and read by the capture task between captures; the records A and B
// are guarded by one mutex.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_level.h"
#include "framework/zeroed_block.h"
#include "hardware/tdm_route.h"

class PARAMETRIC_THREAD;
class QUEUE;
class SPOOL_DATA;
class TDM_DVM_DEF;
class TDM_FIFO_READ_DEF;
namespace platform {
class SpiPort;
}

constexpr int GATE_DIGITIZER = 18;

namespace digitizer_cmd {
constexpr uint32_t kSourcesPresent = 0x8000004;
constexpr uint32_t kCouplingChoice = 0x8000005;
constexpr uint32_t kTrace = 0x800000A;
constexpr uint32_t kEngineState = 0x8000039;
constexpr uint32_t kScopeParam = 0x800003A;
constexpr uint32_t kZeroCrossings = 0x800003D;
constexpr uint32_t kTraceMaxReading = 0x800003E;
constexpr uint32_t kTraceMinReading = 0x800003F;
constexpr uint32_t kDivBy20Echo = 0x8000042;
constexpr uint32_t kOverloadGone = 0x8000050;
constexpr uint32_t kOverload = 0x8000051;
constexpr uint32_t kNormalizeDone = 0x8000053;
constexpr uint32_t kScopeStateReport = 0x8000056;
constexpr uint32_t kAudioSetSource = 0x437;  // the external audio input load, to the audio service
}  // namespace digitizer_cmd

enum DigitizerSource : int { SCOPE_DVM = 0, SCOPE_DEMOD = 1, SCOPE_EXT_AUDIO = 2, SCOPE_FGEN = 3, SCOPE_SOURCES = 4 };

struct ScopeTrigger {
  float level;
  int32_t mode;       // 0 normal, 1 auto, 2 single
  int32_t rise_fall;  // 1 rising, 0 falling
};

struct ScopeTraceSettings {
  int32_t hold_off_time;
  int32_t type;
  int32_t math;
};

// One source: 15 32-bit fields, in the order of the engine-state packet.
struct ScopeSource {
  uint32_t TDM_id;  // capture source id, 0 when absent
  int32_t state;
  int32_t vert_scale;
  int32_t sweep_rate;
  ScopeTrigger trigger;
  int32_t coupling;
  ScopeTraceSettings trace;
  float conversion;  // sample counts per trace unit
  float vert_offset;
  float horiz_offset;
  int32_t range_option;
};
constexpr int kScopeSourceWords = 15;
constexpr int kEngineStateWords = 1 + SCOPE_SOURCES * kScopeSourceWords;  // 61
static_assert(sizeof(ScopeSource) == kScopeSourceWords * 4, "engine-state layout");

class DIGITIZER {
 public:
  static constexpr uint32_t kRecordSamples = 153600;  // 150 blocks of 1024 words
  static constexpr uint32_t kTraceMax = 768;
  static constexpr uint32_t kBlockSamples = 1023;  // used of each 1024-word block
  static constexpr uint32_t kPoolBuffers = 15;
  static constexpr uint32_t kPoolWords = 1024;
  static constexpr uint32_t kDvmCaptureWords = 2048;
  static constexpr uint32_t kTextBytes = 10010;
  static constexpr int kAutoStart = 256;
  static constexpr int kValuePolls = 20;
  static constexpr uint64_t kValuePollMicros = 100000;
  static constexpr uint64_t kIdleMicros = 1000000;
  static constexpr uint64_t kOverloadSettleMicros = 20000;
  static constexpr uint64_t kOverloadRetryMicros = 10000;
  static constexpr float kNormalizeLimit = 0.1f;
  // Source-0 conversions by board and divide-by-20 state.
  static constexpr float kDvmConversion = -838860.0f;
  static constexpr float kDvmConversionDiv20 = -41943.0f;
  static constexpr float kDvmConversionOld = -167772.0f;
  static constexpr float kDvmConversionOldSet = -3355440.0f;

  struct SweepRow {
    int blocks;
    int samples;  // N
    int points;   // P
    int highRes;  // H
    int length;   // L, 0 unchanged
  };
  // The row of a sweep code (any code outside 0..12 takes the default row).
  static const SweepRow& SweepRowOf(int code);

  DIGITIZER();
  ~DIGITIZER();
  DIGITIZER(const DIGITIZER&) = delete;
  DIGITIZER& operator=(const DIGITIZER&) = delete;

  // --- capture and trace ---
  int SetState(int on);
  int SetSource(int index);
  int SetSourceHandle(int index, uint32_t id);
  int SetSweepRate(int code);
  int SetVertScale(int v);
  int SetVertOffset(float v);
  int SetHorizOffset(float v);
  int SetTriggerLevel(float v);
  int SetTriggerEdge(int v);
  int SetTriggerMode(int v);
  int SetTrigger(int mode, int edge, float level);
  int SetRangeOption(int v);
  // The external audio input's load (0..4) as the audio level meter and the
  // scope's source 2 convert it: the meter's load and source 2's range option
  // (reported when source 2 is shown). Another value reaches the meter only.
  int SetExtAudioLoad(int load);
  int SetHoldOff(int v);
  int SetTraceType(int v);
  int SetTraceLength(int v);
  int SetPixX(int v);
  int SetSkipCount(int v);
  int SetMeasureMode(int v);
  float SetDemodScale(float scale);
  int SetDemodTypeFlag(uint32_t type);
  float GetTraceValue(int index);
  const char* formatHighResTrace();
  int ReportSetting(int code);
  int ReportAll();
  int EngineDebug();
  // `words` holds kEngineStateWords words.
  int RestoreEngineState(const uint32_t* words);
  int ApplyCalValues(const float gains[5]);
  void DumpTrace();
  void DumpRecord();

  // --- DVM front end ---
  int SetDivBy20(int value);
  int SetCoupling(int code);
  int SetInputSelect(uint32_t code);
  int GetDivBy20();
  int GetInputSelect();
  int RequestNormalize();
  float GetDcOffset() const { return dcOffset_.load(); }
  int GetOverload() const { return overload_.load(); }

  // --- state, for the commands and the audio level meter ---
  int GetState() const { return captureOn_.load(); }
  int GetRunState() const { return runState_.load(); }
  int GetCurrentSource() const { return current_.load(); }
  ScopeSource GetSourceEntry(int index) const;
  int GetPoints() const { return points_.load(); }
  int GetSamples() const { return samples_.load(); }
  int GetHighResCount() const { return highRes_.load(); }
  int GetBlocksPerCapture() const { return blocks_.load(); }
  int GetTraceLength() const { return length_.load(); }
  int GetSkipCount() const { return skip_.load(); }
  int GetPixX() const { return pixX_.load(); }
  int GetDemodTypeFlag() const { return demodFlag_.load(); }
  float GetCalGain(int load) const;
  bool SoftwareDcRemoval() const { return softDc_.load(); }
  // The capture id of source 0 (the DVM route's capture slot).
  uint32_t DvmCaptureId() const;
  // The pool the audio level meter reads.
  SPOOL_DATA* MeterPool() { return meterPool_.get(); }
  SPOOL_DATA* ScopePool() { return scopePool_.get(); }

  // The audio level meter: its switch attaches the meter pool to the capture
  // of the DVM source in use (scope source 2 for 0, scope source 0 otherwise).
  int SetAlmState(int on);
  int GetAlmState() const { return almState_.load(); }
  // Meter off, the source and its name stored, the statistics restarted, meter on.
  int SetDvmSource(int source);
  AUDIO_LEVEL& Alm() { return *alm_; }
  TDM_DVM_DEF* DvmNode() { return dvm_; }
  TDM_ROUTE& Route() { return route_; }

  // --- the trace pipeline, exposed for tests and benchmarks ---
  // Peak-keeping reduction of record[0..n-1] to m points, in place.
  static void decimateY(int32_t* record, int n, int m);
  // decimateY when there is something to reduce: a record of fewer than twice
  // m samples (the short sweeps, and the text trace of every sweep up to
  // code 5) is used as it is.
  static void ReduceRecord(int32_t* record, int n, int m);
  // The first i in 1..count-1 whose step crosses `level` in the direction
  // `rising`, or -1.
  static int FindTrigger(const float* f, int count, float level, int rising);
  static int CountZeroCrossings(const int32_t* record, int n, float conversion);
  // Steps 4 to 12 of a capture on record A as it stands: measurement,
  // reduction, trigger, trace, single point, trace message. True when a trace
  // was sent.
  bool ProduceTrace();
  int32_t* RecordA() { return recordA_.data(); }
  int32_t* RecordB() { return recordB_.data(); }
  const float* Trace() const { return trace_.data(); }
  // The offset subtracted from source-0 traces, given the trace mean.
  float Source0Offset(float mean);
  // The factor applied to source-2 traces.
  float Source2Gain() const;
  // The offset kept by a normalisation that measured `measured` volts.
  static float NormalizedOffset(float measured);

  static void* CaptureEntry(void* self);
  static void* NormalizeEntry(void* self);
  static void* DVMOverloadEntry(void* self);

 private:
  void run();
  void DvmNormalize();
  void run_dvm_overload();
  bool CaptureBlocks();
  void AttachScope(uint32_t id);
  void DetachScope(uint32_t id);
  void QueuePool(uint32_t id, SPOOL_DATA* pool, bool add);
  uint32_t AlmCaptureId(int dvmSource) const;
  void SendParam(int code, uint32_t value);
  void SendEngineState();
  void SendSourcesPresent();
  void ApplySweepRow(int code);
  void CouplingChoice();
  void ConversionAdjust();
  void DivBy20Quiet(int value, int line);
  ScopeSource& Current() { return sources_[current_.load()]; }

  // Settings: single fields, written by the command threads.
  ScopeSource sources_[SCOPE_SOURCES] = {};
  std::atomic<int> current_{0};
  std::atomic<int> captureOn_{0};
  std::atomic<int> runState_{2};
  std::atomic<int> measureMode_{0};
  std::atomic<int> samples_{0};
  std::atomic<int> points_{256};
  std::atomic<int> blocks_{3};
  std::atomic<int> length_{256};
  std::atomic<int> skip_{20};
  std::atomic<int> highRes_{0};
  std::atomic<int> requested_{-1};
  std::atomic<float> dcOffset_{0.0f};
  std::atomic<bool> softDc_{false};
  std::atomic<int> demodFlag_{0};
  std::atomic<int> pixX_{128};
  std::atomic<int> overload_{0};
  std::atomic<int> almState_{0};
  float calGains_[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  // Buffers, allocated once.
  ZeroedArray<int32_t> recordA_;
  ZeroedArray<int32_t> recordB_;
  std::vector<float> trace_;
  std::vector<char> text_;
  std::unique_ptr<QUEUE> values_;
  std::unique_ptr<SPOOL_DATA> scopePool_;
  std::unique_ptr<SPOOL_DATA> meterPool_;
  std::unique_ptr<AUDIO_LEVEL> alm_;
  std::mutex recordMutex_;
  sem_t runStart_;
  sem_t normalize_;

  // The DVM route and its capture slot.
  TDM_ROUTE route_;
  TDM_DVM_DEF* dvm_ = nullptr;
  TDM_FIFO_READ_DEF* fifo_ = nullptr;
  PARAMETRIC_THREAD* dvmHandle_ = nullptr;

  // Capture task state.
  int blockCounter_ = 0;
  bool captureNext_ = false;

  // Threads.
  pthread_t captureTask_{};
  pthread_t normalizeTask_{};
  pthread_t overloadTask_{};
  bool captureStarted_ = false;
  bool normalizeStarted_ = false;
  bool overloadStarted_ = false;
  std::mutex irqMutex_;
  std::unique_ptr<platform::SpiPort> irqPort_;  // under irqMutex_
  std::atomic<bool> stopping_{false};
};

extern DIGITIZER* g_Digitizer;
