// The virtual bench: what the simulated hardware reads back for what the code
// wrote. The tests write the registers and SPI devices the way the hardware
// is programmed, step sim time and read what the hardware would show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_cal_paths.h"
#include "platform/sim/sim_dcs.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sim/sim_spi.h"

namespace {

using platform::SimScene;
using platform::VirtualBench;

constexpr uint32_t kRfControlGenDc = 1u << 0;
constexpr uint32_t kRfControlAnt = 1u << 26;
constexpr uint32_t kDucModControl = 0x29D00000u;
constexpr uint32_t kDucCarrier = 0x29D00010u;
constexpr uint32_t kDdc0Detector = 0x29E0003Cu;

class BenchTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    fpga = std::make_unique<platform::SimFpga>();
    platform::InstallSimFpgaBlocks(*fpga);
    spi = std::make_shared<platform::SimSpi>();
    bench = std::make_unique<VirtualBench>(*fpga, spi);
  }
  void TearDown() override {
    bench.reset();
    spi->Shutdown();
  }

  void SpiDevice(int device, uint32_t value, uint8_t bytes) {
    uint8_t sel = static_cast<uint8_t>(device);
    ASSERT_EQ(spi->Transfer(false, {platform::SPI_PORT_ADDRESS, 1, &sel}), 0);
    uint8_t data[4];
    for (int i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    ASSERT_EQ(spi->Transfer(false, {platform::SPI_PORT_DATA, bytes, data}), 0);
  }
  void SynthN(int device, int integer, int fraction) {
    SpiDevice(device, (static_cast<uint32_t>(integer) << 14) | (static_cast<uint32_t>(fraction) << 2), 3);
  }
  void RfControl(uint32_t word) {
    uint8_t data[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    ASSERT_EQ(spi->Transfer(false, {platform::SPI_PORT_RF_CONTROL, 4, data}), 0);
  }
  uint16_t ReadAdc(int channel) {
    SpiDevice(5, 0x8310u + 0x400u * channel, 2);
    uint8_t sel = 5;
    spi->Transfer(false, {platform::SPI_PORT_ADDRESS, 1, &sel});
    uint8_t data[2];
    spi->Transfer(true, {platform::SPI_PORT_DATA, 2, data});
    return static_cast<uint16_t>(((data[0] << 8) | data[1]) & 0xFFF);
  }
  bool EventPending(unsigned long request) { return spi->TryTakeEvent(request); }
  // A scene of one transmitter over a low noise floor.
  static SimScene OneTransmitter(platform::SimPort port, double mhz, double dbm) {
    SimScene scene;
    platform::SimTransmitter tx;
    tx.port = port;
    tx.mhz = mhz;
    tx.dbm = dbm;
    scene.transmitters.push_back(tx);
    scene.noiseFloorDbm = -150.0;
    return scene;
  }
  // Carrier NCO word for a frequency in MHz.
  static uint32_t CarrierWord(double mhz) { return static_cast<uint32_t>(mhz / 80.0 * 4294967296.0 + 0.5); }

  std::unique_ptr<platform::SimFpga> fpga;
  std::shared_ptr<platform::SimSpi> spi;
  std::unique_ptr<VirtualBench> bench;
};

// --- generator frequency ---------------------------------------------------------

TEST_F(BenchTest, GeneratorFrequencyFromLatchesAndCarrier) {
  struct Case {
    int integer, fraction, version;
    double carrier, mhz;
  } cases[] = {
      {77, 19, 0, 10.47, 146.530000},
      {77, 12, 1, 10.53, 146.530000},
      {77, 12, 1, 10.50, 146.500000},  // a carrier left at 10.5 MHz misses by 30 kHz
  };
  for (const Case& c : cases) {
    SimScene scene;
    scene.rfStatus = static_cast<uint16_t>((scene.rfStatus & 0x0FFF) | (c.version << 12));
    bench->SetScene(scene);
    SynthN(3, c.integer, c.fraction);
    fpga->Write(kDucCarrier, CarrierWord(c.carrier));
    fpga->Write(kDucModControl, 0x1100);  // carrier on
    RfControl(0x05000000u | kRfControlGenDc);
    platform::SimBenchState s = bench->Decode();
    EXPECT_NEAR(s.generatorMHz, c.mhz, 1e-6) << c.integer << "/" << c.fraction << " v" << c.version;
    EXPECT_TRUE(s.generatorOn);
  }
  EXPECT_GT(std::fabs(platform::bench_model::GeneratorMHz(77, 12, 10.5, 1) - 146.53), 0.029) << "the error is visible";
  // Without DC power, or with the carrier off, there is no output.
  RfControl(0x05000000u);
  EXPECT_FALSE(bench->Decode().generatorOn);
  RfControl(0x05000000u | kRfControlGenDc);
  fpga->Write(kDucModControl, 0x403F);
  EXPECT_FALSE(bench->Decode().generatorOn);
}

// With the seeded tables, the DAC code a servo lock reaches puts the port at
// its base level; the attenuator and the up-converter's level move it from there.
TEST_F(BenchTest, SeededCalibrationGivesTheBaseLevels) {
  char tmpl[] = "/tmp/kova-seed-XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string previous = platform::GetSettings().root;
  platform::GetSettings().root = root;
  ASSERT_TRUE(platform::SeedGeneratorCalibration());
  platform::GetSettings().root = previous;
  struct Case {
    const char* table;
    uint32_t switches;  // generator switch codes A (bits 24-25) and B (27-28)
    double baseDbm;
  } cases[] = {{"rfgen_tr_data", (1u << 24) | (1u << 27), -50.0},
               {"rfgen_ant_data", (2u << 24) | (1u << 27), -30.0},
               {"rfgen_vswr_data", (2u << 24) | (2u << 27), -5.0}};
  SynthN(3, 77, 19);  // 150 MHz on RF board version 1 with the carrier at 10.5 MHz
  fpga->Write(kDucCarrier, CarrierWord(10.5));
  fpga->Write(0x29D00030u, 16049);  // output level -6.2 dB: IF level -5.2 with the -1 dB trim
  for (const Case& c : cases) {
    std::ifstream in(root + "/opt/kova/database/" + c.table + "/data.txt");
    int count = 0;
    ASSERT_TRUE(in >> count) << c.table;
    EXPECT_EQ(count, 21);
    double f = 0;
    int code = 0, det = 0;
    while (in >> f >> code >> det)
      if (f == 150.0) break;
    ASSERT_EQ(f, 150.0);
    fpga->Write(kDucModControl, 0x1000);  // AM path, carrier on
    RfControl(c.switches | (1u << 26) | kRfControlGenDc);
    SpiDevice(6, (0x70Du << 12) | static_cast<uint32_t>(code), 3);
    platform::SimBenchState s = bench->Decode();
    EXPECT_NEAR(s.generatorMHz, 150.0, 1e-6);
    EXPECT_NEAR(s.generatorDbm, c.baseDbm, 0.05) << c.table;
    EXPECT_EQ(ReadAdc(4), det) << c.table;
    // 40 dB of attenuator code is 39 dB; the FM path's 6 dB is what the code takes off its level word.
    RfControl(c.switches | (1u << 26) | kRfControlGenDc | (40u << 1));
    fpga->Write(kDucModControl, 0x1100);
    fpga->Write(0x29D00030u, 8044);  // -12.2 dB
    EXPECT_NEAR(bench->Decode().generatorDbm, c.baseDbm - 39.0, 0.05) << c.table;
    fpga->Write(0x29D00030u, 16049);
  }
  std::string cmd = "rm -rf '" + root + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

// --- receiver detectors -------------------------------------------------------------

TEST(BenchModel, InputLevelDetectorLaw) {
  struct Case {
    double r;
    int32_t counts;
  } cases[] = {{0, 1000}, {10, 3055}, {-15, 200}, {-30, 0}, {200, 32767}};
  for (const Case& c : cases) EXPECT_EQ(platform::bench_model::DetectorCounts(c.r), c.counts) << c.r;
}

TEST(BenchModel, GainWordRoundTripsAndSaturates) {
  for (double db = 40.0; db <= 96.0; db += 0.37)
    EXPECT_NEAR(platform::bench_model::GainWordDb(platform::bench_model::GainWord(db)), db, 0.01) << db;
  EXPECT_EQ(platform::bench_model::GainWord(120.0), (15u << 11) | 2047u);
  EXPECT_EQ(platform::bench_model::GainWord(-3.0), 0u);
}

TEST_F(BenchTest, ReceiverDetectorAndCounterFollowTheTuning) {
  SimScene scene = OneTransmitter(platform::SimPort::Ant, 146.521, -30.0);
  bench->SetScene(scene);
  SynthN(1, 77, 19);  // LO 146.5 MHz
  // ANT port, 10 dB attenuation, no IF gain, no pre-amplifier: top of scale 10 - 20 = -10 dBm.
  RfControl(0x05000000u | kRfControlAnt | (1u << 12));
  fpga->Write(0x290000D0u, 79999999u);  // a 1 s gate
  bench->Step(0.2);
  platform::SimBenchState s = bench->Decode();
  EXPECT_NEAR(s.receiverLoMHz, 146.5, 1e-9);
  EXPECT_NEAR(s.topOfScaleDbm, -10.0, 1e-9);
  EXPECT_NEAR(s.strongestIfMHz, 12.979, 1e-9);
  // r = -30 - (-10) = -20: below the detector's floor; 10 dB more gain moves it to r = -10.
  int32_t level = static_cast<int32_t>(fpga->Read(0x290000C8u));
  EXPECT_LE(level, 3) << "the floor, with a count or so of noise";
  RfControl(0x05000000u | kRfControlAnt | (1u << 12) | (8u << 16));
  bench->Step(0.01);
  fpga->Write(0x290000C8u, 0);
  level = static_cast<int32_t>(fpga->Read(0x290000C8u));
  EXPECT_NEAR(level, 1000 - 533, 4);
  EXPECT_FALSE(EventPending(platform::XSPI_BLOCK_FOR_RF_ERROR_A)) << "the first gate has not ended";
  bench->Step(0.8);
  EXPECT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_RF_ERROR_A));
  EXPECT_EQ(fpga->Read(0x290000C0u), 12979000u);
}

