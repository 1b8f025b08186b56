// The down-converter channel: configuration records, loads, NCO and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "hardware/dwn_cnvtr_records.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;
using platform::FpgaWriteRecord;

// Channel blocks sit 0x4000 apart from 0x29E00000, with channel 2 at 0x29E08000 in
// HoldAndDetector. The global block is at 0x29E3E000.
constexpr uint32_t kCh0 = 0x29E00000;
constexpr uint32_t kCh1 = 0x29E04000;

int32_t NcoWordFor(double value) { return static_cast<int32_t>(std::trunc(value + 0.5)); }

// Values are scaled by 2^21 with half-steps rounded away from zero, limited to -2^21..2^21-1, then
// shifted left 10 bits. For example, 0.999 × 2097152 = 2095054.8 gives 0x1FF7CF, hence 0x7FDF3C00;
// 1.0 saturates to 0x1FFFFF << 10; NaN gives 0.
TEST(DwnCnvtrCoefficients, ConversionRoundsHalfAwayAndSaturatesAtOne) {
  const double lsb = 1.0 / 2097152.0;
  struct Case {
    double x;
    uint32_t word;
  } cases[] = {
      {1.0, 0x7FFFFC00},       {-1.0, 0x80000000},       {0.5, 0x40000000},       {0.0, 0},
      {0.5 * lsb, 0x400},      {-0.5 * lsb, 0xFFFFFC00},  {0.49 * lsb, 0},        {1.5, 0x7FFFFC00},
      {-1.5, 0x80000000},      {0.999, 0x7FDF3C00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDM_DWN_CNVTR_DEF::CoefficientWord(static_cast<float>(c.x)), c.word) << c.x;
  }
  EXPECT_EQ(TDM_DWN_CNVTR_DEF::CoefficientWord(NAN), 0u);
  float values[2] = {0.25f, -0.25f};
  uint32_t words[2] = {};
  TDM_DWN_CNVTR_DEF::ConvertCoefficients(values, 2, words);
  EXPECT_EQ(words[0], 0x20000000u);
  EXPECT_EQ(words[1], 0xE0000000u);
}

