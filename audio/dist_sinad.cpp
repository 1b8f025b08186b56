/*
 * Measures distortion and SINAD on three audio sources from FFT blocks. Six meters share one
 * DistSinadGroup, which holds the lock, the range tables, the block id routed to each source and
 * the timing counters. A SINAD meter started with a thread takes filled buffers from its pool.
 * ProcessBlock sums the FFT magnitudes in the tone's band and in a wider total band, and the two
 * sums go into that meter's windows and, through Partner, into the distortion meter of the same
 * source. Control calls set the tone bin, band width, filter and routing.
 */
#include "audio/dist_sinad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "platform/sleeper.h"

std::atomic<DistSinadGroup*> g_DistSinad{nullptr};

namespace {

// One row per meter: display name, units, the display's top value, whether it is a SINAD meter,
// and its source.
struct MeterRow {
  const char* name;
  const char* units;
  float high;
  bool sinad;
  uint32_t source;
};

// Indexed by DistSinadMeter; distortion rows read 0..100 %, SINAD rows 0..60 dB.
const MeterRow kMeterRows[DIST_SINAD_METERS] = {
    {"Dist-Demod", "%", 100.0f, false, SINAD_SRC_DEMOD},
    {"Dist-AUDIN", "%", 100.0f, false, SINAD_SRC_EXT_AUD_IN},
    {"Dist-FGEN", "%", 100.0f, false, SINAD_SRC_FGEN},
    {"SINAD-Demod", "dB", 60.0f, true, SINAD_SRC_DEMOD},
    {"SINAD-AUDIN", "dB", 60.0f, true, SINAD_SRC_EXT_AUD_IN},
    {"SINAD-FGEN", "dB", 60.0f, true, SINAD_SRC_FGEN},
};

// SINAD and distortion meters differ only in their display and reading codes; both keep two
// windows.
MeterConfig ConfigFor(bool sinad) {
  MeterConfig c{};
  c.name = "DIST_SINAD";
  c.displayCode = sinad ? sinad_cmd::kSinadDisplay : sinad_cmd::kDistDisplay;
  c.readingCode = sinad ? sinad_cmd::kSinadReading : sinad_cmd::kDistReading;
  c.windowCount = 2;  // 0: total band, 1: fundamental band
  c.averageMin = 1;
  c.averageMax = DIST_SINAD::kMaxWindow;
  c.alarmAnyNonZero = true;
  c.limitMin = 0.0f;
  c.limitMax = DIST_SINAD::kLimitMax;
  c.waitPollMicros = 20000;
  c.waitPollsPerReading = 18;
  return c;
}

constexpr int kTotalWindow = 0;
constexpr int kFundWindow = 1;
// Each sign's sum of squares is divided by 256, the most samples taken per sign, before the square
// roots; the estimate is made once both signs have at least 255.
constexpr double kDcScale = 0.00390625;  // 1/256
constexpr int kDcSamples = 256;
constexpr int kDcEnough = 255;
constexpr uint32_t kNoFilterStart = 4;

}  // namespace

// For a = 1000 and b = 990: (1000 - 990) / 1000 = 0.01, its root is 0.1, and the reading is 20 dB.
// The root is floored at 0.001, which caps the reading at 60 dB. Both sums under 10 read 0, and
// otherwise a non-positive a reads 60.
float SinadReading(float a, float b) {
  if (a < 10.0f && b < 10.0f) return 0.0f;
  if (a <= 0.0f) return 60.0f;
  float r = sqrtf((a - b) / a);
  if (static_cast<double>(r) < 0.001) r = 0.001f;
  return static_cast<float>(-20.0 * std::log10(static_cast<double>(r)));
}

// The same ratio as a percentage: a = 1000 and b = 990 give 100 * 0.1 = 10 %; a non-positive a
// reads 100 %.
float DistortionReading(float a, float b) { return a > 0.0f ? 100.0f * sqrtf((a - b) / a) : 100.0f; }

DistSinadGroup::DistSinadGroup() {
  // Built once, before any meter takes a block or a range command.
  distRanges.AddRange(0, 10, 0, 10);
  distRanges.AddRange(0, 20, 9, 20);
  distRanges.AddRange(0, 50, 18, 50);
  distRanges.AddRange(0, 100, 45, 100);
  sinadRanges.AddRange(0, 20, 0, 20);
  sinadRanges.AddRange(0, 40, 18, 40);
  sinadRanges.AddRange(0, 60, 36, 60);
}

