// FGEN_TEST: an FPGA function generator through the twelve audio filters, and
// another through the three summers; the bus monitors must show the blocks
// busy while a route runs and idle once it is released.
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/filter_defs.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "platform/sleeper.h"
#include "selftest/audio_tests.h"
#include "selftest/test_setup.h"

namespace {

// ManageSet can return null. The caller then gets null and builds the rest of its chain without a
// source.
TDM_FGEN_DEF* TestTone(TDM_ROUTE& route) {
  TDM_FGEN_DEF* tone = route.ManageSet<TDM_FGEN_DEF>();
  if (tone != nullptr) {
    tone->SetFreq(1000.0f);
    tone->SetGain(0.25f);
    tone->SetMute(0);
  }
  return tone;
}

// Every watched bit set (summers) or any of them (filters).
bool Active(uint32_t value, uint32_t bits, bool any) { return any ? (value & bits) != 0 : (value & bits) == bits; }

}  // namespace

// Builds two chains once: tone then three summers, and tone then twelve filters. Each element is
// connected to the one before it. A null element breaks the chain there, because the next element
// finds previous null and stays unconnected.
FGEN_TEST::FGEN_TEST() : StepTest(0x200040, "Function Gen Test") {
  sumRoute_ = new TDM_ROUTE;
  TDM_RESOURCES_DEF* previous = TestTone(*sumRoute_);
  for (int i = 0; i < 3; ++i) {
    TDM_SUMMER_DEF* summer = sumRoute_->ManageSet<TDM_SUMMER_DEF>();
    if (summer != nullptr && previous != nullptr) sumRoute_->Connect(previous, summer);
    previous = summer;
  }
  filterRoute_ = new TDM_ROUTE;
  previous = TestTone(*filterRoute_);
  for (int i = 0; i < 12; ++i) {
    TDM_FILTER_DEF* filter = filterRoute_->ManageSet<TDM_FILTER_DEF>();
    if (filter != nullptr) {
      // Every filter gets the first table entry.
      filter->Definition(&FilterDefTable[0]);
      if (previous != nullptr) filterRoute_->Connect(previous, filter);
    }
    previous = filter;
  }
}

FGEN_TEST::~FGEN_TEST() {
  delete filterRoute_;
  delete sumRoute_;
}

// which is 1 for the filter chain and 2 for the summer chain; any other value is traced and
// ignored. A nonzero on enables the route and zero disables it.
void FGEN_TEST::Route(int which, uint32_t on) {
  TDM_ROUTE* route = which == 1 ? filterRoute_ : which == 2 ? sumRoute_ : nullptr;
  if (route == nullptr) {
    TRACE_PRINT("FGEN_TEST::Route err %d\n", which);
    return;
  }
  if (on != 0)
    route->Enable();
  else
    route->Disable();
}

// Nothing is queued to wake a wait, because this test polls the FPGA and takes no queued readings.
int FGEN_TEST::Stop() {
  step.SetStatus(TEST_STOPPED);
  runState_.store(2);
  record.SetStatus(TEST_STOPPED);
  TRACE_PRINT("FGEN_TEST::Stop ");
  return 0;
}

// Polls the monitor up to ten times, kPollMicros apart, for activity. The filter step needs any of
// kFilterBits and the summer step needs all of kSumBits. Once active, the route is disabled and
// polled up to ten times more until every watched bit is clear.
void FGEN_TEST::RouteStep(TDM_ROUTE* route, uint32_t monitor, bool filters) {
  const uint32_t bits = filters ? kFilterBits : kSumBits;
  route->Enable();
  // Limits 0 to 1 with tolerance 1; step.value is never loaded from a reading, so only a status
  // other than TEST_RUNNING can pass.
  InitRecord(step, 1.0f, 0.0f, 1.0f, step.stable_count);
  step.SetStatus(TEST_RUNNING);
  bool active = false;
  for (int i = 0; i < 10 && !active; ++i) {
    platform::SleepMicros(kPollMicros);
    uint32_t v = FpgaRead(monitor);
    if (filters)
      TRACE_PRINT("FGEN_TEST::TestFgenFilter 0x7ff8000 Active1  %08x\n", v);
    else
      TRACE_PRINT("FGEN_TEST::TTestFgenSumSlot 0x38 Active2 %08x\n", v);
    active = Active(v, bits, filters);
  }
  if (active) step.SetStatus(TEST_PASS);
  // The route is disabled whether or not it ever showed activity.
  route->Disable();
  if (active) {
    bool idle = false;
    for (int i = 0; i < 10 && !idle; ++i) {
      platform::SleepMicros(kPollMicros);
      uint32_t v = FpgaRead(monitor);
      if (filters)
        TRACE_PRINT("FGEN_TEST::TestFgenFilter 0x7ff8000 InActive1  %08x\n", v);
      else
        TRACE_PRINT("FGEN_TEST::TestFgenSumSlot 0x38 InActive 2 %08x\n", v);
      idle = (v & bits) == 0;
    }
    // Busy bits that never clear put the step back to TEST_RUNNING, which fails through the
    // sentinel. An idle monitor keeps the pass.
    step.SetStatus(idle ? TEST_PASS : TEST_RUNNING);
  }
  // A step still running keeps its sentinel value, which fails the limits.
  if (!Stopped()) {
    Evaluate(step);
    Tally();
    // Reopens the step so that the next route starts from TEST_RUNNING.
    step.SetStatus(TEST_RUNNING);
  }
}

// Message 0x435 is sent with 0 before the routes run and with 1 after Finish, bracketing the run.
// Four seconds of waiting come first.
int FGEN_TEST::Run() {
  Begin();
  selftest_setup::Local().SendMsg_1int(0x435, 0);
  platform::SleepMicros(1'000'000);
  platform::SleepMicros(3'000'000);
  // Clearing the step zeroes its pass and fail counts, so each run counts only its own two steps.
  step.Clear();
  if (!Stopped()) RouteStep(filterRoute_, kFilterMonitor, true);
  if (!Stopped()) RouteStep(sumRoute_, kSumMonitor, false);
  Finish();
  selftest_setup::Local().SendMsg_1int(0x435, 1);
  return 0;
}
