// The digital receive service and the ":c4fsk:rx:" command table, on the
// receiver, the simulated FPGA and the peer simulator: requests from the peer
// as one table of messages, the per-protocol settings through the command
// rows, and the bit error references the pattern setter installs.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "digital/demod/aribt98/aribt98_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/o153.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_patterns.h"
#include "digital/rx/c4fsk_rx_interp.h"
#include "digital/rx/record_play_manager.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "digital/rx_fixture.h"

namespace {

using rectest::Bits;

// The query the service answers, used by Sync as a barrier: the command thread handles the peer's
// messages in order, so this answer arrives only after every earlier message has been handled.
constexpr uint32_t kThresholdQuery = 0x8019A;
constexpr uint32_t kThresholdAnswer = 0x8019B;

// Records what the manager asks of its recorder.
class SecondsRecorder : public PacketRecorderInterface {
 public:
  // Stays at -1 unless the manager calls startRecord, so a test can tell "never asked" apart from
  // any real duration.
  double asked = -1.0;
  void usePacketStorageInterface(PacketStorageInterface*) override {}
  int getProtocol() override { return 0; }
  std::string getProtocolName() override { return "P25"; }
  double getPacketDuration() override { return 0.03; }
  int setRecordThreshold(float) override { return 0; }
  float getRecordThreshold() override { return -40.0f; }
  // Keeps the duration the manager passes on; a request of 12.5 seconds arrives here as 10.0.
  int startRecord(double seconds) override {
    asked = seconds;
    return 0;
  }
  int stopRecord() override { return 0; }
};

class RxService : public rxtest::RxTest {
 protected:
  // The receive fixture with a fresh record/play manager and a service for each test, plus the
  // front end the service publishes in g_C4fskInterface.
  void SetUp() override {
    RxTest::SetUp();
    // The base SetUp may have failed through an ASSERT; going on would build the service on a
    // half-made fixture.
    if (HasFatalFailure()) return;
    g_RecordPlayManager = new RecordPlayManager;
    service = std::make_unique<C4FSK_RX_INTERP>();
    // Building the service publishes its front end here; the assert stops the test before any row
    // dereferences a null front end.
    fe = g_C4fskInterface.load();
    ASSERT_NE(fe, nullptr);
  }
  void TearDown() override {
    // Reopens the service's gate in case a test left it closed, so the next test starts with it
    // open.
    thread_control_state(GATE_C4FSK_RX_INTERP, 1);
    service.reset();
    // Destroying the service must withdraw the front end it published; a stale pointer would reach
    // the next test.
    EXPECT_EQ(g_C4fskInterface.load(), nullptr);
    delete g_RecordPlayManager;
    // Nulled after deleting, so nothing reads the freed manager and the next SetUp starts from
    // nothing.
    g_RecordPlayManager = nullptr;
    RxTest::TearDown();
  }

  // Returns once the service has handled everything the peer sent before
  // (its command thread takes the messages in order; the last one answers).
  void Sync() {
    // Counted before sending, so WaitFor only accepts an answer that arrives after this query, not
    // one left over from an earlier Sync.
    const size_t from = sim_->ReceivedCount();
    ASSERT_TRUE(sim_->Send(kThresholdQuery, {0}));
    ASSERT_TRUE(sim_->WaitFor(kThresholdAnswer, 5000, from).has_value());
  }
  void FromPeer(uint32_t code, const std::vector<uint32_t>& words) {
    ASSERT_TRUE(sim_->Send(code, words));
    // Without the Sync, a check could run before the command thread has applied the message.
    ASSERT_NO_FATAL_FAILURE(Sync());
  }

  double Rx(const std::string& command, std::initializer_list<double> args = {}) {
    // The numeric result of running a row of the receive table with these arguments.
    return RunRci(g_C4fskRxRciTable, command, args);
  }
  // A query's text answer ("<none>" when it pushed nothing).
  std::string RxText(const std::string& command, std::initializer_list<double> args = {}) {
    std::string out = "<none>";
    CallRci(g_C4fskRxRciTable, command, args, [&](int results) {
      if (results == 1 && lua_isstring(L, -1)) out = lua_tostring(L, -1);
    });
    return out;
  }

