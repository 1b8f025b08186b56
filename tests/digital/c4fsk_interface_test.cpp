// The digital receive front end: reference windows, demodulator creation,
// the protocol switch with its route and FIFO 3 wiring, down-converter
// configuration, recorder forwarding and the gain, frequency, averaging and
// debug controls, against the receiver, the AGC and the simulated FPGA.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/aribt98/aribt98_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_reference.h"
#include "framework/spool_data.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_route.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_digital_ddc.h"
#include "platform/sim/sim_fifo_irq.h"
#include "platform/sim/sim_fpga_block_state.h"
#include "rf/demod_neighbours.h"
#include "digital/rx_fixture.h"
#include "setup/normalize_neighbours.h"

namespace {

using rectest::Call;

// Reads bit `bit` of a word array with bit 0 as the most significant bit of word 0. For example,
// bit 33 is in word 1, shifted right by 31 - 1 = 30, so it is that word's second-highest bit. The
// window and sequence checks below compare bits in this order.
uint32_t Bit(const uint32_t* words, int bit) { return (words[bit >> 5] >> (31 - (bit & 31))) & 1u; }

// ---- Reference windows (no hardware) ----

TEST(C4fskReference, WindowsAreTheSequenceBitsFromEachOffset) {
  // The table holds windows of 9 words (288 bits). Window n starts at word 9 * n and begins n bits
  // into the sequence.
  std::vector<uint32_t> table(c4fsk::kWindowTableWords);
  const uint32_t* s1 = c4fsk::ReferenceSequence1();
  c4fsk::BuildWindowTable(s1, table.data());
  for (int j = 0; j < 9; ++j) {
    EXPECT_EQ(table[j], s1[j]) << "window 0 word " << j;
    // Window 1 is the sequence moved up one bit, with each word's low bit taken from the top of
    // the next word. At j = 8 this reads s1[9], so the sequence has at least ten words.
    EXPECT_EQ(table[9 + j], (s1[j] << 1) | (s1[j + 1] >> 31)) << "window 1 word " << j;
  }
  // Any window, bit by bit, including the last one (which reads up to bit 3742).
  for (int w : {31, 32, 33, 1000, c4fsk::kSequenceBits - 289}) {
    // A window at or beyond kPatternShiftRows is not in the table, so such an offset is skipped
    // rather than read out of bounds.
    if (w >= kPatternShiftRows) continue;
    for (int b = 0; b < 288; ++b)
      ASSERT_EQ(Bit(&table[static_cast<size_t>(w) * 9], b), Bit(s1, w + b)) << "window " << w << " bit " << b;
  }
  // The table's final row is checked on its own, so the last window is covered even when none of
  // the offsets above falls on it.
  for (int b = 0; b < 288; ++b)
    ASSERT_EQ(Bit(&table[static_cast<size_t>(kPatternShiftRows - 1) * 9], b), Bit(s1, kPatternShiftRows - 1 + b));
}

TEST(C4fskReference, SequencesFollowTheirDefinitions) {
  const uint32_t* s1 = c4fsk::ReferenceSequence1();
  const uint32_t* s2 = c4fsk::ReferenceSequence2();
  // Sequence 1 begins with the P25 frame synchronisation word.
  EXPECT_EQ(s1[0], 0x5575F5FFu);
  // Only the top 16 bits of the second word are checked, which gives 48 bits of synchronisation
  // word in all.
  EXPECT_EQ(s1[1] >> 16, 0x77FFu);
  int flipped = 0;
  // XOR and popcount over every word count the bits in which sequence 2 differs from sequence 1.
  // That total of 186 is the number of inverted bits the bench's errored frames are measured
  // against.
  for (int w = 0; w < c4fsk::kSequenceWords; ++w) flipped += __builtin_popcount(s1[w] ^ s2[w]);
  EXPECT_EQ(flipped, 186);

  // Sequence 3: its first 640 bits are a PTC frame; from bit 640 on the frame
  // repeats from its bit 112, cyclically to the end of the 117 words.
  const uint32_t* stored = c4fsk::ReferenceSequence3Stored();
  const uint32_t* s3 = c4fsk::ReferenceSequence3();
  // The first kSequence3StoredWords words of the full sequence are the stored words unchanged.
  for (int w = 0; w < c4fsk::kSequence3StoredWords; ++w) EXPECT_EQ(s3[w], stored[w]) << w;
  // For bit b from 640 on, the frame bit is (b - 640 + 112) % 640. For example, b = 640 reads
  // frame bit 112, and b = 1168 gives 528 + 112 = 640, which wraps to frame bit 0.
  for (int b = 640; b < c4fsk::kSequenceBits; ++b)
    ASSERT_EQ(Bit(s3, b), Bit(stored, (b - 640 + 112) % 640)) << "bit " << b;
  // Word 36 covers bits 1152 to 1183. Bit 1152 maps to frame bit 512 + 112 = 624, so its first 16
  // bits are frame bits 624 to 639 and bit 1168 starts the frame again.
  EXPECT_EQ(s3[36], 0xFFFFF337u);  // frame bits 624..639, then the frame's start
}

// ---- The front end on the receiver, the AGC and the simulated FPGA ----

struct RssiLog {
  // The mutex guards the list because the RSSI hook may be called from a front-end thread as well
  // as from the test thread.
  std::mutex lock;
  std::vector<int> types;
};
RssiLog g_rssi;
// The first operation ignores the converter it is given. The second records each type it is called
// with, so a test can see which RSSI types a configuration load asked for.
const demod::RssiOps kRssi = {[](TDM_DWN_CNVTR_DEF*) {},
                              [](int t) {
                                std::lock_guard<std::mutex> hold(g_rssi.lock);
                                g_rssi.types.push_back(t);
                              }};

// Addresses that the write log is filtered by. The switch test reads the low six bits of
// kSlotSelect as FIFO-read 0's slot, with 63 meaning off, and the IRQ control word holds one flag
// byte per FIFO.
constexpr uint32_t kSlotSelect = 0x29200000u;
constexpr uint32_t kIrqCtrl = 0x29200004u;
constexpr uint32_t kCh0Nco = 0x29E00014u;

// Independent form of the NCO word for an IF and an offset in Hz.
uint32_t NcoWord(double ifMHz, double offsetHz = 0.0) {
  // The word is (-IF + offset) scaled by 2^32 / 80e6, then rounded by adding 0.5 and truncating
  // toward zero. For IF 15 MHz this gives -805306368 + 0.5, which truncates to -805306367 and
  // reads as 0xD0000001 once cast through int32_t to uint32_t.
  const double v = ((-ifMHz) * 1e6 + offsetHz) * 4294967296.0 / 80e6 + 0.5;
  return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(v)));
}

