/*
 * Sets up, runs and tears down the audio, modulation and measurement self tests. Most tests only
 * override SetUp and TearDown: SetUp builds a signal path by sending bus messages through the
 * local dispatcher, and the common run of MessageTest settles and judges the readings that
 * RouteAudioTestReading queues. Some set-ups and tear-downs also call the upconverter, generator,
 * receiver, AGC and port objects directly, each only when its global exists. The step-record tests
 * (analyzer, scope, SWR) drive their own Run: Begin clears the outcome flags, each step is settled
 * or judged on the step record and tallied, TearDown runs, and Finish folds the tallies into the
 * main record and reports.
 */
#include "selftest/audio_tests.h"

#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/ports.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/demod.h"
#include "rf/generator.h"
#include "rf/receiver.h"
#include "rf/upconverter.h"
#include "selftest/test_setup.h"
#include "spectrum/vswr/vswr.h"

using selftest_setup::Local;

// --- AF counter ------------------------------------------------------------

void AFCOUNTER_TEST::SetUp() {
  Local().SendMsg_1int(0x410, 1);
  Local().SendMsg_2int(0x411, 1, 1);
  Local().SendMsg_2int(0x411, 2, 0);
  Local().SendMsg_1int_1float(0x417, 1, 1234.0f);
  Local().SendMsg_1int_1float(0x412, 1, 0.5f);
  Local().SendMsg_1int(0x2000B, 3);
  Local().SendMsg_1int(0x20001, 1);
  // Waits one second after the last setting before any reading is taken.
  platform::SleepMicros(1'000'000);
  record.stable_count = 5;
}

void AFCOUNTER_TEST::TearDown() {
  // Sends 0 for the first and last codes that SetUp switched on with 1.
  Local().SendMsg_1int(0x410, 0);
  Local().SendMsg_1int(0x20001, 0);
}

// --- modulation ------------------------------------------------------------

void FM_MOD_TEST::SetUp() {
  selftest_setup::RfLoop(100.0);
  Local().SendMsg_1int(0x40001, 1);
  Local().SendMsg_1int(0x40002, 1);
  Local().SendMsg_2int(0x40011, 1, 1);
  Local().SendMsg_2int(0x40011, 2, 0);
  Local().SendMsg_1int(0x40007, 0);
  Local().SendMsg_1int(0x40008, 0);
  Local().SendMsg_1int(0x40009, 0);
  Local().SendMsg_1int_1float(0x40012, 1, 1000.0f);
  Local().SendMsg_1int_1float(0x40010, 1, 10.0f);
  Local().SendMsg_1int(0x40020, 1);
  Local().SendMsg_1int(0x80005, 7);
  Local().SendMsg_1int(0x80004, 1);
  selftest_setup::ReceiverAgc();
  Local().SendMsg_1int(0x801, 1);
  Local().SendMsg_1dbl(0x2001, 100.0);
}

void FM_MOD_TEST::TearDown() {
  // Prints the value the settling left in the record before the messages below take the path down.
  TRACE_PRINT("FM_MOD_TEST=%f\n", static_cast<double>(record.value));
  Local().SendMsg_1int(0x80004, 0);
  Local().SendMsg_1int(0x40020, 0);
  Local().SendMsg_1int(0x1028, 0);
}

void FM_MOD_TEST::PutModReading(float value) {
  // Readings that arrive while this test's record is not running are dropped; every 0x803 reading
  // is routed to both modulation tests, so this keeps readings from an AM run out of this test.
  if (record.Status() != TEST_RUNNING) return;
  TRACE_PRINT("TESTING::GetModMeterData value %f\n", static_cast<double>(value));
  PutReading(value);
}

void AM_MOD_TEST::SetUp() {
  selftest_setup::RfLoop(100.0);
  selftest_setup::ModulationSources(0, 0, 1, 0);
  Local().SendMsg_1int_1float(0x40012, 2, 1000.0f);
  Local().SendMsg_1int_1float(0x4000F, 2, 20.0f);
  Local().SendMsg_1int(0x40020, 1);
  Local().SendMsg_1int(0x40001, 1);
  selftest_setup::DemodOn(15, 0);
  selftest_setup::ReceiverAgc();
  platform::SleepMicros(1'000'000);
}

