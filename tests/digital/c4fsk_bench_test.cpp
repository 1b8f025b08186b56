// The receive front end on the virtual bench: a transmitter of the scene at
// the receiver's port, the bench's digital receive signal model, the FIFO
// capture service and the front end's paths, with the readings and displays
// that reach the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "c4fsk_front_end_fixture.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "digital/rx/c4fsk_status.h"
#include "framework/spool_data.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_digital_ddc.h"
#include "platform/sim/sim_digital_rx.h"
#include "platform/sleeper.h"
#include "rf/demod_neighbours.h"

namespace {

using rectest::Call;

constexpr double kTunedMHz = 450.0125;

std::vector<uint32_t> Payload(const Call& c) {
  if (c.words.empty()) return {};
  return std::vector<uint32_t>(c.words.begin(), c.words.end() - 1);  // less the closing word
}

float AsFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

class BenchFrontEnd : public c4fsktest::FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    if (HasFatalFailure()) return;
    platform::RegisterDigitalDdcKinds();
    bench = std::make_unique<platform::VirtualBench>(*fpga, platform::CurrentSimSpiShared());
    ASSERT_EQ(rec->SetFreq(kTunedMHz, 0), 0);
    // T/R port, no attenuation, no IF gain: the top of scale the bench reads
    // from the control word's reset state.
    agc->set_amp_mode(1);
    agc->set_mode(0, 0);
    rec->SetPort(0);
    rec->SetStepAtten(0);
    rec->SetIfAmp(0);
  }
  void TearDown() override {
    if (bench) bench->StopPacing();
    Gates(0);
    bench.reset();
    FrontEndTest::TearDown();
  }

  // A source of the given kind at the receiver's port, `offsetHz` off the
  // tuned frequency, `belowScaleDb` under the receive chain's top of scale.
  // Returns its level in dBm.
  double Place(const std::string& kind, double offsetHz, double belowScaleDb, const std::string& extra = "") {
    bench->Step(0.0);
    const platform::SimBenchState s = bench->Decode();
    const double dbm = s.topOfScaleDbm - belowScaleDb;
    char line[160];
    std::snprintf(line, sizeof line, "kind = %s %s %.7f %.2f %s\n", kind.c_str(), s.receiverPort ? "ant" : "tr",
                  kTunedMHz + offsetHz / 1e6, dbm, extra.c_str());
    std::vector<std::string> problems;
    bench->SetScene(platform::ParseSimScene(line, &problems));
    EXPECT_TRUE(problems.empty()) << line;
    return dbm;
  }

  // Steps the bench one capture block (30 ms) at a time and hands each
  // buffer the capture service delivered to the paths, until `done` or
  // `limit` seconds of sim time. A buffer is waited for once the FIFO must
  // have passed it on (less what may wait under its interrupt threshold).
  void Run(int protocol, const std::function<bool()>& done, double limit) {
    DIGITAL_DEMOD* d = fe->CurrentDemod();
    int64_t taken[2] = {0, 0};
    for (int step = 1; step * 0.03 <= limit && !done(); ++step) {
      bench->Step(0.03);
      for (int pool = 0; pool < 2; ++pool) {
        for (;;) {
          const bool owed = taken[pool] < step - 3;
          uint32_t* buffer = nullptr;
          if (fe->Pool(pool)->GetFilledBufferTimed(&buffer, owed ? 2000000 : 0) != 0 || buffer == nullptr) {
            ASSERT_FALSE(owed) << "pool " << pool << " got " << taken[pool] << " buffers in " << step << " blocks";
            break;
          }
          ++taken[pool];
          const int* words = reinterpret_cast<const int*>(buffer);
          if (pool == 0)
            frequency.Process(fe.get(), d, protocol, words);
          else
            magnitude.Process(fe.get(), d, protocol, words);
          fe->Pool(pool)->FreeBuffer(buffer);
        }
      }
    }
  }

  // The payloads of one code sent since `mark`.
  std::vector<std::vector<uint32_t>> Sent(uint32_t code, size_t mark) {
    std::vector<std::vector<uint32_t>> out;
    for (const Call& c : PeerCalls(code, mark)) out.push_back(Payload(c));
    return out;
  }

  std::unique_ptr<platform::VirtualBench> bench;
  c4fsk::FrequencyPath frequency;
  c4fsk::MagnitudePath magnitude;
};

