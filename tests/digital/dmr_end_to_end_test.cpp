// Renderer -> per-buffer steps of both streams -> DMR demodulator.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "digital/demod/core/receive_steps.h"
#include "dmr_fixture.h"
#include "fsk_link.h"
#include "platform/sim/dmr_bursts.h"
#include "platform/sim/fsk4_renderer.h"

namespace {

using namespace dmrtest;

constexpr int32_t kEnvelope = 1000000;

platform::Fsk4Signal DmrSignal(double offset_hz) {
  platform::Fsk4Signal s;
  s.symbol_rate = 4800;
  s.units_per_hz = kUnitsPerHz;
  s.deviation_hz = 1944.0;
  s.carrier_offset_hz = offset_hz;
  s.timing_phase = 0.3;
  s.noise_hz_rms = 20.0;
  s.seed = 3;
  return s;
}

// Base station: both slots busy, a data sync in every burst.
BurstStream BaseStation() {
  return BurstStream([](int64_t) { return 1; }, [](int64_t) { return true; }, 21);
}
// Mobile voice in every second slot period from `first`: six bursts per
// superframe, the sync in the first.
BurstStream MobileVoice(int first) {
  return BurstStream([first](int64_t p) { return ((p - first) / 2) % 6 == 0 ? 2 : -1; },
                     [first](int64_t p) { return p >= first && (p - first) % 2 == 0; }, 22, false);
}

class DmrLink : public DmrUnderTest {
 public:
  // `next` gives each following symbol level; `keyed(j)` tells whether symbol j is on the air.
  DmrLink(const platform::Fsk4Signal& s, std::function<int()> next, std::function<bool(int64_t)> keyed)
      : signal_(s),
        keyed_(std::move(keyed)),
        renderer_(s, std::move(next)),
        freq_(params.input_samples_per_block, params.samples_per_block),
        mag_(params.input_samples_per_block, params.samples_per_block) {}
  DmrLink(const platform::Fsk4Signal& s, BurstStream stream)
      : DmrLink(s, std::make_shared<BurstStream>(std::move(stream))) {}

  // Envelope of sample n: kEnvelope x ripple while its symbol is keyed.
  std::function<double(int64_t)> ripple = [](int64_t) { return 1.0; };
  bool feedback = true;
  bool keyed = true;

  // One capture buffer of each stream; `hook` runs after each frequency block.
  void Step(const std::function<void()>& hook = nullptr) {
    std::vector<int32_t> f(platform::Fsk4Renderer::kBufferWords), e(platform::Fsk4Renderer::kBufferWords);
    const int64_t first = renderer_.SamplesRendered();
    renderer_.SetKeyed(keyed);
    renderer_.Render(f.data());
    const double per_sample = signal_.symbol_rate / renderer_.SampleRate();
    e[0] = 0;
    for (int k = 1; k < platform::Fsk4Renderer::kBufferWords; ++k) {
      const int64_t n = first + k - 1;
      const double x = static_cast<double>(n) * per_sample - signal_.timing_phase;
      const bool on = keyed && keyed_(static_cast<int64_t>(std::floor(x + 0.5)));
      e[static_cast<size_t>(k)] = on ? static_cast<int32_t>(kEnvelope * ripple(n)) : 0;
    }
    RunFrequencyBuffer(demod, kProtocolDmr, f.data(), freq_, lock_, [&](int) {
      ++blocks;
      if (hook) hook();
    });
    RunMagnitudeBuffer(demod, kProtocolDmr, e.data(), mag_);
    if (feedback) renderer_.SetCorrection(demod.frequency_correction);
  }
  // Steps until the acquisition is confirmed; the blocks it took (-1: none within `limit`).
  int Acquire(int limit) {
    const int start = blocks;
    while (blocks - start < limit) {
      Step();
      if (demod.acquiring.load() == 0) return blocks - start;
    }
    return -1;
  }

  int blocks = 0;