TEST_F(BenchTest, GainWordOfChannelZeroGivesTheInputLevel) {
  SimScene scene = OneTransmitter(platform::SimPort::Tr, 146.52, -47.0);
  bench->SetScene(scene);
  SynthN(1, 77, 19);
  // T/R port, 0 dB attenuation, IF gain 20: top of scale 0 + 20 - 20 = 0 dBm.
  RfControl(0x01000000u | (1u << 16));
  // Channel 0 tuned to the signal's IF (12.98 MHz): the NCO runs at -IF.
  fpga->Write(0x29E00014u, static_cast<uint32_t>(static_cast<int32_t>(-12.98 / 80.0 * 4294967296.0)));
  bench->Step(0.01);
  double g = platform::bench_model::GainWordDb(fpga->Read(kDdc0Detector) & 0xFFFF);
  // No type loaded: no level offset. Level = top of scale + offset - G.
  EXPECT_NEAR(0.0 + 0.0 - g, -47.0, 0.01);
}

// --- audio -----------------------------------------------------------------------------------

// The AF counter's result word: input periods by resolution code and range,
// counted with a 1.4 MHz clock.
constexpr int kAfPeriods[2][11] = {{0, 1024, 1024, 864, 672, 560, 404, 264, 116, 21, 2},
                                   {0, 8960, 8192, 6912, 5376, 4480, 3232, 2112, 928, 172, 7}};
double AfctrSeconds(uint32_t word) { return (word & 0xFFFFFu) / 1.4e6; }
double AfctrHz(uint32_t word) { return kAfPeriods[(word >> 24) & 1u][(word >> 20) & 0xFu] / AfctrSeconds(word); }

