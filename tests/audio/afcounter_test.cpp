// The AF counter: result words to frequencies, the display rules with its
// bounds, source selection and input announcements, and its service's
// messages from the peer. The read task is not started: tests hand the
// counter its result words.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "audio/afcounter.h"
#include "audio/afcounter_interp.h"
#include "audio/audio_fixture.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_meter_blocks.h"
#include "meters/meter_record.h"

namespace audiotest {
namespace {

uint32_t Word(uint32_t res, uint32_t range, uint32_t ctres, uint32_t flags = afctr::kValid) {
  return flags | (res << 24) | (range << 20) | ctres;
}

class AfcounterTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    if (HasFatalFailure()) return;
    g_AfcounterInterp = new AFCOUNTER_INTERP;
    ctr = g_Afcounter.load();
    ASSERT_NE(ctr, nullptr);
    for (uint32_t s = 0; s < 4; ++s) ctr->RouteInput(0, s);
    PeerSync();
  }
  void TearDown() override {
    for (auto& n : nodes) SourceIds().WithdrawObject(n.get());
    delete g_AfcounterInterp;
    g_AfcounterInterp = nullptr;
    nodes.clear();
    AudioTest::TearDown();
  }
  // A block a source service announces.
  uint32_t Block() {
    nodes.push_back(std::make_unique<TDM_FILTER_DEF>());
    return AnnounceTdmSource(nodes.back().get());
  }
  size_t Mark() {
    PeerSync();
    return sim_->ReceivedCount();
  }
  // Returns once the service has handled what the peer sent before: the
  // display request is answered with the record.
  void Settle() {
    size_t from = sim_->ReceivedCount();
    ASSERT_TRUE(sim_->Send(afctr::kSendDisplay, {}));
    ASSERT_TRUE(sim_->WaitFor(afctr::kDisplay, 5000, from).has_value());
  }
  std::vector<uint32_t> Inputs(size_t from) {
    auto m = Peer(afctr::kInputs, from);
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < 6; ++i) w.push_back(m.Word(i));
    return w;
  }

  AFCOUNTER* ctr = nullptr;
  std::vector<std::unique_ptr<TDM_FILTER_DEF>> nodes;
};

TEST_F(AfcounterTest, ResultWordsBecomeFrequencies) {
  struct Case {
    const char* what;
    uint32_t word;
    int result;
    float hz;  // the reading when accepted
  };
  const Case cases[] = {
      {"res 0, range 5: 560 periods", Word(0, 5, 392000), 0, 2000.0f},
      {"res 1, range 5: 4480 periods", Word(1, 5, 392000), 0, 16000.0f},
      {"range 0 with a count", Word(0, 0, 1000), 0, 0.0f},
      {"invalid slot", Word(0, 5, 392000, afctr::kValid | afctr::kInvalid), 8, 0},
      {"not valid", Word(0, 5, 392000, 0), 8, 0},
      {"range 11", Word(0, 11, 392000), -1, 0},
      {"res 2", Word(2, 5, 392000), 2, 0},
      {"res 2 without a count", Word(2, 5, 0), 6, 0},
      {"no count", Word(1, 3, 0), 4, 0},
  };
  ctr->SetState(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctr->ClearReadings();
    size_t from = Mark();
    EXPECT_EQ(ctr->ProcessResult(c.word), c.result);
    PeerSync();
    auto reports = PeerAll(afctr::kReading, from);
    if (c.result != 0) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Destination(), DEST_BOTH);
    EXPECT_FLOAT_EQ(reports[0].Float(0), c.hz);
    EXPECT_FLOAT_EQ(reports[0].Float(1), c.hz);
    EXPECT_FLOAT_EQ(reports[0].Float(2), c.hz);
    EXPECT_EQ(reports[0].Word(5), 0u) << "the selected source has no block";
  }
}

