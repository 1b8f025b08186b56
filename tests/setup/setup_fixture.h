// The setup service on a bus linked to an in-process peer simulator, with the
// simulated FPGA window open and the table folders of a temporary root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cal_fixture.h"
#include "framework/fpga.h"
#include "platform/sim/sim_fpga.h"
#include "rci/completion.h"
#include "setup/setup_interp.h"

// Extends the calibration store fixture with the two /var folders, the simulated FPGA window, the
// peer's answers and a running setup service. A derived fixture must set installAnswers_ in its
// constructor, because SetUp reads it before any test body runs.
class SetupFixture : public CalStoreFixture {
 protected:
  void SetUp() override {
    CalStoreFixture::SetUp();
    // The list is walked in order, so /var exists before /var/Scripts is made. mkdir results are
    // ignored, so a folder left from an earlier run is not an error.
    for (const char* dir : {"/var", "/var/Scripts"}) ::mkdir((root_ + dir).c_str(), 0755);
    ASSERT_EQ(FPGA_init(), 0);
    fpga_ = platform::CurrentSimFpga();
    ASSERT_NE(fpga_, nullptr);
    // When this is false, the peer answers nothing and each test scripts every message itself.
    if (installAnswers_) peersim::InstallDefaultAnswers(*sim_);
    // Clears any armed hand-off left by an earlier test before the bus connects, then allows 5 s
    // per bounded wait.
    ResetHandOff();
    SetNeedSemTimeoutMs(5000);
    Connect();
    service_ = std::make_unique<setup_interp>();
    // The tests reach the service only through the global g_Setup, so it must be set once the
    // service exists.
    ASSERT_NE(g_Setup, nullptr);
  }
  void TearDown() override {
    // Reopens the gate before the service goes, in case a test closed it. The service is then
    // destroyed while the FPGA window is still open.
    thread_control_state(GATE_SETUP_INTERP, 1);
    service_.reset();
    FPGA_close();
    ResetHandOff();
    CalStoreFixture::TearDown();
  }
  // Puts the hand-off back to its unarmed state with a fresh semaphore and the default wait limit.
  static void ResetHandOff() {
    g_NeedSemArmed = false;
    g_NeedSemId = 0;
    InitNeedSemSem();
    SetNeedSemTimeoutMs(kDefaultNeedSemTimeoutMs);
  }
  // Polls `done` for up to `ms` milliseconds.
  static bool Eventually(const std::function<bool()>& done, int ms = 5000) {
    // Checks every 5 ms and once more after the deadline, so a condition met at the very end still
    // counts. With ms of 0, it checks exactly once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Only messages at index `from` or later are searched, so tests record ReceivedCount() before
  // they trigger the message they expect.
  std::optional<peersim::Message> Next(uint32_t code, size_t from, int timeoutMs = 5000) {
    return sim_->WaitFor(code, timeoutMs, from);
  }

  bool installAnswers_ = true;
  platform::SimFpga* fpga_ = nullptr;
  std::unique_ptr<setup_interp> service_;
};
