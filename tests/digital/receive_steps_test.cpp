// The front end's pattern setter, the shift tables and the per-buffer steps,
// driven with a stub demodulator that records what it is called with.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "demod_fixture.h"
#include "digital/demod/core/receive_steps.h"

namespace {

using namespace demodtest;

// Records the slots the steps call. Its pick_data appends `produce` samples
// numbered from a running counter and moves Total_Buffer_Inc by `inc`, as a
// resampler that inserted or dropped samples would.
class StubDemod : public DEMOD_4FSK {
 public:
  using DEMOD_4FSK::DEMOD_4FSK;

  void SetPattern(int p) override {
    calls.push_back("SetPattern");
    selected_pattern = p == 99 ? 3 : p;  // 99 is stored as 3
  }
  // The user's number of the held code (here: the same, except 3 answers 30).
  int GetPattern() override { return selected_pattern == 3 ? 30 : selected_pattern; }
  void update_pattern() override { calls.push_back("update_pattern"); }
  void frame_sync_ber() override { calls.push_back("frame_sync_ber"); }
  void pattern_ber(const uint32_t*) override { calls.push_back("pattern_ber"); }
  float pick_data(PickContext* c) override {
    calls.push_back("pick_data");
    last_use_timing = c->use_timing;
    const int n = samples_per_block;
    const int keep = *c->last_buffer_len != 0 ? n + *c->total_buffer_inc : 0;
    for (int i = 0; i < keep; ++i) c->output[i] = c->output[n + i];
    const int at = *c->last_buffer_len != 0 ? keep : n;
    *c->total_buffer_inc += inc;
    const int count = n + inc;
    for (int i = 0; i < count; ++i) c->output[at + i] = next++;
    *c->last_buffer_len = count;
    return 1.5f;
  }
  void process_block(const int* samples, int*, uint32_t*) override {
    calls.push_back("process_block");
    blocks.emplace_back(samples, samples + samples_per_block + 3);
  }
  void power_calc(const int* s, unsigned, int, float* p, float*) override {
    calls.push_back("power_calc");
    *p = static_cast<float>(s[0]);
  }
  void process_magnitude(const int*, float*, float*) override { calls.push_back("process_magnitude"); }

