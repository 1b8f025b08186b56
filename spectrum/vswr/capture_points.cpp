/*
 * Captures one VSWR sweep: DoIt tunes the generator to each frequency from start to stop, waits
 * for a detector reading and converts it into the per-point arrays. Readings arrive through
 * PostPoint, installed as a poll sink by InstallVswrCaptureSinks, which copies each reading into
 * the queue of every live capture listed in a shared table. Each capture claims a table slot in
 * its constructor and clears it in its destructor, both under g_tableLock. DoIt resets the retry
 * limit the poll reads through GetVswrReadRetryLimit and lowers it when a point reports too many
 * re-reads.
 */
#include "spectrum/vswr/capture_points.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/generator.h"
#include "spectrum/vswr/pd_cal.h"
#include "spectrum/vswr/vswr.h"

namespace {

// Each sweep starts with the limit at 10 and drops it to 2 once any point reports more than
// kUnstableRereads re-reads.
constexpr int kRetryLimitStart = 10;
constexpr int kRetryLimitAfterUnstable = 2;
constexpr uint32_t kUnstableRereads = 9;
constexpr uint32_t kModeRepeating = 2;

// Shared by all captures: a lowered limit stays until the next DoIt resets it.
std::atomic<int> g_readRetryLimit{kRetryLimitStart};

// The reading queues of the live captures. PostPoint walks the table under
// the lock, so a capture being destroyed is never posted to.
std::mutex g_tableLock;
QUEUE* g_queueTable[CAPTURE_POINTS::kMaxCaptures] = {};

void TuneGenerator(double mhz) {
  GENERATOR* gen = g_Generator.load();
  if (gen == nullptr) {
    TRACE_PRINT("CAPTURE_POINTS::DoIt no generator for %f\n", mhz);
    return;
  }
  gen->SetFreq(mhz);
}

}  // namespace

int GetVswrReadRetryLimit() { return g_readRetryLimit.load(); }

void InstallVswrCaptureSinks() {
  A2dPollSinks sinks = GetA2dPollSinks();
  sinks.postPoint = &CAPTURE_POINTS::PostPoint;
  sinks.vswrRetryLimit = &GetVswrReadRetryLimit;
  SetA2dPollSinks(sinks);
}

void RemoveVswrCaptureSinks() {
  A2dPollSinks sinks = GetA2dPollSinks();
  // Only sinks that still point here are cleared, so sinks installed afterwards by other code stay
  // in place.
  if (sinks.postPoint == &CAPTURE_POINTS::PostPoint) sinks.postPoint = nullptr;
  if (sinks.vswrRetryLimit == &GetVswrReadRetryLimit) sinks.vswrRetryLimit = nullptr;
  SetA2dPollSinks(sinks);
}

CAPTURE_POINTS::CAPTURE_POINTS(uint32_t capacity, PD_CAL* pdCal)
    : n_(capacity + 1), queue_(std::make_unique<QUEUE>(sizeof(VswrDetectorReading), 2, 0)), pdCal_(pdCal) {
  magCounts.assign(n_, 0);
  phaseCounts.assign(n_, 0);
  magRereads.assign(n_, 0);
  phaseRereads.assign(n_, 0);
  phaseDegrees.assign(n_, 0.0f);
  magnitude.assign(n_, 0.0f);
  signedPhase.assign(n_, 0.0f);
  phaseVolts.assign(n_, 0.0f);
  magCountsFloat.assign(n_, 0.0f);
  frequency.assign(n_, 0.0f);
  std::lock_guard<std::mutex> lock(g_tableLock);
  // Takes the first free slot; if all kMaxCaptures are taken, slot_ is not set here and DoIt's
  // slot_ < 0 check refuses to sweep.
  for (int i = 0; i < kMaxCaptures; ++i) {
    if (g_queueTable[i] == nullptr) {
      g_queueTable[i] = queue_.get();
      slot_ = i;
      return;
    }
  }
  // A capture without a queue in the table would never get a reading.
  ERR_PRINT("CAPTURE_POINTS::CAPTURE_POINTS err: %d captures already live, this one gets no readings\n",
            kMaxCaptures);
}

CAPTURE_POINTS::~CAPTURE_POINTS() {
  std::lock_guard<std::mutex> lock(g_tableLock);
  // Clears by pointer rather than by slot_, so a capture that never got a slot clears nothing.
  for (QUEUE*& q : g_queueTable)
    if (q == queue_.get()) q = nullptr;
}

