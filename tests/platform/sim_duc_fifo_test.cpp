// The up-converter's symbol FIFO on the simulated FPGA: drain timing at the
// symbol clocks, the control word's status bits, the threshold interrupt and
// its SPI event, the error flag, and what the drained symbols do to the carrier.
#include "platform/sim/sim_duc_fifo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "digital/mod/p25_mod.h"
#include "framework/fpga.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_route.h"
#include "platform/platform.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_blocks.h"
#include "platform/sim/sim_spi.h"
#include "platform/spi_port.h"

namespace {

namespace df = platform::sim_duc_fifo;

constexpr uint32_t kFsk4Type = 0x300;  // modulation type 3 in the modulation control word
constexpr unsigned long kTxFifoEvent = platform::XSPI_BLOCK_FOR_TX_FIFO;

class DucFifo : public testing::Test {
 protected:
  void SetUp() override {
    platform::GetSettings().side = platform::Side::Sim;
    fpga = std::make_unique<platform::SimFpga>();
    platform::InstallSimFpgaBlocks(*fpga);
    fifo = platform::SimDucFifoOf(*fpga);
    ASSERT_NE(fifo, nullptr);
    spi = platform::CurrentSimSpiShared();
    ASSERT_NE(spi, nullptr);
  }
  void TearDown() override {
    fpga.reset();
    platform::ResetSimSpi();
  }

  void Ctrl(uint32_t v) { fpga->Write(df::kControl, v); }
  uint32_t ReadCtrl() { return fpga->Read(df::kControl); }
  void Words(int n, uint32_t word = 0x1B1B1B1Bu) {
    for (int i = 0; i < n; ++i) fpga->Write(df::kData, word);
  }
  // Sim time in seconds from the start.
  void At(double s) { fifo->SetTimeNs(std::llround(s * 1e9)); }
  double Now() { return fifo->TimeNs() / 1e9; }
  int Events() {
    int n = 0;
    while (spi->TryTakeEvent(kTxFifoEvent)) ++n;
    return n;
  }
  void Fsk4Map() {
    fpga->Write(df::kModControl, kFsk4Type);
    fpga->Write(df::kScaling, 30700);
    const int levels[4] = {600, 1800, -600, -1800};
    for (int i = 0; i < 4; ++i) fpga->Write(df::kMapSymbol0 + 4u * i, static_cast<uint32_t>(levels[i]) & 0xFFFFu);
  }
  double Deviation(double t) {
    double hz = 0, amplitude = 0;
    fifo->Modulation(t, &hz, &amplitude);
    return hz;
  }
  double Keyed(double t) {
    double hz = 0, amplitude = 0;
    fifo->Modulation(t, &hz, &amplitude);
    return amplitude;
  }
  // The output time of the centre of symbol k of a clock started at t0.
  static double Centre(double t0, double rate, int k) { return t0 + (k + 0.5 + df::kLatencySymbols) / rate; }

  std::unique_ptr<platform::SimFpga> fpga;
  std::shared_ptr<platform::SimDucFifo> fifo;
  std::shared_ptr<platform::SimSpi> spi;
};

TEST_F(DucFifo, WordsDrainAtTheSymbolClock) {
  struct Case {
    uint32_t modControl, rateSelect, cicRate;
    double rate;
  } cases[] = {
      {kFsk4Type, 0, 5000, 4800.0},
      {kFsk4Type, df::kRateSelect, 5000, 2400.0},
      {0x000, 0, 2500, 8000.0},   // the other types: 80 MHz / CIC rate / 4
      {0x000, 0, 1250, 16000.0},
      {0x000, df::kRateSelect, 1250, 16000.0},  // the rate select is for type 3 only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    fpga->Write(df::kModControl, c.modControl);
    fpga->Write(df::kCicInterpRate, c.cicRate);
    Ctrl(df::kRunning | df::kSignificantBit | c.rateSelect);
    const double t0 = Now();
    At(t0 + 0.5);
    EXPECT_EQ(fifo->Level(), 0u);
    EXPECT_EQ(ReadCtrl() & df::kErrorFlag, 0u) << "the clock waits for the first word";
    Words(40);
    const double start = Now();
    EXPECT_EQ(fifo->SymbolRate(), c.rate);
    // Word k leaves at the start of symbol 16k.
    At(start + (10 * 16 - 0.5) / c.rate);
    EXPECT_EQ(fifo->Level(), 30u);
    At(start + (10 * 16 + 0.5) / c.rate);
    EXPECT_EQ(fifo->Level(), 29u);
    std::vector<platform::SimDucFifo::Symbol> sent = fifo->Sent();
    ASSERT_GE(sent.size(), 161u);
    EXPECT_NEAR(sent[sent.size() - 161].start, start, 1e-9);
    EXPECT_NEAR(sent.back().start - sent[sent.size() - 161].start, 160.0 / c.rate, 1e-9);
    Ctrl(0);
    EXPECT_EQ(fifo->Level(), 0u) << "stopping empties the FIFO";
    At(Now() + 0.1);
  }
}

TEST_F(DucFifo, ControlWordShowsLevelAndKeepsWhatWasWritten) {
  const uint32_t written = df::kSignificantBit | df::kInterruptEnable | (2u << df::kThresholdShift) | 0x500u |
                           df::kRateSelect;
  Ctrl(written);
  struct Case {
    int total;  // words written so far
    bool empty, full;
    uint32_t fill;
  } cases[] = {
      {0, true, false, 0}, {1, false, false, 0}, {255, false, false, 0}, {256, false, false, 1},
      {767, false, false, 2}, {768, false, false, 3}, {1023, false, false, 3}, {1024, false, true, 3},
  };
  int total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Words(c.total - total);
    total = c.total;
    const uint32_t v = ReadCtrl();
    EXPECT_EQ(v & 0xFFFFu, written);
    EXPECT_EQ((v & df::kEmpty) != 0, c.empty);
    EXPECT_EQ((v & df::kFull) != 0, c.full);
    EXPECT_EQ((v >> df::kFillShift) & 3u, c.fill);
  }
  Words(5);
  EXPECT_EQ(fifo->Level(), df::kDepthWords);
  EXPECT_EQ(fifo->WordsLost(), 5u) << "a full FIFO takes no more";
  At(1.0);
  EXPECT_EQ(fifo->Level(), df::kDepthWords) << "a stopped FIFO does not drain";
}