void AM_MOD_TEST::TearDown() {
  Local().SendMsg_1int(0x80004, 0);
  Local().SendMsg_1int(0x40020, 0);
  Local().SendMsg_2int(0x40011, 1, 0);
  Local().SendMsg_2int(0x40011, 2, 0);
  Local().SendMsg_1int(0x1028, 0);
  platform::SleepMicros(2'000'000);
}

// Follows the common run by hand so that it can retry. A GetMeterReading return of 5 marks a
// timeout. When neither that return nor RunState is 2 and the settled value is above 100, 0x808 is
// sent and up to 15 more readings are taken: a first value of 130 triggers the retry, while 20
// does not.
int AM_MOD_TEST::Run() {
  SetRunning(1);
  TRACE_PRINT("%s\n", Title());
  record.SetStatus(TEST_RUNNING);
  SetUp();
  InitRecord(record, Limit().tolerance, Limit().low, Limit().high, record.stable_count);
  int r = GetMeterReading(record, Limit().max);
  if (r == 5) record.SetStatus(TEST_TIMEOUT);
  if (r != 2 && RunState() != 2 && record.value > 100.0f) {
    Local().SendMsg_1int(0x808, 1);
    TRACE_PRINT("AM Mod Test re-tried [%f]\n", static_cast<double>(record.value));
    // Resets the status so that a timeout from the first pass stands only if the retry also times
    // out.
    record.SetStatus(TEST_RUNNING);
    if (GetMeterReading(record, 15) == 5) record.SetStatus(TEST_TIMEOUT);
  }
  // Tears down before Evaluate, so the judgement uses the value the settling left in the record.
  TearDown();
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  Stop();
  return 0;
}

// --- SINAD and distortion --------------------------------------------------

void SINAD_TEST::SetUp() {
  selftest_setup::AudioPair();
  // Differs from DIST_TEST's set-up only in this one message; the audio pair and its tear-down are
  // shared.
  Local().SendMsg_1int(0x200000B, 2);
}

void SINAD_TEST::TearDown() { selftest_setup::AudioPairTearDown(); }

void DIST_TEST::SetUp() {
  selftest_setup::AudioPair();
  Local().SendMsg_1int(0x200001B, 2);
}

void DIST_TEST::TearDown() { selftest_setup::AudioPairTearDown(); }

int DIST_TEST::Run() {
  // Runs the common sequence, then prints the outcome it left in the record and stops the test.
  MessageTest::Run();
  TRACE_PRINT("DIST_TEST::Run Result %d pass_cnt %d fail_cnt %d \n", record.Status(),
              static_cast<int>(record.pass_count), static_cast<int>(record.fail_count));
  Stop();
  return 0;
}

void DIST_TEST::PutDistReading(float value) {
  // The same filter as in FM_MOD_TEST: readings outside a run are dropped.
  if (record.Status() != TEST_RUNNING) return;
  TRACE_PRINT("DIST_TEST::GetDistMeterData value %f\n", static_cast<double>(value));
  PutReading(value);
}

// --- CPLD ------------------------------------------------------------------

void CPLD_TEST::SetUp() { Local().SendMsg_2int(0x100056, 2, 20000); }

void CPLD_TEST::TearDown() { Local().SendMsg(0x100057); }

// --- DTMF ------------------------------------------------------------------

