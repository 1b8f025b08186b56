// The DMR modulator: settings, the voice superframe against the stored
// superframe, stored tables, idle bursts, sync test slots, playback, the
// up-converter writes of a pattern change, and rendered bursts through the
// DMR demodulator.
#include "digital/mod/dmr_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "demod_fixture.h"
#include "mod_fixture.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/mod/arc_mod.h"
#include "digital/mod/o153.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"
#include "hardware/tdm_route.h"
#include "platform/sim/fsk4_renderer.h"
#include "platform/sim/sim_duc_fifo.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sleeper.h"

namespace {

using demodtest::BitOf;

// Function-local static that collects every sleep request the modulator makes while RecordWait is
// installed; it outlives each test, so SetUp in both fixtures clears it before any code under
// check runs.
std::vector<uint64_t>& Waits() {
  static std::vector<uint64_t> waits;
  return waits;
}
// Installed as the platform sleep function, so a modulator wait returns at once and only leaves
// its length in microseconds in Waits(); the bus test expects exactly one entry of 1000000.
void RecordWait(uint64_t micros) { Waits().push_back(micros); }

// Packs n bits, in BitOf's numbering starting at bit `from`, most significant first into one
// value, so n may be at most 64; Bits(w, 120, 48), for example, yields the 48-bit centre field
// compared with the sync constants below.
uint64_t Bits(const uint32_t* w, int from, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 1 | BitOf(w, from + i);
  return v;
}

// No bus and no waits: the modulator's messages go nowhere (quietly).
class DmrMod : public testing::Test {
 protected:
  // The old log level and sleep function are saved before being replaced so TearDown can put both
  // back; SetSleepFunction returns the previous function, which savedSleep_ holds.
  void SetUp() override {
    savedLevel_ = g_LogLevel.load();
    g_LogLevel = 0;
    Waits().clear();
    savedSleep_ = platform::SetSleepFunction(&RecordWait);
  }
  void TearDown() override {
    platform::SetSleepFunction(savedSleep_);
    g_LogLevel = savedLevel_;
  }
  // The burst index before each of n calls, and the 18 words of each.
  struct Call {
    int burst;
    std::vector<uint32_t> words;
  };
  // Reads BurstIndex before each generate_pattern, so calls[i].burst names the burst that call
  // produced; the block is copied right after its call, so every entry keeps its own words.
  static std::vector<Call> Calls(DMR_MOD& m, int n) {
    std::vector<Call> out;
    for (int i = 0; i < n; ++i) {
      const int burst = m.BurstIndex();
      m.generate_pattern();
      out.push_back({burst, std::vector<uint32_t>(m.LastBlock(), m.LastBlock() + m.LastBlockWords())});
    }
    return out;
  }
  uint32_t savedLevel_ = 0;
  platform::SleepFunction savedSleep_ = nullptr;
};

TEST_F(DmrMod, SettersStoreAndMirror) {
  // A freshly built modulator starts on pattern 3 with a 32.8 ms delay, the default channel and
  // unit ids, and a link control whose checksum is 19.
  DMR_MOD m{ModParams{}};
  EXPECT_EQ(m.GetPattern(), 3) << "starts at the idle bursts";
  EXPECT_FLOAT_EQ(m.GetDelay(), 32.8f);
  EXPECT_EQ(m.GetChanId(), 0x00EF33);
  EXPECT_EQ(m.GetDmrUnitId(), 0xFFFF38);
  EXPECT_EQ(DMR_MOD::LcChecksum(m.LinkControl()), 19u);

  // Only the low 24 bits of an id are kept: 0x12345678 becomes the destination bytes 0x34, 0x56,
  // 0x78 and reads back as 0x345678; the unit id is cut the same way.
  m.SetChanId(0x12345678);
  EXPECT_EQ(m.Destination(), (std::array<uint16_t, 3>{0x34, 0x56, 0x78}));
  EXPECT_EQ(m.GetChanId(), 0x345678);
  m.SetDmrUnitId(0xABCDEF01);
  EXPECT_EQ(m.GetDmrUnitId(), 0xCDEF01);

  // Out-of-range inputs are reduced: emergency 3 reads back as 1 and priority 6 as 2; the
  // emergency flag is what moves link control byte 2 between 0x82 and 0x02.
  m.SetDmrEmergency(3);
  m.SetDmrPriority(6);
  EXPECT_EQ(m.GetDmrEmergency(), 1);
  EXPECT_EQ(m.GetDmrPriority(), 2);
  EXPECT_EQ(m.LinkControl()[2], 0x82);
  m.SetDmrEmergency(0);
  EXPECT_EQ(m.LinkControl()[2], 0x02);

  // Colour code 17 is stored as given, but the EMB and slot-type encoders produce the same words
  // as for colour code 1.
  m.set_color_code(17);
  EXPECT_EQ(m.ColourCode(), 17);
  EXPECT_EQ(DMR_MOD::Emb(17, 0, 1), DMR_MOD::Emb(1, 0, 1));
  EXPECT_EQ(DMR_MOD::SlotType(17, 9), DMR_MOD::SlotType(1, 9));
  // The EMB of the next burst B carries colour code 1.
  m.SetPattern(0);
  std::vector<Call> calls = Calls(m, 6);
  for (const Call& c : calls) {
    if (c.burst != 1) continue;
    // The EMB sits in two 8-bit halves around the embedded signalling, at bits 120 and 160; joined
    // they form a 16-bit QR word whose decoded value, shifted right by three, is the colour code,
    // expected 1 with no corrected errors.
    const uint32_t emb = static_cast<uint32_t>(Bits(c.words.data(), 120, 8) << 8 | Bits(c.words.data(), 160, 8));
    int errors = 0;
    EXPECT_EQ(FEC_CODES::DecodeQr16_7(&errors, emb) >> 3, 1u);
    EXPECT_EQ(errors, 0);
  }
}

TEST_F(DmrMod, VoiceSuperframeCentresEqualTheStoredTable) {
  DMR_MOD m{ModParams{}};
  m.SetPattern(0);
  EXPECT_EQ(m.GetPattern(), 0);
  // SetPattern(0) pre-fills 14 bursts, so the six-burst superframe index is already 14 % 6 = 2.
  EXPECT_EQ(m.BurstIndex(), 14 % 6) << "fourteen calls pre-fill the FIFO";
  const std::vector<Call> calls = Calls(m, 6);
  const uint32_t* table = DMR_MOD::TableA();
  const uint64_t expected[6] = {0x7F7D5DD57DFDull, 0xE21E1E14'0595ull, 0xE61E1E1E'1D70ull,
                                0xE60C0C27'1E70ull, 0xE40F272E'2D03ull, 0xE0000000'00E6ull};
  for (const Call& c : calls) {
    ASSERT_EQ(c.words.size(), 18u);
    // Each call yields 18 words: the same 9-word, 288-bit slot twice.
    EXPECT_TRUE(std::equal(c.words.begin(), c.words.begin() + 9, c.words.begin() + 9)) << "the slot goes twice";
    // The stored table holds 264 bits per burst; the centre starts 108 bits into it, which is bit
    // 120 of the block once its 12 leading bits are added.
    const uint64_t middle = Bits(c.words.data(), 120, 48);
    EXPECT_EQ(middle, Bits(table, 264 * c.burst + 108, 48)) << "burst " << c.burst;
    EXPECT_EQ(middle, expected[c.burst]) << "burst " << c.burst;
    // Of the 288 bits, the 12 leading and 12 trailing ones are zero: 12 + 264 + 12 = 288.
    EXPECT_EQ(Bits(c.words.data(), 0, 12), 0u);
    EXPECT_EQ(Bits(c.words.data(), 276, 12), 0u);
    // The test frame three times around the centre.
    const uint32_t frame[3] = {0xCEA8FE83u, 0xACC45820u, 0x0A000000u};
    // Payload bits 12..119 and 168..275 carry the 72-bit frame three times (216 bits); k below 108
    // maps to 12 + k, later k to 60 + k, so k = 108 lands on bit 168, right after the centre.
    for (int k = 0; k < 216; ++k) {
      const int at = k < 108 ? 12 + k : 60 + k;
      ASSERT_EQ(BitOf(c.words.data(), at), BitOf(frame, k % 72)) << k;
    }
  }
  // After a full superframe the fragments are the middle 32 bits of the centres of bursts 1 to 4:
  // burst 1's centre 0xE21E1E140595 has 0x1E1E1405 between its first and last byte.
  EXPECT_EQ(m.Fragments(), (std::array<uint32_t, 4>{0x1E1E1405, 0x1E1E1E1D, 0x0C0C271E, 0x0F272E2D}));
  EXPECT_EQ(m.BurstIndex(), 14 % 6) << "six calls: back at the same burst";
}

TEST_F(DmrMod, LinkControlIsReencodedAtBurstA) {
  DMR_MOD m{ModParams{}};
  m.SetPattern(4);  // silence frames
  while (m.BurstIndex() != 1) Calls(m, 1);
  const std::array<uint32_t, 4> before = m.Fragments();
  m.SetChanId(0x000102);
  // Changing the channel id leaves the fragments alone for these five bursts; they only change
  // when burst 0 encodes the link control again.
  Calls(m, 5);  // B..F keep the fragments of the last burst A
  EXPECT_EQ(m.Fragments(), before);
  Calls(m, 1);  // A
  EXPECT_EQ(m.Fragments(), DMR_MOD::EncodeEmbeddedLc(m.LinkControl()));
  EXPECT_NE(m.Fragments(), before);
  const std::vector<Call> c = Calls(m, 1);
  // The burst after that starts its payload with the pattern 4 frame, 0xB9E88152.
  EXPECT_EQ(Bits(c[0].words.data(), 12, 32), 0xB9E88152u) << "silence frame";
}

TEST_F(DmrMod, StoredTablesAreSentBurstByBurst) {
  // For both stored patterns, call i sends the 264 table bits of burst (14 + i) % 6, because the
  // pre-fill has already used 14 bursts.
  for (int pattern : {1, 2}) {
    DMR_MOD m{ModParams{}};
    m.SetPattern(pattern);
    // The pre-fill sent 14 bursts; from a fresh SetPattern position on, the
    // table repeats every six calls.
    std::vector<Call> calls = Calls(m, 12);
    const uint32_t* table = pattern == 1 ? DMR_MOD::TableA() : DMR_MOD::TableB();
    for (int i = 0; i < 12; ++i) {
      const int burst = (14 + i) % 6;
      ASSERT_EQ(calls[static_cast<size_t>(i)].words.size(), 18u);
      for (int k = 0; k < 264; ++k)
        ASSERT_EQ(BitOf(calls[static_cast<size_t>(i)].words.data(), 12 + k), BitOf(table, 264 * burst + k))
            << pattern << " call " << i << " bit " << k;
    }
  }
  // Lists every bit position in the first 1600 where tables A and B differ; exactly these 13 are
  // expected.
  std::vector<int> differing;
  for (int k = 0; k < 1600; ++k)
    if (BitOf(DMR_MOD::TableA(), k) != BitOf(DMR_MOD::TableB(), k)) differing.push_back(k);
  EXPECT_EQ(differing, (std::vector<int>{99, 247, 347, 495, 595, 743, 843, 991, 1091, 1239, 1339, 1487, 1583}));
}

TEST_F(DmrMod, IdleBurstsCycleTheCachAndCarryTheSlotType) {
  DMR_MOD m{ModParams{}};
  m.SetPattern(3);
  // Pattern 3 sends no pre-fill, so LastBlockWords is still 0 before the first call, and each
  // later call gives 9 words rather than 18.
  EXPECT_EQ(m.LastBlockWords(), 0) << "no pre-fill";
  EXPECT_EQ(m.GetBuffs(), 29u);
  const std::vector<Call> calls = Calls(m, 5);
  const uint32_t cach[4] = {0x000866, 0x088838, 0x039E0A, 0x6BA002};
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint32_t>& w = calls[static_cast<size_t>(i)].words;
    ASSERT_EQ(w.size(), 9u);
    // The first 24 bits step through four CACH values, so call 4 repeats call 0 word for word; the
    // data sync starts at bit 132, 24 CACH bits plus 108 payload bits.
    EXPECT_EQ(Bits(w.data(), 0, 24), cach[i % 4]) << i;
    EXPECT_EQ(Bits(w.data(), 132, 48), DMR_MOD::kBsDataSync) << i;
    // The slot type is split into 10 bits before the sync (122..131) and 10 after it (180..189);
    // the joined 20-bit Golay word decodes to 0xE9, colour code 14 with data type 9.
    const uint32_t slotType = static_cast<uint32_t>(Bits(w.data(), 122, 10) << 10 | Bits(w.data(), 180, 10));
    int errors = 0;
    EXPECT_EQ(FEC_CODES::DecodeGolay(1, &errors, slotType), 0xE9u) << "colour code 14, data type 9";
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(w[8], 0x4fc610b4u);
  }
  EXPECT_EQ(calls[4].words, calls[0].words);
  // SlotType(0, 1) is a single row, and SlotType(0xF, 0xF) is the XOR of eight rows, one for each
  // set input bit.
  EXPECT_EQ(DMR_MOD::SlotType(0, 1), 0x018EBu);
  EXPECT_EQ(DMR_MOD::SlotType(0xF, 0xF), 0x018EBu ^ 0x0293E ^ 0x04A97 ^ 0x08DC6 ^ 0x10367 ^ 0x206CD ^ 0x40D99 ^ 0x803DA);
}

TEST_F(DmrMod, SyncTestSlotsCarryTheO153CycleAndFixedEdges) {
  struct Case {
    int pattern;
    uint64_t sync;
  };
  // Patterns 5 and 6 differ here only in the centre sync, MS data versus MS voice.
  for (const Case c : {Case{5, DMR_MOD::kMsDataSync}, Case{6, DMR_MOD::kMsVoiceSync}}) {
    DMR_MOD m{ModParams{}}, other{ModParams{}};
    m.SetPattern(c.pattern);
    other.SetPattern(c.pattern);
    // Two separate modulators give the same first call, so the fixed edges are the same for every
    // instance.
    EXPECT_EQ(Calls(m, 1)[0].words, Calls(other, 1)[0].words) << "repeatable edges";
    std::vector<uint32_t> pn;  // the PN bits of successive slots
    const std::vector<Call> calls = Calls(m, 6);
    for (const Call& call : calls) {
      const uint32_t* w = call.words.data();
      EXPECT_EQ(Bits(w, 120, 48), c.sync);
      EXPECT_EQ(Bits(w, 0, 12), Bits(calls[0].words.data(), 0, 12));
      EXPECT_EQ(Bits(w, 276, 12), Bits(calls[0].words.data(), 276, 12));
      EXPECT_TRUE(std::equal(call.words.begin(), call.words.begin() + 9, call.words.begin() + 9));
      // Collects the 216 payload bits of each call, skipping the centre at 120..167, into one
      // continuous PN stream: six calls give 1296 bits, enough to check a period of 511.
      for (int k = 12; k < 276; ++k)
        if (k < 120 || k >= 168) pn.push_back(BitOf(w, k));
    }
    for (size_t i = 0; i + 511 < pn.size(); ++i) ASSERT_EQ(pn[i], pn[i + 511]) << i;
    // Fifteen slots (pre-fill and one) came before: 15 x 216 bits into the cycle.
    const int start = 15 * 216 % 511;
    for (int i = 0; i < 511; ++i) ASSERT_EQ(pn[static_cast<size_t>(i)], BitOf(o153::kWords.data(), (start + i) % 511)) << i;
  }
}


TEST_F(DmrMod, PlaybackWaitsForThePatternSwitchAndSendsItsOwnCentre) {
  // startPlayback on pattern 0 only marks the switch: until SetPattern runs, calls go on sending
  // pattern 0's test frame (0xCEA8FE83) and read no packet.
  DMR_MOD m{ModParams{}};
  m.SetPattern(0);
  modtest::TestStore store;
  store.packets = {std::vector<uint8_t>(36, 0xA5), {0x12, 0x34}};
  m.usePacketStorageInterface(&store);
  EXPECT_EQ(m.startPlayback(), 0);
  EXPECT_TRUE(m.Playing());
  EXPECT_TRUE(m.Switching());
  const std::vector<Call> waiting = Calls(m, 2);
  EXPECT_EQ(store.next, 0u) << "the old pattern continues until the pattern is set";
  EXPECT_EQ(Bits(waiting[0].words.data(), 12, 32), 0xCEA8FE83u);

  // Setting the playback pattern ends the switch, and its pre-fill has already used both stored
  // packets (next is 2).
  m.SetPattern(4);  // what the transmit service does on 0x80209 {1, 4}
  EXPECT_FALSE(m.Switching()) << "the pre-fill already plays";
  EXPECT_EQ(store.next, 2u);
  m.stopPlayback();
  EXPECT_EQ(m.GetPattern(), 4);

  // A modulator already on pattern 4 starts playback without a switch.
  DMR_MOD p{ModParams{}};
  p.SetPattern(4);
  store.next = 0;
  p.usePacketStorageInterface(&store);
  EXPECT_EQ(p.startPlayback(), 0);
  EXPECT_FALSE(p.Switching()) << "already on the playback pattern";
  const int burst = p.BurstIndex();
  const std::vector<Call> played = Calls(p, 3);
  uint64_t middle[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(played[static_cast<size_t>(i)].burst, (burst + i) % 6);
    middle[i] = Bits(played[static_cast<size_t>(i)].words.data(), 120, 48);
  }
  // A 36-byte packet fills all nine words of the slot; the 2-byte packet fills only the top half
  // of word 0, and once packets run out the payload is zero, including bits 168..275.
  EXPECT_EQ(played[0].words[0], 0xA5A5A5A5u);
  EXPECT_EQ(played[0].words[8], 0xA5A5A5A5u);
  EXPECT_EQ(played[1].words[0], 0x12340000u) << "a short packet leaves zeros";
  EXPECT_EQ(played[2].words[0], 0u) << "no packet left";
  EXPECT_EQ(Bits(played[2].words.data(), 168, 108), 0u);
  // The centres are those of the voice superframe at the same bursts.
  DMR_MOD v{ModParams{}};
  v.SetPattern(4);
  while (v.BurstIndex() != burst) Calls(v, 1);
  const std::vector<Call> voice = Calls(v, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(middle[i], Bits(voice[static_cast<size_t>(i)].words.data(), 120, 48)) << i;
}

// Words -> symbols at the 4FSK core's DMR scale, with the up-converter's burst
// window keying the first slot of each call's two (the other stays off air).
class GatedDmrLink {
 public:
  // The renderer pulls each symbol level from NextLevel, which refills from the modulator whenever
  // its symbols run out.
  GatedDmrLink(DMR_MOD& mod, const platform::Fsk4Signal& s)
      : mod_(mod), signal_(s), renderer_(s, [this] { return NextLevel(); }) {}

  // Envelope word 0 is 0; sample n = rendered_ + k - 1 maps to symbol j = round(n x symbol_rate /
  // SampleRate - timing_phase), and the envelope is 1000000 only in even 144-symbol periods, so
  // symbols 0..143 are keyed and 144..287 are not.
  void Render(int32_t* freq, int32_t* env) {
    renderer_.Render(freq);
    env[0] = 0;
    const double per_sample = signal_.symbol_rate / renderer_.SampleRate();
    for (int k = 1; k < platform::Fsk4Renderer::kBufferWords; ++k) {
      const int64_t n = rendered_ + k - 1;
      const double x = static_cast<double>(n) * per_sample - signal_.timing_phase;
      const int64_t j = static_cast<int64_t>(std::floor(x + 0.5));
      env[k] = j >= 0 && (j / 144) % 2 == 0 ? 1000000 : 0;
    }
    rendered_ += platform::Fsk4Renderer::kBufferSamples;
  }

 private:
  // Each 32-bit word yields 16 dibits, most significant first (s = 15 takes bits 31..30); in an
  // 18-word call only the first 144 symbols, the first copy of the slot, are keyed, and the rest
  // give level 0.
  int NextLevel() {
    if (pos_ >= symbols_.size()) {
      mod_.generate_pattern();
      symbols_.clear();
      pos_ = 0;
      for (int i = 0; i < mod_.LastBlockWords(); ++i)
        for (int s = 15; s >= 0; --s) symbols_.push_back((mod_.LastBlock()[i] >> (2 * s)) & 3u);
      keyedSymbols_ = mod_.LastBlockWords() == 18 ? 144 : static_cast<int>(symbols_.size());
    }
    const uint32_t dibit = symbols_[pos_];
    const bool keyed = static_cast<int>(pos_) < keyedSymbols_;
    ++pos_;
    return keyed ? platform::DibitLevel(dibit) : 0;
  }

  DMR_MOD& mod_;
  platform::Fsk4Signal signal_;
  platform::Fsk4Renderer renderer_;
  std::vector<uint32_t> symbols_;
  size_t pos_ = 0;
  int keyedSymbols_ = 0;
  int64_t rendered_ = 0;
};

// The generated voice superframes and both stored ones (their link control
// is the default one) through the renderer into the demodulator.
TEST_F(DmrMod, RenderedVoiceBurstsGiveTheDemodulatorTheColourCodeAndAddresses) {
  for (int pattern : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    using namespace demodtest;
    FrontEndTables tables;
    DEMOD_PARAMS params = DemodParamsFor(kProtocolDmr, tables.Shared());
    DMR_DEMOD demod(&params);
    demod.freq_input_limit = 800.0f;

    DMR_MOD mod{ModParams{}};
    mod.SetPattern(pattern);
    platform::Fsk4Signal s;
    s.symbol_rate = 4800;
    s.units_per_hz = 275.5;
    // The renderer's deviation comes from the modulator's own symbol map for the outer level.
    s.deviation_hz = mod.SymbolMapShadow(1);  // the outer level
    s.timing_phase = 0.5;
    GatedDmrLink link(mod, s);
    DemodStreamBuffers freq(params.input_samples_per_block, params.samples_per_block),
        mag(params.input_samples_per_block, params.samples_per_block);
    std::mutex lock;
    std::vector<int32_t> f(platform::Fsk4Renderer::kBufferWords), e(platform::Fsk4Renderer::kBufferWords);
    bool voice_sync = false;
    // voice_sync latches once either slot reports sync type 2 in any frequency callback during the
    // 300 buffers.
    for (int b = 0; b < 300; ++b) {
      link.Render(f.data(), e.data());
      RunFrequencyBuffer(demod, kProtocolDmr, f.data(), freq, lock,
                         [&](int) { voice_sync = voice_sync || demod.fs0.load() == 2 || demod.fs1.load() == 2; });
      RunMagnitudeBuffer(demod, kProtocolDmr, e.data(), mag);
    }
    EXPECT_EQ(demod.acquiring.load(), 0);
    EXPECT_TRUE(voice_sync) << "the MS voice sync is found";
    // The demodulator must recover colour code 14 and the default channel and unit ids that the
    // setter test reads from a fresh modulator.
    EXPECT_EQ(demod.color_code, 14);
    EXPECT_EQ(demod.chan_id, 0x00EF33);
    EXPECT_EQ(demod.unit_id, 0xFFFF38);
  }
}

// On the simulated window with a bus: the writes and messages of a pattern
// change, and the playback requests (the ARC modulator's too).
class DmrModBus : public BusFixture {
 protected:
  // Bus setup comes first, then the simulated FPGA and the up-converter; TearDown undoes them in
  // reverse order.
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    sim = platform::CurrentSimFpga();
    Waits().clear();
    savedSleep_ = platform::SetSleepFunction(&RecordWait);
    recorder = std::make_unique<bustest::LocalRecorder>(std::vector<uint32_t>{0x2000, 0x80200}, 0x2FFF17);
    duc = route.ManageSet<TDM_DUC_DEF>();
    route.Enable();
  }
  void TearDown() override {
    route.Disable();
    recorder.reset();
    platform::SetSleepFunction(savedSleep_);
    FPGA_close();
    BusFixture::TearDown();
  }
  // The up-converter control writes since the last call, without the symbol
  // FIFO data and the coefficients.
  std::vector<platform::FpgaWriteRecord> ControlWrites() {
    std::vector<platform::FpgaWriteRecord> out;
    for (const auto& w : sim->Trace())
      if (w.address >= 0x29D00000u && w.address < 0x29D00080u && w.address != 0x29D0001Cu) out.push_back(w);
    sim->ClearTrace();
    return out;
  }
  size_t FifoWords() {
    size_t n = 0;
    for (const auto& w : sim->Trace()) n += w.address == 0x29D0001Cu;
    return n;
  }

  platform::SimFpga* sim = nullptr;
  std::unique_ptr<bustest::LocalRecorder> recorder;
  TDM_ROUTE route;
  TDM_DUC_DEF* duc = nullptr;
  platform::SleepFunction savedSleep_ = nullptr;
};

TEST_F(DmrModBus, PatternChangeProgramsTheBurstTimingWithTheFirstFrame) {
  DMR_MOD m{ModParams{duc}};
  sim->ClearTrace();
  recorder->Take();
  m.SetPattern(0);
  // The pre-fill is 14 bursts of 18 words, 252 words.
  EXPECT_EQ(FifoWords(), 14u * 18u) << "the pre-fill";
  const std::vector<platform::FpgaWriteRecord> t = ControlWrites();
  using W = platform::FpgaWriteRecord;
  // Burst gating off, scaling, 4800 clock, map, FIFO stopped, its interrupt
  // off, interrupt status and error flag cleared, init state, duty and period
  // (seconds x 50000); then, with the pre-fill written: delay, gating on,
  // threshold 0, interrupt on, significant bit, FIFO running.
  const std::vector<uint32_t> addresses = {
      0x29D00070, 0x29D00014, 0x29D00018, 0x29D00020, 0x29D00024, 0x29D00028, 0x29D0002C,
      0x29D00018, 0x29D00018, 0x29D00018, 0x29D00018, 0x29D00070, 0x29D00078, 0x29D0007C,
      0x29D00074, 0x29D00070, 0x29D00018, 0x29D00018, 0x29D00018, 0x29D00018};
  ASSERT_EQ(t.size(), addresses.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].address, addresses[i]) << i;
  EXPECT_EQ(t[0].value & 1u, 0u);
  EXPECT_EQ(t[1].value, 28000u);
  EXPECT_EQ(t[2].value & 0x1000u, 0u);
  EXPECT_EQ(t[3], (W{0x29D00020, 648}));
  EXPECT_EQ(t[6], (W{0x29D0002C, 0xF868}));
  EXPECT_EQ(t[7].value & 0x10u, 0u);
  EXPECT_EQ(t[8].value & 0x1u, 0u);
  EXPECT_EQ(t[9].value & 0x20u, 0x20u);
  EXPECT_EQ(t[10].value & 0x8u, 0x8u);
  EXPECT_EQ(t[11].value & 0x3u, 0x2u);
  // Registers count seconds x 50000: 1575 is 31.5 ms of duty, 3000 is 60 ms and 1640 is 32.8 ms.
  EXPECT_EQ(t[12].value, 1575u);
  EXPECT_EQ(t[13].value, 3000u) << "59.99999 ms is 3000 ticks, the 60 ms a burst carries";
  EXPECT_EQ(t[14].value, 1640u) << "32.8 ms";
  EXPECT_EQ(t[15].value & 0x3u, 0x3u);
  EXPECT_EQ(t[16].value & 0xC0u, 0u);
  EXPECT_EQ(t[17].value & 0x10u, 0x10u);
  EXPECT_EQ(t[18].value & 0x2u, 0x2u);
  EXPECT_EQ(t[19].value & 0x1u, 0x1u);
  // The pattern change sleeps once, for one second, and sends two 0x200D messages, {0, 0} and then
  // {1, 0}.
  EXPECT_EQ(Waits(), std::vector<uint64_t>{1000000});
  const std::vector<bustest::Call> calls = recorder->TakeOf(0x200D);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (bustest::Call{0x200D, {0, 0}}));
  EXPECT_EQ(calls[1], (bustest::Call{0x200D, {1, 0}}));
  m.generate_pattern();
  EXPECT_TRUE(ControlWrites().empty()) << "later frames write symbols only";

  // The timing setters take milliseconds; the registers count seconds x 50000.
  m.SetDelay(10.0f);
  m.set_duty(20.0f);
  m.set_period(40.0f);
  EXPECT_EQ(ControlWrites(), (std::vector<platform::FpgaWriteRecord>{
                                 {0x29D00074, 500}, {0x29D00078, 1000}, {0x29D0007C, 2000}}));
  EXPECT_FLOAT_EQ(m.GetDelay(), 10.0f);
  EXPECT_FLOAT_EQ(m.Duty(), 20.0f);

  // Idle bursts: gating stays off, the servo is told a continuous signal.
  m.SetPattern(3);
  m.generate_pattern();
  for (const auto& w : ControlWrites())
    if (w.address == 0x29D00070u) {
      EXPECT_EQ(w.value & 1u, 0u);
    }
  EXPECT_EQ(duc->GetDmrEnableBurst(), 0u);
  const std::vector<bustest::Call> idle = recorder->TakeOf(0x200D);
  ASSERT_EQ(idle.size(), 2u);
  for (const auto& c : idle) EXPECT_EQ(c, (bustest::Call{0x200D, {0, 0}}));
}

