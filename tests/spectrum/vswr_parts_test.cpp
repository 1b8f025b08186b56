// The cable test's measuring parts on their own: the phase detector's line,
// the phase sign recovery and the detector conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/log.h"
#include "framework/log_capture.h"
#include "spectrum/vswr/capture_points.h"
#include "spectrum/vswr/fix_sign.h"
#include "spectrum/vswr/pd_cal.h"
#include "spectrum/vswr/vswr.h"

namespace {

// Runs `body` with every diagnostic bit on and returns what it printed.
template <class Body>
std::string Printed(Body body) {
  LogCapture capture;
  body();
  return capture.Take();
}

// Least squares in double precision, independent of PD_CAL's sums.
void Fit(const std::vector<double>& x, const std::vector<double>& y, double* m, double* b) {
  const double n = static_cast<double>(x.size());
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mx += x[i] / n;
    my += y[i] / n;
  }
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  *m = sxy / sxx;
  *b = my - *m * mx;
}

// Phase voltages crossing 1.6 V: a flat hump at each of `peaks`, one every
// `period` points, so the sample halfway between two crossings is the peak.
std::vector<float> Humps(int count, int period, std::vector<float> peaks) {
  std::vector<float> v(count, 1.0f);
  for (size_t h = 0; h < peaks.size(); ++h) {
    int start = static_cast<int>(h) * period + 2;
    for (int i = 0; i < period / 2 && start + i < count; ++i) v[start + i] = peaks[h];
  }
  return v;
}

}  // namespace

TEST(PdCal, DefaultLineAndPhaseScale) {
  PD_CAL pd;
  EXPECT_NEAR(pd.M(), -0.0001017, 2e-7);
  EXPECT_NEAR(pd.B(), 1.90628, 2e-5);
  double m, b;
  Fit({1.0, 226.53, 473.23, 725.48}, {1.905, 1.885, 1.858, 1.832}, &m, &b);
  EXPECT_NEAR(pd.M(), m, 1e-8);
  EXPECT_NEAR(pd.B(), b, 1e-5);
  EXPECT_EQ(pd.Mode(), PD_CAL::kIdle);
  EXPECT_FLOAT_EQ(pd.Ref(), 2.0f * pd.M() + pd.B());
  EXPECT_NEAR(pd.PhaseScale(2.0f), 1.0f, 1e-6);
  EXPECT_NEAR(pd.PhaseScale(1000.0f), 1.056f, 0.001);
  pd.SetMode(PD_CAL::kCollecting);
  EXPECT_EQ(pd.PhaseScale(1000.0f), 1.0f);
}

TEST(PdCal, FindPeaksOnlyWhileCollecting) {
  PD_CAL pd;
  std::vector<float> v = Humps(200, 40, {1.8f});
  pd.FindPeaks(2.0f, 1.0f, v.data(), 200);
  EXPECT_EQ(pd.Found(), 4u);  // mode 0: nothing happens
  EXPECT_FLOAT_EQ(pd.Voltage(0), 1.905f);

  pd.SetMode(PD_CAL::kCollecting);
  pd.Reset(0);
  EXPECT_EQ(pd.Found(), 0u);
  EXPECT_EQ(pd.Voltage(0), 0.0f);
  std::vector<float> flat(200, 1.5f);
  pd.FindPeaks(2.0f, 1.0f, flat.data(), 200);
  EXPECT_EQ(pd.Found(), 0u);  // never crosses 1.6 V
}