  std::unique_ptr<C4FSK_RX_INTERP> service;
  C4FSK_INTERFACE* fe = nullptr;
};

// ---- Requests from the peer ----

TEST_F(RxService, CarriesOutThePeersRequests) {
  DIGITAL_DEMOD* p25 = P25Demod;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    uint32_t code;
    std::vector<uint32_t> words;
    std::function<void()> check;
  };
  // The rows run in order and some checks rely on the rows before them. The short message expects
  // the 50 left by "protocol 7", and the NaN row expects the 100 stored by the 150 row. Worked
  // numbers: averaging 250 keeps 99 and 0 keeps 1; interval 5 becomes 11, 0 stays 0, and
  // 0x10000+40 keeps 40; a power ramp interval of 20000 becomes 11.
  const Row rows[] = {
      {"averaging clamped to 99", 0x8010D, {0, 250}, [&] { EXPECT_EQ(p25->stat(kStatBer).Length(), 99); }},
      {"averaging 0 gives 1", 0x8010D, {0, 0}, [&] { EXPECT_EQ(p25->stat(kStatBer).Length(), 1); }},
      {"protocol 7 acts on P25", 0x8010D, {7, 50}, [&] { EXPECT_EQ(p25->stat(kStatBer).Length(), 50); }},
      {"a short message changes nothing", 0x8010D, {0}, [&] { EXPECT_EQ(p25->stat(kStatBer).Length(), 50); }},
      {"0x8017C sets the magnitude error length", 0x8017C, {1, 30},
       [&] { EXPECT_EQ(DMRDemod->stat(kStatMagErr).Length(), 30); }},
      {"upper bound 150 stores 100", 0x8015A, {0, Bits(150.0f)}, [&] { EXPECT_EQ(p25->limits[4].upper, 100.0f); }},
      {"a NaN bound is refused", 0x8015A, {0, Bits(nan)}, [&] { EXPECT_EQ(p25->limits[4].upper, 100.0f); }},
      {"upper bound -200 stores -130", 0x80154, {0, Bits(-200.0f)}, [&] { EXPECT_EQ(p25->limits[3].upper, -130.0f); }},
      {"lower bound of triple 1 within -800..800", 0x80140, {0, Bits(-900.0f)},
       [&] { EXPECT_EQ(p25->limits[0].lower, -800.0f); }},
      {"flag 7 sets", 0x80144, {0, 7}, [&] { EXPECT_EQ(p25->limits[0].check, 1); }},
      {"flag 0 clears", 0x80144, {0, 0}, [&] { EXPECT_EQ(p25->limits[0].check, 0); }},
      {"flag of triple 10 on DMR", 0x80184, {1, 1}, [&] { EXPECT_EQ(DMRDemod->limits[9].check, 1); }},
      {"interval 5 stores 11", 0x80104, {0, 5}, [&] { EXPECT_EQ(p25->display_period[0], 11); }},
      {"interval 0 stores 0", 0x80104, {0, 0}, [&] { EXPECT_EQ(p25->display_period[0], 0); }},
      {"interval 500 stores 500", 0x80104, {0, 500}, [&] { EXPECT_EQ(p25->display_period[0], 500); }},
      {"only the low 16 bits of the interval count", 0x80104, {0, 0x10000u + 40},
       [&] { EXPECT_EQ(p25->display_period[0], 40); }},
      {"power ramp interval 20000 stores 11", 0x80105, {0, 20000}, [&] { EXPECT_EQ(p25->display_period[2], 11); }},
      {"second interval 10000 stores 10000", 0x80106, {0, 10000}, [&] { EXPECT_EQ(p25->display_period[1], 10000); }},
      {"pattern of a protocol not current", 0x80116, {3, 1}, [&] { EXPECT_EQ(ARIBT98Demod->GetPattern(), 1); }},
      {"quiet symbol clock units", 0x801A2, {1}, [&] { EXPECT_EQ(fe->GetSymClkErrUnits(), 1); }},
      {"AGC mode from the receiver's code", 0x1027, {1}, [&] { EXPECT_EQ(fe->GetAgcMode(), 1); }},
      {"AGC mode from the block", 0x801A3, {0}, [&] { EXPECT_EQ(fe->GetAgcMode(), 0); }},
  };
  for (const Row& r : rows) {
    // Names the failing row in any failure message, since all rows share one loop.
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(FromPeer(r.code, r.words));
    r.check();
  }
}

