/*
 * Measures audio frequency with a counter block that is fed through two filters on a TDM route.
 * The constructor builds the display record, the range table and the route filterA_ → filterB_ →
 * counter_. InitHardware opens the SPI port and starts the read task, which waits at run gate
 * GATE_AFCOUNTER_READ, takes one result word per device event, turns it into Hz, averages it and
 * reports it. SetState, Source and RouteInput change the route, source_, inputs_ and running_
 * under stateMutex_, and they send their reports only after releasing it. The destructor stops the
 * task before it tears the route down.
 */
#include "audio/afcounter.h"

#include <algorithm>

#include "audio/speaker.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/filter_defs.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "platform/sleeper.h"

// Created and published by AFCOUNTER_INTERP; the bus and command handlers load it and do nothing
// when it is null.
std::atomic<AFCOUNTER*> g_Afcounter{nullptr};

const int afctr::kPeriods[2][11] = {
    {0, 1024, 1024, 864, 672, 560, 404, 264, 116, 21, 2},
    {0, 8960, 8192, 6912, 5376, 4480, 3232, 2112, 928, 172, 7},
};

namespace {

// Sleep and poll lengths are in microseconds: one second here, and two seconds per pass while no
// SPI device is open.
constexpr uint64_t kOneSecond = 1000000;
constexpr uint64_t kNoDevicePoll = 2 * kOneSecond;
// A failing interrupt wait is tried again after this pause, not at once.
constexpr uint64_t kFailedWaitPause = 10000;

// Display names indexed by source number 0..3; SourceLocked writes the selected one into record 0.
constexpr const char* kSourceNames[afctr::kSources] = {"AF Cntr-AUDIN", "AF Cntr-Demod", "AF Cntr-MOD",
                                                       "AF Cntr-FGEN"};
// The only catalogue codes SetFilter accepts for the first filter; any other code is refused
// before the filter is touched.
constexpr uint32_t kFilterCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 19, 24};

// {lower, upper, move-down threshold, move-up threshold} in Hz; range 0 counts
// with resolution 2, the others with 1.
constexpr float kRanges[4][4] = {{15, 100, 15, 100}, {15, 1000, 90, 1000}, {15, 10000, 900, 10000},
                                 {15, 20000, 9000, 20000}};

MeterConfig AfcounterConfig() {
  MeterConfig c{};
  c.name = "AFCOUNTER";
  c.displayCode = afctr::kDisplay;
  c.readingCode = afctr::kReading;
  c.limitMin = afctr::kLowestHz;
  c.limitMax = afctr::kHighestHz;
  c.waitPollMicros = 20000;
  c.waitIdlePolls = 25;
  return c;
}

// Logs an assertion failure with the given class and number and carries on; the callers check the
// pointer again before each use.
void AssertAt(const char* cls, int line) { LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", cls, line); }

}  // namespace

AFCOUNTER::AFCOUNTER() : MeterBase(AfcounterConfig()) {
  // The record and the range table exist before anything can ask for them
  // (a peer's settings record or display request may come before the read
  // task starts).
  SetRecord(0, MakeMeterDisplay({"AF-Counter", "Hz", "%5.1f", afctr::kLowestHz, afctr::kHighestHz,
                                 afctr::kLowestHz, afctr::kHighestHz, 0}));
  // The ranges are added in the order of kRanges, so range index 0 is the 15–100 Hz range that
  // RangeStep counts with resolution 2.
  for (const auto& r : kRanges) ranges_.AddRange(r[0], r[1], r[2], r[3]);
  // Each ManageSet result is checked. A null node is logged and left out of every connection and
  // definition below, so the constructor still completes.
  filterA_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (filterA_ == nullptr) AssertAt("AFCOUNTER", 96);
  filterB_ = route_.ManageSet<TDM_FILTER_DEF>();
  if (filterB_ == nullptr) AssertAt("AFCOUNTER", 97);
  counter_ = route_.ManageSet<TDM_AFCTR_DEF>();
  if (counter_ == nullptr) AssertAt("AFCOUNTER", 98);
  if (filterA_ != nullptr && filterB_ != nullptr) route_.Connect(filterA_, filterB_);
  if (filterB_ != nullptr && counter_ != nullptr) route_.Connect(filterB_, counter_);
  // The first filter starts with catalogue code kFirstFilter and SetFilter may replace it later;
  // the second filter keeps kSecondFilter.
  if (filterA_ != nullptr) filterA_->Definition(FindFilterDef(afctr::kFirstFilter));
  if (filterB_ != nullptr) filterB_->Definition(FindFilterDef(afctr::kSecondFilter));
}