TEST(PdCal, PeaksAreCheckedAndTheArrayFills) {
  PD_CAL pd;
  pd.SetMode(PD_CAL::kCollecting);
  pd.Reset(0);
  std::vector<float> v = Humps(400, 40, {2.05f, 1.8f});
  std::string out = Printed([&] { pd.FindPeaks(2.0f, 0.5f, v.data(), 400); });
  EXPECT_NE(out.find("PD_CAL::FindPeaks err: failed data sanity check 2.05"), std::string::npos) << out;
  ASSERT_EQ(pd.Found(), 1u);
  // The peak is the sample halfway between the two crossings of 1.6 V.
  int up = -1, down = -1;
  for (int i = 1; i < 400; ++i) {
    if (v[i - 1] <= 1.6f && v[i] > 1.6f && i > 40 && up < 0) up = i;
    if (up > 0 && v[i - 1] > 1.6f && v[i] < 1.6f && down < 0) down = i;
  }
  const int mid = up + (down - up) / 2;
  EXPECT_FLOAT_EQ(pd.Voltage(0), v[mid]);
  EXPECT_FLOAT_EQ(pd.Frequency(0), 2.0f + mid * 0.5f);

  // Four more peaks: three fit, the fifth finds the array full.
  std::vector<float> more = Humps(400, 40, {1.81f, 1.82f, 1.83f, 1.84f});
  out = Printed([&] { pd.FindPeaks(2.0f, 0.5f, more.data(), 400); });
  EXPECT_NE(out.find("Cal Array has filled"), std::string::npos) << out;
  EXPECT_EQ(pd.Found(), 4u);
  out = Printed([&] { pd.FindPeaks(2.0f, 0.5f, more.data(), 400); });
  EXPECT_NE(out.find("Cal Array already filled"), std::string::npos) << out;
}

TEST(PdCal, RecalledVoltagesCountOnlyPlausibleEntries) {
  PD_CAL pd;
  const float volts[4] = {1.9f, 2.1f, 1.85f, 1.83f};
  pd.DecodeRecord(volts, 4, PD_CAL::kVoltages);
  EXPECT_EQ(pd.ValidVoltages(), 3u);
  EXPECT_FLOAT_EQ(pd.Voltage(1), 1.885f);  // the refused entry keeps its value
  // The refit runs over min(3, 4) entries.
  double m, b;
  Fit({1.0, 226.53, 473.23}, {1.9, 1.885, 1.85}, &m, &b);
  EXPECT_NEAR(pd.M(), m, 1e-8);
  EXPECT_NEAR(pd.B(), b, 1e-5);
  EXPECT_FLOAT_EQ(pd.Ref(), 2.0f * pd.M() + pd.B());
}

