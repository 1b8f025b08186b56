// The tracking loops, the coefficient commands and the acquisition reset.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "demod_fixture.h"

namespace {

using namespace demodtest;

class Loops : public ::testing::Test {
 protected:
  Loops() : params(DemodParamsFor(kProtocolP25, tables.Shared())), d(&params) {}
  FrontEndTables tables;
  DEMOD_PARAMS params;
  DEMOD_4FSK d;
};

TEST_F(Loops, FilterStepOrderAndModes) {
  LOOP_MEMORY m;
  m.mode = 1;
  m.input = 2.0f;
  m.gain_p_active = 0.5f;
  m.gain_i_active = 0.25f;
  m.feedback = 0.5f;
  m.last_output = 4.0f;
  m.integrator = 1.0f;
  float r[2];
  // Mode 1 updates the integrator first: 1 + 0.25 × 2 = 1.5. The output adds the proportional
  // part, the new integrator and the feedback: 0.5 × 2 + 1.5 + 0.5 × 4 = 4.5.
  DIGITAL_DEMOD::signal_detect(m, r);
  EXPECT_FLOAT_EQ(r[1], 1.5f);
  EXPECT_FLOAT_EQ(r[0], 1.0f + 1.5f + 2.0f);
  m.mode = 2;  // zero gains
  DIGITAL_DEMOD::signal_detect(m, r);
  // With zero gains the integrator stays 1 and the output is 1 + 2 = 3.
  EXPECT_FLOAT_EQ(r[1], 1.0f);
  EXPECT_FLOAT_EQ(r[0], 3.0f);
}

TEST_F(Loops, AcquisitionStepHalvesTheClampedEstimates) {
  struct Case {
    float limit, estimate, entered;
  };
  // In acquisition, the frequency estimate is clamped to ±freq_input_limit and then halved: 250
  // with a limit of 100 gives 50.
  for (const Case& c : {Case{100, 250, 100}, Case{800, 250, 250}, Case{100, -250, -100}}) {
    d.freq_input_limit = c.limit;
    d.demod_freq_burst_counter = 0;
    d.Sync(0.2f, c.estimate, 1);
    EXPECT_FLOAT_EQ(d.sync_frequency_mem.last_output, 0.5f * c.entered) << c.estimate;
    EXPECT_FLOAT_EQ(d.sync_timing_mem.last_output, 0.1f);
    // clock_drift_input is the previous timing output minus the new one: 0 − 0.1.
    EXPECT_FLOAT_EQ(d.clock_drift_input, -0.1f);
  }
  // Tracking: the input is the clamped estimate too.
  d.freq_input_limit = 100;
  d.demod_freq_burst_counter = 5;
  d.Sync(0.0f, 250.0f, 1);
  EXPECT_FLOAT_EQ(d.sync_frequency_mem.input, 100.0f);
  EXPECT_EQ(d.sync_frequency_mem.mode, 1);
}

TEST_F(Loops, TimingOutputWraps) {
  struct Case {
    float y, wrapped;
  };
  // As the cases show, ±0.5 is kept, values between 0.5 and 1 in magnitude move one sample to the
  // other side, and values of magnitude 1 or more give 0.
  for (const Case& c : {Case{0.7f, -0.3f}, Case{-0.8f, 0.2f}, Case{1.3f, 0.0f}, Case{-1.3f, 0.0f}, Case{0.5f, 0.5f},
                        Case{-0.5f, -0.5f}, Case{1.0f, 0.0f}, Case{-1.0f, 0.0f}}) {
    d.demod_freq_burst_counter = 0;  // acquisition step: output = half the error
    d.Sync(2.0f * c.y, 0.0f, 1);
    EXPECT_NEAR(d.sync_timing_mem.last_output, c.wrapped, 1e-6f) << c.y;
  }
}

TEST_F(Loops, TrackingAccumulatesAndTheFrequencyOutputHoldsAt4000) {
  d.freq_input_limit = 800;
  d.demod_freq_burst_counter = 1;
  // The arguments are frequency p, i and feedback, then timing p, i and feedback, then the two
  // integrators. A frequency feedback of 1 with no integral gain makes the output a running sum of
  // inputs.
  d.SetLoopCoeffs(1.0f, 0.0f, 1.0f, 0.2f, 0.005f, 1.0f, 0.0f, 0.0f);
  // Ten inputs of 800 would sum to 8000; the output holds at 4000.
  for (int i = 0; i < 10; ++i) d.Sync(0.0f, 800.0f, 1);
  EXPECT_FLOAT_EQ(d.sync_frequency_mem.last_output, 4000.0f);
  d.Sync(0.0f, -100.0f, 1);
  EXPECT_FLOAT_EQ(d.sync_frequency_mem.last_output, 3900.0f);
  // Timing: p x e + integrator + previous; clock_drift_input = previous - new.
  d.Sync(0.1f, 0.0f, 1);
  EXPECT_FLOAT_EQ(d.sync_timing_mem.integrator, 0.0005f);
  // 0.2 × 0.1 + 0.0005 + 1 × 0 = 0.0205.
  EXPECT_FLOAT_EQ(d.sync_timing_mem.last_output, 0.0205f);
  EXPECT_FLOAT_EQ(d.clock_drift_input, -0.0205f);
}

TEST_F(Loops, NonFiniteEstimatesEnterAsZero) {
  d.demod_freq_burst_counter = 3;
  d.Sync(NAN, INFINITY, 1);
  EXPECT_EQ(d.sync_frequency_mem.last_output, 0.0f);
  EXPECT_EQ(d.sync_timing_mem.last_output, 0.0f);
  d.Sync(0.0f, 50.0f, 1);
  // The zero entered for the non-finite values leaves the loop usable, so the next finite estimate
  // yields a finite output.
  EXPECT_FLOAT_EQ(d.sync_frequency_mem.last_output, 2.0f);
}

TEST_F(Loops, CoefficientsSavedAndRestored) {
  d.SetLoopCoeffs(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 7.0f, 8.0f);
  EXPECT_EQ(d.sync_frequency_mem.gain_i_active, 0.2f);
  EXPECT_EQ(d.sync_frequency_mem.integrator, 7.0f);
  EXPECT_EQ(d.sync_timing_mem.feedback, 0.6f);
  EXPECT_EQ(d.sync_timing_mem.integrator, 8.0f);
  d.sync_frequency_mem.gain_p_active = 9.0f;
  d.sync_timing_mem.last_output = 0.3f;
  // Restoring brings back the saved gains and clears each loop's integrator and last output.
  d.RestoreLoopCoeffs();
  EXPECT_EQ(d.sync_frequency_mem.gain_p_active, 0.1f);
  EXPECT_EQ(d.sync_frequency_mem.integrator, 0.0f);
  EXPECT_EQ(d.sync_timing_mem.last_output, 0.0f);
  EXPECT_EQ(d.sync_timing_mem.gain_p, 0.4f);
}

class Recorded : public DEMOD_4FSK {
 public:
  using DEMOD_4FSK::DEMOD_4FSK;
  void extra_initialize() override { stats_count_at_extra = stats[kStatBer].Count(); }
  int stats_count_at_extra = -1;
};

// Fills every statistic and stream state a reset touches.
void Dirty(DIGITAL_DEMOD& r) {
  for (SharedRunningStats& s : r.stats) {
    s.Add(5.0f);
    s.Add(-3.0f);
  }
  // 577 on every stream, the magnitude stream included, shows which streams a reset rewrites at
  // once.
  for (PickState& p : r.pick) p = PickState{4, -3, 577};
  r.one_to_pick = 9;
  r.frequency_correction = 120.0f;
  r.timing_correction = 0.2f;
  r.evm = 3.0f;
  r.clock_drift = 0.4f;
  r.status_word = 7;
  r.BerPosition = 1234;
  r.ber_resync = 0;
  r.demod_freq_burst_counter = 55;
  r.sync_frequency_mem.last_output = 50.0f;
  r.sync_timing_mem.integrator = 0.3f;
}

void ExpectStatisticsEmpty(const DIGITAL_DEMOD& r) {
  for (const SharedRunningStats& shared : r.stats) {
    const RunningStats s = shared.Snapshot();
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.writeIndex, 0);
    EXPECT_EQ(s.mean, 0.0f);
    // Max and min start at the opposite extremes, so the first reading replaces both.
    EXPECT_EQ(s.max, -FLT_MAX);
    EXPECT_EQ(s.min, FLT_MAX);
  }
}