class BenchAudio : public BenchTest {
 protected:
  // A narrow FM program (five instructions on channel 0, three on channel 1),
  // channel 0 tuned to an IF of 12.98 MHz.
  void LoadNarrowFm() {
    fpga->Write(0x29E3E008u, 0x7FFF7F7Fu);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 32; ++i) {
        bool used = i < (c == 0 ? 5 : 3);
        uint32_t at = 0x29E00400u + 0x4000u * c + 16u * i;
        fpga->Write(at, used ? 0x000804C8u + i : 0x80u);
        for (int w = 1; w < 4; ++w) fpga->Write(at + 4u * w, used ? 0x1000u * w : 0);
      }
    fpga->Write(0x29E00014u, static_cast<uint32_t>(static_cast<int32_t>(-12.98 / 80.0 * 4294967296.0)));
  }
  // The generator at 146.52 MHz (modulation control word `modControl`)
  // looped with 10 dB of loss into the receiver, demodulated by the narrow FM
  // program into FIFO 0.
  void LoopGeneratorIntoNarrowFm(uint32_t modControl) {
    SimScene scene;
    scene.generatorLoop = true;
    scene.loopLossDb = 10.0;
    bench->SetScene(scene);
    SynthN(3, 77, 12);  // LO 146.5 on RF board version 1
    fpga->Write(kDucCarrier, CarrierWord(10.52));
    fpga->Write(0x29D00030u, 14637);  // level word
    fpga->Write(kDucModControl, modControl);
    SynthN(1, 77, 19);
    RfControl((1u << 24) | (1u << 27) | kRfControlGenDc);  // generator and receiver on T/R
    SpiDevice(6, (0x70Du << 12) | 2048u, 3);
    LoadNarrowFm();
    fpga->Write(0x29200000u, 0x3F3F3F1Bu);
  }
  // Steps `seconds` in uneven pieces and drains FIFO 0 after each.
  std::vector<int32_t> Collect(double seconds) {
    std::vector<int32_t> out;
    const double pieces[] = {0.0137, 0.0021, 0.031, 0.0099};
    double done = 0;
    for (int i = 0; done < seconds - 1e-9; ++i) {
      double step = std::min(pieces[i % 4], seconds - done);
      bench->Step(step);
      done += step;
      size_t n = fpga->FifoLevel(platform::sim_fifo::DataPort(0));
      for (size_t k = 0; k < n; ++k) out.push_back(static_cast<int32_t>(fpga->Read(platform::sim_fifo::DataPort(0))) >> 2);
    }
    return out;
  }
};

TEST_F(BenchAudio, ToneGeneratorIntoFifoAtFiftyKilohertz) {
  fpga->Write(0x29203000u, 10486);   // 1000 Hz
  fpga->Write(0x29203080u, 16384);   // gain 0.5
  fpga->Write(0x29200000u, 0x3F3F3F04u);  // FIFO 0 listens to slot 4
  std::vector<int32_t> x = Collect(1.0);
  EXPECT_NEAR(static_cast<double>(x.size()), 50000.0, 500.0);
  // The spectrum's peak, 1 Hz bins over one second.
  double bestHz = 0, best = 0;
  for (int hz = 990; hz <= 1010; ++hz) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < x.size(); ++i) acc += std::polar(static_cast<double>(x[i]), -2 * M_PI * hz * i / 50000.0);
    if (std::abs(acc) > best) {
      best = std::abs(acc);
      bestHz = hz;
    }
  }
  EXPECT_NEAR(bestHz, 1000.0, 1.0);
  // Amplitude 0.5 of full scale, and no step anywhere (block boundaries included).
  double peak = 0, maxStep = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    maxStep = std::max(maxStep, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
  }
  EXPECT_NEAR(peak, 0.5 * 8388608, 0.5 * 8388608 * 0.01);
  EXPECT_LE(maxStep, 0.5 * 8388608 * 2 * M_PI * 1000.0 / 50000.0 * 1.01);
}

TEST_F(BenchAudio, FilterSummerChainAndFifoOverflow) {
  // Generator 0 through a filter that halves it (b0 = 0.5 in the first section,
  // the rest pass), summed with generator 1 muted.
  fpga->Write(0x29203000u, 10486);
  fpga->Write(0x29203080u, 32768);
  fpga->Write(0x29201700u, 4);  // filter 0 listens to slot 4
  for (int sec = 0; sec < 7; ++sec) fpga->Write(0x29201000u + 4u * (5 * sec + 2), sec == 0 ? 8192 : 16384);
  fpga->Write(0x29202000u, 1u << 15);  // summer 0 sums slot 15
  fpga->Write(0x29200000u, 0x3F3F3F23u);  // FIFO 0 on the summer (slot 35)
  std::vector<int32_t> x = Collect(0.1);
  double peak = 0;
  for (int32_t v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  EXPECT_NEAR(peak, 0.5 * 8388607, 0.5 * 8388608 * 0.01);
  // Nobody reads: the FIFO fills to its depth, flags the overflow and drops the rest.
  bench->Step(0.5);
  EXPECT_EQ(fpga->FifoLevel(platform::sim_fifo::DataPort(0)), platform::sim_fifo::kDepthWords + 1);
  EXPECT_NE(fpga->Read(0x29200004u) & 0x20u, 0u);
  // Disconnected, the FIFO is reset: connected again, it holds only what came since.
  fpga->Write(0x29200000u, 0x3F3F3F3Fu);
  EXPECT_EQ(fpga->FifoLevel(platform::sim_fifo::DataPort(0)), 0u);
  bench->Step(0.01);
  EXPECT_EQ(fpga->FifoLevel(platform::sim_fifo::DataPort(0)), 0u);
  fpga->Write(0x29200000u, 0x3F3F3F23u);
  bench->Step(0.01);
  EXPECT_NEAR(static_cast<double>(fpga->FifoLevel(platform::sim_fifo::DataPort(0))), 500.0, 2.0);
}

// The FIFOs take each step's samples in one fill, as the hardware's FIFOs
// take each sample on one clock: a step that brings two FIFOs to their
// threshold raises one FIFO event, which finds the status of both set (a
// reader woken by the first FIFO's words alone would find the other behind).
TEST_F(BenchTest, FifosOnOneStepRaiseOneEventForBoth) {
  // The FIFO interrupt model raises its events on the process's device.
  platform::ResetSimSpi();
  std::shared_ptr<platform::SimSpi> device = platform::CurrentSimSpiShared();
  ASSERT_NE(device, nullptr);
  fpga->Write(0x29200004u, 0x1C1C0101u);  // FIFOs 0 and 1: interrupt on at 512 words
  fpga->Write(0x29200000u, 0x3F3F0404u);  // both on slot 4
  bench->Step(0.02);                      // 1000 words each, 500 per 10 ms
  EXPECT_EQ(fpga->FifoLevel(platform::sim_fifo::DataPort(0)), 1000u);
  EXPECT_EQ(fpga->FifoLevel(platform::sim_fifo::DataPort(1)), 1000u);
  EXPECT_EQ(fpga->Read(0x29200004u) & 0x0202u, 0x0202u);
  EXPECT_TRUE(device->TryTakeEvent(platform::XSPI_BLOCK_FOR_FIFO));
  EXPECT_FALSE(device->TryTakeEvent(platform::XSPI_BLOCK_FOR_FIFO)) << "a second event for the same step";
  platform::ResetSimSpi();
}

// The bench's state file as name -> numbers.
std::map<std::string, std::vector<double>> StateLines(VirtualBench& bench) {
  char path[] = "/tmp/kova-bench-state-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::map<std::string, std::vector<double>> lines;
  if (fd < 0 || !bench.WriteStateFile(path)) return lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find(" =");
    if (eq == std::string::npos) continue;
    std::istringstream values(line.substr(eq + 2));
    std::vector<double>& numbers = lines[line.substr(0, eq)];
    for (double v; values >> v;) numbers.push_back(v);
  }
  unlink(path);
  return lines;
}