TEST_F(DucFifo, FallToTheThresholdRaisesTheTransmitFifoEvent) {
  fpga->Write(df::kModControl, kFsk4Type);
  for (uint32_t code = 0; code < 4; ++code) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(testing::Message() << "code " << code << (enabled ? " enabled" : " disabled"));
      const size_t threshold = df::kThresholdWords[code];
      const uint32_t ctrl = df::kRunning | (enabled ? df::kInterruptEnable : 0u) | (code << df::kThresholdShift);
      Ctrl(ctrl | df::kInterruptStatus);
      Words(static_cast<int>(threshold) + 3);
      const double start = Now();
      // Words 0, 1, 2, 3 leave at symbols 0, 16, 32, 48.
      At(start + 24 / 4800.0);
      EXPECT_EQ(fifo->Level(), threshold + 1);
      EXPECT_EQ(ReadCtrl() & df::kInterruptStatus, 0u);
      EXPECT_EQ(Events(), 0);
      At(start + 40 / 4800.0);
      EXPECT_EQ(fifo->Level(), threshold);
      EXPECT_EQ((ReadCtrl() & df::kInterruptStatus) != 0, enabled);
      EXPECT_EQ(Events(), enabled ? 1 : 0);
      At(start + 56 / 4800.0);
      EXPECT_EQ(Events(), 0) << "only the fall to the threshold interrupts";
      Ctrl(0);
    }
  }
}

TEST_F(DucFifo, RunningEmptySetsTheErrorFlagAndOnesClearTheStatus) {
  fpga->Write(df::kModControl, kFsk4Type);
  Ctrl(df::kRunning);
  Words(2);
  const double start = Now();
  At(start + 31.5 / 4800.0);
  EXPECT_EQ(ReadCtrl() & df::kErrorFlag, 0u);
  At(start + 32.5 / 4800.0);
  const uint32_t v = ReadCtrl();
  EXPECT_NE(v & df::kErrorFlag, 0u) << "the clock found no third word";
  EXPECT_NE(v & df::kEmpty, 0u);
  At(start + 40.5 / 4800.0);
  EXPECT_EQ(fifo->Totals().runsEmpty, 1u) << "one run of missing words";
  Words(1);
  At(start + 60.5 / 4800.0);
  EXPECT_EQ(fifo->Totals().runsEmpty, 2u) << "the word came late and ran out too";
  ASSERT_TRUE(fpga->RaiseBits(df::kControl, df::kInterruptStatus));
  struct Step {
    uint32_t write;
    uint32_t status;  // of bits 3 and 5 afterwards
  } steps[] = {
      {df::kRunning, df::kErrorFlag | df::kInterruptStatus},  // writing 0 leaves them
      {df::kRunning | df::kErrorFlag, df::kInterruptStatus},
      {df::kRunning | df::kInterruptStatus, 0},
  };
  for (const Step& s : steps) {
    Ctrl(s.write);
    EXPECT_EQ(ReadCtrl() & df::kWriteOneToClear, s.status) << std::hex << s.write;
    EXPECT_EQ(ReadCtrl() & 0xFFFFu & ~df::kWriteOneToClear, df::kRunning) << "the clear bits are not stored";
  }
  EXPECT_FALSE(fpga->RaiseBits(df::kControl, df::kRunning)) << "bit 0 is no status bit";
}