// The steering streams restart at once; the magnitude stream's state is its
// own thread's and restarts when that thread takes its next context.
void ExpectAcquisitionReset(DIGITAL_DEMOD& r) {
  for (DemodStream stream : {kStreamFrequency, kStreamIq}) {
    const PickState& p = r.pick[stream];
    EXPECT_EQ(p.Total_Buffer_Inc, 0) << stream;
    EXPECT_EQ(p.last_one_to_pick, 0) << stream;
    EXPECT_EQ(p.Last_Buffer_Len, 0) << stream;
  }
  // The magnitude stream's pending reset is applied only when its next context is taken.
  EXPECT_EQ(r.pick[kStreamMagnitude].Last_Buffer_Len, 577) << "until the magnitude stream's next buffer";
  std::vector<int> work(1600), out(2000), input(1501);
  const PickContext c = r.MakePickContext(kStreamMagnitude, 0, nullptr, input.data(), work.data(), out.data());
  EXPECT_EQ(*c.total_buffer_inc, 0);
  EXPECT_EQ(*c.last_one_to_pick, 0);
  EXPECT_EQ(*c.last_buffer_len, 0);
  EXPECT_EQ(r.one_to_pick, 0);
  EXPECT_EQ(r.frequency_correction, 0.0f);
  EXPECT_EQ(r.timing_correction, 0.0f);
  EXPECT_EQ(r.evm, 0.0f);
  EXPECT_EQ(r.clock_drift, 0.0f);
  EXPECT_EQ(r.status_word, 0u);
  EXPECT_EQ(r.sync_frequency_mem.last_output, 0.0f);
  EXPECT_EQ(r.sync_timing_mem.integrator, 0.0f);
  // BER alignment, ber_resync and the burst counter survive a reset.
  EXPECT_EQ(r.BerPosition, 1234);
  EXPECT_EQ(r.ber_resync, 0);
  EXPECT_EQ(r.demod_freq_burst_counter, 55u);
}

