// The cable test's sweep, trace, distance to fault, settings and service,
// with the detector's readings posted by a stand-in for the SPI service.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "framework/message.h"
#include "hardware/a2d_polls.h"
#include "hardware/spi_fctn_ids.h"
#include "rci/lua_api.h"
#include "spectrum/vswr/capture_points.h"
#include "spectrum/vswr/vswr.h"
#include "spectrum/vswr/vswr_interp.h"
#include "spectrum/vswr/vswr_rci.h"

namespace {

using bustest::Call;
using bustest::Eventually;
// Passed to the LocalRecorder in SetUp together with the two codes it is built with.
constexpr uint32_t kMarker = 0x2FFF45;

// Posts one fixed detector reading through CAPTURE_POINTS::PostPoint every 100 microseconds, on
// its own thread, for as long as it lives. Every capture a sweep step waits for is therefore
// answered with the same values.
class Feeder {
 public:
  // The thread starts in the constructor body, after all three members have been initialized in
  // their declaration order.
  explicit Feeder(VswrDetectorReading r) : reading_(r) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // A fresh copy is made on each pass, so nothing done through the posted pointer can alter
        // reading_.
        VswrDetectorReading r = reading_;
        CAPTURE_POINTS::PostPoint(&r);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  // Setting stop_ before the join lets the loop end within one sleep. Each test declares its
  // Feeder after its VSWR, so the Feeder is joined before that worker is destroyed.
  ~Feeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  VswrDetectorReading reading_;
  // Atomic because the worker thread reads it while the destructor writes it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Adds a connected bus, a LocalRecorder for the engine's own calls, and a helper that reads what
// reached the simulated peer.
class VswrSweepTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    // Made after Connect(), and reset in TearDown before the base fixture tears the bus down.
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x100000, 0x8000}, kMarker);
  }
  void TearDown() override {
    recorder.reset();
    BusFixture::TearDown();
  }
  std::vector<Call> PeerCalls(uint32_t code) {
    // Syncing first lets calls made just before this one reach the peer before they are counted.
    PeerSync();
    return bustest::PeerCallsOf(*sim_, code);
  }
  std::unique_ptr<bustest::LocalRecorder> recorder;
};

