// The receiver fixture with what the digital receive front end needs: the
// FIFO capture service, and its three threads parked (their run gates
// closed) so that a test hands the blocks on itself.
#pragma once

#include <memory>

#include "digital/rx/c4fsk_interface.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "rf/rec_fixture.h"

namespace rxtest {

class RxTest : public rectest::RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    for (int gate : kGates) thread_control_state(gate, 0);
    master = std::make_unique<PARAMETRIC_MASTER>();
    g_ParametricMaster = master.get();
  }
  void TearDown() override {
    g_ParametricMaster = nullptr;
    master.reset();
    for (int gate : kGates) thread_control_state(gate, 1);
    RecTest::TearDown();
  }

  std::unique_ptr<PARAMETRIC_MASTER> master;

 private:
  static constexpr int kGates[] = {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER};
};

}  // namespace rxtest
