/*
 * Provides the RF self tests: synthesizer and receiver lock checks, a generator level-servo check,
 * and tests that settle on readings from their queue (power termination, RF error, RSSI set-up,
 * DCS and temperatures). Hardware objects come from global atomics and may be null, in which case
 * the matching steps are skipped or counted as failures. Each test sets the radio up through Local
 * messages or direct calls, then restores what it changed. Readings arrive on another thread
 * through RouteRfTestReading, which checks the payload length and hands each value to the matching
 * test's queue.
 */
#include "selftest/rf_tests.h"

#include <cmath>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "meters/rssi.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/demod.h"
#include "rf/generator.h"
#include "rf/receiver.h"
#include "rf/upconverter.h"
#include "selftest/test_setup.h"
#include "selftest/testing.h"

namespace {

// Microseconds per second, the unit of SleepMicros.
constexpr uint64_t kSecond = 1'000'000;

using selftest_setup::Local;

// The demodulator off, the normalisation service's copy of its state with it,
// and the gain control off.
void DemodAndAgcOff() {
  selftest_setup::DemodOffWithMirror();
  // Without an AGC only the demodulator part is done.
  if (AGC* a = g_Agc.load()) a->set_state(0);
}

void PrintReading(const char* label, const TEST_RECORD& r) {
  TRACE_PRINT("%s: %4.6f,  LL:%4.6f  UL:%4.6f\n", label, static_cast<double>(r.value), static_cast<double>(r.low),
              static_cast<double>(r.high));
}

// Inclusive at both ends, like Evaluate's failure test: a value equal to low or high counts as
// inside.
bool Inside(const TEST_RECORD& r) { return r.value >= r.low && r.value <= r.high; }

}  // namespace

// --- synthesizer lock and status bits ------------------------------------

bool GEN_LOCK_TEST::Decide() {
  // Without a generator the step fails at once and changes no settings.
  GENERATOR* g = g_Generator.load();
  if (g == nullptr) {
    ERR_PRINT("GEN_LOCK_TEST::DoTest no generator\n");
    return false;
  }
  // Back to the frequency that was asked for (the tuned one carries the IF offset).
  const double remembered = g->GetFreq();
  // Message 0x2024 is sent with 0 here and with 1 after the frequency is restored, bracketing the
  // check.
  Local().SendMsg_1int(0x2024, 0);
  g->SetFreq(500.0);
  platform::SleepMicros(2 * kSecond);
  ReadRfStatusRegister(0);
  platform::SleepMicros(kSecond);
  const uint32_t bits = g->GetGenLockBits();
  bool pass = true;
  // Lock1 is checked first, so when both bits are missing only Lock1 is traced.
  if ((bits & GENERATOR::kGenLock1) == 0) {
    TRACE_PRINT("GEN_LOCK_TEST::DoTest Lock1 status=%x\n", bits);
    pass = false;
  } else if ((bits & GENERATOR::kGenLock2) == 0) {
    TRACE_PRINT("GEN_LOCK_TEST::DoTest Lock2 status=%x\n", bits);
    pass = false;
  }
  // The frequency is restored whether the check passed or not.
  g->SetFreq(remembered);
  Local().SendMsg_1int(0x2024, 1);
  return pass;
}

