// The spectrum analyzer against the virtual bench: the receiver and SPI
// services tune and set the receive chain, the bench's analyzer block fills
// its capture RAM from the scene through what the code wrote (receiver LO,
// IF filter, NCO, mixer, CIC decimation and output shift), and the analyzer's
// own chain turns it into a trace. Waits are not slept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bus/local_recorder.h"
#include "framework/fpga.h"
#include "framework/thread.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga.h"
#include "rf/rec_bench_fixture.h"
#include "spectrum/analyzer.h"
#include "spectrum/analyzer_interp.h"

namespace {

using bustest::Eventually;
using namespace analyzer;

constexpr double kCentreMHz = 100.0;
constexpr uint32_t kMarker = 0x10000077;

// The trace layouts: edge points on each side, bins per edge point, inner
// points, bins per inner point; every layout covers bins 128..895.
struct Layout {
  int edge, edgeBins, inner, innerBins;
  int Points() const { return 2 * edge + inner; }
  // The first bin of a point and how many it has.
  void Bins(int point, int* first, int* count) const {
    const int low = edge * edgeBins;
    if (point < edge) {
      *first = 128 + point * edgeBins;
      *count = edgeBins;
    } else if (point < edge + inner) {
      *first = 128 + low + (point - edge) * innerBins;
      *count = innerBins;
    } else {
      *first = 128 + low + inner * innerBins + (point - edge - inner) * edgeBins;
      *count = edgeBins;
    }
  }
};
constexpr Layout kLayouts[5] = {{0, 0, 768, 1}, {0, 0, 256, 3}, {24, 5, 132, 4}, {0, 0, 128, 6}, {12, 10, 66, 8}};

// The CIC decimation of each span the analyzer steps through in one acquisition.
struct Span {
  int hz, r;
};
constexpr Span kSpans[] = {{20000, 1000},  {50000, 400},    {100000, 200},   {200000, 100},
                           {500000, 40},   {1000000, 20},   {2000000, 10},   {5000000, 4}};

class AnalyzerBench : public rectest::RecBench {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RecBench::SetUp());
    thread_control_state(GATE_ANALYZER_INTERP, 1);
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x10000000}, kMarker);
    saService = std::make_unique<ANALYZER_INTERP>();
    sa = g_Analyzer.load();
    ASSERT_NE(sa, nullptr);
    sa->InitHardware();  // the reading thread stays parked

    // T/R port, the top of scale at -20 dBm.
    g_Ports->SetRecPort(0);
    rec->SetPort(0);
    rec->SetFreq(kCentreMHz, 0);
    agc->set_tos(-20, 1);
    sa->set_rf_frequency(kCentreMHz);
    sa->set_center_frequency(kCentreMHz);
    SyncSpi();
    ASSERT_EQ(bench->Decode().topOfScaleDbm, agc->get_tos()) << "the bench and the gain control agree";
  }
  void TearDown() override {
    saService.reset();
    recorder.reset();
    thread_control_state(kGateReading, 1);
    RecBench::TearDown();
  }

  // Every message sent so far has reached the SPI model; then the bench decodes it.
  void SyncSpi() {
    ASSERT_NO_FATAL_FAILURE(RecBench::SyncSpi());
    bench->Step(0.01);
  }
  // A carrier at an offset from the centre over a noise floor (in the
  // receiver's narrow filter).
  void Scene(double offsetHz, double dbm, double noiseFloorDbm = -80.0) {
    platform::SimScene scene;
    scene.noiseFloorDbm = noiseFloorDbm;
    if (dbm > -200) {
      platform::SimTransmitter t;
      t.port = platform::SimPort::Tr;
      t.mhz = kCentreMHz + offsetHz / 1e6;
      t.dbm = dbm;
      scene.transmitters.push_back(t);
    }
    bench->SetScene(scene);
    bench->Step(0.01);
  }
  // One pass of the chain with the capture running, as the analyzer leaves it after its first pass.
  std::vector<float> Trace() {
    platform::SimFpga* fpga = platform::CurrentSimFpga();
    fpga->Write(kControlRegister, fpga->LastWritten(kControlRegister) | kCaptureBit);
    bench->Step(0.001);
    std::vector<float> trace(2048, -999.0f);
    result = sa->measure_trace(trace.data());
    return trace;
  }

  std::unique_ptr<bustest::LocalRecorder> recorder;
  std::unique_ptr<ANALYZER_INTERP> saService;
  ANALYZER* sa = nullptr;
  int result = 0;
};