// The records keep the shape of every demodulation type.
TEST(DwnCnvtrRecords, EveryTypeHasItsShape) {
  // Each row lists the types that share one shape: which of the two global word sets they use,
  // and, per channel, its instruction count and the tap counts of its coefficient sets.
  struct Chan {
    int instructions;  // 0: empty channel
    std::vector<uint32_t> taps;
  };
  struct Row {
    std::vector<int> types;
    bool globalB;
    Chan ch[4];
  };
  const Chan empty{0, {}};
  const std::vector<Row> rows = {
      {{0, 1, 2, 3, 4}, false, {{5, {127, 2}}, {3, {127}}, empty, empty}},
      {{5, 6, 14, 15, 27, 33}, false, {{5, {127, 2}}, {3, {114}}, empty, empty}},
      {{7}, false, {{5, {126, 2}}, {3, {126}}, empty, empty}},
      {{8, 28}, false, {{5, {74, 2}}, {4, {45, 114}}, empty, empty}},
      {{9, 10, 11, 12, 13, 18, 19}, false, {{4, {127}}, empty, empty, empty}},
      {{16, 29}, false, {{4, {4, 2}}, {5, {2, 2, 2}}, empty, empty}},
      {{17, 30}, false, {{4, {3, 2}}, {5, {2, 2, 2}}, empty, empty}},
      {{20}, true, {{3, {2}}, {3, {2}}, {3, {2}}, {3, {2}}}},
      {{21}, false, {{5, {32, 127}}, empty, empty, empty}},
      {{22, 23, 24, 25, 26, 34}, false, {{5, {32, 121}}, empty, empty, empty}},
      {{31, 32}, false, {{5, {32, 125}}, empty, empty, empty}},
  };
  // covered counts listed entries; the rows list 35 of them, and the total must equal
  // kDwnCnvtrTypes.
  int covered = 0;
  for (const Row& row : rows) {
    for (int t : row.types) {
      ++covered;
      SCOPED_TRACE("type " + std::to_string(t));
      const DwnCnvtrRecord* rec = DwnCnvtrRecords[t];
      ASSERT_NE(rec, nullptr);
      // The two global sets differ only in words 2, 3 and 5, and only type 20 takes the second.
      const uint32_t a[8] = {0, 0x0089146F, 0x7FFF7F7F, 3, 0x800, 0x003D0001, 0, 0x3FFF};
      const uint32_t b[8] = {0, 0x0089146F, 0xFF7F7F7F, 0xB, 0x800, 0x000A0001, 0, 0x3FFF};
      for (int i = 0; i < 8; ++i) EXPECT_EQ(rec->global[i], row.globalB ? b[i] : a[i]) << i;
      for (int i = 8; i < kDwnCnvtrGlobalWords; ++i) EXPECT_EQ(rec->global[i], 0u);
      for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const DwnCnvtrChannelRecord& ch = rec->channels[c];
        // Instructions before the empty ones, stored most significant word last.
        int used = 0;
        // An empty instruction is the four words 0, 0, 0, 0x80. The loop counts the leading
        // non-empty instructions among the 32, and every later one must end in 0x80.
        while (used < 32 && !(ch.program[4 * used] == 0 && ch.program[4 * used + 1] == 0 &&
                              ch.program[4 * used + 2] == 0 && ch.program[4 * used + 3] == 0x80))
          ++used;
        EXPECT_EQ(used, row.ch[c].instructions);
        for (int i = used; i < 32; ++i) EXPECT_EQ(ch.program[4 * i + 3], 0x80u);
        std::vector<uint32_t> taps;
        uint32_t total = 0;
        // Sets end at the first null values pointer. The 192-tap limit matches the 64 plus 128
        // coefficient words that a channel load writes.
        for (const DwnCnvtrCoefSet& set : ch.sets) {
          if (!set.values) break;
          taps.push_back(set.count);
          total += set.count;
        }
        EXPECT_EQ(taps, row.ch[c].taps);
        EXPECT_LE(total, 192u);
        bool zeroImage = true;
        for (int i = 0; i < kDwnCnvtrChannelWords; ++i) zeroImage = zeroImage && ch.image[i] == 0;
        EXPECT_EQ(zeroImage, row.ch[c].instructions == 0);
      }
    }
  }
  EXPECT_EQ(covered, kDwnCnvtrTypes);
  EXPECT_EQ(DwnCnvtrRecords[18], DwnCnvtrRecords[19]) << "types 18 and 19 share one record";
}

// |H(f)| of the whole symmetric filter whose first half a set holds (f as a
// fraction of the filter's rate).
double HalfFilterResponse(const DwnCnvtrCoefSet& set, double f) {
  // Tap i of the 2·count filter reads the stored index i, or n-1-i for the mirrored half. At f = 0
  // the result is therefore twice the stored sum.
  std::complex<double> h = 0;
  uint32_t n = 2 * set.count;
  for (uint32_t i = 0; i < n; ++i) {
    double v = set.values[i < set.count ? i : n - 1 - i];
    h += v * std::polar(1.0, -2 * M_PI * f * i);
  }
  return std::abs(h);
}

// The FIR halves are low-pass filters of unity DC gain; the 2-tap sets are the
// output gain stages.
TEST(DwnCnvtrRecords, CoefficientSetsAreLowPassHalvesOrGainStages) {
  // Two-tap sets are gain stages holding 0 and then 0.999 or 0.5. Any other set must have taps
  // within ±1 summing to 0.5, so the mirrored filter has unity gain at DC.
  for (int t = 0; t < kDwnCnvtrTypes; ++t) {
    for (const DwnCnvtrChannelRecord& ch : DwnCnvtrRecords[t]->channels) {
      for (const DwnCnvtrCoefSet& set : ch.sets) {
        if (!set.values) break;
        SCOPED_TRACE("type " + std::to_string(t) + ", " + std::to_string(set.count) + " taps");
        if (set.count == 2) {
          EXPECT_EQ(set.values[0], 0.0f);
          EXPECT_TRUE(set.values[1] == 0.999f || set.values[1] == 0.5f) << set.values[1];
          continue;
        }
        double sum = 0;
        for (uint32_t i = 0; i < set.count; ++i) {
          sum += set.values[i];
          EXPECT_LE(std::fabs(set.values[i]), 1.0f);
        }
        EXPECT_NEAR(sum, 0.5, 1e-4);
        EXPECT_NEAR(HalfFilterResponse(set, 0.0), 1.0, 2e-4);
      }
    }
  }
}