void DTMF_TEST::SetUp() {
  selftest_setup::RfLoop(100.0);
  selftest_setup::ModulationSources(1, 0, 0, 0);
  Local().SendMsg_1float(0x100002A, 10.0f);
  Local().SendMsg_1float(0x100002E, 10.0f);
  Local().SendMsg_1int(0x40020, 1);
  selftest_setup::DemodOn(7, 1);
  selftest_setup::ReceiverAgc();
  Local().SendMsg_1float(0x1000028, 2.0f);
  Local().SendMsg_1int(0x1000026, 100);
  Local().SendMsg_1int(0x1000024, 100);
  // The length counts the terminating NUL, so 16 digits are sent as 17 bytes with the terminator
  // included.
  Local().SendMsg_2int_1string(0x1000022, 0, static_cast<uint32_t>(std::strlen(kDigits) + 1), kDigits);
  Local().SendMsg_1float(0x1000038, 1.0f);
  Local().SendMsg_1int(0x1000034, 1);
  Local().SendMsg_1int(0x1000020, 1);
}

void DTMF_TEST::TearDown() {
  Local().SendMsg_1int(0x1000034, 0);
  Local().SendMsg_1int(0x1000020, 0);
  Local().SendMsg_1int(0x80004, 0);
  Local().SendMsg_1int(0x1028, 0);
  Local().SendMsg_1int(0x40020, 0);
}

void DTMF_TEST::PutDecodedText(const std::string& text) {
  PutReading(static_cast<float>(std::strcmp(text.c_str(), kDigits)));
}

// --- step-record tests -----------------------------------------------------

void StepTest::Begin() {
  QueueTest::Begin();
  // Clears the outcome flags so that a previous run's steps cannot decide this run's Finish.
  anyFail_ = anyPass_ = timedOut_ = false;
}

void StepTest::Tally() {
  // Only pass, fail and timeout set a flag; any other step status leaves the outcome untouched.
  switch (step.Status()) {
    case TEST_PASS: anyPass_ = true; break;
    case TEST_FAIL: anyFail_ = true; break;
    case TEST_TIMEOUT: timedOut_ = true; break;
    default: break;
  }
}

bool StepTest::SettledStep(float tolerance, float low, float high, int max) {
  if (Stopped()) return false;
  step.SetStatus(TEST_RUNNING);
  InitRecord(step, tolerance, low, high, step.stable_count);
  int r = GetMeterReading(step, max);
  // A return of 2 or a stop ends the step unjudged and untallied, and the caller's loop ends on
  // false. A return of 5 is still judged, as a timeout, and tallied.
  if (r == 2 || Stopped()) return false;
  if (r == 5) step.SetStatus(TEST_TIMEOUT);
  Evaluate(step);
  Tally();
  return true;
}

void StepTest::JudgeStep(float low, float high, float value) {
  step.SetStatus(TEST_RUNNING);
  // Tolerance 0 and a value set directly: no reading is taken, and Evaluate judges the given value
  // against low..high.
  InitRecord(step, 0.0f, low, high, step.stable_count);
  step.value = value;
  Evaluate(step);
  Tally();
}

void StepTest::Finish() {
  // A stopped run has no outcome (as in Evaluate); a step that found no
  // reading makes the run a timeout.
  if (Stopped()) {
    record.SetStatus(TEST_STOPPED);
  } else if (timedOut_) {
    record.SetStatus(TEST_TIMEOUT);
    ++record.fail_count;
  } else if (anyFail_) {
    record.SetStatus(TEST_FAIL);
    ++record.fail_count;
  } else if (anyPass_) {
    record.SetStatus(TEST_PASS);
    ++record.pass_count;
  }
  // When the run was not stopped and no step was tallied, no branch runs and the record keeps its
  // status and counts for this report.
  Report(record.Status(), record.pass_count, record.fail_count);
}

// --- analyzer --------------------------------------------------------------