// The up-converter's clock runs from the first word of a running FIFO: every
// burst-gated pattern starts its FIFO only once the whole pre-fill is in it,
// so that no writer delay can open a gap between the symbols and the burst
// windows.
TEST_F(DmrModBus, PatternChangeStartsTheFifoOnceItHoldsThePrefill) {
  DMR_MOD m{ModParams{duc}};
  // Pattern 3 is left out because it is not burst-gated; for each other pattern the first write to
  // 0x29D00018 with bit 0 clear marks the stop, and the first later one with bit 0 set marks the
  // start.
  for (int pattern : {0, 1, 2, 4, 5, 6}) {
    SCOPED_TRACE(pattern);
    sim->ClearTrace();
    m.SetPattern(pattern);
    const std::vector<platform::FpgaWriteRecord> t = sim->Trace();
    size_t words = 0, wordsAtStart = 0;
    bool stopped = false, started = false;
    for (const auto& w : t) {
      if (w.address == 0x29D0001Cu) ++words;
      if (w.address != 0x29D00018u) continue;
      if ((w.value & 1u) == 0) stopped = true;
      if (stopped && !started && (w.value & 1u) != 0) {
        started = true;
        wordsAtStart = words;
      }
    }
    ASSERT_TRUE(started) << "the FIFO is started";
    EXPECT_EQ(words, 14u * 18u);
    EXPECT_EQ(wordsAtStart, 14u * 18u) << "words written before the FIFO ran";
    EXPECT_EQ(duc->GetDmrEnableBurst(), 1u);
    EXPECT_FALSE(m.FirstFrame());
    sim->ClearTrace();
    m.generate_pattern();
    EXPECT_EQ(FifoWords(), 18u) << "a refill frame";
    EXPECT_TRUE(ControlWrites().empty()) << "the burst timing is not programmed again";
  }
}

