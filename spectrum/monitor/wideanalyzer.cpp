/*
 * Runs the wide-band spectrum monitor's sweep and keeps its frequency settings. The command
 * setters clamp centre, start and stop under the mutex, echo each adjusted value to the peer, and
 * raise restart_. The sweep thread is woken through SweepControl and reads the span row at each
 * step. It tunes the receiver across start..stop in blocks of m trace points and settles one
 * reading per block. On a restart it clears max hold and, when the span index has changed, first
 * reconfigures the down-converter. Every sweep, finished or stopped, ends with
 * send_wideanalyzer_display turning the trace into x and y pixel records.
 */
#include "spectrum/monitor/wideanalyzer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "meters/rssi.h"
#include "platform/sleeper.h"
#include "rf/receiver.h"
#include "spectrum/trackgen/trackgen.h"

// Set by WIDEANALYZER_INTERP's constructor and cleared before deletion; readers load it once and
// check it for null.
std::atomic<WIDEANALYZER*> g_WideAnalyzer{nullptr};

using namespace wideanalyzer;

// Each row is {span in MHz, measured points, down-converter config}; every row's points times
// PointsPerMeasure gives the 400 swept trace points, e.g. 10 × 40, 200 × 2 and 400 × 1.
const SpanRow wideanalyzer::kSpanTable[kSpans] = {
    {0.05, 10, 0},  {0.1, 20, 0},   {0.2, 40, 0},   {0.5, 100, 0},  {1.0, 200, 0},
    {2.0, 200, 3},  {5.0, 200, 5},  {10.0, 100, 7}, {20.0, 200, 7}, {50.0, 200, 8},
    {100.0, 400, 8}, {200.0, 200, 16}, {500.0, 400, 16}, {998.0, 400, 17},
};

int wideanalyzer::PointsPerMeasure(uint32_t index) {
  // An index past the table reads the last row.
  const int p = kSpanTable[std::min(index, kSpans - 1)].points;
  // Rows above 255 points measure every trace point (m = 1); the others spread 400 over their
  // points, so 40 points give m = 10 and 100 give m = 4.
  return p <= 255 ? kSweptPoints / p : 1;
}

namespace {

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

constexpr double kMinMHz = 2.0;
constexpr double kMaxMHz = 1000.0;
constexpr uint64_t kTuneMicros = 2000;
// Settling waits: 2 ms after tuning, and between rereads 10 ms for rows whose config is 3 or less,
// 2 ms for the others.
constexpr uint64_t kNarrowRereadMicros = 10000;
constexpr uint64_t kRereadMicros = 2000;
constexpr uint64_t kReconfigureMicros = 100000;
// The x record is sent while the counter is at most this, i.e. 20 times after each reset of
// xRecords_.
constexpr int kMaxXRecords = 19;

double Within(double v, double a, double b) {
  if (v < a) v = a;
  if (v > b) v = b;
  return v;
}

const SpanRow& Row(uint32_t index) { return kSpanTable[std::min(index, kSpans - 1)]; }

}  // namespace

// maxHold_ starts at the trace floor so the first peak-hold sweep takes every reading; live_
// starts at zero.
WIDEANALYZER::WIDEANALYZER() : fft_int(1024, true, false) { std::fill(std::begin(maxHold_), std::end(maxHold_), trackgen::kTraceFloor); }

WIDEANALYZER::~WIDEANALYZER() {
  // A pending restart is raised before the sweep thread is stopped and joined.
  restart_.store(1);
  sweep_.StopThread();
}

void WIDEANALYZER::InitHardware() {
  // configured_ is taken as the current index, so a later sweep reconfigures the down-converter
  // only after the span index changes.
  configured_ = spanIndex_.load();
  sweep_.InitHardware(wideanalyzer_thread, this);
}

void* WIDEANALYZER::wideanalyzer_thread(void* self) {
  static_cast<WIDEANALYZER*>(self)->ThreadLoop();
  return nullptr;
}

void WIDEANALYZER::ThreadLoop() {
  // The loop never returns on its own; the thread ends only when it is stopped from outside.
  for (;;) {
    sweep_.WaitToRun();
    Sweep();
  }
}

void WIDEANALYZER::set_wideanalyzer_state(int on) {
  // SweepControl::SetState expects the worker's mutex to be held; clearing xRecords_ makes the
  // next sweeps send the x record again.
  std::lock_guard<std::mutex> lock(mutex_);
  sweep_.SetState(on, "WIDEANALYZER");
  xRecords_.store(0);
}

// ---- frequencies ----

double WIDEANALYZER::SpanMHz() const { return Row(spanIndex_.load()).mhz; }