class FrontEnd : public rxtest::RxTest {
 protected:
  // Clears the RSSI log and installs the hooks before the front end is built, so the constructor's
  // own calls are logged. The front end then has to register itself as the global interface.
  void SetUp() override {
    RxTest::SetUp();
    if (HasFatalFailure()) return;
    {
      std::lock_guard<std::mutex> hold(g_rssi.lock);
      g_rssi.types.clear();
    }
    demod::SetRssiOps(&kRssi);
    fe = std::make_unique<C4FSK_INTERFACE>();
    ASSERT_EQ(g_C4fskInterface.load(), fe.get());
    // Writes are logged only from the test thread. Register traffic from the front end's threads
    // therefore never enters the lists that the exact-trace checks compare.
    observer = fpga->AddWriteObserver([this](uint32_t a, uint32_t v) {
      if (std::this_thread::get_id() != testThread_) return;
      std::lock_guard<std::mutex> hold(writesLock_);
      writes_.push_back({a, v});
    });
  }
  // The observer is removed before the front end is destroyed. The checks after the reset require
  // that destruction clears both the global interface and P25Demod, and the RSSI hooks are cleared
  // only once nothing can call them.
  void TearDown() override {
    if (fpga != nullptr && observer != 0) fpga->RemoveWriteObserver(observer);
    fe.reset();
    EXPECT_EQ(g_C4fskInterface.load(), nullptr);
    EXPECT_EQ(P25Demod, nullptr);
    demod::SetRssiOps(nullptr);
    RxTest::TearDown();
  }

  // The test thread's writes to the given registers since the last call.
  std::vector<std::pair<uint32_t, uint32_t>> Writes(std::initializer_list<uint32_t> addresses) {
    std::lock_guard<std::mutex> hold(writesLock_);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : writes_)
      for (uint32_t a : addresses)
        if (w.first == a) out.push_back(w);
    writes_.clear();
    return out;
  }
  // An empty address list matches nothing, so this only clears the log.
  void ForgetWrites() { Writes({}); }

  // The images a channel holds once configuration `index` is loaded into it,
  // from a node of its own (nothing written to the converter).
  struct Images {
    uint32_t instructions[kDwnCnvtrInstructionWords];
    uint32_t coefficients[kDwnCnvtrCoefficientWords];
  };
  // Builds a standalone converter node for the channel (the -1 argument as it stands) and renders
  // the images configuration `index` produces, with nothing written to the FPGA.
  static Images Expected(int index, uint32_t channel) {
    TDM_DWN_CNVTR_DEF node(channel, -1);
    node.Instruction(index);
    node.CoefficientSetup(index);
    Images out{};
    node.InstructionImage(out.instructions);
    node.CoefficientImage(out.coefficients);
    return out;
  }
  // Compares both channels in the simulated FPGA with Expected. Every instruction word is
  // compared. Coefficient words are compared only up to the summed counts of the record's sets,
  // stopping at the first set with no values.
  void ExpectLoaded(int index, const std::string& what) {
    platform::SimFpgaBlockState s = platform::QuerySimFpgaBlockState(*fpga);
    for (uint32_t c : {0u, 1u}) {
      const Images want = Expected(index, c);
      for (int i = 0; i < kDwnCnvtrInstructionWords; ++i)
        ASSERT_EQ(s.ddc[c].instructions[i], want.instructions[i]) << what << " channel " << c << " instruction " << i;
      // The words the record's sets fill (a longer set loaded before may stay beyond them).
      int used = 0;
      for (const DwnCnvtrCoefSet& set : DwnCnvtrRecords[index]->channels[c].sets) {
        if (set.values == nullptr) break;
        used += static_cast<int>(set.count);
      }
      for (int i = 0; i < used; ++i)
        ASSERT_EQ(s.ddc[c].coefficientWords[i], want.coefficients[i]) << what << " channel " << c << " coef " << i;
    }
  }
  // Returns a copy taken under the lock, so the caller can compare it while hooks keep appending.
  std::vector<int> RssiTypes() {
    std::lock_guard<std::mutex> hold(g_rssi.lock);
    return g_rssi.types;
  }

  std::unique_ptr<C4FSK_INTERFACE> fe;
  int observer = 0;

 private:
  // Set when the fixture is constructed, which happens on the test thread that the write observer
  // filters for.
  std::thread::id testThread_ = std::this_thread::get_id();
  std::mutex writesLock_;
  std::vector<std::pair<uint32_t, uint32_t>> writes_;
};

