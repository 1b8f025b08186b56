#include "platform/sim/sim_analyzer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace platform {

namespace {

constexpr uint32_t kControlRegister = 0x29300000u;
constexpr uint32_t kWriteIndexRegister = 0x29304000u;
constexpr uint32_t kNcoRegister = 0x29308000u;
constexpr uint32_t kRamI = 0x29310000u;
constexpr uint32_t kRamQ = 0x29318000u;
constexpr uint32_t kRamWindowBytes = 0x8000u;  // 4096 samples seen twice
constexpr int kRamSamples = 4096;

constexpr uint32_t kDecimationMask = 0x7FFu;  // bits 0-10
constexpr int kShiftBit = 12;                 // bits 12-17
constexpr uint32_t kShiftMask = 0x3Fu;
constexpr uint32_t kAdcDisabled = 1u << 18;
constexpr uint32_t kNcoNegative = 1u << 28;
constexpr uint32_t kCaptureRunning = 1u << 29;
constexpr uint32_t kMixerOn = 1u << 30;

constexpr double kIfSampleHz = 80e6;
// The NCO's phase accumulator: 27 bits at the IF sample clock.
constexpr double kNcoWordsPerMHz = 134217728.0 / 80.0;
constexpr int kCicStages = 5;
// The output shift s takes the CIC's register (the signal grown by R^5)
// down by 2^(kCicTopShift - s).
constexpr int kCicTopShift = 55;
// Capture counts of a complex baseband tone of unit amplitude at unit CIC
// gain: the block's one scale constant, fixed once so that a carrier at the
// receive chain's top of scale reads its level at 1 MHz span.
constexpr double kCaptureScale = 178920.4;

struct Decoded {
  int r = 0;
  int shift = 0;
  bool adcOn = false;
  bool mixer = false;
  double ncoHz = 0.0;
};

Decoded Decode(uint32_t control, uint32_t ncoWord) {
  Decoded d;
  d.r = static_cast<int>(control & kDecimationMask);
  d.shift = static_cast<int>((control >> kShiftBit) & kShiftMask);
  d.adcOn = (control & kAdcDisabled) == 0;
  d.mixer = (control & kMixerOn) != 0;
  d.ncoHz = bench_model::AnalyzerNcoMHz(control, ncoWord) * 1e6;
  return d;
}

// The CIC's amplitude response (1 at DC) at `hz` for a decimation of r.
double CicResponse(double hz, int r) {
  const double x = M_PI * hz / kIfSampleHz;
  const double den = r * std::sin(x);
  if (std::fabs(den) < 1e-12) return 1.0;
  return std::pow(std::fabs(std::sin(r * x) / den), kCicStages);
}

int32_t Clamp32(double v) {
  return static_cast<int32_t>(std::clamp(std::lround(v), static_cast<long>(INT32_MIN), static_cast<long>(INT32_MAX)));
}

}  // namespace

namespace bench_model {

double AnalyzerNcoMHz(uint32_t control, uint32_t ncoWord) {
  const double mhz = ncoWord / kNcoWordsPerMHz;
  return (control & kNcoNegative) ? -mhz : mhz;
}

void AnalyzerCapture(uint32_t control, uint32_t ncoWord, const SimAnalyzerView& view, size_t count, int32_t* i,
                     int32_t* q) {
  const Decoded d = Decode(control, ncoWord);
  std::vector<std::complex<double>> z(count, {0.0, 0.0});
  if (d.adcOn && d.r > 0) {
    const double rate = kIfSampleHz / d.r;
    const double gain = kCaptureScale * std::pow(static_cast<double>(d.r), kCicStages) *
                        std::ldexp(1.0, d.shift - kCicTopShift);
    const double nco = d.mixer ? d.ncoHz : 0.0;
    const double t0 = view.seconds - static_cast<double>(count - 1) / rate;
    for (const SimAnalyzerView::Signal& s : view.signals) {
      if (std::fabs(s.ifMHz - view.ifCentreMHz) > view.ifHalfMHz) continue;  // outside the IF filter
      const double ifHz = s.ifMHz * 1e6;
      // A real IF tone is two halves at +f and -f; the mixer moves both by the NCO.
      const double half = 0.5 * std::pow(10.0, s.levelDb / 20.0) * gain;
      const double lowSide = half * CicResponse(nco - ifHz, d.r);
      const double highSide = half * CicResponse(nco + ifHz, d.r);
      double phase = std::fmod(2 * M_PI * ifHz * t0, 2 * M_PI);
      for (size_t k = 0; k < count; ++k) {
        const double t = t0 + k / rate;
        double offset = 0.0, amplitude = 1.0;
        if (s.modulation) s.modulation(t, &offset, &amplitude);
        const double ncoPhase = std::fmod(2 * M_PI * nco * t, 2 * M_PI);
        z[k] += amplitude * (lowSide * std::polar(1.0, ncoPhase - phase) + highSide * std::polar(1.0, ncoPhase + phase));
        phase = std::fmod(phase + 2 * M_PI * (ifHz + offset) / rate, 2 * M_PI);
      }
    }
    // The noise floor, white across the captured band: a real density N0
    // becomes N0 / 2 in complex baseband.
    const double density = 0.5 * 0.5 * std::pow(10.0, view.noiseDbPerHz / 10.0);
    const double sigma = std::sqrt(density * rate / 2.0) * gain;
    if (sigma > 0) {
      std::mt19937_64 rng(view.seed);
      std::normal_distribution<double> n(0.0, sigma);
      for (size_t k = 0; k < count; ++k) z[k] += std::complex<double>(n(rng), n(rng));
    }
  }
  for (size_t k = 0; k < count; ++k) {
    i[k] = Clamp32(z[k].real());
    q[k] = Clamp32(z[k].imag());
  }
}

}  // namespace bench_model

