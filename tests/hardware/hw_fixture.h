// Fixture of the hardware tests: a fresh simulated FPGA window per test, waits
// recorded instead of slept, and a check that no test leaves a block claimed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <vector>

#include "framework/fpga.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_resources.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sleeper.h"

namespace platform {
// Lets gtest print a write record in failure messages as its address and value in hex.
inline void PrintTo(const FpgaWriteRecord& r, std::ostream* os) {
  char text[40];
  std::snprintf(text, sizeof text, "{0x%08X, 0x%X}", r.address, r.value);
  *os << text;
}
}  // namespace platform

namespace hwtest {

// The sleep hook may be called from any thread that waits, so the list is guarded.
inline std::mutex g_waitMutex;
inline std::vector<uint64_t> g_waits;

inline void RecordWait(uint64_t micros) {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  g_waits.push_back(micros);
}

inline std::vector<uint64_t> Waits() {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  return g_waits;
}

inline void ClearWaits() {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  g_waits.clear();
}

using Trace = std::vector<platform::FpgaWriteRecord>;

class HwTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    ASSERT_EQ(FPGA_init(), 0);
    sim = platform::CurrentSimFpga();
    ASSERT_NE(sim, nullptr);
    // The TDM FIFO reader keeps shared state between calls; resetting it stops one test's state
    // from reaching the next.
    TDM_FIFO_READ_DEF::ResetSharedState();
    ClearWaits();
    // Hardware code's waits are recorded in microseconds instead of slept; the previous function
    // is kept for TearDown.
    previousSleep_ = platform::SetSleepFunction(&RecordWait);
  }
  void TearDown() override {
    platform::SetSleepFunction(previousSleep_);
    {
      std::lock_guard<std::mutex> lock(TdmMutex());
      // Every entry is checked and then cleared, so one leaked claim fails its own test but not
      // the ones after it.
      for (int i = 0; i < kMasterTdmEntries; ++i) {
        EXPECT_EQ(MasterTdmList[i].Busy, nullptr) << "entry " << i << " left claimed";
        MasterTdmList[i].Busy = nullptr;
      }
    }
    FPGA_close();
  }

  // The writes since the last call.
  Trace TakeTrace() {
    // Clearing after the copy makes each call return only writes made since the previous call.
    Trace t = sim->Trace();
    sim->ClearTrace();
    return t;
  }

  platform::SimFpga* sim = nullptr;

 private:
  platform::SleepFunction previousSleep_ = nullptr;
};

}  // namespace hwtest
