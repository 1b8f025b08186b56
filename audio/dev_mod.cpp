/*
 * Measures modulation from blocks of demodulator samples. The constructor builds four display
 * records and four range tables, and can start a processing thread. That thread takes filled
 * buffers from pool_, reduces each one with AnalyseBlock to a positive and a negative peak about
 * the block's mean, and passes them to Feed. Feed fills the two windows under the meter's lock,
 * then sends a reading and re-ranges. ValuesLocked is the one source of P, N and H for the
 * getters, the reports, the references and the ranging; callers must hold the meter's lock.
 * BindInput keeps pool_ in at most one capture's chain, under bindMutex_.
 */
#include "audio/dev_mod.h"

#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "platform/sleeper.h"

// Set by the service right after it creates the meter and swapped to null before the meter is
// deleted; every reader loads it and skips its work on null.
std::atomic<DEV_MOD*> g_DevMod{nullptr};

namespace devmod {

namespace {
// One unit in the last place above 2^-23: 2^23 counts are one full scale.
float FullScaleFactor() {
  const uint32_t bits = 0x34000001u;
  float k;
  std::memcpy(&k, &bits, sizeof k);
  return k;
}
// Computed once at static initialisation; every block's peaks are multiplied by it and by the
// demodulation scale.
const float kK = FullScaleFactor();
constexpr int32_t kPeakLimit = 8388607;  // 2^23 - 1
}  // namespace

BlockPeaks AnalyseBlock(const int32_t* samples, uint32_t n, float scale) {
  // The starting max and min lie outside the 24-bit range, so the first counted sample replaces
  // them.
  int32_t max = -10000000;
  int32_t min = 10000000;
  int64_t sum = 0;
  int32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t x = samples[i];
    // A zero sample counts toward neither the peaks nor the mean.
    if (x == 0) continue;
    // The max accepts values up to kPeakLimit and the min accepts values down to -kPeakLimit, the
    // same bounds the mean uses.
    if (x > max && x <= kPeakLimit) max = x;
    if (x < min && x > -kPeakLimit - 1) min = x;
    if (x >= -kPeakLimit && x <= kPeakLimit) {
      sum += x;
      ++count;
    }
  }
  // The mean is truncated toward zero and is 0 when nothing was counted. Example: {0, 100, -50,
  // 30} skips the 0, gives max 100, min -50, sum 80, count 3, mean 26, so pos is 74*kK*scale and
  // neg is -76*kK*scale.
  const int64_t mean = count != 0 ? sum / count : 0;
  const float neg = static_cast<float>(min - mean) * kK * scale;
  const float pos = static_cast<float>(max - mean) * kK * scale;
  return {pos, neg, count};
}

}  // namespace devmod

namespace {

// Meter settings: four records, two windows, averages 1 to 99 applied to all records, and limits
// of plus or minus kClampLimit. Readings go to both processors; the display record goes to the
// peer only.
MeterConfig DevModConfig() {
  MeterConfig c{};
  c.name = "DEV_MOD";
  c.displayCode = devmod::kDisplay;
  c.readingCode = devmod::kReading;
  c.displayDestination = DEST_PEER;
  c.readingDestination = DEST_BOTH;
  c.recordCount = 4;
  c.windowCount = 2;
  c.averageMin = 1;
  c.averageMax = 99;
  c.averageInAllRecords = true;
  c.limitMin = -devmod::kClampLimit;
  c.limitMax = devmod::kClampLimit;
  c.waitPollMicros = devmod::kWaitPollMicros;
  c.waitPollsPerReading = devmod::kWaitPollsPerReading;
  return c;
}

// 20 log10 |value / reference|: the quotient in single precision, the
// logarithm in double.
float Decibels(float value, float reference) {
  // A zero value gives negative infinity, because log10(0) is negative infinity; a negative
  // quotient is taken by its magnitude.
  const float q = value / reference;
  return static_cast<float>(20.0 * std::log10(std::fabs(static_cast<double>(q))));
}

}  // namespace