class SimAnalyzerModel::Block final : public SimFpgaBlock {
 public:
  bool Covers(uint32_t a) const override {
    return a == kWriteIndexRegister || (a >= kRamI && a < kRamI + kRamWindowBytes) ||
           (a >= kRamQ && a < kRamQ + kRamWindowBytes);
  }
  uint32_t OnRead(uint32_t a, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    if (a == kWriteIndexRegister) return running ? RunningIndex() : frozenIndex;
    const bool isQ = a >= kRamQ;
    const uint32_t n = ((a - (isQ ? kRamQ : kRamI)) / 4) % kRamSamples;
    return static_cast<uint32_t>(isQ ? ramQ[n] : ramI[n]);
  }

  uint32_t RunningIndex() const {
    const int r = static_cast<int>(control & kDecimationMask);
    if (r == 0) return frozenIndex;
    return static_cast<uint32_t>(static_cast<int64_t>(view.seconds * kIfSampleHz / r) % kRamSamples);
  }

  std::mutex lock;  // everything below
  SimAnalyzerView view;
  uint32_t control = 0;
  bool running = false;
  uint32_t frozenIndex = 0;
  uint64_t freezes = 0;
  std::vector<int32_t> ramI = std::vector<int32_t>(kRamSamples, 0);
  std::vector<int32_t> ramQ = std::vector<int32_t>(kRamSamples, 0);
};

SimAnalyzerModel::SimAnalyzerModel(SimFpga& fpga) : fpga_(fpga) {
  auto block = std::make_unique<Block>();
  block_ = block.get();
  fpga_.AddBlock(std::move(block));
  observer_ = fpga_.AddWriteObserver([this](uint32_t address, uint32_t value) {
    if (address == kControlRegister) OnControlWrite(value);
  });
}

SimAnalyzerModel::~SimAnalyzerModel() {
  fpga_.RemoveWriteObserver(observer_);
  fpga_.RemoveBlock(block_);
}

void SimAnalyzerModel::Publish(SimAnalyzerView view) {
  std::lock_guard<std::mutex> hold(block_->lock);
  block_->view = std::move(view);
}

// Runs on the writer's thread, outside the window's lock. A capture that
// stops keeps the most recent 4096 samples, the last one at the index before
// the write index.
void SimAnalyzerModel::OnControlWrite(uint32_t value) {
  const bool run = (value & kCaptureRunning) != 0;
  SimAnalyzerView view;
  uint32_t index;
  {
    std::lock_guard<std::mutex> hold(block_->lock);
    const bool wasRunning = block_->running;
    if (run || !wasRunning) {
      block_->control = value;
      block_->running = run;
      return;
    }
    index = block_->RunningIndex();
    view = block_->view;
    view.seed = view.seed * 1000003u + ++block_->freezes;
  }
  std::vector<int32_t> i(kRamSamples), q(kRamSamples);
  bench_model::AnalyzerCapture(value, fpga_.LastWritten(kNcoRegister), view, kRamSamples, i.data(), q.data());
  std::lock_guard<std::mutex> hold(block_->lock);
  for (int k = 0; k < kRamSamples; ++k) {
    const int at = (static_cast<int>(index) - kRamSamples + k + kRamSamples) % kRamSamples;
    block_->ramI[at] = i[k];
    block_->ramQ[at] = q[k];
  }
  block_->frozenIndex = index;
  block_->control = value;
  block_->running = false;
}

}  // namespace platform