TEST_F(RxService, StartsARecordingOfAtMostTenSeconds) {
  SecondsRecorder recorder;
  // Replaces the front end as recorder, so the manager's startRecord call lands in this stub.
  g_RecordPlayManager->usePacketRecorder(&recorder);
  const size_t from = sim_->ReceivedCount();
  // The duration travels as the raw bits of a float word; 12.5 is beyond the ten-second limit.
  ASSERT_NO_FATAL_FAILURE(FromPeer(0x8018D, {Bits(12.5f)}));
  EXPECT_EQ(recorder.asked, 10.0);
  auto answer = sim_->WaitFor(C4FSK_RECORD_START, 5000, from);
  ASSERT_TRUE(answer.has_value());
  ASSERT_GE(answer->PayloadWords(), 1u);
  // The peer's start answer carries 0 in its first word when the recorder accepted.
  EXPECT_EQ(answer->Word(0), 0u);
  EXPECT_EQ(g_RecordPlayManager->state(), RecordPlayManager::RECORDING);
  // Hands recording back to the front end before the local recorder goes out of scope, so the
  // manager does not keep a pointer to it.
  g_RecordPlayManager->usePacketRecorder(fe);
}

TEST_F(RxService, DropsWhatArrivesWhileItsGateIsClosed) {
  // With the gate closed, the service must drop a request rather than keep it for later.
  thread_control_state(GATE_C4FSK_RX_INTERP, 0);
  const size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(0x80190));
  // The bus delivers the peer's messages in order: once the receiver has
  // taken a later one, the request has been delivered (and dropped).
  ASSERT_NO_FATAL_FAILURE(Settle());
  // Reopened before Sync, because the Sync query itself would be dropped while the gate is closed.
  thread_control_state(GATE_C4FSK_RX_INTERP, 1);
  ASSERT_NO_FATAL_FAILURE(Sync());
  const auto all = sim_->Received();
  // Only messages after `from` are checked, so answers from earlier tests cannot match.
  for (size_t i = from; i < all.size(); ++i)
    EXPECT_NE(all[i].Code(), C4FSK_PLAYBACK_START) << "a playback request went through the closed gate";
  EXPECT_EQ(g_RecordPlayManager->state(), RecordPlayManager::IDLE);
}

// ---- The command rows ----

TEST_F(RxService, AveragingLengthsAreClampedAndSurviveAClear) {
  // Pairs of requested and kept length: 0 and -3 both keep 1, 150 keeps 99, 20 keeps 20. The last
  // pair leaves 20, which must survive the clear below.
  for (auto [asked, kept] : {std::pair{0.0, 1}, {-3.0, 1}, {150.0, 99}, {20.0, 20}}) {
    Rx(":c4fsk:rx:average:ber", {0, asked});
    EXPECT_EQ(Rx(":c4fsk:rx:average:ber?", {0}), kept) << asked;
  }
  P25Demod->stat(kStatBer).Add(4.0f);
  // The second argument selects the field: 0 answers the average, 1 the maximum, 2 the minimum
  // (compare the magnitude error test).
  EXPECT_EQ(Rx(":c4fsk:rx:ber:val?", {0, 0}), 4.0);
  Rx(":c4fsk:rx:ber:clear", {0});
  EXPECT_EQ(Rx(":c4fsk:rx:average:ber?", {0}), 20);
  EXPECT_EQ(Rx(":c4fsk:rx:ber:val?", {0, 0}), 0.0);
  // An empty statistic answers -FLT_MAX as its maximum and FLT_MAX as its minimum.
  EXPECT_EQ(Rx(":c4fsk:rx:ber:val?", {0, 1}), -FLT_MAX);
  EXPECT_EQ(Rx(":c4fsk:rx:ber:val?", {0, 2}), FLT_MAX);
}

TEST_F(RxService, DmrPowerAnswersTheStrongerSlotFirst) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "second slot stronger" : "first slot stronger");
    // Both slot statistics of DMR (protocol 1) are cleared, so each pass starts with a single
    // value in each.
    Rx(":c4fsk:rx:pwr:clear", {1});
    Rx(":c4fsk:rx:pwr2:clear", {1});
    DMRDemod->stat(kStatPwr).Add(swapped ? 10.0f : 20.0f);
    DMRDemod->stat(kStatPwr2).Add(swapped ? 20.0f : 10.0f);
    // Whichever slot got 20, pwr answers 20 and pwr2 answers 10.
    EXPECT_EQ(Rx(":c4fsk:rx:pwr:val?", {1, 0}), 20.0);
    EXPECT_EQ(Rx(":c4fsk:rx:pwr2:val?", {1, 0}), 10.0);
  }
  // Other protocols answer each statistic as it is.
  P25Demod->stat(kStatPwr).Add(10.0f);
  P25Demod->stat(kStatPwr2).Add(20.0f);
  // With P25, pwr answers its own 10 even though pwr2 holds the larger 20.
  EXPECT_EQ(Rx(":c4fsk:rx:pwr:val?", {0, 0}), 10.0);
}

