/*
 * Tests TONE_SEQUENCER's ownership guard and register protocol on the simulated FPGA. Only one
 * instance at a time is owner, counted by the shared OwnerCount, and a non-owner's calls write
 * nothing. An owner loads a step as duration, gap and command, then waits for the ready bit with a
 * bounded number of 20 us polls. It starts and stops the run through the control register, and the
 * simulated sequencer's clock decides when IsBusy drops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/tone_sequencer.h"
#include "platform/sim/sim_tone_sequencer.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;
using TS = TONE_SEQUENCER;

// The semaphores fix the order: a acquires, b is refused with 1 while a owns, a releases, and b
// then acquires with 0.
TEST_F(HwTest, ToneSequencerGuardsOnTwoThreads) {
  TS first, second;
  std::binary_semaphore firstAcquired{0}, secondRefused{0}, firstReleased{0};
  // -9 marks a result that was never written.
  int results[3] = {-9, -9, -9};
  int countWhileRefused = -1;
  std::thread a([&] {
    results[0] = first.Acquire();
    firstAcquired.release();
    secondRefused.acquire();
    first.Release();
    firstReleased.release();
  });
  std::thread b([&] {
    firstAcquired.acquire();
    results[1] = second.Acquire();
    countWhileRefused = TS::OwnerCount();
    secondRefused.release();
    firstReleased.acquire();
    results[2] = second.Acquire();
  });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(countWhileRefused, 1);
  EXPECT_EQ(results[2], 0);
  EXPECT_TRUE(second.IsOwner());
  EXPECT_FALSE(first.IsOwner());
  second.Release();
  EXPECT_EQ(TS::OwnerCount(), 0);
}

// A non-owner's calls write nothing. LoadStep returns -1 and IsBusy returns 0, although the preset
// control value makes the owner see busy.
TEST_F(HwTest, ToneSequencerNonOwnerWritesNothing) {
  TS owner, other;
  ASSERT_EQ(owner.Acquire(), 0);
  sim->Preset(TS::kControlAddr, 0x10001);  // busy
  TakeTrace();
  other.Release();
  other.Stop();
  other.Start();
  EXPECT_EQ(other.LoadStep(10, 20), -1);
  EXPECT_EQ(other.IsBusy(), 0);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(TS::OwnerCount(), 1) << "a non-owner's release does not free the sequencer";
  EXPECT_EQ(owner.IsBusy(), 1);
  owner.Release();
  EXPECT_EQ(TS::OwnerCount(), 0);
}

TEST_F(HwTest, ToneSequencerOwnerProtocol) {
  TS guard;
  ASSERT_EQ(guard.Acquire(), 0);
  EXPECT_EQ(guard.LoadStep(1200, 300), 0);
  // The load returns only once the ready bit clears: the simulated sequencer
  // shows it for two reads, so two 20 us polls were waited.
  EXPECT_EQ(hwtest::Waits(), (std::vector<uint64_t>{20, 20}));
  EXPECT_EQ(FpgaRead(TS::kCommandAddr) & 1u, 0u);
  guard.Start();
  // The simulated sequencer plays the step (1.5 s with its gap) in sim time.
  platform::SimToneSequencer* model = platform::SimToneSequencerOf(*sim);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(guard.IsBusy(), 1);
  // The step lasts 1200 + 300 = 1500 ms. At 1.499 s it is still playing; one more millisecond
  // reaches 1.5 s and IsBusy falls to 0.
  model->SetTimeNs(model->TimeNs() + 1'499'000'000);
  EXPECT_EQ(guard.IsBusy(), 1);
  model->SetTimeNs(model->TimeNs() + 1'000'000);
  EXPECT_EQ(guard.IsBusy(), 0);
  guard.Stop();
  guard.Start();
  guard.Release();
  // Acquire writes 1 to control, the load writes duration, gap and command, Start writes 3, Stop
  // writes 0, and Release writes 0.
  EXPECT_EQ(TakeTrace(), (Trace{{TS::kControlAddr, 1},
                                {TS::kDurationAddr, 1200},
                                {TS::kGapAddr, 300},
                                {TS::kCommandAddr, 0xF1F0},
                                {TS::kControlAddr, 3},
                                {TS::kControlAddr, 0},
                                {TS::kControlAddr, 2},  // Start after Stop: run, claimed bit stays clear
                                {TS::kControlAddr, 0}}));
}

// With the command's ready bit preset and never cleared, LoadStep gives up after kLoadPollLimit
// waits, returns -2 and logs an error.
TEST_F(HwTest, ToneSequencerLoadWaitIsBounded) {
  TS guard;
  ASSERT_EQ(guard.Acquire(), 0);
  sim->Preset(TS::kCommandAddr, 1);  // a load that never completes
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(guard.LoadStep(1, 2), -2);
  EXPECT_NE(log.Take().find("TONE_SEQUENCER::LoadStep"), std::string::npos);
  EXPECT_EQ(hwtest::Waits().size(), static_cast<size_t>(TS::kLoadPollLimit));
  guard.Release();
}

// inside counts threads between Acquire and Release; a nonzero value on entry is an overlap.
// Refused acquires are skipped. Afterwards no owner remains and the low two bits of control are
// clear.
TEST_F(HwTest, ToneSequencerHasOneOwnerUnderContention) {
  constexpr int kThreads = 4;
  std::atomic<int> inside{0}, overlaps{0}, grants{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      TS guard;
      for (int i = 0; i < 500; ++i) {
        if (guard.Acquire() != 0) continue;
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++grants;
        inside.fetch_sub(1);
        guard.Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(grants.load(), 0);
  EXPECT_EQ(TS::OwnerCount(), 0);
  EXPECT_EQ(FpgaRead(TS::kControlAddr) & 3u, 0u);
}

}  // namespace
