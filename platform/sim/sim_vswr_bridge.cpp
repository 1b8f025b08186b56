#include "platform/sim/sim_vswr_bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_bench_constants.h"
#include "platform/sim/sim_fpga_block_state.h"

namespace platform {

namespace {

using Complex = std::complex<double>;

// --- the bridge's constants -------------------------------------------------------------
constexpr int kMagnitudeInput = 6;  // with RF board version 0 the two inputs swap
constexpr int kPhaseInput = 7;
constexpr double kAdcVolts = 5.0;
constexpr double kAdcSteps = 4096.0;
constexpr uint16_t kAdcTop = 4094;  // 4095 reads as a failed conversion
// Magnitude output: 1.5 V at a ratio of 1, 0.6 V per decade.
constexpr double kMagnitudeVoltsAtUnity = 1.5;
constexpr double kMagnitudeVoltsPerDecade = 0.6;
// Phase output: 100 degrees per volt below 180, scaled by the detector's
// peak, which falls linearly with frequency (relative to its value at 2 MHz).
constexpr double kPhaseDegreesPerVolt = 100.0;
constexpr double kPeakVolts = 1.90628;
constexpr double kPeakVoltsPerMHz = -0.0001017;
constexpr double kPeakReferenceMHz = 2.0;
// Error terms: directivity, source match and tracking.
// The directivity turns from 170 to 10 degrees across the band without
// crossing the real axis.
constexpr double kDirectivity = 0.09;         // about -21 dB
constexpr double kDirectivityRipple = 0.01;
constexpr double kDirectivityPhase = 2.967;   // rad: 170 degrees at 0 MHz
constexpr double kDirectivityDelayNs = 0.444; // 160 degrees less at 1000 MHz
constexpr double kSourceMatch = 0.09;
constexpr double kSourceMatchPhase = 2.1;
constexpr double kSourceMatchDelayNs = 0.8;
constexpr double kTracking = 0.92;
constexpr double kTrackingSlopePerMHz = -0.00012;
constexpr double kTestPortDelayNs = 1.5;      // round trip through the test-port cable
constexpr double kTrackingPhase = -0.3;
// Cables.
constexpr double kLightMetresPerNs = 0.299792458;
constexpr double kCableLossReferenceMHz = 100.0;
// An unsettled conversion pair: the two reads differ by twice this.
constexpr int kUnsettledOffset = 20;

double Radians(double mhz, double delayNs) { return 2.0 * M_PI * mhz * 1e-3 * delayNs; }

bool ParseNumber(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0' && std::isfinite(*v);
}

bool Termination(const std::vector<std::string>& a, size_t at, Complex* gamma, std::string* error) {
  auto fail = [error](const std::string& e) {
    if (error != nullptr) *error = e;
    return false;
  };
  if (at >= a.size()) return fail("missing device");
  const std::string& t = a[at];
  if (t == "open" || t == "short" || t == "load") {
    if (a.size() != at + 1) return fail("nothing may follow " + t);
    *gamma = t == "open" ? 1.0 : t == "short" ? -1.0 : 0.0;
    return true;
  }
  if (t == "reflection") {
    double mag, deg;
    if (a.size() != at + 3 || !ParseNumber(a[at + 1], &mag) || !ParseNumber(a[at + 2], &deg) || mag < 0 || mag > 1)
      return fail("reflection MAG (0..1) ANGLE_DEG");
    *gamma = std::polar(mag, deg * M_PI / 180.0);
    return true;
  }
  return fail("unknown device " + t);
}

struct BridgeState {
  std::vector<std::string> dut;
  int unsettled = 0;
  int boardVersion = 1;
  SimFpga* fpga = nullptr;
  // Conversions since the generator was last retuned (the swing's length
  // counts from there), and all conversions (the swing's direction).
  uint32_t lastLatch = 0;
  uint32_t lastCarrier = 0;
  int conversions = 0;
  uint64_t allConversions = 0;
};

std::once_flag g_registerOnce;

bool BridgeArgsFit(const std::vector<std::string>& args, std::string* error) {
  Complex g;
  return bench_model::DutReflection(args, 100.0, &g, error);
}

}  // namespace

namespace bench_model {

bool DutReflection(const std::vector<std::string>& a, double mhz, Complex* gamma, std::string* error) {
  if (!a.empty() && a[0] == "cable") {
    double length, velocity, loss;
    if (a.size() < 5 || !ParseNumber(a[1], &length) || !ParseNumber(a[2], &velocity) || !ParseNumber(a[3], &loss) ||
        length < 0 || velocity <= 0 || velocity > 1 || loss < 0) {
      if (error != nullptr) *error = "cable LENGTH_M VELOCITY(0..1] LOSS_DB END...";
      return false;
    }
    Complex end;
    if (!Termination(a, 4, &end, error)) return false;
    const double delayNs = 2.0 * length / (velocity * kLightMetresPerNs);
    const double lossDb = 2.0 * loss * std::sqrt(std::max(mhz, 0.0) / kCableLossReferenceMHz);
    *gamma = end * std::pow(10.0, -lossDb / 20.0) * std::polar(1.0, -Radians(mhz, delayNs));
    return true;
  }
  return Termination(a, 0, gamma, error);
}

Complex BridgeReading(double mhz, Complex gamma) {
  const Complex ed = std::polar(kDirectivity + kDirectivityRipple * std::sin(mhz / 170.0),
                                kDirectivityPhase - Radians(mhz, kDirectivityDelayNs));
  const Complex es = std::polar(kSourceMatch, kSourceMatchPhase - Radians(mhz, kSourceMatchDelayNs));
  const Complex er =
      std::polar(kTracking * (1.0 + kTrackingSlopePerMHz * mhz), kTrackingPhase - Radians(mhz, kTestPortDelayNs));
  return ed + er * gamma / (1.0 - es * gamma);
}

uint16_t BridgeMagnitudeCounts(Complex reading) {
  const double mag = std::max(std::abs(reading), 1e-9);
  const double volts = kMagnitudeVoltsAtUnity + kMagnitudeVoltsPerDecade * std::log10(mag);
  return static_cast<uint16_t>(std::clamp(std::lround(volts * kAdcSteps / kAdcVolts), 0l, static_cast<long>(kAdcTop)));
}

uint16_t BridgePhaseCounts(Complex reading, double mhz) {
  const double degrees = std::fabs(std::arg(reading)) * 180.0 / M_PI;
  const double peak = (kPeakVolts + kPeakVoltsPerMHz * mhz) / (kPeakVolts + kPeakVoltsPerMHz * kPeakReferenceMHz);
  const double volts = (180.0 - degrees) / kPhaseDegreesPerVolt * peak;
  return static_cast<uint16_t>(std::clamp(std::lround(volts * kAdcSteps / kAdcVolts), 0l, static_cast<long>(kAdcTop)));
}

}  // namespace bench_model

void ApplyVswrBridge(const SimScene& scene, SimFpga& fpga, const std::shared_ptr<SimSpi>& spi) {
  std::call_once(g_registerOnce, [] {
    // The scene kinds put no RF signal at the ports; they are checked here
    // so that a wrong line is reported like any other.
    RegisterSimSourceKind("vswr_dut", [](const std::vector<std::string>& args, std::vector<SimRfSignal>*,
                                         std::string* error) { return BridgeArgsFit(args, error); });
    RegisterSimSourceKind("vswr_unsettled",
                          [](const std::vector<std::string>& args, std::vector<SimRfSignal>*, std::string* error) {
                            double n;
                            if (args.size() == 1 && ParseNumber(args[0], &n) && n >= 0) return true;
                            *error = "vswr_unsettled N";
                            return false;
                          });
  });
  if (!spi) return;
  auto state = std::make_shared<BridgeState>();
  bool haveDut = false;
  for (const SimExtraSource& e : scene.extras) {
    if (e.kind == "vswr_dut" && BridgeArgsFit(e.args, nullptr)) {
      state->dut = e.args;
      haveDut = true;
    } else if (e.kind == "vswr_unsettled" && e.args.size() == 1) {
      state->unsettled = std::atoi(e.args[0].c_str());
    }
  }
  if (!haveDut) {
    spi->SetAdcConversion(nullptr);
    return;
  }
  state->boardVersion = scene.BoardVersion();
  state->fpga = &fpga;
  spi->SetAdcConversion([state](int channel, uint32_t latch, uint16_t* value) {
    if (channel != kMagnitudeInput && channel != kPhaseInput) return false;
    BridgeState& s = *state;
    const uint32_t carrierWord = s.fpga->LastWritten(sim_block::kDucBase + 0x10);
    if (latch != s.lastLatch || carrierWord != s.lastCarrier) {
      s.lastLatch = latch;
      s.lastCarrier = carrierWord;
      s.conversions = 0;
    }
    const int integer = static_cast<int>((latch >> 14) & 0x1FF), fraction = static_cast<int>((latch >> 2) & 0xFFF);
    const double carrierMHz = carrierWord / 4294967296.0 * bench::kConverterClockHz / 1e6;
    const double mhz = bench_model::GeneratorMHz(integer, fraction, carrierMHz, s.boardVersion);
    Complex gamma;
    bench_model::DutReflection(s.dut, mhz, &gamma);
    const Complex reading = bench_model::BridgeReading(mhz, gamma);
    const bool magnitude = (channel == kMagnitudeInput) == (s.boardVersion != 0);
    int counts = magnitude ? bench_model::BridgeMagnitudeCounts(reading) : bench_model::BridgePhaseCounts(reading, mhz);
    // Two conversions (magnitude and phase) make a pair; the first pairs
    // after a retune swing up and down, each the other way from the pair
    // before it. A retune is two writes, the synthesizer latch and then the
    // up-converter's carrier, and the carrier (written without the bus lock
    // a read holds) can come between the two pairs of one read: the swing
    // starts again there, but keeps its direction, so those pairs differ too.
    const int pair = s.conversions / 2;
    const bool up = (s.allConversions / 2) % 2 == 0;
    ++s.conversions;
    ++s.allConversions;
    if (pair < 2 * s.unsettled) counts += up ? kUnsettledOffset : -kUnsettledOffset;
    *value = static_cast<uint16_t>(std::clamp(counts, 0, static_cast<int>(kAdcTop)));
    return true;
  });
}

}  // namespace platform