DIST_SINAD* DistSinadGroup::Meter(bool sinad, uint32_t source) const {
  for (DIST_SINAD* m : meters)
    if (m != nullptr && m->IsSinad() == sinad && m->SourceNumber() == source) return m;
  return nullptr;
}

DIST_SINAD::DIST_SINAD(DistSinadGroup& group, DistSinadMeter which, bool startThread)
    : MeterBase(ConfigFor(kMeterRows[which].sinad), &group.lock),
      group_(group),
      sinad_(kMeterRows[which].sinad),
      source_(kMeterRows[which].source),
      fftData_(new Int64Complex[2 * kFftSize]()),
      fft_(static_cast<int>(kFftSize), false),
      pool_(kPoolBuffers, kFftSize, kPoolHeaderWords) {
  const MeterRow& row = kMeterRows[which];
  SetRecord(0, MakeMeterDisplay({row.name, row.units, "%3.1f", 0.0f, row.high, 0.0f, row.high, 0}));
  bool first = true;
  // The first meter built in a group clears the per-source block ids; later meters leave them as
  // they are.
  for (DIST_SINAD* m : group_.meters) first = first && m == nullptr;
  if (first)
    for (auto& b : group_.sourceBlocks) b.store(0);
  group_.meters[which] = this;
  if (fft_.N != static_cast<int>(kFftSize)) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DIST_SINAD", 72);
  // Only SINAD meters run a thread; a distortion meter gets its sums through its SINAD partner in
  // ProcessSamples.
  if (sinad_ && startThread) {
    if (StartThread(&thread_, &DIST_SINAD::PostProcessTDM, this, kPriorityService) == 0) {
      threadStarted_ = true;
    } else {
      LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DIST_SINAD", 123);
    }
  }
  TRACE_PRINT("DIST_SINAD::DIST_SINAD %f %d %d %d\n", static_cast<double>(toneFreq_.load()),
              static_cast<int>(bandWidth_.load()), static_cast<int>(halfWidth_.load()),
              static_cast<int>(toneBin_.load()));
}

DIST_SINAD::~DIST_SINAD() {
  if (threadStarted_) StopThread(&thread_);
  // The capture task must not fill the pool once it is gone.
  Detach();
  for (DIST_SINAD*& m : group_.meters)
    if (m == this) m = nullptr;
}

// A distortion meter has no partner, so a block is passed on at most one step.
DIST_SINAD* DIST_SINAD::Partner() const { return sinad_ ? group_.Meter(false, source_) : nullptr; }

// --- block analysis ---------------------------------------------------------------