// A host that holds the pacing thread back (here a FIFO source that sleeps
// 300 ms once, on that thread): the bench counts a stall at the sim time it
// stopped at, catches up at once, and counts the words that catch-up cost a
// FIFO apart from the words the FIFO drops while the bench keeps time (nobody
// reads it: it is full long before the stall).
TEST_F(BenchTest, PacingStallsAndTheWordsTheirCatchUpCostAreReported) {
  static std::atomic<int> holdMs{0};
  static std::atomic<int64_t> heldAtNs{-1};
  static const bool registered = [] {
    platform::RegisterSimFifoSource([](const platform::SimFifoFeed& feed, std::vector<int32_t>*) {
      if (feed.fifo == 0 && holdMs.load() > 0) {
        heldAtNs = feed.fromNs;
        usleep(static_cast<useconds_t>(holdMs.exchange(0)) * 1000);
      }
      return false;  // the built-in feed serves the FIFO
    });
    return true;
  }();
  ASSERT_TRUE(registered);
  heldAtNs = -1;
  fpga->Write(0x29200000u, 0x3F3F3F04u);  // FIFO 0 on slot 4: 500 words per 10 ms
  ASSERT_TRUE(bench->StartPacing());
  auto waitSim = [&](double seconds) {
    for (int i = 0; i < 5000 && bench->Now() < seconds; ++i) usleep(2000);
    return bench->Now() >= seconds;
  };
  ASSERT_TRUE(waitSim(0.3)) << "the 8192 words overflow after 0.16 s";
  holdMs = 300;
  for (int i = 0; i < 5000 && heldAtNs.load() < 0; ++i) usleep(2000);
  ASSERT_GE(heldAtNs.load(), 0);
  const double heldAt = heldAtNs.load() / 1e9;
  ASSERT_TRUE(waitSim(heldAt + 0.5));
  bench->StopPacing();

  auto state = StateLines(*bench);
  ASSERT_EQ(state["fifo_words_dropped"].size(), 4u);
  ASSERT_EQ(state["fifo_words_dropped_behind"].size(), 4u);
  ASSERT_EQ(state["pace_stalls"].size(), 1u);
  // A loaded host may add stalls of its own; the one made here is among them,
  // found at the end of the pacing step that slept (at most 1 s of sim time).
  EXPECT_GE(state["pace_stalls"][0], 1.0);
  const std::vector<double>& times = state["pace_stall_times"];
  EXPECT_TRUE(std::any_of(times.begin(), times.end(), [&](double t) { return t > heldAt && t <= heldAt + 1.0; }))
      << "held at " << heldAt << " s; " << testing::PrintToString(times);
  // The catch-up brought 0.3 s of samples to a full FIFO: all dropped while
  // behind; before it, the full FIFO dropped words while the bench kept time.
  const double behind = state["fifo_words_dropped_behind"][0], all = state["fifo_words_dropped"][0];
  EXPECT_GE(behind, 0.28 * 50000);
  EXPECT_GT(all, behind);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(state["fifo_words_dropped"][k], 0.0) << "FIFO " << k << " is off";
    EXPECT_EQ(state["fifo_words_dropped_behind"][k], 0.0) << "FIFO " << k << " is off";
  }
}

TEST_F(BenchAudio, SameSeedSameSamples) {
  auto run = [](uint64_t seed) {
    platform::SimFpga f;
    platform::InstallSimFpgaBlocks(f);
    auto s = std::make_shared<platform::SimSpi>();
    VirtualBench b(f, s);
    SimScene scene;
    scene.seed = seed;
    scene.audioNoiseVrms = 0.1;
    scene.audioTones.push_back({700.0, 0.5});
    b.SetScene(scene);
    f.Write(0x29200038u, 32768);
    f.Write(0x29200000u, 0x3F3F3F0Bu);  // FIFO 0 on the external audio input
    b.Step(0.05);
    std::vector<uint32_t> words;
    while (f.FifoLevel(platform::sim_fifo::DataPort(0)) > 0) words.push_back(f.Read(platform::sim_fifo::DataPort(0)));
    s->Shutdown();
    return words;
  };
  std::vector<uint32_t> a = run(7), b = run(7), c = run(8);
  ASSERT_EQ(a.size(), 2500u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST_F(BenchAudio, AfCounterResultsByResolution) {
  SimScene scene;
  scene.audioTones.push_back({1000.0, 1.0});
  bench->SetScene(scene);
  fpga->Write(0x29200038u, 32768);  // external audio gain 1.0
  struct Case {
    uint32_t resBits;
    uint32_t range, ctres;
  } cases[] = {{0, 9, 29400}, {1, 9, 240800}};  // 21 periods (21 ms), 172 periods (172 ms)
  for (const Case& c : cases) {
    fpga->Write(0x29200060u, 0x8000u | 0x4000u | (c.resBits << 8) | 11u);  // counting slot 11
    bench->Step(1.6);
    uint32_t word = fpga->Read(0x29200064u);
    EXPECT_EQ(word >> 31, 1u) << "valid";
    EXPECT_EQ((word >> 24) & 3u, c.resBits);
    EXPECT_EQ((word >> 20) & 0xFu, c.range);
    EXPECT_NEAR(static_cast<double>(word & 0xFFFFFu), c.ctres, 1.0);
    EXPECT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_AFCTR));
    fpga->Write(0x29200060u, 0x8000u);  // stop
    bench->Step(0.01);
  }
  EXPECT_EQ(platform::bench_model::AfCounterWord(1000.0, 0), 0x80000000u | (9u << 20) | 29400u);
  EXPECT_EQ(platform::bench_model::AfCounterWord(1000.0, 1), 0x80000000u | (1u << 24) | (9u << 20) | 240800u);
}