// The channel filters pass the type's IF bandwidth B: corner B/2 at twice the
// channel's output rate, 1.25 B rounded up to whole 50 kHz steps; pre-filters
// decimate by 4.
TEST(DwnCnvtrRecords, ChannelFiltersFollowTheTypesBandwidth) {
  // For B = 12.5 kHz: ceil(0.3125) = 1 step, a 50 kHz output, a 100 kHz filter rate and a corner
  // of 6.25/100 = 0.0625. For B = 800: 20 steps and 400/2000 = 0.2. The pre-filter cases use
  // 0.125, half the band left after decimating by 4.
  auto corner = [](double bKHz) { return bKHz / 2 / (2 * 50.0 * std::ceil(1.25 * bKHz / 50.0)); };
  struct Case {
    int type, channel, set;
    double fc;  // corner as a fraction of the filter's rate
  } cases[] = {
      {0, 0, 0, corner(12.5)}, {3, 1, 0, corner(25)},   {6, 1, 0, corner(80)},   {7, 0, 0, corner(250)}, {5, 1, 0, corner(66.68)},
      {8, 0, 0, corner(800)},  {8, 1, 1, corner(800)},  {22, 0, 1, corner(6.25)}, {31, 0, 1, corner(12.5)},
      {21, 0, 0, 0.125},       {8, 1, 0, 0.125},
  };
  for (const Case& c : cases) {
    const DwnCnvtrCoefSet& set = DwnCnvtrRecords[c.type]->channels[c.channel].sets[c.set];
    SCOPED_TRACE("type " + std::to_string(c.type) + " channel " + std::to_string(c.channel));
    EXPECT_NEAR(HalfFilterResponse(set, 0.6 * c.fc), 1.0, 0.01);
    EXPECT_NEAR(HalfFilterResponse(set, c.fc), 0.5, 0.05) << "-6 dB at the corner";
    EXPECT_LT(HalfFilterResponse(set, 1.5 * c.fc), 0.01);
  }
}

// These are the expected words for type 0, channel 0: the first 20 image words, zeros through word
// 28, and the five instructions, each stored with its most significant word last, so the first
// reads 0, 0, 0, 1.
TEST(DwnCnvtrRecords, TheNarrowAnalogChannelHasTheDevicesImageAndProgram) {
  const DwnCnvtrChannelRecord& ch = DwnCnvtrRecords[0]->channels[0];
  const uint32_t image[20] = {0x00000800, 0, 0x0000031F, 3, 0x00018218, 0xD6666666, 0, 0, 0, 0,
                              0x3F5D3000, 0, 0x00200802, 2, 0, 0, 0x68006800, 0xFECF0000, 0x00002140, 0x00000527};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ch.image[i], image[i]) << i;
  for (int i = 20; i < 29; ++i) EXPECT_EQ(ch.image[i], 0u);
  const uint32_t program[20] = {0, 0, 0, 1, 0x019FF006, 0x3D402007, 0x03004800, 0x000804C8,
                                0x015FF87E, 0x20601007, 0x08003420, 0x0A8C02C0, 0x015FF801, 0x3FC01007,
                                0x17E02120, 0x040404C0, 0, 0, 0x00000D80, 0x00000107};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ch.program[i], program[i]) << i;
}

// ---- the channel node against the simulated FPGA ----