void DIST_SINAD::ProcessBlock(const int32_t* x, uint32_t count, int64_t* fundamental, int64_t* total,
                              int32_t* dcOut) {
  Int64Complex* data = fftData_.get();
  std::memset(data, 0, sizeof(Int64Complex) * 2 * kFftSize);
  // At most kFftSize samples are used; the buffer is cleared first, so unused bins and all
  // imaginary parts start at zero.
  if (count > kFftSize) count = kFftSize;

  // DC: the difference of the RMS of the first positive and negative samples.
  double positive = 0.0, negative = 0.0;
  int positives = 0, negatives = 0;
  int32_t dc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const double v = static_cast<double>(x[i]);
    if (x[i] >= 0) {
      if (positives < kDcSamples) {
        positive += v * v;
        ++positives;
      }
    } else if (negatives < kDcSamples) {
      negative += v * v;
      ++negatives;
    }
    // With fewer than 255 samples of either sign, dc stays 0. Example: exactly 255 positives of
    // 100 and 255 negatives of -60 give sqrt(255*10000/256) - sqrt(255*3600/256), about 99.8 -
    // 59.9 = 39.9, which truncates to 39.
    if (positives >= kDcEnough && negatives >= kDcEnough) {
      dc = static_cast<int32_t>(std::trunc(std::sqrt(positive * kDcScale) - std::sqrt(negative * kDcScale)));
      break;
    }
  }

  // Whole periods: from the first crossing on, to the last crossing in its direction.
  const int64_t* w = g_WindowHanning;
  int direction = 0;  // 1 rising, 2 falling
  uint32_t last = 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    const int64_t a = static_cast<int64_t>(x[i]) - dc;
    const int64_t b = static_cast<int64_t>(x[i + 1]) - dc;
    // Samples before the first zero crossing are skipped. From that crossing on, each DC-removed
    // sample is windowed into data[k], and last keeps the index of the latest crossing in the same
    // direction.
    const int crossing = (a < 0 && b >= 0) ? 1 : (a >= 0 && b < 0) ? 2 : 0;
    if (direction == 0) {
      direction = crossing;
    } else if (crossing == direction) {
      last = i;
    }
    if (direction != 0) {
      // A rounded shift: w*a >> 21, plus 1, then >> 1 is w*a / 2^22 rounded half up; w*a = 6 *
      // 2^20 gives 3, then 4 >> 1 = 2, where the exact value is 1.5.
      data[k].re = (((w[k] * a) >> 21) + 1) >> 1;
      ++k;
    }
  }
  for (uint32_t j = last + 1; j < count; ++j) data[j].re = 0;

  fft_.DoFFT(data, g_Twiddle1024);
  const uint64_t* mag = fft_.magnitude_buff.get();
  const int64_t half = kFftSize / 2;

  const int64_t bin = toneBin_.load();
  const int64_t hw = halfWidth_.load();
  // The fundamental band is bin plus or minus the half width; bin 41 with half width 2 sums bins
  // 39..43, and a band near 0 starts at 0.
  const int64_t lo = std::max<int64_t>(bin - hw, 0);
  // Bins past the half spectrum hold nothing of this block.
  const int64_t hi = std::min<int64_t>(bin + hw, half - 1);
  int64_t fund = 0;
  for (int64_t j = lo; j <= hi; ++j) fund += static_cast<int64_t>(mag[j]);

  int64_t start = kNoFilterStart, end = half;
  // Filters apply only to the external audio input: 1 ends the total band before bin 308, and 2
  // keeps bins 7..61. Other sources always use bins 4 up to half - 1.
  if (source_ == SINAD_SRC_EXT_AUD_IN) {
    switch (filter_.load()) {
      case 0:
        break;
      case 1:
        end = 308;
        break;
      case 2:
        start = 7;
        end = 62;
        break;
      default:
        TRACE_PRINT("INVALID SINAD/DISTORTION FILTER.");
        break;
    }
  }
  // The total band always holds the fundamental band, at both ends, so that
  // total >= fundamental.
  start = std::min(start, lo);
  end = std::max(end, hi + 1);
  int64_t tot = 0;
  for (int64_t j = start; j < end; ++j) tot += static_cast<int64_t>(mag[j]);

  if (fundamental != nullptr) *fundamental = fund;
  if (total != nullptr) *total = tot;
  if (dcOut != nullptr) *dcOut = dc;
}

void DIST_SINAD::SendLevel(const int32_t* x, uint32_t count) {
  // Sums the absolute deviation from the integer mean without dividing by count; {1, 3}, for
  // example, has mean 2 and level 2.
  if (count == 0) return;
  int64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += x[i];
  const int64_t mean = sum / static_cast<int64_t>(count);
  int64_t level = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t d = x[i] - mean;
    level += d < 0 ? -d : d;
  }
  // Only a switched-on SINAD meter on the external audio or demodulator source reports the level.
  if (sinad_ && (source_ == SINAD_SRC_EXT_AUD_IN || source_ == SINAD_SRC_DEMOD) && state_.load() != 0)
    DISPATCHERTOOL(1).SendMsg_1dbl(sinad_cmd::kLevelReport, static_cast<double>(level));
}

void DIST_SINAD::TakeBlock(float total, float fundamental) {
  // Auto-ranging uses the reading from before this block is added.
  if (state_.load() != 0) AutoRange(0, &Ranges(), GetReading());
  {
    std::lock_guard<std::mutex> hold(Mutex());
    WindowLocked(kTotalWindow).Add(total);
    WindowLocked(kFundWindow).Add(fundamental);
  }
  // Called after the lock is released, because SendReading takes the same mutex again through
  // GetReading.
  SendReading();
}

void DIST_SINAD::ProcessSamples(const int32_t* samples) {
  int64_t fundamental = 0, total = 0;
  int32_t dc = 0;
  // Tracks the FPGA-time cost of processing: procTotal grows by end - start for each block, and
  // restarts at 0 when the counter has gone backwards or has not moved.
  group_.procPreviousEnd.store(group_.procEnd.load());
  const uint32_t start = GetFpgaTime();
  group_.procStart.store(start);
  ProcessBlock(samples, kFftSize, &fundamental, &total, &dc);
  if (levelReport_.load() == 1) SendLevel(samples, kFftSize);
  const uint32_t end = GetFpgaTime();
  group_.procEnd.store(end);
  if (end < group_.procPreviousEnd.load()) group_.procTotal.store(0);  // the counter wrapped
  if (end > start) {
    group_.procTotal.fetch_add(end - start);
  } else {
    group_.procTotal.store(0);
  }

  const float t = static_cast<float>(total), f = static_cast<float>(fundamental);
  // Both meters of the source get the same two sums.
  TakeBlock(t, f);
  if (DIST_SINAD* partner = Partner()) partner->TakeBlock(t, f);
}