TEST_F(AfcounterTest, DisplaySettingsClampAndRangeSetsResolution) {
  struct Case {
    const char* what;
    void (*apply)(AFCOUNTER*);
    int32_t average;
    float low, high;
  };
  const Case cases[] = {
      {"average 0", [](AFCOUNTER* p) { p->SetAverage(0); }, 1, 15.0f, 20000.0f},
      {"average 150", [](AFCOUNTER* p) { p->SetAverage(150); }, 99, 15.0f, 20000.0f},
      {"high limit 5", [](AFCOUNTER* p) { p->SetHighLimit(5.0f); }, 99, 15.0f, 15.0f},
      {"low 1000, high 500",
       [](AFCOUNTER* p) {
         p->SetHighLimit(20000.0f);
         p->SetLowLimit(1000.0f);
         p->SetHighLimit(500.0f);
       },
       99, 500.0f, 500.0f},
      {"low 30000", [](AFCOUNTER* p) { p->SetLowLimit(30000.0f); }, 99, 20000.0f, 20000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = Mark();
    c.apply(ctr);
    PeerSync();
    METER_DISPLAY d = ctr->CurrentRecord();
    EXPECT_EQ(d.average, c.average);
    EXPECT_EQ(d.low_limit, c.low);
    EXPECT_EQ(d.high_limit, c.high);
    EXPECT_FALSE(PeerAll(afctr::kDisplay, from).empty()) << "the record is sent";
  }
  METER_DISPLAY d = ctr->CurrentRecord();
  EXPECT_STREQ(d.name, "AF-Counter");
  EXPECT_STREQ(d.units, "Hz");
  EXPECT_STREQ(d.format, "%5.1f");

  // The first ranging step sets range 0 and the finer resolution; a reading
  // above 100 Hz moves up a range and back to the coarse one.
  EXPECT_GT(ctr->RangeStep(), 0);
  EXPECT_EQ(ctr->Ranges().GetRange(), 0);
  EXPECT_EQ(ctr->CounterBlock()->ControlShadow() & 0x300u, 0x100u);
  ctr->SetState(1);
  ctr->SetAverage(1);
  ASSERT_EQ(ctr->ProcessResult(Word(0, 5, 392000)), 0);
  EXPECT_GT(ctr->RangeStep(), 0);
  EXPECT_EQ(ctr->Ranges().GetRange(), 1);
  EXPECT_EQ(ctr->CounterBlock()->ControlShadow() & 0x300u, 0u);
  EXPECT_EQ(ctr->CurrentRecord().range_index, 1);
}

TEST_F(AfcounterTest, InputAnnouncementsListTheSourcesWithBlocks) {
  struct Case {
    std::vector<uint32_t> sources;
    std::vector<uint32_t> payload;
  };
  const Case cases[] = {
      {{0, 3}, {2, 0, 3, 0, 0, 0}},
      {{0, 1, 3}, {3, 0, 1, 3, 0, 0}},
      {{1, 2}, {2, 1, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (uint32_t s = 0; s < 4; ++s) ctr->RouteInput(0, s);
    size_t from = 0;
    for (uint32_t s : c.sources) {
      from = Mark();
      ctr->RouteInput(Block(), s);
    }
    EXPECT_EQ(Inputs(from), c.payload);
  }

  // A made-up block word is refused: nothing is sent and the input stays.
  const uint32_t kept = ctr->InputId(1);
  ASSERT_NE(kept, 0u);
  size_t from = Mark();
  ctr->RouteInput(0x7FFF1234u, 1);
  ctr->RouteInput(Block(), 7);  // a source number out of range changes no input
  PeerSync();
  EXPECT_EQ(ctr->InputId(1), kept);
  auto inputs = PeerAll(afctr::kInputs, from);
  EXPECT_TRUE(inputs.empty());
}

TEST_F(AfcounterTest, SourceWithoutBlockAndSwitching) {
  const uint32_t fgen = Block();
  ctr->RouteInput(fgen, 3);
  ctr->Source(3);
  ctr->SetState(1);
  EXPECT_TRUE(ctr->FirstFilter()->HoldsBlock());
  size_t from = Mark();
  ASSERT_EQ(ctr->ProcessResult(Word(0, 5, 392000)), 0);
  EXPECT_EQ(Peer(afctr::kReading, from).Word(5), 1u);

  // Source 0 has no block: the cleared report, and the counter keeps counting
  // what it counted, with indicator 0.
  from = Mark();
  ctr->Source(0);
  auto cleared = Peer(afctr::kReading, from);
  EXPECT_EQ(cleared.Destination(), DEST_PEER);
  EXPECT_EQ(cleared.Float(0), 0.0f);
  EXPECT_EQ(cleared.Word(5), 0u);
  EXPECT_EQ(ctr->GetSource(), 0);
  EXPECT_STREQ(ctr->CurrentRecord().name, "AF Cntr-AUDIN");
  EXPECT_EQ(ctr->Running(), 1);
  from = Mark();
  ASSERT_EQ(ctr->ProcessResult(Word(0, 5, 392000)), 0);
  auto report = Peer(afctr::kReading, from);
  EXPECT_EQ(report.Word(5), 0u);
  EXPECT_FLOAT_EQ(report.Float(0), 2000.0f);

  // Off and on again: the window stays.
  ctr->SetAverage(4);
  ASSERT_EQ(ctr->ProcessResult(Word(0, 5, 392000)), 0);
  ASSERT_EQ(ctr->ProcessResult(Word(1, 5, 392000)), 0);
  from = Mark();
  ctr->SetState(0);
  EXPECT_EQ(Peer(afctr::kReading, from).Word(5), 0u);
  EXPECT_FALSE(ctr->FirstFilter()->HoldsBlock());
  ctr->SetState(1);
  ASSERT_EQ(ctr->ProcessResult(Word(1, 5, 392000)), 0);
  EXPECT_FLOAT_EQ(ctr->Mean(), (2000.0f + 16000.0f + 16000.0f) / 3.0f);

  // The fgen block withdrawn while the counter runs on it: cleared report,
  // and the counter is on again afterwards.
  ctr->Source(3);
  from = Mark();
  ctr->RouteInput(0, 3);
  EXPECT_EQ(Peer(afctr::kReading, from).Word(5), 0u);
  EXPECT_EQ(Inputs(from), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ctr->Running(), 1);

  // Off, the averaged query gives -1.0 at once.
  ctr->SetState(0);
  EXPECT_EQ(ctr->WaitAverage(), -1.0f);
}

// A source's announcement handled by the service while the user switches the
// counter on (two threads): whichever comes first, the running counter counts
// the announced block. Each round starts both at once.
TEST_F(AfcounterTest, AnnouncementAndSwitchOnFromTwoThreads) {
  int wrong = 0;
  for (int round = 0; round < 100 && wrong == 0; ++round) {
    ctr->SetState(0);
    ctr->RouteInput(0, 1);
    ctr->Source(1);
    // A block the counter was never fed from: a round that leaves the first
    // filter on an earlier round's block shows the fault.
    const uint32_t demod = Block();
    TDM_RESOURCES_DEF* const node = nodes.back().get();
    std::atomic<int> ready{0};
    std::thread announcer([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      ctr->RouteInput(demod, 1);
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    ctr->SetState(1);
    announcer.join();
    if (ctr->Running() != 1 || ctr->FirstFilter()->Input() != node || !ctr->FirstFilter()->HoldsBlock()) {
      ADD_FAILURE() << "round " << round << ": running " << ctr->Running() << ", first filter fed from "
                    << ctr->FirstFilter()->Input() << " (the block " << node << ")";
      ++wrong;
    }
  }
  ctr->SetState(0);
}

TEST_F(AfcounterTest, MessagesFromThePeer) {
  ctr->RouteInput(Block(), 3);
  Settle();
  // 0x2000B selects without the 0x2000C echo; the RCI-side SetSource echoes.
  size_t from = Mark();
  ASSERT_TRUE(sim_->Send(afctr::kSource, {3}));
  Settle();
  EXPECT_EQ(ctr->GetSource(), 3);
  PeerSync();
  EXPECT_TRUE(PeerAll(afctr::kSourceEcho, from).empty());
  ctr->SetSource(2);
  EXPECT_EQ(Peer(afctr::kSourceEcho, from).Word(0), 2u);

  // A settings record: average 9, high limit 500, low limit 1000 (both end at
  // 1000), manual range 2; no record comes back for it.
  std::vector<uint32_t> record(46, 0);
  float high = 500.0f, low = 1000.0f;
  std::memcpy(&record[1], &high, 4);
  std::memcpy(&record[0], &low, 4);
  record[4] = 1;
  record[6] = 9;
  record[7] = 2;
  record[8] = 1;
  from = Mark();
  ASSERT_TRUE(sim_->Send(afctr::kDisplay, record));
  Settle();
  PeerSync();
  EXPECT_EQ(PeerAll(afctr::kDisplay, from).size(), 1u) << "only the answer to the display request";
  METER_DISPLAY d = ctr->CurrentRecord();
  EXPECT_EQ(d.average, 9);
  EXPECT_EQ(d.high_alarm, 1);
  EXPECT_EQ(d.low_limit, 1000.0f);
  EXPECT_EQ(d.high_limit, 1000.0f);
  EXPECT_EQ(ctr->Ranges().GetMode(), AUTO_RANGE::MODE_MANUAL_CHOSEN);

  // Too short for the nine words: refused.
  ASSERT_TRUE(sim_->Send(afctr::kDisplay, {0, 0, 0, 0, 0, 0, 50, 0}));
  Settle();
  EXPECT_EQ(ctr->CurrentRecord().average, 9);

  // A state message and an announcement with a made-up block word.
  ASSERT_TRUE(sim_->Send(afctr::kState, {1}));
  Settle();
  EXPECT_EQ(ctr->Running(), 1);
  const uint32_t kept = ctr->InputId(3);
  from = Mark();
  ASSERT_TRUE(sim_->Send(afctr::kInput, {0x1234567u, 3}));
  Settle();
  EXPECT_EQ(ctr->InputId(3), kept);
  EXPECT_EQ(ctr->Running(), 1);
  EXPECT_TRUE(PeerAll(afctr::kInputs, from).empty());
}

}  // namespace
}  // namespace audiotest