  std::vector<std::string> calls;
  std::vector<std::vector<int>> blocks;
  int inc = 0;
  int next = 1;
  int last_use_timing = -1;
};

class Library : public PatternLibrary {
 public:
  bool Lookup(int pattern, PatternReference* out) const override {
    looked.push_back(pattern);
    if (pattern == 12) return false;
    *out = PatternReference{words + pattern, nullptr, 100 + pattern, pattern};
    return true;
  }
  mutable std::vector<int> looked;
  uint32_t words[64] = {};
};

class Steps : public ::testing::Test {
 protected:
  Steps() : params(DemodParamsFor(kProtocolP25, tables.Shared())), d(&params), stream(1500, 576) {}
  FrontEndTables tables;
  DEMOD_PARAMS params;
  StubDemod d;
  DemodStreamBuffers stream;
  std::mutex lock;
  std::vector<int> input = std::vector<int>(1501, 0);
};

TEST_F(Steps, PatternSetterInstallsWhatTheDemodulatorHolds) {
  Library lib;
  for (int p : {0, 1, 14, 15, 24, 3, 7}) {
    d.calls.clear();
    InstallPattern(lock, d, p, lib);
    EXPECT_EQ(d.pattern_bits, lib.words + p);
    EXPECT_EQ(d.pattern_length, 100 + p);
    EXPECT_EQ(d.pattern_shift_count, p);
    const bool framed = p == 0 || p == 1 || p == 14 || p == 15 || p == 24;
    const std::vector<std::string> expected =
        framed ? std::vector<std::string>{"SetPattern", "update_pattern"} : std::vector<std::string>{"SetPattern"};
    EXPECT_EQ(d.calls, expected) << p;
  }
  InstallPattern(lock, d, 99, lib);  // the demodulator keeps 3 instead
  EXPECT_EQ(lib.looked.back(), 3);
  EXPECT_EQ(d.pattern_length, 103);
  InstallPattern(lock, d, 12, lib);  // installs nothing
  EXPECT_EQ(d.pattern_length, 103);
  EXPECT_TRUE(lock.try_lock()) << "the setter releases the lock";
  lock.unlock();
}

TEST_F(Steps, ShiftTableRowsStartAtEveryBit) {
  const std::vector<uint32_t> src = RandomWords(117, 3);
  std::vector<uint32_t> table(kPatternShiftRows * 9);
  BuildPatternShiftTable(src.data(), 117 * 32, table.data());
  for (int k : {0, 1, 31, 32, 33, 1000, 3455})
    for (int i = 0; i < 288; ++i) ASSERT_EQ(BitOf(&table[k * 9], i), BitOf(src.data(), k + i)) << k << " " << i;
  // A 36-word source: the bits beyond it read as zeros.
  std::vector<uint32_t> shortTable(kPatternShiftRows * 9);
  BuildPatternShiftTable(src.data(), 36 * 32, shortTable.data());
  EXPECT_EQ(shortTable[3455 * 9 + 8], 0u);
  EXPECT_EQ(BitOf(&shortTable[1100 * 9], 0), BitOf(src.data(), 1100));
  // A source that ends inside a word: its word's later bits read as zeros too.
  const int bits = 36 * 32 + 5;
  BuildPatternShiftTable(src.data(), bits, shortTable.data());
  for (int k : {0, 7, bits - 300, bits - 288, bits - 40, bits - 1, bits, bits + 31})
    for (int i = 0; i < 288; ++i)
      ASSERT_EQ(BitOf(&shortTable[k * 9], i), k + i < bits ? BitOf(src.data(), k + i) : 0u) << k << " " << i;
}

TEST_F(Steps, Pn9IsAMaximalSequence) {
  const uint32_t* pn = Pn9Sequence();
  std::map<int, int> windows;
  for (int i = 0; i < kPn9Bits; ++i) {
    int w = 0;
    for (int j = 0; j < 9; ++j) w = (w << 1) | static_cast<int>(BitOf(pn, (i + j) % kPn9Bits));
    ++windows[w];
  }
  EXPECT_EQ(windows.size(), 511u);  // every non-zero 9-bit state once
  EXPECT_EQ(windows.count(0), 0u);
}

TEST_F(Steps, BlocksTakenFollowTheSurplus) {
  struct Case {
    int inc, blocks;
  };
  for (const Case& c : {Case{0, 1}, Case{575, 1}, Case{576, 2}, Case{-575, 1}, Case{-576, 0}, Case{-600, 0}})
    EXPECT_EQ(BlocksToTake(c.inc, 576), c.blocks) << c.inc;
}

TEST_F(Steps, FrequencyBufferTakesOneTwoOrNoBlocks) {
  // First buffer: the stale first block, followed by the stream's next samples.
  int hooks = 0;
  RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock, [&](int) { ++hooks; });
  EXPECT_EQ(d.last_use_timing, 1);
  ASSERT_EQ(d.blocks.size(), 1u);
  EXPECT_EQ(d.blocks[0][576], 1);
  EXPECT_EQ(d.blocks[0][578], 3);
  // Second: the first resampled block, with the next three after it.
  RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock);
  ASSERT_EQ(d.blocks.size(), 2u);
  EXPECT_EQ(d.blocks[1][0], 1);
  EXPECT_EQ(d.blocks[1][575], 576);
  EXPECT_EQ(d.blocks[1][576], 577);
  EXPECT_EQ(d.demod_freq_burst_counter, 2u);
  EXPECT_EQ(hooks, 1);

  // A growing surplus: once it reaches a block, two blocks go in one call and
  // the rest moves down one block; the blocks keep following each other.
  d.inc = 1;
  size_t calls = 0;
  while (d.blocks.size() == calls + 2 && calls < 700) {
    RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock);
    ++calls;
  }
  EXPECT_EQ(calls, 576u) << "the 576th insert makes a whole block";
  EXPECT_EQ(d.pick[kStreamFrequency].Total_Buffer_Inc, 0);
  d.inc = 0;
  RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock);
  for (size_t i = 2; i < d.blocks.size(); ++i) {
    ASSERT_EQ(d.blocks[i][0], d.blocks[i - 1][0] + 576) << i;
    ASSERT_EQ(d.blocks[i][576], d.blocks[i][575] + 1) << i;
  }

  // A growing deficit: at a whole block nothing is taken and the stream restarts.
  d.inc = -1;
  size_t before = d.blocks.size();
  calls = 0;
  while (d.blocks.size() == before + calls && calls < 700) {
    RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock);
    ++calls;
  }
  EXPECT_EQ(calls, 576u);
  EXPECT_EQ(d.pick[kStreamFrequency].Total_Buffer_Inc, 0);
  EXPECT_EQ(d.pick[kStreamFrequency].Last_Buffer_Len, 0);
  for (size_t i = before + 1; i < d.blocks.size(); ++i) ASSERT_EQ(d.blocks[i][0], d.blocks[i - 1][0] + 576) << i;
}