TEST(PdCal, DegenerateLinesKeepASaneScale) {
  PD_CAL pd;
  const float m0 = pd.M(), b0 = pd.B();
  // Equal frequencies have no slope: the line stays.
  const float same[4] = {100.0f, 100.0f, 100.0f, 100.0f};
  pd.DecodeRecord(same, 4, PD_CAL::kFrequencies);
  EXPECT_EQ(pd.M(), m0);
  EXPECT_EQ(pd.B(), b0);
  // A steep line that reaches zero within the band: scale 1 beyond it.
  const float f[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float v[4] = {1.9f, 1.8f, 1.7f, 1.61f};
  pd.DecodeRecord(v, 4, PD_CAL::kVoltages);
  pd.DecodeRecord(f, 4, PD_CAL::kFrequencies);
  ASSERT_LT(pd.M() * 1000.0f + pd.B(), 0.0f);
  EXPECT_EQ(pd.PhaseScale(1000.0f), 1.0f);
  EXPECT_GT(pd.PhaseScale(2.0f), 0.99f);
}

TEST(PdCal, FinishedCollectionFitsThePeaksFoundAndScalesFromTwoMegahertz) {
  PD_CAL pd;
  pd.SetMode(PD_CAL::kCollecting);
  pd.Reset(0);
  std::vector<float> v = Humps(400, 80, {1.9f, 1.85f, 1.8f});
  pd.FindPeaks(2.0f, 2.0f, v.data(), 400);
  ASSERT_EQ(pd.Found(), 3u);
  pd.FinishCollection();
  EXPECT_EQ(pd.Mode(), PD_CAL::kCalibrated);
  double m, b;
  Fit({pd.Frequency(0), pd.Frequency(1), pd.Frequency(2)}, {pd.Voltage(0), pd.Voltage(1), pd.Voltage(2)}, &m, &b);
  EXPECT_NEAR(pd.M(), m, 1e-7);
  EXPECT_NEAR(pd.B(), b, 1e-4);
  EXPECT_NEAR(pd.PhaseScale(2.0f), 1.0f, 1e-6);
}

// --- conversion -------------------------------------------------------------------

TEST(VswrConversion, CountsToVoltsClip) {
  EXPECT_FLOAT_EQ(VSWR::Dac2volts(1229.0f), 1229.0f * 5.0f / 4096.0f);
  EXPECT_EQ(VSWR::Dac2volts(5000.0f), 5.0f);
  EXPECT_EQ(VSWR::Dac2volts(-3.0f), 0.0f);
  std::string out = Printed([] { VSWR::Dac2volts(4200.0f); });
  EXPECT_NE(out.find("VSWR::Dac2volts clip 5.12"), std::string::npos) << out;
}

TEST(VswrConversion, ReadingsBecomeMagnitudeAndPhase) {
  PD_CAL pd;
  CAPTURE_POINTS capture(4, &pd);
  struct Case {
    uint32_t magCounts, phaseCounts;
    int mode;
    float mhz, magnitude, phase;
  } cases[] = {
      {1229, 1475, PD_CAL::kCollecting, 500.0f, 1.0f, 0.0f},    // 1.5 V: ratio 1; 1.8 V: 0 degrees
      {737, 737, PD_CAL::kCollecting, 500.0f, 0.1f, 90.0f},     // 0.9 V: a tenth; 90 degrees
      {0, 0, PD_CAL::kCollecting, 500.0f, 0.00316f, 180.0f},    // 0 V: 180 degrees
      {1229, 4095, PD_CAL::kCollecting, 500.0f, 1.0f, 0.0f},    // 5 V clipped to 0 degrees
      {1229, 1475, PD_CAL::kCalibrated, 2.0f, 1.0f, 0.0f},      // scale 1 at 2 MHz
  };
  for (const Case& c : cases) {
    pd.SetMode(c.mode);
    capture.Convert(1, {c.magCounts, 0, c.phaseCounts, 0}, c.mhz);
    EXPECT_NEAR(capture.magnitude[1], c.magnitude, c.magnitude * 0.01) << c.magCounts;
    EXPECT_NEAR(capture.phaseDegrees[1], c.phase, 0.1) << c.phaseCounts;
    EXPECT_FLOAT_EQ(capture.phaseVolts[1], c.phaseCounts * 5.0f / 4096.0f);
    EXPECT_EQ(capture.magCounts[1], c.magCounts);
    EXPECT_EQ(capture.magCountsFloat[1], static_cast<float>(c.magCounts));
  }
  // Calibrated at 1000 MHz the phase voltage is scaled up by ref / line.
  pd.SetMode(PD_CAL::kCalibrated);
  capture.Convert(2, {1229, 737, 737, 0}, 1000.0f);
  const float k = pd.Ref() / (pd.M() * 1000.0f + pd.B());
  EXPECT_NEAR(capture.phaseDegrees[2], 180.0f - (737 * 5.0f / 4096.0f) * 100.0f * k, 1e-3);
  EXPECT_EQ(capture.magRereads[2], 737u);
}

// --- sign recovery ------------------------------------------------------------------

namespace {

// A trace as the detector sees it: |phase| and magnitude, and the true sign.
struct Trace {
  std::vector<float> phase, magnitude;
  std::vector<int> sign;
};

// A reflection of magnitude `rho` behind a line: its phase turns by
// `degreesPerPoint` each point, starting at `start` degrees.
Trace Rotating(int n, double rho, double start, double degreesPerPoint, double loss = 0.0) {
  Trace t;
  for (int i = 0; i < n; ++i) {
    double p = std::remainder(start - degreesPerPoint * i, 360.0);
    t.phase.push_back(static_cast<float>(std::fabs(p)));
    t.magnitude.push_back(static_cast<float>(rho * std::exp(-loss * i)));
    t.sign.push_back(p < 0 ? -1 : 1);
  }
  return t;
}

}  // namespace

TEST(FixSign, RefusesMoreThan512Points) {
  FIX_SIGN fix;
  Trace t = Rotating(513, 0.5, 10, 3);
  std::vector<float> out(513, 77.0f);
  EXPECT_EQ(fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), 513), -1);
  EXPECT_EQ(out[0], 77.0f);
  EXPECT_EQ(fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), -1), -1);
  EXPECT_EQ(fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), 512), 0);
  EXPECT_NE(out[0], 77.0f);
}