void CAPTURE_POINTS::PostPoint(const VswrDetectorReading* reading) {
  if (reading == nullptr) return;
  std::lock_guard<std::mutex> lock(g_tableLock);
  for (QUEUE* q : g_queueTable)
    if (q != nullptr && q->FullState() != 3) q->PutQueue(reading);
}

bool CAPTURE_POINTS::HasUnstablePoints() const {
  // Only the count_ points of the last DoIt are checked.
  for (uint32_t i = 0; i < count_ && i < n_; ++i)
    if (magRereads[i] > kUnstableRereads || phaseRereads[i] > kUnstableRereads) return true;
  return false;
}

void CAPTURE_POINTS::Convert(uint32_t i, const VswrDetectorReading& r, float mhz) {
  if (i >= n_) return;
  magCounts[i] = r.firstAverage;
  magRereads[i] = r.firstUnstable;
  phaseCounts[i] = r.secondAverage;
  phaseRereads[i] = r.secondUnstable;
  // Phase: the second average becomes volts, then 180 - volts*100*k, clamped to 0..180; with k = 1
  // and 0.9 V that gives 90 degrees.
  const float volts = VSWR::Dac2volts(static_cast<float>(r.secondAverage));
  phaseVolts[i] = volts;
  magCountsFloat[i] = static_cast<float>(r.firstAverage);
  const float k = pdCal_ != nullptr ? pdCal_->PhaseScale(mhz) : 1.0f;
  float phase = 180.0f - volts * 100.0f * k;
  phaseDegrees[i] = phase > 180.0f ? 180.0f : (phase < 0.0f ? 0.0f : phase);
  // Magnitude: counts scale by 5/4096 to volts, then 10^((V-1.5)/0.6); 2048 counts is 2.5 V,
  // giving about 46.4.
  const float magVolts = magCountsFloat[i] * 5.0f / 4096.0f;
  magnitude[i] = static_cast<float>(std::pow(10.0, (static_cast<double>(magVolts) - 1.5) / 0.6));
}

int CAPTURE_POINTS::DoIt(float start, float stop, float step) {
  // Cleared first so a refused or skipped sweep reports zero points.
  count_ = 0;
  if (slot_ < 0) {
    ERR_PRINT("CAPTURE_POINTS::DoIt err: no reading queue\n");
    return -1;
  }
  const uint32_t period = spiPeriod_.load();
  DISPATCHERTOOL local(DEST_LOCAL);
  // Starts the repeating A2D read at this capture's SPI period; it is removed after the loop on
  // every path that reaches it.
  local.SendMsg_2uint(cmd::SPI_DEBUG_A2D_ADD_44, kModeRepeating, period);
  g_readRetryLimit.store(kRetryLimitStart);
  // A reversed range or an already stopped capture skips the loop but still retunes to start and
  // removes the read.
  if (!(start > stop) && !Stopped()) {
    const uint64_t silentWait = static_cast<uint64_t>(period) * kReadingWaitPeriods;
    const uint64_t lateWait = std::max<uint64_t>(silentWait, kLateReadingWaitMicros);
    bool detectorAlive = false;
    float f = start;
    for (uint32_t i = 0;; ++i) {
      // The frequency is written before the wait, so a point whose reading times out keeps this
      // frequency beside values left from an earlier sweep.
      frequency[i] = f;
      TuneGenerator(static_cast<double>(f));
      queue_->Flush();
      VswrDetectorReading reading{};
      // The first point also waits for the SPI service to schedule the read;
      // once readings come, a late one (a loaded host) is waited for rather
      // than leaving the point with another sweep's contents. Only a
      // detector that has given nothing ends each point after the short bound.
      const uint64_t wait = detectorAlive || i == 0 ? lateWait : silentWait;
      if (queue_->GetQueueTimed(&reading, wait) != 0) {
        TRACE_PRINT("CAPTURE_POINTS::DoIt Q err %f\n", static_cast<double>(f));
      } else {
        detectorAlive = true;
        Convert(i, reading, f);
        if (reading.firstUnstable > kUnstableRereads || reading.secondUnstable > kUnstableRereads)
          g_readRetryLimit.store(kRetryLimitAfterUnstable);
      }
      // count_ counts points tried, not readings received; start 1, stop 2, step 0.5 gives points
      // 1, 1.5 and 2, then f = 2.5 ends the loop with count_ 3.
      f += step;
      count_ = i + 1;
      if (f > stop || count_ >= n_ || Stopped()) break;
    }
  }
  // Leaves the generator tuned to the start frequency after the sweep.
  TuneGenerator(static_cast<double>(start));
  local.SendMsg(cmd::SPI_DEBUG_FCTN_REMOVE_45);
  return static_cast<int>(count_);
}