DEV_MOD::DEV_MOD(bool startThread)
    : MeterBase(DevModConfig()), pool_(devmod::kPoolBuffers, devmod::kBlockSize, devmod::kHeaderWords) {
  // The records are set in enum order, so CurrentRecordIndex can add 1 to a linear index to get
  // the relative one.
  SetRecord(kAmLinear, MakeMeterDisplay({"Mod-AMMod", "%", "%3.1f", 0.0f, 100.0f, 0.0f, 100.0f, -1}));
  SetRecord(kAmRelative, MakeMeterDisplay({"Mod-AMMod", "%", "%3.1f", -100.0f, 100.0f, -100.0f, 100.0f, -1}));
  SetRecord(kFmLinear, MakeMeterDisplay({"Mod-FMDev", "kHz", "%3.3f", 10.0f, 80.0f, 0.0f, 100.0f, -1}));
  SetRecord(kFmRelative, MakeMeterDisplay({"Mod-FMDev", "kHz", "%3.3f", -100.0f, 100.0f, -100.0f, 100.0f, -1}));
  // With the defaults (type_ 1, relative_ 0) this selects record 2, kFmLinear.
  SelectCurrentRecord();
  // Set before any BindInput, which writes decimation again only when it differs.
  pool_.decimation = devmod::kDecimation;

  // The range tables exist before the first block and the first range command.
  const float linear[7][4] = {{0, 1, 0, 1},     {0, 2, 0.9f, 2},  {0, 5, 1.8f, 5},    {0, 10, 4.5f, 10},
                              {0, 20, 9, 20},   {0, 50, 18, 50},  {0, 100, 45, 100}};
  const float relative[14][4] = {{-100, 0, -100, -45}, {-50, 0, -50, -18}, {-20, 0, -20, -9},  {-10, 0, -10, -4.5f},
                                 {-5, 0, -5, -1.8f},   {-2, 0, -2, -0.9f}, {-1, 0, -1, 0.1f},  {0, 1, -0.1f, 1},
                                 {0, 2, 0.9f, 2},      {0, 5, 1.8f, 5},    {0, 10, 4.5f, 10},  {0, 20, 9, 20},
                                 {0, 50, 18, 50},      {0, 100, 45, 100}};
  // Tables 0 and 1 (AM and FM linear) get the same seven rows; each row's four values go to
  // AddRange in order.
  for (int t = 0; t < 2; ++t)
    for (const auto& r : linear) tables_[t].AddRange(r[0], r[1], r[2], r[3]);
  // Tables 2 and 3, the relative tables for AM and FM, get the fourteen rows that run from
  // negative to positive.
  for (int t = 2; t < 4; ++t)
    for (const auto& r : relative) tables_[t].AddRange(r[0], r[1], r[2], r[3]);

  // Only logs; construction continues even when the master is absent.
  if (g_ParametricMaster == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DEV_MOD", 66);
  if (startThread) {
    // StartThread returns 0 on success; threadStarted_ lets the destructor stop only a thread that
    // is running.
    if (StartThread(&thread_, ThreadEntry, this, kPriorityService) == 0) {
      threadStarted_ = true;
    } else {
      LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DEV_MOD", 145);
    }
  }
}

DEV_MOD::~DEV_MOD() {
  // The capture must not offer blocks to a pool that goes.
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    // The pool is taken out of the capture's chain before the thread stops and before pool_ is
    // destroyed.
    if (input_ != nullptr && g_ParametricMaster != nullptr) g_ParametricMaster->SetupDelQueue(input_, &pool_);
    input_ = nullptr;
  }
  if (threadStarted_) StopThread(&thread_);
}

void* DEV_MOD::ThreadEntry(void* self) {
  static_cast<DEV_MOD*>(self)->ProcessingLoop();
  return nullptr;
}

void DEV_MOD::ProcessingLoop() {
  // Runs for as long as the gate lets it. A failed take logs, sleeps one second and tries again.
  while (WaitWhileStopped(GATE_DEV_MOD_PROC)) {
    uint32_t* buffer = nullptr;
    if (pool_.GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
      ERR_PRINT("DEV_MOD::PostProcessTDM err\n");
      platform::SleepMicros(1000000);
      continue;
    }
    // A stop waits for the block's end (its sends and the meter's lock).
    CancelOffScope whole;
    // The samples start after the header word, and the scale is read once per block.
    devmod::BlockPeaks b = devmod::AnalyseBlock(reinterpret_cast<const int32_t*>(buffer + devmod::kHeaderWords),
                                                devmod::kBlockSize, demodScale_.load());
    // The buffer goes back to the pool before Feed, because only the peaks are needed from here
    // on.
    pool_.FreeBuffer(buffer);
    Feed(b.pos, b.neg);
  }
}

// Same path as the thread but without the pool; the caller keeps ownership of the buffer.
void DEV_MOD::ProcessBlock(const uint32_t* buffer) {
  devmod::BlockPeaks b = devmod::AnalyseBlock(reinterpret_cast<const int32_t*>(buffer + devmod::kHeaderWords),
                                              devmod::kBlockSize, demodScale_.load());
  Feed(b.pos, b.neg);
}