// Every measurement ends well inside the half second the AF counter waits for
// a reading, at both resolutions, from 15 Hz to 20 kHz.
TEST(BenchModel, AfCounterMeasurementsStayShort) {
  for (double hz : {15.0, 20.0, 99.0, 101.0, 420.0, 1000.0, 2400.0, 9999.0, 17000.0, 20000.0}) {
    const uint32_t coarse = platform::bench_model::AfCounterWord(hz, 0);
    const uint32_t fine = platform::bench_model::AfCounterWord(hz, 1);
    ASSERT_NE(coarse, 0u) << hz;
    ASSERT_NE(fine, 0u) << hz;
    EXPECT_LT(AfctrSeconds(coarse), 0.14) << hz;
    EXPECT_LT(AfctrSeconds(fine), 0.48) << hz;
    EXPECT_GT(AfctrSeconds(fine), AfctrSeconds(coarse)) << hz;
    EXPECT_EQ((coarse >> 20) & 0xFu, (fine >> 20) & 0xFu) << hz << ": one range for both resolutions";
    EXPECT_NEAR(AfctrHz(fine), hz, hz * 1e-5);
  }
}

// A tone that drops from 20 kHz to 20 Hz in the middle of a measurement: the
// clock count runs over, the counter starts again and counts the new tone.
TEST_F(BenchAudio, AfCounterFollowsAFallingTone) {
  SimScene scene;
  scene.audioTones.push_back({20000.0, 1.0});
  bench->SetScene(scene);
  fpga->Write(0x29200038u, 32768);
  fpga->Write(0x29200060u, 0x8000u | 0x4000u | 11u);  // resolution code 0, counting slot 11
  bench->Step(0.2);
  ASSERT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_AFCTR));
  EXPECT_NEAR(AfctrHz(fpga->Read(0x29200064u)), 20000.0, 0.5);
  scene.audioTones[0].hz = 20.0;
  bench->SetScene(scene);
  bench->Step(0.01);  // a measurement of 864 periods is under way
  (void)EventPending(platform::XSPI_BLOCK_FOR_AFCTR);
  bench->Step(1.2);   // overflow after 0.75 s, then 2 periods of 20 Hz
  ASSERT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_AFCTR));
  EXPECT_NEAR(AfctrHz(fpga->Read(0x29200064u)), 20.0, 0.01);
}

// A counter stopped in the middle of a measurement forgets it, even when it
// is started again before the bench's next step (an engine re-routes its
// input between two steps): the first result counts only the new input.
TEST_F(BenchAudio, AfCounterStoppedMidMeasurementStartsAfresh) {
  SimScene scene;
  scene.audioTones.push_back({1000.0, 1.0});
  bench->SetScene(scene);
  fpga->Write(0x29200038u, 32768);
  const uint32_t counting = 0x8000u | 0x4000u | (1u << 8) | 11u;  // resolution code 1: 172 periods of 1 kHz
  fpga->Write(0x29200060u, counting);
  bench->Step(0.1);
  ASSERT_FALSE(EventPending(platform::XSPI_BLOCK_FOR_AFCTR)) << "the first measurement is under way";
  scene.audioTones[0].hz = 2000.0;
  bench->SetScene(scene);
  fpga->Write(0x29200060u, counting & ~0x4000u);
  fpga->Write(0x29200060u, counting);
  bench->Step(0.1);  // 172 periods of 2 kHz take 86 ms
  ASSERT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_AFCTR));
  EXPECT_NEAR(AfctrHz(fpga->Read(0x29200064u)), 2000.0, 0.01);
}

TEST_F(BenchAudio, DvmSamplesAndOverload) {
  SimScene scene;
  scene.dvmVolts = 2.0;
  bench->SetScene(scene);
  fpga->Write(0x29204000u, 0x1u);  // ADC on
  fpga->Write(0x29200000u, 0x3F3F3F0Eu);  // FIFO 0 on the DVM (slot 14)
  std::vector<int32_t> x = Collect(0.01);
  ASSERT_FALSE(x.empty());
  // -838860 counts per volt at the converter, which adds its 30 mV offset.
  EXPECT_NEAR(x[0], (2.0 + 0.03) * -838860.0, 1.0);
  EXPECT_FALSE(EventPending(platform::XSPI_BLOCK_FOR_DVM));
  fpga->Write(0x29204000u, 0x1u | 0x20u);  // input select 2 grounds the input: the offset alone
  x = Collect(0.01);
  ASSERT_FALSE(x.empty());
  EXPECT_NEAR(x.back(), 0.03 * -838860.0, 1.0);
  fpga->Write(0x29204000u, 0x1u);
  scene.dvmVolts = 12.0;
  bench->SetScene(scene);
  bench->Step(0.01);
  EXPECT_NE(fpga->Read(0x29204000u) & 0x2000u, 0u);
  EXPECT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_DVM));
  fpga->Write(0x29204000u, 0x1u | 0x40u | 0x2000u);  // divide by 20, clear the event
  bench->Step(0.01);
  EXPECT_EQ(fpga->Read(0x29204000u) & 0x2000u, 0u) << "12 V is within the 200 V range";
  EXPECT_NE(fpga->Read(0x29204000u) & 0x8000u, 0u) << "the end of the overload is signalled";
  EXPECT_TRUE(EventPending(platform::XSPI_BLOCK_FOR_DVM));
  fpga->Write(0x29204000u, 0x1u | 0x40u | 0x8000u);  // acknowledge the removal
  bench->Step(0.01);
  EXPECT_EQ(fpga->Read(0x29204000u) & 0x8000u, 0u);
  EXPECT_FALSE(EventPending(platform::XSPI_BLOCK_FOR_DVM)) << "a lasting state raises nothing more";
}

