#include "platform/sim/sim_digital_rx.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/sim/dmr_bursts.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_bench_constants.h"

namespace platform {

namespace {

// FIFO inputs of the digital receive paths.
constexpr uint32_t kFrequencyInput = 28;  // down-converter channel 0
constexpr uint32_t kEnvelopeInput = 27;   // down-converter channel 1
constexpr uint32_t kIqInput = 48;         // the PTC program's I/Q output

// The routed streams of the digital program families: the discriminator's
// units per Hz and the envelope's counts at the receive chain's scale, such
// that 20 log10(envelope) less the level reading's offset for that protocol
// (-100.726 dB for P25, -111.659 dB for DMR, -100.826 dB for the others) plus
// the top of scale is the signal's power.
constexpr bench_model::DigitalRxStream kP25Stream{4800, 83.3, 100.726};
constexpr bench_model::DigitalRxStream kDmrStream{4800, 275.5, 111.659};
constexpr bench_model::DigitalRxStream kSlowStream{2400, 166.6, 100.826};  // dPMR, ARIB T98, NXDN 2400, ARC
constexpr bench_model::DigitalRxStream kNxdnStream{4800, 83.3, 100.826};  // NXDN at 4800 symbols/s

// PTC: four I/Q pairs per symbol at 16000 symbols/s. The burst level reading
// is 10 log10 of the mean square of I and Q over 2^36 (the halving of the
// FIFO reader and the doubling of the reading cancel) plus 17.4 dB plus the
// top of scale, so a burst of RMS magnitude S (in FIFO sample units) reads
// 20 log10(S) - 93.98 dB against the top of scale.
constexpr int kPtcSymbolRate = 16000;
constexpr int kPtcSamplesPerSymbol = 4;
constexpr double kPtcIqDb = 108.3727 + 3.0103 - 17.4;  // 10 log10(2^36) + 10 log10(2) - 17.4
constexpr int kPtcBurstSamples = 1344;
constexpr int kPtcBurstPeriod = 5 * 1504;  // five of the reader's blocks

// P25 reference frames, 3456 bits (an LDU1 and an LDU2 with NAC 0x293, the
// 1011 Hz test tone's voice frames); the errored set has 186 of them inverted.
constexpr int kP25PatternBits = 3456;
constexpr uint32_t kP25Clean[108] = {
    0x5575F5FF, 0x77FF2935, 0x547BCB19, 0x4D0DCE24, 0xA1240D43, 0x3C0BE1B9, 0x1844FCC1, 0x62962760,
    0xE4E24A10, 0x90D433C0, 0xBE1B9184, 0x4CFC1629, 0x62760EC0, 0x00000000, 0x03892849, 0x0D433C02,
    0xF86E4611, 0x3FC16294, 0x89D83900, 0x0000001C, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58,
    0x9D83B000, 0x00000070, 0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962, 0x760E6DE5, 0xD548ADE3,
    0x8928490D, 0x433C08F8, 0x6E46113F, 0xC1629624, 0xD83BA141, 0xC2D2BA38, 0x90A12435, 0x0CF02F86,
    0xE46044FF, 0x058A589D, 0x8394C8FB, 0x0235A4E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276,
    0x0EC00000, 0x000C8928, 0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760E4, 0x5575F5FF, 0x77FF293A,
    0xB8A4EFB0, 0x9A8ACE24, 0xA1240D43, 0x3C0BE1B9, 0x1844FCC1, 0x62962760, 0xECE24A10, 0x90D433C0,
    0xBE1B9184, 0x4CFC1629, 0x62760E40, 0x00000000, 0x03892849, 0x0D433C02, 0xF86E4611, 0x3FC16294,
    0x89D83B00, 0x00000000, 0x3824A124, 0x350CF02F, 0x86E41844, 0xFF058A58, 0x9D839000, 0x00000000,
    0xE24A1240, 0xD433C0BE, 0x1B91844F, 0xF0162962, 0x760EE0E0, 0x00000003, 0x8928490D, 0x433C08F8,
    0x6E46113F, 0xC1629624, 0xD839AE8B, 0x48B64938, 0x90A12435, 0x0CF02F86, 0xE46044FF, 0x058A589D,
    0x83B9A8F4, 0xF1FD60E2, 0x4A124350, 0x33C0BE1B, 0x91844FF0, 0x58296276, 0x0E400000, 0x000C8928,
    0x490D433C, 0x0BE1B846, 0x113FC162, 0x962760EC,
};
constexpr uint32_t kP25Errored[108] = {
    0x5575E5FF, 0x76FF2925, 0x547ACB19, 0x5D0DCF24, 0xA1340D42, 0x3C0BF1B9, 0x1944FCD1, 0x62972760,
    0xF4E24B10, 0x90C433C1, 0xBE1B8184, 0x4DFC1639, 0x62770EC0, 0x10000100, 0x03992848, 0x0D432C02,
    0xF96E4601, 0x3FC06294, 0x99D83800, 0x0010001D, 0x3824B124, 0x340CF03F, 0x86E51844, 0xEF058B58,
    0x9D93B001, 0x00001070, 0xE34A1250, 0xD432C0BE, 0x0B91854F, 0xF0062963, 0x760E7DE5, 0xD448ADF3,
    0x8929490D, 0x533C09F8, 0x6E56113E, 0xC1628624, 0xD93BA151, 0xC2D3BA38, 0x80A12535, 0x0CE02F87,
    0xE46054FF, 0x048A588D, 0x8395C8FB, 0x1235A5E2, 0x4A024351, 0x33C0AE1B, 0x90844FE0, 0x58286276,
    0x1EC00100, 0x001C8929, 0x490D533C, 0x0AE1B856, 0x113EC162, 0x862761E4, 0x5565F5FE, 0x77FF393A,
    0xB9A4EFA0, 0x9A8BCE24, 0xB1240C43, 0x3C1BE1B8, 0x1844ECC1, 0x63962770, 0xECE34A10, 0x80D432C0,
    0xBE0B9185, 0x4CFC0629, 0x63760E50, 0x00010000, 0x13892949, 0x0D533C03, 0xF86E5611, 0x3EC16284,
    0x89D93B00, 0x10000100, 0x3834A125, 0x350CE02F, 0x87E41854, 0xFF048A58, 0x8D839100, 0x00100001,
    0xE24A0240, 0xD533C0AE, 0x1B90844F, 0xE0162862, 0x761EE0E1, 0x00001003, 0x8828491D, 0x433D08F8,
    0x7E46103F, 0xC1729625, 0xD839BE8B, 0x49B64928, 0x90A02435, 0x1CF02E86, 0xE47044FE, 0x058A489D,
    0x82B9A8E4, 0xF1FC60E2, 0x5A124250, 0x33D0BE1A, 0x91845FF0, 0x59296266, 0x0E410000, 0x100C8828,
    0x491D433D, 0x0BE1A846, 0x103FC172, 0x962660EC,
};

constexpr double kP25DeviationHz = 1800.0;
constexpr double kDmrDeviationHz = 1944.0;
constexpr double kTableUnitsPerHz = 100.0;  // the renderers' units in the tables below

// A periodic modulation sampled on a fixed grid: frequency offset (Hz) and
// amplitude per sample; the signal repeats after the table's length.
struct ModulationTable {
  double rate = 0.0;
  std::vector<float> offsetHz;
  std::vector<float> amplitude;

