/*
 * Runs the tracking-generator sweep. The receiver and the generator are tuned together to each of
 * points_ frequencies between start_ and stop_. Each level is settled from detector reads, retaken
 * until the receiver gain holds still, and the finished trace goes to the peer as floats. The
 * frequency setters keep start, stop, centre and span consistent under the mutex and echo all
 * four. Each frequency change then restarts the sweep, clears max hold and drops the reference. A
 * requested reference is copied from the live trace at the end of the next sweep; with type 1 the
 * trace sent is the selected trace minus that reference.
 */
#include "spectrum/trackgen/trackgen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "meters/rssi.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/generator.h"
#include "rf/receiver.h"

std::atomic<TRACKGEN*> g_Trackgen{nullptr};

using namespace trackgen;

namespace {

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

constexpr uint64_t kTuneSettleMicros = 10;
constexpr uint64_t kRereadMicros = 100;
// How long a gain setting may take to reach the hardware before a level is
// formed without it (a setting lost on its way must not hold the sweep).
constexpr std::chrono::seconds kGainOnItsWayLimit{2};

double RaiseLower(double v, double a, double b) {
  if (v < a) v = a;
  if (v > b) v = b;
  return v;
}

}  // namespace

// Level = external pad + level correction + (AGC top of scale + 20 × RF amp) + config offset −
// detector gain; a missing receiver or AGC contributes 0 for its terms.
float trackgen::DetectorLevel(uint32_t word, uint32_t config) {
  RECEIVER* rec = g_Receiver.load();
  AGC* agc = g_Agc.load();
  const double tos = agc != nullptr ? agc->get_tos() : 0;
  const float a = static_cast<float>(tos + 20.0 * (rec != nullptr ? rec->RfAmp() : 0));
  const float b = rec != nullptr ? rec->GetLevelCorrection(0.0f) : 0.0f;
  const float x = rec != nullptr ? rec->ExtPad() : 0.0f;
  const float d = rssi::GainOfWord(word);
  // The config index is capped at INT32_MAX before the signed conversion.
  const float t = rssi::LevelOffset(static_cast<int32_t>(std::min<uint32_t>(config, 0x7FFFFFFFu)));
  return x + (b + (a + (t - d)));
}

void trackgen::ReportUnsettled(float value) {
  TRACE_PRINT("%s %s:%d too many attempts: %f\n", "TRACKGEN", "SettlePoint", __LINE__, static_cast<double>(value));
}

TRACKGEN::TRACKGEN() { std::fill(std::begin(maxHold_), std::end(maxHold_), kTraceFloor); }

TRACKGEN::~TRACKGEN() {
  restart_.store(1);
  sweep_.StopThread();
}

void TRACKGEN::InitHardware() { sweep_.InitHardware(trackgen_thread, this); }

void* TRACKGEN::trackgen_thread(void* self) {
  static_cast<TRACKGEN*>(self)->ThreadLoop();
  return nullptr;
}

void TRACKGEN::ThreadLoop() {
  for (;;) {
    sweep_.WaitToRun();
    Sweep();
  }
}

// ---- state, type, reference ----

void TRACKGEN::set_trackgen_state(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  sweep_.SetState(on, "TRACKGEN");
}

void TRACKGEN::set_trackgen_type(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Type 1 is taken only while a reference is valid; otherwise the type falls to 0. A request for
  // 0 is silent, any other value echoes type 0, and a refused 1 also prints.
  if (type == 1 && refValid_.load() == 1) {
    type_.store(1);
    return;
  }
  type_.store(0);
  if (type == 0) return;
  Peer().SendMsg_1int(kType, 0);
  if (type == 1) TRACE_PRINT("%s %s:%d Reset Type: %d\n", "TRACKGEN", "set_trackgen_type", __LINE__, type);
}

void TRACKGEN::set_trackgen_reference() {
  // The reference is taken at the end of the next sweep; the restart makes that sweep begin from
  // point 0.
  type_.store(0);
  setRef_.store(1);
  Peer().SendMsg_1int(kType, 0);
  restart_.store(1);
}

// ---- frequencies ----