// Each row gives the demodulator's outer level, deviation, symbol rate and capture block size.
// Every demodulator shares the front end's index table and work area, and all have 576 samples per
// block.
TEST_F(FrontEnd, CreatesTheDemodulatorsFromTheirParameterBlocks) {
  struct Row {
    DIGITAL_DEMOD* d;
    int outer, deviation, rate, capture;
  };
  const Row rows[] = {{P25Demod, 149940, 1800, 4800, 1500},  {DMRDemod, 535572, 1944, 4800, 1500},
                      {PTCDemod, 666400, 8000, 16000, 1344}, {DPMRDemod, 174930, 1050, 2400, 1500},
                      {ARCDemod, 359856, 2160, 2400, 1500},  {ARIBT98Demod, 157437, 945, 2400, 1500},
                      {NXDNDemod, 199920, 2400, 4800, 1500}};
  for (const Row& r : rows) {
    ASSERT_NE(r.d, nullptr);
    EXPECT_EQ(r.d->level_outer_pos, r.outer);
    EXPECT_EQ(r.d->level_outer_neg, -r.outer);
    EXPECT_EQ(r.d->deviation_hz, r.deviation);
    EXPECT_EQ(r.d->symbol_rate, r.rate);
    EXPECT_EQ(r.d->input_samples_per_block, r.capture);
    EXPECT_EQ(r.d->samples_per_block, 576);
    EXPECT_EQ(r.d->pick_phase_table, fe->IndexTable());
    EXPECT_EQ(r.d->ideal_levels, fe->WorkArea());
  }
  const int* index = fe->IndexTable();
  // The index table has two halves: entries 0 to 62 hold 62 to 124, and entries 63 to 125 hold 0
  // to 62. For example, index[0] is 62, index[63] is 0 and index[125] is 62.
  for (int i = 0; i <= 62; ++i) {
    EXPECT_EQ(index[i], i + 62);
    EXPECT_EQ(index[63 + i], i);
  }
  EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(P25Demod));
  EXPECT_EQ(fe->State(), 0);

  // The window tables: table 1 starts with sequence 1, table 3's window 640
  // is the PTC frame repeat that sequence 3 stores from word 20.
  const uint32_t* s1 = c4fsk::ReferenceSequence1();
  const uint32_t* s2 = c4fsk::ReferenceSequence2();
  const uint32_t* s3 = c4fsk::ReferenceSequence3Stored();
  for (int j = 0; j < 9; ++j) {
    // Window n of a table starts at word 9 * n. Window 64 begins at bit 64, which is word 2 of
    // sequence 2, and window 640 begins at word 20 of the stored sequence 3.
    EXPECT_EQ(fe->WindowTable(0)[j], s1[j]);
    EXPECT_EQ(fe->WindowTable(1)[9 * 64 + j], s2[2 + j]);
    EXPECT_EQ(fe->WindowTable(2)[9 * 640 + j], s3[20 + j]);
  }
  // The pointers are equal, so P25 reads table 0 itself.
  EXPECT_EQ(P25Demod->pattern_shift_table, fe->WindowTable(0));
}

// Which family of digital programs the bench reads from the converter.
// The type the bench reads for a loaded configuration.
int FamilyOf(int index) {
  // Configurations 31 and 32 both read as type 31, and 24 and 34 both read as type 23. A result of
  // -1 tells the caller to check only that 33 is not read as one of the digital types.
  if (index == 31 || index == 32) return 31;
  if (index == 33) return -1;              // the shape of the analog narrow types
  if (index == 24 || index == 34) return 23;  // type 23's filter
  return index;
}

TEST_F(FrontEnd, Config216LoadsEachProtocolsConfigurationIntoBothChannels) {
  platform::RegisterDigitalDdcKinds();
  platform::VirtualBench bench(*fpga, platform::CurrentSimSpiShared());
  struct Row {
    int protocol, rate, index;
  };
  // Protocols 7 and 11 load configuration 21, the same one as protocol 0. NXDN and PTC choose
  // their configuration by symbol rate, and PTC at 4800 gets configuration 33.
  const Row rows[] = {{0, 0, 21},    {1, 0, 22},    {2, 0, 23},     {3, 0, 24},  {4, 2400, 25}, {4, 4800, 26},
                      {5, 8000, 31}, {5, 16000, 32}, {5, 4800, 33}, {10, 0, 34}, {7, 0, 21},    {11, 0, 21}};
  for (const Row& r : rows) {
    const std::string what = "protocol " + std::to_string(r.protocol) + " rate " + std::to_string(r.rate);
    // The rate is set on the demodulator before Config216, because Config216 picks the
    // configuration from it.
    if (r.protocol == 4) NXDNDemod->SetDemodHi_Lo(r.rate);
    if (r.protocol == 5) PTCDemod->SetDemodHi_Lo(r.rate);
    const size_t mark = PeerMark();
    {
      std::lock_guard<std::mutex> hold(g_rssi.lock);
      g_rssi.types.clear();
    }
    EXPECT_EQ(fe->Config216(r.protocol), 0);
    ExpectLoaded(r.index, what);
    bench.Step(0.0);
    const int family = bench.Decode().ddcType;
    if (FamilyOf(r.index) > 0)
      EXPECT_EQ(family, FamilyOf(r.index)) << what;
    else
      EXPECT_TRUE(family != 21 && family != 22 && family != 31) << what << " read as " << family;
    // Each load sends exactly one 0x8000F call and asks for RSSI type 6 once. With the front end
    // off, the route and the 0x1027 AGC calls stay untouched.
    EXPECT_EQ(PeerCalls(0x8000F, mark).size(), 1u) << what;
    EXPECT_EQ(RssiTypes(), std::vector<int>{6}) << what;
    EXPECT_EQ(fe->State(), 0) << what;  // off stays off
    EXPECT_FALSE(fe->Route()->IsRouted()) << what;
    EXPECT_TRUE(PeerCalls(0x1027, mark).empty()) << what;  // no pass through the switch
  }
}