// The DVM's scale follows the board revision: a switched divider from revision
// 2 (the bit decides), a divider always in below it (the bit does nothing).
TEST_F(BenchAudio, DvmScaleByBoardRevision) {
  struct Case {
    int revision;
    uint32_t divideBit;
    double countsPerVolt;
  } cases[] = {{2, 0, -838860.0}, {2, 0x40u, -41943.0}, {11, 0, -838860.0}, {1, 0, -41943.0}, {0, 0x40u, -41943.0}};
  for (const Case& c : cases) {
    SimScene scene;
    scene.mfioRevision = c.revision;
    scene.dvmVolts = 2.0;
    bench->SetScene(scene);
    fpga->Write(0x29204000u, 0x1u | c.divideBit);  // ADC on
    fpga->Write(0x29200000u, 0x3F3F3F0Eu);        // FIFO 0 on the DVM (slot 14)
    std::vector<int32_t> x = Collect(0.01);
    ASSERT_FALSE(x.empty());
    EXPECT_NEAR(x.back(), 2.0 * c.countsPerVolt - 0.03 * 838860.0, 1.0) << "revision " << c.revision;
  }
  EXPECT_EQ(SimScene{}.mfioRevision, 2) << "a bench without a revision is a current board";
}

// The demodulator's chain: channel 0 mixes the signal down, channel 1 puts the
// demodulated audio on its slot (27); channel 0's gain word gives the level.
TEST_F(BenchAudio, FmDemodulatedOnChannelOneAndLevelOnChannelZero) {
  SimScene scene = OneTransmitter(platform::SimPort::Ant, 146.52, -40.0);
  scene.transmitters[0].fm.push_back({1000.0, 3000.0});
  bench->SetScene(scene);
  SynthN(1, 77, 19);
  RfControl(0x05000000u);  // ANT, no attenuation or gain: top of scale -20 dBm
  LoadNarrowFm();
  fpga->Write(0x29200000u, 0x3F3F3F1Bu);  // FIFO 0 on channel 1's slot
  std::vector<int32_t> x = Collect(0.1);
  EXPECT_EQ(bench->Decode().ddcType, 0);
  double peak = 0, mean = 0;
  for (int32_t v : x) {
    peak = std::max(peak, std::fabs(static_cast<double>(v)));
    mean += v;
  }
  mean /= x.size();
  EXPECT_NEAR(peak / 8388608.0, 3000.0 / 12500.0, 0.002) << "3 kHz of the type's 12.5 kHz full scale";
  EXPECT_NEAR(mean / 8388608.0, 0.0, 0.002) << "on frequency";
  double g = platform::bench_model::GainWordDb(fpga->Read(kDdc0Detector) & 0xFFFF);
  EXPECT_NEAR(-20.0 + (14.00 - g), -40.0, 0.01) << "top of scale + type offset - gain";
}