void TRACKGEN::SendFreqEchoes() {
  Peer().SendMsg_1dbl(kStart, start_);
  Peer().SendMsg_1dbl(kStop, stop_);
  Peer().SendMsg_1dbl(kFreq, centre_);
  Peer().SendMsg_1dbl(kSpan, span_);
}

void TRACKGEN::AfterFrequencyChange() {
  restart_.store(1);
  // A frequency change voids both the max-hold values and the reference, which was taken at the
  // old frequencies.
  ClearMaxHold();
  refValid_.store(0);
  Peer().SendMsg_1int(kRefValid, 0);
}

void TRACKGEN::set_trackgen_span(double w) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    span_ = w;
    type_.store(0);
    refValid_.store(0);
    Peer().SendMsg_1int(kType, 0);
    // The centre is kept at least half of w inside kMinMHz..kMaxMHz, and start and stop are then
    // derived from it and clamped.
    centre_ = RaiseLower(centre_, span_ / 2 + kMinMHz, kMaxMHz - span_ / 2);
    Peer().SendMsg_1dbl(kFreq, centre_);
    start_ = RaiseLower(centre_ - span_ / 2, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStart, start_);
    stop_ = RaiseLower(centre_ + span_ / 2, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStop, stop_);
    Peer().SendMsg_1dbl(kSpan, span_);
  }
  AfterFrequencyChange();
}

void TRACKGEN::set_trackgen_freq(double c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A centre too near a limit for the current span shrinks the span so the edge lands exactly on
    // that limit, down to kMinSpanMHz; nearer still, the centre is pinned half a minimum span
    // inside. E.g. span 20 with c = kMinMHz + 4 gives span 8 (when that is at least kMinSpanMHz),
    // with start at kMinMHz.
    if (c - span_ / 2 < kMinMHz) {
      if (c - kMinSpanMHz / 2 < kMinMHz) {
        centre_ = kMinMHz + kMinSpanMHz / 2;
        span_ = kMinSpanMHz;
      } else {
        centre_ = c;
        span_ = 2 * (c - kMinMHz);
      }
    } else if (c + span_ / 2 > kMaxMHz) {
      if (c + kMinSpanMHz / 2 > kMaxMHz) {
        centre_ = kMaxMHz - kMinSpanMHz / 2;
        span_ = kMinSpanMHz;
      } else {
        centre_ = c;
        span_ = 2 * (kMaxMHz - c);
      }
    } else {
      centre_ = c;
    }
    start_ = centre_ - span_ / 2;
    stop_ = centre_ + span_ / 2;
    SendFreqEchoes();
  }
  AfterFrequencyChange();
}

void TRACKGEN::set_trackgen_start(double s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cases in order: a start that leaves no minimum span below the top pins the pair to the top;
    // one below the lower limit is raised to it and stop is kept; one at least kMinSpanMHz below
    // stop is taken as is; otherwise stop moves to start plus the old span, capped at the top.
    // E.g. start 10 and stop 30 with a new start of 30, away from the top, give stop 50.
    if (s + kMinSpanMHz > kMaxMHz) {
      start_ = kMaxMHz - kMinSpanMHz;
      stop_ = kMaxMHz;
    } else if (s < kMinMHz) {
      start_ = kMinMHz;
    } else if (s <= stop_ - kMinSpanMHz) {
      start_ = s;
    } else {
      const double oldSpan = span_;
      start_ = s;
      stop_ = std::min(s + oldSpan, kMaxMHz);
    }
    centre_ = start_ + (stop_ - start_) / 2;
    span_ = stop_ - start_;
    SendFreqEchoes();
  }
  AfterFrequencyChange();
}

void TRACKGEN::set_trackgen_stop(double e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These rules mirror the start rules: a stop too close above start keeps the old span by
    // moving start down, or begins at the lower limit when that span does not fit.
    if (e > kMaxMHz) {
      stop_ = kMaxMHz;
    } else if (e < kMinMHz + kMinSpanMHz) {
      start_ = kMinMHz;
      stop_ = kMinMHz + kMinSpanMHz;
    } else if (e < start_ + kMinSpanMHz) {
      if (e - span_ >= kMinMHz) {
        start_ = e - span_;
        stop_ = e;
      } else {
        start_ = kMinMHz;
        stop_ = e;
      }
    } else {
      stop_ = e;
    }
    // Centre and span always follow from the final edges.
    centre_ = start_ + (stop_ - start_) / 2;
    span_ = stop_ - start_;
    SendFreqEchoes();
  }
  AfterFrequencyChange();
}