TEST_F(FrontEnd, Config216WhileOnPassesThroughOffAndBackOn) {
  fe->SetDemodState(0, 1);
  ASSERT_EQ(fe->State(), 1);
  ASSERT_TRUE(fe->Route()->IsRouted());
  const size_t mark = PeerMark();
  ForgetWrites();
  // Reconfiguring while on passes through off and back on: the route is re-established and DMR
  // becomes current.
  EXPECT_EQ(fe->Config216(1), 0);
  ExpectLoaded(22, "DMR while on");
  EXPECT_EQ(fe->State(), 1);
  EXPECT_TRUE(fe->Route()->IsRouted());
  EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(DMRDemod));
  // Each switch re-applies the AGC mode once: off, then on.
  EXPECT_EQ(PeerCalls(0x1027, mark).size(), 2u);
  // The FIFO-read 0 went off (63) and came back on a slot.
  std::vector<uint32_t> fifo0;
  // Keeps only FIFO-read 0's six slot bits from each logged slot-select write. One of them is 63
  // (off), and the last one is a slot other than 63.
  for (const auto& w : Writes({kSlotSelect})) fifo0.push_back(w.second & 0x3Fu);
  ASSERT_GE(fifo0.size(), 2u);
  EXPECT_NE(std::find(fifo0.begin(), fifo0.end(), 63u), fifo0.end());
  EXPECT_NE(fifo0.back(), 63u);
}

TEST_F(FrontEnd, SwitchOnWithAnotherProtocolKeepsTheRouteAndAppliesTheCorrection) {
  fe->SetDemodState(0, 1);
  ASSERT_EQ(fe->State(), 1);
  PARAMETRIC_THREAD* freq = fe->Capture(0);
  ASSERT_NE(freq, nullptr);
  // The frequency capture uses 1500-word blocks.
  EXPECT_EQ(freq->BlockWords(), 1500u);
  EXPECT_EQ(freq->GetState(), PARAMETRIC_THREAD::RUNNING);
  ForgetWrites();
  fe->SetDemodState(1, 1);
  EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(DMRDemod));
  EXPECT_EQ(fe->CurrentProtocol(), 1);
  EXPECT_EQ(fe->State(), 1);
  EXPECT_TRUE(fe->Route()->IsRouted());
  EXPECT_EQ(freq->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_EQ(freq->BlockWords(), 1500u);
  // Changing protocol while on writes neither slot select nor IRQ control, so the FIFO wiring is
  // left as it was.
  EXPECT_TRUE(Writes({kSlotSelect, kIrqCtrl}).empty());
  // The frequency correction: the NCO at the IF with the (reset) correction.
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), NcoWord(13.0));
}

// FIFOs fed before anyone read them (from power-up, say) overflowed and
// left their flags. The switch-on resets the two FIFOs of its route and
// starts them without those flags: the first interrupt takes each FIFO's
// first block and drains neither (a drain of each, one after the other,
// would leave the two streams apart by what came in between). Another
// FIFO's flag is not the front end's and stays.
TEST_F(FrontEnd, SwitchOnStartsItsFifosWithoutTheFlagsOfBefore) {
  // Sets the 0x20 flag in the bytes of FIFOs 0, 1 and 2, as if they had overflowed before being
  // read.
  fpga->RaiseBits(kIrqCtrl, 0x00202020u);
  fe->SetDemodState(1, 1);
  ASSERT_EQ(fe->State(), 1);
  uint32_t ports[2];
  for (int n = 0; n < 2; ++n) {
    // The two captures of the route use FIFOs 0 and 1. Each of their flags must be cleared, while
    // FIFO 2's flag (bit 0x200000) has to stay set.
    const int fifo = fe->Capture(n)->Fifo()->FifoIndex();
    ASSERT_TRUE(fifo == 0 || fifo == 1) << fifo;
    ports[n] = platform::sim_fifo::DataPort(fifo);
    EXPECT_EQ(fpga->Read(kIrqCtrl) & (0x20u << (8 * fifo)), 0u) << "FIFO " << fifo;
  }
  EXPECT_EQ(fpga->Read(kIrqCtrl) & 0x200000u, 0x200000u);

  // The interrupt threshold and 300 words more in each FIFO.
  constexpr uint32_t kWords = 2048 + 300;
  std::vector<uint32_t> ramp(kWords);
  // Word i carries i shifted up two bits. The checks below expect the pool buffer to hold i at
  // index i + 1, just after the header word.
  for (uint32_t i = 0; i < kWords; ++i) ramp[i] = i << 2;
  const uint64_t before = master->InterruptCount();
  for (uint32_t port : ports) fpga->PushFifo(port, ramp.data(), ramp.size());
  // A capture has happened once an interrupt has been counted and both FIFOs hold fewer than the
  // pushed words. The test polls every millisecond for up to 60 s.
  auto captured = [&] {
    return fpga->FifoLevel(ports[0]) < kWords && fpga->FifoLevel(ports[1]) < kWords &&
           master->InterruptCount() > before;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!captured() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(captured()) << "no block captured";
  for (int n = 0; n < 2; ++n) {
    // Each FIFO lost exactly one 1500-word block and kept the rest. A drain would have emptied it.
    EXPECT_EQ(fpga->FifoLevel(ports[n]), kWords - 1500) << "FIFO of pool " << n;
    uint32_t* buffer = nullptr;
    ASSERT_EQ(fe->Pool(n)->GetFilledBufferTimed(&buffer, 0), 0);
    EXPECT_EQ(buffer[1], 0u);  // after the pool's header word
    EXPECT_EQ(buffer[1500], 1499u);
    fe->Pool(n)->FreeBuffer(buffer);
  }
  // The capture's acknowledgement kept FIFO 2's flag for its reader: no
  // later test is to find it.
  EXPECT_TRUE(TDM_FIFO_READ_DEF::TakeClearedOverflow(2));
}

TEST_F(FrontEnd, SwitchOffWithAnotherProtocolEndsOffWithThatProtocol) {
  fe->SetDemodState(0, 1);
  ASSERT_TRUE(fe->Route()->IsRouted());
  fe->SetDemodState(1, 0);
  EXPECT_EQ(fe->State(), 0);
  EXPECT_EQ(fe->CurrentProtocol(), 1);
  EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(DMRDemod));
  EXPECT_FALSE(fe->Route()->IsRouted());
  EXPECT_NE(fe->Capture(0)->GetState(), PARAMETRIC_THREAD::RUNNING);
  EXPECT_NE(fe->Capture(1)->GetState(), PARAMETRIC_THREAD::RUNNING);
}

