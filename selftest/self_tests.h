// The built-in self tests, each a BASE_LIST with its own report code, title
// and run. The tests that decide by themselves (hardware registers, the SPI
// self test, synthesizer lock bits, the peer's battery answer) set their
// status directly and let Evaluate count it.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "selftest/base_list.h"

// A test that sets its status itself: run, decide, count, report.
class DecidingTest : public BASE_LIST {
 public:
  DecidingTest(uint32_t reportCode, const char* title, uint32_t delayMicros = 0)
      : BASE_LIST(nullptr, reportCode, delayMicros), title_(title) {}
  int Run() override;
  // Tests that take no readings from the queue neither wake nor flush it.
  int Stop() override {
    StopCommon(false);
    return 0;
  }
  int Reset() override {
    ResetCommon(false);
    return 0;
  }
  const char* Title() const { return title_; }

 protected:
  // The check itself: true pass, false fail.
  virtual bool Decide() = 0;

 private:
  const char* title_;
};

// A test that takes its values from the queue: a stop wakes the wait with
// 0.0, a reset flushes the queue.
class QueueTest : public BASE_LIST {
 public:
  QueueTest(uint32_t reportCode, const char* title) : BASE_LIST(nullptr, reportCode, 0), title_(title) {}
  int Stop() override {
    StopCommon(true);
    return 0;
  }
  int Reset() override {
    ResetCommon(true);
    return 0;
  }
  const char* Title() const { return title_; }

 protected:
  // Starts a run: the running report, the title, status 1.
  void Begin();

 private:
  const char* title_;
};

class FPGA_TEST : public DecidingTest {
 public:
  FPGA_TEST() : DecidingTest(0x200025, "FPGA Test", 500000) {}

 protected:
  bool Decide() override;
};

class SPI_TEST : public DecidingTest {
 public:
  SPI_TEST() : DecidingTest(0x20002B, "SPI Test", 500000) {}

 protected:
  bool Decide() override;
};

// Reaching the test is the test: it judges its record as it stands.
class ReachTest : public DecidingTest {
 public:
  using DecidingTest::DecidingTest;
  int Run() override;

 protected:
  bool Decide() override { return true; }
};

class DISPATCHER_TEST : public ReachTest {
 public:
  DISPATCHER_TEST() : ReachTest(0x200035, "Dispatcher Test") {}
};
class I2C_TEST : public ReachTest {
 public:
  I2C_TEST() : ReachTest(0x200033, "I2C Test") {}
};
class TDM_BUS_TEST : public ReachTest {
 public:
  TDM_BUS_TEST() : ReachTest(0x200037, "TDM Bus Test") {}
};

// Asks the peer for the button battery state (0x10075) and passes on 0.
class BUTTON_BATTERY_TEST : public DecidingTest {
 public:
  static constexpr uint64_t kReplyTimeoutMicros = 5'000'000;
  BUTTON_BATTERY_TEST();
  ~BUTTON_BATTERY_TEST() override;
  int Run() override;
  // The peer's 0x10076 answer; dropped when no run waits for it.
  void PutReply(int32_t value);
  void SetReplyTimeout(uint64_t micros) { replyTimeoutMicros_ = micros; }

 protected:
  bool Decide() override { return false; }

 private:
  sem_t reply_;
  std::atomic<bool> waiting_{false};
  std::atomic<int32_t> reply_value_{0};
  std::atomic<uint64_t> replyTimeoutMicros_{kReplyTimeoutMicros};
};