TEST_F(RxService, DeviationIsScaledToHertz) {
  DIGITAL_DEMOD* d = P25Demod;
  // Half of the outer level must come back as half of deviation_hz, so the answer is the stored
  // value times deviation_hz over level_outer_pos.
  d->stat(kStatDev).Add(static_cast<float>(d->level_outer_pos) / 2.0f);
  EXPECT_NEAR(Rx(":c4fsk:rx:dev:val?", {0, 0}), d->deviation_hz / 2.0, 1e-3);
}

TEST_F(RxService, TheSecondFrequencyClearClearsTheFrequency) {
  P25Demod->stat(kStatFreq).Add(5.0f);
  P25Demod->stat(kStatFreq2).Add(7.0f);
  // Clearing freq2 empties the frequency statistic and leaves the second one at 7.
  Rx(":c4fsk:rx:freq2:clear", {0});
  EXPECT_EQ(Rx(":c4fsk:rx:freq:val?", {0, 0}), 0.0);
  EXPECT_EQ(Rx(":c4fsk:rx:freq2:val?", {0, 0}), 7.0);
}

TEST_F(RxService, MagnitudeErrorIsAlwaysTheDmrDemodulators) {
  // P25 is current, so the answers below cannot come from the current protocol's demodulator.
  ASSERT_EQ(fe->CurrentProtocol(), kProtocolP25);
  // A length of 5 keeps all three values: their average is (2+4+9)/3 = 5, their maximum 9 and
  // their minimum 2.
  DMRDemod->stat(kStatMagErr).Reset(5);
  for (float v : {2.0f, 4.0f, 9.0f}) DMRDemod->stat(kStatMagErr).Add(v);
  P25Demod->stat(kStatMagErr).Add(100.0f);
  // The protocol argument is 0 (P25), yet the answer is DMR's average, not P25's 100.
  EXPECT_EQ(Rx(":c4fsk:rx:magerr?", {0}), 5.0);
  EXPECT_EQ(Rx(":c4fsk:rx:magerr?", {1}), 9.0);
  EXPECT_EQ(Rx(":c4fsk:rx:magerr?", {2}), 2.0);
  Rx(":c4fsk:rx:magerr:clear");
  EXPECT_EQ(Rx(":c4fsk:rx:magerr?", {1}), -FLT_MAX);
  // The clear leaves P25's own statistic untouched.
  EXPECT_EQ(P25Demod->stat(kStatMagErr).Max(), 100.0f);
}

TEST_F(RxService, LimitsAndIntervalsKeepToTheirRanges) {
  DIGITAL_DEMOD* d = P25Demod;
  // Triples are numbered from 1, so triple 3 is limits[2]; 9999.5 is stored as 9999.
  EXPECT_TRUE(fe->SetLimitUpper(3, 0, 9999.5f));
  EXPECT_EQ(d->limits[2].upper, 9999.0f);
  EXPECT_TRUE(fe->SetLimitLower(4, 0, -200.0f));
  EXPECT_EQ(d->limits[3].lower, -130.0f);
  // A lower limit of -1 on triples 2, 3, 5 and 8 is raised to 0.
  for (int triple : {2, 3, 5, 8}) {
    EXPECT_TRUE(fe->SetLimitLower(triple, 0, -1.0f));
    EXPECT_EQ(d->limits[triple - 1].lower, 0.0f) << triple;
  }
  // Triple 11 and triple 0 are out of range, and the setters report false.
  EXPECT_FALSE(fe->SetLimitUpper(11, 0, 1.0f));
  EXPECT_FALSE(fe->SetLimitEnable(0, 0, 1));
  // Requested and kept power ramp intervals: 5 becomes 11, 0 stays 0, 10000 stays 10000, 10001
  // becomes 11, and 10 stays 10.
  for (auto [asked, kept] : {std::pair{5u, 11}, {0u, 0}, {10000u, 10000}, {10001u, 11}, {10u, 10}}) {
    fe->SetPowerRampInterval(0, asked);
    EXPECT_EQ(d->display_period[2], kept) << asked;
  }
}