// Switching to DMR first makes each fallback to P25 a visible change. Every listed number, -1
// included, selects P25 both as the current demodulator and through DemodFor.
TEST_F(FrontEnd, NumbersThatNameNoDemodulatorSelectP25) {
  for (int p : {6, 7, 8, 9, 11, 99, -1}) {
    fe->SetDemodState(1, 0);
    fe->SetDemodState(p, 0);
    EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(P25Demod)) << p;
    EXPECT_EQ(fe->CurrentProtocol(), 0) << p;
    EXPECT_EQ(fe->DemodFor(p), static_cast<DIGITAL_DEMOD*>(P25Demod)) << p;
  }
  // The averaging setters and the thresholds take the same rule.
  fe->SetAverageBer(8, 7);
  EXPECT_EQ(P25Demod->stat(kStatBer).Length(), 7);
  EXPECT_EQ(fe->SetProtocolRecordThreshold(42, -61.0f), 0);
  EXPECT_FLOAT_EQ(P25Demod->getRecordThreshold(), -61.0f);
}

class Storage : public PacketStorageInterface {
 public:
  // Records the sizes the demodulator asks for, so the test can see that the storage reached it.
  // Every other method is a stub.
  void setPacketStorage(unsigned numPackets, unsigned maxPacketSize) override {
    packets = numPackets;
    size = maxPacketSize;
  }
  int addPacket(const unsigned char*, unsigned) override { return 0; }
  unsigned getPacket(unsigned char*, unsigned) override { return 0; }
  unsigned getMaxPacketSize() override { return size; }
  unsigned getNumPackets() override { return packets; }
  void inputStreamStopped() override {}
  unsigned packets = 0, size = 0;
};

TEST_F(FrontEnd, RecorderOperationsGoToTheCurrentDemodulator) {
  // Every listed protocol can record; PTC (5) cannot.
  for (int p : {0, 1, 2, 3, 4, 10, 7}) EXPECT_EQ(fe->isRecordCapable(p), 1) << p;
  EXPECT_EQ(fe->isRecordCapable(5), 0);

  Storage storage;
  fe->usePacketStorageInterface(&storage);
  fe->SetDemodState(1, 0);
  EXPECT_EQ(fe->getProtocol(), 1);
  EXPECT_EQ(fe->getProtocolName(), "DMR");
  EXPECT_DOUBLE_EQ(fe->getPacketDuration(), 0.03);
  EXPECT_EQ(fe->setRecordThreshold(-50.0f), 0);
  EXPECT_FLOAT_EQ(DMRDemod->getRecordThreshold(), -50.0f);
  EXPECT_EQ(fe->startRecord(3.0), 0);
  // The storage reached the demodulator, which sized it for its packets.
  EXPECT_GT(storage.packets, 0u);
  // DMR sizes its packets at 36 bytes, with 0.03 s per packet.
  EXPECT_EQ(storage.size, 36u);
  EXPECT_EQ(fe->stopRecord(), 0);

  fe->SetDemodState(5, 0);
  // With PTC current, every recorder call fails: protocol -1, an empty name, no duration, and a
  // threshold of -200.
  EXPECT_EQ(fe->getProtocol(), -1);
  EXPECT_EQ(fe->getProtocolName(), "");
  EXPECT_DOUBLE_EQ(fe->getPacketDuration(), 0.0);
  EXPECT_EQ(fe->setRecordThreshold(-50.0f), -1);
  EXPECT_FLOAT_EQ(fe->getRecordThreshold(), -200.0f);
  EXPECT_EQ(fe->startRecord(1.0), -1);
  EXPECT_EQ(fe->stopRecord(), -1);
}

TEST_F(FrontEnd, ProtocolRecordThresholdsAreEchoed) {
  const size_t mark = PeerMark();
  EXPECT_FLOAT_EQ(fe->GetProtocolRecordThreshold(5), -200.0f);
  EXPECT_FLOAT_EQ(fe->GetProtocolRecordThreshold(4), -40.0f);
  EXPECT_EQ(fe->SetProtocolRecordThreshold(1, -55.5f), 0);
  EXPECT_EQ(fe->SetProtocolRecordThreshold(5, -55.5f), -1);
  EXPECT_FLOAT_EQ(DMRDemod->getRecordThreshold(), -55.5f);
  // Each get echoes 0x8019B with the protocol and the float's bits. Each set echoes 0x80199 with
  // its result (0 or -1), the protocol and the value.
  const std::vector<Call> get = PeerCalls(0x8019B, mark);
  ASSERT_EQ(get.size(), 2u);
  auto word = [](float f) { return static_cast<int32_t>(rectest::Bits(f)); };
  EXPECT_EQ(get[0], rectest::C(0x8019B, {5, word(-200.0f)}));
  EXPECT_EQ(get[1], rectest::C(0x8019B, {4, word(-40.0f)}));
  const std::vector<Call> set = PeerCalls(0x80199, mark);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0], rectest::C(0x80199, {0, 1, word(-55.5f)}));
  EXPECT_EQ(set[1], rectest::C(0x80199, {-1, 5, word(-55.5f)}));
}