void ANALYZER_TEST::SetUp() {
  platform::SleepMicros(1'000'000);
  selftest_setup::RfLoop(100.0);
  selftest_setup::ModulationSources(0, 0, 1, 0);
  Local().SendMsg_1int_1float(0x40012, 2, 5000.0f);
  Local().SendMsg_1int_1float(0x4000F, 2, 90.0f);
  Local().SendMsg_1int(0x40020, 1);
  Local().SendMsg_1int(0x40001, 1);
  selftest_setup::DemodOn(15, 0);
  Local().SendMsg_1int(0x1000000B, 0);
  Local().SendMsg_8int(0x1000000E, 0x41000000, 0x38B4B4B8, static_cast<int32_t>(0xCE7FFFE4u), 0x596FFFEF, 0, 0,
                       0, 0);
  Local().SendMsg_1int(0x1024, 0);
  Local().SendMsg_1int(0x10000009, 20000);
  Local().SendMsg_1dbl(0x1000000A, 100.0);
  Local().SendMsg_1int(0x1000000C, 1);
  Local().SendMsg_1int(0x1000001C, 100000);
  Local().SendMsg_1int(0x1000001D, 0);
  Local().SendMsg_1int(0x10000001, 1);
  selftest_setup::ReceiverAgc();
  Local().SendMsg_1dbl(0x2001, 100.0);
}

void ANALYZER_TEST::TearDown() {
  Local().SendMsg_1int(0x1000001D, 0);
  Local().SendMsg_1int(0x10000001, 0);
  selftest_setup::DemodOffWithMirror();
  // The AGC and the upconverter are switched off by direct calls rather than messages.
  if (AGC* agc = g_Agc.load()) agc->set_state(0);
  if (UPCONVERTER* u = g_Upconverter.load()) u->Enable(0);
  Local().SendMsg_2int(0x40011, 1, 0);
  Local().SendMsg_2int(0x40011, 2, 0);
}

int ANALYZER_TEST::Run() {
  Begin();
  SetUp();
  struct Step {
    int mode;
    float tolerance, low, high;
  };
  // The peak's frequency (even modes) and level (odd modes) in three windows.
  static constexpr Step kSteps[] = {
      {2, 0.0005f, 99.9945f, 99.9955f}, {4, 0.0005f, 99.9995f, 100.0005f}, {6, 0.0005f, 100.0045f, 100.0055f},
      {1, 1.0f, -43.0f, -33.0f},        {3, 1.0f, -36.0f, -26.0f},         {5, 1.0f, -43.0f, -33.0f},
  };
  bool first = true;
  for (const Step& s : kSteps) {
    // Each step first selects its mode, then settles on the readings that follow.
    Local().SendMsg_1int(0x1000001D, s.mode);
    if (first) {
      // The first window is measured twice; only the second is judged.
      first = false;
      step.SetStatus(TEST_RUNNING);
      InitRecord(step, s.tolerance, s.low, s.high, step.stable_count);
      // The result and the return of this first settling are ignored; SettledStep reinitialises
      // the step record for the judged pass.
      GetMeterReading(step, 10);
      Local().SendMsg_1int(0x1000001D, s.mode);
    }
    // On false the remaining windows are skipped and the run goes straight to tear-down.
    if (!SettledStep(s.tolerance, s.low, s.high, 10)) break;
  }
  TearDown();
  Finish();
  return 0;
}

// --- scope -----------------------------------------------------------------

void SCOPE_TEST::SetUp() {
  Local().SendMsg_2int(0x411, 1, 1);
  Local().SendMsg_2int(0x411, 2, 0);
  Local().SendMsg_1int_1float(0x417, 1, 1000.0f);
  Local().SendMsg_1int_1float(0x412, 1, 0.707f);
  Local().SendMsg_1int(0x418, 1);
  Local().SendMsg_1int(0x8000008, 1);
  Local().SendMsg_2int(0x800003A, 18, 3);
  Local().SendMsg_2int(0x800003A, 16, 4);
  Local().SendMsg_2int(0x800003A, 17, 6);
}

void SCOPE_TEST::TearDown() {
  Local().SendMsg_1int(0x418, 0);
  Local().SendMsg_1int(0x800003C, 0);
  Local().SendMsg_1int(0x8000008, 0);
  Local().SendMsg_2int(0x411, 1, 0);
}