void* DIST_SINAD::PostProcessTDM(void* meter) {
  static_cast<DIST_SINAD*>(meter)->Loop();
  return nullptr;
}

void DIST_SINAD::Loop() {
  for (;;) {
    WaitWhileStopped(GATE_DIST_SINAD);
    uint32_t* buffer = nullptr;
    // A failed take is logged and retried after one second.
    if (pool_.GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
      ERR_PRINT("DIST_SINAD::PostProcessTDM err");
      platform::SleepMicros(1000000);
      continue;
    }
    CancelOffScope whole;
    ProcessSamples(reinterpret_cast<const int32_t*>(buffer + kPoolHeaderWords));
    pool_.FreeBuffer(buffer);
  }
}

// --- readings -----------------------------------------------------------------------

float DIST_SINAD::GetReading() {
  std::lock_guard<std::mutex> hold(Mutex());
  return ReadingOf(WindowLocked(kTotalWindow).Mean(), WindowLocked(kFundWindow).Mean());
}

float DIST_SINAD::GetMaxReading() {
  std::lock_guard<std::mutex> hold(Mutex());
  // Built from each window's maximum separately, so the two extremes may come from different
  // blocks; the minimum reading below works the same way.
  return ReadingOf(WindowLocked(kTotalWindow).max, WindowLocked(kFundWindow).max);
}

float DIST_SINAD::GetMinReading() {
  std::lock_guard<std::mutex> hold(Mutex());
  return ReadingOf(WindowLocked(kTotalWindow).min, WindowLocked(kFundWindow).min);
}

float DIST_SINAD::WaitResult() {
  return ReadingOf(WindowLocked(kTotalWindow).Mean(), WindowLocked(kFundWindow).Mean());
}

void DIST_SINAD::SendReading() {
  if (state_.load() == 0) return;
  const float reading = GetReading();
  lastReading_.store(reading);
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, reading);
  // The indicator is 1 while a block id is routed to the meter's source.
  r.SetInt(METER_READING::INDICATOR, group_.sourceBlocks[source_].load() != 0 ? 1 : 0);
  MeterBase::SendReading(r);
}

// --- control ------------------------------------------------------------------------

void DIST_SINAD::SetState(int on) {
  if (on != 0) {
    state_.store(1);
    SendDisplay();
  } else {
    state_.store(0);
  }
}

void DIST_SINAD::Source(uint32_t source) {
  // The argument is only range-checked. The meter switches itself on and every other meter of its
  // kind off, so after the call at most one meter of that kind is on.
  if (source >= SINAD_SOURCES) {
    ERR_PRINT("DIST_SINAD::Source err %d\n", static_cast<int>(source));
    return;
  }
  // The source is the meter's own: each meter belongs to one source.
  state_.store(1);
  for (uint32_t s = 0; s < SINAD_SOURCES; ++s) {
    DIST_SINAD* other = group_.Meter(sinad_, s);
    if (other != nullptr && other != this) other->state_.store(0);
  }
  SendDisplay();
}

void DIST_SINAD::SetSource(uint32_t source) {
  Source(source);
  // Echoes the meter's own source, whatever source was asked for.
  DISPATCHERTOOL(1).SendMsg_1int(sinad_ ? sinad_cmd::kSinadSourceEcho : sinad_cmd::kDistSourceEcho,
                                 static_cast<int32_t>(source_));
}