// Records a main result and one extra record per status bit. Each is evaluated on its own, but
// only the main record's counts are reported, under the fixed code 0x200018 rather than
// reportCode_.
int REC_LOCK_TEST::Run() {
  SetRunning(1);
  TRACE_PRINT("Receiver Synthesizer Lock Test\n");
  record.SetStatus(TEST_RUNNING);
  for (TEST_RECORD& r : extra) r.SetStatus(TEST_RUNNING);
  GENERATOR* g = g_Generator.load();
  RECEIVER* rec = g_Receiver.load();
  // Missing hardware fails every record, and Evaluate then counts a failure on each.
  if (g == nullptr || rec == nullptr) {
    ERR_PRINT("REC_LOCK_TEST::DoTest no generator or receiver\n");
    record.SetStatus(TEST_FAIL);
    for (TEST_RECORD& r : extra) r.SetStatus(TEST_FAIL);
  } else {
    const double remembered = rec->RequestedFreq();
    Local().SendMsg_1int(0x1019, 0);
    rec->SetFreq(500.0, 0);
    platform::SleepMicros(3 * kSecond);
    ReadRfStatusRegister(0);
    platform::SleepMicros(kSecond);
    // After a stop during the waits no status is read; records keep what Stop set and count
    // neither way.
    if (runState_.load() != 2) {
      // Every record starts as passed, and each check below can only demote its own record.
      record.SetStatus(TEST_PASS);
      for (TEST_RECORD& r : extra) r.SetStatus(TEST_PASS);
      const uint32_t lock = g->GetRecLockBits();
      if ((lock & 0x02) == 0) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest Lock1 status=%x\n", lock);
        record.SetStatus(TEST_FAIL);
      } else if ((lock & 0x04) == 0) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest Lock2 status=%x\n", lock);
        record.SetStatus(TEST_FAIL);
      }
      if (uint32_t v = g->GetRxOverload(); v != 0) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest RX_OVRLD status=%x\n", v);
        extra[RX_OVRLD].SetStatus(TEST_FAIL);
      }
      // The temperature and power checks fail when their bit is clear; the compensation value
      // fails below 0x80, so 0x7F fails and 0x80 passes.
      if (uint32_t v = g->GetTempStatus(); (v & 0x20) == 0) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest TEMP_OVRLD status=%x\n", v);
        extra[TEMP_OVRLD].SetStatus(TEST_FAIL);
      }
      if (uint32_t v = g->GetPwrStatus(); (v & 0x40) == 0) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest PWR_OVRLD status=%x\n", v);
        extra[PWR_OVRLD].SetStatus(TEST_FAIL);
      }
      if (uint32_t v = g->GetRxCompStatus(); v < 0x80) {
        TRACE_PRINT("REC_LOCK_TEST::DoTest RX_COMP status=%x\n", v);
        extra[RX_COMP].SetStatus(TEST_FAIL);
      }
    }
    // Restored in every branch that reached the hardware, including after a stop.
    rec->SetFreq(remembered, 0);
    Local().SendMsg_1int(0x1019, 1);
  }
  Evaluate(record);
  for (TEST_RECORD& r : extra) Evaluate(r);
  ReportAs(0x200018, record.Status(), record.pass_count, record.fail_count);
  return 0;
}

// No wake-up value is queued, because this test waits on timers rather than on its queue.
int REC_LOCK_TEST::Stop() {
  StopCommon(false);
  for (TEST_RECORD& r : extra) r.SetStatus(TEST_STOPPED);
  return 0;
}

int REC_LOCK_TEST::Reset() {
  ResetCommon(false);
  for (TEST_RECORD& r : extra) r.Clear();
  return 0;
}

// Without a generator the step fails; the upconverter is optional and is only switched when
// present. The ADC reading is taken before the ALC is driven from 20 to 4000 and again after, and
// the step passes when the second reading is in the window around the first. The trace shows that
// window as ref − kWindow to ref + kWindow.
bool GEN_SERVO_TEST::Decide() {
  GENERATOR* g = g_Generator.load();
  if (g == nullptr) {
    ERR_PRINT("GEN_SERVO_TEST::DoTest no generator\n");
    return false;
  }
  UPCONVERTER* u = g_Upconverter.load();
  if (u != nullptr) u->SetCarrierState(1);
  const double remembered = g->GetFreq();
  g->SetFreqNotify(500.0);
  platform::SleepMicros(kSecond);
  const int ref = g->GetReadingA();
  g->SetAlc(20);
  platform::SleepMicros(2 * kSecond);
  g->SetAlc(4000);
  platform::SleepMicros(2 * kSecond);
  const int after = g->GetReadingA();
  const bool pass = InWindow(ref, after);
  if (!pass)
    TRACE_PRINT("GEN_SERVO_TEST::DoTest: adc=%d. Range=[%d, %d]\n", after, ref - kWindow, ref + kWindow);
  g->SetFreqNotify(remembered);
  if (u != nullptr) u->SetCarrierState(0);
  return pass;
}

// --- tests that read their queue -------------------------------------------

void PWTERM_TEST::PutPair(uint32_t low, uint32_t high) {
  // The peer sends both words, and highPhase_ picks which one becomes the reading; PutReading
  // still drops it unless the record is running.
  PutReading(static_cast<float>(highPhase_.load() ? high : low));
}

