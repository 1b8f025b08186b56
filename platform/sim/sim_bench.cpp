#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_burst_kind.h"
#include "platform/sim/sim_analog_ddc.h"
#include "platform/sim/sim_digital_ddc.h"
#include "platform/sim/sim_audio_loop.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "platform/file_io.h"
#include "platform/peer_link.h"
#include "platform/platform.h"
#include "platform/sim/sim_bench_constants.h"
#include "platform/sim/sim_cal_paths.h"
#include "platform/sim/sim_dcs.h"
#include "platform/sim/sim_duc_fifo.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_analyzer.h"
#include "platform/sim/sim_meter_channel.h"
#include "platform/sim/sim_tone_sequencer.h"
#include "platform/sim/sim_selftest_faults.h"
#include "platform/sim/sim_vswr_bridge.h"

namespace platform {

using namespace bench;

namespace {
constexpr size_t kSceneFileLimit = 1u << 20;
}  // namespace

// --- helpers of the model -------------------------------------------------------

namespace bench_model {

double SynthMHz(int integer, int fraction) {
  return (integer + fraction / kSynthModulus) * kSynthComparisonMHz;
}

double GeneratorMHz(int integer, int fraction, double carrierMHz, int boardVersion) {
  double lo = SynthMHz(integer, fraction) - (boardVersion == 0 ? kGenLoOffsetVersion0MHz : kGenLoOffsetMHz);
  double sign = boardVersion == 0 ? 1.0 : -1.0;
  return lo + sign * (kGenNominalIfMHz - carrierMHz);
}

int32_t DetectorCounts(double r) {
  double l = kDetectorCentre + (r > 0 ? kDetectorSlopeAbove * r : kDetectorSlopeBelow * r);
  l = std::clamp(std::round(l), 0.0, static_cast<double>(kDetectorMax));
  return static_cast<int32_t>(l);
}

uint32_t GainWord(double db) {
  // G = 20 log10(2048 + m) + 6.0206 (g - 11): the step g whose range holds G.
  const double base = 20.0 * std::log10(static_cast<double>(kMantissaBase));
  int g = static_cast<int>(std::floor((db - base) / kGainStepDb)) + kGainStepUnity;
  if (g < 0) return 0;
  if (g > 15) return (15u << 11) | 2047u;
  double x = std::pow(10.0, (db - kGainStepDb * (g - kGainStepUnity)) / 20.0);
  int m = static_cast<int>(std::lround(x)) - kMantissaBase;
  m = std::clamp(m, 0, 2047);
  return (static_cast<uint32_t>(g) << 11) | static_cast<uint32_t>(m);
}

double GainWordDb(uint32_t word) {
  int m = word & 0x7FF;
  int g = (word >> 11) & 0xF;
  return 20.0 * std::log10(static_cast<double>(kMantissaBase + m)) + kGainStepDb * (g - kGainStepUnity);
}

int AfCounterRange(double hz, int res) {
  if (res < 0 || res > 1 || !(hz > 0)) return -1;
  // Range 10 (the fewest periods) unless a range with more fits the gate.
  int range = 10;
  for (int r = 9; r >= 1; --r)
    if (kAfCounterPeriods[0][r] / hz <= kAfCounterGateS && kAfCounterPeriods[0][r] > kAfCounterPeriods[0][range]) range = r;
  // A frequency so low that the count would overflow gives no result.
  if (std::round(kAfCounterPeriods[res][range] * kAfCounterClockHz / hz) > kAfCounterMaxCount) return -1;
  return range;
}

uint32_t AfCounterWord(double hz, int res) {
  int r = AfCounterRange(hz, res);
  if (r < 0) return 0;
  auto count = static_cast<uint32_t>(std::round(kAfCounterPeriods[res][r] * kAfCounterClockHz / hz));
  return kAfCounterValid | (static_cast<uint32_t>(res) << 24) | (static_cast<uint32_t>(r) << 20) | count;
}

double LevelAheadDbm(int port, double dacCode, double mhz) {
  port = std::clamp(port, 0, 2);
  return kGenPortBaseDbm[port] + 20.0 * std::log10(std::max(dacCode, 1.0) / kLevelDacReference) +
         kLevelTiltDbPerGHz * mhz / 1000.0;
}

uint16_t LevelDetectorCounts(int port, double dacCode, double mhz) {
  port = std::clamp(port, 0, 2);
  double d = kLevelDetectorCountsAtBase + kLevelDetectorTiltCountsPerGHz * mhz / 1000.0 +
             kLevelDetectorCountsPerDb * (LevelAheadDbm(port, dacCode, mhz) - kGenPortBaseDbm[port]);
  return static_cast<uint16_t>(std::clamp(std::lround(d), 0l, static_cast<long>(kAdcMax)));
}

double AudioOutVolts(double peakFraction, uint32_t revision, double loadOhms) {
  if (!(peakFraction > 0.0)) return 0.0;  // silence: the lines' offsets are a tone's
  int load = 0;
  for (int i = 1; i < 3; ++i)
    if (loadOhms == kAudioOutLoads[i]) load = i;
  const AudioOutResponse* r = &kAudioOutGroup1;
  if (revision <= 1)
    r = &kAudioOutGroup3[load];
  else if (revision <= 6 || revision == 10)
    r = &kAudioOutGroup2[load];
  const double kneeGain = r->upper.slope * r->kneeVolts + r->upper.offset;
  const AudioOutLine& line = peakFraction >= kneeGain ? r->upper : r->lower;
  return std::max(0.0, (peakFraction - line.offset) / line.slope);
}

double CrossingHz(const std::vector<double>& x, double sampleRate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0 && x[i] >= 0.0) {
      double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

double BaseLevelDacCode(int port, double mhz) {
  (void)port;
  return kLevelDacReference * std::pow(10.0, -kLevelTiltDbPerGHz * mhz / 1000.0 / 20.0);
}

}  // namespace bench_model

bool SeedGeneratorCalibration() {
  // Database tables 1 (ANT, port 1), 2 (VSWR, port 2) and 3 (T/R, port 0).
  struct Table {
    const char* folder;
    int port;
  } tables[] = {{"rfgen_ant_data", 1}, {"rfgen_vswr_data", 2}, {"rfgen_tr_data", 0}};
  bool ok = true;
  for (const Table& t : tables) {
    std::string dir = RootPath(std::string("/opt/kova/database/") + t.folder);
    std::vector<double> points{kSeedFirstMHz};
    for (double f = kSeedStepMHz; f <= kSeedLastMHz + 1e-9; f += kSeedStepMHz) points.push_back(f);
    std::string text = std::to_string(points.size()) + "\n";
    for (double f : points) {
      long code = std::lround(bench_model::BaseLevelDacCode(t.port, f));
      char row[96];
      std::snprintf(row, sizeof row, "%f\t%ld\t%d\n", f, code,
                    bench_model::LevelDetectorCounts(t.port, static_cast<double>(code), f));
      text += row;
    }
    for (size_t i = 1; i <= dir.size(); ++i) {
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    }
    ok = ReplaceFileAtomically(dir + "/data.txt", text) == kReplaceDone && ok;
  }
  return ok;
}

namespace {

bool WriteDatabaseTable(const char* folder, const std::string& text) {
  std::string dir = RootPath(std::string("/opt/kova/database/") + folder);
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
  }
  return ReplaceFileAtomically(dir + "/data.txt", text) == kReplaceDone;
}

std::string LinearityTable(const RfPowerPathLaw& law, const double span[2]) {
  constexpr int kPoints = 11;
  std::string text = std::to_string(kPoints) + "\n";
  for (int i = 0; i < kPoints; ++i) {
    double p = span[0] + (span[1] - span[0]) * i / (kPoints - 1);
    char row[64];
    std::snprintf(row, sizeof row, "%f\t%d\n", p, bench_model::RfPowerCounts(law, p));
    text += row;
  }
  return text;
}

}  // namespace

bool SeedRfPowerCalibration(bool withResponse) {
  bool ok = WriteDatabaseTable("pt_range_low", LinearityTable(kRfPowerLowPath, kRfPowerLowSeed));
  ok = WriteDatabaseTable("pt_range_high", LinearityTable(kRfPowerHighPath, kRfPowerHighSeed)) && ok;
  if (withResponse) {
    std::string text = std::to_string(std::size(kRfPowerResponseMHz)) + "\n";
    for (double f : kRfPowerResponseMHz) {
      char row[64];
      std::snprintf(row, sizeof row, "%f\t%f\n", f, kRfPowerCouplingDb);
      text += row;
    }
    ok = WriteDatabaseTable("pt_response", text) && ok;
  }
  return ok;
}

uint16_t bench_model::RfPowerCounts(const RfPowerPathLaw& law, double dbm) {
  if (dbm < law.startDbm) return 0;
  double d = dbm - law.startDbm;
  double counts = law.base + law.slope * d + law.bow * d * d;
  return static_cast<uint16_t>(std::clamp(std::lround(counts), 0l, static_cast<long>(kAdcMax)));
}

// --- extension registries ----------------------------------------------------------

namespace {

std::mutex g_kindMutex;
std::map<std::string, SimSourceKind>& SourceKinds() {
  static std::map<std::string, SimSourceKind> kinds;
  return kinds;
}
std::vector<SimDdcKind>& DdcKinds() {
  static std::vector<SimDdcKind> kinds;
  return kinds;
}
std::vector<SimFifoSource>& FifoSources() {
  static std::vector<SimFifoSource> sources;
  return sources;
}

// Instructions of a channel that are in use: neither the empty instruction
// (written as 0x80, 0, 0, 0) nor never written.
int UsedInstructions(const SimDdcChannelState& c) {
  int used = 0;
  for (int i = 0; i < sim_block::kDdcInstructionWords; i += 4) {
    const uint32_t* w = &c.instructions[i];
    bool empty = w[1] == 0 && w[2] == 0 && w[3] == 0 && (w[0] == 0x80u || w[0] == 0);
    if (!empty) ++used;
  }
  return used;
}

// The built-in kind: tells the types apart by the shape of the loaded program
// (instructions in use on channels 0 and 1, the global image). Types that share
// a shape read as the first type of that shape; a later model registers a
// finer recogniser.
int RecogniseByShape(const SimFpgaBlockState& s) {
  int c0 = UsedInstructions(s.ddc[0]);
  int c1 = UsedInstructions(s.ddc[1]);
  if (s.ddcGlobal.registers[2] == 0xFF7F7F7Fu && c0 == 3) return 20;
  if (c0 == 5 && c1 == 3) return 0;
  if (c0 == 5 && c1 == 4) return 8;
  if (c0 == 4 && c1 == 0) return 9;
  if (c0 == 4 && c1 == 5) return 16;
  if (c0 == 5 && c1 == 0) return 21;
  return -1;
}

double DemodulateBuiltIn(int type, double offsetHz, double amplitude, double levelDb) {
  if (type >= 0 && type <= 8) return offsetHz / kFmFullScaleHz[type];
  if (type >= 9 && type <= 17) return (amplitude - 1.0) * kAmFullScaleFraction;
  // Burst types: the envelope, in counts of 10^((level + offset) / 20).
  if (type >= 27 && type <= 30)
    return amplitude * std::pow(10.0, (levelDb + kBurstLevelOffsetDb[type - 27]) / 20.0) / kFullScale;
  return 0.0;
}

using Demodulator = std::function<double(int, double, double, double)>;

int Recognise(const SimFpgaBlockState& s, Demodulator* demod) {
  std::lock_guard<std::mutex> lock(g_kindMutex);
  auto& kinds = DdcKinds();
  for (auto it = kinds.rbegin(); it != kinds.rend(); ++it) {
    if (!it->recognise) continue;
    int t = it->recognise(s);
    if (t >= 0) {
      *demod = it->demodulate ? it->demodulate : DemodulateBuiltIn;
      return t;
    }
  }
  *demod = DemodulateBuiltIn;
  return RecogniseByShape(s);
}

double DbmToMw(double dbm) { return std::pow(10.0, dbm / 10.0); }
double MwToDbm(double mw) { return mw > 0 ? 10.0 * std::log10(mw) : -200.0; }

int32_t Saturate(double v) {
  if (v >= kSampleMax) return kSampleMax;
  if (v <= kSampleMin) return kSampleMin;
  return static_cast<int32_t>(std::lrint(v));
}

// Registers whose reads the bench computes. Called with the window's lock
// held, so it only uses its own state (atomics set by the bench). The
// input-level detector measures continuously: a read after the restart (a
// write of 0) is a fresh measurement with its own noise.
class BenchRegisters final : public SimFpgaBlock {
 public:
  bool Covers(uint32_t a) const override {
    if (a == kRfCounterRegister || a == kInputDetectorRegister || a == kAfCounterResult) return true;
    for (int c = 0; c < sim_block::kDdcChannels; ++c)
      if (a == sim_block::DdcChannel(c) + kDdcDetectorOffset) return true;
    return false;
  }
  uint32_t OnRead(uint32_t a, uint32_t stored) override {
    if (a == kRfCounterRegister) return rfCount.load();
    if (a == kAfCounterResult) return afResult.load();
    if (a == kInputDetectorRegister) {
      double r = detectorR.load();
      std::normal_distribution<double> noise(0.0, kDetectorNoiseCounts);
      double n;
      {
        std::lock_guard<std::mutex> hold(rngLock_);
        n = noise(rng_);
      }
      int32_t l = bench_model::DetectorCounts(r);
      l = std::clamp(static_cast<int32_t>(std::lround(l + n)), 0, kDetectorMax);
      return static_cast<uint32_t>(l);
    }
    for (int c = 0; c < sim_block::kDdcChannels; ++c)
      if (a == sim_block::DdcChannel(c) + kDdcDetectorOffset) return (stored & 0xFFFF0000u) | gainWord[c].load();
    return stored;
  }
  // A new scene reseeds from the pacing thread while readers draw noise.
  void Seed(uint64_t seed) {
    std::lock_guard<std::mutex> hold(rngLock_);
    rng_.seed(seed ^ 0x5DEECE66Dull);
  }

