// The SINAD and distortion meters: the block analysis against a
// double-precision reference (FFTW), the readings, and the control rules
// (selection, routing, notch, waiting for a full window).
#include "audio/dist_sinad.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/fpga.h"
#include "framework/message.h"
#include "hardware/source_ids.h"
#include "platform/sleeper.h"
#include "tests/meters/meter_fixture.h"

namespace {

using metertest::MeterTest;
using metertest::Sent;

// --- a double-precision reference of the same steps -----------------------------

struct Bands {
  double fundamental;
  double total;
};

double HannQ22(int k) { return std::round(4194304.0 * (0.5 - 0.5 * std::cos(2 * M_PI * (k + 1) / 1024.0))); }

// dc, alignment, window (unrounded), transform, band sums; bin, half width and band edges given.
Bands ReferenceBands(const std::vector<int32_t>& x, int bin, int halfWidth, int start, int end) {
  const int n = 1024;
  double pos = 0, neg = 0;
  int np = 0, nn = 0;
  double dc = 0;
  for (int i = 0; i < n; ++i) {
    if (x[i] >= 0) {
      if (np < 256) pos += double(x[i]) * x[i], ++np;
    } else if (nn < 256) {
      neg += double(x[i]) * x[i], ++nn;
    }
    if (np >= 255 && nn >= 255) {
      dc = std::trunc(std::sqrt(pos / 256) - std::sqrt(neg / 256));
      break;
    }
  }
  std::vector<double> re(n, 0.0);
  int dir = 0, last = 0, k = 0;
  for (int i = 0; i + 1 < n; ++i) {
    double a = x[i] - dc, b = x[i + 1] - dc;
    int c = (a < 0 && b >= 0) ? 1 : (a >= 0 && b < 0) ? 2 : 0;
    if (dir == 0)
      dir = c;
    else if (c == dir)
      last = i;
    if (dir != 0) re[k] = HannQ22(k) * a / 4194304.0, ++k;
  }
  for (int j = last + 1; j < n; ++j) re[j] = 0;
  std::vector<fftw_complex> out(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, re.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  auto mag = [&](int j) { return (out[j][0] * out[j][0] + out[j][1] * out[j][1]) / 4194304.0; };
  Bands b{0, 0};
  int lo = std::max(bin - halfWidth, 0), hi = std::min(bin + halfWidth, n / 2 - 1);
  for (int j = lo; j <= hi; ++j) b.fundamental += mag(j);
  for (int j = std::min(start, lo); j < std::max(end, hi + 1); ++j) b.total += mag(j);
  return b;
}

// A tone (and an optional second tone) sampled at 50 kHz, in capture words.
std::vector<int32_t> ToneBlock(double hz, double amplitude, double phase = 0.7, double dc = 0.0, double hz2 = 0.0,
                               double amplitude2 = 0.0) {
  std::vector<int32_t> x(1024);
  for (int i = 0; i < 1024; ++i) {
    double t = i / 50000.0;
    double v = dc + amplitude * std::sin(2 * M_PI * hz * t + phase) + amplitude2 * std::sin(2 * M_PI * hz2 * t);
    x[i] = static_cast<int32_t>(std::lround(v));
  }
  return x;
}

// Six meters without processing threads, on a bus whose link is down (what
// they send stays queued for the test).
class SinadTest : public MeterTest {
 protected:
  void SetUp() override {
    MeterTest::SetUp();
    ASSERT_EQ(FPGA_init(), 0);  // the processing-time words read the FPGA's time counter
    group = std::make_unique<DistSinadGroup>();
    for (int i = 0; i < DIST_SINAD_METERS; ++i)
      meters[i] = std::make_unique<DIST_SINAD>(*group, static_cast<DistSinadMeter>(i), false);
    TakeAll();
  }
  void TearDown() override {
    for (auto& m : meters) m.reset();
    group.reset();
    FPGA_close();
    MeterTest::TearDown();
  }
  DIST_SINAD& M(int which) { return *meters[which]; }
  std::vector<Sent> Only(uint32_t code) {
    std::vector<Sent> out;
    for (Sent& s : TakeAll())
      if (s.code == code) out.push_back(s);
    return out;
  }
  static uint32_t Word(const Sent& s, size_t i) { return LoadBe32(s.payload.data() + 4 * i); }

  std::unique_ptr<DistSinadGroup> group;
  std::unique_ptr<DIST_SINAD> meters[DIST_SINAD_METERS];
};

// --- block analysis ---------------------------------------------------------------

TEST_F(SinadTest, BandPowersMatchADoublePrecisionReference) {
  struct Case {
    const char* what;
    std::vector<int32_t> block;
    int meter;
    int32_t filter;
    float notch;
    int start, end;
  };
  const Case cases[] = {
      {"1 kHz", ToneBlock(1000, 1e6), SINAD_DEMOD, 0, 1000, 4, 512},
      {"1 kHz with dc and a 3 % harmonic", ToneBlock(1000, 8e5, 2.0, 3e4, 2000, 2.4e4), SINAD_DEMOD, 0, 1000, 4, 512},
      {"3 kHz, filter 2", ToneBlock(3000, 5e5, 0.1, 0, 7000, 5e4), SINAD_EXT_AUD_IN, 2, 3000, 7, 62},
      {"1.2 kHz, filter 1", ToneBlock(1200, 5e5, 1.1, 0, 18000, 5e4), SINAD_EXT_AUD_IN, 1, 1200, 4, 308},
  };
  for (const Case& c : cases) {
    DIST_SINAD& m = M(c.meter);
    m.StoreFilter(c.filter);
    m.SetNotchFreq(c.notch);
    int64_t fund = 0, total = 0;
    int32_t dc = 0;
    m.ProcessBlock(c.block.data(), 1024, &fund, &total, &dc);
    Bands ref = ReferenceBands(c.block, static_cast<int>(m.ToneBin()), 4, c.start, c.end);
    EXPECT_NEAR(fund, ref.fundamental, 1e-6 * ref.fundamental) << c.what;
    EXPECT_NEAR(total, ref.total, 1e-6 * ref.total) << c.what;
    EXPECT_GE(total, fund) << c.what;
  }
}

TEST_F(SinadTest, WindowAndDcEdges) {
  EXPECT_EQ(g_WindowHanning[511], 4194304);
  EXPECT_EQ(g_WindowHanning[1023], 0);
  EXPECT_EQ(g_WindowHanning[0], static_cast<int64_t>(HannQ22(0)));

  int64_t fund = -1, total = -1;
  int32_t dc = -1;
  // Equal positive samples: the negative count never reaches 255.
  std::vector<int32_t> flat(1024, 123456);
  M(SINAD_DEMOD).ProcessBlock(flat.data(), 1024, &fund, &total, &dc);
  EXPECT_EQ(dc, 0);

  // A DC-offset tone: the estimate is the difference of the two RMS values.
  std::vector<int32_t> offset = ToneBlock(1000, 1e5, 0.0, 2e4);
  M(SINAD_DEMOD).ProcessBlock(offset.data(), 1024, &fund, &total, &dc);
  EXPECT_GT(dc, 10000);
  EXPECT_LT(dc, 40000);

  // One falling crossing and no second one: only entry 0 (weighted by w[0]) is kept.
  std::vector<int32_t> step(1024, -500000);
  for (int i = 0; i < 300; ++i) step[i] = 500000;
  M(SINAD_DEMOD).ProcessBlock(step.data(), 1024, &fund, &total, &dc);
  EXPECT_LT(fund, 10);
  EXPECT_LT(total, 100);
}

TEST_F(SinadTest, ToneAboveTheNarrowFilterGivesAFiniteReading) {
  DIST_SINAD& s = M(SINAD_EXT_AUD_IN);
  s.StoreFilter(2);
  s.SetNotchFreq(5000);
  ASSERT_EQ(s.ToneBin(), 102u);
  std::vector<int32_t> x = ToneBlock(5000, 5e5, 0.3, 0, 1000, 5e3);
  int64_t fund = 0, total = 0;
  int32_t dc = 0;
  s.ProcessBlock(x.data(), 1024, &fund, &total, &dc);
  EXPECT_GE(total, fund);
  s.SetState(1);
  s.ProcessSamples(x.data());
  float sinad = s.GetReading(), dist = M(DIST_EXT_AUD_IN).GetReading();
  EXPECT_TRUE(std::isfinite(sinad));
  EXPECT_TRUE(std::isfinite(dist));
  // The band 7..62 holds the 1 kHz tone at 40 dB below: about 40 dB.
  EXPECT_NEAR(sinad, 40.0f, 1.0f);
}

// --- readings -----------------------------------------------------------------------

TEST(SinadReadings, Formulas) {
  struct Case {
    const char* what;
    float a, b;
    float sinad, distortion;
  };
  const Case cases[] = {
      {"both bands below 10", 9.0f, 9.0f, 0.0f, 0.0f},
      {"clean tone", 1e9f, 1e9f, 60.0f, 0.0f},
      {"total 0", 0.0f, 12.0f, 60.0f, 100.0f},
      {"20 dB", 100.0f, 99.0f, 20.0f, 10.0f},
      {"1 % distortion", 1e8f, 1e8f - 1e4f, 40.0f, 1.0f},
      {"nothing but noise", 1000.0f, 0.0f, 0.0f, 100.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SinadReading(c.a, c.b), c.sinad, 1e-3) << c.what;
    EXPECT_NEAR(DistortionReading(c.a, c.b), c.distortion, 1e-3) << c.what;
  }
}

TEST_F(SinadTest, BlocksFeedTheMeterAndItsPartnerAndOnlyMetersThatAreOnReport) {
  // 1 kHz with a 5 % second harmonic: 26.0 dB SINAD, 5.0 % distortion.
  std::vector<int32_t> x = ToneBlock(1000, 1e6, 0.4, 0, 2000, 5e4);
  M(SINAD_DEMOD).ProcessSamples(x.data());
  EXPECT_TRUE(TakeAll().empty());  // both off: nothing reported
  EXPECT_NEAR(M(SINAD_DEMOD).GetReading(), 26.0f, 0.1f);
  EXPECT_NEAR(M(DIST_DEMOD).GetReading(), 5.0f, 0.05f);
  EXPECT_EQ(M(SINAD_FGEN).GetReading(), 0.0f);  // another source's windows stay empty

  M(DIST_DEMOD).SetState(1);
  TakeAll();
  M(SINAD_DEMOD).ProcessSamples(x.data());
  std::vector<Sent> sent = TakeAll();
  // The distortion meter is on: a first range pick (record) and its reading; the SINAD meter sends nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, sinad_cmd::kDistDisplay);
  METER_DISPLAY d = METER_DISPLAY::FromBytes(sent[0].payload.data());
  EXPECT_EQ(d.range_index, 0);  // 5 % lies in 0..10
  EXPECT_EQ(d.range_high, 10.0f);
  EXPECT_EQ(sent[1].code, sinad_cmd::kDistReading);
  EXPECT_NEAR(WordFloat(Word(sent[1], 0)), 5.0f, 0.05f);
  EXPECT_EQ(Word(sent[1], 5), 0u);  // no block announced for the source
  EXPECT_NEAR(M(DIST_DEMOD).LastReading(), 5.0f, 0.05f);
}

// --- control ------------------------------------------------------------------------

TEST_F(SinadTest, NotchFrequencyIsClampedAndSharedByAllSix) {
  struct Case {
    float asked, hz;
    uint32_t bin;
  };
  const Case cases[] = {{500, 1000, 20}, {7000, 5000, 102}, {2500, 2500, 51}, {NAN, 5000, 102}};
  for (const Case& c : cases) {
    M(DIST_FGEN).SetNotchFreq(c.asked);
    for (auto& m : meters) {
      EXPECT_EQ(m->ToneFreq(), c.hz) << c.asked;
      EXPECT_EQ(m->ToneBin(), c.bin) << c.asked;
      EXPECT_EQ(m->HalfWidth(), 4u);
    }
    std::vector<Sent> sent = Only(sinad_cmd::kNotchEcho);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(WordFloat(Word(sent[0], 0)), c.hz);
  }
}

TEST_F(SinadTest, SelectingAMeterSwitchesOffTheOthersOfItsKindOnly) {
  M(SINAD_DEMOD).SetState(1);
  M(SINAD_EXT_AUD_IN).SetState(1);
  M(DIST_DEMOD).SetState(1);
  TakeAll();
  M(SINAD_FGEN).SetSource(SINAD_SRC_FGEN);
  EXPECT_EQ(M(SINAD_FGEN).State(), 1);
  EXPECT_EQ(M(SINAD_DEMOD).State(), 0);
  EXPECT_EQ(M(SINAD_EXT_AUD_IN).State(), 0);
  EXPECT_EQ(M(DIST_DEMOD).State(), 1);
  std::vector<Sent> sent = TakeAll();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, sinad_cmd::kSinadDisplay);
  EXPECT_EQ(sent[1].code, sinad_cmd::kSinadSourceEcho);
  EXPECT_EQ(Word(sent[1], 0), SINAD_SRC_FGEN);

  M(DIST_EXT_AUD_IN).Source(7);  // refused
  EXPECT_EQ(M(DIST_DEMOD).State(), 1);
  EXPECT_EQ(M(DIST_EXT_AUD_IN).State(), 0);
  EXPECT_TRUE(TakeAll().empty());
}

TEST_F(SinadTest, RouteInputKeepsTheSourceTableAndReportsIt) {
  int a = 0, b = 0;
  const uint32_t blockA = SourceIds().Register(SourceKind::TDM_NODE, &a);
  const uint32_t blockB = SourceIds().Register(SourceKind::TDM_NODE, &b);
  DIST_SINAD& s = M(SINAD_EXT_AUD_IN);
  s.SetState(1);
  TakeAll();

  s.RouteInput(blockA, SINAD_SRC_EXT_AUD_IN);
  s.RouteInput(blockB, SINAD_SRC_FGEN);
  M(SINAD_DEMOD).RouteInput(blockA, SINAD_SRC_DEMOD);
  std::vector<Sent> reports = Only(sinad_cmd::kSourcesReport);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{Word(reports[0], 0), Word(reports[0], 1), Word(reports[0], 2), Word(reports[0], 3)}),
            (std::vector<uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint32_t>{Word(reports[1], 0), Word(reports[1], 1), Word(reports[1], 2)}),
            (std::vector<uint32_t>{2, 0, 2}));
  // All three: the count is 3 and sources 0 and 1 are listed.
  EXPECT_EQ((std::vector<uint32_t>{Word(reports[2], 0), Word(reports[2], 1), Word(reports[2], 2)}),
            (std::vector<uint32_t>{3, 0, 1}));
  EXPECT_EQ(s.State(), 1);  // it was on, so it stays on

  // The source's block withdrawn while the meter is on: one report, word 5 at 0.
  s.RouteInput(0, SINAD_SRC_EXT_AUD_IN);
  std::vector<Sent> readings = Only(sinad_cmd::kSinadReading);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(Word(readings[0], 5), 0u);

  // An id that names nothing is refused and changes nothing.
  SourceIds().Withdraw(blockB);
  s.RouteInput(blockB, SINAD_SRC_EXT_AUD_IN);
  EXPECT_TRUE(TakeAll().empty());
  EXPECT_EQ(s.State(), 1);
  EXPECT_EQ(group->sourceBlocks[SINAD_SRC_FGEN].load(), blockB);  // left as it was

  // A source number out of range switches the meter off and ends there.
  s.RouteInput(blockA, 5);
  EXPECT_EQ(s.State(), 0);
  EXPECT_TRUE(TakeAll().empty());
  SourceIds().Withdraw(blockA);
}