  void At(double t, double* offset, double* amp) const {
    const auto n = static_cast<int64_t>(offsetHz.size());
    int64_t k = std::llround(t * rate) % n;
    if (k < 0) k += n;
    *offset = offsetHz[static_cast<size_t>(k)];
    *amp = amplitude[static_cast<size_t>(k)];
  }
};

// A 4FSK signal whose symbol levels repeat after levels.size() symbols, at
// 125/12 x the symbol rate; keyed(j) tells whether symbol j is on the air.
std::shared_ptr<ModulationTable> Fsk4Table(const std::vector<int>& levels, const std::vector<float>& symbolAmplitude,
                                           double deviationHz) {
  Fsk4Signal s;
  s.symbol_rate = 4800;
  s.units_per_hz = kTableUnitsPerHz;
  s.deviation_hz = deviationHz;
  size_t j = 0;
  Fsk4Renderer r(s, [&] { return levels[j++ % levels.size()]; });
  auto table = std::make_shared<ModulationTable>();
  table->rate = r.SampleRate();
  // Samples of one period (a whole number of 1500-sample buffers for the
  // lengths used here); the second period is kept, past the pulse's start-up.
  const size_t period = levels.size() * 125 / 12;
  const size_t buffers = period / Fsk4Renderer::kBufferSamples;
  std::vector<int32_t> words(Fsk4Renderer::kBufferWords);
  for (size_t b = 0; b < 2 * buffers; ++b) {
    r.Render(words.data());
    if (b < buffers) continue;
    for (int i = 1; i < Fsk4Renderer::kBufferWords; ++i) table->offsetHz.push_back(static_cast<float>(words[i] / kTableUnitsPerHz));
  }
  table->amplitude.resize(table->offsetHz.size());
  const double symbolsPerSample = 4800.0 / table->rate;
  for (size_t i = 0; i < table->amplitude.size(); ++i) {
    const auto sym = static_cast<size_t>(std::floor(static_cast<double>(i) * symbolsPerSample + 0.5)) % levels.size();
    table->amplitude[i] = symbolAmplitude[sym];
  }
  return table;
}

std::shared_ptr<ModulationTable> P25Table(int pattern) {
  const std::vector<int> levels = LevelsFromBits(pattern == 1 ? kP25Errored : kP25Clean, kP25PatternBits);
  return Fsk4Table(levels, std::vector<float>(levels.size(), 1.0f), kP25DeviationHz);
}

enum class DmrSlots { Both, One, None };

// A base station's slots: 12 CACH symbols, then a 132-symbol burst with the
// data sync in its centre (symbols 66..89 of the slot) while the slot is
// active. An inactive slot is unkeyed, except with no active slot at all,
// where every burst carries idle symbols without a sync.
std::shared_ptr<ModulationTable> DmrTable(DmrSlots slots, double secondDb) {
  constexpr int kSlots = 24;  // the payload repeats after 12 slot pairs
  std::mt19937 rng(0x44D2);
  static const int kLevels[4] = {3, 1, -1, -3};
  const uint64_t sync = dmr::SyncWord(dmr::SyncType::BsData);
  const float second = static_cast<float>(std::pow(10.0, secondDb / 20.0));
  std::vector<int> levels;
  std::vector<float> amplitude;
  for (int n = 0; n < kSlots; ++n) {
    const bool first = n % 2 == 0;
    const bool active = slots == DmrSlots::Both || (slots == DmrSlots::One && first);
    for (int k = 0; k < dmr::kSlotSymbols; ++k) {
      const int random = kLevels[rng() % 4];
      if (k < 12) {
        levels.push_back(random);
        amplitude.push_back(1.0f);
      } else if (active) {
        levels.push_back(k >= 66 && k < 90 ? DibitLevel(static_cast<uint32_t>(sync >> (46 - 2 * (k - 66))) & 3u) : random);
        amplitude.push_back(first ? 1.0f : second);
      } else if (slots == DmrSlots::None) {
        levels.push_back(random);
        amplitude.push_back(1.0f);
      } else {
        levels.push_back(0);
        amplitude.push_back(0.0f);
      }
    }
  }
  return Fsk4Table(levels, amplitude, kDmrDeviationHz);
}

// PTC bursts: pi/4 DQPSK at four samples per symbol, keyed for 1344 samples
// of every period. The table holds the phase step from each sample to the
// next as a frequency, and the magnitude relative to the burst's RMS.
std::shared_ptr<ModulationTable> PtcTable(int rate) {
  DqpskSignal s;
  s.symbol_rate = rate;
  s.amplitude = 1.0e6;
  std::mt19937 rng(0x5054);
  DqpskRenderer r(s, [&] { return static_cast<uint32_t>(rng() & 3u); });
  const std::vector<int64_t> iq = r.Render(kPtcBurstSamples + 1);
  auto table = std::make_shared<ModulationTable>();
  table->rate = r.SampleRate();
  table->offsetHz.assign(kPtcBurstPeriod, 0.0f);
  table->amplitude.assign(kPtcBurstPeriod, 0.0f);
  double square = 0.0;
  for (int k = 0; k < kPtcBurstSamples; ++k) {
    const std::complex<double> a(static_cast<double>(iq[2 * k]), static_cast<double>(iq[2 * k + 1]));
    const std::complex<double> b(static_cast<double>(iq[2 * k + 2]), static_cast<double>(iq[2 * k + 3]));
    table->offsetHz[k] = static_cast<float>(std::arg(b * std::conj(a)) * table->rate / (2.0 * M_PI));
    table->amplitude[k] = static_cast<float>(std::abs(a) / s.amplitude);
    square += std::norm(a / s.amplitude);
  }
  // The scene's level is the burst's mean power.
  const double rms = std::sqrt(square / kPtcBurstSamples);
  for (int k = 0; k < kPtcBurstSamples; ++k) table->amplitude[k] = static_cast<float>(table->amplitude[k] / rms);
  return table;
}

bool ParsePort(const std::string& text, SimPort* port) {
  if (text == "tr") *port = SimPort::Tr;
  else if (text == "ant") *port = SimPort::Ant;
  else return false;
  return true;
}

bool ParseNumber(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(*v);
}

// PORT MHZ DBM: the carrier of a source kind.
bool ParseCarrier(const std::vector<std::string>& args, SimRfSignal* sig, std::string* error) {
  if (args.size() < 3) {
    *error = "expects PORT MHZ DBM";
    return false;
  }
  if (!ParsePort(args[0], &sig->port)) {
    *error = "port must be tr or ant";
    return false;
  }
  if (!ParseNumber(args[1], &sig->mhz) || !(sig->mhz > 0) || !ParseNumber(args[2], &sig->dbm)) {
    *error = "bad frequency or level";
    return false;
  }
  return true;
}

void UseTable(SimRfSignal* sig, std::shared_ptr<ModulationTable> table) {
  sig->modulation = [table](double t, double* offset, double* amp) { table->At(t, offset, amp); };
}

bool P25Kind(const std::vector<std::string>& args, std::vector<SimRfSignal>* out, std::string* error) {
  SimRfSignal sig;
  if (!ParseCarrier(args, &sig, error)) return false;
  double pattern = 0;
  if (args.size() > 3 && (!ParseNumber(args[3], &pattern) || (pattern != 0 && pattern != 1))) {
    *error = "pattern must be 0 or 1";
    return false;
  }
  UseTable(&sig, P25Table(static_cast<int>(pattern)));
  out->push_back(sig);
  return true;
}

bool DmrKind(const std::vector<std::string>& args, std::vector<SimRfSignal>* out, std::string* error) {
  SimRfSignal sig;
  if (!ParseCarrier(args, &sig, error)) return false;
  if (args.size() < 4 || (args[3] != "both" && args[3] != "one" && args[3] != "none")) {
    *error = "slots must be both, one or none";
    return false;
  }
  const DmrSlots slots = args[3] == "both" ? DmrSlots::Both : args[3] == "one" ? DmrSlots::One : DmrSlots::None;
  double second = 0.0;
  if (args.size() > 4 && !ParseNumber(args[4], &second)) {
    *error = "bad second slot level";
    return false;
  }
  UseTable(&sig, DmrTable(slots, second));
  out->push_back(sig);
  return true;
}

bool PtcKind(const std::vector<std::string>& args, std::vector<SimRfSignal>* out, std::string* error) {
  SimRfSignal sig;
  if (!ParseCarrier(args, &sig, error)) return false;
  double rate = kPtcSymbolRate;
  if (args.size() > 3 && (!ParseNumber(args[3], &rate) || (rate != 8000 && rate != 16000))) {
    *error = "rate must be 8000 or 16000";
    return false;
  }
  UseTable(&sig, PtcTable(static_cast<int>(rate)));
  out->push_back(sig);
  return true;
}

int32_t Clamp24(double v) {
  return static_cast<int32_t>(std::lrint(std::clamp(v, static_cast<double>(bench::kSampleMin),
                                                    static_cast<double>(bench::kSampleMax))));
}

// Sample indexes at `rate` that fall in [fromNs, toNs).
void Indexes(const SimFifoFeed& feed, double rate, int64_t* first, int64_t* end) {
  *first = static_cast<int64_t>(std::ceil(static_cast<double>(feed.fromNs) * rate / 1e9 - 1e-6));
  *end = static_cast<int64_t>(std::ceil(static_cast<double>(feed.toNs) * rate / 1e9 - 1e-6));
}

// The I/Q stream keeps its carrier phase from feed to feed.
struct IqState {
  std::mutex lock;
  int64_t next = -1;
  double phase = 0.0;
};
IqState& Iq() {
  static IqState state;
  return state;
}

}  // namespace

namespace bench_model {

bool DigitalRxStreamOf(int ddcType, DigitalRxStream* out) {
  if (ddcType == 21) *out = kP25Stream;
  else if (ddcType == 22) *out = kDmrStream;
  else if (ddcType == 23 || ddcType == 25) *out = kSlowStream;
  else if (ddcType == 26) *out = kNxdnStream;
  else return false;
  return true;
}

bool DigitalRxSamples(const SimFifoFeed& feed, std::vector<int32_t>* samples) {
  samples->clear();
  const SimChannelSignal* sig = feed.signals.empty() ? nullptr : &feed.signals.front();
  DigitalRxStream stream{};
  if ((feed.input == kFrequencyInput || feed.input == kEnvelopeInput) && DigitalRxStreamOf(feed.ddcType, &stream)) {
    const double rate = stream.symbolRate * 125.0 / 12.0;
    int64_t first = 0, end = 0;
    Indexes(feed, rate, &first, &end);
    const double scale = sig ? std::pow(10.0, (sig->levelDb + stream.envelopeDb) / 20.0) : 0.0;
    for (int64_t i = first; i < end; ++i) {
      double off = 0.0, amp = sig ? 1.0 : 0.0;
      if (sig && sig->modulation) sig->modulation(static_cast<double>(i) / rate, &off, &amp);
      if (feed.input == kFrequencyInput)
        samples->push_back(amp > 0.0 ? Clamp24((sig->offsetHz + off) * stream.unitsPerHz) : 0);
      else
        samples->push_back(Clamp24(amp * scale));
    }
    return true;
  }
  if (feed.input == kIqInput && feed.ddcType == 31) {
    const double rate = static_cast<double>(kPtcSymbolRate) * kPtcSamplesPerSymbol;
    int64_t first = 0, end = 0;
    Indexes(feed, rate, &first, &end);
    const double scale = sig ? std::pow(10.0, (sig->levelDb + kPtcIqDb) / 20.0) : 0.0;
    IqState& st = Iq();
    std::lock_guard<std::mutex> hold(st.lock);
    if (st.next != first) st.phase = 0.0;
    for (int64_t i = first; i < end; ++i) {
      double off = 0.0, amp = sig ? 1.0 : 0.0;
      if (sig && sig->modulation) sig->modulation(static_cast<double>(i) / rate, &off, &amp);
      samples->push_back(Clamp24(amp * scale * std::cos(st.phase)));
      samples->push_back(Clamp24(amp * scale * std::sin(st.phase)));
      if (sig) st.phase = std::remainder(st.phase + 2.0 * M_PI * (sig->offsetHz + off) / rate, 2.0 * M_PI);
    }
    st.next = end;
    return true;
  }
  return false;
}

}  // namespace bench_model

void RegisterDigitalRxSimKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSimFifoSource(&bench_model::DigitalRxSamples);
    RegisterSimSourceKind("p25", &P25Kind);
    RegisterSimSourceKind("dmr", &DmrKind);
    RegisterSimSourceKind("ptc", &PtcKind);
  });
}

}  // namespace platform