double TRACKGEN::Centre() {
  std::lock_guard<std::mutex> lock(mutex_);
  return centre_;
}
double TRACKGEN::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}
double TRACKGEN::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}
double TRACKGEN::Span() {
  std::lock_guard<std::mutex> lock(mutex_);
  return span_;
}

double TRACKGEN::PointFreq(int i) {
  std::lock_guard<std::mutex> lock(mutex_);
  // E.g. 100..200 MHz over 400 points puts point 100 at 125 MHz; the last point, i = points − 1,
  // stays below stop.
  return start_ + (stop_ - start_) * i / points_.load();
}

// ---- points and traces ----

void TRACKGEN::ClearMaxHoldLocked() { std::fill(maxHold_, maxHold_ + points_.load(), kTraceFloor); }

// ClearMaxHoldLocked fills only the first points_ values and expects mutex_ to be held; this
// wrapper takes the lock.
void TRACKGEN::ClearMaxHold() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearMaxHoldLocked();
}

void TRACKGEN::ResetPeak() { ClearMaxHold(); }

void TRACKGEN::set_trackgen_points(int n, bool echo) {
  int stored;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts are clamped to 100..kMaxPoints; the reference and normalised traces are zeroed and
    // max hold is cleared under the same lock, and the echo carries the clamped count.
    stored = std::clamp(n, 100, kMaxPoints);
    points_.store(stored);
    std::fill(std::begin(reference_), std::end(reference_), 0.0f);
    std::fill(std::begin(normalised_), std::end(normalised_), 0.0f);
    ClearMaxHoldLocked();
  }
  if (echo) Peer().SendMsg_1int(kPoints, stored);
}

void TRACKGEN::select_trackgen_points(int n) {
  // Ignored unless mode is 0; the count is rounded down to 400, 200 or 100, e.g. 300 gives 200 and
  // 50 gives 100.
  if (mode_.load() != 0) return;
  set_trackgen_points(n >= 400 ? 400 : n >= 200 ? 200 : 100, true);
}

float* TRACKGEN::TraceOf(int selector) {
  // Selectors 0..3 name the live, reference, normalised and max-hold traces; the callers here hold
  // mutex_.
  switch (selector) {
    case 0:
      return live_;
    case 1:
      return reference_;
    case 2:
      return normalised_;
    case 3:
      return maxHold_;
    default:
      return nullptr;
  }
}

std::string TRACKGEN::TraceText(int selector) {
  std::lock_guard<std::mutex> lock(mutex_);
  const float* trace = TraceOf(selector);
  if (trace == nullptr) return std::string();
  // Only every second point goes into the text: 400 points give 200 values, trace[0], trace[2] ...
  // trace[398], comma-separated with two decimals; an unknown selector gives an empty string.
  const int half = points_.load() / 2;
  std::string text;
  char item[48];
  for (int j = 0; j < half; ++j) {
    std::snprintf(item, sizeof item, j == 0 ? "%2.2f" : ",%2.2f", static_cast<double>(trace[2 * j]));
    text += item;
  }
  return text;
}

std::string TRACKGEN::DtfText() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  char item[48];
  for (int j = 0; j < kDtfPoints; ++j) {
    std::snprintf(item, sizeof item, j == 0 ? "%2.2f" : ",%2.2f", static_cast<double>(dtf_[j]));
    text += item;
  }
  return text;
}

void TRACKGEN::CopyTrace(int selector, float* out, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const float* trace = TraceOf(selector);
  if (trace == nullptr) return;
  // Up to kMaxPoints values are copied, whatever points_ is; an unknown selector leaves out
  // untouched.
  std::copy(trace, trace + std::clamp(count, 0, kMaxPoints), out);
}

void TRACKGEN::SetDtfTrace(const float* values, int count) {
  // Fewer than kDtfPoints values are refused; any beyond them are ignored.
  if (count < kDtfPoints) {
    ERR_PRINT("TRACKGEN::SetDtfTrace %d values, %d needed; ignored\n", count, kDtfPoints);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::copy(values, values + kDtfPoints, dtf_);
}

// ---- plain settings ----

void TRACKGEN::SetScale(uint32_t scale, bool echo) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scale_.store(scale > 4 ? 0 : scale);
  }
  if (echo) Peer().SendMsg_1int(kScale, static_cast<int32_t>(scale_.load()));
}