TEST_F(BenchFrontEnd, CleanP25SignalIsDecodedWithItsDisplaysOnTheirCadence) {
  const double dbm = Place("p25", 300.0, 20.0, "0");
  fe->Config216(kProtocolP25);
  fe->SetDemodState(kProtocolP25, 1);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  ASSERT_EQ(d, static_cast<DIGITAL_DEMOD*>(P25Demod));
  const size_t mark = PeerMark();
  Run(kProtocolP25, [&] { return d->demod_freq_burst_counter.load() >= 132; }, 20.0);
  ASSERT_GE(d->demod_freq_burst_counter.load(), 132u);

  const auto constellations = Sent(c4fsk::RX_CONSTELLATION, mark);
  const auto histograms = Sent(c4fsk::RX_HISTOGRAM, mark);
  const auto eyes = Sent(c4fsk::RX_EYE, mark);
  const auto ramps = Sent(c4fsk::RX_POWER_RAMP, mark);
  // Blocks 10, 50, 90, 130; eyes at 20, 60, 100; ramps every 40 magnitude blocks from 0.
  EXPECT_EQ(constellations.size(), 4u);
  EXPECT_EQ(histograms.size(), constellations.size());
  EXPECT_EQ(eyes.size(), 3u);
  EXPECT_GE(ramps.size(), 3u);
  for (const auto& c : constellations) {
    ASSERT_EQ(c.size(), 145u);
    EXPECT_EQ(c[0], 2u);
  }
  for (const auto& h : histograms) {
    ASSERT_EQ(h.size(), 600u);
    EXPECT_EQ(*std::max_element(h.begin(), h.end()), 100u);
  }
  for (const auto& e : eyes) EXPECT_EQ(e.size(), 576u);
  for (const auto& r : ramps) EXPECT_EQ(r.size(), 290u);

  // The status block of the last send: decoded, the NAC of the frames, the
  // carrier's offset, the level the bench put at the port, no bit errors.
  const auto status = Sent(c4fsk::RX_STATUS, mark);
  ASSERT_FALSE(status.empty());
  const auto& last = status.back();
  ASSERT_EQ(last.size(), 73u);
  EXPECT_EQ(last[c4fsk::kStValid], 1u);
  EXPECT_EQ(last[c4fsk::kStNac], 0x293u);
  EXPECT_NEAR(std::fabs(AsFloat(last[c4fsk::kStFreqErr])), 300.0, 30.0);
  EXPECT_NEAR(AsFloat(last[c4fsk::kStPower]), dbm, 1.0);
  EXPECT_LT(AsFloat(last[c4fsk::kStModFid]), 5.0f);
  EXPECT_NEAR(AsFloat(last[c4fsk::kStDeviation]), 1800.0, 100.0);
  EXPECT_EQ(AsFloat(last[c4fsk::kStBer]), 0.0f);
}

// The errored frames (186 of 3456 bits inverted) against the clean reference.
TEST_F(BenchFrontEnd, ErroredP25FramesShowTheirBitErrorRate) {
  Place("p25", 0.0, 20.0, "1");
  fe->Config216(kProtocolP25);
  fe->SetDemodState(kProtocolP25, 1);
  ASSERT_EQ(P25Demod->GetPattern(), 0);
  DIGITAL_DEMOD* d = fe->CurrentDemod();
  const size_t mark = PeerMark();
  Run(kProtocolP25, [&] { return d->demod_freq_burst_counter.load() >= 100; }, 20.0);
  const auto status = Sent(c4fsk::RX_STATUS, mark);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back()[c4fsk::kStValid], 1u);
  EXPECT_NEAR(AsFloat(status.back()[c4fsk::kStBer]), 100.0 * 186 / 3456, 1.0);
}

// A source with another NAC: the front end reports that NAC, measures the
// bit error rate against frames that carry it (the receiver rebuilds its
// reference from the decoded NAC) and decodes the link control and
// encryption sync the bench coded around it.
TEST_F(BenchFrontEnd, P25NacOfTheSourceIsReportedAndMeasuredAgainst) {
  struct Row {
    const char* args;
    uint32_t nac;
    double ber;
  };
  for (const Row& r : {Row{"0 1A5", 0x1A5, 0.0}, Row{"1 0xC3E", 0xC3E, 100.0 * 186 / 3456}}) {
    SCOPED_TRACE(r.args);
    Place("p25", 0.0, 20.0, r.args);
    fe->Config216(kProtocolP25);
    fe->SetDemodState(kProtocolP25, 1);
    DIGITAL_DEMOD* d = fe->CurrentDemod();
    const size_t mark = PeerMark();
    const uint32_t start = d->demod_freq_burst_counter.load();
    Run(kProtocolP25, [&] { return d->demod_freq_burst_counter.load() >= start + 100; }, 20.0);
    const auto status = Sent(c4fsk::RX_STATUS, mark);
    ASSERT_FALSE(status.empty());
    const auto& last = status.back();
    EXPECT_EQ(last[c4fsk::kStValid], 1u);
    EXPECT_EQ(last[c4fsk::kStNac], r.nac);
    if (r.ber == 0.0)
      EXPECT_EQ(AsFloat(last[c4fsk::kStBer]), 0.0f);
    else
      EXPECT_NEAR(AsFloat(last[c4fsk::kStBer]), r.ber, 1.0);
    // Talk group 1 and source 1 from the LDU1, the unencrypted algorithm from the LDU2.
    EXPECT_EQ(last[c4fsk::kStDemodFields + 3], 1u);
    EXPECT_EQ(last[c4fsk::kStDemodFields + 4], 1u);
    EXPECT_EQ(last[c4fsk::kStDemodFields + 1], 0x80u);
    fe->SetDemodState(kProtocolP25, 0);
  }
}