// The golden register trace of the PTC path's FIFO 3.
TEST_F(FrontEnd, PtcWiresFifo3ToItsInputAndBack) {
  // Distinct bytes preloaded in slot select show which bytes the PTC switch rewrites and which it
  // keeps.
  fpga->Write(kSlotSelect, 0xC5C6C7C8u);
  PTCDemod->frequency_correction = 120.0f;
  // A non-zero correction and converter offset show that the switch resets both to 0.
  fe->Channel(0)->SetFreqOffset(120.0f);
  ForgetWrites();
  fe->SetDemodState(5, 1);
  EXPECT_EQ(fe->State(), 1);
  EXPECT_TRUE(fe->PtcRunning());
  // The PTC path disables both processing paths and uses no route; FIFO 3 is wired directly.
  EXPECT_EQ(g_C4fskFreqPathEnable.load(), 0);
  EXPECT_EQ(g_C4fskMagPathEnable.load(), 0);
  EXPECT_FALSE(fe->Route()->IsRouted());
  // The correction starts again from 0, and so does the converter's offset.
  EXPECT_EQ(PTCDemod->frequency_correction, 0.0f);
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), NcoWord(fe->IfFreq()));
  using W = std::pair<uint32_t, uint32_t>;
  // The exact sequence of writes to slot select, IRQ control and the third register, in order.
  EXPECT_EQ(Writes({kSlotSelect, kIrqCtrl, 0x29E3E024u}),
            (std::vector<W>{{kSlotSelect, 0xFFC6C7C8u},
                            {kIrqCtrl, 0x1C1C1C1Cu},
                            {kSlotSelect, 0xFFC6C7C8u},
                            {kSlotSelect, 0xF0FFFFFFu},
                            {kIrqCtrl, 0x1D1C1C1Cu},
                            {0x29E3E024u, 1u}}));
  fe->SetDemodState(5, 0);
  EXPECT_EQ(fe->State(), 0);
  EXPECT_FALSE(fe->PtcRunning());
  EXPECT_EQ(Writes({kSlotSelect, kIrqCtrl}), (std::vector<W>{{kSlotSelect, 0xFFFFFFFFu}, {kIrqCtrl, 0x1C1C1C1Cu}}));

  // Switching the routed path back on re-enables both processing paths.
  fe->SetDemodState(0, 1);
  EXPECT_EQ(g_C4fskFreqPathEnable.load(), 1);
  EXPECT_EQ(g_C4fskMagPathEnable.load(), 1);
  EXPECT_FALSE(fe->PtcRunning());
}

TEST_F(FrontEnd, ResetFifoRestartsThePtcPathUnlessANormalisationRunIsAsked) {
  // Consumes the burst reset the constructor's correction left pending, so the later checks see
  // only new requests.
  fe->ServeBurstReset();  // the one the constructor's correction asked for
  PTCDemod->SetDemodHi_Lo(0);  // a normalisation run is asked for
  ForgetWrites();
  // With a normalisation run asked for (rate 0), resetFifo writes nothing and requests no burst
  // reset.
  fe->resetFifo();
  EXPECT_TRUE(Writes({kSlotSelect, kIrqCtrl}).empty());
  EXPECT_FALSE(fe->ServeBurstReset());

  PTCDemod->SetDemodHi_Lo(16000);
  fe->Burst().firstLow = 0;
  fe->Burst().storedWords = 40;
  fpga->Write(kSlotSelect, 0x01020304u);
  ForgetWrites();
  const size_t mark = PeerMark();
  // At 16000 it reloads configuration 32 with one 0x8000F call and rewires FIFO 3 through the
  // traced writes.
  fe->resetFifo();
  ExpectLoaded(32, "after resetFifo");
  EXPECT_EQ(PeerCalls(0x8000F, mark).size(), 1u);
  using W = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(Writes({kSlotSelect, kIrqCtrl}),
            (std::vector<W>{{kSlotSelect, 0x3F020304u}, {kSlotSelect, 0x303F3F3Fu}, {kIrqCtrl, 0x1D1C1C1Cu}}));
  // The burst state is the reader's: the reset waits for its next pass.
  EXPECT_EQ(fe->Burst().storedWords, 40);
  EXPECT_TRUE(fe->ServeBurstReset());
  EXPECT_EQ(fe->Burst().storedWords, 0);
  EXPECT_EQ(fe->Burst().firstLow, 1);
  EXPECT_EQ(fe->Burst().wentHigh, 1);
  EXPECT_FALSE(fe->ServeBurstReset());
}

TEST_F(FrontEnd, RateSettersReloadAndEcho) {
  const size_t mark = PeerMark();
  fe->SetPtcRate_resp(8000);
  ExpectLoaded(31, "PTC 8000");
  fe->SetNxdnRate_resp(2400);
  ExpectLoaded(25, "NXDN 2400");
  EXPECT_EQ(NXDNDemod->symbol_rate, 2400);
  // A state of 3 is stored and echoed as 1.
  fe->SetState(4, 3);
  EXPECT_EQ(fe->State(), 1);
  EXPECT_EQ(PeerCalls(0x801AA, mark), (std::vector<Call>{rectest::C(0x801AA, {8000})}));
  EXPECT_EQ(PeerCalls(0x801A5, mark), (std::vector<Call>{rectest::C(0x801A5, {2400})}));
  EXPECT_EQ(PeerCalls(0x80115, mark), (std::vector<Call>{rectest::C(0x80115, {4, 1})}));
}

// ---- Gain, frequency, averaging and debug controls ----

TEST_F(FrontEnd, ConstellationIntervalKeepsTheFiringBlockReachable) {
  // Each pair is the requested interval and the stored period. Requests of 1 to 9 and above 10000
  // become 11, while 0, 10 and 10000 are kept.
  const std::pair<int, int> cases[] = {{5, 11}, {1, 11}, {9, 11}, {0, 0}, {10, 10}, {10000, 10000}, {20000, 11}};
  for (const auto& c : cases) {
    fe->SetConstellationInterval(1, c.first);
    EXPECT_EQ(DMRDemod->display_period[0], c.second) << c.first;
  }
}