// The generator looped into the receiver: its FM from a tone generator through
// the up-converter comes out of the demodulator.
TEST_F(BenchAudio, GeneratorLoopCarriesItsModulation) {
  fpga->Write(0x29D00008u, 26585);     // FmScaling
  fpga->Write(0x29203000u, 10486);     // generator 0: 1 kHz
  fpga->Write(0x29203080u, 998);       // about 3 kHz of deviation
  LoopGeneratorIntoNarrowFm(0x1104);   // FM, carrier on, input slot 4
  std::vector<int32_t> x = Collect(0.1);
  platform::SimBenchState s = bench->Decode();
  EXPECT_NEAR(s.generatorMHz, 146.52, 1e-6);
  EXPECT_NEAR(s.generatorFmDeviationHz, 3000.0, 5.0);
  EXPECT_NEAR(s.inputDbm, s.generatorDbm - 10.0, 0.01);
  double peak = 0;
  for (int32_t v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  EXPECT_NEAR(peak / 8388608.0 * 12500.0, s.generatorFmDeviationHz, 5.0);
}

// The generator looped into the receiver in the 4FSK modulation type: the
// symbols drained from the up-converter's FIFO come out of the demodulator at
// their map levels. Runs of 64 equal symbols: +1800, -1800, +600, -600 Hz.
TEST_F(BenchAudio, GeneratorLoopCarriesTheSymbolFifo) {
  fpga->Write(0x29D00014u, 30700);
  const int map[4] = {600, 1800, -600, -1800};
  for (int i = 0; i < 4; ++i) fpga->Write(0x29D00020u + 4u * i, static_cast<uint32_t>(map[i]) & 0xFFFFu);
  LoopGeneratorIntoNarrowFm(0x133F);  // 4FSK, carrier on, no input slot
  fpga->Write(0x29D00018u, 3);  // running, first symbol in bits 31-30
  const uint32_t runs[4] = {0x55555555u, 0xFFFFFFFFu, 0x00000000u, 0xAAAAAAAAu};
  for (uint32_t w : runs)
    for (int i = 0; i < 4; ++i) fpga->Write(0x29D0001Cu, w);
  std::vector<int32_t> x = Collect(0.08);
  const double expected[4] = {1800, -1800, 600, -600};
  for (int r = 0; r < 4; ++r) {
    // The middle of run r at the up-converter's output (17 symbols late).
    const double t = (64 * r + 32 + 0.5 + 17) / 4800.0;
    const size_t i = static_cast<size_t>(std::lround(t * 50000));
    ASSERT_LT(i, x.size());
    EXPECT_NEAR(x[i] / 8388608.0 * 12500.0, expected[r], 15.0) << "run " << r;
  }
}

// A registered down-converter kind: here a recogniser that knows a test
// program by a marker word, giving burst type 29, whose envelope the burst
// meter turns back into the level.
TEST_F(BenchAudio, RegisteredKindRecognisesABurstType) {
  platform::RegisterSimDdcKind({[](const platform::SimFpgaBlockState& s) {
                                  return s.ddcGlobal.registers[7] == 0x5EEDu ? 29 : -1;
                                },
                                nullptr});
  SimScene scene = OneTransmitter(platform::SimPort::Ant, 146.52, -40.0);
  scene.transmitters[0].burstOnMs = 10.0;
  scene.transmitters[0].burstPeriodMs = 20.0;
  bench->SetScene(scene);
  SynthN(1, 77, 19);
  RfControl(0x05000000u);  // top of scale -20 dBm
  fpga->Write(0x29E3E01Cu, 0x5EEDu);
  fpga->Write(0x29E00014u, static_cast<uint32_t>(static_cast<int32_t>(-12.98 / 80.0 * 4294967296.0)));
  fpga->Write(0x29200000u, 0x3F3F3F1Bu);
  std::vector<int32_t> x = Collect(0.2);
  EXPECT_EQ(bench->Decode().ddcType, 29);
  int32_t m = 0;
  size_t off = 0;
  for (int32_t v : x) {
    m = std::max(m, v);
    if (v == 0) ++off;
  }
  // The burst meter: dBm = 20 log10(m) - 96.87 + top of scale.
  EXPECT_NEAR(20 * std::log10(m) - 96.87 - 20.0, -40.0, 0.01);
  EXPECT_NEAR(static_cast<double>(off) / x.size(), 0.5, 0.01) << "keyed half the time";
}

// --- A/D and the scene ------------------------------------------------------------------------

TEST_F(BenchTest, TemperatureOnChannelTwo) {
  EXPECT_EQ(ReadAdc(2), 614) << "the default scene is 25 degrees";
  SimScene scene;
  scene.temperatureC = 62.3;
  bench->SetScene(scene);
  uint16_t v = ReadAdc(2);
  EXPECT_NEAR(v * 5.0 / 4096 / 0.01 - 50.0, 62.3, 0.12);
}

TEST(BenchScene, ParsesKeysAndReportsProblems) {
  std::vector<std::string> problems;
  SimScene s = platform::ParseSimScene(
      "# a bench\n"
      "temperature = 62.3\n"
      "board_version = 0\n"
      "transmitter = ant 146.521 -50\n"
      "fm = 1000 3000\n"
      "burst = 27.5 60\n"
      "audio_tone = 1000 0.5   # volts rms\n"
      "dvm = 3.3\n"
      "dvm_tone = 400 2.5\n"
      "colour = blue\n"
      "seed = -4\n"
      "transmitter = side 1 2\n"
      "no equals sign\n",
      &problems);
  EXPECT_DOUBLE_EQ(s.temperatureC, 62.3);
  EXPECT_EQ(s.BoardVersion(), 0);
  ASSERT_EQ(s.transmitters.size(), 1u);
  EXPECT_EQ(s.transmitters[0].port, platform::SimPort::Ant);
  ASSERT_EQ(s.transmitters[0].fm.size(), 1u);
  EXPECT_DOUBLE_EQ(s.transmitters[0].fm[0].amount, 3000.0);
  EXPECT_DOUBLE_EQ(s.transmitters[0].burstOnMs, 27.5);
  ASSERT_EQ(s.audioTones.size(), 1u);
  EXPECT_DOUBLE_EQ(s.dvmVolts, 3.3);
  ASSERT_EQ(s.dvmTones.size(), 1u);
  EXPECT_DOUBLE_EQ(s.dvmTones[0].amount, 2.5);
  EXPECT_EQ(s.seed, 1u) << "a bad seed keeps the default";
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], "10: unknown key colour");
  EXPECT_EQ(problems[1].rfind("11: bad value for seed", 0), 0u);
  EXPECT_EQ(problems[2].rfind("12: bad value for transmitter", 0), 0u);
  EXPECT_EQ(problems[3].rfind("13: not a key = value line", 0), 0u);
}

// The paths the receiver and audio input calibrations measure.
TEST(BenchScene, CalibrationPathsFromTheScene) {
  std::vector<std::string> problems;
  SimScene s = platform::ParseSimScene(
      "loop_loss = 30\n"
      "loop_response = 2.5 0.4 350\n"
      "preamp_gain = 24 -3\n"
      "audio_reference = 1000 1.0 1.1 0.9 1.25 8.0\n"
      "preamp_gain = 35 0\n"
      "loop_response = 1 1 -5\n"
      "audio_reference = 1000 1 1 1 1\n",
      &problems);
  EXPECT_NEAR(s.LoopLossDb(500.0), 30.0 + 1.25 + 0.4 * std::sin(2 * M_PI * 500.0 / 350.0), 1e-9);
  EXPECT_NEAR(s.LoopLossDb(40.0) - s.LoopLossDb(20.0), 0.05 + 0.4 * (std::sin(2 * M_PI * 40.0 / 350.0) - std::sin(2 * M_PI * 20.0 / 350.0)), 1e-9);
  EXPECT_NEAR(platform::bench_model::PreampGainDb(s, 1000.0), 21.0, 1e-9);
  ASSERT_EQ(problems.size(), 3u) << "a gain outside 10..30, a negative period, four voltages";
  for (const std::string& p : problems) EXPECT_NE(p.find("bad value"), std::string::npos) << p;
  // The load bits 0x0, 0x2, 0x3, 0x4, 0x7 of loads 0..4 pick the reference.
  const struct {
    uint32_t bits;
    int load;
    double vrms;
  } loads[] = {{0x0, 0, 1.0}, {0x2, 1, 1.1}, {0x3, 2, 0.9}, {0x4, 3, 1.25}, {0x7, 4, 8.0}, {0x1, -1, 0.0}, {0x5, -1, 0.0}};
  for (const auto& l : loads) {
    EXPECT_EQ(platform::bench_model::ExtAudioLoadOfBits(l.bits), l.load) << l.bits;
    EXPECT_DOUBLE_EQ(platform::bench_model::AudioReferenceVrms(s, l.bits), l.vrms) << l.bits;
    EXPECT_DOUBLE_EQ(platform::bench_model::ExtAudioInputDivider(l.bits), l.load == 4 ? 10.0 : 1.0) << l.bits;
  }
  EXPECT_DOUBLE_EQ(platform::bench_model::AudioReferenceVrms(SimScene{}, 0x0), 0.0) << "no reference without the key";
}