TEST_F(SinadTest, BindInputRefusesAnIdThatNamesNoCapture) {
  int x = 0;
  const uint32_t notACapture = SourceIds().Register(SourceKind::TDM_NODE, &x);
  M(SINAD_DEMOD).BindInput(notACapture);
  M(SINAD_DEMOD).BindInput(0x7FFFF);
  EXPECT_EQ(M(SINAD_DEMOD).InputHandle(), nullptr);
  EXPECT_EQ(M(SINAD_DEMOD).Pool().decimation, 0u);  // untouched
  SourceIds().Withdraw(notACapture);
}

std::atomic<int> g_pauses{0};
void CountPause(uint64_t micros) {
  if (micros == 20000) ++g_pauses;
}

TEST_F(SinadTest, WaitAverageGivesUpAfterEighteenPausesPerReading) {
  platform::SleepFunction previous = platform::SetSleepFunction(&CountPause);
  M(SINAD_FGEN).SetAverage(5);
  g_pauses = 0;
  EXPECT_EQ(M(SINAD_FGEN).WaitAverage(), -1.0f);
  EXPECT_EQ(g_pauses.load(), 90);
  platform::SetSleepFunction(previous);
}

TEST_F(SinadTest, FilterAndDisplaySettings) {
  DIST_SINAD& s = M(SINAD_EXT_AUD_IN);
  s.SetFilter(3);
  EXPECT_EQ(s.Filter(), 0u);
  std::vector<Sent> sent = Only(sinad_cmd::kFilterEcho);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Word(sent[0], 0), 0u);

  s.SetHighLimit(250.0f);  // limits 0..100 for both kinds
  s.SetLowAlarm(-3);       // any non-zero value is on
  s.SetAverage(500);
  METER_DISPLAY d = s.CurrentRecord();
  EXPECT_EQ(d.high_limit, 100.0f);
  EXPECT_EQ(d.low_alarm, 1);
  EXPECT_EQ(d.average, 99);
  EXPECT_EQ(std::string(d.name), "SINAD-AUDIN");
  EXPECT_EQ(std::string(d.units), "dB");
  EXPECT_EQ(std::string(d.format), "%3.1f");

  // The peer's range choice acts on the SINAD table, not the distortion table.
  std::vector<uint8_t> record = metertest::SettingsPayload(5, 50, 0, 0, 3, 2, 1);
  s.ApplyDisplay(record.data(), 46);
  EXPECT_EQ(group->sinadRanges.GetRange(), 2);
  EXPECT_EQ(group->distRanges.GetRange(), -1);
  EXPECT_EQ(s.WindowLength(), 3);
  EXPECT_EQ(s.CurrentRecord().low_limit, 5.0f);
}

}  // namespace