TEST_F(DucFifo, SymbolsDeviateByTheirMapLevels) {
  struct Case {
    uint32_t significant;
    uint32_t scaling;
    double first[4];  // deviations of the first four symbols of 0x1B1B1B1B
  } cases[] = {
      {df::kSignificantBit, 30700, {600, 1800, -600, -1800}},   // bits 31-30 first: 00 01 10 11
      {0, 30700, {-1800, -600, 1800, 600}},                     // bits 1-0 first: 11 10 01 00
      {df::kSignificantBit, 0, {0, 0, 0, 0}},                   // no scaling, no deviation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.significant);
    Fsk4Map();
    fpga->Write(df::kScaling, c.scaling);
    Ctrl(df::kRunning | c.significant);
    Words(4);
    const double start = Now();
    At(start + 0.02);
    for (int k = 0; k < 48; ++k) EXPECT_NEAR(Deviation(Centre(start, 4800, k)), c.first[k % 4], 0.5) << k;
    Ctrl(0);
    At(Now() + 0.1);
  }
  // After the last symbol the carrier is left without deviation.
  EXPECT_NEAR(Deviation(Now()), 0.0, 1e-9);
}

// In type 0 (PTC) the symbols are pi/4 DQPSK dibits: from one symbol centre
// to the next, the phase integrated from the carrier's frequency at the
// up-converter's four samples per symbol steps by the dibit's quarter turns
// plus 45 degrees, and the envelope at the centres is the symbol's.
TEST_F(DucFifo, TypeZeroSendsItsDibitsAsPiOverFourDqpsk) {
  fpga->Write(df::kModControl, 0x000);
  fpga->Write(df::kCicInterpRate, 1250);  // 16000 symbols/s
  fpga->Write(df::kScaling, 32768);
  Ctrl(df::kRunning | df::kSignificantBit);
  const uint32_t word = 0x1B1B1B1Bu;  // dibits 00 01 10 11, repeated
  Words(4, word);
  const double start = Now();
  At(start + 0.01);
  const double rate = 16000.0, step = 1.0 / (4 * rate);
  const double steps[4] = {45.0, 135.0, -45.0, -135.0};  // 00: 0, 01: +90, 10: -90, 11: 180 degrees, plus 45
  // The RMS of unit symbols with raised-cosine pulses of roll-off 0.35.
  const double peak = 1.0 / std::sqrt(1.0 - 0.35 / 4.0);
  for (int k = 10; k < 50; ++k) {
    double phase = 0.0;
    for (int i = 0; i < 4; ++i) {
      double hz = 0, amplitude = 0;
      fifo->Modulation(Centre(start, rate, k - 1) + i * step, &hz, &amplitude);
      if (i == 0) {
        EXPECT_NEAR(amplitude, peak, 1e-3) << k;
      }
      phase += 360.0 * hz * step;
    }
    EXPECT_NEAR(std::remainder(phase - steps[k % 4], 360.0), 0.0, 0.1) << k;
  }
  // An empty FIFO sends no symbols: the carrier dies away.
  double hz = 0, amplitude = 1;
  fifo->Modulation(Now(), &hz, &amplitude);
  EXPECT_EQ(amplitude, 0.0);
}

TEST_F(DucFifo, BurstGatingKeysTheCarrierInItsWindows) {
  Fsk4Map();
  EXPECT_EQ(Keyed(0.5), 1.0) << "without gating the carrier is keyed";
  // The DMR timing: delay 32.8 ms, window 31.5 ms, period 60 ms (1/50000 s units).
  fpga->Write(df::kBurstDelay, 1640);
  fpga->Write(df::kBurstDuty, 1575);
  fpga->Write(df::kBurstPeriod, 3000);
  fpga->Write(df::kBurstControl, 1);
  At(0.1);
  EXPECT_EQ(Keyed(0.1), 0.0) << "gated, before the clock starts";
  Ctrl(df::kRunning | df::kSignificantBit);
  Words(100);
  const double start = Now();
  At(start + 0.3);
  struct Probe {
    double ms;
    double keyed;
  } probes[] = {{1, 0}, {32.7, 0}, {32.9, 1}, {64.2, 1}, {64.4, 0}, {92.7, 0}, {92.9, 1}, {124.2, 1}, {124.4, 0}};
  for (const Probe& p : probes) EXPECT_EQ(Keyed(start + p.ms / 1000.0), p.keyed) << p.ms;
  // Switched on while the clock runs, the windows count from that moment.
  fpga->Write(df::kBurstControl, 0);
  EXPECT_EQ(Keyed(start + 0.0644), 1.0);
  At(start + 0.35);
  fpga->Write(df::kBurstControl, 1);
  EXPECT_EQ(Keyed(start + 0.35 + 0.0327), 0.0);
  EXPECT_EQ(Keyed(start + 0.35 + 0.0329), 1.0);
}