TEST_F(BenchTest, PreampRaisesTheChannelByItsGainAndLowersTheTopOfScale) {
  // The gain at the receiver's 146.5 MHz: flat, sloped, and held at 30 dB.
  const struct {
    const char* key;
    double gain;
  } cases[] = {{"preamp_gain = 25 0", 25.0}, {"preamp_gain = 25 -10", 25.0 - 1.465}, {"preamp_gain = 28 20", 30.0}};
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    bench->SetScene(platform::ParseSimScene(std::string("transmitter = tr 146.52 -47\nnoise_floor = -150\n") + c.key, &problems));
    ASSERT_TRUE(problems.empty()) << c.key;
    SynthN(1, 77, 19);
    // T/R port, no attenuation, IF gain 20, pre-amplifier on.
    RfControl(0x01000000u | (1u << 16) | (1u << 14));
    fpga->Write(0x29E00014u, static_cast<uint32_t>(static_cast<int32_t>(-12.98 / 80.0 * 4294967296.0)));
    bench->Step(0.01);
    EXPECT_NEAR(bench->Decode().topOfScaleDbm, -c.gain, 1e-9) << c.key;
    // Against the chain's scale without the pre-amplifier (0 dBm), the
    // channel holds the signal raised by the gain.
    double g = platform::bench_model::GainWordDb(fpga->Read(kDdc0Detector) & 0xFFFF);
    EXPECT_NEAR(0.0 - g, -47.0 + c.gain, 0.01) << c.key;
  }
}

TEST_F(BenchTest, SceneFileIsReadAgainWhenItChanges) {
  char tmpl[] = "/tmp/kova-scene-XXXXXX";
  int f = mkstemp(tmpl);
  ASSERT_GE(f, 0);
  close(f);
  std::string path = tmpl;
  std::ofstream(path) << "temperature = 40\nmystery = 1\n";
  std::vector<std::string> problems = bench->WatchSceneFile(path);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "2: unknown key mystery");
  EXPECT_DOUBLE_EQ(bench->Scene().temperatureC, 40.0);
  std::ofstream(path) << "temperature = 30.5\n";
  bench->Step(0.01);
  EXPECT_DOUBLE_EQ(bench->Scene().temperatureC, 30.5);
  unlink(path.c_str());
  bench->Step(0.01);
  EXPECT_DOUBLE_EQ(bench->Scene().temperatureC, 30.5) << "a file that went keeps the scene";
}

TEST_F(BenchTest, SourceKindsExtendTheScene) {
  platform::RegisterSimSourceKind(
      "beacon", [](const std::vector<std::string>& args, std::vector<platform::SimRfSignal>* out, std::string* error) {
        if (args.size() != 1) {
          *error = "one frequency";
          return false;
        }
        platform::SimRfSignal s;
        s.port = platform::SimPort::Tr;
        s.mhz = std::stod(args[0]);
        s.dbm = -20.0;
        out->push_back(s);
        return true;
      });
  std::vector<std::string> problems;
  SimScene scene = platform::ParseSimScene("kind = beacon 146.51\nnoise_floor = -150\n", &problems);
  EXPECT_TRUE(problems.empty());
  bench->SetScene(scene);
  SynthN(1, 77, 19);
  RfControl(0x01000000u);  // T/R
  platform::SimBenchState s = bench->Decode();
  EXPECT_NEAR(s.inputDbm, -20.0, 0.01);
  EXPECT_NEAR(s.strongestIfMHz, 12.99, 1e-9);
}

TEST_F(BenchTest, PacingAdvancesSimTimeAndStops) {
  EXPECT_TRUE(bench->StartPacing());
  EXPECT_FALSE(bench->StartPacing());
  // Wait on sim time itself, bounded.
  for (int i = 0; i < 500 && bench->Now() < 0.05; ++i) usleep(2000);
  EXPECT_GE(bench->Now(), 0.05);
  bench->StopPacing();
  double t = bench->Now();
  bench->Step(0.5);
  EXPECT_NEAR(bench->Now(), t + 0.5, 1e-9);
}

}  // namespace

// The DCS generator into the up-converter: the deviation follows its two
// levels while it runs; its code words are Golay words, at least 7 bits apart.
TEST_F(BenchTest, DcsGeneratorModulatesTheUpConverter) {
  fpga->Write(kDucModControl, 0x110C);    // FM, carrier on, input slot 12
  fpga->Write(0x29D00008u, 26585);        // FmScaling
  fpga->Write(0x29200074u, 0x080000u);    // logic 1: 1/16 of full scale
  fpga->Write(0x29200078u, 0xF80000u);    // logic 0: -1/16
  fpga->Write(0x29200070u, 0x10000023u);  // running, code 023
  bench->Step(0.2);
  const double perFullScale = 1000.0 / (0.01004760411 * 1.01);
  EXPECT_NEAR(bench->Decode().generatorFmDeviationHz, perFullScale / 16.0, 1.0);
  fpga->Write(0x29200070u, 0x00000023u);  // stopped
  bench->Step(0.1);
  EXPECT_EQ(bench->Decode().generatorFmDeviationHz, 0.0);

  for (uint32_t a = 0; a < 512; a += 7)
    for (uint32_t b = a + 1; b < 512; b += 13) {
      const uint32_t wa = platform::bench_model::DcsCodeWord(a), wb = platform::bench_model::DcsCodeWord(b);
      ASSERT_EQ(wa & 0xFFFu, a | 0x800u);
      ASSERT_GE(__builtin_popcount(wa ^ wb), 7) << a << " " << b;
    }
}