// The carrier's bin (fractional) at an offset from the centre for a decimation r.
double CarrierBin(double offsetHz, int r) { return 512.0 + offsetHz / (80e6 / (3.0 * r) / 1024.0); }

// The highest point, and the power of the points whose bins lie within six
// bins of `bin` (the window's main lobe), in dB.
void PeakAndLevel(const std::vector<float>& trace, const Layout& l, double bin, int* peak, double* levelDb) {
  *peak = 0;
  double sum = 0.0;
  for (int p = 0; p < l.Points(); ++p) {
    if (trace[p] > trace[*peak]) *peak = p;
    int first, count;
    l.Bins(p, &first, &count);
    if (first + count - 1 >= bin - 6 && first <= bin + 6) sum += std::pow(10.0, trace[p] / 10.0);
  }
  *levelDb = 10.0 * std::log10(sum);
}

TEST_F(AnalyzerBench, CarrierLevelAndPlaceOverSpansWindowsAndLayouts) {
  for (const Span& s : kSpans) {
    const double offset = s.hz / 10.0;  // 100 kHz at 1 MHz
    Scene(offset, -30.0);
    sa->set_span(s.hz);
    const double bin = CarrierBin(offset, s.r);
    for (int w = 0; w < 4; ++w) {
      sa->set_window(w);
      for (int code = 0; code < 5; ++code) {
        sa->set_trace_length(code);
        const Layout& l = kLayouts[code];
        const std::vector<float> trace = Trace();
        EXPECT_EQ(result, 0) << s.hz << " " << w << " " << code;
        if (result != 0) continue;
        int peak;
        double level;
        PeakAndLevel(trace, l, bin, &peak, &level);
        int first, count;
        l.Bins(peak, &first, &count);
        EXPECT_LE(std::fabs(first + (count - 1) / 2.0 - bin), count / 2.0 + 1.0)
            << "span " << s.hz << " window " << w << " layout " << code << " peak point " << peak;
        EXPECT_NEAR(level, -30.0, 0.5) << "span " << s.hz << " window " << w << " layout " << code;
      }
    }
  }
}

TEST_F(AnalyzerBench, PowerSpectralDensityReadsTheNoiseFloor) {
  // -70 dBm in the 2 MHz narrow filter: -133 dBm/Hz.
  Scene(0, -300.0, -70.0);
  const double density = -70.0 - 10.0 * std::log10(2e6);
  sa->set_trace_length(0);
  sa->set_power_spectral_density(1);
  for (int span : {100000, 1000000}) {
    sa->set_span(span);
    double sum = 0.0;
    constexpr int kPasses = 8;
    for (int pass = 0; pass < kPasses; ++pass) {
      const std::vector<float> trace = Trace();
      ASSERT_EQ(result, 0);
      for (int p = 100; p < 668; ++p) sum += std::pow(10.0, trace[p] / 10.0);
    }
    EXPECT_NEAR(10.0 * std::log10(sum / (kPasses * 568)), density, 1.0) << span;
  }
}

TEST_F(AnalyzerBench, BandPeakReportsTheCarriersLevelAndFrequency) {
  // About 250 kHz below the centre at 1 MHz span, inside the band of read
  // modes 1 and 2: on bin 321, the middle bin of 256-point trace point 64.
  const double offset = -191 * 80e6 / 60.0 / 1024.0;
  Scene(offset, -40.0);
  sa->set_span(1000000);
  sa->set_trace_length(1);
  const int points = 256;
  const double step = 1e6 / (points - 1);
  for (int mode : {1, 2}) {
    sa->set_read_mode(mode);
    const std::vector<float> trace = Trace();
    ASSERT_EQ(result, 0);
    recorder->Clear();
    sa->report_peak(trace.data());
    ASSERT_TRUE(Eventually([&] { return !recorder->CallsOf(ANALYZER_PEAK).empty(); }));
    float value;
    const uint32_t word = recorder->CallsOf(ANALYZER_PEAK)[0].words[0];
    std::memcpy(&value, &word, 4);
    if (mode == 1)
      EXPECT_NEAR(value, -40.0, 0.5);
    else
      EXPECT_NEAR(value, kCentreMHz + offset / 1e6, step / 1e6) << "one trace step";
  }
}

TEST_F(AnalyzerBench, NothingReachesTheCaptureWithTheAdcInputDisabled) {
  Scene(100000.0, -30.0);
  sa->disable_adc_input(1);
  Trace();
  EXPECT_EQ(result, -1);
  sa->disable_adc_input(0);
  Trace();
  EXPECT_EQ(result, 0);
}

}  // namespace