  std::atomic<uint32_t> rfCount{0};
  std::atomic<uint32_t> afResult{0};
  std::atomic<double> detectorR{-200.0};
  std::atomic<uint32_t> gainWord[sim_block::kDdcChannels] = {};

 private:
  std::mutex rngLock_;
  std::mt19937_64 rng_{1};
};

struct Biquad {
  double c[sim_block::kFilterCoefficients] = {};
  double s[kFilterSections][4] = {};  // x1, x2, y1, y2
};

}  // namespace

void RegisterSimSourceKind(const std::string& name, SimSourceKind kind) {
  std::lock_guard<std::mutex> lock(g_kindMutex);
  SourceKinds()[name] = std::move(kind);
}

void RegisterSimDdcKind(SimDdcKind kind) {
  std::lock_guard<std::mutex> lock(g_kindMutex);
  DdcKinds().push_back(std::move(kind));
}

void RegisterSimFifoSource(SimFifoSource source) {
  std::lock_guard<std::mutex> lock(g_kindMutex);
  FifoSources().push_back(std::move(source));
}

// --- the model -------------------------------------------------------------------------

struct VirtualBench::Impl {
  Impl(SimFpga& f, std::shared_ptr<SimSpi> s) : fpga(f), spi(std::move(s)) {
    auto block = std::make_unique<BenchRegisters>();
    regs = block.get();
    fpga.AddBlock(std::move(block));
    observer = fpga.AddWriteObserver([this](uint32_t address, uint32_t value) {
      dirty.store(true);
      if (address == sim_block::kAfCounterControl && (value & kAfCounterCountingBit) == 0) afStopped.store(true);
    });
    analyzer = std::make_unique<SimAnalyzerModel>(fpga);
    ApplyScene(SimScene{});
    // A retune or gain change shows in the detector at once, as on the
    // hardware, not at the next step (a detector scan steps every few
    // hundred microseconds).
    spi->SetTuneObserver([this] {
      std::lock_guard<std::mutex> lock(mutex);
      Refresh();
    });
  }
  ~Impl() {
    spi->SetTuneObserver(nullptr);
    StopPacing();
    ApplyVswrBridge(SimScene{}, fpga, spi);
    analyzer.reset();
    fpga.RemoveWriteObserver(observer);
    fpga.RemoveBlock(regs);
  }

