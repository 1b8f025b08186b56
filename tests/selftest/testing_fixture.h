// A test manager of its own for each test, with the testing gate open and the
// fixed waits returning at once.
#pragma once

#include <memory>

#include "framework/thread.h"
#include "selftest/testing.h"
#include "selftest/wait_helpers.h"

class WithTesting : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    InitThreadControl();
    thread_control_state(GATE_TESTING, 1);
    t = std::make_unique<TESTING>();
  }
  void TearDown() override {
    t.reset();
    thread_control_state(GATE_TESTING, 0);
    DestroyThreadControl();
    NoSleep::TearDown();
  }
  std::unique_ptr<TESTING> t;
};