// Type 0 turns a reflection g into VSWR (1+g)/(1-g), capped at 20. Type 2 turns it into return
// loss -20 log10 g, capped at 100. Type 3 gives half of that, capped at 50.
TEST(VswrValues, ReflectionToVswrReturnLossAndCableLoss) {
  struct Case {
    int type;
    float gamma;
    float expected;
  };
  // Worked numbers: g 0.5 gives 1.5/0.5 = 3, and g of 1 or more hits the cap of 20. g 0.1 gives 20
  // dB for type 2 and 10 dB for type 3. g 1 gives 0 dB, and g 0 takes the caps of 100 and 50.
  const Case cases[] = {
      {0, 0.0f, 1.0f},  {0, 0.5f, 3.0f},   {0, 1.0f, 20.0f},  {0, 1.7f, 20.0f}, {0, 1000.0f, 20.0f},
      {2, 0.1f, 20.0f}, {3, 0.1f, 10.0f},  {2, 1.0f, 0.0f},   {2, 0.0f, 100.0f}, {3, 0.0f, 50.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(VSWR::ReflectionValue(c.type, c.gamma), c.expected, 1e-4) << c.type << " " << c.gamma;
  // -20 log10 2 is about -6 dB: return loss has no floor at zero.
  EXPECT_LT(VSWR::ReflectionValue(2, 2.0f), 0.0f) << "a corrected reflection above 1 reads below 0 dB";
}

// The search looks only inside an inner index range, skips points whose magnitude is too small,
// and returns -1 when nothing qualifies.
TEST(VswrValues, ReferencePointSearch) {
  std::vector<float> mag(65, 0.5f), phase(65, 10.0f);
  // Seven points yield -1 even though every magnitude is 0.5.
  EXPECT_EQ(VSWR::FindCorrectedSign(7, mag.data(), phase.data()), -1) << "7 points are too few";
  phase[20] = 80.0f;
  phase[30] = 95.0f;
  phase[2] = 90.0f;   // before the searched range
  phase[61] = 90.0f;  // after it (count - 5 = 60)
  // Of the two phases inside the range, 95 at index 30 is chosen over 80 at index 20 while both
  // magnitudes are 0.5.
  EXPECT_EQ(VSWR::FindCorrectedSign(65, mag.data(), phase.data()), 30);
  mag[30] = 0.05f;
  EXPECT_EQ(VSWR::FindCorrectedSign(65, mag.data(), phase.data()), 20) << "small magnitudes are skipped";
  std::fill(mag.begin(), mag.end(), 0.01f);
  // With every magnitude at 0.01 no index qualifies, so the result is -1 again.
  EXPECT_EQ(VSWR::FindCorrectedSign(65, mag.data(), phase.data()), -1);
}

// The span estimate is read from the phase rotation over the 65 fine points. 998, the widest span
// FrequencyRule allows, comes back when there is no power or no rotation.
TEST_F(VswrSweepTest, SpanEstimateFollowsTheRotationOfTheFineCapture) {
  VSWR v;
  std::vector<float> mag(65, 0.8f), phase(65);
  // Eight turns per 1024 samples: the peak at power position 10.
  for (int k = 0; k < 65; ++k) phase[static_cast<size_t>(k)] = static_cast<float>(360.0 * 8 * k / 1024);
  // Eight turns per 1024 samples is 360 × 8 / 1024 = 2.8125 degrees per point.
  EXPECT_NEAR(v.EstimateMaxSpan(mag.data(), phase.data(), 65), 524.288f, 0.01f);
  std::fill(mag.begin(), mag.end(), 0.0f);
  EXPECT_FLOAT_EQ(v.EstimateMaxSpan(mag.data(), phase.data(), 65), 998.0f) << "no power";
  std::fill(mag.begin(), mag.end(), 0.8f);
  std::fill(phase.begin(), phase.end(), 45.0f);
  EXPECT_FLOAT_EQ(v.EstimateMaxSpan(mag.data(), phase.data(), 65), 998.0f) << "no rotation: widest span";
}

// SendTrace thins a long trace in place into pairs, keeping each pair's first x and larger y. It
// then sends the rows it draws to the peer.
TEST_F(VswrSweepTest, TraceIsThinnedKeepingPeaksAndDrawnFromTheGeometry) {
  VSWR v;
  const float geometry[8] = {100, 10, 50, 50, 0, 200, 0, 150};
  // Only g1 10, g5 200, g6 0 and g7 150 matter below: row = g5 - g1·y, limited to the range g6 to
  // g7.
  v.SetDisplayGeometry(geometry);
  std::array<float, 1024> x{}, y{};
  for (int i = 0; i < 513; ++i) {
    x[static_cast<size_t>(i)] = static_cast<float>(i);
    y[static_cast<size_t>(i)] = static_cast<float>(i % 7);
  }
  // Points 10 and 12 fall in thinned pairs 5 and 6, which the check loop skips.
  y[10] = std::numeric_limits<float>::infinity();
  y[12] = std::nanf("");
  // 513 points thin to 256 pairs of indices 2i and 2i+1, so point 512 has no partner.
  v.SendTrace(x.data(), y.data(), 513);
  // Pair i keeps x of point 2i and the larger y. For example, pair 3 holds y values 6 and 0 and
  // keeps 6.
  for (int i = 0; i < 256; ++i) {
    if (i == 5 || i == 6) continue;
    EXPECT_FLOAT_EQ(x[static_cast<size_t>(i)], static_cast<float>(2 * i));
    EXPECT_FLOAT_EQ(y[static_cast<size_t>(i)], static_cast<float>(std::max((2 * i) % 7, (2 * i + 1) % 7))) << i;
  }
  // Slots past the 256 thinned pairs are cleared to zero.
  EXPECT_FLOAT_EQ(x[300], 0.0f);
  EXPECT_FLOAT_EQ(y[300], 0.0f);
  auto calls = PeerCalls(vswr::kTrace);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GE(calls[0].words.size(), 803u);
  // Word 0 is 1 and word 1 is the point count, 256; the rows follow from word 2.
  EXPECT_EQ(calls[0].words[0], 1u);
  EXPECT_EQ(calls[0].words[1], 256u);
  // Pair 3 keeps y 6, so the row is 200 - 60 + 0.5, truncated to 140.
  EXPECT_EQ(calls[0].words[2 + 3], static_cast<uint32_t>(200 - 10 * 6 + 0.5)) << "row = g5 - g1 y + 0.5";
  // Pair 0 keeps y 1, whose row of 190 is above g7 and is cut to 150.
  EXPECT_EQ(calls[0].words[2 + 0], 150u) << "limited to g7";
  // Pair 5 holds the infinity; 200 minus infinity is below g6 and reads 0.
  EXPECT_EQ(calls[0].words[2 + 5], 0u) << "an infinite value is limited too";

  // 300 points are not thinned; only the first 256 are drawn.
  for (int i = 0; i < 300; ++i) y[static_cast<size_t>(i)] = static_cast<float>(i);
  // The first call rewrote x and y in place, which is why the loop above sets the first 300 y
  // values again.
  v.SendTrace(x.data(), y.data(), 300);
  // y[299] keeps its value, showing that 300 points are not thinned.
  EXPECT_FLOAT_EQ(y[299], 299.0f);
  calls = PeerCalls(vswr::kTrace);
  ASSERT_EQ(calls.size(), 2u);
  // Point 15 has y 15, so 200 - 150 + 0.5 truncates to 50.
  EXPECT_EQ(calls[1].words[2 + 15], static_cast<uint32_t>(200 - 150 + 0.5));
}

// Each case starts from a fresh VSWR, whose defaults the cases show as centre 500 and span 998.
TEST_F(VswrSweepTest, FrequencyRule) {
  struct Case {
    const char* what;
    int type;
    std::function<void(VSWR&)> apply;
    double center, span, start, stop;
  };
  // The band is 2 to 1000, the widest span 998, and the narrowest 10, or 100 in type 1. A centre
  // too near the bottom is moved in: 1 becomes 7, and span 998 raises 500 to 501. A centre near
  // the top narrows the span instead, so 960 leaves 80. A new start keeps the span when it fits,
  // so 600 with span 100 gives stop 700.
  const Case cases[] = {
      {"span 2000", 0, [](VSWR& v) { v.SetSpan(2000, true); }, 501, 998, 2, 1000},
      {"span 5 at 500", 0, [](VSWR& v) { v.SetSpan(5, true); }, 500, 10, 495, 505},
      {"span 5 at 500, dtf", 1, [](VSWR& v) { v.SetSpan(5, true); }, 500, 100, 450, 550},
      {"span 5 at 7", 0, [](VSWR& v) { v.SetCenter(1); v.SetSpan(5, true); }, 7, 10, 2, 12},
      {"centre 995", 0, [](VSWR& v) { v.SetSpan(100, true); v.SetCenter(995); }, 995, 10, 990, 1000},
      {"centre 960", 0, [](VSWR& v) { v.SetSpan(100, true); v.SetCenter(960); }, 960, 80, 920, 1000},
      {"start 995", 0, [](VSWR& v) { v.SetStart(995); }, 995, 10, 990, 1000},
      {"start 950, dtf", 1, [](VSWR& v) { v.SetStart(950); }, 950, 100, 900, 1000},
      {"start 600 over 605", 0, [](VSWR& v) { v.SetSpan(100, true); v.SetCenter(555); v.SetStart(600); },
       650, 100, 600, 700},
      {"stop 5", 0, [](VSWR& v) { v.SetStop(5); }, 7, 10, 2, 12},
      {"centre 1", 0, [](VSWR& v) { v.SetCenter(1); }, 7, 10, 2, 12},
  };
  for (const Case& c : cases) {
    VSWR v;
    v.SetMeasType(c.type);
    c.apply(v);
    const VSWR::Settings s = v.GetSettings();
    EXPECT_DOUBLE_EQ(s.center, c.center) << c.what;
    EXPECT_DOUBLE_EQ(s.span, c.span) << c.what;
    EXPECT_DOUBLE_EQ(s.start, c.start) << c.what;
    EXPECT_DOUBLE_EQ(s.stop, c.stop) << c.what;
    // The step is the span over 512 points, e.g. 998 / 512 ≈ 1.949.
    EXPECT_FLOAT_EQ(s.step, static_cast<float>(c.span / 512)) << c.what;
  }
}

// Out-of-range measurement types are clamped to 0..5. An out-of-range calibration step falls back
// to 0 instead of the nearest end.
TEST_F(VswrSweepTest, TypeScaleStepAndMarkerLimits) {
  VSWR v;
  for (auto [in, out] : {std::pair{-3, 0}, {7, 5}, {4, 4}, {2, 2}}) {
    v.SetMeasType(in);
    EXPECT_EQ(v.MeasType(), out) << in;
  }
  // Equal bounds push the lower one to one below the upper.
  v.SetScale(10, 10);
  EXPECT_FLOAT_EQ(v.GetSettings().scaleUpper, 10);
  EXPECT_FLOAT_EQ(v.GetSettings().scaleLower, 9);
  for (auto [in, out] : {std::pair{6, 0}, {3, 3}, {-1, 0}, {5, 5}}) {
    v.SetCalStep(in);
    EXPECT_EQ(v.CalStep(), out) << in;
  }
  // The first argument selects the marker: 5.7 and 1e30 reach marker 2, and NaN reaches marker 0.
  v.SetMarkerXY(5.7f, 1.5f, 2.5f);
  EXPECT_FLOAT_EQ(v.GetMarker(2).x, 1.5f);
  v.SetMarkerXY(std::nanf(""), 3.0f, 4.0f);
  EXPECT_FLOAT_EQ(v.GetMarker(0).x, 3.0f);
  v.SetMarkerDelta(1e30f, 7.0f, 8.0f);
  EXPECT_FLOAT_EQ(v.GetMarker(2).dy, 8.0f);
}

TEST_F(VswrSweepTest, CableLengthAndSpanAreOneSetting) {
  VSWR v;
  // The length that a span of 998 covers.
  EXPECT_NEAR(v.CableLengthFromSpan(998), 41.6, 0.1);
  // The default length in metres, before any length is set.
  EXPECT_NEAR(v.GetSettings().lengthMeters, 12.7, 0.05);
  std::array<float, 1024> x{};
  v.Compute_DTF_Coeff(998, x.data());
  // x[1] is the distance step of one bin at span 998.
  EXPECT_NEAR(x[1], 0.163, 0.001);

  // Returns the span in Hz that matches the length.
  const float hz = v.SetEstimatedCableLength(1000);
  // Feet are metres times 3.281: 128 × 3.281 = 419.968, and below, 12 × 3.281 = 39.372.
  EXPECT_FLOAT_EQ(v.GetSettings().lengthFeet, 419.968f);
  EXPECT_FLOAT_EQ(v.GetSettings().lengthMeters, 128.0f);
  EXPECT_NEAR(hz / 1e6, 98.9, 0.1);
  v.SetEstimatedCableLength(10);
  EXPECT_FLOAT_EQ(v.GetSettings().lengthFeet, 39.372f);
  EXPECT_FLOAT_EQ(v.GetSettings().lengthMeters, 12.0f);

  // SetCableLength stores the same length and moves the span to match: 98.9, as the returned Hz
  // above.
  v.SetCableLength(1000);
  EXPECT_NEAR(v.GetSettings().span, 98.9, 0.1) << "the span follows the length";
  EXPECT_FLOAT_EQ(v.GetSettings().lengthFeet, 419.968f);

  for (auto [in, out] : {std::pair{0.05f, 0.1f}, {1.5f, 1.0f}, {0.8f, 0.8f}}) {
    // The velocity factor is limited to 0.1..1.0, and below, the cable loss to 0..20.
    v.SetVelocityFactor(in);
    EXPECT_FLOAT_EQ(v.GetSettings().velocity, out) << in;
  }
  v.SetCableLoss(-2);
  EXPECT_FLOAT_EQ(v.GetSettings().loss, 0.0f);
  v.SetCableLoss(25);
  EXPECT_FLOAT_EQ(v.GetSettings().loss, 20.0f);
}

// With loss 0 every coefficient is 1. Otherwise bin k's coefficient is 10^(2·x[k]·loss/1000),
// where x[k] is the bin's distance.
TEST_F(VswrSweepTest, LossCoefficientsAndTheBackwardReadTransform) {
  VSWR v;
  std::array<float, 1024> x{};
  v.SetCableLoss(0);
  v.Compute_DTF_Coeff(998, x.data());
  for (int k : {0, 1, 500, 1023}) EXPECT_FLOAT_EQ(v.DtfCoefficient(k), 1.0f);
  v.SetCableLoss(3);
  v.Compute_DTF_Coeff(998, x.data());
  // x[1] is the distance per bin, so this is the bin nearest distance 100: about 613 at x[1] ≈
  // 0.163.
  const int k100 = static_cast<int>(std::lround(100.0 / x[1]));
  EXPECT_NEAR(v.DtfCoefficient(k100), std::pow(10.0, 2 * x[static_cast<size_t>(k100)] * 3.0 / 1000.0), 1e-3);
  // 2 × 100 × 3 / 1000 = 0.6, so the coefficient is about 3.98.
  EXPECT_NEAR(v.DtfCoefficient(k100), std::pow(10.0, 0.6), 0.01);

  v.SetCableLoss(0);
  v.Compute_DTF_Coeff(998, x.data());
  // A reflection turning backwards once over the 1024 points lands in output
  // bin 1023, which is trace bin 1.
  std::vector<float> buffer(2048);
  // Fills interleaved real/imaginary pairs of amplitude·e^(-j2πn/1024).
  auto fill = [&](double amplitude) {
    for (int n = 0; n < 1024; ++n) {
      buffer[static_cast<size_t>(2 * n)] = static_cast<float>(amplitude * std::cos(2 * M_PI * n / 1024));
      buffer[static_cast<size_t>(2 * n + 1)] = static_cast<float>(-amplitude * std::sin(2 * M_PI * n / 1024));
    }
  };
  std::array<float, 1024> y{};
  fill(0.5);
  v.DTF(buffer.data(), y.data());
  // A bin reads 10 log10 of the amplitude squared: 0.5 gives 0.25, about -6.02 dB.
  EXPECT_NEAR(y[1], 10 * std::log10(0.25), 0.01);
  // The rotation stays in trace bin 1; bin 1023 is far down.
  EXPECT_LT(y[1023], -60.0f);
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  v.DTF(buffer.data(), y.data());
  EXPECT_FLOAT_EQ(y[7], -100.0f) << "a bin of no power has a finite floor";

  // In VSWR units a bin's power p becomes (1+p)/(1-p). p 0.25 gives 1.25/0.75 ≈ 1.667, and p of 1
  // or more takes the cap of 20.
  v.SetDtfVswrUnits(1);
  fill(0.5);
  v.DTF(buffer.data(), y.data());
  EXPECT_NEAR(y[1], 1.25 / 0.75, 1e-3);
  fill(1.0);
  v.DTF(buffer.data(), y.data());
  EXPECT_FLOAT_EQ(y[1], 20.0f) << "p >= 1";
  fill(2.0);
  v.DTF(buffer.data(), y.data());
  EXPECT_FLOAT_EQ(y[1], 20.0f);
}

// Run mode 1 makes one sweep and goes idle. In the self-test type, successive sweeps alternate
// between a magnitude trace and a phase trace.
TEST_F(VswrSweepTest, SingleSweepEndsStoppedAndSelfTestSweepsAlternate) {
  VSWR v;
  // StepCounter reads 10 here and 8 after a self-test sweep.
  EXPECT_EQ(v.StepCounter() * 10, 100) << "before the first measurement";
  v.SetSweepRate(2000);
  // Magnitude 2.1 V (0.1 + ...), phase 1.2 V: any fixed reading will do.
  Feeder feeder(VswrDetectorReading{1700, 0, 1000, 0});
  v.SetMeasType(vswr::kTypeSelfTest);
  v.SetRunMode(1);
  v.SetState(1);
  // SweepCounter counts finished sweeps; being idle after the first shows that the single run
  // ended on its own.
  ASSERT_TRUE(Eventually([&] { return v.SweepCounter() == 1 && v.SweepState() == vswr::kSweepIdle; }));
  EXPECT_EQ(v.StepCounter() * 10, 80);
  const float first = v.TraceY(0);
  recorder->Barrier();
  auto results = recorder->CallsOf(vswr::kSelfTestResult);
  ASSERT_EQ(results.size(), 1u);
  // The self-test result's first word, read as a float, is 513.
  EXPECT_FLOAT_EQ(WordFloat(results[0].words[0]), 513.0f);

  // Run mode is still 1, so another SetState(1) gives exactly one more sweep.
  v.SetState(1);
  ASSERT_TRUE(Eventually([&] { return v.SweepCounter() == 2 && v.SweepState() == vswr::kSweepIdle; }));
  const float second = v.TraceY(0);
  EXPECT_NE(first, second) << "magnitude and phase alternate";
  // Whichever sweep reads above 90 is taken as the magnitude; the other, the phase, must not
  // exceed 180.
  const bool magnitudeFirst = first > 90.0f;
  EXPECT_TRUE(magnitudeFirst ? second <= 180.0f : first <= 180.0f);

  v.SetMeasType(vswr::kTypeVswr);
  v.SetState(1);
  ASSERT_TRUE(Eventually([&] { return v.SweepCounter() == 3; }));
  ASSERT_TRUE(Eventually([&] { return v.SweepState() == vswr::kSweepIdle; }));
  auto progress = PeerCalls(vswr::kProgress);
  ASSERT_GE(progress.size(), 10u);
  // The VSWR sweep's last progress report reads 90, and StepCounter is back to 10.
  EXPECT_EQ(static_cast<int32_t>(progress.back().words[0]), 90);
  EXPECT_EQ(v.StepCounter(), 10);
}

// With no SetRunMode call, the default mode keeps sweeping until SetState(0).
TEST_F(VswrSweepTest, ContinuousSweepRepeatsUntilStoppedAndSettingsRestartIt) {
  VSWR v;
  v.SetSweepRate(2000);
  Feeder feeder(VswrDetectorReading{1700, 0, 1000, 0});
  v.SetMeasType(vswr::kTypeSelfTest);
  v.SetState(1);
  ASSERT_TRUE(Eventually([&] { return v.SweepCounter() >= 2; }));
  v.EchoSettings();
  auto settings = PeerCalls(vswr::kSettings);
  ASSERT_FALSE(settings.empty());
  ASSERT_GE(settings[0].words.size(), 21u);
  // Words 0-1 are the centre as a double (default 500), words 2-3 the span (998), and word 11 the
  // velocity factor as a float (0.66).
  EXPECT_EQ(std::vector<uint32_t>(settings[0].words.begin(), settings[0].words.begin() + 2),
            bustest::DoubleWords(500.0));
  EXPECT_EQ(std::vector<uint32_t>(settings[0].words.begin() + 2, settings[0].words.begin() + 4),
            bustest::DoubleWords(998.0));
  EXPECT_FLOAT_EQ(WordFloat(settings[0].words[11]), 0.66f);
  v.SetState(0);
  // SetState(0) leaves the worker idle before it returns.
  EXPECT_EQ(v.SweepState(), vswr::kSweepIdle);
  const uint32_t done = v.SweepCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One sweep that was already finishing may still be counted.
  EXPECT_LE(v.SweepCounter(), done + 1) << "stopped";
}

// SetCenter asks the SPI service to run an echo function later, by its id. That function reaches
// the VSWR only while one exists.
TEST_F(VswrSweepTest, DelayedEchoGoesByIdentityAndNeverReachesADeletedWorker) {
  // Kept outside the block so it can be called after the VSWR inside is destroyed.
  SpiFctn echo = nullptr;
  {
    VSWR v;
    v.SetCenter(400);
    recorder->Barrier();
    auto asks = recorder->CallsOf(vswr::kSpiAddById);
    ASSERT_EQ(asks.size(), 1u);
    // The six words are 1, a delay of 500000, the function's id, and three zeros.
    EXPECT_EQ(asks[0], (Call{vswr::kSpiAddById, {1, 500000, SpiFctnId(vswr::kEchoFctnLow), 0, 0, 0}}));
    echo = SpiFctnById(SpiFctnId(vswr::kEchoFctnLow));
    ASSERT_NE(echo, nullptr);
    // Running it by hand sends the settings, now with centre 400.
    echo(0);
    auto settings = PeerCalls(vswr::kSettings);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(settings[0].words.begin(), settings[0].words.begin() + 2),
              bustest::DoubleWords(400.0));
  }
  // The function was looked up by id and not bound to the destroyed VSWR, so this call sends
  // nothing.
  echo(0);
  EXPECT_EQ(PeerCalls(vswr::kSettings).size(), 1u) << "no worker, no echo";
}

// Adds the VSWR service, the worker read from g_Vswr, and a Lua state for calling the RCI table's
// handlers directly.
class VswrServiceTest : public VswrSweepTest {
 protected:
  void SetUp() override {
    VswrSweepTest::SetUp();
    service = std::make_unique<VSWR_INTERP>();
    // Read only after the service is made; the test fails if it is still null.
    v = g_Vswr.load();
    ASSERT_NE(v, nullptr);
    L = luaL_newstate();
  }
  void TearDown() override {
    // The Lua state goes first, then the service, then the base fixture.
    lua_close(L);
    service.reset();
    VswrSweepTest::TearDown();
  }
  // ASSERT_TRUE inside a void helper ends only the helper; the calling test carries on.
  void ToService(uint32_t code, const std::vector<uint32_t>& words) { ASSERT_TRUE(sim_->Send(code, words)); }
  // Arguments go into the global RciArgs as a 1-based table. The handler of the row whose command
  // matches exactly is called, its single result is read as a number, and the stack is put back. A
  // handler that returns no value yields NaN.
  double Rci(const std::string& command, std::initializer_list<double> args = {}) {
    lua_newtable(L);
    int i = 1;
    for (double a : args) {
      lua_pushnumber(L, a);
      lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "RciArgs");
    for (const RciTableEntry* e = g_VswrRciTable; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      const int top = lua_gettop(L);
      double value = std::nan("");
      if (e->handler(L) == 1) value = lua_tonumber(L, -1);
      lua_settop(L, top);
      return value;
    }
    // An unknown command fails the test and gives 0.
    ADD_FAILURE() << "no command " << command;
    return 0;
  }
  std::unique_ptr<VSWR_INTERP> service;
  VSWR* v = nullptr;
  lua_State* L = nullptr;
};

TEST_F(VswrServiceTest, MessagesApplyWithTheirLengthsChecked) {
  // The service takes the messages in order: each short one is followed by
  // one that shows it has been handled.
  auto span = bustest::DoubleWords(200.0);
  // Only one word of a two-word double.
  ToService(vswr::kSpan, {span[0]});
  // Two floats of the three that MarkerXY needs.
  ToService(vswr::kMarkerXY, {FloatWord(5.7f), FloatWord(1.0f)});
  ToService(vswr::kCalStep, {3});
  // CalStep 3 shows that the two short messages have been handled.
  ASSERT_TRUE(Eventually([&] { return v->CalStep() == 3; }));
  EXPECT_DOUBLE_EQ(v->GetSettings().span, 998.0) << "a double needs two words";
  EXPECT_FLOAT_EQ(v->GetMarker(2).x, 0.0f) << "three floats needed";
  ToService(vswr::kSpan, span);
  ToService(vswr::kMarkerXY, {FloatWord(5.7f), FloatWord(1.0f), FloatWord(2.0f)});
  // 9 is clamped to 5 and 6 falls back to 0, as in TypeScaleStepAndMarkerLimits. RunMode 1 marks
  // the end.
  ToService(vswr::kMeasType, {9});
  ToService(vswr::kCalStep, {6});
  ToService(vswr::kRunMode, {1});
  ASSERT_TRUE(Eventually([&] { return v->RunMode() == 1; }));
  EXPECT_DOUBLE_EQ(v->GetSettings().span, 200.0);
  EXPECT_FLOAT_EQ(v->GetMarker(2).x, 1.0f);
  EXPECT_EQ(v->MeasType(), 5);
  EXPECT_EQ(v->CalStep(), 0);
}

TEST_F(VswrServiceTest, CommandTable) {
  int rows = 0;
  for (const RciTableEntry* e = g_VswrRciTable; e->command != nullptr; ++e) ++rows;
  // 66 rows come before the end row with a null command, so row 65 is the last.
  EXPECT_EQ(rows, 66);
  EXPECT_STREQ(g_VswrRciTable[65].command, ":vwsr:debug:smallcircle");

  std::vector<float> x(1024), y(1024);
  for (int i = 0; i < 256; ++i) y[static_cast<size_t>(i)] = static_cast<float>(i) / 10;
  // y runs from 0.0 to 25.5 in steps of 0.1.
  v->LoadTrace(x.data(), y.data(), 256);
  // Index 300 and index -1 both read the last point, 25.5.
  EXPECT_NEAR(Rci(":vswr:trace:vswr?", {300}), 25.5, 1e-5);
  EXPECT_NEAR(Rci(":vswr:trace:vswr?", {-1}), 25.5, 1e-5);
  EXPECT_NEAR(Rci(":vswr:trace:dtf?", {3}), 0.3, 1e-5);
  // 12.8 equals y[128] of the 256 loaded points.
  EXPECT_NEAR(Rci(":vswr:val?"), 12.8, 1e-5);
  EXPECT_EQ(Rci(":vswr:complete?"), 100);
  EXPECT_EQ(Rci(":vswr:state?"), 1) << "the sweep thread has started";

  Rci(":vswr:meas:type", {9});
  // The stored type is clamped to 5, while the peer receives the 9 as sent.
  EXPECT_EQ(Rci(":vswr:meas:type?"), 5);
  auto echoed = PeerCalls(vswr::kMeasType);
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].words[0], 9u);
  // Back to type 0 for the rest of the test.
  Rci(":vswr:meas:type", {0});

  // Besides returning the span in Hz, this query sets the length, as SetEstimatedCableLength does.
  EXPECT_NEAR(Rci(":vswr:CableLength2Span?", {1000}), 98.9e6, 0.1e6);
  EXPECT_FLOAT_EQ(v->GetSettings().lengthFeet, 419.968f);
  EXPECT_NEAR(Rci(":vswr:Span2CableLength?", {998}), 41.6, 0.1);

  ToService(vswr::kMarkerXY, {FloatWord(0.0f), FloatWord(4.0f), FloatWord(5.0f)});
  ASSERT_TRUE(Eventually([&] { return v->GetMarker(0).x == 4.0f; }));
  // marker:x? 0 and marker:y? 1 both read index 0, which holds 4 and 5.
  EXPECT_EQ(Rci(":vswr:marker:x?", {0}), 4.0) << "marker number 0 reads index 0";
  EXPECT_EQ(Rci(":vswr:marker:y?", {1}), 5.0);

  // Marker number 2 is index 1, and delta mode 0 is stored as 2.
  Rci(":vswr:marker:delta", {2, 0});
  EXPECT_EQ(v->GetMarker(1).delta, 2) << "mode 0 becomes 2";
  // Marker number 3 is index 2. The enable value 7 is stored as 1, and the peer gets {2, 1}.
  Rci(":vswr:marker:enable", {3, 7, 0});
  EXPECT_EQ(v->GetMarker(2).enable, 1);
  auto enables = PeerCalls(vswr::kMarkerEnable);
  ASSERT_EQ(enables.size(), 1u);
  EXPECT_EQ(enables[0].words[0], 2u);
  EXPECT_EQ(enables[0].words[1], 1u);

  // A step that would never reach the stop is refused.
  EXPECT_FALSE(v->DoPdSplineDump(0, 10, 0));
  // A step of 0 or below is refused.
  EXPECT_FALSE(v->DoPdSplineDump(0, 10, -1));
  EXPECT_TRUE(v->DoPdSplineDump(0, 10, 1));
  // Through RCI with step 0, the refusal must still return.
  Rci(":vswr:debug:pdcal:curve_dump", {0, 10, 0});
}

}  // namespace