TEST_F(HwTest, IfFrequencyGivesTheNcoWord) {
  // Channel 0. A positive IF gives a negative NCO frequency, so 13 writes the word for -13/80 of
  // 2^32 to 0x14 and 0 to 0x18. A value of 20 is limited to 15 and 1 is raised to 5. The record's
  // image word 5 is 0xD6666666, one below the word written here.
  TDM_DWN_CNVTR_DEF ddc(0, 27);
  EXPECT_EQ(ddc.SetIfFreq(13.0), 13.0f);
  EXPECT_EQ(TakeTrace(), (Trace{{kCh0 + 0x14, 0xD6666667}, {kCh0 + 0x18, 0}}));
  EXPECT_NEAR(ddc.GetNcoFreq(), -13.0e6, 1.0);
  EXPECT_EQ(ddc.SetIfFreq(20.0), 15.0f);
  EXPECT_EQ(ddc.SetIfFreq(1.0), 5.0f);
  EXPECT_EQ(sim->LastWritten(kCh0 + 0x14), static_cast<uint32_t>(NcoWordFor(-5.0 / 80.0 * 4294967296.0)));
  uint32_t image[kDwnCnvtrChannelWords];
  ddc.ChannelImage(image);
  EXPECT_EQ(image[5], sim->LastWritten(kCh0 + 0x14)) << "the word is kept in the channel image";

  ddc.SetIfFreq(13.0);
  TakeTrace();
  // The offset in Hz is added to the NCO frequency before scaling by 2^32/80e6, and both NCO words
  // are written again.
  ddc.SetFreqOffset(1000.0f);
  uint32_t expected = static_cast<uint32_t>(NcoWordFor((-13.0e6 + 1000.0) * 4294967296.0 / 80.0e6));
  EXPECT_EQ(TakeTrace(), (Trace{{kCh0 + 0x14, expected}, {kCh0 + 0x18, 0}}));
  EXPECT_NEAR(ddc.GetNcoFreq(), -13.0e6 + 1000.0, 1.0);
}

// Type 34 is the last accepted. Each setup refuses an out-of-range type with -1 and a log line,
// leaves the instruction image unchanged and writes nothing.
TEST_F(HwTest, TypesOutsideTheRecordsAreRefusedAndChangeNothing) {
  TDM_DWN_CNVTR_DEF ddc(0, 27);
  ASSERT_EQ(ddc.Instruction(34), 0);
  uint32_t before[kDwnCnvtrInstructionWords];
  ddc.InstructionImage(before);
  LogCapture log(LOG_TRACE);
  EXPECT_EQ(ddc.Instruction(35), -1);
  EXPECT_EQ(ddc.ChannelSetup(-1), -1);
  EXPECT_EQ(ddc.CoefficientSetup(35), -1);
  EXPECT_EQ(ddc.GlobalSetup(40), -1);
  std::string out = log.Take();
  EXPECT_NE(out.find("TDM_DWN_CNVTR_DEF::Instruction demod_type err 0 35\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TDM_DWN_CNVTR_DEF::ChannelSetup demod_type err 0 -1\n"), std::string::npos);
  EXPECT_NE(out.find("TDM_DWN_CNVTR_DEF::CoefficientSetup demod_type err 0 35\n"), std::string::npos);
  EXPECT_NE(out.find("TDM_DWN_CNVTR_DEF::GlobalSetup err 0 40\n"), std::string::npos);
  uint32_t after[kDwnCnvtrInstructionWords];
  ddc.InstructionImage(after);
  EXPECT_EQ(std::vector<uint32_t>(before, before + 128), std::vector<uint32_t>(after, after + 128));
  EXPECT_TRUE(TakeTrace().empty());
}

// Type 20 uses the second global set. Words 0..5 go to consecutive registers, and word 6 at 0x18,
// the data word that TriggerGlobalData and ReadGlobalData use, is skipped. Then come word 7
// (0x3FFF) and 32 words from 0x80, for 6 + 1 + 32 = 39 writes.
TEST_F(HwTest, GlobalLoadWrites39WordsAndNeverTheDataWord) {
  TDM_DWN_CNVTR_DEF ddc(0, 27);
  ASSERT_EQ(ddc.GlobalSetup(20), 0);
  ddc.GlobalLoad();
  Trace t = TakeTrace();
  ASSERT_EQ(t.size(), 39u);
  const uint32_t b[6] = {0, 0x0089146F, 0xFF7F7F7F, 0xB, 0x800, 0x000A0001};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], (FpgaWriteRecord{0x29E3E000u + 4u * i, b[i]}));
  EXPECT_EQ(t[6], (FpgaWriteRecord{0x29E3E01C, 0x3FFF}));
  for (int k = 0; k < 32; ++k) EXPECT_EQ(t[7 + k].address, 0x29E3E080u + 4u * k);
  for (const auto& w : t) EXPECT_NE(w.address, 0x29E3E018u);
}