TEST(FixSign, CleanCableTracesGetTheirSigns) {
  struct Case {
    double start, perPoint, loss;
    int n;
  } cases[] = {
      {20, 2.0, 0.0, 512},    // slow: 1024 degrees over the trace
      {-30, 4.5, 0.0, 512},   // faster, starting below the axis
      {170, 9.0, 0.0, 512},   // fast: many circles
      {60, 1.2, 0.001, 512},  // slow and fading along a lossy cable
      {5, 3.0, 0.0, 200},
  };
  for (const Case& c : cases) {
    FIX_SIGN fix;
    Trace t = Rotating(c.n, 0.6, c.start, c.perPoint, c.loss);
    std::vector<float> out(c.n);
    fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), c.n);
    int right = 0, counted = 0;
    for (int i = 0; i < c.n; ++i) {
      if (t.phase[i] < 1.0f || t.phase[i] > 179.0f) continue;  // the sign means nothing on the axis
      ++counted;
      right += (out[i] < 0) == (t.sign[i] < 0);
    }
    const double share = static_cast<double>(right) / counted;
    EXPECT_GE(share, 0.95) << "start " << c.start << " step " << c.perPoint << " kind " << fix.LastKind();
    std::printf("sign recovery: %.1f degrees per point, kind %d, %.1f %% right\n", c.perPoint, fix.LastKind(),
                100.0 * share);
  }
}

TEST(FixSign, TraceKinds) {
  struct Case {
    const char* name;
    std::vector<float> phase;
    int kind;
  };
  std::vector<float> band, ramp, wide;
  for (int i = 0; i < 100; ++i) band.push_back(45.0f + 5.0f * i / 99.0f);
  // Bins 0..20 used; phases of 176 degrees and more fall outside the histogram.
  for (int i = 0; i < 168; ++i) ramp.push_back(static_cast<float>(i));
  for (int i = 0; i < 20; ++i) ramp.push_back(176.0f + (i % 4));
  for (int i = 0; i < 180; ++i) wide.push_back(static_cast<float>(i));
  std::vector<Case> cases = {{"band", band, 5}, {"ramp", ramp, 2}, {"wide", wide, 3}};
  std::vector<float> fast;
  for (int i = 0; i < 500; ++i) fast.push_back(static_cast<float>(i % 2 ? 0 : 179));
  cases.push_back({"fast", fast, 4});
  for (const Case& c : cases) {
    FIX_SIGN fix;
    const int n = static_cast<int>(c.phase.size());
    std::vector<float> mag(n, 0.5f), out(n);
    fix.CorrectSign(c.phase.data(), mag.data(), out.data(), n);
    EXPECT_EQ(fix.LastKind(), c.kind) << c.name;
  }
}

TEST(FixSign, SmallCircleTakesOneSignFromItsSenseOfRotation) {
  // 360 points on a small arc inside one 8-degree band, turning one way, then the other.
  for (int sense : {1, -1}) {
    FIX_SIGN fix;
    std::vector<float> phase(360), mag(360), out(360);
    for (int i = 0; i < 360; ++i) {
      double a = 45.0 + 5.0 * i / 359.0;  // radial drift so the blocks differ
      phase[i] = static_cast<float>(a);
      mag[i] = static_cast<float>(0.5 + sense * 0.0005 * i);
    }
    fix.CorrectSign(phase.data(), mag.data(), out.data(), 360);
    ASSERT_EQ(fix.LastKind(), 5);
    const int first = fix.Sign(0);
    for (int i = 0; i < 360; ++i) ASSERT_EQ(fix.Sign(i), first);
    for (int i = 0; i < 360; ++i) ASSERT_EQ(out[i], phase[i] * first);
    // The independent cross product of the three block sums decides the sign.
    double sx[3] = {}, sy[3] = {};
    for (int i = 0; i < 360; ++i) {
      double p = phase[i] * 0.0174532925;
      sx[i / 120] += mag[i] * std::cos(p);
      sy[i / 120] += mag[i] * std::sin(p);
    }
    double cross = (sy[1] - sy[0]) * (sx[2] - sx[1]) - (sx[1] - sx[0]) * (sy[2] - sy[1]);
    EXPECT_EQ(first, cross < 0 ? -1 : 1);
  }
}

