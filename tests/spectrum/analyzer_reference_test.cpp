// The trace pass against a floating-point model of the same chain (the same
// taps and window, FFTW for the transform).
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/fft_tables.h"
#include "spectrum/analyzer_fixture.h"

namespace satest {
namespace {

TEST_F(AnalyzerTest, TraceMatchesFloatReference) {
  sa->set_span(1000000);
  sa->set_window(0);
  sa->set_trace_length(0);
  // Two tones 30 dB apart over a little noise.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 30.0);
  {
    std::lock_guard<std::mutex> hold(capture->lock_);
    for (int n = 0; n < 4096; ++n) {
      // Whole cycles over the RAM, so its wrap joins smoothly.
      const double a = 2 * M_PI * 87.0 / 4096 * n, b = -2 * M_PI * 291.0 / 4096 * n;
      capture->iRam[n] = static_cast<int32_t>(std::lround(3e6 * std::cos(a) + 1e5 * std::cos(b) + noise(random)));
      capture->qRam[n] = static_cast<int32_t>(std::lround(3e6 * std::sin(a) + 1e5 * std::sin(b) + noise(random)));
    }
  }
  capture->index = 2500;
  std::vector<float> trace(2048);
  ASSERT_EQ(sa->measure_trace(trace.data()), 0);

  // The samples read: RAM indices p - 1 - n .. p - 2, oldest first.
  const int n = 3072 + 221;
  std::vector<double> in_i(n), in_q(n);
  for (int k = 0; k < n; ++k) {
    const int idx = ((2500 - 1 - n + k) % 4096 + 4096) % 4096;
    in_i[k] = capture->iRam[idx];
    in_q[k] = capture->qRam[idx];
  }
  fftw_complex* buf = fftw_alloc_complex(1024);
  fftw_plan plan = fftw_plan_dft_1d(1024, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  for (int j = 0; j < 1024; ++j) {
    double si = 0, sq = 0;
    for (int k = 0; k < 221; ++k) {
      const double c = kFirTaps221Q22[k] / 4194304.0;
      si += c * in_i[3 * j + k];
      sq += c * in_q[3 * j + k];
    }
    // The filter's output is a quarter of the filtered sample (taps in Q22, sum over 2^24).
    const double w = kWindowHanningQ22[j] / 4194304.0;
    buf[j][0] = si / 4 * w;
    buf[j][1] = sq / 4 * w;
  }
  fftw_execute(plan);
  std::vector<double> power(1024);
  for (int k = 0; k < 1024; ++k) power[(k + 512) % 1024] = buf[k][0] * buf[k][0] + buf[k][1] * buf[k][1];
  fftw_destroy_plan(plan);
  fftw_free(buf);

  const float ref = static_cast<float>(agc->get_tos() + 20 * rec->RfAmp());
  const float offset = ((sa->Gain() - ref) - rec->GetLevelCorrection(0.0f)) - rec->ExtPad();
  std::vector<double> db(768);
  for (int p = 0; p < 768; ++p) db[p] = 10 * std::log10(power[128 + p]);
  std::vector<double> sorted = db;
  std::nth_element(sorted.begin(), sorted.begin() + 384, sorted.end());
  const double floor = sorted[384];
  int compared = 0;
  for (int p = 0; p < 768; ++p) {
    if (db[p] < floor + 60) continue;
    ++compared;
    EXPECT_NEAR(trace[p] + offset, db[p], 0.05) << "point " << p;
  }
  EXPECT_GE(compared, 6) << "floor " << floor;
}

}  // namespace
}  // namespace satest