  SimFpga& fpga;
  std::shared_ptr<SimSpi> spi;
  BenchRegisters* regs;
  int observer;
  std::unique_ptr<SimAnalyzerModel> analyzer;
  std::atomic<bool> dirty{true};

  std::mutex mutex;  // the model's state below
  SimScene scene;
  std::vector<SimRfSignal> sceneSignals;  // transmitters and registered kinds
  std::mt19937_64 rng{1};
  int64_t simNs = 0;
  int64_t samplesDone = 0;

  // Scene file.
  std::string scenePath;
  std::string sceneText;
  struct timespec sceneMtime {};
  off_t sceneSize = -1;
  std::string sceneFileProblem;  // why it could not be read last time, "" when it could
  std::string stateFile;
  int64_t lastDumpNs = -1;

  // Decoded registers.
  SimFpgaBlockState blocks{};
  std::array<Biquad, sim_block::kFilters> filters{};
  uint32_t fgenPhase[sim_block::kFgens] = {};
  int ddcType = -1;
  Demodulator demodulate = DemodulateBuiltIn;
  SimBenchState decoded;

  // Slots of one step.
  std::vector<double> slot[kSlots];
  int slotMark[kSlots] = {};
  int stepMark = 0;
  // Words the read FIFOs had no room for since the window opened: samples a
  // reader that fell behind never gets (the overflow bit marks only the first).
  uint64_t fifoWordsDropped[sim_fifo::kFifos] = {};
  // Times the pacing thread found sim time kPaceStallNs or more behind real
  // time: a host that held the bench back, whose FIFOs then filled late (a
  // reader waiting that long for data takes its FIFO for stopped). The bench
  // then catches up at once, filling the FIFOs with all the samples it owes
  // in one go; the words they had no room for while it did are counted apart
  // (fifoWordsDroppedBehind, also in fifoWordsDropped): those the bench's
  // stall lost, not a reader. stallTimesNs: the sim times at which the last
  // kStallTimesKept stalls were found, oldest first.
  static constexpr size_t kStallTimesKept = 16;
  uint64_t paceStalls = 0;
  std::vector<int64_t> stallTimesNs;
  bool catchingUp = false;
  uint64_t fifoWordsDroppedBehind[sim_fifo::kFifos] = {};
  // The DAC outputs are measured over their most recent samples, whatever the
  // size of the step that produced them: a pacing step often ends in a piece
  // of a few samples, too short for a level or a frequency.
  static constexpr size_t kDacWindow = kSampleRate / 50;  // 20 ms
  std::vector<double> dacHistory[2];
  uint32_t dacHistorySlot[2] = {~0u, ~0u};

  // AF counter.
  double afLast = 0.0;
  bool afArmed = false;       // below the hysteresis since the last rising crossing
  bool afHaveStart = false;
  double afStart = 0.0;       // sample time of the first crossing
  double afLastCrossing = 0.0;
  int afPeriods = 0;
  int afTarget = 0;
  int afRange = 0;
  int afRes = -1;             // resolution of the measurement in progress
  // A write that stopped the counter since the last step: it forgets the
  // measurement in progress even when it counts again by the step.
  std::atomic<bool> afStopped{false};

  // RF counter: a new gate length starts a new gate.
  int64_t nextGateNs = -1;
  uint32_t gateWord = 0;
  uint32_t runningGateWord = 0;

  // Pacing.
  std::thread pacer;
  std::mutex paceMutex;
  std::condition_variable paceCv;
  bool pacing = false;

  void ApplyScene(const SimScene& s) {
    scene = s;
    rng.seed(s.seed);
    regs->Seed(s.seed);
    ShowMfioRevision();
    sceneSignals.clear();
    for (const SimTransmitter& t : s.transmitters) sceneSignals.push_back(TransmitterSignal(t));
    for (const SimExtraSource& e : s.extras) {
      SimSourceKind kind;
      {
        std::lock_guard<std::mutex> lock(g_kindMutex);
        auto it = SourceKinds().find(e.kind);
        if (it != SourceKinds().end()) kind = it->second;
      }
      std::string error;
      if (!kind) {
        std::fprintf(stderr, "sim scene: unknown source kind %s\n", e.kind.c_str());
      } else if (!kind(e.args, &sceneSignals, &error)) {
        std::fprintf(stderr, "sim scene: kind %s: %s\n", e.kind.c_str(), error.c_str());
      }
    }
    spi->SetRfStatus(s.rfStatus);
    UpdateAdc();
    ApplyVswrBridge(s, fpga, spi);
    ApplySelfTestFaults(s, fpga, spi);
    lastDumpNs = -1;
  }

  static SimRfSignal TransmitterSignal(const SimTransmitter& t) {
    SimRfSignal sig;
    sig.port = t.port;
    sig.mhz = t.mhz;
    sig.dbm = t.dbm;
    if (!t.fm.empty() || !t.am.empty() || t.burstOnMs > 0) {
      sig.modulation = [t](double time, double* offset, double* amplitude) {
        double f = 0.0, a = 1.0;
        for (const SimTone& tone : t.fm) f += tone.amount * std::sin(2 * M_PI * tone.hz * time);
        for (const SimTone& tone : t.am) a += tone.amount / 100.0 * std::sin(2 * M_PI * tone.hz * time);
        if (t.burstOnMs > 0 && std::fmod(time * 1000.0, t.burstPeriodMs) >= t.burstOnMs) a = 0.0;
        *offset = f;
        *amplitude = a;
      };
    }
    return sig;
  }

  // --- scene file ---------------------------------------------------------------
  // Why the scene file cannot be read, "" when it can.
  std::string SceneFileProblem(struct stat* st, std::string* text) {
    if (stat(scenePath.c_str(), st) != 0) return std::strerror(errno);
    if (!S_ISREG(st->st_mode)) return "not a regular file";
    if (text == nullptr) return "";
    switch (ReadRegularFile(scenePath, text, kSceneFileLimit)) {
      case kReadDone: return "";
      case kReadMissing: return std::strerror(ENOENT);
      case kReadNotRegular: return "not a regular file";
      case kReadTooLong: return "longer than " + std::to_string(kSceneFileLimit) + " bytes";
      default: return "it cannot be opened or read";
    }
  }

  // Reads the scene file when it changed (`force`: now). A file that cannot
  // be read (gone, a folder, a FIFO, a device, a symbolic link loop, too long)
  // leaves the scene running; each such spell is reported once.
  std::vector<std::string> LoadSceneFile(bool force) {
    std::vector<std::string> problems;
    struct stat st {};
    std::string text;
    std::string why = SceneFileProblem(&st, nullptr);
    const bool unchanged = why.empty() && st.st_size == sceneSize && st.st_mtim.tv_sec == sceneMtime.tv_sec &&
                           st.st_mtim.tv_nsec == sceneMtime.tv_nsec;
    if (!force && unchanged) return problems;
    if (why.empty()) {
      why = SceneFileProblem(&st, &text);
      // A file that reads or not is read again once it changes.
      sceneMtime = st.st_mtim;
      sceneSize = st.st_size;
    } else {
      sceneSize = -1;  // read once it is a file again, whatever its size and time
    }
    if (!why.empty()) {
      if (force || why != sceneFileProblem) {
        problems.push_back("cannot read " + scenePath + ": " + why);
        std::fprintf(stderr, "sim scene: %s%s\n", problems.back().c_str(),
                     force ? "" : "; the previous scene stays");
      }
      sceneFileProblem = why;
      return problems;
    }
    sceneFileProblem.clear();
    if (!force && text == sceneText) return problems;
    bool refused = false;
    SimScene s = ParseSimScene(text, &problems, &refused);
    // A scene beyond the source limit is refused whole: the scene running
    // stays (and so does its text, which the state file's hash reports).
    const std::string over = SimSceneOverLimit(s);
    if (!over.empty()) problems.push_back(" " + over + ": scene refused, the previous scene stays");
    for (const std::string& p : problems) std::fprintf(stderr, "sim scene %s:%s\n", scenePath.c_str(), p.c_str());
    if (refused || !over.empty()) return problems;
    sceneText = text;
    ApplyScene(s);
    return problems;
  }