 private:
  DmrLink(const platform::Fsk4Signal& s, std::shared_ptr<BurstStream> st)
      : DmrLink(s, [st] { return st->Next(); }, [st](int64_t j) { return st->Keyed(j); }) {}

  platform::Fsk4Signal signal_;
  std::function<bool(int64_t)> keyed_;
  platform::Fsk4Renderer renderer_;
  DemodStreamBuffers freq_, mag_;
  std::mutex lock_;
};

TEST(DmrEndToEnd, BaseStationWithOffsetIsAcquiredAndTracked) {
  DmrLink link(DmrSignal(500.0), BaseStation());
  const int took = link.Acquire(40);
  ASSERT_GT(took, 0);
  EXPECT_LE(took, 8);  // two buffered blocks, then at most six searches
  int resets = 0, processed = 0, without_sync = 0;
  float dev_min = 1e9f, dev_max = -1e9f, evm_max = 0.0f, corr_min = 1e9f, corr_max = -1e9f;
  for (int b = 0; b < 2000; ++b) {
    const bool was_tracking = link.demod.acquiring.load() == 0;
    link.Step([&] {
      if ((link.demod.demod_freq_burst_counter & 1u) != 0 || link.demod.acquiring.load() != 0) return;
      ++processed;
      if (processed <= 60) return;  // settling
      without_sync += link.demod.sync_detected == 0;
      dev_min = std::min(dev_min, link.demod.deviation);
      dev_max = std::max(dev_max, link.demod.deviation);
      evm_max = std::max(evm_max, link.demod.evm);
      corr_min = std::min(corr_min, link.demod.frequency_correction.load());
      corr_max = std::max(corr_max, link.demod.frequency_correction.load());
    });
    resets += was_tracking && link.demod.acquiring.load() == 1;
  }
  EXPECT_EQ(resets, 0);
  EXPECT_GT(processed, 900);
  EXPECT_EQ(without_sync, 0);
  EXPECT_NEAR(dev_min, 1944.0f, 30.0f);
  EXPECT_NEAR(dev_max, 1944.0f, 30.0f);
  EXPECT_LT(evm_max, 3.0f);
  EXPECT_NEAR(corr_min, 500.0f, 10.0f);
  EXPECT_NEAR(corr_max, 500.0f, 10.0f);
  EXPECT_EQ(link.demod.detect_slot0.load(), 1);
  EXPECT_EQ(link.demod.detect_slot1.load(), 1);
  EXPECT_EQ(link.demod.window_lost_count, 0u);
}

TEST(DmrEndToEnd, EdgesOfTheOffsetRangeAreAcquired) {
  for (const double hz : {1500.0, -1500.0}) {
    SCOPED_TRACE(hz);
    DmrLink link(DmrSignal(hz), BaseStation());
    ASSERT_GT(link.Acquire(40), 0);
    for (int b = 0; b < 200; ++b) link.Step();
    EXPECT_EQ(link.demod.acquiring.load(), 0);
    EXPECT_NEAR(link.demod.frequency_correction, hz, 10.0);
    EXPECT_EQ(link.demod.sync_detected, 1);
  }
}

// A clean burst matches its sync as well 500 Hz beside its carrier as on it.
// The acquisition takes the middle of the equally good steps, so tracking
// starts on the carrier: the correction holds it from the first tracked block
// and the EVM stays low (locked 500 Hz off, the inner symbols sit 148 Hz from
// their decision and the EVM starts near 27 % until the loop pulls it in).
TEST(DmrEndToEnd, TrackingStartsOnTheCarrier) {
  for (const double hz : {0.0, 500.0, -1000.0}) {
    SCOPED_TRACE(hz);
    platform::Fsk4Signal s = DmrSignal(hz);
    s.timing_phase = 0.5;  // symbol centres on the searched phases
    DmrLink link(s, BaseStation());
    ASSERT_GT(link.Acquire(40), 0);
    EXPECT_EQ(link.demod.acquisition_freq, static_cast<int>(hz));
    int processed = 0;
    float worst_offset = 0.0f, worst_evm = 0.0f;
    for (int b = 0; b < 40; ++b)
      link.Step([&] {
        if ((link.demod.demod_freq_burst_counter & 1u) != 0 || link.demod.acquiring.load() != 0) return;
        ++processed;
        worst_offset = std::max(worst_offset, std::fabs(link.demod.frequency_correction - static_cast<float>(hz)));
        worst_evm = std::max(worst_evm, link.demod.evm);
      });
    EXPECT_GE(processed, 18);
    EXPECT_LT(worst_offset, 30.0f);
    EXPECT_LT(worst_evm, 5.0f);
  }
}

// The search reads every second sample: with the symbol centres between them
// (a quarter symbol off) the sync's outer symbols are read on their flanks,
// where a step 500 Hz beside the carrier can match better than the carrier's
// own. The step is chosen on the samples around the detection, so the
// acquisition lands on the carrier whatever the timing.
TEST(DmrEndToEnd, AcquisitionLandsOnTheCarrierAtEveryTiming) {
  for (int sixteenths = 0; sixteenths < 16; ++sixteenths) {
    for (const double hz : {0.0, 500.0}) {
      SCOPED_TRACE(testing::Message() << "timing " << sixteenths << "/16 of a symbol, " << hz << " Hz");
      platform::Fsk4Signal s = DmrSignal(hz);
      s.timing_phase = sixteenths / 16.0;
      DmrLink link(s, BaseStation());
      ASSERT_GT(link.Acquire(40), 0);
      EXPECT_EQ(link.demod.acquisition_freq, static_cast<int>(hz));
    }
  }
}

TEST(DmrEndToEnd, MobileVoiceInSlotOne) {
  // Symbol centres half a symbol off the burst grid: the searched phases 0 and
  // 2 both sit near the centres. (Timings whose centres fall between the two
  // can alternate detections between them and take a superframe or two longer.)
  platform::Fsk4Signal s = DmrSignal(0.0);
  s.timing_phase = 0.5;
  DmrLink link(s, MobileVoice(0));
  const int took = link.Acquire(60);
  ASSERT_GT(took, 0);
  EXPECT_LE(took, 30);
  // The first tracked block reports nothing; the hold starts at the next superframe sync.
  for (int b = 0; b < 30; ++b) link.Step();
  int blocks_with_slot1 = 0, blocks_with_slot0 = 0;
  for (int b = 0; b < 200; ++b) {
    link.Step();
    blocks_with_slot1 += link.demod.detect_slot1.load();
    blocks_with_slot0 += link.demod.detect_slot0.load();
  }
  EXPECT_EQ(link.demod.acquiring.load(), 0);
  EXPECT_EQ(blocks_with_slot0, 0);
  EXPECT_EQ(blocks_with_slot1, 200);
  EXPECT_EQ(link.demod.fs1.load(), 2);
  // The power averages the half's 141 samples, 132 of which the burst keys.
  const float keyed = 20.0f * std::log10(kEnvelope * 132.0f / 141.0f) + link.demod.power_fudge;
  EXPECT_NEAR(link.demod.power, keyed, 0.5f);
  EXPECT_FLOAT_EQ(link.demod.power, link.demod.stat(kStatPwr2).Mean());
  EXPECT_LT(link.demod.stat(kStatPwr).Mean(), keyed - 20.0f);
}

TEST(DmrEndToEnd, MagnitudeErrorOfAConstantAndARippledEnvelope) {
  float readings[2];
  for (const bool rippled : {false, true}) {
    DmrLink link(DmrSignal(0.0), BaseStation());
    if (rippled) link.ripple = [](int64_t n) { return 1.0 + 0.1 * std::sin(n * 0.37); };
    ASSERT_GT(link.Acquire(40), 0);
    for (int b = 0; b < 60; ++b) link.Step();
    readings[rippled] = link.demod.stat(kStatMagErr).Mean();
  }
  EXPECT_LT(readings[0], 1.0f);
  EXPECT_GT(readings[1], 3.0f);
}

TEST(DmrEndToEnd, LostSignalResetsAfterNineProcessedBlocks) {
  DmrLink link(DmrSignal(0.0), BaseStation());
  ASSERT_GT(link.Acquire(40), 0);
  for (int b = 0; b < 40; ++b) link.Step();
  ASSERT_EQ(link.demod.acquiring.load(), 0);
  link.keyed = false;
  int without_sync = 0;
  bool reset = false;
  for (int b = 0; b < 30 && !reset; ++b)
    link.Step([&] {
      if (reset || (link.demod.demod_freq_burst_counter & 1u) != 0) return;
      without_sync += link.demod.sync_detected == 0;
      reset = link.demod.acquiring.load() == 1;
    });
  ASSERT_TRUE(reset);
  EXPECT_EQ(without_sync, 9);
}

// ---- Decoding: slots built by the bench from the air-interface codes ----

namespace dmr = platform::dmr;

// Edge bits that tell the slots apart in a recording.
uint32_t Edges(int64_t n) { return 0x5A0000u ^ static_cast<uint32_t>(n); }

// An MS voice call in the odd slots (the even ones unkeyed): superframe after
// superframe until slot `end`, which carries the terminator (an MS data burst);
// nothing after it.
std::function<std::optional<dmr::Slot>(int64_t)> VoiceCall(const dmr::VoiceSuperframe& sf, int64_t end) {
  return [sf, end](int64_t n) -> std::optional<dmr::Slot> {
    if (n % 2 == 0 || n > end) return std::nullopt;
    if (n == end) return dmr::DataBurst(dmr::SyncType::MsData, sf.colour_code, 2, nullptr, 0, 0);
    return dmr::MsVoiceBurst(sf, static_cast<int>(((n - 1) / 2) % 6), Edges(n));
  };
}

dmr::VoiceSuperframe GroupCall() {
  dmr::VoiceSuperframe sf;
  sf.colour_code = 7;
  sf.lc.flco = 0;  // group voice
  sf.lc.destination = 100;
  sf.lc.source = 12345;
  sf.lc.service_options = 0x80;  // emergency
  return sf;
}

platform::Fsk4Signal VoiceSignal() {
  platform::Fsk4Signal s = DmrSignal(0.0);
  s.timing_phase = 0.5;
  return s;
}

class DmrSlotLink : public DmrLink {
 public:
  DmrSlotLink(const platform::Fsk4Signal& s, std::function<std::optional<dmr::Slot>(int64_t)> slots)
      : DmrSlotLink(s, std::make_shared<dmr::SlotStream>(std::move(slots))) {}
  std::shared_ptr<dmr::SlotStream> stream;