void TRACKGEN::SetRefLevel(float level, bool echo) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refLevel_.store(level);
  }
  // The restart and the clearing of max hold come after the lock is released, because ClearMaxHold
  // takes the lock itself.
  restart_.store(1);
  ClearMaxHold();
  if (echo) Peer().SendMsg_1float(kRefLevel, refLevel_.load());
}

void TRACKGEN::SetPeakHold(int argument, bool echo) {
  peakHold_.store(argument == 1 ? 1 : 0);
  // Peak hold here clears max hold at once and does not restart the sweep.
  ClearMaxHold();
  if (echo) Peer().SendMsg_1int(kPeakHold, argument);
}

void TRACKGEN::SetMode(int32_t mode, bool echo) {
  // Values from messages (echo false) are stored as they come; commands (echo true) are clamped to
  // 0..1 and echoed. Velocity, loss and the units below follow the same split.
  if (!echo) {
    mode_.store(static_cast<uint32_t>(mode));
    return;
  }
  mode_.store(static_cast<uint32_t>(std::clamp(mode, 0, 1)));
  Peer().SendMsg_1int(kMode, static_cast<int32_t>(mode_.load()));
}

void TRACKGEN::SetVelocity(double v, bool echo) {
  velocity_.store(echo ? std::clamp(v, 0.0, 1.0) : v);
  if (echo) Peer().SendMsg_1dbl(kVelocity, velocity_.load());
}

void TRACKGEN::SetLoss(double v, bool echo) {
  loss_.store(echo ? std::clamp(v, 0.0, 20.0) : v);
  if (echo) Peer().SendMsg_1dbl(kLoss, loss_.load());
}

void TRACKGEN::SetDistance(int32_t v, bool echo) {
  distance_.store(v);
  if (echo) Peer().SendMsg_1int(kDistance, v);
}

void TRACKGEN::SetUnitX(uint32_t v, bool echo) {
  // With echo, x units above 1 and y units above 2 become 0.
  unitX_.store(echo && v > 1 ? 0 : v);
  if (echo) Peer().SendMsg_1int(kUnitX, static_cast<int32_t>(unitX_.load()));
}

void TRACKGEN::SetUnitY(uint32_t v, bool echo) {
  unitY_.store(echo && v > 2 ? 0 : v);
  if (echo) Peer().SendMsg_1int(kUnitY, static_cast<int32_t>(unitY_.load()));
}

void TRACKGEN::ReceivePortChanged() {
  restart_.store(1);
  ClearMaxHold();
}

// ---- the sweep ----

namespace {

// The receiver's published gain, and whether a setting of it is still on its
// way to the hardware.
struct GainNow {
  uint16_t atten = 0;
  uint16_t ifAmp = 0;
  int rfAmp = 0;
  bool onItsWay = false;
  // onItsWay is left out of the comparison; only the three gain values count.
  bool SameAs(const GainNow& o) const { return atten == o.atten && ifAmp == o.ifAmp && rfAmp == o.rfAmp; }
};

GainNow GainOf(const RECEIVER* rec) {
  GainNow g;
  if (rec == nullptr) return g;
  // The gain first: a step published in between shows as on its way.
  g.atten = rec->StepAtten();
  g.ifAmp = rec->IfAmp();
  g.rfAmp = rec->RfAmp();
  g.onItsWay = rec->GainOnItsWay(kGainOnItsWayLimit);
  return g;
}

}  // namespace