double WIDEANALYZER::InCentreBounds(double c) const { return Within(c, centreLow_, centreHigh_); }

void WIDEANALYZER::set_wideanalyzer_span(uint32_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An out-of-range index keeps the old span but still recomputes the bounds, echoes centre,
    // start and stop, and restarts.
    if (index < kSpans)
      spanIndex_.store(index);
    else
      TRACE_PRINT("%s %s:%d span: %d Error\n", "WIDEANALYZER", "set_wideanalyzer_span", __LINE__,
                  static_cast<int>(index));
    // The centre must leave half a span on each side within 2..1000 MHz: for 1 MHz the bounds are
    // 2.5..999.5, and for the 998 MHz row both are 501, which pins the centre there and gives
    // start 2, stop 1000.
    const double w = SpanMHz();
    centreLow_ = w / 2 + kMinMHz;
    centreHigh_ = kMaxMHz - w / 2;
    centre_ = InCentreBounds(centre_);
    Peer().SendMsg_1dbl(kFreq, centre_);
    start_ = Within(centre_ - w / 2, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStart, start_);
    stop_ = Within(centre_ + w / 2, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStop, stop_);
  }
  // Raised after the mutex is released; the sweep thread answers it at its next step by clearing
  // max hold, reconfiguring for a new index and starting again from point 0.
  restart_.store(1);
}

void WIDEANALYZER::set_wideanalyzer_freq(double c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double w = SpanMHz();
    centre_ = c;
    // The centre is echoed here only when it had to be clamped; start, stop and the recomputed
    // centre are always echoed. With span 10 MHz (bounds 7..995) a centre of 3 becomes 7, giving
    // start 2 and stop 12.
    if (centre_ < centreLow_) {
      centre_ = centreLow_;
      Peer().SendMsg_1dbl(kFreq, centre_);
    }
    if (centre_ > centreHigh_) {
      centre_ = centreHigh_;
      Peer().SendMsg_1dbl(kFreq, centre_);
    }
    start_ = Within(centre_ - w / 2, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStart, start_);
    stop_ = Within(start_ + w, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(kStop, stop_);
    // The centre is taken back from the edges, so the echoed centre matches what is swept.
    centre_ = InCentreBounds(start_ + (stop_ - start_) / 2);
    Peer().SendMsg_1dbl(kFreq, centre_);
  }
  restart_.store(1);
}

void WIDEANALYZER::set_wideanalyzer_start(double s) { MoveEdge(s, true); }

void WIDEANALYZER::set_wideanalyzer_stop(double e) { MoveEdge(e, false); }

// The start (or stop) moves to v within 2..1000 MHz, the other edge follows
// at the span's distance, and the moved edge is put back at that distance
// from it; each step is echoed, then the centre.
void WIDEANALYZER::MoveEdge(double v, bool isStart) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // w is signed so one sequence serves both edges: start + span gives stop, stop − span gives
    // start.
    const double w = isStart ? SpanMHz() : -SpanMHz();
    double& edge = isStart ? start_ : stop_;
    double& other = isStart ? stop_ : start_;
    const uint32_t edgeCode = isStart ? kStart : kStop;
    const uint32_t otherCode = isStart ? kStop : kStart;
    edge = v;
    if (edge < kMinMHz) {
      edge = kMinMHz;
      Peer().SendMsg_1dbl(edgeCode, edge);
    }
    if (edge > kMaxMHz) {
      edge = kMaxMHz;
      Peer().SendMsg_1dbl(edgeCode, edge);
    }
    // Example with span 10 MHz: a start of 995 puts stop at 1005, clamped to 1000, so start goes
    // back to 990 and the centre to 995; a stop of 5 puts start at −5, clamped to 2, and stop back
    // at 12.
    other = Within(edge + w, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(otherCode, other);
    edge = Within(other - w, kMinMHz, kMaxMHz);
    Peer().SendMsg_1dbl(edgeCode, edge);
    centre_ = InCentreBounds(start_ + (stop_ - start_) / 2);
    Peer().SendMsg_1dbl(kFreq, centre_);
  }
  restart_.store(1);
}

double WIDEANALYZER::Centre() {
  std::lock_guard<std::mutex> lock(mutex_);
  return centre_;
}
double WIDEANALYZER::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}
double WIDEANALYZER::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// ---- points, settings ----

void WIDEANALYZER::set_wideanalyzer_display_points(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts outside 11..6999 are refused with a print and change nothing.
  if (n < 11 || n > 6999) {
    TRACE_PRINT("%s %s:%d Error Invalid # of points:  %d\n", "WIDEANALYZER", "set_wideanalyzer_display_points",
                __LINE__, n);
    return;
  }
  displayPoints_ = traceLength_ = n;
  // displayCount_, the number of points drawn, follows only counts up to 801 (the x_/y_ capacity),
  // so a larger count leaves it as it was while displayPoints_ and traceLength_ still change.
  if (n >= 1 && n <= kMaxDisplay) displayCount_ = n;
  Peer().SendMsg_1int(kPoints, displayPoints_);
  // A new count makes the next sweeps resend the x record.
  xRecords_.store(0);
}