  // --- decoding ---------------------------------------------------------------------
  // The status word read at the control register carries the scene's MF I/O revision.
  void ShowMfioRevision() {
    if (scene.mfioRevision < 0) return;
    const uint32_t status = fpga.Read(kFpgaControlRegister);
    const uint32_t shown = (status & 0x0FFFFFFFu) | (static_cast<uint32_t>(scene.mfioRevision) << 28);
    if (shown != status) fpga.Preset(kFpgaControlRegister, shown);
  }

  void Refresh() {
    if (dirty.exchange(false)) {
      blocks = QuerySimFpgaBlockState(fpga);
      for (int n = 0; n < sim_block::kFilters; ++n)
        for (int i = 0; i < sim_block::kFilterCoefficients; ++i)
          filters[n].c[i] = blocks.filter[n].coefficients[i] / kFilterUnity;
      ddcType = Recognise(blocks, &demodulate);
      gateWord = fpga.LastWritten(kRfGateRegister);
    }
    DecodeRf();
    UpdateAdc();
    analyzer->Publish(AnalyzerView());
  }

  // What the receiver passes to the spectrum analyzer block.
  SimAnalyzerView AnalyzerView() {
    SimAnalyzerView v;
    v.seconds = simNs / 1e9;
    const double scaleDbm = decoded.topOfScaleDbm;
    for (const SimRfSignal& s : SignalsAtReceiver(v.seconds, false))
      v.signals.push_back({IfOf(s.mhz), s.dbm - scaleDbm, s.modulation});
    v.ifCentreMHz = kRxIfMHz;
    v.ifHalfMHz = (spi->RfControl() & kRfRecIfWide) ? kWideIfPassbandHalfMHz : kIfPassbandHalfMHz;
    // The scene's noise floor is the power in the narrow filter.
    v.noiseDbPerHz = scene.noiseFloorDbm - 10.0 * std::log10(2e6 * kIfPassbandHalfMHz) - scaleDbm;
    v.seed = scene.seed;
    return v;
  }

  // The signals at the receiver's port, with their levels there; with
  // `keyedOnly` only those keyed on at time t.
  std::vector<SimRfSignal> SignalsAtReceiver(double t, bool keyedOnly = true) {
    std::vector<SimRfSignal> out;
    SimPort rxPort = decoded.receiverPort ? SimPort::Ant : SimPort::Tr;
    for (const SimRfSignal& s : sceneSignals) {
      if (s.port != rxPort) continue;
      SimRfSignal copy = s;
      if (s.modulation && keyedOnly) {
        double off = 0, a = 1;
        s.modulation(t, &off, &a);
        if (a <= 0) continue;  // keyed off
      }
      out.push_back(copy);
    }
    if (scene.generatorLoop && decoded.generatorOn) {
      SimRfSignal g;
      g.port = rxPort;
      g.mhz = decoded.generatorMHz;
      g.dbm = decoded.generatorDbm - scene.LoopLossDb(decoded.generatorMHz);
      // Its modulation is the up-converter's input of this step (see Demodulated).
      if (!generatorInput.empty()) {
        g.modulation = [this](double time, double* offset, double* amplitude) {
          int64_t i = std::llround(time * kSampleRate) - samplesDone;
          double x = (i >= 0 && i < static_cast<int64_t>(generatorInput.size())) ? generatorInput[i] / kFullScale : 0.0;
          const SimDucState& duc = blocks.duc;
          if (duc.modType == 1 || duc.modType == 3) {
            *offset = x * kFmHzPerFullScale * duc.fmScaling / kFmScalingDefault;
            *amplitude = 1.0;
          } else {
            *offset = 0.0;
            *amplitude = 1.0 + x * kAmPercentPerFullScale / 100.0 * duc.amScaling / kAmScalingDefault;
          }
        };
      }
      // The symbol FIFO: 4FSK in type 3; while it runs in type 0, PTC's DQPSK.
      if (auto fifo = SimDucFifoOf(fpga); fifo && (blocks.duc.modType == 3 || (blocks.duc.modType == 0 && fifo->Running())))
        g.modulation = SimDucFifoModulation(fifo, std::move(g.modulation));
      out.push_back(g);
    }
    return out;
  }

  double IfOf(double mhz) const { return kRxIfMHz - (mhz - decoded.receiverLoMHz); }

  void DecodeRf() {
    SimBenchState& d = decoded;
    d.simSeconds = simNs / 1e9;
    d.boardVersion = scene.BoardVersion();
    d.temperatureC = scene.temperatureC;
    uint32_t rf = spi->RfControl();
    // Generator.
    uint32_t gn = spi->SynthLatch(3, 0);
    int gInt = (gn >> 14) & 0x1FF, gFrac = (gn >> 2) & 0xFFF;
    d.generatorLoMHz = bench_model::SynthMHz(gInt, gFrac) -
                       (d.boardVersion == 0 ? kGenLoOffsetVersion0MHz : kGenLoOffsetMHz);
    d.generatorMHz = bench_model::GeneratorMHz(gInt, gFrac, blocks.duc.carrierHz / 1e6, d.boardVersion);
    d.generatorOn = (rf & kRfGenDcPower) && blocks.duc.carrierOn && gn != 0;
    uint32_t a = (rf >> kRfGenSwitchAShift) & 3u, b = (rf >> kRfGenSwitchBShift) & 3u;
    d.generatorPort = (a == 1 && b == 1) ? 0 : (a == 2 && b == 1) ? 1 : 2;
    uint32_t code = (rf >> kRfGenAttenShift) & 0x3Fu;
    double atten = code <= 30 ? code : code - 1.0;
    double dac = spi->DacB();
    double ahead = bench_model::LevelAheadDbm(d.generatorPort, dac, d.generatorMHz);
    double ducDb = blocks.duc.outputLevelDb;
    if (blocks.duc.modType == 1 || blocks.duc.modType == 3) ducDb += kDucFmPathGainDb;
    double ducChange = std::isfinite(ducDb) ? ducDb - kBaseLevelDucDb : -200.0;
    d.generatorDbm = d.generatorOn ? ahead - atten + ducChange : -200.0;
    levelDetector = bench_model::LevelDetectorCounts(d.generatorPort, dac, d.generatorMHz);
    // Receiver.
    uint32_t rn = spi->SynthLatch(1, 0);
    d.receiverLoMHz = bench_model::SynthMHz((rn >> 14) & 0x1FF, (rn >> 2) & 0xFFF) - kRxLoOffsetMHz;
    d.receiverPort = (rf & kRfRecPortAnt) ? 1 : 0;
    d.receiverAttenuationDb = 10.0 * ((rf >> kRfRecAttenShift) & 3u);
    uint32_t ifCode = (rf >> kRfRecIfAmpShift) & 0xFu;
    d.receiverIfGainDb = (ifCode & kIfStage10 ? 10 : 0) + (ifCode & kIfStage20a ? 20 : 0) + (ifCode & kIfStage20b ? 20 : 0);
    d.receiverPreamp = (rf & kRfRecPreamp) != 0;
    double loss = d.receiverPort ? kRxLossAntDb : kRxLossTrDb;
    // The pre-amplifier's gain lowers the level that drives the chain to full scale.
    const double preamp = d.receiverPreamp ? bench_model::PreampGainDb(scene, d.receiverLoMHz) : 0.0;
    d.topOfScaleDbm = d.receiverAttenuationDb - loss - d.receiverIfGainDb - preamp;
    // What lies in the IF passband.
    double t = simNs / 1e9;
    double total = DbmToMw(scene.noiseFloorDbm);
    double strongest = -400.0;
    d.strongestIfMHz = 0.0;
    double ncoIfMHz = -blocks.ddc[0].ncoHz / 1e6;
    double channelMw = DbmToMw(scene.noiseFloorDbm);
    for (const SimRfSignal& s : SignalsAtReceiver(t)) {
      double ifMHz = IfOf(s.mhz);
      if (std::fabs(ifMHz - kRxIfMHz) > kIfPassbandHalfMHz) continue;
      total += DbmToMw(s.dbm);
      if (s.dbm > strongest) {
        strongest = s.dbm;
        d.strongestIfMHz = ifMHz;
      }
      if (std::fabs(ifMHz - ncoIfMHz) * 1e6 <= kDdcBandwidthHz / 2) channelMw += DbmToMw(s.dbm);
    }
    d.inputDbm = MwToDbm(total);
    d.ddcType = ddcType;
    // The receiver's A/D converter overflows while the passband's level exceeds its top of scale.
    const uint32_t control = fpga.Read(kFpgaControlRegister);
    const uint32_t flagged = d.inputDbm > d.topOfScaleDbm ? (control | kAdcOverflowBit) : (control & ~kAdcOverflowBit);
    if (flagged != control) fpga.Preset(kFpgaControlRegister, flagged);
    regs->detectorR.store(d.inputDbm - d.topOfScaleDbm);
    double offset = (ddcType >= 0 && ddcType < 35) ? kRssiOffsetDb[ddcType] : 0.0;
    double g = d.topOfScaleDbm + offset - MwToDbm(channelMw);
    regs->gainWord[0].store(bench_model::GainWord(g));
  }
  uint16_t levelDetector = 0;
  std::vector<double> generatorInput;  // the up-converter's input samples of this step

