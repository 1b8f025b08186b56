// The digital receive front end on the receive fixture. Its three threads are
// parked (their run gates closed), so a test drives the paths itself or opens
// a gate.
#pragma once

#include <memory>

#include "digital/rx/c4fsk_interface.h"
#include "digital/rx_fixture.h"
#include "framework/thread.h"

namespace c4fsktest {

class FrontEndTest : public rxtest::RxTest {
 protected:
  void SetUp() override {
    RxTest::SetUp();
    if (HasFatalFailure()) return;
    BeforeFrontEnd();
    fe = std::make_unique<C4FSK_INTERFACE>();
  }
  void TearDown() override {
    Gates(0);
    fe.reset();
    RxTest::TearDown();
  }
  // Runs between the capture service's creation and the front end's.
  virtual void BeforeFrontEnd() {}

  static void Gates(int open) {
    for (int gate : {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER})
      thread_control_state(gate, open);
  }

  std::unique_ptr<C4FSK_INTERFACE> fe;
};

}  // namespace c4fsktest