// A level is the detector word plus the receiver's top of scale, taken from
// the published gain: both must belong to the same gain. The gain control
// steps the receiver while the sweep runs, and a step is published before the
// SPI service writes it, so a word read while a step is on its way pairs with
// the other gain and is off by the step (10 dB). The word is read again until
// no setting was on its way before the read and the gain is unchanged after
// the level was formed. The rereads end after kGainOnItsWayLimit; where no
// service ever wrote a receiver gain to the hardware nothing counts as on its
// way and a level is one read.
int TRACKGEN::get_trackgen_level(float* out) {
  RSSI* meter = g_Rssi.load();
  const RECEIVER* rec = g_Receiver.load();
  // The 2 s limit runs from the first read; when it expires the last formed level is kept, and the
  // function returns 0 in every case.
  const auto deadline = std::chrono::steady_clock::now() + kGainOnItsWayLimit;
  for (;;) {
    const GainNow before = GainOf(rec);
    const uint32_t word = meter != nullptr ? meter->ReadDetector() : rssi::kNoChannelWord;
    *out = DetectorLevel(word, config_.load());
    const GainNow after = GainOf(rec);
    // Example: a step published between the two GainOf calls makes before and after differ, so the
    // word is read again 100 µs later.
    if (!before.onItsWay && !after.onItsWay && before.SameAs(after)) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    platform::SleepMicros(kRereadMicros);
  }
}

// Every sweep reports 0, 10, ..., 90 again: the percentage to report next
// starts at 0 with each sweep and with each restart, whose point 0 reports 0.
void TRACKGEN::Progress(int i, int n) {
  const int p = static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 100.0f);
  // Only an exact match reports: with n = 400, points 0, 40, 80 ... report 0, 10, 20 ...
  if (p != nextProgress_) return;
  Peer().SendMsg_1int(kProgress, nextProgress_);
  nextProgress_ = nextProgress_ > 99 ? 0 : nextProgress_ + 10;
}

void TRACKGEN::Sweep() {
  nextProgress_ = 0;
  // points_ is read again at each step, because set_trackgen_points may change it during the
  // sweep.
  for (int i = 0; i < points_.load(); ++i) {
    pthread_testcancel();
    CancelOffScope whole;
    Progress(i, points_.load());
    if (sweep_.Running() != 1) break;
    // A restart drops the type to 0 (echoed) and starts again from point 0, reporting 0 % again.
    if (restart_.exchange(0) != 0) {
      type_.store(0);
      Peer().SendMsg_1int(kType, 0);
      i = 0;
      nextProgress_ = 0;
      Progress(0, points_.load());  // a restarted sweep reports from 0 again
    }
    // PointFreq takes mutex_ itself, so it and the tuning run before the lock below; locking the
    // std::mutex a second time on this thread would be undefined.
    const double f = PointFreq(i);
    if (RECEIVER* rec = g_Receiver.load()) rec->SetFreq(f, 1);
    if (GENERATOR* gen = g_Generator.load()) gen->SetFreq(f);
    std::lock_guard<std::mutex> lock(mutex_);
    if (i >= points_.load()) break;  // the point count went down meanwhile
    // The code waits 10 µs for tuning, then SettlePoint fills live_[i] from rereads 100 µs apart
    // and is handed restart_.
    platform::SleepMicros(kTuneSettleMicros);
    SettlePoint(
        &live_[i], restart_,
        [this] {
          float level = 0.0f;
          get_trackgen_level(&level);
          return level;
        },
        [] { platform::SleepMicros(kRereadMicros); });
    if (peakHold_.load() == 1 && live_[i] > maxHold_[i]) maxHold_[i] = live_[i];
  }
  CancelOffScope whole;
  std::lock_guard<std::mutex> lock(mutex_);
  const int n = points_.load();
  // A pending reference request copies the live trace into reference_, marks the reference valid
  // and selects type 1, echoing both.
  if (setRef_.load() != 0) {
    std::copy(live_, live_ + n, reference_);
    setRef_.store(0);
    type_.store(1);
    refValid_.store(1);
    Peer().SendMsg_1int(kRefValid, 1);
    Peer().SendMsg_1int(kType, 1);
  }
  // Max hold is sent only with peak hold on in mode 0; with type 1 the sent trace is that source
  // minus the reference, point by point.
  const float* source = peakHold_.load() == 1 && mode_.load() == 0 ? maxHold_ : live_;
  if (type_.load() == 1) {
    for (int i = 0; i < n; ++i) normalised_[i] = source[i] - reference_[i];
    source = normalised_;
  }
  // The peer receives n floats, the current point count.
  Peer().SendMsg_1floatptr(kTrace, static_cast<uint32_t>(n), source);
}