void WIDEANALYZER::set_wideanalyzer_trace_length(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a length no greater than displayPoints_ is taken; displayCount_ changes only for lengths
  // 1..801.
  if (n > displayPoints_) {
    TRACE_PRINT("%s %s:%d Error Invalid # of points\n", "WIDEANALYZER", "set_wideanalyzer_trace_length", __LINE__);
    return;
  }
  traceLength_ = n;
  if (n >= 1 && n <= kMaxDisplay) displayCount_ = n;
}

int WIDEANALYZER::DisplayPoints() {
  std::lock_guard<std::mutex> lock(mutex_);
  return displayPoints_;
}
int WIDEANALYZER::TraceLength() {
  std::lock_guard<std::mutex> lock(mutex_);
  return traceLength_;
}
int WIDEANALYZER::DisplayCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return displayCount_;
}

void WIDEANALYZER::SetScale(uint32_t scale, bool echo) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scales above 4 are stored as 0, and the echo sends the stored value.
    scale_.store(scale > 4 ? 0 : scale);
  }
  if (echo) Peer().SendMsg_1int(kScale, static_cast<int32_t>(scale_.load()));
}

void WIDEANALYZER::SetPeakHold(int argument, bool echo) {
  // Any argument but 1 turns peak hold off; the restart makes the sweep clear max hold and start
  // over.
  peakHold_.store(argument == 1 ? 1 : 0);
  restart_.store(1);
  if (echo) Peer().SendMsg_1int(kPeakHold, argument);
}

void WIDEANALYZER::SetGeometry(const float g[8]) {
  for (int i = 0; i < 8; ++i) g_[i].store(g[i]);
  // g_[1] and g_[5] scale and offset y, g_[2] and g_[4] step and offset x, and g_[6]..g_[7] bound
  // y (see send_wideanalyzer_display); a new geometry resends the x record.
  xRecords_.store(0);
}

void WIDEANALYZER::SetSleep(int32_t micros) { sleep_.store(std::clamp(micros, 0, 500000)); }

// Under the mutex: the sweep thread writes the max-hold trace while it holds it.
void WIDEANALYZER::ClearMaxHold() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(std::begin(maxHold_), std::end(maxHold_), trackgen::kTraceFloor);
}

void WIDEANALYZER::ResetPeak() { ClearMaxHold(); }

void WIDEANALYZER::CopyLive(float* out, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most kTracePoints (2048) values are copied; a negative count copies none.
  std::copy(live_, live_ + std::clamp(count, 0, kTracePoints), out);
}

// ---- the sweep ----

int WIDEANALYZER::get_wideanalyzer_level(float* out) {
  // One detector read per call, turned into a level by trackgen::DetectorLevel with the current
  // config index; without a meter the no-channel word is used. Always returns 0.
  RSSI* meter = g_Rssi.load();
  const uint32_t word = meter != nullptr ? meter->ReadDetector() : rssi::kNoChannelWord;
  *out = trackgen::DetectorLevel(word, config_.load());
  return 0;
}

void WIDEANALYZER::send_wideanalyzer_display(const float* trace) {
  std::vector<int32_t> x, y;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // n never exceeds 801, because the setters store only counts up to kMaxDisplay into
    // displayCount_.
    const int n = displayCount_;
    const float g1 = g_[1].load(), g2 = g_[2].load(), g4 = g_[4].load(), g5 = g_[5].load();
    // The y bounds and each x are clamped to ±2e9 before the int32 conversion, so the cast only
    // sees values in range.
    const int32_t low = static_cast<int32_t>(std::trunc(std::clamp(g_[6].load(), -2.0e9f, 2.0e9f)));
    const int32_t high = static_cast<int32_t>(std::trunc(std::clamp(g_[7].load(), -2.0e9f, 2.0e9f)));
    for (int i = 0; i < n; ++i) {
      x_[i] = static_cast<int32_t>(std::clamp(static_cast<float>(i) * g2 + g4, -2.0e9f, 2.0e9f));
      // Levels are flipped (a higher level gives a smaller y) and + 0.5 rounds to the nearest
      // pixel: with the default geometry (g1 35, g5 175, bounds 0..800) a level of −2 gives 245.5,
      // drawn at y 245, and point i gets x = i × 50.
      const float v = trace[i] * (-g1) + g5;
      const double yd = static_cast<double>(v) + 0.5;
      // A level that is not a number reads as the bottom of the display.
      int32_t yi;
      if (!(yd >= low))
        yi = low;
      else if (yd > high)
        yi = high;
      else
        yi = static_cast<int32_t>(yd);
      if (yi < low) yi = low;
      y_[i] = yi;
    }
    // Each record is {0 for x or 1 for y, count, values...}; it is built under the mutex and sent
    // after the mutex is released.
    x.assign({0, n});
    x.insert(x.end(), x_, x_ + n);
    y.assign({1, n});
    y.insert(y.end(), y_, y_ + n);
  }
  // xRecords_ runs from 0 to 19 while x records go out, so 20 are sent after each reset; the y
  // record goes with every sweep.
  if (xRecords_.load() <= kMaxXRecords) {
    Peer().SendMsg_1intptr(kDisplay, static_cast<uint32_t>(x.size()), x.data());
    xRecords_.fetch_add(1);
  }
  Peer().SendMsg_1intptr(kDisplay, static_cast<uint32_t>(y.size()), y.data());
}