AFCOUNTER::~AFCOUNTER() {
  // The task stops by itself: a wait in the device ends, a closed run gate
  // lets it through once, and its sleeps see the stop within one slice.
  stopping_.store(true);
  if (device_) device_->Interrupt();
  if (threadStarted_) {
    // A task parked at the closed gate gets one post, so WaitWhileStopped returns and the loop
    // sees stopping_. After the join, the gate semaphore is drained so that no post is left over.
    const bool parked = IsThreadRunning(GATE_AFCOUNTER_READ) == 0;
    if (parked) sem_post(RunGateSemaphore(GATE_AFCOUNTER_READ));
    pthread_join(thread_, nullptr);
    if (parked) DrainRunGate(RunGateSemaphore(GATE_AFCOUNTER_READ));
  }
  // After the join only this thread touches the route: a running route is disabled, and a gate
  // that a switch-off closed is opened again.
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (running_.load() != 0) route_.Disable();
  if (gateClosed_) thread_control_state(GATE_AFCOUNTER_READ, 1);
  // The route deletes its nodes.
}

// Returns 0 at once after a successful start. A port that fails to open is logged, but the task
// still starts and then sleeps two seconds per pass instead of waiting for an event.
int AFCOUNTER::InitHardware() {
  if (threadStarted_) return 0;
  device_ = platform::OpenSpiPort();
  if (!device_) ERR_PRINT("AFCOUNTER::ReadTask err: %s not opened\n", platform::kSpiDevicePath);
  const int r = StartThread(&thread_, ReadTaskEntry, this, kPriorityService);
  if (r == 0)
    threadStarted_ = true;
  else
    AssertAt("InitHardware", 149);
  return r;
}

// The sleep ends early once stopping_ is set, so the destructor's join does not wait out a full
// pause.
void AFCOUNTER::Sleep(uint64_t micros) { platform::SleepMicrosUnlessStopped(micros, stopping_); }

// --- switching and sources ----------------------------------------------------------

void AFCOUNTER::ConnectInputLocked() {
  // Id 0 means no block was announced for the selected source, and the route is then left as it
  // was.
  const uint32_t id = inputs_[source_.load()];
  if (id != 0 && filterA_ != nullptr) route_.ConnectSource(id, filterA_);
}

// The caller holds stateMutex_. Switching on happens only from off: the input is connected, then
// the route is enabled, then the read gate opens, so the task's first result comes from the new
// route. Switching off closes the gate before it disables the route, and running_ is cleared in
// either case.
void AFCOUNTER::SetStateLocked(int on) {
  if (on != 0) {
    if (running_.load() == 0) {
      ConnectInputLocked();
      route_.Enable();
      thread_control_state(GATE_AFCOUNTER_READ, 1);
      gateClosed_ = false;
      running_.store(1);
    }
  } else {
    if (running_.load() != 0) {
      thread_control_state(GATE_AFCOUNTER_READ, 0);
      gateClosed_ = true;
      route_.Disable();
    }
    running_.store(0);
  }
}

void AFCOUNTER::SetState(int on) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    SetStateLocked(on);
  }
  // Sent after the lock is released, on every switch-off request, including one that finds the
  // counter already off.
  if (on == 0) SendClearedReading();
}

// The caller holds stateMutex_, and the results come back through the two flags so that the caller
// sends after unlocking. The record's name changes for every valid s. For a source with no
// announced block, only source_ changes and a cleared reading is requested. Otherwise a running
// route is disabled around the re-wiring, and a display record is requested once it is enabled
// again.
void AFCOUNTER::SourceLocked(int s, bool* cleared, bool* display) {
  {
    METER_DISPLAY record = CurrentRecord();
    record.SetName(kSourceNames[s]);
    SetRecord(0, record);
  }
  if (inputs_[s] == 0) {
    // The route keeps what the first filter was fed from.
    source_.store(s);
    *cleared = true;
    return;
  }
  const bool on = running_.load() != 0;
  if (on) route_.Disable();
  source_.store(s);
  ConnectInputLocked();
  if (on) {
    route_.Enable();
    *display = true;
  }
}