// The owners' switch to a type, then the read-back checks against the FPGA.
TEST_F(HwTest, TypeSwitchLoadsBothChannelsAndTheChecksAgree) {
  // Node a is on channel 0 and b on channel 1. Only a calls ChannelStrobe and loads the type 0
  // global words before both channels load.
  TDM_DWN_CNVTR_DEF a(0, 28), b(1, 27);
  a.ChannelStrobe();
  ASSERT_EQ(a.GlobalSetup(0), 0);
  a.GlobalLoad();
  for (TDM_DWN_CNVTR_DEF* n : {&a, &b}) {
    ASSERT_EQ(n->Instruction(0), 0);
    ASSERT_EQ(n->ChannelSetup(0), 0);
    ASSERT_EQ(n->CoefficientSetup(0), 0);
    hwtest::ClearWaits();
    TakeTrace();
    n->ChannelLoad();
    Trace t = TakeTrace();
    uint32_t base = n->ChannelAddr();
    // A load is one hold write, 128 instruction words from 0x400, 64 coefficient words from
    // 0x1100, 128 from 0x1200, the 29 image words and a release. Index 129 therefore starts the
    // first coefficient region, 193 the second and 321 the image.
    ASSERT_EQ(t.size(), 1u + 128 + 64 + 128 + 29 + 1);
    // The hold is bit 31 of image word 10 at 0x28: 0x3F5D3000 | 0x80000000 = 0xBF5D3000. It stays
    // set while word 10 itself is written, and the final write clears it, followed by one 500
    // wait.
    EXPECT_EQ(t.front(), (FpgaWriteRecord{base + 0x28, 0xBF5D3000})) << "held while loading";
    EXPECT_EQ(t[1], (FpgaWriteRecord{base + 0x400, 1})) << "words of an instruction reversed";
    EXPECT_EQ(t[129], (FpgaWriteRecord{base + 0x1100, TDM_DWN_CNVTR_DEF::CoefficientWord(
                                                          DwnCnvtrRecords[0]->channels[n->Channel()].sets[0].values[0])}));
    EXPECT_EQ(t[193].address, base + 0x1200);
    EXPECT_EQ(t[321 + 10], (FpgaWriteRecord{base + 0x28, 0xBF5D3000})) << "the image still holds";
    EXPECT_EQ(t.back(), (FpgaWriteRecord{base + 0x28, 0x3F5D3000})) << "released at the end";
    EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>{500});
  }
  EXPECT_EQ(a.SetIfFreq(13.0), 13.0f);
  // The coefficient RAM of channel 0: the 127 taps, then the gain stage (0, 0.999).
  EXPECT_EQ(sim->LastWritten(kCh0 + 0x1200 + 4 * (127 - 64)), 0u);
  EXPECT_EQ(sim->LastWritten(kCh0 + 0x1200 + 4 * (128 - 64)), 0x7FDF3C00u);

  hwtest::ClearWaits();
  // Each check returns its error count, 0 while the device matches what was loaded.
  EXPECT_EQ(a.ChannelCheck(), 0u);
  EXPECT_EQ(b.ChannelCheck(), 0u);
  EXPECT_EQ(a.GlobalCheck(), 0u);
  EXPECT_EQ(sim->LastWritten(kCh1 + 0x28) >> 31, 0u) << "the checks release the hold";

  // One changed word in channel 1's first coefficient region and one in the global words each give
  // a count of 1. The log reports that 64-word region as 256 bytes.
  FpgaWrite(kCh1 + 0x1100 + 8, 0x1234);     // a coefficient the device lost
  FpgaWrite(0x29E3E080 + 4 * 5, 0x55);      // and a read-order word
  LogCapture trace(LOG_TRACE);
  EXPECT_EQ(b.ChannelCheck(), 1u);
  EXPECT_EQ(a.GlobalCheck(), 1u);
  std::string out = trace.Take();
  EXPECT_NE(out.find("TDM_DWN_CNVTR_DEF::CheckMatch Channel 1, Bytes 256, [FILTER_COEF_RAM1_REG] "),
            std::string::npos);
  EXPECT_NE(out.find("--------> error"), std::string::npos);
  EXPECT_NE(out.find("---- errors 1\n"), std::string::npos);
}