// A FIFO that ran empty has put the symbols behind the burst windows: the
// next frame starts the FIFO and the burst timing again from a fresh pre-fill.
// Until then, and without an empty run, frames only write their symbols.
TEST_F(DmrModBus, FifoThatRanEmptyRestartsTheBurstTiming) {
  DMR_MOD m{ModParams{duc}};
  std::shared_ptr<platform::SimDucFifo> model = platform::SimDucFifoOf(*sim);
  ASSERT_NE(model, nullptr);
  m.SetPattern(1);
  // 252 words last 840 ms at 4800 symbols/s.
  model->SetTimeNs(model->TimeNs() + 500000000);
  sim->ClearTrace();
  m.generate_pattern();
  EXPECT_EQ(FifoWords(), 18u);
  EXPECT_TRUE(ControlWrites().empty());
  // Another second takes the clock to 1.5 s, well past the 270 words (900 ms) written, so the FIFO
  // runs empty and raises its error flag.
  model->SetTimeNs(model->TimeNs() + 1000000000);
  ASSERT_NE(duc->GetC4FSKFifoCtrl() & DMR_MOD::kFifoErrorFlag, 0u) << "the FIFO ran empty";
  const uint64_t emptyRuns = model->Totals().runsEmpty;
  sim->ClearTrace();
  // This frame writes a fresh 252-word pre-fill, starts the FIFO only then, and adds its own 18
  // words: 270 words, all still queued because no time has passed.
  m.generate_pattern();
  size_t words = 0, wordsAtStart = 0;
  bool stopped = false, started = false;
  for (const auto& w : sim->Trace()) {
    if (w.address == 0x29D0001Cu) ++words;
    if (w.address != 0x29D00018u) continue;
    if ((w.value & 1u) == 0) stopped = true;
    if (stopped && !started && (w.value & 1u) != 0) {
      started = true;
      wordsAtStart = words;
    }
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(wordsAtStart, 14u * 18u) << "the fresh pre-fill before the start";
  EXPECT_EQ(words, 15u * 18u);
  EXPECT_EQ(duc->GetDmrEnableBurst(), 1u);
  EXPECT_EQ(duc->GetC4FSKFifoCtrl() & DMR_MOD::kFifoErrorFlag, 0u);
  EXPECT_EQ(model->Level(), 15u * 18u);
  // Fed in time from there on, it runs without a gap.
  for (int i = 0; i < 20; ++i) {
    // 60 ms is one 18-word frame: 288 symbols at 4800 symbols/s, so feeding one frame per step
    // keeps the level steady and adds no empty run.
    model->SetTimeNs(model->TimeNs() + 60000000);
    m.generate_pattern();
  }
  EXPECT_EQ(model->Totals().runsEmpty, emptyRuns);
}

TEST_F(DmrModBus, PlaybackAsksTheTransmitServiceForThePlaybackPattern) {
  DMR_MOD m{ModParams{duc}};
  m.SetPattern(0);
  modtest::TestStore store;
  m.usePacketStorageInterface(&store);
  recorder->Take();
  EXPECT_EQ(m.startPlayback(), 0);
  // Playback from pattern 0 asks the transmit service for pattern 4 with message 0x80209 {1, 4};
  // on pattern 4 nothing is sent, and the ARC modulator sends {10, 4}.
  EXPECT_EQ(recorder->TakeOf(0x80209), (std::vector<bustest::Call>{{0x80209, {1, 4}}}));
  m.SetPattern(4);
  recorder->Take();
  m.startPlayback();
  EXPECT_TRUE(recorder->TakeOf(0x80209).empty()) << "already on the playback pattern";

  ARC_MOD arc{ModParams{}};
  arc.SetPattern(1);
  arc.usePacketStorageInterface(&store);
  arc.startPlayback();
  EXPECT_EQ(recorder->TakeOf(0x80209), (std::vector<bustest::Call>{{0x80209, {10, 4}}}));
}

}  // namespace