 private:
  DmrSlotLink(const platform::Fsk4Signal& s, std::shared_ptr<dmr::SlotStream> st)
      : DmrLink(s, [st] { return st->Next(); }, [st](int64_t j) { return st->Keyed(j); }), stream(st) {}
};

TEST(DmrDecodeEndToEnd, VoiceCallGivesColourCodeGroupSourceAndEmergency) {
  dmr::VoiceSuperframe sf = GroupCall();
  DmrSlotLink link(VoiceSignal(), VoiceCall(sf, 1 << 30));
  link.demod.color_code = 0;
  link.demod.chan_id = link.demod.unit_id = 0;
  ASSERT_GT(link.Acquire(60), 0);
  for (int b = 0; b < 40; ++b) link.Step();  // three superframes and more
  EXPECT_EQ(link.demod.color_code, 7);
  EXPECT_EQ(link.demod.chan_id, 100);
  EXPECT_EQ(link.demod.unit_id, 12345);
  EXPECT_EQ(link.demod.lc_flco, 0);
  EXPECT_EQ(link.demod.lc_service_options, 0x80);
  EXPECT_EQ(link.demod.lc_emergency, 1);
  EXPECT_TRUE(link.demod.fs0.load() == 2 || link.demod.fs1.load() == 2);
}

TEST(DmrDecodeEndToEnd, ThreeWrongEmbBitsLoseTheColourCodeButNotTheLinkControl) {
  dmr::VoiceSuperframe sf = GroupCall();
  sf.emb_flips = 0x8101;  // a colour-code bit and two parity bits
  DmrSlotLink link(VoiceSignal(), VoiceCall(sf, 1 << 30));
  link.demod.color_code = 0;
  ASSERT_GT(link.Acquire(60), 0);
  for (int b = 0; b < 40; ++b) link.Step();
  EXPECT_EQ(link.demod.color_code, -1);
  EXPECT_EQ(link.demod.chan_id, 100);
  EXPECT_EQ(link.demod.unit_id, 12345);
}

TEST(DmrDecodeEndToEnd, BaseStationDataBurstsGiveSlotTypeAndCach) {
  // The CACH between slot n - 1 and slot n: AT 1, TC the slot's parity, LCSS 0.
  const auto cach = [](int64_t n) {
    return dmr::EncodeCach(1, static_cast<int>(n & 1), 0, static_cast<uint32_t>(n * 2654435761u) & 0x1FFFFu);
  };
  const std::vector<uint32_t> info = demodtest::RandomWords(7, 9);
  DmrSlotLink link(DmrSignal(300.0), [&](int64_t n) -> std::optional<dmr::Slot> {
    return dmr::DataBurst(dmr::SyncType::BsData, 9, 3, info.data(), cach(n) & 0xFFFu, cach(n + 1) >> 12);
  });
  link.demod.color_code = 0;
  ASSERT_GT(link.Acquire(40), 0);
  int seen = 0, checked = 0;
  for (int b = 0; b < 60; ++b)
    link.Step([&] {
      if ((link.demod.demod_freq_burst_counter & 1u) != 0 || link.demod.acquiring.load() != 0) return;
      if (link.demod.detect_slot0.load() == 0) return;
      if (++seen == 1) return;  // its CACH pairs a half from before the lock
      ++checked;
      EXPECT_EQ(link.demod.color_code, 9);
      EXPECT_EQ(link.demod.detect_type, 1);
      EXPECT_EQ(link.demod.sync_bit_errors, 0);
      EXPECT_EQ(link.demod.tact_valid, 1);
      EXPECT_EQ(link.demod.tact_at, 1);
      EXPECT_EQ(link.demod.tact_lcss, 0);
      EXPECT_NE(link.demod.tact_tc, link.demod.tact_tc_slot0);  // the two slots alternate
    });
  EXPECT_GT(checked, 25);
}

TEST(DmrDecodeEndToEnd, VoicePatternBitErrorRate) {
  const struct {
    bool errored_signal;
    int pattern_index;
    float rate;
  } cases[] = {{false, 2, 0.0f}, {false, 1, 1300.0f / 1296.0f}, {true, 1, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "errored " << c.errored_signal << " pattern " << c.pattern_index);
    dmr::VoiceSuperframe sf = GroupCall();
    sf.payload = dmr::VoicePatternBits(c.errored_signal);
    DmrSlotLink link(VoiceSignal(), VoiceCall(sf, 1 << 30));
    link.demod.SetPattern(c.pattern_index);
    ASSERT_GT(link.Acquire(60), 0);
    for (int b = 0; b < 40; ++b) link.Step();  // alignment found
    std::vector<float> rates;
    for (int b = 0; b < 400 && rates.size() < 60; ++b)  // ten superframes
      link.Step([&] {
        const bool processed = (link.demod.demod_freq_burst_counter & 1u) == 0 && link.demod.acquiring.load() == 0;
        if (processed && (link.demod.fs0.load() == 2 || link.demod.fs1.load() == 2))
          rates.push_back(demodtest::LastBer(link.demod));
      });
    ASSERT_GE(rates.size(), 60u);
    rates.resize(60);
    float sum = 0.0f, worst = 0.0f;
    for (float r : rates) {
      sum += r;
      worst = std::max(worst, r);
    }
    EXPECT_NEAR(sum / 60.0f, c.rate, 0.01f);
    EXPECT_LE(worst, 3.0f * 100.0f / 216.0f + 1e-3f);  // never more than the three reference errors a burst
  }
}

// The voice patterns repeat the 511-bit sequence: the first 30 bits of bursts
// D and E also match 511 bits earlier. Alignment lost before any burst of the
// superframe is found again at that burst's own place.
TEST(DmrDecodeEndToEnd, VoicePatternAlignsFromAnyBurstOfTheSuperframe) {
  for (int lost = 0; lost < 6; ++lost) {
    SCOPED_TRACE(testing::Message() << "alignment lost before burst " << lost);
    dmr::VoiceSuperframe sf = GroupCall();
    sf.payload = dmr::VoicePatternBits(true);
    DmrSlotLink link(VoiceSignal(), VoiceCall(sf, 1 << 30));
    link.demod.SetPattern(1);
    ASSERT_GT(link.Acquire(60), 0);
    for (int b = 0; b < 40; ++b) link.Step();
    bool resynced = false;
    std::vector<float> rates;
    for (int b = 0; b < 400 && rates.size() < 24; ++b)
      link.Step([&] {
        if ((link.demod.demod_freq_burst_counter & 1u) != 0 || link.demod.acquiring.load() != 0) return;
        const int slot = link.demod.fs0.load() == 2 ? 0 : link.demod.fs1.load() == 2 ? 1 : -1;
        if (slot < 0) return;
        if (resynced) rates.push_back(demodtest::LastBer(link.demod));
        if (!resynced && link.demod.SuperframeBurst(slot) == (lost + 5) % 6) {
          link.demod.ber_resync = 1;
          resynced = true;
        }
      });
    ASSERT_EQ(rates.size(), 24u);
    for (size_t i = 0; i < rates.size(); ++i) EXPECT_EQ(rates[i], 0.0f) << "burst " << i << " after the loss";
  }
}

TEST(DmrDecodeEndToEnd, RecordedCallEqualsTheSentSlots) {
  struct Clock {
    Clock() : previous(platform::SetTimeOfDayFunction(&demodtest::FakeClock)) { demodtest::FakeNow() = {100, 0}; }
    ~Clock() { platform::SetTimeOfDayFunction(previous); }
    platform::TimeOfDayFunction previous;
  } clock;
  constexpr int64_t kEnd = 12 * 30 + 13;  // the terminator right after a burst F
  DmrSlotLink link(VoiceSignal(), VoiceCall(GroupCall(), kEnd));
  demodtest::RecordingStore store;
  link.demod.usePacketStorageInterface(&store);
  link.demod.setRecordThreshold(-150.0f);
  ASSERT_GT(link.Acquire(60), 0);
  for (int b = 0; b < 40; ++b) link.Step();  // the slicer settled
  ASSERT_EQ(link.demod.startRecord(10.0), 0);
  while (link.blocks < kEnd + 10) link.Step();

  EXPECT_EQ(store.stopped, 1);
  EXPECT_FALSE(link.demod.inVoiceRecordCall());
  ASSERT_GT(store.packets.size(), 100u);
  const auto bytes = [](const dmr::Slot& s) {
    std::vector<unsigned char> out;
    for (uint32_t w : s)
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<unsigned char>(w >> (8 * k)));
    return out;
  };
  // The first packet is some voice burst after the start; the rest follow it slot for slot.
  int64_t first = -1;
  for (int64_t n = 1; n < kEnd && first < 0; n += 2)
    if (bytes(*link.stream->Sent(n)) == store.packets[0]) first = n;
  ASSERT_GT(first, 0);
  ASSERT_EQ(first + 2 * static_cast<int64_t>(store.packets.size() - 1), kEnd - 2);  // through the last burst F
  for (size_t i = 0; i < store.packets.size(); ++i)
    ASSERT_EQ(store.packets[i], bytes(*link.stream->Sent(first + 2 * static_cast<int64_t>(i)))) << i;
}

}  // namespace