// Channel 2 is at 0x29E08000. Hold216(1) writes bit 31, while 2 and 0 both write 0, but only 0 is
// followed by the 500 wait.
TEST_F(HwTest, HoldAndDetector) {
  TDM_DWN_CNVTR_DEF ddc(2, 29);
  const uint32_t base = 0x29E08000;
  ddc.Hold216(1);
  ddc.Hold216(2);
  EXPECT_TRUE(hwtest::Waits().empty());
  ddc.Hold216(0);
  EXPECT_EQ(TakeTrace(), (Trace{{base + 0x28, 0x80000000}, {base + 0x28, 0}, {base + 0x28, 0}}));
  EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>{500});

  // ReadDetector writes its shadow to 0x3C before reading and keeps the low 16 bits it reads. The
  // first call therefore writes 0 and the second writes 0x1234.
  sim->Preset(base + 0x3C, 0xABCD1234);
  EXPECT_EQ(ddc.ReadDetector(), 0x1234u);
  EXPECT_EQ(ddc.ReadDetector(), 0x1234u);
  EXPECT_EQ(TakeTrace(), (Trace{{base + 0x3C, 0}, {base + 0x3C, 0x1234}})) << "the shadow is written first";
}

// Triggering writes 1 to the data word only when global word 5 has 01 in bits 16-17, as in type
// 0's 0x003D0001. Reading polls bit 1 at 0x29F00000 up to 100 times, with a 100 wait each, and
// returns 0 if the bit never sets. Otherwise it returns the data word and writes word 5 with bit
// 20 cleared: 0x003D0001 becomes 0x002D0001.
TEST_F(HwTest, GlobalDataWaitsForTheReadyBit) {
  TDM_DWN_CNVTR_DEF ddc(0, 27);
  ASSERT_EQ(ddc.GlobalSetup(0), 0);  // word 5 bits 16-17 = 01
  ddc.TriggerGlobalData();
  EXPECT_EQ(TakeTrace(), (Trace{{0x29E3E018, 1}}));
  FpgaWrite(0x29E3E018, 0x77);
  EXPECT_EQ(ddc.ReadGlobalData(), 0u) << "never ready";
  EXPECT_EQ(hwtest::Waits(), std::vector<uint64_t>(100, 100));
  sim->Preset(0x29F00000, 0x2);
  EXPECT_EQ(ddc.ReadGlobalData(), 0x77u);
  Trace t = TakeTrace();
  EXPECT_EQ(t.back(), (FpgaWriteRecord{0x29E3E014, 0x002D0001})) << "bit 20 cleared";
  ASSERT_EQ(ddc.GlobalSetup(20), 0);  // word 5 bits 16-17 = 10
  TakeTrace();
  ddc.TriggerGlobalData();
  EXPECT_TRUE(TakeTrace().empty()) << "bits 16-17 not 01";
}

// Channel 4 has no block: the constructor logs an assert, setups return -1, reads return 0, and no
// call writes anything.
TEST_F(HwTest, ChannelAbove3HasNoBlock) {
  LogCapture log(LOG_ERROR);
  TDM_DWN_CNVTR_DEF ddc(4, 31);
  EXPECT_NE(log.Take().find("ASSERT err, TDM_DWN_CNVTR_DEF:65\n"), std::string::npos);
  EXPECT_EQ(ddc.ChannelSetup(0), -1);
  ddc.SetIfFreq(13.0);
  ddc.ChannelLoad();
  ddc.Hold216(1);
  EXPECT_EQ(ddc.ReadDetector(), 0u);
  EXPECT_EQ(ddc.ChannelCheck(), 0u);
  EXPECT_TRUE(TakeTrace().empty());
}

}  // namespace