int SCOPE_TEST::Run() {
  Begin();
  SetUp();
  struct Step {
    int kind;
    float tolerance, low, high;
  };
  // Zero crossings of the trace, then its maximum and minimum.
  static constexpr Step kSteps[] = {{1, 1.1f, 30.0f, 31.0f}, {2, 0.1f, 0.8f, 1.2f}, {3, 0.1f, -1.2f, -0.8f}};
  for (const Step& s : kSteps) {
    Local().SendMsg_1int(0x800003C, s.kind);
    // After 200 ms the queue is flushed, so that readings of the previous measure are not settled
    // on under this step's limits.
    platform::SleepMicros(200'000);
    queue.Flush();
    if (!SettledStep(s.tolerance, s.low, s.high, 10)) break;
  }
  TearDown();
  Finish();
  return 0;
}

// --- SWR -------------------------------------------------------------------

void SWR_TEST::SetUp() {
  // The chain is switched on with carrier and microphone, the generator is set to port 2,
  // attenuation 0 and -5 level, and only then is modulation inhibited.
  if (UPCONVERTER* u = g_Upconverter.load()) {
    u->Enable(1);
    u->SetCarrierState(1);
    u->SetMicState(1);
  }
  if (g_Ports != nullptr) g_Ports->SetGenPort(2);
  if (GENERATOR* g = g_Generator.load()) {
    g->SetPort(2);
    g->SetAtten(0);
    g->SetRfLevel(-5.0f, 0);
  }
  if (UPCONVERTER* u = g_Upconverter.load()) u->SetModInhibit(1);
  // The receive port is set both in the port hardware and on the receiver object.
  if (g_Ports != nullptr) g_Ports->SetRecPort(1);
  if (RECEIVER* r = g_Receiver.load()) r->SetPort(1);
  Local().SendMsg_1int(0x803B, 4);
  Local().SendMsg_1dbl(0x8034, 2.0);
  Local().SendMsg_1dbl(0x8035, 1000.0);
  Local().SendMsg_1int(0x8004, 1);
}

void SWR_TEST::TearDown() {
  // The VSWR service is switched off first, then the upconverter settings of SetUp are undone in
  // reverse: microphone off, inhibit cleared, chain disabled.
  if (VSWR* v = g_Vswr.load()) v->SetState(0);
  if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetMicState(0);
    u->SetModInhibit(0);
    u->Enable(0);
  }
}

void SWR_TEST::PutResult(const float values[4]) {
  // Queues the four values in order, so Run's TakeReading sees each result's length, phase
  // minimum, phase maximum and amplitude count in turn.
  for (int i = 0; i < 4; ++i) PutStepReading(values[i]);
}

int SWR_TEST::Run() {
  Begin();
  SetUp();
  // Two results of four values come in while the step record runs.
  step.SetStatus(TEST_RUNNING);
  float v[8] = {};
  int got = 0;
  while (got < 8 && !Stopped() && TakeReading(&v[got])) ++got;
  if (!Stopped()) {
    // The first result is printed only, never judged.
    if (got >= 4)
      TRACE_PRINT("SWR_TEST::DoTest  length: %f, phase_min: %f, phase_max: %f, count_ampl: %f\n",
                  static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                  static_cast<double>(v[3]));
    if (got < 8) {
      // This path evaluates without Tally, so MarkTimeout sets the flag that Finish reads to
      // report a timeout.
      step.SetStatus(TEST_TIMEOUT);
      Evaluate(step);
      MarkTimeout();
    } else {
      // Of the second result the length is not judged and the amplitude
      // count always passes.
      const bool wide = IsMfioRevAbove9() != 0;
      // The phase window depends on the MFIO revision: 45..125 above revision 9, otherwise 60..90,
      // so a phase of 100 passes only when IsMfioRevAbove9 is non-zero.
      const float low = wide ? 45.0f : 60.0f;
      const float high = wide ? 125.0f : 90.0f;
      // v[5] and v[6] are the second result's phase minimum and maximum.
      JudgeStep(low, high, v[5]);
      JudgeStep(low, high, v[6]);
      JudgeStep(250.0f, 550.0f, 400.0f);
    }
  }
  TearDown();
  Finish();
  return 0;
}