  void UpdateAdc() {
    double v = (scene.temperatureC + kTempOffsetDegrees) * kTempCountsPerDegree;
    spi->SetAdcChannel(kAdcTemperature, static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 4095l)));
    // RF power into the T/R port: external transmitters there (and the generator looped to it).
    double mw = 0.0;
    double t = simNs / 1e9;
    for (const SimRfSignal& s : sceneSignals) {
      if (s.port != SimPort::Tr) continue;
      double off = 0, amp = 1;
      if (s.modulation) s.modulation(t, &off, &amp);
      mw += DbmToMw(s.dbm) * amp * amp;
    }
    double p = MwToDbm(mw) - kRfPowerCouplingDb;
    spi->SetAdcChannel(kAdcRfPowerA, mw > 0 ? bench_model::RfPowerCounts(kRfPowerLowPath, p) : 0);
    spi->SetAdcChannel(kAdcRfPowerB, mw > 0 ? bench_model::RfPowerCounts(kRfPowerHighPath, p) : 0);
    // Generator level detector: the level ahead of the attenuator.
    spi->SetAdcChannel(kAdcGenLevel3, levelDetector);
    spi->SetAdcChannel(kAdcGenLevel4, levelDetector);
  }

  // --- the audio graph ----------------------------------------------------------------
  const std::vector<double>& Slot(int s, size_t n) {
    static const std::vector<double> kSilent;
    if (s < 0 || s >= kSlots) return kSilent;
    if (slotMark[s] == stepMark) return slot[s];
    slotMark[s] = stepMark;  // also breaks loops: a slot being computed reads as it is
    std::vector<double>& out = slot[s];
    out.assign(n, 0.0);
    Produce(s, n, out);
    for (double& v : out) v = std::clamp(v, static_cast<double>(kSampleMin), static_cast<double>(kSampleMax));
    return out;
  }

  void Produce(int s, size_t n, std::vector<double>& out) {
    const double dt = 1.0 / kSampleRate;
    if (s >= kFgenSlot0 && s < kFgenSlot0 + sim_block::kFgens) {
      int k = s - kFgenSlot0;
      SimToneSequencer* sequencer = SimToneSequencerOf(fpga);
      const SimToneSchedule keying = sequencer != nullptr ? sequencer->Schedule() : SimToneSchedule{};
      const uint32_t mask = (1u << kFgenPhaseBits) - 1;
      for (size_t i = 0; i < n; ++i) {
        SimFgenState g = blocks.fgen[k];
        keying.Key(k, (samplesDone + static_cast<int64_t>(i)) * (1000000000 / kSampleRate), &g);
        if (g.gainWord == 0) continue;
        // The accumulator runs at 100 kHz: two increments per 50 kHz sample.
        uint32_t inc = 2u * g.freqWord;
        double amp = g.gain * kFullScale;
        out[i] = amp * std::sin(2 * M_PI * fgenPhase[k] / static_cast<double>(1u << kFgenPhaseBits));
        fgenPhase[k] = (fgenPhase[k] + inc) & mask;
      }
      return;
    }
    if (s == kExtAudioSlot) {
      uint32_t rev = fpga.Read(kFpgaControlRegister) >> 28;
      double perVolt = rev >= kExtAudioNewScaleRevision ? kExtAudioCountsPerVoltRev2 : kExtAudioCountsPerVoltOld;
      double gain = blocks.adc.extGainWord / kGainUnity;
      std::normal_distribution<double> noise(0.0, scene.audioNoiseVrms);
      const std::vector<double> looped = LoopedAudioOutVolts(n, rev);
      const double reference = bench_model::AudioReferenceVrms(scene, blocks.adc.loadCode);
      const double divider = bench_model::ExtAudioInputDivider(blocks.adc.loadCode);
      for (size_t i = 0; i < n; ++i) {
        double t = (samplesDone + static_cast<int64_t>(i)) * dt;
        double v = scene.audioDcV + looped[i];
        for (const SimTone& tone : scene.audioTones) v += tone.amount * M_SQRT2 * std::sin(2 * M_PI * tone.hz * t);
        v += reference * M_SQRT2 * std::sin(2 * M_PI * scene.audioReferenceHz * t);
        if (scene.audioNoiseVrms > 0) v += noise(rng);
        out[i] = v / divider * perVolt * gain;
      }
      return;
    }
    if (s == kDcsSlot) {
      bench_model::DcsSamples(blocks.dcs, samplesDone, n, out);
      return;
    }
    if (s == kDvmSlot) {
      if (!blocks.dvm.adcOn) return;
      const bool grounded = blocks.dvm.inputSelect == kDvmGroundedInput;
      const double divider = DvmDivider();
      for (size_t i = 0; i < n; ++i) {
        double in = 0.0;
        if (!grounded) {
          double t = (samplesDone + static_cast<int64_t>(i)) * dt;
          in = scene.dvmVolts;
          for (const SimTone& tone : scene.dvmTones) in += tone.amount * M_SQRT2 * std::sin(2 * M_PI * tone.hz * t);
        }
        out[i] = (in / divider + kDvmFrontEndOffsetVolts) * kDvmCountsPerVolt;
      }
      return;
    }
    if (s >= kFilterSlot0 && s < kFilterSlot0 + sim_block::kFilters) {
      int k = s - kFilterSlot0;
      const SimFilterState& f = blocks.filter[k];
      if (!f.Connected()) return;
      const std::vector<double>& in = Slot(static_cast<int>(f.sourceSlot), n);
      if (in.size() != n) return;
      Biquad& q = filters[k];
      for (size_t i = 0; i < n; ++i) {
        double x = in[i];
        for (int sec = 0; sec < kFilterSections; ++sec) {
          const double* c = &q.c[5 * sec];
          double* st = q.s[sec];
          double y = c[2] * x + c[1] * st[0] + c[0] * st[1] + c[4] * st[2] + c[3] * st[3];
          st[1] = st[0];
          st[0] = x;
          st[3] = st[2];
          st[2] = y;
          x = y;
        }
        out[i] = x;
      }
      return;
    }
    if (s >= kSummerSlot0 && s < kSummerSlot0 + sim_block::kSummers) {
      const SimSummerState& sum = blocks.summer[s - kSummerSlot0];
      double scale = 1.0 / static_cast<double>(1u << sum.scale);
      for (int in = 0; in < kSlots; ++in) {
        if (!(sum.slotMask >> in & 1u)) continue;
        const std::vector<double>& x = Slot(in, n);
        if (x.size() != n) continue;
        for (size_t i = 0; i < n; ++i) out[i] += x[i] * scale;
      }
      return;
    }
    if (s == kDdcChannel1Slot) {
      Demodulated(n, out);
      return;
    }
  }

  // The external audio output, in volts, when the scene loops it back into the input.
  std::vector<double> LoopedAudioOutVolts(size_t n, uint32_t revision) {
    const uint32_t s = blocks.dac.extAudioOutSlot;
    if (!scene.audioLoop || s > 38) return std::vector<double>(n, 0.0);
    return bench_model::AudioOutSampleVolts(Slot(static_cast<int>(s), n), n, revision, scene.audioOutLoadOhms);
  }

  // Channel 1 demodulates what channel 0 mixed down: the strongest signal in
  // channel 0's band, as the recognised type's demodulator gives it.
  void Demodulated(size_t n, std::vector<double>& out) {
    if (ddcType < 0) return;
    const SimDucState& duc = blocks.duc;
    generatorInput.clear();
    if (scene.generatorLoop && duc.inputSlot <= 38 && !duc.modInhibit) {
      const std::vector<double>& x = Slot(static_cast<int>(duc.inputSlot), n);
      generatorInput.assign(x.begin(), x.end());
    }
    double ncoIfMHz = -blocks.ddc[0].ncoHz / 1e6;
    const double dt = 1.0 / kSampleRate;
    double t0 = samplesDone * dt;
    const SimRfSignal* best = nullptr;
    std::vector<SimRfSignal> sigs = SignalsAtReceiver(t0, false);
    for (const SimRfSignal& s : sigs) {
      double ifMHz = IfOf(s.mhz);
      if (std::fabs(ifMHz - ncoIfMHz) * 1e6 > kDdcBandwidthHz / 2) continue;
      if (!best || s.dbm > best->dbm) best = &s;
    }
    if (!best) {
      generatorInput.clear();
      return;
    }
    // A signal above the carrier's frequency lies below it in the IF.
    double offsetHz = (ncoIfMHz - IfOf(best->mhz)) * 1e6;
    double levelDb = best->dbm - decoded.topOfScaleDbm;
    for (size_t i = 0; i < n; ++i) {
      double off = 0, a = 1;
      if (best->modulation) best->modulation(t0 + i * dt, &off, &a);
      out[i] = demodulate(ddcType, offsetHz + off, a, levelDb) * kFullScale;
    }
    generatorInput.clear();
  }

  // --- meters ------------------------------------------------------------------------------
  void AfCounter(size_t n) {
    const SimAfCounterState& af = blocks.afCounter;
    if (afStopped.exchange(false)) {
      afHaveStart = false;
      afTarget = 0;
    }
    if (!af.counting || af.inputSlot > 38) {
      afHaveStart = false;
      afTarget = 0;
      return;
    }
    const std::vector<double>& x = Slot(static_cast<int>(af.inputSlot), n);
    if (x.size() != n) return;
    int res = static_cast<int>(af.resolutionCode);
    if (res != afRes) {  // a new resolution starts a new measurement
      afRes = res;
      afHaveStart = false;
    }
    const double hysteresis = 1e-4 * kFullScale;
    for (size_t i = 0; i < n; ++i) {
      double cur = x[i];
      double when = static_cast<double>(samplesDone + static_cast<int64_t>(i));
      if (cur < -hysteresis) afArmed = true;
      if (afArmed && afLast < 0 && cur >= 0) {
        afArmed = false;
        double crossing = when - 1 + (-afLast) / (cur - afLast);
        RisingCrossing(crossing, res);
      }
      afLast = cur;
    }
    // No signal: the measurement in progress is abandoned.
    if (afHaveStart && (samplesDone + static_cast<double>(n) - afLastCrossing) > kAfCounterTimeoutS * kSampleRate) {
      afHaveStart = false;
      afTarget = 0;
    }
  }

  void RisingCrossing(double t, int res) {
    afLastCrossing = t;
    if (!afHaveStart) {
      afHaveStart = true;
      afStart = t;
      afPeriods = 0;
      afTarget = 0;
      return;
    }
    // The 20-bit clock count runs over before the periods are done (the
    // frequency fell during the measurement): the counter starts again here.
    if ((t - afStart) / kSampleRate * kAfCounterClockHz > kAfCounterMaxCount) {
      afStart = t;
      afPeriods = 0;
      afTarget = 0;
      return;
    }
    ++afPeriods;
    if (afTarget == 0 && afPeriods >= 2) {
      if (res > 1) {  // codes 2 and 3 measure nothing
        afHaveStart = false;
        return;
      }
      double estimate = afPeriods * kSampleRate / (t - afStart);
      afRange = bench_model::AfCounterRange(estimate, res);
      if (afRange < 0) {
        afHaveStart = false;
        return;
      }
      afTarget = kAfCounterPeriods[res][afRange];
    }
    if (afTarget > 0 && afPeriods >= afTarget) {
      double count = std::round((t - afStart) / kSampleRate * kAfCounterClockHz);
      uint32_t ctres = static_cast<uint32_t>(std::min<double>(count, kAfCounterMaxCount));
      regs->afResult.store(kAfCounterValid | (static_cast<uint32_t>(res) << 24) |
                           (static_cast<uint32_t>(afRange) << 20) | ctres);
      spi->RaiseOnce(XSPI_BLOCK_FOR_AFCTR);
      afStart = t;
      afPeriods = 0;
      afTarget = 0;
    }
  }

  // The DVM front end's divider: switched by the block's bit on revision 2 or
  // more, always in on older boards.
  double DvmDivider() {
    const uint32_t rev = fpga.Read(kFpgaControlRegister) >> 28;
    if (rev < kDvmSwitchedDividerRevision) return kDvmDivider;
    return blocks.dvm.divideBy20 ? kDvmDivider : 1.0;
  }

  bool dvmOverloaded = false;
  void Dvm() {
    if (!blocks.dvm.adcOn) return;
    double limit = kDvmOverloadVolts * DvmDivider();
    // The block signals the start of an overload and its end, once each.
    double peak = std::fabs(scene.dvmVolts);
    for (const SimTone& tone : scene.dvmTones) peak += tone.amount * M_SQRT2;
    bool over = peak > limit;
    if (over != dvmOverloaded) {
      fpga.RaiseBits(sim_block::kDvmBase, over ? kDvmOverloadEventBit : kDvmOverloadRemovedBit);
      spi->RaiseOnce(XSPI_BLOCK_FOR_DVM);
      dvmOverloaded = over;
    }
  }

  void RfCounter(int64_t untilNs) {
    if (gateWord == 0 || gateWord != runningGateWord) {
      nextGateNs = -1;
      runningGateWord = gateWord;
      if (gateWord == 0) return;
    }
    int64_t gateNs = static_cast<int64_t>((static_cast<double>(gateWord) + 1.0) / kConverterClockHz * 1e9);
    gateNs = std::max<int64_t>(gateNs, 1000);
    if (nextGateNs < 0) nextGateNs = simNs + gateNs;
    while (nextGateNs <= untilNs) {
      double ifHz = decoded.strongestIfMHz * 1e6;
      double seconds = (static_cast<double>(gateWord) + 1.0) / kConverterClockHz;
      regs->rfCount.store(static_cast<uint32_t>(std::lround(seconds * ifHz)));
      spi->RaiseOnce(XSPI_BLOCK_FOR_RF_ERROR_A);
      nextGateNs += gateNs;
    }
  }

  // Samples of a registered FIFO source for FIFO k over the next n samples' time.
  bool FromFifoSource(int k, uint32_t input, size_t n, std::vector<int32_t>* samples) {
    std::vector<SimFifoSource> sources;
    {
      std::lock_guard<std::mutex> lock(g_kindMutex);
      sources = FifoSources();
    }
    if (sources.empty()) return false;
    SimFifoFeed feed{k, input, ddcType, samplesDone * (1000000000 / kSampleRate),
                     (samplesDone + static_cast<int64_t>(n)) * (1000000000 / kSampleRate), {}};
    const double ncoIfMHz = -blocks.ddc[0].ncoHz / 1e6;
    const double scaleDb = decoded.topOfScaleDbm;
    for (const SimRfSignal& s : SignalsAtReceiver(feed.fromNs / 1e9, false))
      if (std::fabs(IfOf(s.mhz) - ncoIfMHz) * 1e6 <= kDdcBandwidthHz / 2)
        feed.signals.push_back({(ncoIfMHz - IfOf(s.mhz)) * 1e6, s.dbm - scaleDb, s.modulation});
    std::stable_sort(feed.signals.begin(), feed.signals.end(),
                     [](const SimChannelSignal& a, const SimChannelSignal& b) { return a.levelDb > b.levelDb; });
    for (const SimFifoSource& source : sources)
      if (source(feed, samples)) return true;
    return false;
  }

  // The step's samples go into every connected FIFO in one fill: the
  // hardware's FIFOs take each sample on the same clock, so a reader never
  // finds one of them holding the step and another not yet. (Two streams
  // read as a pair, such as the digital receiver's frequency and envelope,
  // would otherwise lose different numbers of words to an overflow or a
  // drain, and stay that many samples apart.)
  void Feed(size_t n) {
    std::vector<SimFpga::FifoFill> fills;
    std::vector<int> fifoOf;
    for (int k = 0; k < sim_fifo::kFifos; ++k) {
      uint32_t s = blocks.fifo.slot[k];
      std::vector<int32_t> own;
      const bool sourced = s != sim_fifo::kSlotOff && FromFifoSource(k, s, n, &own);
      if (!sourced && s > 38) continue;
      if (!sourced) {
        const std::vector<double>& x = Slot(static_cast<int>(s), n);
        if (x.size() != n) continue;
        own.resize(n);
        for (size_t i = 0; i < n; ++i) own[i] = Saturate(x[i]);
      }
      SimFpga::FifoFill f;
      f.busAddress = sim_fifo::DataPort(k);
      f.words.resize(own.size());
      for (size_t i = 0; i < own.size(); ++i) f.words[i] = static_cast<uint32_t>(own[i]) << kFifoWordShift;
      // A full FIFO drops what comes (one word past its depth marks the overflow).
      f.capacity = sim_fifo::kDepthWords + 1;
      f.unit = sourced ? 2 : 1;  // a source's I/Q pairs stay whole
      fills.push_back(std::move(f));
      fifoOf.push_back(k);
    }
    if (fills.empty()) return;
    fpga.FillFifos(fills);
    for (size_t i = 0; i < fills.size(); ++i) {
      const uint64_t dropped = fills[i].words.size() - fills[i].taken;
      fifoWordsDropped[fifoOf[i]] += dropped;
      if (catchingUp) fifoWordsDroppedBehind[fifoOf[i]] += dropped;
    }
  }

  void DacOutputs(size_t n) {
    uint32_t slots[2] = {blocks.dac.extAudioOutSlot, blocks.dac.speakerSlot};
    const uint32_t revision = fpga.Read(kFpgaControlRegister) >> 28;
    for (int k = 0; k < 2; ++k) {
      // Bit 8 switches the internal speaker off; the external output stays.
      if ((k == 1 && blocks.dac.muted) || slots[k] > 38) {
        decoded.dacRms[k] = decoded.dacVolts[k] = decoded.dacHz[k] = 0.0;
        dacHistory[k].clear();
        continue;
      }
      std::vector<double>& x = dacHistory[k];
      if (dacHistorySlot[k] != slots[k]) x.clear();  // a new source starts a new measurement
      dacHistorySlot[k] = slots[k];
      const std::vector<double>& fresh = Slot(static_cast<int>(slots[k]), n);
      x.insert(x.end(), fresh.begin(), fresh.end());
      if (x.size() > kDacWindow) x.erase(x.begin(), x.end() - static_cast<std::ptrdiff_t>(kDacWindow));
      double sum = 0;
      for (double v : x) sum += v * v;
      decoded.dacRms[k] = x.empty() ? 0.0 : std::sqrt(sum / x.size()) / kFullScale;
      decoded.dacVolts[k] = bench_model::AudioOutVolts(decoded.dacRms[k] * M_SQRT2, revision, scene.audioOutLoadOhms);
      decoded.dacHz[k] = bench_model::CrossingHz(x, kSampleRate);
    }
  }

  void DecodeModulation(size_t n) {
    const SimDucState& duc = blocks.duc;
    decoded.generatorFmDeviationHz = 0;
    decoded.generatorAmDepth = 0;
    if (duc.inputSlot > 38 || duc.modInhibit) return;
    const std::vector<double>& x = Slot(static_cast<int>(duc.inputSlot), n);
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    peak /= kFullScale;
    if (duc.modType == 1 || duc.modType == 3)
      decoded.generatorFmDeviationHz = peak * kFmHzPerFullScale * duc.fmScaling / kFmScalingDefault;
    else
      decoded.generatorAmDepth = peak * kAmPercentPerFullScale * duc.amScaling / kAmScalingDefault;
  }

  // Advances sim time by `ns`, on the caller's thread, with the mutex held.
  void Advance(int64_t ns) {
    if (!scenePath.empty()) LoadSceneFile(false);
    int64_t target = simNs + ns;
    // Samples in one pass are bounded, so a long step runs in pieces.
    while (simNs < target) {
      int64_t stepNs = std::min<int64_t>(target - simNs, kPaceTickNs);
      Refresh();
      int64_t end = simNs + stepNs;
      // The up-converter's symbols of this step are known before its samples.
      if (auto fifo = SimDucFifoOf(fpga)) fifo->SetTimeNs(end);
      int64_t due = end / 1000 * kSampleRate / 1000000 - samplesDone;
      RfCounter(end);
      if (due > 0) {
        size_t n = static_cast<size_t>(due);
        ++stepMark;
        Feed(n);
        AfCounter(n);
        DacOutputs(n);
        DecodeModulation(n);
        samplesDone += due;
      }
      Dvm();
      simNs = end;
      if (SimToneSequencer* sequencer = SimToneSequencerOf(fpga)) sequencer->SetTimeNs(simNs);
    }
    decoded.simSeconds = simNs / 1e9;
    PublishGeneratorLevel(decoded.generatorDbm);
    if (scene.dumpState && !stateFile.empty() && (lastDumpNs < 0 || simNs - lastDumpNs >= 100'000'000)) {
      lastDumpNs = simNs;
      WriteState(stateFile);
    }
  }

  bool WriteState(const std::string& path) {
    const SimBenchState& d = decoded;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "sim_seconds = %.6f\nboard_version = %d\ntemperature = %.2f\n"
                 "generator_on = %d\ngenerator_lo_mhz = %.6f\ngenerator_mhz = %.6f\ngenerator_dbm = %.2f\n"
                 "generator_port = %d\ngenerator_fm_deviation_hz = %.1f\ngenerator_am_depth = %.2f\n"
                 "receiver_lo_mhz = %.6f\nreceiver_port = %d\nreceiver_attenuation_db = %.0f\n"
                 "receiver_if_gain_db = %.0f\nreceiver_preamp = %d\ntop_of_scale_dbm = %.1f\n"
                 "input_dbm = %.2f\nstrongest_if_mhz = %.6f\nddc_type = %d\n"
                 "ext_audio_out_rms = %.6f\nspeaker_rms = %.6f\n"
                 "ext_audio_out_volts = %.6f\next_audio_out_hz = %.3f\nspeaker_volts = %.6f\nspeaker_hz = %.3f\n",
                 d.simSeconds, d.boardVersion, d.temperatureC, d.generatorOn ? 1 : 0, d.generatorLoMHz,
                 d.generatorMHz, d.generatorDbm, d.generatorPort, d.generatorFmDeviationHz, d.generatorAmDepth,
                 d.receiverLoMHz, d.receiverPort, d.receiverAttenuationDb, d.receiverIfGainDb,
                 d.receiverPreamp ? 1 : 0, d.topOfScaleDbm, d.inputDbm, d.strongestIfMHz, d.ddcType, d.dacRms[0],
                 d.dacRms[1], d.dacVolts[0], d.dacHz[0], d.dacVolts[1], d.dacHz[1]);
    // Tells a test which text of the scene file the model runs (64-bit FNV-1a).
    uint64_t sceneHash = 14695981039346656037ull;
    for (unsigned char c : sceneText) sceneHash = (sceneHash ^ c) * 1099511628211ull;
    std::fprintf(f, "scene_hash = %016llx\n", static_cast<unsigned long long>(sceneHash));
    std::fprintf(f, "fifo_words_dropped =");
    for (uint64_t n : fifoWordsDropped) std::fprintf(f, " %llu", static_cast<unsigned long long>(n));
    std::fprintf(f, "\n");
    std::fprintf(f, "pace_stalls = %llu\n", static_cast<unsigned long long>(paceStalls));
    std::fprintf(f, "pace_stall_times =");
    for (int64_t t : stallTimesNs) std::fprintf(f, " %.6f", t / 1e9);
    std::fprintf(f, "\n");
    std::fprintf(f, "fifo_words_dropped_behind =");
    for (uint64_t n : fifoWordsDroppedBehind) std::fprintf(f, " %llu", static_cast<unsigned long long>(n));
    std::fprintf(f, "\n");
    // Where down-converter channel 0 mixes: the IF the demodulator takes its signal from.
    std::fprintf(f, "ddc_nco_if_mhz = %.6f\n", -blocks.ddc[0].ncoHz / 1e6);
    std::fprintf(f, "af_counter = %d slot %u res %u\n", blocks.afCounter.counting ? 1 : 0,
                 unsigned(blocks.afCounter.inputSlot), unsigned(blocks.afCounter.resolutionCode));
    {  // the counter's input back through the filters that feed it, each slot's RMS (-1: not computed)
      std::fprintf(f, "af_counter_chain =");
      uint32_t at = blocks.afCounter.inputSlot;
      for (int hop = 0; hop < 8 && at < static_cast<uint32_t>(kSlots); ++hop) {
        double p = 0;
        for (double v : slot[at]) p += v * v;
        std::fprintf(f, " %u(rms %.6f)", at, slot[at].empty() ? -1.0 : std::sqrt(p / slot[at].size()) / kFullScale);
        if (at >= static_cast<uint32_t>(kFilterSlot0) && at < static_cast<uint32_t>(kFilterSlot0 + sim_block::kFilters))
          at = blocks.filter[at - kFilterSlot0].sourceSlot;
        else
          break;
      }
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "dcs_running = %u\ndcs_code = %u\ndcs_polarity = %u\n", unsigned(blocks.dcs.running),
                 unsigned(blocks.dcs.code), unsigned(blocks.dcs.polarity));
    if (SimToneSequencer* sequencer = SimToneSequencerOf(fpga)) WriteSimToneSteps(f, *sequencer);
    if (auto fifo = SimDucFifoOf(fpga)) WriteSimDucFifoState(f, *fifo);
    bool ok = std::fclose(f) == 0;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  }

  // --- pacing ---------------------------------------------------------------------------------
  bool StartPacing() {
    std::lock_guard<std::mutex> lock(paceMutex);
    if (pacing) return false;
    pacing = true;
    pacer = std::thread([this] { PaceLoop(); });
    return true;
  }

  void StopPacing() {
    {
      std::lock_guard<std::mutex> lock(paceMutex);
      if (!pacing) return;
      pacing = false;
    }
    paceCv.notify_all();
    if (pacer.joinable()) pacer.join();
  }

  void PaceLoop() {
    using Clock = std::chrono::steady_clock;
    auto origin = Clock::now();
    int64_t startSim;
    {
      std::lock_guard<std::mutex> lock(mutex);
      startSim = simNs;
    }
    std::unique_lock<std::mutex> paceLock(paceMutex);
    while (pacing) {
      paceCv.wait_for(paceLock, std::chrono::nanoseconds(kPaceTickNs), [this] { return !pacing; });
      if (!pacing) break;
      paceLock.unlock();
      int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
      {
        std::lock_guard<std::mutex> lock(mutex);
        int64_t behind = startSim + wall - simNs;
        // After a long stall (a stopped process, a loaded host) the bench does
        // not try to catch up more than a second at once.
        behind = std::min<int64_t>(behind, 1'000'000'000);
        if (behind >= kPaceStallNs) {
          ++paceStalls;
          if (stallTimesNs.size() == kStallTimesKept) stallTimesNs.erase(stallTimesNs.begin());
          stallTimesNs.push_back(simNs);
          catchingUp = true;
        }
        if (behind > 0) Advance(behind);
        catchingUp = false;
        startSim = simNs - wall;
      }
      paceLock.lock();
    }
  }
};

