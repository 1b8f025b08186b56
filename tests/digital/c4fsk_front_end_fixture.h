// The digital receive front end on the receiver fixture, with the FIFO
// capture service it binds its capture slots to. Its three threads are parked
// (their run gates closed), so a test drives the paths itself or opens a gate.
#pragma once

#include <memory>

#include "digital/rx/c4fsk_interface.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "rf/rec_fixture.h"

namespace c4fsktest {

class FrontEndTest : public rectest::RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    Gates(0);
    master = std::make_unique<PARAMETRIC_MASTER>();
    g_ParametricMaster = master.get();
    BeforeFrontEnd();
    fe = std::make_unique<C4FSK_INTERFACE>();
  }
  void TearDown() override {
    Gates(0);
    fe.reset();
    g_ParametricMaster = nullptr;
    master.reset();
    Gates(1);
    RecTest::TearDown();
  }
  // Runs between the capture service's creation and the front end's.
  virtual void BeforeFrontEnd() {}

  static void Gates(int open) {
    for (int gate : {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER})
      thread_control_state(gate, open);
  }

  std::unique_ptr<PARAMETRIC_MASTER> master;
  std::unique_ptr<C4FSK_INTERFACE> fe;
};

}  // namespace c4fsktest