TEST_F(FrontEnd, AveragingSettersResetTheirAverageAndEcho) {
  struct Row {
    void (C4FSK_INTERFACE::*set)(int, int);
    DemodStat stat;
    uint32_t echo;
  };
  // Each row names a setter, the statistic it sizes and its echo code. An echo code of 0 means no
  // echo is checked.
  const Row rows[] = {{&C4FSK_INTERFACE::SetAverageFreqErr, kStatFreqErr, 0x80112},
                      {&C4FSK_INTERFACE::SetAverageModFid, kStatModFid, 0x80108},
                      {&C4FSK_INTERFACE::SetAveragePwr, kStatPwr, 0x8010A},
                      {&C4FSK_INTERFACE::SetAveragePwr2, kStatPwr2, 0x8016D},
                      {&C4FSK_INTERFACE::SetAverageDev, kStatDev, 0x8010C},
                      {&C4FSK_INTERFACE::SetAverageDev2, kStatDev2, 0x80175},
                      {&C4FSK_INTERFACE::SetAverageBer, kStatBer, 0x8010E},
                      {&C4FSK_INTERFACE::SetAverageFreq, kStatFreq, 0},
                      {&C4FSK_INTERFACE::SetAverageFreq2, kStatFreq2, 0},
                      {&C4FSK_INTERFACE::SetAverageTime, kStatTime, 0},
                      {&C4FSK_INTERFACE::SetAverageMagErr, kStatMagErr, 0x8017D},
                      {&C4FSK_INTERFACE::SetAverageCarrierFeed, kStatCarrierFeed, 0}};
  // n grows by one per row (21 to 32), so only the statistic just set can have length n; earlier
  // rows left shorter lengths.
  int n = 20;
  for (const Row& r : rows) {
    const size_t mark = PeerMark();
    (fe.get()->*r.set)(2, ++n);
    for (int s = 0; s < kStatCount; ++s) {
      const int length = DPMRDemod->stat(static_cast<DemodStat>(s)).Length();
      EXPECT_EQ(length == n, s == r.stat) << "stat " << s << " for " << r.stat;
    }
    if (r.echo != 0) {
      EXPECT_EQ(PeerCalls(r.echo, mark), (std::vector<Call>{rectest::C(r.echo, {n})}));
    }
  }
  const size_t mark = PeerMark();
  // A length of 0 is raised to 1 and 500 is capped at 99, and each echo carries the value actually
  // stored.
  fe->SetAverageBer(2, 0);
  EXPECT_EQ(DPMRDemod->stat(kStatBer).Length(), 1);
  fe->SetAverageBer(2, 500);
  EXPECT_EQ(DPMRDemod->stat(kStatBer).Length(), 99);
  EXPECT_EQ(PeerCalls(0x8010E, mark), (std::vector<Call>{rectest::C(0x8010E, {1}), rectest::C(0x8010E, {99})}));
}

TEST_F(FrontEnd, SymbolClockErrorInPpmUsesTheProtocolsRate) {
  fe->SetStatusFloat(16, 2400.0f);  // 2.4 in thousandths
  struct Row {
    int protocol, nxdnRate, units;
    float want;
  };
  // The error is the stored offset over the symbol rate, in ppm. For example, 2.4 / 4800 * 1e6 =
  // 500 and 2.4 / 2400 * 1e6 = 1000. Protocols 2 and 10 use 2400, 0 and 1 use 4800, and units 1
  // reports the raw 2.4.
  const Row rows[] = {{4, 4800, 0, 500.0f}, {4, 2400, 0, 1000.0f}, {2, 0, 0, 1000.0f}, {10, 0, 0, 1000.0f},
                      {0, 0, 0, 500.0f},    {1, 0, 0, 500.0f},     {2, 0, 1, 2.4f}};
  for (const Row& r : rows) {
    if (r.nxdnRate != 0) NXDNDemod->SetDemodHi_Lo(r.nxdnRate);
    fe->SetDemodState(r.protocol, 0);
    // The quiet setter sends no echo; SetSymClkErrUnits below echoes 0x801A2.
    fe->SetSymClkErrUnitsQuiet(r.units);
    fe->ComputeSymClkErr();
    EXPECT_NEAR(fe->LastSymClkErr(), r.want, 1e-3) << r.protocol << " " << r.nxdnRate << " " << r.units;
  }
  const size_t mark = PeerMark();
  fe->SetSymClkErrUnits(1);
  EXPECT_EQ(fe->SymClkErrUnits(), 1);
  EXPECT_EQ(PeerCalls(0x801A2, mark), (std::vector<Call>{rectest::C(0x801A2, {1})}));
}

TEST_F(FrontEnd, AgcLevelReachesTheReceiverOnlyWhilePtcRuns) {
  const int before = agc->ManualTos();
  fe->SetDemodState(1, 1);
  // Outside PTC the receiver's manual level is untouched, and the stored level reads -10.
  fe->C4FSKSetAGC(-30);
  EXPECT_EQ(agc->ManualTos(), before);
  EXPECT_EQ(fe->AgcLevel(), -10);

  fe->SetDemodState(1, 0);
  fe->SetDemodState(5, 1);
  ASSERT_EQ(fe->State(), 1);
  const size_t mark = PeerMark();
  // While PTC runs, the level reaches the AGC's manual top of scale and is echoed once with
  // 0x1037.
  fe->C4FSKSetRciAgcLevel(-30);
  EXPECT_EQ(fe->AgcLevel(), -30);
  EXPECT_EQ(agc->ManualTos(), -30);
  EXPECT_EQ(PeerCalls(0x1037, mark), (std::vector<Call>{rectest::C(0x1037, {agc->get_tos()})}));

  // In automatic mode the level is only stored.
  fe->C4FSKSetRciAGCMode(1);
  fe->C4FSKSetRciAgcLevel(-20);
  EXPECT_EQ(agc->ManualTos(), -30);
  EXPECT_EQ(fe->AgcLevel(), -20);
  EXPECT_EQ(PeerCalls(0x1037, mark).size(), 1u);
  EXPECT_EQ(PeerCalls(0x1027, mark).back(), rectest::C(0x1027, {1}));
}