TEST_F(Steps, LookAheadPastWhatTheStreamHoldsIsZero) {
  d.pick[kStreamFrequency].Total_Buffer_Inc = -573;
  d.pick[kStreamFrequency].Last_Buffer_Len = 576;
  d.inc = -2;  // holds 2 x 576 - 575 samples: block 0 and one more
  std::fill(stream.output.begin(), stream.output.end(), 77);
  RunFrequencyBuffer(d, kProtocolP25, input.data(), stream, lock);
  ASSERT_EQ(d.blocks.size(), 1u);
  EXPECT_NE(d.blocks[0][576], 0);
  EXPECT_EQ(d.blocks[0][577], 0);
  EXPECT_EQ(d.blocks[0][578], 0);
}

TEST_F(Steps, BerDispatchByPatternAndProtocol) {
  std::vector<uint32_t> pat = RandomWords(108, 1);
  d.SetPatternReference(pat.data(), nullptr, 3456, 3456);
  d.ber_search_bits = 30;
  struct Case {
    int protocol, pattern;
    const char* call;  // nullptr: ComputeBer or nothing
    bool computes;
  };
  const Case cases[] = {{kProtocolP25, 0, "frame_sync_ber", false}, {kProtocolP25, 24, "frame_sync_ber", false},
                        {kProtocolDmr, 1, "frame_sync_ber", false},  {kProtocolP25, 12, "pattern_ber", false},
                        {kProtocolP25, 2, nullptr, true},            {kProtocolAribT98, 7, nullptr, true},
                        {kProtocolPtc, 14, nullptr, true},           {8, 2, nullptr, true},
                        {kProtocolDmr, 2, nullptr, false},           {kProtocolNxdn, 2, nullptr, false},
                        {kProtocolArc, 2, nullptr, false},           {kProtocolDpmr, 2, nullptr, false}};
  for (const Case& c : cases) {
    d.calls.clear();
    d.selected_pattern = c.pattern;
    d.stat(kStatBer).Clear();
    RunFrequencyBuffer(d, c.protocol, input.data(), stream, lock);
    const bool called = c.call != nullptr &&
                        std::find(d.calls.begin(), d.calls.end(), std::string(c.call)) != d.calls.end();
    EXPECT_EQ(called, c.call != nullptr) << c.protocol << "/" << c.pattern;
    EXPECT_EQ(d.stat(kStatBer).Count(), c.computes ? 1 : 0) << c.protocol << "/" << c.pattern;
  }
}

TEST_F(Steps, MagnitudeBufferPowerOrDmrPath) {
  RunMagnitudeBuffer(d, kProtocolP25, input.data(), stream);
  RunMagnitudeBuffer(d, kProtocolP25, input.data(), stream);
  EXPECT_EQ(d.last_use_timing, 0);
  EXPECT_EQ(d.demod_mag_burst_counter, 2u);
  EXPECT_EQ(d.power, 1.0f) << "the second block starts with sample 1";
  EXPECT_EQ(d.stat(kStatPwr).Count(), 1);
  d.calls.clear();
  RunMagnitudeBuffer(d, kProtocolDmr, input.data(), stream);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"pick_data", "process_magnitude"}));
  EXPECT_EQ(d.demod_freq_burst_counter, 0u);
}

}  // namespace