// A DMR base station with both, one or no time slot active, the second slot
// 6 dB under the first: the slot code of the constellation records, and the
// larger and smaller slot power of the status block. With one slot active the
// code says which of the two the receiver's slot grid put it in (0 or 1).
TEST_F(BenchFrontEnd, DmrSlotsGiveTheirCodesAndSlotPowers) {
  struct Row {
    const char* slots;  // and the second slot's level, and the traffic
    uint32_t code;
    bool voice;
  };
  for (const Row& r : {Row{"both -6", 2, false}, Row{"one -6", 0, false}, Row{"none -6", 3, false},
                       Row{"both -6 voice", 2, true}}) {
    SCOPED_TRACE(r.slots);
    const double dbm = Place("dmr", 0.0, 20.0, r.slots);
    fe->Config216(kProtocolDmr);
    fe->SetDemodState(kProtocolDmr, 1);
    DIGITAL_DEMOD* d = fe->CurrentDemod();
    ASSERT_EQ(d, static_cast<DIGITAL_DEMOD*>(DMRDemod));
    const size_t mark = PeerMark();
    const uint32_t start = d->demod_freq_burst_counter.load();
    Run(kProtocolDmr, [&] { return d->demod_freq_burst_counter.load() >= start + 100; }, 20.0);
    const auto records = Sent(c4fsk::RX_CONSTELLATION, mark);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(Sent(c4fsk::RX_HISTOGRAM, mark).size(), records.size());
    for (const auto& c : records) EXPECT_EQ(c.size(), 289u);
    if (r.code == 0)
      EXPECT_TRUE(records.back()[0] == 0u || records.back()[0] == 1u) << records.back()[0];
    else
      EXPECT_EQ(records.back()[0], r.code);
    const auto status = Sent(c4fsk::RX_STATUS, mark);
    ASSERT_FALSE(status.empty());
    const auto& last = status.back();
    const float high = AsFloat(last[c4fsk::kStDmrSlotPowerHigh]), low = AsFloat(last[c4fsk::kStDmrSlotPowerLow]);
    if (r.code == 2) {
      EXPECT_EQ(last[c4fsk::kStValid], 1u);
      EXPECT_NEAR(high, dbm, 1.0);
      EXPECT_NEAR(high - low, 6.0, 1.0);
    } else if (r.code == 3) {
      EXPECT_EQ(last[c4fsk::kStValid], 0u);
      EXPECT_EQ(high, -70.0f);
      EXPECT_EQ(low, -70.0f);
    }
    if (r.voice) {
      // A mobile's voice bursts in both slots, with the call's colour code.
      EXPECT_EQ(DMRDemod->fs0.load(), 2);
      EXPECT_EQ(DMRDemod->fs1.load(), 2);
      EXPECT_EQ(DMRDemod->color_code, 1);
    }
    fe->SetDemodState(kProtocolDmr, 0);
  }
}

// PTC bursts from the bench, read from FIFO 3 by the reader thread while
// the bench runs in real time: the status block reports a decoded signal and
// the constellation message carries the demodulator's PTC record.
TEST_F(BenchFrontEnd, PtcBurstsReachTheReaderThroughFifo3) {
  // Near the top of scale, as the receive level control keeps a burst: far
  // under it the dips of the burst's envelope fall below the burst threshold.
  Place("ptc", 0.0, 3.0);
  platform::SetSleepFunction(nullptr);  // the reader's polls wait real time
  fe->SetPtcRate(16000);
  fe->SetDemodState(kProtocolPtc, 1);
  ASSERT_TRUE(fe->PtcRunning());
  const size_t mark = PeerMark();
  ASSERT_TRUE(bench->StartPacing());
  thread_control_state(c4fsk::GATE_C4FSK_FIFO_READER, 1);
  auto record = [&] {
    for (const auto& c : Sent(c4fsk::RX_CONSTELLATION, mark))
      if (c.size() == static_cast<size_t>(2 * PTCDemod->constellation_symbols) &&
          std::any_of(c.begin(), c.end(), [](uint32_t w) { return w != 0; }))
        return true;
    return false;
  };
  EXPECT_TRUE(bustest::Eventually([&] { return fe->StatusWord(c4fsk::kStValid) == 1u && record(); }, 20000));
  thread_control_state(c4fsk::GATE_C4FSK_FIFO_READER, 0);
  bench->StopPacing();
  fe->SetDemodState(kProtocolPtc, 0);
}

}  // namespace