// The engine's P25 modulator on its up-converter node, switched on the way the
// transmit front end does it: pattern 0 goes out as +-600 and +-1800 Hz
// symbols at 4800 symbols/s, in the order of the words it wrote, and the fall
// to the threshold asks for the next refill.
TEST(DucFifoP25, PatternZeroDeviatesByItsSymbolMap) {
  platform::GetSettings().side = platform::Side::Sim;
  ASSERT_EQ(FPGA_init(), 0);
  platform::SimFpga* sim = platform::CurrentSimFpga();
  ASSERT_NE(sim, nullptr);
  std::shared_ptr<platform::SimDucFifo> fifo = platform::SimDucFifoOf(*sim);
  ASSERT_NE(fifo, nullptr);
  std::shared_ptr<platform::SimSpi> spi = platform::CurrentSimSpiShared();
  {
    TDM_ROUTE route;
    TDM_DUC_DEF* duc = route.ManageSet<TDM_DUC_DEF>();
    ASSERT_NE(duc, nullptr);
    route.Enable();
    P25_MOD mod{ModParams{duc}};
    mod.SetPattern(0);
    duc->SetModType(3);
    duc->SetC4FSKFifoIntThresh(0);
    duc->SetC4FSKFifoIntState(1);
    duc->SetC4FSKFifoSignificantBit(1);
    duc->SetC4FSKFifoState(1);
    sim->ClearTrace();
    for (unsigned i = 0; i < mod.GetBuffs(); ++i) mod.generate_pattern();
    duc->ClrC4FSKFifoIntStatus();
    std::vector<uint32_t> words;
    for (const platform::FpgaWriteRecord& w : sim->Trace())
      if (w.address == df::kData) words.push_back(w.value);
    ASSERT_EQ(words.size(), 29u * 9u);
    const double start = fifo->TimeNs() / 1e9;
    fifo->SetTimeNs(fifo->TimeNs() + 400'000'000);  // 0.4 s: 120 words, 1920 symbols

    EXPECT_EQ(fifo->SymbolRate(), 4800.0);
    std::vector<platform::SimDucFifo::Symbol> sent = fifo->Sent();
    ASSERT_EQ(sent.size(), 1921u);
    const double map[4] = {600, 1800, -600, -1800};
    int seen[4] = {};
    for (size_t k = 0; k < sent.size(); ++k) {
      const uint32_t dibit = (words[k / 16] >> (30 - 2 * (k % 16))) & 3u;
      ASSERT_TRUE(sent[k].sent);
      ASSERT_EQ(sent[k].hz, map[dibit]) << k;
      ASSERT_NEAR(sent[k].start - start, k / 4800.0, 1e-9);
      ++seen[dibit];
      if (k + df::kLatencySymbols + 9 < sent.size()) {
        double hz = 0, keyed = 0;
        fifo->Modulation(start + (k + 0.5 + df::kLatencySymbols) / 4800.0, &hz, &keyed);
        ASSERT_NEAR(hz, map[dibit], 0.5) << k;
        ASSERT_EQ(keyed, 1.0);
      }
    }
    for (int d = 0; d < 4; ++d) EXPECT_GT(seen[d], 0) << "dibit " << d;
    EXPECT_EQ(duc->GetC4FSKFifoCtrl() & df::kInterruptStatus, 0u);
    EXPECT_FALSE(spi->TryTakeEvent(kTxFifoEvent));

    // The 133rd word leaves (symbol 2112) and 128 are left.
    fifo->SetTimeNs(std::llround((start + (132 * 16 + 8) / 4800.0) * 1e9));
    EXPECT_EQ(fifo->Level(), df::kThresholdWords[0]);
    const uint32_t ctrl = duc->GetC4FSKFifoCtrl();
    EXPECT_NE(ctrl & df::kInterruptStatus, 0u);
    EXPECT_EQ(ctrl & df::kErrorFlag, 0u);
    EXPECT_TRUE(spi->TryTakeEvent(kTxFifoEvent));

    // What the bench's state file tells a test of the engine process.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    platform::WriteSimDucFifoState(f, *fifo);
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += static_cast<char>(ch);
    std::fclose(f);
    for (const char* line : {"duc_fifo_running = 1\n", "duc_fifo_level = 128\n", "duc_fifo_symbol_rate = 4800.0\n",
                             "duc_fifo_runs_empty = 0\n", "duc_fifo_words_lost = 0\n", "duc_fifo_interrupts = 1\n",
                             "duc_fifo_levels_hz = -1800 -600 600 1800\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    route.Disable();
  }
  FPGA_close();
  platform::ResetSimSpi();
}

}  // namespace