void AFCOUNTER::Source(int s) {
  // Out of range values are traced and ignored, leaving the source and the record unchanged.
  if (s < 0 || s >= afctr::kSources) {
    TRACE_PRINT("AFCOUNTER::Source err %d\n", s);
    return;
  }
  bool cleared = false, display = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    SourceLocked(s, &cleared, &display);
  }
  if (cleared) SendClearedReading();
  if (display) SendDisplay();
}

void AFCOUNTER::SetSource(int s) {
  Source(s);
  // The echo carries source_ as it is after Source, so a refused value echoes the source that was
  // kept.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(afctr::kSourceEcho, source_.load());
}

uint32_t AFCOUNTER::InputId(int s) {
  // Returns 0 for an out of range s, the same value as for a source with no block.
  if (s < 0 || s >= afctr::kSources) return 0;
  std::lock_guard<std::mutex> lock(stateMutex_);
  return inputs_[s];
}

void AFCOUNTER::RouteInput(uint32_t id, uint32_t s) {
  // An id that names no block changes nothing: the counter keeps its input.
  TDM_RESOURCES_DEF* node = nullptr;
  // A nonzero result refuses the id before anything changes. A zero result with no node stores the
  // id as 0, which means no block.
  if (TdmSourceFromWord(id, "AFCOUNTER::RouteInput", &node) != 0) return;
  if (node == nullptr) id = 0;
  // Whether the counter runs is read under the lock that the re-wiring holds.
  // Read before it, a switch-on from the RCI thread in between ran the counter
  // on the route it had before the announcement (its first filter fed from
  // nothing), and this announcement left that route alone.
  bool wasOn = false, cleared = false, display = false;
  {
    // Example: while the counter runs on source 1, id 0 for source 1 switches it off, stores 0 and
    // sets cleared. It then re-selects source 1 (the route is kept and cleared is set again) and
    // switches the counter on. The peer then gets the switch-off's cleared reading, one more
    // cleared reading and the inputs report.
    std::lock_guard<std::mutex> lock(stateMutex_);
    wasOn = running_.load() != 0;
    if (wasOn) SetStateLocked(0);
    // An out of range s stores nothing, and because the counter was switched off above, it is not
    // switched back on.
    if (s < static_cast<uint32_t>(afctr::kSources)) {
      inputs_[s] = id;
      if (static_cast<int>(s) == source_.load() && id == 0) cleared = true;
      if (wasOn) {
        SourceLocked(source_.load(), &cleared, &display);
        SetStateLocked(1);
      }
    }
  }
  if (wasOn) SendClearedReading();  // the switch-off's report
  if (s >= static_cast<uint32_t>(afctr::kSources)) {
    // The counter that ran stays off.
    TRACE_PRINT("AFCOUNTER::RouteInput source err %x %d\n", id, static_cast<int>(s));
    return;
  }
  if (cleared) SendClearedReading();
  if (display) SendDisplay();
  SendInputs();
}

void AFCOUNTER::SendInputs() {
  uint32_t inputs[afctr::kSources];
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The ids are copied under the lock and sent after it is released; InputReport fills the six
    // words of the kInputs message from the four ids.
    std::copy(inputs_, inputs_ + afctr::kSources, inputs);
  }
  uint32_t w[6];
  InputReport(inputs, w);
  DISPATCHERTOOL(DEST_PEER).SendMsg_6uint(afctr::kInputs, w[0], w[1], w[2], w[3], w[4], w[5]);
}

int AFCOUNTER::SetFilter(uint32_t code) {
  // Returns -1 for a code outside kFilterCodes or when there is no first filter, leaving the
  // filter unchanged; otherwise returns the result of Definition.
  if (std::find(std::begin(kFilterCodes), std::end(kFilterCodes), code) == std::end(kFilterCodes)) return -1;
  if (filterA_ == nullptr) return -1;
  return filterA_->Definition(FindFilterDef(code));
}

void AFCOUNTER::SetResolution(int res) {
  if (counter_ != nullptr) counter_->SetResolution(res);
}

void AFCOUNTER::Report() { route_.Report(); }

// --- readings -----------------------------------------------------------------------

void AFCOUNTER::SendClearedReading() {
  // Goes to the peer only, with value 0 and indicator 0, and leaves the averaged readings
  // untouched.
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, 0.0f);
  r.SetInt(METER_READING::INDICATOR, 0);
  SendReading(r, DEST_PEER);
}