void DEV_MOD::Feed(float pos, float neg) {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // Each window gets its value clamped to plus or minus kClampLimit. Example: pos 120 and neg
    // -40 store 100 and -40, and the half peak-to-peak is (120+40)/2 = 80.
    WindowLocked(kWindowNeg).Add(neg < -devmod::kClampLimit ? -devmod::kClampLimit : neg);
    WindowLocked(kWindowPos).Add(pos > devmod::kClampLimit ? devmod::kClampLimit : pos);
    float half = (pos - neg) * 0.5f;
    lastHalfPp_.store(half > devmod::kClampLimit ? devmod::kClampLimit : half);
  }
  // SendReading and Range each take the meter's lock themselves, so they run only after the scope
  // above has released it.
  SendReading();
  Range();
}

// --- values -----------------------------------------------------------------------

DEV_MOD::Values DEV_MOD::ValuesLocked(bool relative) {
  RunningStats& pos = WindowLocked(kWindowPos);
  RunningStats& neg = WindowLocked(kWindowNeg);
  Values v{};
  // Peak hold reports the windows' extremes; otherwise it reports their means.
  if (peakHold_.load() != 0) {
    v.p = pos.max;
    v.n = neg.min;
  } else {
    v.p = pos.Mean();
    v.n = neg.Mean();
  }
  // H is worked out from the linear P and N before any conversion to dB.
  v.h = (v.p - v.n) * 0.5f;
  // Each value is in dB against its own reference; the references start at 1.0, and
  // CaptureReferencesLocked replaces them.
  if (relative) {
    v.p = Decibels(v.p, refPos_);
    v.n = Decibels(v.n, refNeg_);
    v.h = Decibels(v.h, refPp_);
  }
  return v;
}

float DEV_MOD::GetPositivePeak() {
  std::lock_guard<std::mutex> lock(Mutex());
  return ValuesLocked(relative_.load() != 0).p;
}

float DEV_MOD::GetNegativePeak() {
  std::lock_guard<std::mutex> lock(Mutex());
  return ValuesLocked(relative_.load() != 0).n;
}

float DEV_MOD::GetHalfPeakToPeak() {
  std::lock_guard<std::mutex> lock(Mutex());
  return ValuesLocked(relative_.load() != 0).h;
}

float DEV_MOD::WaitResult() { return ValuesLocked(relative_.load() != 0).h; }

void DEV_MOD::References(float* pos, float* neg, float* pp) const {
  std::lock_guard<std::mutex> lock(Mutex());
  *pos = refPos_;
  *neg = refNeg_;
  *pp = refPp_;
}

void DEV_MOD::SendReading() {
  METER_READING r;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    Values v = ValuesLocked(relative_.load() != 0);
    const int32_t rt = readingType_.load();
    // Reading type 0 selects P, 1 selects N, and any other value selects H.
    r.SetFloat(METER_READING::VALUE, rt == 0 ? v.p : rt == 1 ? v.n : v.h);
    r.SetFloat(METER_READING::MAXIMUM, v.p);
    r.SetFloat(METER_READING::MINIMUM, v.n);
    // The indicator is 1 once an input is bound; it is the same test TakingReadings uses.
    r.SetInt(METER_READING::INDICATOR, inputId_.load() != 0 ? 1 : 0);
    r.SetFloat(8, lastHalfPp_.load());
  }
  // Sent after the lock is released.
  MeterBase::SendReading(r);
}

// --- settings ---------------------------------------------------------------------

int DEV_MOD::CurrentRecordIndex() const {
  // Example: type 0 with relative on gives 0+1 = 1 (kAmRelative); type 1 with relative off gives 2
  // (kFmLinear).
  return (type_.load() == 0 ? kAmLinear : kFmLinear) + (relative_.load() != 0 ? 1 : 0);
}

AUTO_RANGE* DEV_MOD::CurrentTable() {
  const uint32_t type = type_.load();
  if (relative_.load() != 0) return &RelativeTable(type);
  return type == 0 ? &AmLinearTable() : &FmLinearTable();
}

void DEV_MOD::SetType(int32_t t) {
  // Values outside 0..1 are clamped, so 5 is stored as 1 and the peer gets that stored value back.
  const uint32_t stored = static_cast<uint32_t>(clamp(0, 1, static_cast<int>(t)));
  type_.store(stored);
  SelectCurrentRecord();
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(devmod::kTypeEcho, static_cast<int32_t>(stored));
  SendDisplay();
}