void DIST_SINAD::RouteInput(uint32_t block, uint32_t source) {
  // The word names a block by id; one that names nothing changes nothing.
  TDM_RESOURCES_DEF* node = nullptr;
  if (TdmSourceFromWord(block, "DIST_SINAD::RouteInput", &node) != 0) return;
  // The meter is switched off first, and back on only if it was on and the source is valid; an
  // invalid source returns with the meter off.
  const bool wasOn = state_.exchange(0) != 0;
  if (source >= SINAD_SOURCES) {
    TRACE_PRINT("DIST_SINAD::RouteInput source err %p %d\n", static_cast<void*>(node), static_cast<int>(source));
    return;
  }
  group_.sourceBlocks[source].store(block);
  if (wasOn) {
    Source(source_);
    state_.store(1);
    SendDisplay();
  }
  // Block 0 on the meter's own source sends a reading, so the indicator drops to 0.
  if (source == source_ && block == 0) SendReading();
  // Reports how many sources have a block and the first two of them; blocks on sources 0 and 2,
  // for example, give count 2 and list 0 and 2.
  uint32_t count = 0, listed[2] = {0, 0};
  for (uint32_t s = 0; s < SINAD_SOURCES; ++s) {
    if (group_.sourceBlocks[s].load() == 0) continue;
    if (count < 2) listed[count] = s;
    ++count;
  }
  DISPATCHERTOOL(1).SendMsg_4uint(sinad_cmd::kSourcesReport, count, listed[0], listed[1], 0);
}

void DIST_SINAD::Detach() {
  if (inputHandle_ != nullptr && g_ParametricMaster != nullptr) g_ParametricMaster->SetupDelQueue(inputHandle_, &pool_);
  inputHandle_ = nullptr;
}

void DIST_SINAD::BindInput(uint32_t capture) {
  PARAMETRIC_THREAD* handle = nullptr;
  if (CaptureFromWord(capture, "DIST_SINAD::BindInput", &handle) != 0) return;
  // A word that resolves to no capture detaches the pool.
  if (handle == nullptr) {
    Detach();
    return;
  }
  // A pool sits in one capture's chain only: leave the one it was in.
  if (handle != inputHandle_) Detach();
  if (pool_.decimation != kDecimation) pool_.decimation = kDecimation;
  // The pool is reconfigured before it is added, so the capture fills buffers of kFftSize samples
  // that follow kPoolHeaderWords of header.
  pool_.ConfigQueue(kPoolBuffers, kFftSize, kPoolHeaderWords);
  if (g_ParametricMaster != nullptr) g_ParametricMaster->SetupAddQueue(handle, &pool_);
  inputHandle_ = handle;
}

void DIST_SINAD::SetNotchFreq(float f) {
  float fraction;
  // Clamped to 1000..5000 Hz; within range the bin fraction is f / 50000, so 2000 Hz gives 0.04 of
  // kFftSize. A NaN fails both tests and becomes 5000.
  if (f < 1000.0f) {
    f = 1000.0f;
    fraction = 0.02f;
  } else if (f <= 5000.0f) {
    fraction = f / 50000.0f;
  } else {
    f = 5000.0f;  // above 5000 Hz, and a value that is not a number
    fraction = 0.1f;
  }
  const uint32_t bin = static_cast<uint32_t>(fraction * static_cast<float>(kFftSize));
  // The tone is set on every meter of the group, unlike SetupFFT, which sets only this meter.
  for (DIST_SINAD* m : group_.meters) {
    if (m == nullptr) continue;
    m->toneFreq_.store(f);
    m->toneBin_.store(bin);
  }
  DISPATCHERTOOL(1).SendMsg_1float(sinad_cmd::kNotchEcho, f);
}

void DIST_SINAD::SetupFFT(int32_t hz, int32_t width) {
  // hz is clamped to 0..24000 and width to 1..49. The half width is width / 2, so widths 4 and 5
  // both sum bins bin-2..bin+2.
  const float f = static_cast<float>(std::clamp(hz, 0, 24000));
  const uint32_t wd = static_cast<uint32_t>(std::clamp(width, 1, 49));
  toneFreq_.store(f);
  bandWidth_.store(wd);
  toneBin_.store(static_cast<uint32_t>(f / 50000.0f * static_cast<float>(kFftSize)));
  halfWidth_.store(wd / 2);
  TRACE_PRINT("DIST_SINAD::SetupFFT %f %d %d %d\n", static_cast<double>(f), static_cast<int>(wd),
              static_cast<int>(wd / 2), static_cast<int>(toneBin_.load()));
}

// Out-of-range filter codes become 0; since SetFilter echoes the stored value, a request for 7 is
// echoed as 0.
void DIST_SINAD::StoreFilter(int32_t filter) { filter_.store(filter >= 0 && filter <= 2 ? filter : 0); }

void DIST_SINAD::SetFilter(int32_t filter) {
  StoreFilter(filter);
  DISPATCHERTOOL(1).SendMsg_1int(sinad_cmd::kFilterEcho, static_cast<int32_t>(filter_.load()));
}

void DIST_SINAD::ApplyDisplay(const uint8_t* record, uint32_t words) { ApplySettings(record, words); }