TEST_F(FrontEnd, IfFollowsTheConverterClampAndTheReceiver) {
  P25Demod->frequency_correction = 55.0f;
  // A 20 MHz request is clamped to 15. The NCO gets 0xD0000001 (see NcoWord), the demodulator's
  // correction is reset, and the reported change is about -15e6 Hz.
  EXPECT_FLOAT_EQ(fe->SetIfFreq(20.0), 15.0f);
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), NcoWord(15.0));
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), 0xD0000001u);
  EXPECT_EQ(P25Demod->frequency_correction, 0.0f);
  EXPECT_NEAR(fe->GetChange216freq(), -15e6, 20.0);

  // After retuning, the IF follows the receiver's residual IF clamped to 5 to 15 MHz.
  ASSERT_EQ(rec->SetFreq(146.5237, 0), 0);
  const double residual = rec->ResidualIf();
  EXPECT_FLOAT_EQ(fe->IfFreq(), static_cast<float>(std::clamp(residual, 5.0, 15.0)));
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), NcoWord(std::clamp(residual, 5.0, 15.0)));
}

TEST_F(FrontEnd, ApplyFreqCorrectionResetsAcquisitionAndReportsInvalid) {
  // Status word 18, a bit error rate reading and stored burst words are set first, so that the
  // correction visibly clears each of them.
  fe->SetStatusWord(18, 1);
  P25Demod->stat(kStatBer).Add(3.0f);
  fe->Burst().storedWords = 12;
  const size_t mark = PeerMark();
  fe->ApplyFreqCorrection();
  // Exactly one status send of at least 73 words goes out, with word 18 at 0. The bit error rate
  // average is emptied, the NCO returns to 13 MHz and a burst reset is left pending.
  const std::vector<Call> status = PeerCalls(0x80101, mark);
  ASSERT_EQ(status.size(), 1u);
  ASSERT_GE(status[0].words.size(), 73u);
  EXPECT_EQ(status[0].words[18], 0u);
  EXPECT_EQ(P25Demod->stat(kStatBer).Count(), 0);
  EXPECT_EQ(fpga->LastWritten(kCh0Nco), NcoWord(13.0));
  EXPECT_TRUE(fe->ServeBurstReset());
  EXPECT_EQ(fe->Burst().storedWords, 0);
}

TEST_F(FrontEnd, PtcBerStateAndDebugSelectors) {
  const size_t mark = PeerMark();
  PTCDemod->input_samples_per_block = 900;
  // Setting the BER state also puts PTC's capture size back to 1344. The RCI variant additionally
  // echoes 0x8019E.
  fe->SetPtcBerState(1);
  EXPECT_EQ(PTCDemod->ptc_ber_state, 1);
  EXPECT_EQ(PTCDemod->input_samples_per_block, 1344);
  fe->SetRCIPtcBerState(0);
  EXPECT_EQ(PTCDemod->ptc_ber_state, 0);
  EXPECT_EQ(PeerCalls(0x8019E, mark), (std::vector<Call>{rectest::C(0x8019E, {0})}));

  fe->SetDemodState(3, 0);
  // With protocol 3 current, debug stages and loop coefficients go to ARIBT98. saved_loop[3] holds
  // the fourth argument.
  fe->DebugStages(38);
  EXPECT_EQ(ARIBT98Demod->DebugStages, 38);
  fe->SetLoopCoeffs(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(ARIBT98Demod->saved_loop[3], 0.4f);
}

TEST_F(FrontEnd, DpmrIdTextsAreTerminated) {
  char text[C4FSK_INTERFACE::kIdTextBytes];
  // The buffer is filled with 'X' first, so the checks pass only if the getter writes the
  // terminator after seven characters.
  std::memset(text, 'X', sizeof text);
  fe->GetDpmrCallIdText(text);
  EXPECT_EQ(text[7], '\0');
  EXPECT_STREQ(text, "0000000");
  std::memset(text, 'X', sizeof text);
  fe->GetDpmrUnitIdText(text);
  EXPECT_EQ(text[7], '\0');
}

TEST_F(FrontEnd, NormalisationCallsReachTheFrontEndDirectly) {
  const size_t mark = PeerMark();
  // The normalisation entry points act on the front end directly: protocol switch, PTC rate with
  // its configuration 31 reload, and a correction with its status send.
  nml::C4fskRxSetDemodState(5, 1);
  EXPECT_EQ(fe->State(), 1);
  EXPECT_EQ(fe->CurrentDemod(), static_cast<DIGITAL_DEMOD*>(PTCDemod));
  nml::C4fskRxSetPtcRate(8000);
  EXPECT_EQ(PTCDemod->ptc_rate, 8000);
  ExpectLoaded(31, "normalisation rate");
  nml::C4fskRxApplyFreqCorrection();
  EXPECT_FALSE(PeerCalls(0x80101, mark).empty());
}

// The three threads read the current demodulator once per pass while another
// thread switches protocols.
TEST_F(FrontEnd, ProtocolSwitchesWhileTheThreadsReadTheCurrentDemodulatorTsan) {
  // Opens all three thread gates, so the threads run while the test thread switches protocols.
  for (int gate : {c4fsk::GATE_C4FSK_FREQ, c4fsk::GATE_C4FSK_MAG, c4fsk::GATE_C4FSK_FIFO_READER})
    thread_control_state(gate, 1);
  uint64_t start[3];
  for (int t = 0; t < 3; ++t) start[t] = fe->ThreadPasses(t);
  const int protocols[] = {0, 1, 2, 3, 4, 5, 10};
  // Done once each thread has made three passes beyond its starting count.
  auto allPassed = [&] {
    for (int t = 0; t < 3; ++t)
      if (fe->ThreadPasses(t) < start[t] + 3) return false;
    return true;
  };
  int switches = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Switches protocol (state 0) and requests a burst reset on every iteration, for up to 20 s,
  // while the threads read the current demodulator.
  while (!allPassed() && std::chrono::steady_clock::now() < deadline) {
    fe->SetDemodState(protocols[switches % 7], 0);
    fe->RequestBurstReset();
    ++switches;
  }
  EXPECT_TRUE(allPassed());
  // More than seven switches means every listed protocol was selected at least once.
  EXPECT_GT(switches, 7);
}

}  // namespace