TEST_F(RxService, PatternRowsInstallTheReferences) {
  // ARIB T98 pattern 0 is image 0; pattern 3 (code 12) keeps it.
  const size_t from = sim_->ReceivedCount();
  // Arguments are the protocol (3, ARIB T98) and then the pattern.
  Rx(":c4fsk:rx:pattern", {3, 0});
  EXPECT_EQ(ARIBT98Demod->pattern_bits, ARIBT98_MOD::StoredImage(0));
  EXPECT_EQ(ARIBT98Demod->pattern_length, 1536);
  Rx(":c4fsk:rx:pattern", {3, 3});
  // The query answers the pattern asked for, even though no new reference was installed for it.
  EXPECT_EQ(Rx(":c4fsk:rx:pattern?", {3}), 3);
  EXPECT_EQ(ARIBT98Demod->pattern_bits, ARIBT98_MOD::StoredImage(0));
  EXPECT_EQ(ARIBT98Demod->pattern_length, 1536);
  // Waits for the peer to take the echoes the pattern rows sent.
  PeerSync();
  auto echo = sim_->WaitFor(0x80117, 2000, from);
  ASSERT_TRUE(echo.has_value());
  ASSERT_GE(echo->PayloadWords(), 2u);
  // The echo holds the protocol in its first word and a pattern in its second.
  EXPECT_EQ(echo->Word(0), 3u);
  EXPECT_EQ(echo->Word(1), 0u);
  // DMR pattern 3 is the idle table, with length 0.
  Rx(":c4fsk:rx:pattern", {1, 3});
  EXPECT_EQ(DMRDemod->pattern_bits, DMR_MOD::IdleTable());
  // Pattern 3 of DMR installs the idle table with a length of 0.
  EXPECT_EQ(DMRDemod->pattern_length, 0);
}

TEST(C4fskPatterns, EveryCodeFindsItsReference) {
  // Each code must yield its reference, a bit length, and no shift table or shift count.
  c4fsk::ReceivePatternLibrary library(nullptr);
  struct Row {
    int code;
    const uint32_t* bits;
    int length;
  };
  // Codes 28 and 16 share one 288-bit reference, and 31 uses reference 19. Codes 2 and 37 and code
  // -1 all get the o153 words with length 511.
  const Row rows[] = {
      {3, DMR_MOD::TestFrame(), 72},           {4, DMR_MOD::TableA(), 1584},
      {5, DMR_MOD::TableB(), 1584},            {6, DMR_MOD::IdleTable(), 0},
      {7, c4fsk::Reference288(7), 288},        {8, c4fsk::Reference1152(), 1152},
      {9, ARIBT98_MOD::StoredImage(0), 1536},  {10, ARIBT98_MOD::StoredImage(1), 1536},
      {16, c4fsk::Reference288(16), 288},      {28, c4fsk::Reference288(16), 288},
      {31, c4fsk::Reference288(19), 288},      {36, c4fsk::Reference288(36), 288},
      {2, o153::kWords.data(), 511},           {37, o153::kWords.data(), 511},
      {-1, o153::kWords.data(), 511},
  };
  for (const Row& r : rows) {
    PatternReference ref;
    ASSERT_TRUE(library.Lookup(r.code, &ref)) << r.code;
    EXPECT_EQ(ref.bits, r.bits) << r.code;
    EXPECT_EQ(ref.length, r.length) << r.code;
    EXPECT_EQ(ref.shift_table, nullptr) << r.code;
    EXPECT_EQ(ref.shift_count, 0) << r.code;
  }
  PatternReference ref;
  // Code 12 has no reference; this is the code the ARIB T98 pattern 3 row maps to, which is why
  // that row left the old reference in place.
  EXPECT_FALSE(library.Lookup(12, &ref));
  // The carrier image has no window table: no window count either.
  ASSERT_TRUE(library.Lookup(15, &ref));
  EXPECT_EQ(ref.length, 640);
  EXPECT_EQ(ref.shift_table, nullptr);
  EXPECT_EQ(ref.shift_count, 0);
  // Only the first 20 words of the 640-bit carrier image are checked.
  for (int w = 0; w < 20; ++w) EXPECT_EQ(ref.bits[w], 0u);
}