// Two settled readings must both be inside their limits. The low phase uses 20 to 500 on boards
// where IsMfioRevAbove9 is nonzero and 50 to 500 otherwise. The high phase uses 1 to 100 or 5 to
// 100. Each phase waits for up to five readings with tolerance 5.
int PWTERM_TEST::Run() {
  Begin();
  Local().SendMsg_1dbl(0x2001, 100.0);
  Local().SendMsg_1int(0x2002, 1);
  Local().SendMsg_1int(0x2005, 0);
  Local().SendMsg_1int(0x2006, 0);
  Local().SendMsg_1float(0x2003, -130.0f);
  Local().SendMsg_1int(0x40001, 0);
  Local().SendMsg_1int(0x40020, 0);
  Local().SendMsg(0x400008);
  Local().SendMsg_1int(0x40000A, 1);
  const bool above9 = IsMfioRevAbove9() != 0;

  highPhase_.store(false);
  InitRecord(record, 5.0f, above9 ? 20.0f : 50.0f, 500.0f, record.stable_count);
  int r = GetMeterReading(record, 5);
  bool pass = false;
  if (r == 1) {
    PrintReading("Low Reading", record);
    bool lowInside = Inside(record);
    // Low-phase values still queued would settle the high phase.
    highPhase_.store(true);
    queue.Flush();
    InitRecord(record, 5.0f, above9 ? 1.0f : 5.0f, 100.0f, record.stable_count);
    r = GetMeterReading(record, 5);
    if (r == 1) {
      PrintReading("High Reading", record);
      pass = lowInside && Inside(record);
    }
  }
  // Resets the phase so that pairs arriving after the run queue the low word.
  highPhase_.store(false);
  // A settled run counts a pass or a fail. A timeout sets TEST_TIMEOUT without changing the
  // counts, and a stop keeps the status that Stop set.
  if (r == 1) {
    if (pass) {
      record.SetStatus(TEST_PASS);
      ++record.pass_count;
    } else {
      record.SetStatus(TEST_FAIL);
      ++record.fail_count;
    }
  } else if (r == 5) {
    record.SetStatus(TEST_TIMEOUT);
  }
  // Undoes the two settings made at the start of the run.
  Local().SendMsg_1int(0x40000A, 0);
  Local().SendMsg_1int(0x40001, 1);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

// Ends with two seconds of settling, so the first reading is taken from the configured loop.
void RFERROR_TEST::SetUpAt(double mhz) {
  selftest_setup::RfLoop(mhz);
  Local().SendMsg_1int(0x40001, 1);
  Local().SendMsg_1int(0x40002, 1);
  Local().SendMsg_1int(0x40020, 1);
  Local().SendMsg_1int(0x40006, 1);
  Local().SendMsg_1int(0x80005, 6);
  Local().SendMsg_1int(0x80004, 1);
  Local().SendMsg_1int(0x10C, 1);
  Local().SendMsg_1int(0x101, 1);
  selftest_setup::ReceiverAgc();
  platform::SleepMicros(2 * kSecond);
}

void RFERROR_TEST::TearDown() {
  if (UPCONVERTER* u = g_Upconverter.load()) {
    u->Enable(0);
    u->SetModInhibit(0);
  }
  Local().SendMsg_1int(0x101, 0);
  DemodAndAgcOff();
}

// The first step needs a settled reading within −0.2 to 0.2. After the frequency change message,
// the second step needs one within 9.8 to 10.2. Both use tolerance 0.07 and up to ten readings,
// and the run passes only if both are inside.
int RFERROR_TEST::Run() {
  Begin();
  SetUpAt(100.0);
  InitRecord(record, 0.07f, -0.2f, 0.2f, record.stable_count);
  int r = GetMeterReading(record, 10);
  bool pass = false;
  if (r == 1) {
    PrintReading("Reading", record);
    const bool firstInside = Inside(record);
    Local().SendMsg_1dbl(0x2001, 100.01);
    Local().SendMsg(0x108);
    // Readings of the first frequency still queued belong to the first step.
    queue.Flush();
    InitRecord(record, 0.07f, 9.8f, 10.2f, record.stable_count);
    r = GetMeterReading(record, 10);
    if (r == 1) {
      PrintReading("Reading2", record);
      pass = firstInside && Inside(record);
    }
  }
  // Tear-down comes before judging, so the hardware is released on every outcome, a stop included.
  TearDown();
  if (r == 1) {
    record.SetStatus(pass ? TEST_PASS : TEST_FAIL);
  } else if (r == 5) {
    record.SetStatus(TEST_TIMEOUT);
  }
  // A pass is counted only when both steps settled inside. A stop counts neither way, and a
  // timeout or an out-of-limit reading counts as a failure.
  if (r == 1 && pass)
    ++record.pass_count;
  else if (r != 2)
    ++record.fail_count;
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

// Each hardware object is configured only if present. The three-second pause lets the chain
// settle, and the flush then drops any readings queued during it.
void RSSI_TEST::SetUp() {
  RECEIVER* rec = g_Receiver.load();
  AGC* agc = g_Agc.load();
  GENERATOR* g = g_Generator.load();
  UPCONVERTER* u = g_Upconverter.load();
  DEMOD* d = g_Demod.load();
  RSSI* rssi = g_Rssi.load();
  if (rec != nullptr) rec->SetFreq(100.0, 0);
  if (agc != nullptr) agc->restart();
  if (g != nullptr) g->SetFreq(100.0);
  if (g_Ports != nullptr) g_Ports->SetGenPort(1);
  if (g != nullptr) g->SetPort(1);
  if (g_Ports != nullptr) g_Ports->SetRecPort(1);
  if (rec != nullptr) rec->SetPort(1);
  if (g != nullptr) {
    g->SetLvlUnit(0);
    g->SetAtten(0);
    g->SetRfLevel(-30.0f, 0);
  }
  if (u != nullptr) {
    u->SetType(1);
    u->SetModInhibit(1);
    u->Enable(1);
    u->SetCarrierState(1);
  }
  if (d != nullptr) {
    d->Config216(6);
    d->SetDemodState(1);
  }
  if (rssi != nullptr) {
    rssi->SetUnits(0);
    rssi->SetState(1);
  }
  if (agc != nullptr) {
    agc->set_state(1);
    agc->set_avg_sleep(100);
    agc->set_mode(1, 1);
  }
  platform::SleepMicros(3 * kSecond);
  queue.Flush();
}

void RSSI_TEST::TearDown() {
  if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetModInhibit(0);
    u->Enable(0);
  }
  if (RSSI* rssi = g_Rssi.load()) rssi->SetState(0);
  DemodAndAgcOff();
}

void DCS_TEST::SetUp() {
  selftest_setup::RfLoop(100.0);
  selftest_setup::ModulationSources(1, 0, 0, 1);
  Local().SendMsg_1float(0x4000B, 10.0f);
  Local().SendMsg_1int(0x40020, 1);
  selftest_setup::DemodOn(7, 1);
  selftest_setup::ReceiverAgc();
}

// Switches off the DCS controls that Run enabled and the routing that SetUp enabled.
void DCS_TEST::TearDown() {
  Local().SendMsg_1int(0x100003A, 0);
  Local().SendMsg_1int(0x100003D, 0);
  Local().SendMsg_1int(0x40009, 0);
  Local().SendMsg_1int(0x80004, 0);
  Local().SendMsg_1int(0x40020, 0);
  Local().SendMsg_1int(0x1028, 0);
}

// Polls every 100 ms until the DCS block reports ready, a stop arrives or readyTimeoutMicros_ runs
// out; a limit of 2 000 000 µs, for example, allows twenty polls.
int DCS_TEST::Run() {
  Begin();
  SetUp();
  // The DCS block announces itself once the modulation route holds it.
  constexpr uint64_t kPoll = 100'000;
  uint64_t waited = 0;
  while (ready_.load() == 0 && runState_.load() != 2 && waited < readyTimeoutMicros_.load()) {
    platform::SleepMicros(kPoll);
    waited += kPoll;
  }
  // Not ready and not stopped is a timeout; a stop skips straight to tear-down with its stopped
  // status.
  if (ready_.load() == 0 && runState_.load() != 2) {
    ERR_PRINT("DCS_TEST::DoTest the DCS block did not get ready\n");
    record.SetStatus(TEST_TIMEOUT);
  } else if (runState_.load() != 2) {
    platform::SleepMicros(kPoll);
    Local().SendMsg_1int(0x1000004, 19);
    Local().SendMsg_1int(0x1000005, 0);
    Local().SendMsg_1int(0x100003A, 1);
    Local().SendMsg_1int(0x100003C, 0);
    Local().SendMsg_1int(0x100003D, 1);
    // Limits ±0.1 around zero. DCS readings are whole numbers converted from a payload word, so
    // any nonzero value is at least 1 and fails if it is the last one taken.
    InitRecord(record, 0.1f, -0.1f, 0.1f, record.stable_count);
    // Taken one by one: the first exact match ends the wait.
    for (int i = 0; i < kMaxReadings; ++i) {
      float v = 0.0f;
      const bool got = TakeReading(&v);
      if (runState_.load() == 2) break;
      if (!got) {
        record.SetStatus(TEST_TIMEOUT);
        break;
      }
      record.value = v;
      // An exact zero settles at once. Otherwise the loop goes on, and after kMaxReadings the last
      // nonzero value stays for Evaluate to fail.
      if (v == 0.0f) {
        ++record.stable_count;
        break;
      }
    }
  }
  TearDown();
  Evaluate(record);
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

// --- temperatures -------------------------------------------------------------

void TEMP_SENSORS_TEST::PutPeerTemperature(float celsius) { queue.PutQueue(&celsius); }

// Board temperatures are accepted only during the power-term phase of Run, and they bypass the
// record-status gate. They arrive in tenths, so 253 becomes 25.3.
void TEMP_SENSORS_TEST::PutBoardTemperature(int32_t tenths) {
  if (!powerTerm_.load()) return;
  float v = static_cast<float>(tenths) / 10.0f;
  queue.PutQueue(&v);
}

// The queue is woken because AskPeer and GetMeterReading block on it.
int TEMP_SENSORS_TEST::Stop() {
  StopCommon(true);
  step.SetStatus(TEST_STOPPED);
  return 0;
}

// The flush drops any late peer answer or wake-up zero before the next run.
int TEMP_SENSORS_TEST::Reset() {
  ResetCommon(true);
  step.Clear();
  return 0;
}

bool TEMP_SENSORS_TEST::AskPeer(uint32_t code, bool withWord, int32_t word, float* value) {
  // Emptied before asking, so that the answer cannot be flushed with the rest.
  queue.Flush();
  if (withWord)
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, word);
  else
    DISPATCHERTOOL(DEST_PEER).SendMsg(code);
  // False when no answer came in time, and also when a stop arrived, even if a value came with it.
  return TakeReading(value) && runState_.load() != 2;
}

// Judges one value in the step record and returns its status for the caller to tally. A value that
// never came becomes TEST_TIMEOUT, which Evaluate counts as a failure.
int TEMP_SENSORS_TEST::JudgeStep(const char* name, bool got, float value, float low, float high, float tolerance) {
  TRACE_PRINT("%s\n", name);
  step.SetStatus(TEST_RUNNING);
  InitRecord(step, tolerance, low, high, step.stable_count);
  if (got)
    step.value = value;
  else
    step.SetStatus(TEST_TIMEOUT);
  Evaluate(step);
  return step.Status();
}

// Asks the peer for three temperatures in turn. It then settles on board temperatures for up to
// eight readings, and finally checks the differences between pairs of values. Each stage is
// skipped once a stop is seen.
int TEMP_SENSORS_TEST::Run() {
  Begin();
  step.SetStatus(TEST_RUNNING);
  bool anyFail = false, anyPass = false, timedOut = false;
  auto tally = [&](int status) {
    anyFail |= status == TEST_FAIL;
    anyPass |= status == TEST_PASS;
    timedOut |= status == TEST_TIMEOUT;
  };
  auto stopped = [&] { return runState_.load() == 2; };
  float internal = 0, remote = 0, battery = 0, power = 0;
  bool gotInternal = false, gotRemote = false, gotBattery = false, gotPower = false;

  // The same request code selects the internal sensor with word 1 and the remote sensor with word
  // 0.
  gotInternal = AskPeer(0x10045, true, 1, &internal);
  if (!stopped()) tally(JudgeStep("  Internal Temperature", gotInternal, internal, -40.0f, 120.0f, 1.5f));
  if (!stopped()) {
    gotRemote = AskPeer(0x10045, true, 0, &remote);
    if (!stopped()) tally(JudgeStep("  Remote Temperature", gotRemote, remote, -40.0f, 120.0f, 1.5f));
  }
  if (!stopped()) {
    gotBattery = AskPeer(0x10047, false, 0, &battery);
    if (!stopped()) tally(JudgeStep("  Battery Temperature", gotBattery, battery, -40.0f, 120.0f, 1.5f));
  }
  if (!stopped()) {
    TRACE_PRINT("  Power Term Temperature\n");
    queue.Flush();
    step.SetStatus(TEST_RUNNING);
    InitRecord(step, 1.5f, -40.0f, 120.0f, step.stable_count);
    powerTerm_.store(true);
    const int r = GetMeterReading(step, 8);
    // Closing the phase stops PutBoardTemperature from queueing further values.
    powerTerm_.store(false);
    if (!stopped()) {
      if (r == 5) step.SetStatus(TEST_TIMEOUT);
      gotPower = r == 1;
      // Taken even without settling, but only used when gotPower is true.
      power = step.value;
      Evaluate(step);
      tally(step.Status());
    }
  }
  // A difference is judged only when both of its values arrived. For example, internal 45.0 and
  // battery 2.0 give 43.0, within the 48 limit, while internal 45.0 and remote 10.0 give 35.0,
  // above the 30 limit.
  struct Diff {
    const char* name;
    bool have;
    float a, b, high;
  } diffs[] = {
      {"  Temperature Diff Internal & Rf", gotPower && gotInternal, power, internal, 30.0f},
      {"  Temperature Diff Internal & Remote", gotInternal && gotRemote, internal, remote, 30.0f},
      {"  Temperature Diff Internal & Battery", gotInternal && gotBattery, internal, battery, 48.0f},
  };
  for (const Diff& d : diffs) {
    if (stopped()) break;
    if (!d.have) continue;
    tally(JudgeStep(d.name, true, std::fabs(d.a - d.b), 0.0f, d.high, 0.5f));
  }

  // A stop has no outcome; a value that never came is a failure.
  if (stopped()) {
    record.SetStatus(TEST_STOPPED);
  } else if (timedOut) {
    record.SetStatus(TEST_TIMEOUT);
    ++record.fail_count;
  } else if (anyFail) {
    record.SetStatus(TEST_FAIL);
    ++record.fail_count;
  } else if (anyPass) {
    record.SetStatus(TEST_PASS);
    ++record.pass_count;
  }
  // If no stage ran, the record's status is left as it was and no count changes.
  Report(record.Status(), record.pass_count, record.fail_count);
  return 0;
}

// --- readings ---------------------------------------------------------------

bool RouteRfTestReading(TESTING& t, uint32_t code, const uint8_t* payload, uint32_t lengthWords) {
  // Payload words after the header; a length at or below the header gives 0.
  const uint32_t count = lengthWords > kMsgHeaderWords ? lengthWords - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return LoadBe32(payload + 4 * i); };
  uint32_t need = 1;
  // Every code needs one word except 0x400009, which carries a low and a high word. Codes not
  // listed return false, so the caller can route them elsewhere.
  switch (code) {
    case 0x102:
    case 0x202:
    case 0x400003:
    case 0x10044:
    case 0x10046:
    case 0x100003B:
    case 0x1000009: break;
    case 0x400009: need = 2; break;
    default: return false;
  }
  // A short payload is logged and still claimed with true, so no other handler receives it.
  if (count < need) {
    ERR_PRINT("Testing_interp::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(need));
    return true;
  }
  switch (code) {
    case 0x102: t.rferror.PutReading(WordFloat(word(0))); break;
    case 0x202: t.rssi.PutReading(WordFloat(word(0))); break;
    case 0x400009: t.pwterm.PutPair(word(0), word(1)); break;
    case 0x400003: t.temp.PutBoardTemperature(static_cast<int32_t>(word(0))); break;
    case 0x10044:
    case 0x10046: t.temp.PutPeerTemperature(WordFloat(word(0))); break;
    // A numeric conversion of the word, unlike the WordFloat readings above.
    case 0x100003B: t.dcs.PutReading(static_cast<float>(word(0))); break;
    // Sets the flag that the DCS test's ready poll waits for.
    case 0x1000009: t.dcs.SetReady(static_cast<int32_t>(word(0))); break;
    default: break;
  }
  return true;
}