void WIDEANALYZER::Sweep() {
  if (RECEIVER* rec = g_Receiver.load()) rec->SetIfBw(1);
  for (int i = 0;;) {
    // The span index is read at every step, so m and total follow a span change; every row gives
    // total = 400.
    const uint32_t index = spanIndex_.load();
    const int m = PointsPerMeasure(index);
    const int total = m * Row(index).points;
    // The loop ends when the next block of m points would pass the end: with m = 2 the last block
    // starts at 398.
    if (i + m - 1 >= total) break;
    // The step checks for cancellation here, before the CancelOffScope taken for the rest of the
    // step.
    pthread_testcancel();
    CancelOffScope whole;
    // Progress counts the block being measured: m = 40 reports 10 % at point 0, and m = 2 reports
    // 0 % there and 100 % for the last block.
    Peer().SendMsg_1int(kProgress, static_cast<int32_t>(static_cast<float>(i + m) / static_cast<float>(total) * 100.0f));
    // A stop ends the loop, but the trace measured so far is still sent below.
    if (sweep_.Running() != 1) break;
    // exchange reads and clears the flag in one step, so a restart raised during this step is
    // answered at the next one.
    if (restart_.exchange(0) != 0) {
      ClearMaxHold();
      // Only a changed span index reconfigures the down-converter: the row's config goes to both
      // the local and the peer dispatcher, and then the thread waits 100 ms.
      if (index != configured_) {
        TRACE_PRINT("RECONFIGURING THE 216\n");
        DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(cmd::DEMOD_CONFIG216, Row(index).config);
        Peer().SendMsg_1int(cmd::DEMOD_CONFIG216, Row(index).config);
        platform::SleepMicros(kReconfigureMicros);
      }
      // The display count becomes the row's 400 points (echoed, with the x record resent), and the
      // sweep restarts at point 0.
      set_wideanalyzer_display_points(total);
      configured_ = index;
      i = 0;
    }
    double f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Point i lies at start + span × i / total: for 99.5..100.5 MHz with total 400, point 200 is
      // at 100.0 MHz.
      f = start_ + (stop_ - start_) * i / total;
    }
    if (RECEIVER* rec = g_Receiver.load()) rec->SetFreq(f, 1);
    platform::SleepMicros(kTuneMicros);
    // The mutex is held from here to the end of the step, through settling, so setters wait until
    // the point is stored.
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t pause = Row(index).config <= 3 ? kNarrowRereadMicros : kRereadMicros;
    trackgen::SettlePoint(
        &live_[i], restart_,
        [this] {
          float level = 0.0f;
          get_wideanalyzer_level(&level);
          return level;
        },
        [pause] { platform::SleepMicros(pause); });
    // The settled reading fills the whole block of m trace points, and max hold takes the whole
    // block when its first point beats the held value.
    std::fill(live_ + i + 1, live_ + i + m, live_[i]);
    if (live_[i] > maxHold_[i] && peakHold_.load() == 1) std::copy(live_ + i, live_ + i + m, maxHold_ + i);
    i += m;
  }
  CancelOffScope whole;
  const uint32_t index = spanIndex_.load();
  // After the loop the display count is set back to the current row's total.
  set_wideanalyzer_display_points(PointsPerMeasure(index) * Row(index).points);
  std::vector<float> trace(kTracePoints);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // All 2048 points are copied, so the trace is drawn without holding the mutex.
    const float* source = peakHold_.load() == 1 ? maxHold_ : live_;
    std::copy(source, source + kTracePoints, trace.begin());
  }
  send_wideanalyzer_display(trace.data());
}