float AFCOUNTER::WordFrequency(uint32_t word) {
  // Frequency = periods × kClockHz / count. The periods come from kPeriods, indexed by the res
  // field (bits 24–25) and the range field (bits 20–23); the count is the low 20 bits. Example: a
  // table entry of 2 with a count of 2800 gives 2 × 1400000 / 2800 = 1000 Hz. ProcessResult
  // rejects a count of 0, res above 1 and range above 10 before calling this.
  const uint32_t res = (word >> 24) & 3u;
  const uint32_t range = (word >> 20) & 0xFu;
  const uint32_t ctres = word & 0xFFFFFu;
  const float periods = static_cast<float>(afctr::kPeriods[res][range]);
  const float count = static_cast<float>(ctres);
  return static_cast<float>(static_cast<double>(periods) * afctr::kClockHz / static_cast<double>(count));
}

int AFCOUNTER::ProcessResult(uint32_t word) {
  const int valid = (word & afctr::kValid) != 0 ? 1 : 0;
  const int invalid = (word & afctr::kInvalid) != 0 ? 1 : 0;
  const int urange = (word & afctr::kUnderRange) != 0 ? 1 : 0;
  const int res = static_cast<int>((word >> 24) & 3u);
  const int range = static_cast<int>((word >> 20) & 0xFu);
  const int ctres = static_cast<int>(word & 0xFFFFFu);
  int code = 0;
  // A clear valid bit or a set invalid bit gives 8 alone. Otherwise, a range above 10 returns -1
  // without a trace, res 2 or 3 adds 2, and a zero count adds 4, so res 3 with count 0 gives 6.
  // The under-range bit is only traced.
  if (valid == 0 || invalid != 0) {
    code = afctr::kRejectInvalid;
  } else {
    if (range > 10) return -1;
    if (res > 1) code |= afctr::kRejectResolution;
    if (ctres == 0) code |= afctr::kRejectNoCount;
  }
  if (code != 0) {
    TRACE_PRINT("AFCOUNTER::ReadTask err %x:\n\t valid %d, invalslot %d, urange %d, res %d, range %d, ctres %d\n",
                code, valid, invalid, urange, res, range, ctres);
    return code;
  }
  AddReading(WordFrequency(word));
  const WindowFigures f = Figures();
  // The window's mean becomes the value the next ranging step works on.
  lastReading_.store(f.mean);
  int indicator = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The indicator is 1 only while the selected source has an announced block and the counter
    // runs; the mean, maximum and minimum are sent either way.
    indicator = inputs_[source_.load()] != 0 && running_.load() == 1 ? 1 : 0;
  }
  METER_READING r;
  r.SetFloat(METER_READING::VALUE, f.mean);
  r.SetFloat(METER_READING::MAXIMUM, f.maximum);
  r.SetFloat(METER_READING::MINIMUM, f.minimum);
  r.SetInt(METER_READING::INDICATOR, indicator);
  SendReading(r);
  return 0;
}

int32_t AFCOUNTER::RangeStep() {
  // The resolution first, so that the counter already counts in the new range
  // when the peer draws it.
  const int32_t r = AutoRange(0, &ranges_, lastReading_.load(), false);
  if (r > 0) {
    SetResolution(ranges_.GetRange() == 0 ? 2 : 1);
    SendDisplay();
  }
  return r;
}

void* AFCOUNTER::ReadTaskEntry(void* self) {
  static_cast<AFCOUNTER*>(self)->ReadTask();
  return nullptr;
}

// Each pass makes a ranging step, then waits for the device event (or two seconds without a
// device), then reads one result only if the counter runs. While the counter is off, the pass
// sleeps a second without reading the word; a gate closed by SetState(0) holds the task in
// WaitWhileStopped.
void AFCOUNTER::ReadTask() {
  while (WaitWhileStopped(GATE_AFCOUNTER_READ) && !stopping_.load()) {
    RangeStep();
    if (device_) {
      if (device_->WaitEvent(platform::XSPI_BLOCK_FOR_AFCTR) < 0) {
        if (stopping_.load()) break;
        ERR_PRINT("AFCOUNTER::ReadTask err IOCTL_XSPI_BLOCK_FOR_AFCTR");
        Sleep(kFailedWaitPause);
        continue;
      }
    } else {
      Sleep(kNoDevicePoll);
    }
    if (stopping_.load()) break;
    if (running_.load() == 0) {
      Sleep(kOneSecond);
      continue;
    }
    if (counter_ != nullptr) ProcessResult(counter_->ReadResult());
  }
}