TEST_F(Loops, ResetEmptiesEveryStatisticAndKeepsTheBerAlignment) {
  Recorded r(&params);
  Dirty(r);
  r.reset_acq();
  EXPECT_EQ(r.stats_count_at_extra, 1) << "extra_initialize runs before the statistics are emptied";
  ExpectStatisticsEmpty(r);
  ExpectAcquisitionReset(r);
}

// Another thread asks for the reset: the statistics empty at once, the rest
// waits for the steering stream, which does it before its next buffer.
TEST_F(Loops, AskedResetWaitsForTheSteeringStream) {
  Recorded r(&params);
  Dirty(r);
  r.RequestAcqReset();
  ExpectStatisticsEmpty(r);
  // Until served, the loops and pick states keep the values Dirty set.
  EXPECT_EQ(r.sync_frequency_mem.last_output, 50.0f);
  EXPECT_EQ(r.pick[kStreamFrequency].Last_Buffer_Len, 577);
  EXPECT_EQ(r.stats_count_at_extra, -1);
  // A reading added after the request must be there when the served reset calls extra_initialize,
  // and gone afterwards.
  r.stat(kStatBer).Add(1.0f);
  r.ServeRequests();
  EXPECT_EQ(r.stats_count_at_extra, 1);
  ExpectStatisticsEmpty(r);
  ExpectAcquisitionReset(r);
  // Served once: the next buffer does not reset again.
  r.sync_frequency_mem.last_output = 7.0f;
  r.ServeRequests();
  EXPECT_EQ(r.sync_frequency_mem.last_output, 7.0f);
  // extra_initialize alone.
  r.stats_count_at_extra = -1;
  // A request for extra_initialize alone runs it but leaves the loops and the statistics as they
  // are.
  r.RequestExtraInitialize();
  r.ServeRequests();
  EXPECT_EQ(r.stats_count_at_extra, 0);
  EXPECT_EQ(r.sync_frequency_mem.last_output, 7.0f);
}

}  // namespace