TEST(FixSign, FewPointsAndStillTraces) {
  FIX_SIGN fix;
  float phase[3] = {30.0f, 33.0f, 35.0f}, mag[3] = {0.5f, 0.5f, 0.5f}, out[3] = {};
  // Total variation 5 degrees: result 1.
  EXPECT_EQ(fix.CorrectSign(phase, mag, out, 3), 1);
  for (int n : {0, 1, 2}) EXPECT_GE(fix.CorrectSign(phase, mag, out, n), 0);
  float wide[3] = {10.0f, 40.0f, 90.0f};
  EXPECT_EQ(fix.CorrectSign(wide, mag, out, 3), 0);
  // Identical points: no step is a full reversal without a sense of turning.
  for (int n : {1, 2, 5}) {
    std::vector<float> same(n + 3, 60.0f), m(n + 3, 0.4f), o(n + 3);
    fix.CorrectSign(same.data(), m.data(), o.data(), n + 3);
    fix.TurningAngles(n + 3);
    for (int k = 3; k < n + 3; ++k) {
      EXPECT_EQ(fix.TurningCos(k), -1.0f);
      EXPECT_EQ(fix.TurningSin(k), 0.0f);
    }
    for (int i = 0; i < n + 3; ++i) EXPECT_TRUE(o[i] == 60.0f || o[i] == -60.0f);
  }
}

TEST(FixSign, TheFirstTurningPointSetsTheBeginning) {
  // A trace that starts just past a crossing of 0 degrees with negative
  // phase: the fold is at the start, so point 2 decides the first signs.
  FIX_SIGN fix;
  Trace t = Rotating(300, 0.6, -2.0, 6.0);
  std::vector<float> out(300);
  fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), 300);
  EXPECT_EQ(fix.Sign(0), fix.Sign(2));
  EXPECT_EQ(fix.Sign(1), fix.Sign(2));
  EXPECT_EQ(fix.Sign(2), -1);
  EXPECT_EQ(fix.TurningCos(2), -1.0f);
}

TEST(FixSign, ACrossingNearTheEndOfTheTraceFlipsTheLastPoints) {
  // A short's trace turns 1.05 degrees a point and crosses the axis at point
  // 499 of 512, so the look-ahead from the crossing runs past the end; the
  // detector's magnitude steps down by one count at point 510, a kink at the
  // last points. Every point past the crossing takes the other sign, and so
  // does every other point of the trace: as for a crossing in mid-trace.
  struct Case {
    double axis;     // degrees: the crossing is of 0 or of 180 degrees
    double stepTo;   // magnitude from point 510 on (0.968647 for no step)
  } cases[] = {{0, 0.964119}, {180, 0.964119}, {0, 0.968647}, {180, 0.968647}, {0, 0.973}};
  for (const Case& c : cases) {
    constexpr int kN = 512;
    constexpr double kPerPoint = 1.05;
    Trace t = Rotating(kN, 0.968647, c.axis + kPerPoint * (499 - 0.25), kPerPoint);
    for (int i = 510; i < kN; ++i) t.magnitude[i] = static_cast<float>(c.stepTo);
    ASSERT_EQ(t.sign[498], -t.sign[499]);
    FIX_SIGN fix;
    std::vector<float> out(kN);
    fix.CorrectSign(t.phase.data(), t.magnitude.data(), out.data(), kN);
    std::string wrong;
    for (int i = 0; i < kN; ++i)
      if (t.phase[i] > 0.5f && t.phase[i] < 179.5f && (out[i] < 0) != (t.sign[i] < 0)) wrong += " " + std::to_string(i);
    EXPECT_EQ(wrong, "") << "axis " << c.axis << " magnitude " << c.stepTo << " kind " << fix.LastKind();
  }
}