TEST(C4fskPatterns, StoredReferencesHoldTheirWords) {
  struct Row {
    int n;
    uint32_t first, last;
  };
  const Row rows[] = {{7, 0x4CAADE8B, 0xCCF88A08},  {16, 0xCEA8FE83, 0xC458200A}, {17, 0x4EA8FE83, 0xC458200A},
                      {18, 0x4EA8F683, 0xCC58208A}, {19, 0xB9E88152, 0x73002A6B}, {33, 0x41E254DB, 0x72D1E020},
                      {34, 0xF410000F, 0xFF800000}, {35, 0x2B82EAA5, 0xFCCAC0FD}, {36, 0x6BE31127, 0x1866C459}};
  for (const Row& r : rows) {
    // A 288-bit reference is nine 32-bit words, so w[0] and w[8] are its first and last words.
    const uint32_t* w = c4fsk::Reference288(r.n);
    ASSERT_NE(w, nullptr) << r.n;
    EXPECT_EQ(w[0], r.first) << r.n;
    EXPECT_EQ(w[8], r.last) << r.n;
  }
  EXPECT_EQ(c4fsk::Reference288(18)[4], 0x2002CEA8u);
  const uint32_t r1152[36] = {
      0x5CAADF8B, 0x26F4F283, 0x88C69A74, 0x28A4ECC0, 0x0823CEA2, 0xEC018DEC, 0xDA1AA0EF, 0x8A7E3B26, 0xCDF88A18,
      0x4CAACE8B, 0x27E4F292, 0x88C78A74, 0x39A4EDD0, 0x0832CEA3, 0xFC019CEC, 0xDB0AA0FE, 0x8A7F2B26, 0xDCF88B08,
      0x4CABDE8B, 0x36E4F382, 0x88D68A75, 0x29A4FCD0, 0x0922CEB2, 0xFC008CEC, 0xCA0AA1EE, 0x8A6E2B27, 0xCCF89A08,
      0x4CBADE8A, 0x26E4E282, 0x89C68A64, 0x29A5ECD0, 0x1822CFA2, 0xFC118CED, 0xDA0AB0EE, 0x8B7E2B36, 0xCCF98A08};
  // 1152 bits fill 36 words, all compared here.
  for (int i = 0; i < 36; ++i) EXPECT_EQ(c4fsk::Reference1152()[i], r1152[i]) << i;
  EXPECT_EQ(c4fsk::Reference72()[0], 0xCEA8FE83u);
  EXPECT_EQ(c4fsk::Reference72()[1], 0xACC45820u);
  // 72 bits are two full words plus 8 bits, held in the top byte of the third word; hence the
  // shift by 24.
  EXPECT_EQ(c4fsk::Reference72()[2] >> 24, 0x0Au);
}

TEST_F(RxService, RowsWithQuirks) {
  Rx(":c4fsk:rx:nxdnrate", {1});
  EXPECT_EQ(Rx(":c4fsk:rx:nxdnrate?"), 1);
  Rx(":c4fsk:rx:nxdnrate", {2});
  // A rate argument of 2 leaves the previous setting in place.
  EXPECT_EQ(Rx(":c4fsk:rx:nxdnrate?"), 1) << "2 does nothing";
  Rx(":c4fsk:rx:nxdnrate", {0});
  EXPECT_EQ(Rx(":c4fsk:rx:nxdnrate?"), 0);
  // Protocols 5, 10 and 7 answer an empty text, while protocol 0 answers a non-empty one.
  for (double p : {5.0, 10.0, 7.0}) EXPECT_EQ(RxText(":c4fsk:rx:all:val?", {p, 0}), "") << p;
  EXPECT_NE(RxText(":c4fsk:rx:all:val?", {0, 0}), "");
  // The config row pushes no result at all.
  EXPECT_EQ(RxText(":c4fsk:rx:config", {0}), "<none>");
  P25Demod->stored_nac = 0x293;
  // The stored value is printed as three hex digits, padded with zeros: 0x293 gives "293" and 0xA
  // gives "00A".
  EXPECT_EQ(RxText(":c4fsk:rx:nac:val?", {0}), "293");
  P25Demod->stored_nac = 0xA;
  // No protocol argument reads as 0, so this is still the P25 value.
  EXPECT_EQ(RxText(":c4fsk:rx:nac:val?"), "00A");
  // The call id text is always seven characters long.
  EXPECT_EQ(RxText(":c4fsk:rx:dpmr:callid?").size(), 7u);
  EXPECT_EQ(Rx(":c4fsk:rx:state?", {0}), 0);
  EXPECT_EQ(Rx(":c4fsk:rx:record_capable?", {0}), 1);
  // A missing argument reads as 0.
  Rx(":c4fsk:rx:average:time");
  // The missing argument reads as 0, and an averaging length of 0 is kept as 1, as in the
  // averaging rows.
  EXPECT_EQ(Rx(":c4fsk:rx:average:time?"), 1);
  Rx(":c4fsk:rx:debug:printnid");
  // Each printnid run adds one to the P25 counter; it starts this test at 0.
  EXPECT_EQ(P25Demod->debug_counter, 1);
}

