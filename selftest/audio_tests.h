// The self tests of the audio, modulation and measurement paths.
//
// Most set up a signal path with bus messages to the audio, modulation,
// demodulator, meter and signaling services, take the readings the test
// service routes to them (RouteAudioTestReading) until they settle, and judge
// them against fixed limits (MessageTest). The step-record tests (analyzer,
// scope, SWR, function generator) judge several steps in turn and report the
// combined outcome (StepTest). The function generator test watches the FPGA's
// bus monitors while its own two routes run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "selftest/base_list.h"
#include "selftest/self_tests.h"

class TDM_ROUTE;
class TESTING;

// A test that follows the common run: set-up, settle, tear-down, judge, report.
class MessageTest : public QueueTest {
 public:
  struct Limits {
    float tolerance;
    float low;
    float high;
    int max;
  };
  MessageTest(uint32_t reportCode, const char* title, Limits limits) : QueueTest(reportCode, title), limits_(limits) {}
  int Run() override { return RunCommon(Title(), limits_.tolerance, limits_.low, limits_.high, limits_.max); }
  const Limits& Limit() const { return limits_; }

 private:
  Limits limits_;
};

class AFCOUNTER_TEST : public MessageTest {
 public:
  AFCOUNTER_TEST() : MessageTest(0x200013, "Function AF Counter Test", {1.0f, 1231.0f, 1237.0f, 8}) {}
  void SetUp() override;
  void TearDown() override;
};

// Shares the modulation meter's 0x803 readings with AM_MOD_TEST: each queues
// them only while its own run is on.
class FM_MOD_TEST : public MessageTest {
 public:
  FM_MOD_TEST() : MessageTest(0x20002F, "FM Modulation Test", {0.5f, 7.0f, 13.0f, 10}) {}
  void SetUp() override;
  void TearDown() override;
  void PutModReading(float value);
};

class AM_MOD_TEST : public MessageTest {
 public:
  AM_MOD_TEST() : MessageTest(0x20002E, "AM Mod Test", {0.5f, 15.0f, 25.0f, 30}) {}
  // The common run, with one retry of 15 readings when the first settling
  // ended on a reading above 100 (a meter still on its previous range); the
  // test stops itself after its report.
  int Run() override;
  void SetUp() override;
  void TearDown() override;
  void PutModReading(float value) { PutReading(value); }
};

class SINAD_TEST : public MessageTest {
 public:
  SINAD_TEST() : MessageTest(0x20003E, "SINAD Test", {1.0f, 15.0f, 25.0f, 10}) {}
  void SetUp() override;
  void TearDown() override;
};

// Reports, prints its result and then stops itself.
class DIST_TEST : public MessageTest {
 public:
  DIST_TEST() : MessageTest(0x20003F, "Distortion Test", {0.5f, 7.0f, 13.0f, 10}) {}
  int Run() override;
  void SetUp() override;
  void TearDown() override;
  void PutDistReading(float value);
};

// The RF board's CPLD version, read through the SPI service's A/D poll.
class CPLD_TEST : public MessageTest {
 public:
  CPLD_TEST() : MessageTest(0x200039, "CPLD Test", {1.0f, 0.0f, 254.0f, 1000}) {}
  void SetUp() override;
  void TearDown() override;
};

// Sends the sixteen DTMF digits through the RF loop and compares each decoded
// text with them: a reading is strcmp(text, digits), so three equal texts
// settle at 0 and pass, and a decoder that loses a digit settles elsewhere
// and fails.
class DTMF_TEST : public MessageTest {
 public:
  static constexpr const char* kDigits = "0123456789ABCD#*";
  DTMF_TEST() : MessageTest(0x200045, "DTMF Test", {0.1f, -0.1f, 0.1f, 6}) {}
  void SetUp() override;
  void TearDown() override;
  void PutDecodedText(const std::string& text);
};

// A test judged in steps, each on the step record; the main record carries
// the combined outcome.
class StepTest : public QueueTest {
 public:
  using QueueTest::QueueTest;
  int Reset() override {
    QueueTest::Reset();
    step.Clear();
    return 0;
  }
  // Readings are queued while the step record runs.
  void PutStepReading(float value) { PutReading(value, step); }

  TEST_RECORD step{};

 protected:
  // Starts the run: running report, title, main status 1, outcome cleared.
  void Begin();
  // One step settled by the common rule (up to `max` readings); false when
  // the test was stopped.
  bool SettledStep(float tolerance, float low, float high, int max);
  // A step that found no reading in time.
  void MarkTimeout() { timedOut_ = true; }
  // Judges a step whose value is known.
  void JudgeStep(float low, float high, float value);
  // Combines the steps into the main record and reports.
  void Finish();
  bool Stopped() const { return runState_.load() == 2 || record.Status() == TEST_STOPPED; }
  // Notes the step record's outcome for Finish.
  void Tally();

 private:
  bool anyFail_ = false, anyPass_ = false, timedOut_ = false;
};

class ANALYZER_TEST : public StepTest {
 public:
  ANALYZER_TEST() : StepTest(0x200043, "Analyzer Test") {}
  int Run() override;
  void SetUp() override;
  void TearDown() override;
};

class SCOPE_TEST : public StepTest {
 public:
  SCOPE_TEST() : StepTest(0x200042, "SCOPE Test") {}
  int Run() override;
  void SetUp() override;
  void TearDown() override;
};

// The VSWR self-test sweep: two results of four values; the second's phase
// extremes are judged, its amplitude count always passes.
class SWR_TEST : public StepTest {
 public:
  SWR_TEST() : StepTest(0x200044, "SWR Test") {}
  int Run() override;
  void SetUp() override;
  void TearDown() override;
  // One 0x8044 result: length, phase minimum, phase maximum, amplitude count.
  void PutResult(const float values[4]);
};

// Runs an FPGA function generator through twelve audio filters and another
// through three summers, and watches the bus monitors show the blocks busy
// while the routes run and idle after.
class FGEN_TEST : public StepTest {
 public:
  static constexpr uint32_t kFilterMonitor = 0x29200054u;
  static constexpr uint32_t kFilterBits = 0x7FF8000u;
  static constexpr uint32_t kSumMonitor = 0x29200050u;
  static constexpr uint32_t kSumBits = 0x38u;
  static constexpr uint64_t kPollMicros = 41000;

  FGEN_TEST();
  ~FGEN_TEST() override;
  int Run() override;
  int Stop() override;
  int Reset() override {
    ResetCommon(false);
    step.Clear();
    return 0;
  }
  // which 1: the filter route, 2: the sum route; on non-zero enables it.
  void Route(int which, uint32_t on);

 private:
  // One route's step: enable, wait for the monitor to show it, disable, wait
  // for it to clear, judge.
  void RouteStep(TDM_ROUTE* route, uint32_t monitor, bool filters);
  TDM_ROUTE* filterRoute_ = nullptr;
  TDM_ROUTE* sumRoute_ = nullptr;
};

// The reading messages of the tests above, handed to the test that waits for
// them (`payload` and `lengthWords` as the test service's command thread got
// them); false for every other code.
bool RouteAudioTestReading(TESTING& t, uint32_t code, const uint8_t* payload, uint32_t lengthWords);
