/*
 * Exercises the run logic shared by the tone encoders, using a worker whose LoadSteps loads two
 * fixed steps. Run or Toggle sets the run mode from the path and the modulation type, claims the
 * sequencer, loads the steps and then sets the start bit of the control register. The fixture
 * presets the busy bit and clears it to end the sequence, after which the worker reports run state
 * 0 after 1, sends one audio run state of 0 and releases the sequencer. A claim refused because
 * another holder owns the sequencer reports the same states without loading.
 */
#include <atomic>
#include <vector>

#include "hardware/tone_sequencer.h"
#include "signaling/encoder_fixture.h"
#include "signaling/tone_sequence.h"

namespace sigtest {
namespace {

constexpr uint32_t kModRun = 0x1000051;
constexpr uint32_t kAudioRun = 0x100004F;
// The bit SetBusy presets in the control register while the sequencer plays.
constexpr uint32_t kBusy = 1u << 16;

// A two-step scheme: 1000 Hz for 100 ms, then 2000 Hz for 200 ms.
class TestWorker : public TONE_SEQUENCE_ENCODER {
 public:
  TestWorker() : TONE_SEQUENCE_ENCODER(kModRun, kAudioRun) {}
  // Shutdown runs here, before the worker's own members are destroyed.
  ~TestWorker() override { Shutdown(); }
  std::atomic<int> loads{0};
  std::atomic<int> lastMode{0};

 protected:
  // Counts loads and records the run mode so tests can see whether, and on which path, steps were
  // loaded.
  void LoadSteps(int runMode) override {
    lastMode.store(runMode);
    ToneStep(runMode, 1000.0f, PathLevel(runMode), 100, 10);
    ToneStep(runMode, 2000.0f, PathLevel(runMode), 200, 0);
    loads.fetch_add(1);
  }
};

class ToneSequence : public EncoderTest {
 protected:
  // What the encoder last wrote to the control register.
  uint32_t Control() { return fpga->LastWritten(TONE_SEQUENCER::kControlAddr); }
  // What the sequencer shows: busy while it plays.
  void SetBusy(bool busy) { fpga->Preset(TONE_SEQUENCER::kControlAddr, busy ? kBusy : 0u); }
  std::vector<uint32_t> RunStates(size_t from) {
    std::vector<uint32_t> out;
    PeerSync();
    for (const Call& c : bustest::PeerCallsOf(*sim_, kModRun, from)) out.push_back(c.words.at(0));
    return out;
  }
  size_t AudioZeros(size_t from) {
    size_t n = 0;
    for (const Call& c : PeerCalls(kAudioRun, from)) n += c.words.at(0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(ToneSequence, RunsToTheEndOfTheSequenceAndReportsIdle) {
  TestWorker worker;
  worker.SetFmLevelValue(3.0f);
  u->SetType(1);
  SetBusy(true);
  const size_t from = PeerMark();
  worker.Run(1);
  // Path 1 with type 1 gives the FM modulation mode; with type 0 it gives AM, as the next test
  // shows.
  EXPECT_EQ(worker.GetRunMode(), TONE_SEQUENCE_ENCODER::kModulationFm);
  ASSERT_TRUE(Eventually([&] { return (Control() & 0x2u) != 0; }));  // started after the steps
  EXPECT_EQ(worker.loads.load(), 1);
  EXPECT_NEAR(ToneHz(3), 2000.0, 0.1);  // the last step's tone
  EXPECT_GT(u->FmLevel(3), 0.0f);
  worker.Run(1);  // running: nothing
  EXPECT_EQ(worker.loads.load(), 1);
  SetBusy(false);  // the sequencer has played its steps
  ASSERT_TRUE(Eventually([&] { return worker.GetRunMode() == 0; }));
  ASSERT_TRUE(Eventually([&] { return RunStates(from).size() == 2; }));
  EXPECT_EQ(RunStates(from), (std::vector<uint32_t>{1, 0}));
  ASSERT_TRUE(Eventually([&] { return AudioZeros(from) == 1; }));
  EXPECT_EQ(TONE_SEQUENCER::OwnerCount(), 0);
  EXPECT_EQ(Control() & 0x3u, 0u);  // released
}

TEST_F(ToneSequence, ToggleStopsARunningSequence) {
  TestWorker worker;
  u->SetType(0);
  SetBusy(true);
  worker.Toggle(1);
  EXPECT_EQ(worker.GetRunMode(), TONE_SEQUENCE_ENCODER::kModulationAm);
  ASSERT_TRUE(Eventually([&] { return (Control() & 0x2u) != 0; }));
  worker.Toggle(1);  // stops the sequencer
  EXPECT_EQ(Control() & 0x2u, 0u);
  SetBusy(false);
  ASSERT_TRUE(Eventually([&] { return worker.GetRunMode() == 0; }));
  // From idle, path 0 runs the audio path and loads the steps a second time.
  worker.Toggle(0);  // idle again: runs on the audio path
  ASSERT_TRUE(Eventually([&] { return worker.loads.load() == 2; }));
  EXPECT_EQ(worker.lastMode.load(), TONE_SEQUENCE_ENCODER::kAudio);
}

TEST_F(ToneSequence, RefusedClaimReportsRunThenBothIdle) {
  TONE_SEQUENCER other;
  // The other holder owns the sequencer from here on, so the worker's claim is refused.
  ASSERT_EQ(other.Acquire(), 0);
  TestWorker worker;
  const size_t from = PeerMark();
  worker.Run(1);
  ASSERT_TRUE(Eventually([&] { return worker.GetRunMode() == 0; }));
  ASSERT_TRUE(Eventually([&] { return RunStates(from).size() == 2 && AudioZeros(from) == 1; }));
  EXPECT_EQ(RunStates(from), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(worker.loads.load(), 0);  // no step loaded
  EXPECT_TRUE(other.IsOwner());
  other.Release();
}

}  // namespace
}  // namespace sigtest