TEST_F(RxService, RecordRowsAnswerMinusOneWithoutTheManager) {
  // Saved so it can be put back, and TearDown then deletes the real manager.
  RecordPlayManager* saved = g_RecordPlayManager;
  g_RecordPlayManager = nullptr;
  for (const char* row : {":c4fsk:rx:start_record", ":c4fsk:rx:stop_record", ":c4fsk:rx:recplay_status?",
                          ":c4fsk:rx:start_playback", ":c4fsk:rx:stop_playback", ":c4fsk:rx:recplay_reset",
                          ":c4fsk:rx:dump_rec_packets", ":c4fsk:rx:record_capable?", ":c4fsk:rx:play_capable?"})
    EXPECT_EQ(Rx(row, {1}), -1) << row;
  // The threshold goes to the recorder side, so the row answers 0 and the query reads back -50.
  EXPECT_EQ(Rx(":c4fsk:rx:record_threshold", {0, -50}), 0) << "the threshold rows need no manager";
  EXPECT_EQ(Rx(":c4fsk:rx:record_threshold?", {0}), -50);
  g_RecordPlayManager = saved;
}

TEST(C4fskRxTable, HasItsRowsInOrder) {
  const std::vector<std::string> want = {
      ":c4fsk:rx:state", ":c4fsk:rx:state?", ":c4fsk:rx:config",
      ":c4fsk:rx:average:freq_err", ":c4fsk:rx:average:freq_err?", ":c4fsk:rx:average:mod_fid",
      ":c4fsk:rx:average:mod_fid?", ":c4fsk:rx:average:pwr", ":c4fsk:rx:average:pwr?", ":c4fsk:rx:average:dev",
      ":c4fsk:rx:average:dev?", ":c4fsk:rx:average:ber", ":c4fsk:rx:average:ber?", ":c4fsk:rx:average:freq",
      ":c4fsk:rx:average:freq?", ":c4fsk:rx:average:freq2", ":c4fsk:rx:average:freq2?", ":c4fsk:rx:average:time",
      ":c4fsk:rx:average:time?", ":c4fsk:rx:average:carrierFeed", ":c4fsk:rx:average:carrierFeed?",
      ":c4fsk:rx:freq_err:clear", ":c4fsk:rx:mod_fid:clear", ":c4fsk:rx:pwr:clear", ":c4fsk:rx:pwr2:clear",
      ":c4fsk:rx:dev:clear", ":c4fsk:rx:dev2:clear", ":c4fsk:rx:ber:clear", ":c4fsk:rx:freq:clear",
      ":c4fsk:rx:freq2:clear", ":c4fsk:rx:time:clear", ":c4fsk:rx:carrierFeed:clear", ":c4fsk:rx:freq_err:val?",
      ":c4fsk:rx:mod_fid:val?", ":c4fsk:rx:pwr:val?", ":c4fsk:rx:pwr2:val?", ":c4fsk:rx:dev:val?",
      ":c4fsk:rx:dev2:val?", ":c4fsk:rx:dev:dmr:val?", ":c4fsk:rx:ber:val?", ":c4fsk:rx:freq:val?",
      ":c4fsk:rx:freq2:val?", ":c4fsk:rx:time:val?", ":c4fsk:rx:nac:val?", ":c4fsk:rx:carrierFeed:val?",
      ":c4fsk:rx:reset_acq", ":c4fsk:rx:reset_fifo", ":c4fsk:rx:pattern", ":c4fsk:rx:pattern?",
      ":c4fsk:rx:color_code?", ":c4fsk:rx:chan_id?", ":c4fsk:rx:unit_id?", ":c4fsk:rx:ran?", ":c4fsk:rx:nxdnrate",
      ":c4fsk:rx:nxdnrate?", ":c4fsk:rx:ptcrate", ":c4fsk:rx:ptcrate?", ":c4fsk:rx:berstate", ":c4fsk:rx:berstate?",
      ":c4fsk:rx:magerr?", ":c4fsk:rx:magerr:clear", ":c4fsk:rx:debug:freq", ":c4fsk:rx:debug:freq?",
      ":c4fsk:rx:debug:skip", ":c4fsk:rx:debug:skipevm", ":c4fsk:rx:debug:coeff", ":c4fsk:rx:debug",
      ":c4fsk:rx:debug:setBurstRate", ":c4fsk:rx:setpwrthresh", ":c4fsk:rx:resetComp", ":c4fsk:rx:setagc",
      ":c4fsk:rx:debug:report", ":c4fsk:rx:debug:printnid", ":c4fsk:rx:valid?", ":c4fsk:rx:maxsync",
      ":c4fsk:rx:stepsync", ":c4fsk:rx:stepacq", ":c4fsk:rx:corrthresh", ":c4fsk:rx:stepbitpick",
      ":c4fsk:rx:step_modulo", ":c4fsk:rx:start_record", ":c4fsk:rx:stop_record", ":c4fsk:rx:recplay_status?",
      ":c4fsk:rx:start_playback", ":c4fsk:rx:stop_playback", ":c4fsk:rx:recplay_reset", ":c4fsk:rx:dump_rec_packets",
      ":c4fsk:rx:record_threshold", ":c4fsk:rx:record_threshold?", ":c4fsk:rx:record_capable?",
      ":c4fsk:rx:play_capable?", ":c4fsk:symclkerr_units", ":c4fsk:symclkerr_units?", ":c4fsk:symclkerr?",
      ":c4fsk:rx:dpmr:callid?", ":c4fsk:rx:dpmr:unitid?", ":c4fsk:rx:dpmr:emergencypriority?",
      ":c4fsk:rx:dpmr:channelcode?", ":c4fsk:rx:dpmr:commsformat?", ":c4fsk:rx:nxdn:calltype?",
      ":c4fsk:rx:nxdn:duplex?", ":c4fsk:rx:nxdn:priority?", ":c4fsk:rx:nxdn:emergency?", ":c4fsk:rx:nxdn:groupdestid?",
      ":c4fsk:rx:nxdn:sourceid?", ":c4fsk:rx:nxdn:cipher?", ":c4fsk:rx:nxdn:keyid?", ":c4fsk:rx:p25:linkcontrol?",
      ":c4fsk:rx:p25:mfid?", ":c4fsk:rx:p25:serviceoptions?", ":c4fsk:rx:p25:emergency?", ":c4fsk:rx:p25:tgid?",
      ":c4fsk:rx:p25:destid?", ":c4fsk:rx:p25:sourceid?", ":c4fsk:rx:p25:algorithmid?", ":c4fsk:rx:p25:keyid?",
      ":c4fsk:rx:ptc:agc:mode", ":c4fsk:rx:ptc:agc:mode?", ":c4fsk:rx:ptc:agc:tos", ":c4fsk:rx:dmr:linkcontrol?",
      ":c4fsk:rx:dmr:mfid?", ":c4fsk:rx:dmr:serviceoptions?", ":c4fsk:rx:dmr:emergency?", ":c4fsk:rx:arc:callid?",
      ":c4fsk:rx:arc:ownid?", ":c4fsk:rx:arc:emergencypriority?", ":c4fsk:rx:arc:channelcode?",
      ":c4fsk:rx:arc:commsformat?", ":c4fsk:rx:arc:version?", ":c4fsk:rx:arc:encryption?", ":c4fsk:rx:arc:frametype?",
      ":c4fsk:rx:arc:debug:symconv", ":c4fsk:rx:all:val?"};
  // Guards the expected list itself, so a row lost from it while editing fails here and not as a
  // harder-to-read vector diff.
  ASSERT_EQ(want.size(), 133u);
  std::vector<std::string> have;
  // The table ends at the entry with a null command; every row before it must have a handler.
  for (const RciTableEntry* e = g_C4fskRxRciTable; e->command != nullptr; ++e) {
    EXPECT_NE(e->handler, nullptr) << e->command;
    have.push_back(e->command);
  }
  // Order matters as well as content, so the whole vector is compared.
  EXPECT_EQ(have, want);
}

}  // namespace