void DEV_MOD::SetReadingType(int32_t r) {
  readingType_.store(r);
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // The display range depends on the reading type, and ApplyDisplayRange writes the current
    // record, so it runs under the lock.
    ApplyDisplayRange();
  }
  if (displayUpdates_.load() != 0) SendDisplay();
}

void DEV_MOD::CaptureReferencesLocked() {
  // The values are linear, so the references are in display units.
  Values v = ValuesLocked(false);
  refPos_ = v.p;
  refNeg_ = v.n;
  refPp_ = v.h;
}

void DEV_MOD::SetRelative(int32_t on) {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // The references are captured before the flag changes, so switching relative on reads 0 dB
    // until the windows move.
    CaptureReferencesLocked();
    relative_.store(on != 0 ? 1 : 0);
  }
  SelectCurrentRecord();
}

void DEV_MOD::CaptureReferences() {
  std::lock_guard<std::mutex> lock(Mutex());
  CaptureReferencesLocked();
}

int DEV_MOD::BindInput(uint32_t captureId) {
  PARAMETRIC_THREAD* handle = nullptr;
  // A nonzero return means the id names no live capture: -1 is returned and nothing changes.
  if (CaptureFromWord(captureId, "DEV_MOD::BindInput", &handle) != 0) return -1;
  {
    std::lock_guard<std::mutex> lock(bindMutex_);
    // The pool is in one capture's chain at a time: leave the previous one first.
    if (input_ != nullptr && input_ != handle && g_ParametricMaster != nullptr)
      g_ParametricMaster->SetupDelQueue(input_, &pool_);
    input_ = handle;
    // A null handle means detach: the input id goes to 0 and no blocks arrive.
    if (handle == nullptr) {
      inputId_.store(0);
    } else {
      // Written only when it differs: the capture task reads it.
      if (pool_.decimation != devmod::kDecimation) pool_.decimation = devmod::kDecimation;
      // The pool is reconfigured before it joins the new capture's chain.
      pool_.ConfigQueue(devmod::kPoolBuffers, devmod::kBlockSize, devmod::kHeaderWords);
      if (g_ParametricMaster != nullptr) g_ParametricMaster->SetupAddQueue(handle, &pool_);
    }
  }
  if (handle == nullptr) {
    // After a detach, a reading goes out at once with the indicator at 0.
    SendReading();
    return 0;
  }
  // Readings from the old input are cleared first; inputId_ is stored last, so TakingReadings
  // turns true only after the clear.
  ClearReadings();
  inputId_.store(captureId);
  return 0;
}

// --- ranging ----------------------------------------------------------------------

void DEV_MOD::ApplyDisplayRange() {
  // Callers hold the meter's lock, because the current record is written.
  METER_DISPLAY& r = CurrentLocked();
  if (relative_.load() != 0) {
    r.range_low = relLower_;
    r.range_high = relUpper_;
    return;
  }
  const bool am = type_.load() == 0;
  const float upper = am ? amUpper_ : fmUpper_;
  const float lower = am ? amLower_ : fmLower_;
  // For N the display runs from -upper to lower; P and H run from lower to upper.
  if (readingType_.load() == 1) {
    r.range_low = -upper;
    r.range_high = lower;
  } else {
    r.range_low = lower;
    r.range_high = upper;
  }
}

void DEV_MOD::Range() {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    const bool relative = relative_.load() != 0;
    const bool am = type_.load() == 0;
    const int32_t rt = readingType_.load();
    AUTO_RANGE* table = CurrentTable();
    float* lower = relative ? &relLower_ : am ? &amLower_ : &fmLower_;
    float* upper = relative ? &relUpper_ : am ? &amUpper_ : &fmUpper_;
    Values v = ValuesLocked(relative);
    // In linear mode N is ranged by its magnitude; in relative mode the signed dB value goes to
    // the relative table.
    float value = rt == 0 ? v.p : rt == 1 ? (relative ? v.n : std::fabs(v.n)) : v.h;
    // Update may move lower and upper in place; a positive result means the range changed.
    int32_t result = table->Update(lower, upper, value);
    // The first block and any change of reading type count as a change even when the range stayed
    // the same.
    changed = result > 0 || !rangedOnce_ || rt != lastReadingType_;
    rangedOnce_ = true;
    lastReadingType_ = rt;
    if (changed) {
      METER_DISPLAY& r = CurrentLocked();
      r.range_index = table->GetRange();
      r.range_mode = table->GetMode();
      ApplyDisplayRange();
    }
  }
  // The record is sent outside the lock, and only when display updates are on.
  if (changed && displayUpdates_.load() != 0) SendDisplay();
}
