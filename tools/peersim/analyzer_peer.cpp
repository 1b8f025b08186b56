#include "tools/peersim/analyzer_peer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/peersim/peer_sim.h"

namespace peersim {

namespace {

constexpr int kMaxPoints = 1024;   // the largest segment the engine sends
constexpr int kMinPoints = 16;
constexpr uint32_t kMaxSegments = 64;
constexpr double kFloorDb = -200.0;

bool PowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The display windows over n samples, with their mean square.
std::vector<double> Window(int w, int n, double* meanSquare) {
  std::vector<double> t(n);
  const double m = n - 1;
  for (int k = 0; k < n; ++k) {
    switch (w) {
      case 1:
        t[k] = 0.2156 - 0.4160 * std::cos(2 * M_PI * k / m) + 0.2781 * std::cos(4 * M_PI * k / m) -
               0.0836 * std::cos(6 * M_PI * k / m) + 0.0069 * std::cos(8 * M_PI * k / m);
        break;
      case 2: t[k] = 1.0; break;
      case 3: t[k] = 0.42 - 0.5 * std::cos(2 * M_PI * k / m) + 0.08 * std::cos(4 * M_PI * k / m); break;
      default: t[k] = 0.5 - 0.5 * std::cos(2 * M_PI * (k + 1) / n); break;
    }
  }
  double sum = 0.0;
  for (double v : t) sum += v * v;
  *meanSquare = sum / n;
  return t;
}

// In-place radix-2 transform, unscaled, natural order.
void Fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
        w *= step;
      }
    }
  }
}

// Bin groups of a trace: for each point, how many bins it sums.
std::vector<int> Groups(int layoutCode, size_t bins) {
  struct Layout {
    int edgePerSide, edgeBins, inner, innerBins;
  };
  Layout l{0, 0, 768, 1};
  switch (layoutCode) {
    case 1: l = {0, 0, 256, 3}; break;
    case 2: l = {24, 5, 132, 4}; break;
    case 3: l = {0, 0, 128, 6}; break;
    case 4: l = {12, 10, 66, 8}; break;
    default: break;
  }
  std::vector<int> groups;
  if (bins == 768) {
    groups.assign(l.edgePerSide, l.edgeBins);
    groups.insert(groups.end(), l.inner, l.innerBins);
    groups.insert(groups.end(), l.edgePerSide, l.edgeBins);
    return groups;
  }
  // Another bin count (ten segments of 96 bins): the same number of points,
  // each holding the bins nearest to its place in the engine's frequency
  // list (points spread evenly from the first bin to the last).
  const size_t points = 2 * l.edgePerSide + l.inner;
  groups.assign(points, 0);
  for (size_t b = 0; b < bins; ++b) {
    const size_t p = bins > 1 ? (2 * b * (points - 1) + (bins - 1)) / (2 * (bins - 1)) : 0;
    ++groups[std::min(p, points - 1)];
  }
  return groups;
}

}  // namespace

std::vector<float> TraceOfRawFrame(const std::vector<uint32_t>& words, const AnalyzerDisplay& display,
                                   std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::vector<float>{};
  };
  if (words.empty()) return fail("empty frame");
  const uint32_t segments = words[0];
  if (segments == 0 || segments > kMaxSegments) return fail("segment count " + std::to_string(segments));
  // Each segment: a level word and N I/Q pairs.
  const size_t perSegment = (words.size() - 1) / segments;
  const uint32_t n = perSegment >= 1 ? static_cast<uint32_t>((perSegment - 1) / 2) : 0;
  if (!PowerOfTwo(n) || n < kMinPoints || n > kMaxPoints)
    return fail("frame of " + std::to_string(words.size()) + " words holds no segments of 2^k samples");

  double meanSquare = 1.0;
  const std::vector<double> window = Window(display.window, static_cast<int>(n), &meanSquare);
  const double windowGain = 10.0 * std::log10(meanSquare);
  const uint32_t usable = 3 * n / 4;

  // The absolute power (mW) of every shown bin, segment after segment.
  std::vector<double> bins;
  bins.reserve(static_cast<size_t>(segments) * usable);
  std::vector<std::complex<double>> x(n);
  for (uint32_t s = 0; s < segments; ++s) {
    const size_t at = 1 + static_cast<size_t>(s) * (2 * n + 1);
    const double level = static_cast<int32_t>(words[at]) / 100.0;
    for (uint32_t k = 0; k < n; ++k)
      x[k] = std::complex<double>(static_cast<int32_t>(words[at + 1 + 2 * k]),
                                  static_cast<int32_t>(words[at + 2 + 2 * k])) *
             window[k];
    Fft(x);
    // The level word leaves the window out: the display adds its own.
    const double scale = std::pow(10.0, -(level + windowGain) / 10.0);
    // The central three quarters, from frequency -3n/8 up.
    for (uint32_t b = 0; b < usable; ++b) {
      const uint32_t k = (b + n - 3 * n / 8) % n;
      bins.push_back(std::norm(x[k]) * scale);
    }
  }

  std::vector<float> trace;
  size_t bin = 0;
  for (int count : Groups(display.layoutCode, bins.size())) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += bins[bin++];
    // A point without power (a capture too quiet for the converter's
    // least step) shows at the display's floor.
    trace.push_back(static_cast<float>(sum > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(sum)) : kFloorDb));
  }
  return trace;
}

void InstallAnalyzerAnswers(PeerSimulator& sim, int layoutCode) {
  struct State {
    std::mutex lock;
    AnalyzerDisplay display;
  };
  auto state = std::make_shared<State>();
  state->display.layoutCode = layoutCode;
  sim.SetAnswer(kAnalyzerWindow, [state](PeerSimulator&, const Message& m) {
    if (m.PayloadWords() < 1) return;
    const int w = static_cast<int32_t>(m.Word(0));
    std::lock_guard<std::mutex> hold(state->lock);
    state->display.window = w < 0 ? 0 : (w > 3 ? 3 : w);
  });
  sim.SetAnswer(kAnalyzerRawData, [state](PeerSimulator& s, const Message& m) {
    std::vector<uint32_t> words(m.PayloadWords());
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = m.Word(i);
    AnalyzerDisplay display;
    {
      std::lock_guard<std::mutex> hold(state->lock);
      display = state->display;
    }
    std::string error;
    const std::vector<float> trace = TraceOfRawFrame(words, display, &error);
    if (trace.empty()) {
      s.Log("analyzer: raw frame not shown: %s", error.c_str());
      return;
    }
    std::vector<uint32_t> out;
    out.reserve(trace.size() + 1);
    auto bits = [](float f) {
      uint32_t b;
      std::memcpy(&b, &f, 4);
      return b;
    };
    out.push_back(bits(static_cast<float>(trace.size())));
    for (float v : trace) out.push_back(bits(v));
    s.Send(kAnalyzerTrace, out);
  });
}

}  // namespace peersim