VirtualBench::VirtualBench(SimFpga& fpga, std::shared_ptr<SimSpi> spi)
    : impl_(std::make_unique<Impl>(fpga, std::move(spi))) {}

VirtualBench::~VirtualBench() = default;

void VirtualBench::SetScene(const SimScene& scene) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ApplyScene(scene);
}

SimScene VirtualBench::Scene() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->scene;
}

std::vector<std::string> VirtualBench::WatchSceneFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scenePath = path;
  impl_->sceneText.clear();
  impl_->sceneSize = -1;
  return impl_->LoadSceneFile(true);
}

void VirtualBench::SetStateFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stateFile = path;
}

void VirtualBench::Step(double seconds) {
  if (!(seconds > 0)) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->Refresh();
    return;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Advance(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

bool VirtualBench::StartPacing() { return impl_->StartPacing(); }
void VirtualBench::StopPacing() { impl_->StopPacing(); }

double VirtualBench::Now() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->simNs / 1e9;
}

SimBenchState VirtualBench::Decode() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->decoded;
}

bool VirtualBench::WriteStateFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->Refresh();
  return impl_->WriteState(path);
}

// --- the engine's bench -------------------------------------------------------------------------

namespace {
std::mutex g_benchMutex;
std::unique_ptr<VirtualBench> g_bench;
std::atomic<VirtualBench*> g_current{nullptr};
}  // namespace

VirtualBench* CurrentVirtualBench() { return g_current.load(); }

bool StartVirtualBench(const std::string& sceneFile) {
  SimFpga* fpga = CurrentSimFpga();
  std::shared_ptr<SimSpi> spi = CurrentSimSpiShared();
  if (!fpga || !spi) return false;
  std::lock_guard<std::mutex> lock(g_benchMutex);
  g_current.store(nullptr);
  g_bench.reset();
  RegisterBurstSimKind();
  RegisterAnalogDdcKinds();
  RegisterDigitalDdcKinds();
  g_bench = std::make_unique<VirtualBench>(*fpga, spi);
  g_bench->SetStateFile(RootPath("/var/run/sim-bench.state"));
  SetGeneratorLevelChannel(LinkChannelPath());
  if (!sceneFile.empty()) g_bench->WatchSceneFile(sceneFile);
  g_bench->StartPacing();
  g_current.store(g_bench.get());
  return true;
}

void StopVirtualBench() {
  std::lock_guard<std::mutex> lock(g_benchMutex);
  g_current.store(nullptr);
  g_bench.reset();
  SetGeneratorLevelChannel("");
}

}  // namespace platform
