#include "platform/sim/sim_digital_rx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/sim/dmr_bursts.h"
#include "platform/sim/dqpsk_renderer.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/sim/p25_frames.h"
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

std::shared_ptr<ModulationTable> P25Table(const p25::FrameSettings& settings) {
  const std::vector<uint32_t> frames = p25::Superframe(settings);
  const std::vector<int> levels = LevelsFromBits(frames.data(), p25::kSuperframeBits);
  return Fsk4Table(levels, std::vector<float>(levels.size(), 1.0f), kP25DeviationHz);
}

enum class DmrSlots { Both, One, None };
enum class DmrTraffic { Data, Voice };

// The group call a voice channel carries in each active slot: an MS voice
// superframe (the voice test pattern as payload, the link control embedded in
// bursts B to E), colour code 1, talk group 1 from unit 1.
dmr::VoiceSuperframe DmrVoiceCall() {
  dmr::VoiceSuperframe sf;
  sf.colour_code = 1;
  sf.lc.flco = 0;  // group voice
  sf.lc.destination = 1;
  sf.lc.source = 1;
  return sf;
}

// The slots: 12 CACH symbols, then a 132-symbol burst with its centre field
// at symbols 66..89 of the slot while the slot is active. Data traffic: a
// base station's bursts with the data sync and random payload. Voice
// traffic: the call's superframe, burst after burst in each active slot.
// An inactive slot is unkeyed, except with no active slot at all, where
// every burst carries idle symbols without a sync.
std::shared_ptr<ModulationTable> DmrTable(DmrSlots slots, double secondDb, DmrTraffic traffic) {
  constexpr int kSlots = 24;  // the payload repeats after 12 slot pairs (two voice superframes)
  std::mt19937 rng(0x44D2);
  static const int kLevels[4] = {3, 1, -1, -3};
  const uint64_t sync = dmr::SyncWord(dmr::SyncType::BsData);
  const dmr::VoiceSuperframe call = DmrVoiceCall();
  const float second = static_cast<float>(std::pow(10.0, secondDb / 20.0));
  std::vector<int> levels;
  std::vector<float> amplitude;
  for (int n = 0; n < kSlots; ++n) {
    const bool first = n % 2 == 0;
    const bool active = slots == DmrSlots::Both || (slots == DmrSlots::One && first);
    // A voice burst as a dmr::Slot: its burst symbols are the slot's 6..137.
    const dmr::Slot voice = dmr::MsVoiceBurst(call, (n / 2) % 6);
    for (int k = 0; k < dmr::kSlotSymbols; ++k) {
      const int random = kLevels[rng() % 4];
      if (k < 12) {
        levels.push_back(random);
        amplitude.push_back(1.0f);
      } else if (active) {
        if (traffic == DmrTraffic::Voice) {
          const int bit = 2 * (k - 6);
          levels.push_back(DibitLevel((voice[static_cast<size_t>(bit >> 5)] >> (30 - (bit & 31))) & 3u));
        } else {
          levels.push_back(k >= 66 && k < 90 ? DibitLevel(static_cast<uint32_t>(sync >> (46 - 2 * (k - 66))) & 3u)
                                             : random);
        }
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
  // Within the spans a transmitter line takes (sim_scene.h).
  if (!ParseNumber(args[1], &sig->mhz) || !(sig->mhz > 0 && sig->mhz <= 100000.0) ||
      !ParseNumber(args[2], &sig->dbm) || !(std::fabs(sig->dbm) <= 400.0)) {
    *error = "bad frequency or level";
    return false;
  }
  return true;
}

void UseTable(SimRfSignal* sig, std::shared_ptr<ModulationTable> table) {
  sig->modulation = [table](double t, double* offset, double* amp) { table->At(t, offset, amp); };
}

// A 12-bit NAC in hexadecimal, with or without 0x.
bool ParseNac(const std::string& text, uint16_t* nac) {
  const size_t skip = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  if (text.size() == skip || text.size() - skip > 3) return false;
  for (size_t i = skip; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  *nac = static_cast<uint16_t>(std::strtoul(text.c_str() + skip, nullptr, 16));
  return true;
}

bool P25Kind(const std::vector<std::string>& args, std::vector<SimRfSignal>* out, std::string* error) {
  SimRfSignal sig;
  p25::FrameSettings frames;
  if (!ParseCarrier(args, &sig, error) || !bench_model::P25FrameArgs(args, &frames, error)) return false;
  UseTable(&sig, P25Table(frames));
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
  size_t next = 4;
  if (args.size() > next && args[next] != "data" && args[next] != "voice") {
    if (!ParseNumber(args[next], &second)) {
      *error = "bad second slot level";
      return false;
    }
    ++next;
  }
  DmrTraffic traffic = DmrTraffic::Data;
  if (args.size() > next) {
    if (args[next] != "data" && args[next] != "voice") {
      *error = "traffic must be data or voice";
      return false;
    }
    traffic = args[next] == "voice" ? DmrTraffic::Voice : DmrTraffic::Data;
    ++next;
  }
  if (args.size() > next) {
    *error = "expects PORT MHZ DBM SLOTS [DB] [data|voice]";
    return false;
  }
  UseTable(&sig, DmrTable(slots, second, traffic));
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

bool P25FrameArgs(const std::vector<std::string>& args, p25::FrameSettings* frames, std::string* error) {
  *frames = p25::FrameSettings{};
  double pattern = 0;
  if (args.size() > 3 && (!ParseNumber(args[3], &pattern) || (pattern != 0 && pattern != 1))) {
    *error = "pattern must be 0 or 1";
    return false;
  }
  frames->errored = pattern == 1;
  if (args.size() > 4 && !ParseNac(args[4], &frames->nac)) {
    *error = "NAC must be 0 to FFF (hexadecimal)";
    return false;
  }
  if (args.size() > 5) {
    *error = "expects PORT MHZ DBM [PATTERN [NAC]]";
    return false;
  }
  return true;
}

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
